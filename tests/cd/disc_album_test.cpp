// Discs that share a media identity: each gets an album of its own, is found again by its
// table of contents and is queried with it; albums stored before tables of contents were
// compared are still found. Real virtual drives holding cue images, the real library in a
// private folder, and for the query the CDDB test server and tunoractl.
#include "cd/PlaybackController.h"

#include "cd/DiscId.h"
#include "cd/support/ControllerTest.h"
#include "platform/Mci.h"
#include "platform/support/CdImage.h"
#include "support/CddbTestServer.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// Three discs of one media identity: with three tracks it sums the track starts (minutes,
// seconds and frames packed) and ignores the lead-out. B starts track 2 a second later and
// track 3 a second earlier than A, which keeps the identity and even the disc identifier; C
// has A's starts and a longer last track.
struct TSharedDisc {
    const char* Name;
    std::vector<TImageTrack> Tracks;
};
const std::vector<TSharedDisc> SharedDiscs = {
    {"a", {{1500}, {1500}, {1500}}},
    {"b", {{1575}, {1350}, {1575}}},
    {"c", {{1500}, {1500}, {3000}}},
};

// The offsets block a disc image must give: start frames, then the lead-out in seconds.
std::vector<std::int32_t> OffsetsOf(const TSharedDisc& disc) {
    std::vector<std::int32_t> offsets;
    std::int32_t at = 150;
    for (const auto& track : disc.Tracks) {
        offsets.push_back(at);
        at += track.Sectors;
    }
    offsets.push_back(at / 75);
    return offsets;
}

std::string Joined(const std::vector<std::int32_t>& values) {
    std::string text;
    for (const auto value : values)
        text += (text.empty() ? "" : " ") + std::to_string(value);
    return text;
}

class DiscAlbumTest : public TControllerTest {
protected:
    // One drive per shared disc: D holds A, E holds B, F holds C.
    void Make() {
        for (const auto& disc : SharedDiscs)
            images.push_back(WriteCdImage(dir.Path(), disc.Name, disc.Tracks));
        rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{}, images);
        OpenController("DEF", [this](TPlaybackController& controller) {
            // The hook the window fills with the CDDB query: what it would send.
            controller.StartQuery = [this] {
                queried.push_back({std::uint32_t(CurrentAlbum->DiscID), CurrentAlbum->TOC});
            };
        });
    }
    // Loads the disc of drive letter as a drive switch (or a refresh of the same drive) does.
    void Load(char letter) {
        if (c->CurrentDrive == letter)
            c->Refresh(false);
        else
            c->SelectDrive(letter);
        TPlayerRig::Deliver();
    }
    std::int32_t Identity() {
        long long value = 0;
        EXPECT_TRUE(TryStrToInt(CDPlayer->MediaIdentity(), value));
        return std::int32_t(value);
    }

    struct TQuery {
        std::uint32_t DiscId;
        std::vector<std::int32_t> Toc;
    };
    TTempDir dir;
    std::vector<std::string> images;
    std::vector<TQuery> queried;
};

TEST_F(DiscAlbumTest, DiscsSharingAnIdentityKeepAlbumsOfTheirOwn) {
    Make();
    Start();
    ASSERT_TRUE(CurrentAlbum);
    const std::int32_t identity = Identity();
    std::set<std::int32_t> keys;
    // First round: each disc is new, is queried with its own table of contents and gets
    // titles of its own; second round: each finds its own album again.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < SharedDiscs.size(); ++i) {
            const TSharedDisc& disc = SharedDiscs[i];
            SCOPED_TRACE(std::string("disc ") + disc.Name + " round " + std::to_string(round));
            if (round > 0 || i > 0)
                Load(char('D' + i));
            ASSERT_TRUE(CurrentAlbum);
            ASSERT_EQ(Identity(), identity) << "the discs must share their media identity";
            const std::uint32_t discId = ComputeDiscId(*CDPlayer);
            EXPECT_EQ(CurrentAlbum->TOC, OffsetsOf(disc));
            EXPECT_EQ(std::uint32_t(CurrentAlbum->DiscID), discId);
            const std::string title = std::string("Album ") + disc.Name;
            if (round == 0) {
                ASSERT_EQ(queried.size(), i + 1) << "a disc of its own is new and queried";
                EXPECT_EQ(queried.back().Toc, OffsetsOf(disc));
                EXPECT_EQ(queried.back().DiscId, discId);
                EXPECT_NE(CurrentAlbum->Title, "Album a");
                // The first disc keeps the identity as its key.
                if (i == 0) {
                    EXPECT_EQ(CurrentAlbum->ID, identity);
                }
                EXPECT_TRUE(keys.insert(CurrentAlbum->ID).second) << CurrentAlbum->ID;
                CurrentAlbum->Title = title;
                CurrentAlbum->Tracks.Track(1).Title = std::string(disc.Name) + " one";
                CurrentAlbum->SetModified();
            } else {
                EXPECT_EQ(queried.size(), SharedDiscs.size()) << "known discs are not queried";
                EXPECT_EQ(CurrentAlbum->Title, title);
                EXPECT_EQ(view.DiscTitle, title);
                EXPECT_EQ(CurrentAlbum->Tracks.Track(1).Title, std::string(disc.Name) + " one");
                EXPECT_EQ(keys.count(CurrentAlbum->ID), 1u);
                EXPECT_EQ(CurrentAlbum->ID == identity, i == 0);
            }
        }
    }
    EXPECT_EQ(AlbumDB->AlbumCount(), int(SharedDiscs.size()));
}

