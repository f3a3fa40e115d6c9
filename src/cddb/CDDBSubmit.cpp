/*
 * Builds and mails CDDB submissions on a worker thread. Settings are read into a TSubmitConfig,
 * each album is turned into a subject and xmcd lines on the main thread, and a TSyncSmtpCli
 * subclass sends them. TCDDBSubmitThread runs the shared steps in order: MakeClient, Open
 * (connect, then greet), SendMail for each album, and Close. Every request goes through Run, so a
 * cancel or an exception becomes a StepResult. TCDDBSubmit sends one album, while TBatchCDDBSubmit
 * keeps one session for the whole working list and resets it with RSET after a failed mail.
 */
#include "cddb/CDDBSubmit.h"

#include "albumdb/AlbumDB.h"
#include "albumdb/AlbumRecord.h"
#include "albumdb/CategoriesAndBands.h"
#include "cddb/TunoraDataModule.h"
#include "cddb/XmcdRecord.h"
#include "foundation/RegSettings.h"
#include "foundation/SharedServices.h"
#include "foundation/TunoraSettings.h"
#include "net/NetSettings.h"
#include "net/SmtpProt.h"

#include <cstdio>

namespace {

// The mail client of a submission: the record goes out as UTF-8 text, unencoded, and the
// header says so, as the service expects.
class TSubmitMailClient : public TSyncSmtpCli {
protected:
    // Lets the base class write its header, then drops its Mime-Version, Content-Type and
    // Content-Transfer-Encoding lines and appends SubmitMailHeaderLines. Each of these fields
    // therefore appears once, with the submission's values, after every other header line, which
    // keeps its order.
    void PrepareHeader(TStringList& lines) override {
        TSyncSmtpCli::PrepareHeader(lines);
        TStringList header;
        for (std::string& line : lines) {
            // True when line starts with name, compared with SameText over the first length
            // characters; a line shorter than name never matches.
            const auto named = [&line](const char* name) {
                const std::size_t length = std::char_traits<char>::length(name);
                return line.size() >= length && SameText(line.substr(0, length), name);
            };
            if (!named("Mime-Version:") && !named("Content-Type:") &&
                !named("Content-Transfer-Encoding:"))
                header.push_back(std::move(line));
        }
        for (const char* line : SubmitMailHeaderLines)
            header.emplace_back(line);
        lines = std::move(header);
    }
};

} // namespace

// Every text but the password is trimmed; the password is only unscrambled, so spaces in it are
// kept.
TSubmitConfig ReadSubmitConfig(TRegSettings& settings) {
    TSubmitConfig config;
    config.Sender = Trim(settings.Read(Setting::MailAddress));
    config.MailServer = Trim(settings.Read(Setting::MailSMTPServer));
    config.Recipient = Trim(settings.Read(Setting::CDDBSubmitAddress));
    config.TimeoutSeconds = NetworkTimeout(settings);
    config.Username = Trim(settings.Read(Setting::MailSMTPUsername));
    config.Password = UnscrambleText(settings.Read(Setting::MailSMTPPassword));
    return config;
}

// Checks in this order and reports only the first gap: the server, then the sender, then the
// recipient. An empty result means all three are set; username and password may stay empty.
std::string MissingSubmitSetting(const TSubmitConfig& config) {
    if (config.MailServer.empty())
        return "no mail server is set: set \"SMTP Mail Server\" in Options, CDDB Options "
               "(\"MailSMTPServer\")";
    if (config.Sender.empty())
        return "no mail address is set: set \"Mail Address\" in Options, CDDB Options "
               "(\"MailAddress\")";
    if (config.Recipient.empty())
        return "no submission address is set (\"" + std::string(Setting::CDDBSubmitAddress.Name) +
               "\")";
    return {};
}

// Falls back to the whole text as host and "smtp" as port unless the text ends in a colon and
// digits. "host:587" gives "host" and "587", and "[::1]:25" gives "::1" and "25". "fe80::1" keeps
// the whole text, because the part before the last colon still holds an unbracketed colon, and
// "host:" and "host:abc" are kept whole too.
void SplitMailServer(const std::string& server, std::string& host, std::string& port) {
    host = server;
    port = "smtp";
    // "host:port" or "[address]:port"; a bare IPv6 address has more than one colon.
    const std::size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon + 1 >= server.size())
        return;
    const std::string digits = server.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return;
    std::string name = server.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    else if (name.find(':') != std::string::npos)
        return;
    host = name;
    port = digits;
}

