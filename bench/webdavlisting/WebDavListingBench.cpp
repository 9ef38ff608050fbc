// WebDAV listing benchmark: lists folders of 10,000 and 100,000 entries served by a
// real Apache mod_dav on loopback through CTvnFileSystemService::_LIST (remember
// flag off, on a StoppableThread: request, reply, parse into the file provider),
// beside curl's raw PROPFIND of the same folder with the same body, and prints the
// median wall time and the peak memory of each. Run through
// scripts/bench-webdav-listing.sh (Release build).
//
//   velmora_bench_webdavlisting [--entries 10000,100000] [--rounds 3] [--qthread]
//
// --qthread lists on a QThread instead (a thread with a Qt event loop), to compare.
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/TvnFsWebDav.h"
#include "platform/StoppableThread.h"
#include "support/ApacheDav.h"

#include "../BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>


namespace {


struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
    QString note;
};

// curl's raw PROPFIND of `url` with the listing's own body (no shell).
Run curlPropfind(const ApacheDav& dav, const QString& url)
{
    Run run;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        run.note = QStringLiteral("curl is not installed");
        return run;
    }
    const bench::Result result = bench::runProgram(
        "curl", curl,
        {QStringLiteral("-sS"), QStringLiteral("-f"), QStringLiteral("-X"), QStringLiteral("PROPFIND"),
         QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-H"), QStringLiteral("Content-Type: text/xml"),
         QStringLiteral("--data-binary"), CTvnFsWebDav::PROPFIND_BODY, QStringLiteral("-u"),
         dav.user() + QLatin1Char(':') + dav.password(), QStringLiteral("-o"), QStringLiteral("/dev/null"), url});
    run.seconds = result.seconds;
    run.peakKiB = result.peakKiB;
    run.ok = result.ok;
    run.note = result.note;
    return run;
}

// The listing through the service on a StoppableThread (or a QThread); the
// process's peak over it.
Run serviceList(const CTvnNode& node, const QString& path, int expectedCount, bool onQThread)
{
    Run run;
    bench::resetPeak();
    int result = 0;
    int count = 0;
    double seconds = 0;
    const auto body = [&] {
        CTvnFileSystemService service;
        QElapsedTimer timer;
        timer.start();
        result = service._LIST(path, &node, false);
        seconds = double(timer.nsecsElapsed()) / 1e9;
        count = service.getTvnFileProvider()->GetFileCount();
    };
    if (onQThread) {
        std::unique_ptr<QThread> thread(QThread::create(body));
        thread->start();
        thread->wait();
    } else {
        platform::StoppableThread thread(QStringLiteral("listing bench"));
        thread.start([&](const platform::StopToken&) { body(); });
        thread.stop(platform::StoppableThread::Infinite);
    }
    run.seconds = seconds;
    run.peakKiB = bench::peakKiB();
    run.ok = result == 200 && count == expectedCount;
    run.note = QStringLiteral("result %1, %2 records").arg(result).arg(count);
    return run;
}

bool makeFolder(const QString& dir, int entries)
{
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < entries; ++i) {
        QFile file(dir + QStringLiteral("/entry %1.txt").arg(i, 6, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
    }
    return true;
}

void print(const char* name, int entries, const std::vector<Run>& runs)
{
    std::vector<double> seconds;
    long peak = 0;
    bool ok = !runs.empty();
    for (const Run& run : runs) {
        seconds.push_back(run.seconds);
        peak = std::max(peak, run.peakKiB);
        ok = ok && run.ok;
    }
    std::printf("%-22s %7d entries %8.3f s median %9.1f MiB peak RSS   %s%s\n", name, entries, bench::median(seconds),
                double(peak) / 1024.0, ok ? "" : "FAILED ", runs.empty() ? "" : qPrintable(runs.back().note));
}

} // namespace

int main(int argc, char** argv)
{
    // A private sandbox for the settings, database and logs the client touches.
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 1;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, sandbox.path().toLocal8Bit());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);

    QCoreApplication app(argc, argv);
    std::vector<int> sizes{10000, 100000};
    int rounds = 3;
    const QStringList args = app.arguments();
    const bool onQThread = args.contains(QStringLiteral("--qthread"));
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--entries")) {
            sizes.clear();
            for (const QString& size : args[++i].split(QLatin1Char(',')))
                sizes.push_back(std::max(1, size.toInt()));
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = std::max(1, args[++i].toInt());
        }
    }

    ApacheDav dav;
    if (!dav.start()) {
        std::fprintf(stderr, "cannot start Apache: %s\n", qPrintable(dav.error()));
        return 1;
    }
    const QString dir = dav.nodeDir(QStringLiteral("dav"));
    std::printf("preparing folders...\n");
    for (const int entries : sizes) {
        if (!makeFolder(dir + QStringLiteral("/list%1").arg(entries), entries)) {
            std::fprintf(stderr, "cannot write the folder of %d entries\n", entries);
            return 1;
        }
    }
    dav.shareWithServer();

    // A WebDAV device node on the server (node name "dav", so its folders are /dav/...).
    const CTvnNode node(1, 6, dav.baseUrl(), QStringLiteral("dav"), dav.user(), dav.password(), QStringLiteral("/"),
                        QStringLiteral("/Sync/"), QStringLiteral("bench"), 0, 4, 48, 48, 0, 0, 0, 0);
    std::printf("WebDAV listing, Apache mod_dav on port %u, %d rounds (median), listing on a %s\n", dav.port(), rounds,
                onQThread ? "QThread" : "StoppableThread");
    std::printf("process baseline: %.1f MiB peak RSS\n", double(bench::peakKiB()) / 1024.0);

    bool ok = true;
    for (const int entries : sizes) {
        const QString path = QStringLiteral("/list%1/").arg(entries);
        const QString url = CTvnFileSystemService::WebDavAddress(&node, path);
        std::vector<Run> curlRuns, serviceRuns;
        curlPropfind(dav, url); // warms the server's caches
        for (int round = 0; round < rounds; ++round) {
            curlRuns.push_back(curlPropfind(dav, url));
            serviceRuns.push_back(serviceList(node, path, entries + 1, onQThread));
        }
        print("curl PROPFIND", entries, curlRuns);
        print("_LIST (service)", entries, serviceRuns);
        std::vector<double> c, s;
        for (const Run& run : curlRuns)
            c.push_back(run.seconds);
        for (const Run& run : serviceRuns)
            s.push_back(run.seconds);
        std::printf("%-22s %7d entries %8.2f x curl\n", "ratio", entries, bench::median(c) > 0 ? bench::median(s) / bench::median(c) : 0.0);
        for (const Run& run : curlRuns)
            ok = ok && run.ok;
        for (const Run& run : serviceRuns)
            ok = ok && run.ok;
    }
    dav.stop();
    return ok ? 0 : 1;
}
