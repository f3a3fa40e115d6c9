/*
 * Reads CD audio sectors through libcdio by absolute frame, which runs LeadIn ahead of libcdio's
 * sector numbers (LSNs). Open reads the table of contents once into per-track vectors, and the
 * accessors return copies of them. Read then goes either through a paranoia handle, which keeps a
 * sequential position, or straight to libcdio. ReadSectorsConcealed builds on Read: it tries a
 * whole batch first and falls back to per-sector retries.
 */
#include "platform/CdSectorReader.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <cstring>
#include <mutex>

namespace {

constexpr std::int32_t LeadIn = 150;

// call_once installs the no-op log handler a single time, even when readers are opened from
// several threads; libcdio messages are then discarded.
void QuietCdio() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler([](cdio_log_level_t, const char*) {}); });
}

class TCdioSectorReader : public TCdSectorReader {
public:
    // Releases in reverse order of creation: the cdda handle is closed without freeing m_cdio,
    // which is destroyed last on its own.
    ~TCdioSectorReader() override {
        if (m_paranoia)
            cdio_paranoia_free(m_paranoia);
        if (m_cdda)
            cdio_cddap_close_no_free_cdio(m_cdda);
        if (m_cdio)
            cdio_destroy(m_cdio);
    }

    bool Open(const std::string& source, TCdReadMode mode, std::string& error) {
        QuietCdio();
        m_cdio = cdio_open(source.c_str(), DRIVER_UNKNOWN);
        if (!m_cdio) {
            error = "libcdio cannot open " + source;
            return false;
        }
        const track_t first = cdio_get_first_track_num(m_cdio);
        const track_t count = cdio_get_num_tracks(m_cdio);
        if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
            error = "no table of contents on " + source;
            return false;
        }
        bool anyAudio = false;
        for (track_t t = first; t < first + count; ++t) {
            const lsn_t start = cdio_get_track_lsn(m_cdio, t);
            const lsn_t pregap = cdio_get_track_pregap_lsn(m_cdio, t);
            // An LSN of 1000 is stored as frame 1150.
            m_starts.push_back(start + LeadIn);
            // A pregap is kept only when it is valid and lies before its track's start. For
            // example, start 1000 and pregap 850 give 1000 here; a pregap at or past the start
            // gives -1.
            m_pregaps.push_back(
                pregap != CDIO_INVALID_LSN && pregap >= 0 && pregap < start ? pregap + LeadIn : -1);
            m_preEmphasis.push_back(cdio_get_track_preemphasis(m_cdio, t) == CDIO_TRACK_FLAG_TRUE);
            const bool audio = cdio_get_track_format(m_cdio, t) == TRACK_FORMAT_AUDIO;
            m_audio.push_back(audio);
            anyAudio = anyAudio || audio;
        }
        // The lead-out is appended, so m_starts has one entry more than the track vectors. Track i
        // spans m_starts[i] up to m_starts[i+1].
        m_starts.push_back(cdio_get_track_lsn(m_cdio, CDIO_CDROM_LEADOUT_TRACK) + LeadIn);
        if (!anyAudio) {
            error = source + " holds no audio track";
            return false;
        }
        // If paranoia cannot be set up, the cdda handle is dropped and Open still succeeds, so
        // reads fall back to plain sector reads.
        if (mode == TCdReadMode::Paranoia) {
            m_cdda = cdio_cddap_identify_cdio(m_cdio, CDDA_MESSAGE_FORGETIT, nullptr);
            if (m_cdda && cdio_cddap_open(m_cdda) == 0) {
                m_paranoia = cdio_paranoia_init(m_cdda);
                // Full checking, but a sector that stays unreadable is skipped (concealed by
                // paranoia) rather than retried for ever.
                cdio_paranoia_modeset(m_paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
            } else if (m_cdda) {
                cdio_cddap_close_no_free_cdio(m_cdda);
                m_cdda = nullptr;
            }
        }
        return true;
    }

