// Sync comparison benchmark.
//
//   velmora_bench_sync --prepare DIR   builds the fixture (not timed)
//   velmora_bench_sync --run DIR       times one sync batch's comparisons
//   velmora_bench_sync --setup-only DIR  everything --run does before its timed part
//                                        (so a system-call count can leave it out)
//
// The fixture: 100,000 local files in 1,000 folders plus one folder of 10,000
// files under a node's local sync root in DIR, the sync cache of a previous sync
// of that tree in the database file (its records as the sync writes them: each
// folder's with the time it was settled with, the folder's local time the same),
// and 150 local changes made after it (50
// files written, 50 made, 50 deleted). The run builds the same tree as an
// in-memory remote (no HTTP) with 150 remote changes of its own (50 written, 50
// made, 50 deleted) and its listings' texts, copies the prepared database into
// place and then times the batch: the first comparison (with its whole-tree walk)
// and every comparison it queues, in queue order. The download, upload, create and delete steps are
// counted, not run. Prints the wall time, the listings the batch asked for and the
// peak resident set (getrusage).
#include "core/actions/TvnSyncAction.h"
#include "core/actions/TvnSyncLister.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnSyncPathCompareAction.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QUrl>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kBigFolderFiles = 10000;
constexpr int kChangesPerKind = 50;
const QString kTitle = QStringLiteral("Bench Disk");
const QString kRemoteRoot = QStringLiteral("/Sync/");
constexpr qint64 kBase = 1704844800;      // 2024-01-10 00:00:00 UTC
constexpr qint64 kFolderTime = kBase + 200000;
constexpr qint64 kRemoteChange = kBase + 500000;

struct Entry {
    QString name;
    bool isDirectory = false;
    qint64 modify = 0;
    quint64 size = 0;
};

QString folderName(int f) { return QStringLiteral("d%1").arg(f, 4, 10, QLatin1Char('0')); }
QString fileName(int i) { return QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')); }
QString bigName(int i) { return QStringLiteral("e%1.txt").arg(i, 5, 10, QLatin1Char('0')); }

// The tree of the previous sync: folder (relative, "" = the root) -> entries.
std::map<QString, std::vector<Entry>> syncedTree()
{
    std::map<QString, std::vector<Entry>> tree;
    std::vector<Entry>& root = tree[QString()];
    qint64 t = kBase;
    for (int f = 0; f < kFolders; ++f) {
        root.push_back({folderName(f), true, kFolderTime, 0});
        std::vector<Entry>& files = tree[folderName(f) + QLatin1Char('/')];
        for (int i = 0; i < kFilesPerFolder; ++i)
            files.push_back({fileName(i), false, ++t, quint64(100 + i)});
    }
    root.push_back({QStringLiteral("big"), true, kFolderTime, 0});
    std::vector<Entry>& big = tree[QStringLiteral("big/")];
    for (int i = 0; i < kBigFolderFiles; ++i)
        big.push_back({bigName(i), false, ++t, quint64(1000 + i)});
    return tree;
}

void setupEnvironment(const QString& dir)
{
    const QByteArray home = QFile::encodeName(dir + QStringLiteral("/home"));
    setenv("HOME", home.constData(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").constData(), 1);
    unsetenv("XDG_RUNTIME_DIR");
}

std::shared_ptr<CTvnNode> makeNode()
{
    return std::make_shared<CTvnNode>(1, 9, QString(), QString(), QStringLiteral("bench@example.com"),
                                      QStringLiteral("secret"), QStringLiteral("/"), kRemoteRoot, kTitle, 0, 4,
                                      48, 48, 0, 0, 0, 0);
}

QString databasePath()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Velmora/") + QLatin1String(CSQLiteCom::DB_FILE_NAME));
}

bool writeFile(const QString& path, quint64 size, qint64 mtime)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, off_t(size)) == 0;
    ::close(fd);
    return ok && SyncLocal::SetModifyTime(path, mtime);
}

