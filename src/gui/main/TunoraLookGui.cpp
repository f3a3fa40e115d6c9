/*
 * Supplies TTunoraLook with its three built-in looks, reads look files, loads and rescales the
 * look's pictures, and provides colour helpers. UseBuiltInLook or LoadLookFile sets the names,
 * flags, colours and picture sources. ReloadLookPictures must then read the pictures, keeping
 * unscaled copies, and SetLookStretch rescales from those copies. Colours are held as 0x00BBGGRR
 * integers and converted with WinColour and ToWinColour. ContrastRatio and ReadableOn choose a
 * text colour that stays readable on a given background.
 */
#include "gui/main/TunoraLookGui.h"

#include "gui/main/TunoraPicturesGui.h"

#include <QApplication>
#include <QPalette>

#include <cctype>
#include <cmath>
#include <fstream>
#include <map>

namespace {

// The flags follow LookFlags. 405 = 1+4+16+128+256: both pictures come from resources and both are
// valid. 277 = 1+4+16+256 lacks FirstResourceValid, so First is a colour, which BuiltInLook
// overwrites. The table is not const because of that write.
TBuiltInLook Looks[BuiltInLookCount] = {
    {"Dark Grey",
     "Tunora",
     405,
     DarkGreyPictureResource,
     VolumePictureResource,
     {0x000000, 0x00FF00, 0x000000, 0x808080, 0xFF00FF, 0x00FF00, 0x0000FF, 0x800000, 0x00FF00}},
    {"Cool Blue",
     "Tunora",
     405,
     CoolBluePictureResource,
     VolumePictureResource,
     {0x0000FF, 0x00FFFF, 0x00FF00, 0x008000, 0x0000FF, 0x00FFFF, 0x0000FF, 0x800000, 0x00FF00}},
    {"Low Quality",
     "Tunora",
     277,
     0,
     VolumePictureResource,
     {0x000000, 0x00FF00, 0x00FF00, 0x008000, 0xFF00FF, 0x00FF00, 0x0000FF, 0x800000, 0x00FF00}},
};

// The keys are in TLookColour order, so ColourKeys[i] fills Colours[i].
const char* const ColourKeys[LookColourCount] = {"Timer",     "Buttons",       "StatesOn",
                                                 "StatesOff", "TrackSelected", "TrackUsual",
                                                 "Status",    "SongTitle",     "DiscTitle"};

// The values of one section of an INI file; section and key names ignore case, the first
// occurrence of a key counts. Empty when the file cannot be read or lacks the section.
std::map<std::string, std::string> ReadIniSection(const std::string& path,
                                                  const std::string& section) {
    std::map<std::string, std::string> values;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return values;
    std::string line;
    bool inSection = false;
    int lines = 0;
    // The pre-increment stops the loop once the count reaches 10000, so at most 9999 lines are
    // read.
    while (std::getline(in, line) && ++lines < 10000) {
        // This drops the "\r" of CRLF files before trimming and parsing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text.front() == '[') {
            const auto close = text.find(']');
            // A header without "]" matches no section, so the keys after it are skipped until the
            // next valid header.
            inSection =
                close != std::string::npos && SameText(Trim(text.substr(1, close - 1)), section);
            continue;
        }
        if (!inSection)
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        // Keys are stored in lower case, so callers must look them up with LowerCase.
        const std::string key = LowerCase(Trim(text.substr(0, equals)));
        values.emplace(key, Trim(text.substr(equals + 1)));
    }
    return values;
}

// Only upper-case hex digits are recognised, so callers upper-case the text first. Any other
// character counts as 0; for example, "#GG0000" yields red 0.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The trailing slash is kept so a file name can be appended directly. A bare file name gives "",
// which leaves the appended name relative to the working directory.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace

const TBuiltInLook& BuiltInLook(int index) {
    // The button face is patched only once, on the first call made while a QApplication exists.
    // Earlier calls still see the table's 0.
    static bool buttonFaceSet = false;
    if (!buttonFaceSet && qApp) {
        Looks[2].First = ToWinColour(QApplication::palette().color(QPalette::Button));
        buttonFaceSet = true;
    }
    // An out-of-range index falls back to the first look.
    if (index < 0 || index >= BuiltInLookCount)
        index = 0;
    return Looks[index];
}

