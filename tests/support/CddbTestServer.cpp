/*
 * Runs the CDDB test script as child processes and steers it through a JSON configuration file in
 * a private temporary folder. The constructor creates the records folder, writes the
 * configuration, starts the CDDBP process, then rewrites the configuration once its port is known.
 * StartHttp and StartHttps add an HTTP process and a TLS front over it. Every change of options or
 * ports goes through WriteConfig, which rebuilds the whole file from m_options and the known
 * ports. Records and close matches are plain files under the records folder, and Log reads back
 * the file the configuration names as "log".
 */
#include "support/CddbTestServer.h"

#include "support/TestSupport.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

// Gives the fault name written to the configuration's "fault" key; each enumerator has its own
// name.
std::string FaultName(TCddbFault fault) {
    switch (fault) {
    case TCddbFault::None:
        return "none";
    case TCddbFault::Split:
        return "split";
    case TCddbFault::SilentAfterGreeting:
        return "silent_after_greeting";
    case TCddbFault::SilentAfterQuery:
        return "silent_after_query";
    case TCddbFault::SilentAtSites:
        return "silent_at_sites";
    case TCddbFault::CutSites:
        return "cut_sites";
    case TCddbFault::ResetInRecord:
        return "reset_in_record";
    case TCddbFault::Garbage:
        return "garbage";
    case TCddbFault::HugeRecord:
        return "huge_record";
    case TCddbFault::Http404:
        return "http_404";
    case TCddbFault::Http500:
        return "http_500";
    }
    // A value outside the enumerators falls through the switch and is written as "none".
    return "none";
}

const char* ScriptPath() {
    // The macro and the literal join at compile time into one absolute path inside the source
    // tree.
    return TUNORA_SOURCE_DIR "/tests/cddb/support/cddb_server.py";
}

} // namespace

TCddbTestServer::TCddbTestServer(const TCddbServerOptions& options) : m_options(options) {
    std::filesystem::create_directories(Folder());
    WriteConfig();
    // Port 0 is passed here, so no port is chosen in advance; a zero Port afterwards means the
    // server did not come up, which Running reports.
    m_cddbp.Start("/usr/bin/python3", {ScriptPath(), QString::fromStdString(ConfigPath())}, 0);
    if (m_cddbp.Port != 0)
        WriteConfig(); // the sites answer names the port
}

TCddbTestServer::~TCddbTestServer() = default;

std::string TCddbTestServer::Folder() const {
    return m_dir.path().toStdString() + "/records";
}

std::string TCddbTestServer::ConfigPath() const {
    return m_dir.path().toStdString() + "/cddb_server.json";
}

void TCddbTestServer::AddRecord(const std::string& category, const std::string& discId,
                                const std::string& xmcd) {
    std::filesystem::create_directories(Folder() + "/" + category);
    WriteFileText(Folder() + "/" + category + "/" + discId, xmcd);
}

void TCddbTestServer::AddCloseMatch(const std::string& queryDiscId, const std::string& category,
                                    const std::string& discId) {
    // Appends one line per call, "query category discId", so repeated calls add more matches and
    // duplicates are kept.
    std::ofstream(Folder() + "/close.txt", std::ios::app)
        << queryDiscId << " " << category << " " << discId << "\n";
}

void TCddbTestServer::SetOptions(const TCddbServerOptions& options) {
    m_options = options;
    WriteConfig();
}

