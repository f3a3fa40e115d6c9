/*
 * Looks up discs at the MusicBrainz web service and carries the results into the program's
 * xmcd-style records. Find builds the table of contents, fetches the discid resource through Get,
 * and parses the JSON into releases. The chosen release becomes a record whose "#$MB" lines carry
 * the artists and identifiers, and ApplyMusicBrainzRecord later writes those lines into the album
 * and the bands. Get takes a turn through a lock file shared by all processes, which holds the
 * last request time, and asks again after a 503. Release and recording identifiers are kept in a
 * text file in the data folder, rewritten whole under its own lock.
 */
#include "cddb/MusicBrainzLookup.h"

#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/XmcdRecord.h"
#include "foundation/RegSettings.h"
#include "foundation/SettingsTable.h"
#include "foundation/SharedServices.h"
#include "foundation/Version.h"
#include "net/NetSettings.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using TEnd = TStepResult::TEnd;

namespace {

// A missing or non-string value gives an empty string, as QJsonValue::toString does.
std::string Text(const QJsonValue& value) {
    return value.toString().toStdString();
}

// The names of an artist credit with their join phrases ("A feat. B").
std::string CreditText(const QJsonValue& credit) {
    std::string text;
    // Each part gives its credited name, or else its artist's name, followed by its join phrase:
    // [{name "A", joinphrase " feat. "}, {name "B"}] gives "A feat. B".
    for (const QJsonValue& part : credit.toArray()) {
        const QJsonObject name = part.toObject();
        std::string shown = Text(name.value("name"));
        if (shown.empty())
            shown = Text(name.value("artist").toObject().value("name"));
        text += shown + Text(name.value("joinphrase"));
    }
    return text;
}

// "1994-03-12" gives 1994. A date shorter than four characters, one whose first four characters
// are not a number, or a year outside 1..9999 gives 0, which means no year.
int YearOf(const std::string& date) {
    if (date.size() < 4)
        return 0;
    long long year = 0;
    return TryStrToInt(date.substr(0, 4), year) && year >= 1 && year <= 9999 ? int(year) : 0;
}

// The medium of a release that the disc is, or that its table of contents fits.
QJsonObject ChosenMedium(const QJsonArray& media, const std::string& discId, int trackCount) {
    // A medium listing the disc's own identifier is preferred. Next comes a medium with the right
    // track count whose format contains "CD", then any medium with the right count, then the first
    // one. No media gives an empty object.
    for (const QJsonValue& medium : media)
        for (const QJsonValue& disc : medium.toObject().value("discs").toArray())
            if (Text(disc.toObject().value("id")) == discId)
                return medium.toObject();
    // A missing "track-count" reads as -1 and so never matches. The length of the "tracks" array
    // is a second way to match.
    const auto fits = [trackCount](const QJsonObject& medium) {
        return medium.value("track-count").toInt(-1) == trackCount ||
               medium.value("tracks").toArray().size() == trackCount;
    };
    for (const QJsonValue& medium : media)
        if (fits(medium.toObject()) &&
            Text(medium.toObject().value("format")).find("CD") != std::string::npos)
            return medium.toObject();
    for (const QJsonValue& medium : media)
        if (fits(medium.toObject()))
            return medium.toObject();
    return media.isEmpty() ? QJsonObject() : media.first().toObject();
}

TMusicBrainzRelease ReleaseOf(const QJsonObject& release, const std::string& discId,
                              int trackCount) {
    TMusicBrainzRelease result;
    result.ID = Text(release.value("id"));
    result.Title = Text(release.value("title"));
    result.Artist = CreditText(release.value("artist-credit"));
    result.Year = YearOf(Text(release.value("date")));
    result.Country = Text(release.value("country"));
    // The first label-info entry with a non-empty label name is taken.
    for (const QJsonValue& info : release.value("label-info").toArray()) {
        result.Label = Text(info.toObject().value("label").toObject().value("name"));
        if (!result.Label.empty())
            break;
    }
    const QJsonObject medium = ChosenMedium(release.value("media").toArray(), discId, trackCount);
    const QJsonArray tracks = medium.value("tracks").toArray();
    // Without "track-count", the number of listed tracks is used.
    result.TrackCount = medium.value("track-count").toInt(int(tracks.size()));
    for (const QJsonValue& value : tracks) {
        const QJsonObject track = value.toObject();
        const QJsonObject recording = track.value("recording").toObject();
        TMusicBrainzTrack entry;
        entry.Title = Text(track.value("title"));
        // A track without its own title or artist credit takes the one of its recording.
        if (entry.Title.empty())
            entry.Title = Text(recording.value("title"));
        entry.Artist = CreditText(track.value("artist-credit"));
        if (entry.Artist.empty())
            entry.Artist = CreditText(recording.value("artist-credit"));
        entry.RecordingID = Text(recording.value("id"));
        result.Tracks.push_back(std::move(entry));
    }
    return result;
}

// A value as one line of a record.
std::string OneLine(std::string text) {
    // Line breaks and tabs become spaces, so a value cannot spill into a second record line.
    for (char& c : text)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return text;
}

// An identifier as the service writes them: hexadecimal digits and hyphens.
bool IsMBID(const std::string& text) {
    // Only 36-character strings made entirely of hexadecimal digits and hyphens pass, so an empty
    // string never does.
    return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
               return c == '-' || std::isxdigit(static_cast<unsigned char>(c));
           });
}

