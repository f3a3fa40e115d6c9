#include "net/SmtpProt.h"

#include "support/NetTestSupport.h"

#include <QByteArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

// Splices a JSON array of steps, unchanged, into a script-mode config, so steps must already be
// valid JSON; Script("[]") gives {"mode": "script", "script": []}.
std::string Script(const std::string& steps) {
    return "{\"mode\": \"script\", \"script\": " + steps + "}";
}

// A blocking client that hands out body lines from a list.
struct TMailer {
    // Connection settings are filled in by the constructor, and envelope and headers by each test.
    TSyncSmtpCli smtp;
    // Body lines handed out by OnGetData, first line at index 0 for lineNum 1.
    TStringList body;
    // Every reply line in arrival order, as OnResponse reports it, without its line end.
    std::vector<std::string> responses;
    // SignOn is the name the greeting commands carry ("EHLO tunora.test"); Timeout is in seconds,
    // as SilentServerTimesOut shows with 1.
    explicit TMailer(int port) {
        smtp.Host = "127.0.0.1";
        smtp.Port = std::to_string(port);
        smtp.SignOn = "tunora.test";
        smtp.Timeout = 10;
        // Called with 1-based line numbers until more is false: for a body of two lines, call 3
        // sets more to false and ends the data; an empty body ends it at call 1. line is left
        // untouched once more is false.
        smtp.OnGetData = [this](TCustomSmtpClient*, int lineNum, std::string& line, int maxLen,
                                bool& more) {
            // Every body line request is expected to offer room for 1023 characters.
            EXPECT_EQ(maxLen, 1023);
            more = lineNum <= int(body.size());
            if (more)
                line = body[lineNum - 1];
        };
        smtp.OnResponse = [this](TCustomSmtpClient*, const std::string& line) {
            responses.push_back(line);
        };
    }
};

// The body of a stored mail: everything after the first empty line.
std::string MailBody(const std::string& mail) {
    // Mails stored by the server use "\n" line ends, so the first "\n\n" ends the header. Only
    // that first blank line counts, so the blank lines inside MIME parts stay in the result; a
    // mail without one gives an empty body.
    const std::size_t end = mail.find("\n\n");
    return end == std::string::npos ? std::string() : mail.substr(end + 2);
}

