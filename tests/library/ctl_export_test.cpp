// tunoractl's export and import commands on a real library in a temporary data folder.
#include "albumdb/AlbumDB.h"
#include "app/TunoraGlobals.h"
#include "cddb/XmcdRecord.h"
#include "cddb/support/AlbumFixture.h"
#include "library/Exports.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Tests drive the tunoractl command line through TCtl against a library built in a temporary data
// folder. SetUp opens the library there, stores three albums and reads each back to compute, with
// ExportAlbumLines, the lines every export kind should give for it. It then finalizes the globals
// and clears the home override, leaving the folder to the commands run through Ctl. The tests
// compare command output and files with those expectations: exit code 0 means success, 1 a failure
// at run time (missing file or folder, unknown album), and 2 a bad argument.
constexpr std::int32_t FirstID = 1001;
// Written in hex without its leading zero, this ID is the section name ABCDEF1 in the CD player
// ini test.
constexpr std::int32_t SecondID = 0x0ABCDEF1;
// The album with this ID has its HasTOC flag cleared, so export-cddb skips it and xmcd refuses it.
constexpr std::int32_t NoTocID = 77;

// Each test gets a fresh temporary home, so the albums stored in SetUp are all the library holds
// unless a test adds more.
struct TCtlExportFixture : testing::Test {
    TTempDir Home;
    // The expected per-album lines of each export kind, computed from the stored albums.
    std::map<std::int32_t, std::vector<TStringList>> Expected;

    // Any failed ASSERT here stops the test before it runs, so every test can rely on all three
    // albums being stored.
    void SetUp() override {
        SetHomeOverride(Home.Path());
        InitializeGlobals(false);
        std::string error;
        ASSERT_TRUE(OpenAlbumDatabase({}, &error)) << error;

        // The first argument is the track count: the album built with 3 tracks is exported with
        // numtracks=3 in the ini test.
        auto first = AlbumFromDisc(2, FirstID);
        first->Title = "Zebra Crossing";
        first->ArtistID = Bands->AddName("Beta Band")->ID;
        first->GenreID = MusicCategories->AddName("Jazz")->ID;
        // The DiscID becomes the record's file name in export-cddb, as eight lowercase hex digits.
        first->DiscID = 0x1c023a02;
        first->Revision = 2;
        auto second = AlbumFromDisc(3, SecondID);
        second->Title = "Apple Tree";
        second->ArtistID = Bands->AddName("Alpha")->ID;
        // This genre's records go into the "rock" category folder in export-cddb.
        second->GenreID = MusicCategories->AddName("Rock & Roll")->ID;
        second->DiscID = 0x0d02a203;
        // Notes with an embedded CRLF, so the exports must handle a line break inside a text.
        second->ExtendedData = "Notes\r\nmore";
        // No artist is set, so this album is listed under "Unknown" in the HTML catalogue.
        auto noToc = AlbumFromDisc(1, NoTocID);
        noToc->Title = "Mystery";
        noToc->SetFlag(AlbumFlags::HasTOC, false);
        for (auto* album : {first.get(), second.get(), noToc.get()})
            AlbumDB->AddAlbum(*album);
        AlbumDB->Maintain();

        // Expectations come from the stored albums, not the ones built above, so they reflect what
        // the library actually kept.
        TExportContext context(*Bands, *MusicCategories);
        for (const std::int32_t id : {FirstID, SecondID, NoTocID}) {
            const auto stored = AlbumDB->GetAlbum(id);
            // Kind numbers 0 to 4 match the order of the kind names in ExportsEveryKind: text,
            // ini, xmcd, audiofile, delimited.
            for (int kind = 0; kind <= 4; ++kind)
                Expected[id].push_back(ExportAlbumLines(kind, *stored, context));
        }
        FinalizeGlobals();
        SetHomeOverride("");
    }

    // Declared after Home so that Home's folder exists when Ctl is built from its path.
    TCtl Ctl{Home.Path()};
};

