/*
 * Runs the CDDB exchange over whichever transport it is given. Open reads a session's greeting,
 * sends hello and then settles the protocol level through SettleLevel and TryLevel. Ask sends one
 * command, decodes its answer at the level in force and judges it. TCDDBLookup builds on these:
 * Find turns the album's table of contents into a query, picks a match with TakeQueryAnswer, reads
 * that entry and checks that it is an xmcd record. The transport's level is shared state: it is
 * dropped to 1 while a session starts and is rewritten as levels are tried, so each answer is
 * decoded at the level current when it was asked.
 */
#include "cddb/CDDBConversation.h"

#include <algorithm>

using TEnd = TStepResult::TEnd;

TCDDBTransport::TCDDBTransport(THelloIdentity identity, int level)
    : m_identity(std::move(identity)), m_level(level) {}

TCDDBTransport::~TCDDBTransport() = default;

// Open reaches Receive only for a transport with a session, so this default answers Lost for one
// that has none.
TStepResult TCDDBTransport::Receive(std::string&) {
    return TStepResult::Of(TEnd::Lost, "the transport has no session");
}

// Without a session there is nothing to say to the server, so quitting only frees what the
// requests needed.
TStepResult TCDDBTransport::Quit() {
    Release();
    return {};
}

// ---- the conversation -------------------------------------------------------------------------

namespace {

// A query's answer always passes here because TakeQueryAnswer sorts its many verdicts itself; for
// any other step, a verdict other than Advance becomes Refused with the answer's refusal text.
TStepResult Judged(QueryStep step, const std::string& answer) {
    if (step == QueryStep::Query || ExamineAnswer(step, answer) == AnswerVerdict::Advance)
        return {};
    return TStepResult::Of(TEnd::Refused, RefusalText(answer));
}

// Stamps the step a result ended in, so a failure reports whether it came at the greeting, hello,
// proto, query or read.
TStepResult At(TStepResult result, QueryStep step) {
    result.Step = step;
    return result;
}

} // namespace

TCDDBConversation::TCDDBConversation(std::unique_ptr<TCDDBTransport> transport, int lowestLevel)
    : m_transport(std::move(transport)), m_lowestLevel(lowestLevel) {}

TStepResult TCDDBConversation::Open(TLookupSink& sink) {
    TStepResult step = m_transport->Connect();
    // A transport without a session is done once made ready; a failed connect is reported at the
    // Greeting step.
    if (!step || !m_transport->HasSession())
        return At(step, QueryStep::Greeting);
    sink.Reached(QueryState::Connected);
    // A session speaks level 1 until the level is set.
    const int wanted = m_transport->Level();
    m_transport->SetLevel(1);
    std::string answer;
    step = m_transport->Receive(answer);
    answer = AnswerText(answer, m_transport->Level());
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
    // Example: a transport made with level 6 greets and says hello at level 1, then SetLevel(6)
    // makes SettleLevel ask for "proto 6".
    if (wanted <= 1)
        return step;
    m_transport->SetLevel(wanted);
    return SettleLevel();
}

TStepResult TCDDBConversation::TryLevel(int level, int& spoken) {
    spoken = 0;
    std::string answer;
    TStepResult step = m_transport->Ask(
        {"proto", std::to_string(level)}, [] {}, answer);
    if (!step)
        return At(step, QueryStep::Proto);
    // The answer to "proto" is read at the level the session had before it.
    answer = AnswerText(answer, m_transport->Level());
    // Advance takes the level the answer names, capped at the one asked so a reply naming more
    // cannot raise it. LevelRefused leaves spoken at 0 and still succeeds, so SettleLevel can fall
    // back; any other verdict ends the conversation.
    switch (ExamineAnswer(QueryStep::Proto, answer)) {
    case AnswerVerdict::Advance:
        spoken = std::min(LevelOfProtoAnswer(answer, level), level);
        return {};
    case AnswerVerdict::LevelRefused:
        return {};
    default:
        return At(TStepResult::Of(TEnd::Refused, AnswerLine(answer)), QueryStep::Proto);
    }
}

