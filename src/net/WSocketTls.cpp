// TLS over a connected socket, with OpenSSL: the client handshake driven by the socket's
// readiness events, reads and writes through the session, and the reasons a server is
// refused put in words a user can act on.
#include "net/WSocket.h"
#include "net/WSocketInternal.h"

#include <QObject>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <sys/socket.h>

using namespace SocketDetail;

// Shared so that a queued handshake step can see whether m_tls still holds this same session.
struct TCustomWSocket::TTlsSession {
    SSL* ssl = nullptr;
    std::string serverName;
    bool ready = false;      // the handshake has completed
    bool wantWrite = false;  // the handshake waits for room to send
    bool peerClosed = false; // the server's close notice has come
    int verifyError = 0;     // the first fault found in the server's certificate
    std::string verifyText;  // that fault in words
    // The session owns its SSL object and frees it once.
    ~TTlsSession() {
        if (ssl)
            SSL_free(ssl);
    }
};

namespace {

// Gives the time in UTC as year-month-day hours:minutes, or "an unknown date" when it cannot be
// read.
std::string CertificateDate(const ASN1_TIME* time) {
    std::tm t{};
    if (!time || ASN1_TIME_to_tm(time, &t) != 1)
        return "an unknown date";
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &t);
    return text;
}

// The host names a certificate is for: its DNS and IP alternative names, else its common name.
std::string CertificateNames(X509* cert) {
    std::string names;
    const auto add = [&names](const std::string& name) {
        names += (names.empty() ? "" : ", ") + name;
    };
    // The extension comes back as a copy owned by this function, or null when the certificate has
    // none.
    auto* alternatives =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                            ASN1_STRING_length(text)));
        } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
            const unsigned char* a = ASN1_STRING_get0_data(name->d.iPAddress);
            add(std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) +
                "." + std::to_string(a[3]));
        }
    }
    GENERAL_NAMES_free(alternatives);
    if (names.empty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, common,
                                      sizeof common) > 0)
            names = common;
    }
    // The names come from the peer, so they pass through PrintableText before they are shown.
    return names.empty() ? "no host name" : PrintableText(names);
}

// Chooses words by the verification error; dates and host names are added where the user can act
// on them.
std::string VerifyFailureText(int error, X509* cert, const std::string& serverName) {
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return "The server's certificate expired on " +
               CertificateDate(cert ? X509_get0_notAfter(cert) : nullptr);
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "The server's certificate is not valid before " +
               CertificateDate(cert ? X509_get0_notBefore(cert) : nullptr);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "The server's certificate is for another host: " +
               (cert ? CertificateNames(cert) : std::string("unknown")) + ", not " +
               PrintableText(serverName);
    default:
        return std::string("The server's certificate is not trusted: ") +
               X509_verify_cert_error_string(error);
    }
}

// OpenSSL calls this for each check of the certificate chain, and returning 0 stops the handshake.
// Only the first failure is kept; the session is found through the app data that StartTls sets.
int VerifyCallback(int ok, X509_STORE_CTX* store) {
    if (ok)
        return 1;
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* session =
        ssl ? static_cast<TCustomWSocket::TTlsSession*>(SSL_get_app_data(ssl)) : nullptr;
    if (session && session->verifyError == 0) {
        session->verifyError = X509_STORE_CTX_get_error(store);
        session->verifyText = VerifyFailureText(
            session->verifyError, X509_STORE_CTX_get_current_cert(store), session->serverName);
    }
    return 0;
}

// One client context per trust store: made again when SSL_CERT_FILE or SSL_CERT_DIR change,
// so that loading the store is not paid on every connection. The caller owns a reference.
SSL_CTX* ClientContext(std::string& error) {
    static std::mutex mutex;
    static SSL_CTX* cached = nullptr;
    static std::string cachedFile, cachedDir;
    // Every thread shares one cache; the environment is read again on each call.
    const std::lock_guard<std::mutex> lock(mutex);
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    const std::string fileText = file ? file : "", dirText = dir ? dir : "";
    // Setting SSL_CERT_FILE between two connections makes the next call build a new context.
    if (!cached || fileText != cachedFile || dirText != cachedDir) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        // TLS 1.2 is the lowest version allowed; the default verify paths honour those environment
        // variables.
        if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_default_verify_paths(context) != 1) {
            SSL_CTX_free(context);
            error = "The secure connection cannot be prepared: the trust store cannot be read";
            return nullptr;
        }
        // With SSL_VERIFY_PEER, an untrusted certificate fails the handshake.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
        // Renegotiation would let a write wait for a read; bodies that end with the close
        // are framed by HTTP, not by the session's close notice.
        SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
        // Partial writes let SSL_write return after part of a chunk, as TryToSend expects. A retry
        // after a would-block may pass the same bytes at another address.
        SSL_CTX_set_mode(context,
                         SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Sessions made from the old context keep their own reference to it.
        SSL_CTX_free(cached);
        cached = context;
        cachedFile = fileText;
        cachedDir = dirText;
    }
    // This reference belongs to the caller and must be freed.
    SSL_CTX_up_ref(cached);
    return cached;
}

