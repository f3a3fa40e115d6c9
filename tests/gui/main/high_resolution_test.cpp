// The round window and the dialogs on high-resolution screens (QT_SCALE_FACTOR): the window
// drawn at its screen's pixel ratio, the same round shape and layout at every scale, and the
// dialogs within a 1366x768 screen at 150 percent.
#include "albumdb/AlbumDB.h"
#include "gui/albumdb/EditDiscDataFormUnit.h"
#include "gui/albumdb/SearchFormUnit.h"
#include "gui/cd/ProgramTracksFormUnit.h"
#include "gui/library/CDLibraryFormUnit.h"
#include "gui/library/CDManagerFormUnit.h"
#include "gui/main/OptionsDialogUnit.h"
#include "gui/main/TunoraAboutFormUnit.h"
#include "gui/widgets/HelpFormUnit.h"
#include "support/MainWindowTest.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QStyle>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// What lies outside the window's round shape in a picture of it.
const QColor Outside(255, 0, 255);

// The window as its screen shows it: drawn at its pixel ratio, its mask applied, over a
// colour that marks what lies outside.
QImage Shown(QWidget& window) {
    const double ratio = window.devicePixelRatioF();
    QImage image((QSizeF(window.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Outside);
    window.render(&image);
    return image;
}

bool Inside(const QImage& image, int x, int y) {
    return image.pixelColor(x, y) != Outside;
}

// How sharp a picture is: the mean of the squared steps between neighbouring pixels inside
// the shape. A picture drawn at twice the size keeps its steps whole; one scaled up from the
// small picture spreads each over two pixels and has about half the measure.
double Sharpness(const QImage& image) {
    double sum = 0;
    long count = 0;
    for (int y = 0; y + 1 < image.height(); ++y)
        for (int x = 0; x + 1 < image.width(); ++x) {
            if (!Inside(image, x, y) || !Inside(image, x + 1, y) || !Inside(image, x, y + 1))
                continue;
            const QColor c = image.pixelColor(x, y);
            for (const QColor& n : {image.pixelColor(x + 1, y), image.pixelColor(x, y + 1)}) {
                const double d = std::abs(c.red() - n.red()) + std::abs(c.green() - n.green()) +
                                 std::abs(c.blue() - n.blue());
                sum += d * d;
                ++count;
            }
        }
    return count ? sum / double(count) : 0;
}

class HighResolutionTest : public TMainWindowTest {
protected:
    void SetUp() override {
        MakeRig(5);
        rig->Set("OnStartup", 1);
        StartForm();
        form->show();
        QApplication::processEvents();
    }
};

} // namespace

// Run in a process of its own by the next test at each scale; there it also writes the
// picture to the file TUNORA_SHOT names.
TEST_F(HighResolutionTest, TheRoundWindowIsDrawnAtThePixelRatioOfItsScreen) {
    const double ratio = form->devicePixelRatioF();
    const QImage shown = Shown(*form);
    ASSERT_EQ(shown.size(), (QSizeF(350, 350) * ratio).toSize());
    // Round: the corners lie outside, the middle and the rim's middles inside.
    const int last = shown.width() - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last), QPoint(last, last)})
        EXPECT_FALSE(Inside(shown, corner.x(), corner.y())) << corner.x() << "," << corner.y();
    for (QPoint in : {QPoint(last / 2, last / 2), QPoint(last / 2, 2), QPoint(2, last / 2)})
        EXPECT_TRUE(Inside(shown, in.x(), in.y())) << in.x() << "," << in.y();
    // The pictures are drawn for the screen's pixels, not stretched to them.
    EXPECT_EQ(form->Look().FirstPicture.size(), shown.size());
    EXPECT_DOUBLE_EQ(form->Look().FirstPicture.devicePixelRatio(), ratio);
    EXPECT_DOUBLE_EQ(form->Look().SecondPicture.devicePixelRatio(), ratio);
    if (const QByteArray file = qgetenv("TUNORA_SHOT"); !file.isEmpty()) {
        EXPECT_TRUE(shown.save(QString::fromLocal8Bit(file)));
    }
    if (const QByteArray keep = qgetenv("TUNORA_SCREENSHOTS"); !keep.isEmpty())
        shown.save(QDir(QString::fromLocal8Bit(keep))
                       .filePath(QString("main-window-%1-ratio%2.png")
                                     .arg(QGuiApplication::platformName())
                                     .arg(ratio)));
}