// Finds only the first "Name: " at a line start (case-sensitive, with no folded continuation
// lines) and returns the rest of that line, or an empty string when there is none.
std::string HeaderValue(const std::string& mail, const std::string& name) {
    // The leading "\n" lets a header on the mail's very first line match like any other.
    const std::string text = "\n" + mail;
    const std::size_t at = text.find("\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    // Skips the "\n", the name and ": "; for "Subject" found at 0, the value starts at 10.
    const std::size_t start = at + name.size() + 3;
    // With no line end after the value, find gives npos and substr takes the rest of the text.
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

TEST(SmtpAiosmtpdTest, MailWithAttachmentsArrivesWhole) {
    TMailServer server;
    ASSERT_TRUE(server.Running());
    QTemporaryDir dir;
    const std::string textFile = dir.path().toStdString() + "/notes.txt";
    const std::string binaryFile = dir.path().toStdString() + "/cover.bin";
    std::ofstream(textFile) << "attached text\n";
    std::string binary;
    // 37 shares no factor with 256, so every byte value occurs, zero and line-end bytes included.
    for (int i = 0; i < 1000; ++i)
        binary += char(i * 37 % 256);
    std::ofstream(binaryFile, std::ios::binary) << binary;

    TMailer m(server.Port());
    m.smtp.FromName = "sender@example.org";
    m.smtp.RcptName = {"cddb-test@example.org"};
    m.smtp.HdrFrom = "Sender <sender@example.org>";
    m.smtp.HdrTo = "cddb-test@example.org";
    m.smtp.HdrSubject = "cddb rock 0a0b0c0d";
    // A name padded with blanks and an empty entry: both files are still expected below, under
    // their bare file names.
    m.smtp.SetEmailFiles({" " + textFile + " ", "", binaryFile});
    // Lines that start with a dot, one of them a lone ".", which would end the data unless stuffed
    // on the wire.
    m.body = {"# xmcd", ".", "..two dots", "DTITLE=Artist / Album", ".hidden"};
    ASSERT_TRUE(m.smtp.OpenSync()) << m.smtp.ErrorMessage();
    ASSERT_TRUE(m.smtp.MailSync()) << m.smtp.ErrorMessage();
    ASSERT_TRUE(m.smtp.QuitSync()) << m.smtp.ErrorMessage();
    EXPECT_FALSE(m.smtp.Connected());

    // Delivery into the maildir runs apart from the client's session, so the test polls for the
    // file.
    ASSERT_TRUE(server.WaitForMails(1));
    const std::string mail = server.Mails()[0];
    EXPECT_EQ(HeaderValue(mail, "From"), "Sender <sender@example.org>");
    EXPECT_EQ(HeaderValue(mail, "To"), "cddb-test@example.org");
    EXPECT_EQ(HeaderValue(mail, "Subject"), "cddb rock 0a0b0c0d");
    EXPECT_EQ(HeaderValue(mail, "Mime-Version"), "1.0");
    const std::string body = MailBody(mail);
    // The caller's lines come back exactly, the dot-stuffing undone by the server.
    EXPECT_NE(body.find("\n# xmcd\n.\n..two dots\nDTITLE=Artist / Album\n.hidden\n"),
              std::string::npos)
        << body;
    // Both files, each in Base64 lines of 60 characters, decode to what was attached.
    QRegularExpression boundary("boundary=\"([^\"]+)\"");
    // The boundary comes from the Content-Type parameter; without it, the parts cannot be found.
    const auto match = boundary.match(QString::fromStdString(mail));
    ASSERT_TRUE(match.hasMatch()) << mail.substr(0, 600);
    const std::string marker = "--" + match.captured(1).toStdString();
    // "--" after the marker is the closing delimiter, expected once the last part is written.
    EXPECT_NE(body.find(marker + "--"), std::string::npos);
    for (const auto& [name, content] :
         {std::pair<std::string, std::string>{"notes.txt", "attached text\n"},
          std::pair<std::string, std::string>{"cover.bin", binary}}) {
        const std::size_t part = body.find("filename=\"" + name + "\"");
        ASSERT_NE(part, std::string::npos) << name;
        // A part's content starts after its own blank line and runs to the next blank line, or to
        // the end of the body if there is none.
        const std::size_t start = body.find("\n\n", part) + 2;
        const std::size_t end = body.find("\n\n", start);
        std::string encoded = body.substr(start, end - start);
        std::size_t lineStart = 0, longest = 0;
        std::string joined;
        // Stops at a line starting with "--", so a boundary that follows without a blank line is
        // not joined into the Base64 text.
        while (lineStart < encoded.size() && encoded.compare(lineStart, 2, "--") != 0) {
            std::size_t lineEnd = encoded.find('\n', lineStart);
            if (lineEnd == std::string::npos)
                lineEnd = encoded.size();
            longest = std::max(longest, lineEnd - lineStart);
            joined += encoded.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd + 1;
        }
        // 45 bytes make 60 Base64 characters, so a content of more than 45 bytes fills whole
        // 60-character lines; notes.txt has 14 bytes, which is 5 groups of 3 and so one line of
        // 20.
        EXPECT_EQ(longest, content.size() > 45 ? 60u : 20u) << name;
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(joined)).toStdString(), content)
            << name;
    }
}

// Each step is driven on its own, in the order a session needs, and each must succeed.
TEST(SmtpAiosmtpdTest, StepByStepOperations) {
    TMailServer server;
    ASSERT_TRUE(server.Running());
    TMailer m(server.Port());
    m.smtp.FromName = "a@example.org";
    m.smtp.RcptName = {"b@example.org"};
    m.smtp.HdrSubject = "step by step";
    m.body = {"one line"};
    std::vector<std::string> commands;
    // OnCommand reports every command line without its CRLF.
    m.smtp.OnCommand = [&](TCustomSmtpClient*, const std::string& c) { commands.push_back(c); };
    EXPECT_TRUE(m.smtp.ConnectSync()) << m.smtp.ErrorMessage();
    EXPECT_TRUE(m.smtp.HeloSync()) << m.smtp.ErrorMessage();
    EXPECT_TRUE(m.smtp.RsetSync()) << m.smtp.ErrorMessage();
    EXPECT_TRUE(m.smtp.MailFromSync()) << m.smtp.ErrorMessage();
    EXPECT_TRUE(m.smtp.RcptToSync()) << m.smtp.ErrorMessage();
    EXPECT_TRUE(m.smtp.DataSync()) << m.smtp.ErrorMessage();
    EXPECT_TRUE(m.smtp.QuitSync()) << m.smtp.ErrorMessage();
    // Of the data, only the closing "." is reported, not header or body lines.
    EXPECT_EQ(commands,
              (std::vector<std::string>{"EHLO tunora.test", "RSET", "MAIL FROM:<a@example.org>",
                                        "RCPT TO:<b@example.org>", "DATA", ".", "QUIT"}));
    ASSERT_TRUE(server.WaitForMails(1));
    EXPECT_EQ(HeaderValue(server.Mails()[0], "Subject"), "step by step");
    EXPECT_NE(MailBody(server.Mails()[0]).find("one line"), std::string::npos);
}

