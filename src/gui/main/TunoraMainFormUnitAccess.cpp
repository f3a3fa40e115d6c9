// The main window for screen readers and the keyboard: what each control is called and says,
// the Tab order, the focus ring, the keys of focused controls, and the window's "show menu"
// action for screen readers.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/LibraryGlobals.h"
#include "foundation/TextConversion.h"
#include "gui/main/TunoraAboutFormUnit.h"
#include "gui/widgets/PlayerWidgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>

namespace {

// A part of the window with a menu for screen readers: besides what the widget offers, "show
// menu" opens the window's menu at the anchor, as the key named does. The window itself opens
// its main menu at the status line (the menu a right-click on the background opens); the time,
// song and disc title displays open their own menus.
class TShowMenuAccessible : public QAccessibleWidget {
public:
    // anchor is the widget the menu opens under; a null anchor records m_ownAnchor as false, so
    // the menu later opens under the window's status line, looked up only when the menu is shown.
    TShowMenuAccessible(QWidget* widget, QAccessible::Role role, TTunoraMainForm* form,
                        QWidget* anchor, QString key)
        : QAccessibleWidget(widget, role), m_form(form), m_anchor(anchor),
          m_ownAnchor(anchor != nullptr), m_key(std::move(key)) {}

    QStringList actionNames() const override {
        return QAccessibleWidget::actionNames() << showMenuAction();
    }
    // Actions other than "show menu" go to QAccessibleWidget unchanged; only the added one is
    // handled here.
    void doAction(const QString& action) override {
        if (action != showMenuAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // After the reply to the screen reader: the menu is shown from the event loop.
        QTimer::singleShot(0, m_form, [form = m_form, anchor = m_anchor, own = m_ownAnchor] {
            // Both pointers are guarded: nothing opens once the form is gone, or once a label
            // given as anchor has been deleted (anchor null while own is true); without an own
            // anchor the status line of that moment is used.
            if (form && (anchor || !own))
                form->PopupMenuAt(own ? anchor.data() : form->StatusLabel);
        });
    }
    // The key named at construction, "Ctrl+M" or "Menu", is reported only for "show menu"; other
    // actions keep the base class's bindings.
    QStringList keyBindingsForAction(const QString& action) const override {
        if (action == showMenuAction())
            return {m_key};
        return QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    QPointer<TTunoraMainForm> m_form;
    QPointer<QWidget> m_anchor;
    bool m_ownAnchor; // else the status line, looked up when the menu opens
    QString m_key;
};

// The factory Qt asks for an accessible interface; returning null leaves the object to Qt's other
// interfaces. Only the main form and its time, song title and disc title labels get the added
// "show menu" action.
QAccessibleInterface* MainFormAccessible(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    // The window itself has no anchor, so its "show menu" uses the status line and names Ctrl+M.
    if (className == QLatin1String("TTunoraMainForm"))
        if (auto* form = qobject_cast<TTunoraMainForm*>(object))
            return new TShowMenuAccessible(form, QAccessible::Window, form, nullptr, "Ctrl+M");
    // A label counts only when its direct parent is the main form and it is one of the three
    // display labels; other labels get null.
    if (className == QLatin1String("QLabel"))
        if (auto* form = qobject_cast<TTunoraMainForm*>(object->parent()))
            if (object == form->TimerLabel || object == form->SongTitleLabel ||
                object == form->DiscTitleLabel)
                return new TShowMenuAccessible(static_cast<QWidget*>(object),
                                               QAccessible::StaticText, form,
                                               static_cast<QWidget*>(object), "Menu");
    return nullptr;
}

} // namespace

// Must run after BuildControls and BuildMenus, since every control pointer below is dereferenced.
// The static initialiser installs the factory once per process, even when several main windows are
// built.
void TTunoraMainForm::BuildAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(MainFormAccessible);
        return true;
    }();
    (void)installed;

    // The buttons by what they do; their hints stay their descriptions.
    const std::pair<TExplorerButton*, const char*> buttons[] = {
        {PlayExplorerButton, "Play"},
        {PauseExplorerButton, "Pause"},
        {StopExplorerButton, "Stop"},
        {EjectExplorerButton, "Eject"},
        {PrevExplorerButton, "Previous track"},
        {NextExplorerButton, "Next track"},
        {TracksUpExplorerButton, "Scroll tracks up"},
        {TracksDownExplorerButton, "Scroll tracks down"},
        {ProgramTracksExplorerButton, "Program"},
        {VolumeUpExplorerButton, "Volume up"},
        {VolumeDownExplorerButton, "Volume down"},
        {MixerExplorerButton, "Mixer"},
        {RefreshExplorerButton, "Refresh"},
        {HelpExplorerButton, "Help"},
        {MinimizeExplorerButton, "Minimize"},
        {ExitExplorerButton, "Exit"},
    };
    for (const auto& [button, name] : buttons)
        button->setAccessibleName(name);
    TracksUpExplorerButton->setAccessibleDescription("Shows the tracks before the first one shown");
    TracksDownExplorerButton->setAccessibleDescription("Shows the tracks after the last one shown");
    ProgramTracksExplorerButton->setAccessibleDescription("Choose and order the tracks to play");
    // Every track button starts as plain "Track": with disc track 0, NameTrackButton leaves out
    // the number and the title.
    for (auto* button : TrackButtons)
        NameTrackButton(button, 0, {});

