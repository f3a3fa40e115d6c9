// The controls of the player window: flat image buttons that draw their own glyph or text on
// the look's background, the time slider and the volume meter.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QSlider>
#include <QWidget>

#include <algorithm>

enum class TGlyph {
    None,
    Play,
    Pause,
    Stop,
    Eject,
    Prev,
    Next,
    Up,
    Down,
    Minimize,
    Close,
    Mixer,
    VolumeUp,
    VolumeDown
};

// A flat button: draws a glyph or its caption (vertically when asked) in its text colour and
// lights up under the mouse. Tab reaches it (a click does not take the focus) and Space or
// Enter clicks it; every other key goes on to the window's keyboard table.
class TExplorerButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TExplorerButton(QWidget* parent, TGlyph glyph = TGlyph::None);
    void SetTextColour(const QColor& colour);
    QColor TextColour() const { return m_text; }
    void SetVertical(bool vertical) {
        m_vertical = vertical;
        update();
    }
    QSize sizeHint() const override { return {25, 25}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    TGlyph m_glyph;
    QColor m_text{0, 255, 0};
    bool m_vertical = false;
    bool m_hover = false;
};

// The time slider: a thin groove with a thumb; shows elapsed time, reversed when asked. Its
// value is in seconds; screen readers hear it as "2:13 of 4:05".
class TKYTSlider : public QSlider {
    Q_OBJECT
public:
    explicit TKYTSlider(QWidget* parent);
    // The position in words: "elapsed of length".
    QString PositionText() const;
    void SetColour(const QColor& colour) {
        m_colour = colour;
        update();
    }

    // The value under an x position of the groove.
    int ValueAt(double x) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void sliderChange(SliderChange change) override;
    // A press anywhere puts the thumb under the mouse and drags it from there; the release
    // reports the move (sliderReleased), as a drag of the thumb does.
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    double ThumbWidth() const { return std::max(8.0, width() * 0.04); }
    QColor m_colour{0, 255, 0};
    bool m_dragging = false;
};

// The volume meter: the bottom part of the look's volume picture, as high as the volume's
// share of the picture's height. To screen readers it is the volume slider (in percent, set
// through its value); with the focus, the arrow keys and Page Up/Down step it.
class TVolumeMeter : public QWidget {
    Q_OBJECT
public:
    explicit TVolumeMeter(QWidget* parent);
    void SetPicture(const QImage& picture) {
        m_picture = picture;
        update();
    }
    void SetVolume(int percent);
    int Volume() const { return m_volume; }
    // The step of the keys and of the screen reader's increments.
    static constexpr int Step = 5;

signals:
    // The user asked for this volume (keys, screen reader); the owner sets it.
    void VolumeRequested(int percent);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    QImage m_picture;
    int m_volume = 0;
};

// The keyboard focus of a window whose controls draw no focus of their own: a ring around the
// focused child, dark and light so that it shows on any background.
class TFocusRing : public QWidget {
    Q_OBJECT
public:
    explicit TFocusRing(QWidget* window);
    // The control the ring is around; null while the focus is elsewhere.
    QWidget* Target() const { return m_target; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Follow(QWidget* focused);
    void Place();
    QWidget* m_target = nullptr;
};

// Minutes and seconds of a number of seconds: "2:05".
QString MinutesSecondsText(int seconds);
