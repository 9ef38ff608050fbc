// Disk listing benchmark: lists a folder of 10,000 entries from the fake Disk web
// API over HTTPS on loopback (request, reply, parse into the file provider), taking
// turns with curl fetching the same listing, then parses the same reply alone, and
// prints wall times and peak memory.
//
//   velmora_bench_disklisting [entries=10000] [rounds=5]   (rounds: pairs, at least 5)
//
// The fake service runs in this process, so the listing's peak includes the fake's
// reply; the parse-only peak is the client's own. The parse is timed on a warm heap
// (as a program that lists folder after folder runs it); the same parse right after
// the heap was handed back to the system (malloc_trim) is printed apart. Run
// through scripts/bench-disk-listing.sh (Release build).
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskFiles.h"

#include "../BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Reads a "VmXXX:  123 kB" line of /proc/self/status; 0 when it cannot.
long statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}


} // namespace

int main(int argc, char** argv)
{
    // A private sandbox for the settings, certificates and logs the fake and the
    // client touch.
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 1;
    bench::useSandbox(sandbox.path());

    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(5, atoi(argv[2])) : 5;

    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server(testsupport::FakeServer::Tls::TestCa);
    testsupport::FakeDiskApi api(server);
    testsupport::FakeDiskFiles files(api);
    api.addAccount(QStringLiteral("bench"), QStringLiteral("secret"));
    qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    testsupport::FakeFileTree& tree = files.tree(QStringLiteral("bench"));
    for (int i = 0; i < entries; ++i)
        tree.addFile(QStringLiteral("/big/file %1.dat").arg(i, 6, 10, QLatin1Char('0')), quint64(i) * 1000);

    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "needs curl\n");
        return 2;
    }
    CTvnFsDiskApi disk;
    QByteArray reply;
    long listPeak = 0;
    bool ok = true;
    const bench::Pairs lists = bench::alternate(
        rounds,
        [&] {
            bench::Result r("CTvnDiskApiRequest::List");
            bench::resetPeak();
            QElapsedTimer timer;
            timer.start();
            const int result = CTvnDiskApiRequest::List(QStringLiteral("/big/"), QStringLiteral("bench"),
                                                        QStringLiteral("secret"), &disk, reply);
            r.seconds = double(timer.nsecsElapsed()) / 1e9;
            listPeak = std::max(listPeak, statusKiB("VmHWM:"));
            r.peakKiB = statusKiB("VmHWM:");
            r.ok = result == 200 && disk.GetFileCount() == entries + 1;
            r.note = QStringLiteral("result %1, %2 records").arg(result).arg(disk.GetFileCount());
            return r;
        },
        [&] {
            // The same request: the listing URL with the account's credentials.
            return bench::runProgram("curl", curl,
                                     {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                      QStringLiteral("-u"), QStringLiteral("bench:secret"), QStringLiteral("--cacert"),
                                      QString::fromLocal8Bit(qgetenv("VELMORA_CA_FILE")), QStringLiteral("-o"),
                                      QStringLiteral("/dev/null"), CTvnDiskApiRequest::ListUrl(QStringLiteral("/big/"))});
        });
    ok = ok && lists.ok();

    const QByteArray& bytes = reply;
    // On a warm heap, as folder after folder is listed; then each right after the
    // heap went back to the system.
    const auto parse = [&](bool trimmed, long* growth) {
        CTvnFileProvider provider;
        if (trimmed)
            malloc_trim(0);
        bench::resetPeakKeepHeap();
        const long before = statusKiB("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        ok = ok && CTvnDiskApiRequest::ParseListing(QStringLiteral("/big/"), bytes, &provider) == 200;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (growth)
            *growth = std::max(*growth, statusKiB("VmHWM:") - before);
        return ms;
    };
    parse(false, nullptr); // warms the heap
    std::vector<double> warmMs, trimmedMs;
    long parseGrowth = 0;
    for (int round = 0; round < rounds; ++round)
        warmMs.push_back(parse(false, &parseGrowth));
    for (int round = 0; round < rounds; ++round)
        trimmedMs.push_back(parse(true, nullptr));

    std::printf("Disk listing of %d entries (%lld bytes of reply), %d pairs\n", entries,
                static_cast<long long>(bytes.size()), rounds);
    bench::printPairs("list (HTTPS request + reply + parse), fake in this process", "CTvnDiskApiRequest::List", "curl (no parse)", lists);
    std::printf("  peak resident set during listing:     %ld KiB (fake service included)\n", listPeak);
    std::printf("parse only, warm heap:                  %s\n", qPrintable(bench::spread(std::vector<double>(warmMs), "ms")));
    std::printf("parse only, heap trimmed before each:   %s\n", qPrintable(bench::spread(std::vector<double>(trimmedMs), "ms")));
    std::printf("  peak growth while parsing:            %ld KiB\n", parseGrowth);
    std::printf("  peak resident set of the process:     %ld KiB\n", statusKiB("VmHWM:"));
    return ok ? 0 : 1;
}
