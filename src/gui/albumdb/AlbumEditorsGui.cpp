/*
 * Converts between the album's stored forms and what the editor windows show. Multi-line texts
 * switch between CR LF lines and a memo's LF lines, and pictures move between BMP file images,
 * QImage, clipboard or drop data, and image files. Every path that brings a picture in passes
 * PictureSizeProblem: LoadPictureFile checks before decoding when it can, and ImageToBitmap checks
 * before storing. ImageFromMimeData tries the offered sources in a fixed order, and
 * MimeDataHasImage tests the same three sources. The two drawing functions paint the built-in
 * placeholder and link icon.
 */
#include "gui/albumdb/AlbumEditorsGui.h"

#include "albumdb/DiscEditor.h"
#include "foundation/TextConversion.h"
#include "gui/albumdb/FlatBitmap.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

// CR LF is replaced before lone CR; the other order would turn each CR LF into two line breaks.
QString AnsiToMemo(const std::string& text) {
    QString memo = TextToQString(text);
    memo.replace("\r\n", "\n");
    memo.replace('\r', '\n');
    return memo;
}

// Line breaks are first brought to LF and only then widened, so a text that already has CR LF does
// not become CR CR LF; for example "a\r\nb\nc" becomes "a\nb\nc" and then "a\r\nb\r\nc".
std::string MemoToAnsi(const QString& text) {
    QString stored = text;
    stored.replace("\r\n", "\n");
    stored.replace("\n", "\r\n");
    return QStringToText(stored);
}

// Checks run in order: empty image, then size (PictureSizeProblem returns an empty text when the
// size is acceptable), then conversion. Only the first failure is reported.
bool ImageToBitmap(const QImage& image, std::string& bmpFile, QString& error) {
    if (image.isNull()) {
        error = "The picture is empty or could not be read.";
        return false;
    }
    const std::string problem = PictureSizeProblem(image.width(), image.height());
    if (!problem.empty()) {
        error = QString::fromStdString(problem);
        return false;
    }
    if (!FlatBitmapOf(image, bmpFile)) {
        error = "The picture could not be converted to a bitmap.";
        return false;
    }
    return true;
}

// The bytes are decoded as BMP whatever they hold, so anything else yields a null image.
QImage BitmapToImage(const std::string& bmpFile) {
    if (bmpFile.empty())
        return {};
    return QImage::fromData(reinterpret_cast<const uchar*>(bmpFile.data()), int(bmpFile.size()),
                            "BMP");
}

// Auto-transform applies the orientation stored in the file, so a rotated photo shows upright.
bool LoadPictureFile(const QString& fileName, QImage& image, QString& error) {
    QImageReader reader(fileName);
    reader.setAutoTransform(true);
    // Refused before decoding: a huge image would take its whole size in memory.
    const QSize size = reader.size();
    // When the reader cannot tell the size without decoding, this check is skipped and the file is
    // read anyway.
    if (size.isValid()) {
        const std::string problem = PictureSizeProblem(size.width(), size.height());
        if (!problem.empty()) {
            error = QString::fromStdString(problem);
            return false;
        }
    }
    image = reader.read();
    if (image.isNull()) {
        error = QString("The file %1 is not a picture Tunora can read (%2).")
                    .arg(QFileInfo(fileName).fileName(), reader.errorString());
        return false;
    }
    return true;
}

namespace {

// Only local files count, and each is judged by its content rather than its extension; the first
// readable one is returned.
QString FirstImageFile(const QMimeData* data) {
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString file = url.toLocalFile();
        if (!QImageReader::imageFormat(file).isEmpty())
            return file;
    }
    return {};
}

// The first "image/..." format of data that Qt can read.
QString ImageFormatOf(const QMimeData* data) {
    // The caller must pass non-null data: both callers test for null first.
    const auto readable = QImageReader::supportedMimeTypes();
    for (const QString& format : data->formats())
        if (format.startsWith("image/") && readable.contains(format.toLatin1()))
            return format;
    return {};
}

} // namespace

// Native image data is tried first, then encoded image bytes, and last a named local file. A
// source that decodes to a null image falls through to the next one.
QImage ImageFromMimeData(const QMimeData* data) {
    if (!data)
        return {};
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            return image;
    }
    // Browsers and image viewers offer the picture's file bytes (PNG, JPEG, ...).
    if (const QString format = ImageFormatOf(data); !format.isEmpty()) {
        const QImage image = QImage::fromData(data->data(format));
        if (!image.isNull())
            return image;
    }
    const QString file = FirstImageFile(data);
    if (file.isEmpty())
        return {};
    QImage image;
    QString error;
    // The error text is dropped here: an unreadable file just gives a null image.
    LoadPictureFile(file, image, error);
    return image;
}

bool MimeDataHasImage(const QMimeData* data) {
    return data &&
           (data->hasImage() || !ImageFormatOf(data).isEmpty() || !FirstImageFile(data).isEmpty());
}

// One pattern per format Qt can read, e.g. "Pictures (*.bmp *.png ...);;All files (*)".
QString PictureFileFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << "*." + QString::fromLatin1(format);
    return "Pictures (" + patterns.join(' ') + ");;All files (*)";
}

// A 120 × 120 grey card with a disc of radius 44 centred at (60, 60), a hole of radius 10, and the
// caption in the bottom 20 pixels.
QImage PlaceholderPicture() {
    // A disc on a grey card.
    QImage image(120, 120, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(96, 96, 96), 2));
    p.setBrush(QColor(224, 224, 232));
    p.drawEllipse(QPointF(60, 60), 44, 44);
    p.setBrush(QColor(192, 192, 192));
    p.drawEllipse(QPointF(60, 60), 10, 10);
    p.setPen(QColor(64, 64, 64));
    p.drawText(QRect(0, 100, 120, 20), Qt::AlignCenter, "No picture");
    return image;
}

// A transparent 16 × 16 icon: a filled circle, a narrow ellipse as a meridian, and a horizontal
// line as the equator.
QImage LinkIconPicture() {
    // A globe.
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 64, 160), 1));
    p.setBrush(QColor(120, 180, 255));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 1.5, 6, 13));
    p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    return image;
}