// Generated discs in groups of five sharing an identity (the lead-out moved, and in some an
// interior track start moved a second with the next one moved back): each is filed under a key
// of its own and found again with its own table of contents, also after an album before it
// in its chain of keys was deleted.
TEST_F(DiscAlbumTest, GeneratedDiscsSharingIdentitiesAreFiledApart) {
    rig = std::make_unique<TPlayerRig>(std::vector<TCdToc>{EvenDisc(3)});
    ASSERT_TRUE(OpenAlbumDatabase());
    CDPlayer->SetDriveLetter('D');
    CDPlayer->Open();
    std::mt19937 random(23013);
    std::vector<TCdToc> discs;
    for (int group = 0; group < 40; ++group) {
        TCdToc base;
        const int tracks = 3 + int(random() % 10);
        std::int32_t at = 150;
        for (int t = 0; t < tracks; ++t) {
            base.Tracks.push_back(TCdTrack{at, true});
            at += 1500 + std::int32_t(random() % 20000);
        }
        base.LeadOut = at;
        discs.push_back(base);
        for (int v = 1; v < 5; ++v) {
            TCdToc variant = base;
            variant.LeadOut += 75 * v;
            if (v % 2 == 0) {
                const std::size_t k = 1 + random() % std::size_t(tracks - 2);
                variant.Tracks[k].Start += 75;
                variant.Tracks[k + 1].Start -= 75;
                if (MciMediaIdentity(variant) != MciMediaIdentity(base))
                    variant.Tracks = base.Tracks;
            }
            ASSERT_EQ(MciMediaIdentity(variant), MciMediaIdentity(base));
            discs.push_back(variant);
        }
    }
    const auto offsetsOf = [](const TCdToc& toc) {
        std::vector<std::int32_t> offsets;
        for (const auto& track : toc.Tracks)
            offsets.push_back(track.Start);
        offsets.push_back(toc.LeadOut / 75);
        return offsets;
    };
    const auto find = [&](const TCdToc& toc) {
        rig->drives[0]->Insert(toc);
        long long identity = 0;
        EXPECT_TRUE(TryStrToInt(CDPlayer->MediaIdentity(), identity));
        return FindDiscAlbum(*CDPlayer, *AlbumDB, std::int32_t(identity));
    };
    std::vector<std::int32_t> keys;
    for (std::size_t i = 0; i < discs.size(); ++i) {
        TDiscAlbum found = find(discs[i]);
        ASSERT_TRUE(found.Album);
        ASSERT_TRUE(found.IsNew) << "disc " << i << " took album " << found.Album->Title;
        found.Album->Title = "disc " + std::to_string(i);
        AlbumDB->AddAlbum(*found.Album);
        keys.push_back(found.Album->ID);
    }
    EXPECT_EQ(std::set<std::int32_t>(keys.begin(), keys.end()).size(), discs.size());
    // The second disc of the first group leaves the library: those after it are still found.
    AlbumDB->DeleteAlbum(keys[1]);
    for (std::size_t i = discs.size(); i-- > 0;) {
        if (i == 1)
            continue;
        TDiscAlbum found = find(discs[i]);
        ASSERT_TRUE(found.Album);
        ASSERT_FALSE(found.IsNew) << "disc " << i;
        EXPECT_EQ(found.Album->Title, "disc " + std::to_string(i));
        EXPECT_EQ(found.Album->ID, keys[i]);
        EXPECT_EQ(found.Album->TOC, offsetsOf(discs[i]));
    }
    // Back again, it is new and takes the free key.
    TDiscAlbum again = find(discs[1]);
    ASSERT_TRUE(again.Album);
    EXPECT_TRUE(again.IsNew);
    EXPECT_EQ(again.Album->ID, keys[1]);
}

