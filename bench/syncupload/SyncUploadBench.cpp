// Sync upload benchmark: real sync batches (CTvnSyncManager with the Disk transfer
// back end) against VelmoraFakeService in its own process over HTTPS, the program's
// CaFile setting naming a trust bundle of the system's certificates plus the fake's
// CA (as on a person's machine), beside curl sending the same files one PUT each
// from one process as three peers: given the service's CA alone (the fair peer: the
// sync parses its bundle once per process, curl parses what it is given for every
// connection), the same asking to keep its connection for the next file (HTTP/1.1;
// the connections it opened are counted, so the output says whether the service
// kept any), and given the sync's bundle. Per round, in fresh private HOME/XDG
// folders and a fresh service:
//   (a) the first sync of N small files in F folders,
//   (b) the same files edited, synced,
//   (c) the same files deleted, synced,
//   (d) the first sync of N small files in one folder (a second node),
//   (e) a second computer's first sync of (a)'s files: N downloads,
//   (f) that computer's quiet syncs over the tree both sides now have: one at once,
//       one after the folders' times are certainly older than their listings (2 s);
// the peers upload (a)'s files, (b)'s edited files and (d)'s files beside them and
// download (e)'s, one request a file, one at a time; a fourth peer is the fair one
// with as many requests in flight as the sync has steps (curl --parallel
// --parallel-max N). After the timed rounds, one more round's (a) and (e) run under
// strace, for the flushes a file (fdatasync, fsync) and the threads started a
// request (clone) of the sync's process. Each
// sync runs in a process of its own (the engine's batch from StartSync to its end is
// timed, with the process's processor time and each step's, from the end of the
// step before it; the sync cache stays in the round's folders). The service counts
// the requests of each timed part, and its own processor time is read meanwhile.
// Prints each figure's minimum, median and maximum over the rounds, the ratios to
// each peer, the requests per file and the listings per sync, and where the time
// goes: each request's wall and processor time, the sync's and curl's processor
// time, the sync's steps by kind.
//   velmora_bench_sync_upload [--files N] [--folders F] [--rounds R] [--transfers T] [--fake VelmoraFakeService]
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
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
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

// The process's processor time (all its threads) so far, in seconds.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The batch's end, its steps' results, and where its time went: a step's wall and
// processor time run from the end of the step that ended before it (or the batch's
// start) to its own end (with several in flight, the time of those ending meanwhile
// is shared out so).
class BatchWatch : public ISyncManagerSyncOperationCallback, public ISyncManagerSyncActionCallback {
public:
    struct Spent {
        int steps = 0;
        double wall = 0;
        double cpu = 0;
    };