bool IsAddressLiteral(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// The library's reason for the last failure, or fallback.
std::string LibraryReason(const std::string& fallback) {
    const unsigned long error = ERR_peek_last_error();
    // Reads the newest entry in the error queue without removing it.
    const char* reason = error ? ERR_reason_error_string(error) : nullptr;
    return reason ? reason : fallback;
}

} // namespace

bool TCustomWSocket::TlsActive() const {
    // A session without a finished handshake counts as not active.
    return m_tls && m_tls->ready;
}

bool TCustomWSocket::TlsHandshaking() const {
    // m_tls present but not ready means a handshake is under way, and this includes the time
    // before a queued preparation error is reported.
    return m_tls && !m_tls->ready;
}

void TCustomWSocket::StartTls(const std::string& serverName) {
    // Allowed only on a connected stream socket, and only once.
    if (m_state != wsConnected || m_handle == INVALID_SOCKET || m_type != SOCK_STREAM) {
        RaiseException("StartTls: Socket not connected");
        return;
    }
    if (m_tls) {
        RaiseException("StartTls: TLS already started");
        return;
    }
    m_tlsError.clear();
    auto session = std::make_shared<TTlsSession>();
    session->serverName = serverName;
    std::string error;
    SSL_CTX* context = ClientContext(error);
    if (context) {
        ERR_clear_error();
        session->ssl = SSL_new(context);
        // SSL_new holds its own reference to the context, so the one from ClientContext is given
        // back right away.
        SSL_CTX_free(context);
        if (session->ssl) {
            SSL_set_app_data(session->ssl, session.get());
            // Names go out as SNI; addresses are not sent there. Both are checked against
            // the certificate.
            const bool nameSet =
                (IsAddressLiteral(serverName) ||
                 SSL_set_tlsext_host_name(session->ssl, serverName.c_str()) == 1) &&
                SSL_set1_host(session->ssl, serverName.c_str()) == 1 &&
                SSL_set_fd(session->ssl, m_handle) == 1;
            // Preparation errors are not raised. Like handshake failures, they reach OnTlsDone
            // later, through TlsFail.
            if (!nameSet)
                error = "The secure connection cannot be prepared: " +
                        LibraryReason("invalid server name");
            else
                SSL_set_connect_state(session->ssl);
        } else {
            error = "The secure connection cannot be prepared: " + LibraryReason("no memory");
        }
    }
    m_tls = session;
    auto alive = m_alive;
    // The handshake's first step runs after this call returns, as every event does.
    QMetaObject::invokeMethod(
        m_target.get(),
        [this, alive, session, error] {
            // If EndTls or a new StartTls has replaced the session before this runs, the step is
            // dropped.
            if (!*alive || m_tls != session)
                return;
            if (!error.empty())
                TlsFail(error);
            else
                TlsHandshakeStep();
        },
        Qt::QueuedConnection);
}

