// The scripted TCP peer of the network tests (tests/net/support/script_server.py) for the CDDB
// protocol faults that a real server does not make on purpose: answers split across blocks,
// silence, early closes, oversized answers.
#pragma once

#include "support/TestPeers.h"
#include "support/TestSupport.h"

#include <QProcess>

#include <cstdio>
#include <string>

// Steps of the script, e.g. Send("201 ready\r\n") + "," + RecvLine().
inline std::string Send(const std::string& text) {
    return "{\"send\": " + JsonText(text) + "}";
}
inline std::string RecvLine() {
    return "{\"recv_line\": true}";
}
inline std::string Sleep(double seconds) {
    return "{\"sleep\": " + std::to_string(seconds) + "}";
}
inline std::string Hold() {
    return "{\"hold\": true}";
}
inline std::string Close() {
    return "{\"close\": true}";
}

class TScriptPeer {
public:
    // mode "script" with steps, or "http" with routes (a JSON object of target -> steps).
    TScriptPeer(const std::string& mode, const std::string& body) {
        const std::string config = "{\"log\": " + JsonText(m_dir.File("log")) + ", \"mode\": \"" +
                                   mode + "\", " + body + "}";
        WriteFileText(m_dir.File("config.json"), config);
        m_process.start("/usr/bin/python3",
                        {QString::fromStdString(std::string(TUNORA_SOURCE_DIR) +
                                                "/tests/net/support/script_server.py"),
                         QString::fromStdString(m_dir.File("config.json"))});
        if (m_process.waitForStarted(5000) && m_process.waitForReadyRead(10000))
            m_port = m_process.readLine().trimmed().toInt();
    }
    ~TScriptPeer() {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    TScriptPeer(const TScriptPeer&) = delete;
    TScriptPeer& operator=(const TScriptPeer&) = delete;

    int Port() const { return m_port; }
    // Everything the peers sent, one record per connection.
    std::string Log() const { return ReadFileText(m_dir.File("log")); }

private:
    TTempDir m_dir;
    QProcess m_process;
    int m_port = 0;
};