TEST(SmtpScriptedTest, MultiLineGreetingIsAcceptedAtItsLastLine) {
    // The greeting comes in two writes 0.1 s apart, so the client must wait across reads for the
    // line without a "-".
    TScriptServer server(Script(R"([{"send": "220-first\r\n"}, {"sleep": 0.1},
        {"send": "220-second\r\n220 ready\r\n"}, {"hold": true}])"));
    TMailer m(server.Port());
    std::string lastAtDone;
    // Captures the last reply at the moment the request finishes.
    m.smtp.OnRequestDone = [&](TCustomSmtpClient* s, TSmtpRequest, int) {
        lastAtDone = s->LastResponse();
    };
    EXPECT_TRUE(m.smtp.ConnectSync());
    EXPECT_EQ(m.responses, (std::vector<std::string>{"220-first", "220-second", "220 ready"}));
    EXPECT_EQ(lastAtDone, "220 ready");
    // StatusCode is the final line's code, the earlier "220-" lines notwithstanding.
    EXPECT_EQ(m.smtp.StatusCode(), 220);
    EXPECT_TRUE(m.smtp.Connected());
}

TEST(SmtpScriptedTest, RejectedGreetingEndsWithItsCode) {
    // The server refuses at once and then stays silent.
    TScriptServer server(Script(R"([{"send": "554 go away\r\n"}, {"hold": true}])"));
    TMailer m(server.Port());
    EXPECT_FALSE(m.smtp.OpenSync());
    // The refusal's code becomes the result, and the whole line the error text.
    EXPECT_EQ(m.smtp.RequestResult(), 554);
    EXPECT_EQ(m.smtp.ErrorMessage(), "554 go away");
    EXPECT_FALSE(m.smtp.Connected());
}

// Reply codes are read strictly: three digits, then a blank, the line's end, or "-" for a
// line with more to follow. A line that only starts like an accepted code is no acceptance.
TEST(SmtpScriptedTest, OnlyWellFormedRepliesAreAccepted) {
    // greeting and heloReply are spliced inside JSON string literals, hence the escaped "\\r\\n".
    // connected and heloDone are the expected results of ConnectSync and HeloSync; an empty error
    // means the case is not checked.
    struct Case {
        const char* name;
        const char* greeting; // JSON text
        const char* heloReply;
        bool connected;
        bool heloDone;
        std::string error; // checked when not empty
    } cases[] = {
        {"plain replies", "220 ready\\r\\n", "250 hello\\r\\n", true, true, ""},
        {"code alone", "220\\r\\n", "250\\r\\n", true, true, ""},
        {"continued replies", "220-a\\r\\n220 b\\r\\n", "250-x\\r\\n250-y\\r\\n250 z\\r\\n", true,
         true, ""},
        {"greeting of four digits", "2200 ready\\r\\n", "250 hello\\r\\n", false, false,
         "500 Malformed reply: 2200 ready"},
        {"greeting continued by four digits", "220-a\\r\\n2200 b\\r\\n", "250 hello\\r\\n", false,
         false, "500 Malformed reply: 2200 b"},
        {"reply of four digits", "220 ready\\r\\n", "2500 ok\\r\\n", true, false,
         "500 Malformed reply: 2500 ok"},
        {"reply with a letter after the code", "220 ready\\r\\n", "250ok\\r\\n", true, false,
         "500 Malformed reply: 250ok"},
        {"reply after a blank", "220 ready\\r\\n", " 250 ok\\r\\n", true, false,
         "500 Malformed reply:  250 ok"},
        {"reply of two digits", "220 ready\\r\\n", "25 ok\\r\\n", true, false,
         "500 Malformed reply: 25 ok"},
    };
    for (const Case& c : cases) {
        // Sends the greeting, reads the client's greeting command, sends heloReply, then holds the
        // connection open.
        TScriptServer server(Script(std::string(R"([{"send": ")") + c.greeting +
                                    R"("}, {"recv_line": true}, {"send": ")" + c.heloReply +
                                    R"("}, {"hold": true}])"));
        TMailer m(server.Port());
        // Five seconds against the three-second limit below tells a prompt refusal from one that
        // waits out the timeout.
        m.smtp.Timeout = 5;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(m.smtp.ConnectSync(), c.connected) << c.name << ": " << m.smtp.ErrorMessage();
        // HeloSync runs only where the greeting was accepted.
        if (c.connected) {
            EXPECT_EQ(m.smtp.HeloSync(), c.heloDone) << c.name << ": " << m.smtp.ErrorMessage();
        }
        // refused at once, not at the time-out
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
        // Malformed lines give 500 and "500 Malformed reply: " plus the line as received; "reply
        // after a blank" keeps its leading blank, hence the two spaces.
        if (!c.error.empty()) {
            EXPECT_EQ(m.smtp.ErrorMessage(), c.error) << c.name;
            EXPECT_EQ(m.smtp.RequestResult(), 500) << c.name;
        }
    }
}

