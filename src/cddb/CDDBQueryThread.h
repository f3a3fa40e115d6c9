// The single-disc CDDB query: a worker thread that finds the disc of an album on a CDDB server,
// lets the user choose among close matches and fills the album from the server's xmcd record.
// This unit holds what both protocols share: the states and their status texts, the server
// entry, the answers' parsing and the finishing steps (the waits are TCDDBWorker's). TCDDBPQuery
// and THTTPQuery hold the conversations.
//
// The worker never touches a window: status texts and the close-match choice run on the main
// thread (Synchronize) through the callbacks the starter sets before the thread starts.
#pragma once

#include "cddb/CDDBWorker.h"
#include "foundation/TunoraUtils.h"
#include "net/NetSettings.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TAlbumEntry;
class TBands;
class TMusicCategories;
class TRegSettings;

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
    Failed = 11,
    Canceled = 12,
    NotFound = 13,
};

// The status text shown for a state; empty for Created.
std::string QueryStateText(QueryState state);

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
// The lines of a close-match answer (211): the status line and the "." terminator dropped.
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

// Which request an answer replies to.
enum class QueryStep { Greeting, Hello, Query, Read };
// What an answer means at a step.
enum class AnswerVerdict {
    Advance,      // accepted: the next state of the step
    ExactMatch,   // 200 to the query
    CloseMatches, // 211 to the query
    NotFound,     // 202 to the query
    Unexpected,   // any other answer: a failure
};
AnswerVerdict ExamineAnswer(QueryStep step, const std::string& answer);

class TCDDBQueryThread : public TCDDBDiscWorker {
public:
    // Created suspended; the album, bands and genres must outlive the thread, and nothing else
    // changes the album while it runs.
    TCDDBQueryThread(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                     TCDDBQueryConfig config);
    ~TCDDBQueryThread() override;

    QueryState State() const { return m_state.load(); }
    // StatusText: a failure caused by an unexpected answer carries the server's line.
    const TCDDBQueryConfig& Config() const { return m_config; }
    const TCDDBMatch& Match() const { return m_match; }
    const TStringList& CloseMatches() const { return m_closeMatches; }

    // The protocol's side of the base: the server, the greeting and the commands.
    virtual void SetServer(const std::string& entry);
    virtual std::string BuildHello() const = 0;
    virtual std::string BuildQuery() const = 0;
    virtual std::string BuildRead() const = 0;

    const std::string& ServerHost() const { return m_serverHost; }
    const std::string& ServerPort() const { return m_serverPort; }
    const std::string& Protocol() const { return m_protocol; }

protected:
    void SetState(QueryState state) { m_state = state; }
    // Shows the status of the current state, with detail after it when given.
    void ShowStatus(const std::string& detail = {});
    void Fail(const std::string& detail = {});
    void Cancel();
    void Succeed();
    void NotFound();
    // Ends the thread after a wait that did not reach its event; a failure shows reason (the
    // transport's), a time-out says how long the server was waited for.
    void EndAfterWait(WaitResult result, const std::string& reason = {});
    // The first steps of every conversation: the transport was made, the album has a table of
    // contents, the server is set, nobody cancelled. False when the thread has ended.
    bool Begin();

    // Examines a complete query answer: the match to read (after the dialog for close
    // matches), or the end of the thread (not found, failure). True when a match is known.
    bool TakeQueryAnswer(const std::string& answer);
    // The record lines of a complete read answer; false (and the thread ended) when the
    // answer is not a record.
    bool TakeRecord(const std::string& answer, TStringList& lines);
    // Shows "Disc Query Finished", fills the album from the record and succeeds.
    void ApplyRecord(TStringList lines);

    // The disc's table of contents as the query sends it; false when the album has none.
    bool DiscToc(std::vector<std::int32_t>& offsets, std::int32_t& seconds) const;
    std::string DiscIdText() const;

    TAlbumEntry& m_album;
    TBands& m_bands;
    TMusicCategories& m_genres;
    TCDDBQueryConfig m_config;
    std::string m_serverHost;
    std::string m_serverPort;
    std::string m_protocol;
    TCDDBMatch m_match;
    TStringList m_closeMatches;

private:
    std::atomic<QueryState> m_state{QueryState::Created};
};

// How a window (or tunoractl) starts a query and learns its end.
struct TQueryStarter {
    std::function<void(const std::string& text)> ShowMessage;
    std::function<int(const TStringList& matches)> ChooseCloseMatch;
    // Main thread, when the thread has ended: stores the album when succeeded.
    std::function<void(TCDDBQueryThread& thread, bool succeeded)> Finished;
    void* Owner = nullptr; // recorded as the job's starter
    // The player lets the thread free itself; a caller that waits for it keeps it.
    bool FreeOnTerminate = true;
};

// Starts the query of album with the protocol class its server entry names (config's, read
// from the settings by the caller), recording it in the data module's job slots and setting
// the busy flag, which its end clears. None while another CDDB job runs.
TCDDBQueryThread* StartCDDBQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                                 const TCDDBQueryConfig& config, const TQueryStarter& starter);
