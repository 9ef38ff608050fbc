#pragma once

// The sync engine against the fake Disk web API: a node whose sync folder is
// "/Sync/" (or the whole online disk), its local sync folder in the test's home, the sync cache in the test's
// database, and a transfer double that moves file bytes straight in and out of the
// fake's Disk state (as the Disk transfer back end would over the wire, with the
// upload's "timestamp" field as the service's wall clock).

#include "core/actions/TvnSyncAction.h"
#include "core/actions/TvnSyncLister.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnSyncTransfer.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/disk/DiskFakeHelpers.h"
#include "core/transfer/TvnFileTransferInterface.h"
#include "platform/Clock.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/file.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace synctest {

using namespace std::chrono_literals;

// What the transfer double did.
struct TransferLog {
    std::mutex mutex;
    QStringList downloads;
    QStringList uploads;
    QStringList timestamps; // the "timestamp" of each upload
    QList<QByteArray> uploaded; // the bytes of each upload
    int count()
    {
        std::lock_guard lock(mutex);
        return int(downloads.size() + uploads.size());
    }
};

// Faults the transfer double can play, and hooks around its transfers (run on the
// thread that runs the step's transfer, one of the engine's workers, several at
// once; `path` the remote path): before an upload opens its source, after an
// upload, before a download, after a download made its file whole.
// WriteFails: the local file takes half the bytes, then its write fails (-3).
struct TransferFaults {
    enum class Download { None, Fail, EndAfterBytes, WriteFails };
    std::atomic<Download> download{Download::None};
    std::atomic<int> uploadFails{0}; // the status every upload ends with (0: none)
    // The status the upload of `path` ends with (0: none); set while no sync runs.
    std::function<int(const QString& path)> uploadStatusOf;
    // The errno a failed transfer keeps as this computer's own, and whose it is (as
    // the back end keeps that of a socket it could not open, or of the item's own
    // file); 0: none.
    std::atomic<int> localError{0};
    std::atomic<platform::LocalFailure::Source> localSource{platform::LocalFailure::Source::Socket};
    std::function<void(const QString& path)> beforeUpload;
    std::function<void(const QString& path)> beforeDownload;
    std::function<void(const QString& path)> afterUpload;
    std::function<void(const QString& path)> afterDownload;
};

class FakeSyncTransfer : public ITvnSyncTransfer {
public:
    FakeSyncTransfer(testsupport::FakeDiskTransfer& fake, QString login, std::shared_ptr<TransferLog> log,
                     TransferFaults* faults = nullptr)
        : m_fake(fake), m_login(std::move(login)), m_log(std::move(log)), m_faults(faults)
    {
    }
    int _DOWNLOAD(const QString& path, const QString& local, const CTvnNode*) override
    {
        if (m_abort)
            return 0;
        if (m_faults && m_faults->beforeDownload)
            m_faults->beforeDownload(path);
        const auto fault = m_faults ? m_faults->download.load() : TransferFaults::Download::None;
        if (fault == TransferFaults::Download::Fail)
            return -4; // the connection dropped before any byte
        const auto version = m_fake.current(m_login, path);
        if (!version)
            return 404;
        const QString partial = CTvnFileTransferInterface::PartialPathFor(local);
        QFile out(partial);
        if (!out.open(QIODevice::WriteOnly))
            return -3;
        if (fault == TransferFaults::Download::WriteFails) {
            out.write(version->content.all().left(version->content.size() / 2));
            return -3;
        }
        if (out.write(version->content.all()) != version->content.size())
            return -3;
        out.close();
        // Every byte arrived; the sync ends before anything is committed.
        if (fault == TransferFaults::Download::EndAfterBytes)
            return 0;
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(local).constData()) != 0)
            return -3;
        if (m_faults && m_faults->afterDownload)
            m_faults->afterDownload(path);
        std::lock_guard lock(m_log->mutex);
        m_log->downloads << path;
        return 200;
    }
    int _UPLOAD(const QString& local, const QString& path, const CTvnNode*, const QDateTime* modified) override
    {
        if (m_abort)
            return 0;
        if (m_faults && m_faults->beforeUpload)
            m_faults->beforeUpload(path);
        if (const int status = m_faults ? m_faults->uploadFails.load() : 0)
            return status;
        if (const int status = m_faults && m_faults->uploadStatusOf ? m_faults->uploadStatusOf(path) : 0)
            return status;
        QFile in(local);
        if (!in.open(QIODevice::ReadOnly))
            return -1;
        // The service's wall clock of the moment, as the upload form carries it.
        const QString stamp = modified && modified->isValid()
                                  ? modified->toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyyMMddHHmmss"))
                                  : QString();
        const QByteArray bytes = in.readAll();
        m_fake.addFile(m_login, path, testsupport::FakeDiskContent::bytes(bytes), {}, stamp);
        {
            std::lock_guard lock(m_log->mutex);
            m_log->uploads << path;
            m_log->uploaded << bytes;
            m_log->timestamps << stamp;
        }
        if (m_faults && m_faults->afterUpload)
            m_faults->afterUpload(path);
        return 200;
    }
    platform::LocalFailure LastLocalFailure() const override
    {
        const int error = m_faults ? m_faults->localError.load() : 0;
        return error ? platform::LocalFailure{m_faults->localSource.load(), error, {}, {}} : platform::LocalFailure();
    }
    void SetControlWindow(const platform::WindowHandle&) override {}
    void SetProgressDialog(CTvnComnProgressDlg*) override {}
    void Abort() override { m_abort = true; }

