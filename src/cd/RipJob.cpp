/*
 * Rips the audio tracks of a CD to FLAC files and checks them against the AccurateRip database; it
 * also builds tags and file names from the album record and reads drive offsets from the settings.
 * TRipJob::Run reads the table of contents and builds one unit per wanted track. It then checks
 * every file name before reading, asks the database, and reads each unit through ReadUnit and
 * ReadRaw: once for a test pass when that option is on, and once to write the file. Every file is
 * written under a ".part" name and renamed only after all tracks, the cue sheet and the log are
 * written; a failure before that removes the ".part" files. ExitCode reduces the result to 0, 4 or
 * 1.
 */
#include "cd/RipJob.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/MusicBrainzLookup.h"
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "foundation/Version.h"
#include "net/HttpProt.h"
#include "platform/Paths.h"

#include <QTimer>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "samples are handed to zlib's CRC as the disc's little-endian bytes");

namespace {

// Table of contents addresses include the 150-frame (two-second) lead-in, so address 150 is sample
// 0 in every sample position below.
constexpr std::int32_t LeadIn = 150;
// Stereo samples per 2352-byte audio sector: 44100 / 75.
constexpr std::int64_t SectorSamples = 588;
// Each read covers up to 32 sectors, which is 18816 samples.
constexpr int ChunkSectors = 32;
constexpr std::size_t MaxAnswerBytes = 1 << 20; // a database answer is a few kilobytes

std::string Hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", unsigned(value));
    return text;
}

std::string TwoDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // Rounds toward minus infinity, so a negative sample index falls in a negative sector:
    // FloorDiv(-1, 588) is -1, while FloorDiv(587, 588) is 0.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The answer of the database for the disc: the body on success, "" with why on failure; 404
// sets notFound.
bool FetchAnswer(const std::string& url, int timeout, const std::function<bool()>& cancelled,
                 std::string& body, bool& notFound, std::string& why) {
    THttpCli http;
    http.URL = url;
    http.Timeout = timeout;
    http.Agent = "Tunora/" + std::string(ProgramVersion.Version);
    bool tooLong = false;
    // Each piece of the answer is appended to the body; a piece that would take the body past
    // MaxAnswerBytes aborts the request and marks it too long instead.
    http.OnDocData = [&](THttpCli* sender, const char* data, int len) {
        if (body.size() + std::size_t(len) > MaxAnswerBytes) {
            tooLong = true;
            sender->Abort();
            return;
        }
        body.append(data, std::size_t(len));
    };
    // A cancel must not wait for a slow or silent server: the request is watched while it runs.
    bool aborted = false;
    QTimer watch;
    watch.setInterval(100);
    // Every 100 ms the watch asks cancelled, and it aborts the request at most once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!aborted && cancelled()) {
            aborted = true;
            http.Abort();
        }
    });
    watch.start();
    bool ok = false;
    try {
        ok = http.Get();
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    // The checks run in a fixed order. An abort by cancel wins over everything else. A 404 is
    // noted whatever follows. Then comes an overlong answer, and last a failed request.
    if (aborted) {
        why = "cancelled";
        return false;
    }
    notFound = http.StatusCode() == 404;
    if (tooLong) {
        why = "the answer is too long to be one";
        return false;
    }
    if (!ok) {
        // The reason reads like "503 Service Unavailable" when a status came back; otherwise it is
        // the client's reason phrase, or "no answer" when that is empty.
        why = http.StatusCode() > 0
                  ? std::to_string(http.StatusCode()) + " " + http.ReasonPhrase()
                  : (http.ReasonPhrase().empty() ? std::string("no answer") : http.ReasonPhrase());
        return false;
    }
    return true;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // True only when the stream is still good after the flush, so a file that could not be opened
    // also fails.
    return bool(out);
}

} // namespace

// ---- tags, names, settings

TRipAlbum RipAlbumOf(const TAlbumEntry& album, const TBands* bands, const TMusicCategories* genres,
                     const TPictureConverter& convert) {
    TRipAlbum rip;
    rip.Title = album.Title;
    // Negative IDs stand for none; an ID that is not found leaves the artist or genre empty.
    if (bands && album.ArtistID >= 0)
        if (const auto* band = bands->FindByID(album.ArtistID))
            rip.Artist = band->Name;
    if (genres && album.GenreID >= 0)
        if (const auto* genre = genres->FindByID(album.GenreID))
            rip.Genre = genre->Name;
    if (album.Year > 0)
        rip.Date = std::to_string(album.Year);
    // The notes, with their line breaks as one reader of tags expects them.
    std::string notes = album.ExtendedData;
    for (std::size_t at = 0; (at = notes.find("\r\n", at)) != std::string::npos;)
        notes.replace(at, 2, "\n");
    // Notes that are only blanks give no comment at all.
    rip.Comment = Trimmed(notes) == "" ? "" : notes;
    for (int i = 1; i <= album.Tracks.Count(); ++i) {
        const TTrackEntry* track = &album.Tracks.Track(i);
        rip.TrackTitles.push_back(track ? track->Title : "Track " + std::to_string(i));
        std::string artist;
        // A track's artist is filled in only when its ID differs from the album's, so tracks by
        // the album artist leave it empty.
        if (track && bands && track->ArtistID >= 0 && track->ArtistID != album.ArtistID)
            if (const auto* band = bands->FindByID(track->ArtistID))
                artist = band->Name;
        rip.TrackArtists.push_back(artist);
        rip.TrackSeconds.push_back(track ? MinSecToSeconds(track->Length) : 0);
    }
    // The picture is converted only when a converter is given and the album has a picture.
    if (convert && !album.Picture.Empty())
        rip.Picture = convert(album.Picture.Data());
    const TMusicBrainzIDs ids = LoadMusicBrainzIDs(DataFolderPath(), album.ID, album.DiscID);
    rip.MusicBrainzAlbumId = ids.Release;
    rip.MusicBrainzTrackIds = ids.Recordings;
    return rip;
}

