// "Add/Edit URL": a link's description and address, handed in and out through EditedLink.
#pragma once

#include <QDialog>

class QLineEdit;

class TAddManualURLForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddManualURLForm(QWidget* parent = nullptr);
    void OkClicked();

    QLineEdit *DescriptionEdit = nullptr, *AddressEdit = nullptr;
};

// Shows the dialog on EditedLink; true (with EditedLink set) for "&OK".
bool EditLinkLine(QWidget* parent);