private:
    testsupport::FakeDiskTransfer& m_fake;
    QString m_login;
    std::shared_ptr<TransferLog> m_log;
    TransferFaults* m_faults;
    std::atomic<bool> m_abort{false};
};

// The comparisons' listings through the file-system service (over the wire to the
// fake), with a look at each: `instead` may answer a listing in its place (a status),
// `seen` hears every status.
class WatchedLister : public ITvnSyncLister {
public:
    struct Watch {
        std::function<std::optional<int>(const QString& path)> instead;
        std::function<void(const QString& path, int status)> seen;
    };
    explicit WatchedLister(std::shared_ptr<Watch> watch) : m_watch(std::move(watch)) {}
    int _LIST(const QString& path, const CTvnNode* node, std::vector<CTvnFile>& files) override
    {
        if (m_watch->instead)
            if (const auto status = m_watch->instead(path))
                return *status;
        CTvnFileSystemService service;
        const int s = service._LIST(path, node, true);
        KeepLocalFailure(s, service.LastLocalFailure(node));
        KeepListingDate(service.LastListingDate(node));
        if (CTvnFileProvider* provider = service.getTvnFileProvider())
            for (int i = 0; i < provider->GetFileCount(); ++i)
                files.push_back(*provider->GetFileAt(i));
        if (m_watch->seen)
            m_watch->seen(path, s);
        return s;
    }

private:
    std::shared_ptr<Watch> m_watch;
};

// Counts finished batches.
class BatchWatcher : public ISyncManagerSyncOperationCallback {
public:
    void OnSyncOperationStart(QString) override {}
    void OnSyncOperationFinish(QString) override
    {
        std::lock_guard lock(m_mutex);
        ++m_finished;
        m_cv.notify_all();
    }
    int finished()
    {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }
    bool waitFor(int count, std::chrono::seconds limit = 60s)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_finished >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_finished = 0;
};

// Every step result, as "<type> <result> <remote path>".
class StepRecorder : public ISyncManagerSyncActionCallback {
public:
    void OnSyncActionSuccess(CTvnSyncAction* a) override { add(a, 0); }
    void OnSyncActionAborted(CTvnSyncAction* a) override { add(a, 100); }
    void OnSyncActionFailure(CTvnSyncAction* a) override { add(a, 10); }
    QStringList lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    QStringList failures()
    {
        std::lock_guard lock(m_mutex);
        QStringList out;
        for (const QString& l : m_lines)
            if (!l.contains(QLatin1String(" 0 ")))
                out << l;
        return out;
    }

private:
    void add(CTvnSyncAction* a, int r)
    {
        std::lock_guard lock(m_mutex);
        m_lines << QStringLiteral("%1 %2 %3").arg(a->GetSyncActionType()).arg(r).arg(a->GetRemotePath());
    }
    std::mutex m_mutex;
    QStringList m_lines;
};

