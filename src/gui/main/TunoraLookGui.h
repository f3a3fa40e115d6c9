// The look (skin) of the main window: the colours of its text and indicator elements and its
// two pictures (the background and the volume meter). One of three built-in looks, or a look
// read from a look file: an INI text with the single section "TunoraLook".
#pragma once

#include "foundation/TunoraUtils.h"

#include <QColor>
#include <QImage>

#include <array>
#include <cstdint>
#include <string>

namespace LookFlags {
constexpr std::uint32_t FirstFromResource = 1;
constexpr std::uint32_t FromFile = 2;
constexpr std::uint32_t SecondFromResource = 4;
constexpr std::uint32_t BuiltIn = 16;
constexpr std::uint32_t FirstResourceValid = 128;
constexpr std::uint32_t SecondResourceValid = 256;
} // namespace LookFlags

// The colour slots, in the order of the look's colour table.
enum TLookColour {
    lcTimer,
    lcButtons,
    lcStatesOn,
    lcStatesOff,
    lcTrackSelected,
    lcTrackUsual,
    lcStatus,
    lcSongTitle,
    lcDiscTitle,
    LookColourCount
};

// Resource numbers of the built-in pictures.
inline constexpr std::uint32_t VolumePictureResource = 22010;
inline constexpr std::uint32_t DarkGreyPictureResource = 22011;
inline constexpr std::uint32_t CoolBluePictureResource = 22012;

struct TBuiltInLook {
    const char* Name;
    const char* Author;
    std::uint32_t Flags;
    std::uint32_t First;  // resource number, or a colour when FirstResourceValid is clear
    std::uint32_t Second; // resource number
    std::array<std::uint32_t, LookColourCount> Colours; // Windows colours 0x00BBGGRR
};
inline constexpr int BuiltInLookCount = 3;
// The first resource of "Low Quality" is replaced by the system button-face colour.
const TBuiltInLook& BuiltInLook(int index);
TStringList BuiltInLookNames();

// "#RRGGBB" as a Windows colour (R + G * 256 + B * 65536); black unless exactly 7 characters.
std::uint32_t ParseLookColour(const std::string& text);
QColor WinColour(std::uint32_t colour);

// Readable text: the contrast ratio of two colours (1 to 21, from their relative luminance),
// and the colour nearest to text, in its own hue, that reaches ratio on background.
inline constexpr double ReadableContrast = 4.5;
double ContrastRatio(const QColor& a, const QColor& b);
QColor ReadableOn(const QColor& text, const QColor& background, double ratio = ReadableContrast);
std::uint32_t ToWinColour(const QColor& colour);

class TTunoraLook {
public:
    std::uint32_t Flags = 0;
    std::string Name;
    std::string Author;
    bool Loaded = false;
    double Stretch = 1.0;
    QImage FirstPicture;
    QImage SecondPicture;
    std::uint32_t FirstResource = 0;
    std::uint32_t SecondResource = 0;
    std::string FirstFile;
    std::string SecondFile;
    std::array<std::uint32_t, LookColourCount> Colours{};

    QColor Colour(TLookColour slot) const { return WinColour(Colours[slot]); }

    void UseBuiltInLook(int index);
    static bool IsLookFile(const std::string& path);
    bool LoadLookFile(const std::string& path);
    // Loads the pictures the flags name; the stretch becomes 1.0. True when every picture
    // that should come from a file or resource could be read.
    bool ReloadLookPictures();
    // Sizes the pictures for a window of factor times the design size on a screen of
    // pixelRatio device pixels per pixel: drawn anew (the built-in ones) or scaled from the
    // loaded picture, at device resolution, so that they stay sharp.
    void SetLookStretch(double factor, double pixelRatio = 1.0);
    double PixelRatio() const { return m_pixelRatio; }
    std::string LookDescription() const;

private:
    void ReleasePictures();
    double m_pixelRatio = 1.0;
    QImage m_firstLoaded; // the pictures as read, before any stretch
    QImage m_secondLoaded;
};
