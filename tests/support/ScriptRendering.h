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

#include <set>
#include <string>

// The characters of text (as "U+XXXX") that no font Qt would use for font has a glyph for.
inline std::string MissingGlyphs(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    std::string missing;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const auto glyphs = run.glyphIndexes();
        const auto positions = run.stringIndexes();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            if (glyphs[i] != 0)
                continue;
            const qsizetype at = i < positions.size() ? positions[i] : 0;
            missing += QString("U+%1 ").arg(text.at(at).unicode(), 4, 16, QChar('0')).toStdString();
        }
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