// The value after "#$KEY=" of a record, none when absent.
std::optional<std::string> RecordValue(const TStringList& record, const std::string& key) {
    // The first line starting with "#$KEY=" wins. A line with nothing after the "=" gives a
    // present but empty value.
    const std::string head = "#$" + key + "=";
    for (const std::string& line : record)
        if (line.rfind(head, 0) == 0)
            return line.substr(head.size());
    return std::nullopt;
}

// Sleeps until the time, polling canceled; false when it said so.
bool SleepUntil(std::chrono::steady_clock::time_point until,
                const std::function<bool()>& canceled) {
    // Sleeps in slices of at most 20 ms, so a cancel is noticed within about that time.
    while (std::chrono::steady_clock::now() < until) {
        if (canceled && canceled())
            return false;
        const auto left = until - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    // The last check catches a cancel that came during the final slice.
    return !(canceled && canceled());
}

} // namespace

// Each error path sets only Error and leaves Kind as constructed, which Find treats as unreadable.
TMusicBrainzAnswer ParseMusicBrainzAnswer(const std::string& json, const std::string& discId,
                                          int trackCount) {
    TMusicBrainzAnswer answer;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), qsizetype(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        answer.Error = error.error != QJsonParseError::NoError
                           ? "the answer is not JSON: " + error.errorString().toStdString()
                           : std::string("the answer is not a JSON object");
        return answer;
    }
    const QJsonObject object = document.object();
    if (object.contains("releases")) {
        // A disc answers with its own identifier; a search by the table of contents with a
        // list of releases alone.
        answer.Kind = Text(object.value("id")) == discId ? TMusicBrainzAnswer::TKind::Exact
                                                         : TMusicBrainzAnswer::TKind::Fuzzy;
        for (const QJsonValue& release : object.value("releases").toArray())
            if (release.isObject())
                answer.Releases.push_back(ReleaseOf(release.toObject(), discId, trackCount));
        return answer;
    }
    // A CD stub has only a title, an artist and plain tracks. Its empty ID later makes
    // MusicBrainzMatchLine show "CD stub" and MusicBrainzRecord leave out MBRELEASE.
    if (object.contains("title") && (object.contains("tracks") || object.contains("track-count"))) {
        answer.Kind = TMusicBrainzAnswer::TKind::Stub;
        TMusicBrainzRelease stub;
        stub.Title = Text(object.value("title"));
        stub.Artist = Text(object.value("artist"));
        const QJsonArray tracks = object.value("tracks").toArray();
        stub.TrackCount = object.value("track-count").toInt(int(tracks.size()));
        for (const QJsonValue& value : tracks) {
            const QJsonObject track = value.toObject();
            stub.Tracks.push_back({Text(track.value("title")), Text(track.value("artist")), {}});
        }
        answer.Releases.push_back(std::move(stub));
        return answer;
    }
    answer.Error = "the answer holds neither releases nor a CD stub";
    return answer;
}