// A genre ID that FindByID does not find gives "misc". The disc ID is cast to 32 bits and
// zero-padded, so 0x1a2b with no known genre gives "cddb misc 00001a2b".
std::string SubmitSubject(const TAlbumEntry& album, const TMusicCategories& genres) {
    const TMusicCategoryEntry* genre = genres.FindByID(album.GenreID);
    const std::string category = genre ? GenreToCategory(genre->Name) : "misc";
    char id[16];
    std::snprintf(id, sizeof id, "%08x", std::uint32_t(album.DiscID));
    return "cddb " + category + " " + id;
}

// Reads the revision as a signed byte, so any value from 128 up counts as negative: 200 reads as
// -56 and marks the album useless.
bool UselessSubmission(const TAlbumEntry& album) {
    return static_cast<std::int8_t>(album.Revision) < 0;
}

TSubmitMail BuildSubmitMail(const TAlbumEntry& album, const TBands& bands,
                            const TMusicCategories& genres) {
    return {SubmitSubject(album, genres), BuildXmcdRecord(album, bands)};
}

std::string SubmitStateText(SubmitState state, int number) {
    // The texts follow the enum's order, so a state's value is its index; a value past the table
    // gives an empty text.
    static const char* const texts[] = {"",
                                        "Establishing Connection",
                                        "Submitting",
                                        "Submitted",
                                        "Submission Canceled",
                                        "Submission Failed",
                                        "Submission Succeeded",
                                        "Batch Failed"};
    const auto index = std::size_t(state);
    const std::string text = index < std::size(texts) ? texts[index] : "";
    // In a batch, the states of one album carry its number.
    const bool perAlbum = state == SubmitState::Submitting || state == SubmitState::Submitted ||
                          state == SubmitState::Failed || state == SubmitState::Succeeded;
    // Only the four per-album states get the number, and only when it is 1 or more. Submitted for
    // album 2 is prefixed with 2, but EstablishingConnection or a single submission (number 0) is
    // not.
    if (number > 0 && perAlbum)
        return "Submittion " + std::to_string(number) + " : " + text;
    return text;
}

// ---- the shared thread ----------------------------------------------------------------------

TCDDBSubmitThread::TCDDBSubmitThread(TBands& bands, TMusicCategories& genres, TSubmitConfig config)
    : TCDDBDiscWorker(config.TimeoutSeconds), m_bands(bands), m_genres(genres),
      m_config(std::move(config)) {}

TCDDBSubmitThread::~TCDDBSubmitThread() = default;

// The state is stored before the text is shown, so State() already reads it while the main thread
// handles the message. Detail is added only to a non-empty text, so None never shows one.
void TCDDBSubmitThread::ShowState(SubmitState state, int number, const std::string& detail) {
    m_state = state;
    std::string text = SubmitStateText(state, number);
    if (!detail.empty() && !text.empty())
        text += ": " + detail;
    ShowText(text);
}

// The session is closed before the final status is shown. QuerySucceeded is true only for
// Succeeded; Canceled, Failed and BatchFailed all leave it false.
void TCDDBSubmitThread::End(SubmitState state, const std::string& detail) {
    Close();
    QuerySucceeded = state == SubmitState::Succeeded;
    ShowState(state, 0, detail);
}

void TCDDBSubmitThread::RunSubmission(SubmitState failState) {
    // A settings gap ends with the missing setting as detail. An exception out of Submit is logged
    // and ends with failState and no detail; on its other paths Submit itself calls End or Close.
    QuerySucceeded = false;
    try {
        if (!MakeClient())
            return End(failState, MissingSubmitSetting(m_config));
        Submit();
    } catch (const std::exception& e) {
        LogMessage(std::string("CDDB submission: ") + e.what());
        End(failState);
    }
}

