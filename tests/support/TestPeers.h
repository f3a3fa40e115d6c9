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

// A JSON string literal of text (quotes included); bytes above 0x7f as \u00XX, which the
// peer scripts send back as the same byte.
std::string JsonText(const std::string& text);
