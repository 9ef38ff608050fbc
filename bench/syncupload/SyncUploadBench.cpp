// Sync upload benchmark: real sync batches (CTvnSyncManager with the Disk transfer
// back end) against VelmoraFakeService in its own process over HTTPS, the program's
// CaFile setting naming a trust bundle of the system's certificates plus the fake's
// CA (as on a person's machine), beside curl sending the same files one PUT each
// with the same bundle. Per round, in fresh private HOME/XDG folders and a fresh
// service:
//   (a) the first sync of N small files in F folders,
//   (b) the same files edited, synced,
//   (c) the same files deleted, synced,
//   (d) the first sync of N small files in one folder (a second node);
// curl uploads (a)'s files, (b)'s edited files and (d)'s files beside them. Each
// sync runs in a process of its own (the engine's batch from StartSync to its end is
// timed; the sync cache stays in the round's folders). The service counts the
// requests of each timed part. Prints each figure's minimum, median and maximum over
// the rounds, the ratios, the requests per file and the listings per sync.
//   velmora_bench_sync_upload [--files N] [--folders F] [--rounds R] [--fake VelmoraFakeService]
// Run through scripts/bench-sync-upload.sh.
#include "core/actions/TvnSyncAction.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

const QString kLogin = QStringLiteral("bench@example.com");
const QString kPassword = QStringLiteral("bench-pw");
const QString kSystemBundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
const QByteArray kListPath = "/tvapi/backup/getList/";

// The two nodes: many folders, and one folder.
struct NodeSpec {
    QString title;
    QString remoteRoot;
};
const NodeSpec kFoldersNode{QStringLiteral("BenchFolders"), QStringLiteral("/Sync/")};
const NodeSpec kOneNode{QStringLiteral("BenchOne"), QStringLiteral("/One/")};

// ---- the child: one sync batch of a node, as the program starts it ----

// The batch's end and its steps' results.
class BatchWatch : public ISyncManagerSyncOperationCallback, public ISyncManagerSyncActionCallback {
public:
    void OnSyncOperationStart(QString) override {}
    void OnSyncOperationFinish(QString) override
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_cv.notify_all();
    }
    void OnSyncActionSuccess(CTvnSyncAction* step) override
    {
        std::lock_guard lock(m_mutex);
        ++m_done[step->GetSyncActionType()];
    }
    void OnSyncActionAborted(CTvnSyncAction* step) override { failed(step); }
    void OnSyncActionFailure(CTvnSyncAction* step) override { failed(step); }

    bool waitForEnd(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_finished; });
    }
    int done(CTvnSyncAction::TvnSaType type)
    {
        std::lock_guard lock(m_mutex);
        return m_done[type];
    }
    int failures()
    {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }

private:
    void failed(CTvnSyncAction* step)
    {
        std::fprintf(stderr, "step failed: type %d %s\n", int(step->GetSyncActionType()),
                     qPrintable(step->GetRemotePath()));
        std::lock_guard lock(m_mutex);
        ++m_failures;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_finished = false;
    std::map<int, int> m_done;
    int m_failures = 0;
};