// The client is made before the settings are checked, so even on false there is a client for Close
// to drop. Canceled ties the client's waits to Terminated().
bool TCDDBSubmitThread::MakeClient() {
    m_client = std::make_unique<TSubmitMailClient>();
    m_client->Timeout = m_config.TimeoutSeconds;
    m_client->MultiThreaded = true;
    m_client->Canceled = [this] { return Terminated(); };
    m_client->OnGetData = [this](TCustomSmtpClient*, int lineNum, std::string& line, int,
                                 bool& more) {
        // Feeds the body: lineNum counts from 1, so line n is m_lines[n-1]. more turns false at 0
        // or at the first number past the last line, which ends the data.
        more = lineNum >= 1 && std::size_t(lineNum) <= m_lines.size();
        if (more)
            line = m_lines[std::size_t(lineNum) - 1];
    };
    if (const std::string missing = MissingSubmitSetting(m_config); !missing.empty()) {
        LogMessage("CDDB submission: " + missing);
        return false;
    }
    SplitMailServer(m_config.MailServer, m_client->Host, m_client->Port);
    m_client->Username = m_config.Username;
    m_client->Password = m_config.Password;
    // The sender is also the envelope sender: an empty one marks a mail as a delivery notice,
    // which servers may refuse and whose replies would go nowhere.
    m_client->FromName = m_config.Sender;
    m_client->HdrFrom = m_config.Sender;
    m_client->RcptName = {m_config.Recipient};
    m_client->HdrTo = m_config.Recipient;
    return true;
}

TCDDBSubmitThread::StepResult TCDDBSubmitThread::Run(bool (TSyncSmtpCli::*operation)()) {
    // Terminated() is checked before and after the request, so a cancel that arrives during it is
    // reported as Canceled, not Failed. A false return is logged with the server's reply.
    if (Terminated())
        return StepResult::Canceled;
    bool done = false;
    try {
        done = ((*m_client).*operation)();
    } catch (const std::exception& e) {
        // A mail address with a line break, a request on a closed session.
        LogMessage(std::string("CDDB submission: ") + e.what());
        return StepResult::Failed;
    }
    if (Terminated())
        return StepResult::Canceled;
    if (!done) {
        LogMessage("CDDB submission failed: " + LastError());
        return StepResult::Failed;
    }
    return StepResult::Done;
}

TCDDBSubmitThread::StepResult TCDDBSubmitThread::Open() {
    // HeloSync runs only after ConnectSync is Done; otherwise the connect's result is returned as
    // it is.
    const StepResult connected = Run(&TSyncSmtpCli::ConnectSync);
    if (connected != StepResult::Done)
        return connected;
    return Run(&TSyncSmtpCli::HeloSync);
}

std::optional<TSubmitMail> TCDDBSubmitThread::PrepareMail(const TAlbumEntry& album) {
    TSubmitMail mail;
    // The mail is built inside Synchronize because bands and genres belong to the main thread, and
    // the worker waits until it is built. Missing or empty lines mean no mail.
    Synchronize([this, &album, &mail] { mail = BuildSubmitMail(album, m_bands, m_genres); });
    if (!mail.Lines || mail.Lines->empty()) {
        LogMessage("CDDB submission: album " + std::to_string(album.ID) +
                   " has no table of contents, so it has no record to send");
        return std::nullopt;
    }
    return mail;
}

TCDDBSubmitThread::StepResult TCDDBSubmitThread::SendMail(TSubmitMail mail) {
    // Needs mail.Lines to hold a value, which PrepareMail guarantees. The lines go into m_lines
    // before MailSync because OnGetData reads them from there during the call, and they are
    // cleared afterwards whatever the result.
    m_lines = std::move(*mail.Lines);
    m_client->HdrSubject = mail.Subject;
    const StepResult result = Run(&TSyncSmtpCli::MailSync);
    m_lines.clear();
    return result;
}

void TCDDBSubmitThread::Close() {
    if (!m_client)
        return;
    // QUIT is sent only on a live session and not after a cancel, and an exception from it is
    // dropped. The client is released either way, so Connected() reads false and LastError() reads
    // empty afterwards.
    if (m_client->Connected() && !Terminated()) {
        try {
            m_client->QuitSync();
        } catch (const std::exception&) {
        }
    }
    m_client.reset();
}

bool TCDDBSubmitThread::Connected() const {
    return m_client && m_client->Connected();
}

std::string TCDDBSubmitThread::LastError() const {
    return m_client ? PrintableText(m_client->ErrorMessage()) : std::string();
}

// ---- one album ------------------------------------------------------------------------------

TCDDBSubmit::TCDDBSubmit(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                         TSubmitConfig config)
    : TCDDBSubmitThread(bands, genres, std::move(config)), m_album(album) {}

