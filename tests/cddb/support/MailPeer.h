// aiosmtpd for the submission tests: it stores every mail it accepts in a Maildir, with the
// envelope (X-MailFrom, X-RcptTo) and the client's address and port (X-Peer) added as header
// lines, so that a test sees who sent what over which connection.
#pragma once

#include "support/TestPeers.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// One received mail: its header lines by name and its body lines.
struct TReceivedMail {
    std::vector<std::pair<std::string, std::string>> Headers;
    std::vector<std::string> Body;
    std::string Header(const std::string& name) const {
        for (const auto& [key, value] : Headers)
            if (key == name)
                return value;
        return {};
    }
};

inline TReceivedMail ParseMail(const std::string& text) {
    TReceivedMail mail;
    std::size_t start = 0;
    bool inBody = false;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        if (inBody) {
            mail.Body.push_back(line);
        } else if (line.empty()) {
            inBody = true;
        } else if ((line[0] == ' ' || line[0] == '\t') && !mail.Headers.empty()) {
            mail.Headers.back().second += " " + line.substr(1);
        } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ')
                ++value;
            mail.Headers.emplace_back(line.substr(0, colon), line.substr(value));
        }
    }
    return mail;
}

class TMailPeer {
public:
    TMailPeer() {
        const int port = FreePort();
        m_peer.Start("/usr/bin/aiosmtpd",
                     {"-n", "-l", QString("127.0.0.1:%1").arg(port), "-c",
                      "aiosmtpd.handlers.Mailbox", m_dir.path() + "/Maildir"},
                     port);
    }
    int Port() const { return m_peer.Port; }
    bool Running() const { return m_peer.Port != 0; }
    // The mails so far, in arrival order.
    std::vector<TReceivedMail> Mails() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(
                 m_dir.path().toStdString() + "/Maildir/new", error))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end()); // Maildir names start with the delivery time
        std::vector<TReceivedMail> mails;
        for (const auto& file : files)
            mails.push_back(ParseMail(ReadFileText(file.string())));
        return mails;
    }
    bool WaitForMails(std::size_t count, int timeoutMs = 10000) const {
        for (int waited = 0; waited < timeoutMs && Mails().size() < count; waited += 20)
            QThread::msleep(20);
        return Mails().size() >= count;
    }

private:
    QTemporaryDir m_dir;
    TPeerProcess m_peer;
};