int prepare(const QString& dir)
{
    if (QDir(dir + QStringLiteral("/home")).exists()) {
        std::fprintf(stderr, "%s/home exists: prepare into an empty folder\n", qPrintable(dir));
        return 2;
    }
    setupEnvironment(dir);
    CTvnNodeList nodes;
    const auto node = nodes.AddNode(makeNode());
    CTvnSyncManager manager;
    manager.SetNodeList(&nodes);
    const QString localRoot = manager.GetLocalSyncRoot(node.get(), true);
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (localRoot.isEmpty() || !db) {
        std::fprintf(stderr, "no local sync root or database\n");
        return 1;
    }
    const auto tree = syncedTree();
    if (!db->TransactionBegin())
        return 1;
    for (const auto& [folder, entries] : tree) {
        for (const Entry& e : entries) {
            const QString rel = folder + e.name;
            const QString key = kRemoteRoot + rel + (e.isDirectory ? QStringLiteral("/") : QString());
            if (e.isDirectory) {
                if (!QDir().mkpath(localRoot + rel))
                    return 1;
            } else if (!writeFile(localRoot + rel, e.size, e.modify)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(localRoot + rel));
                return 1;
            }
            if (!db->InsertSyncCacheRecord(key, e.isDirectory ? CTvnFile::TVN_CONTENT_TYPE_DIRECTORY : CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE,
                                           QString(), SyncLocal::LocalTimeText(e.modify), e.size, kTitle))
                return 1;
        }
    }
    if (!db->TransactionCommit())
        return 1;
    // The folders' times as the previous sync left them.
    for (const Entry& e : tree.at(QString()))
        SyncLocal::SetModifyTime(localRoot + e.name, kFolderTime);
    SyncLocal::SetModifyTime(localRoot, kFolderTime);

    // Local changes since: written (newer than the file's birth, as an edit is),
    // made, deleted; each kind in its own folders.
    const qint64 now = QDateTime::currentSecsSinceEpoch() + 60;
    for (int k = 0; k < kChangesPerKind; ++k) {
        const QString written = localRoot + folderName(k * 20) + QLatin1Char('/') + fileName(k);
        const QString made = localRoot + folderName(k * 20 + 7) + QStringLiteral("/new-local-%1.txt").arg(k);
        const QString deleted = localRoot + (k < 5 ? QStringLiteral("big/") + bigName(k * 7)
                                                   : folderName(k * 20 + 13) + QLatin1Char('/') + fileName(50 + k));
        if (!writeFile(written, 7777, now) || !writeFile(made, 42, now) || ::unlink(QFile::encodeName(deleted).constData()) != 0) {
            std::fprintf(stderr, "local change %d failed\n", k);
            return 1;
        }
    }
    CSQLiteCom::ReleaseInstance();
    if (!QFile::copy(databasePath(), dir + QStringLiteral("/prepared.db")))
        return 1;
    std::printf("prepared %s: %d local files, %zu cache records\n", qPrintable(dir),
                kFolders * kFilesPerFolder + kBigFolderFiles, size_t(kFolders * (kFilesPerFolder + 1) + 1 + kBigFolderFiles));
    return 0;
}

// The remote tree in memory, listed as the Disk listing would be: the folder's own
// record first (without a time, as the Disk listing gives it), then its entries,
// paths percent-encoded. The listings' texts are
// written once, before the timed part (a server has them at hand); the timed part
// reads them into file entries, as the client does with a reply.
class MemoryRemote {
public:
    explicit MemoryRemote(std::map<QString, std::vector<Entry>> tree) : m_tree(std::move(tree)) {}

    void setFolderTime(const QString& folder, qint64 t) { m_folderTimes[folder] = t; }
    std::vector<Entry>& folder(const QString& rel) { return m_tree.at(rel); }

