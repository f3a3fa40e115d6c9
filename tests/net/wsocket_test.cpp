/*
 * Exercises the socket class against real loopback peers: its error tables, its send buffer,
 * property and argument checks, sessions, listening, blocking line reads and waits, name lookups,
 * UDP, and events on a worker thread. Socket events arrive through the thread's event loop, so
 * nearly every test starts an action and then runs PumpFor on a condition with a time limit.
 * TRecorder logs a client's events in order, and ConnectTo fills in address, port and protocol
 * before Connect. Peers are either a TScriptServer running a step list wrapped by ScriptConfig, or
 * the WSocketPairTest fixture, which connects a client to an accepted socket in the same thread
 * before each test.
 */
#include "net/WSocket.h"

#include "support/NetTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Records what a client socket reports.
struct TRecorder {
    // Consecutive reads are merged into a single "data" entry, so the log does not depend on how
    // the bytes were split across reads.
    std::vector<std::string> Events;
    std::string Data;
    int Closed = 0;
    int Connected = 0;
    int Sent = 0;
    // -1 means no such event was reported; the event sets the actual error number.
    int ClosedError = -1;
    int ConnectError = -1;

    void Attach(TWSocket& socket, bool read = true) {
        socket.OnSessionConnected = [this](TCustomWSocket*, uint16_t error) {
            ++Connected;
            ConnectError = error;
            Events.push_back("connected " + std::to_string(error));
        };
        socket.OnSessionClosed = [this](TCustomWSocket*, uint16_t error) {
            ++Closed;
            ClosedError = error;
            Events.push_back("closed " + std::to_string(error));
        };
        socket.OnDataSent = [this](TCustomWSocket*, uint16_t) { ++Sent; };
        // With read false, no OnDataAvailable handler is attached.
        if (read)
            socket.OnDataAvailable = [this](TCustomWSocket* s, uint16_t) {
                char buffer[4096];
                // Reads at most 4096 bytes per event. If more is waiting, the socket raises the
                // event again, as DataAvailableRepeatsWhileDataIsPending shows.
                const int got = s->Receive(buffer, sizeof buffer);
                if (got > 0) {
                    Data.append(buffer, got);
                    if (Events.empty() || Events.back() != "data")
                        Events.push_back("data");
                }
            };
    }
};

void ConnectTo(TWSocket& socket, int port) {
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(port));
    socket.SetProto("tcp");
    socket.Connect();
}

std::string ScriptConfig(const std::string& steps) {
    return "{\"mode\": \"script\", \"script\": " + steps + "}";
}

} // namespace

