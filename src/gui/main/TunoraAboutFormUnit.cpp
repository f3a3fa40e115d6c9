/*
 * Builds a two-tab dialog: an "About" tab with the program's icon, name, version line and author
 * line, and a read-only "Using" tab holding the key and mouse reference that UsingText returns.
 * The constructor creates the tabs and keeps the tab widget in m_pages, so ShowUsingPage only
 * works on a constructed dialog. It switches tabs by position. The single OK button accepts the
 * dialog.
 */
#include "gui/main/TunoraAboutFormUnit.h"

#include "foundation/Version.h"
#include "gui/main/TunoraPicturesGui.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// Static, so the reference text can be had without building the dialog. Its columns line up only
// in the fixed-pitch font that the constructor gives the page.
QString TTunoraAboutForm::UsingText() {
    return "The round window plays the audio CD in the drive. Drag its background to move "
           "it; right-click it for the menu.\n"
           "\n"
           "Keys\n"
           "  P            Play\n"
           "  Ctrl+P       Program tracks\n"
           "  S            Stop\n"
           "  U            Pause\n"
           "  F            Next track\n"
           "  B            Previous track\n"
           "  E            Eject (also without a disc)\n"
           "  Ctrl+Right   Skip 5 seconds forward\n"
           "  Ctrl+Left    Skip 5 seconds backward\n"
           "  M            Mute on or off\n"
           "  Ctrl+M       Main menu\n"
           "  Numpad +     Volume up\n"
           "  Numpad -     Volume down\n"
           "  0 to 9       Jump to a track: type its two digits (0 7 for track 7)\n"
           "  Escape       Forget typed digits\n"
           "  Ctrl+D       Show CD info\n"
           "  Ctrl+T       Song titles menu\n"
           "  Ctrl+Q       Query CDDB\n"
           "  Ctrl+R       Rip CD to FLAC files\n"
           "  Ctrl+X       Exit\n"
           "  F1           These keys\n"
           "\n"
           "Without a mouse\n"
           "  Tab, Shift+Tab  Move between the controls (a yellow ring shows which)\n"
           "  Space, Enter    Press the control: a button, the time (changes what it shows),\n"
           "                  Repeat, Shuffle, the song title (lyrics), the disc title (edit)\n"
           "  Menu, Shift+F10 The control's menu (the main menu elsewhere)\n"
           "  Delete          On a track button: drop the track from the play order\n"
           "  Arrows          On the position: move in the track; on the volume: louder, softer\n"
           "\n"
           "Mouse\n"
           "  Click a track button to play it; hold it to drag it onto another track button "
           "(the two change places) or onto \"Delete Track\".\n"
           "  Click the time to change what it shows; right-click it for the choices.\n"
           "  Click \"Repeat\" or \"Shuffle\" to switch them.\n"
           "  Shift+click \"Refresh\" to read a disc as an audio CD whatever its label.\n"
           "\n"
           "Tray icon\n"
           "  Click: play or pause.  Ctrl+click: next track.  Alt+click: previous track.\n"
           "  Double-click: bring the window back.\n";
}

// Index 1 is the "Using" tab only because the constructor adds "About" first; reordering the
// addTab calls means changing this index. Focus goes to the read-only text so the arrow keys
// scroll it at once.
void TTunoraAboutForm::ShowUsingPage() {
    m_pages->setCurrentIndex(1);
    m_pages->currentWidget()->setFocus();
}

TTunoraAboutForm::TTunoraAboutForm(QWidget* parent) : QDialog(parent) {
    setObjectName("TunoraAboutForm");
    setWindowTitle("About Tunora");
    auto* layout = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    layout->addWidget(m_pages);

    // The page has no parent here; addTab reparents it into the tab widget, which then owns it.
    auto* about = new QWidget;
    auto* aboutLayout = new QVBoxLayout(about);
    auto* logo = new QLabel;
    // The icon is drawn at 96 pixels for the page.
    logo->setPixmap(QPixmap::fromImage(ProgramIconImage(96)));
    logo->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(logo);
    auto* name = new QLabel("<h2>Tunora</h2>The audio-CD player with an album library");
    name->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(name);
    auto* version = new QLabel(QString::fromStdString(ProgramVersion.Line()));
    // The object name lets findChild look the version label up by name.
    version->setObjectName("VersionLabel");
    version->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(version);
    auto* author = new QLabel("Written by KYTSoft");
    author->setAlignment(Qt::AlignCenter);
    aboutLayout->addWidget(author);
    aboutLayout->addStretch();
    m_pages->addTab(about, "About");

    auto* usingPage = new QPlainTextEdit(UsingText());
    usingPage->setObjectName("UsingMemo");
    usingPage->setReadOnly(true);
    // A "Monospace" family may not exist on every system. The TypeWriter style hint lets Qt fall
    // back to a fixed-pitch font, which the column layout of UsingText needs.
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    usingPage->setFont(mono);
    m_pages->addTab(usingPage, "Using");

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    // The "&" gives the button an Alt+O mnemonic.
    buttons->button(QDialogButtonBox::Ok)->setText("&OK");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(460, 480);
}
