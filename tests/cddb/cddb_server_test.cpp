// The CDDB test server checked against an independent client (libcddb) over CDDBP and HTTP,
// and its fault modes checked on raw sockets, so that the CDDB client's tests stand on a
// server that behaves as the protocol and the configured fault say.
#include "support/CddbTestServer.h"
#include "support/TestSupport.h"

#include <cddb/cddb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A disc as libcddb sees it: frame offsets and the length in seconds.
struct TDisc {
    std::vector<int> Offsets;
    int Seconds = 0;
};

const TDisc ThreeTracks{{150, 18000, 40125}, 812};
const TDisc TwelveTracks{
    {150, 12000, 24000, 36000, 48000, 60000, 72000, 84000, 96000, 108000, 120000, 132000}, 1900};
const TDisc OneTrack{{150}, 300};

// Owns one libcddb disc built from a TDisc, so each test gets the disc id libcddb itself computes
// for those offsets and that length. Copying is deleted because the destructor destroys Disc, and
// a copy would destroy it twice.
struct TCddbDisc {
    // The disc is created in the member initializer, so it already exists when the constructor
    // body adds tracks to it.
    cddb_disc_t* Disc = cddb_disc_new();
    explicit TCddbDisc(const TDisc& disc) {
        for (int offset : disc.Offsets) {
            cddb_track_t* track = cddb_track_new();
            cddb_track_set_frame_offset(track, offset);
            // Tracks are added in the order of Offsets, so track index i in TrackTitle matches
            // Offsets[i].
            cddb_disc_add_track(Disc, track);
        }
        cddb_disc_set_length(Disc, unsigned(disc.Seconds));
        // The id is computed only after every offset and the length are set, because both feed the
        // id. Id() is therefore valid as soon as the object is constructed.
        cddb_disc_calc_discid(Disc);
    }
    ~TCddbDisc() { cddb_disc_destroy(Disc); }
    TCddbDisc(const TCddbDisc&) = delete;
    TCddbDisc& operator=(const TCddbDisc&) = delete;
    // Formats the id as eight zero-padded lowercase hex digits, e.g. an id of 0x2a gives
    // "0000002a". The 16-byte buffer holds those eight digits and the terminator.
    std::string Id() const {
        char text[16];
        std::snprintf(text, sizeof text, "%08x", cddb_disc_get_discid(Disc));
        return text;
    }
    // The getters pass through Text, so a field libcddb has not filled (a null pointer) compares
    // as an empty string rather than crashing the comparison.
    std::string Title() const { return Text(cddb_disc_get_title(Disc)); }
    std::string Artist() const { return Text(cddb_disc_get_artist(Disc)); }
    std::string Category() const { return Text(cddb_disc_get_category_str(Disc)); }
    // An index libcddb has no track for yields "<no track>", so a missing track shows up as a
    // failed comparison in the test output.
    std::string TrackTitle(int index) const {
        cddb_track_t* track = cddb_disc_get_track(Disc, index);
        return track ? Text(cddb_track_get_title(track)) : std::string("<no track>");
    }
    static std::string Text(const char* text) { return text ? text : ""; }
};

enum class TProtocol { Cddbp, Http };

// A libcddb connection to the test server, without cache, over the given protocol.
struct TCddbConnection {
    // The connection is created in the member initializer and released once in the destructor.
    // Copying is deleted for the same reason as TCddbDisc.
    cddb_conn_t* Conn = cddb_new();
    TCddbConnection(const TCddbTestServer& server, TProtocol protocol) {
        // Logging is turned off so libcddb prints nothing into the test output. The cache is
        // disabled so every query and read really reaches the server and appears in its log, which
        // the first test compares across protocols.
        cddb_log_set_level(CDDB_LOG_NONE);
        cddb_cache_disable(Conn);
        cddb_set_server_name(Conn, "127.0.0.1");
        cddb_set_timeout(Conn, 5);
        cddb_set_email_address(Conn, "tester@example.org");
        if (protocol == TProtocol::Http) {
            cddb_http_enable(Conn);
            cddb_set_server_port(Conn, server.HttpPort());
            // The HTTP path comes from the server class, so libcddb's GET requests name the path
            // the test server's CGI answers on.
            cddb_set_http_path_query(Conn, TCddbTestServer::HttpPath().c_str());
        } else {
            cddb_http_disable(Conn);
            cddb_set_server_port(Conn, server.CddbpPort());
        }
    }
    ~TCddbConnection() { cddb_destroy(Conn); }
    TCddbConnection(const TCddbConnection&) = delete;
    TCddbConnection& operator=(const TCddbConnection&) = delete;
};

// An xmcd record: header comments, the disc id, the given disc title lines and track titles.
std::vector<std::string> RecordLines(const std::string& id, const TDisc& disc,
                                     const std::vector<std::string>& dtitle,
                                     const std::vector<std::string>& titles) {
    // Builds the record in a fixed order: header comments with the offsets and the length, DISCID,
    // the DTITLE lines, TTITLEn, EXTD, EXTTn and PLAYORDER last. Store relies on PLAYORDER being
    // last and on the DTITLE lines being present.
    std::vector<std::string> lines{"# xmcd CD database file", "#", "# Track frame offsets:"};
    for (int offset : disc.Offsets)
        lines.push_back("#\t" + std::to_string(offset));
    lines.push_back("#");
    lines.push_back("# Disc length: " + std::to_string(disc.Seconds) + " seconds");
    lines.push_back("#");
    lines.push_back("# Revision: 3");
    lines.push_back("#");
    lines.push_back("DISCID=" + id);
    // Each element becomes its own DTITLE line. The first test expects {"The Band / A Long", "
    // Title"} to read back as artist "The Band" and title "A Long Title".
    for (const auto& part : dtitle)
        lines.push_back("DTITLE=" + part);
    for (std::size_t i = 0; i < titles.size(); ++i)
        lines.push_back("TTITLE" + std::to_string(i) + "=" + titles[i]);
    lines.push_back("EXTD=");
    for (std::size_t i = 0; i < titles.size(); ++i)
        lines.push_back("EXTT" + std::to_string(i) + "=");
    lines.push_back("PLAYORDER=");
    return lines;
}

// --- raw sockets -------------------------------------------------------------------------------

struct TBlock {
    // One successful recv, with the time it arrived. The fault tests check both where the blocks
    // split and the gaps between them.
    std::string Data;
    Clock::time_point At;
};

