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
                if (letter.isSpace() || label->text().count(letter) > 1)
                    continue;
                letters.push_back(Shown(label, QString(letter)));
                EXPECT_TRUE(HasInk(letters.back())) << "U+" << std::hex << letter.unicode();
            }
            for (std::size_t i = 0; i < letters.size(); ++i)
                for (std::size_t j = i + 1; j < letters.size(); ++j)
                    EXPECT_NE(letters[i], letters[j]) << "letters " << i << " and " << j;
        }
    }
}

TEST_F(ScriptDisplayTest, RightToLeftTitleReadsRightToLeft) {
    // An Arabic title with a Latin word: read right to left, the Latin word stands at the
    // left end, exactly where a left-to-right text that starts with it puts it.
    const QString arabicFirst = QString::fromUtf8("سلام abc");
    const QString latinFirst = QString::fromUtf8("abc سلام");
    // The same Arabic-first text forced left to right (a left-to-right mark before it) puts
    // the Latin word at the right end instead.
    const QString forcedLeftToRight = QString::fromUtf8("\u200Eسلام abc");
    for (QLabel* label : {form->SongTitleLabel, form->DiscTitleLabel}) {
        SCOPED_TRACE(label->objectName().toStdString());
        form->SetDiscTitle(arabicFirst.toStdString());
        form->SetSongTitle(arabicFirst.toStdString());
        const QImage rightToLeft = Snapshot(label);
        ASSERT_TRUE(HasInk(rightToLeft));
        EXPECT_EQ(rightToLeft, Shown(label, latinFirst));
        EXPECT_NE(rightToLeft, Shown(label, forcedLeftToRight));
    }
}

} // namespace