namespace {

// The entries of a "MODEL=OFFSET;..." list in order, each with whether it names model.
template <class TVisit>
void ForEachOffsetEntry(const std::string& list, const std::string& model, TVisit visit) {
    // Names compare ignoring case and surrounding blanks, and the last "=" splits an entry: in
    // "ABC=6; xyz = -30", model "XYZ" matches the second entry, with number "-30".
    const std::string wanted = Lower(Trimmed(model));
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(';', at);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(at, end - at);
        const std::size_t eq = entry.rfind('=');
        const bool named = eq != std::string::npos && Lower(Trimmed(entry.substr(0, eq))) == wanted;
        visit(entry, named, named ? Trimmed(entry.substr(eq + 1)) : std::string());
        at = end + 1;
    }
}

} // namespace

int ReadOffsetOfModel(const std::string& list, const std::string& model) {
    int found = 0;
    bool done = false;
    // The first entry that names the model and has a number that parses completely and lies within
    // 100 sectors (58800 samples) wins. An entry like "30x", or one without "=", is passed over; 0
    // comes back when none qualifies.
    ForEachOffsetEntry(list, model, [&](const std::string&, bool named, const std::string& number) {
        if (!named || done)
            return;
        try {
            std::size_t used = 0;
            const int offset = std::stoi(number, &used);
            if (used == number.size() && std::abs(offset) <= 100 * 588) {
                found = offset;
                done = true;
            }
        } catch (const std::exception&) {
        }
    });
    return found;
}

std::string ListWithReadOffset(const std::string& list, const std::string& model, int offset) {
    std::string kept;
    // Every entry for the model and every blank entry is dropped. Then model=offset is appended
    // unless the offset is 0 or the model is blank: "A=6;B=1" with B and 12 gives "A=6;B=12", and
    // with 0 gives "A=6".
    ForEachOffsetEntry(list, model,
                       [&kept](const std::string& entry, bool named, const std::string&) {
                           if (!named && !Trimmed(entry).empty())
                               kept += (kept.empty() ? "" : ";") + entry;
                       });
    if (offset != 0 && !Trimmed(model).empty())
        kept += (kept.empty() ? "" : ";") + Trimmed(model) + "=" + std::to_string(offset);
    return kept;
}

TRipOptions RipOptionsFromSettings(TRegSettings& settings, const std::string& driveModel) {
    TRipOptions options;
    options.ReadOffset = ReadOffsetOfModel(settings.Read(Setting::DriveReadOffsets), driveModel);
    options.ReadRetries = settings.ReadWithin(Setting::ReadRetries);
    options.ReadSpeed = settings.ReadWithin(Setting::ReadSpeed);
    options.Compression = settings.ReadWithin(Setting::RipCompression);
    options.Template = settings.Read(Setting::RipFileTemplate);
    options.Folder = settings.Read(Setting::RipFolder);
    options.TestAndCopy = settings.Read(Setting::RipTestAndCopy);
    options.AccurateRipServer = settings.Read(Setting::AccurateRipServer);
    options.TimeoutSeconds = settings.ReadWithin(Setting::TimeOut);
    return options;
}

std::string SafeFileNamePart(const std::string& text) {
    std::string part;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        part += u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c) ? '_' : c;
    }
    const auto first = part.find_first_not_of(". ");
    part = first == std::string::npos ? "" : part.substr(first);
    while (!part.empty() && (part.back() == '.' || part.back() == ' '))
        part.pop_back();
    // Beyond 200 bytes the cut moves back past UTF-8 continuation bytes (10xxxxxx), so no
    // multibyte character is split.
    if (part.size() > 200) {
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        part.resize(cut);
    }
    // An empty result becomes "_", so every piece is a usable name.
    return part.empty() ? "_" : part;
}

