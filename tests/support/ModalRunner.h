// Driving modal windows offscreen: the next modal window (dialog or message box) that opens
// gets handed to a callback, which answers it as a user would.
#pragma once

#include "gui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

// Watches for the first modal window that is not `outer` (the window already open when it
// was armed) and hands it to act as soon as it shows; gives up after about ten seconds. Owned
// by the application; it deletes itself when done.
class TModalWatcher : public QObject {
public:
    TModalWatcher(std::function<void(QWidget*)> act, QWidget* outer)
        : QObject(qApp), m_act(std::move(act)), m_outer(outer) {
        connect(&m_timer, &QTimer::timeout, this, [this] { Poll(); });
        m_timer.start(10);
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != m_outer && modal->isVisible()) {
            m_timer.stop();
            deleteLater();
            // The window gets the keyboard as a shown dialog on a desktop does (on Wayland
            // the compositor gives it).
            if (WindowsCanBePlaced())
                modal->activateWindow();
            QApplication::processEvents();
            const auto act = m_act; // this object may go while act runs nested loops
            act(modal);
        } else if (++m_tries > 1000) {
            m_timer.stop();
            deleteLater();
        }
    }

    std::function<void(QWidget*)> m_act;
    QWidget* m_outer;
    QTimer m_timer;
    int m_tries = 0;
};

// Arms a watcher (see TModalWatcher); delete it to stop watching.
inline TModalWatcher* WhenModalOpens(std::function<void(QWidget*)> act, QWidget* outer = nullptr) {
    return new TModalWatcher(std::move(act), outer);
}

// The text of a message box and a click on its button of the given role.
inline QString MessageText(QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    return message ? message->text() : QString();
}
inline void Answer(QWidget* box, QMessageBox::StandardButton button) {
    if (auto* message = qobject_cast<QMessageBox*>(box))
        if (QAbstractButton* b = message->button(button)) {
            b->click();
            return;
        }
    box->close();
}
