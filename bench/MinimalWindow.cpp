// The reference of the start-up benchmark: the smallest Qt window program, a 350 x 350 window
// that writes the same shown mark as the player (TUNORA_SHOWN_MARK).
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Minimal");
    window.resize(350, 350);
    window.show();
    QTimer::singleShot(0, [] {
        const QByteArray mark = qgetenv("TUNORA_SHOWN_MARK");
        if (mark.isEmpty())
            return;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (std::FILE* out = std::fopen(mark.constData(), "w")) {
            std::fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            std::fclose(out);
        }
    });
    return app.exec();
}
