// The MusicBrainz-like test service (musicbrainz_server.py) over HTTPS with a certificate of
// the test authority, its answers set by the test, its request log read back; and the JSON
// answers of the service for the demo disc (three tracks).
#pragma once

#include "support/TestPeers.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <map>
#include <string>
#include <vector>

// Runs musicbrainz_server.py under python3 with the authority's certificate and key of the chosen
// kind, plus a JSON file of answers and a request log. All of these live in a temporary directory
// owned by the object. While the peer runs, tests set its answers with Answer and read its
// requests with Log.
class TMusicBrainzPeer {
public:
    // certKind: a certificate of TTestAuthority ("valid", "otherhost", "expired", "selfsigned").
    explicit TMusicBrainzPeer(const std::string& certKind = "valid") {
        const TTestAuthority& authority = TTestAuthority::Get();
        m_config = m_dir.path().toStdString() + "/answers.json";
        m_log = m_dir.path().toStdString() + "/requests.log";
        // The answers file starts as an empty JSON object and the log as an empty file before the
        // process starts, so the server begins with no routes and Log returns nothing until a
        // request arrives.
        WriteFileText(m_config, "{}");
        WriteFileText(m_log, "");
        // No process is started when the test authority is not Ready. Callers check Running, which
        // only tests whether m_peer.Port is zero.
        if (authority.Ready)
            m_peer.Start("/usr/bin/python3",
                         {QString::fromStdString(std::string(TUNORA_SOURCE_DIR) +
                                                 "/tests/cddb/support/musicbrainz_server.py"),
                          QString::fromStdString(authority.CertFile(certKind)),
                          QString::fromStdString(authority.KeyFile(certKind)),
                          QString::fromStdString(m_config), QString::fromStdString(m_log)},
                         0);
    }
    bool Running() const { return m_peer.Port != 0; }
    int Port() const { return m_peer.Port; }
    // host: "127.0.0.1" or "localhost", both in the valid certificate.
    std::string Base(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(m_peer.Port);
    }

    // The answers to requests whose path starts with prefix, in turn (the last repeats); each
    // made by Reply.
    void Answer(const std::string& prefix, const std::vector<std::string>& replies) {
        // The replies are joined with commas into one JSON array, stored in m_routes under its
        // prefix. A second call with the same prefix replaces that prefix's list.
        std::string list;
        for (const std::string& reply : replies)
            list += (list.empty() ? "" : ",") + reply;
        m_routes[prefix] = "[" + list + "]";
        // The whole answers file is rewritten from m_routes on every call, so the other prefixes
        // stay in it, in std::map's sorted key order. Calling Answer("/b", {r3}) and then
        // Answer("/a", {r1, r2}) writes the /a entry before the /b entry, each key in its JsonText
        // form.
        std::string config;
        for (const auto& [path, answers] : m_routes)
            config += (config.empty() ? "" : ",") + JsonText(path) + ":" + answers;
        WriteFileText(m_config, "{" + config + "}");
    }
    static std::string Reply(int status, const std::string& body,
                             const std::map<std::string, std::string>& headers = {},
                             const std::string& file = {}) {
        // Builds one reply object: the status as a bare number, the body and every header name and
        // value through JsonText, and a "file" member only when file is not empty. Reply(404, "x")
        // therefore has an empty headers object and no file member.
        std::string head;
        for (const auto& [name, value] : headers)
            head += (head.empty() ? "" : ",") + JsonText(name) + ":" + JsonText(value);
        return "{\"status\":" + std::to_string(status) + ",\"body\":" + JsonText(body) +
               ",\"headers\":{" + head + "}" + (file.empty() ? "" : ",\"file\":" + JsonText(file)) +
               "}";
    }

