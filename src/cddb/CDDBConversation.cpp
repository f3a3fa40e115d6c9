#include "cddb/CDDBConversation.h"

using TEnd = TStepResult::TEnd;

TCDDBTransport::TCDDBTransport(THelloIdentity identity, int level)
    : m_identity(std::move(identity)), m_level(level) {}

TCDDBTransport::~TCDDBTransport() = default;

TStepResult TCDDBTransport::Receive(std::string&) {
    return TStepResult::Of(TEnd::Lost, "the transport has no session");
}

TStepResult TCDDBTransport::Quit() {
    Release();
    return {};
}

// ---- the conversation -------------------------------------------------------------------------

namespace {

TStepResult Judged(QueryStep step, const std::string& answer) {
    if (step == QueryStep::Query || ExamineAnswer(step, answer) == AnswerVerdict::Advance)
        return {};
    return TStepResult::Of(TEnd::Refused, RefusalText(answer));
}

TStepResult At(TStepResult result, QueryStep step) {
    result.Step = step;
    return result;
}

} // namespace

TCDDBConversation::TCDDBConversation(std::unique_ptr<TCDDBTransport> transport)
    : m_transport(std::move(transport)) {}

TStepResult TCDDBConversation::Open(TLookupSink& sink) {
    TStepResult step = m_transport->Connect();
    if (!step || !m_transport->HasSession())
        return At(step, QueryStep::Greeting);
    sink.Reached(QueryState::Connected);
    std::string answer;
    step = m_transport->Receive(answer);
    if (step)
        step = Judged(QueryStep::Greeting, answer);
    if (!step)
        return At(step, QueryStep::Greeting);
    sink.Reached(QueryState::ReceivedBanner);
    step = Ask(HelloWords(m_transport->Identity()), QueryStep::Hello, QueryState::SentHello, sink,
               answer);
    if (!step)
        return step;
    sink.Reached(QueryState::ShookHands);
    if (m_transport->Level() > 1)
        step = Ask({"proto", std::to_string(m_transport->Level())}, QueryStep::Proto,
                   QueryState::ShookHands, sink, answer);
    return step;
}

TStepResult TCDDBConversation::Ask(const TStringList& words, QueryStep step, QueryState sentState,
                                   TLookupSink& sink, std::string& answer) {
    TStepResult result = m_transport->Ask(
        words, [&] { sink.Reached(sentState); }, answer);
    if (result)
        result = Judged(step, answer);
    return At(result, step);
}

// ---- the lookup -------------------------------------------------------------------------------

TCDDBLookup::TCDDBLookup(std::unique_ptr<TCDDBTransport> transport, const TCDDBQueryConfig& config)
    : m_talk(std::move(transport)), m_serverEntry(config.ServerEntry), m_quiet(config.QuietMode) {}

TStepResult TCDDBLookup::Open(TLookupSink& sink) {
    m_talk.Transport().SetServer(m_serverEntry);
    return m_talk.Open(sink);
}

TStepResult TCDDBLookup::Find(const TAlbumEntry& album, TLookupSink& sink, TStringList& record) {
    m_match = {};
    m_closeMatches.clear();
    const std::optional<TDiscToc> toc = DiscTocOf(album);
    if (!toc)
        return TStepResult::Of(TEnd::Refused, "the album has no table of contents");
    std::string answer;
    TStepResult step = m_talk.Ask(QueryWords(toc->DiscID, toc->Offsets, toc->Seconds),
                                  QueryStep::Query, QueryState::SentQuery, sink, answer);
    if (step)
        step = TakeQueryAnswer(answer, sink);
    if (!step)
        return step;
    sink.Reached(QueryState::PerformedQuery);
    step = m_talk.Ask(ReadWords(m_match), QueryStep::Read, QueryState::SentReadEntry, sink, answer);
    if (!step)
        return step;
    record = SplitEntryText(StripToRecord(answer));
    // A read answer without a record would leave the album as it was: not a success.
    if (record.empty() || record[0].rfind("# xmcd", 0) != 0)
        return TStepResult::Of(TEnd::Refused, "the read answer holds no xmcd record");
    record.push_back("#$CATEGORY=" + m_match.Category);
    sink.Reached(QueryState::ReadEntry);
    return {};
}

TStepResult TCDDBLookup::TakeQueryAnswer(const std::string& answer, TLookupSink& sink) {
    switch (ExamineAnswer(QueryStep::Query, answer)) {
    case AnswerVerdict::ExactMatch:
        if (const auto match = ParseExactMatch(answer)) {
            m_match = *match;
            return {};
        }
        break;
    case AnswerVerdict::NotFound:
        return TStepResult::Of(TEnd::NotFound);
    case AnswerVerdict::CloseMatches: {
        m_closeMatches = ParseCloseMatches(answer);
        // Quiet, or none chosen: the query fails without a reason to show.
        if (m_quiet)
            return TStepResult::Of(TEnd::Refused);
        const int chosen = sink.ChooseMatch(m_closeMatches);
        if (sink.Canceled())
            return TStepResult::Of(TEnd::Canceled);
        if (chosen >= 0 && std::size_t(chosen) < m_closeMatches.size()) {
            if (const auto match = MatchFromLine(m_closeMatches[std::size_t(chosen)])) {
                m_match = *match;
                return {};
            }
        }
        return TStepResult::Of(TEnd::Refused);
    }
    case AnswerVerdict::Advance:
    case AnswerVerdict::Unexpected:
        break;
    }
    return TStepResult::Of(TEnd::Refused, RefusalText(answer));
}
