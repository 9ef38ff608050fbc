// Disk listing benchmark: lists a folder of 10,000 entries from the fake Disk web
// API over HTTPS on loopback (request, reply, parse into the file provider), then
// parses the same reply alone, and prints wall times and peak memory.
//
//   velmora_bench_disklisting [entries=10000] [rounds=5]
//
// The fake service runs in this process, so the listing's peak includes the fake's
// reply; the parse-only peak is the client's own. Run a Release build for figures.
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
#include <QTemporaryDir>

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
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;

    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server(testsupport::FakeServer::Tls::TestCa);
    testsupport::FakeDiskApi api(server);
    testsupport::FakeDiskFiles files(api);
    api.addAccount(QStringLiteral("bench"), QStringLiteral("secret"));
    qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    testsupport::FakeFileTree& tree = files.tree(QStringLiteral("bench"));
    for (int i = 0; i < entries; ++i)
        tree.addFile(QStringLiteral("/big/file %1.dat").arg(i, 6, 10, QLatin1Char('0')), quint64(i) * 1000);

    CTvnFsDiskApi disk;
    QString reply;
    std::vector<double> listMs;
    long listPeak = 0;
    for (int round = 0; round < rounds; ++round) {
        bench::resetPeak();
        QElapsedTimer timer;
        timer.start();
        const int result = CTvnDiskApiRequest::List(QStringLiteral("/big/"), QStringLiteral("bench"),
                                                    QStringLiteral("secret"), &disk, reply);
        listMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        listPeak = std::max(listPeak, statusKiB("VmHWM:"));
        if (result != 200 || disk.GetFileCount() != entries + 1) {
            std::fprintf(stderr, "listing failed: %d, %d records\n", result, disk.GetFileCount());
            return 1;
        }
    }

    std::vector<double> parseMs;
    long parseGrowth = 0;
    for (int round = 0; round < rounds; ++round) {
        CTvnFileProvider provider;
        bench::resetPeak();
        const long before = statusKiB("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        CTvnDiskApiRequest::ParseListing(QStringLiteral("/big/"), reply, &provider);
        parseMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        parseGrowth = std::max(parseGrowth, statusKiB("VmHWM:") - before);
    }

    std::printf("Disk listing of %d entries (%lld bytes of reply), %d rounds\n", entries,
                static_cast<long long>(reply.toUtf8().size()), rounds);
    std::printf("  list (HTTPS request + reply + parse): median %.1f ms, first %.1f ms\n", bench::median(listMs), listMs.front());
    std::printf("  parse only:                           median %.1f ms\n", bench::median(parseMs));
    std::printf("  peak resident set during listing:     %ld KiB (fake service included)\n", listPeak);
    std::printf("  peak growth while parsing:            %ld KiB\n", parseGrowth);
    std::printf("  peak resident set of the process:     %ld KiB\n", statusKiB("VmHWM:"));
    return 0;
}
