// The reader of real drives, run on a cue/BIN image through libcdio's image driver: the same
// calls read a disc's sectors.
#include "platform/CdSectorReader.h"
#include "platform/VirtualCdDrive.h"

#include "platform/support/ToneImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path, long long offset, long long size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    return bytes;
}

TEST(CdioSectorReader, ReadsTheImageSectorsTheTableAndTheFlags) {
    TTempDir dir;
    const std::string cue = WriteToneImage(dir.Path(), "disc", {{100}, {60, true}, {40}});
    const std::string bin = dir.File("disc.bin");
    for (TCdReadMode mode : {TCdReadMode::Plain, TCdReadMode::Paranoia}) {
        SCOPED_TRACE(int(mode));
        std::string error;
        auto reader = MakeCdioSectorReader(cue, mode, error);
        ASSERT_TRUE(reader) << error;
        // The table of contents is the one our own cue parser finds.
        const TCueSheet sheet = ParseCueSheet(cue);
        std::vector<std::int32_t> starts;
        for (const auto& track : sheet.Toc.Tracks)
            starts.push_back(track.Start);
        starts.push_back(sheet.Toc.LeadOut);
        EXPECT_EQ(reader->TrackStarts(), starts);
        EXPECT_EQ(reader->PreEmphasis(), (std::vector<bool>{false, true, false}));
        // Stretches at the start, across track boundaries, and at the end of the disc.
        const std::pair<std::int32_t, int> reads[] = {{150, 1}, {150, 27}, {240, 30},
                                                      {249, 2}, {300, 27}, {349, 1}};
        for (const auto& [frame, count] : reads) {
            std::vector<std::uint8_t> sectors(std::size_t(count) * CdSectorBytes);
            ASSERT_TRUE(reader->Read(frame, count, sectors.data())) << frame;
            EXPECT_TRUE(sectors == FileBytes(bin, (frame - 150LL) * CdSectorBytes,
                                             (long long)count * CdSectorBytes))
                << frame;
        }
        std::vector<std::uint8_t> sector(CdSectorBytes);
        EXPECT_FALSE(reader->Read(100, 1, sector.data())); // before the first track
    }
}

TEST(CdioSectorReader, SourcesWithoutAudioFailWithAReason) {
    TTempDir dir;
    std::string error;
    EXPECT_FALSE(MakeCdioSectorReader(dir.File("missing.cue"), TCdReadMode::Plain, error));
    EXPECT_NE(error.find("missing.cue"), std::string::npos) << error;
}

// A reader over an image whose sectors fail a given number of times before they read.
class TFlakyReader : public TCdSectorReader {
public:
    TFlakyReader(TCdSectorReader& image, std::map<std::int32_t, int> failures)
        : m_image(image), m_failures(std::move(failures)) {}
    bool Read(std::int32_t frame, int count, std::uint8_t* out) override {
        ++Reads;
        bool fail = false;
        for (int i = 0; i < count; ++i) {
            auto it = m_failures.find(frame + i);
            if (it != m_failures.end() && it->second > 0) {
                --it->second;
                fail = true;
            }
        }
        return !fail && m_image.Read(frame, count, out);
    }
    std::vector<std::int32_t> TrackStarts() override { return m_image.TrackStarts(); }
    std::vector<bool> PreEmphasis() override { return m_image.PreEmphasis(); }
    int Reads = 0;

private:
    TCdSectorReader& m_image;
    std::map<std::int32_t, int> m_failures;
};

TEST(ReadSectorsConcealed, RetriesABoundedNumberOfTimesThenMutesTheSector) {
    TTempDir dir;
    const std::string cue = WriteToneImage(dir.Path(), "disc", {{50}});
    std::string error;
    auto image = MakeCdioSectorReader(cue, TCdReadMode::Plain, error);
    ASSERT_TRUE(image) << error;
    const auto bytes = FileBytes(dir.File("disc.bin"), 10LL * CdSectorBytes, 5LL * CdSectorBytes);
    struct {
        std::map<std::int32_t, int> Failures; // frame -> failing reads
        int Retries;
        int Concealed;
        std::vector<int> Muted; // sectors of the five that come back as silence
    } cases[] = {
        {{}, 3, 0, {}},
        {{{162, 1}}, 3, 0, {}},               // the batch fails, the sector reads on its first try
        {{{162, 4}}, 3, 0, {}},               // batch + 3 retries fail, the last retry reads
        {{{162, 5}}, 3, 1, {2}},              // one failure too many: muted
        {{{160, 9}, {164, 9}}, 0, 2, {0, 4}}, // no retries at all
    };
    for (const auto& c : cases) {
        TFlakyReader reader(*image, c.Failures);
        std::vector<std::uint8_t> out(5 * CdSectorBytes, 0xAA);
        EXPECT_EQ(ReadSectorsConcealed(reader, 160, 5, c.Retries, out.data()), c.Concealed);
        for (int s = 0; s < 5; ++s) {
            const bool muted = std::find(c.Muted.begin(), c.Muted.end(), s) != c.Muted.end();
            const auto* got = out.data() + s * CdSectorBytes;
            if (muted)
                EXPECT_TRUE(std::all_of(got, got + CdSectorBytes, [](auto b) { return b == 0; }));
            else
                EXPECT_EQ(std::memcmp(got, bytes.data() + s * CdSectorBytes, CdSectorBytes), 0)
                    << s;
        }
    }
}

} // namespace
