// The main window's input: the keyboard table, moving the window with the mouse, the context
// menus, scrolling the track buttons, dragging tracks to reorder or delete them, dropped
// files, and the event filter that gives the controls their clicks.
#include "gui/main/TunoraMainFormUnit.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/LibraryGlobals.h"
#include "gui/widgets/PlayerWidgets.h"
#include "gui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

namespace {

const char* const TrackDragMime = "application/x-tunora-track";

} // namespace

// Maps one key press to a player action and returns whether it was used; false lets keyPressEvent
// hand the key on to QWidget. Digits and the transport keys count only while a disc is loaded,
// while the Ctrl shortcuts return true whenever Ctrl alone is held, even when their action can't
// run.
bool TTunoraMainForm::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
    // Only the four modifier keys are kept, so the keypad flag doesn't spoil a match; ctrl means
    // Ctrl alone, so Ctrl+Shift+P is not a Ctrl shortcut and goes on to Play.
    const Qt::KeyboardModifiers mods =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool ctrl = mods == Qt::ControlModifier;
    const bool disc = DiscLoaded();
    auto& c = *m_controller;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        if (!disc)
            return false;
        // The digit's value is its offset from Key_0, e.g. Key_7 gives 7.
        c.TypeDigit(key - Qt::Key_0);
        return true;
    }
    switch (key) {
    case Qt::Key_P:
        if (ctrl) {
            // Ctrl+P is used up even when the program tracks can't open: no callback, a disabled
            // button or no album.
            if (OpenProgramTracks && ProgramTracksExplorerButton->isEnabled() && c.HasAlbum())
                OpenProgramTracks();
            return true;
        }
        if (disc)
            c.Play();
        // Without a disc the key is reported unhandled and goes to QWidget.
        return disc;
    case Qt::Key_S:
        if (disc)
            c.Stop();
        return disc;
    case Qt::Key_U:
        if (disc)
            c.Pause();
        return disc;
    case Qt::Key_F:
        if (disc)
            c.Next();
        return disc;
    case Qt::Key_B:
        if (disc)
            c.Prev();
        return disc;
    case Qt::Key_E:
        c.Eject();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Left:
        if (ctrl && disc && c.IsPlaying()) {
            // Ctrl+Right gives Skip(5) and Ctrl+Left Skip(-5), only while a disc plays; otherwise
            // the arrow is left to the focused widget.
            c.Skip(key == Qt::Key_Right ? 5 : -5);
            return true;
        }
        return false;
    case Qt::Key_M:
        if (ctrl) {
            MainPopupMenu->popup(StatusLabel->mapToGlobal(StatusLabel->rect().center()));
            return true;
        }
        // Plain M always counts as handled, even when there is no volume control to mute.
        if (m_volumeAvailable && MuteCheckBox->isEnabled())
            MuteCheckBox->toggle();
        return true;
    case Qt::Key_Plus:
        // Only the keypad's plus and minus change the volume; the main keyboard's keys stay
        // unhandled.
        if (modifiers & Qt::KeypadModifier) {
            VolumeStep(5);
            return true;
        }
        return false;
    case Qt::Key_Minus:
        if (modifiers & Qt::KeypadModifier) {
            VolumeStep(-5);
            return true;
        }
        return false;
    case Qt::Key_Escape:
        c.ClearDigits();
        return true;
    case Qt::Key_D:
        if (ctrl && disc && OpenDiscEditor)
            OpenDiscEditor();
        return ctrl;
    case Qt::Key_T:
        if (ctrl && disc)
            SongTitlesMenu->popup(SongTitleLabel->mapToGlobal(SongTitleLabel->rect().center()));
        return ctrl;
    case Qt::Key_Q:
        return ctrl; // the query comes with the CDDB client
    case Qt::Key_R:
        if (ctrl && disc && OpenRipCD)
            OpenRipCD();
        return ctrl;
    case Qt::Key_X:
        if (ctrl) {
            ExitClicked();
            return true;
        }
        return false;
    case Qt::Key_F1:
        // F1 with any modifier is not handled.
        if (mods != Qt::NoModifier)
            return false;
        ShowKeys();
        return true;
    case Qt::Key_F10:
        // Only Shift+F10 falls through to the menu key; other F10 combinations are unhandled.
        if (mods != Qt::ShiftModifier)
            return false;
        [[fallthrough]];
    case Qt::Key_Menu:
        // A focused child gets its own menu; when the form itself has focus, nullptr is passed.
        PopupMenuAt(focusWidget() != this ? focusWidget() : nullptr);
        return true;
    default:
        return false;
    }
}

void TTunoraMainForm::keyPressEvent(QKeyEvent* event) {
    if (!HandleKey(event->key(), event->modifiers()))
        QWidget::keyPressEvent(event);
}

// ---- mouse: moving the window and the controls' own clicks

