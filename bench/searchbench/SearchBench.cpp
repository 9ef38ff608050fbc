// Search benchmark: a remote tree of 10,000 folders and 100,000 files on the fake
// Disk web API (HTTPS on loopback, in this process), searched with the search
// window open, once for "*" (every folder and file: 110,000 results) and once for a
// name that is there once. Prints for each the wall time, the peak memory of the
// process and the longest stall of the GUI thread while the results arrive; then
// one curl process lists the same 10,000 folders from a config file, for the time
// to compare with.
//
//   velmora_bench_search [folders=10000] [files per folder=10]
//
// Run a Release build (scripts/bench-search.sh) on the offscreen platform.
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/FileSearchFormView.h"
#include "core/windows/FileSearchFrame.h"
#include "core/windows/FileSearchResultView.h"
#include "support/ExtHost.h"
#include "support/TestActions.h"

#include "../BenchSupport.h"
#include "../FakeDiskService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// The longest time the GUI thread went without running its timer while armed.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setInterval(2);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs()
    {
        m_timer.stop();
        return double(m_longest) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const bench::Sandbox sandbox;
    if (!sandbox.isValid())
        return 1;
    QApplication app(argc, argv);
    const int folders = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int filesPerFolder = argc > 2 ? std::max(0, atoi(argv[2])) : 10;

    bench::FakeDiskService service;
    const QString& login = service.login;
    const QString& password = service.password;

    // 100 folders below the root, the rest spread below them; each folder holds
    // its files; one file somewhere has a name of its own.
    testsupport::FakeFileTree& tree = service.tree();
    QStringList folderPaths{QStringLiteral("/")};
    const int top = std::min(folders, 100);
    for (int i = 0; i < folders; ++i) {
        const QString path = i < top ? QStringLiteral("/d%1").arg(i, 3, 10, QLatin1Char('0'))
                                     : QStringLiteral("/d%1/s%2").arg(i % top, 3, 10, QLatin1Char('0')).arg(i, 5, 10,
                                                                                                           QLatin1Char('0'));
        tree.addFolder(path);
        folderPaths << path + QLatin1Char('/');
        for (int f = 0; f < filesPerFolder; ++f) {
            const bool needle = i == folders / 2 && f == 0;
            tree.addFile(path + (needle ? QStringLiteral("/needle in the tree.bin")
                                        : QStringLiteral("/file %1.dat").arg(f, 2, 10, QLatin1Char('0'))),
                         quint64(1000 + f));
        }
    }

    CTvnNodeList nodes(false);
    nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(), login, password,
                                             QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("Bench"), 0,
                                             4, 48, 48, 0, 0, 0, 0));
    CTvnShellSettings settings(false);
    ExtHost host;
    host.setNodeList(&nodes);
    host.setShellSettings(&settings);
    host.setFileMonitorManager(testsupport::placeholderFileMonitor());
    const CTvnShellCoreConf conf = host.conf();
    InitTorvaneShellCoreLib(&conf);

    auto* frame = new CFileSearchFrame;
    frame->resize(900, 600);
    frame->show();
    QTextStream out(stdout);
    out << "tree: " << folders << " folders, " << folders * filesPerFolder << " files\n";
    StallMeter stall;
    for (const char* query : {"*", "needle"}) {
        frame->SetSearchNode(QStringLiteral("Bench"));
        frame->SetSearchQuery(QString::fromLatin1(query));
        const bench::Stopwatch timer = bench::Stopwatch::round();
        stall.start();
        frame->StartSearch();
        while (frame->IsSerchInProgress())
            QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const double seconds = timer.seconds();
        const double longest = stall.stopMs();
        const CFileSearchResultView* view = frame->FormView()->ResultView(0);
        out << QStringLiteral("search \"%1\": %2 results, %3 s, peak %4 MiB, longest GUI stall %5 ms\n")
                   .arg(QString::fromLatin1(query))
                   .arg(view ? view->FilesFound() : -1)
                   .arg(seconds, 0, 'f', 2)
                   .arg(bench::peakKiB() / 1024)
                   .arg(longest, 0, 'f', 1);
        out.flush();
    }
    delete frame;

    // The same listings by one curl process.
    const QString config = sandbox.path() + QStringLiteral("/curl.cfg");
    {
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QTextStream cfg(&file);
        cfg << "user = \"" << login << ':' << password << "\"\n";
        cfg << "cacert = \"" << qEnvironmentVariable("VELMORA_CA_FILE") << "\"\n";
        cfg << "silent\nfail\n";
        for (const QString& folder : folderPaths)
            cfg << "url = \"" << CTvnDiskApiRequest::ListUrl(CTvnFileSystemService::EncodePath(folder))
                << "\"\noutput = \"/dev/null\"\n";
    }
    // Started without a shell, so by its path.
    const bench::Result curl = bench::runProgram("curl", QStandardPaths::findExecutable(QStringLiteral("curl")),
                                                 {QStringLiteral("-K"), config});
    out << QStringLiteral("curl: %1 listings, %2 s, peak %3 MiB%4\n")
               .arg(folderPaths.size())
               .arg(curl.seconds, 0, 'f', 2)
               .arg(curl.peakKiB / 1024)
               .arg(curl.ok ? QString() : QStringLiteral(" (failed)"));
    return 0;
}
