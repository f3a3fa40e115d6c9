// The main window's look and size: the size factor, fitting fonts, the options dialog and
// applying its settings, the look's colours and pictures, the round shape, and the first show.
#include "gui/main/TunoraMainFormUnit.h"

#include "cd/SoundSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "gui/main/OptionsDialogUnit.h"
#include "gui/main/TunoraMainFormUnitParts.h"
#include "gui/widgets/PlayerWidgets.h"
#include "gui/widgets/ProblemNotice.h"
#include "gui/widgets/WindowPlacement.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>

#include <cmath>

using MainFormParts::Q;
using MainFormParts::SetTextColour;

void TTunoraMainForm::ApplyScale(double factor) {
    // Every size comes from the design at 100 percent, so repeated changes never drift.
    m_scale = std::trunc(factor * 100.0 + 1e-9) / 100.0;
    auto scaled = [this](int v) { return int(std::lround(v * m_scale)); };
    setFixedSize(scaled(350), scaled(350));
    for (const auto& placed : m_placed) {
        const QRect d = placed.Design;
        placed.Widget->setGeometry(scaled(d.x()), scaled(d.y()), scaled(d.width()),
                                   scaled(d.height()));
        if (placed.FontPixels > 0) {
            QFont font = placed.Widget->font();
            font.setPixelSize(std::max(1, scaled(placed.FontPixels)));
            placed.Widget->setFont(font);
        }
    }
    setMask(QRegion(0, 0, width(), height(), QRegion::Ellipse));
    if (TimerLabel)
        FitFont(TimerLabel);
}

void TTunoraMainForm::FitFont(QWidget* widget) {
    for (const TPlaced& placed : m_placed) {
        if (placed.Widget != widget || placed.FontPixels <= 0)
            continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        QFont font = widget->font();
        int pixels = std::max(1, int(placed.FontPixels * m_scale));
        font.setPixelSize(pixels);
        // Smaller type rather than a cut-off text ("data disc" in the time display).
        const int room = widget->contentsRect().width() - 2;
        while (pixels > 6 && QFontMetrics(font).horizontalAdvance(text) > room)
            font.setPixelSize(--pixels);
        widget->setFont(font);
        return;
    }
}

bool TTunoraMainForm::ShowOptions(TOptionsPage page) {
    TOptionsDialog dialog(*RegSettings, page, this);
    dialog.GetServers = GetServers;
    dialog.TestServer = TestServer;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    ApplySettings();
    return true;
}

void TTunoraMainForm::ApplySettings() {
    ApplySoundSettings(*RegSettings);
    m_controller->TrayHintParts = RegSettings->Read(Setting::ShowOnTray);
    const int lookIndex = RegSettings->Read(Setting::TunoraLook);
    std::string lookFile = RegSettings->Read(Setting::TunoraLookFile);
    if (!lookFile.empty() && !QFileInfo::exists(Q(lookFile)))
        lookFile.clear();
    // Only the sizes the options dialog offers: a damaged or hand-edited value must not make
    // a window too large to allocate.
    const auto& size = Setting::StretchFactor;
    double factor = RegSettings->Read(size);
    if (!(factor >= size.Min - 1e-9 && factor <= size.Max + 1e-9))
        factor = size.Default;
    if (lookIndex == m_appliedLook && lookFile == m_appliedLookFile && factor == m_appliedFactor)
        return;
    m_appliedLook = lookIndex;
    m_appliedLookFile = lookFile;
    bool valid;
    if (lookFile.empty()) {
        m_look.UseBuiltInLook(lookIndex);
        valid = lookIndex >= 0 && lookIndex < BuiltInLookCount;
    } else {
        valid = m_look.LoadLookFile(lookFile);
        if (!valid) {
            m_look.UseBuiltInLook(lookIndex);
            ReportProblem("The look file " + lookFile +
                          " was refused: its section [TunoraLook] lacks some of the 12 keys a "
                          "look needs. The built-in look is used.");
        }
    }
    valid = m_look.ReloadLookPictures() && valid;
    if (!valid)
        LogMessage("Tunora Look is corrupted");

    const bool wasVisible = isVisible();
    const QPoint centre = geometry().center();
    hide();
    ApplyScale(factor);
    // A new size grows or shrinks the round window about its centre, not its corner.
    if (!m_starting && WindowsCanBePlaced())
        move(pos() + centre - geometry().center());
    m_appliedFactor = factor;
    m_controller->StretchFactorInUse = factor;
    m_look.SetLookStretch(m_scale, devicePixelRatioF());
    ApplyLookColours();
    if (wasVisible)
        show();
    update();
}