// A server that does not know EHLO is greeted with HELO; one that answers EHLO with another
// failure is not asked again.
TEST(SmtpScriptedTest, HeloWhenEhloIsRefused) {
    struct Case {
        // heloSent tells whether HELO is expected after the EHLO refusal; done is HeloSync's
        // expected result.
        const char* ehloReply;
        bool heloSent;
        bool done;
    } cases[] = {
        {"500 unknown command\\r\\n", true, true},
        {"502 not implemented\\r\\n", true, true},
        {"421 closing\\r\\n", false, false},
    };
    for (const Case& c : cases) {
        // The second line and "250 hello" are reached only if the client sends HELO; after 421 the
        // script keeps waiting for a line that never comes.
        TScriptServer server(
            Script(std::string(R"([{"send": "220 ready\r\n"}, {"recv_line": true}, {"send": ")") +
                   c.ehloReply +
                   R"("}, {"recv_line": true}, {"send": "250 hello\r\n"}, {"hold": true}])"));
        TMailer m(server.Port());
        m.smtp.Timeout = 5;
        std::vector<std::string> commands;
        m.smtp.OnCommand = [&](TCustomSmtpClient*, const std::string& line) {
            commands.push_back(line);
        };
        ASSERT_TRUE(m.smtp.ConnectSync());
        EXPECT_EQ(m.smtp.HeloSync(), c.done) << c.ehloReply;
        std::vector<std::string> expected = {"EHLO tunora.test"};
        if (c.heloSent)
            expected.push_back("HELO tunora.test");
        EXPECT_EQ(commands, expected) << c.ehloReply;
        // None of these plain sessions is expected to be secured.
        EXPECT_FALSE(m.smtp.Secure());
    }
}

// Greeting, HELO and MAIL FROM accepted, then the recipients' replies, then QUIT.
std::string RecipientScript(const std::string& replies) {
    // replies is spliced between the "250 sender ok" step and the final hold, so it must be steps
    // joined by commas, with no comma at either end. "250 hello" offers no PIPELINING, so the
    // client waits for each reply before the next command.
    return Script(R"([{"send": "220 ok\r\n"}, {"recv_line": true}, {"send": "250 hello\r\n"},
        {"recv_line": true}, {"send": "250 sender ok\r\n"}, )" +
                  replies + R"(, {"hold": true}])");
}

TEST(SmtpScriptedTest, RecipientsAreSentInOrderAnd251Counts) {
    struct Case {
        // Steps that answer the RCPT TO commands, then DATA or QUIT.
        std::string replies;
        bool ok;
        int result;
        // How many RCPT TO lines the server is expected to have logged.
        std::size_t rcptCommands;
        std::string error;
    } cases[] = {
        {R"({"recv_line": true}, {"send": "250 ok\r\n"}, {"recv_line": true}, {"send": "251 forwarded\r\n"}, {"recv_line": true}, {"send": "250 ok\r\n"}, {"recv_line": true}, {"send": "354 go\r\n"}, {"recv_data": true}, {"send": "250 queued\r\n"})",
         true, 0, 3, ""},
        {R"({"recv_line": true}, {"send": "250 ok\r\n"}, {"recv_line": true}, {"send": "550 no such user\r\n"}, {"recv_line": true}, {"send": "221 bye\r\n"})",
         false, 550, 2, "550 no such user"},
    };
    for (const Case& c : cases) {
        TScriptServer server(RecipientScript(c.replies));
        TMailer m(server.Port());
        m.smtp.FromName = "me@example.org";
        m.smtp.RcptName = {"one@example.org", "two@example.org", "three@example.org"};
        ASSERT_TRUE(m.smtp.OpenSync()) << m.smtp.ErrorMessage();
        EXPECT_EQ(m.smtp.MailSync(), c.ok);
        EXPECT_EQ(m.smtp.RequestResult(), c.result);
        EXPECT_EQ(m.smtp.ErrorMessage(), c.error);
        EXPECT_TRUE(m.smtp.Connected()) << "a rejected command keeps the connection";
        if (!c.ok) {
            EXPECT_TRUE(m.smtp.QuitSync());
        }
        // The predicate never holds, so this pumps events for the full 100 ms, giving the script
        // server time to write its log.
        PumpFor([] { return false; }, 100);
        const std::string log = server.Log();
        std::size_t rcpts = 0;
        // at moves one past each match, so the next search starts after it.
        for (std::size_t at = 0; (at = log.find("RCPT TO:<", at)) != std::string::npos; ++at)
            ++rcpts;
        EXPECT_EQ(rcpts, c.rcptCommands) << log;
        // The first two recipients arrive in order, each ending in CRLF.
        EXPECT_NE(log.find("RCPT TO:<one@example.org>\r\nRCPT TO:<two@example.org>\r\n"),
                  std::string::npos);
    }
}