// Syncs the node once; prints "result <seconds> <uploads> <remote deletes> <folders
// compared> <failed steps>". The settings (service host, CaFile) come from the
// round's settings.ini.
int childSync(const NodeSpec& spec)
{
    // The session log as the program writes it.
    CFWLog::Initialize(QStringLiteral("VelmoraSessionLog.txt"), CFWLog::INFO);
    // The node as the program keeps it: in the database from the round's first sync on.
    CTvnNodeList nodes(true);
    auto node = nodes.LookupNode(spec.title);
    if (!node)
        node = nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QString(), QString(), kLogin, kPassword,
                                                        QStringLiteral("/"), spec.remoteRoot, spec.title, 0, 4, 48, 48,
                                                        0, 0, 0, 0));
    if (!node) {
        std::fprintf(stderr, "cannot add the node %s\n", qPrintable(spec.title));
        return 1;
    }
    BatchWatch watch;
    int result = 1;
    {
        CTvnSyncManager manager;
        manager.SetNodeList(&nodes);
        manager.SetOperationCallback(&watch);
        manager.SetActionCallback(&watch);
        manager.SetMessageHook([](const QString& text) { std::fprintf(stderr, "told: %s\n", qPrintable(text)); });
        manager.SetQuestionHook([](const QString& text) {
            std::fprintf(stderr, "asked (No): %s\n", qPrintable(text));
            return false;
        });
        manager.StartSyncManager(node.get());
        const bench::Stopwatch timer;
        if (!manager.StartSync(node.get(), QString(), false)) {
            std::fprintf(stderr, "the sync did not start\n");
        } else if (!watch.waitForEnd(7200s)) {
            std::fprintf(stderr, "the sync did not end within 2 hours\n");
        } else {
            std::printf("result %.3f %d %d %d %d\n", timer.seconds(), watch.done(CTvnSyncAction::TVN_SA_TYPE_UPLOAD),
                        watch.done(CTvnSyncAction::TVN_SA_TYPE_DELETE_REMOTE),
                        watch.done(CTvnSyncAction::TVN_SA_TYPE_COMPARE), watch.failures());
            result = 0;
        }
        manager.StopSyncManager(5000ms);
    }
    CSQLiteCom::ReleaseInstance();
    return result;
}

// ---- the parent ----

using Counts = std::map<QByteArray, int>; // "<method> <path>" -> requests

// One timed part of one round.
struct Part {
    bool ok = false;
    double seconds = 0;
    int files = 0;      // the files it changed
    int compared = 0;   // folders the sync compared
    Counts requests;
    int total() const
    {
        int n = 0;
        for (const auto& [what, count] : requests)
            n += count;
        return n;
    }
    int count(const QByteArray& path) const
    {
        int n = 0;
        for (const auto& [what, c] : requests)
            n += what.endsWith(' ' + path) ? c : 0;
        return n;
    }
};

class Round {
public:
    Round(const QString& dir, const QString& self, const QString& curl, int files, int folders)
        : m_dir(dir), m_self(self), m_curl(curl), m_files(files), m_folders(folders)
    {
    }

    bool start(const QString& fakeProgram)
    {
        for (const char* sub : {"home", "data", "config/Velmora", "cache", "fake-data"})
            if (!QDir().mkpath(m_dir + QLatin1Char('/') + QLatin1String(sub)))
                return false;
        if (!m_fake.start(fakeProgram, {QStringLiteral("--tls"), QStringLiteral("--bench"), QStringLiteral("--account"),
                                        kLogin + QLatin1Char(':') + kPassword, QStringLiteral("--folder"),
                                        QStringLiteral("/Sync"), QStringLiteral("--folder"), QStringLiteral("/One"),
                                        QStringLiteral("--crc-only"), QStringLiteral("--history"), QStringLiteral("0"),
                                        QStringLiteral("--data-dir"), m_dir + QStringLiteral("/fake-data")}))
            return false;
        // The trust bundle a person's machine has: the system's certificates and the
        // service's CA, named by the CaFile setting.
        QFile system(kSystemBundle);
        QFile ca(m_fake.caFile);
        QFile bundle(bundlePath());
        if (!system.open(QIODevice::ReadOnly) || !ca.open(QIODevice::ReadOnly) || !bundle.open(QIODevice::WriteOnly))
            return false;
        bundle.write(system.readAll() + '\n' + ca.readAll());
        bundle.close();
        QFile settings(m_dir + QStringLiteral("/config/Velmora/settings.ini"));
        if (!settings.open(QIODevice::WriteOnly))
            return false;
        settings.write(QStringLiteral("[Service]\nDiskApiHost=127.0.0.1:%1\nCaFile=%2\n")
                           .arg(m_fake.port())
                           .arg(bundlePath())
                           .toUtf8());
        return settings.flush() && takeCounts(nullptr);
    }
    void stop() { m_fake.stop(); }

