/*
 * Starts the external peers the network tests talk to: a Python script server driven by a JSON
 * config, aiosmtpd with a maildir, a TLS SMTP server with optional login, and a sink server with
 * or without pipelining. Each is launched through m_peer.Start with a program, its arguments and a
 * port; the mail servers are started on a port taken from FreePort, and each stores mails under
 * m_dir's "Maildir" folder. Mails reads that maildir's "new" folder, and WaitForMails polls it.
 */
#include "NetTestSupport.h"

#include "platform/Thread.h"

#include <QThread>

#include <algorithm>
#include <filesystem>
#include <fstream>

// Tests pass a predicate that never holds, so this just pumps events for the whole timeout.
bool PumpFor(const std::function<bool()>& done, int timeoutMs) {
    return PumpUntil(done, timeoutMs);
}

TScriptServer::TScriptServer(const std::string& configJson) {
    std::string config = configJson;
    // The log path is filled in here: every server writes into its own folder.
    const std::string key = "\"log\": " + JsonText(LogPath());
    // Inserted just after the first '{', so "log" becomes the object's first member: Script("[]")
    // turns into {"log": …, "mode": "script", "script": []}. With no '{' at all, npos + 1 wraps to
    // 0 and the text goes at the very start.
    config.insert(config.find('{') + 1, key + ", ");
    const std::string configPath = Dir() + "/config.json";
    std::ofstream(configPath) << config;
    // The last argument is 0 here, while the mail servers pass the port they listen on.
    m_peer.Start("/usr/bin/python3",
                 {QString::fromStdString(std::string(TUNORA_SOURCE_DIR) +
                                         "/tests/net/support/script_server.py"),
                  QString::fromStdString(configPath)},
                 0);
}

std::string TScriptServer::LogPath() const {
    return Dir() + "/peer.log";
}

TMailServer::TMailServer() {
    // The port is chosen before the start and passed both to aiosmtpd's -l and to Start.
    const int port = FreePort();
    const QString mailDir = m_dir.path() + "/Maildir";
    m_peer.Start(
        "/usr/bin/aiosmtpd",
        {"-n", "-l", QString("127.0.0.1:%1").arg(port), "-c", "aiosmtpd.handlers.Mailbox", mailDir},
        port);
}

TMailServer::TMailServer(const std::string& kind, const std::string& user,
                         const std::string& password) {
    const TTestAuthority& authority = TTestAuthority::Get();
    const int port = FreePort();
    // The script gets its port, the certificate and key for kind, and the maildir.
    QStringList args = {QString::fromStdString(std::string(TUNORA_SOURCE_DIR) +
                                               "/tests/net/support/smtp_tls_server.py"),
                        QString::number(port), QString::fromStdString(authority.CertFile(kind)),
                        QString::fromStdString(authority.KeyFile(kind)), m_dir.path() + "/Maildir"};
    // Login details are appended only with a user; an empty user starts the server without them.
    if (!user.empty())
        args << QString::fromStdString(user) << QString::fromStdString(password);
    m_peer.Start("/usr/bin/python3", args, port);
}

TMailServer::TMailServer(bool pipelining) {
    const int port = FreePort();
    m_peer.Start("/usr/bin/python3",
                 {QString::fromStdString(std::string(TUNORA_SOURCE_DIR) +
                                         "/tests/net/support/smtp_sink_server.py"),
                  QString::number(port), m_dir.path() + "/Maildir", pipelining ? "1" : "0"},
                 port);
}

std::unique_ptr<TMailServer> TMailServer::Refusing(bool pipelining) {
    return std::unique_ptr<TMailServer>(new TMailServer(pipelining));
}

std::unique_ptr<TMailServer> TMailServer::Secure(const std::string& kind, const std::string& user,
                                                 const std::string& password) {
    return std::unique_ptr<TMailServer>(new TMailServer(kind, user, password));
}

std::string TlsEntry(const std::string& kind) {
    const TTestAuthority& authority = TTestAuthority::Get();
    // A single "tls" member holding the certificate and key paths, with no braces around it, ready
    // to splice into a config object.
    return "\"tls\": {\"cert\": " + JsonText(authority.CertFile(kind)) +
           ", \"key\": " + JsonText(authority.KeyFile(kind)) + "}";
}

std::vector<std::string> TMailServer::Mails() const {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = m_dir.path().toStdString() + "/Maildir/new";
    std::error_code error;
    // The error_code form yields no entries for a missing folder, where the throwing form would
    // throw.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        files.push_back(entry.path());
    // Maildir names start with the delivery time.
    std::sort(files.begin(), files.end());
    std::vector<std::string> mails;
    // Every file is read whole, in the sorted order.
    for (const auto& file : files)
        mails.push_back(ReadFileText(file.string()));
    return mails;
}

bool TMailServer::WaitForMails(std::size_t count, int timeoutMs) const {
    // Checks every 20 ms until timeoutMs is spent; with a timeout of 0 or less only the final
    // check runs.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (Mails().size() >= count)
            return true;
        QThread::msleep(20);
    }
    // One last look after the loop, so a mail stored during the last sleep still counts.
    return Mails().size() >= count;
}
