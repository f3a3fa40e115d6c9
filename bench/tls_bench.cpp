// HTTPS download with `tunoractl http-get` against curl from the same local TLS server (openssl
// s_server serving a 100 MB file, with a certificate authority made here and trusted by both),
// whole process against whole process, and the
// MusicBrainz disc identifier of 100,000 tables of contents against libdiscid.
#include "cddb/MusicBrainzDiscID.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <discid/discid.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "BenchSupport.h"

namespace {

using bench::Clock;
using bench::Seconds;
// 100 MiB. It is used both to write big.bin, as 100 whole chunks of 1 MiB, and to compute the
// bytes-processed figure.
constexpr int64_t DownloadSize = 100LL * 1024 * 1024;

// True only when openssl finishes within 60 s in dir and exits with code 0; a timeout counts as
// failure.
bool Openssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start("/usr/bin/openssl", args);
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

// First makes a certificate authority, then a server key and request, then signs the request with
// the authority's key. The order matters because the last step reads ca.pem and ca.key. The server
// certificate names localhost, so the URL must use that name. SSL_CERT_FILE is set in this
// process's environment, which the started children inherit; curl also gets the authority through
// --cacert.
void BM_HttpsDownload100MB(benchmark::State& state) {
    QTemporaryDir dir;
    const QString d = dir.path();
    const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
    // Written before the signing step, which reads it through -extfile to give the certificate its
    // subjectAltName.
    std::ofstream(d.toStdString() + "/ext") << "subjectAltName=DNS:localhost\n";
    if (!Openssl(d, QStringList{"req", "-x509"} + key +
                        QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                    "/CN=Bench CA"}) ||
        !Openssl(d,
                 QStringList{"req"} + key +
                     QStringList{"-keyout", "s.key", "-out", "s.csr", "-subj", "/CN=localhost"}) ||
        !Openssl(d, {"x509", "-req", "-in", "s.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                     "-CAcreateserial", "-out", "s.pem", "-days", "2", "-extfile", "ext"})) {
        state.SkipWithError("openssl could not make the certificates");
        return;
    }
    {
        // The stream closes at the end of this block, so the file is complete on disk before the
        // server starts.
        std::ofstream big(d.toStdString() + "/big.bin", std::ios::binary);
        const std::string chunk(1 << 20, 'x');
        for (int64_t i = 0; i < DownloadSize / int64_t(chunk.size()); ++i)
            big << chunk;
    }
    ::setenv("SSL_CERT_FILE", (d + "/ca.pem").toStdString().c_str(), 1);
    const int port = bench::FreePort();
    QProcess server;
    server.setWorkingDirectory(d);
    // With -WWW, s_server answers a request with the named file, found relative to its working
    // directory; that is why the working directory is set to d.
    server.start("/usr/bin/openssl",
                 {"s_server", "-quiet", "-WWW", "-accept", QString("127.0.0.1:%1").arg(port),
                  "-cert", "s.pem", "-key", "s.key"});
    server.waitForStarted();
    // waitForStarted only means the process has launched, so the second of waiting gives the
    // server time to begin accepting.
    QThread::msleep(1000);
    const QString url = QString("https://localhost:%1/big.bin").arg(port);
    // Whole process against whole process: `tunoractl http-get` and curl, each writing the
    // document to /dev/null, taking turns with the other one starting every second round.
    const QString tunoractl = TUNORACTL_EXE;
    // Times the whole child process, start-up included, with its output thrown away. It returns -1
    // after 300 s without finishing, on a crash or on a nonzero exit code.
    const auto run = [&](const QString& program, const QStringList& args) {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const auto start = Clock::now();
        process.start(program, args);
        const bool ok = process.waitForFinished(300000) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        return ok ? Seconds(Clock::now() - start) : -1.0;
    };
    double ours = 0, theirs = 0;
    std::vector<double> ratios;
    // round decides which side goes first. In round 0, side 0 runs tunoractl; in round 1, side 0
    // runs curl, because (0+1)%2 is 1.
    int round = 0;
    for (auto _ : state) {
        double elapsed = 0, curl = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side + round) % 2 == 0)
                elapsed = run(tunoractl, {"--home", d, "http-get", url});
            else
                curl = run("curl", {"-s", "-f", "-o", "/dev/null", "--cacert", d + "/ca.pem", url});
        }
        ++round;
        // Ends the rounds, while the counters below still report the rounds that succeeded.
        if (elapsed < 0 || curl < 0) {
            state.SkipWithError(elapsed < 0 ? "tunoractl http-get failed" : "curl failed");
            break;
        }
        // The manual time is tunoractl's alone; curl shows only in the ratios and totals.
        state.SetIterationTime(elapsed);
        ours += elapsed;
        theirs += curl;
        // Above 1 means tunoractl was faster: curl 2.0 s against 1.6 s gives 1.25.
        ratios.push_back(curl / elapsed);
    }
    server.terminate();
    server.waitForFinished(3000);
    // After sorting, front, back and the element at size/2 give min, max and median; with five
    // rounds the median is element 2.
    std::sort(ratios.begin(), ratios.end());
    state.SetBytesProcessed(state.iterations() * DownloadSize);
    // Throughput relative to curl's (above 1: faster than curl), over all runs and per run.
    state.counters["throughput_vs_curl"] = theirs / ours;
    // Empty when the first round already failed.
    if (!ratios.empty()) {
        state.counters["ratio_min"] = ratios.front();
        state.counters["ratio_median"] = ratios[ratios.size() / 2];
        state.counters["ratio_max"] = ratios.back();
    }
}
BENCHMARK(BM_HttpsDownload100MB)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The fixed seed gives the same tables on every run. Each disc has 1 to 30 tracks, and each step
// between starts lies between 4000 and 359000/tracks, which is at least 11966 for 30 tracks. The
// lead-out therefore stays at or below 359150.
std::vector<TMusicBrainzToc> Tocs(int count) {
    std::mt19937 random(7);
    std::vector<TMusicBrainzToc> tocs;
    for (int i = 0; i < count; ++i) {
        const int tracks = std::uniform_int_distribution<int>(1, 30)(random);
        std::vector<std::int32_t> starts;
        std::int32_t at = 150;
        for (int t = 0; t < tracks; ++t) {
            starts.push_back(at);
            // at most 80 minutes, which libdiscid takes
            at += std::uniform_int_distribution<std::int32_t>(4000, 359000 / tracks)(random);
        }
        // at, after the last step, becomes the lead-out.
        tocs.push_back(*MusicBrainzTocOf(starts, {}, at));
    }
    return tocs;
}