    // Writes every folder's listing; call after the last change.
    void freeze()
    {
        m_listings.clear();
        for (const auto& [rel, entries] : m_tree) {
            const QString path = kRemoteRoot + rel;
            std::vector<Listed>& listing = m_listings[rel];
            listing.reserve(entries.size() + 1);
            listing.push_back({href(path), true, QString(), 0});
            for (const Entry& e : entries) {
                // A folder's time moves with every change inside it.
                const qint64 t = e.isDirectory ? m_folderTimes.value(rel + e.name + QLatin1Char('/'), e.modify) : e.modify;
                listing.push_back({href(path + e.name), e.isDirectory, timeText(t), e.size});
            }
        }
    }

    int list(const QString& path, std::vector<CTvnFile>& files) const
    {
        if (!path.startsWith(kRemoteRoot))
            return 404;
        const auto it = m_listings.find(path.mid(kRemoteRoot.size()));
        if (it == m_listings.end())
            return 404;
        ++m_listed;
        files.reserve(it->second.size());
        for (const Listed& l : it->second)
            files.emplace_back(l.href, l.isDirectory, QString(), l.time, l.size);
        return 200;
    }

private:
    struct Listed {
        QString href;
        bool isDirectory;
        QString time;
        quint64 size;
    };
    static QString href(const QString& path) { return QString::fromLatin1(QUrl::toPercentEncoding(path, "/")); }
    // (The listings' times as the service's texts, made without the C library's
    // local time, which reads the zone file on every call.)
    QString timeText(qint64 t) { return m_times.Text(t); }

    std::map<QString, std::vector<Entry>> m_tree;
    QHash<QString, qint64> m_folderTimes;
    std::map<QString, std::vector<Listed>> m_listings;
    SyncLocal::LocalTimes m_times;
    mutable std::atomic<int> m_listed{0};

public:
    // The listings given so far.
    int listed() const { return m_listed.load(); }
};

class MemoryLister : public ITvnSyncLister {
public:
    explicit MemoryLister(const MemoryRemote& remote) : m_remote(remote) {}
    int _LIST(const QString& path, const CTvnNode*, std::vector<CTvnFile>& files) override
    {
        // (Its changes were all made before: now is long after their times.)
        KeepListingDate(QDateTime::currentDateTimeUtc());
        return m_remote.list(path, files);
    }

private:
    const MemoryRemote& m_remote;
};

