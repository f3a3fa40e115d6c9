// The one TCP/UDP endpoint of the program: a non-blocking socket whose readiness, name lookups
// and state changes are delivered as events on the thread that created it, with a send queue
// that never blocks and a line mode.
#pragma once

#include "foundation/TunoraUtils.h"
#include "net/WinsockErrors.h"
#include "platform/Thread.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QObject;
class QSocketNotifier;

// Failures of the socket component; text only.
class ESocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The English text of a Windows Sockets error number; "Not a WinSock error" for others.
std::string SocketErrorDesc(int error);
// The Windows Sockets twin of an errno value (0 stays 0; unknown values give WSAEINVAL).
int ErrnoToWinsock(int errnoValue);
// The Windows Sockets twin of a getaddrinfo failure (WSAHOST_NOT_FOUND and the rest).
int LookupErrorToWinsock(int gaiError);

// One chunk of the send queue.
class TBuffer {
public:
    explicit TBuffer(int size);
    // Copies as many bytes as fit behind the written ones; returns how many.
    int Write(const char* data, int len);
    // The unread bytes and their number.
    const char* Peek(int& len) const;
    // Advances the read position by at most the unread count; both counts return to 0 when
    // they meet.
    void Remove(int len);
    // Changes the capacity, keeping the unread bytes.
    void SetBufSize(int size);
    int BufSize() const { return int(m_data.size()); }
    int WrCount() const { return m_wrCount; }
    int RdCount() const { return m_rdCount; }

private:
    std::string m_data;
    int m_wrCount = 0;
    int m_rdCount = 0;
};

enum TSocketState {
    wsInvalidState,
    wsOpened,
    wsBound,
    wsConnecting,
    wsConnected,
    wsAccepting,
    wsListening,
    wsClosed
};
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TSocketSendFlags { wsSendNormal = 0, wsSendUrgent = 1 };

const char* SocketStateName(TSocketState state);

class TCustomWSocket;

// The wait control of Wait and ReadLine for callers that are not multi-threaded: runs a local
// message loop until the condition holds or the time-out (seconds) passes.
class TWaitCtrl {
public:
    virtual ~TWaitCtrl() = default;
    virtual bool WaitFor(int timeoutSeconds, const std::function<bool()>& done);
};

using TSessionConnected = std::function<void(TCustomWSocket* sender, uint16_t error)>;
using TDataAvailable = std::function<void(TCustomWSocket* sender, uint16_t error)>;
using TDataSent = std::function<void(TCustomWSocket* sender, uint16_t error)>;
using TSessionClosed = std::function<void(TCustomWSocket* sender, uint16_t error)>;
using TSessionAvailable = std::function<void(TCustomWSocket* sender, uint16_t error)>;
using TDnsLookupDone = std::function<void(TCustomWSocket* sender, uint16_t error)>;
using TChangeState =
    std::function<void(TCustomWSocket* sender, TSocketState oldState, TSocketState newState)>;
using TNotifyEvent = std::function<void(TCustomWSocket* sender)>;
using TTlsDone = std::function<void(TCustomWSocket* sender, uint16_t error)>;

class TCustomWSocket {
public:
    static constexpr int INVALID_SOCKET = -1;
    static constexpr int ChunkSize = 1514;
    static constexpr int LineMax = 254; // characters ReadLine keeps before it cuts a line

    TCustomWSocket();
    virtual ~TCustomWSocket();
    TCustomWSocket(const TCustomWSocket&) = delete;
    TCustomWSocket& operator=(const TCustomWSocket&) = delete;

    // Settable only while closed.
    void SetAddr(const std::string& text);
    void SetPort(const std::string& text);
    void SetProto(const std::string& text);
    const std::string& Addr() const { return m_addr; }
    const std::string& Port() const { return m_port; }
    const std::string& Proto() const { return m_proto; }
    int PortNum() const { return m_portNum; }
    int ProtoNum() const { return m_protoNum; }
    bool PortAssigned() const { return m_portAssigned; }
    bool AddrAssigned() const { return m_addrAssigned; }
    bool ProtoAssigned() const { return m_protoAssigned; }

    void Connect();
    int Send(const void* data, int len);
    int SendStr(const std::string& text);
    int Receive(void* buffer, int size);
    std::string ReceiveStr(); // every byte pending now
    // Reads one line (without its end) within the time-out; false when no line ended.
    bool ReadLine(int timeoutSeconds, std::string& line);
    bool Wait(int timeoutSeconds, TSocketState state);
    void Shutdown(int how);
    void Close();
    void Abort();
    void Flush();
    void DnsLookup(const std::string& hostName);
    void ReverseDnsLookup(const std::string& address);
    void CancelDnsLookup();
    std::string GetPeerAddr();
    std::string GetXPort(); // the bound local port, or "error"
    std::string LocalHostName();
    void Pause();
    void Resume();
    bool Paused() const { return m_paused; }

    // TLS over the connected stream (net/WSocketTls.cpp): the client handshake starts at
    // once, with serverName sent as SNI and checked against the server's certificate, which
    // must lead to an authority of the system's trust store (or of SSL_CERT_FILE and
    // SSL_CERT_DIR when set). OnTlsDone reports its end: 0 when the secure session is up,
    // WSAECONNABORTED with TlsErrorText() saying why otherwise. From then on Send, Receive
    // and the line mode carry plain text through the session; Close ends it first.
    void StartTls(const std::string& serverName);
    bool TlsActive() const; // the handshake has completed
    bool TlsHandshaking() const;
    const std::string& TlsErrorText() const { return m_tlsError; }
    struct TTlsSession; // the session's state, known to net/WSocketTls.cpp only