TEST_F(TCtlExportFixture, ExportsEveryKind) {
    const char* kinds[] = {"text", "ini", "xmcd", "audiofile", "delimited"};
    for (int kind = 0; kind <= 4; ++kind) {
        const std::string file = Home.File(std::string("all.") + kinds[kind]);
        const TProcessResult all = Ctl({"export", kinds[kind], file});
        ASSERT_EQ(all.ExitCode, 0) << all.Err;
        // Text, ini and xmcd albums are separated by one blank CRLF line; audiofile and delimited
        // lines are joined with no separator.
        const std::string separator = kind <= 2 ? "\r\n\r\n" : "";
        EXPECT_EQ(ReadFileText(file), LinesText(Expected[FirstID][kind]) + separator +
                                          LinesText(Expected[SecondID][kind]) + separator +
                                          LinesText(Expected[NoTocID][kind]))
            << kinds[kind];

        // The IDs given, in the order given.
        const TProcessResult some =
            Ctl({"export", kinds[kind], file, std::to_string(NoTocID), std::to_string(FirstID)});
        ASSERT_EQ(some.ExitCode, 0) << some.Err;
        EXPECT_EQ(ReadFileText(file), LinesText(Expected[NoTocID][kind]) + separator +
                                          LinesText(Expected[FirstID][kind]))
            << kinds[kind];
    }
    // An unknown kind or a non-numeric ID is a usage error (2); a numeric ID that names no album
    // is a run-time failure (1).
    EXPECT_EQ(Ctl({"export", "pdf", Home.File("x")}).ExitCode, 2);
    EXPECT_EQ(Ctl({"export", "text", Home.File("x"), "12345"}).ExitCode, 1);
    EXPECT_EQ(Ctl({"export", "text", Home.File("x"), "twelve"}).ExitCode, 2);
    // An ID beyond 32 bits names no album, even when its low bits are an album's ID.
    const std::string wrapped = std::to_string((1LL << 32) + FirstID);
    EXPECT_EQ(Ctl({"export", "text", Home.File("x"), wrapped}).ExitCode, 2);
    EXPECT_EQ(Ctl({"xmcd", wrapped}).ExitCode, 2);
    // The parent folder "none" does not exist, so the file cannot be created, and the error names
    // the path.
    const TProcessResult unwritable = Ctl({"export", "text", Home.File("none/x.txt")});
    EXPECT_EQ(unwritable.ExitCode, 1);
    EXPECT_NE(unwritable.Err.find("none/x.txt"), std::string::npos) << unwritable.Err;
}

// The catalogue groups albums under their artist names in sorted order, with the album without an
// artist under "Unknown".
TEST_F(TCtlExportFixture, HtmlCatalogue) {
    TTempDir site;
    ASSERT_EQ(Ctl({"export-html", site.Path()}).ExitCode, 0);
    const std::string listing = ReadFileText(site.File("CDLIST.HTM"));
    // By artist: "Alpha", "Beta Band", "Unknown", each with its album.
    const std::size_t alpha = listing.find("<LI>Alpha\r\n");
    const std::size_t beta = listing.find("<LI>Beta Band\r\n");
    const std::size_t unknown = listing.find("<LI>Unknown\r\n");
    EXPECT_TRUE(alpha < beta && beta < unknown) << listing;
    // Apple Tree, the album of the first artist listed, links to the page numbered 000.
    EXPECT_NE(listing.find("<LI><A HREF=\"exprt000.HTM\" TARGET=\"CDInfo\" >Apple Tree</A></LI>"),
              std::string::npos);
    // Three albums give pages 000 to 002 and no fourth, matching "Entries Generated : 3".
    EXPECT_TRUE(std::filesystem::exists(site.File("exprt002.HTM")));
    EXPECT_FALSE(std::filesystem::exists(site.File("exprt003.HTM")));
    EXPECT_NE(ReadFileText(site.File("DEFCDINF.HTM")).find("Entries Generated : 3\r\n"),
              std::string::npos);

    // Writing into the same folder again replaces CDLIST.HTM, here grouped by genre name.
    ASSERT_EQ(Ctl({"export-html", site.Path(), "--by", "genre"}).ExitCode, 0);
    const std::string byGenre = ReadFileText(site.File("CDLIST.HTM"));
    EXPECT_LT(byGenre.find("<LI>Jazz\r\n"), byGenre.find("<LI>Rock & Roll\r\n"));
    EXPECT_EQ(Ctl({"export-html", site.File("missing")}).ExitCode, 1);
    // A folder that does not exist fails at run time (1); an unknown --by value is a usage error
    // (2).
    EXPECT_EQ(Ctl({"export-html", site.Path(), "--by", "year"}).ExitCode, 2);
}