    bool Read(std::int32_t frame, int count, std::uint8_t* out) override {
        // A frame below LeadIn would map to a negative LSN, so it is refused.
        if (frame < LeadIn || count <= 0)
            return false;
        if (m_paranoia)
            return ReadParanoia(frame, count, out);
        return cdio_read_audio_sectors(m_cdio, out, lsn_t(frame - LeadIn), std::uint32_t(count)) ==
               DRIVER_OP_SUCCESS;
    }

    void SetSpeed(int speed) override {
        // 0 asks for the drive's fastest speed, which is also its own default.
        cdio_set_speed(m_cdio, speed > 0 ? speed : -1);
    }

    std::vector<std::int32_t> TrackStarts() override { return m_starts; }
    std::vector<bool> PreEmphasis() override { return m_preEmphasis; }
    std::vector<std::int32_t> PregapStarts() override { return m_pregaps; }
    std::vector<bool> AudioTracks() override { return m_audio; }

    std::string DriveModel() override {
        cdio_hwinfo_t info{};
        // Images and drives without hardware info give an empty model.
        if (cdio_get_driver_id(m_cdio) == DRIVER_BINCUE || !cdio_get_hwinfo(m_cdio, &info))
            return {};
        std::string vendor(info.psz_vendor), model(info.psz_model);
        // The vendor and model fields can carry trailing padding spaces or NULs, so those are
        // stripped.
        const auto trim = [](std::string& text) {
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
                text.pop_back();
        };
        trim(vendor);
        trim(model);
        return vendor.empty() ? model : vendor + " " + model;
    }

private:
    // m_next is the LSN paranoia will deliver next, so a read that continues the previous one
    // skips the seek.
    bool ReadParanoia(std::int32_t frame, int count, std::uint8_t* out) {
        const lsn_t lsn = lsn_t(frame - LeadIn);
        if (lsn != m_next)
            cdio_paranoia_seek(m_paranoia, lsn, SEEK_SET);
        for (int i = 0; i < count; ++i) {
            // The retries of the caller handle what paranoia gives up on.
            const std::int16_t* sector = cdio_paranoia_read_limited(m_paranoia, nullptr, 3);
            if (!sector) {
                // After a failure the position is unknown, so the next read must seek.
                m_next = -1;
                return false;
            }
            // out must hold count * CdSectorBytes bytes.
            std::memcpy(out + std::size_t(i) * CdSectorBytes, sector, CdSectorBytes);
        }
        m_next = lsn + count;
        return true;
    }

    CdIo_t* m_cdio = nullptr;
    cdrom_drive_t* m_cdda = nullptr;
    cdrom_paranoia_t* m_paranoia = nullptr;
    // -1 means no read has succeeded yet, or the last one failed.
    lsn_t m_next = -1;
    std::vector<std::int32_t> m_starts;
    std::vector<std::int32_t> m_pregaps; // INDEX 00 of each track, -1 when unknown
    std::vector<bool> m_preEmphasis;
    std::vector<bool> m_audio;
};

} // namespace

std::unique_ptr<TCdSectorReader> MakeCdioSectorReader(const std::string& source, TCdReadMode mode,
                                                      std::string& error) {
    auto reader = std::make_unique<TCdioSectorReader>();
    if (!reader->Open(source, mode, error))
        return nullptr;
    return reader;
}

// Returns 0 when the whole batch reads at once. Otherwise every sector gets 1 + retries single
// reads, and those reads overwrite whatever the failed batch left.
int ReadSectorsConcealed(TCdSectorReader& reader, std::int32_t frame, int count, int retries,
                         std::uint8_t* out) {
    if (reader.Read(frame, count, out))
        return 0;
    // One sector at a time, so that a bad sector costs only itself.
    int concealed = 0;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* sector = out + std::size_t(i) * CdSectorBytes;
        bool ok = false;
        // With retries = 2, a sector is tried at most three times before it is zeroed.
        for (int attempt = 0; attempt <= retries && !ok; ++attempt)
            ok = reader.Read(frame + i, 1, sector);
        if (!ok) {
            std::memset(sector, 0, CdSectorBytes);
            ++concealed;
        }
    }
    return concealed;
}
