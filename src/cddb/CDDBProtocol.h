// What the CDDB client knows of the protocol itself, apart from any connection: the states of
// a lookup and their status texts, the settings a query reads, the server entry, the words of
// the commands and what the server's answers mean.
#pragma once

#include "foundation/TunoraUtils.h"
#include "net/NetSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TAlbumEntry;
class TRegSettings;

// The progress of a lookup. A batch passes through the same states for each album and ends
// in BatchFailed when it cannot go on.
enum class QueryState : std::uint8_t {
    Created = 0,
    Connected = 1,
    ReceivedBanner = 2,
    SentHello = 3,
    ShookHands = 4,
    SentQuery = 5,
    PerformedQuery = 6,
    SentReadEntry = 7,
    ReadEntry = 8,
    DiscQueryFinished = 9,
    Succeeded = 10,
    Failed = 11, // in a batch: this album failed, the batch goes on
    Canceled = 12,
    NotFound = 13,
    BatchFailed = 14,
};
using BatchQueryState = QueryState;

// The status text shown for a state; empty for Created.
std::string QueryStateText(QueryState state);
// The same in a batch: the states of one album begin with "Query N : ", N = number; a cancel
// is "Batch Canceled".
std::string BatchQueryStateText(QueryState state, int number);

// The protocol levels the client asks for: a disc lookup wants level 6 (answers in UTF-8,
// records with DYEAR and DGENRE); the server list needs level 3 (its line form). A server
// that does not know the level is spoken to at the highest it accepts, and below level 6 its
// answers are Latin-1.
inline constexpr int LookupLevel = 6;
inline constexpr int SitesLevel = 3;
// The bytes of an answer received at level as text (UTF-8): Latin-1 below level 6, UTF-8 at 6
// (bytes that are not valid UTF-8 read as Windows-1252, never lost).
std::string AnswerText(std::string_view bytes, int level);
// The level a "proto" answer names: the last number of "201 OK, CDDB protocol level now: 5"
// or "502 Protocol level already 5."; asked when it names none.
int LevelOfProtoAnswer(const std::string& answer, int asked);
// The highest level of a "proto" status answer ("200 CDDB protocol level: current 1,
// supported 5"); 0 when it names none.
int SupportedLevel(const std::string& answer);

// Everything a query reads from a server (one answer, one document) is cut off here: the
// query fails instead of growing without bound.
inline constexpr std::size_t MaxAnswerBytes = 1024 * 1024;

// The identity a query greets the server with: the user and host of "MailAddress" and the
// program's name and version. Each part is one word of printable characters; a part the
// settings give with blanks or control characters (or empty) is replaced by its default, so
// that it can neither break the hello into more words nor add lines or request fields.
struct THelloIdentity {
    std::string User = "User";
    std::string Host;
    std::string Program = "Tunora";
    std::string Version; // without the "v" the hello puts in front
};
THelloIdentity ReadHelloIdentity(TRegSettings& settings);
// Whether text can be sent as one hello word: not empty, no blank, no control character.
bool IsHelloWord(const std::string& text);

// What a query takes from the settings, read on the main thread when it is created (the
// settings store is not shared with workers).
struct TCDDBQueryConfig {
    std::string ServerEntry;
    bool QuietMode = false;
    int TimeoutSeconds = 30;
    THelloIdentity Identity;
    TProxyConfig Proxy; // for the HTTP form
};
TCDDBQueryConfig ReadQueryConfig(TRegSettings& settings);
// The chosen server's entry: "Server" followed by "DefaultServer" - 1 of "CDDB\Servers", the
// default CDDBP entry when there is none.
std::string DefaultServerEntry(TRegSettings& settings);

// A server entry split at single blanks: host, protocol, port; for a protocol other than
// "cddbp" the path (fourth word) is appended to the host.
struct TServerAddress {
    std::string Host;
    std::string Protocol;
    std::string Port;
};
TServerAddress SplitServerEntry(const std::string& entry);

// A match of a query answer: the category and disc identifier the read asks for.
struct TCDDBMatch {
    std::string Category;
    std::string DiscID;
};
// The category and disc identifier of an exact-match answer ("200 rock 1a2b3c4d Title"), or of
// a close-match line ("rock 1a2b3c4d Title"). None when they are missing or could not be sent
// back safely (a category of letters and digits, a disc identifier of hexadecimal digits).
std::optional<TCDDBMatch> ParseExactMatch(const std::string& answer);
std::optional<TCDDBMatch> MatchFromLine(const std::string& line);
// The lines of a close-match answer (211), or of an answer listing several exact matches
// (210 to a query, from level 4 on): the status line and the "." terminator dropped.
TStringList ParseCloseMatches(const std::string& answer);
// The record of a read answer (210): from the first "#" up to the "." terminator line.
std::string StripToRecord(const std::string& answer);
// A received text as record lines: split at line ends, characters 0, 9, 10 and 255 removed,
// empty lines dropped.
TStringList SplitEntryText(const std::string& text);

// The length of the first complete answer at the start of buffer, 0 while it is incomplete:
// its status line has ended and, for a multi-line answer (second digit 1: 210, 211), its
// terminator line "." has arrived.
std::size_t CompleteAnswerLength(const std::string& buffer);
// Why a query failed when its server did not answer in time, as the failure's status shows.
std::string TimeoutText(int seconds);
// The status line of an answer, printable and cut to a readable length, for messages.
std::string AnswerLine(const std::string& answer);
// Why a server refused, for the failure's status: the answer's status line, and when the
// server refuses the e-mail address the hello carries ("500 Unknown developer email"), what
// the user has to set.
std::string RefusalText(const std::string& answer);

// Which request an answer replies to.
enum class QueryStep { Greeting, Hello, Query, Read, Proto, Sites };
// What an answer means at a step.
enum class AnswerVerdict {
    Advance,      // accepted: the next state of the step
    ExactMatch,   // 200 to the query
    ExactMatches, // 210 to the query (level 4 and above): the disc in more than one category
    CloseMatches, // 211 to the query
    LevelRefused, // 501 to "proto": the server does not know the level
    NotFound,     // 202 to the query
    Unexpected,   // any other answer: a failure
};
AnswerVerdict ExamineAnswer(QueryStep step, const std::string& answer);

// The commands as words, which each transport writes in its own form: "cddb hello USER HOST
// PROGRAM vVERSION", "cddb query ID N OFFSET... SECONDS", "cddb read CATEGORY ID".
TStringList HelloWords(const THelloIdentity& id);
TStringList QueryWords(const std::string& discId, const std::vector<std::int32_t>& offsets,
                       std::int32_t seconds);
TStringList ReadWords(const TCDDBMatch& match);

// What a lookup sends for an album: its identifier (eight lower-case hexadecimal digits), the
// frame offsets of its tracks and its length in seconds. None when it has no table of
// contents.
struct TDiscToc {
    std::string DiscID;
    std::vector<std::int32_t> Offsets;
    std::int32_t Seconds = 0;
};
std::optional<TDiscToc> DiscTocOf(const TAlbumEntry& album);
