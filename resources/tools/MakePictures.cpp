// Writes the program's drawn pictures as PNG files: the example look's background, the
// built-in backgrounds and volume meter (as a start for look authors) and the program icon in
// the sizes the desktop uses.
//
// Usage: tunora_make_pictures OUTPUT_DIR
#include "gui/main/TunoraLookGui.h"
#include "gui/main/TunoraPicturesGui.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tunora_make_pictures OUTPUT_DIR\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out + "/looks");
    QDir().mkpath(out + "/icons");
    bool ok = true;
    auto save = [&](const QImage& image, const QString& name) {
        if (!image.save(out + "/" + name, "PNG")) {
            std::fprintf(stderr, "tunora_make_pictures: cannot write %s\n", qPrintable(name));
            ok = false;
        }
    };
    save(DrawBackground(QColor(150, 60, 20), QColor(250, 170, 70), QColor(110, 50, 18),
                        QColor(230, 140, 60), QColor(255, 236, 190), QColor(70, 30, 10)),
         "looks/Sunrise.png");
    save(BuiltInPicture(DarkGreyPictureResource), "looks/DarkGrey.png");
    save(BuiltInPicture(CoolBluePictureResource), "looks/CoolBlue.png");
    save(BuiltInPicture(VolumePictureResource), "looks/Volume.png");
    for (int size : {16, 22, 32, 48, 64, 128, 256})
        save(ProgramIconImage(size), QString("icons/tunora-%1.png").arg(size));
    return ok ? 0 : 1;
}
