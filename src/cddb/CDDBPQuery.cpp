#include "cddb/CDDBPQuery.h"

#include "foundation/SharedServices.h"

TCDDBPQuery::TCDDBPQuery(TAlbumEntry& album, TBands& bands, TMusicCategories& genres,
                         TCDDBQueryConfig config)
    : TCDDBQueryThread(album, bands, genres, std::move(config)),
      m_connection(*this, "CDDB query socket") {}

TCDDBPQuery::~TCDDBPQuery() {
    TerminateAndWait();
}

void TCDDBPQuery::SetServer(const std::string& entry) {
    TCDDBQueryThread::SetServer(entry);
    m_connection.SetPort(m_serverPort);
}

std::string TCDDBPQuery::BuildHello() const {
    return CDDBPHello(m_config.Identity);
}

std::string TCDDBPQuery::BuildQuery() const {
    std::vector<std::int32_t> offsets;
    std::int32_t seconds = 0;
    DiscToc(offsets, seconds);
    return CDDBPQueryCommand(DiscIdText(), offsets, seconds);
}

std::string TCDDBPQuery::BuildRead() const {
    return CDDBPReadCommand(m_match);
}

TCDDBQueryThread::WaitResult TCDDBPQuery::WaitForAnswer(std::string& answer) {
    const WaitResult result = m_connection.Receive(answer);
    if (result == WaitResult::Failed)
        LogMessage("CDDB " + m_connection.FailureText());
    return result;
}

void TCDDBPQuery::Execute() {
    if (!Begin())
        return;
    const WaitResult result = m_connection.Connect(m_serverHost);
    if (result != WaitResult::Done)
        return EndAfterWait(result, m_connection.FailureText());
    SetState(QueryState::Connected);
    ShowStatus();

    // Greeting, then hello: each answer is checked against what its step accepts.
    const auto exchange = [this](const std::string* request, QueryStep step, QueryState sentState,
                                 std::string& answer) {
        if (request) {
            const WaitResult sent = m_connection.Send(*request);
            if (sent != WaitResult::Done || !Sent()) {
                EndAfterWait(sent == WaitResult::Done ? WaitResult::Failed : sent,
                             m_connection.FailureText());
                return false;
            }
            SetState(sentState);
            ShowStatus();
        }
        const WaitResult got = WaitForAnswer(answer);
        if (got != WaitResult::Done) {
            EndAfterWait(got, m_connection.FailureText());
            return false;
        }
        if (step != QueryStep::Query && step != QueryStep::Read &&
            ExamineAnswer(step, answer) != AnswerVerdict::Advance) {
            const std::string line = AnswerLine(answer);
            LogMessage("CDDB server refused: " + line);
            Fail(line);
            return false;
        }
        return true;
    };

    std::string answer;
    if (!exchange(nullptr, QueryStep::Greeting, QueryState::Connected, answer))
        return;
    SetState(QueryState::ReceivedBanner);
    ShowStatus();
    const std::string hello = BuildHello();
    if (!exchange(&hello, QueryStep::Hello, QueryState::SentHello, answer))
        return;
    SetState(QueryState::ShookHands);
    ShowStatus();
    const std::string query = BuildQuery();
    if (!exchange(&query, QueryStep::Query, QueryState::SentQuery, answer))
        return;
    if (!TakeQueryAnswer(answer))
        return;
    SetState(QueryState::PerformedQuery);
    ShowStatus();
    const std::string read = BuildRead();
    if (!exchange(&read, QueryStep::Read, QueryState::SentReadEntry, answer))
        return;
    TStringList lines;
    if (!TakeRecord(answer, lines))
        return;
    SetState(QueryState::ReadEntry);
    ShowStatus();
    // The record is in hand: how the server takes the quit does not matter, a cancel does.
    m_connection.Send("quit\r\n");
    if (Terminated()) {
        Cancel();
        return;
    }
    m_connection.Close();
    ApplyRecord(std::move(lines));
}
