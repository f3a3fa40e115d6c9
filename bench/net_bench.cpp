// Network throughput: a 200 MB download with `tunoractl http-get` against curl from the same
// local server, and 1,000 short mails in one SMTP session to aiosmtpd against Python's smtplib.
// Each comparison repeats at least five times, the two sides taking turns, and reports the
// ratios (Tunora's time / the reference's) as min/median/max.
#include "BenchSupport.h"
#include "net/HttpProt.h"
#include "net/SmtpProt.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <streambuf>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using bench::Clock;
using bench::Seconds;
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

// Repetitions of each comparison (TUNORA_BENCH_REPEATS, at least 5): the two sides take
// turns, each repetition starting with the other one.
int Repeats() {
    const char* text = std::getenv("TUNORA_BENCH_REPEATS");
    return std::max(5, text ? std::atoi(text) : 5);
}

// `tunoractl http-get URL` against `curl -s -o /dev/null URL`, whole process against whole
// process, both writing the document to /dev/null: wall time and the processor time of all
// their threads.
void BM_Download200MB(benchmark::State& state) {
    TBulkServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port) + "/bulk";
    QTemporaryDir home;
    const std::vector<std::string> ours = {TUNORACTL_EXE, "--home", home.path().toStdString(),
                                           "http-get", url};
    const std::vector<std::string> curl = {"curl", "-s", "-o", "/dev/null", url};
    const std::string check = home.path().toStdString() + "/check";
    // Once each unmeasured: the first run of tunoractl installs its settings; both read
    // their program files into the cache.
    if (bench::RunChild(ours, check.c_str()).Status != 0 || bench::RunChild(curl).Status != 0 ||
        QFileInfo(QString::fromStdString(check)).size() != DownloadSize) {
        state.SkipWithError("the first downloads failed");
        return;
    }
    std::vector<double> wall, cpu;
    for (auto _ : state) {
        for (int i = 0; i < Repeats(); ++i) {
            bench::TChildRun a, b;
            if (i % 2 == 0) {
                a = bench::RunChild(ours);
                b = bench::RunChild(curl);
            } else {
                b = bench::RunChild(curl);
                a = bench::RunChild(ours);
            }
            if (a.Status != 0 || b.Status != 0) {
                state.SkipWithError("a download failed");
                return;
            }
            wall.push_back(a.Wall / b.Wall);
            cpu.push_back(a.Cpu / b.Cpu);
            std::printf("  download %d: tunoractl %.3f s (CPU %.3f s), curl %.3f s (CPU %.3f s)\n",
                        i + 1, a.Wall, a.Cpu, b.Wall, b.Cpu);
        }
        state.SetIterationTime(1);
    }
    const bench::TSpread w = bench::Spread(wall), c = bench::Spread(cpu);
    std::printf("200 MB, tunoractl http-get / curl, min/median/max: wall %s, CPU %s "
                "(target <= 1.05)\n",
                bench::SpreadText(w).c_str(), bench::SpreadText(c).c_str());
    state.counters["wall_ratio_min"] = w.Min;
    state.counters["wall_ratio_median"] = w.Median;
    state.counters["wall_ratio_max"] = w.Max;
    state.counters["cpu_ratio_median"] = c.Median;
}
BENCHMARK(BM_Download200MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// 1,000 short mails in one session: THttpCli's sibling TSyncSmtpCli in this process against
// Python's smtplib in its own, each timed from its first mail to its last (in-process against
// in-process), on aiosmtpd discarding the mails; once with the server as shipped and once
// offering PIPELINING (bench/smtp_sink.py).
void ThousandMails(benchmark::State& state, bool pipelining) {
    constexpr int Mails = 1000;
    const int port = bench::FreePort();
    QProcess server;
    server.start("/usr/bin/python3",
                 {QString::fromStdString(std::string(TUNORA_SOURCE_DIR) + "/bench/smtp_sink.py"),
                  QString::number(port), pipelining ? "1" : "0"});
    server.waitForStarted();
    if (!server.waitForReadyRead(10000)) {
        state.SkipWithError("no SMTP server");
        return;
    }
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
    const auto ours = [&]() -> double {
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
        if (!smtp.OpenSync())
            return -1;
        const auto start = Clock::now();
        for (int i = 0; i < Mails; ++i) {
            smtp.HdrSubject = "mail " + std::to_string(i);
            if (!smtp.MailSync())
                return -1;
        }
        const double elapsed = Seconds(Clock::now() - start);
        smtp.QuitSync();
        return elapsed;
    };
    const auto theirs = [&]() -> double {
        QProcess python;
        python.start("/usr/bin/python3", {"-c", script});
        python.waitForFinished(120000);
        bool ok = false;
        const double seconds = python.readAllStandardOutput().trimmed().toDouble(&ok);
        return ok ? seconds : -1;
    };
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int i = 0; i < Repeats(); ++i) {
            double a, b;
            if (i % 2 == 0) {
                a = ours();
                b = theirs();
            } else {
                b = theirs();
                a = ours();
            }
            if (a <= 0 || b <= 0) {
                state.SkipWithError("a session failed");
                return;
            }
            ratios.push_back(a / b);
            std::printf("  %d mails%s %d: TSyncSmtpCli %.3f s, smtplib %.3f s\n", Mails,
                        pipelining ? " (PIPELINING)" : "", i + 1, a, b);
        }
        state.SetIterationTime(1);
    }
    server.terminate();
    server.waitForFinished(3000);
    const bench::TSpread r = bench::Spread(ratios);
    std::printf("%d mails%s, TSyncSmtpCli / smtplib time, min/median/max: %s (target <= 1.0)\n",
                Mails, pipelining ? " on a server offering PIPELINING" : "",
                bench::SpreadText(r).c_str());
    state.counters["ratio_min"] = r.Min;
    state.counters["ratio_median"] = r.Median;
    state.counters["ratio_max"] = r.Max;
}
void BM_ThousandMails(benchmark::State& state) {
    ThousandMails(state, false);
}
void BM_ThousandMailsPipelining(benchmark::State& state) {
    ThousandMails(state, true);
}
BENCHMARK(BM_ThousandMails)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThousandMailsPipelining)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