void TCddbTestServer::WriteConfig() {
    std::string json = "{\n";
    json += "  \"root\": " + JsonText(Folder()) + ",\n";
    json += "  \"log\": " + JsonText(m_dir.path().toStdString() + "/requests.log") + ",\n";
    json += "  \"fault\": " + JsonText(FaultName(m_options.Fault)) + ",\n";
    json += "  \"pause_ms\": " + std::to_string(m_options.PauseMs) + ",\n";
    json += "  \"chunk_bytes\": " + std::to_string(m_options.ChunkBytes) + ",\n";
    json += "  \"garbage_at\": " + JsonText(m_options.GarbageAt) + ",\n";
    json += "  \"garbage_text\": " + JsonText(m_options.GarbageText) + ",\n";
    json += "  \"huge_bytes\": " + std::to_string(m_options.HugeBytes) + ",\n";
    json += "  \"greeting_code\": " + std::to_string(m_options.GreetingCode) + ",\n";
    json += "  \"max_level\": " + std::to_string(m_options.MaxLevel) + ",\n";
    json += "  \"silent_seconds\": " + std::to_string(m_options.SilentSeconds) + ",\n";
    // Port keys appear only once a port is known, so the first write before the start omits them.
    if (CddbpPort() != 0)
        json += "  \"cddbp_port\": " + std::to_string(CddbpPort()) + ",\n";
    if (HttpPort() != 0)
        json += "  \"http_port\": " + std::to_string(HttpPort()) + ",\n";
    if (!m_options.Sites.empty()) {
        json += "  \"sites\": [";
        for (std::size_t i = 0; i < m_options.Sites.size(); ++i)
            json += (i ? ", " : "") + JsonText(m_options.Sites[i]);
        json += "],\n";
    }
    // Every earlier line ends with a comma, and allowed_programs, always written last, closes the
    // object, so skipping any optional key still leaves valid JSON.
    json += "  \"allowed_programs\": [";
    for (std::size_t i = 0; i < m_options.AllowedPrograms.size(); ++i)
        json += (i ? ", " : "") + JsonText(m_options.AllowedPrograms[i]);
    json += "]\n}\n";
    // Readers may open the file at any moment: replace it whole.
    const std::string temporary = ConfigPath() + ".new";
    WriteFileText(temporary, json);
    // A rename within one folder swaps the file in a single step, so no reader sees a half-written
    // configuration.
    std::filesystem::rename(temporary, ConfigPath());
}

bool TCddbTestServer::StartHttp() {
    // A second call returns at once instead of starting another process.
    if (HttpPort() != 0)
        return true;
    // Another program may take the free port before lighttpd binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto peer = std::make_unique<TPeerProcess>();
        const int port = FreePort();
        // Each attempt takes a fresh free port; a failed peer is dropped, and after five failures
        // the result is false.
        if (peer->Start("/usr/bin/python3",
                        {ScriptPath(), QString::fromStdString(ConfigPath()), "--http",
                         QString::number(port)},
                        port)) {
            m_http = std::move(peer);
            // Rewritten so the configuration carries http_port.
            WriteConfig();
            return true;
        }
    }
    return false;
}

bool TCddbTestServer::StartHttps(const std::string& kind) {
    if (HttpsPort() != 0)
        return true;
    const TTestAuthority& authority = TTestAuthority::Get();
    // Without a ready authority there is no certificate. HTTPS also needs the HTTP process,
    // because the front forwards to HttpPort.
    if (!authority.Ready || !StartHttp())
        return false;
    auto peer = std::make_unique<TPeerProcess>();
    if (!peer->Start(
            "/usr/bin/python3",
            {QString::fromStdString(std::string(TUNORA_SOURCE_DIR) + "/tests/support/tls_front.py"),
             QString::fromStdString(authority.CertFile(kind)),
             QString::fromStdString(authority.KeyFile(kind)), QString::number(HttpPort())},
            0))
        return false;
    m_https = std::move(peer);
    return true;
}

std::string TCddbTestServer::Log() const {
    return ReadFileText(m_dir.path().toStdString() + "/requests.log");
}

bool TCddbTestServer::WaitForLog(const std::string& text, int timeoutMs) const {
    // Rereads the whole log on every poll and looks for text anywhere in it, so a match from an
    // earlier request also counts.
    return WaitUntil([&] { return Log().find(text) != std::string::npos; },
                     std::chrono::milliseconds(timeoutMs));
}
