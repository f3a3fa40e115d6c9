/*
 * Draws the program's pictures with QPainter at run time: two coloured window backgrounds, the
 * volume meter, the player state icons and the program icon. Each drawing is laid out in a fixed
 * design space (350 units for backgrounds, 17 by 129 for the meter, 64 for icons), and the painter
 * is scaled to the requested pixel size, so one set of coordinates serves every scale.
 * BuiltInPicture maps a resource number to a drawing and keeps each resource and scale pair in a
 * static cache. The icon functions collect several rendered sizes into one QIcon.
 */
#include "gui/main/TunoraPicturesGui.h"

#include "gui/main/TunoraLookGui.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <map>

namespace {

// Side of the square design space for a background; DrawBackground's coordinates are in these
// units.
constexpr int WindowSize = 350;

// A rounded panel with a top-to-bottom gradient from slightly lighter to slightly darker than
// fill, a darker border, and a faint light line half a unit below its bottom edge.
void Panel(QPainter& p, const QRectF& r, QColor fill, double radius) {
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    shade.setColorAt(0, fill.lighter(115));
    shade.setColorAt(1, fill.darker(115));
    p.setPen(QPen(fill.darker(170), 1.2));
    p.setBrush(shade);
    p.drawRoundedRect(r, radius, radius);
    // A sunken edge: light line at the bottom, dark at the top.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 50), 1));
    p.drawLine(r.bottomLeft() + QPointF(radius, 0.5), r.bottomRight() + QPointF(-radius, 0.5));
}

// The design size times scale, in whole pixels (at least one).
QSize Scaled(int width, int height, double scale) {
    // lround followed by max keeps each side a whole pixel and at least one: 17 at scale 0.01
    // rounds to 0 and is raised to 1.
    return {std::max(1, int(std::lround(width * scale))),
            std::max(1, int(std::lround(height * scale)))};
}

QImage VolumeMeter(double scale) {
    // 17 x 129: lit segments from green at the bottom through yellow to red at the top.
    QImage image(Scaled(17, 129, scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 20, 20));
    QPainter p(&image);
    // The painter scale is actual size over design size, so rounding of the image size stretches
    // the drawing slightly instead of leaving a margin.
    p.scale(image.width() / 17.0, image.height() / 129.0);
    // Draws 32 segments every 4 units, from y 125 up to y 1. The level is the height from the
    // bottom: y 125 gives about 0.02 (green), y 29 about 0.77 (yellow) and y 1 about 0.99 (red).
    for (int y = 125; y >= 1; y -= 4) {
        const double level = 1.0 - y / 128.0;
        QColor colour = level < 0.6    ? QColor(40, 220, 60)
                        : level < 0.85 ? QColor(240, 220, 40)
                                       : QColor(240, 50, 40);
        p.fillRect(QRectF(2, y, 13, 3), colour);
        // The top row of each segment is lightened to act as a highlight.
        p.fillRect(QRectF(2, y, 13, 1), colour.lighter(140));
    }
    return image;
}

} // namespace

