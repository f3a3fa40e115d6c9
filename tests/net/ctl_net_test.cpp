/*
 * Runs the tunoractl executable as a separate process against local test servers, checking its
 * http-get and mail commands end to end. SetUp gives each test a temporary home and briefly points
 * the home override there, only to learn the registry file's name. It then writes the default
 * settings into that file, and Set writes single settings that tunoractl reads when started with
 * --home. Run feeds optional standard input, waits up to a minute, and returns the exit code with
 * both output streams. The tests expect exit code 0 on success, 1 on a failed transfer and 2 when
 * a required argument is missing.
 */
#include "foundation/RegSettings.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "platform/Paths.h"

#include "support/NetTestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

// tunoractl with its own data folder and settings.
class CtlNetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The override is cleared right after RegistryFileName, so only the file name is kept and
        // the test process keeps its normal home.
        SetHomeOverride(home.path().toStdString());
        registryFile = RegistryFileName();
        SetHomeOverride("");
        // Defaults are installed before any Set, so each test starts from the same settings and
        // changes only what it names.
        InstallDefaults(registryFile);
    }
    void Set(const std::string& name, const std::string& value) {
        // Each call opens a new TRegSettings on the same registry file that tunoractl reads.
        TRegSettings settings(ProgramKey, registryFile);
        settings.WriteString(SettingsSection, name, value);
    }
    struct Result {
        int status;
        std::string out, err;
    };
    Result Run(const QStringList& args, const std::string& input = {}) {
        QProcess process;
        // --home goes before the command's own arguments, so every command reads this test's
        // settings.
        process.start(TUNORACTL_EXE, QStringList{"--home", home.path()} + args);
        process.write(input.data(), qint64(input.size()));
        // Closing the write channel gives the child end-of-input right after the given text.
        process.closeWriteChannel();
        // A process still running after 60 seconds fails the test here; the result is then
        // whatever it had produced.
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }
    QTemporaryDir home;
    std::string registryFile;
};

// Wraps a routes object in the script server's http-mode configuration. Routes map a path, or
// default for any other path, to a list of send, close or hold steps.
std::string HttpConfig(const std::string& routes) {
    return "{\"mode\": \"http\", \"routes\": " + routes + "}";
}

} // namespace

TEST_F(CtlNetTest, HttpGetThroughTheConfiguredProxyWithCredentials) {
    TScriptServer server(
        HttpConfig(R"({"/page": [{"send": "HTTP/1.0 200 OK\r\n\r\npage body"}, {"close": true}],
        "default": [{"send": "HTTP/1.0 404 Not Found\r\n\r\n"}, {"close": true}]})"));
    TProxyServer proxy("tunora", "Secret42");
    ASSERT_TRUE(proxy.Running());
    // With ProxySettings 3 and the credentials below, the proxy lets the request through.
    Set("ProxySettings", "3");
    Set("ProxyServerAddress", "127.0.0.1");
    Set("ProxyPort", std::to_string(proxy.Port()));
    Set("ProxyUsername", "tunora");
    // The password is stored through ScrambleText rather than as plain text.
    Set("ProxyUsernamePassword", ScrambleText("Secret42"));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    Result ok = Run({"http-get", QString::fromStdString(base + "/page")});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "page body");
    // The body goes to standard output unchanged, and the status line goes to standard error.
    EXPECT_EQ(ok.err, "200 OK\n");

    Result missing = Run({"http-get", QString::fromStdString(base + "/missing")});
    // A 404 from the server gives exit status 1 along with the server's status line.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "404 Not Found\n");

    Set("ProxySettings", "1"); // the proxy without credentials refuses
    Result refused = Run({"http-get", QString::fromStdString(base + "/page")});
    EXPECT_EQ(refused.status, 1);
    // Only the 407 code at the start is checked, not the proxy's reason text.
    EXPECT_EQ(refused.err.rfind("407 ", 0), 0u) << refused.err;
}