int run(const QString& dir, bool timed)
{
    setupEnvironment(dir);
    QFile::remove(databasePath());
    if (!QFile::copy(dir + QStringLiteral("/prepared.db"), databasePath())) {
        std::fprintf(stderr, "no prepared fixture in %s (run --prepare first)\n", qPrintable(dir));
        return 2;
    }
    // The remote side: the synchronised tree with its own changes.
    MemoryRemote remote(syncedTree());
    for (int k = 0; k < kChangesPerKind; ++k) {
        const QString written = k < 5 ? QStringLiteral("big/") : folderName(k * 20 + 3) + QLatin1Char('/');
        Entry& e = remote.folder(written)[size_t(k < 5 ? 100 + k * 11 : k)];
        e.modify = kRemoteChange + k;
        e.size += 2;
        remote.setFolderTime(written, kRemoteChange + k);
        const QString made = folderName(k * 20 + 5) + QLatin1Char('/');
        remote.folder(made).push_back({QStringLiteral("new-remote-%1.txt").arg(k), false, kRemoteChange + k, 64});
        remote.setFolderTime(made, kRemoteChange + k);
        const QString deleted = folderName(k * 20 + 9) + QLatin1Char('/');
        auto& files = remote.folder(deleted);
        files.erase(files.begin() + 60 + (k % 30));
        remote.setFolderTime(deleted, kRemoteChange + k);
    }
    remote.freeze();
    ITvnSyncLister::SetFactory([&remote] { return std::make_unique<MemoryLister>(remote); });

    const auto node = makeNode();
    CTvnSyncManager manager;
    const QString localRoot = manager.GetLocalSyncRoot(node.get(), false);
    if (localRoot.isEmpty() || !CSQLiteCom::GetInstance()) {
        std::fprintf(stderr, "no local sync root or database\n");
        return 1;
    }

    if (!timed) {
        // Everything before the timed part, for counting what the timed part does.
        CSQLiteCom::ReleaseInstance();
        return 0;
    }
    QElapsedTimer timer;
    // As the engine runs a batch: its need-sync marks held until a step that changes
    // a side runs (the counted steps are not run, so they are written at the end),
    // the folders its first walk read kept for the later comparisons.
    manager.BeginBatch(kTitle);
    std::printf("timed part starts\n");
    std::fflush(stdout);
    timer.start();
    auto* first = new CTvnSyncPathCompareAction(&manager, node.get(), localRoot, kRemoteRoot, QString(), kRemoteRoot,
                                                nullptr, -1, false);
    first->SetCheckWholeTree(true);
    manager.RegisterSyncAction(first);
    // The engine's order: every comparison queued runs after those before it.
    int compares = 0;
    double firstSeconds = 0;
    size_t next = 0;
    std::map<int, int> counts;
    for (;;) {
        const auto queue = manager.QueueSnapshot();
        if (next >= queue.size())
            break;
        for (; next < queue.size(); ++next) {
            const auto& step = queue[next];
            ++counts[step.type];
            if (step.type != CTvnSyncAction::TVN_SA_TYPE_COMPARE)
                continue;
            ++compares;
            if (next == 0) {
                first->Run(); // owned by the manager's queue
                firstSeconds = double(timer.nsecsElapsed()) / 1e9;
                continue;
            }
            // The queued comparison's twin (the queue hands out no steps), with the
            // time its folder was listed with (which settles it).
            CTvnSyncPathCompareAction compare(&manager, node.get(), localRoot, kRemoteRoot, QString(), step.remotePath,
                                              step.modifyTime ? &*step.modifyTime : nullptr, -1, false);
            compare.Run();
        }
    }
    manager.EndBatch();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ITvnSyncLister::SetFactory(nullptr);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMiB = double(usage.ru_maxrss) / 1024.0;
    using T = CTvnSyncAction;
    std::printf("comparisons %d, queued: download %d, upload %d, create-local %d, create-remote %d, "
                "delete-local %d, delete-remote %d\n",
                compares, counts[T::TVN_SA_TYPE_DOWNLOAD], counts[T::TVN_SA_TYPE_UPLOAD],
                counts[T::TVN_SA_TYPE_CREATE_LOCAL], counts[T::TVN_SA_TYPE_CREATE_REMOTE],
                counts[T::TVN_SA_TYPE_DELETE_LOCAL], counts[T::TVN_SA_TYPE_DELETE_REMOTE]);
    std::printf("wall %.3f s (target < 1 s; the first comparison with its whole-tree walk %.3f s), "
                "%d listings, peak RSS %.1f MiB (target < 200 MiB)\n",
                seconds, firstSeconds, remote.listed(), peakMiB);
    // Each change must have been found, or the figures time the wrong work.
    const bool found = counts[T::TVN_SA_TYPE_DOWNLOAD] == 2 * kChangesPerKind
        && counts[T::TVN_SA_TYPE_UPLOAD] == 2 * kChangesPerKind && counts[T::TVN_SA_TYPE_DELETE_LOCAL] == kChangesPerKind
        && counts[T::TVN_SA_TYPE_DELETE_REMOTE] == kChangesPerKind;
    if (!found)
        std::fprintf(stderr, "error: the queued steps do not match the 300 changes\n");
    CSQLiteCom::ReleaseInstance();
    return found ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--prepare"))
        return prepare(args[2]);
    if (args.size() == 3 && args[1] == QLatin1String("--run"))
        return run(args[2], true);
    if (args.size() == 3 && args[1] == QLatin1String("--setup-only"))
        return run(args[2], false);
    std::fprintf(stderr, "usage: %s --prepare DIR | --run DIR | --setup-only DIR\n", argv[0]);
    return 2;
}