    void OnSyncOperationStart(QString) override
    {
        std::lock_guard lock(m_mutex);
        m_mark = std::chrono::steady_clock::now();
        m_markCpu = processCpuSeconds();
    }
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
        spent(step);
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
    std::map<int, Spent> spentByType()
    {
        std::lock_guard lock(m_mutex);
        return m_spent;
    }

private:
    void failed(CTvnSyncAction* step)
    {
        std::fprintf(stderr, "step failed: type %d %s\n", int(step->GetSyncActionType()),
                     qPrintable(step->GetRemotePath()));
        std::lock_guard lock(m_mutex);
        ++m_failures;
        spent(step);
    }
    // Under the lock.
    void spent(const CTvnSyncAction* step)
    {
        const auto now = std::chrono::steady_clock::now();
        const double cpu = processCpuSeconds();
        Spent& s = m_spent[step->GetSyncActionType()];
        ++s.steps;
        s.wall += std::chrono::duration<double>(now - m_mark).count();
        s.cpu += cpu - m_markCpu;
        m_mark = now;
        m_markCpu = cpu;
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_finished = false;
    std::map<int, int> m_done;
    int m_failures = 0;
    std::chrono::steady_clock::time_point m_mark;
    double m_markCpu = 0;
    std::map<int, Spent> m_spent;
};

// Syncs the node once; prints "result <seconds> <processor seconds> <uploads> <remote
// deletes> <downloads> <folders compared> <failed steps>" and a line "step <type> <steps> <seconds>
// <processor seconds>" for each kind of step. The settings (service host, CaFile)
// come from the round's settings.ini.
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
        const double cpu = processCpuSeconds();
        if (!manager.StartSync(node.get(), QString(), false)) {
            std::fprintf(stderr, "the sync did not start\n");
        } else if (!watch.waitForEnd(7200s)) {
            std::fprintf(stderr, "the sync did not end within 2 hours\n");
        } else {
            std::printf("result %.3f %.3f %d %d %d %d %d\n", timer.seconds(), processCpuSeconds() - cpu,
                        watch.done(CTvnSyncAction::TVN_SA_TYPE_UPLOAD),
                        watch.done(CTvnSyncAction::TVN_SA_TYPE_DELETE_REMOTE),
                        watch.done(CTvnSyncAction::TVN_SA_TYPE_DOWNLOAD),
                        watch.done(CTvnSyncAction::TVN_SA_TYPE_COMPARE), watch.failures());
            for (const auto& [type, spent] : watch.spentByType())
                std::printf("step %d %d %.6f %.6f\n", type, spent.steps, spent.wall, spent.cpu);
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
    double cpu = 0;        // the client's processor time: the sync's from its batch's start to its end, curl's whole
    double serviceCpu = 0; // the service's processor time meanwhile
    int files = 0;         // the files it changed
    int compared = 0;      // folders the sync compared
    int connections = 0;   // the connections curl opened
    int flushes = -1;      // fdatasync and fsync calls of the sync's process (-1: not counted)
    int threads = -1;      // threads it started (clone, clone3)
    std::map<int, BatchWatch::Spent> steps; // the sync's, by kind of step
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

// The peers curl plays, each sending the files one PUT each from one process: the
// trust anchors it is given, and whether it asks to keep its connection for the
// next file (HTTP/1.1) or closes it (HTTP/1.0).
struct Peer {
    const char* name;
    bool systemBundle; // the sync's CaFile (the system's certificates + the service's CA), else the service's CA alone
    bool keepAlive;
    bool inFlight;     // as many requests in flight as the sync has steps (curl --parallel)
};
const Peer kPeers[] = {
    {"curl, the service's CA alone", false, false, false}, // the fair peer: it pays what the sync pays
    {"curl, CA alone, keep-alive asked", false, true, false},
    {"curl, system bundle + CA", true, false, false},
    {"curl, CA alone, N in flight", false, false, true},
};
constexpr std::size_t kPeerCount = std::size(kPeers);
constexpr std::size_t kFairPeer = 0;
constexpr std::size_t kKeepAlivePeer = 1;

// A process's processor time so far (all its threads), from /proc; 0 when it cannot be read.
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command's name (in parentheses): state is the 3rd, utime the 14th, stime the 15th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

class Round {
public:
    Round(const QString& dir, const QString& self, const QString& curl, int files, int folders, int transfers)
        : m_dir(dir), m_self(self), m_curl(curl), m_files(files), m_folders(folders), m_transfers(transfers)
    {
    }
    // Whose local folders a sync works in: this computer's, or a second one's (its
    // own home and data folders, the same settings).
    enum class Computer { First, Second };

    bool start(const QString& fakeProgram)
    {
        for (const char* sub : {"home", "data", "home2", "data2", "config/Velmora", "cache", "cache2", "fake-data", "curl-get"})
            if (!QDir().mkpath(m_dir + QLatin1Char('/') + QLatin1String(sub)))
                return false;
        if (!m_fake.start(fakeProgram, {QStringLiteral("--tls"), QStringLiteral("--bench"), QStringLiteral("--account"),
                                        kLogin + QLatin1Char(':') + kPassword, QStringLiteral("--folder"),
                                        QStringLiteral("/Sync"), QStringLiteral("--folder"), QStringLiteral("/One"),
                                        QStringLiteral("--history"), QStringLiteral("0"),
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
        settings.write(QStringLiteral("[Service]\nDiskApiHost=127.0.0.1:%1\nCaFile=%2\n[Sync]\nTransfers=%3\n")
                           .arg(m_fake.port())
                           .arg(bundlePath())
                           .arg(m_transfers)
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
    // One sync of `node` in a process of its own with the round's HOME and XDG folders
    // (the first computer's or the second's). `traced`: under strace, counting the
    // process's flushes and the threads it starts (slower: for the counts only).
    Part sync(const NodeSpec& node, int files, Computer computer = Computer::First, bool traced = false)
    {
        Part part;
        part.files = files;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString second = computer == Computer::Second ? QStringLiteral("2") : QString();
        env.insert(QStringLiteral("HOME"), m_dir + QStringLiteral("/home") + second);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir + QStringLiteral("/data") + second);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_dir + QStringLiteral("/cache") + second);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const double serviceCpu = cpuSecondsOf(m_fake.pid());
        const QStringList arguments{QStringLiteral("--child-sync"), node.title, node.remoteRoot};
        const QString counted = m_dir + QStringLiteral("/strace.txt");
        if (traced)
            child.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-o"),
                                                              counted, QStringLiteral("-e"),
                                                              QStringLiteral("trace=fdatasync,fsync,clone,clone3"), m_self}
                                                      + arguments);
        else
            child.start(m_self, arguments);
        // The service tells every upload on its output: read on, or it stops once the pipe is full.
        while (child.state() != QProcess::NotRunning && !child.waitForFinished(100)) {
            while (!m_fake.nextLine(0).isNull()) {
            }
        }
        part.serviceCpu = cpuSecondsOf(m_fake.pid()) - serviceCpu;
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return part;
        int uploads = -1, deletes = -1, downloads = -1, failed = -1;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.trimmed().split(' ');
            if (f.size() == 8 && f[0] == "result") {
                part.seconds = f[1].toDouble();
                part.cpu = f[2].toDouble();
                uploads = f[3].toInt();
                deletes = f[4].toInt();
                downloads = f[5].toInt();
                part.compared = f[6].toInt();
                failed = f[7].toInt();
            } else if (f.size() == 5 && f[0] == "step") {
                part.steps[f[1].toInt()] = {f[2].toInt(), f[3].toDouble(), f[4].toDouble()};
            }
        }
        if (uploads < 0)
            return part;
        if (traced)
            countCalls(counted, part);
        part.ok = takeCounts(&part.requests) && failed == 0 && uploads + deletes + downloads == files;
        if (!part.ok)
            std::printf("  sync of %s: %d uploads, %d deletes, %d downloads, %d failed steps; expected %d files\n",
                        qPrintable(node.title), uploads, deletes, downloads, failed, files);
        return part;
    }
    // curl as `peer`, sending `files` of `node` one PUT each to the service's
    // "<prefix>/<file>", or (`get`) fetching each of them, one GET a file, from one process.
    Part curl(const NodeSpec& node, const QStringList& files, const QString& prefix, const Peer& peer, bool get = false)
    {
        Part part;
        part.files = int(files.size());
        QFile config(m_dir + QStringLiteral("/put.curlrc"));
        if (!config.open(QIODevice::WriteOnly))
            return part;
        config.write(peer.keepAlive ? "http1.1\n" : "http1.0\n");
        config.write("silent\nno-progress-meter\nshow-error\nfail\n");
        config.write("cacert = \"" + QFile::encodeName(peer.systemBundle ? bundlePath() : m_fake.caFile) + "\"\n");
        config.write("user = \"" + (kLogin + QLatin1Char(':') + kPassword).toUtf8() + "\"\n");
        config.write("header = \"Cache-Control: no-cache\"\n");
        // No wait for a "100 Continue" before the body (the sync waits for none either).
        config.write("header = \"Expect:\"\n");
        // Each transfer's new connections, one line a file.
        config.write("write-out = \"%{num_connects}\\n\"\n");
        for (int i = 0; i < files.size(); ++i) {
            const QString& file = files[i];
            config.write("url = \"" + m_fake.origin.toUtf8() + (get ? "/bench/get" : "/bench/put")
                         + QUrl::toPercentEncoding(prefix + file, "/") + "\"\n");
            if (get) {
                config.write("output = \"" + QFile::encodeName(m_dir + QStringLiteral("/curl-get/%1").arg(i)) + "\"\n");
            } else {
                config.write("upload-file = \"" + QFile::encodeName(localRoot(node) + file) + "\"\n");
                config.write("output = \"/dev/null\"\n");
            }
        }
        config.close();
        const QString written = m_dir + QStringLiteral("/curl-connects.txt");
        QStringList arguments{QStringLiteral("-K"), config.fileName()};
        if (peer.inFlight)
            arguments << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QString::number(m_transfers);
        const double serviceCpu = cpuSecondsOf(m_fake.pid());
        const bench::Result run = bench::runProgram("curl", m_curl, arguments, written);
        part.serviceCpu = cpuSecondsOf(m_fake.pid()) - serviceCpu;
        part.seconds = run.seconds;
        part.cpu = run.cpuSeconds;
        QFile connects(written);
        if (connects.open(QIODevice::ReadOnly))
            for (const QByteArray& line : connects.readAll().split('\n'))
                part.connections += line.toInt();
        part.ok = run.ok && takeCounts(&part.requests) && part.total() == part.files;
        if (!part.ok)
            std::printf("  %s: %s, %d requests for %d files\n", peer.name, qPrintable(run.note), part.total(),
                        part.files);
        return part;
    }

private:
    QString bundlePath() const { return m_dir + QStringLiteral("/trust-bundle.pem"); }

    // The calls strace counted in `file` ("-c" summary: calls in the 4th column).
    static void countCalls(const QString& file, Part& part)
    {
        QFile summary(file);
        if (!summary.open(QIODevice::ReadOnly))
            return;
        part.flushes = part.threads = 0;
        for (const QByteArray& line : summary.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 5)
                continue;
            const QByteArray& name = f.last();
            const int calls = f[3].toInt();
            if (name == "fdatasync" || name == "fsync")
                part.flushes += calls;
            else if (name == "clone" || name == "clone3")
                part.threads += calls;
        }
    }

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
    int m_transfers;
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

void printRow(const QString& name, const std::vector<double>& values, const QString& unit)
{
    const Spread s = spreadOf(values);
    std::printf("  %-34s %9.2f %9.2f %9.2f %s\n", qPrintable(name), s.min, s.median, s.max, qPrintable(unit));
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

using Figure = std::function<double(const Part&)>;
double wallOf(const Part& p)
{
    return p.seconds;
}

// A figure of each round's part.
std::vector<double> each(const std::vector<Part>& parts, const Figure& figure)
{
    std::vector<double> out;
    for (const Part& p : parts)
        out.push_back(figure(p));
    return out;
}

// Ours over the peer's, round by round (both met the same drift of the machine).
std::vector<double> ratios(const std::vector<Part>& ours, const std::vector<Part>& peers, const Figure& figure = wallOf)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < ours.size() && i < peers.size(); ++i)
        if (figure(peers[i]) > 0)
            out.push_back(figure(ours[i]) / figure(peers[i]));
    return out;
}

bool allOk(const std::vector<Part>& parts)
{
    for (const Part& p : parts)
        if (!p.ok)
            return false;
    return !parts.empty();
}

// A sync's parts over the rounds, and each peer's on the same files.
struct Series {
    std::vector<Part> sync;
    std::vector<Part> peers[kPeerCount];
    bool ok() const
    {
        bool all = allOk(sync);
        for (const auto& peer : peers)
            all = all && (peer.empty() || allOk(peer));
        return all;
    }
};

// The sync's wall time over the service's own processor time meanwhile: the sync
// waits on the service, not on itself, where it is near 1.
double overServiceOf(const Part& p)
{
    return p.serviceCpu > 0 ? p.seconds / p.serviceCpu : 0;
}

// The sync's wall time, each peer's and the ratio to it; `goal`, when given, is
// judged against the fair peer's median ratio.
void printAgainstPeers(const char* name, const Series& s, double goal)
{
    printRow(QString::fromUtf8(name), each(s.sync, wallOf), QStringLiteral("s"));
    const std::vector<double> overService = each(s.sync, overServiceOf);
    printRow(QStringLiteral("    over the service's cpu meanwhile"), overService,
             QStringLiteral("x (goal <= 1.2: %1)").arg(spreadOf(overService).median <= 1.2 ? QStringLiteral("met") : QStringLiteral("NOT met")));
    for (std::size_t k = 0; k < kPeerCount; ++k) {
        printRow(QStringLiteral("    ") + QString::fromUtf8(kPeers[k].name), each(s.peers[k], wallOf), QStringLiteral("s"));
        const std::vector<double> r = ratios(s.sync, s.peers[k]);
        QString unit = QStringLiteral("x");
        if (k == kFairPeer && goal > 0)
            unit += QStringLiteral(" (goal <= %1 x the fair peer: %2)")
                        .arg(goal)
                        .arg(spreadOf(r).median <= goal ? QStringLiteral("met") : QStringLiteral("NOT met"));
        printRow(QStringLiteral("    ratio to it"), r, unit);
    }
}

const char* stepName(int type)
{
    switch (type) {
    case CTvnSyncAction::TVN_SA_TYPE_COMPARE: return "folder compared";
    case CTvnSyncAction::TVN_SA_TYPE_CREATE_LOCAL: return "folder made here";
    case CTvnSyncAction::TVN_SA_TYPE_CREATE_REMOTE: return "folder made online";
    case CTvnSyncAction::TVN_SA_TYPE_DELETE_LOCAL: return "deleted here";
    case CTvnSyncAction::TVN_SA_TYPE_DELETE_REMOTE: return "deleted online";
    case CTvnSyncAction::TVN_SA_TYPE_DOWNLOAD: return "download";
    case CTvnSyncAction::TVN_SA_TYPE_UPLOAD: return "upload";
    default: return "other";
    }
}

// "median (min-max)" of a figure.
QString spreadText(const std::vector<double>& values, int decimals)
{
    const Spread s = spreadOf(values);
    return QStringLiteral("%1 (%2-%3)").arg(s.median, 0, 'f', decimals).arg(s.min, 0, 'f', decimals).arg(s.max, 0, 'f', decimals);
}

// Where a part's time went, over the rounds: for the sync and each peer its wall and
// processor time a request (and the service's processor time a request), the
// processor time of all its files and the sync's over it; then the sync's steps by
// kind, each timed from the end of the step before it (the batch runs its steps one
// after another on its engine's thread, one request at a time).
void printWhere(const char* name, const Series& s)
{
    if (s.sync.empty())
        return;
    const auto perRequest = [](double Part::*field) {
        return [field](const Part& p) { return p.total() ? 1000.0 * p.*field / p.total() : 0.0; };
    };
    const Figure wall = perRequest(&Part::seconds);
    const Figure cpu = perRequest(&Part::cpu);
    const Figure service = perRequest(&Part::serviceCpu);
    // Neither the client nor the service on a processor for it: waits for the disk,
    // for another thread, for a processor the machine's other work holds.
    const Figure rest = [&](const Part& p) { return wall(p) - cpu(p) - service(p); };
    const Figure clientCpu = [](const Part& p) { return p.cpu; };
    std::printf("  %s\n", name);
    std::printf("    %-34s %8s %21s %21s %8s %8s %8s %s\n", "", "requests", "wall ms a request", "cpu ms a request",
                "service", "rest", "cpu s", "sync's cpu over it");
    const auto row = [&](const char* who, const std::vector<Part>& parts, const QString& over) {
        std::vector<double> perFile;
        for (const Part& p : parts)
            perFile.push_back(p.files ? double(p.total()) / p.files : 0);
        std::printf("    %-34s %6.2f/f %21s %21s %8.2f %8.2f %8.2f %s\n", who, spreadOf(perFile).median,
                    qPrintable(spreadText(each(parts, wall), 2)), qPrintable(spreadText(each(parts, cpu), 2)),
                    spreadOf(each(parts, service)).median, spreadOf(each(parts, rest)).median,
                    spreadOf(each(parts, clientCpu)).median, qPrintable(over));
    };
    row("sync", s.sync, QString());
    for (std::size_t k = 0; k < kPeerCount; ++k)
        if (!s.peers[k].empty())
            row(kPeers[k].name, s.peers[k],
                QStringLiteral("%1 x").arg(spreadText(ratios(s.sync, s.peers[k], clientCpu), 2)));
    std::map<int, std::vector<double>> stepWall, stepCpu, share;
    std::vector<double> covered;
    for (const Part& p : s.sync) {
        double sum = 0;
        for (const auto& [type, spent] : p.steps) {
            stepWall[type].push_back(spent.steps ? 1000.0 * spent.wall / spent.steps : 0);
            stepCpu[type].push_back(spent.steps ? 1000.0 * spent.cpu / spent.steps : 0);
            share[type].push_back(p.seconds > 0 ? 100.0 * spent.wall / p.seconds : 0);
            sum += spent.wall;
        }
        covered.push_back(p.seconds > 0 ? 100.0 * sum / p.seconds : 0);
    }
    std::printf("    the sync's steps, each from the end of the one that ended before it (%s %% of the batch's "
                "wall time; the rest before the first and after the last):\n",
                qPrintable(spreadText(covered, 1)));
    for (const auto& [type, spent] : s.sync.back().steps)
        std::printf("      %-20s %5d steps: wall %s ms a step, cpu %s ms a step, %s %% of the batch\n",
                    stepName(type), spent.steps, qPrintable(spreadText(stepWall[type], 2)),
                    qPrintable(spreadText(stepCpu[type], 2)), qPrintable(spreadText(share[type], 1)));
}

// Whether curl, asked to keep its connection, kept it: the connections it opened
// against the requests it sent.
void printKeepAlive(const std::vector<const Series*>& all)
{
    long connections = 0, requests = 0;
    for (const Series* s : all)
        for (const Part& p : s->peers[kKeepAlivePeer]) {
            connections += p.connections;
            requests += p.total();
        }
    if (requests == 0)
        return;
    if (connections >= requests)
        std::printf("keep-alive: NOT had. curl asked to keep its connection (HTTP/1.1, every file's URL in one process) "
                    "opened %ld connections for %ld requests: the service answers each request with HTTP/1.0 and "
                    "\"Connection: close\", so every peer here, like the sync, pays a connection and a TLS handshake "
                    "a request\n",
                    connections, requests);
    else
        std::printf("keep-alive: curl opened %ld connections for %ld requests\n", connections, requests);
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
    int transfers = CTvnSyncManager::TransfersInFlight();
    QString fakeProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/VelmoraFakeService");
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--files"))
            files = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--folders"))
            folders = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--transfers"))
            transfers = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--fake"))
            fakeProgram = args[i + 1];
    }
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (files <= 0 || folders <= 0 || folders > 10000 || rounds <= 0 || transfers < 1 || transfers > 16 || curl.isEmpty()
        || strace.isEmpty() || !QFileInfo(fakeProgram).isExecutable() || !QFileInfo(kSystemBundle).isReadable()) {
        std::fprintf(stderr,
                     "usage: %s [--files N] [--folders F (1-10000)] [--rounds R] [--transfers T (1-16)]"
                     " [--fake VelmoraFakeService] (needs curl, strace and %s)\n",
                     argv[0], qPrintable(kSystemBundle));
        return 2;
    }
    QFile system(kSystemBundle);
    system.open(QIODevice::ReadOnly);
    const int systemCertificates = int(system.readAll().count("-----BEGIN CERTIFICATE-----"));
    std::printf("Sync upload benchmark: wall time of real sync batches (CTvnSyncManager, Disk transfer over HTTPS to "
                "VelmoraFakeService in its own process, trust bundle = the system's %d certificates + the service's "
                "CA) for %d small files, %d steps in flight: (a) first sync in %d folders, (b) edited, (c) deleted, "
                "(d) first sync in one folder, (e) a second computer's first sync of (a)'s files (downloads), (f) "
                "its quiet syncs over the tree both sides had (listings); beside "
                "curl sending (or fetching) the same files one request each from one process, as four peers: with the "
                "service's CA alone (the fair peer: it pays what the sync pays), the same asking to keep its "
                "connection, with the sync's bundle (which curl parses again for every connection), and the fair one "
                "with %d in flight (--parallel); with each request's wall and processor time, the sync's steps, its "
                "wall time over the service's processor time, and (one more round under strace) its flushes a file "
                "and threads started a request; rounds: %d\n",
                systemCertificates, files, transfers, folders, transfers, rounds);
    std::fflush(stdout);

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/velmora-syncupload-XXXXXX"));
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    Series first, edited, deleted, one, second;
    std::vector<Part> quietAtOnce, quietLater;
    for (int r = 1; r <= rounds; ++r) {
        Round round(work.filePath(QStringLiteral("round-%1").arg(r)), self, curl, files, folders, transfers);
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
        const auto timed = [r](std::vector<Part>& parts, const char* name, Part part) {
            const QString connections = part.connections ? QStringLiteral(", %1 connections").arg(part.connections) : QString();
            std::printf("round %d %-34s %8.2f s, cpu %6.2f s, %5d requests%s%s\n", r, name, part.seconds, part.cpu,
                        part.total(), qPrintable(connections), part.ok ? "" : " (FAILED)");
            std::fflush(stdout);
            parts.push_back(std::move(part));
        };
        // Ours, then each peer on the same files, so all meet the same drift of the machine.
        const auto syncAndPeers = [&](Series& series, const char* name, const NodeSpec& node, const QStringList& names,
                                      const QString& prefix, Round::Computer computer = Round::Computer::First) {
            const bool get = computer == Round::Computer::Second;
            timed(series.sync, name, round.sync(node, files, computer));
            for (std::size_t k = 0; k < kPeerCount; ++k)
                timed(series.peers[k], kPeers[k].name, round.curl(node, names, prefix, kPeers[k], get));
        };
        syncAndPeers(first, "(a) first sync", kFoldersNode, many, QStringLiteral("/curl/"));
        syncAndPeers(second, "(e) second computer's first sync", kFoldersNode, many, kFoldersNode.remoteRoot,
                     Round::Computer::Second);
        timed(quietAtOnce, "(f) quiet sync at once", round.sync(kFoldersNode, 0, Round::Computer::Second));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        timed(quietLater, "(f) quiet sync 2 s on", round.sync(kFoldersNode, 0, Round::Computer::Second));
        round.write(kFoldersNode, many, "edited", 86400);
        syncAndPeers(edited, "(b) edited sync", kFoldersNode, many, QStringLiteral("/curl/"));
        round.remove(kFoldersNode, many);
        timed(deleted.sync, "(c) delete sync", round.sync(kFoldersNode, files));
        syncAndPeers(one, "(d) first sync, one folder", kOneNode, single, QStringLiteral("/curl-one/"));
        round.stop();
        std::fflush(stdout);
    }