std::string RipFileName(const std::string& templ, const TRipAlbum& album, int albumTrack) {
    const std::size_t index = std::size_t(albumTrack - 1);
    // albumTrack 0 is the hidden track; its index wraps to the largest size_t, so every size check
    // below fails for it.
    const bool hidden = albumTrack == 0;
    const std::string title = hidden ? "Hidden track"
                              : index < album.TrackTitles.size()
                                  ? album.TrackTitles[index]
                                  : "Track " + std::to_string(albumTrack);
    std::string artist = album.Artist;
    if (!hidden && index < album.TrackArtists.size() && !album.TrackArtists[index].empty())
        artist = album.TrackArtists[index];
    // Longer names first, so that ALBUMARTIST is not read as ALBUM followed by ARTIST.
    const std::pair<const char*, std::string> fields[] = {
        {"ALBUMARTIST", album.Artist.empty() ? "Unknown artist" : album.Artist},
        {"ARTIST", artist.empty() ? "Unknown artist" : artist},
        {"ALBUM", album.Title.empty() ? "Unknown album" : album.Title},
        {"TITLE", title},
        {"GENRE", album.Genre.empty() ? "Unknown genre" : album.Genre},
        {"YEAR", album.Date.empty() ? "0000" : album.Date},
        {"NN", TwoDigits(albumTrack)},
    };
    std::string path;
    std::size_t start = 0;
    // The template is split at "/" into folders. Each field name is replaced wherever it occurs,
    // with the first match in list order winning, and each value passes through SafeFileNamePart
    // so a "/" in a title makes no folder. For example, "ARTIST/NN TITLE" for track 3 "Song" by
    // "Band" gives "Band/03 Song".
    while (start <= templ.size()) {
        std::size_t end = templ.find('/', start);
        if (end == std::string::npos)
            end = templ.size();
        const std::string piece = templ.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == "." || piece == "..")
            continue; // the names stay below the folder
        std::string out;
        for (std::size_t i = 0; i < piece.size();) {
            bool replaced = false;
            for (const auto& [name, value] : fields) {
                const std::size_t n = std::strlen(name);
                if (piece.compare(i, n, name) == 0) {
                    out += SafeFileNamePart(value);
                    i += n;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                out += piece[i++];
        }
        if (!path.empty())
            path += '/';
        path += SafeFileNamePart(out);
    }
    return path;
}

// ---- results

bool TRipTrackResult::Verified() const {
    // A track verifies by an accurate database verdict, or failing that by a test pass whose CRC
    // matched the copy with no concealed sector.
    if (Verdict.Kind == TArVerdictKind::Accurate)
        return true;
    return Tested && TestMatched && ConcealedSectors == 0;
}

int TRipResult::ExitCode() const {
    // Returns 1 for a cancel, an error or no tracks, 4 when any track did not verify, and 0 when
    // all did.
    if (Cancelled || !Error.empty() || Tracks.empty())
        return 1;
    for (const auto& track : Tracks)
        if (!track.Verified())
            return 4;
    return 0;
}

// ---- the job

struct TRipJob::TUnit {
    int Track = 0;                       // disc track, 0 the hidden track
    int AlbumTrack = 0;                  // 1.. on the album, 0 the hidden track
    int ArIndex = -1;                    // among the audio tracks; -1 for the hidden track
    // A track at address 183 starts at (183 - 150) * 588 = 19404.
    std::int64_t Start = 0, Samples = 0; // absolute samples, 0 at frame 150
    // Marks whether the unit is the first or last audio track, which the AccurateRip checksum
    // treats differently.
    bool First = false, Last = false;
    bool PreEmphasis = false;
    std::int32_t Pregap = 0; // sectors from INDEX 00 to INDEX 01
    // Final is the file's path below the folder; Temp is Final plus ".part", the name the file is
    // written under.
    std::string Final, Temp;
};

TRipJob::TRipJob(TRipOptions options, TRipAlbum album)
    : m_options(std::move(options)), m_album(std::move(album)) {}

bool TRipJob::Cancelled() {
    // Once CancelRequested answers true, the cancel sticks in m_cancel, so it is not asked again.
    if (!m_cancel && CancelRequested && CancelRequested())
        m_cancel = true;
    return m_cancel;
}

void TRipJob::Report(const TUnit& unit, std::int64_t done, bool testing, const std::string& stage) {
    if (!OnProgress)
        return;
    TRipProgress progress;
    progress.Track = unit.Track;
    progress.TrackCount = m_unitCount;
    progress.Testing = testing;
    // Fraction counts the finished units plus the done part of this one: 500,000 finished and
    // 250,000 done out of 2,000,000 gives 0.375.
    progress.Fraction = m_totalWork > 0 ? double(m_doneWork + done) / double(m_totalWork) : 0;
    progress.Stage = stage;
    OnProgress(progress);
}

int TRipJob::ReadRaw(TCdSectorReader& reader, std::int64_t raw, std::int64_t count,
                     std::int16_t* out) {
    // The sectors holding raw samples raw..raw+count-1; those outside the disc's audio are
    // silence. With an offset that is no whole sector, consecutive pieces share a sector:
    // it is kept from the piece before instead of being read (and sought back to) again.
    const std::int64_t firstSector = FloorDiv(raw, SectorSamples);
    // endSector rounds up: raw 100 with count 1000 needs sectors 0 and 1, so endSector is 2.
    const std::int64_t endSector = FloorDiv(raw + count + SectorSamples - 1, SectorSamples);
    const std::int64_t edgeSectors = m_edgeSamples / SectorSamples;
    // The buffer starts zeroed, so sectors before 0 or from edgeSectors on, which readFrom and
    // readTo leave out, stay silent.
    m_sectors.assign(std::size_t(endSector - firstSector) * CdSectorBytes, 0);
    std::int64_t readFrom = std::max<std::int64_t>(firstSector, 0);
    const std::int64_t readTo = std::min(endSector, edgeSectors);
    if (readFrom == m_keptSector && readFrom < readTo) {
        std::memcpy(m_sectors.data() + std::size_t(readFrom - firstSector) * CdSectorBytes,
                    m_kept.data(), CdSectorBytes);
        ++readFrom;
    }
    int concealed = 0;
    if (readTo > readFrom)
        concealed = ReadSectorsConcealed(
            reader, std::int32_t(LeadIn + readFrom), int(readTo - readFrom), m_options.ReadRetries,
            m_sectors.data() + std::size_t(readFrom - firstSector) * CdSectorBytes);
    // The last sector that lay on the disc is kept for the next call, whether it was read or
    // reused.
    if (readTo > firstSector && readTo - 1 >= std::max<std::int64_t>(firstSector, 0)) {
        m_keptSector = readTo - 1;
        m_kept.assign(m_sectors.begin() +
                          std::ptrdiff_t((readTo - 1 - firstSector) * CdSectorBytes),
                      m_sectors.begin() + std::ptrdiff_t((readTo - firstSector) * CdSectorBytes));
    }
    // Each sample takes four bytes, two 16-bit channels: raw 100 in sector 0 starts 400 bytes into
    // the buffer.
    std::memcpy(out, m_sectors.data() + std::size_t(raw - firstSector * SectorSamples) * 4,
                std::size_t(count) * 4);
    return concealed;
}

bool TRipJob::ReadUnit(TCdSectorReader& reader, TUnit& unit, bool encode, TFlacWriter* writer,
                       std::uint32_t& crc, TRipTrackResult& result, std::string& error) {
    // The test pass (no writer, encode false) and the copy take the same path, and crc starts
    // again from zlib's initial value each time, so the two CRCs can be compared.
    TArChecksum checksum(unit.Samples, unit.First, unit.Last);
    std::vector<std::int16_t> samples(std::size_t(ChunkSectors) * SectorSamples * 2);
    crc = std::uint32_t(crc32(0, nullptr, 0));
    int peak = 0, concealed = 0;
    m_keptSector = -1; // every pass reads the disc afresh
    const std::string stage =
        (encode ? "Copying track " : "Testing track ") + std::to_string(unit.Track);
    // Each chunk goes through a cancel check, a progress report, the read, the AccurateRip
    // checksum, the CRC over the raw bytes and the peak, and only then is written.
    for (std::int64_t done = 0; done < unit.Samples;) {
        if (Cancelled())
            return false;
        Report(unit, done, !encode, stage);
        const std::int64_t count =
            std::min<std::int64_t>(unit.Samples - done, ChunkSectors * SectorSamples);
        // The raw samples behind these: where the drive has them, the offset applied.
        concealed +=
            ReadRaw(reader, unit.Start + done + m_options.ReadOffset, count, samples.data());
        checksum.Add(samples.data(), std::size_t(count));
        crc = std::uint32_t(
            crc32(crc, reinterpret_cast<const Bytef*>(samples.data()), uInt(count * 4)));
        // The peak runs over both channels, count * 2 values; a sample of -32768 gives 100.0 %.
        for (std::int64_t i = 0; i < count * 2; ++i)
            peak = std::max(peak, std::abs(int(samples[std::size_t(i)])));
        if (writer && !writer->Write(samples.data(), std::size_t(count), error))
            return false;
        done += count;
    }
    // m_doneWork grows only once a whole unit is read; Report adds the part done within the unit.
    m_doneWork += unit.Samples;
    result.ArV1 = checksum.V1();
    result.ArV2 = checksum.V2();
    result.PeakPercent = double(peak) * 100.0 / 32768.0;
    // The larger concealed count of the test and copy passes is kept.
    result.ConcealedSectors = std::max(result.ConcealedSectors, concealed);
    return true;
}

bool TRipJob::HiddenTrackHasAudio(TCdSectorReader& reader, TUnit& unit) {
    // Scans the region before track 1 through the same offset path. False means either silence or
    // a cancel, which the caller tells apart with Cancelled. No progress is reported and no work
    // is counted.
    std::vector<std::int16_t> samples(std::size_t(ChunkSectors) * SectorSamples * 2);
    m_keptSector = -1;
    for (std::int64_t done = 0; done < unit.Samples;) {
        if (Cancelled())
            return false;
        const std::int64_t count =
            std::min<std::int64_t>(unit.Samples - done, ChunkSectors * SectorSamples);
        ReadRaw(reader, unit.Start + done + m_options.ReadOffset, count, samples.data());
        if (std::any_of(samples.begin(), samples.begin() + count * 2,
                        [](std::int16_t v) { return v != 0; }))
            return true;
        done += count;
    }
    return false;
}

TRipResult TRipJob::Run() {
    TRipResult result;
    std::vector<std::string> temps; // removed unless the rip ends well
    // fail records the error, removes every ".part" path listed so far, and returns the result for
    // Run to return.
    const auto fail = [&](std::string error) {
        result.Error = std::move(error);
        for (const auto& temp : temps)
            std::remove(temp.c_str());
        return result;
    };

    std::string error;
    std::unique_ptr<TCdSectorReader> reader =
        MakeCdioSectorReader(m_options.Source, m_options.Mode, error);
    if (!reader)
        return fail(error);
    reader->SetSpeed(m_options.ReadSpeed);
    const std::string model = reader->DriveModel();

    // The table of contents as the reader has it.
    const std::vector<std::int32_t> starts = reader->TrackStarts();
    const std::vector<bool> audio = reader->AudioTracks();
    const std::vector<bool> emphasis = reader->PreEmphasis();
    const std::vector<std::int32_t> pregaps = reader->PregapStarts();
    TCdToc toc;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i)
        toc.Tracks.push_back({starts[i], i < audio.size() ? bool(audio[i]) : true});
    toc.LeadOut = starts.back();
    result.DiscIds = ArDiscIds(toc);
    // Holds the numbers of the first and last audio tracks, 0 when the disc has none.
    int firstAudio = 0, lastAudio = 0;
    for (int t = toc.FirstTrack; t <= toc.LastTrack(); ++t)
        if (toc.Track(t).Audio) {
            firstAudio = firstAudio ? firstAudio : t;
            lastAudio = t;
        }
    const auto endOf = [&toc](int t) {
        const std::int32_t end = toc.AudioEndOf(t);
        return end < 0 ? toc.LeadOut : end;
    };
    // Reads past the end of the audio give silence, as reads before the disc's start do.
    m_edgeSamples = std::int64_t(endOf(lastAudio) - LeadIn) * SectorSamples;

    // The tracks to rip.
    std::vector<int> wanted = m_options.Tracks;
    // When no tracks are asked for, the hidden track 0 and every track are ripped. After sorting
    // and removing duplicates, each wanted track is ripped once, in disc order.
    const bool all = wanted.empty();
    if (all) {
        wanted.push_back(0);
        for (int t = toc.FirstTrack; t <= toc.LastTrack(); ++t)
            wanted.push_back(t);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<TUnit> units;
    int audioIndex = 0;
    // Gives the position among the audio tracks only: with track 1 data and tracks 2 and 3 audio,
    // track 2 maps to 0 and track 3 to 1.
    std::map<int, int> arIndex;
    for (int t = toc.FirstTrack; t <= toc.LastTrack(); ++t)
        if (toc.Track(t).Audio)
            arIndex[t] = audioIndex++;
    for (const int t : wanted) {
        TUnit unit;
        unit.Track = t;
        if (t == 0) {
            const std::int32_t first = toc.Tracks.front().Start;
            // A hidden track exists only when track 1 is audio and starts after address 150. If it
            // is asked for by number and absent, the rip ends; in an all-tracks rip it is simply
            // left out.
            if (!toc.Tracks.front().Audio || first <= LeadIn) {
                if (!all)
                    return fail("the disc has no hidden track before track 1");
                continue;
            }
            unit.Start = 0;
            // Track 1 at address 183 gives (183 - 150) * 588 = 19404 samples.
            unit.Samples = std::int64_t(first - LeadIn) * SectorSamples;
            unit.PreEmphasis = !emphasis.empty() && emphasis.front();
            if (!HiddenTrackHasAudio(*reader, unit)) {
                if (Cancelled()) {
                    result.Cancelled = true;
                    return fail("cancelled");
                }
                continue; // silence only: nothing to keep
            }
        } else if (!toc.HasTrack(t)) {
            return fail("the disc has no track " + std::to_string(t));
        } else if (!toc.Track(t).Audio) {
            result.SkippedDataTracks.push_back(t);
            continue;
        } else {
            // Album tracks count from the disc's first track: on a disc numbered from 3, track 3
            // is album track 1.
            unit.AlbumTrack = t - toc.FirstTrack + 1;
            unit.ArIndex = arIndex[t];
            unit.Start = std::int64_t(toc.Track(t).Start - LeadIn) * SectorSamples;
            unit.Samples = std::int64_t(endOf(t) - toc.Track(t).Start) * SectorSamples;
            unit.First = t == firstAudio;
            unit.Last = t == lastAudio;
            const std::size_t i = std::size_t(t - toc.FirstTrack);
            unit.PreEmphasis = i < emphasis.size() && emphasis[i];
            // The first track's pregap is everything before it, whether the source says so
            // or not.
            if (i < pregaps.size() && pregaps[i] >= 0)
                unit.Pregap = toc.Track(t).Start - pregaps[i];
            else if (t == toc.FirstTrack)
                unit.Pregap = toc.Track(t).Start - LeadIn;
        }
        units.push_back(unit);
    }
    if (units.empty())
        return fail("the disc has no audio track to rip");

    // The names, all checked before anything is read.
    const fs::path folder = m_options.Folder.empty() ? fs::path(".") : fs::path(m_options.Folder);
    std::set<std::string> names;
    for (TUnit& unit : units) {
        const std::string relative = RipFileName(m_options.Template, m_album, unit.AlbumTrack);
        if (relative.empty())
            return fail("the file name template gives no name");
        unit.Final = (folder / relative).string();
        unit.Temp = unit.Final + ".part";
        if (!names.insert(unit.Final).second)
            return fail("the file name template gives two tracks the name " + unit.Final);
        if (fs::exists(unit.Final))
            return fail(unit.Final + " exists already; it is not overwritten");
    }

    // The database's pressings of this disc.
    std::vector<TArPressing> pressings;
    // An empty server name skips the database, and pressings stay empty.
    if (m_options.AccurateRipServer.empty()) {
        result.DatabaseStatus = "not asked";
    } else {
        std::string body, why;
        bool notFound = false;
        if (OnProgress)
            OnProgress({0, 0, int(units.size()), false, 0, "Asking the AccurateRip database"});
        // A failed request caused by a cancel ends the rip; any other failure lets the rip go on,
        // with the reason in DatabaseStatus.
        if (!FetchAnswer(
                result.DiscIds.Url(m_options.AccurateRipServer), m_options.TimeoutSeconds,
                [this] { return Cancelled(); }, body, notFound, why)) {
            if (Cancelled()) {
                result.Cancelled = true;
                return fail("cancelled");
            }
            result.DatabaseStatus =
                notFound ? "disc not in the database" : "the database could not be asked: " + why;
        } else {
            switch (ParseArAnswer(body, result.DiscIds, pressings)) {
            case TArAnswer::Database:
                result.DatabaseStatus =
                    std::to_string(pressings.size()) + " pressing(s) in the database";
                break;
            case TArAnswer::NotDatabase:
                result.DatabaseStatus = "the answer is not a database answer for this disc";
                break;
            // A cut-short answer still gives the pressings that arrived whole.
            case TArAnswer::Truncated:
                result.DatabaseStatus = "the answer is cut short; " +
                                        std::to_string(pressings.size()) +
                                        " whole pressing(s) used";
                break;
            }
        }
    }

    m_unitCount = int(units.size());
    m_totalWork = 0;
    // Each sample counts once, or twice with test and copy: two units of 1,000,000 samples with
    // testing make 4,000,000.
    for (const TUnit& unit : units)
        m_totalWork += unit.Samples * (m_options.TestAndCopy ? 2 : 1);

    const std::string cddbId = Hex8(result.DiscIds.CddbId);
    // TRACKTOTAL is the disc's number of audio tracks, not the number being ripped.
    const int trackTotal = int(arIndex.size());
    for (TUnit& unit : units) {
        TRipTrackResult track;
        track.Track = unit.Track;
        track.File = unit.Final;
        track.Samples = unit.Samples;
        track.PreEmphasis = unit.PreEmphasis;
        track.PregapSectors = unit.Pregap;
        std::error_code ec;
        fs::create_directories(fs::path(unit.Final).parent_path(), ec);
        if (ec)
            return fail("cannot make the folder " + fs::path(unit.Final).parent_path().string() +
                        ": " + ec.message());
        if (m_options.TestAndCopy) {
            // The test pass reads the whole track with no writer, only for its CRC and checksums.
            if (!ReadUnit(*reader, unit, false, nullptr, track.TestCrc, track, error)) {
                result.Cancelled = m_cancel;
                return fail(m_cancel ? "cancelled" : error);
            }
            track.Tested = true;
        }
        // The tags.
        const std::size_t index = std::size_t(unit.AlbumTrack - 1);
        TFlacTags tags;
        std::string artist = m_album.Artist;
        if (unit.AlbumTrack > 0 && index < m_album.TrackArtists.size() &&
            !m_album.TrackArtists[index].empty())
            artist = m_album.TrackArtists[index];
        std::string title = unit.AlbumTrack == 0 ? "Hidden track"
                            : index < m_album.TrackTitles.size()
                                ? m_album.TrackTitles[index]
                                : "Track " + std::to_string(unit.AlbumTrack);
        tags.Comments = {{"TITLE", title},
                         {"ARTIST", artist},
                         {"ALBUM", m_album.Title},
                         {"ALBUMARTIST", m_album.Artist},
                         {"TRACKNUMBER", std::to_string(unit.AlbumTrack)},
                         {"TRACKTOTAL", std::to_string(trackTotal)},
                         {"DATE", m_album.Date},
                         {"GENRE", m_album.Genre},
                         {"COMMENT", m_album.Comment},
                         {"CDDB_DISCID", Lower(cddbId)},
                         {"MUSICBRAINZ_ALBUMID", m_album.MusicBrainzAlbumId},
                         {"MUSICBRAINZ_DISCID", m_album.MusicBrainzDiscId},
                         {"MUSICBRAINZ_TRACKID",
                          unit.AlbumTrack > 0 && index < m_album.MusicBrainzTrackIds.size()
                              ? m_album.MusicBrainzTrackIds[index]
                              : std::string()}};
        if (unit.PreEmphasis)
            tags.Comments.push_back({"PRE_EMPHASIS", "1"});
        tags.Picture = m_album.Picture;

        TFlacWriter writer;
        // The ".part" path is listed before Open, so a file left by a failed open or write is
        // removed by fail.
        temps.push_back(unit.Temp);
        if (!writer.Open(unit.Temp, m_options.Compression, std::uint64_t(unit.Samples), tags,
                         error))
            return fail(error);
        if (!ReadUnit(*reader, unit, true, &writer, track.CopyCrc, track, error)) {
            result.Cancelled = m_cancel;
            return fail(m_cancel ? "cancelled" : error);
        }
        if (!writer.Finish(error))
            return fail(error);
        // TestMatched compares the CRCs of the two passes; the hidden track, with ArIndex -1, gets
        // no verdict.
        track.TestMatched = track.Tested && track.TestCrc == track.CopyCrc;
        if (unit.ArIndex >= 0)
            track.Verdict = ArVerdict(pressings, std::size_t(unit.ArIndex), track.ArV1, track.ArV2);
        result.Tracks.push_back(track);
    }
    // A cancel noted after the last track's final chunk still discards the rip.
    if (Cancelled()) {
        result.Cancelled = true;
        return fail("cancelled");
    }

    // The cue sheet and the log beside the first file, then every name made final.
    const fs::path albumFolder = fs::path(units.front().Final).parent_path();
    const std::string base =
        SafeFileNamePart(m_album.Title.empty() ? "Unknown album" : m_album.Title);
    result.CueFile = (albumFolder / (base + ".cue")).string();
    result.LogFile = (albumFolder / (base + ".log")).string();
    for (const std::string& path : {result.CueFile, result.LogFile})
        if (fs::exists(path))
            return fail(path + " exists already; it is not overwritten");
    result.Log = MakeLog(result, model);
    temps.push_back(result.CueFile + ".part");
    temps.push_back(result.LogFile + ".part");
    if (!WriteWhole(result.CueFile + ".part", MakeCue(result, albumFolder.string())) ||
        !WriteWhole(result.LogFile + ".part", result.Log))
        return fail("cannot write the cue sheet and the log in " + albumFolder.string());
    // The extra log is written straight to its path, not as a ".part" file, so fail does not
    // remove it.
    if (!m_options.ExtraLogPath.empty() && !WriteWhole(m_options.ExtraLogPath, result.Log))
        return fail("cannot write the log " + m_options.ExtraLogPath);
    for (const std::string& temp : temps) {
        // Dropping the five characters of ".part" gives the final name; the tracks are renamed
        // first, then the cue sheet and the log.
        const std::string final = temp.substr(0, temp.size() - 5);
        if (std::rename(temp.c_str(), final.c_str()) != 0)
            return fail("cannot rename " + temp + ": " + std::strerror(errno));
    }
    return result;
}

std::string TRipJob::MakeLog(const TRipResult& result, const std::string& model) const {
    std::ostringstream log;
    char when[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    log << "Tunora " << ProgramVersion.Version << " rip log, " << when << "\n\n";
    log << "Drive: " << (m_options.DriveName.empty() ? m_options.Source : m_options.DriveName);
    log << (model.empty() ? "" : ", " + model) << "\n";
    // A positive offset gets a "+" sign, giving "+6 samples" or "-30 samples".
    log << "Read offset correction: " << (m_options.ReadOffset > 0 ? "+" : "")
        << m_options.ReadOffset << " samples\n";
    log << "Read mode: " << (m_options.Mode == TCdReadMode::Paranoia ? "paranoia" : "plain") << ", "
        << m_options.ReadRetries << " retries\n";
    log << "Test and copy: " << (m_options.TestAndCopy ? "on" : "off") << "\n";
    log << "FLAC compression level: " << m_options.Compression << ", verify on\n";
    log << "Album: " << m_album.Artist << " / " << m_album.Title << "\n";
    log << "CDDB disc ID: " << Lower(Hex8(result.DiscIds.CddbId)) << "\n";
    log << "AccurateRip disc: " << result.DiscIds.FileName() << "\n";
    log << "AccurateRip database: " << result.DatabaseStatus << "\n";
    for (const int data : result.SkippedDataTracks)
        log << "Track " << data << " is a data track: skipped\n";
    int verified = 0;
    for (const TRipTrackResult& track : result.Tracks) {
        verified += track.Verified() ? 1 : 0;
        log << "\nTrack " << TwoDigits(track.Track) << (track.Track == 0 ? " (hidden)" : "")
            << "\n";
        log << "  File: " << track.File << "\n";
        // The peak is printed with one decimal, for example "97.3 %".
        log << "  Peak level: " << std::fixed;
        log.precision(1);
        log << track.PeakPercent << " %\n";
        if (track.PreEmphasis)
            log << "  Pre-emphasis: yes\n";
        if (track.Tested)
            log << "  Test CRC: " << Hex8(track.TestCrc) << "\n";
        log << "  Copy CRC: " << Hex8(track.CopyCrc) << "\n";
        if (track.Tested)
            log << "  Test and copy: " << (track.TestMatched ? "CRCs match" : "CRCs differ")
                << "\n";
        log << "  Concealed sectors: " << track.ConcealedSectors << "\n";
        log << "  AccurateRip v1 CRC: " << Hex8(track.ArV1) << "\n";
        log << "  AccurateRip v2 CRC: " << Hex8(track.ArV2) << "\n";
        log << "  AccurateRip: "
            << (track.Track == 0 ? std::string("Not in database (hidden track)")
                                 : track.Verdict.Text())
            << "\n";
    }
    log << "\n";
    // The summary counts the tracks that passed Verified(), for example "2 of 3 tracks verified".
    if (verified == int(result.Tracks.size()))
        log << "All " << verified << " tracks verified\n";
    else
        log << verified << " of " << result.Tracks.size() << " tracks verified\n";
    return log.str();
}

std::string TRipJob::MakeCue(const TRipResult& result, const std::string& folder) const {
    // Double quotes become single quotes and line breaks become spaces, so a title cannot end its
    // quoted string or its cue line early.
    const auto quoted = [](std::string text) {
        std::replace(text.begin(), text.end(), '"', '\'');
        std::replace(text.begin(), text.end(), '\n', ' ');
        return "\"" + text + "\"";
    };
    std::ostringstream cue;
    if (!m_album.Genre.empty())
        cue << "REM GENRE " << quoted(m_album.Genre) << "\n";
    if (!m_album.Date.empty())
        cue << "REM DATE " << m_album.Date << "\n";
    cue << "REM DISCID " << Hex8(result.DiscIds.CddbId) << "\n";
    cue << "REM COMMENT \"Tunora " << ProgramVersion.Version << "\"\n";
    cue << "PERFORMER " << quoted(m_album.Artist) << "\n";
    cue << "TITLE " << quoted(m_album.Title) << "\n";
    // Frames become MM:SS:FF at 75 frames a second: 9850 gives 02:11:25.
    const auto cueTime = [](std::int64_t frames) {
        char text[32];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", (long long)(frames / 75 / 60),
                      (long long)(frames / 75 % 60), (long long)(frames % 75));
        return std::string(text);
    };
    // Files are cut at INDEX 01, so a pregap lies at the end of the previous track's file (or
    // in the hidden track's file before track 1); it is written where that file was ripped,
    // and as a PREGAP of silence before a first track whose gap has no file.
    int number = 0;
    const TRipTrackResult* previous = nullptr;
    for (const TRipTrackResult& track : result.Tracks) {
        const fs::path file = fs::path(track.File);
        // A file in the cue folder is named bare; any other file is named relative to the folder.
        const std::string relative = fs::path(track.File).parent_path() == fs::path(folder)
                                         ? file.filename().string()
                                         : fs::relative(file, folder).string();
        const std::string fileLine = "FILE " + quoted(relative) + " WAVE\n";
        // The hidden track gets a FILE line and no TRACK, then stands as previous so that track
        // 1's INDEX 00 can point into it.
        if (track.Track == 0) {
            cue << fileLine;
            previous = &track;
            continue;
        }
        // When the track just before was ripped and this one has a pregap, TRACK and INDEX 00 go
        // under the previous FILE line, and this track's own FILE line follows.
        const bool gapInPrevious =
            previous && track.PregapSectors > 0 && previous->Track == track.Track - 1;
        if (!gapInPrevious)
            cue << fileLine;
        // Cue tracks are numbered 01, 02, ... in rip order.
        cue << "  TRACK " << TwoDigits(++number) << " AUDIO\n";
        const std::size_t index = std::size_t(track.Track) - 1;
        if (index < m_album.TrackTitles.size())
            cue << "    TITLE " << quoted(m_album.TrackTitles[index]) << "\n";
        if (track.PreEmphasis)
            cue << "    FLAGS PRE\n";
        if (gapInPrevious) {
            // INDEX 00 sits PregapSectors before the end of the previous file: a file of 10000
            // sectors with a gap of 150 puts it at frame 9850, 02:11:25, and a gap longer than the
            // file puts it at 0.
            const std::int64_t frames = previous->Samples / SectorSamples;
            cue << "    INDEX 00 "
                << cueTime(std::max<std::int64_t>(0, frames - track.PregapSectors)) << "\n"
                << fileLine;
        } else if (!previous && track.Track == 1 && track.PregapSectors > 0) {
            cue << "    PREGAP " << cueTime(track.PregapSectors) << "\n";
        }
        cue << "    INDEX 01 00:00:00\n";
        previous = &track;
    }
    return cue.str();
}
