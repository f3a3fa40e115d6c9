// Network throughput: a 200 MB download with THttpCli against curl from the same local server,
// and 1,000 short mails in one SMTP session to aiosmtpd against Python's smtplib.
#include "BenchSupport.h"
#include "net/HttpProt.h"
#include "net/SmtpProt.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <streambuf>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using bench::Clock;
using bench::Seconds;
using bench::TCountingBuf;
constexpr int64_t DownloadSize = 200LL * 1024 * 1024;

// A plain blocking HTTP/1.0 server answering every request with DownloadSize bytes.
class TBulkServer {
public:
    TBulkServer() {
        m_listener = bench::BindLoopback(Port);
        ::listen(m_listener, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TBulkServer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    int Port = 0;

private:
    void Serve() {
        std::string chunk(256 * 1024, 'x');
        while (!m_stop) {
            const int peer = ::accept(m_listener, nullptr, nullptr);
            if (peer < 0)
                return;
            char request[4096];
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(peer, request, sizeof request, 0);
                if (got <= 0)
                    break;
                head.append(request, got);
            }
            const std::string header =
                "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: " +
                std::to_string(DownloadSize) + "\r\n\r\n";
            ::send(peer, header.data(), header.size(), MSG_NOSIGNAL);
            for (int64_t left = DownloadSize; left > 0;) {
                const ssize_t sent =
                    ::send(peer, chunk.data(), std::min<int64_t>(left, chunk.size()), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                left -= sent;
            }
            ::close(peer);
        }
    }
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_Download200MB(benchmark::State& state) {
    TBulkServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port) + "/bulk";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        TCountingBuf counter;
        std::ostream sink(&counter);
        THttpCli http;
        http.URL = url;
        http.RcvdStream = &sink;
        http.Timeout = 120;
        const auto start = Clock::now();
        http.Get();
        const double elapsed = Seconds(Clock::now() - start);
        if (counter.Count != DownloadSize) {
            state.SkipWithError("short download");
            return;
        }
        state.SetIterationTime(elapsed);
        ours += elapsed;

        const auto curlStart = Clock::now();
        const int status =
            QProcess::execute("curl", {"-s", "-o", "/dev/null", QString::fromStdString(url)});
        theirs += Seconds(Clock::now() - curlStart);
        if (status != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * DownloadSize);
    // Throughput relative to curl's: above 1 is faster than curl.
    state.counters["throughput_vs_curl"] = theirs / ours;
    state.counters["curl_MBps"] = double(state.iterations() * DownloadSize) / theirs / 1e6;
}
BENCHMARK(BM_Download200MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ThousandMails(benchmark::State& state) {
    constexpr int Mails = 1000;
    const int port = bench::FreePort();
    QProcess server;
    server.start("/usr/bin/aiosmtpd",
                 {"-n", "-l", QString("127.0.0.1:%1").arg(port), "-c", "aiosmtpd.handlers.Sink"});
    server.waitForStarted();
    QThread::msleep(1500);
    // The reference: Python's smtplib sending the same mails in one session.
    const QString script = QString(R"(
import smtplib, time
s = smtplib.SMTP("127.0.0.1", %1)
s.helo("bench")
start = time.monotonic()
for i in range(%2):
    s.sendmail("a@example.org", ["b@example.org"], "From: a@example.org\r\nTo: b@example.org\r\nSubject: mail %d\r\n\r\nline one\r\nline two\r\n" % i)
print(time.monotonic() - start)
s.quit()
)")
                               .arg(port)
                               .arg(Mails);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        TSyncSmtpCli smtp;
        smtp.Host = "127.0.0.1";
        smtp.Port = std::to_string(port);
        smtp.SignOn = "bench";
        smtp.FromName = "a@example.org";
        smtp.RcptName = {"b@example.org"};
        smtp.HdrFrom = "a@example.org";
        smtp.HdrTo = "b@example.org";
        smtp.Timeout = 30;
        smtp.OnGetData = [](TCustomSmtpClient*, int lineNum, std::string& line, int, bool& more) {
            more = lineNum <= 2;
            line = lineNum == 1 ? "line one" : "line two";
        };
        if (!smtp.OpenSync()) {
            state.SkipWithError("no SMTP server");
            return;
        }
        const auto start = Clock::now();
        for (int i = 0; i < Mails; ++i) {
            smtp.HdrSubject = "mail " + std::to_string(i);
            if (!smtp.MailSync()) {
                state.SkipWithError(smtp.ErrorMessage().c_str());
                return;
            }
        }
        const double elapsed = Seconds(Clock::now() - start);
        smtp.QuitSync();
        state.SetIterationTime(elapsed);
        ours += elapsed;

        QProcess python;
        python.start("/usr/bin/python3", {"-c", script});
        python.waitForFinished(120000);
        theirs += python.readAllStandardOutput().trimmed().toDouble();
    }
    server.terminate();
    server.waitForFinished(3000);
    state.counters["mails_per_second"] = double(state.iterations() * Mails) / ours;
    state.counters["rate_vs_smtplib"] = theirs / ours;
}
BENCHMARK(BM_ThousandMails)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
