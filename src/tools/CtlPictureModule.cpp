// The picture module of tunoractl (see CtlPicture.h): QtGui's image codecs behind one function.
#include "gui/albumdb/FlatBitmap.h"
#include "gui/cd/RipPicture.h"
#include "tools/CtlPicture.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void
TunoraFlacPictureOfBitmap(const std::string& bmp, TFlacPicture& picture) {
    picture = FlacPictureOfBitmap(bmp);
}

extern "C" __attribute__((visibility("default"))) bool
TunoraCoverBitmapOfImage(const std::string& image, TPictureSizeCheck* check, std::string& bmp,
                         std::string& error) {
    QByteArray data(image.data(), qsizetype(image.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size the file claims is checked before it is decoded.
    if (const QSize size = reader.size(); size.isValid())
        if (error = check(size.width(), size.height(), 0); !error.empty())
            return false;
    const QImage read = reader.read();
    if (read.isNull()) {
        error = "the image cannot be read: " + reader.errorString().toStdString();
        return false;
    }
    if (error = check(read.width(), read.height(), 0); !error.empty())
        return false;
    if (!FlatBitmapOf(read, bmp)) {
        error = "the image cannot be made a bitmap";
        return false;
    }
    error = check(read.width(), read.height(), bmp.size());
    return error.empty();
}

// The exported functions have the types tunoractl calls them through.
static_assert(std::is_same_v<decltype(TunoraFlacPictureOfBitmap), TFlacPictureFunction>);
static_assert(std::is_same_v<decltype(TunoraCoverBitmapOfImage), TCoverBitmapFunction>);
