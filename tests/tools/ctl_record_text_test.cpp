// Records from a CDDB server read through tunoractl cddb query into a real library in a
// temporary data folder: keywords in any order, and texts holding terminal control sequences
// and line breaks, which every printed form and text export shows escaped.
#include "tools/support/DemoDiscCtl.h"

#include <gtest/gtest.h>

namespace {

// The first byte a terminal would act on: C0 controls but the tab, and DEL; a CR is allowed
// only before an LF when crlf is true. std::string::npos when there is none.
std::size_t RawControl(const std::string& text, bool crlf = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t' ||
            (crlf && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            continue;
        if (c < 0x20 || c == 0x7F)
            return i;
    }
    return std::string::npos;
}

// The line of track n (1 to 3) of the demo disc as db show prints it.
std::string TrackLine(int n, const std::string& title) {
    static const char* const lengths[] = {"00:15", "00:20", "00:24"};
    return "\n  " + std::to_string(n) + ". [" + lengths[n - 1] + "] " + title + " (selected)\n";
}

class CtlRecordTextTest : public TDemoDiscCtlTest {
protected:
    void SetUp() override { Prepare("5"); }
    TProcessResult Query(const std::vector<std::string>& more = {}) {
        return TDemoDiscCtlTest::Query(CddbpEntry(), more);
    }
};

// A stored album queried again: the keywords are found whatever their order, and a record's
// odd lines never blank the titles it holds.
TEST_F(CtlRecordTextTest, KeywordsInAnyOrderFillTheStoredAlbum) {
    server.AddRecord("rock", discId,
                     DemoRecord(discId, {"DTITLE=Test Artist / First", "TTITLE0=Alpha",
                                         "TTITLE1=Beta", "TTITLE2=Gamma", "EXTD="}));
    ASSERT_EQ(Query().ExitCode, 0);
    struct TCase {
        std::string Name;
        std::vector<std::string> Body;
        std::string Title;
        std::string Tracks[3];
    };
    const TCase cases[] = {
        {"HugeIndexFirst",
         {"DTITLE=Test Artist / Huge", "TTITLE99999=", "TTITLE0=One", "TTITLE1=Two",
          "TTITLE2=Three", "EXTD="},
         "Huge",
         {"One", "Two", "Three"}},
        {"TrackTwoBeforeTrackOne",
         {"DTITLE=Test Artist / Swapped", "TTITLE0=Uno", "TTITLE2=Tres", "TTITLE1=Dos", "EXTD="},
         "Swapped",
         {"Uno", "Dos", "Tres"}},
        {"TitleNamingDTitle",
         {"DTITLE=Test Artist / Plain", "TTITLE0=The DTITLE Song", "TTITLE1=Eins", "TTITLE2=Zwei",
          "EXTD="},
         "Plain",
         {"The DTITLE Song", "Eins", "Zwei"}},
    };
    for (const auto& c : cases) {
        server.AddRecord("rock", discId, DemoRecord(discId, c.Body));
        const auto result = Query();
        ASSERT_EQ(result.ExitCode, 0) << c.Name << result.Err;
        const std::string shown = Ctl({"db", "show", albumId}).Out;
        EXPECT_NE(shown.find("\nTitle: " + c.Title + "\n"), std::string::npos) << c.Name << shown;
        for (int n = 0; n < 3; ++n)
            EXPECT_NE(shown.find(TrackLine(n + 1, c.Tracks[n])), std::string::npos)
                << c.Name << " track " << n + 1 << "\n"
                << shown;
    }
}

// Control sequences and line breaks from the server: stored as the record holds them (the
// xmcd export gives them back), shown escaped by every command that prints the album and in
// the text exports; the line break in the artist's name becomes a blank.
TEST_F(CtlRecordTextTest, ControlSequencesAreShownEscaped) {
    const std::vector<std::string> body = {"DTITLE=Evil\\nArtist / Red \x1b[31mAlbum",
                                           "TTITLE0=\x1b[2JClear",
                                           "TTITLE1=Bell\x07",
                                           "TTITLE2=Normal",
                                           "EXTD=Notes \x1b]0;owned\x07 end",
                                           "EXTT0=Track \x1b[5m note"};
    server.AddRecord("rock", discId, DemoRecord(discId, body));
    server.AddRecord("jazz", "0a0b0c0d", DemoRecord("0a0b0c0d", body));
    server.AddCloseMatch(discId, "rock", discId);
    server.AddCloseMatch(discId, "jazz", "0a0b0c0d");

    const auto query = Query({"--choose", "1"});
    ASSERT_EQ(query.ExitCode, 0) << query.Err;
    const auto show = Ctl({"db", "show", albumId});
    const auto list = Ctl({"db", "list"});
    ASSERT_EQ(show.ExitCode, 0);
    for (const auto& [name, text] :
         {std::pair{"query", query.Out}, std::pair{"show", show.Out}, std::pair{"list", list.Out}})
        EXPECT_EQ(RawControl(text), std::string::npos) << name << ":\n" << text;
    EXPECT_NE(show.Out.find("\nTitle: Red \\x1b[31mAlbum\n"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("\nArtist: Evil Artist ["), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find(TrackLine(1, "\\x1b[2JClear")), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find(TrackLine(2, "Bell\\x07")), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("Notes \\x1b]0;owned\\x07 end"), std::string::npos) << show.Out;
    EXPECT_NE(show.Out.find("Track \\x1b[5m note"), std::string::npos) << show.Out;
    EXPECT_NE(list.Out.find("\tEvil Artist\tRed \\x1b[31mAlbum\t3\n"), std::string::npos)
        << list.Out;

    for (const std::string kind : {"text", "delimited", "audiofile"}) {
        const std::string file = home.File("export." + kind);
        ASSERT_EQ(Ctl({"export", kind, file}).ExitCode, 0) << kind;
        std::string text = ReadFileText(file);
        if (kind == "audiofile")
            std::erase(text, '\x1d'); // the format's own separator of track titles
        EXPECT_EQ(RawControl(text, true), std::string::npos) << kind << ":\n" << text;
        EXPECT_NE(text.find("Red \\x1b[31mAlbum"), std::string::npos) << kind << ":\n" << text;
    }
    // Settings, which hold server lists from outside, likewise.
    ASSERT_EQ(
        Ctl({"settings", "set", "CDDB\\Servers", "Server9", "m9 \x1b]0;owned\x07 x"}).ExitCode, 0);
    for (const auto& args :
         {std::vector<std::string>{"settings", "get", "CDDB\\Servers", "Server9"},
          std::vector<std::string>{"settings", "list", "CDDB\\Servers"}}) {
        const auto shown = Ctl(args);
        ASSERT_EQ(shown.ExitCode, 0) << args[1] << shown.Err;
        EXPECT_EQ(RawControl(shown.Out), std::string::npos) << args[1] << ":\n" << shown.Out;
        EXPECT_NE(shown.Out.find("m9 \\x1b]0;owned\\x07 x\n"), std::string::npos)
            << args[1] << ":\n"
            << shown.Out;
    }
    // The library keeps what the record held.
    ASSERT_EQ(Ctl({"export", "xmcd", home.File("export.cdd")}).ExitCode, 0);
    const std::string record = ReadFileText(home.File("export.cdd"));
    EXPECT_NE(record.find("DTITLE=Evil Artist / Red \x1b[31mAlbum\r\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("TTITLE1=Bell\x07\r\n"), std::string::npos) << record;
}

} // namespace
