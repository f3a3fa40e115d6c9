// The main window offscreen over a player rig (virtual drives on a manual clock, a data folder
// of its own): the fixture of the tests that drive the player through its window.
#pragma once

#include "cd/support/PlayerRig.h"
#include "foundation/TunoraSettings.h"
#include "gui/main/TunoraMainFormUnit.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class TMainWindowTest : public ::testing::Test {
protected:
    // The rig over one drive holding a disc of that many 20-second tracks.
    void MakeRig(int tracks) {
        rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{EvenDisc(tracks)});
    }
    // The window over the rig, started as the player's start timer starts it (the disc
    // loaded, what the settings ask for done), with the controller's waits skipped.
    void StartForm() {
        form = std::make_unique<TTunoraMainForm>();
        form->Controller().Wait = [](int) {};
        form->Controller().DeferredAction();
        TPlayerRig::Deliver();
    }
    // The window started on the rig's disc with the disc played at the start.
    void StartPlaying() {
        rig->Set("OnStartup", 1);
        rig->Set("OnLoadingCD", OnLoadingCDBits::Play);
        StartForm();
    }
    void TearDown() override {
        form.reset();
        rig.reset();
    }
    // A key pressed on the window, what it starts delivered.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(form.get(), &press);
        TPlayerRig::Deliver();
    }
    // A left click at the point at of widget, what it starts delivered.
    static void Click(QWidget* widget, const QPointF& at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
        TPlayerRig::Deliver();
    }
    // An item of the main menu's "CD &Library" submenu.
    QAction* LibraryItem(const QString& caption) {
        for (QAction* item : form->MainPopupMenu->actions())
            if (item->menu() && item->text() == "CD &Library")
                for (QAction* sub : item->menu()->actions())
                    if (sub->text() == caption)
                        return sub;
        return nullptr;
    }

    std::unique_ptr<TPlayerRig> rig;
    std::unique_ptr<TTunoraMainForm> form;
};
