/*
 * Implements the player window's self-drawn controls and the accessibility glue that lets screen
 * readers use them. Buttons and the time slider paint themselves with QPainter from their size and
 * colour fields. The volume meter paints a slice of its picture and only asks for changes through
 * VolumeRequested, leaving the owner to call SetVolume. TFocusRing is a sibling overlay that
 * tracks application focus changes and follows its target through an event filter.
 */
#include "gui/widgets/PlayerWidgets.h"

#include "foundation/TunoraUtils.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QString PercentText(int percent) {
    return QString("%1 percent").arg(percent);
}

// The volume meter as screen readers see it: a slider named "Volume" whose value is the volume
// in percent; setting the value asks the window for that volume.
class TVolumeMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // Only the factory below creates this wrapper, and only for objects whose class name is
    // TVolumeMeter, which is what the static_cast in Meter relies on.
    explicit TVolumeMeterAccessible(TVolumeMeter* meter)
        : QAccessibleWidget(meter, QAccessible::Slider) {}
    TVolumeMeter* Meter() const { return static_cast<TVolumeMeter*>(widget()); }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            return widget()->accessibleName().isEmpty() ? QString("Volume")
                                                        : widget()->accessibleName();
        case QAccessible::Value:
        case QAccessible::Description:
            return PercentText(Meter()->Volume());
        default:
            return QAccessibleWidget::text(t);
        }
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QVariant currentValue() const override { return Meter()->Volume(); }
    // The meter itself is not changed here; the owner decides by calling SetVolume. A request of
    // 130 is sent as 100, and a disabled meter sends nothing.
    void setCurrentValue(const QVariant& value) override {
        if (widget()->isEnabled())
            emit Meter()->VolumeRequested(std::clamp(value.toInt(), 0, 100));
    }
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return TVolumeMeter::Step; }
};

QAccessibleInterface* PlayerWidgetsAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("TVolumeMeter") && object && object->isWidgetType())
        return new TVolumeMeterAccessible(static_cast<TVolumeMeter*>(object));
    return nullptr;
}

void InstallAccessibleFactory() {
    // The static local's initializer runs only on the first call, so the factory is installed once
    // however many meters are built.
    static const bool installed = [] {
        QAccessible::installFactory(PlayerWidgetsAccessible);
        return true;
    }();
    (void)installed;
}

} // namespace

QString MinutesSecondsText(int seconds) {
    // Negative input shows as 0:00. Seconds are zero-padded to two digits, and minutes do not wrap
    // into hours: 125 gives "2:05" and 3725 gives "62:05".
    seconds = std::max(seconds, 0);
    return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

TExplorerButton::TExplorerButton(QWidget* parent, TGlyph glyph)
    : QAbstractButton(parent), m_glyph(glyph) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void TExplorerButton::keyPressEvent(QKeyEvent* event) {
    // Auto-repeat is excluded, so holding Enter clicks only once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !event->isAutoRepeat() && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    // Space is the button's own (pressed and released); the rest is the window's.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        QAbstractButton::keyPressEvent(event);
        return;
    }
    // An ignored key propagates to the parent widget, where the window's shortcuts can handle it.
    event->ignore();
}

void TExplorerButton::SetTextColour(const QColor& colour) {
    m_text = colour;
    update();
}

void TExplorerButton::enterEvent(QEnterEvent*) {
    m_hover = true;
    update();
}

void TExplorerButton::leaveEvent(QEvent*) {
    m_hover = false;
    update();
}

void TExplorerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The face is the look's background; it darkens while pressed and lights up under the mouse.
    QColor face(0, 0, 0, 0);
    if (isDown())
        face = QColor(0, 0, 0, 90);
    else if (m_hover && isEnabled())
        face = QColor(255, 255, 255, 40);
    p.setPen(QPen(QColor(0, 0, 0, m_hover ? 80 : 0), 1));
    p.setBrush(face);
    p.drawRoundedRect(r, 4, 4);

    QColor ink = isEnabled() ? m_text : QColor(128, 128, 128, 160);
    // Glyphs scale with the shorter side and sit on the centre. At the 25x25 size hint, s is 25
    // and g is 8, so the Play triangle reaches 5.6 left and 8 right of the centre.
    const double s = std::min(width(), height());
    const QPointF c = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    QPainterPath path;
    auto tri = [&](QPointF a, QPointF b, QPointF d) {
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(d);
        path.closeSubpath();
    };
    const double g = s * 0.32; // glyph half size
    switch (m_glyph) {
    case TGlyph::None: {
        p.setPen(ink);
        if (m_vertical) {
            QFont f = font();
            p.setFont(f);
            p.drawText(rect(), Qt::AlignCenter, text());
        } else {
            p.drawText(rect(), Qt::AlignCenter, text());
        }
        return;
    }
    case TGlyph::Play:
        tri(c + QPointF(-g * 0.7, -g), c + QPointF(g, 0), c + QPointF(-g * 0.7, g));
        break;
    case TGlyph::Pause:
        path.addRect(QRectF(c.x() - g * 0.8, c.y() - g, g * 0.55, 2 * g));
        path.addRect(QRectF(c.x() + g * 0.25, c.y() - g, g * 0.55, 2 * g));
        break;
    case TGlyph::Stop:
        path.addRect(QRectF(c.x() - g * 0.85, c.y() - g * 0.85, g * 1.7, g * 1.7));
        break;
    case TGlyph::Eject:
        tri(c + QPointF(-g, g * 0.2), c + QPointF(0, -g), c + QPointF(g, g * 0.2));
        path.addRect(QRectF(c.x() - g, c.y() + g * 0.5, 2 * g, g * 0.4));
        break;
    case TGlyph::Prev:
        tri(c + QPointF(0, -g), c + QPointF(-g * 1.2, 0), c + QPointF(0, g));
        tri(c + QPointF(g * 1.2, -g), c + QPointF(0, 0), c + QPointF(g * 1.2, g));
        break;
    case TGlyph::Next:
        tri(c + QPointF(0, -g), c + QPointF(g * 1.2, 0), c + QPointF(0, g));
        tri(c + QPointF(-g * 1.2, -g), c + QPointF(0, 0), c + QPointF(-g * 1.2, g));
        break;
    case TGlyph::Up:
    case TGlyph::VolumeUp:
        tri(c + QPointF(-g, g * 0.5), c + QPointF(0, -g * 0.6), c + QPointF(g, g * 0.5));
        break;
    case TGlyph::Down:
    case TGlyph::VolumeDown:
        tri(c + QPointF(-g, -g * 0.5), c + QPointF(0, g * 0.6), c + QPointF(g, -g * 0.5));
        break;
    case TGlyph::Minimize:
        path.addRect(QRectF(c.x() - g, c.y() + g * 0.3, 2 * g, g * 0.45));
        break;
    // Close is stroked rather than filled: two round-capped lines at least 1.5 pixels thick (3
    // when s is 25). It returns early because nothing was added to the path.
    case TGlyph::Close:
        p.setPen(QPen(ink, std::max(1.5, s * 0.12), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(c + QPointF(-g * 0.8, -g * 0.8), c + QPointF(g * 0.8, g * 0.8));
        p.drawLine(c + QPointF(-g * 0.8, g * 0.8), c + QPointF(g * 0.8, -g * 0.8));
        return;
    case TGlyph::Mixer:
        // Three faders sit at -0.8g, 0 and +0.8g from the centre. Each knob is offset by i times
        // half of g, so the knobs step downward from left to right.
        for (int i = -1; i <= 1; ++i) {
            const double x = c.x() + i * g * 0.8;
            path.addRect(QRectF(x - 1, c.y() - g, 2, 2 * g));
            path.addRect(QRectF(x - g * 0.3, c.y() + (i * 0.5) * g - 2, g * 0.6, 4));
        }
        break;
    }
    p.drawPath(path);
}

TKYTSlider::TKYTSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::TabFocus);
    // With the initial range of 0..100 seconds, the first description reads "0:00 of 1:40".
    setRange(0, 100);
    setAccessibleName("Position");
    setAccessibleDescription(PositionText());
}

QString TKYTSlider::PositionText() const {
    return MinutesSecondsText(value()) + " of " + MinutesSecondsText(maximum());
}

void TKYTSlider::sliderChange(SliderChange change) {
    QSlider::sliderChange(change);
    // The player moves the thumb with signals blocked; the words follow every move.
    const QString text = PositionText();
    // The description is set only when its words differ, so range or orientation changes that
    // leave the text unchanged cause no accessibility update.
    if (text != accessibleDescription())
        setAccessibleDescription(text);
}

void TKYTSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF groove(2, height() / 2.0 - 1.5, width() - 4, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(groove, 1.5, 1.5);
    const int span = maximum() - minimum();
    // An empty range draws the thumb at the start instead of dividing by zero. Inverted appearance
    // mirrors the share, so the fill grows from the right.
    double share = span > 0 ? double(value() - minimum()) / span : 0.0;
    if (invertedAppearance())
        share = 1.0 - share;
    const double thumb = ThumbWidth();
    // The thumb travels width - 4 - thumb pixels. At width 200 the thumb is 8 wide, so value 50 of
    // 100 puts its left edge at 2 + 0.5 * 188 = 96.
    const double x = 2 + share * (width() - 4 - thumb);
    p.setBrush(isEnabled() ? m_colour : QColor(128, 128, 128));
    p.drawRoundedRect(QRectF(2, groove.top(), x - 2 + thumb / 2, groove.height()), 1.5, 1.5);
    p.setBrush(isEnabled() ? m_colour.lighter(130) : QColor(160, 160, 160));
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    p.drawRoundedRect(QRectF(x, 0.5, thumb, height() - 1), 2, 2);
}

