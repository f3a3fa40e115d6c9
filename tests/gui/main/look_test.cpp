// Looks: built-in looks, look files and their colours, and the pictures behind them.
#include "gui/main/TunoraLookGui.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {

// The twelve keys of a look file, in the order they are written; EmptyValuesTakeTheDefaults relies
// on that order, taking indexes 3 (Timer) to 11 (DiscTitle) as the colour keys.
const char* const LookKeys[] = {"LookName",   "LookAuthor", "Background", "Timer",
                                "Buttons",    "StatesOn",   "StatesOff",  "TrackSelected",
                                "TrackUsual", "Status",     "SongTitle",  "DiscTitle"};

// Builds a look file with CRLF line ends under [TunoraLook], leaving out only the key named by
// without; the default empty string matches no key, so every key is written.
std::string LookFileText(const std::string& without = {}) {
    std::string text = "; a look\r\n[TunoraLook]\r\n";
    for (const char* key : LookKeys) {
        if (without == key)
            continue;
        // Every colour key gets "#102030"; as ParseLookColour reverses the byte order, this reads
        // back as 0x302010.
        std::string value = "#102030";
        if (std::string(key) == "LookName")
            value = "Sunset";
        else if (std::string(key) == "LookAuthor")
            value = "Ann";
        else if (std::string(key) == "Background")
            value = "sunset.png";
        text += std::string(key) + "=" + value + "\r\n";
    }
    return text;
}

TEST(LookTest, ColourTexts) {
    // A six-digit hex text comes back with its bytes reversed, e.g. "#00ff80" gives 0x80FF00; a
    // short, empty, seven-digit or non-hex text gives 0.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"#00ff80", 0x80FF00}, {"#FF0000", 0x0000FF}, {"#0000FF", 0xFF0000}, {"#abc", 0}, {"", 0},
        {"#1234567", 0},       {"#GG0000", 0},
    };
    for (const auto& [text, colour] : cases)
        EXPECT_EQ(ParseLookColour(text), colour) << text;
}

TEST(LookTest, BuiltInLooks) {
    TTunoraLook look;
    look.UseBuiltInLook(1);
    EXPECT_EQ(look.Name, "Cool Blue");
    EXPECT_EQ(look.Flags, 405u);
    EXPECT_EQ(look.Colours[lcTimer], 0x0000FFu);
    EXPECT_EQ(look.LookDescription(), "Cool Blue Look, By " + look.Author);
    ASSERT_TRUE(look.ReloadLookPictures());
    EXPECT_EQ(look.FirstPicture.size(), QSize(350, 350));
    EXPECT_EQ(look.SecondPicture.size(), QSize(17, 129));

    look.UseBuiltInLook(2);
    EXPECT_EQ(look.Name, "Low Quality");
    EXPECT_TRUE(look.FirstPicture.isNull()) << "pictures are released when a look is taken";
    ASSERT_TRUE(look.ReloadLookPictures());
    EXPECT_TRUE(look.FirstPicture.isNull()) << "no background picture, a colour instead";
    EXPECT_FALSE(look.SecondPicture.isNull());
    EXPECT_EQ(BuiltInLookNames(), (TStringList{"Dark Grey", "Cool Blue", "Low Quality"}));
}

TEST(LookTest, LookFileWithEveryKey) {
    TTempDir dir;
    WriteFileText(dir.File("sunset.look"), LookFileText());
    QImage background(350, 350, QImage::Format_RGB32);
    background.fill(Qt::red);
    ASSERT_TRUE(background.save(QString::fromStdString(dir.File("sunset.png"))));

    TTunoraLook look;
    ASSERT_TRUE(look.LoadLookFile(dir.File("sunset.look")));
    EXPECT_EQ(look.Flags, 390u);
    EXPECT_EQ(look.Name, "Sunset");
    EXPECT_EQ(look.LookDescription(), "Sunset Look, By Ann");
    EXPECT_EQ(look.FirstFile, dir.File("sunset.png"));
    EXPECT_EQ(look.Colours[lcDiscTitle], 0x302010u);
    ASSERT_TRUE(look.ReloadLookPictures());
    EXPECT_EQ(look.FirstPicture.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(look.SecondPicture.size(), QSize(17, 129));

    // Both pictures are scaled by the stretch: 350 × 0.5 gives 175 for the background.
    look.SetLookStretch(0.5);
    EXPECT_EQ(look.FirstPicture.size(), QSize(175, 175));
    EXPECT_EQ(look.SecondPicture.size(), QSize(9, 65)) << "8.5 and 64.5 round up";
}

TEST(LookTest, ALookFileMissingAnyKeyIsRefused) {
    TTempDir dir;
    // Each round writes a file lacking just one key, so every key is shown to be required on its
    // own.
    for (const char* key : LookKeys) {
        WriteFileText(dir.File("broken.look"), LookFileText(key));
        TTunoraLook look;
        // A built-in look is taken first, so the checks below show that a refused file leaves Name
        // and Flags as they were.
        look.UseBuiltInLook(1);
        EXPECT_FALSE(TTunoraLook::IsLookFile(dir.File("broken.look"))) << key;
        EXPECT_FALSE(look.LoadLookFile(dir.File("broken.look"))) << key;
        EXPECT_EQ(look.Name, "Cool Blue") << key;
        EXPECT_EQ(look.Flags, 405u) << key;
    }
    EXPECT_FALSE(TTunoraLook::IsLookFile(dir.File("missing.look")));
}

TEST(LookTest, EmptyValuesTakeTheDefaults) {
    TTempDir dir;
    // The section and key names are lowercase and the lines end in LF, and the file still loads;
    // the empty name and author fall back to "Error" and "No One".
    std::string text = "[tunoralook]\nlookname=\nLookAuthor=\nBackground=none.png\n";
    // Indexes 3 to 11 are the colour keys; only Timer gets a value, and the empty ones take the
    // defaults, e.g. Buttons becomes 0x0000FF.
    for (int i = 3; i < 12; ++i)
        text += std::string(LookKeys[i]) + "=" + (i == 3 ? "#00ff80" : "") + "\n";
    WriteFileText(dir.File("empty.look"), text);
    TTunoraLook look;
    ASSERT_TRUE(look.LoadLookFile(dir.File("empty.look")));
    EXPECT_EQ(look.Name, "Error");
    EXPECT_EQ(look.Author, "No One");
    EXPECT_EQ(look.Colours[lcTimer], 0x80FF00u);
    EXPECT_EQ(look.Colours[lcButtons], 0x0000FFu) << "#FF0000 is red";
    EXPECT_FALSE(look.ReloadLookPictures()) << "the background file is missing";
}

TEST(LookTest, TheExampleLookOfTheRepository) {
    // The example look is read from under TUNORA_BINARY_DIR, the build tree, not the source
    // directory.
    const std::string path = std::string(TUNORA_BINARY_DIR) + "/resources/looks/Sunrise.look";
    TTunoraLook look;
    ASSERT_TRUE(look.LoadLookFile(path));
    EXPECT_TRUE(look.ReloadLookPictures());
    EXPECT_EQ(look.FirstPicture.size(), QSize(350, 350));
}

} // namespace