    NameDisplay(TimerLabel, "Time", TimerLabel->text());
    TimerLabel->setAccessibleDescription("Enter changes what the time shows; the Menu key lists "
                                         "the choices");
    NameDisplay(StatusLabel, "Status", {});
    StatusLabel->setAccessibleDescription("Enter stops a running CDDB job");
    NameDisplay(SongTitleLabel, "Song title", {});
    SongTitleLabel->setAccessibleDescription("Enter searches the song's lyrics; the Menu key lists "
                                             "the tracks");
    NameDisplay(DiscTitleLabel, "Disc title", {});
    DiscTitleLabel->setAccessibleDescription("Enter edits the disc's data");
    DeleteTrackLabel->setAccessibleName("Delete Track");
    DeleteTrackLabel->setAccessibleDescription(
        "Drag a track here to delete it; Delete on a track button does the same");
    NameDisplay(VolumeSourceLabel, "Volume source", {});
    MuteCheckBox->setAccessibleName("Mute");
    // Tab reaches the mute box, while a mouse click does not give it focus.
    MuteCheckBox->setFocusPolicy(Qt::TabFocus);
    VolumeMeterPaintBox->setAccessibleName("Volume");
    setAccessibleName("Tunora");

    // The labels that act on a click act on Space and Enter when Tab reaches them.
    for (QLabel* label :
         {TimerLabel, StatusLabel, SongTitleLabel, DiscTitleLabel, RepeatLabel, ShuffleLabel})
        label->setFocusPolicy(Qt::TabFocus);
    // These controls' events reach this window's eventFilter before the controls themselves handle
    // them.
    for (QObject* control : std::initializer_list<QObject*>{
             PlayExplorerButton, PauseExplorerButton, StopExplorerButton, EjectExplorerButton,
             PrevExplorerButton, NextExplorerButton, ProgramTracksExplorerButton,
             RefreshExplorerButton, VolumeUpExplorerButton, VolumeDownExplorerButton,
             TracksUpExplorerButton, TracksDownExplorerButton, MuteCheckBox, TimerKYTSlider,
             VolumeMeterPaintBox, MixerExplorerButton, HelpExplorerButton, MinimizeExplorerButton,
             ExitExplorerButton})
        control->installEventFilter(this);

    // Keyboard clicks and screen readers' presses of the buttons whose mouse clicks the event
    // filter handles.
    for (int i = 0; i < 15; ++i)
        connect(TrackButtons[std::size_t(i)], &QAbstractButton::clicked, this, [this, i] {
            // A mouse press is already acted on through the event filter; without this check a
            // mouse click would jump to the track a second time.
            if (!m_mouseClick)
                m_controller->JumpToButton(i + 1);
        });
    // Shift held at the moment of the click is passed to Refresh as its flag.
    connect(RefreshExplorerButton, &QAbstractButton::clicked, this, [this] {
        if (!m_mouseClick)
            m_controller->Refresh(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    });

    // The Tab order: playback, the position and time, the titles and tracks, the volume, and
    // the window's own buttons last.
    std::vector<QWidget*> order = {PlayExplorerButton,  PauseExplorerButton, StopExplorerButton,
                                   EjectExplorerButton, PrevExplorerButton,  NextExplorerButton,
                                   TimerKYTSlider,      TimerLabel,          RepeatLabel,
                                   ShuffleLabel,        SongTitleLabel,      DiscTitleLabel};
    for (auto* button : TrackButtons)
        order.push_back(button);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             TracksUpExplorerButton, TracksDownExplorerButton, ProgramTracksExplorerButton,
             VolumeUpExplorerButton, VolumeMeterPaintBox, VolumeDownExplorerButton, MuteCheckBox,
             MixerExplorerButton, RefreshExplorerButton, HelpExplorerButton, StatusLabel,
             MinimizeExplorerButton, ExitExplorerButton})
        order.push_back(widget);
    // Tab order is set pair by pair along the list: 12 widgets, 15 track buttons and 13 more make
    // 40 entries and 39 calls.
    for (std::size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    m_focusRing = new TFocusRing(this);
}

void TTunoraMainForm::NameDisplay(QLabel* label, const QString& what, const QString& shown) {
    // Example: "Time" with shown " 2:13 " gives "Time: 2:13"; a blank or all-space shown gives
    // just "Time".
    const QString name = shown.trimmed().isEmpty() ? what : what + ": " + shown.trimmed();
    if (label->accessibleName() != name)
        label->setAccessibleName(name); // tells screen readers that it changed
}

