/*
 * Implements the CDDB protocol as plain functions that need no connection. It covers the status
 * texts of the lookup states, the settings a query reads, splitting a server entry, building the
 * command words, and judging and taking apart the server's answers. HelloWords, QueryWords and
 * ReadWords give the commands. CompleteAnswerLength tells when a buffered answer is whole.
 * ExamineAnswer turns its status code into the next step. ParseExactMatch, ParseCloseMatches,
 * StripToRecord and SplitEntryText take out the match and the record. Answers are read as lines
 * ending in LF with an optional CR, and multi-line answers close with a line holding only a dot.
 */
#include "cddb/CDDBProtocol.h"

#include "albumdb/AlbumRecord.h"
#include "foundation/RegSettings.h"
#include "foundation/TextConversion.h"
#include "foundation/TunoraSettings.h"
#include "foundation/Version.h"
#include "platform/Text.h"

#include <cctype>
#include <cstdio>

std::string QueryStateText(QueryState state) {
    // The table is indexed by the enum's value, so the texts must stay in the enum's order; a
    // value past its 15 entries gives an empty text, as Created does.
    static const char* const texts[] = {"",
                                        "Connected",
                                        "Received Banner",
                                        "Sent Hello",
                                        "Shook Hands",
                                        "Sent Query",
                                        "Performed Query",
                                        "Sent Read Entry",
                                        "Read Entry",
                                        "Disc Query Finished",
                                        "Disc Queried Successfully",
                                        "Connection Failed",
                                        "Connection Canceled",
                                        "Disc Not Found",
                                        "Batch Failed"};
    const auto index = std::size_t(state);
    return index < std::size(texts) ? texts[index] : "";
}

std::string BatchQueryStateText(QueryState state, int number) {
    if (state == QueryState::Canceled)
        return "Batch Canceled";
    if (state == QueryState::BatchFailed)
        return "Batch Failed";
    const std::string text = QueryStateText(state);
    // States before SentQuery belong to the connection, not to one album, so they get no prefix;
    // PerformedQuery with number 3 gives "Query 3 : Performed Query", and Failed and NotFound are
    // prefixed too.
    if (state < QueryState::SentQuery || text.empty())
        return text;
    return "Query " + std::to_string(number) + " : " + text;
}

bool IsHelloWord(const std::string& text) {
    if (text.empty())
        return false;
    // Bytes up to 0x20 (controls and the blank) and 0x7F are refused; bytes from 0x80 up pass, so
    // a word in UTF-8 is accepted.
    for (const unsigned char c : text)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

THelloIdentity ReadHelloIdentity(TRegSettings& settings) {
    THelloIdentity identity;
    identity.Host = DefaultMailDomain;
    identity.Version = std::string(ProgramVersion.Version);
    const std::string address = settings.Read(Setting::MailAddress);
    // Splits at the first '@' only: "a@b@c" gives user "a" and host "b@c"; without '@', or when a
    // part is not a hello word, the defaults above stay.
    const std::size_t at = address.find('@');
    if (at != std::string::npos) {
        const std::string user = address.substr(0, at);
        const std::string host = address.substr(at + 1);
        if (IsHelloWord(user))
            identity.User = user;
        if (IsHelloWord(host))
            identity.Host = host;
    }
    const std::string program = settings.Read(Setting::CDDBProgramName);
    if (IsHelloWord(program))
        identity.Program = program;
    const std::string version = settings.Read(Setting::CDDBProgramVersion);
    if (IsHelloWord(version))
        identity.Version = version;
    return identity;
}

std::string DefaultServerEntry(TRegSettings& settings) {
    const int number = settings.Read(Setting::DefaultServer);
    // The setting counts servers from 1 while the entry names count from 0, hence number - 1; a
    // missing entry reads as DefaultHTTPSEntry.
    return settings.ReadString(ServersSection, Setting::ServerEntries.Name(number - 1),
                               DefaultHTTPSEntry);
}

TCDDBQueryConfig ReadQueryConfig(TRegSettings& settings) {
    TCDDBQueryConfig config;
    config.ServerEntry = DefaultServerEntry(settings);
    config.QuietMode = settings.Read(Setting::QuietMode);
    config.TimeoutSeconds = NetworkTimeout(settings);
    config.Identity = ReadHelloIdentity(settings);
    config.Proxy = ReadProxySettings(settings);
    return config;
}

namespace {

// The words of text between single blanks (two blanks give an empty word).
TStringList SplitAtBlanks(const std::string& text) {
    TStringList words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t blank = text.find(' ', start);
        // When blank is npos, blank - start still reaches past the end, so substr takes the rest;
        // an empty text gives one empty word, and a trailing blank gives a trailing empty word.
        words.push_back(text.substr(start, blank - start));
        if (blank == std::string::npos)
            return words;
        start = blank + 1;
    }
}

// The blank-separated words of a line, runs of blanks counting as one.
TStringList Words(const std::string& line, std::size_t most) {
    TStringList words;
    std::size_t i = 0;
    // Stops after most words, and the last word still ends at its blank: Words("200 rock 1a2b3c4d
    // Title", 3) gives "200", "rock" and "1a2b3c4d".
    while (words.size() < most) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        const std::size_t end = line.find(' ', i);
        words.push_back(line.substr(i, end - i));
        i = end == std::string::npos ? line.size() : end;
    }
    return words;
}

