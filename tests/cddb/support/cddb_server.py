#!/usr/bin/python3
"""A CDDB server for the tests of the CDDB client: CDDBP on a TCP port, and the same answers
as a CGI program behind lighttpd.

Records live in FOLDER/<category>/<disc id> (eight lower-case hexadecimal digits), in xmcd
format, in UTF-8 (a file that is not valid UTF-8 is read as Latin-1); FOLDER/close.txt lists close matches, one per line: "<query disc id> <category>
<disc id>". Files are read on every request, so records may be added while the server runs.

Usage:
  cddb_server.py CONFIG.json                 CDDBP on 127.0.0.1; prints the port first
  cddb_server.py CONFIG.json --http PORT     writes a private lighttpd configuration beside
                                             CONFIG and runs lighttpd on 127.0.0.1:PORT with
                                             this script as /~cddb/cddb.cgi
  (as a CGI program, lighttpd passes CONFIG in the environment variable CDDB_SERVER_CONFIG)

CONFIG (read again for every connection and every HTTP request):
  "root":             the record folder (required)
  "log":              file that receives every request line ("cddbp: ..." / "http: ...")
  "host":             server name in the greeting and the sites list (default "localhost")
  "greeting_code":    200 or 201 (default 201)
  "max_level":        the highest protocol level the server knows (default 6); a higher one is
                      refused with "501 Illegal protocol level."

Protocol levels: a session starts at level 1. Answers are UTF-8 at level 6 and Latin-1 below
it, where a character Latin-1 cannot hold becomes "?". Below level 5 records lose their DYEAR
and DGENRE lines; from level 4 on a disc found in more than one category is answered with
"210 Found exact matches".
  "allowed_programs": when not empty, a hello from any other program is refused with
                      "500 Unknown developer email"
  "sites":            lines of the sites answer (default: this server's own entries, at
                      protocol level 3 with a "gopher" entry between them and descriptions
                      ending with a full stop)
  "fault":            one of
      "none"
      "split"                  multi-line answers in three blocks with pauses: the status line
                               and part of the first data line, the rest up to "\\r\\n.", then
                               "\\r\\n"; with "chunk_bytes" > 0 every answer goes out in blocks
                               of that size instead
      "silent_after_greeting"  (CDDBP) greets, then never answers
      "silent_after_query"     answers nothing from the first query on
      "silent_at_sites"        answers nothing from the sites command on
      "cut_sites"              the sites answer stops before its terminator line: CDDBP
                               closes the connection after it, HTTP sends it as a whole
                               (shorter) document
      "reset_in_record"        the read answer stops in the middle of the record: CDDBP resets
                               the connection "pause_ms" later, HTTP closes it short of its
                               Content-Length
      "garbage"                the answer at "garbage_at" (greeting, hello, proto, query, read,
                               sites, quit; default "query") is "garbage_text" instead
      "huge_record"            the read answer's record is padded with comment lines to
                               "huge_bytes" (default 2 MB)
      "http_404", "http_500"   (HTTP) the CGI answers with that status
  "pause_ms":         pause between blocks (default 200)
  "chunk_bytes":      see "split"
  "silent_seconds":   how long a silent answer waits before the CGI gives up (default 120)
"""
import json
import os
import re
import socket
import struct
import sys
import threading
import time

CATEGORY_RE = re.compile(r"^[a-z]{1,32}$")
DISCID_RE = re.compile(r"^[0-9a-f]{8}$")
PROTO_MAX = 6
HUGE_DEFAULT = 2 * 1024 * 1024
log_lock = threading.Lock()


def load_config(path):
    with open(path, encoding="utf-8") as f:
        config = json.load(f)
    config.setdefault("fault", "none")
    return config


def log(config, text):
    if not config.get("log"):
        return
    # One line per request, whatever line breaks a request smuggles in.
    text = text.replace("\r", "\\r").replace("\n", "\\n")
    data = text.encode("latin-1", "replace") + b"\n"
    with log_lock:
        fd = os.open(config["log"], os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)


