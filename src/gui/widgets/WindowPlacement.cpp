#include "gui/widgets/WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

bool IsPlacedWindow(const QWidget& widget) {
    if (!widget.isWindow() || widget.objectName() == "TunoraMainForm")
        return false;
    const Qt::WindowType type = widget.windowType();
    return type == Qt::Dialog || type == Qt::Window || type == Qt::Tool || type == Qt::Sheet;
}

// The window that opened widget: its parent's window, else the active window, else the
// player's main window.
QWidget* OwnerOf(const QWidget& widget) {
    if (QWidget* parent = widget.parentWidget())
        return parent->window();
    QWidget* active = QApplication::activeWindow();
    if (active && active != &widget && active->isVisible())
        return active;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != &widget && top->isVisible() && top->objectName() == "TunoraMainForm")
            return top;
    return nullptr;
}

// Marks a window that the placement centred, so that it is centred again with its real frame.
const char* const CentredProperty = "tunoraCentred";

// A window manager frames, places and stacks a window only once it is mapped, and a window may
// still change its size as its showEvent fills it. Once the frame is known (or after
// three seconds: a busy machine frames late), the window is placed again with its real frame and
// size and brought in front: a window manager that keeps new windows of an idle program under the
// focused one (Openbox) would otherwise leave it behind its owner.
void PlaceAgainWhenFramed(QWidget& window, QWidget* owner, int tries = 60) {
    if (QGuiApplication::platformName() != "xcb")
        return;
    QPointer<QWidget> ownerWindow(owner);
    QTimer::singleShot(50, &window, [&window, ownerWindow, tries] {
        if (!window.isVisible())
            return;
        if (window.frameGeometry() == window.geometry() && tries > 1) {
            PlaceAgainWhenFramed(window, ownerWindow, tries - 1);
            return;
        }
        PlaceForOwner(window, ownerWindow);
        window.raise();
        window.activateWindow();
    });
}

class TPlacementFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (IsPlacedWindow(*widget)) {
                QWidget* owner = OwnerOf(*widget);
                PlaceForOwner(*widget, owner);
                PlaceAgainWhenFramed(*widget, owner);
            } else if (widget->isWindow() && widget->objectName() == "TunoraMainForm") {
                // Notices shown before the main window (a start-up problem) stay in front
                // of it.
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top != widget && top->isVisible() && IsPlacedWindow(*top) &&
                        !top->parentWidget() && !top->property(CentredProperty).toBool()) {
                        // Moved only to keep it on the screen: centred now that it has an
                        // owner.
                        top->setProperty(CentredProperty, true);
                        PlaceForOwner(*top, widget);
                        PlaceAgainWhenFramed(*top, widget);
                    }
            }
        }
        return false;
    }
};

QPointer<TPlacementFilter> installed;

} // namespace

bool WindowsCanBePlaced() {
    return !QGuiApplication::platformName().startsWith("wayland");
}

void InstallWindowPlacement(QApplication& app) {
    if (!installed) {
        installed = new TPlacementFilter(&app);
        app.installEventFilter(installed);
    }
}

void PlaceForOwner(QWidget& window, QWidget* owner) {
    QScreen* screen = owner && owner->screen() ? owner->screen() : window.screen();
    const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    if (screen) {
        // Larger than the screen (a small screen at a high scale): made to fit, as far as its
        // layout lets it shrink.
        const QSize frameExtra = window.frameGeometry().size() - window.size();
        const QSize room = screen->availableGeometry().size() -
                           QSize(frameExtra.width(), std::max(frameExtra.height(), titleBar));
        if (window.width() > room.width() || window.height() > room.height())
            window.resize(window.size().boundedTo(room));
    }
    if (owner && owner != &window && owner->isVisible()) {
        if (QWindow* handle = window.windowHandle(); handle && owner->windowHandle())
            if (!handle->transientParent())
                handle->setTransientParent(owner->windowHandle());
        if (!WindowsCanBePlaced())
            return;
        // A window that chose its place (a saved position) keeps it; the others are centred.
        if (!window.testAttribute(Qt::WA_Moved) || window.property(CentredProperty).toBool()) {
            window.setProperty(CentredProperty, true);
            QRect frame = window.frameGeometry();
            frame.moveCenter(owner->frameGeometry().center());
            window.move(frame.topLeft());
        }
    }
    if (!screen || !WindowsCanBePlaced())
        return;
    // The frame is known only once the window manager framed the window: before, reserve
    // a title bar's height above the window.
    const QRect area = screen->availableGeometry();
    const QRect inner = window.geometry();
    QRect frame = window.frameGeometry();
    if (inner.top() - frame.top() < titleBar)
        frame.setTop(inner.top() - titleBar);
    int dx = 0, dy = 0;
    if (frame.right() > area.right())
        dx = area.right() - frame.right();
    if (frame.left() + dx < area.left())
        dx = area.left() - frame.left();
    if (frame.bottom() > area.bottom())
        dy = area.bottom() - frame.bottom();
    if (frame.top() + dy < area.top())
        dy = area.top() - frame.top();
    if (dx != 0 || dy != 0)
        window.move(window.pos() + QPoint(dx, dy));
    if (owner) {
        window.raise();
        if (!window.isModal())
            window.activateWindow();
    }
}