// A server that offers pipelining gets MAIL FROM and every RCPT TO before it answers any (the
// script reads all four lines first). The replies are matched to their commands in order; a
// refusal ends the mail with that refusal once the replies after it have come, and none of
// them is taken for the answer to the next command.
TEST(SmtpScriptedTest, PipelinedEnvelopeIsAnsweredInOrder) {
    // Answers DATA with 354, takes the body up to its end, then accepts it.
    const std::string data = R"({"recv_line": true}, {"send": "354 go\r\n"}, {"recv_data": true},
        {"send": "250 queued\r\n"}, )";
    struct Case {
        const char* name;
        std::string replies; // steps
        bool ok;
        int result;
        std::string error;
    } cases[] = {
        {"all accepted",
         R"({"send": "250 sender ok\r\n250 ok\r\n251 forwarded\r\n250 ok\r\n"}, )" + data, true, 0,
         ""},
        {"second recipient refused",
         R"({"send": "250 sender ok\r\n250 ok\r\n550 no such user\r\n250 ok\r\n"}, )", false, 550,
         "550 no such user"},
        {"sender refused",
         R"({"send": "553 sender refused\r\n503 no sender\r\n503 no sender\r\n503 no sender\r\n"}, )",
         false, 553, "553 sender refused"},
        {"replies split across reads",
         R"({"send": "250 sender ok\r\n250 o"}, {"sleep": 0.1}, {"send": "k\r\n550 no such user\r\n2"},
            {"sleep": 0.1}, {"send": "50 ok\r\n"}, )",
         false, 550, "550 no such user"},
    };
    for (const Case& c : cases) {
        // EHLO is answered with a multi-line reply offering PIPELINING; four lines are then read
        // before any reply is sent. c.replies comes next and must end with ", ", since the read
        // for the QUIT follows it directly; where the mail fails, that read takes the QUIT at
        // once.
        TScriptServer server(
            Script(R"([{"send": "220 ok\r\n"}, {"recv_line": true},
            {"send": "250-hello\r\n250-PIPELINING\r\n250 8BITMIME\r\n"}, {"recv_line": true},
            {"recv_line": true}, {"recv_line": true}, {"recv_line": true}, )" +
                   c.replies + R"({"recv_line": true}, {"send": "221 bye\r\n"}, {"hold": true}])"));
        TMailer m(server.Port());
        m.smtp.Timeout = 5;
        m.smtp.FromName = "me@example.org";
        m.smtp.RcptName = {"one@example.org", "two@example.org", "three@example.org"};
        m.body = {"hello"};
        std::vector<std::string> commands;
        m.smtp.OnCommand = [&](TCustomSmtpClient*, const std::string& line) {
            commands.push_back(line);
        };
        ASSERT_TRUE(m.smtp.OpenSync()) << c.name << ": " << m.smtp.ErrorMessage();
        EXPECT_EQ(m.smtp.MailSync(), c.ok) << c.name << ": " << m.smtp.ErrorMessage();
        EXPECT_EQ(m.smtp.RequestResult(), c.result) << c.name;
        EXPECT_EQ(m.smtp.ErrorMessage(), c.error) << c.name;
        EXPECT_TRUE(m.smtp.Connected()) << c.name;
        EXPECT_TRUE(m.smtp.QuitSync()) << c.name << ": " << m.smtp.ErrorMessage();
        // StatusCode holds the reply to the last command, QUIT.
        EXPECT_EQ(m.smtp.StatusCode(), 221) << c.name;
        std::vector<std::string> expected = {
            "EHLO tunora.test", "MAIL FROM:<me@example.org>", "RCPT TO:<one@example.org>",
            "RCPT TO:<two@example.org>", "RCPT TO:<three@example.org>"};
        // DATA and its closing dot follow only when the envelope is accepted.
        if (c.ok)
            expected.insert(expected.end(), {"DATA", "."});
        expected.push_back("QUIT");
        EXPECT_EQ(commands, expected) << c.name;
        PumpFor([] { return false; }, 100);
        const std::string log = server.Log();
        // The whole envelope reaches the server as one run of lines, in order.
        EXPECT_NE(log.find("MAIL FROM:<me@example.org>\r\nRCPT TO:<one@example.org>\r\n"
                           "RCPT TO:<two@example.org>\r\nRCPT TO:<three@example.org>\r\n"),
                  std::string::npos)
            << c.name << ": " << log;
        // The script logs "<end of data>" where the body ends, so the body is present only for the
        // accepted mail.
        EXPECT_EQ(log.find("\r\nhello\r\n<end of data>") != std::string::npos, c.ok) << c.name;
    }
}