    // Server side.
    void Listen();
    int Accept(); // the accepted handle, or INVALID_SOCKET
    // Takes over a connected handle (from Accept of a listening socket).
    void Dup(int newHandle);

    int HSocket() const { return m_handle; }
    TSocketState State() const { return m_state; }
    int LastError() const { return m_lastError; }
    int64_t ReadCount() const { return m_readCount; }
    bool AllSent() const { return m_allSent; }
    int BufferedBytes() const; // bytes in the send queue
    const std::string& DnsResult() const { return m_dnsResult; }
    const TStringList& DnsResultList() const { return m_dnsResultList; }

    void SetSendFlags(int flags);
    int SendFlags() const { return m_sendFlags; }
    void SetLingerOnOff(TSocketLingerOnOff value) { m_lingerOnOff = value; }
    TSocketLingerOnOff LingerOnOff() const { return m_lingerOnOff; }
    int LingerTimeout = 0;
    // Seconds Connect waits for the name of Addr to resolve before it gives up.
    int ResolveTimeout = 30;
    // Stream sockets send small writes at once instead of gathering them (TCP_NODELAY); for
    // conversations that send many short lines one after another.
    bool NoDelay = false;
    int FlushTimeout = 60;
    bool MultiThreaded = false;
    TWaitCtrl* WaitCtrl = nullptr;

    TSessionConnected OnSessionConnected;
    TDataAvailable OnDataAvailable;
    TDataSent OnDataSent;
    TSessionClosed OnSessionClosed;
    TSessionAvailable OnSessionAvailable;
    TDnsLookupDone OnDnsLookupDone;
    TChangeState OnChangeState;
    TNotifyEvent OnLineTooLong;
    TNotifyEvent OnError;
    TTlsDone OnTlsDone;

    // The object whose thread delivers this socket's events; deferred calls are posted to it.
    QObject* NotifyTarget() const { return m_target.get(); }

protected:
    void ChangeState(TSocketState newState);
    // Reports a failing call: "Error N in function LABEL" and the description, through
    // OnError or ESocketException.
    void SocketError(const std::string& label, int error);
    void RaiseException(const std::string& message);
    void TryToSend();
    void SetLingerOption();

private:
    struct TLookup;
    bool TlsWantsWrite() const;
    // The server has ended the TLS session (its close notice came): the connection is over.
    bool TlsPeerClosed() const;
    // Bytes that can be read now: those the kernel holds and those the TLS session has
    // decrypted already.
    int PendingBytes(bool& ok) const;
    // recv, or the TLS session's read once it is up; errno set as recv sets it.
    long ReadSome(void* buffer, int size);
    // send, or the TLS session's write; -1 with errno EAGAIN while the session cannot take it.
    long WriteSome(const char* data, int len, int flags);
    void TlsHandshakeStep();
    void TlsFail(const std::string& text);
    void EndTls(bool notifyPeer);
    bool ResolveHost(const std::string& host, uint32_t& address);
    void CreateNotifiers();
    void DestroyNotifiers();
    void UpdateNotifiers();
    void OnReadReady();
    void OnWriteReady();
    void DoConnectCompleted(int error);
    void DoRead(int error);
    void DoWrite(int error);
    void DoClose(int error);
    void ReceiveStep(int error);
    void PollLine();
    // The close sequence: the handle goes, the state becomes wsClosed, and OnSessionClosed(0)
    // fires unless this session's close was reported already.
    void InternalClose();
    void PostWrite();
    void StartLookup(const std::string& name, bool reverse);
    void LookupDone(unsigned id, int error, const TStringList& results);
    bool WaitForCondition(int timeoutSeconds, const std::function<bool()>& done,
                          const std::string& label);

    int m_handle = INVALID_SOCKET;
    bool m_portAssigned = false;
    bool m_addrAssigned = false;
    bool m_addrResolved = false;
    bool m_protoAssigned = true;
    std::string m_addr;
    std::string m_port;
    std::string m_proto = "tcp";
    int m_portNum = 0;
    int m_protoNum = 6;
    int m_type = 1;
    std::string m_dnsResult;
    TStringList m_dnsResultList;
    TSocketState m_state = wsClosed;
    std::deque<std::unique_ptr<TBuffer>> m_queue;
    int m_lastError = 0;
    TSocketLingerOnOff m_lingerOnOff = wsLingerOn;
    int m_sendFlags = wsSendNormal;
    bool m_paused = false;
    bool m_lineReading = false;
    bool m_lineDone = false;
    std::string m_line;
    int64_t m_readCount = 0;
    bool m_allSent = true;
    bool m_closeReported = false;
    bool m_destroying = false;
    bool m_writePosted = false;
    uint32_t m_remoteAddr = 0; // network order
    std::unique_ptr<QObject> m_target;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::shared_ptr<TLookup> m_lookup;
    std::shared_ptr<TTlsSession> m_tls;
    std::string m_tlsError;
    unsigned m_lookupId = 0;
    // Set while the object lives; events check it after calling out, since a handler may
    // destroy the socket.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Publishes the component's properties; no behaviour of its own.
class TWSocket : public TCustomWSocket {};

// Frees what TLS keeps for the calling thread (its random generators); a worker thread that
// made secure connections calls it as it ends, so that nothing of it outlives the thread.
void EndTlsOnThisThread();