TStringList BuiltInLookNames() {
    TStringList names;
    for (const auto& look : Looks)
        names.push_back(look.Name);
    return names;
}

std::uint32_t ParseLookColour(const std::string& text) {
    if (text.size() != 7)
        return 0;
    const std::string upper = UpperCase(text);
    auto pair = [&](int at) {
        return std::uint32_t(HexDigit(upper[std::size_t(at)]) * 16 +
                             HexDigit(upper[std::size_t(at) + 1]));
    };
    // Example: "#102030" gives 16 + 32*256 + 48*65536 = 0x302010, so red sits in the low byte.
    return pair(1) + pair(3) * 256 + pair(5) * 65536;
}

QColor WinColour(std::uint32_t colour) {
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

std::uint32_t ToWinColour(const QColor& colour) {
    return std::uint32_t(colour.red()) | std::uint32_t(colour.green()) << 8 |
           std::uint32_t(colour.blue()) << 16;
}

void TTunoraLook::ReleasePictures() {
    FirstPicture = QImage();
    SecondPicture = QImage();
    m_firstLoaded = QImage();
    m_secondLoaded = QImage();
}

void TTunoraLook::UseBuiltInLook(int index) {
    // The old pictures are dropped but none are loaded; ReloadLookPictures must run before
    // anything is drawn.
    ReleasePictures();
    const TBuiltInLook& look = BuiltInLook(index);
    Flags = look.Flags;
    Name = look.Name;
    Author = look.Author;
    FirstResource = look.First;
    SecondResource = look.Second;
    FirstFile.clear();
    SecondFile.clear();
    Colours = look.Colours;
    Loaded = true;
}

bool TTunoraLook::IsLookFile(const std::string& path) {
    // Every key must be present, even with an empty value. LoadLookFile substitutes fallbacks for
    // empty values.
    const auto values = ReadIniSection(path, "TunoraLook");
    for (const char* key : {"LookName", "LookAuthor", "Background"})
        if (!values.count(LowerCase(key)))
            return false;
    for (const char* key : ColourKeys)
        if (!values.count(LowerCase(key)))
            return false;
    return true;
}

bool TTunoraLook::LoadLookFile(const std::string& path) {
    if (!IsLookFile(path))
        return false;
    auto values = ReadIniSection(path, "TunoraLook");
    auto value = [&](const char* key, const char* fallback) {
        // IsLookFile has already checked that the key exists, so the fallback applies only to an
        // empty value.
        const std::string text = values[LowerCase(key)];
        return text.empty() ? std::string(fallback) : text;
    };
    ReleasePictures();
    // FirstFromResource is clear, so the background is read from FirstFile, while the volume
    // picture comes from its resource.
    Flags = LookFlags::FromFile | LookFlags::SecondFromResource | LookFlags::FirstResourceValid |
            LookFlags::SecondResourceValid;
    Name = value("LookName", "Error");
    Author = value("LookAuthor", "No One");
    for (int i = 0; i < LookColourCount; ++i)
        Colours[std::size_t(i)] = ParseLookColour(value(ColourKeys[i], "#FF0000"));
    // The background is taken relative to the look file's folder; for example, "/looks/a.ini" with
    // "bg.png" gives "/looks/bg.png".
    FirstFile = FolderOf(path) + values[LowerCase("Background")];
    SecondFile.clear();
    FirstResource = 0;
    SecondResource = VolumePictureResource;
    Loaded = true;
    return true;
}

bool TTunoraLook::ReloadLookPictures() {
    bool complete = true;
    auto load = [&](bool fromResource, bool resourceValid, const std::string& file,
                    std::uint32_t resource) {
        QImage image;
        // A picture that comes neither from a file nor from a valid resource stays null without
        // clearing complete. This is the case for the first picture of "Low Quality", whose First
        // is a colour.
        if (!fromResource) {
            image.load(QString::fromLocal8Bit(file.c_str()));
            complete = complete && !image.isNull();
        } else if (resourceValid) {
            image = BuiltInPicture(resource);
            complete = complete && !image.isNull();
        }
        return image;
    };
    FirstPicture = load(Flags & LookFlags::FirstFromResource, Flags & LookFlags::FirstResourceValid,
                        FirstFile, FirstResource);
    SecondPicture = load(Flags & LookFlags::SecondFromResource,
                         Flags & LookFlags::SecondResourceValid, SecondFile, SecondResource);
    // Unscaled copies are kept so that each stretch scales from the original and not from a
    // picture that was already scaled.
    m_firstLoaded = FirstPicture;
    m_secondLoaded = SecondPicture;
    // This records that the pictures are now unscaled. Without it, a later SetLookStretch with the
    // old values would return early and leave them at design size.
    Stretch = 1.0;
    m_pixelRatio = 1.0;
    return complete;
}

void TTunoraLook::SetLookStretch(double factor, double pixelRatio) {
    // An exact double comparison; only identical values skip the rescale.
    if (factor == Stretch && pixelRatio == m_pixelRatio)
        return;
    Stretch = factor;
    m_pixelRatio = pixelRatio;
    // The new values are stored even before a look is loaded; no picture is touched.
    if (!Loaded)
        return;
    const double scale = factor * pixelRatio;
    auto size = [&](QImage& picture, const QImage& loaded, bool builtIn, std::uint32_t resource) {
        // A null original, such as a colour-only background, is left as it is.
        if (loaded.isNull())
            return;
        if (builtIn) {
            // Built-in pictures are drawn anew at the target scale rather than resampled.
            picture = BuiltInPicture(resource, scale);
        } else {
            // Example: a 400-pixel-wide picture at factor 1.5 and ratio 2 becomes 1200 device
            // pixels, which setDevicePixelRatio(2) draws as 600 logical pixels. The max(…, 1)
            // prevents an empty image.
            const int width = int(std::lround(loaded.width() * scale));
            const int height = int(std::lround(loaded.height() * scale));
            picture = loaded.scaled(std::max(width, 1), std::max(height, 1), Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation);
        }
        picture.setDevicePixelRatio(pixelRatio);
    };
    size(FirstPicture, m_firstLoaded,
         (Flags & LookFlags::FirstFromResource) && (Flags & LookFlags::FirstResourceValid),
         FirstResource);
    size(SecondPicture, m_secondLoaded,
         (Flags & LookFlags::SecondFromResource) && (Flags & LookFlags::SecondResourceValid),
         SecondResource);
}

std::string TTunoraLook::LookDescription() const {
    // Example: "Dark Grey Look, By Tunora".
    return Name + " " + "Look" + ", " + "By" + " " + Author;
}

namespace {

double Channel(int value) {
    const double c = value / 255.0;
    // This is the sRGB transfer curve, giving the linear value of one 0–255 channel.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    // These are the relative-luminance weights for linear sRGB; the result runs from 0 for black
    // to 1 for white.
    return 0.2126 * Channel(colour.red()) + 0.7152 * Channel(colour.green()) +
           0.0722 * Channel(colour.blue());
}

QColor Mix(const QColor& from, const QColor& to, double t) {
    auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    // The 0.05 offset keeps the ratio finite. Black on white gives 1.05 / 0.05 = 21, and equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& text, const QColor& background, double ratio) {
    if (ContrastRatio(text, background) >= ratio)
        return text;
    // Towards black and towards white in small steps; the smaller change that reads wins.
    for (int step = 1; step <= 100; ++step) {
        const double t = step / 100.0;
        const QColor darker = Mix(text, Qt::black, t);
        const QColor lighter = Mix(text, Qt::white, t);
        const bool darkReads = ContrastRatio(darker, background) >= ratio;
        const bool lightReads = ContrastRatio(lighter, background) >= ratio;
        // When both directions reach the ratio at the same step, the one with the higher contrast
        // is chosen.
        if (darkReads && lightReads)
            return ContrastRatio(darker, background) >= ContrastRatio(lighter, background)
                       ? darker
                       : lighter;
        if (darkReads)
            return darker;
        if (lightReads)
            return lighter;
    }
    // At step 100 the candidates were pure black and pure white. If neither reached the ratio,
    // this picks the better of the two: black's ratio (L+0.05)/0.05 equals white's 1.05/(L+0.05)
    // near L = 0.18.
    return Luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
}
