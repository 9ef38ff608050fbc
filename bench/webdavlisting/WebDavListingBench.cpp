// WebDAV listing benchmark: lists folders of 10,000 and 100,000 entries served by a
// real Apache mod_dav on loopback through CTvnFileSystemService. Each round runs,
// in turn: _LIST (on a StoppableThread: request, reply, parse into the file
// provider), curl's raw PROPFIND of the same folder with the same body, _LIST with
// the remember flag on (the reply also goes to the listing cache) and _LIST_CACHE,
// whose cached listing (from the call until the cached provider is returned) and
// fresh listing (from there until its completion) are timed apart. Printed side by
// side: each one's median wall time and peak memory, the ratios to _LIST of the
// same round (median and spread) against their goals (remember on at most 1.2 x,
// the cached listing at most 0.5 x), the PROPFIND requests the server answered per
// listing (from its access log: one each once the server's Basic challenge is
// known) and the load average. Run through scripts/bench-webdav-listing.sh
// (Release build).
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
    double cachedSeconds = 0; // _LIST_CACHE: until the cached provider was returned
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
// process's peak over it. ListCache: the cached listing parsed (cachedSeconds), and
// the fresh one sent and waited for (the thread pumping its completions; seconds).
Run serviceList(const CTvnNode& node, const QString& path, int expectedCount, bool onQThread, Mode mode)
{
    Run run;
    bench::resetPeak();
    int result = 0;
    int count = 0;
    int cached = -1;
    const auto body = [&] {
        CTvnFileSystemService service;
        QElapsedTimer timer;
        timer.start();
        if (mode == Mode::ListCache) {
            std::unique_ptr<CTvnFileProvider> provider;
            Done done;
            result = service._LIST_CACHE(path, &node, &provider, &done);
            run.cachedSeconds = double(timer.nsecsElapsed()) / 1e9;
            timer.start();
            cached = provider ? provider->GetFileCount() : 0;
            provider.reset();
            if (result == 200 && platform::CompletionQueue::pumpUntil(done.event, std::chrono::seconds(60)))
                result = done.status;
        } else {
            result = service._LIST(path, &node, mode == Mode::Remember);
        }
        run.seconds = double(timer.nsecsElapsed()) / 1e9;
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

// The rounds of one kind of listing.
struct Series {
    std::vector<double> seconds, cached, ratios, cachedRatios;
    long peakKiB = 0;
    int requests = 0; // PROPFIND requests per listing, at most
    bool ok = true;
    QString note;

    void add(const Run& run, int propfinds)
    {
        seconds.push_back(run.seconds);
        peakKiB = std::max(peakKiB, run.peakKiB);
        requests = std::max(requests, propfinds);
        if (!run.ok)
            note = run.note;
        ok = ok && run.ok;
    }
    void print(const char* name, bool ours) const
    {
        std::printf("  %-28s %s, peak %.1f MiB", name, qPrintable(bench::spread(seconds, "s")), double(peakKiB) / 1024.0);
        if (ours)
            std::printf(" (%s 128 MiB)", peakKiB < 128 * 1024 ? "under" : "OVER");
        if (requests > 0)
            std::printf(", %d PROPFIND per listing", requests);
        std::printf("%s%s\n", ok ? "" : "   FAILED ", qPrintable(note));
    }
};

void printGoal(const char* name, const std::vector<double>& ratios, double goal)
{
    std::printf("  %-28s %s, goal at most %.1f x: %s\n", name, qPrintable(bench::spread(ratios, "x")), goal,
                !ratios.empty() && bench::median(ratios) <= goal ? "met" : "MISSED");
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QStringLiteral("unknown");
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
    const QString loadBefore = loadAverage();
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
    std::printf("WebDAV listing, Apache mod_dav on port %u, %d rounds, listing on a %s\n", dav.port(), rounds,
                onQThread ? "QThread" : "StoppableThread");
    std::printf("process baseline: %.1f MiB peak RSS\n", double(bench::peakKiB()) / 1024.0);

    bool ok = true;
    for (const int entries : sizes) {
        const QString path = QStringLiteral("/list%1/").arg(entries);
        const QString url = CTvnFileSystemService::WebDavAddress(&node, path);
        curlPropfind(dav, url); // warms the server's caches
        serviceList(node, path, entries + 1, onQThread, Mode::List); // learns the server's challenge
        serviceList(node, path, entries + 1, onQThread, Mode::Remember); // the folder has its cached listing
        // Every round runs each kind once, so all meet the same drift of a shared machine.
        std::vector<Series> series(4);
        const char* names[] = {"_LIST (service)", "curl PROPFIND", "_LIST, remember on", "_LIST_CACHE fresh listing"};
        for (int round = 0; round < rounds; ++round) {
            const Run list = serviceList(node, path, entries + 1, onQThread, Mode::List);
            series[0].add(list, 0);
            series[1].add(curlPropfind(dav, url), 0);
            for (const Mode mode : {Mode::Remember, Mode::ListCache}) {
                const int before = propfinds(dav);
                const Run run = serviceList(node, path, entries + 1, onQThread, mode);
                Series& kind = series[mode == Mode::Remember ? 2 : 3];
                kind.add(run, propfinds(dav) - before);
                if (list.seconds > 0) {
                    kind.ratios.push_back(run.seconds / list.seconds);
                    kind.cachedRatios.push_back(run.cachedSeconds / list.seconds);
                }
                kind.cached.push_back(run.cachedSeconds);
            }
        }
        std::printf("%d entries, %d rounds (each: _LIST, curl, remember on, _LIST_CACHE)\n", entries, rounds);
        for (std::size_t i = 0; i < series.size(); ++i)
            series[i].print(names[i], i != 1);
        std::vector<double> curlRatios;
        for (std::size_t i = 0; i < series[0].seconds.size() && i < series[1].seconds.size(); ++i)
            curlRatios.push_back(series[0].seconds[i] / series[1].seconds[i]);
        std::printf("  %-28s %s\n", "_LIST / curl", qPrintable(bench::spread(curlRatios, "x")));
        std::printf("  %-28s %s\n", "_LIST_CACHE cached listing", qPrintable(bench::spread(series[3].cached, "s")));
        printGoal("remember on / _LIST", series[2].ratios, 1.2);
        printGoal("cached listing / _LIST", series[3].cachedRatios, 0.5);
        for (const Series& kind : series)
            ok = ok && kind.ok;
        ok = ok && series[2].requests == 1 && series[3].requests == 1;
    }
    std::printf("load average (1, 5, 15 min, runnable/all, last pid): before %s, after %s\n", qPrintable(loadBefore),
                qPrintable(loadAverage()));
    dav.stop();
    return ok ? 0 : 1;
}
