// Thumbnail benchmark: a folder of images on the fake service (its own process,
// HTTPS with the test CA) opened in the large-icon view of an explorer frame; the
// time from opening the folder until every thumbnail is drawn, and the longest
// stall of the GUI thread meanwhile (a timer measuring event-loop latency),
// beside curl fetching the same thumbnails back to back from one --config file.
//   velmora_bench_thumbnails [--count N] [--fake VelmoraFakeService]
// Targets: no stall over 50 ms; all thumbnails within 2 x curl's time.
#include "BenchSupport.h"

#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "support/FakeFrameApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

const QString kLogin = QStringLiteral("bench@example.com");
const QString kPassword = QStringLiteral("bench-pw");

QString imagePath(int i)
{
    return QStringLiteral("/bench/img%1.jpg").arg(i, 4, 10, QLatin1Char('0'));
}

// curl fetching every thumbnail the way the client asks for it, one after the other.
bench::Result curlBaseline(const bench::FakeService& fake, const QString& curl, int count, const QString& work)
{
    QFile config(work + QStringLiteral("/thumbs.curlrc"));
    if (!config.open(QIODevice::WriteOnly))
        return bench::Result("curl (back to back)");
    for (int i = 0; i < count; ++i) {
        const QByteArray path = QUrl::toPercentEncoding(imagePath(i), "/");
        config.write("url = \"" + fake.origin.toUtf8() + "/tvapi/get/?path=" + path + "&cx=96&opesrc=BENCH\"\n");
        config.write("http1.0\nsilent\nshow-error\nfail\noutput = \"/dev/null\"\n");
        config.write("cacert = \"" + fake.caFile.toUtf8() + "\"\n");
        config.write("user = \"" + (kLogin + QLatin1Char(':') + kPassword).toUtf8() + "\"\n");
        config.write("header = \"Connection: close\"\nheader = \"Cache-Control: no-cache\"\n");
    }
    config.close();
    return bench::runProgram("curl (back to back)", curl, {QStringLiteral("-K"), config.fileName()});
}

struct Run {
    double listedSeconds = 0; // the folder's rows shown
    double doneSeconds = 0;   // every thumbnail drawn
    double longestStallMs = 0;
    double longestThumbStallMs = 0; // while the thumbnails came in
    double longestThumbStallAt = 0; // seconds after opening the folder
    int stallsOver16Ms = 0;         // while the thumbnails came in
    int thumbnails = 0;
    bool ok = false;
};

// Opens the folder in a frame and measures.
Run ourRun(int count)
{
    Run run;
    CTvnNodeList nodes;
    const QString title = QStringLiteral("Bench disk");
    nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(), kLogin, kPassword,
                                             QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 96, 96, 0, 0, 0,
                                             0));
    testsupport::FakeFrameApp app(&nodes);
    auto* frame = new CTvnShellFrame(app);
    frame->resize(1280, 800);
    frame->ShowFrame(true);
    QApplication::processEvents();
    CTvnShellViewFolder* view = frame->FolderView();

    // Event-loop latency: the gap between ticks of a 2 ms timer, less the interval.
    constexpr int tick = 2;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    bool listed = false;
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    meter.setInterval(tick);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double stall = double(now - lastTick) / 1e6 - tick;
        run.longestStallMs = std::max(run.longestStallMs, stall);
        if (listed) {
            if (stall > run.longestThumbStallMs) {
                run.longestThumbStallMs = stall;
                run.longestThumbStallAt = double(now) / 1e9;
            }
            run.stallsOver16Ms += stall > 16 ? 1 : 0;
        }
        lastTick = now;
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(1); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!listed && !view->IsNavigating() && view->GetItemCount() >= count) {
            listed = true;
            run.listedSeconds = double(clock.nsecsElapsed()) / 1e9;
        }
        if (!listed || view->GetThumbnailCacheSize() < count || view->AreThumbnailsPending())
            return;
        for (int row = 0; row < view->GetItemCount(); ++row) {
            if (!view->HasThumbnail(row))
                return;
        }
        // Every row shows its picture: drawn with the next paint.
        view->repaint();
        run.doneSeconds = double(clock.nsecsElapsed()) / 1e9;
        QApplication::exit(0);
    });

    clock.start();
    lastTick = clock.nsecsElapsed();
    meter.start();
    poll.start(5);
    watchdog.start(600000);
    frame->ShowNodeFolder(title, QStringLiteral("/bench/"));
    run.ok = QApplication::exec() == 0;
    run.thumbnails = view->GetThumbnailCacheSize();
    delete frame;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    int count = 1000;
    QString fakeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/VelmoraFakeService");
    const QStringList args = application.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--count"))
            count = args[++i].toInt();
        else if (args[i] == QLatin1String("--fake"))
            fakeProgram = args[++i];
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (count <= 0 || curl.isEmpty() || !QFileInfo(fakeProgram).isExecutable()) {
        std::fprintf(stderr, "usage: %s [--count N] [--fake VelmoraFakeService] (needs curl)\n", argv[0]);
        return 2;
    }

    QTemporaryDir work;
    QStringList fakeArgs{QStringLiteral("--tls"), QStringLiteral("--account"), kLogin + QLatin1Char(':') + kPassword,
                         QStringLiteral("--folder"), QStringLiteral("/bench")};
    for (int i = 0; i < count; ++i)
        fakeArgs << QStringLiteral("--file") << imagePath(i) + QStringLiteral(":2K");
    bench::FakeService fake;
    if (!fake.start(fakeProgram, fakeArgs)) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(fakeProgram));
        return 1;
    }
    fake.pointClientsHere();

    // Warm both up once (certificates, caches), then measure.
    curlBaseline(fake, curl, std::min(count, 20), work.path());
    const bench::Result curlRun = curlBaseline(fake, curl, count, work.path());
    const Run ours = ourRun(count);
    fake.stop();

    std::printf("curl, %d thumbnails back to back: %.2f s%s\n", count, curlRun.seconds, curlRun.ok ? "" : " (FAILED)");
    std::printf("large-icon view: rows shown after %.2f s, all %d thumbnails drawn after %.2f s%s\n", ours.listedSeconds,
                ours.thumbnails, ours.doneSeconds, ours.ok ? "" : " (NOT ALL ARRIVED)");
    std::printf("longest GUI stall: %.1f ms while the thumbnails came in (at %.2f s; %d stalls over 16 ms), %.1f ms "
                "overall (with the listing)\n",
                ours.longestThumbStallMs, ours.longestThumbStallAt, ours.stallsOver16Ms, ours.longestStallMs);
    const double ratio = curlRun.seconds > 0 ? ours.doneSeconds / curlRun.seconds : 0;
    std::printf("thumbnails vs curl: %.2f x (target 2.00 x); longest stall %.1f ms (target 50 ms)\n", ratio,
                ours.longestStallMs);
    return ours.ok && curlRun.ok ? 0 : 1;
}
