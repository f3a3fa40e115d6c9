// The MusicBrainz disc identifier against Debian's libdiscid, an independent implementation,
// on generated tables of contents, and the audio session of Enhanced CDs.
#include "cddb/MusicBrainzDiscID.h"

#include <discid/discid.h>

#include <gtest/gtest.h>

#include <random>

namespace {

struct TLibDiscId {
    DiscId* disc = discid_new();
    ~TLibDiscId() { discid_free(disc); }
    std::string Id(const TMusicBrainzToc& toc, std::string& tocText) {
        // Slot 0 takes the lead-out and slot n the start of track n. A disc whose first track is 5
        // therefore leaves slots 1 to 4 at zero.
        int offsets[100] = {};
        offsets[0] = toc.LeadOut;
        for (std::size_t i = 0; i < toc.Offsets.size(); ++i)
            offsets[toc.FirstTrack + int(i)] = toc.Offsets[i];
        if (!discid_put(disc, toc.FirstTrack, toc.LastTrack, offsets))
            return "refused: " + std::string(discid_get_error_msg(disc));
        tocText = discid_get_toc_string(disc);
        return discid_get_id(disc);
    }
};

// MusicBrainzTocText joins its numbers with '+', and libdiscid's TOC string uses blanks:
// "1+3+60000+150" becomes "1 3 60000 150".
std::string Spaced(std::string text) {
    for (char& c : text)
        if (c == '+')
            c = ' ';
    return text;
}

} // namespace

TEST(MusicBrainzDiscIDTest, AgreesWithLibdiscidOnGeneratedDiscs) {
    // A fixed seed gives the same 2000 discs on every run, so the disc number printed with a
    // failure reproduces it.
    std::mt19937 random(20261213);
    TLibDiscId reference;
    for (int disc = 0; disc < 2000; ++disc) {
        const int tracks = std::uniform_int_distribution<int>(1, 99)(random);
        // Every seventh disc starts at a later track number, at most 100 - tracks so the last
        // track stays within 99; with 99 tracks only 1 is left.
        const int first =
            disc % 7 == 0 ? std::uniform_int_distribution<int>(1, 100 - tracks)(random) : 1;
        std::vector<std::int32_t> starts;
        // Every fifth disc has its first track at frame 182 rather than 150.
        std::int32_t at = disc % 5 == 0 ? 182 : 150;
        for (int t = 0; t < tracks; ++t) {
            starts.push_back(at);
            // up to 80 minutes in all, as a CD holds
            at += std::uniform_int_distribution<std::int32_t>(1, 359000 / tracks)(random);
        }
        // After the loop, at lies one track length past the last start and serves as the lead-out.
        // Each step is at most 359000 / tracks frames, so the lead-out stays below 359150.
        const auto toc = MusicBrainzTocOf(starts, {}, at, first);
        ASSERT_TRUE(toc) << disc;
        std::string referenceToc;
        ASSERT_EQ(MusicBrainzDiscID(*toc), reference.Id(*toc, referenceToc)) << disc;
        EXPECT_EQ(Spaced(MusicBrainzTocText(*toc)), referenceToc) << disc;
        EXPECT_EQ(MusicBrainzDiscID(*toc).size(), 28u);
    }
}

TEST(MusicBrainzDiscIDTest, AudioSessionOfTheDisc) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> starts;
        std::vector<bool> data;
        std::int32_t leadOut;
        std::optional<std::string> toc;
    } cases[] = {
        {"audio only", {150, 20000, 40000}, {}, 60000, "1+3+60000+150+20000+40000"},
        // the data session starts 11,400 frames after the audio session's lead-out
        {"enhanced CD", {150, 20000, 40000}, {false, false, true}, 60000, "1+2+28600+150+20000"},
        {"two data tracks at the end",
         {150, 20000, 40000, 45000},
         {false, false, true, true},
         60000,
         "1+2+28600+150+20000"},
        {"data only", {150}, {true}, 60000, std::nullopt},
        {"starts that fall", {150, 20000, 19000}, {}, 60000, std::nullopt},
        {"lead-out before the last start", {150, 20000}, {}, 20000, std::nullopt},
        {"data track too close to the audio", {150, 10000}, {false, true}, 60000, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without data flags every track is audio. For the enhanced CD the data track at 40000
        // gives an audio lead-out of 40000 - 11400 = 28600. A data track at 10000 would put that
        // lead-out before the audio's own start, so no table results.
        const auto toc = MusicBrainzTocOf(c.starts, c.data, c.leadOut);
        ASSERT_EQ(toc.has_value(), c.toc.has_value()) << c.name;
        if (toc) {
            EXPECT_EQ(MusicBrainzTocText(*toc), *c.toc) << c.name;
        }
    }
    EXPECT_FALSE(MusicBrainzTocOf(std::vector<std::int32_t>(100, 0), {}, 1));
}

// The examples the disc ID documentation publishes: a six-track disc and a fifteen-track one,
// with their identifiers; libdiscid gives the same.
TEST(MusicBrainzDiscIDTest, PublishedExamples) {
    struct Case {
        std::vector<std::int32_t> starts;
        std::int32_t leadOut;
        std::string id;
    } cases[] = {
        {{150, 15363, 32314, 46592, 63414, 80489}, 95462, "49HHV7Eb8UKF3aQiNmu1GR8vKTY-"},
        {{150, 18791, 34817, 56500, 77156, 106244, 125879, 149935, 169035, 186060, 205979, 230292,
          246809, 265764, 289629},
         325882,
         "MUtMmKN402WPj3_VFsgUelxpc8U-"},
    };
    TLibDiscId reference;
    for (const Case& c : cases) {
        const auto toc = MusicBrainzTocOf(c.starts, {}, c.leadOut);
        ASSERT_TRUE(toc);
        EXPECT_EQ(MusicBrainzDiscID(*toc), c.id);
        std::string referenceToc;
        // The published identifier is checked against both implementations.
        EXPECT_EQ(reference.Id(*toc, referenceToc), c.id);
    }
}