QImage DrawBackground(QColor outer, QColor inner, QColor panel, QColor rim, QColor strip,
                      QColor well, double scale) {
    QImage image(Scaled(WindowSize, WindowSize, scale), QImage::Format_ARGB32_Premultiplied);
    // The corners outside the round body keep this darkened outer colour.
    image.fill(outer.darker(200));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(image.width() / double(WindowSize), image.height() / double(WindowSize));
    const QRectF disc(0, 0, WindowSize, WindowSize);
    const QPointF centre = disc.center();

    // The body: a lit dome, brighter towards the upper left.
    QRadialGradient body(centre, WindowSize / 2.0, centre - QPointF(60, 70));
    body.setColorAt(0, inner);
    body.setColorAt(1, outer);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawEllipse(disc);

    // Grooves like those of a disc.
    for (int r = 60; r < 170; r += 6) {
        p.setPen(QPen(QColor(255, 255, 255, r % 12 ? 10 : 18), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, r, r);
    }

    // The rim: a bevel, light at the upper left and dark at the lower right.
    QLinearGradient bevel(disc.topLeft(), disc.bottomRight());
    bevel.setColorAt(0, rim.lighter(160));
    bevel.setColorAt(0.5, rim);
    bevel.setColorAt(1, rim.darker(220));
    p.setPen(QPen(QBrush(bevel), 7));
    p.setBrush(Qt::NoBrush);
    // The 7-unit pen is centred on the path, so insetting by half its width keeps the rim inside
    // the picture.
    p.drawEllipse(disc.adjusted(3.5, 3.5, -3.5, -3.5));
    p.setPen(QPen(QColor(0, 0, 0, 90), 1.5));
    p.drawEllipse(disc.adjusted(8, 8, -8, -8));

    // Title strip, time display, track grid, volume well and button bar.
    // Bright texts (disc title, track numbers, Help, Refresh, Program, Delete Track, Mute)
    // sit in dark wells; dark texts (song title, time, states) on light panels.
    Panel(p, QRectF(86, 28, 178, 42), strip, 10);
    Panel(p, QRectF(28, 68, 290, 34), well, 8);
    Panel(p, QRectF(116, 156, 117, 54), panel.lighter(130), 6);
    // The status line, ending before the track well.
    Panel(p, QRectF(104, 190, 136, 17), panel.lighter(130), 5);
    Panel(p, QRectF(243, 99, 96, 162), well, 6);
    Panel(p, QRectF(47, 107, 44, 139), well, 6);
    Panel(p, QRectF(26, 255, 297, 20), well, 6);
    Panel(p, QRectF(58, 276, 237, 58), well, 12);
    // Panels are painted in order, so a later panel covers an earlier one where they overlap.
    Panel(p, QRectF(123, 130, 101, 24), panel.lighter(120), 5);
    Panel(p, QRectF(6, 140, 51, 90), well, 6);

    // The highlight of the dome.
    QRadialGradient gloss(QPointF(120, 80), 140);
    gloss.setColorAt(0, QColor(255, 255, 255, 40));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    // The gloss is drawn last, over the grooves, rim and panels.
    p.drawEllipse(disc.adjusted(10, 10, -10, -10));
    return image;
}

QImage BuiltInPicture(std::uint32_t resource, double scale) {
    // The sizes in use (a factor or two per screen) are drawn once each.
    static std::map<std::pair<std::uint32_t, long>, QImage> cache;
    const std::pair<std::uint32_t, long> key(resource, std::lround(scale * 1000));
    if (auto found = cache.find(key); found != cache.end())
        return found->second;
    QImage image;
    switch (resource) {
    case VolumePictureResource:
        image = VolumeMeter(scale);
        break;
    case DarkGreyPictureResource:
        image =
            DrawBackground(QColor(58, 58, 62), QColor(118, 118, 124), QColor(150, 160, 140),
                           QColor(120, 120, 126), QColor(215, 225, 205), QColor(34, 40, 34), scale);
        break;
    case CoolBluePictureResource:
        image =
            DrawBackground(QColor(16, 40, 96), QColor(70, 130, 210), QColor(20, 36, 80),
                           QColor(80, 140, 220), QColor(190, 215, 245), QColor(14, 26, 60), scale);
        break;
    default:
        return image;
    }
    cache[key] = image;
    return image;
}

QImage StateIconImage(TStateIcon state, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // Green for playing, amber for paused, grey otherwise.
    const QColor base = state == TStateIcon::Playing  ? QColor(40, 170, 60)
                        : state == TStateIcon::Paused ? QColor(220, 160, 30)
                                                      : QColor(90, 90, 100);
    // A focal point up and to the left of the centre makes the disc look lit from there.
    QRadialGradient disc(QPointF(32, 32), 30, QPointF(24, 22));
    disc.setColorAt(0, base.lighter(150));
    disc.setColorAt(1, base.darker(130));
    p.setPen(QPen(base.darker(200), 2));
    p.setBrush(disc);
    p.drawEllipse(QRectF(3, 3, 58, 58));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // White mark on the disc: a triangle for playing, two bars for paused, a square for stopped.
    switch (state) {
    case TStateIcon::Playing: {
        QPainterPath triangle;
        triangle.moveTo(25, 18);
        triangle.lineTo(47, 32);
        triangle.lineTo(25, 46);
        triangle.closeSubpath();
        p.drawPath(triangle);
        break;
    }
    case TStateIcon::Paused:
        p.drawRoundedRect(QRectF(21, 18, 8, 28), 2, 2);
        p.drawRoundedRect(QRectF(35, 18, 8, 28), 2, 2);
        break;
    case TStateIcon::Stopped:
        p.drawRoundedRect(QRectF(21, 21, 22, 22), 3, 3);
        break;
    }
    return image;
}

QIcon StateIcon(TStateIcon state) {
    QIcon icon;
    // Several sizes are added so the platform can pick the nearest one instead of scaling a single
    // image.
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(StateIconImage(state, size)));
    return icon;
}

QImage ProgramIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // A disc with a rainbow sheen and a play mark.
    QConicalGradient sheen(QPointF(32, 32), 30);
    sheen.setColorAt(0.0, QColor(200, 210, 230));
    sheen.setColorAt(0.2, QColor(150, 220, 255));
    sheen.setColorAt(0.4, QColor(230, 200, 255));
    sheen.setColorAt(0.6, QColor(255, 240, 180));
    sheen.setColorAt(0.8, QColor(170, 255, 200));
    sheen.setColorAt(1.0, QColor(200, 210, 230));
    p.setPen(QPen(QColor(60, 70, 90), 2));
    p.setBrush(sheen);
    p.drawEllipse(QRectF(2, 2, 60, 60));
    // The hub is outlined with the same pen as the disc.
    p.setBrush(QColor(40, 50, 70));
    p.drawEllipse(QRectF(22, 22, 20, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPainterPath triangle;
    triangle.moveTo(28, 25);
    triangle.lineTo(39, 32);
    triangle.lineTo(28, 39);
    triangle.closeSubpath();
    p.drawPath(triangle);
    return image;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Also adds a 128-pixel size for large program icons.
    for (int size : {16, 22, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    return icon;
}
