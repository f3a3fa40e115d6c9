// Peer programs that tests start on 127.0.0.1 and stop when the object goes: the process
// helper, a free port, and tinyproxy.
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

// A port nobody listens on right now.
int FreePort();
// True when something accepts connections on 127.0.0.1:port.
bool PortListening(int port);

// A peer program; terminated (then killed) at destruction when still running.
class TPeerProcess {
public:
    TPeerProcess() = default;
    ~TPeerProcess();
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;
    int Port = 0;
    QProcess Process;
    // Starts program and waits until it listens on port; with port 0, the program prints the
    // port it listens on as its first line of output.
    bool Start(const QString& program, const QStringList& args, int port);
};

// tinyproxy for 127.0.0.1, with Basic credentials when user is not empty.
class TProxyServer {
public:
    explicit TProxyServer(const std::string& user = {}, const std::string& password = {});
    int Port() const { return m_peer.Port; }
    bool Running() const { return m_peer.Port != 0; }

private:
    QTemporaryDir m_dir;
    TPeerProcess m_peer;
};

// A certificate authority of the tests' own, made once per test process with the openssl
// program, and the only one trusted: SSL_CERT_FILE names its certificate and SSL_CERT_DIR an
// empty folder, for this process and the programs it starts. Server certificates signed by it:
// "valid" (for localhost and 127.0.0.1), "otherhost" (for other.example only), "expired"
// (localhost, ended yesterday); "selfsigned" (localhost) is signed by nobody it trusts.
class TTestAuthority {
public:
    static const TTestAuthority& Get();
    std::string CaFile() const;
    std::string CertFile(const std::string& kind) const;
    std::string KeyFile(const std::string& kind) const;
    bool Ready = false;

private:
    TTestAuthority();
    QTemporaryDir m_dir;
};

// A JSON string literal of text (quotes included); bytes above 0x7f as \u00XX, which the
// peer scripts send back as the same byte.
std::string JsonText(const std::string& text);