// Numbers in the Windows Sockets range have names. 0 gives "No Error", and an unknown number gives
// "Not a WinSock error".
TEST(SocketErrorDescTest, NamesWindowsSocketsErrors) {
    const std::pair<int, const char*> cases[] = {
        {0, "No Error"},
        {10035, "Operation would block"},
        {10054, "Connection reset by peer"},
        {10057, "Socket is not connected"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {11001, "Host not found"},
        {11004, "No Data"},
        {12345, "Not a WinSock error"},
    };
    for (const auto& [number, text] : cases)
        EXPECT_EQ(SocketErrorDesc(number), text) << number;
}

// ECONNRESET and EPIPE both map to 10054, so a write to a broken pipe is reported as a reset by
// the peer.
TEST(SocketErrorDescTest, MapsErrnoToItsWindowsTwin) {
    const std::pair<int, int> cases[] = {
        {0, 0},
        {EWOULDBLOCK, 10035},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
        {EADDRINUSE, 10048},
    };
    for (const auto& [value, number] : cases)
        EXPECT_EQ(ErrnoToWinsock(value), number) << value;
}

TEST(TBufferTest, QueuesWritesAndReadsInOrder) {
    auto unread = [](const TBuffer& buffer) {
        int len = 0;
        const char* data = buffer.Peek(len);
        return std::string(data, len);
    };
    // A size of 0 selects the default of 1514 bytes.
    TBuffer buffer(0);
    EXPECT_EQ(buffer.BufSize(), 1514);
    TBuffer small(10);
    // Thirteen bytes are offered and only ten fit, so the count returned is 10 and the rest is
    // dropped.
    EXPECT_EQ(small.Write("0123456789abc", 13), 10); // only what fits
    EXPECT_EQ(unread(small), "0123456789");
    // Remove advances past consumed bytes. After removing 4 of the 10, "456789" is left unread.
    small.Remove(4);
    EXPECT_EQ(unread(small), "456789");
    small.SetBufSize(20); // keeps the unread bytes
    // Resizing moves the six unread bytes to the front, which is why the read count is 0 and "XY"
    // lands right after them.
    EXPECT_EQ(small.RdCount(), 0);
    EXPECT_EQ(small.Write("XY", 2), 2);
    EXPECT_EQ(unread(small), "456789XY");
    small.Remove(100); // more than unread: both counts back to 0
    EXPECT_EQ(small.WrCount(), 0);
    EXPECT_EQ(small.RdCount(), 0);
}

TEST(WSocketPropertiesTest, PortProtoAndAddr) {
    TWSocket socket;
    socket.SetPort("80");
    EXPECT_EQ(socket.PortNum(), 80);
    // Service names are resolved as well as numbers, so "smtp" gives 25.
    socket.SetPort("smtp");
    EXPECT_EQ(socket.PortNum(), 25);
    try {
        socket.SetPort("no-such-service");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "SetPort: Cannot convert port 'no-such-service'");
    }
    // A failed SetPort leaves the port unassigned rather than keeping the previous value.
    EXPECT_FALSE(socket.PortAssigned());
    // 70000 is beyond the 16-bit port range and is rejected.
    EXPECT_THROW(socket.SetPort("70000"), ESocketException);
    try {
        socket.SetPort("http\x1b[2J");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "SetPort: Cannot convert port 'http\\x1b[2J'"); // quoted safely
    }

    socket.SetProto("udp");
    EXPECT_EQ(socket.ProtoNum(), 17);
    try {
        socket.SetProto("nonsense");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "SetProto: Cannot convert protocol 'nonsense'");
    }
    // Blanks around the address are trimmed, and an empty address clears the assignment.
    socket.SetAddr("  example.invalid  ");
    EXPECT_EQ(socket.Addr(), "example.invalid");
    socket.SetAddr("");
    EXPECT_FALSE(socket.AddrAssigned());
}

// Empty strings are accepted by the setters and merely leave the property unassigned. Connect then
// checks port, address and protocol in that order, which is why the all-empty case reports the
// port.
TEST(WSocketConnectTest, ChecksWhatIsMissingInOrder) {
    struct Case {
        const char* port;
        const char* addr;
        const char* proto;
        const char* message;
    } cases[] = {
        {"", "127.0.0.1", "tcp", "Connect: No Port Specified"},
        {"80", "", "tcp", "Connect: No IP Address Specified"},
        {"80", "127.0.0.1", "", "Connect: No Protocol Specified"},
        {"", "", "", "Connect: No Port Specified"},
    };
    for (const Case& c : cases) {
        TWSocket socket;
        socket.SetPort(c.port);
        socket.SetAddr(c.addr);
        socket.SetProto(c.proto);
        try {
            socket.Connect();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The host name is only resolved inside Connect, yet the message names SetAddr. The socket stays
// wsClosed after the failure.
TEST(WSocketConnectTest, UnresolvableHostFailsInsideConnect) {
    TWSocket socket;
    socket.SetAddr("no-such-host.invalid");
    socket.SetPort("80");
    try {
        socket.Connect();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "SetAddr: Cannot convert host address 'no-such-host.invalid'");
    }
    EXPECT_EQ(socket.State(), wsClosed);
}

TEST(WSocketConnectTest, HostNameResolvesInsideConnect) {
    TScriptServer server(ScriptConfig(R"([{"send": "hi"}, {"close": true}])"));
    TWSocket socket;
    TRecorder recorder;
    recorder.Attach(socket);
    socket.SetAddr("localhost");
    socket.SetPort(std::to_string(server.Port()));
    socket.Connect();
    // Connect returns while the connection is still being made, and the outcome arrives through
    // events.
    EXPECT_EQ(socket.State(), wsConnecting);
    ASSERT_TRUE(PumpFor([&] { return recorder.Closed == 1; }, 5000));
    EXPECT_EQ(recorder.Data, "hi");
}

// The port has no listener, so the connection is refused. Connect itself reports nothing; the
// refusal arrives later as OnSessionConnected with 10061 ("Connection refused"), followed by one
// close. The states never pass through wsConnected.
TEST(WSocketConnectTest, RefusedConnectionArrivesAsEventThenCloses) {
    TWSocket socket;
    TRecorder recorder;
    recorder.Attach(socket);
    std::vector<TSocketState> states;
    socket.OnChangeState = [&](TCustomWSocket*, TSocketState, TSocketState state) {
        states.push_back(state);
    };
    ConnectTo(socket, FreePort());
    EXPECT_EQ(recorder.Connected, 0) << "reported inside Connect";
    ASSERT_TRUE(PumpFor([&] { return socket.State() == wsClosed; }, 5000));
    EXPECT_EQ(recorder.ConnectError, 10061);
    EXPECT_EQ(recorder.Closed, 1);
    EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsClosed}));
}

