/*
 * Helpers that start peer programs on the loopback address for tests and stop them when their
 * objects go. A free port is found by binding to port 0 and reading back the number the kernel
 * chose, and a port counts as listening when a TCP connect to it succeeds. TPeerProcess wraps a
 * QProcess and waits either for the peer to print its port or for a given port to accept
 * connections. TProxyServer writes a tinyproxy configuration into its own temporary folder and
 * starts the proxy through TPeerProcess on a free port. TTestAuthority runs the openssl program
 * once per process to make a CA and server certificates, then points the trust variables at them.
 */
#include "support/TestPeers.h"

#include <QDir>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back
// before the socket is closed; the port is free only at that moment, so another program can take
// it before the caller binds it.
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

// The peer is asked to stop with terminate and given 3 s to exit; only then is it killed, with
// another 3 s wait so it is reaped before the QProcess goes.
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
    // At most 200 rounds of about 50 ms each, so roughly 10 s, before Start gives up.
    for (int i = 0; i < 200; ++i) {
        if (port == 0) {
            // The peer prints its port first.
            if (Process.canReadLine() || Process.waitForReadyRead(50)) {
                // waitForReadyRead may deliver part of a line, so only a complete line is parsed;
                // a line that is not a number gives 0, which Start reports as failure.
                if (Process.canReadLine()) {
                    Port = Process.readLine().trimmed().toInt();
                    return Port != 0;
                }
            }
            // A peer that exits before printing its port fails at once instead of using up the
            // remaining rounds.
            if (Process.state() == QProcess::NotRunning)
                return false;
        } else {
            if (PortListening(port)) {
                Port = port;
                return true;
            }
            // waitForFinished doubles as the 50 ms pause between connect attempts and catches a
            // peer that has already exited.
            if (Process.waitForFinished(50))
                return false; // the peer gave up (a bad configuration, a taken port)
        }
    }
    return false;
}

// The port is chosen before the start and handed to Start, which waits for it to accept
// connections; when the start fails Port stays 0, so Running reports false.
TProxyServer::TProxyServer(const std::string& user, const std::string& password) {
    const int port = FreePort();
    const std::string configPath = m_dir.path().toStdString() + "/tinyproxy.conf";
    std::ofstream config(configPath);
    config << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
           << "LogLevel Error\nMaxClients 20\nDisableViaHeader Yes\n";
    // Credentials go into the configuration only for a non-empty user; an empty user gives a proxy
    // without authentication.
    if (!user.empty())
        config << "BasicAuth " << user << " " << password << "\n";
    config.close();
    // -d keeps tinyproxy in the foreground, so QProcess tracks the real process and the destructor
    // can stop it.
    m_peer.Start("/usr/bin/tinyproxy", {"-d", "-c", QString::fromStdString(configPath)}, port);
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

namespace {

// Output is merged and left unread; success needs a normal exit with code 0 within 60 s.
bool RunOpenssl(const QString& dir, const QStringList& args) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("/usr/bin/openssl", args);
    return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

} // namespace

// Each step runs only while Ready is still true, so the first openssl failure skips the rest and
// leaves Ready false.
TTestAuthority::TTestAuthority() {
    const QString dir = m_dir.path();
    // Every key is an unencrypted P-256 EC key (-nodes), so servers load it without a passphrase.
    const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    Ready = RunOpenssl(dir, QStringList{"req", "-x509"} + key +
                                QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
                                            "-subj", "/CN=Tunora Test Authority"});
    // The expired kind uses -days -1, so its end date lies a day before it is made; only
    // selfsigned skips the CA signature.
    struct Kind {
        const char* name;
        const char* altNames;
        const char* days;
        bool signedByAuthority;
    } kinds[] = {
        {"valid", "DNS:localhost,IP:127.0.0.1", "30", true},
        {"otherhost", "DNS:other.example", "30", true},
        {"expired", "DNS:localhost,IP:127.0.0.1", "-1", true},
        {"selfsigned", "DNS:localhost,IP:127.0.0.1", "30", false},
    };
    for (const Kind& k : kinds) {
        const QString name = k.name;
        const QString ext = "subjectAltName=" + QString(k.altNames);
        // The extension file holds the subjectAltName line that x509 -req copies into the signed
        // certificate through -extfile.
        std::ofstream(dir.toStdString() + "/" + k.name + ".ext") << ext.toStdString() << "\n";
        // A signed kind takes two runs, a CSR then the CA's signature; -CAcreateserial makes the
        // serial file on first use.
        if (k.signedByAuthority) {
            Ready = Ready &&
                    RunOpenssl(dir, QStringList{"req"} + key +
                                        QStringList{"-keyout", name + ".key", "-out", name + ".csr",
                                                    "-subj", "/CN=" + name}) &&
                    RunOpenssl(dir, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem",
                                     "-CAkey", "ca.key", "-CAcreateserial", "-out", name + ".pem",
                                     "-days", k.days, "-extfile", name + ".ext"});
        } else {
            // A self-signed kind is made in one run, with -addext putting the same subjectAltName
            // into it.
            Ready =
                Ready && RunOpenssl(dir, QStringList{"req", "-x509"} + key +
                                             QStringList{"-keyout", name + ".key", "-out",
                                                         name + ".pem", "-days", k.days, "-subj",
                                                         "/CN=" + name, "-addext", ext});
        }
    }
    // Both variables are overwritten (last argument 1), and the empty folder replaces the system's
    // certificate folder, so only this CA is trusted; being in the process environment, they reach
    // every child started afterwards.
    QDir(dir).mkdir("empty-store");
    ::setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir + "/empty-store").toStdString().c_str(), 1);
}

// A function-local static is built once, on the first call, so the openssl runs and environment
// changes happen once per test process.
const TTestAuthority& TTestAuthority::Get() {
    static const TTestAuthority authority;
    return authority;
}

std::string TTestAuthority::CaFile() const {
    return m_dir.path().toStdString() + "/ca.pem";
}

// Paths are composed without checking that the file exists; files exist only for the four kinds
// made in the constructor.
std::string TTestAuthority::CertFile(const std::string& kind) const {
    return m_dir.path().toStdString() + "/" + kind + ".pem";
}

std::string TTestAuthority::KeyFile(const std::string& kind) const {
    return m_dir.path().toStdString() + "/" + kind + ".key";
}