// The window at scale factor 2 is the window at 1 at twice the size: the same round shape
// (within a pixel), its parts in the same places, and as sharp as at 1 (drawn, not scaled).
// The pictures are copied to TUNORA_SCREENSHOTS when it names a folder.
TEST_F(HighResolutionTest, TheWindowAtScaleTwoIsTheWindowAtScaleOneDoubled) {
    TTempDir dir;
    QImage shots[2];
    for (int scale : {1, 2}) {
        const std::string file = dir.File("scale" + std::to_string(scale) + ".png");
        const auto run = RunProcess(
            {QApplication::applicationFilePath().toStdString(),
             "--gtest_filter=HighResolutionTest.TheRoundWindowIsDrawnAtThePixelRatioOfItsScreen"},
            {{"QT_SCALE_FACTOR", std::to_string(scale)},
             {"QT_QPA_PLATFORM", "offscreen"},
             {"TUNORA_SHOT", file}});
        ASSERT_EQ(run.ExitCode, 0) << "at scale " << scale << ":\n" << run.Out << run.Err;
        shots[scale - 1].load(QString::fromStdString(file));
        ASSERT_FALSE(shots[scale - 1].isNull());
        if (const QByteArray keep = qgetenv("TUNORA_SCREENSHOTS"); !keep.isEmpty())
            shots[scale - 1].save(QDir(QString::fromLocal8Bit(keep))
                                      .filePath(QString("main-window-scale%1.png").arg(scale)));
    }
    const QImage& one = shots[0];
    const QImage& two = shots[1];
    ASSERT_EQ(two.size(), one.size() * 2);

    // The shape: a pixel at 1 and the four at 2 that cover it agree, except on the edge.
    int differing = 0;
    for (int y = 1; y + 1 < one.height(); ++y)
        for (int x = 1; x + 1 < one.width(); ++x) {
            const bool in = Inside(one, x, y);
            bool onEdge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    onEdge = onEdge || Inside(one, x + dx, y + dy) != in;
            if (onEdge)
                continue;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    differing += Inside(two, 2 * x + dx, 2 * y + dy) != in;
        }
    EXPECT_EQ(differing, 0) << "pixels of the shape at 2 that are not the shape at 1";

    // The parts in place: the picture at 2, reduced to the size at 1, differs only by the
    // finer drawing of edges and letters.
    const QImage reduced = two.scaled(one.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double difference = 0;
    long inside = 0;
    for (int y = 0; y < one.height(); ++y)
        for (int x = 0; x < one.width(); ++x) {
            if (!Inside(one, x, y))
                continue;
            const QColor a = one.pixelColor(x, y), b = reduced.pixelColor(x, y);
            difference += (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                           std::abs(a.blue() - b.blue())) /
                          3.0;
            ++inside;
        }
    EXPECT_LT(difference / double(inside), 6.0) << "mean difference per channel";

    // Sharper than the window at 1 scaled up.
    const QImage stretched =
        one.scaled(two.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double sharpness = Sharpness(two) / Sharpness(stretched);
    EXPECT_GT(sharpness, 1.5) << "at 2 the window looks like the window at 1 scaled up";
}

// Every dialog opens within a 1366x768 screen at scale factor 1.5, title bar included (the
// ctest gui.Desktop.HighResolutionAtOneAndAHalf gives the offscreen platform that screen).
TEST_F(HighResolutionTest, DialogsFitASmallScreenAtOneAndAHalf) {
    const double scale = form->devicePixelRatioF();
    const QSize device = (QSizeF(form->screen()->geometry().size()) * scale).toSize();
    if (scale < 1.4 || scale > 1.6 || device.width() > 1366 || device.height() > 768)
        GTEST_SKIP() << "needs a screen of at most 1366x768 at a scale of 1.5";
    const int titleBar = form->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    ASSERT_TRUE(CurrentAlbum);
    TAlbumEntry edited = *CurrentAlbum;
    EditedAlbum = &edited;
    struct Case {
        const char* Name;
        std::function<std::unique_ptr<QWidget>()> Make;
    };
    const Case cases[] = {
        {"options",
         [&] {
             return std::make_unique<TOptionsDialog>(*RegSettings, TOptionsPage{}, form.get());
         }},
        {"about", [&] { return std::make_unique<TTunoraAboutForm>(form.get()); }},
        {"help", [&] { return std::make_unique<THelpForm>(form.get()); }},
        {"library", [&] { return std::make_unique<TCDLibraryForm>(form.get()); }},
        {"CD manager", [&] { return std::make_unique<TCDManagerForm>(*AlbumDB, form.get()); }},
        {"disc editor", [&] { return std::make_unique<TEditDiscDataForm>(form.get()); }},
        {"search", [&] { return std::make_unique<TSearchForm>(form.get()); }},
        {"program",
         [&] { return std::make_unique<TProgramTracksForm>(*CurrentAlbum, form.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<QWidget> dialog = c.Make();
        dialog->show();
        QApplication::processEvents();
        const QSize frame = dialog->frameGeometry().size() + QSize(0, titleBar);
        EXPECT_LE(std::lround(frame.width() * scale), device.width()) << frame.width();
        EXPECT_LE(std::lround(frame.height() * scale), device.height()) << frame.height();
        dialog->hide();
    }
    EditedAlbum = nullptr;
}
