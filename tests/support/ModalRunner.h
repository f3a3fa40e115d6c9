// Driving modal windows offscreen: the next modal window (dialog or message box) that opens
// gets handed to a callback, which answers it as a user would.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Calls act with the first modal window that is not `outer` (the window already open when
// it was armed), as soon as it shows; gives up after about ten seconds.
inline void WhenModalOpens(std::function<void(QWidget*)> act, QWidget* outer = nullptr) {
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act = std::move(act), outer, tries, poll]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != outer && modal->isVisible()) {
            *poll = nullptr; // breaks the cycle; this call runs on a copy
            // The window gets the keyboard as a shown dialog on a desktop does.
            modal->activateWindow();
            QApplication::processEvents();
            act(modal);
            return;
        }
        if (++*tries < 1000)
            QTimer::singleShot(10, *poll); // runs a copy
        else
            *poll = nullptr;
    };
    QTimer::singleShot(0, *poll);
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
