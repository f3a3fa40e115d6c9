// Ripping a disc to FLAC files: every chosen audio track read exactly (paranoia reads with
// bounded retries, the drive's read offset corrected, silence past the disc's edges),
// optionally read twice and compared, checked against the AccurateRip database, encoded with
// the library's tags and the album's picture, and written with a cue sheet and a log. Files
// are written under temporary names and renamed only when the whole rip has ended; a
// cancelled or failed rip removes them. Runs on the calling thread (which must pump its Qt
// events for the database lookup); progress and cancel are polled between reads.
#pragma once

#include "cd/AccurateRip.h"
#include "cd/FlacWriter.h"
#include "platform/CdSectorReader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TRegSettings;
class TAlbumEntry;
class TBands;
class TMusicCategories;

// What the files are tagged with: the album's texts (UTF-8) and picture.
struct TRipAlbum {
    std::string Artist, Title, Genre, Date, Comment;
    std::string MusicBrainzAlbumId, MusicBrainzDiscId;
    std::vector<std::string> TrackTitles;         // album track n at n - 1
    std::vector<std::string> TrackArtists;        // empty entries: the album's artist
    std::vector<int> TrackSeconds;                // lengths, for the rip window's list
    std::vector<std::string> MusicBrainzTrackIds; // recordings, by album track; may be empty
    TFlacPicture Picture;
};

// Turns the album's picture (a BMP file image) into PNG or JPEG bytes with its MIME type and
// size; the engine has no image codec of its own. Empty Data: no picture.
using TPictureConverter = std::function<TFlacPicture(const std::string& bmp)>;

// The tags of an album of the library; bands and genres give the names behind its keys, the
// identifiers file of the data folder the MusicBrainz release and recordings.
TRipAlbum RipAlbumOf(const TAlbumEntry& album, const TBands* bands, const TMusicCategories* genres,
                     const TPictureConverter& convert);

struct TRipOptions {
    std::string Source;                       // device path or cue sheet
    TCdReadMode Mode = TCdReadMode::Paranoia; // Plain for images
    std::string DriveName;                    // for the log, e.g. "D: (/dev/sr0)"
    int ReadOffset = 0;                       // samples, as the drive's correction is given
    int ReadRetries = 5;
    int ReadSpeed = 0;
    bool TestAndCopy = false;
    int Compression = 5;
    std::string Folder;                                    // where the names are made
    std::string Template = "ARTIST/ALBUM/NN - TITLE.flac"; // names below Folder
    std::vector<int> Tracks;       // disc track numbers, 0 the hidden track; empty: all
    std::string AccurateRipServer; // empty: no lookup
    int TimeoutSeconds = 30;
    std::string ExtraLogPath; // a copy of the log, when given
};

// The options from the settings: read offset of the drive model, retries, speed, level,
// template, folder, test-and-copy and database address.
TRipOptions RipOptionsFromSettings(TRegSettings& settings, const std::string& driveModel);
// The offset of a model in a "MODEL=OFFSET;..." list (letter case ignored); 0 when absent.
int ReadOffsetOfModel(const std::string& list, const std::string& model);
// The list with the model's offset set (its entry dropped for 0); other entries kept as they
// stand.
std::string ListWithReadOffset(const std::string& list, const std::string& model, int offset);

// A path component from a text: characters file systems refuse ('/', '\\', ':', '*', '?',
// '"', '<', '>', '|' and control characters) become '_', leading dots and blanks and trailing
// dots and blanks go, an empty result is "_", and it is cut to at most 200 bytes on a UTF-8
// boundary.
std::string SafeFileNamePart(const std::string& text);
// The relative path of album track albumTrack (0 the hidden track) from the template; "" when the
// template gives none.
std::string RipFileName(const std::string& templ, const TRipAlbum& album, int albumTrack);

struct TRipProgress {
    int Track = 0;      // disc track being read (0 the hidden track)
    int TrackIndex = 0; // 1-based among the tracks to rip
    int TrackCount = 0;
    bool Testing = false; // the first (test) read of test-and-copy
    double Fraction = 0;  // of the whole rip
    std::string Stage;    // what happens now, in words
};

struct TRipTrackResult {
    int Track = 0;
    std::string File; // final path
    std::int64_t Samples = 0;
    std::uint32_t CopyCrc = 0, TestCrc = 0;
    bool Tested = false, TestMatched = false;
    std::uint32_t ArV1 = 0, ArV2 = 0;
    double PeakPercent = 0;
    int ConcealedSectors = 0;
    bool PreEmphasis = false;
    std::int32_t PregapSectors = 0; // INDEX 00 to INDEX 01, where the source tells
    TArVerdict Verdict;
    bool Verified() const; // accurately ripped, or test and copy agree with nothing concealed
};

struct TRipResult {
    bool Cancelled = false;
    std::string Error; // empty on success
    std::vector<TRipTrackResult> Tracks;
    std::vector<int> SkippedDataTracks;
    std::string CueFile, LogFile, Log;
    TArDiscIds DiscIds;
    std::string DatabaseStatus; // what the database lookup gave, in words
    // 0 every track verified, 4 files written but some track not, 1 failed or cancelled.
    int ExitCode() const;
};

class TRipJob {
public:
    TRipJob(TRipOptions options, TRipAlbum album);
    // Called between reads, on the thread that runs the job.
    std::function<void(const TRipProgress&)> OnProgress;
    // May be called from any thread.
    void Cancel() { m_cancel = true; }
    // Ends the job when it returns true (polled with the progress).
    std::function<bool()> CancelRequested;
    TRipResult Run();

private:
    struct TUnit;
    bool Cancelled();
    void Report(const TUnit& unit, std::int64_t done, bool testing, const std::string& stage);
    bool ReadUnit(TCdSectorReader& reader, TUnit& unit, bool encode, TFlacWriter* writer,
                  std::uint32_t& crc, TRipTrackResult& result, std::string& error);
    bool HiddenTrackHasAudio(TCdSectorReader& reader, TUnit& unit);
    // Reads count raw samples from raw (absolute, offset applied) into out; returns the
    // number of concealed sectors.
    int ReadRaw(TCdSectorReader& reader, std::int64_t raw, std::int64_t count, std::int16_t* out);
    std::string MakeLog(const TRipResult& result, const std::string& model) const;
    std::string MakeCue(const TRipResult& result, const std::string& folder) const;

    TRipOptions m_options;
    TRipAlbum m_album;
    std::atomic<bool> m_cancel{false};
    std::int64_t m_totalWork = 0, m_doneWork = 0;
    int m_unitCount = 0;
    std::int64_t m_edgeSamples = 0; // raw samples past this are outside the disc's audio
    std::vector<std::uint8_t> m_sectors;
    std::int64_t m_keptSector = -1; // the last sector read, kept in m_kept
    std::vector<std::uint8_t> m_kept;
};