    // ---- the local files ----
    QString localRoot(const NodeSpec& node) const
    {
        return m_dir + QStringLiteral("/home/Velmora/") + node.title + node.remoteRoot;
    }
    // The files of (a)-(c), relative to their node's root.
    QStringList folderFiles() const
    {
        QStringList out;
        for (int i = 0; i < m_files; ++i)
            out << QStringLiteral("d%1/f%2.txt").arg(i % m_folders, 2, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
        return out;
    }
    QStringList oneFolderFiles() const
    {
        QStringList out;
        for (int i = 0; i < m_files; ++i)
            out << QStringLiteral("one/f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        return out;
    }
    // Small files (512 bytes to 4 KiB) of their own bytes, with a time `age` seconds ago.
    bool write(const NodeSpec& node, const QStringList& files, const QByteArray& tag, qint64 age) const
    {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - age);
        for (int i = 0; i < files.size(); ++i) {
            const QString path = localRoot(node) + files[i];
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return false;
            const QByteArray line = tag + ' ' + files[i].toUtf8() + '\n';
            const qsizetype size = 512 + (i * 397) % 3585;
            file.write(line.repeated(size / line.size() + 1).left(size));
            if (!file.setFileTime(time, QFileDevice::FileModificationTime))
                return false;
        }
        return true;
    }
    bool remove(const NodeSpec& node, const QStringList& files) const
    {
        for (const QString& file : files)
            if (!QFile::remove(localRoot(node) + file))
                return false;
        return true;
    }

    // ---- the timed parts ----
    // One sync of `node` in a process of its own with the round's HOME and XDG folders.
    Part sync(const NodeSpec& node, int files)
    {
        Part part;
        part.files = files;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir + QStringLiteral("/cache"));
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(m_self, {QStringLiteral("--child-sync"), node.title, node.remoteRoot});
        // The service tells every upload on its output: read on, or it stops once the pipe is full.
        while (child.state() != QProcess::NotRunning && !child.waitForFinished(100)) {
            while (!m_fake.nextLine(0).isNull()) {
            }
        }
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return part;
        const QStringList result = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        if (result.size() != 6 || result[0] != QLatin1String("result"))
            return part;
        part.seconds = result[1].toDouble();
        const int uploads = result[2].toInt();
        const int deletes = result[3].toInt();
        part.compared = result[4].toInt();
        const int failed = result[5].toInt();
        part.ok = takeCounts(&part.requests) && failed == 0 && uploads + deletes == files;
        if (!part.ok)
            std::printf("  sync of %s: %d uploads, %d deletes, %d failed steps; expected %d files\n",
                        qPrintable(node.title), uploads, deletes, failed, files);
        return part;
    }
    // curl sending `files` of `node` one PUT each to the service's "<prefix>/<file>",
    // from one process, with the same bundle.
    Part curl(const NodeSpec& node, const QStringList& files, const QString& prefix)
    {
        Part part;
        part.files = int(files.size());
        QFile config(m_dir + QStringLiteral("/put.curlrc"));
        if (!config.open(QIODevice::WriteOnly))
            return part;
        config.write("http1.0\nsilent\nshow-error\nfail\n");
        config.write("cacert = \"" + bundlePath().toUtf8() + "\"\n");
        config.write("user = \"" + (kLogin + QLatin1Char(':') + kPassword).toUtf8() + "\"\n");
        config.write("header = \"Cache-Control: no-cache\"\n");
        for (const QString& file : files) {
            config.write("url = \"" + m_fake.origin.toUtf8() + "/bench/put" + QUrl::toPercentEncoding(prefix + file, "/")
                         + "\"\n");
            config.write("upload-file = \"" + QFile::encodeName(localRoot(node) + file) + "\"\n");
            config.write("output = \"/dev/null\"\n");
        }
        config.close();
        const bench::Result run = bench::runProgram("curl", m_curl, {QStringLiteral("-K"), config.fileName()});
        part.seconds = run.seconds;
        part.ok = run.ok && takeCounts(&part.requests) && part.total() == part.files;
        if (!part.ok)
            std::printf("  curl: %s, %d requests for %d files\n", qPrintable(run.note), part.total(), part.files);
        return part;
    }

private:
    QString bundlePath() const { return m_dir + QStringLiteral("/trust-bundle.pem"); }

