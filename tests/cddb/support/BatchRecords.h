// The discs of the batch query tests: their identifiers, the records a server holds for them,
// and a scripted CDDBP server that answers the first disc and then falls silent.
#pragma once

#include "cddb/support/ScriptPeer.h"

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string DiscIdOf(std::int32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", 0x2b000000u + std::uint32_t(id));
    return text;
}

inline std::string Record(std::int32_t id, const std::string& title) {
    return "# xmcd\n#\n# Revision: 2\n#\nDISCID=" + DiscIdOf(id) + "\nDTITLE=Batch Artist / " +
           title + "\nTTITLE0=" + title + " one\nTTITLE1=" + title +
           " two\nEXTD=\nEXTT0=\nEXTT1=\nPLAYORDER=\n";
}

// The script of a server that gives disc 1 the title "Kept", then holds the connection
// without answering the query of the second disc.
inline std::string FirstDiscThenSilenceScript() {
    const std::string record = "210 rock " + DiscIdOf(1) + "\r\n" + Record(1, "Kept") + ".\r\n";
    std::string crlf;
    for (const char c : record) {
        if (c == '\n' && (crlf.empty() || crlf.back() != '\r'))
            crlf += '\r';
        crlf += c;
    }
    return "\"script\": [" + Send("201 ready\r\n") + "," + RecvLine() + "," +
           Send("200 hello\r\n") + "," + RecvLine() + "," +
           Send("201 OK, CDDB protocol level now: 6\r\n") + "," + RecvLine() + "," +
           Send("200 rock " + DiscIdOf(1) + " Batch Artist / Kept\r\n") + "," + RecvLine() + "," +
           Send(crlf) + "," + RecvLine() + "," + Hold() + "]";
}
