// Sending album records to the CDDB service by mail: one album (TCDDBSubmit) or every album of
// the library's working list over one mail session (TBatchCDDBSubmit). The subject names the
// category and the disc identifier, the body is the album's xmcd record.
//
// The mail client lives on the worker thread and pumps the worker's own events. What the mail
// is made of (the record, the subject) comes from the artists and genres lists, which belong
// to the main thread: the worker builds each mail there (Synchronize).
#pragma once

#include "cddb/CDDBWorker.h"
#include "cddb/TunoraDataModule.h"
#include "foundation/TunoraUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TAlbumDB;
class TAlbumEntry;
class TBands;
class TMusicCategories;
class TRegSettings;
class TSyncSmtpCli;

// What a submission takes from the settings, read on the main thread when it starts.
struct TSubmitConfig {
    std::string Sender;     // "MailAddress"
    std::string MailServer; // "MailSMTPServer": HOST, or HOST:PORT for another port than 25
    std::string Recipient;  // the service's submission address
    std::string Username;   // "MailSMTPUsername": sign-in at the mail server, none when empty
    std::string Password;   // "MailSMTPPassword", unscrambled
    int TimeoutSeconds = 30;
};
TSubmitConfig ReadSubmitConfig(TRegSettings& settings);
// What the user has to set before anything can be submitted ("no mail server is set: ..."),
// empty when nothing is missing.
std::string MissingSubmitSetting(const TSubmitConfig& config);
// "MailSMTPServer" split into host and port ("smtp" when it names none).
void SplitMailServer(const std::string& server, std::string& host, std::string& port);

// The header lines that say how the record travels: UTF-8 text, unencoded.
inline constexpr const char* SubmitMailHeaderLines[] = {"MIME-Version: 1.0",
                                                        "Content-Type: text/plain; charset=UTF-8",
                                                        "Content-Transfer-Encoding: 8bit"};

// "cddb CATEGORY DISCID": the category of the album's genre ("misc" when it has none) and the
// disc identifier as eight lower-case hexadecimal digits.
std::string SubmitSubject(const TAlbumEntry& album, const TMusicCategories& genres);
// An album whose revision reads negative (255: made from the disc and never edited) holds
// nothing worth sending.
bool UselessSubmission(const TAlbumEntry& album);

// The mail of one album: its subject and record lines; no lines when the album has no table
// of contents.
struct TSubmitMail {
    std::string Subject;
    std::optional<TStringList> Lines;
};
TSubmitMail BuildSubmitMail(const TAlbumEntry& album, const TBands& bands,
                            const TMusicCategories& genres);

// The states of a submission, numbered from 0 in this order.
enum class SubmitState : std::uint8_t {
    None,
    EstablishingConnection,
    Submitting,
    Submitted,
    Canceled,
    Failed,
    Succeeded,
    BatchFailed, // batch only
};
// The status text of a state; number (from 1) is the album's place in a batch, 0 for a
// single submission.
std::string SubmitStateText(SubmitState state, int number = 0);

// What both submissions share: the settings, the mail client's set-up and waits, the status
// (OnShowMessage gets every status text, on the main thread).
class TCDDBSubmitThread : public TCDDBDiscWorker {
public:
    TCDDBSubmitThread(TBands& bands, TMusicCategories& genres, TSubmitConfig config);
    ~TCDDBSubmitThread() override;

    SubmitState State() const { return m_state.load(); }
    const TSubmitConfig& Config() const { return m_config; }

protected:
    enum class StepResult { Done, Failed, Canceled };

    // Makes the client and submits; a failure of the settings or an exception fails as a
    // whole (with failState).
    void RunSubmission(SubmitState failState);
    virtual void Submit() = 0;
    // Shows the status of state, with detail after it when given.
    void ShowState(SubmitState state, int number = 0, const std::string& detail = {});
    // Ends the session and the thread in state (Failed, Canceled, BatchFailed, Succeeded).
    void End(SubmitState state, const std::string& detail = {});
    // The mail client for Execute's whole run; false (and logged) when the settings lack the
    // sender or the server.
    bool MakeClient();
    // Connects and greets the server.
    StepResult Open();
    // The mail of album, built on the main thread; none (and logged) when it has no record.
    std::optional<TSubmitMail> PrepareMail(const TAlbumEntry& album);
    // Sends mail in the open session.
    StepResult SendMail(TSubmitMail mail);
    // Ends the session politely; its outcome does not matter any more.
    void Close();
    // Runs one request of the client, bounded by the time-out and cut short by a cancel.
    StepResult Run(bool (TSyncSmtpCli::*operation)());
    bool Connected() const;
    // The server's reply of the last failure, for the log.
    std::string LastError() const;

    TBands& m_bands;
    TMusicCategories& m_genres;
    TSubmitConfig m_config;
    std::unique_ptr<TSyncSmtpCli> m_client;
    TStringList m_lines; // the record being mailed

private:
    std::atomic<SubmitState> m_state{SubmitState::None};
};

// Mails the record of one album.
class TCDDBSubmit : public TCDDBSubmitThread {
public:
    // Created suspended; album, bands and genres must outlive the thread, and nothing else
    // changes the album while it runs.
    TCDDBSubmit(TAlbumEntry& album, TBands& bands, TMusicCategories& genres, TSubmitConfig config);
    ~TCDDBSubmit() override { TerminateAndWait(); }

protected:
    void Execute() override { RunSubmission(SubmitState::Failed); }
    void Submit() override;

private:
    TAlbumEntry& m_album;
};

// Mails the record of every album of the library's working list, in order, in one session.
class TBatchCDDBSubmit : public TCDDBSubmitThread {
public:
    TBatchCDDBSubmit(TAlbumDB& db, TBands& bands, TMusicCategories& genres, TSubmitConfig config);
    ~TBatchCDDBSubmit() override { TerminateAndWait(); }

    // Index (from 0) of the album being mailed.
    int CurrentIndex() const { return m_current.load(); }
    int Sent() const { return m_sent.load(); }
    int Failed() const { return m_failed.load(); }

protected:
    void Execute() override { RunSubmission(SubmitState::BatchFailed); }
    void Submit() override;

private:
    TAlbumDB& m_db;
    std::atomic<int> m_current{-1};
    std::atomic<int> m_sent{0};
    std::atomic<int> m_failed{0};
};

using TSubmitStarter = TJobStarter<TCDDBSubmitThread>;

// Starts the submission of album, recorded in the data module's submission slot with the busy
// flag set, which its end clears. None while another CDDB job runs. A useless album (see
// UselessSubmission) is not sent: the caller checks it first.
TCDDBSubmitThread* StartCDDBSubmit(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                                   const TSubmitConfig& config, const TSubmitStarter& starter);
// Starts the submission of the working albums of db, in the batch-submission slot.
TCDDBSubmitThread* StartBatchCDDBSubmit(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                        const TSubmitConfig& config, const TSubmitStarter& starter);
