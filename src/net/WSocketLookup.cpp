// Name lookups: the blocking resolution of Connect and Listen with its time-out, and the
// asynchronous forward and reverse lookups whose answer comes back as an event.
#include "net/WSocket.h"
#include "net/WSocketInternal.h"

#include <QObject>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace SocketDetail;

namespace {

// A dotted IPv4 address, in network order.
bool DottedAddress(const std::string& text, uint32_t& address) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    address = a.s_addr;
    return true;
}

} // namespace

// Literal addresses are answered at once; only names reach the name service. Returns false on
// failure, time-out or when no thread can be started.
bool TCustomWSocket::ResolveHost(const std::string& host, uint32_t& address) {
    if (host == "255.255.255.255") {
        address = INADDR_BROADCAST;
        return true;
    }
    if (DottedAddress(host, address))
        return true;
    // The name service runs on a helper thread while this one waits, so that a name server
    // that never answers costs at most ResolveTimeout seconds.
    struct TAnswer {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        bool found = false;
        uint32_t address = 0;
    };
    // The answer record is shared so the detached thread can still write into it after this call
    // has given up and returned.
    auto answer = std::make_shared<TAnswer>();
    try {
        std::thread([answer, host] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            addrinfo* found = nullptr;
            const bool ok = getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found;
            std::lock_guard<std::mutex> lock(answer->mutex);
            if (ok) {
                // Only the first address in the list is used.
                answer->address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
                freeaddrinfo(found);
            }
            answer->found = ok;
            answer->done = true;
            answer->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(answer->mutex);
    // Waits ResolveTimeout seconds, or 30 when that is zero or negative. The predicate makes a
    // spurious wake-up keep waiting.
    answer->ready.wait_for(lock, std::chrono::seconds(ResolveTimeout > 0 ? ResolveTimeout : 30),
                           [&] { return answer->done; });
    // After a time-out the helper thread keeps running. Its late answer lands in the shared
    // record, which nobody reads any more.
    if (!answer->done || !answer->found)
        return false;
    address = answer->address;
    return true;
}
// Setting the id to zero makes LookupDone drop any answer still in flight, because an answer with
// id 0 is always dropped.
void TCustomWSocket::CancelDnsLookup() {
    // The lookup thread cannot be stopped; its answer is ignored.
    m_lookupId = 0;
}

void TCustomWSocket::StartLookup(const std::string& name, bool reverse) {
    // One counter serves every socket, so each lookup gets its own id. A newer lookup on this
    // socket replaces m_lookupId, and the older answer is then dropped.
    static std::atomic<unsigned> lastId{0};
    const unsigned id = ++lastId;
    m_lookupId = id;
    auto alive = m_alive;
    try {
        // The thread holds the TLookup and the alive flag by value, so both stay valid however
        // long the name service takes.
        std::thread([lookup = m_lookup, id, name, reverse, this, alive] {
            TStringList results;
            int error = 0;
            if (reverse) {
                sockaddr_in address{};
                address.sin_family = AF_INET;
                // ReverseDnsLookup has already checked that name is a dotted address.
                inet_pton(AF_INET, name.c_str(), &address.sin_addr);
                char host[NI_MAXHOST] = {};
                const int result =
                    getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host,
                                sizeof host, nullptr, 0, NI_NAMEREQD);
                if (result == 0)
                    results.push_back(host);
                else
                    error = LookupErrorToWinsock(result);
            } else {
                addrinfo hints{};
                hints.ai_family = AF_INET;
                // Asking only for streams gives one entry per address instead of one for each
                // socket type.
                hints.ai_socktype = SOCK_STREAM;
                addrinfo* found = nullptr;
                const int result = getaddrinfo(name.c_str(), nullptr, &hints, &found);
                if (result == 0) {
                    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
                        const std::string text = DottedText(
                            reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
                        // Repeated addresses are dropped, and each address keeps the place where
                        // it first appeared.
                        if (std::find(results.begin(), results.end(), text) == results.end())
                            results.push_back(text);
                    }
                    freeaddrinfo(found);
                    // A successful call that yields no IPv4 address is reported as WSANO_DATA.
                    if (results.empty())
                        error = WSANO_DATA;
                } else {
                    error = LookupErrorToWinsock(result);
                }
            }
            // The lock keeps target from changing while the answer is posted.
            std::lock_guard<std::mutex> lock(lookup->mutex);
            if (lookup->target)
                QMetaObject::invokeMethod(
                    lookup->target,
                    [this, alive, id, error, results] {
                        // The queued call runs on the target's thread. The socket may have gone
                        // between posting and delivery, so alive is checked again there.
                        if (*alive)
                            LookupDone(id, error, results);
                    },
                    Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error& e) {
        // When no thread can be started, no answer is awaited, and the system error becomes the
        // exception's number.
        m_lookupId = 0;
        throw ESocketException(name + ": can't start DNS lookup, error #" +
                               std::to_string(ErrnoToWinsock(e.code().value())));
    }
}

void TCustomWSocket::LookupDone(unsigned id, int error, const TStringList& results) {
    // Drops answers from cancelled or superseded lookups. On error the lists stay as the starting
    // call cleared them, and the error still reaches OnDnsLookupDone.
    if (id == 0 || id != m_lookupId)
        return;
    m_lookupId = 0;
    if (error == 0) {
        m_dnsResultList = results;
        m_dnsResult = results.empty() ? std::string() : results.front();
    }
    if (OnDnsLookupDone)
        OnDnsLookupDone(this, uint16_t(error));
}

// An empty name (after trimming) is reported to the handler before the exception is raised, and
// the raise is skipped if the handler destroyed the socket. A dotted address is answered
// synchronously, with no thread.
void TCustomWSocket::DnsLookup(const std::string& hostName) {
    const std::string name = Trim(hostName);
    if (name.empty()) {
        auto alive = m_alive;
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, WSAEINVAL);
        if (*alive)
            RaiseException("DNS lookup: invalid host name.");
        return;
    }
    CancelDnsLookup();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    uint32_t address = 0;
    if (DottedAddress(name, address)) {
        // The result is the address as inet_ntop prints it back.
        m_dnsResult = DottedText(address);
        m_dnsResultList.push_back(m_dnsResult);
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, 0);
        return;
    }
    StartLookup(name, false);
}

// Only a dotted IPv4 address is accepted; anything else fails the same way as an empty name.
void TCustomWSocket::ReverseDnsLookup(const std::string& address) {
    const std::string text = Trim(address);
    uint32_t value = 0;
    if (text.empty() || !DottedAddress(text, value)) {
        auto alive = m_alive;
        if (OnDnsLookupDone)
            OnDnsLookupDone(this, WSAEINVAL);
        if (*alive)
            RaiseException("DNS lookup: invalid host name.");
        return;
    }
    CancelDnsLookup();
    m_dnsResult.clear();
    m_dnsResultList.clear();
    StartLookup(text, true);
}
std::string TCustomWSocket::LocalHostName() {
    char name[64] = {};
    // Passing one byte less than the buffer keeps its last zero byte, so the name stays terminated
    // even if gethostname truncates it.
    if (gethostname(name, sizeof name - 1) != 0)
        throw ESocketException("Winsock.GetHostName failed");
    return name;
}