bool AllOf(const std::string& text, int (*accept)(int)) {
    // Empty text is refused, so a missing category or identifier never passes the checks below.
    if (text.empty())
        return false;
    for (const unsigned char c : text)
        if (!accept(c))
            return false;
    return true;
}

// first is the index of the category: 1 for an exact-match status line, where the code comes
// first, and 0 for a close-match line.
std::optional<TCDDBMatch> MatchOfWords(const TStringList& words, std::size_t first) {
    if (words.size() < first + 2)
        return std::nullopt;
    TCDDBMatch match{words[first], words[first + 1]};
    // Both go back to the server in the read command (and into an address for HTTP).
    if (match.Category.size() > 64 || !AllOf(match.Category, std::isalnum) ||
        match.DiscID.size() > 8 || !AllOf(match.DiscID, std::isxdigit))
        return std::nullopt;
    return match;
}

// The end of the line starting at start (the index of its line feed), npos when none.
std::size_t LineEnd(const std::string& text, std::size_t start) {
    return text.find('\n', start);
}

// The line starting at start, without its CR LF or LF.
std::string LineAt(const std::string& text, std::size_t start, std::size_t end) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

std::string RefusalText(const std::string& answer) {
    const std::string line = AnswerLine(answer);
    std::string lower = line;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    // Only a 5xx answer that mentions e-mail, in any letter case, gets the hint; the search uses a
    // lower-cased copy while the returned line keeps the server's spelling.
    if (!line.empty() && line[0] == '5' &&
        (lower.find("email") != std::string::npos || lower.find("e-mail") != std::string::npos))
        return line + ". The server wants your real e-mail address in the hello: set \"Mail "
                      "Address\" in Options, CDDB Options (\"MailAddress\")";
    return line;
}

TServerAddress SplitServerEntry(const std::string& entry) {
    // Fields sit at fixed word positions, so two blanks in a row add an empty word and shift them;
    // "host http 80 /path" gives Host "host/path", Protocol "http", Port "80", while for "cddbp" a
    // fourth word is ignored.
    const TStringList words = SplitAtBlanks(entry);
    TServerAddress address;
    address.Host = words.size() > 0 ? words[0] : "";
    address.Protocol = words.size() > 1 ? words[1] : "";
    address.Port = words.size() > 2 ? words[2] : "";
    if (address.Protocol != "cddbp" && words.size() > 3)
        address.Host += words[3];
    return address;
}

std::optional<TCDDBMatch> ParseExactMatch(const std::string& answer) {
    return MatchOfWords(Words(AnswerLine(answer), 3), 1);
}

std::optional<TCDDBMatch> MatchFromLine(const std::string& line) {
    return MatchOfWords(Words(line, 2), 0);
}