# --- the record folder -------------------------------------------------------------------------


def read_record_lines(config, category, discid):
    """The lines of a stored record without their line ends, or None."""
    if not CATEGORY_RE.match(category) or not DISCID_RE.match(discid):
        return None
    path = os.path.join(config["root"], category, discid)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = data.decode("latin-1")
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def max_level(config):
    return int(config.get("max_level", PROTO_MAX))


def encoded(text, level):
    """An answer's bytes at a protocol level."""
    return text.encode("utf-8") if level >= 6 else text.encode("latin-1", "replace")


def categories(config):
    try:
        names = os.listdir(config["root"])
    except OSError:
        return []
    return sorted(n for n in names if CATEGORY_RE.match(n)
                  and os.path.isdir(os.path.join(config["root"], n)))


def disc_title(lines):
    return "".join(line.split("=", 1)[1] for line in lines if line.startswith("DTITLE="))


def close_matches(config, discid):
    matches = []
    try:
        with open(os.path.join(config["root"], "close.txt"), encoding="latin-1") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[0].lower() == discid:
                    matches.append((parts[1], parts[2].lower()))
    except OSError:
        pass
    return matches


# --- the protocol --------------------------------------------------------------------------


def multi(status, lines):
    """A multi-line answer: status, dot-stuffed lines, terminator."""
    out = [status]
    out += ["." + line if line.startswith(".") else line for line in lines]
    out.append(".")
    return "".join(line + "\r\n" for line in out)


def single(text):
    return text + "\r\n"


