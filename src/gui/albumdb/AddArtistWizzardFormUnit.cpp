/*
 * Builds and runs the two-page "Add Artist" wizard: page 0 takes the artist's name, page 1 lists
 * links read from link files the user picks. The tab bar ignores user input, so ShowPage is the
 * only way the page changes, and it also decides which of Back, Next and Finish are enabled and
 * which is the default. The constructor, BackClicked and NextClicked are its only callers. Links
 * read by AddLinkFiles and the name taken by FinishClicked go into NewArtist only when it is set;
 * the list box shows the links either way.
 */
#include "gui/albumdb/AddArtistWizzardFormUnit.h"

#include "albumdb/ArtistEditor.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/URLListBoxGui.h"

#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

// Qt filter syntax: groups are separated by ";;", and each group lists space-separated patterns
// inside its parentheses.
QString LinkFileFilter() {
    // Windows internet shortcuts in any letter case, and the desktop's link files.
    return "URL files (*.URL *.url *.Url *.desktop);;All files (*)";
}

// Several existing files can be chosen at once; a cancelled dialog gives an empty list, which
// AddLinkFiles treats as nothing to add.
QStringList ChooseLinkFiles(QWidget* parent) {
    QFileDialog dialog(parent, "Open", QString(), LinkFileFilter());
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setObjectName("LinkFileDialog");
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

TAddArtistWizzardForm::TAddArtistWizzardForm(QWidget* parent) : QDialog(parent) {
    setObjectName("AddArtistWizzardForm");
    setWindowTitle("Add Artist");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    Pages->setObjectName("Pages");
    auto* namePage = new QWidget(Pages);
    auto* nameLayout = new QFormLayout(namePage);
    ArtistNameEdit = new QLineEdit(namePage);
    ArtistNameEdit->setObjectName("ArtistNameEdit");
    nameLayout->addRow("Artist Na&me", ArtistNameEdit);
    Pages->addTab(namePage, "Artist Name");
    auto* urlsPage = new QWidget(Pages);
    auto* urlsLayout = new QVBoxLayout(urlsPage);
    URLsListBox = new TURLListBox(urlsPage);
    URLsListBox->setObjectName("URLsListBox");
    URLsListBox->setEnabled(false);
    URLsListBox->setAccessibleName("URLs");
    urlsLayout->addWidget(URLsListBox);
    AddURLsButton = new QPushButton("&Add URL(s)", urlsPage);
    AddURLsButton->setObjectName("AddURLsButton");
    urlsLayout->addWidget(AddURLsButton, 0, Qt::AlignLeft);
    Pages->addTab(urlsPage, "Artist URLs");
    // The pages change only through "&Back" and "&Next".
    Pages->tabBar()->installEventFilter(this);
    Pages->tabBar()->setFocusPolicy(Qt::NoFocus); // Tab passes it: it takes no keys
    layout->addWidget(Pages);

    auto* buttons = new QHBoxLayout;
    BackButton = new QPushButton("&Back", this);
    BackButton->setObjectName("BackBitBtn");
    NextButton = new QPushButton("&Next", this);
    NextButton->setObjectName("NextBitBtn");
    FinishButton = new QPushButton("&Finish", this);
    FinishButton->setObjectName("FinishBitBtn");
    CancelButton = new QPushButton("&Cancel", this);
    CancelButton->setObjectName("CancelBitBtn");
    buttons->addStretch();
    // No button turns default when it takes focus, so Enter always triggers the button that
    // ShowPage made default.
    for (QPushButton* button : {BackButton, NextButton, FinishButton, CancelButton}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    connect(BackButton, &QPushButton::clicked, this, &TAddArtistWizzardForm::BackClicked);
    connect(NextButton, &QPushButton::clicked, this, &TAddArtistWizzardForm::NextClicked);
    connect(FinishButton, &QPushButton::clicked, this, &TAddArtistWizzardForm::FinishClicked);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(AddURLsButton, &QPushButton::clicked, this, &TAddArtistWizzardForm::AddURLsClicked);
    resize(420, 300);

    // Showing: an empty name and list, the first page.
    ArtistNameEdit->clear();
    URLsListBox->clear();
    ShowPage(0);
}

int TAddArtistWizzardForm::Page() const {
    return Pages->currentIndex();
}

// Page 0 enables only Next and page 1 only Back and Finish. The enabled forward button is also the
// default, so Enter goes from the name page to the links page and then finishes. Any other index
// disables all three.
void TAddArtistWizzardForm::ShowPage(int page) {
    Pages->setCurrentIndex(page);
    BackButton->setEnabled(page == 1);
    FinishButton->setEnabled(page == 1);
    NextButton->setEnabled(page == 0);
    FinishButton->setDefault(page == 1);
    NextButton->setDefault(page == 0);
}

// Mouse presses, key presses and wheel turns on the tab bar are swallowed, so the user cannot
// switch pages through it. Every other event, and every event on other widgets, is handled as
// usual.
bool TAddArtistWizzardForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Pages->tabBar() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress ||
         event->type() == QEvent::Wheel))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TAddArtistWizzardForm::BackClicked() {
    ShowPage(0);
}

void TAddArtistWizzardForm::NextClicked() {
    ShowPage(1);
}

// Only the name is taken here, because each link was stored in NewArtist when its file was added.
// Without NewArtist the dialog still closes as accepted and keeps nothing.
void TAddArtistWizzardForm::FinishClicked() {
    if (NewArtist)
        NewArtist->Name = QStringToText(ArtistNameEdit->text());
    accept();
}

void TAddArtistWizzardForm::AddURLsClicked() {
    AddLinkFiles(ChooseLinkFiles(this));
}

// Each path is converted to the local 8-bit file-name encoding before it is read. Files that give
// no line are skipped silently. The rest are appended in the given order to NewArtist and to the
// list box, so a file chosen twice adds its link twice.
void TAddArtistWizzardForm::AddLinkFiles(const QStringList& files) {
    for (const QString& file : files) {
        const auto line = ReadInternetShortcut(QFile::encodeName(file).toStdString());
        if (!line)
            continue;
        if (NewArtist)
            NewArtist->URLs.push_back(*line);
        URLsListBox->AddLink(*line);
    }
}