void TTunoraMainForm::NameTrackButton(TExplorerButton* button, int discTrack,
                                      const QString& title) {
    // Example: discTrack 3 and title "Intro" give "Track 3: Intro"; with discTrack 0 or less the
    // title is dropped and the name stays "Track".
    QString name = "Track";
    if (discTrack > 0) {
        name += QString(" %1").arg(discTrack);
        if (!title.isEmpty())
            name += ": " + title;
    }
    if (button->accessibleName() != name)
        button->setAccessibleName(name);
    button->setAccessibleDescription("Plays the track; Delete drops it from the play order");
}

void TTunoraMainForm::AnnounceTrack(int track) {
    QString text;
    // track is a 1-based position in the current album's tracks; the number spoken is what
    // DiscTrack gives for it. With no album or a track out of range the description becomes empty.
    if (track >= 1 && CurrentAlbum && track <= CurrentAlbum->Tracks.Count()) {
        text = QString("Track %1").arg(m_controller->DiscTrack(track));
        const QString title = TextToQString(CurrentAlbum->Tracks.Track(track).Title);
        if (!title.isEmpty())
            text += ": " + title;
    }
    // Set only when it differs, so a screen reader hears a change and not a repeat.
    if (accessibleDescription() != text)
        setAccessibleDescription(text);
}

void TTunoraMainForm::ShowKeys() {
    // The about dialog lives on the stack and runs modally; the window waits here until it is
    // closed.
    TTunoraAboutForm about(this);
    about.ShowUsingPage();
    about.exec();
}

// The menus that need a disc give null while no audio disc is loaded, and the sound menu gives
// null while it has no items. Any other control, including the background, gets the main menu, so
// only those cases return null.
QMenu* TTunoraMainForm::ContextMenuFor(QWidget* child) {
    if (child == TimerLabel)
        return TimeMenu;
    if (child == SongTitleLabel)
        return DiscLoaded() ? SongTitlesMenu : nullptr;
    if (child == DiscTitleLabel)
        return DiscLoaded() ? DiscTitleMenu : nullptr;
    if (child == ProgramTracksExplorerButton)
        return DiscLoaded() ? AllTracksMenu : nullptr;
    if (child == VolumeSourceLabel || child == VolumeMeterPaintBox)
        return SoundMenu->isEmpty() ? nullptr : SoundMenu;
    for (auto* button : TrackButtons)
        if (child == button)
            return DiscLoaded() ? ProgramMenu : nullptr;
    return MainPopupMenu;
}

void TTunoraMainForm::PopupMenuAt(QWidget* control) {
    // A null control means the window itself, whose menu opens at the status line.
    if (!control)
        control = StatusLabel;
    // A menu left open (a screen reader pressed one of its items) closes first.
    while (QWidget* open = QApplication::activePopupWidget())
        if (!open->close())
            break;
    if (QMenu* menu = ContextMenuFor(control)) {
        // The menu opens at the control's bottom-left corner, mapped to screen coordinates.
        menu->popup(control->mapToGlobal(QPoint(0, control->height())));
        // The first item takes the keyboard, as in a menu opened with the keyboard.
        if (!menu->actions().isEmpty() && !menu->activeAction())
            for (QAction* item : menu->actions())
                if (item->isEnabled() && !item->isSeparator()) {
                    // Separators and disabled items are skipped. A menu that already has an active
                    // item keeps it.
                    menu->setActiveAction(item);
                    break;
                }
    }
}

bool TTunoraMainForm::ControlKey(QObject* control, QKeyEvent* event) {
    const int key = event->key();
    // Any modifier other than the keypad flag makes the key not this method's, so combinations
    // with Ctrl, Shift or Alt go on to other handling; keypad Enter still counts.
    if (event->modifiers() & ~Qt::KeypadModifier)
        return false;
    if (key == Qt::Key_Menu) {
        PopupMenuAt(qobject_cast<QWidget*>(control));
        return true;
    }
    for (int i = 0; i < 15; ++i)
        if (control == TrackButtons[std::size_t(i)] && key == Qt::Key_Delete) {
            // Without an album, Delete is used up but does nothing.
            if (!m_controller->HasAlbum())
                return true;
            // Delete reuses the drag path: a drag started on button i + 1 and dropped on the
            // delete label removes the track from the play order.
            BeginTrackDrag(i + 1);
            DropOnDeleteLabel();
            return true;
        }
    // Only Space, Return and keypad Enter act on the display labels; other keys are left
    // unhandled.
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    if (control == TimerLabel)
        m_controller->StepTimeShow();
    else if (control == RepeatLabel)
        m_controller->ToggleRepeat();
    else if (control == ShuffleLabel)
        m_controller->ToggleShuffle();
    else if (control == StatusLabel)
        CancelCDDBJob(false);
    else if (control == SongTitleLabel) {
        // Without a loaded disc the key is still used up, so it does not reach other handling.
        if (DiscLoaded())
            SearchLyrics(true);
    } else if (control == DiscTitleLabel) {
        if (OpenDiscEditor && DiscLoaded())
            OpenDiscEditor();
    } else {
        // A focused control not listed here, such as a player button, does not use the key here.
        return false;
    }
    return true;
}