    // The counts: one more round's first syncs (upload and download) under strace.
    Part tracedFirst;
    Part tracedSecond;
    {
        Round round(work.filePath(QStringLiteral("round-counted")), self, curl, files, folders, transfers);
        if (!round.start(fakeProgram) || !round.write(kFoldersNode, round.folderFiles(), "first", 2 * 86400)) {
            std::fprintf(stderr, "cannot start the counted round\n");
            return 1;
        }
        tracedFirst = round.sync(kFoldersNode, files, Round::Computer::First, true);
        tracedSecond = round.sync(kFoldersNode, files, Round::Computer::Second, true);
        round.stop();
    }

    std::printf("\n%d files, %d round(s)%*s %9s %9s %9s\n", files, rounds, 18, "", "min", "median", "max");
    printAgainstPeers("(a) first sync, many folders", first, 2);
    printAgainstPeers("(b) edited sync", edited, 0);
    printRow(QStringLiteral("    ratio to (a)"), ratios(edited.sync, first.sync), QStringLiteral("x (goal <= 1)"));
    printRow(QStringLiteral("(c) delete sync"), each(deleted.sync, wallOf), QStringLiteral("s"));
    printRow(QStringLiteral("    ratio to (a)"), ratios(deleted.sync, first.sync), QStringLiteral("x (goal <= 1)"));
    printAgainstPeers("(d) first sync, one folder", one, 2);
    printAgainstPeers("(e) second computer's first sync", second, 2);
    printKeepAlive({&first, &edited, &one, &second});
    std::printf("\ncounted under strace -f -c (one more round, not timed)\n");
    for (const auto& [name, part] : {std::pair<const char*, const Part*>{"(a) first sync, uploads", &tracedFirst},
                                     std::pair<const char*, const Part*>{"(e) first sync, downloads", &tracedSecond}}) {
        if (!part->ok || part->flushes < 0 || part->total() == 0) {
            std::printf("  %-34s not counted\n", name);
            continue;
        }
        const double perFile = double(part->flushes) / part->files;
        const double perRequest = double(part->threads) / part->total();
        std::printf("  %-34s %.3f fdatasync+fsync a file (goal <= 0.2: %s), %.4f threads started a request (goal <= "
                    "0.02: %s); %d flushes, %d threads, %d requests\n",
                    name, perFile, perFile <= 0.2 ? "met" : "NOT met", perRequest, perRequest <= 0.02 ? "met" : "NOT met",
                    part->flushes, part->threads, part->total());
    }
    std::printf("\nrequests (counted by the service)\n");
    printRequests("(a) first sync, many folders", first.sync);
    printRequests("(b) edited sync", edited.sync);
    printRequests("(c) delete sync", deleted.sync);
    printRequests("(d) first sync, one folder", one.sync);
    printRequests("(e) second computer's first sync", second.sync);
    printRequests("curl", first.peers[kFairPeer]);
    for (const auto& [name, parts] : {std::pair<const char*, const std::vector<Part>*>{"(f) quiet sync at once", &quietAtOnce},
                                      std::pair<const char*, const std::vector<Part>*>{"(f) quiet sync 2 s on", &quietLater}}) {
        std::vector<double> listings;
        for (const Part& p : *parts)
            listings.push_back(p.count(kListPath));
        const Spread l = spreadOf(listings);
        std::printf("  %-34s %.0f listings (median; %.0f-%.0f) over %d folders, %.2f s (median), %d folders compared\n", name,
                    l.median, l.min, l.max, folders, spreadOf(each(*parts, wallOf)).median,
                    parts->empty() ? 0 : parts->back().compared);
    }
    std::printf("\nwhere the time goes (median (min-max) over the rounds; a request is one the service counted; cpu "
                "is the client process's processor time, the sync's over its batch and curl's whole; service the "
                "service's processor time a request; rest what is left of the wall time a request)\n");
    printWhere("(a) first sync, many folders", first);
    printWhere("(b) edited sync", edited);
    printWhere("(c) delete sync", deleted);
    printWhere("(d) first sync, one folder", one);
    printWhere("(e) second computer's first sync", second);
    const bool ok = first.ok() && edited.ok() && deleted.ok() && one.ok() && second.ok() && allOk(quietAtOnce)
                    && allOk(quietLater) && tracedFirst.ok && tracedSecond.ok;
    std::printf("every sync and upload %s\n", ok ? "completed" : "did NOT complete (see above)");
    return ok ? 0 : 1;
}