// Example: artist "A", title "T", year 1994, country "GB", 12 tracks and a release ID give "A / T
// (1994, GB, 12 tracks)". With no details at all, only "A / T" is returned.
std::string MusicBrainzMatchLine(const TMusicBrainzRelease& release) {
    std::string line =
        release.Artist.empty() ? release.Title : release.Artist + " / " + release.Title;
    std::vector<std::string> parts;
    if (release.Year > 0)
        parts.push_back(std::to_string(release.Year));
    if (!release.Country.empty())
        parts.push_back(release.Country);
    if (!release.Label.empty())
        parts.push_back(release.Label);
    if (release.TrackCount > 0)
        parts.push_back(std::to_string(release.TrackCount) +
                        (release.TrackCount == 1 ? " track" : " tracks"));
    if (release.ID.empty())
        parts.push_back("CD stub");
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : ", ") + part;
    return OneLine(joined.empty() ? line : line + " (" + joined + ")");
}

// The record's track lines are numbered from 0, as xmcd counts them. Their number is the smaller
// of the album's track count and the release's track list.
TStringList MusicBrainzRecord(const TMusicBrainzRelease& release, int trackCount) {
    TStringList record{"# xmcd", "#", "# Source: MusicBrainz", "#"};
    // A line that is not a comment: the threads' record reader wants one.
    record.push_back("DISCID=");
    if (release.Year > 0)
        record.push_back("DYEAR=" + std::to_string(release.Year));
    const int tracks = std::min<int>(trackCount, int(release.Tracks.size()));
    for (int n = 0; n < tracks; ++n) {
        // SplitXmcdField may return several lines for one long title, and all of them are
        // appended.
        const TStringList pieces = SplitXmcdField("TTITLE" + std::to_string(n),
                                                  OneLine(release.Tracks[std::size_t(n)].Title));
        record.insert(record.end(), pieces.begin(), pieces.end());
    }
    // Artists and identifiers go into "#$" lines, which RecordValue and MusicBrainzIDsOfRecord
    // read back.
    record.push_back("#$MBARTIST=" + OneLine(release.Artist));
    record.push_back("#$MBTITLE=" + OneLine(release.Title));
    for (int n = 0; n < tracks; ++n) {
        const TMusicBrainzTrack& track = release.Tracks[std::size_t(n)];
        if (!track.Artist.empty())
            record.push_back("#$MBTRACKARTIST" + std::to_string(n) + "=" + OneLine(track.Artist));
        // Recording and release identifiers are written only when they have the identifier form,
        // so a stub record carries none.
        if (IsMBID(track.RecordingID))
            record.push_back("#$MBRECORDING" + std::to_string(n) + "=" + track.RecordingID);
    }
    if (IsMBID(release.ID))
        record.push_back("#$MBRELEASE=" + release.ID);
    return record;
}

// Does nothing unless the record has an MBTITLE or MBARTIST line. A band is looked up by name and
// added when absent.
void ApplyMusicBrainzRecord(const TStringList& record, TAlbumEntry& album, TBands& bands) {
    const std::optional<std::string> title = RecordValue(record, "MBTITLE");
    const std::optional<std::string> artist = RecordValue(record, "MBARTIST");
    if (!title && !artist)
        return;
    const auto bandOf = [&bands](const std::string& name) -> TBandEntry* {
        if (name.empty())
            return nullptr;
        TBandEntry* band = bands.FindByName(name);
        return band ? band : bands.AddName(name);
    };
    TBandEntry* albumBand = artist ? bandOf(Trim(*artist)) : nullptr;
    // An empty or missing artist leaves the album's artist unchanged.
    if (albumBand)
        album.ArtistID = albumBand->ID;
    if (title && !Trim(*title).empty())
        album.Title = Trim(*title);
    // Album tracks count from 1 while record keys count from 0, so track n reads
    // MBTRACKARTIST(n-1). Only tracks present both in the count and in the list are touched.
    const int tracks = std::min<int>(album.TrackCount, album.Tracks.Count());
    for (int n = 1; n <= tracks; ++n) {
        const std::optional<std::string> name =
            RecordValue(record, "MBTRACKARTIST" + std::to_string(n - 1));
        TTrackEntry& track = album.Tracks.Track(n);
        // A track of the album's own artist names none, as a CDDB read leaves it.
        if (!name || Trim(*name).empty() || (albumBand && SameText(Trim(*name), albumBand->Name)))
            track.ArtistID = -1;
        else if (TBandEntry* band = bandOf(Trim(*name)))
            track.ArtistID = band->ID;
    }
    // Marked as modified even when only track artists were cleared.
    album.SetModified();
}