// Inverts the painting formula, measured from the thumb's centre. At width 200, x = 100 gives (100
// - 2 - 4) / 188 = 0.5, which is 50 in 0..100. Positions past either end clamp to the range ends.
int TKYTSlider::ValueAt(double x) const {
    const double thumb = ThumbWidth();
    const double travel = width() - 4 - thumb;
    double share = travel > 0 ? (x - 2 - thumb / 2) / travel : 0.0;
    share = std::clamp(share, 0.0, 1.0);
    if (invertedAppearance())
        share = 1.0 - share;
    return minimum() + int(std::lround(share * (maximum() - minimum())));
}

void TKYTSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) {
        QSlider::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    setSliderDown(true);
    setSliderPosition(ValueAt(event->position().x()));
    event->accept();
}

void TKYTSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    setSliderPosition(ValueAt(event->position().x()));
    event->accept();
}

void TKYTSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    // The final position is set before the slider is released, so a listener to sliderReleased
    // reads the spot where the mouse let go.
    setSliderPosition(ValueAt(event->position().x()));
    setSliderDown(false);
    event->accept();
}

TVolumeMeter::TVolumeMeter(QWidget* parent) : QWidget(parent) {
    InstallAccessibleFactory();
    setFocusPolicy(Qt::TabFocus);
}

void TVolumeMeter::SetVolume(int percent) {
    // Equal values return early, so repeated calls neither repaint nor send screen-reader value
    // events.
    if (percent == m_volume)
        return;
    m_volume = percent;
    update();
    QAccessibleValueChangeEvent changed(this, percent);
    QAccessible::updateAccessibility(&changed);
}

void TVolumeMeter::keyPressEvent(QKeyEvent* event) {
    int delta = 0;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right:
        delta = Step;
        break;
    case Qt::Key_Down:
    case Qt::Key_Left:
        delta = -Step;
        break;
    case Qt::Key_PageUp:
        delta = 4 * Step;
        break;
    case Qt::Key_PageDown:
        delta = -4 * Step;
        break;
    default:
        break;
    }
    // Unlisted keys and keys with modifiers are ignored so they reach the parent. Page Up steps 4
    // * Step, which is 20, so 95 becomes 100 after clamping.
    if (delta == 0 || event->modifiers() != Qt::NoModifier) {
        event->ignore();
        return;
    }
    // The display moves only once the owner answers this signal with SetVolume.
    emit VolumeRequested(std::clamp(m_volume + delta, 0, 100));
}

void TVolumeMeter::paintEvent(QPaintEvent*) {
    if (m_picture.isNull())
        return;
    QPainter p(this);
    const int shown = PercentOf(m_picture.height(), m_volume);
    if (shown <= 0)
        return;
    // The picture may be drawn at the screen's pixel ratio: source in its pixels, target in
    // the widget's.
    const QRect source(0, m_picture.height() - shown, m_picture.width(), shown);
    const double ratio = m_picture.devicePixelRatio();
    // At a ratio of 2, a 40-row slice starting at row 60 is drawn 20 units tall at y = 30.
    p.drawImage(QRectF(source.x() / ratio, source.y() / ratio, source.width() / ratio,
                       source.height() / ratio),
                m_picture, source);
}

void TVolumeMeter::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        update(); // a click repaints the meter
}

TFocusRing::TFocusRing(QWidget* window) : QWidget(window) {
    // The ring ignores the mouse and never takes focus, so it cannot steal clicks or focus from
    // the controls it surrounds.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { Follow(now); });
}

void TFocusRing::Follow(QWidget* focused) {
    if (m_target)
        m_target->removeEventFilter(this);
    // Only direct children of the ring's own parent are followed, because the target's geometry
    // must share the ring's coordinates. Focus on nested controls or in other windows hides the
    // ring.
    m_target = focused && focused != parentWidget() && focused->parentWidget() == parentWidget()
                   ? focused
                   : nullptr;
    if (m_target)
        m_target->installEventFilter(this);
    Place();
}

void TFocusRing::Place() {
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    setGeometry(m_target->geometry().adjusted(-3, -3, 3, 3));
    raise();
    show();
    update();
}

bool TFocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            Place();
            break;
        // The pointer is dropped without removing the filter, since the target is already being
        // destroyed.
        case QEvent::Destroy:
            m_target = nullptr;
            hide();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFocusRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(QColor(0, 0, 0, 220), 3));
    p.drawRoundedRect(r, 4, 4);
    p.setPen(QPen(QColor(255, 214, 0), 1.5));
    p.drawRoundedRect(r, 4, 4);
}