// The same session against aiosmtpd with and without PIPELINING offered: a refused recipient
// fails the mail and leaves the connection usable; a long message (many writes of the
// client) and a short one arrive whole.
TEST(SmtpAiosmtpdTest, RefusedRecipientAndWholeMailsWithAndWithoutPipelining) {
    for (const bool pipelining : {false, true}) {
        // A sink server with or without PIPELINING offered.
        const auto server = TMailServer::Refusing(pipelining);
        ASSERT_TRUE(server->Running());
        TMailer m(server->Port());
        m.smtp.FromName = "sender@example.org";
        // The refused recipient sits between two accepted ones.
        m.smtp.RcptName = {"one@example.org", "refused@example.org", "two@example.org"};
        ASSERT_TRUE(m.smtp.OpenSync()) << m.smtp.ErrorMessage();
        EXPECT_FALSE(m.smtp.MailSync()) << pipelining;
        EXPECT_EQ(m.smtp.RequestResult(), 550) << pipelining;
        // The error text is the server's reply line word for word.
        EXPECT_EQ(m.smtp.ErrorMessage(), "550 5.1.1 <refused@example.org>: no such user")
            << pipelining;
        ASSERT_TRUE(m.smtp.Connected());
        // The session is reset before the connection is used again.
        ASSERT_TRUE(m.smtp.RsetSync()) << pipelining << ": " << m.smtp.ErrorMessage();

        m.smtp.RcptName = {"one@example.org", "two@example.org"};
        // 20000 lines, every seventh (0, 7, 14, …) starting with a dot, so stuffing is tested
        // across many writes.
        for (int i = 0; i < 20000; ++i)
            m.body.push_back((i % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(i));
        m.smtp.HdrSubject = "long";
        ASSERT_TRUE(m.smtp.MailSync()) << pipelining << ": " << m.smtp.ErrorMessage();
        m.body = {"short"};
        m.smtp.HdrSubject = "short";
        ASSERT_TRUE(m.smtp.MailSync()) << pipelining << ": " << m.smtp.ErrorMessage();
        ASSERT_TRUE(m.smtp.QuitSync()) << pipelining << ": " << m.smtp.ErrorMessage();

        ASSERT_TRUE(server->WaitForMails(2)) << pipelining;
        std::vector<std::string> mails = server->Mails();
        ASSERT_EQ(mails.size(), 2u) << pipelining;
        // Delivered within one second, the two may come in either order from the maildir.
        if (HeaderValue(mails[0], "Subject") == "short")
            std::swap(mails[0], mails[1]);
        EXPECT_EQ(HeaderValue(mails[0], "Subject"), "long");
        std::string expected;
        for (int i = 0; i < 20000; ++i)
            expected += (i % 7 == 0 ? "." : "") + std::string("line ") + std::to_string(i) + "\n";
        // Each stored line ends in "\n", the leading dots back as they were given.
        EXPECT_EQ(MailBody(mails[0]), expected) << pipelining;
        EXPECT_EQ(HeaderValue(mails[1], "Subject"), "short");
        EXPECT_EQ(MailBody(mails[1]), "short\n") << pipelining;
    }
}

TEST(SmtpScriptedTest, HeaderBlockAndDotStuffingOnTheWire) {
    // No EHLO is read: MailSync after ConnectSync alone sends MAIL FROM straight away, and the log
    // starts with it.
    TScriptServer server(Script(R"([{"send": "220 ok\r\n"}, {"recv_line": true},
        {"send": "250 sender ok\r\n"}, {"recv_line": true}, {"send": "250 ok\r\n"},
        {"recv_line": true}, {"send": "354 go\r\n"}, {"recv_data": true},
        {"send": "250 queued\r\n"}, {"recv_line": true}, {"send": "221 bye\r\n"}, {"close": true}])"));
    TMailer m(server.Port());
    m.smtp.RcptName = {"to@example.org"};
    m.smtp.HdrFrom = "from@example.org";
    m.smtp.HdrTo = "to@example.org";
    // Expected on the wire with the CR and LF each turned into a blank, hence "Hello  Bcc:".
    m.smtp.HdrSubject = "Hello\r\nBcc: victim@example.org"; // cannot add a header line
    // Goes into the Content-Type header's charset parameter.
    m.smtp.CharSet = "windows-1252";
    // OnHeaderLine can rewrite each header line before it is sent; here only the To line changes.
    m.smtp.OnHeaderLine = [](TCustomSmtpClient*, std::string& line) {
        if (line.rfind("To: ", 0) == 0)
            line += " (rewritten)";
    };
    // "." becomes "..", "..x" becomes "...x", and the line holding CRLF is sent as three lines,
    // with its lone dot stuffed, so the embedded QUIT stays data.
    m.body = {".", "..x", "plain", "embedded\r\n.\r\nQUIT"};
    ASSERT_TRUE(m.smtp.ConnectSync());
    ASSERT_TRUE(m.smtp.MailSync()) << m.smtp.ErrorMessage(); // empty sender: MAIL FROM:<>
    ASSERT_TRUE(m.smtp.QuitSync());
    PumpFor([] { return false; }, 100);
    const std::string log = server.Log();
    // Header lines are expected in this order, with Date last, then the blank line.
    const std::string prefix = "MAIL FROM:<>\r\nRCPT TO:<to@example.org>\r\nDATA\r\n"
                               "From: from@example.org\r\n"
                               "To: to@example.org (rewritten)\r\n"
                               "Subject: Hello  Bcc: victim@example.org\r\n"
                               "Mime-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=\"windows-1252\"\r\n"
                               "Date: ";
    ASSERT_EQ(log.substr(0, prefix.size()), prefix) << log;
    const std::string rest = log.substr(prefix.size());
    // A day name, day of month, month name, four-digit year, time and numeric zone offset.
    QRegularExpression date(
        "^[A-Z][a-z]{2}, \\d{1,2} [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}\r\n");
    EXPECT_TRUE(date.match(QString::fromStdString(rest)).hasMatch()) << rest.substr(0, 60);
    // After the blank line comes the stuffed body, the end of the data, then the real QUIT.
    EXPECT_NE(
        rest.find(
            "\r\n\r\n..\r\n...x\r\nplain\r\nembedded\r\n..\r\nQUIT\r\n<end of data>\r\nQUIT\r\n"),
        std::string::npos)
        << rest;
}

TEST(SmtpScriptedTest, SilentServerTimesOut) {
    TScriptServer server(Script(R"([{"send": "220 ok\r\n"}, {"hold": true}])"));
    TMailer m(server.Port());
    // One second, so HeloSync must give up after about that long.
    m.smtp.Timeout = 1;
    ASSERT_TRUE(m.smtp.ConnectSync());
    int done = 0;
    // Set after the connect, so only the HELO request is counted; it must finish once, by the
    // timeout.
    m.smtp.OnRequestDone = [&](TCustomSmtpClient*, TSmtpRequest, int) { ++done; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m.smtp.HeloSync());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound allows for timer slack, the upper one rules out a hang.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_EQ(m.smtp.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(m.smtp.RequestResult(), 426);
    EXPECT_EQ(done, 1);
    // A timeout also closes the connection.
    EXPECT_FALSE(m.smtp.Connected());
    EXPECT_TRUE(m.smtp.QuitSync()) << "QUIT on a closed connection completes at once";
}

TEST(SmtpScriptedTest, AbruptCloseFailsThePendingCommand) {
    // Closes the connection right after reading the client's greeting command.
    TScriptServer server(
        Script(R"([{"send": "220 ok\r\n"}, {"recv_line": true}, {"close": true}])"));
    TMailer m(server.Port());
    ASSERT_TRUE(m.smtp.ConnectSync());
    EXPECT_FALSE(m.smtp.HeloSync());
    EXPECT_EQ(m.smtp.RequestResult(), 500);
    // The text after "500 " is not fixed, only the code.
    EXPECT_EQ(m.smtp.ErrorMessage().rfind("500 ", 0), 0u) << m.smtp.ErrorMessage();
    EXPECT_FALSE(m.smtp.Connected());
}

TEST(SmtpScriptedTest, OverlongReplyLineFailsCleanly) {
    // 5000 characters with no line end: the client must refuse the line rather than wait for its
    // end.
    TScriptServer server(
        Script(R"([{"send": "220 )" + std::string(5000, 'x') + R"("}, {"hold": true}])"));
    TMailer m(server.Port());
    EXPECT_FALSE(m.smtp.ConnectSync());
    EXPECT_EQ(m.smtp.ErrorMessage(), "500 Reply line too long");
    EXPECT_FALSE(m.smtp.Connected());
}

TEST(SmtpScriptedTest, ConnectionFailuresReadLikeReplies) {
    // No server listens on this port, so the connect is refused at once.
    TMailer refused(FreePort());
    EXPECT_FALSE(refused.smtp.ConnectSync());
    // A failed connect reads like a reply: "500 " and the socket error text.
    EXPECT_EQ(refused.smtp.ErrorMessage(), "500 Connection refused (Winsock error #10061)");
    EXPECT_EQ(refused.smtp.RequestResult(), 500);

    // Names under ".invalid" never resolve, so the port is never used.
    TMailer unknown(25);
    unknown.smtp.Host = "no-such-host.invalid";
    EXPECT_FALSE(unknown.smtp.OpenSync());
    EXPECT_EQ(unknown.smtp.RequestResult(), 500);
    EXPECT_EQ(unknown.smtp.ErrorMessage().rfind("500 ", 0), 0u);
}

TEST(SmtpMisuseTest, RaisesTheFixedTexts) {
    TScriptServer server(Script(R"([{"send": "220 ok\r\n"}, {"hold": true}])"));
    TMailer m(server.Port());
    // Runs call and expects an SmtpException with exactly text; no exception is a failure, and
    // other exception types are not caught.
    auto expectText = [](const std::function<void()>& call, const char* text) {
        try {
            call();
            ADD_FAILURE() << "no exception for " << text;
        } catch (const SmtpException& e) {
            EXPECT_STREQ(e.what(), text);
        }
    };
    // Before the connect, requests that need a connection throw.
    expectText([&] { m.smtp.Helo(); }, "SMTP component not connected");
    expectText([&] { m.smtp.Mail(); }, "SMTP component not connected");
    ASSERT_TRUE(m.smtp.ConnectSync());
    // Once connected, both ways of connecting again throw.
    expectText([&] { m.smtp.Connect(); }, "SMTP component already connected");
    expectText([&] { m.smtp.Open(); }, "SMTP component already connected");
    // RcptName is empty in a fresh TMailer.
    expectText([&] { m.smtp.RcptTo(); }, "RcptName list is empty");
    // Helo without Sync starts the request and returns at once; the server never answers, so it
    // stays pending.
    m.smtp.Helo(); // the server stays silent: the request keeps running
    // Another request is refused while the first is pending.
    expectText([&] { m.smtp.Rset(); }, "SMTP component not ready");
    // Ends the pending request, setting the error text below.
    m.smtp.Abort();
    EXPECT_EQ(m.smtp.ErrorMessage(), "426 Operation aborted.");
    expectText([&] { m.smtp.SetEmailFiles({"/no/such/file.bin"}); },
               "File not found '/no/such/file.bin'");
    // Envelope texts with line breaks would smuggle commands in.
    TMailer n(server.Port());
    // Line breaks in the sender's address: Open must throw before anything is sent.
    n.smtp.FromName = "a@example.org>\r\nRCPT TO:<victim@example.org";
    EXPECT_THROW(n.smtp.Open(), SmtpException);
    // The refused Open leaves the client ready for a new request.
    EXPECT_TRUE(n.smtp.Ready());
}

TEST(SmtpAiosmtpdTest, BlockingClientInAWorkerThread) {
    TMailServer server;
    ASSERT_TRUE(server.Running());
    class TSubmitter : public TThread {
    public:
        explicit TSubmitter(int port) : TThread(true), m_port(port) {}
        // Waits for Execute to finish before the members it writes go away.
        ~TSubmitter() override { TerminateAndWait(); }
        // Written by Execute; read only after WaitFor returns.
        bool Ok = false;
        std::string Error;

    protected:
        void Execute() override {
            // The whole client lives in the worker thread, from set-up through its last step.
            TSyncSmtpCli smtp;
            // Unlike the tests above, the client is set to MultiThreaded, as it runs in the worker
            // thread.
            smtp.MultiThreaded = true;
            smtp.Timeout = 10;
            smtp.Host = "127.0.0.1";
            smtp.Port = std::to_string(m_port);
            smtp.RcptName = {"cddb-test@example.org"};
            smtp.HdrSubject = "cddb misc 01020304";
            const TStringList record = {"# xmcd", "DISCID=01020304", "DTITLE=A / B"};
            // record lives until Execute returns, so the handler's reference holds for the whole
            // session.
            smtp.OnGetData = [&](TCustomSmtpClient*, int n, std::string& line, int, bool& more) {
                more = n <= int(record.size());
                if (more)
                    line = record[n - 1];
            };
            // Stops at the first step that fails; Error then holds that step's message.
            Ok = smtp.ConnectSync() && smtp.HeloSync() && smtp.MailSync() && smtp.QuitSync();
            Error = smtp.ErrorMessage();
        }

    private:
        int m_port;
    } submitter(server.Port());
    // Resume starts Execute; WaitFor blocks until it returns, so Ok and Error are set when read.
    submitter.Resume();
    submitter.WaitFor();
    EXPECT_TRUE(submitter.Ok) << submitter.Error;
    ASSERT_TRUE(server.WaitForMails(1));
    // The record arrives as sent, one line after another, with "\n" line ends.
    EXPECT_NE(server.Mails()[0].find("\n# xmcd\nDISCID=01020304\nDTITLE=A / B\n"),
              std::string::npos);
}
