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
// lights up under the mouse. Never takes the keyboard focus: the window sees every key.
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

private:
    TGlyph m_glyph;
    QColor m_text{0, 255, 0};
    bool m_vertical = false;
    bool m_hover = false;
};

// The time slider: a thin groove with a thumb; shows elapsed time, reversed when asked.
class TKYTSlider : public QSlider {
    Q_OBJECT
public:
    explicit TKYTSlider(QWidget* parent);
    void SetColour(const QColor& colour) {
        m_colour = colour;
        update();
    }

    // The value under an x position of the groove.
    int ValueAt(double x) const;

protected:
    void paintEvent(QPaintEvent*) override;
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
// share of the picture's height.
class TVolumeMeter : public QWidget {
    Q_OBJECT
public:
    explicit TVolumeMeter(QWidget* parent);
    void SetPicture(const QImage& picture) {
        m_picture = picture;
        update();
    }
    void SetVolume(int percent) {
        m_volume = percent;
        update();
    }
    int Volume() const { return m_volume; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QImage m_picture;
    int m_volume = 0;
};