QColor TTunoraMainForm::BackgroundUnder(QWidget* widget) {
    if (auto found = m_backgrounds.find(widget); found != m_backgrounds.end())
        return found->second;
    QColor result = WinColour(m_look.FirstResource);
    const QImage& picture = m_look.FirstPicture;
    if ((m_look.Flags & LookFlags::FirstResourceValid) && !picture.isNull() && width() > 0 &&
        height() > 0) {
        // The picture is drawn over the whole window: the part under the widget, averaged.
        const double sx = double(picture.width()) / width(),
                     sy = double(picture.height()) / height();
        const QRect area =
            QRect(int(widget->x() * sx), int(widget->y() * sy),
                  std::max(1, int(widget->width() * sx)), std::max(1, int(widget->height() * sy)))
                .intersected(picture.rect());
        double r = 0, g = 0, b = 0;
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = picture.pixelColor(x, y);
                r += c.red();
                g += c.green();
                b += c.blue();
                ++count;
            }
        if (count > 0)
            result = QColor(int(r / count), int(g / count), int(b / count));
    }
    m_backgrounds[widget] = result;
    return result;
}

QColor TTunoraMainForm::TextColour(TLookColour slot, QWidget* over) {
    const QColor colour = m_look.Colour(slot);
    // The built-in looks keep their hues and are made readable on their panels; a look file
    // shows exactly what its author chose.
    if (!(m_look.Flags & LookFlags::BuiltIn) || !over)
        return colour;
    // A margin over the bar: the panel under a text is not one flat colour.
    return ReadableOn(colour, BackgroundUnder(over), ReadableContrast + 1.0);
}

void TTunoraMainForm::ApplyLookColours() {
    m_backgrounds.clear();
    for (auto* button : {HelpExplorerButton, RefreshExplorerButton, ProgramTracksExplorerButton})
        button->SetTextColour(TextColour(lcButtons, button));
    for (auto* button :
         {PlayExplorerButton, PauseExplorerButton, StopExplorerButton, EjectExplorerButton,
          PrevExplorerButton, NextExplorerButton, TracksUpExplorerButton, TracksDownExplorerButton,
          VolumeUpExplorerButton, VolumeDownExplorerButton, MixerExplorerButton,
          MinimizeExplorerButton, ExitExplorerButton})
        button->SetTextColour(TextColour(lcButtons, button));
    SetTextColour(DeleteTrackLabel, TextColour(lcButtons, DeleteTrackLabel));
    SetTextColour(StatusLabel, TextColour(lcStatus, StatusLabel));
    SetTextColour(SongTitleLabel, TextColour(lcSongTitle, SongTitleLabel));
    SetTextColour(DiscTitleLabel, TextColour(lcDiscTitle, DiscTitleLabel));
    SetTextColour(TimerLabel, TextColour(lcTimer, TimerLabel));
    QPalette checkPalette = MuteCheckBox->palette();
    checkPalette.setColor(QPalette::WindowText, TextColour(lcButtons, MuteCheckBox));
    MuteCheckBox->setPalette(checkPalette);
    TimerKYTSlider->SetColour(m_look.Colour(lcTrackUsual));
    VolumeMeterPaintBox->SetPicture(m_look.SecondPicture);
    if (m_controller->HasAlbum()) {
        m_controller->TrackChanged = true;
        SetDiscTitle(m_controller->DiscTitleText());
        UpdateTrackButtons();
    }
    ShowRepeatShuffle();
}

void TTunoraMainForm::paintEvent(QPaintEvent*) {
    // Moved to a screen of another pixel ratio: the pictures are drawn for it.
    if (m_look.PixelRatio() != devicePixelRatioF()) {
        m_look.SetLookStretch(m_scale, devicePixelRatioF());
        VolumeMeterPaintBox->SetPicture(m_look.SecondPicture);
    }
    QPainter p(this);
    if (testAttribute(Qt::WA_TranslucentBackground)) {
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath round;
        round.addEllipse(QRectF(rect()));
        p.setClipPath(round);
    }
    if ((m_look.Flags & LookFlags::FirstResourceValid) && !m_look.FirstPicture.isNull())
        p.drawImage(rect(), m_look.FirstPicture);
    else
        p.fillRect(rect(), WinColour(m_look.FirstResource));
}

void TTunoraMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The start-up benchmark asks for the moment the window first shows.
    static bool marked = false;
    const QByteArray mark = qgetenv("TUNORA_SHOWN_MARK");
    if (!marked && !mark.isEmpty()) {
        marked = true;
        QTimer::singleShot(0, this, [mark] { WriteShownMark(mark.toStdString()); });
    }
}
