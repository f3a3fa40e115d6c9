// "Disc Query Close Matches": the user picks the record of the disc among the inexact matches
// a server found, or none. The choice goes to CloseMatchIndex.
#pragma once

#include "foundation/TunoraUtils.h"

#include <QDialog>

class QListWidget;

class TCDDBCloseMatchesForm : public QDialog {
    Q_OBJECT
public:
    explicit TCDDBCloseMatchesForm(QWidget* parent = nullptr);

    // Fills the list with the close-match lines; the first one is selected.
    void SetMatches(const TStringList& matches);
    // Shows the dialog modally; returns CloseMatchIndex as the user left it.
    int Choose();

    QListWidget* CloseMatchesListBox = nullptr;

private:
    void OkClicked();
    void NoneClicked();
};

// The dialog's help lines.
TStringList CloseMatchesHelpLines();

// Shows the dialog for these matches and returns the chosen index, -1 for none. The query
// thread runs it on the main thread.
int ChooseCloseMatch(const TStringList& matches, QWidget* parent = nullptr);