// One file or folder of either side, as a user compares them.
struct Entry {
    bool folder = false;
    QByteArray bytes;
    bool operator==(const Entry& o) const { return folder == o.folder && bytes == o.bytes; }
};
using Tree = std::map<QString, Entry>;

inline void PrintTo(const Tree& tree, std::ostream* os);
inline std::ostream& operator<<(std::ostream& os, const Tree& tree)
{
    for (const auto& [path, e] : tree)
        os << "\n  " << path.toStdString() << (e.folder ? "/" : " = " + e.bytes.toStdString());
    return os;
}

inline void PrintTo(const Tree& tree, std::ostream* os)
{
    *os << tree;
}

// A moment given as the service's wall clock (UTC+9).
inline QDateTime serviceTime(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(9 * 3600));
}

class SyncFixture : public ::testing::Test {
protected:
    static constexpr const char* Login = "sync@example.com";
    static constexpr const char* Password = "secret";

    // A node whose sync folder is `syncRoot` ("/": the whole online disk).
    explicit SyncFixture(const QString& syncRoot = QStringLiteral("/Sync/")) : m_syncRoot(syncRoot)
    {
        static int serial = 0;
        m_title = QStringLiteral("Disk %1").arg(++serial);
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
        // The service's clock: from 2030 on, one second per change, so folder times
        // never meet the real time the local disk stamps on folders; each reply's
        // `Date` two seconds on, as if each reply came that long after the last
        // change. Held (holdServiceClock), changes and replies meet in one second.
        tree().setClock([this] {
            const int seconds = m_clockFrozen ? m_serviceSeconds.load() : ++m_serviceSeconds;
            return serviceTime(2030, 1, 1, 0, 0, 0).addSecs(seconds).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1();
        });
        server.setDateClock([this] {
            const int seconds = m_clockFrozen ? m_serviceSeconds.load() : m_serviceSeconds += 2;
            return serviceTime(2030, 1, 1, 0, 0, 0).addSecs(seconds);
        });
        tree().addFolder(QStringLiteral("/Sync"));
        auto created = std::make_shared<CTvnNode>(1, 9, QString(), QString(), QString::fromLatin1(Login),
                                                  QString::fromLatin1(Password), QStringLiteral("/"),
                                                  m_syncRoot, m_title, 0, 4, 48, 48, 0, 0, 0, 0);
        m_node = nodes.AddNode(created);
        log = std::make_shared<TransferLog>();
        auto l = log;
        ITvnSyncTransfer::SetFactory([this, l] {
            return std::make_unique<FakeSyncTransfer>(transfer, QString::fromLatin1(Login), l, &faults);
        });
        manager.SetNodeList(&nodes);
        manager.SetOperationCallback(&batches);
        manager.SetActionCallback(&steps);
        manager.SetMessageHook([this](const QString& text, CoreMessageKind kind) {
            std::lock_guard lock(m_messagesMutex);
            m_messages << text;
            m_kinds.push_back(kind);
        });
    }
    ~SyncFixture() override
    {
        manager.StopSyncManager(5000ms);
        ITvnSyncTransfer::SetFactory(nullptr);
        ITvnSyncLister::SetFactory(nullptr);
    }
    // Listings from here on through a WatchedLister with `watch`.
    void watchListings(std::shared_ptr<WatchedLister::Watch> watch)
    {
        ITvnSyncLister::SetFactory([watch] { return std::make_unique<WatchedLister>(watch); });
    }