// Without an OnError handler, a failed send throws. With one, the handler is called instead,
// SendStr returns -1 and LastError holds 10057. Nothing is queued either way.
TEST(WSocketConnectTest, SendWhenNotConnectedFailsWith10057) {
    TWSocket socket;
    try {
        socket.SendStr("x");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Error 10057 in function Send\r\nSocket is not connected");
    }
    int errors = 0;
    socket.OnError = [&](TCustomWSocket*) { ++errors; };
    EXPECT_EQ(socket.SendStr("x"), -1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(socket.LastError(), 10057);
    EXPECT_EQ(socket.BufferedBytes(), 0);
}

TEST(WSocketSessionTest, DataSentBeforeTheCloseIsDeliveredFirst) {
    TScriptServer server(ScriptConfig(R"([{"send": "hello world\r\n"}, {"close": true}])"));
    ASSERT_NE(server.Port(), 0);
    TWSocket socket;
    TRecorder recorder;
    recorder.Attach(socket);
    std::vector<TSocketState> states;
    socket.OnChangeState = [&](TCustomWSocket*, TSocketState, TSocketState state) {
        states.push_back(state);
    };
    ConnectTo(socket, server.Port());
    ASSERT_TRUE(PumpFor([&] { return socket.State() == wsClosed; }, 5000));
    EXPECT_EQ(recorder.Data, "hello world\r\n");
    // The data and its event come before the close event, even though the server closed right
    // after sending.
    EXPECT_EQ(recorder.Events, (std::vector<std::string>{"connected 0", "data", "closed 0"}));
    EXPECT_EQ(states, (std::vector<TSocketState>{wsOpened, wsConnecting, wsConnected, wsClosed}));
    // 13 is the length of "hello world\r\n": 11 characters plus CR and LF.
    EXPECT_EQ(socket.ReadCount(), 13);
    socket.Close(); // a second close does nothing
    PumpFor([] { return false; }, 50);
    EXPECT_EQ(recorder.Closed, 1);
}

// The server holds the connection open, so only the client's own Close ends it. The second Close
// must not report again, and the one report carries error 0.
TEST(WSocketSessionTest, CloseTwiceReportsTheCloseOnce) {
    TScriptServer server(ScriptConfig(R"([{"hold": true}])"));
    TWSocket socket;
    TRecorder recorder;
    recorder.Attach(socket);
    ConnectTo(socket, server.Port());
    ASSERT_TRUE(PumpFor([&] { return socket.State() == wsConnected; }, 5000));
    socket.Close();
    socket.Close();
    PumpFor([] { return false; }, 100);
    EXPECT_EQ(recorder.Closed, 1);
    EXPECT_EQ(recorder.ClosedError, 0);
    EXPECT_EQ(socket.State(), wsClosed);
}

TEST(WSocketSessionTest, ResetByPeerArrivesWithItsError) {
    // After a 0.2 s pause the server resets the connection instead of closing it normally, and the
    // close event carries 10054.
    TScriptServer server(ScriptConfig(R"([{"sleep": 0.2}, {"reset": true}])"));
    TWSocket socket;
    TRecorder recorder;
    recorder.Attach(socket);
    ConnectTo(socket, server.Port());
    ASSERT_TRUE(PumpFor([&] { return recorder.Closed > 0; }, 5000));
    EXPECT_EQ(recorder.ClosedError, 10054);
    EXPECT_EQ(socket.State(), wsClosed);
}

// Each of the six bytes needs three calls before it is read: byte 1 on call 3, up to byte 6 on
// call 18. Exactly 18 calls shows that the event repeats while data is unread and stops once it is
// drained.
TEST(WSocketSessionTest, DataAvailableRepeatsWhileDataIsPending) {
    TScriptServer server(ScriptConfig(R"([{"send": "abcdef"}, {"hold": true}])"));
    TWSocket socket;
    int calls = 0;
    std::string data;
    socket.OnDataAvailable = [&](TCustomWSocket* s, uint16_t) {
        // Reads only on every third call: the socket must keep asking.
        if (++calls % 3 != 0)
            return;
        char c;
        if (s->Receive(&c, 1) == 1)
            data += c;
    };
    ConnectTo(socket, server.Port());
    ASSERT_TRUE(PumpFor([&] { return data.size() == 6; }, 5000));
    EXPECT_EQ(data, "abcdef");
    EXPECT_EQ(calls, 18);
}

TEST(WSocketSessionTest, WithoutHandlerDataIsDiscarded) {
    // With no data handler, the 5000 bytes are still read and counted, then dropped, so the close
    // that follows can arrive.
    TScriptServer server(ScriptConfig(R"([{"body": 5000}, {"close": true}])"));
    TWSocket socket;
    int closed = 0;
    socket.OnSessionClosed = [&](TCustomWSocket*, uint16_t) { ++closed; };
    ConnectTo(socket, server.Port());
    ASSERT_TRUE(PumpFor([&] { return closed == 1; }, 5000));
    EXPECT_EQ(socket.ReadCount(), 5000);
}

// A listening TWSocket, its accepted peer (through Dup) and a client in one thread.
class WSocketPairTest : public ::testing::Test {
protected:
    // Port "0" lets the system choose a port, and GetXPort then reports the real one. Accept
    // returns the new connection, which server takes over through Dup. SetUp waits until both ends
    // are connected, so every test starts from a live pair.
    void SetUp() override {
        listener.SetAddr("127.0.0.1");
        listener.SetPort("0");
        listener.OnSessionAvailable = [this](TCustomWSocket* s, uint16_t) {
            server.Dup(s->Accept());
        };
        listener.Listen();
        ASSERT_EQ(listener.State(), wsListening);
        clientEvents.Attach(client);
        ConnectTo(client, std::stoi(listener.GetXPort()));
        ASSERT_TRUE(PumpFor(
            [&] { return client.State() == wsConnected && server.State() == wsConnected; }, 5000));
    }
    TWSocket listener, server, client;
    TRecorder clientEvents;
};

// server is paused so it reads nothing, and the kernel buffers fill. The 8 MiB payload follows a
// pattern of 'a' + (i*7 mod 26), so a lost or reordered byte shows up in the comparison. Send
// still returns the full size because the rest is queued, and OnDataSent must fire only once,
// after the queue has drained.
TEST_F(WSocketPairTest, PartialSendsKeepEverythingQueuedAndDataSentFiresOnce) {
    // The receiver does not read at first, so the network takes only part of the data.
    server.Pause();
    std::string payload(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = char('a' + i * 7 % 26);
    EXPECT_EQ(client.Send(payload.data(), int(payload.size())), int(payload.size()));
    // Guards the premise: if nothing was left queued, the rest of the test would prove nothing.
    EXPECT_GT(client.BufferedBytes(), 0) << "the kernel took everything; the test shows nothing";
    EXPECT_FALSE(client.AllSent());
    PumpFor([] { return false; }, 100);
    EXPECT_EQ(clientEvents.Sent, 0);

    std::string received;
    server.OnDataAvailable = [&](TCustomWSocket* s, uint16_t) {
        char buffer[65536];
        const int got = s->Receive(buffer, sizeof buffer);
        if (got > 0)
            received.append(buffer, got);
    };
    server.Resume();
    ASSERT_TRUE(PumpFor([&] { return received.size() == payload.size(); }, 20000));
    EXPECT_TRUE(received == payload);
    PumpFor([] { return false; }, 100);
    EXPECT_EQ(clientEvents.Sent, 1);
    EXPECT_TRUE(client.AllSent());
}

// The client and the server share this thread. Flush must therefore keep running events while it
// waits, or the server would never read and the queue would never empty.
TEST_F(WSocketPairTest, FlushDrainsTheQueueWhileEventsKeepRunning) {
    std::size_t received = 0;
    server.OnDataAvailable = [&](TCustomWSocket* s, uint16_t) {
        char buffer[65536];
        const int got = s->Receive(buffer, sizeof buffer);
        if (got > 0)
            received += std::size_t(got);
    };
    const std::string payload(8 * 1024 * 1024, 'f');
    client.Send(payload.data(), int(payload.size()));
    client.Flush();
    EXPECT_EQ(client.BufferedBytes(), 0);
    EXPECT_TRUE(PumpFor([&] { return received == payload.size(); }, 5000));
}

// Even a send that the kernel takes in full reports OnDataSent later, through the event loop. The
// accepted end reports the client's address as its peer.
TEST_F(WSocketPairTest, SmallSendReportsDataSentAfterSendReturned) {
    client.SendStr("ping");
    EXPECT_EQ(clientEvents.Sent, 0) << "OnDataSent inside Send";
    ASSERT_TRUE(PumpFor([&] { return clientEvents.Sent == 1; }, 5000));
    EXPECT_EQ(server.GetPeerAddr(), "127.0.0.1");
}

// While paused, the client raises no data event. The bytes wait and are delivered after Resume.
TEST_F(WSocketPairTest, PausedSocketReportsNothingUntilResumed) {
    client.Pause();
    server.SendStr("while paused");
    PumpFor([] { return false; }, 200);
    EXPECT_EQ(clientEvents.Data, "");
    client.Resume();
    ASSERT_TRUE(PumpFor([&] { return clientEvents.Data == "while paused"; }, 5000));
}

// The data sent before the close reaches the client first. A later Close on the client, after the
// peer's close was already reported, adds no second report.
TEST_F(WSocketPairTest, PeerCloseIsReportedOnceToTheOtherSide) {
    server.SendStr("last words");
    server.Close();
    ASSERT_TRUE(PumpFor([&] { return clientEvents.Closed == 1; }, 5000));
    EXPECT_EQ(clientEvents.Data, "last words");
    client.Close();
    PumpFor([] { return false; }, 50);
    EXPECT_EQ(clientEvents.Closed, 1);
}

// While open, the setters throw on a new value but accept the current one. A second Connect throws
// as well.
TEST_F(WSocketPairTest, PropertiesCannotChangeWhileOpen) {
    try {
        client.SetAddr("10.0.0.1");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Cannot change Addr if not closed");
    }
    EXPECT_EQ(client.Addr(), "127.0.0.1");
    EXPECT_THROW(client.SetPort("81"), ESocketException);
    EXPECT_THROW(client.SetProto("udp"), ESocketException);
    client.SetAddr("127.0.0.1"); // the same value is no change
    EXPECT_THROW(client.Connect(), ESocketException);
}

// With MultiThreaded set and no data handler, ReadLine waits by itself. A line is cut at 254
// characters and OnLineTooLong fires once. The 300 x's thus come back as 254 and then 46. Both
// CRLF and a bare LF end a line, and neither is included in the result.
TEST_F(WSocketPairTest, ReadLineCutsLongLinesAndKeepsTheRest) {
    client.OnDataAvailable = nullptr;
    client.MultiThreaded = true;
    int tooLong = 0;
    client.OnLineTooLong = [&](TCustomWSocket*) { ++tooLong; };
    server.SendStr(std::string(300, 'x') + "\r\nshort\n");
    std::string line;
    ASSERT_TRUE(client.ReadLine(5, line));
    EXPECT_EQ(line, std::string(254, 'x'));
    EXPECT_EQ(tooLong, 1);
    ASSERT_TRUE(client.ReadLine(5, line));
    EXPECT_EQ(line, std::string(46, 'x'));
    ASSERT_TRUE(client.ReadLine(5, line));
    EXPECT_EQ(line, "short");
}

TEST_F(WSocketPairTest, ReadLineGivesUpAfterItsTimeOut) {
    client.MultiThreaded = true;
    server.SendStr("no line end");
    std::string line;
    // After the one-second time-out, ReadLine returns false but still hands back the partial text
    // it received.
    EXPECT_FALSE(client.ReadLine(1, line));
    EXPECT_EQ(line, "no line end");
}

// A socket that is not MultiThreaded needs a TWaitCtrl before ReadLine can block. Once one is
// assigned, the same call works.
TEST_F(WSocketPairTest, ReadLineNeedsAWaitObjectWhenNotMultiThreaded) {
    std::string line;
    try {
        client.ReadLine(1, line);
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "No wait object assigned");
    }
    TWaitCtrl wait;
    client.WaitCtrl = &wait;
    client.OnDataAvailable = nullptr;
    server.SendStr("via wait control\r\n");
    ASSERT_TRUE(client.ReadLine(5, line));
    EXPECT_EQ(line, "via wait control");
}

// Abort closes at once and discards the 4 MiB still queued. Once resumed, the server drains what
// did arrive and then sees the reset, as error 10054.
TEST_F(WSocketPairTest, AbortDropsTheQueueAndResetsTheConnection) {
    server.Pause();
    std::string payload(4 * 1024 * 1024, 'z');
    client.Send(payload.data(), int(payload.size()));
    client.Abort();
    EXPECT_EQ(client.State(), wsClosed);
    EXPECT_EQ(client.BufferedBytes(), 0);
    int serverClosed = -1;
    server.OnSessionClosed = [&](TCustomWSocket*, uint16_t error) { serverClosed = error; };
    server.OnDataAvailable = [](TCustomWSocket* s, uint16_t) {
        char buffer[65536];
        s->Receive(buffer, sizeof buffer);
    };
    server.Resume();
    ASSERT_TRUE(PumpFor([&] { return serverClosed >= 0; }, 5000));
    EXPECT_EQ(serverClosed, 10054);
}

// Listen checks port, protocol and address in that order, which differs from Connect's port,
// address, protocol. The last part binds a second socket to the port of one already listening.
TEST(WSocketListenTest, ChecksWhatIsMissing) {
    struct Case {
        const char* port;
        const char* proto;
        const char* addr;
        const char* message;
    } cases[] = {
        {"", "tcp", "127.0.0.1", "listen: port not assigned"},
        {"0", "", "127.0.0.1", "listen: protocol not assigned"},
        {"0", "tcp", "", "listen: address not assigned"},
    };
    for (const Case& c : cases) {
        TWSocket socket;
        socket.SetPort(c.port);
        socket.SetProto(c.proto);
        socket.SetAddr(c.addr);
        try {
            socket.Listen();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    TWSocket notListening;
    try {
        notListening.Accept();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "not a listening socket");
    }
    // A port that is taken fails in bind.
    TWSocket first, second;
    first.SetAddr("127.0.0.1");
    first.SetPort("0");
    first.Listen();
    second.SetAddr("127.0.0.1");
    second.SetPort(first.GetXPort());
    try {
        second.Listen();
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Error 10048 in function Bind\r\nAddress already in use");
    }
}

// Without MultiThreaded or a wait object, Wait throws with 11004. With MultiThreaded, Wait blocks
// until the state is reached and returns true at once if it already holds. It returns false when
// the socket falls to wsClosed instead.
TEST(WSocketWaitTest, WaitsForTheStateWithoutAWaitObjectWhenMultiThreaded) {
    TScriptServer server(ScriptConfig(R"([{"hold": true}])"));
    TWSocket socket;
    try {
        socket.Wait(1, wsConnected);
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "Error 11004 in function TWSocket.Wait\r\nNo Data");
    }
    socket.MultiThreaded = true;
    ConnectTo(socket, server.Port());
    EXPECT_TRUE(socket.Wait(5, wsConnected));
    EXPECT_TRUE(socket.Wait(5, wsConnected)); // already there
    socket.Close();
    TWSocket refused;
    refused.MultiThreaded = true;
    ConnectTo(refused, FreePort());
    EXPECT_FALSE(refused.Wait(5, wsConnected)); // woken by the fall to wsClosed
}

TEST(WSocketDnsTest, LookupsReportThroughTheEvent) {
    TWSocket socket;
    int done = 0;
    int error = -1;
    socket.OnDnsLookupDone = [&](TCustomWSocket*, uint16_t e) {
        ++done;
        error = e;
    };
    // A dotted address needs no lookup, so the event fires before DnsLookup returns. A name is
    // always answered later, through the event loop.
    socket.DnsLookup("127.0.0.1"); // a dotted address is answered at once
    EXPECT_EQ(done, 1);
    EXPECT_EQ(socket.DnsResult(), "127.0.0.1");

    socket.DnsLookup("localhost");
    EXPECT_EQ(done, 1) << "a name lookup must report later";
    ASSERT_TRUE(PumpFor([&] { return done == 2; }, 10000));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(socket.DnsResult(), "127.0.0.1");
    EXPECT_FALSE(socket.DnsResultList().empty());

    // A failed lookup reports a nonzero error and leaves the result empty.
    socket.DnsLookup("no-such-host.invalid");
    ASSERT_TRUE(PumpFor([&] { return done == 3; }, 20000));
    EXPECT_NE(error, 0);
    EXPECT_TRUE(socket.DnsResult().empty());

    socket.ReverseDnsLookup("127.0.0.1");
    ASSERT_TRUE(PumpFor([&] { return done == 4; }, 20000));
    if (error == 0) {
        EXPECT_FALSE(socket.DnsResult().empty());
    }

    try {
        // An empty name throws and also raises the event, with 10022; that is the fifth report.
        socket.DnsLookup("");
        FAIL() << "no exception";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "DNS lookup: invalid host name.");
    }
    EXPECT_EQ(done, 5);
    EXPECT_EQ(error, 10022);
}

