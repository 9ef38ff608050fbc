/*
 * Implements the background jobs that probe nodes, refresh a node's cached folder listings, and
 * fetch storage use or client options. A job's Run() does its requests in sequence, mostly through
 * the service object the action owns, and hands results to the callback through the report gate.
 * Abort() sets a flag and also ends the request in progress, so Run() has to look at the flag
 * between steps. The node-bound jobs work on their own copy of the node, loaded at the start of
 * the run.
 */
#include "app/application/TvnOnlineAction.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnRecords.h"

#include <QSet>

bool CTvnOnlineReportGate::run(const std::function<void()>& report)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    // Runs with the mutex held, which is what makes close() wait for it. The mutex is not
    // recursive, so a report must not call run() or close() on the same gate.
    report();
    return true;
}

void CTvnOnlineReportGate::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

// The action starts with an open gate of its own, so Report() has one to use even before
// SetReportGate() replaces it. The callback is not owned and must outlive the reports made to it.
CTvnOnlineAction::CTvnOnlineAction(int kind, ICallback* callback)
    : m_callback(callback), m_kind(kind), m_gate(std::make_shared<CTvnOnlineReportGate>()),
      m_service(std::make_unique<CTvnFileSystemService>())
{
}

CTvnOnlineAction::~CTvnOnlineAction() = default;

void CTvnOnlineAction::Abort()
{
    // The flag is set before the service is aborted, so a Run() that continues after its request
    // was cut short finds the mark at its next check.
    m_abort.store(true, std::memory_order_release);
    m_service->Abort();
    // Also a listing the action starts after it looked at the mark.
    m_service->CloseListings();
}

namespace {

// The node of that title, copied from a node list read from the database (the
// application's own list is never touched from here).
std::unique_ptr<CTvnNode> loadNode(const QString& title)
{
    // This list is local, so the node is copied before the list goes away; an unknown title gives
    // null.
    CTvnNodeList nodes(true);
    const CTvnNodeList::NodePtr node = nodes.LookupNode(title);
    return node ? std::make_unique<CTvnNode>(node.get()) : nullptr;
}

} // namespace

// ---- check online ----

CTvnOnlineActionCheckOnline::CTvnOnlineActionCheckOnline(CTvnOnlineAction::ICallback* callback,
                                                         TvnOnlineProbeFactory probes)
    : CTvnOnlineAction(KIND_CHECK_ONLINE, callback), m_probes(std::move(probes))
{
}

void CTvnOnlineActionCheckOnline::Abort()
{
    // The flag must be set before m_probe is looked at. Either the probe is already published and
    // gets aborted here, or Run() publishes it later and then sees the flag. The reverse order
    // would leave a gap in which a probe runs on unaborted.
    CTvnOnlineAction::Abort();
    std::lock_guard lock(m_probeMutex);
    if (m_probe)
        m_probe->Abort();
}

int CTvnOnlineActionCheckOnline::Run()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnOnlineActionCheckOnline::Run(): invoked..."));
    CTvnNodeList nodes(true);
    for (const CTvnNodeList::Entry& entry : nodes.GetNodes()) {
        if (IsAborted())
            return RESULT_ABORTED;
        std::shared_ptr<ITvnOnlineProbe> probe = m_probes ? m_probes() : nullptr;
        {
            std::lock_guard lock(m_probeMutex);
            m_probe = probe;
        }
        // An abort between the check above and publishing the probe is seen here.
        if (IsAborted())
            return RESULT_ABORTED;
        // The probe runs without m_probeMutex, otherwise Abort() would block until it had
        // finished. Without a probe or a node the status stays 0, which is reported as offline.
        const int status = probe && entry.second ? probe->CheckOnline(*entry.second) : 0;
        {
            std::lock_guard lock(m_probeMutex);
            m_probe.reset();
        }
        // A probe cut short by an abort says nothing about the node, so its status must not be
        // reported as offline.
        if (IsAborted())
            return RESULT_ABORTED;
        const QString title = entry.first;
        Report<ICallback>([&](ICallback& callback) {
            callback.OnTvnNodeOnlineStatusChanged(title, status == 200 ? STATE_ONLINE : STATE_OFFLINE);
        });
    }
    return RESULT_DONE;
}

// ---- update offline cache ----

CTvnOnlineActionUpdateOfflineCache::CTvnOnlineActionUpdateOfflineCache(const QString& title,
                                                                       CTvnOnlineAction::ICallback* callback)
    : CTvnOnlineAction(KIND_UPDATE_OFFLINE_CACHE, callback), m_title(title)
{
}

// Defined here, where CTvnNode is complete: the header only declares it, and destroying the
// unique_ptr needs the full type.
CTvnOnlineActionUpdateOfflineCache::~CTvnOnlineActionUpdateOfflineCache() = default;