    const CTvnNode* node() const { return m_node.get(); }
    // Before the first sync: the node becomes a device of `deviceType` named
    // `nodeName` (a node of its own, with its own title and sync folder).
    void becomeDevice(int deviceType, const QString& nodeName)
    {
        static int serial = 0;
        m_title = QStringLiteral("Device %1").arg(++serial);
        m_node = nodes.AddNode(std::make_shared<CTvnNode>(1, deviceType, QString(), nodeName, QString::fromLatin1(Login),
                                                          QString::fromLatin1(Password), QStringLiteral("/"), m_syncRoot,
                                                          m_title, 0, 4, 48, 48, 0, 0, 0, 0));
    }
    // What the user was told, in order.
    // The kind of each message, in the same order.
    std::vector<CoreMessageKind> messageKinds()
    {
        std::lock_guard lock(m_messagesMutex);
        return m_kinds;
    }
    QStringList messages()
    {
        std::lock_guard lock(m_messagesMutex);
        return m_messages;
    }
    std::string shown() { return messages().join(u'\n').toStdString(); }
    QString title() const { return m_title; }
    testsupport::FakeFileTree& tree() { return files.tree(QString::fromLatin1(Login)); }
    QString localRoot() const { return manager.GetLocalSyncRoot(m_node.get(), true); }

    // One whole sync; false when it did not start or end in time.
    bool syncOnce(bool force = false)
    {
        if (!manager.IsManagerStarted())
            manager.StartSyncManager(m_node.get());
        for (int attempt = 0; attempt < 5; ++attempt) {
            const int before = batches.finished();
            if (manager.StartSync(m_node.get(), QString(), force))
                return batches.waitFor(before + 1);
            // The root monitor may have started a sync of its own (it reports
            // what changed while the last one ran): let it end, then ask again.
            if (!batches.waitFor(before + 1))
                return false;
        }
        return false;
    }

    // One whole sync as the program started again makes it (after a kill, say): the
    // fixture's manager stopped, a manager of its own (`setUp` may set it up more);
    // false when the sync did not start or end in time.
    bool syncAsRestarted(const std::function<void(CTvnSyncManager&)>& setUp = {})
    {
        manager.StopSyncManager(5000ms);
        CTvnSyncManager again;
        again.SetNodeList(&nodes);
        again.SetOperationCallback(&batches);
        again.SetActionCallback(&steps);
        if (setUp)
            setUp(again);
        again.StartSyncManager(node());
        const int before = batches.finished();
        const bool synced = again.StartSync(node(), QString(), false) && batches.waitFor(before + 1);
        again.StopSyncManager(5000ms);
        return synced;
    }

    // Syncs until a pass changes nothing with both sides the same (a pass may only
    // drop a record that no longer holds; the next one acts); the passes taken,
    // 0 when a sync did not run, maxPasses + 1 when no rest came.
    int settle(int maxPasses = 6)
    {
        for (int pass = 1; pass <= maxPasses; ++pass) {
            const int before = changingRequests() + transfers();
            const Tree local = localTree();
            if (!syncOnce())
                return 0;
            if (changingRequests() + transfers() == before && localTree() == local && local == remoteTree())
                return pass;
        }
        return maxPasses + 1;
    }

    // Requests that change the remote side (folder operations and uploads, by the
    // double or over the wire).
    int changingRequests()
    {
        int n = 0;
        for (const auto& r : server.requests())
            if (r.path == testsupport::FakeDiskFiles::MkdirPath || r.path == testsupport::FakeDiskFiles::DeletePath
                || r.path == testsupport::FakeDiskFiles::MovePath || r.path == testsupport::FakeDiskFiles::CopyPath
                || r.path == testsupport::FakeDiskTransfer::UploadPath)
                ++n;
        std::lock_guard lock(log->mutex);
        return n + int(log->uploads.size());
    }
    // Transfers made (by the double or over the wire).
    int transfers()
    {
        int n = log->count();
        for (const auto& r : server.requests())
            if (r.path == testsupport::FakeDiskTransfer::UploadPath || r.path == testsupport::FakeDiskTransfer::DownloadPath)
                ++n;
        return n;
    }