// Example with lowest level 1 and wanted 6: "proto 6" is refused, a bare "proto" names 5, so 5, 4,
// 3 and 2 are tried in turn and 1 is taken without asking. Had the server named 3, the tries would
// start at 3.
TStepResult TCDDBConversation::SettleLevel() {
    const int wanted = m_transport->Level();
    // Back to 1 so that the proto answers are decoded at the level the session speaks now, not at
    // the one being asked for.
    m_transport->SetLevel(1);
    int spoken = 0;
    TStepResult step = TryLevel(wanted, spoken);
    // Falls back only on a refusal while a lower level is still allowed; a refusal at the lowest
    // level goes on to the check below and fails.
    if (step && spoken == 0 && wanted - 1 >= m_lowestLevel) {
        // Refused: the highest level the server names, else each lower one in turn.
        std::string answer;
        int highest = wanted - 1;
        step = m_transport->Ask(
            {"proto"}, [] {}, answer);
        if (step) {
            const int supported = SupportedLevel(AnswerText(answer, 1));
            // A supported level at or above the refused one is ignored, so the refused level is
            // never asked for again.
            if (supported >= 1 && supported < highest)
                highest = supported;
        }
        for (int level = highest; step && spoken == 0 && level >= m_lowestLevel; --level) {
            // Level 1 is where every session starts.
            if (level == 1)
                spoken = 1;
            else
                step = TryLevel(level, spoken);
        }
        if (!step)
            return At(step, QueryStep::Proto);
    }
    if (!step)
        return step;
    // Also reached when no level was accepted: spoken is then 0 and fails against any lowest level
    // of 1 or more.
    if (spoken < m_lowestLevel)
        return At(TStepResult::Of(TEnd::Refused, "the server does not speak protocol level " +
                                                     std::to_string(m_lowestLevel)),
                  QueryStep::Proto);
    m_transport->SetLevel(spoken);
    return {};
}

TStepResult TCDDBConversation::Ask(const TStringList& words, QueryStep step, QueryState sentState,
                                   TLookupSink& sink, std::string& answer) {
    TStepResult result;
    for (;;) {
        result = m_transport->Ask(
            words, [&] { sink.Reached(sentState); }, answer);
        if (result)
            answer = AnswerText(answer, m_transport->Level());
        // A request of its own carries its level: refused for it, it is asked one lower.
        if (result && !m_transport->HasSession() && answer.rfind("501", 0) == 0 &&
            m_transport->Level() > m_lowestLevel) {
            m_transport->SetLevel(m_transport->Level() - 1);
            continue;
        }
        break;
    }
    if (result)
        result = Judged(step, answer);
    return At(result, step);
}

// ---- the lookup -------------------------------------------------------------------------------

TCDDBLookup::TCDDBLookup(std::unique_ptr<TCDDBTransport> transport, const TCDDBQueryConfig& config)
    : m_talk(std::move(transport)), m_serverEntry(config.ServerEntry), m_quiet(config.QuietMode) {}

TStepResult TCDDBLookup::Open(TLookupSink& sink) {
    // The server entry is handed to the transport on every Open, before it connects.
    m_talk.Transport().SetServer(m_serverEntry);
    return m_talk.Open(sink);
}

TStepResult TCDDBLookup::Find(const TAlbumEntry& album, TLookupSink& sink, TStringList& record) {
    // Cleared first so that a failed lookup never shows the previous album's match or its choices.
    m_match = {};
    m_closeMatches.clear();
    const std::optional<TDiscToc> toc = DiscTocOf(album);
    if (!toc)
        return TStepResult::Of(TEnd::Refused, "the album has no table of contents");
    std::string answer;
    TStepResult step = m_talk.Ask(QueryWords(toc->DiscID, toc->Offsets, toc->Seconds),
                                  QueryStep::Query, QueryState::SentQuery, sink, answer);
    // The query's own answer passes Judged untouched; TakeQueryAnswer decides between found,
    // chosen, not found and refused.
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
    // The category comes from the match, and it is added as a record line so that it travels with
    // the record.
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
        // An exact-match line that does not parse falls through to Refused with the server's text.
        break;
    case AnswerVerdict::ExactMatches:
        // The disc is known in more than one category: the first is as exact as the others.
        m_closeMatches = ParseCloseMatches(answer);
        if (!m_closeMatches.empty()) {
            if (const auto match = MatchFromLine(m_closeMatches.front())) {
                m_match = *match;
                return {};
            }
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
        // A cancel during the choice wins over whatever index came back.
        if (sink.Canceled())
            return TStepResult::Of(TEnd::Canceled);
        // An index out of range, including a negative one for no choice, ends as Refused without
        // text.
        if (chosen >= 0 && std::size_t(chosen) < m_closeMatches.size()) {
            if (const auto match = MatchFromLine(m_closeMatches[std::size_t(chosen)])) {
                m_match = *match;
                return {};
            }
        }
        return TStepResult::Of(TEnd::Refused);
    }
    // These verdicts are not answers to a query, so they are refused with the answer's text.
    case AnswerVerdict::Advance:
    case AnswerVerdict::LevelRefused:
    case AnswerVerdict::Unexpected:
        break;
    }
    return TStepResult::Of(TEnd::Refused, RefusalText(answer));
}
