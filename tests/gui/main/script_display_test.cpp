// The main window's round display shows titles of any script, offscreen, with the desktop's
// fonts (Debian's Noto fonts): Japanese and Arabic titles are drawn in their letters, not as
// boxes, and a right-to-left title reads right to left.
#include "gui/main/TunoraMainFormUnit.h"

#include "support/MainWindowTest.h"
#include "support/ScriptRendering.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <vector>

namespace {

class ScriptDisplayTest : public TMainWindowTest {
protected:
    void SetUp() override {
        MakeRig(3);
        StartForm();
    }
    QImage Shown(QLabel* label, const QString& text) {
        label->setText(text);
        return Snapshot(label);
    }
};

struct TScriptCase {
    const char* Script;
    const char* Title; // UTF-8
};

const TScriptCase Scripts[] = {
    {"Japanese", "夜明けのうた"},
    {"Arabic", "أغنية الصباح"},
    {"Greek", "Καλημέρα"},
    {"Latin with accents", "Été à Paris"},
};

TEST_F(ScriptDisplayTest, TitlesOfEveryScriptAreDrawnInTheirOwnLetters) {
    for (QLabel* label : {form->SongTitleLabel, form->DiscTitleLabel}) {
        // The check itself tells boxes from letters: characters no font has (unassigned code
        // points) are reported missing and all look the same.
        const QString tofu = QString::fromUtf8("\u0378\u0379");
        EXPECT_FALSE(MissingGlyphs(label->font(), tofu).empty());
        EXPECT_EQ(Shown(label, tofu.left(1)), Shown(label, tofu.right(1)));

        for (const auto& c : Scripts) {
            SCOPED_TRACE(std::string(c.Script) + " in " + label->objectName().toStdString());
            if (label == form->SongTitleLabel)
                form->SetSongTitle(c.Title);
            else
                form->SetDiscTitle(c.Title);
            const QString title = QString::fromUtf8(c.Title);
            ASSERT_EQ(label->text(), title);
            EXPECT_EQ(MissingGlyphs(label->font(), title), "");
            // Each letter alone draws something, and no two letters draw the same.
            std::vector<QImage> letters;
            for (const QChar letter : title) {
                if (letter.isSpace() || title.count(letter) > 1)
                    continue;
                letters.push_back(Shown(label, QString(letter)));
                EXPECT_TRUE(HasInk(letters.back())) << "U+" << std::hex << int(letter.unicode());
            }
            for (std::size_t i = 0; i < letters.size(); ++i)
                for (std::size_t j = i + 1; j < letters.size(); ++j)
                    EXPECT_NE(letters[i], letters[j]) << "letters " << i << " and " << j;
        }
    }
}

// Which end of a label's text a Latin word of it stands at: the label drawn with the word
// and with its letters reversed (the same width, so nothing else moves) differs only where the
// word is; that place against the middle of all that is drawn.
enum class TEnd { Left, Right, Unknown };
TEnd LatinWordEnd(QLabel* label, const QString& before, const QString& after) {
    label->setText(before + "abc" + after);
    const QImage word = Snapshot(label);
    label->setText(before + "cba" + after);
    const QImage reversed = Snapshot(label);
    const QRgb background = word.pixel(0, 0);
    double wordSum = 0, inkSum = 0;
    int wordCount = 0, inkCount = 0;
    for (int x = 0; x < word.width(); ++x)
        for (int y = 0; y < word.height(); ++y) {
            if (word.pixel(x, y) != reversed.pixel(x, y)) {
                wordSum += x;
                ++wordCount;
            }
            if (word.pixel(x, y) != background) {
                inkSum += x;
                ++inkCount;
            }
        }
    if (wordCount == 0 || inkCount == 0)
        return TEnd::Unknown;
    return wordSum / wordCount < inkSum / inkCount ? TEnd::Left : TEnd::Right;
}

TEST_F(ScriptDisplayTest, RightToLeftTitleReadsRightToLeft) {
    const QString arabic = QString::fromUtf8("سلام");
    const QString leftToRightMark = QString::fromUtf8("\u200E");
    for (QLabel* label : {form->SongTitleLabel, form->DiscTitleLabel}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // A title that starts in Arabic reads right to left: its Latin word, the last one
        // read, stands at the left end.
        EXPECT_EQ(LatinWordEnd(label, arabic + " ", ""), TEnd::Left);
        // Forced left to right (a left-to-right mark first), the same word goes to the right
        // end; a title that starts in Latin letters reads left to right.
        EXPECT_EQ(LatinWordEnd(label, leftToRightMark + arabic + " ", ""), TEnd::Right);
        EXPECT_EQ(LatinWordEnd(label, "", " " + arabic), TEnd::Left);
    }
    // The window's own setters show the title as given.
    form->SetDiscTitle("سلام abc");
    EXPECT_EQ(form->DiscTitleLabel->text(), QString::fromUtf8("سلام abc"));
}

} // namespace