void TCDDBSubmit::Submit() {
    // The record is built before anything is sent: an album without one never opens a
    // session, let alone sends an empty mail.
    std::optional<TSubmitMail> mail = PrepareMail(m_album);
    if (!mail)
        return End(SubmitState::Failed);
    // A failed Open skips SendMail, so a Canceled or Failed from either step ends below. The two
    // progress states are shown only once the session is up.
    StepResult result = Open();
    if (result == StepResult::Done) {
        ShowState(SubmitState::EstablishingConnection);
        ShowState(SubmitState::Submitting);
        result = SendMail(std::move(*mail));
    }
    if (result == StepResult::Canceled)
        return End(SubmitState::Canceled);
    if (result == StepResult::Failed)
        return End(SubmitState::Failed, LastError());
    // Submitted is shown as its own status before End closes the session and shows Succeeded.
    ShowState(SubmitState::Submitted);
    End(SubmitState::Succeeded);
}

// ---- the working albums ---------------------------------------------------------------------

TBatchCDDBSubmit::TBatchCDDBSubmit(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                   TSubmitConfig config)
    : TCDDBSubmitThread(bands, genres, std::move(config)), m_db(db) {}

void TBatchCDDBSubmit::Submit() {
    // The session is opened once for the whole list; if it cannot be opened, nothing is sent and
    // the batch ends as BatchFailed.
    const StepResult opened = Open();
    if (opened == StepResult::Canceled)
        return End(SubmitState::Canceled);
    if (opened == StepResult::Failed)
        return End(SubmitState::BatchFailed, LastError());
    ShowState(SubmitState::EstablishingConnection);
    // The count is taken once, before the loop. Each album gets the number i + 1 in its status,
    // and m_current holds i.
    const int count = m_db.CachedCount();
    for (int i = 0; i < count; ++i) {
        m_current = i;
        ShowState(SubmitState::Submitting, i + 1);
        std::optional<TSubmitMail> mail = PrepareMail(m_db.CachedAlbum(i));
        if (!mail) {
            // Nothing was sent: the session is as it was.
            ++m_failed;
            ShowState(SubmitState::Failed, i + 1);
            continue;
        }
        const StepResult result = SendMail(std::move(*mail));
        // A cancel during any mail stops the batch at once, and the albums after it are not tried.
        if (result == StepResult::Canceled)
            return End(SubmitState::Canceled);
        if (result == StepResult::Done) {
            ++m_sent;
            ShowState(SubmitState::Submitted, i + 1);
            continue;
        }
        ++m_failed;
        ShowState(SubmitState::Failed, i + 1, LastError());
        // The next mail needs the session back in its first state; a session that is gone
        // cannot carry the rest.
        if (!Connected() || Run(&TSyncSmtpCli::RsetSync) != StepResult::Done) {
            if (Terminated())
                return End(SubmitState::Canceled);
            LogMessage("CDDB submission: the mail session is lost");
            return End(SubmitState::BatchFailed);
        }
    }
    // Reached only after every album was tried. QuerySucceeded is true even when some albums
    // failed; Sent() and Failed() tell how many of each.
    Close();
    QuerySucceeded = true;
}

// ---- starting -------------------------------------------------------------------------------

TCDDBSubmitThread* StartCDDBSubmit(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                                   const TSubmitConfig& config, const TSubmitStarter& starter) {
    // Returns nullptr without creating a thread while the data module is busy. Otherwise the new
    // thread is handed to StartJob with the single-submission slot.
    if (TunoraDataModule.Busy)
        return nullptr;
    TCDDBSubmitThread* thread = new TCDDBSubmit(album, bands, genres, config);
    return StartJob(thread, TunoraDataModule.SubmitThread, starter);
}

TCDDBSubmitThread* StartBatchCDDBSubmit(TAlbumDB& db, TBands& bands, TMusicCategories& genres,
                                        const TSubmitConfig& config,
                                        const TSubmitStarter& starter) {
    // Same as StartCDDBSubmit, but with the batch thread and the batch-submission slot.
    if (TunoraDataModule.Busy)
        return nullptr;
    TCDDBSubmitThread* thread = new TBatchCDDBSubmit(db, bands, genres, config);
    return StartJob(thread, TunoraDataModule.BatchSubmitThread, starter);
}