TEST_F(TCtlExportFixture, LocalCddbAndRecords) {
    TTempDir cddb;
    // Records go to a folder named after the lowercased genre, in files named after the DiscID;
    // only two of the three albums have a table of contents.
    const TProcessResult result = Ctl({"export-cddb", cddb.Path()});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_NE(result.Out.find("2 records written"), std::string::npos) << result.Out;
    EXPECT_EQ(ReadFileText(cddb.File("jazz/1c023a02")), LinesText(Expected[FirstID][2]));
    EXPECT_EQ(ReadFileText(cddb.File("rock/0d02a203")), LinesText(Expected[SecondID][2]));

    // Named albums only; one without a table of contents is counted, not written.
    TTempDir named;
    const TProcessResult some =
        Ctl({"export-cddb", named.Path(), std::to_string(NoTocID), std::to_string(FirstID)});
    ASSERT_EQ(some.ExitCode, 0) << some.Err;
    EXPECT_NE(some.Out.find("1 records written"), std::string::npos) << some.Out;
    EXPECT_NE(some.Out.find("1 albums without a table of contents skipped"), std::string::npos)
        << some.Out;
    EXPECT_TRUE(std::filesystem::exists(named.File("jazz/1c023a02")));
    // The rock folder exists but is empty, so the category folders are created even when no record
    // is written into them.
    EXPECT_TRUE(std::filesystem::is_empty(named.File("rock")));
    EXPECT_EQ(Ctl({"export-cddb", named.File("missing")}).ExitCode, 1);

    // xmcd prints to standard output the same record text that export kind 2 writes.
    const TProcessResult record = Ctl({"xmcd", std::to_string(SecondID)});
    ASSERT_EQ(record.ExitCode, 0) << record.Err;
    EXPECT_EQ(record.Out, LinesText(Expected[SecondID][2]));
    const TProcessResult noToc = Ctl({"xmcd", std::to_string(NoTocID)});
    EXPECT_EQ(noToc.ExitCode, 1);
    EXPECT_NE(noToc.Err.find("no table of contents"), std::string::npos) << noToc.Err;
    // An ID that names no album fails with 1.
    EXPECT_EQ(Ctl({"xmcd", "999"}).ExitCode, 1);
}