// Neither a cancelled lookup nor one still running when the socket is destroyed may ever raise the
// event.
TEST(WSocketDnsTest, CancelledLookupNeverReports) {
    int done = 0;
    {
        TWSocket socket;
        socket.OnDnsLookupDone = [&](TCustomWSocket*, uint16_t) { ++done; };
        socket.DnsLookup("localhost");
        socket.CancelDnsLookup();
        PumpFor([] { return false; }, 300);
        EXPECT_EQ(done, 0);
        socket.DnsLookup("localhost");
    } // destroyed while the lookup runs
    PumpFor([] { return false; }, 300);
    EXPECT_EQ(done, 0);
}

TEST(WSocketUdpTest, DatagramSocketIsConnectedAtOnceAndSends) {
    const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the kernel choose a port, and getsockname reads back which one it
    // chose.
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &size);

    TWSocket socket;
    int connected = -1;
    socket.OnSessionConnected = [&](TCustomWSocket*, uint16_t e) { connected = e; };
    socket.SetProto("udp");
    socket.SetAddr("127.0.0.1");
    socket.SetPort(std::to_string(ntohs(address.sin_port)));
    // For UDP, Connect completes at once: the event has already fired with 0 and the state is
    // wsConnected when Connect returns.
    socket.Connect();
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(socket.State(), wsConnected);
    EXPECT_NE(socket.GetXPort(), "error");
    socket.SendStr("datagram");
    char buffer[64] = {};
    timeval wait{5, 0};
    // The five-second receive limit keeps recv from blocking forever if the datagram never
    // arrives.
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ssize_t got = ::recv(receiver, buffer, sizeof buffer, 0);
    ::close(receiver);
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "datagram");
}