void TTunoraMainForm::mousePressEvent(QMouseEvent* event) {
    // Where only the compositor moves windows, it is asked to follow the pointer.
    if (!WindowsCanBePlaced() && event->button() == Qt::LeftButton && windowHandle() &&
        windowHandle()->startSystemMove())
        return;
    // Fallback move: the pointer's offset from the frame's corner is kept, e.g. a press at
    // (500,300) with the frame at (400,200) gives (100,100), so a move to (520,310) places the
    // window at (420,210).
    m_moving = true;
    m_pressOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TTunoraMainForm::mouseMoveEvent(QMouseEvent* event) {
    if (m_moving)
        move(event->globalPosition().toPoint() - m_pressOffset);
}

// Any button's release ends a manual move.
void TTunoraMainForm::mouseReleaseEvent(QMouseEvent*) {
    m_moving = false;
}

void TTunoraMainForm::contextMenuEvent(QContextMenuEvent* event) {
    // A menu opened from the keyboard follows the focus; a mouse one follows the child under the
    // pointer, and nothing shows when ContextMenuFor finds no menu.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        PopupMenuAt(focusWidget() != this ? focusWidget() : nullptr);
        return;
    }
    QWidget* child = childAt(event->pos());
    if (QMenu* menu = ContextMenuFor(child))
        menu->popup(event->globalPos());
}

// Moves the first shown track by one. FirstVisible stays at least 1, and rises only while
// FirstVisible + 15 <= Count: with 20 tracks it stops at 6, so the buttons end on track 20.
void TTunoraMainForm::ScrollTracks(int delta) {
    if (!m_controller->HasAlbum())
        return;
    auto& c = *m_controller;
    if (delta < 0 && c.FirstVisible >= 2)
        --c.FirstVisible;
    else if (delta > 0 && c.FirstVisible + 15 <= c.PlayOrder()->Count())
        ++c.FirstVisible;
    else
        return;
    // The buttons are redrawn only when FirstVisible changed.
    UpdateTrackButtons();
}

// ---- track drag and drop

void TTunoraMainForm::TrackButtonPressed(int button) {
    m_dragButton = button;
    // Cleared so that the release counts as a click unless StartDrag runs before it.
    m_dragStarted = false;
    m_dragTimer->start();
}

void TTunoraMainForm::TrackButtonReleased(int button) {
    if (m_dragStarted)
        return; // clicks on a dragged button are ignored
    // A release before any drag stops the timer, and the button jumps to its track.
    m_dragTimer->stop();
    m_controller->JumpToButton(button);
}

void TTunoraMainForm::BeginTrackDrag(int button) {
    // Buttons are numbered from 1 and TrackButtons from 0. A caption that is not a number falls
    // back to the play order's first item, or 0 without a play order.
    const QString caption = TrackButtons[std::size_t(button - 1)]->text();
    bool ok = false;
    const int track = m_controller->AlbumTrack(caption.toInt(&ok));
    m_draggedTrack =
        ok ? track : (m_controller->PlayOrder() ? m_controller->PlayOrder()->Item(1) : 0);
}

void TTunoraMainForm::StartDrag(int button) {
    if (button < 1 || !m_controller->HasAlbum())
        return;
    m_dragStarted = true;
    BeginTrackDrag(button);
    auto* drag = new QDrag(TrackButtons[std::size_t(button - 1)]);
    auto* data = new QMimeData;
    data->setData(TrackDragMime, QByteArray::number(m_draggedTrack));
    drag->setMimeData(data);
    // exec blocks until the drag ends, and the drops arrive through eventFilter meanwhile. The
    // scroll timer is then stopped and the dragged track cleared, so a later drop finds nothing to
    // move.
    drag->exec(Qt::MoveAction);
    m_scrollTimer->stop();
    m_draggedTrack = 0;
}

void TTunoraMainForm::ExchangeDragged(int target) {
    // Swaps the two tracks in the play order, tells the controller, then marks the album modified
    // so the new order is kept.
    m_controller->PlayOrder()->ExchangeTracks(m_draggedTrack, target);
    m_controller->PlayOrderChanged(false);
    CurrentAlbum->SetModified();
}

void TTunoraMainForm::DropOnTrackButton(int button) {
    // Zero means no track of this window is being dragged.
    if (m_draggedTrack == 0 || !m_controller->HasAlbum())
        return;
    bool ok = false;
    // A target caption that isn't a number exchanges nothing, but the drag is still cleared.
    const int target = TrackButtons[std::size_t(button - 1)]->text().toInt(&ok);
    if (ok)
        ExchangeDragged(m_controller->AlbumTrack(target));
    m_draggedTrack = 0;
}

void TTunoraMainForm::DropOnDeleteLabel() {
    if (m_draggedTrack == 0 || !m_controller->HasAlbum())
        return;
    m_controller->PlayOrder()->Remove(m_draggedTrack);
    m_controller->PlayOrderChanged(false);
    CurrentAlbum->SetModified();
    m_draggedTrack = 0;
}

