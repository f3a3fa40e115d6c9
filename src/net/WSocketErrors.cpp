// The texts of the Windows Sockets error numbers the socket reports, and the translation of
// the errno values and name-lookup failures of the POSIX calls into them.
#include "net/WSocket.h"

#include <cerrno>
#include <map>
#include <netdb.h>

// Builds a text map on the first call and reuses it after that, so each call costs one map search.
// For example, SocketErrorDesc(WSAECONNREFUSED) gives "Connection refused", and SocketErrorDesc(0)
// gives "No Error".
std::string SocketErrorDesc(int error) {
    static const std::map<int, const char*> texts = {
        {0, "No Error"},
        {WSAEINTR, "Interrupted system call"},
        {WSAEBADF, "Bad file number"},
        {WSAEACCES, "Permission denied"},
        {WSAEFAULT, "Bad address"},
        {WSAEINVAL, "Invalid argument"},
        {WSAEMFILE, "Too many open files"},
        {WSAEWOULDBLOCK, "Operation would block"},
        {WSAEINPROGRESS, "Operation now in progress"},
        {WSAEALREADY, "Operation already in progress"},
        {WSAENOTSOCK, "Socket operation on non-socket"},
        {WSAEDESTADDRREQ, "Destination address required"},
        {WSAEMSGSIZE, "Message too long"},
        {WSAEPROTOTYPE, "Protocol wrong type for socket"},
        {WSAENOPROTOOPT, "Protocol not available"},
        {WSAEPROTONOSUPPORT, "Protocol not supported"},
        {WSAESOCKTNOSUPPORT, "Socket type not supported"},
        {WSAEOPNOTSUPP, "Operation not supported on socket"},
        {WSAEPFNOSUPPORT, "Protocol family not supported"},
        {WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
        {WSAEADDRINUSE, "Address already in use"},
        {WSAEADDRNOTAVAIL, "Address not available"},
        {WSAENETDOWN, "Network is down"},
        {WSAENETUNREACH, "Network is unreachable"},
        {WSAENETRESET, "Network dropped connection on reset"},
        {WSAECONNABORTED, "Connection aborted"},
        {WSAECONNRESET, "Connection reset by peer"},
        {WSAENOBUFS, "No buffer space available"},
        {WSAEISCONN, "Socket is already connected"},
        {WSAENOTCONN, "Socket is not connected"},
        {WSAESHUTDOWN, "Can't send after socket shutdown"},
        {WSAETOOMANYREFS, "Too many references: can't splice"},
        {WSAETIMEDOUT, "Connection timed out"},
        {WSAECONNREFUSED, "Connection refused"},
        {WSAELOOP, "Too many levels of symbolic links"},
        {WSAENAMETOOLONG, "File name too long"},
        {WSAEHOSTDOWN, "Host is down"},
        {WSAEHOSTUNREACH, "No route to host"},
        {WSAENOTEMPTY, "Directory not empty"},
        {WSAEPROCLIM, "Too many processes"},
        {WSAEUSERS, "Too many users"},
        {WSAEDQUOT, "Disc quota exceeded"},
        {WSAESTALE, "Stale NFS file handle"},
        {WSAEREMOTE, "Too many levels of remote in path"},
        {WSASYSNOTREADY, "Network sub-system is unusable"},
        {WSAVERNOTSUPPORTED, "WinSock DLL cannot support this application"},
        {WSANOTINITIALISED, "WinSock not initialized"},
        {WSAHOST_NOT_FOUND, "Host not found"},
        {WSATRY_AGAIN, "Non-authoritative host not found"},
        {WSANO_RECOVERY, "Non-recoverable error"},
        {WSANO_DATA, "No Data"},
    };
    auto it = texts.find(error);
    // The chosen C string is copied into the returned std::string. Any number not in the map,
    // including negative ones and raw errno values, gets the fallback text.
    return it == texts.end() ? "Not a WinSock error" : it->second;
}

// The errno values of the socket calls and their Windows Sockets twins, which the events and
// LastError carry.
int ErrnoToWinsock(int errnoValue) {
    // Several errno values share one Windows code: EPERM and EACCES, EMFILE and ENFILE, ENOBUFS
    // and ENOMEM, and EPIPE with ECONNRESET. Where the platform defines EWOULDBLOCK as EAGAIN,
    // EAGAIN maps to WSAEWOULDBLOCK through the same entry.
    static const std::map<int, int> table = {
        {0, 0},
        {EINTR, WSAEINTR},
        {EBADF, WSAEBADF},
        {EACCES, WSAEACCES},
        {EPERM, WSAEACCES},
        {EFAULT, WSAEFAULT},
        {EINVAL, WSAEINVAL},
        {EMFILE, WSAEMFILE},
        {ENFILE, WSAEMFILE},
        {EWOULDBLOCK, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEINPROGRESS},
        {EALREADY, WSAEALREADY},
        {ENOTSOCK, WSAENOTSOCK},
        {EDESTADDRREQ, WSAEDESTADDRREQ},
        {EMSGSIZE, WSAEMSGSIZE},
        {EPROTOTYPE, WSAEPROTOTYPE},
        {ENOPROTOOPT, WSAENOPROTOOPT},
        {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
        {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
        {EOPNOTSUPP, WSAEOPNOTSUPP},
        {EPFNOSUPPORT, WSAEPFNOSUPPORT},
        {EAFNOSUPPORT, WSAEAFNOSUPPORT},
        {EADDRINUSE, WSAEADDRINUSE},
        {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
        {ENETDOWN, WSAENETDOWN},
        {ENETUNREACH, WSAENETUNREACH},
        {ENETRESET, WSAENETRESET},
        {ECONNABORTED, WSAECONNABORTED},
        {ECONNRESET, WSAECONNRESET},
        {EPIPE, WSAECONNRESET}, // sending to a peer that has gone: Windows reports a reset
        {ENOBUFS, WSAENOBUFS},
        {ENOMEM, WSAENOBUFS},
        {EISCONN, WSAEISCONN},
        {ENOTCONN, WSAENOTCONN},
        {ESHUTDOWN, WSAESHUTDOWN},
        {ETOOMANYREFS, WSAETOOMANYREFS},
        {ETIMEDOUT, WSAETIMEDOUT},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ELOOP, WSAELOOP},
        {ENAMETOOLONG, WSAENAMETOOLONG},
        {EHOSTDOWN, WSAEHOSTDOWN},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENOTEMPTY, WSAENOTEMPTY},
        {EUSERS, WSAEUSERS},
        {EDQUOT, WSAEDQUOT},
        {ESTALE, WSAESTALE},
        {EREMOTE, WSAEREMOTE},
    };
    auto it = table.find(errnoValue);
    // Unlisted errno values become WSAEINVAL. Every value this function can return therefore has a
    // text in SocketErrorDesc rather than its fallback.
    return it == table.end() ? WSAEINVAL : it->second;
}

// Turns the EAI_ codes of getaddrinfo and getnameinfo into the numbers the lookup events and
// LastError carry. 0 stays 0, so success passes through unchanged.
int LookupErrorToWinsock(int gaiError) {
    switch (gaiError) {
    case 0:
        return 0;
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
#ifdef EAI_NODATA
    // Only some netdb.h headers define EAI_NODATA, so this case is compiled only where it exists.
    case EAI_NODATA:
        return WSANO_DATA;
#endif
    // Running out of memory during a lookup is reported like ENOMEM in the errno table, as a
    // buffer shortage.
    case EAI_MEMORY:
        return WSAENOBUFS;
    // EAI_SYSTEM puts the real cause in errno. This must be called right after the failing lookup,
    // before anything else can change errno.
    case EAI_SYSTEM:
        return ErrnoToWinsock(errno);
    // Other codes, such as EAI_SERVICE or EAI_FAMILY, all become WSANO_RECOVERY, which
    // SocketErrorDesc reports as "Non-recoverable error".
    default:
        return WSANO_RECOVERY;
    }
}

const char* SocketStateName(TSocketState state) {
    // The names follow the declaration order of TSocketState, so the enum value is the array
    // index. A new state needs a new name here and a raised bound below.
    static const char* names[] = {"wsInvalidState", "wsOpened",    "wsBound",     "wsConnecting",
                                  "wsConnected",    "wsAccepting", "wsListening", "wsClosed"};
    // The unsigned cast makes negative values huge, so a single comparison rejects values below 0
    // and above 7. For example, wsListening (6) gives "wsListening", while 8 or -1 gives
    // "wsInvalidState".
    return unsigned(state) < 8 ? names[state] : "wsInvalidState";
}