TEST(WSocketThreadTest, EventsArriveOnTheCreatingWorkerThread) {
    TScriptServer server(ScriptConfig(R"([{"send": "from server"}, {"close": true}])"));
    class TWorker : public TThread {
    public:
        explicit TWorker(int port) : TThread(true), m_port(port) {}
        std::string Data;
        bool SameThread = true;
        bool Closed = false;

    protected:
        // The socket is created on the worker thread, so its events arrive through that thread's
        // loop. MessageLoop runs them between 1 ms sleeps, and the loop stops after the close,
        // after Terminate, or after 5000 rounds.
        void Execute() override {
            TWSocket socket;
            socket.MultiThreaded = true;
            QThread* self = QThread::currentThread();
            socket.OnDataAvailable = [&](TCustomWSocket* s, uint16_t) {
                SameThread = SameThread && QThread::currentThread() == self;
                Data += s->ReceiveStr();
            };
            socket.OnSessionClosed = [&](TCustomWSocket*, uint16_t) {
                SameThread = SameThread && QThread::currentThread() == self;
                Closed = true;
            };
            ConnectTo(socket, m_port);
            for (int i = 0; i < 5000 && !Closed && !Terminated(); ++i) {
                MessageLoop();
                QThread::msleep(1);
            }
        }

    private:
        int m_port;
    } worker(server.Port());
    worker.Resume();
    worker.WaitFor();
    EXPECT_TRUE(worker.Closed);
    EXPECT_EQ(worker.Data, "from server");
    EXPECT_TRUE(worker.SameThread);
}