bool RecordIsMusicBrainz(const TStringList& record) {
    // MusicBrainzRecord always writes MBTITLE, so its presence marks a record made by this file.
    return RecordValue(record, "MBTITLE").has_value();
}

TMusicBrainzIDs MusicBrainzIDsOfRecord(const TStringList& record) {
    TMusicBrainzIDs ids;
    // Without a release identifier, no recording identifiers are gathered either.
    ids.Release = RecordValue(record, "MBRELEASE").value_or("");
    if (ids.Release.empty())
        return ids;
    for (const std::string& line : record) {
        if (line.rfind("#$MBRECORDING", 0) != 0)
            continue;
        const std::size_t equals = line.find('=');
        long long n = -1;
        // The track number follows the 13 characters of "#$MBRECORDING". Example:
        // "#$MBRECORDING3=x" makes Recordings four long, with index 3 set to "x" and the gaps left
        // empty. Numbers of 99 or more are skipped.
        if (equals == std::string::npos || !TryStrToInt(line.substr(13, equals - 13), n) || n < 0 ||
            n >= 99)
            continue;
        if (ids.Recordings.size() <= std::size_t(n))
            ids.Recordings.resize(std::size_t(n) + 1);
        ids.Recordings[std::size_t(n)] = line.substr(equals + 1);
    }
    return ids;
}

// ---- the identifiers beside the library --------------------------------------------------------

std::string MusicBrainzIDsFile(const std::string& dataFolder) {
    return dataFolder + "/musicbrainz-ids.txt";
}

namespace {

// A missing or unreadable file gives an empty list. Blank lines are dropped.
TStringList IDLines(const std::string& file) {
    TStringList lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// An album's line names its key and its disc identifier: a key that a later album takes over
// (after a delete, or a restore of an older library) does not inherit another disc's lines.
std::string AlbumKey(std::int32_t albumId, std::int32_t discId) {
    // Example: album 42 and disc 0x1a2b give "42:00001a2b ". The colon keeps album 4 from matching
    // album 42, and the trailing space separates the key from the release identifier.
    char disc[16];
    std::snprintf(disc, sizeof disc, "%08x", unsigned(discId));
    return std::to_string(albumId) + ":" + disc + " ";
}

} // namespace

// The first line with the album's key and disc wins. A release that does not have the identifier
// form gives no identifiers at all.
TMusicBrainzIDs LoadMusicBrainzIDs(const std::string& dataFolder, std::int32_t albumId,
                                   std::int32_t discId) {
    TMusicBrainzIDs ids;
    for (const std::string& line : IDLines(MusicBrainzIDsFile(dataFolder))) {
        if (line.rfind(AlbumKey(albumId, discId), 0) != 0)
            continue;
        std::istringstream words(line);
        std::string key, release, recording;
        words >> key >> release;
        if (!IsMBID(release))
            return {};
        ids.Release = release;
        while (words >> recording)
            ids.Recordings.push_back(IsMBID(recording) ? recording : std::string());
        return ids;
    }
    return ids;
}

bool StoreMusicBrainzIDs(const std::string& dataFolder, std::int32_t albumId, std::int32_t discId,
                         const TMusicBrainzIDs& ids) {
    const std::string file = MusicBrainzIDsFile(dataFolder);
    // One writer at a time, each replacing the file as a whole.
    const int lock = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    ::flock(lock, LOCK_EX);
    TStringList lines;
    // Lines of the same key for another disc are stale and go too.
    const std::string key = std::to_string(albumId) + ":";
    for (std::string& line : IDLines(file))
        if (line.rfind(key, 0) != 0)
            lines.push_back(std::move(line));
    // Without a release identifier, the album's lines are only removed.
    if (IsMBID(ids.Release)) {
        std::string line = AlbumKey(albumId, discId) + ids.Release;
        for (const std::string& recording : ids.Recordings)
            line += " " + (IsMBID(recording) ? recording : std::string("-"));
        lines.push_back(line);
    }
    const std::string temporary = file + ".new";
    bool written = false;
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& line : lines)
            out << line << '\n';
        out.flush();
        written = bool(out);
    }
    // The new content is written to ".new" and renamed over the file, so readers see the old file
    // or the new one whole. After a failed write or rename, the temporary file is deleted.
    written = written && std::rename(temporary.c_str(), file.c_str()) == 0;
    if (!written)
        std::remove(temporary.c_str());
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return written;
}