TStringList ParseCloseMatches(const std::string& answer) {
    TStringList matches;
    // The status line is skipped, and without any line feed there is no list; lines are then taken
    // up to the "." line or, without one, to the end, and lines of only white space are dropped.
    const std::size_t first = LineEnd(answer, 0);
    if (first == std::string::npos)
        return matches;
    std::size_t start = first + 1;
    while (start < answer.size()) {
        std::size_t end = LineEnd(answer, start);
        if (end == std::string::npos)
            end = answer.size();
        const std::string line = LineAt(answer, start, end);
        if (line == ".")
            break;
        if (!Trim(line).empty())
            matches.push_back(line);
        start = end + 1;
    }
    return matches;
}

std::string StripToRecord(const std::string& answer) {
    const std::size_t hash = answer.find('#');
    // No '#' means no record, and the result is empty.
    if (hash == std::string::npos)
        return {};
    // The record ends before its terminator line.
    std::size_t start = hash;
    // The first line walked begins at the '#' itself; the result ends where the "." line starts,
    // so it keeps the line feed before it, and without a terminator it runs to the answer's end.
    while (start < answer.size()) {
        std::size_t end = LineEnd(answer, start);
        if (end == std::string::npos)
            end = answer.size();
        if (LineAt(answer, start, end) == ".")
            return answer.substr(hash, start - hash);
        start = end + 1;
    }
    return answer.substr(hash);
}

TStringList SplitEntryText(const std::string& text) {
    TStringList lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        // next is computed before the npos check and set again when no CR LF is left, so the last
        // line runs to the text's end.
        std::size_t next = end + 2;
        if (end == std::string::npos)
            end = next = text.size();
        std::string line;
        for (std::size_t i = start; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            // Only CR LF ends a line: a lone LF is removed like NUL, tab and 255, which joins the
            // text on both sides of it into one line.
            if (c != 0 && c != 9 && c != 10 && c != 255)
                line += char(c);
        }
        if (!line.empty())
            lines.push_back(std::move(line));
        start = next;
    }
    return lines;
}

std::size_t CompleteAnswerLength(const std::string& buffer) {
    const std::size_t statusEnd = LineEnd(buffer, 0);
    // Nothing is complete until the LF of the status line has arrived.
    if (statusEnd == std::string::npos)
        return 0;
    // A second digit 1 marks a multi-line answer (210, 211); any other answer, such as "200 ...",
    // is complete with its status line, and its length includes that LF.
    const bool multiLine = buffer.size() > 3 && std::isdigit((unsigned char)buffer[0]) &&
                           buffer[1] == '1' && std::isdigit((unsigned char)buffer[2]);
    if (!multiLine)
        return statusEnd + 1;
    std::size_t start = statusEnd + 1;
    for (;;) {
        const std::size_t end = LineEnd(buffer, start);
        if (end == std::string::npos)
            return 0;
        if (LineAt(buffer, start, end) == ".")
            return end + 1;
        start = end + 1;
    }
}

std::string AnswerLine(const std::string& answer) {
    // Cut at the first CR or LF, then to at most 200 bytes, before PrintableText.
    std::size_t end = answer.find_first_of("\r\n");
    if (end == std::string::npos)
        end = answer.size();
    constexpr std::size_t most = 200;
    return PrintableText(answer.substr(0, std::min(end, most)));
}

AnswerVerdict ExamineAnswer(QueryStep step, const std::string& answer) {
    // substr copes with answers shorter than three bytes, which the check below then rejects;
    // "2001 ..." is rejected because its fourth byte is a digit.
    const std::string code = answer.substr(0, 3);
    // A code is three digits followed by a blank or the line's end.
    const bool wellFormed =
        code.size() == 3 && AllOf(code, std::isdigit) &&
        (answer.size() == 3 || answer[3] == ' ' || answer[3] == '\r' || answer[3] == '\n');
    if (!wellFormed)
        return AnswerVerdict::Unexpected;
    switch (step) {
    case QueryStep::Greeting:
        return code == "200" || code == "201" ? AnswerVerdict::Advance : AnswerVerdict::Unexpected;
    case QueryStep::Hello:
        return code == "200" ? AnswerVerdict::Advance : AnswerVerdict::Unexpected;
    case QueryStep::Query:
        if (code == "200")
            return AnswerVerdict::ExactMatch;
        if (code == "210")
            return AnswerVerdict::ExactMatches;
        if (code == "211")
            return AnswerVerdict::CloseMatches;
        if (code == "202")
            return AnswerVerdict::NotFound;
        return AnswerVerdict::Unexpected;
    case QueryStep::Read:
    case QueryStep::Sites:
        return code == "210" ? AnswerVerdict::Advance : AnswerVerdict::Unexpected;
    case QueryStep::Proto:
        // The level changed, or it was the level already.
        if (code == "201" || code == "502")
            return AnswerVerdict::Advance;
        return code == "501" ? AnswerVerdict::LevelRefused : AnswerVerdict::Unexpected;
    }
    // Reached only for a step value outside the enum.
    return AnswerVerdict::Unexpected;
}

