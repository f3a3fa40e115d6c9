// Whether a window shows a text in its own letters: every character has a glyph in the fonts
// Qt actually picks (the widget's font and the desktop's fallbacks), and what is drawn differs
// from character to character, as the empty boxes of a missing glyph never do.
#pragma once

#include <QFont>
#include <QImage>
#include <QRawFont>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <string>

// What of text no font Qt would use for font has a glyph for: "N missing in FAMILY" for each
// run of the layout that has such glyphs; empty when every character has its glyph.
inline std::string MissingGlyphs(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    std::string missing;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const auto glyphs = run.glyphIndexes();
        const auto count = std::count(glyphs.begin(), glyphs.end(), 0u);
        if (count > 0)
            missing += std::to_string(count) + " missing in " +
                       run.rawFont().familyName().toStdString() + "; ";
    }
    return missing;
}

inline QImage Snapshot(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether anything is drawn on the image's background (more than one colour).
inline bool HasInk(const QImage& image) {
    if (image.isNull())
        return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}
