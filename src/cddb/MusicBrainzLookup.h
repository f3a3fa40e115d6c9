// The disc lookup on the MusicBrainz web service: one GET of
// "<server>/ws/2/discid/<id>?toc=...&inc=recordings+artist-credits&fmt=json" over the HTTP
// client, its JSON answer (an exact match, releases found by their table of contents, or a CD
// stub) turned into the xmcd record lines the query threads fill albums from, and the
// release's and recordings' identifiers kept for the album beside the library.
//
// The service allows one request a second from a program: every process of this one takes
// its turn through a lock file in the data folder that holds the time of the last request.
#pragma once

#include "cddb/DiscLookup.h"
#include "cddb/HTTPRequest.h"
#include "cddb/MusicBrainzDiscID.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAlbumEntry;
class TBands;
class TRegSettings;

struct TMusicBrainzTrack {
    std::string Title;
    std::string Artist; // the credit's names with their join phrases
    std::string RecordingID;
};

// A release as the lookup offers it, with the medium of the disc (or the one the table of
// contents fits) as its tracks.
struct TMusicBrainzRelease {
    std::string ID; // empty for a CD stub
    std::string Title;
    std::string Artist;
    int Year = 0;
    std::string Country;
    std::string Label;
    int TrackCount = 0; // of the chosen medium
    std::vector<TMusicBrainzTrack> Tracks;
};

// What an answer of the discid resource holds.
struct TMusicBrainzAnswer {
    enum class TKind { Exact, Fuzzy, Stub, Unreadable } Kind = TKind::Unreadable;
    std::vector<TMusicBrainzRelease> Releases;
    std::string Error; // why it is Unreadable
};

// Reads a JSON answer for the disc discId of trackCount audio tracks: releases whose media
// hold the disc (Exact), releases found by the table of contents (Fuzzy; their medium is the
// first CD of trackCount tracks, else the first medium), or a CD stub's title, artist and
// tracks.
TMusicBrainzAnswer ParseMusicBrainzAnswer(const std::string& json, const std::string& discId,
                                          int trackCount);

// "Artist / Title (Year, Country, Label, N tracks)", the parts that are known.
std::string MusicBrainzMatchLine(const TMusicBrainzRelease& release);

// The xmcd record lines of a release for an album of trackCount tracks, with "#$..." lines
// that ApplyMusicBrainzRecord reads: the album's artist and title as the service writes them
// (an artist may hold "/"), each track's artist, and the identifiers.
TStringList MusicBrainzRecord(const TMusicBrainzRelease& release, int trackCount);

// What the "#$..." lines of a record give beyond ParseXmcdRecord: the album's artist and
// title, and the artists of tracks other than the album's. Nothing for a record without them.
void ApplyMusicBrainzRecord(const TStringList& record, TAlbumEntry& album, TBands& bands);
// Whether a record is one MusicBrainzRecord made.
bool RecordIsMusicBrainz(const TStringList& record);

// The identifiers a MusicBrainz record carries.
struct TMusicBrainzIDs {
    std::string Release;
    std::vector<std::string> Recordings; // by track, empty where unknown
    bool Empty() const { return Release.empty(); }
};
TMusicBrainzIDs MusicBrainzIDsOfRecord(const TStringList& record);

// The identifiers kept for the albums of the library: one line per album in the file
// "musicbrainz-ids.txt" of the data folder ("ALBUMID:DISCID RELEASE RECORDING..." with "-"
// for an unknown recording), beside the library's own files, which they leave as they are.
// An album's identifiers count only while its key and disc identifier both match.
std::string MusicBrainzIDsFile(const std::string& dataFolder);
TMusicBrainzIDs LoadMusicBrainzIDs(const std::string& dataFolder, std::int32_t albumId,
                                   std::int32_t discId);
// Replaces the album's line (removes it for empty ids); false when the file cannot be written.
bool StoreMusicBrainzIDs(const std::string& dataFolder, std::int32_t albumId, std::int32_t discId,
                         const TMusicBrainzIDs& ids);

// "Tunora/VERSION ( contact )".
std::string MusicBrainzUserAgent(const std::string& version, const std::string& contact);

// Waits for this program's turn at the service: at most one request each interval from all
// its processes that share lockFile. canceled is polled while waiting; false when it said so
// or the lock file cannot be used (error tells why).
bool TakeMusicBrainzTurn(const std::string& lockFile, const std::function<bool()>& canceled,
                         std::string& error,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(1000));

// The seconds a Retry-After value asks for (a number of seconds or an HTTP date); none when
// it says nothing readable.
std::optional<int> RetryAfterSeconds(const std::string& value);

struct TMusicBrainzConfig {
    std::string Server = "https://musicbrainz.org"; // no trailing "/"
    std::string CoverArtServer = "https://coverartarchive.org";
    std::string UserAgent;
    std::string DataFolder; // where the lock file lies
    bool QuietMode = false;
    // The longest wait a 503 answer's Retry-After is followed for, and how often.
    int MostRetrySeconds = 30;
    int MostRetries = 3;
};
// The service's settings: "MusicBrainzServer", "CoverArtServer", the mail address as the
// contact, the data folder.
TMusicBrainzConfig ReadMusicBrainzConfig(TRegSettings& settings);

// The disc lookup on the service. Its client belongs to the worker that runs it.
class TMusicBrainzLookup : public TDiscLookup {
public:
    TMusicBrainzLookup(TCDDBWorker& worker, TProxyConfig proxy, TMusicBrainzConfig config);
    ~TMusicBrainzLookup() override;

    // The disc's own table of contents, with its exact lead-out; without it the album's is
    // used, whose lead-out is known to the second only (the service then finds the release by
    // the table of contents rather than by the identifier).
    void SetDiscToc(std::optional<TMusicBrainzToc> toc) { m_discToc = std::move(toc); }

    TStepResult Open(TLookupSink& sink) override;
    TStepResult Find(const TAlbumEntry& album, TLookupSink& sink, TStringList& record) override;
    TStepResult Close() override { return {}; }
    void Release() override { m_http.reset(); }
    bool GoesOnAfterLoss() const override { return true; }

    // The request address of the album last looked up, and the releases offered.
    const std::string& LastURL() const { return m_lastURL; }
    const std::vector<TMusicBrainzRelease>& Releases() const { return m_releases; }

private:
    // One GET with the service's turn taken and 503 answers waited out.
    TStepResult Get(const std::string& url, TLookupSink& sink, std::string& document);

    TCDDBWorker& m_worker;
    TProxyConfig m_proxy;
    TMusicBrainzConfig m_config;
    std::optional<TMusicBrainzToc> m_discToc;
    std::unique_ptr<THTTPRequest> m_http;
    std::string m_lastURL;
    std::vector<TMusicBrainzRelease> m_releases;
};

// The table of contents of an album's audio tracks (tracks out of the play order's selection
// are data tracks), its lead-out taken from the disc length in seconds.
std::optional<TMusicBrainzToc> MusicBrainzTocOfAlbum(const TAlbumEntry& album);

// The address of a release's front image ("<server>/release/<mbid>/front-500").
std::string CoverArtURL(const std::string& server, const std::string& releaseId);