    // The requests the service counted since the last call (which starts a new count);
    // the peer's uploads counted together.
    bool takeCounts(Counts* counts)
    {
        QProcess get;
        get.start(m_curl, {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--http1.0"),
                           QStringLiteral("--cacert"), m_fake.caFile, m_fake.origin + QStringLiteral("/bench/requests")});
        if (!get.waitForFinished(60000) || get.exitCode() != 0)
            return false;
        for (const QByteArray& line : get.readAllStandardOutput().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (!counts || space <= 0)
                continue;
            QByteArray what = line.mid(space + 1);
            if (what.startsWith("PUT /bench/put/"))
                what = "PUT /bench/put/";
            (*counts)[what] += line.left(space).toInt();
        }
        return true;
    }

    QString m_dir;
    QString m_self;
    QString m_curl;
    int m_files;
    int m_folders;
    bench::FakeService m_fake;
};

// Minimum, median and maximum.
struct Spread {
    double min = 0, median = 0, max = 0;
};
Spread spreadOf(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.min = values.front();
    s.max = values.back();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return s;
}

void printRow(const char* name, const std::vector<double>& values, const char* unit)
{
    const Spread s = spreadOf(values);
    std::printf("  %-34s %9.2f %9.2f %9.2f %s\n", name, s.min, s.median, s.max, unit);
}

// "4.00 requests a file (2.00 POST /tvapi/upLoadExtension/, ...)", listings.
void printRequests(const char* name, const std::vector<Part>& parts)
{
    if (parts.empty() || parts.back().files == 0)
        return;
    const Part& last = parts.back();
    std::vector<double> perFile, listings;
    for (const Part& p : parts) {
        perFile.push_back(double(p.total()) / p.files);
        listings.push_back(p.count(kListPath));
    }
    QStringList kinds;
    for (const auto& [what, count] : last.requests)
        kinds << QStringLiteral("%1 %2").arg(double(count) / last.files, 0, 'f', 2).arg(QString::fromUtf8(what));
    const Spread r = spreadOf(perFile);
    const Spread l = spreadOf(listings);
    std::printf("  %-34s %.2f requests a file (median; %.2f-%.2f); %.0f listings (median; %.0f-%.0f), %d folders compared\n",
                name, r.median, r.min, r.max, l.median, l.min, l.max, last.compared);
    std::printf("  %-34s   last round, a file: %s\n", "", qPrintable(kinds.join(QStringLiteral(", "))));
}

std::vector<double> seconds(const std::vector<Part>& parts)
{
    std::vector<double> out;
    for (const Part& p : parts)
        out.push_back(p.seconds);
    return out;
}

std::vector<double> ratios(const std::vector<Part>& ours, const std::vector<Part>& peers)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < ours.size() && i < peers.size(); ++i)
        if (peers[i].seconds > 0)
            out.push_back(ours[i].seconds / peers[i].seconds);
    return out;
}

