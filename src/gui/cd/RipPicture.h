// The album's picture (a BMP file image) as the PNG that FLAC files embed as their front
// cover. Shared by the rip window and tunoractl, which link QtGui for it.
#pragma once

#include "cd/FlacWriter.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <string>

inline TFlacPicture FlacPictureOfBitmap(const std::string& bmp) {
    TFlacPicture picture;
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bmp.data()), int(bmp.size()), "BMP"))
        return picture;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return picture;
    picture.Data.assign(png.constData(), std::size_t(png.size()));
    picture.MimeType = "image/png";
    picture.Width = image.width();
    picture.Height = image.height();
    picture.Depth = image.hasAlphaChannel() ? 32 : 24;
    return picture;
}
