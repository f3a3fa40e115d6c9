// What a new user sees first: every built-in look rendered offscreen with readable text on its
// panels, captions that fit, a slider that jumps to a click and a window that comes back where
// it was (and stays on a screen).
#include "gui/main/TunoraMainFormUnit.h"

#include "foundation/TunoraSettings.h"
#include "gui/main/TunoraLookGui.h"
#include "gui/widgets/PlayerWidgets.h"
#include "support/MainWindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class LookReadabilityTest : public TMainWindowTest {
protected:
    void Make(int look = 0, const std::string& position = "") {
        MakeRig(3);
        rig->Set("OnLoadingCD", OnLoadingCDBits::Play);
        rig->Set("TunoraLook", look);
        if (!position.empty())
            RegSettings->WriteString(SettingsSection, "WindowPosition", position);
        StartForm();
        form->Controller().Tick();
    }
    // The text colour a control paints with.
    static QColor TextColourOf(QWidget* widget) {
        if (auto* button = qobject_cast<TExplorerButton*>(widget))
            return button->TextColour();
        return widget->palette().color(QPalette::Active, QPalette::WindowText);
    }
    // The contrast of the text against the panel under it: the window drawn without its text,
    // each pixel under the control compared, the worst tenth left out (edges, grooves).
    static double PanelContrast(const QImage& bare, QWidget* widget, const QColor& text) {
        std::vector<double> ratios;
        const QRect area = widget->geometry().intersected(bare.rect());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ratios.push_back(ContrastRatio(text, bare.pixelColor(x, y)));
        if (ratios.empty())
            return 0;
        std::sort(ratios.begin(), ratios.end());
        return ratios[ratios.size() / 10];
    }
};

} // namespace

TEST_F(LookReadabilityTest, EveryBuiltInLookHasReadableText) {
    for (int look = 0; look < BuiltInLookCount; ++look) {
        SCOPED_TRACE(BuiltInLook(look).Name);
        Make(look);
        auto& f = *form;
        f.SetStatusText("Query CD");
        // Each text control with the state it is seen in (the states' labels both ways).
        std::vector<std::pair<QWidget*, std::string>> texts = {
            {f.TimerLabel, "time"},
            {f.StatusLabel, "status"},
            {f.SongTitleLabel, "song"},
            {f.DiscTitleLabel, "disc title"},
            {f.DeleteTrackLabel, "delete"},
            {f.HelpExplorerButton, "Help"},
            {f.RefreshExplorerButton, "Refresh"},
            {f.ProgramTracksExplorerButton, "Program"},
            {f.MuteCheckBox, "Mute"},
            {f.TrackButtons[0], "current track"},
            {f.TrackButtons[1], "track"}};
        std::vector<std::pair<QWidget*, QColor>> colours;
        for (const auto& [widget, name] : texts)
            colours.emplace_back(widget, TextColourOf(widget));
        for (int toggled = 0; toggled < 2; ++toggled) {
            colours.emplace_back(f.RepeatLabel, TextColourOf(f.RepeatLabel));
            colours.emplace_back(f.ShuffleLabel, TextColourOf(f.ShuffleLabel));
            texts.emplace_back(f.RepeatLabel, toggled ? "Repeat off" : "Repeat on");
            texts.emplace_back(f.ShuffleLabel, toggled ? "Shuffle on" : "Shuffle off");
            f.Controller().ToggleRepeat();
            f.Controller().ToggleShuffle();
        }
        // The window without any text on it.
        std::vector<QWidget*> hidden;
        for (QWidget* child : f.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisible()) {
                child->hide();
                hidden.push_back(child);
            }
        const QImage bare = f.grab().toImage();
        for (QWidget* child : hidden)
            child->show();
        for (std::size_t i = 0; i < colours.size(); ++i) {
            const auto& [widget, colour] = colours[i];
            EXPECT_GE(PanelContrast(bare, widget, colour), ReadableContrast)
                << texts[i].second << " in " << colour.name().toStdString();
        }
        TearDown();
    }
}

TEST_F(LookReadabilityTest, EveryCaptionFitsItsControl) {
    Make();
    auto& f = *form;
    for (const char* text : {"data disc", "no disc", "error", "-00:20"}) {
        f.SetTimeText(text);
        EXPECT_LE(f.TimerLabel->fontMetrics().horizontalAdvance(f.TimerLabel->text()),
                  f.TimerLabel->contentsRect().width())
            << text;
    }
    for (QLabel* label : {f.DeleteTrackLabel, f.RepeatLabel, f.ShuffleLabel})
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
            << label->objectName().toStdString();
    for (TExplorerButton* button : {f.HelpExplorerButton, f.RefreshExplorerButton})
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width())
            << button->objectName().toStdString();
    // The mute box has its caption, shown whole, and keeps clear of Refresh.
    EXPECT_EQ(f.MuteCheckBox->text(), "Mute");
    EXPECT_LE(f.MuteCheckBox->sizeHint().width(), f.MuteCheckBox->width());
    EXPECT_FALSE(f.MuteCheckBox->geometry().intersects(f.RefreshExplorerButton->geometry()));
}

TEST_F(LookReadabilityTest, AClickOnThePositionSliderJumpsThere) {
    Make();
    auto& c = form->Controller();
    c.SetTimeShow(TimeShowMode::TrackElapsed);
    c.TrackChanged = true;
    c.Tick();
    TKYTSlider* slider = form->TimerKYTSlider;
    ASSERT_EQ(slider->maximum(), 20);
    for (const double share : {0.75, 0.2}) {
        const QPointF at(2 + std::max(8.0, slider->width() * 0.04) / 2 +
                             share * (slider->width() - 4 - std::max(8.0, slider->width() * 0.04)),
                         slider->height() / 2.0);
        Click(slider, at);
        EXPECT_NEAR(double(c.TrackElapsedMs()), share * 20000, 1100) << share;
    }
}

TEST_F(LookReadabilityTest, TheWindowComesBackWhereItWasOnAVisibleScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centred = screen.center() - QPoint(175, 175);
    const std::pair<std::string, QPoint> cases[] = {
        {"", centred},             // first start: the middle of the screen
        {"40,30", QPoint(40, 30)}, // where it was
        {"-5000,-5000", centred},  // a screen that is gone
        {"40", centred},           // damaged
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        Make(0, stored);
        EXPECT_EQ(form->pos(), expected);
        form->move(60, 50);
        form.reset();
        EXPECT_EQ(RegSettings->ReadString(SettingsSection, "WindowPosition", ""), "60,50");
        TearDown();
    }
}