bool allOk(const std::vector<Part>& parts)
{
    for (const Part& p : parts)
        if (!p.ok)
            return false;
    return !parts.empty();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--child-sync"))
        return childSync(args[2] == kOneNode.title ? kOneNode : kFoldersNode);

    int files = 2000;
    int folders = 20;
    int rounds = 3;
    QString fakeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/VelmoraFakeService");
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--folders"))
            folders = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--fake"))
            fakeProgram = args[i + 1];
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (files <= 0 || folders <= 0 || folders > 100 || rounds <= 0 || curl.isEmpty()
        || !QFileInfo(fakeProgram).isExecutable() || !QFileInfo(kSystemBundle).isReadable()) {
        std::fprintf(stderr,
                     "usage: %s [--files N] [--folders F (1-100)] [--rounds R] [--fake VelmoraFakeService]"
                     " (needs curl and %s)\n",
                     argv[0], qPrintable(kSystemBundle));
        return 2;
    }
    QFile system(kSystemBundle);
    system.open(QIODevice::ReadOnly);
    const int systemCertificates = int(system.readAll().count("-----BEGIN CERTIFICATE-----"));
    std::printf("Sync upload benchmark: wall time of real sync batches (CTvnSyncManager, Disk transfer over HTTPS to "
                "VelmoraFakeService in its own process, trust bundle = the system's %d certificates + the service's "
                "CA) for %d small files: (a) first sync in %d folders, (b) edited, (c) deleted, (d) first sync in one "
                "folder; beside curl sending the same files one PUT each with the same bundle; rounds: %d\n",
                systemCertificates, files, folders, rounds);
    std::fflush(stdout);

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmora-syncupload-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Part> first, firstCurl, edited, editedCurl, deleted, one, oneCurl;
    for (int r = 1; r <= rounds; ++r) {
        Round round(work.filePath(QStringLiteral("round-%1").arg(r)), self, curl, files, folders);
        if (!round.start(fakeProgram)) {
            std::fprintf(stderr, "cannot start %s or write the round's settings\n", qPrintable(fakeProgram));
            return 1;
        }
        const QStringList many = round.folderFiles();
        const QStringList single = round.oneFolderFiles();
        if (!round.write(kFoldersNode, many, "first", 2 * 86400) || !round.write(kOneNode, single, "one", 2 * 86400)) {
            std::fprintf(stderr, "cannot write the local files\n");
            return 1;
        }
        // Ours, then curl on the same files, so both meet the same drift of the machine.
        const auto timed = [r](std::vector<Part>& parts, const char* name, Part part) {
            std::printf("round %d %-28s %8.2f s, %d requests%s\n", r, name, part.seconds, part.total(),
                        part.ok ? "" : " (FAILED)");
            std::fflush(stdout);
            parts.push_back(std::move(part));
        };
        timed(first, "(a) first sync", round.sync(kFoldersNode, files));
        timed(firstCurl, "    curl", round.curl(kFoldersNode, many, QStringLiteral("/curl/")));
        round.write(kFoldersNode, many, "edited", 86400);
        timed(edited, "(b) edited sync", round.sync(kFoldersNode, files));
        timed(editedCurl, "    curl", round.curl(kFoldersNode, many, QStringLiteral("/curl/")));
        round.remove(kFoldersNode, many);
        timed(deleted, "(c) delete sync", round.sync(kFoldersNode, files));
        timed(one, "(d) first sync, one folder", round.sync(kOneNode, files));
        timed(oneCurl, "    curl", round.curl(kOneNode, single, QStringLiteral("/curl-one/")));
        round.stop();
        std::fflush(stdout);
    }

    std::printf("\n%d files, %d round(s)%*s %9s %9s %9s\n", files, rounds, 18, "", "min", "median", "max");
    printRow("(a) first sync, many folders", seconds(first), "s");
    printRow("    curl, one PUT a file", seconds(firstCurl), "s");
    printRow("    ratio to curl", ratios(first, firstCurl), "x (goal <= 3)");
    printRow("(b) edited sync", seconds(edited), "s");
    printRow("    curl, one PUT a file", seconds(editedCurl), "s");
    printRow("    ratio to curl", ratios(edited, editedCurl), "x");
    printRow("    ratio to (a)", ratios(edited, first), "x (goal <= 1.2)");
    printRow("(c) delete sync", seconds(deleted), "s");
    printRow("    ratio to (a)", ratios(deleted, first), "x (goal <= 1)");
    printRow("(d) first sync, one folder", seconds(one), "s");
    printRow("    curl, one PUT a file", seconds(oneCurl), "s");
    printRow("    ratio to curl", ratios(one, oneCurl), "x (goal <= 3)");
    std::printf("\nrequests (counted by the service)\n");
    printRequests("(a) first sync, many folders", first);
    printRequests("(b) edited sync", edited);
    printRequests("(c) delete sync", deleted);
    printRequests("(d) first sync, one folder", one);
    printRequests("curl", firstCurl);
    const bool ok = allOk(first) && allOk(firstCurl) && allOk(edited) && allOk(editedCurl) && allOk(deleted)
                    && allOk(one) && allOk(oneCurl);
    std::printf("every sync and upload %s\n", ok ? "completed" : "did NOT complete (see above)");
    return ok ? 0 : 1;
}