TEST_F(CtlNetTest, HttpGetWritesTheDocumentToAFile) {
    TScriptServer server(
        HttpConfig(R"({"default": [{"send": "HTTP/1.0 200 OK\r\n\r\nsaved"}, {"close": true}]})"));
    const std::string out = home.path().toStdString() + "/doc.txt";
    Result r = Run({"http-get", QString("http://127.0.0.1:%1/").arg(server.Port()), "--out",
                    QString::fromStdString(out)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFileText(out), "saved");
    // FreePort gives a port nothing listens on. A connection failure is reported as 404 followed
    // by the error text.
    Result refused = Run({"http-get", QString("http://127.0.0.1:%1/").arg(FreePort())});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "404 Connection refused (Error #10061)\n");
    // http-get without an address exits with 2.
    EXPECT_EQ(Run({"http-get"}).status, 2);
}

// https addresses, checked against the tests' own authority, which tunoractl trusts through
// the SSL_CERT_FILE it inherits.
TEST_F(CtlNetTest, HttpGetTakesHttps) {
    ASSERT_TRUE(TTestAuthority::Get().Ready);
    const char* route =
        R"({"default": [{"send": "HTTP/1.0 200 OK\r\n\r\nsecure page"}, {"close": true}]})";
    // Dropping the opening brace of the http config and putting TlsEntry's member in front joins
    // both into one JSON object.
    TScriptServer valid("{" + TlsEntry("valid") + ", " + HttpConfig(route).substr(1));
    Result ok = Run({"http-get", QString("https://localhost:%1/").arg(valid.Port())});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "secure page");
    // This server's certificate names another host, so the host check fails and nothing reaches
    // standard output.
    TScriptServer other("{" + TlsEntry("otherhost") + ", " + HttpConfig(route).substr(1));
    Result refused = Run({"http-get", QString("https://localhost:%1/").arg(other.Port())});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "404 The server's certificate is for another host: other.example, "
                           "not localhost\n");
}

// A document cut short leaves the file named by --out as it was and no temporary file behind;
// a reason with control bytes is printed escaped.
TEST_F(CtlNetTest, HttpGetFailuresLeaveTheFileAlone) {
    TScriptServer server(HttpConfig(R"({
        "/cut": [{"send": "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort"}, {"close": true}],
        "/odd": [{"send": "HTTP/1.0 500 Bad \u001b[2J\u0007 news\r\n\r\n"}, {"close": true}]})"));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    QTemporaryDir folder;
    const std::string out = folder.path().toStdString() + "/doc.txt";
    struct Case {
        const char* path;
        std::string err;
    } cases[] = {
        {"/cut", "404 Connection closed after 5 of 100 bytes of the document\n"},
        {"/odd", "500 Bad \\x1b[2J\\x07 news\n"},
    };
    for (const Case& c : cases) {
        // The file is rewritten before each case, so each failure is checked against known
        // content.
        WriteFileText(out, "the old document");
        Result r = Run({"http-get", QString::fromStdString(base + c.path), "--out",
                        QString::fromStdString(out)});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, c.err) << c.path;
        EXPECT_EQ(ReadFileText(out), "the old document") << c.path;
        // doc.txt must be the only file in the folder, which shows that no temporary file remains
        // after the failed download.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"doc.txt"}) << c.path;
    }
    // Without --out, the partial body still reaches standard output, but the status is 1.
    Result toStdout = Run({"http-get", QString::fromStdString(base + "/cut")});
    EXPECT_EQ(toStdout.status, 1);
    EXPECT_EQ(toStdout.out, "short");
}

// A server that keeps the connection open after a whole document: the fetch ends at the
// document's length, with nothing after it; a server that never finishes ends at the
// time-out, which the failure names.
TEST_F(CtlNetTest, HttpGetEndsAtTheDocumentsLength) {
    TScriptServer server(HttpConfig(R"({
        "/kept": [{"send": "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbodyEXTRA"}, {"hold": true}],
        "/silent": [{"send": "HTTP/1.0 200 OK\r\n\r\npart"}, {"hold": true}]})"));
    // Timeout is set to 2, the number of seconds the failure message names.
    Set("Timeout", "2");
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    const auto start = std::chrono::steady_clock::now();
    Result kept = Run({"http-get", QString::fromStdString(base + "/kept")});
    // The held connection would end only at the timeout, so finishing in under 2 seconds shows the
    // fetch stopped after the 4 bytes of Content-Length and dropped EXTRA.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "body");
    EXPECT_EQ(kept.err, "200 OK\n");
    // This route has no Content-Length and never closes, so only the timeout ends the fetch.
    Result silent = Run({"http-get", QString::fromStdString(base + "/silent")});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, "404 Timeout: no complete answer within 2 seconds\n");
}

