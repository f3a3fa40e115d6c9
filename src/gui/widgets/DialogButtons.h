// The row of buttons at the foot of a dialog: its default button, "Cancel" and "Help", on the
// right. Cancel rejects the dialog and Help shows the dialog's help text; the caller connects
// the default button.
#pragma once

#include "foundation/TunoraUtils.h"

#include <QString>

#include <functional>

class QBoxLayout;
class QDialog;
class QPushButton;

struct TDialogButtons {
    QPushButton *Default = nullptr, *Cancel = nullptr, *Help = nullptr;
};

// The buttons are named by their objectName "<name>BitBtn" (defaultName for the default one).
TDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout, const QString& defaultCaption,
                                const QString& defaultName, std::function<TStringList()> helpLines,
                                const QString& helpCaption = "&Help");

class QLabel;
class QWidget;
// A field's caption in a dialog; screen readers read it as the field's name (its buddy).
QLabel* Caption(const QString& text, QWidget* field);

class QMenu;
// A menu about to open from opener: when the pointer is elsewhere (the keyboard or a screen
// reader pressed it), its first enabled item takes the keyboard once it shows, so that the
// arrows and Enter go on from there, and screen readers hear the menu open.
void FocusFirstItemWhenOpenedByKeys(QMenu* menu, const QWidget* opener);
