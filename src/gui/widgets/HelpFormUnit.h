// The help window: a memo with a dialog's help text and an "&OK" button. The dialogs show
// their help through ShowHelpText.
#pragma once

#include "foundation/TunoraUtils.h"

#include <QDialog>

class QPlainTextEdit;

class THelpForm : public QDialog {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* parent = nullptr);
    QPlainTextEdit* HelpMemo = nullptr;
};

// The program's help window, created at start-up (none in programs without windows).
extern THelpForm* HelpForm;

// Joins the lines with line breaks (none after the last), puts them into the help window's
// memo and shows it modally.
void ShowHelpText(const TStringList& lines);