TEST_F(CtlNetTest, MailSendsStandardInputToTheConfiguredServer) {
    TMailServer server;
    ASSERT_TRUE(server.Running());
    Set("MailSMTPServer", "127.0.0.1");
    Set("MailAddress", "me@example.org");
    const std::string file = home.path().toStdString() + "/record.txt";
    // The file is written before Run so that its name can appear in the mail's filename parameter.
    std::ofstream(file) << "DISCID=0a0b0c0d\n";
    Result r = Run({"mail", "--to", "cddb@example.org", "--subject", "cddb misc 0a0b0c0d", "--port",
                    QString::number(server.Port()), "--attach", QString::fromStdString(file)},
                   "first line\r\n.\r\nlast line\n");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(server.WaitForMails(1));
    const std::string mail = server.Mails()[0];
    EXPECT_NE(mail.find("From: me@example.org\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("Subject: cddb misc 0a0b0c0d\n"), std::string::npos);
    EXPECT_NE(mail.find("\nfirst line\n.\nlast line\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("filename=\"record.txt\""), std::string::npos);
}

// A submission server (port 587 style): STARTTLS, then the user name and password of the
// settings; without them the server refuses the mail.
TEST_F(CtlNetTest, MailSignsInWithTheSettingsCredentials) {
    ASSERT_TRUE(TTestAuthority::Get().Ready);
    auto server = TMailServer::Secure("valid", "tunora", "Secret42");
    ASSERT_TRUE(server->Running());
    Set("MailSMTPServer", "localhost");
    Set("MailAddress", "me@example.org");
    const QStringList args = {"mail", "--to", "cddb@example.org", "--port",
                              QString::number(server->Port())};
    // No credentials are set yet, so the server refuses and stores no mail.
    Result refused = Run(args, "body\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(server->Mails().empty());
    Set("MailSMTPUsername", "tunora");
    Set("MailSMTPPassword", ScrambleText("Secret42"));
    Result sent = Run(args, "signed in\n");
    EXPECT_EQ(sent.status, 0) << sent.err;
    ASSERT_TRUE(server->WaitForMails(1));
    EXPECT_NE(server->Mails()[0].find("signed in"), std::string::npos);
}

TEST_F(CtlNetTest, MailPrintsTheFailingReply) {
    // The script plays the SMTP dialogue by hand: a greeting, then 250 to the first two client
    // lines, 550 to the third, and 221 to the fourth.
    TScriptServer server("{\"mode\": \"script\", \"script\": "
                         R"([{"send": "220 ok\r\n"}, {"recv_line": true}, {"send": "250 hi\r\n"},
            {"recv_line": true}, {"send": "250 ok\r\n"}, {"recv_line": true},
            {"send": "550 5.1.1 mailbox unavailable\r\n"}, {"recv_line": true},
            {"send": "221 bye\r\n"}, {"close": true}])"
                         "}");
    Result r = Run({"mail", "--to", "nobody@example.org", "--server", "127.0.0.1", "--port",
                    QString::number(server.Port())},
                   "text\n");
    EXPECT_EQ(r.status, 1);
    // The failing reply is printed unchanged after the program name.
    EXPECT_EQ(r.err, "tunoractl: 550 5.1.1 mailbox unavailable\n");
    // Without --server and with only the defaults in the settings, mail exits with 1; with no --to
    // at all, it exits with 2.
    Result noServer = Run({"mail", "--to", "x@example.org"}, "");
    EXPECT_EQ(noServer.status, 1);
    EXPECT_EQ(Run({"mail"}, "").status, 2);
}