std::string AnswerText(std::string_view bytes, int level) {
    return level >= 6 ? ValidUtf8(bytes) : Latin1ToUtf8(bytes);
}

namespace {

// The numbers of an answer's status line, in order (each at most 9 digits).
std::vector<int> NumbersOf(const std::string& answer) {
    const std::string line = AnswerLine(answer);
    std::vector<int> numbers;
    for (std::size_t i = 0; i < line.size();) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
            ++end;
        // Runs longer than 9 digits are skipped whole, so stoi never overflows an int, since
        // 999999999 fits.
        if (end - i <= 9)
            numbers.push_back(std::stoi(line.substr(i, end - i)));
        i = end;
    }
    return numbers;
}

} // namespace

int LevelOfProtoAnswer(const std::string& answer, int asked) {
    const std::vector<int> numbers = NumbersOf(answer);
    // The first number is the answer's code.
    return numbers.size() > 1 && numbers.back() >= 1 ? numbers.back() : asked;
}

int SupportedLevel(const std::string& answer) {
    const std::string line = AnswerLine(answer);
    const std::size_t at = line.find("supported");
    // Requires both the code 200 at the start and the word "supported"; numbers are read only
    // after that word, so "current 1, supported 5" gives 5 and not 1.
    if (line.rfind("200", 0) != 0 || at == std::string::npos)
        return 0;
    const std::vector<int> numbers = NumbersOf(line.substr(at));
    return numbers.empty() ? 0 : numbers.front();
}

std::string TimeoutText(int seconds) {
    return "the server did not answer within " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds");
}

TStringList HelloWords(const THelloIdentity& id) {
    return {"cddb", "hello", id.User, id.Host, id.Program, "v" + id.Version};
}

TStringList QueryWords(const std::string& discId, const std::vector<std::int32_t>& offsets,
                       std::int32_t seconds) {
    // The track count is the number of offsets: id "1a2b3c4d", offsets 150 and 20000, and 600
    // seconds give "cddb query 1a2b3c4d 2 150 20000 600".
    TStringList words = {"cddb", "query", discId, std::to_string(offsets.size())};
    for (const auto offset : offsets)
        words.push_back(std::to_string(offset));
    words.push_back(std::to_string(seconds));
    return words;
}

TStringList ReadWords(const TCDDBMatch& match) {
    return {"cddb", "read", match.Category, match.DiscID};
}

std::optional<TDiscToc> DiscTocOf(const TAlbumEntry& album) {
    // TOC holds one frame offset per track followed by the disc length in seconds, so it must have
    // TrackCount + 1 entries.
    if (!album.HasFlag(AlbumFlags::HasTOC) || album.TrackCount == 0 ||
        album.TOC.size() != std::size_t(album.TrackCount) + 1)
        return std::nullopt;
    TDiscToc toc;
    char id[16];
    // Eight lower-case hexadecimal digits, zero-padded, so 0xabc becomes "00000abc"; 16 bytes
    // leave room for the digits and the terminator.
    std::snprintf(id, sizeof id, "%08x", std::uint32_t(album.DiscID));
    toc.DiscID = id;
    toc.Offsets.assign(album.TOC.begin(), album.TOC.end() - 1);
    toc.Seconds = album.TOC.back();
    return toc;
}
