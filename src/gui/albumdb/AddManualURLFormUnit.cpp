/*
 * Builds and runs the "Add/Edit URL" dialog. When EditedLink holds a link, the constructor fills
 * the description and address boxes from it; "&OK" writes both back into EditedLink joined by
 * "||". EditedLink must therefore be set before EditLinkLine constructs the dialog, and the caller
 * reads it again once EditLinkLine returns true.
 */
#include "gui/albumdb/AddManualURLFormUnit.h"

#include "albumdb/ArtistEditor.h"
#include "foundation/TextConversion.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TAddManualURLForm::TAddManualURLForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AddManualURLForm");
    setWindowTitle("Add/Edit URL");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    DescriptionEdit = new QLineEdit(this);
    DescriptionEdit->setObjectName("DescriptionEdit");
    form->addRow("URL &Description", DescriptionEdit);
    AddressEdit = new QLineEdit(this);
    AddressEdit->setObjectName("AddressEdit");
    AddressEdit->setMinimumWidth(320);
    form->addRow("URL &Address", AddressEdit);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("OKBitBtn");
    ok->setDefault(true);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("CancelBitBtn");
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TAddManualURLForm::OkClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    if (!EditedLink.empty()) {
        DescriptionEdit->setText(TextToQString(LinkDescription(EditedLink)));
        AddressEdit->setText(TextToQString(LinkAddress(EditedLink)));
    }
}

// The joined line is written even when both boxes are empty. Cancel leaves EditedLink untouched.
void TAddManualURLForm::OkClicked() {
    EditedLink = QStringToText(DescriptionEdit->text()) + "||" + QStringToText(AddressEdit->text());
    accept();
}

bool EditLinkLine(QWidget* parent) {
    TAddManualURLForm dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}
