// Network checks: fetch a page and send a mail with the user's proxy and mail settings.
#include "tools/CtlCommand.h"
#include "tools/CtlShared.h"
#include "tools/CtlText.h"

#include "app/TunoraGlobals.h"
#include "foundation/TunoraSettings.h"
#include "foundation/TunoraUtils.h"
#include "net/HttpProt.h"
#include "net/NetSettings.h"
#include "net/SmtpProt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fetches one URL, either to stdout or to a file given with --out. Exits 0 when the fetch
// succeeded and 1 when it failed.
int HttpGet(const std::vector<std::string>& args) {
    std::string url, out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out") {
            // The pre-increment consumes the file name that follows --out.
            if (++i >= args.size())
                throw ECtlUsage("--out needs a file name");
            out = args[i];
        } else if (args[i].rfind("--", 0) == 0) {
            throw ECtlUsage("unknown option " + args[i]);
        } else if (url.empty()) {
            url = args[i];
        } else {
            throw ECtlUsage("only one URL");
        }
    }
    if (url.empty())
        throw ECtlUsage("no URL given");
    // Sockets deliver their events through the thread's Qt event loop.
    const TCtlApplication application;
    THttpCli http;
    http.URL = url;
    ApplyProxySettings(http, *RegSettings);
    http.Timeout = NetworkTimeout(*RegSettings);
    // The document goes to a temporary file beside FILE that replaces it only when the whole
    // document arrived: a failed fetch leaves FILE as it was.
    std::string temp;
    std::ofstream file;
    if (!out.empty()) {
        // mkstemp replaces the XXXXXX with unique characters and creates the file open and private
        // to the user.
        temp = out + ".XXXXXX";
        const int fd = ::mkstemp(temp.data());
        if (fd < 0)
            throw ECtlFailure("cannot write " + out + " (" + std::strerror(errno) + ")");
        // umask can only be read by setting it, so it is set to 0 and at once restored. fchmod
        // then gives the file 0666 minus the mask, like a normally created file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        ::close(fd);
        // Reopened by name as a binary stream, starting empty.
        file.open(temp, std::ios::binary | std::ios::trunc);
        if (!file) {
            ::unlink(temp.c_str());
            throw ECtlFailure("cannot write " + out);
        }
        http.RcvdStream = &file;
    } else {
        http.RcvdStream = &CtlRawOut(); // the document's bytes as they came
    }
    // Get writes the body into RcvdStream as it arrives.
    const bool fetched = http.Get();
    // Flushing stdout before the status line keeps the body and the status apart on a shared
    // terminal.
    std::cout.flush();
    std::cerr << http.StatusCode() << " " << PrintableText(http.ReasonPhrase()) << "\n";
    if (!out.empty()) {
        file.close();
        // A failed stream catches write errors. A failed fetch exits 1 without an exception, while
        // a failed write after a good fetch is reported as a failure.
        if (!fetched || !file) {
            ::unlink(temp.c_str());
            if (fetched)
                throw ECtlFailure("cannot write " + out);
            return 1;
        }
        // The rename puts the complete file in place of FILE in one step.
        if (std::rename(temp.c_str(), out.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            throw ECtlFailure("cannot write " + out + " (" + std::strerror(error) + ")");
        }
        return 0;
    }
    return fetched ? 0 : 1;
}

// The sender and the server default to the mail settings, and the port defaults to the service
// name "smtp".
int Mail(const std::vector<std::string>& args) {
    TStringList to, attach;
    std::string from = RegSettings->Read(Setting::MailAddress);
    std::string server = RegSettings->Read(Setting::MailSMTPServer);
    std::string subject, port = "smtp";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--attach") {
            // --attach takes every following argument up to the next one starting with "--". For
            // example, "--attach a b --to x" attaches a and b.
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
                attach.push_back(args[++i]);
            continue;
        }
        if (option != "--to" && option != "--from" && option != "--subject" &&
            option != "--server" && option != "--port")
            throw ECtlUsage("unknown argument " + option);
        // OptionValue consumes the value. --to may be repeated, and each one adds a recipient.
        const std::string& value = OptionValue(args, i);
        if (option == "--to")
            to.push_back(value);
        else if (option == "--from")
            from = value;
        else if (option == "--subject")
            subject = CtlArgText(value);
        else if (option == "--server")
            server = value;
        else
            port = value;
    }
    if (to.empty())
        throw ECtlUsage("no recipient: give --to ADDR");
    if (server.empty())
        throw ECtlFailure("no mail server: give --server or set \"MailSMTPServer\"");

    // The whole of standard input is read before connecting. A trailing CR is dropped, so CRLF
    // input gives the same lines as LF input.
    TStringList lines;
    for (std::string line; std::getline(std::cin, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // Sockets deliver their events through the thread's Qt event loop.
    const TCtlApplication application;
    TSyncSmtpCli smtp;
    smtp.Host = server;
    smtp.Port = port;
    smtp.FromName = from;
    smtp.HdrFrom = from;
    smtp.RcptName = to;
    std::string hdrTo;
    for (const std::string& address : to)
        hdrTo += (hdrTo.empty() ? "" : ", ") + address;
    smtp.HdrTo = hdrTo;
    smtp.HdrSubject = subject;
    smtp.Timeout = NetworkTimeout(*RegSettings);
    smtp.Username = Trim(RegSettings->Read(Setting::MailSMTPUsername));
    smtp.Password = UnscrambleText(RegSettings->Read(Setting::MailSMTPPassword));
    try {
        smtp.SetEmailFiles(attach);
    } catch (const SmtpException& e) {
        throw ECtlFailure(PrintableText(e.what()));
    }
    // Line numbers start at 1. With 2 lines, calls 1 and 2 supply text and call 3 sets more to
    // false.
    smtp.OnGetData = [&lines](TCustomSmtpClient*, int lineNum, std::string& line, int, bool& more) {
        more = lineNum <= int(lines.size());
        if (more)
            line = lines[lineNum - 1];
    };
    if (!smtp.OpenSync())
        throw ECtlFailure(PrintableText(smtp.ErrorMessage()));
    if (!smtp.MailSync()) {
        // The message is copied before QuitSync, which is still sent after a failed mail.
        const std::string failure = PrintableText(smtp.ErrorMessage());
        smtp.QuitSync();
        throw ECtlFailure(failure);
    }
    smtp.QuitSync();
    return 0;
}

} // namespace

// Registers "http-get" with its usage line, its help text and HttpGet as the handler.
TUNORACTL_COMMAND("http-get", "http-get URL [--out FILE]",
                  "fetch URL with the proxy settings; status and reason on stderr", HttpGet);

// Registers "mail" with its usage line, its help text and Mail as the handler.
TUNORACTL_COMMAND("mail",
                  "mail --to ADDR [--from ADDR] [--subject TEXT] [--server HOST] [--port PORT] "
                  "[--attach FILE...]",
                  "send standard input as a mail through the mail settings", Mail);