TEST_F(TCtlExportFixture, XmcdRecordInTheCharacterSetAsked) {
    {
        // This block reopens the library just long enough to add album 4242, then releases it the
        // same way SetUp does before any command runs.
        SetHomeOverride(Home.Path());
        InitializeGlobals(false);
        std::string error;
        ASSERT_TRUE(OpenAlbumDatabase({}, &error)) << error;
        auto album = AlbumFromDisc(1, 4242);
        album->Title = "Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5";
        AlbumDB->AddAlbum(*album);
        FinalizeGlobals();
        SetHomeOverride("");
    }
    // Without --charset, or with utf-8, the title bytes pass through unchanged. For other
    // character sets, each character that cannot be held becomes "?", and the count is reported on
    // stderr: one for windows-1252 and two for latin-1. The set's name is reported in lowercase.
    struct TCase {
        std::vector<std::string> Switch;
        std::string Title; // the DTITLE line's bytes
        std::string Err;
    } cases[] = {
        {{}, "Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5", ""},
        {{"--charset", "utf-8"}, "Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5", ""},
        {{"--charset", "windows-1252"},
         "Caf\xE9 \x96 ?",
         "1 character that windows-1252 cannot hold written as \"?\"\n"},
        {{"--charset", "Latin-1"},
         "Caf\xE9 ? ?",
         "2 characters that latin-1 cannot hold written as \"?\"\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"xmcd", "4242"};
        args.insert(args.end(), c.Switch.begin(), c.Switch.end());
        const TProcessResult result = Ctl(args);
        ASSERT_EQ(result.ExitCode, 0) << result.Err;
        EXPECT_NE(result.Out.find("\r\nDTITLE=Unknown / " + c.Title + "\r\n"), std::string::npos)
            << result.Out;
        EXPECT_EQ(result.Err, c.Err);
    }
    // An unknown character set or a missing value after --charset is a usage error.
    EXPECT_EQ(Ctl({"xmcd", "4242", "--charset", "ebcdic"}).ExitCode, 2);
    EXPECT_EQ(Ctl({"xmcd", "4242", "--charset"}).ExitCode, 2);
}

TEST_F(TCtlExportFixture, ParsesRecordFiles) {
    const std::string file =
        std::string(TUNORA_SOURCE_DIR) + "/tests/data/xmcd/latin1_multiline.xmcd";
    // --tracks sets how many tracks are read; track 4, absent from the file, comes out with empty
    // texts.
    const TProcessResult result = Ctl({"xmcd-parse", file, "--tracks", "4", "--category", "jazz"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    // The Latin-1 record is read into UTF-8 texts and printed as such.
    EXPECT_EQ(result.Out, "artist=Björk Guðmundsdóttir\n"
                          "title=Déjà Vu\n"
                          "genre=Jazz\n"
                          "revision=2\n"
                          "extd=Line one of the notes, long enough that the submitting program "
                          "had to \\nsplit it over two lines; tabs\\tand a backslash \\\\ "
                          "survive.\n"
                          "ttitle1=Café au lait\n"
                          "extt1=Gesang: Élise\n"
                          "ttitle2=Straße \\\\ Weg\n"
                          "extt2=\n"
                          "ttitle3=Part one Part two\n" // a title is one line
                          "extt3=Two lines\\nof notes\n"
                          "ttitle4=\n"
                          "extt4=\n");
    // Nothing is stored: the new artist does not reach the artists file.
    EXPECT_EQ(ReadFileText(Home.File("BANDS.BND")).find("Gu\xf0mundsd"), std::string::npos);
    EXPECT_EQ(ReadFileText(Home.File("BANDS.BND")).find("Gu\xC3\xB0mundsd"), std::string::npos);
    // --tracks is required and must be at least 1; a missing input file is a run-time failure.
    EXPECT_EQ(Ctl({"xmcd-parse", file}).ExitCode, 2);
    EXPECT_EQ(Ctl({"xmcd-parse", file, "--tracks", "0"}).ExitCode, 2);
    EXPECT_EQ(Ctl({"xmcd-parse", Home.File("missing"), "--tracks", "2"}).ExitCode, 1);
}

// Section names are album IDs in hex, matched without regard to case: abcdef1 is SecondID and 3E9
// is 1001, FirstID. Track keys start at 0.
TEST_F(TCtlExportFixture, ImportsCdPlayerIni) {
    WriteFileText(Home.File("CDPLAYER.INI"), "[abcdef1]\r\n"
                                             "artist=Imported Artist\r\n"
                                             "title=Imported Title\r\n"
                                             "0=First\r\n"
                                             "2=Third\r\n"
                                             "[3E9]\r\n"
                                             "1=Only the second\r\n");
    // The bare file name finds the file written into the data folder.
    const TProcessResult result = Ctl({"import-ini", "CDPLAYER.INI"});
    ASSERT_EQ(result.ExitCode, 0) << result.Err;
    // Only one album counts as imported: the 3E9 section, which has just a track entry, leaves
    // FirstID's artist and title as they were.
    EXPECT_NE(result.Out.find("1 albums imported"), std::string::npos) << result.Out;

    // The stored album carries the imported texts; the others are unchanged.
    const TProcessResult ini = Ctl({"export", "ini", Home.File("check.ini")});
    ASSERT_EQ(ini.ExitCode, 0) << ini.Err;
    const std::string text = ReadFileText(Home.File("check.ini"));
    // Track key 1 is absent from the section, so that track keeps its default title "Track 2".
    EXPECT_NE(text.find("[ABCDEF1]\r\nEntryType=1\r\nartist=Imported Artist\r\n"
                        "title=Imported Title\r\nnumtracks=3\r\n0=First\r\n1=Track 2\r\n"
                        "2=Third\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[3E9]\r\nEntryType=1\r\nartist=Beta Band\r\ntitle=Zebra Crossing\r\n"),
              std::string::npos)
        << text;
    // The imported artist name is added to the artists file.
    EXPECT_NE(ReadFileText(Home.File("BANDS.BND")).find("Imported Artist"), std::string::npos);

    // Named albums only; a missing file is an error.
    EXPECT_NE(Ctl({"import-ini", "CDPLAYER.INI", std::to_string(FirstID)}).Out.find("0 albums"),
              std::string::npos);
    EXPECT_EQ(Ctl({"import-ini", Home.File("nothing.ini")}).ExitCode, 1);
}

} // namespace