    // ---- the two sides, changed and read as a user would ----
    QString localPath(const QString& rel) const { return localRoot() + rel; }
    void localWrite(const QString& rel, const QByteArray& bytes, const QDateTime& mtime)
    {
        const QString path = localPath(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        ASSERT_TRUE(SyncLocal::SetModifyTime(path, mtime.toSecsSinceEpoch()));
    }
    void localMkdir(const QString& rel) { QDir().mkpath(localPath(rel)); }
    void localRemove(const QString& rel)
    {
        const QString path = localPath(rel);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    QByteArray localRead(const QString& rel) const
    {
        QFile f(localPath(rel));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void remoteWrite(const QString& rel, const QByteArray& bytes, const QDateTime& mtime)
    {
        transfer.addFile(QString::fromLatin1(Login), remotePath(rel), testsupport::FakeDiskContent::bytes(bytes), {},
                         mtime.toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyyMMddHHmmss")));
    }
    // The remote path of `rel` below the sync folder.
    QString remotePath(const QString& rel) const { return m_syncRoot + rel; }
    void remoteMkdir(const QString& rel) { tree().mkdir(remotePath(rel)); }
    // The remote items `rels` made: folders end with '/'; a file holds its own path,
    // with the time `t`.
    void remoteItems(std::initializer_list<const char*> rels, const QDateTime& t)
    {
        for (const char* rel : rels) {
            const QString path = QString::fromLatin1(rel);
            if (path.endsWith(QLatin1Char('/')))
                remoteMkdir(path.chopped(1));
            else
                remoteWrite(path, QByteArray(rel), t);
        }
    }
    void remoteRemove(const QString& rel) { tree().remove(remotePath(rel)); }
    QByteArray remoteRead(const QString& rel)
    {
        const auto v = transfer.current(QString::fromLatin1(Login), remotePath(rel));
        return v ? v->content.all() : QByteArray();
    }

    Tree localTree() const
    {
        Tree out;
        // (As the entries' paths are written: a root spelled with "//" is cleaned.)
        const QString root = QDir::cleanPath(localRoot()) + QLatin1Char('/');
        std::function<void(const QString&)> walk = [&](const QString& dir) {
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                const QString rel = fi.absoluteFilePath().mid(root.size());
                if (fi.isDir()) {
                    out[rel] = Entry{true, {}};
                    walk(fi.absoluteFilePath());
                } else {
                    QFile f(fi.absoluteFilePath());
                    f.open(QIODevice::ReadOnly);
                    out[rel] = Entry{false, f.readAll()};
                }
            }
        };
        walk(root);
        return out;
    }
    Tree remoteTree()
    {
        Tree out;
        for (const QString& path : tree().paths()) {
            if (!path.startsWith(m_syncRoot) || path.size() == m_syncRoot.size())
                continue;
            const QString rel = path.mid(m_syncRoot.size());
            if (tree().isFolder(path))
                out[rel] = Entry{true, {}};
            else
                out[rel] = Entry{false, remoteRead(rel)};
        }
        return out;
    }

    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    disktest::ScopedDiskApiHost host{server.port()};
    CTvnNodeList nodes;
    BatchWatcher batches;
    StepRecorder steps;
    CTvnSyncManager manager;
    std::shared_ptr<TransferLog> log;
    TransferFaults faults;

    // Another client's write of `rel` in the same second as the service's last
    // change (the service's clock held for it).
    void remoteWriteInTheSameSecond(const QString& rel, const QByteArray& bytes)
    {
        const bool held = m_clockFrozen.exchange(true);
        transfer.addFile(QString::fromLatin1(Login), remotePath(rel), testsupport::FakeDiskContent::bytes(bytes));
        m_clockFrozen = held;
    }
    // Holds the service's clock within one second (every change's time and every
    // reply's `Date`), or lets it go on.
    void holdServiceClock(bool hold) { m_clockFrozen = hold; }
    // Partial downloads anywhere in the local sync folder.
    QStringList partialsLeft() const
    {
        QStringList out;
        std::function<void(const QString&)> walk = [&](const QString& dir) {
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                if (fi.isDir())
                    walk(fi.absoluteFilePath());
                else if (fi.fileName().endsWith(CTvnFileTransferInterface::kPartialSuffix))
                    out << fi.absoluteFilePath();
            }
        };
        walk(localRoot());
        return out;
    }

private:
    QString m_syncRoot;
    std::mutex m_messagesMutex;
    QStringList m_messages;
    std::vector<CoreMessageKind> m_kinds;
    QString m_title;
    std::shared_ptr<CTvnNode> m_node;
    std::atomic<int> m_serviceSeconds{0};
    std::atomic<bool> m_clockFrozen{false};
};

} // namespace synctest