// The probe keys are fixed numbers that stored libraries rely on, and never an identity.
TEST(DiscAlbumKeyTest, KeysAreFixedAndAboveEveryIdentity) {
    EXPECT_EQ(DiscAlbumKey(1234567, 0x0c003c03u, 0), 1234567);
    std::set<std::int32_t> seen;
    for (int probe = 1; probe <= DiscAlbumProbes; ++probe) {
        const std::int32_t key = DiscAlbumKey(1234567, 0x0c003c03u, probe);
        EXPECT_GE(key, 0x40000000) << probe;
        EXPECT_TRUE(seen.insert(key).second) << probe;
        EXPECT_NE(key, DiscAlbumKey(1234567, 0x0c005003u, probe)) << probe;
    }
    EXPECT_EQ(DiscAlbumKey(1234567, 0x0c003c03u, 1), 1286781076);
    // The largest identity a disc can have: 99 tracks starting at 99:59:74.
    TCdToc toc;
    for (int t = 0; t < 99; ++t)
        toc.Tracks.push_back(TCdTrack{99 * 4500 + 59 * 75 + 74, true});
    toc.LeadOut = 100 * 4500;
    EXPECT_LT(MciMediaIdentity(toc), 0x40000000u);
}

// Albums stored under the identity before: those without a table of contents are found as
// before (and learn the disc's) unless what they hold shows another disc; a stored table of
// contents must be the disc's.
TEST_F(DiscAlbumTest, AnOldLibrarysAlbumIsFoundWhenItCanBeTheDiscs) {
    enum class TToc { None, Own, Other };
    struct Case {
        const char* Name;
        TToc Toc;
        std::uint32_t DiscId; // 1: the disc's own
        int TrackCount;
        bool Found;
    } cases[] = {
        {"no table of contents", TToc::None, 0, 3, true},
        {"no table of contents, the disc identifier", TToc::None, 1, 3, true},
        {"the disc's table of contents", TToc::Own, 1, 3, true},
        {"another disc identifier", TToc::None, 0x0c005003u, 3, false},
        {"another track count", TToc::None, 0, 4, false},
        {"another table of contents", TToc::Other, 1, 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        images.clear();
        queried.clear();
        Make();
        const std::int32_t identity = Identity();
        const std::vector<std::int32_t> own = OffsetsOf(SharedDiscs[0]);
        TAlbumEntry old;
        old.ID = old.StoredID = identity;
        old.Title = "Old album";
        old.DiscID = std::int32_t(k.DiscId == 1 ? ComputeDiscId(*CDPlayer) : k.DiscId);
        old.SetFlag(AlbumFlags::HasTracks, true);
        old.TrackCount = std::uint16_t(k.TrackCount);
        for (int n = 1; n <= k.TrackCount; ++n) {
            old.Tracks.Add().Number = std::uint16_t(n);
            old.Tracks.Track(n).Title = "Old " + std::to_string(n);
            old.Tracks.SetSelected(n, true);
        }
        old.Tracks.SelectedToPlayOrder();
        std::vector<std::int32_t> stored;
        if (k.Toc != TToc::None) {
            stored = k.Toc == TToc::Own ? own : OffsetsOf(SharedDiscs[1]);
            old.SetFlag(AlbumFlags::HasTOC, true);
            old.TOC = stored;
        }
        AlbumDB->AddAlbum(old);
        ASSERT_TRUE(AlbumDB->Maintain());

        Start();
        ASSERT_TRUE(CurrentAlbum);
        EXPECT_EQ(CurrentAlbum->ID == identity, k.Found);
        EXPECT_EQ(CurrentAlbum->Title == "Old album", k.Found) << CurrentAlbum->Title;
        EXPECT_EQ(queried.empty(), k.Found);
        EXPECT_TRUE(CurrentAlbum->HasFlag(AlbumFlags::HasTOC));
        EXPECT_EQ(CurrentAlbum->TOC, own) << "the album carries the disc's table of contents";
        if (!k.Found && !queried.empty()) {
            EXPECT_EQ(queried.back().Toc, own);
        }
        // Stored as the controller leaves it; the old album stays whole either way.
        c->ReleaseAlbum();
        const auto kept = AlbumDB->GetAlbum(identity);
        EXPECT_EQ(kept->Title, "Old album");
        EXPECT_EQ(kept->TOC, k.Found ? own : stored);
        EXPECT_EQ(AlbumDB->AlbumCount(), k.Found ? 1 : 2);
        TearDown();
    }
}

// tunoractl cddb query sends each disc's own table of contents and files each disc apart.
TEST_F(DiscAlbumTest, TheQueryOfADiscSendsItsOwnTableOfContents) {
    for (const auto& disc : SharedDiscs)
        images.push_back(WriteCdImage(dir.Path(), disc.Name, disc.Tracks));
    TTempDir home;
    const auto ctl = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all;
        for (const auto& image : images)
            all.insert(all.end(), {"--cd", image});
        all.insert(all.end(), args.begin(), args.end());
        return TCtl(home.Path())(all, {{"TUNORA_VIRTUAL_CD", UnsetVariable}});
    };
    TCddbTestServer server;
    ASSERT_TRUE(server.Running());
    ASSERT_EQ(ctl({"settings", "set", "Settings", "Timeout", "2"}).ExitCode, 0);
    const std::string entry = "127.0.0.1 cddbp " + std::to_string(server.CddbpPort()) + " -  test";
    std::vector<std::string> identities, ids;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < SharedDiscs.size(); ++i) {
            const TSharedDisc& disc = SharedDiscs[i];
            SCOPED_TRACE(std::string("disc ") + disc.Name + " round " + std::to_string(round));
            const std::string drive(1, char('D' + i));
            const std::string discId = Trim(ctl({"cd", "discid", "--drive", drive}).Out);
            ASSERT_EQ(discId.size(), 8u);
            identities.push_back(Trim(ctl({"cd", "identity", "--drive", drive}).Out));
            ASSERT_EQ(identities.back(), identities.front());
            const std::string offsets = Joined(OffsetsOf(disc));
            std::string record = "# xmcd\n#\n# Track frame offsets:\n";
            for (std::size_t t = 0; t + 1 < OffsetsOf(disc).size(); ++t)
                record += "#\t" + std::to_string(OffsetsOf(disc)[t]) + "\n";
            record += "#\n# Disc length: " + std::to_string(OffsetsOf(disc).back()) +
                      " seconds\n#\n# Revision: 2\n#\nDISCID=" + discId +
                      "\nDTITLE=Band / Record " + discId +
                      "\nTTITLE0=One\nTTITLE1=Two\nTTITLE2=Three\nEXTD=\nEXTT0=\nEXTT1=\n"
                      "EXTT2=\nPLAYORDER=\n";
            server.AddRecord("rock", discId, record);
            const std::size_t before = server.Log().size();
            const auto result = ctl({"cddb", "query", "--drive", drive, "--server", entry});
            ASSERT_EQ(result.ExitCode, 0) << result.Err;
            const std::string sent = server.Log().substr(before);
            EXPECT_NE(sent.find("cddb query " + discId + " 3 " + offsets + "\n"), std::string::npos)
                << sent;
            EXPECT_NE(result.Out.find("Title: Record " + discId + "\n"), std::string::npos)
                << result.Out;
            EXPECT_NE(result.Out.find("Table of contents: " + offsets + "\n"), std::string::npos)
                << result.Out;
            const auto at = result.Out.find("ID: ");
            ASSERT_NE(at, std::string::npos) << result.Out;
            const std::string id = result.Out.substr(at + 4, result.Out.find('\n', at) - at - 4);
            if (round == 0) {
                EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id;
                ids.push_back(id);
            } else {
                EXPECT_EQ(id, ids[i]) << "queried again, the disc keeps its album";
            }
        }
    }
    EXPECT_EQ(ids.front(), identities.front());
    const std::string list = ctl({"db", "list"}).Out;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;
}

} // namespace
