// An image as the BMP file image that album pictures are kept as. Bitmaps have no
// transparency: transparent parts are shown on white. Shared by the editors and tunoractl's
// picture module, which links QtGui only.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPainter>

#include <string>

// False when the image cannot be written as a bitmap.
inline bool FlatBitmapOf(const QImage& image, std::string& bmp) {
    QImage flat(image.size(), QImage::Format_RGB888);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!flat.save(&buffer, "BMP"))
        return false;
    bmp.assign(bytes.constData(), std::size_t(bytes.size()));
    return true;
}
