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

#include "../BenchSupport.h"
#include "../FakeDiskService.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    // A private sandbox for the settings, certificates and logs the fake and the
    // client touch.
    const bench::Sandbox sandbox;
    if (!sandbox.isValid())
        return 1;

    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(5, atoi(argv[2])) : 5;

    bench::FakeDiskService service;
    testsupport::FakeFileTree& tree = service.tree();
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
            const bench::Stopwatch timer = bench::Stopwatch::round();
            const int result =
                CTvnDiskApiRequest::List(QStringLiteral("/big/"), service.login, service.password, &disk, reply);
            r.seconds = timer.seconds();
            r.peakKiB = bench::peakKiB();
            listPeak = std::max(listPeak, r.peakKiB);
            r.ok = result == 200 && disk.GetFileCount() == entries + 1;
            r.note = QStringLiteral("result %1, %2 records").arg(result).arg(disk.GetFileCount());
            return r;
        },
        [&] {
            // The same request: the listing URL with the account's credentials.
            return bench::runProgram("curl", curl,
                                     {QStringLiteral("-sS"), QStringLiteral("--http1.0"), QStringLiteral("-f"),
                                      QStringLiteral("-u"), service.login + QLatin1Char(':') + service.password,
                                      QStringLiteral("--cacert"), QString::fromLocal8Bit(qgetenv("VELMORA_CA_FILE")),
                                      QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                      CTvnDiskApiRequest::ListUrl(QStringLiteral("/big/"))});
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
        const long before = bench::statusKiB("VmRSS:");
        const bench::Stopwatch timer;
        ok = ok && CTvnDiskApiRequest::ParseListing(QStringLiteral("/big/"), bytes, &provider) == 200;
        const double ms = timer.ms();
        if (growth)
            *growth = std::max(*growth, bench::peakKiB() - before);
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
    std::printf("  peak resident set of the process:     %ld KiB\n", bench::peakKiB());
    return ok ? 0 : 1;
}