// Each readiness event calls this, and SSL_connect advances as far as the socket allows without
// blocking. Data that Send queued while the handshake ran is sent once it completes.
void TCustomWSocket::TlsHandshakeStep() {
    if (!TlsHandshaking() || m_handle == INVALID_SOCKET)
        return;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_connect(m_tls->ssl);
    if (result == 1) {
        m_tls->ready = true;
        m_tls->wantWrite = false;
        auto alive = m_alive;
        if (!m_queue.empty())
            TryToSend();
        if (!*alive)
            return;
        UpdateNotifiers();
        if (OnTlsDone)
            OnTlsDone(this, 0);
        return;
    }
    const int error = SSL_get_error(m_tls->ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // TlsWantsWrite reads this flag, so the notifiers watch for room to write rather than for
        // data.
        m_tls->wantWrite = error == SSL_ERROR_WANT_WRITE;
        UpdateNotifiers();
        return;
    }
    // A verification fault is reported first because it names the cause.
    if (m_tls->verifyError != 0)
        TlsFail(m_tls->verifyText);
    else if ((error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) &&
             ERR_peek_last_error() == 0)
        TlsFail("The server closed the connection during the secure handshake");
    else
        TlsFail("The secure connection to the server failed: " +
                LibraryReason("handshake failure"));
}

// Keeps the text and sets WSAECONNABORTED, then drops the session and reports through OnTlsDone.
void TCustomWSocket::TlsFail(const std::string& text) {
    m_tlsError = text;
    m_lastError = WSAECONNABORTED;
    m_tls.reset();
    UpdateNotifiers();
    if (OnTlsDone)
        OnTlsDone(this, uint16_t(WSAECONNABORTED));
}

void TCustomWSocket::EndTls(bool notifyPeer) {
    if (!m_tls)
        return;
    // Sends one close notice, and only after a completed handshake.
    if (notifyPeer && m_tls->ready && m_handle != INVALID_SOCKET) {
        // One close notice, without waiting for the server's.
        ERR_clear_error();
        SSL_shutdown(m_tls->ssl);
    }
    m_tls.reset();
}

bool TCustomWSocket::TlsPeerClosed() const {
    return m_tls && m_tls->peerClosed;
}

bool TCustomWSocket::TlsWantsWrite() const {
    return m_tls && !m_tls->ready && m_tls->wantWrite;
}

int TCustomWSocket::PendingBytes(bool& ok) const {
    // The socket count includes encrypted record bytes, so the sum is an upper bound on readable
    // data, not an exact count.
    const int raw = Pending(m_handle, ok);
    return raw + (TlsActive() ? SSL_pending(m_tls->ssl) : 0);
}

// Gives recv-style results: more than zero is bytes, 0 is a close, and -1 sets errno. Reads during
// the handshake return EAGAIN, so readers wait.
long TCustomWSocket::ReadSome(void* buffer, int size) {
    if (!m_tls)
        return ::recv(m_handle, buffer, size, 0);
    if (!m_tls->ready) {
        errno = EAGAIN;
        return -1;
    }
    if (size <= 0)
        return 0;
    ERR_clear_error();
    errno = 0;
    const int got = SSL_read(m_tls->ssl, buffer, size);
    if (got > 0)
        return got;
    switch (SSL_get_error(m_tls->ssl, got)) {
    // SSL_read can also need to write, and either case counts as would-block.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        m_tls->peerClosed = true;
        return 0;
    // errno 0 here means the connection ended without an error; with SSL_OP_IGNORE_UNEXPECTED_EOF
    // such an end usually comes back as ZERO_RETURN instead.
    case SSL_ERROR_SYSCALL:
        if (errno == 0) {
            m_tls->peerClosed = true;
            return 0;
        }
        return -1;
    default:
        // Other failures keep the library's reason in m_tlsError and give ECONNRESET, which
        // PollLine treats as the peer closing.
        m_tlsError = "The secure connection to the server failed: " +
                     LibraryReason("invalid data from the server");
        errno = ECONNRESET;
        return -1;
    }
}

// Gives send-style results. Under TLS the flags are not passed on, and during the handshake it
// returns EAGAIN, so TryToSend keeps the data queued.
long TCustomWSocket::WriteSome(const char* data, int len, int flags) {
    if (!m_tls)
        return ::send(m_handle, data, len, flags);
    if (!m_tls->ready) {
        errno = EAGAIN;
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    const int sent = SSL_write(m_tls->ssl, data, len);
    if (sent > 0)
        return sent;
    switch (SSL_get_error(m_tls->ssl, sent)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_SYSCALL:
        // With no errno, EPIPE is set so that the caller still gets an error code.
        if (errno == 0)
            errno = EPIPE;
        return -1;
    default:
        errno = ECONNRESET;
        return -1;
    }
}

void EndTlsOnThisThread() {
    // Frees the thread-local state OpenSSL keeps for the calling thread.
    OPENSSL_thread_stop();
}
