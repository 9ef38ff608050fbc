// WebDAV listing benchmark: lists folders of 10,000 and 100,000 entries served by a
// real Apache mod_dav on loopback through CTvnFileSystemService::_LIST (on a
// StoppableThread: request, reply, parse into the file provider), taking turns with
// curl's raw PROPFIND of the same folder with the same body, and prints each side's
// median wall time and peak memory and the median ratio with its spread. Then the
// same listing with the remember flag on (the reply also goes to the listing cache)
// and through _LIST_CACHE (the cached listing read back, and the fresh one), each
// with its peak memory and the PROPFIND requests the server answered per listing
// (from its access log: one each once the server's Basic challenge is known). Run
// through scripts/bench-webdav-listing.sh (Release build).
//
//   velmora_bench_webdavlisting [--entries 10000,100000] [--rounds 5] [--qthread]
//
// --qthread lists on a QThread instead (a thread with a Qt event loop), to compare.
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/TvnFsWebDav.h"
#include "core/remotefs/ITvnFsRequestExternalCallback.h"
#include "platform/CompletionQueue.h"
#include "platform/Event.h"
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

// Signals an event when an asynchronous listing ends.
class Done : public ITvnFsRequestExternalCallback {
public:
    void OnTvnFsRequestSuccess() override { finish(200); }
    void OnTvnFsRequestError(int status) override { finish(status); }
    platform::Event event{platform::Event::ManualReset};
    int status = 0;

private:
    void finish(int result)
    {
        status = result;
        event.set();
    }
};

enum class Mode { List, Remember, ListCache };

// The listing through the service on a StoppableThread (or a QThread); the
// process's peak over it. ListCache: the cached listing parsed, and the fresh one
// sent and waited for (the thread pumping its completions).
Run serviceList(const CTvnNode& node, const QString& path, int expectedCount, bool onQThread, Mode mode)
{
    Run run;
    bench::resetPeak();
    int result = 0;
    int count = 0;
    int cached = -1;
    double seconds = 0;
    const auto body = [&] {
        CTvnFileSystemService service;
        QElapsedTimer timer;
        timer.start();
        if (mode == Mode::ListCache) {
            std::unique_ptr<CTvnFileProvider> provider;
            Done done;
            result = service._LIST_CACHE(path, &node, &provider, &done);
            cached = provider ? provider->GetFileCount() : 0;
            provider.reset();
            if (result == 200 && platform::CompletionQueue::pumpUntil(done.event, std::chrono::seconds(60)))
                result = done.status;
        } else {
            result = service._LIST(path, &node, mode == Mode::Remember);
        }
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
    run.ok = result == 200 && count == expectedCount && (mode != Mode::ListCache || cached == expectedCount);
    run.note = QStringLiteral("result %1, %2 records").arg(result).arg(count);
    if (mode == Mode::ListCache)
        run.note += QStringLiteral(", %1 cached").arg(cached);
    return run;
}

int propfinds(const ApacheDav& dav)
{
    return int(dav.requests().filter(QStringLiteral("PROPFIND ")).size());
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

bench::Result asResult(const char* name, const Run& run)
{
    bench::Result r(name);
    r.seconds = run.seconds;
    r.peakKiB = run.peakKiB;
    r.ok = run.ok;
    r.note = run.note;
    return r;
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
    int rounds = 5;
    const QStringList args = app.arguments();
    const bool onQThread = args.contains(QStringLiteral("--qthread"));
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--entries")) {
            sizes.clear();
            for (const QString& size : args[++i].split(QLatin1Char(',')))
                sizes.push_back(std::max(1, size.toInt()));
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = std::max(5, args[++i].toInt());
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

    // A WebDAV device node on the server (node name "dav", so its folders are /dav/...),
    // in the database too: the listing cache keeps its rows by the node's title.
    const CTvnNode node(1, 6, dav.baseUrl(), QStringLiteral("dav"), dav.user(), dav.password(), QStringLiteral("/"),
                        QStringLiteral("/Sync/"), QStringLiteral("bench"), 0, 4, 48, 48, 0, 0, 0, 0);
    if (!CSQLiteCom::GetInstance()->InsertNodeFullInfo(1, 6, dav.user(), dav.password(), dav.baseUrl(),
                                                       QStringLiteral("dav"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                                       QStringLiteral("bench"), 0, 4, 48, 48, 0, 0, 0, 0)) {
        std::fprintf(stderr, "cannot add the node to the database\n");
        return 1;
    }
    std::printf("WebDAV listing, Apache mod_dav on port %u, %d pairs, listing on a %s\n", dav.port(), rounds,
                onQThread ? "QThread" : "StoppableThread");
    std::printf("process baseline: %.1f MiB peak RSS\n", double(bench::peakKiB()) / 1024.0);

    bool ok = true;
    for (const int entries : sizes) {
        const QString path = QStringLiteral("/list%1/").arg(entries);
        const QString url = CTvnFileSystemService::WebDavAddress(&node, path);
        curlPropfind(dav, url); // warms the server's caches
        serviceList(node, path, entries + 1, onQThread, Mode::List); // learns the server's challenge
        const bench::Pairs pairs = bench::alternate(
            rounds, [&] { return asResult("_LIST", serviceList(node, path, entries + 1, onQThread, Mode::List)); },
            [&] { return asResult("curl PROPFIND", curlPropfind(dav, url)); });
        bench::printPairs(qPrintable(QStringLiteral("%1 entries").arg(entries)), "_LIST (service)", "curl PROPFIND", pairs);
        ok = ok && pairs.ok();
        for (const Mode mode : {Mode::Remember, Mode::ListCache}) {
            std::vector<double> seconds;
            long peak = 0;
            int requests = 0;
            bool modeOk = true;
            QString note;
            for (int round = 0; round < rounds; ++round) {
                const int before = propfinds(dav);
                const Run run = serviceList(node, path, entries + 1, onQThread, mode);
                requests = std::max(requests, propfinds(dav) - before);
                seconds.push_back(run.seconds);
                peak = std::max(peak, run.peakKiB);
                modeOk = modeOk && run.ok;
                note = run.note;
            }
            const bool bounded = peak < 128 * 1024;
            std::printf("  %-26s %s, peak %.1f MiB (%s 128 MiB), %d PROPFIND per listing   %s%s\n",
                        mode == Mode::Remember ? "_LIST, remember on" : "_LIST_CACHE",
                        qPrintable(bench::spread(seconds, "s")), double(peak) / 1024.0, bounded ? "under" : "OVER",
                        requests, modeOk ? "" : "FAILED ", qPrintable(note));
            ok = ok && modeOk && requests == 1;
        }
    }
    dav.stop();
    return ok ? 0 : 1;
}