// Everything one Receive call collected. Closed and Error tell whether the wait ended because the
// peer went away.
struct TReceived {
    std::vector<TBlock> Blocks;
    bool Closed = false; // the peer closed (or reset) the connection
    int Error = 0;       // errno of a failed receive (ECONNRESET for a reset)
    // Joins the blocks in arrival order into the text the peer sent.
    std::string Text() const {
        std::string text;
        for (const auto& block : Blocks)
            text += block.Data;
        return text;
    }
};

// A blocking TCP client on the loopback address, used where the test must see bytes exactly as
// sent, including splits, silence and resets.
class TRawConnection {
public:
    explicit TRawConnection(int port) {
        // Connected() reports whether connect succeeded; callers check it before relying on the
        // connection.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the descriptor ends the connection from the client side, which is how the scoped
    // blocks in the silent-mode test end each session.
    ~TRawConnection() { ::close(m_fd); }
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;
    bool Connected() const { return m_connected; }

    void Send(const std::string& text) {
        // MSG_NOSIGNAL makes a send to a peer that has already gone away return an error instead
        // of raising SIGPIPE in the test process. ASSERT_EQ only leaves Send, so the calling test
        // continues and records the failure.
        ASSERT_EQ(::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
    }

    // Receives until complete(text so far) holds, the peer closes, or timeoutMs passes.
    TReceived Receive(const std::function<bool(const std::string&)>& complete, int timeoutMs) {
        // Each recv becomes a block, so the test can tell how the peer split its output. A return
        // of 0 marks a clean close with Error 0; a negative return keeps errno, for example
        // ECONNRESET after a reset.
        TReceived received;
        std::string text;
        // The deadline is fixed once, so the whole call is bounded by timeoutMs no matter how many
        // blocks arrive.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The predicate sees all text received so far. When complete(text) holds, the loop returns
        // without reading any further.
        while (!complete(text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd fd{m_fd, POLLIN, 0};
            // A poll timeout (0) or an interrupted poll (-1) goes back to the loop head, where the
            // deadline check ends the wait once time is up.
            if (::poll(&fd, 1, int(left.count())) <= 0)
                continue;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                received.Closed = true;
                received.Error = n < 0 ? errno : 0;
                break;
            }
            received.Blocks.push_back({std::string(buffer, std::size_t(n)), Clock::now()});
            text.append(buffer, std::size_t(n));
        }
        return received;
    }

    // One CDDBP answer: a line, or a whole multi-line answer when its code is 210 or 211.
    TReceived Answer(int timeoutMs = 5000) { return Receive(AnswerComplete, timeoutMs); }
    // CDDBP request lines end in CRLF, so Request appends it before waiting for one answer.
    TReceived Request(const std::string& line, int timeoutMs = 5000) {
        Send(line + "\r\n");
        return Answer(timeoutMs);
    }
    // The predicate never holds, so this returns only when the peer closes or the timeout passes.
    TReceived UntilClosed(int timeoutMs = 10000) {
        return Receive([](const std::string&) { return false; }, timeoutMs);
    }

    // Needs at least one CRLF. If the text starts with "21" (codes such as 210 and 211), it must
    // also hold the "\r\n.\r\n" terminator. For example, "200 rock ...\r\n" is complete at its
    // first CRLF, while "210 rock ...\r\n...\r\n.\r\n" is complete only once the terminator
    // arrives. "2x0 read\r\n" counts as single-line because its second character is not '1'.
    static bool AnswerComplete(const std::string& text) {
        const auto end = text.find("\r\n");
        if (end == std::string::npos)
            return false;
        if (text.size() >= 3 && text[0] == '2' && text[1] == '1')
            return text.find("\r\n.\r\n") != std::string::npos;
        return true;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// A CDDBP connection that has read the greeting and shaken hands as program "Tunora".
std::unique_ptr<TRawConnection> ShakeHands(const TCddbTestServer& server,
                                           const std::string& program = "Tunora") {
    // EXPECT rather than ASSERT, since the function returns a value. A failed greeting or
    // handshake is recorded, and the connection is still handed back.
    auto connection = std::make_unique<TRawConnection>(server.CddbpPort());
    EXPECT_TRUE(connection->Connected());
    EXPECT_EQ(connection->Answer().Text().substr(0, 4), "201 ");
    EXPECT_EQ(connection->Request("cddb hello tester example.org " + program + " v1.02")
                  .Text()
                  .substr(0, 4),
              "200 ");
    return connection;
}

struct THttpAnswer {
    // Head holds everything before the first blank line. Body holds everything after it, or stays
    // empty if there is none.
    std::string Head; // status line and headers
    std::string Body;
    TReceived Raw;
    // Reads the three characters at offset 9 of the status line, e.g. "HTTP/1.0 200 OK" gives 200.
    // A head of 12 or fewer characters, such as the empty answer of a silent server, gives 0.
    int Status() const { return Head.size() > 12 ? std::stoi(Head.substr(9, 3)) : 0; }
    long ContentLength() const {
        const auto at = Head.find("Content-Length: ");
        // The header name is 16 characters long; stol reads the digits after it and stops at the
        // CR. It returns -1 when the header is absent.
        return at == std::string::npos ? -1 : std::stol(Head.substr(at + 16));
    }
};

// One GET of the CGI with the given command (blanks as '+'), as an HTTP/1.0 client.
THttpAnswer HttpCommand(const TCddbTestServer& server, const std::string& command,
                        const std::string& program = "Tunora", int timeoutMs = 10000,
                        int level = 1) {
    // The request is sent as HTTP/1.0 and read with UntilClosed, so the answer ends when the
    // server closes the connection or the timeout passes.
    TRawConnection connection(server.HttpPort());
    EXPECT_TRUE(connection.Connected());
    std::string target = TCddbTestServer::HttpPath() + "?cmd=" + command;
    // An empty program leaves out the hello parameter entirely; the tests use this to get "409 No
    // handshake.".
    if (!program.empty())
        target += "&hello=tester+example.org+" + program + "+v1.02";
    // The proto parameter is always sent, defaulting to level 1, because over HTTP each request
    // names its own level.
    target += "&proto=" + std::to_string(level);
    connection.Send("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    THttpAnswer answer;
    answer.Raw = connection.UntilClosed(timeoutMs);
    const std::string text = answer.Raw.Text();
    // Without a blank line, substr with npos puts the whole text into Head and leaves Body empty.
    const auto split = text.find("\r\n\r\n");
    answer.Head = text.substr(0, split);
    if (split != std::string::npos)
        answer.Body = text.substr(split + 4);
    return answer;
}

// Turns each blank into '+', the form a CGI query string uses for blanks; every other character
// passes through unchanged.
std::string Plus(std::string text) {
    for (char& c : text)
        if (c == ' ')
            c = '+';
    return text;
}

// Builds "cddb query <id> <count> <offsets...> <seconds>". For ThreeTracks this is "cddb query
// <id> 3 150 18000 40125 812".
std::string QueryLine(const std::string& id, const TDisc& disc) {
    std::string line = "cddb query " + id + " " + std::to_string(disc.Offsets.size());
    for (int offset : disc.Offsets)
        line += " " + std::to_string(offset);
    return line + " " + std::to_string(disc.Seconds);
}

// --- the fixture: a server holding a few records ----------------------------------------------

class CddbServerTest : public ::testing::Test {
protected:
    // A server that failed to start ends the test at once instead of producing a cascade of
    // connection failures.
    void SetUp() override { ASSERT_TRUE(Server.Running()); }

    // Stores a record for disc with the given titles; returns its disc id (libcddb's). Extra
    // lines go before "PLAYORDER", disc lines after the disc title.
    std::string Store(const std::string& category, const TDisc& disc,
                      const std::vector<std::string>& dtitle,
                      const std::vector<std::string>& titles,
                      const std::vector<std::string>& extra = {},
                      const std::vector<std::string>& discLines = {}) {
        // The id comes from libcddb, so libcddb's own queries for the same TDisc find this record.
        const std::string id = TCddbDisc(disc).Id();
        auto lines = RecordLines(id, disc, dtitle, titles);
        // end() - 1 is the PLAYORDER line, so the extra lines land just before it.
        lines.insert(lines.end() - 1, extra.begin(), extra.end());
        // Finds the line of the last disc title and inserts discLines after it. DYEAR and DGENRE
        // thus sit between DTITLE and TTITLE0, the order LevelsDecideWhatAnswersHold expects.
        // dtitle must hold at least one line, since back() is taken.
        const auto after = std::find(lines.begin(), lines.end(), "DTITLE=" + dtitle.back());
        lines.insert(after + 1, discLines.begin(), discLines.end());
        // The record is stored with LF line ends. The tests expect CDDBP and HTTP answers to carry
        // CRLF whichever ending was stored.
        Server.AddRecord(category, id, LinesText(lines, "\n"));
        return id;
    }

    // gtest builds a new fixture for each test, so each test starts with its own server, with no
    // records and an empty log.
    TCddbTestServer Server;
};

TEST_F(CddbServerTest, LibcddbReadsTheSameRecordsOverCddbpAndHttp) {
    ASSERT_TRUE(Server.StartHttp());
    // A disc title over two lines, a title in UTF-8 (what libcddb expects), a lone "." line inside
    // the record (the terminator unless stuffed) and twelve tracks whose keys contain each other.
    std::vector<std::string> titles;
    for (int i = 1; i <= 12; ++i)
        titles.push_back("Song " + std::to_string(i));
    titles[3] = "Caf\xc3\xa9 au lait";
    // The "." and "..two dots" extras go before PLAYORDER. The read only succeeds if the server
    // dot-stuffs them, as the comment above explains.
    Store("rock", TwelveTracks, {"The Band / A Long", " Title"}, titles, {".", "..two dots"});
    Store("jazz", ThreeTracks, {"Trio / Blue"}, {"One", "Two", "Three"});

    // Disc is a reference to one of the global TDisc constants, which outlive the loop.
    struct TCase {
        const TDisc& Disc;
        std::string Category, Artist, Title;
        std::vector<std::string> Titles;
    };
    const TCase cases[] = {
        {TwelveTracks, "rock", "The Band", "A Long Title", titles},
        {ThreeTracks, "jazz", "Trio", "Blue", {"One", "Two", "Three"}},
    };
    for (const auto& c : cases) {
        for (TProtocol protocol : {TProtocol::Cddbp, TProtocol::Http}) {
            SCOPED_TRACE(c.Title + (protocol == TProtocol::Http ? " over HTTP" : " over CDDBP"));
            TCddbConnection connection(Server, protocol);
            TCddbDisc disc(c.Disc);
            // cddb_query returns the number of matches; 1 means exactly one, and it fills in the
            // category.
            ASSERT_EQ(cddb_query(connection.Conn, disc.Disc), 1)
                << cddb_error_str(cddb_errno(connection.Conn));
            EXPECT_EQ(disc.Category(), c.Category);
            // cddb_read fills the artist and the title from the DTITLE lines, split at " / ".
            ASSERT_EQ(cddb_read(connection.Conn, disc.Disc), 1)
                << cddb_error_str(cddb_errno(connection.Conn));
            EXPECT_EQ(disc.Artist(), c.Artist);
            EXPECT_EQ(disc.Title(), c.Title);
            for (std::size_t i = 0; i < c.Titles.size(); ++i)
                EXPECT_EQ(disc.TrackTitle(int(i)), c.Titles[i]) << "track " << i + 1;
        }
    }
    // Both protocols asked the same questions.
    std::vector<std::string> asked[2];
    const std::string log = Server.Log();
    // Walks the log line by line. A last line with no trailing newline is not examined.
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end - at);
        for (int i = 0; i < 2; ++i) {
            const std::string prefix = i ? "http: cddb " : "cddbp: cddb ";
            // Hello lines are left out, since only queries and reads are compared between the two
            // protocols.
            if (line.starts_with(prefix) && !line.starts_with(prefix + "hello"))
                asked[i].push_back(line.substr(prefix.size()));
        }
    }
    // Two discs, each with one query and one read, give four CDDBP commands. The HTTP list must
    // match them one for one.
    EXPECT_EQ(asked[0].size(), 4u) << log;
    EXPECT_EQ(asked[0], asked[1]) << log;
}

// Greek, Japanese and accented Latin titles, a dash Latin-1 lacks, and level 5's DYEAR and
// DGENRE, stored in UTF-8.
const std::vector<std::string> WorldTitles = {"Caf\xC3\xA9 \xC3\x89lan", "\xCE\xA3 Greek Song",
                                              "\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89"};
// Artist and title are separated by " / "; the test below expects that split.
const std::string WorldDTitle = "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCF\x82 / "
                                "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\x93 Live";

TEST_F(CddbServerTest, LibcddbReadsUnicodeRecordsAtLevelSix) {
    ASSERT_TRUE(Server.StartHttp());
    // The discLines place DYEAR and DGENRE right after the disc title.
    Store("misc", ThreeTracks, {WorldDTitle}, WorldTitles, {}, {"DYEAR=1999", "DGENRE=J-Pop"});
    for (TProtocol protocol : {TProtocol::Cddbp, TProtocol::Http}) {
        SCOPED_TRACE(protocol == TProtocol::Http ? "HTTP" : "CDDBP");
        TCddbConnection connection(Server, protocol);
        TCddbDisc disc(ThreeTracks);
        ASSERT_EQ(cddb_query(connection.Conn, disc.Disc), 1)
            << cddb_error_str(cddb_errno(connection.Conn));
        ASSERT_EQ(cddb_read(connection.Conn, disc.Disc), 1)
            << cddb_error_str(cddb_errno(connection.Conn));
        EXPECT_EQ(disc.Artist(), "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCF\x82");
        EXPECT_EQ(disc.Title(), "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\x93 Live");
        for (std::size_t i = 0; i < WorldTitles.size(); ++i)
            EXPECT_EQ(disc.TrackTitle(int(i)), WorldTitles[i]) << "track " << i + 1;
        // The year and genre reach libcddb only at level 5 or above (see the next test), so these
        // checks also show that libcddb raised the level.
        EXPECT_EQ(cddb_disc_get_year(disc.Disc), 1999u);
        EXPECT_EQ(TCddbDisc::Text(cddb_disc_get_genre(disc.Disc)), "J-Pop");
    }
    // libcddb asked for level 6 and got it.
    EXPECT_NE(Server.Log().find("cddbp: proto 6\n"), std::string::npos) << Server.Log();
    // Over HTTP the level sits in the query string, which the server logs as received.
    EXPECT_NE(Server.Log().find("&proto=6"), std::string::npos) << Server.Log();
}

TEST_F(CddbServerTest, LevelsDecideWhatAnswersHold) {
    ASSERT_TRUE(Server.StartHttp());
    const std::string id =
        Store("misc", ThreeTracks, {WorldDTitle}, WorldTitles, {}, {"DYEAR=1999", "DGENRE=J-Pop"});
    // The record's data lines as each level sends them.
    const std::string utf8 = "DTITLE=" + WorldDTitle + "\r\nDYEAR=1999\r\nDGENRE=J-Pop\r\n" +
                             "TTITLE0=" + WorldTitles[0] + "\r\nTTITLE1=" + WorldTitles[1] +
                             "\r\nTTITLE2=" + WorldTitles[2] + "\r\n";
    // The same track lines as the lower levels send them: in ISO-8859-1, as the charset check
    // below expects, with '?' for each character that encoding lacks.
    const std::string latin1Titles =
        "TTITLE0=Caf\xE9 \xC9lan\r\nTTITLE1=? Greek Song\r\nTTITLE2=???\r\n";
    // Lower-level data without DYEAR and DGENRE, i.e. the answer at levels below 5.
    const std::string latin1 = "DTITLE=????? / ?? ? Live\r\n" + latin1Titles;
    struct TCase {
        int ServerLevel;
        int Level;               // asked for, 0 for none (level 1)
        std::string ProtoAnswer; // CDDBP's answer to "proto Level"
        std::string Data;        // in the read answer
        bool Year;               // DYEAR and DGENRE sent
    } cases[] = {
        {6, 0, "", latin1, false},
        {6, 5, "201 OK, CDDB protocol level now: 5\r\n", latin1, true},
        {6, 6, "201 OK, CDDB protocol level now: 6\r\n", utf8, true},
        {5, 6, "501 Illegal protocol level.\r\n", latin1, false},
        {5, 5, "201 OK, CDDB protocol level now: 5\r\n", latin1, true},
        {1, 5, "501 Illegal protocol level.\r\n", latin1, false},
        {1, 1, "502 Protocol level already 1.\r\n", latin1, false},
    };
    // Each case opens a new connection, so the CDDBP level starts at 1 after the options change.
    for (const auto& c : cases) {
        SCOPED_TRACE("server level " + std::to_string(c.ServerLevel) + ", asked " +
                     std::to_string(c.Level));
        // MaxLevel caps the level a client may ask for. Asking above the cap is refused with 501,
        // and the connection stays at level 1.
        Server.SetOptions({.MaxLevel = c.ServerLevel});
        auto connection = ShakeHands(Server);
        // A bare "proto" reports the current level (1 before any change) and the server's maximum.
        EXPECT_EQ(connection->Request("proto").Text(),
                  "200 CDDB protocol level: current 1, supported " + std::to_string(c.ServerLevel) +
                      "\r\n");
        if (c.Level) {
            EXPECT_EQ(connection->Request("proto " + std::to_string(c.Level)).Text(),
                      c.ProtoAnswer);
        }
        const std::string cddbp = connection->Request("cddb read misc " + id).Text();
        // With Year set and latin1 data (level 5), DYEAR and DGENRE are spliced into the latin1
        // lines. The utf8 text already holds them, and without Year the plain latin1 text is
        // expected.
        const std::string expected =
            c.Year && c.Data == latin1
                ? "DTITLE=????? / ?? ? Live\r\nDYEAR=1999\r\nDGENRE=J-Pop\r\n" + latin1Titles
                : c.Data;
        // Anchoring on DISCID and EXTD checks the exact run of data lines, so any extra or missing
        // line between them fails.
        EXPECT_NE(cddbp.find("DISCID=" + id + "\r\n" + expected + "EXTD="), std::string::npos)
            << cddbp;

        // Over HTTP every request names its level; one the server does not know is refused.
        const int level = c.Level ? c.Level : 1;
        const THttpAnswer http =
            HttpCommand(Server, Plus("cddb read misc " + id), "Tunora", 10000, level);
        if (level > c.ServerLevel) {
            EXPECT_EQ(http.Body, "501 Illegal protocol level.\r\n");
            continue;
        }
        EXPECT_NE(http.Body.find("DISCID=" + id + "\r\n" + expected + "EXTD="), std::string::npos)
            << http.Body;
        // The Content-Type charset follows the level of the request: utf-8 at 6, iso-8859-1 below.
        EXPECT_NE(http.Head.find(level >= 6 ? "charset=utf-8" : "charset=iso-8859-1"),
                  std::string::npos)
            << http.Head;
    }
}

TEST_F(CddbServerTest, LibcddbSeesCloseMatchesAndMissingDiscsOverBothProtocols) {
    ASSERT_TRUE(Server.StartHttp());
    const std::string rockId = Store("rock", ThreeTracks, {"Near / One"}, {"a", "b", "c"});
    const std::string folkId = Store("folk", OneTrack, {"Near / Two"}, {"x"});
    // The TwelveTracks id has no record of its own. The two close matches make the server list the
    // rock and folk records for it, in the order they were added.
    const std::string queried = TCddbDisc(TwelveTracks).Id();
    Server.AddCloseMatch(queried, "rock", rockId);
    Server.AddCloseMatch(queried, "folk", folkId);
    // The same disc id in two categories is no exact match either.
    Store("blues", ThreeTracks, {"Near / One"}, {"a", "b", "c"});

    for (TProtocol protocol : {TProtocol::Cddbp, TProtocol::Http}) {
        SCOPED_TRACE(protocol == TProtocol::Http ? "HTTP" : "CDDBP");
        TCddbConnection connection(Server, protocol);
        {
            TCddbDisc disc(TwelveTracks);
            // A return of 2 is the match count. The disc holds the first match, and
            // cddb_query_next moves it to the second.
            ASSERT_EQ(cddb_query(connection.Conn, disc.Disc), 2)
                << cddb_error_str(cddb_errno(connection.Conn));
            std::vector<std::string> matches{disc.Category() + " " + disc.Title()};
            ASSERT_EQ(cddb_query_next(connection.Conn, disc.Disc), 1);
            matches.push_back(disc.Category() + " " + disc.Title());
            EXPECT_EQ(matches, (std::vector<std::string>{"rock One", "folk Two"}));
            // The chosen match reads as its own record.
            ASSERT_EQ(cddb_read(connection.Conn, disc.Disc), 1);
            EXPECT_EQ(disc.TrackTitle(0), "x");
        }
        {
            TCddbDisc disc(ThreeTracks);
            EXPECT_EQ(cddb_query(connection.Conn, disc.Disc), 2);
        }
        {
            // A disc with no record at all. Zero matches with CDDB_ERR_OK is how libcddb reports
            // "not found" as opposed to a failure.
            TCddbDisc disc({{150, 2000}, 100});
            EXPECT_EQ(cddb_query(connection.Conn, disc.Disc), 0);
            EXPECT_EQ(cddb_errno(connection.Conn), CDDB_ERR_OK);
        }
    }
}

TEST_F(CddbServerTest, LibcddbReachesTheCgiThroughTinyproxy) {
    ASSERT_TRUE(Server.StartHttp());
    // The proxy comes from the test support code. libcddb sends its HTTP request to the proxy,
    // which passes it on to the server's CGI.
    TProxyServer proxy;
    ASSERT_TRUE(proxy.Running());
    Store("folk", ThreeTracks, {"Proxied / Songs"}, {"One", "Two", "Three"});
    TCddbConnection connection(Server, TProtocol::Http);
    cddb_http_proxy_enable(connection.Conn);
    cddb_set_http_proxy_server_name(connection.Conn, "127.0.0.1");
    cddb_set_http_proxy_server_port(connection.Conn, proxy.Port());
    TCddbDisc disc(ThreeTracks);
    ASSERT_EQ(cddb_query(connection.Conn, disc.Disc), 1)
        << cddb_error_str(cddb_errno(connection.Conn));
    ASSERT_EQ(cddb_read(connection.Conn, disc.Disc), 1);
    EXPECT_EQ(disc.Title(), "Songs");
    EXPECT_EQ(disc.TrackTitle(2), "Three");
}

TEST_F(CddbServerTest, LibcddbReadsTheSitesList) {
    ASSERT_TRUE(Server.StartHttp());
    TCddbConnection connection(Server, TProtocol::Cddbp);
    // cddb_sites returns 1 on success and keeps the list in the connection, where cddb_first_site
    // and cddb_next_site walk it.
    ASSERT_EQ(cddb_sites(connection.Conn), 1) << cddb_error_str(cddb_errno(connection.Conn));
    std::vector<std::string> sites;
    for (const cddb_site_t* site = cddb_first_site(connection.Conn); site;
         site = cddb_next_site(connection.Conn)) {
        const char* address = nullptr;
        unsigned int port = 0;
        cddb_site_get_address(site, &address, &port);
        const char* description = nullptr;
        cddb_site_get_description(site, &description);
        // A protocol that is neither HTTP nor CDDBP is shown as "unknown", which the middle entry
        // of the expected list uses.
        const cddb_protocol_t protocol = cddb_site_get_protocol(site);
        sites.push_back(std::string(address) + ":" + std::to_string(port) + " " +
                        (protocol == PROTO_HTTP    ? "http"
                         : protocol == PROTO_CDDBP ? "cddbp"
                                                   : "unknown") +
                        " " + (description ? description : ""));
    }
    // At protocol level 3: an entry of another protocol between the two, and descriptions
    // that end with a full stop.
    EXPECT_EQ(sites, (std::vector<std::string>{"localhost:" + std::to_string(Server.CddbpPort()) +
                                                   " cddbp Tunora test server, cddbp.",
                                               "localhost:70 unknown Not a CDDB protocol.",
                                               "localhost:" + std::to_string(Server.HttpPort()) +
                                                   " http Tunora test server, http."}));
}

TEST_F(CddbServerTest, CddbpAnswersEveryCommandAsTheProtocolSays) {
    const std::vector<std::string> stored = {
        "# xmcd", "#", ".", ".dot", "DTITLE=A / B", "TTITLE0=\xe9t\xe9", "PLAYORDER="};
    // This record is stored with CRLF line ends. Its "." and ".dot" lines must come back
    // dot-stuffed as ".." and "..dot", and its non-ASCII bytes exactly as stored.
    Server.AddRecord("misc", "0000ab01", LinesText(stored, "\r\n"));
    TRawConnection connection(Server.CddbpPort());
    ASSERT_TRUE(connection.Connected());
    // The greeting starts with code 201. Only the first 36 characters are compared.
    EXPECT_EQ(connection.Answer().Text().substr(0, 36), "201 localhost CDDBP server v1.5PL0 r");

    const std::string record = "210 misc 0000ab01 CD database entry follows (until terminating "
                               "`.')\r\n# xmcd\r\n#\r\n..\r\n..dot\r\nDTITLE=A / B\r\n"
                               "TTITLE0=\xe9t\xe9\r\nPLAYORDER=\r\n.\r\n";
    const struct {
        std::string Request, Answer;
    } steps[] = {
        {"cddb query 0000ab01 1 150 171", "409 No handshake.\r\n"},
        {"cddb read misc 0000ab01", "409 No handshake.\r\n"},
        {"cddb hello tester", "500 Command syntax error.\r\n"},
        {"cddb hello tester example.org Tunora v1.02",
         "200 Hello and welcome tester@example.org running Tunora v1.02.\r\n"},
        {"cddb hello tester example.org Tunora v1.02", "402 Already shook hands.\r\n"},
        {"proto", "200 CDDB protocol level: current 1, supported 6\r\n"},
        {"proto 5", "201 OK, CDDB protocol level now: 5\r\n"},
        {"proto 5", "502 Protocol level already 5.\r\n"},
        {"proto 7", "501 Illegal protocol level.\r\n"},
        {"cddb query 0000ab01 1 150 171", "200 misc 0000ab01 A / B\r\n"},
        {"cddb query 0000ab01 2 150 171", "500 Command syntax error.\r\n"},
        {"cddb query 0000ab02 1 150 171", "202 No match for disc ID 0000ab02.\r\n"},
        {"cddb read misc 0000ab01", record},
        {"cddb read rock 0000ab01", "401 rock 0000ab01 No such CD entry in database.\r\n"},
        // Names from the client never reach outside the record folder.
        {"cddb read .. records", "401 .. records No such CD entry in database.\r\n"},
        {"cddb read misc ../../cddb_server.json",
         "401 misc ../../cddb_server.json No such CD entry in database.\r\n"},
        {"stat", "500 Unrecognized command.\r\n"},
        {"quit", "230 localhost Closing connection.  Goodbye.\r\n"},
    };
    // Every request waits for its full answer before the next is sent, so each answer can be
    // matched to its request. The steps cover, in order: no handshake yet, a hello with too few
    // fields, a repeated hello, level changes, a query whose count disagrees with its offsets,
    // unknown ids and categories, names shaped like paths, an unknown command and quit.
    for (const auto& step : steps)
        EXPECT_EQ(connection.Request(step.Request).Text(), step.Answer) << step.Request;
    // After "quit" the server closes the connection; the client sees this as recv returning 0 or
    // an error.
    EXPECT_TRUE(connection.UntilClosed(3000).Closed);

    // Every request line is in the log, in order.
    std::string expected = "cddbp: <connected>\n";
    for (const auto& step : steps)
        expected += "cddbp: " + step.Request + "\n";
    EXPECT_EQ(Server.Log(), expected);
}

TEST_F(CddbServerTest, HttpAnswersAreTheCddbpTextsAsPlainText) {
    ASSERT_TRUE(Server.StartHttp());
    const std::string id = Store("rock", ThreeTracks, {"Trio / Blue"}, {"One", "Two", "Three"});
    // Rebuilds the lines Store wrote (no extras) to form the expected read answer.
    const auto lines = RecordLines(id, ThreeTracks, {"Trio / Blue"}, {"One", "Two", "Three"});
    const struct {
        std::string Command, Program, Body;
    } cases[] = {
        {QueryLine(id, ThreeTracks), "Tunora", "200 rock " + id + " Trio / Blue\r\n"},
        {"cddb read rock " + id, "Tunora",
         "210 rock " + id + " CD database entry follows (until terminating `.')\r\n" +
             LinesText(lines, "\r\n") + ".\r\n"},
        {"cddb read rock ffffffff", "Tunora",
         "401 rock ffffffff No such CD entry in database.\r\n"},
        {QueryLine(id, ThreeTracks), "", "409 No handshake.\r\n"},
        {"cddb hello a b c d", "Tunora", "500 Unrecognized command.\r\n"},
        {"quit", "Tunora", "500 Unrecognized command.\r\n"},
    };
    // Every case, CDDB errors included, comes back with HTTP status 200 and text/plain. The CDDB
    // code appears only in the body. Hello and quit are not commands over HTTP, so both get "500
    // Unrecognized command.".
    for (const auto& c : cases) {
        const THttpAnswer answer = HttpCommand(Server, Plus(c.Command), c.Program);
        EXPECT_EQ(answer.Status(), 200) << answer.Head;
        EXPECT_NE(answer.Head.find("Content-Type: text/plain"), std::string::npos);
        EXPECT_EQ(answer.Body, c.Body) << c.Command;
    }
    // %XX escapes decode; the raw query string is logged too.
    const THttpAnswer escaped = HttpCommand(Server, "cddb%20read%20rock+" + id);
    // The 13 compared characters are "210 rock " (9) plus the first 4 characters of the id.
    EXPECT_EQ(escaped.Body.substr(0, 13), "210 rock " + id.substr(0, 4));
    // The log holds both the raw query string as received and the decoded command.
    EXPECT_TRUE(Server.WaitForLog("http-query: cmd=cddb%20read%20rock+" + id));
    EXPECT_TRUE(Server.WaitForLog("http: cddb read rock " + id + "\n"));
}

// --- fault modes -------------------------------------------------------------------------------

class CddbServerFaultTest : public CddbServerTest {
protected:
    // Every fault test starts with HTTP running, the rock record for ThreeTracks, a close match
    // from Close to it, and a twelve-track jazz record.
    void SetUp() override {
        CddbServerTest::SetUp();
        ASSERT_TRUE(Server.StartHttp());
        Id = Store("rock", ThreeTracks, {"Trio / Blue"}, {"One", "Two", "Three"});
        Server.AddCloseMatch(Close, "rock", Id);
        Store("jazz", TwelveTracks, {"Big / Band"}, std::vector<std::string>(12, "Swing"));
    }
    // Keeps any other options the caller passes, such as pauses or garbage text, and sets only the
    // fault on top of them.
    void Fault(TCddbFault fault, TCddbServerOptions options = {}) {
        options.Fault = fault;
        Server.SetOptions(options);
    }
    // The exact read answer for the rock record: the 210 line, the record in CRLF lines and the
    // terminator.
    std::string Record() const {
        return "210 rock " + Id + " CD database entry follows (until terminating `.')\r\n" +
               LinesText(RecordLines(Id, ThreeTracks, {"Trio / Blue"}, {"One", "Two", "Three"}),
                         "\r\n") +
               ".\r\n";
    }
    std::string Id;
    // An id with no record of its own; it exists only as the key of the close match.
    const std::string Close = "0badc0de";
};

// The terminator never arrives whole before the last block, and the blocks come apart in time.
void ExpectSplitAnswer(const TReceived& received, const std::string& whole, int pauseMs) {
    EXPECT_EQ(received.Text(), whole);
    ASSERT_EQ(received.Blocks.size(), 3u);
    EXPECT_EQ(received.Blocks[2].Data, "\r\n");
    EXPECT_EQ(received.Blocks[1].Data.back(), '.');
    EXPECT_EQ((received.Blocks[0].Data + received.Blocks[1].Data).find("\r\n.\r\n"),
              std::string::npos);
    // The first block ends inside a data line.
    EXPECT_NE(received.Blocks[0].Data.substr(received.Blocks[0].Data.size() - 2), "\r\n");
    for (std::size_t i = 1; i < received.Blocks.size(); ++i)
        EXPECT_GE(received.Blocks[i].At - received.Blocks[i - 1].At,
                  std::chrono::milliseconds(pauseMs / 2));
}

TEST_F(CddbServerFaultTest, SplitSendsMultiLineAnswersInThreeBlocks) {
    // PauseMs sets the delay between the three blocks of each multi-line answer.
    Fault(TCddbFault::Split, {.PauseMs = 300});
    const std::string list = "211 Found inexact matches, list follows (until terminating "
                             "`.')\r\nrock " +
                             Id + " Trio / Blue\r\n.\r\n";
    auto connection = ShakeHands(Server);
    // A query for the Close id gets a 211 list, which is multi-line and so is split like the
    // record.
    ExpectSplitAnswer(connection->Request(QueryLine(Close, TwelveTracks)), list, 300);
    ExpectSplitAnswer(connection->Request("cddb read rock " + Id), Record(), 300);
    // Single-line answers stay whole.
    EXPECT_EQ(connection->Request(QueryLine(Id, ThreeTracks)).Blocks.size(), 1u);

    // Over HTTP the body comes apart the same way.
    const THttpAnswer answer = HttpCommand(Server, Plus("cddb read rock " + Id));
    EXPECT_EQ(answer.Body, Record());
    // Over HTTP the head may arrive in its own block, so only a lower bound is checked. The whole
    // body must still take at least one pause from first block to last.
    EXPECT_GE(answer.Raw.Blocks.size(), 3u);
    EXPECT_GE(answer.Raw.Blocks.back().At - answer.Raw.Blocks.front().At,
              std::chrono::milliseconds(300));
}

TEST_F(CddbServerFaultTest, SplitWithChunkBytesSendsEveryAnswerInSmallBlocks) {
    // ChunkBytes cuts every answer, single-line ones included, into 7-byte pieces with 20 ms
    // between them.
    Fault(TCddbFault::Split, {.PauseMs = 20, .ChunkBytes = 7});
    TRawConnection connection(Server.CddbpPort());
    const TReceived greeting = connection.Answer();
    EXPECT_EQ(greeting.Text().substr(0, 4), "201 ");
    // A busy machine may hand the client several blocks at once: ask only for clearly more
    // blocks than an unsplit answer has.
    EXPECT_GE(greeting.Blocks.size(), 3u);
    connection.Request("cddb hello tester example.org Tunora v1.02");
    // At 7 bytes per 20 ms a record of a few hundred bytes takes seconds, so the read gets a
    // 20-second limit.
    const TReceived record = connection.Request("cddb read rock " + Id, 20000);
    EXPECT_EQ(record.Text(), Record());
    // Allows several 7-byte chunks to merge in one recv. For example, a 700-byte record is 100
    // chunks and must arrive in at least 25 blocks.
    EXPECT_GE(record.Blocks.size(), Record().size() / 7 / 4);
}

TEST_F(CddbServerFaultTest, SilentModesStopAnswering) {
    // After the greeting the server reads requests but answers none.
    Fault(TCddbFault::SilentAfterGreeting);
    {
        TRawConnection connection(Server.CddbpPort());
        EXPECT_EQ(connection.Answer().Text().substr(0, 4), "201 ");
        const TReceived hello =
            connection.Request("cddb hello tester example.org Tunora v1.02", 1500);
        EXPECT_EQ(hello.Text(), "");
        EXPECT_FALSE(hello.Closed);
        // The unanswered hello still reached the server and was logged.
        EXPECT_TRUE(Server.WaitForLog("cddbp: cddb hello tester"));
    }
    // The handshake is answered normally, but from the query on nothing is answered, not even the
    // quit that follows.
    Fault(TCddbFault::SilentAfterQuery, {.SilentSeconds = 5});
    {
        auto connection = ShakeHands(Server);
        const TReceived query = connection->Request(QueryLine(Id, ThreeTracks), 1500);
        EXPECT_EQ(query.Text(), "");
        EXPECT_FALSE(query.Closed);
        EXPECT_EQ(connection->Request("quit", 500).Text(), "");
    }
    // The HTTP query gets no bytes at all within 1.5 s, and the connection is not closed.
    const THttpAnswer http = HttpCommand(Server, Plus(QueryLine(Id, ThreeTracks)), "Tunora", 1500);
    EXPECT_EQ(http.Raw.Text(), "");
    EXPECT_FALSE(http.Raw.Closed);
    // The server still answers whatever comes before the query.
    EXPECT_EQ(HttpCommand(Server, "sites").Body.substr(0, 4), "210 ");
}

// The query is answered normally. The read sends the first half of the record and then resets the
// connection.
TEST_F(CddbServerFaultTest, ResetInRecordCutsTheRecordShort) {
    Fault(TCddbFault::ResetInRecord);
    auto connection = ShakeHands(Server);
    EXPECT_EQ(connection->Request(QueryLine(Id, ThreeTracks)).Text().substr(0, 4), "200 ");
    // The request is sent with Send rather than Request, because no complete answer will come;
    // UntilClosed collects what does.
    connection->Send("cddb read rock " + Id + "\r\n");
    const TReceived cddbp = connection->UntilClosed();
    EXPECT_TRUE(cddbp.Closed);
    EXPECT_EQ(cddbp.Error, ECONNRESET);
    // Half is by integer division, e.g. a 501-byte record yields its first 250 bytes.
    EXPECT_EQ(cddbp.Text(), Record().substr(0, Record().size() / 2));

    const THttpAnswer http = HttpCommand(Server, Plus("cddb read rock " + Id));
    EXPECT_EQ(http.Status(), 200);
    EXPECT_TRUE(http.Raw.Closed);
    // The head announces the full record length while the body stops at half, so a client can
    // detect the short body from Content-Length.
    EXPECT_EQ(http.ContentLength(), long(Record().size()));
    EXPECT_EQ(http.Body, Record().substr(0, Record().size() / 2));
}

TEST_F(CddbServerFaultTest, GarbageReplacesTheChosenAnswer) {
    for (const std::string step : {"greeting", "hello", "query", "read"}) {
        SCOPED_TRACE(step);
        // Each round replaces one chosen answer with "2x0 <step>" and opens a new connection under
        // that setting.
        Fault(TCddbFault::Garbage, {.GarbageAt = step, .GarbageText = "2x0 " + step});
        TRawConnection connection(Server.CddbpPort());
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"greeting", ""},
            {"hello", "cddb hello tester example.org Tunora v1.02"},
            {"query", QueryLine(Id, ThreeTracks)},
            {"read", "cddb read rock " + Id}};
        for (const auto& [name, request] : steps) {
            const std::string text =
                request.empty() ? connection.Answer().Text() : connection.Request(request).Text();
            if (name == step)
                EXPECT_EQ(text, "2x0 " + step + "\r\n");
            else
                EXPECT_EQ(text.substr(0, 1), "2") << name;
        }
        // Only the query fault shows over HTTP. With any other chosen step, the query is answered
        // with 200.
        const THttpAnswer http = HttpCommand(Server, Plus(QueryLine(Id, ThreeTracks)));
        // HTTP has no greeting and no hello exchange of its own.
        EXPECT_EQ(http.Body.substr(0, 3), step == "query" ? "2x0" : "200") << http.Body;
    }
}

TEST_F(CddbServerFaultTest, HugeRecordIsTwoMegabytesAndStillAWholeRecord) {
    Fault(TCddbFault::HugeRecord);
    auto connection = ShakeHands(Server);
    // The record is about two megabytes, so the read gets a 20-second limit.
    const std::string cddbp = connection->Request("cddb read rock " + Id, 20000).Text();
    const THttpAnswer http = HttpCommand(Server, Plus("cddb read rock " + Id));
    // Both protocols must deliver the huge record whole: between 2 MiB and 2 MiB plus 4096 bytes,
    // with the 210 header, the terminator and the real title lines inside.
    for (const std::string& text : {cddbp, http.Body}) {
        EXPECT_GE(text.size(), 2u * 1024 * 1024);
        EXPECT_LT(text.size(), 2u * 1024 * 1024 + 4096);
        EXPECT_EQ(text.substr(0, 9), "210 rock ");
        EXPECT_EQ(text.substr(text.size() - 5), "\r\n.\r\n");
        EXPECT_NE(text.find("\r\nDTITLE=Trio / Blue\r\nTTITLE0=One\r\n"), std::string::npos);
    }
    // The announced length matches the body actually received, so HTTP delivered every byte.
    EXPECT_EQ(http.ContentLength(), long(http.Body.size()));
}

TEST_F(CddbServerFaultTest, HttpStatusFaultsAnswerEveryRequestWithThatStatus) {
    for (const auto& [fault, status] :
         {std::pair{TCddbFault::Http404, 404}, std::pair{TCddbFault::Http500, 500}}) {
        Fault(fault);
        // The status applies to every HTTP request, "sites" as well as a query.
        for (const std::string& command : {Plus(QueryLine(Id, ThreeTracks)), std::string("sites")})
            EXPECT_EQ(HttpCommand(Server, command).Status(), status) << command;
        // CDDBP has no status to fail with: it answers as usual.
        auto connection = ShakeHands(Server);
        EXPECT_EQ(connection->Request(QueryLine(Id, ThreeTracks)).Text().substr(0, 4), "200 ");
    }
}

TEST_F(CddbServerFaultTest, HelloFromAProgramNotAllowedIsRefused) {
    // Only hellos naming a listed program are accepted.
    Server.SetOptions({.AllowedPrograms = {"Tunora", "Other"}});
    TRawConnection connection(Server.CddbpPort());
    connection.Answer();
    // The refusal text has no full stop, unlike the other answers.
    EXPECT_EQ(connection.Request("cddb hello tester example.org Stranger 1.0").Text(),
              "500 Unknown developer email\r\n");
    // A refused hello leaves the connection without a handshake, so a query still gets 409, and a
    // later hello from an allowed program succeeds.
    EXPECT_EQ(connection.Request(QueryLine(Id, ThreeTracks)).Text(), "409 No handshake.\r\n");
    EXPECT_EQ(connection.Request("cddb hello tester example.org Other 1.0").Text().substr(0, 4),
              "200 ");

    // Over HTTP the program goes in the hello parameter, and the refusal arrives as the body.
    EXPECT_EQ(HttpCommand(Server, Plus(QueryLine(Id, ThreeTracks)), "Stranger").Body,
              "500 Unknown developer email\r\n");
    EXPECT_EQ(HttpCommand(Server, Plus(QueryLine(Id, ThreeTracks)), "Tunora").Body.substr(0, 4),
              "200 ");
    // libcddb introduces itself as "libcddb": refused over both protocols.
    for (TProtocol protocol : {TProtocol::Cddbp, TProtocol::Http}) {
        TCddbConnection libcddb(Server, protocol);
        TCddbDisc disc(ThreeTracks);
        // -1 is libcddb's error return, as opposed to 0 for no match.
        EXPECT_EQ(cddb_query(libcddb.Conn, disc.Disc), -1);
    }
}

TEST_F(CddbServerFaultTest, GreetingCodeIsConfigurable) {
    // Only the code of the greeting changes; the text after it stays the same.
    Server.SetOptions({.GreetingCode = 200});
    TRawConnection connection(Server.CddbpPort());
    EXPECT_EQ(connection.Answer().Text().substr(0, 36), "200 localhost CDDBP server v1.5PL0 r");
}

} // namespace