    // The requests so far: "MS PATH\tUSER-AGENT\tIDCHECK".
    std::vector<std::string> Log() const {
        // Cuts the log at each newline. A last line with no newline after it is left out, and an
        // empty log gives an empty list.
        std::vector<std::string> lines;
        std::string text = ReadFileText(m_log);
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

private:
    // Declared before m_peer, so it is destroyed after it: the process object goes before the
    // directory holding its config and log.
    QTemporaryDir m_dir;
    TPeerProcess m_peer;
    std::string m_config, m_log;
    // Maps each prefix to its JSON array of replies; Answer rebuilds the whole config file from
    // it.
    std::map<std::string, std::string> m_routes;
};

// Answers of the service for the demo disc. Release identifiers are made of one digit.
inline std::string DemoReleaseID(char digit) {
    // Builds 36 copies of the digit with dashes at 8, 13, 18 and 23, which is the 8-4-4-4-12
    // layout. The digit '3' gives 33333333-3333-3333-3333-333333333333.
    std::string id(36, digit);
    for (const std::size_t dash : {8u, 13u, 18u, 23u})
        id[dash] = '-';
    return id;
}

// A release: artist credit "Alpha & Beta", with the disc as its second medium when withDisc.
inline std::string DemoReleaseJson(char digit, const std::string& title, bool withDisc,
                                   const std::string& country = "GB",
                                   const std::string& label = "Test Label") {
    // Builds an artist-credit array in which each entry holds a name, its join phrase and a nested
    // artist of the same name. {{"Alpha", " & "}, {"Beta", ""}} therefore reads "Alpha & Beta"
    // once names and join phrases are put together.
    const auto credit = [](const std::vector<std::pair<std::string, std::string>>& names) {
        std::string text;
        for (const auto& [name, join] : names)
            text += std::string(text.empty() ? "" : ",") + "{\"name\":" + JsonText(name) +
                    ",\"joinphrase\":" + JsonText(join) +
                    ",\"artist\":{\"name\":" + JsonText(name) + "}}";
        return "[" + text + "]";
    };
    // Builds the track at position n. Its recording identifier is DemoReleaseID of the letter 'a'
    // + n, so track 1 gets the b-identifier, and recordings never share an identifier with the
    // releases, whose identifiers are made of digits.
    const auto track = [&](int n, const std::string& title, const std::string& artistCredit) {
        std::string recording = DemoReleaseID(char('a' + n));
        return "{\"position\":" + std::to_string(n) + ",\"title\":" + JsonText(title) +
               ",\"artist-credit\":" + artistCredit + ",\"recording\":{\"id\":\"" + recording +
               "\",\"title\":" + JsonText(title) + "}}";
    };
    const std::string albumCredit = credit({{"Alpha", " & "}, {"Beta", ""}});
    const std::string guestCredit = credit({{"Gamma", " feat. "}, {"Delta", ""}});
    // The first medium holds four tracks titled Wrong 1 to Wrong 4. A client that read this medium
    // rather than the disc's medium would show these titles.
    const std::string firstMedium =
        "{\"position\":1,\"format\":\"CD\",\"track-count\":4,\"discs\":[{\"id\":"
        "\"xxxxxxxxxxxxxxxxxxxxxxxxxxx-\"}],\"tracks\":[" +
        track(1, "Wrong 1", albumCredit) + "," + track(2, "Wrong 2", albumCredit) + "," +
        track(3, "Wrong 3", albumCredit) + "," + track(4, "Wrong 4", albumCredit) + "]}";
    // The second medium holds three tracks, the middle one credited to Gamma feat. Delta. Its
    // discs list holds the {discid} entry only when withDisc and is empty otherwise.
    const std::string discMedium =
        "{\"position\":2,\"format\":\"CD\",\"track-count\":3,\"discs\":[" +
        std::string(withDisc ? "{\"id\":\"{discid}\"}" : "") + "],\"tracks\":[" +
        track(1, title + " One", albumCredit) + "," + track(2, title + " Two", guestCredit) + "," +
        track(3, title + " Three", albumCredit) + "]}";
    return "{\"id\":\"" + DemoReleaseID(digit) + "\",\"title\":" + JsonText(title) +
           ",\"date\":\"2001-05-02\",\"country\":" + JsonText(country) +
           ",\"artist-credit\":" + albumCredit +
           ",\"label-info\":[{\"label\":{\"name\":" + JsonText(label) + "}}],\"media\":[" +
           firstMedium + "," + discMedium + "]}";
}

// The disc's own answer with one release.
inline std::string DemoExactAnswer(char digit = '1', const std::string& title = "Brainz Album") {
    // Wraps one release, built with withDisc set so that its second medium lists the disc, in the
    // disc answer's own id, sectors and offset-count members.
    return "{\"id\":\"{discid}\",\"sectors\":4650,\"offset-count\":3,\"releases\":[" +
           DemoReleaseJson(digit, title, true) + "]}";
}
// Two releases found by the table of contents.
inline std::string DemoFuzzyAnswer() {
    // Neither release lists the disc in its media. The two differ in title, country and label,
    // which gives a test two candidates to tell apart.
    return "{\"release-count\":2,\"release-offset\":0,\"releases\":[" +
           DemoReleaseJson('1', "First Release", false, "US", "One Label") + "," +
           DemoReleaseJson('2', "Second Release", false, "DE", "Two Label") + "]}";
}
// A stub answer with no releases: a title, an artist and three tracks, each with a null artist and
// a length of 15000.
inline std::string DemoStubAnswer() {
    return "{\"id\":\"{discid}\",\"title\":\"Stub Title\",\"artist\":\"Stub Artist\","
           "\"barcode\":\"\",\"disambiguation\":\"\",\"track-count\":3,\"tracks\":["
           "{\"title\":\"Stub One\",\"artist\":null,\"length\":15000},"
           "{\"title\":\"Stub Two\",\"artist\":null,\"length\":15000},"
           "{\"title\":\"Stub Three\",\"artist\":null,\"length\":15000}]}";
}