// ---- the service's rules
// -------------------------------------------------------------------------

std::string MusicBrainzUserAgent(const std::string& version, const std::string& contact) {
    // Program name and version, then the contact inside parentheses padded with spaces. An empty
    // contact is replaced by a fixed phrase.
    return "Tunora/" + version + " ( " + (contact.empty() ? "no contact given" : contact) + " )";
}

bool TakeMusicBrainzTurn(const std::string& lockFile, const std::function<bool()>& canceled,
                         std::string& error, std::chrono::milliseconds interval) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = lockFile + ": " + std::strerror(errno);
        return false;
    }
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); } // the lock goes with the descriptor
    } closer{fd};
    // A non-blocking lock is polled every 10 ms, so a cancel is noticed while another process
    // holds the turn. EINTR just tries again.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = lockFile + ": " + std::strerror(errno);
            return false;
        }
        if (canceled && canceled())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The monotonic clock is the same for every process until the machine restarts; a time
    // from before a restart only makes one wait of at most the interval.
    using namespace std::chrono;
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    long long last = 0;
    // The file holds the steady-clock time of the last request in milliseconds. An empty file, or
    // one whose text is not a number, reads as 0.
    if (got > 0 && !TryStrToInt(Trim(std::string(text, std::size_t(got))), last))
        last = 0;
    const auto now = steady_clock::now();
    const long long nowMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Example: interval 1000, last 5000, now 5400 gives a wait of 600. Now 7000 gives 0, and a
    // last time in the future is capped at 1000.
    const long long waitMs =
        std::clamp<long long>(last + interval.count() - nowMs, 0, interval.count());
    if (!SleepUntil(now + milliseconds(waitMs), canceled))
        return false;
    // The new stamp is written after the wait and before the lock is released when the descriptor
    // closes, so the next process measures from this request.
    const std::string stamp =
        std::to_string(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, stamp.data(), stamp.size(), 0) != ssize_t(stamp.size())) {
        error = lockFile + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Retry-After holds either seconds or an RFC 2822 date. Example: "120" gives 120, "100000" is
// capped at 86400, a negative number gives none, and a date already past gives 0.
std::optional<int> RetryAfterSeconds(const std::string& value) {
    const std::string text = Trim(value);
    long long seconds = 0;
    if (TryStrToInt(text, seconds))
        return seconds < 0 ? std::nullopt : std::optional<int>(int(std::min(seconds, 86400LL)));
    const QDateTime at = QDateTime::fromString(QString::fromStdString(text), Qt::RFC2822Date);
    if (!at.isValid())
        return std::nullopt;
    const qint64 left = QDateTime::currentDateTimeUtc().secsTo(at);
    return int(std::clamp<qint64>(left, 0, 86400));
}

TMusicBrainzConfig ReadMusicBrainzConfig(TRegSettings& settings) {
    TMusicBrainzConfig config;
    const auto base = [](std::string address) {
        address = Trim(address);
        while (!address.empty() && address.back() == '/')
            address.pop_back();
        return address;
    };
    config.Server = base(settings.Read(Setting::MusicBrainzServer));
    config.CoverArtServer = base(settings.Read(Setting::CoverArtServer));
    config.UserAgent = MusicBrainzUserAgent(std::string(ProgramVersion.Version),
                                            Trim(settings.Read(Setting::MailAddress)));
    config.DataFolder = DataFolderPath();
    config.QuietMode = settings.Read(Setting::QuietMode);
    return config;
}

// ---- the lookup
// ----------------------------------------------------------------------------------

std::optional<TMusicBrainzToc> MusicBrainzTocOfAlbum(const TAlbumEntry& album) {
    // The album's TOC must hold one start per track plus a final entry. That final entry is taken
    // as seconds and turned into frames at 75 per second. With no data-track flags, every track
    // counts as audio.
    if (!album.HasFlag(AlbumFlags::HasTOC) || album.TrackCount == 0 ||
        album.TOC.size() != std::size_t(album.TrackCount) + 1)
        return std::nullopt;
    const std::vector<std::int32_t> starts(album.TOC.begin(), album.TOC.end() - 1);
    return MusicBrainzTocOf(starts, {}, album.TOC.back() * 75);
}

std::string CoverArtURL(const std::string& server, const std::string& releaseId) {
    return server + "/release/" + releaseId + "/front-500";
}

TMusicBrainzLookup::TMusicBrainzLookup(TCDDBWorker& worker, TProxyConfig proxy,
                                       TMusicBrainzConfig config)
    : m_worker(worker), m_proxy(std::move(proxy)), m_config(std::move(config)) {}

TMusicBrainzLookup::~TMusicBrainzLookup() = default;

// The request object is made once and then kept. The agent and error-answer reading are set on
// every call so that 503 and other error answers leave their headers and JSON body readable.
TStepResult TMusicBrainzLookup::Open(TLookupSink&) {
    if (!m_http)
        m_http = std::make_unique<THTTPRequest>(m_worker, m_proxy, "MusicBrainz client");
    if (!m_worker.Ok())
        return TStepResult::Of(TEnd::Lost, "the HTTP client could not be made",
                               TStepResult::TPhase::Connect);
    m_http->SetAgent(m_config.UserAgent);
    m_http->SetReadErrorAnswers(true);
    return {};
}

TStepResult TMusicBrainzLookup::Get(const std::string& url, TLookupSink& sink,
                                    std::string& document) {
    // Each attempt first waits for its turn at the service, shared with other processes through
    // the lock file in the data folder.
    const auto canceled = [&sink] { return sink.Canceled(); };
    for (int attempt = 0;; ++attempt) {
        std::string error;
        if (!TakeMusicBrainzTurn(m_config.DataFolder + "/musicbrainz.lock", canceled, error)) {
            // A refused turn caused by a cancel is reported as canceled, not as a lost connection.
            if (sink.Canceled())
                return TStepResult::Of(TEnd::Canceled);
            return TStepResult::Of(TEnd::Lost, "cannot take a turn at the service: " + error,
                                   TStepResult::TPhase::Connect);
        }
        const THTTPRequest::Outcome outcome = m_http->Get(url, document);
        switch (outcome) {
        case THTTPRequest::Outcome::Document:
            return {};
        case THTTPRequest::Outcome::NoDocument:
            return TStepResult::Of(TEnd::Lost, "the service sent no answer");
        case THTTPRequest::Outcome::Canceled:
            return TStepResult::Of(TEnd::Canceled);
        case THTTPRequest::Outcome::NotStarted:
            return TStepResult::Of(TEnd::Lost, "the request could not start: " + m_http->Error(),
                                   TStepResult::TPhase::Send);
        case THTTPRequest::Outcome::TooLong:
            return TStepResult::Of(TEnd::Lost, "the answer is too long");
        case THTTPRequest::Outcome::TimedOut:
            return TStepResult::Of(TEnd::TimedOut, TimeoutText(m_worker.TimeoutSeconds()));
        case THTTPRequest::Outcome::HttpError:
            break;
        }
        // A connection that failed (a certificate refused, nobody listening) has no answer.
        if (!m_http->Answered())
            return TStepResult::Of(TEnd::Lost, m_http->Error(), TStepResult::TPhase::Connect);
        const int status = m_http->Status();
        // A 404 answered by the service means it knows no such disc.
        if (status == 404)
            return TStepResult::Of(TEnd::NotFound);
        if (status == 503) {
            // Busy, or this program asked too often: wait as asked, when that is not long.
            const std::optional<int> wait = RetryAfterSeconds(m_http->HeaderValue("Retry-After"));
            const int seconds = wait.value_or(1);
            // Example: with MostRetries 3, attempts 0 and 1 wait and ask again, and attempt 2
            // gives up. A requested wait longer than MostRetrySeconds gives up at once. A missing
            // or unreadable Retry-After waits 1 second.
            if (attempt + 1 >= m_config.MostRetries || seconds > m_config.MostRetrySeconds)
                return TStepResult::Of(
                    TEnd::Refused,
                    "the service is busy (" + m_http->Error() + ")" +
                        (wait ? "; it asks to wait " + std::to_string(*wait) + " seconds"
                              : std::string()));
            LogMessage("MusicBrainz is busy; asking again in " + std::to_string(seconds) +
                       " seconds");
            if (!SleepUntil(std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                            canceled))
                return TStepResult::Of(TEnd::Canceled);
            continue;
        }
        // The service says why in its answer's "error".
        std::string why;
        // Any other status is a refusal. The JSON body's "error" text, when present, is put on one
        // line and added to the message.
        const QJsonDocument body = QJsonDocument::fromJson(
            QByteArray(m_http->ErrorBody().data(), qsizetype(m_http->ErrorBody().size())));
        if (body.isObject())
            why = body.object().value("error").toString().toStdString();
        return TStepResult::Of(TEnd::Refused, "the service refused the request (" +
                                                  m_http->Error() + ")" +
                                                  (why.empty() ? "" : ": " + OneLine(why)));
    }
}

TStepResult TMusicBrainzLookup::Find(const TAlbumEntry& album, TLookupSink& sink,
                                     TStringList& record) {
    // The releases are cleared first, so a failed lookup leaves none from an earlier one.
    m_releases.clear();
    // A table of contents set from the disc itself is preferred over the album's stored one.
    const std::optional<TMusicBrainzToc> toc = m_discToc ? m_discToc : MusicBrainzTocOfAlbum(album);
    if (!toc)
        return TStepResult::Of(TEnd::Refused, "the album has no table of contents");
    if (const TStepResult ready = Open(sink); !ready)
        return ready;
    const std::string id = MusicBrainzDiscID(*toc);
    // The toc parameter lets the service answer with a search by table of contents when the
    // identifier is unknown, giving the fuzzy kind.
    m_lastURL = m_config.Server + "/ws/2/discid/" + id + "?toc=" + MusicBrainzTocText(*toc) +
                "&inc=recordings+artist-credits+labels&fmt=json";
    sink.Reached(QueryState::SentQuery);
    std::string document;
    TStepResult step = Get(m_lastURL, sink, document);
    if (!step)
        return step;
    // The track count of the table of contents picks each release's medium.
    const int tracks = toc->LastTrack - toc->FirstTrack + 1;
    TMusicBrainzAnswer answer = ParseMusicBrainzAnswer(document, id, tracks);
    if (answer.Kind == TMusicBrainzAnswer::TKind::Unreadable)
        return TStepResult::Of(TEnd::Refused, answer.Error);
    m_releases = std::move(answer.Releases);
    if (m_releases.empty())
        return TStepResult::Of(TEnd::NotFound);
    sink.Reached(QueryState::PerformedQuery);
    std::size_t chosen = 0;
    // Several releases need a choice. Quiet mode refuses rather than asking, and a choice outside
    // the list is refused too.
    if (m_releases.size() > 1) {
        if (m_config.QuietMode)
            return TStepResult::Of(TEnd::Refused);
        TStringList lines;
        for (const TMusicBrainzRelease& release : m_releases)
            lines.push_back(MusicBrainzMatchLine(release));
        const int choice = sink.ChooseMatch(lines);
        if (sink.Canceled())
            return TStepResult::Of(TEnd::Canceled);
        if (choice < 0 || std::size_t(choice) >= m_releases.size())
            return TStepResult::Of(TEnd::Refused);
        chosen = std::size_t(choice);
    }
    // The record takes the album's own track count, which can differ from the table of contents.
    record = MusicBrainzRecord(m_releases[chosen], album.TrackCount);
    const TMusicBrainzIDs ids = MusicBrainzIDsOfRecord(record);
    // A release without identifiers (a CD stub) drops those of an earlier lookup.
    if (!StoreMusicBrainzIDs(m_config.DataFolder, album.ID, album.DiscID, ids))
        LogMessage("The MusicBrainz identifiers could not be kept in " +
                   MusicBrainzIDsFile(m_config.DataFolder));
    sink.Reached(QueryState::ReadEntry);
    return {};
}
