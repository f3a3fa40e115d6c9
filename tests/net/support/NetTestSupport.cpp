#include "NetTestSupport.h"

#include "platform/Thread.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool PumpFor(const std::function<bool()>& done, int timeoutMs) {
    return PumpUntil(done, timeoutMs);
}

namespace {

bool PortListening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TPeerProcess::~TPeerProcess() {
    if (Process.state() != QProcess::NotRunning) {
        Process.terminate();
        if (!Process.waitForFinished(3000)) {
            Process.kill();
            Process.waitForFinished(3000);
        }
    }
}

bool TPeerProcess::Start(const QString& program, const QStringList& args, int port) {
    Process.setProcessChannelMode(QProcess::SeparateChannels);
    Process.start(program, args);
    if (!Process.waitForStarted(5000))
        return false;
    for (int i = 0; i < 200; ++i) {
        if (port == 0) {
            // The scripted server prints its port first.
            if (Process.canReadLine() || Process.waitForReadyRead(50)) {
                if (Process.canReadLine()) {
                    Port = Process.readLine().trimmed().toInt();
                    return Port != 0;
                }
            }
            if (Process.state() == QProcess::NotRunning)
                return false;
        } else {
            if (PortListening(port)) {
                Port = port;
                return true;
            }
            if (Process.waitForFinished(50))
                return false; // the peer gave up (a bad configuration, a taken port)
        }
    }
    return false;
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

TScriptServer::TScriptServer(const std::string& configJson) {
    std::string config = configJson;
    // The log path is filled in here: every server writes into its own folder.
    const std::string key = "\"log\": " + JsonText(LogPath());
    config.insert(config.find('{') + 1, key + ", ");
    const std::string configPath = Dir() + "/config.json";
    std::ofstream(configPath) << config;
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
    const int port = FreePort();
    const QString mailDir = m_dir.path() + "/Maildir";
    m_peer.Start(
        "/usr/bin/aiosmtpd",
        {"-n", "-l", QString("127.0.0.1:%1").arg(port), "-c", "aiosmtpd.handlers.Mailbox", mailDir},
        port);
}

std::vector<std::string> TMailServer::Mails() const {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = m_dir.path().toStdString() + "/Maildir/new";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        files.push_back(entry.path());
    // Maildir names start with the delivery time.
    std::sort(files.begin(), files.end());
    std::vector<std::string> mails;
    for (const auto& file : files)
        mails.push_back(ReadFileText(file.string()));
    return mails;
}

bool TMailServer::WaitForMails(std::size_t count, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (Mails().size() >= count)
            return true;
        QThread::msleep(20);
    }
    return Mails().size() >= count;
}

TProxyServer::TProxyServer(const std::string& user, const std::string& password) {
    const int port = FreePort();
    const std::string configPath = m_dir.path().toStdString() + "/tinyproxy.conf";
    std::ofstream config(configPath);
    config << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
           << "LogLevel Error\nMaxClients 20\nDisableViaHeader Yes\n";
    if (!user.empty())
        config << "BasicAuth " << user << " " << password << "\n";
    config.close();
    m_peer.Start("/usr/bin/tinyproxy", {"-d", "-c", QString::fromStdString(configPath)}, port);
}