void TTunoraMainForm::dragEnterEvent(QDragEnterEvent* event) {
    // The form itself takes only URL drags such as files; track drags are taken by eventFilter on
    // the buttons and the delete label.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TTunoraMainForm::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void TTunoraMainForm::dropEvent(QDropEvent* event) {
    QStringList files;
    for (const QUrl& url : event->mimeData()->urls())
        files << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    DropFiles(files);
    event->acceptProposedAction();
}

void TTunoraMainForm::DropFiles(const QStringList& files) {
    TStringList names;
    for (const QString& file : files)
        names.push_back(file.toLocal8Bit().toStdString());
    m_controller->FilesDropped(names);
}

bool TTunoraMainForm::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // A key press on a watched control is first offered to ControlKey and ends there when
    // ControlKey uses it.
    if (type == QEvent::KeyPress && ControlKey(watched, static_cast<QKeyEvent*>(event)))
        return true;
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
        m_mouseClick = true;
    else if (type == QEvent::MouseButtonRelease)
        QTimer::singleShot(0, this, [this] { m_mouseClick = false; });
    // The 15 track buttons; button number i + 1 is passed on.
    for (int i = 0; i < 15; ++i) {
        if (watched != TrackButtons[std::size_t(i)])
            continue;
        if (type == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            TrackButtonPressed(i + 1);
            // false lets the button still handle its own press; the release below works the same
            // way.
            return false;
        }
        if (type == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            TrackButtonReleased(i + 1);
            return false;
        }
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasFormat(TrackDragMime)) {
                // Only drags carrying the track MIME type are accepted; any other drag falls to
                // return false.
                drag->acceptProposedAction();
                return true;
            }
        }
        if (type == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData()->hasFormat(TrackDragMime)) {
                DropOnTrackButton(i + 1);
                drop->acceptProposedAction();
                return true;
            }
        }
        return false;
    }
    if (watched == DeleteTrackLabel) {
        if (type == QEvent::DragEnter || type == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasFormat(TrackDragMime)) {
                drag->acceptProposedAction();
                return true;
            }
        }
        if (type == QEvent::Drop) {
            // The format isn't checked here: without a dragged track DropOnDeleteLabel returns at
            // once.
            DropOnDeleteLabel();
            static_cast<QDropEvent*>(event)->acceptProposedAction();
            return true;
        }
        return false;
    }
    if (watched == TracksUpExplorerButton || watched == TracksDownExplorerButton) {
        if (type == QEvent::DragEnter) {
            // Entered to scroll, never to drop: the moves are refused.
            m_scrollTag = watched == TracksUpExplorerButton ? 1 : 2;
            m_scrollTimer->start();
            static_cast<QDragEnterEvent*>(event)->acceptProposedAction();
            return true;
        }
        if (type == QEvent::DragMove) {
            static_cast<QDragMoveEvent*>(event)->ignore();
            return true;
        }
        if (type == QEvent::Drop) {
            // A drop or a leave stops the scroll timer, so scrolling lasts only while the drag
            // hovers over the button.
            m_scrollTimer->stop();
            static_cast<QDropEvent*>(event)->ignore();
            return true;
        }
        if (type == QEvent::DragLeave) {
            m_scrollTimer->stop();
            return true;
        }
        return false;
    }
    if (watched == TimerLabel && type == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Only the left button's release steps the time display.
        m_controller->StepTimeShow();
        return true;
    }
    // Repeat and shuffle toggle on the release of any mouse button.
    if (watched == RepeatLabel && type == QEvent::MouseButtonRelease) {
        m_controller->ToggleRepeat();
        return true;
    }
    if (watched == ShuffleLabel && type == QEvent::MouseButtonRelease) {
        m_controller->ToggleShuffle();
        return true;
    }
    if (watched == RefreshExplorerButton && type == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Shift held at the release is passed to Refresh; false lets the button finish its own
        // click.
        m_controller->Refresh(static_cast<QMouseEvent*>(event)->modifiers() & Qt::ShiftModifier);
        return false;
    }
    if (watched == StatusLabel && type == QEvent::MouseButtonDblClick) {
        // A double click cancels the running CDDB job without waiting for it to end.
        CancelCDDBJob(false);
        return true;
    }
    if (watched == SongTitleLabel && type == QEvent::MouseButtonDblClick) {
        if (DiscLoaded())
            SearchLyrics(true);
        return true;
    }
    if (watched == DiscTitleLabel && type == QEvent::MouseButtonDblClick) {
        if (OpenDiscEditor && DiscLoaded())
            OpenDiscEditor();
        return true;
    }
    // Events no case above handled go to QWidget's own filter.
    return QWidget::eventFilter(watched, event);
}
