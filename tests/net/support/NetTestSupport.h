// Peers for the network tests: the scripted server and aiosmtpd, each started on a free
// 127.0.0.1 port and stopped when the object goes (tinyproxy: support/TestPeers.h).
#pragma once

#include "support/TestPeers.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

// Pumps this thread's events until done() or timeoutMs; true when done() held.
bool PumpFor(const std::function<bool()>& done, int timeoutMs);

// The scripted server of support/script_server.py; configJson is its configuration (see the
// script). Its log file is LogPath().
class TScriptServer {
public:
    explicit TScriptServer(const std::string& configJson);
    int Port() const { return m_peer.Port; }
    std::string Log() const { return ReadFileText(LogPath()); }
    std::string LogPath() const;
    std::string Dir() const { return m_dir.path().toStdString(); }

private:
    QTemporaryDir m_dir;
    TPeerProcess m_peer;
};

// The "tls" entry of a scripted server's configuration: it speaks TLS with the test
// authority's certificate of that kind (TTestAuthority), e.g. "{" + TlsEntry("valid") + ...
std::string TlsEntry(const std::string& kind);

// aiosmtpd storing every mail in a Maildir.
class TMailServer {
public:
    TMailServer();
    int Port() const { return m_peer.Port; }
    bool Running() const { return m_peer.Port != 0; }
    // The mails received so far, whole, in arrival order.
    std::vector<std::string> Mails() const;
    bool WaitForMails(std::size_t count, int timeoutMs = 10000) const;
    // aiosmtpd offering STARTTLS with the test authority's certificate of that kind, and
    // with a user, sign-in inside TLS only.
    static std::unique_ptr<TMailServer>
    Secure(const std::string& kind, const std::string& user = {}, const std::string& password = {});
    // aiosmtpd refusing recipients whose address starts with "refused", offering PIPELINING
    // or not.
    static std::unique_ptr<TMailServer> Refusing(bool pipelining);

private:
    TMailServer(const std::string& kind, const std::string& user, const std::string& password);
    explicit TMailServer(bool pipelining);
    QTemporaryDir m_dir;
    TPeerProcess m_peer;
};