class Session:
    """The state of one CDDBP connection or one HTTP request."""

    def __init__(self, config, protocol, port=0):
        self.config = config
        self.protocol = protocol
        self.port = port
        self.shook_hands = False
        self.level = 1
        self.host = config.get("host", "localhost")

    def greeting(self):
        code = int(self.config.get("greeting_code", 201))
        stamp = time.strftime("%a %b %d %H:%M:%S %Y")
        return single("%d %s CDDBP server v1.5PL0 ready at %s" % (code, self.host, stamp))

    def hello(self, args):
        if len(args) != 4:
            return single("500 Command syntax error.")
        if self.shook_hands:
            return single("402 Already shook hands.")
        allowed = self.config.get("allowed_programs") or []
        if allowed and args[2] not in allowed:
            return single("500 Unknown developer email")
        self.shook_hands = True
        return single("200 Hello and welcome %s@%s running %s %s." % tuple(args))

    def proto(self, args):
        if not args:
            return single("200 CDDB protocol level: current %d, supported %d"
                          % (self.level, max_level(self.config)))
        if (len(args) != 1 or not args[0].isdigit()
                or not 1 <= int(args[0]) <= max_level(self.config)):
            return single("501 Illegal protocol level.")
        level = int(args[0])
        if level == self.level:
            return single("502 Protocol level already %d." % level)
        self.level = level
        return single("201 OK, CDDB protocol level now: %d" % level)

    def query(self, args):
        if not self.shook_hands:
            return single("409 No handshake.")
        if len(args) < 3 or not all(a.isdigit() for a in args[1:]):
            return single("500 Command syntax error.")
        count = int(args[1])
        if len(args) != count + 3:
            return single("500 Command syntax error.")
        discid = args[0].lower()
        found = []
        if DISCID_RE.match(discid):
            for category in categories(self.config):
                lines = read_record_lines(self.config, category, discid)
                if lines is not None:
                    found.append((category, discid, disc_title(lines)))
            for category, match in close_matches(self.config, discid):
                lines = read_record_lines(self.config, category, match)
                entry = (category, match, disc_title(lines or []))
                if entry not in found:
                    found.append(entry)
        exact = [entry for entry in found if entry[1] == discid]
        if len(found) == 1 and exact:
            return single("200 %s %s %s" % found[0])
        if len(exact) > 1 and len(exact) == len(found) and self.level >= 4:
            return multi("210 Found exact matches, list follows (until terminating `.')",
                         ["%s %s %s" % entry for entry in found])
        if found:
            return multi("211 Found inexact matches, list follows (until terminating `.')",
                         ["%s %s %s" % entry for entry in found])
        return single("202 No match for disc ID %s." % args[0])

    def read(self, args):
        if not self.shook_hands:
            return single("409 No handshake.")
        if len(args) != 2:
            return single("500 Command syntax error.")
        category, discid = args[0], args[1].lower()
        lines = read_record_lines(self.config, category, discid)
        if lines is None:
            return single("401 %s %s No such CD entry in database." % (category, discid))
        if self.config.get("fault") == "huge_record":
            target = int(self.config.get("huge_bytes", HUGE_DEFAULT))
            size = sum(len(line) + 2 for line in lines)
            pad = []
            while size < target:
                pad.append("# padding " + "x" * 64)
                size += len(pad[-1]) + 2
            lines = lines[:1] + pad + lines[1:]
        if self.level < 5:
            lines = [line for line in lines
                     if not line.startswith("DYEAR=") and not line.startswith("DGENRE=")]
        return multi("210 %s %s CD database entry follows (until terminating `.')"
                     % (category, discid), lines)

    def sites(self, args):
        if args:
            return single("500 Command syntax error.")
        lines = self.config.get("sites")
        if lines is None:
            lines = []
            own = {self.protocol: self.port}
            ports = [(name, self.config.get(name + "_port") or own.get(name))
                     for name in ("cddbp", "http")]
            for protocol, port in ports:
                if port:
                    address = "/~cddb/cddb.cgi" if protocol == "http" else "-"
                    if self.level >= 3:
                        lines.append("%s %s %d %s N000.00 W000.00 Tunora test server, %s."
                                     % (self.host, protocol, port, address, protocol))
                    elif protocol == "cddbp":
                        lines.append("%s %d N000.00 W000.00 Tunora test server"
                                     % (self.host, port))
            if lines and self.level >= 3:
                # A protocol clients do not speak, between the others.
                lines.insert(1, "%s gopher 70 - N000.00 W000.00 Not a CDDB protocol."
                             % self.host)
        if not lines:
            return single("401 No site information available.")
        return multi("210 OK, site information follows (until terminating `.')", lines)

    def answer(self, line):
        """(step name, answer text) for one request line."""
        words = line.split()
        command = [w.lower() for w in words[:2]]
        if command[:2] == ["cddb", "hello"] and self.protocol == "cddbp":
            return "hello", self.hello(words[2:])
        if command[:2] == ["cddb", "query"]:
            return "query", self.query(words[2:])
        if command[:2] == ["cddb", "read"]:
            return "read", self.read(words[2:])
        if command[:1] == ["proto"] and self.protocol == "cddbp":
            return "proto", self.proto(words[1:])
        if command[:1] == ["sites"]:
            return "sites", self.sites(words[1:])
        if command[:1] == ["quit"] and self.protocol == "cddbp":
            return "quit", single("230 %s Closing connection.  Goodbye." % self.host)
        return "other", single("500 Unrecognized command.")


def garbage(config, step, text):
    if config.get("fault") == "garbage" and config.get("garbage_at", "query") == step:
        return single(config.get("garbage_text", "x1z This is not a result code"))
    return text