int CTvnOnlineActionUpdateOfflineCache::Run()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnOnlineActionUpdateOfflineCache::Run(): invoked..."));
    const QString title = m_title;
    // Start is reported before the node is looked up, so a missing node (RESULT_FAILED) or a
    // disabled cache update (RESULT_ABORTED) still gives a start and finish pair.
    Report<ICallback>([&](ICallback& callback) { callback.OnUpdateOfflineCacheActionStart(title); });
    m_node = loadNode(m_title);
    int result = RESULT_DONE;
    if (!m_node) {
        result = RESULT_FAILED;
    } else if (!m_node->GetEnableBkgdCacheUpdate()) {
        result = RESULT_ABORTED;
    } else {
        if (m_startFolder.isEmpty())
            m_startFolder = m_node->GetRootDir();
        result = RefreshFolder(m_startFolder, true);
    }
    Report<ICallback>([&](ICallback& callback) { callback.OnUpdateOfflineCacheActionFinish(title, result); });
    return result;
}

int CTvnOnlineActionUpdateOfflineCache::RefreshFolder(QString path, bool recursive)
{
    if (IsAborted())
        return RESULT_ABORTED;
    // The prefix test and the cut below rely on the trailing slash: without it, "/doc" would also
    // match "/docs/a".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    CTvnFileSystemService& service = Service();
    if (service._LIST(path, m_node.get(), true) != 200)
        return RESULT_FAILED;

    // Hrefs of back ends that address nodes by name start with "/<node name>";
    // others (the Disk web API) give the path alone.
    const QString nodeName = m_node->GetNodeName();
    // For a node named "n1", "/n1/docs/" becomes "/docs/", while "/n1x/docs/" stays whole because
    // the slash after the name is part of the test.
    const QString namePrefix = nodeName.isEmpty() ? QString() : QLatin1Char('/') + nodeName;
    const auto pathOf = [&](const QString& href) {
        return !namePrefix.isEmpty() && href.startsWith(namePrefix + QLatin1Char('/')) ? href.mid(namePrefix.size())
                                                                                         : href;
    };
    QStringList subFolders;
    QSet<QString> listedFolders;
    CTvnFileProvider* provider = service.getTvnFileProvider();
    for (int i = 0; provider && i < provider->GetFileCount(); ++i) {
        // Returning here also skips the cache cleanup, which would take folders not yet scanned
        // for vanished ones.
        if (IsAborted())
            return RESULT_ABORTED;
        const CTvnFile* file = provider->GetFileAt(i);
        const QString entryPath = pathOf(file->getHref());
        if (!file->getIsDirectory() || !entryPath.startsWith(path))
            continue;
        // With path "/docs/", the href "/docs/a" is stored as "/docs/a/" and gives the name "a".
        // An entry for "/docs/" itself gives an empty name and is not descended into, which would
        // recurse endlessly.
        listedFolders.insert(entryPath.endsWith(QLatin1Char('/')) ? entryPath : entryPath + QLatin1Char('/'));
        QString name = entryPath.mid(path.size());
        name.remove(QLatin1Char('/'));
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        subFolders.append(name);
    }

    // Cached folders that the fresh listing no longer has are dropped; the folder
    // itself never is.
    QStringList cached;
    service.OfflineCacheLookupFoldersRegexp(path, m_title, cached);
    for (const QString& folder : cached) {
        if (folder.isEmpty() || folder == path || folder + QLatin1Char('/') == path)
            continue;
        // Only the comparison uses the form with the slash; the removal passes the folder as the
        // cache spelled it.
        const QString key = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        if (!listedFolders.contains(key))
            service.RemoveFolderFromOfflineCache(folder, m_title);
    }

    // Descends only after the provider loop has ended, because each nested call lists through the
    // same service. The first result other than RESULT_DONE ends the walk and is passed up to
    // Run().
    if (recursive) {
        for (const QString& name : subFolders) {
            const int result = RefreshFolder(path + name, true);
            if (result != RESULT_DONE)
                return result;
        }
    }
    return RESULT_DONE;
}

// ---- check storage ----

CTvnOnlineActionCheckStorage::CTvnOnlineActionCheckStorage(const QString& title, CTvnOnlineAction::ICallback* callback)
    : CTvnOnlineAction(KIND_CHECK_STORAGE, callback), m_title(title)
{
}

CTvnOnlineActionCheckStorage::~CTvnOnlineActionCheckStorage() = default;

int CTvnOnlineActionCheckStorage::Run()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnOnlineActionCheckStorage::Run(): invoked..."));
    m_node = loadNode(m_title);
    CTvnStorageInfo info{};
    // A missing node short-circuits before any request. On failure no callback is made; only the
    // result tells.
    if (!m_node || Service()._STORAGE_INFO(m_node.get(), &info, false) != 200)
        return RESULT_FAILED;
    const QString title = m_title;
    Report<ICallback>([&](ICallback& callback) { callback.OnTvnNodeCheckStorage(title, &info); });
    return RESULT_DONE;
}

// ---- check client options ----

CTvnOnlineActionCheckOemInfo::CTvnOnlineActionCheckOemInfo(CTvnOnlineAction::ICallback* callback)
    : CTvnOnlineAction(KIND_CHECK_OEM_INFO, callback)
{
}

int CTvnOnlineActionCheckOemInfo::Run()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnOnlineActionCheckOemInfo::Run(): invoked..."));
    CTvnDiskOemInfo info;
    if (Service()._GET_PROPERTY(nullptr, &info) != 200)
        return RESULT_FAILED;
    // `info` lives on this stack frame, so the callback must copy what it wants to keep.
    Report<ICallback>([&](ICallback& callback) { callback.OnTvnNodeCheckOemInfo(&info); });
    return RESULT_DONE;
}