// 100,000 disc identifiers, ours and libdiscid's alternately, five rounds each.
void BM_DiscIds100k(benchmark::State& state) {
    // Built once, outside the timed passes.
    const std::vector<TMusicBrainzToc> tocs = Tocs(100000);
    DiscId* disc = discid_new();
    std::vector<double> ratios;
    double ours = 0, theirs = 0;
    // Adds up the lengths of all identifiers; DoNotOptimize keeps both loops of calls from being
    // dropped.
    std::size_t sink = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (const auto& toc : tocs)
            sink += MusicBrainzDiscID(toc).size();
        const double mine = Seconds(Clock::now() - start);
        start = Clock::now();
        for (const auto& toc : tocs) {
            // libdiscid wants the lead-out at index 0 and the track starts from index 1; the 100
            // slots hold 30 tracks with room to spare, and the unused slots stay zero.
            int offsets[100] = {};
            offsets[0] = toc.LeadOut;
            for (std::size_t i = 0; i < toc.Offsets.size(); ++i)
                offsets[1 + i] = toc.Offsets[i];
            if (!discid_put(disc, toc.FirstTrack, toc.LastTrack, offsets)) {
                state.SkipWithError(discid_get_error_msg(disc));
                break;
            }
            sink += std::string(discid_get_id(disc)).size();
        }
        const double reference = Seconds(Clock::now() - start);
        // Only our pass counts as iteration time; reference/mine above 1 means faster than
        // libdiscid.
        state.SetIterationTime(mine);
        ours += mine;
        theirs += reference;
        ratios.push_back(reference / mine);
    }
    discid_free(disc);
    benchmark::DoNotOptimize(sink);
    std::sort(ratios.begin(), ratios.end());
    // Speed relative to libdiscid's (above 1: faster).
    state.counters["speed_vs_libdiscid"] = theirs / ours;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
}
BENCHMARK(BM_DiscIds100k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