def cut_short(text):
    """A multi-line answer up to the end of its middle line: no terminator."""
    lines = text.split("\r\n")
    return "".join(line + "\r\n" for line in lines[:max(2, (len(lines) - 1) // 2)])


def blocks(config, text):
    """The pieces an answer's bytes are written in, by the fault mode."""
    if config.get("fault") != "split":
        return [text]
    chunk = int(config.get("chunk_bytes", 0))
    if chunk > 0:
        return [text[i:i + chunk] for i in range(0, len(text), chunk)]
    if not text.endswith(b"\r\n.\r\n"):
        return [text]
    first_end = text.index(b"\r\n") + 2
    data_end = len(text) - 2
    cut = min(first_end + max(1, (data_end - first_end) // 2), data_end)
    # The middle of the data, then everything up to the final ".", then the line end: no block
    # holds the whole terminator.
    return [piece for piece in (text[:cut], text[cut:data_end], text[data_end:]) if piece]


# --- CDDBP ---------------------------------------------------------------------------------


class Connection:
    def __init__(self, conn, config_path, port):
        self.conn = conn
        self.config = load_config(config_path)
        self.session = Session(self.config, "cddbp", port)
        self.pending = b""

    def send(self, text):
        pieces = blocks(self.config, encoded(text, self.session.level))
        pause = int(self.config.get("pause_ms", 200)) / 1000.0
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(pause)
            self.conn.sendall(piece)

    def read_line(self):
        while b"\n" not in self.pending:
            if len(self.pending) > 65536:
                raise EOFError
            data = self.conn.recv(65536)
            if not data:
                raise EOFError
            self.pending += data
        line, self.pending = self.pending.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def reset(self):
        self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()

    def run(self):
        fault = self.config.get("fault")
        log(self.config, "cddbp: <connected>")
        self.send(garbage(self.config, "greeting", self.session.greeting()))
        silent = fault == "silent_after_greeting"
        while True:
            line = self.read_line()
            log(self.config, "cddbp: " + line)
            step, text = self.session.answer(line)
            if step == "query" and fault == "silent_after_query":
                silent = True
            if step == "sites" and fault == "silent_at_sites":
                silent = True
            if silent:
                continue
            text = garbage(self.config, step, text)
            if step == "sites" and fault == "cut_sites" and text.startswith("210"):
                self.send(cut_short(text))
                self.conn.shutdown(socket.SHUT_RDWR)
                return
            if step == "read" and fault == "reset_in_record" and text.startswith("210"):
                # Let the half arrive before the reset, which would discard it unread.
                data = encoded(text, self.session.level)
                self.conn.sendall(data[: len(data) // 2])
                time.sleep(int(self.config.get("pause_ms", 200)) / 1000.0)
                self.reset()
                return
            self.send(text)
            if step == "quit":
                self.conn.shutdown(socket.SHUT_RDWR)
                return


def serve_connection(conn, config_path, port):
    try:
        Connection(conn, config_path, port).run()
    except (EOFError, OSError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def serve_cddbp(config_path):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    config = load_config(config_path)
    server.bind(("127.0.0.1", int(config.get("cddbp_port", 0))))
    server.listen(16)
    port = server.getsockname()[1]
    print(port, flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve_connection, args=(conn, config_path, port),
                         daemon=True).start()


# --- HTTP ----------------------------------------------------------------------------------


def url_decode(text):
    text = text.replace("+", " ")
    return re.sub(r"%([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), text)


def parse_query_string(text):
    fields = {}
    for part in text.split("&"):
        if part:
            name, _, value = part.partition("=")
            fields.setdefault(url_decode(name), url_decode(value))
    return fields


def wait_silently(config):
    """Holds the request without answering until the timeout or until lighttpd is gone."""
    parent = os.getppid()
    deadline = time.monotonic() + float(config.get("silent_seconds", 120))
    while time.monotonic() < deadline and os.getppid() == parent:
        time.sleep(0.2)


def serve_cgi():
    config = load_config(os.environ["CDDB_SERVER_CONFIG"])
    out = sys.stdout.buffer
    raw = os.environ.get("QUERY_STRING", "")
    fields = parse_query_string(raw)
    command = fields.get("cmd", "")
    log(config, "http: " + command)
    log(config, "http-query: " + raw)
    fault = config.get("fault")

    def respond(status, body, level=1):
        data = encoded(body, level)
        charset = "utf-8" if level >= 6 else "iso-8859-1"
        head = ("Status: %s\r\nContent-Type: text/plain; charset=%s\r\n"
                "Content-Length: %d\r\n\r\n" % (status, charset, len(data)))
        out.write(head.encode("latin-1"))
        out.flush()
        return data

    if fault == "http_404":
        out.write(respond("404 Not Found", "Not Found\r\n"))
        return
    if fault == "http_500":
        out.write(respond("500 Internal Server Error", "Internal Server Error\r\n"))
        return

    session = Session(config, "http", int(os.environ.get("SERVER_PORT", "0") or 0))
    # Every request carries its own handshake and protocol level.
    hello = fields.get("hello", "").split()
    proto = fields.get("proto", "1")
    step, text = "hello", single("409 No handshake.")
    if hello:
        text = session.hello(hello)
    if text.startswith("200"):
        if not proto.isdigit() or not 1 <= int(proto) <= max_level(config):
            step, text = "proto", single("501 Illegal protocol level.")
        else:
            session.level = int(proto)
            step, text = session.answer(command)
    if (step == "query" and fault == "silent_after_query") or (
            step == "sites" and fault == "silent_at_sites"):
        wait_silently(config)
        return
    text = garbage(config, step, text)
    if step == "sites" and fault == "cut_sites" and text.startswith("210"):
        text = cut_short(text)
    if step == "read" and fault == "reset_in_record" and text.startswith("210"):
        # Announce the whole record, send half of it and end: the answer is cut short.
        data = respond("200 OK", text, session.level)
        out.write(data[: len(data) // 2])
        out.flush()
        return
    body = respond("200 OK", text, session.level)
    pause = int(config.get("pause_ms", 200)) / 1000.0
    for i, piece in enumerate(blocks(config, body)):
        if i:
            time.sleep(pause)
        out.write(piece)
        out.flush()


def run_lighttpd(config_path, port):
    """Writes lighttpd's configuration and document folder beside CONFIG and runs it."""
    config_path = os.path.abspath(config_path)
    base = os.path.join(os.path.dirname(config_path), "http")
    docroot = os.path.join(base, "htdocs")
    os.makedirs(os.path.join(docroot, "~cddb"), exist_ok=True)
    cgi = os.path.join(docroot, "~cddb", "cddb.cgi")
    if not os.path.lexists(cgi):
        os.symlink(os.path.abspath(__file__), cgi)
    conf = os.path.join(base, "lighttpd.conf")

    def quoted(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

    with open(conf, "w", encoding="utf-8") as f:
        f.write('server.modules = ("mod_setenv", "mod_cgi")\n')
        f.write("server.document-root = %s\n" % quoted(docroot))
        f.write('server.bind = "127.0.0.1"\n')
        f.write("server.port = %d\n" % port)
        f.write("server.errorlog = %s\n" % quoted(os.path.join(base, "error.log")))
        f.write("server.stream-response-body = 2\n")
        f.write("server.max-keep-alive-requests = 0\n")
        f.write('mimetype.assign = (".txt" => "text/plain")\n')
        f.write('cgi.assign = (".cgi" => "/usr/bin/python3")\n')
        f.write('setenv.add-environment = ("CDDB_SERVER_CONFIG" => %s)\n' % quoted(config_path))
    os.execv("/usr/sbin/lighttpd", ["lighttpd", "-D", "-f", conf])


def main():
    if "GATEWAY_INTERFACE" in os.environ and "CDDB_SERVER_CONFIG" in os.environ:
        serve_cgi()
    elif len(sys.argv) == 4 and sys.argv[2] == "--http":
        run_lighttpd(sys.argv[1], int(sys.argv[3]))
    elif len(sys.argv) == 2:
        serve_cddbp(sys.argv[1])
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


main()
