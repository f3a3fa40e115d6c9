// What the album editors' windows share: multi-line texts between memos and stored texts,
// conversion between the album's BMP file images and the images the clipboard, dropped files
// and image files give, and the built-in drawings (the placeholder of an album without
// picture, the link icon of the link lists).
#pragma once

#include <QImage>
#include <QString>

#include <string>

class QMimeData;

// A stored multi-line text (CR LF between lines) for a memo, and a memo's text as stored.
QString AnsiToMemo(const std::string& text);
std::string MemoToAnsi(const QString& text);

// The image as a BMP file image for the album (24 bits, transparent parts on white). False
// with a message in error when the image is empty or too large to store.
bool ImageToBitmap(const QImage& image, std::string& bmpFile, QString& error);
// The album's BMP file image as an image (null when it is none).
QImage BitmapToImage(const std::string& bmpFile);
// An image file of any format Qt reads; false with a message in error.
bool LoadPictureFile(const QString& fileName, QImage& image, QString& error);
// The image a clipboard or a drop offers: image data, or the first local image file named.
// A null image when it offers none.
QImage ImageFromMimeData(const QMimeData* data);
// Whether the clipboard or a drop offers an image.
bool MimeDataHasImage(const QMimeData* data);
// The file dialog filter of every image format Qt reads.
QString PictureFileFilter();

// The placeholder shown while an album has no picture (resource 22200).
QImage PlaceholderPicture();
// The 16 × 16 link icon drawn before every link (resource 22001).
QImage LinkIconPicture();
