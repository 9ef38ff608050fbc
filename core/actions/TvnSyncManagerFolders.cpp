// The local sync folders of CTvnSyncManager and the sync queries of the windows.

#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnNotificationMonitor.h"
#include "core/actions/TvnSyncRootMonitor.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/Utils.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Sits directly in the home folder; GetLocalSyncParent puts one folder per node title inside it.
const QString kProductFolder = QStringLiteral("Velmora");

// Made for the user alone: synced files are the user's data (what is made inside
// then follows the user's umask behind it).
bool ensureFolder(const QString& path)
{
    // Anything else already at the path, such as a file, makes this false and is left as it is.
    // mkdir makes a single level, so callers go from the outer folder inwards.
    const SyncLocal::Stat st = SyncLocal::StatPath(path);
    if (st.isDirectory)
        return true;
    return !st.exists && ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

// Ending both sides in '/' makes prefix tests stop at a whole folder name: "/Home2/" does not
// start with "/Home/", although "/Home2" starts with "/Home". An empty path becomes "/".
QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

} // namespace

// With home "/home/u" and a title that is valid as it stands, "NAS" gives "/home/u/Velmora/NAS",
// without a trailing '/', unlike GetLocalSyncRoot. Without `create` the path is only computed and
// says nothing about what is on disk.
QString CTvnSyncManager::GetLocalSyncParent(const QString& title, bool create)
{
    const QString base = platform::Paths::homeDir();
    // The title names a folder: it must stay one folder inside the product folder.
    const QString name = Utils::MakeValidFileName(title);
    if (base.isEmpty() || !SyncLocal::IsSafeName(name))
        return QString();
    const QString product = withSlash(base) + kProductFolder;
    const QString parent = product + QLatin1Char('/') + name;
    if (create && (!ensureFolder(product) || !ensureFolder(parent)))
        return QString();
    return parent;
}

// Maps the node's remote sync folder to a local one by its last component alone: "/Data/Home/" on
// node "NAS" gives ".../Velmora/NAS/Home/". A node synchronised from its root uses the node folder
// itself. The result ends in '/' or is empty, and callers test for empty before using it.
QString CTvnSyncManager::GetLocalSyncRoot(const CTvnNode* node, bool create) const
{
    if (!node)
        return QString();
    const QString parent = GetLocalSyncParent(node->GetTitle(), create);
    if (parent.isEmpty())
        return QString();
    if (node->GetRootDir().compare(node->GetSyncRootDir(), Qt::CaseInsensitive) == 0)
        return parent + QLatin1Char('/');
    QString sync = node->GetSyncRootDir();
    // Otherwise the text after the last '/' would be empty: "/Home/" becomes "/Home" and yields
    // "Home". A path of slashes alone ends up empty, has no '/' left and gives no root.
    while (sync.endsWith(QLatin1Char('/')))
        sync.chop(1);
    const qsizetype slash = sync.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    const QString component = sync.mid(slash + 1);
    // Unlike the title, the component is not turned into a valid name first; an unsuitable one is
    // refused.
    if (!SyncLocal::IsSafeName(component))
        return QString();
    const QString root = parent + QLatin1Char('/') + component + QLatin1Char('/');
    if (create && !ensureFolder(root.left(root.size() - 1)))
        return QString();
    return root;
}

// Looks from the outermost level inwards and returns the first offender without a trailing '/'. A
// level that does not exist is no offender, so empty can also mean that nothing has been made yet.
QString CTvnSyncManager::LinkedSyncFolder(const CTvnNode* node) const
{
    const QString parent = node ? GetLocalSyncParent(node->GetTitle(), false) : QString();
    if (parent.isEmpty())
        return QString();
    // A path ending in '/' makes the system resolve a link at its end, and the link would then
    // pass for a folder.
    QString root = GetLocalSyncRoot(node, false);
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // Cutting the node folder at its last '/' gives the product folder. For a node synchronised
    // from its root, the last two entries are the same path.
    for (const QString& folder : {parent.left(parent.lastIndexOf(QLatin1Char('/'))), parent, root}) {
        const SyncLocal::Stat st = SyncLocal::StatPath(folder);
        if (st.exists && !st.isDirectory)
            return folder;
    }
    return QString();
}

// Hands PinRoot the levels below the home folder one by one: "/home/u/Velmora/NAS/Home/" becomes
// "Velmora", "NAS", "Home". A null node has an empty root and ends at the first check, where
// `failed` is not written because no level has been tried.
std::shared_ptr<const SyncLocal::RootPin> CTvnSyncManager::PinLocalSyncRoot(const CTvnNode* node,
                                                                            SyncLocal::SyncFolder* failed) const
{
    const QString home = withSlash(platform::Paths::homeDir());
    const QString root = GetLocalSyncRoot(node, false);
    if (root.isEmpty() || !root.startsWith(home))
        return nullptr;
    auto pin = SyncLocal::PinRoot(home, root.mid(home.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts), failed);
    if (!pin)
        return nullptr;
    // The title ties the pin to its node, so that a step of another node can be told apart.
    pin->title = node->GetTitle();
    return std::make_shared<const SyncLocal::RootPin>(std::move(*pin));
}

// Also true when no root path can be computed, as for a null node, since both checks then come
// back empty-handed.
bool CTvnSyncManager::IsLocalSyncRootMissing(const CTvnNode* node) const
{
    return !HasLocalSyncRoot(node) && LinkedSyncFolder(node).isEmpty();
}

// The shared pointer keeps the node alive during the call; a title that is not found gives an
// empty path.
QString CTvnSyncManager::GetLocalSyncRoot(const QString& title, bool create) const
{
    const auto node = LookupNode(title);
    return node ? GetLocalSyncRoot(node.get(), create) : QString();
}

// Works from the title alone, so the node need not be in the node list.
bool CTvnSyncManager::HasLocalSyncParent(const QString& title) const
{
    const QString parent = GetLocalSyncParent(title, false);
    return !parent.isEmpty() && SyncLocal::StatPath(parent).isDirectory;
}

bool CTvnSyncManager::HasLocalSyncRoot(const CTvnNode* node) const
{
    const QString root = GetLocalSyncRoot(node, false);
    return !root.isEmpty() && SyncLocal::StatPath(root).isDirectory;
}

// One record under the node's title is enough; it need not be the root's own.
bool CTvnSyncManager::IsDBHasLocalSyncRoot(const CTvnNode* node) const
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    return node && db && db->SelectAllSyncCacheRecord(rows, node->GetTitle()) && !rows.isEmpty();
}

bool CTvnSyncManager::AddLocalSyncRootToDB(const CTvnNode* node)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    const QString root = GetLocalSyncRoot(node, false);
    if (!node || !db || root.isEmpty())
        return false;
    // Removing an earlier record first keeps repeated calls from piling up entries for the root.
    // Only the insert decides the result.
    db->DeleteSyncCacheRecordFile(root, node->GetTitle());
    return db->InsertSyncCacheRecord(root, CTvnFile::TVN_CONTENT_TYPE_DIRECTORY, QString(), QString(), 0, node->GetTitle());
}

bool CTvnSyncManager::DeleteSyncRootCache(const CTvnNode* node)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!node || !db)
        return false;
    const QString sync = withSlash(node->GetSyncRootDir());
    // The folder delete runs only after this one succeeds, so false can also mean that the first
    // half is already done.
    if (!db->DeleteSyncCacheRecordFile(sync, node->GetTitle()))
        return false;
    return db->DeleteSyncCacheRecordFolder(sync, node->GetTitle());
}

bool CTvnSyncManager::ClearSyncCacheForNode(const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->DeleteSyncCacheRecordAll(title);
}

// Joins the two parts before comparing: "/Data" and "Home" give "/Data/Home/". WebDAV nodes and
// nodes of another type than device never match.
bool CTvnSyncManager::IsRemoteSyncFolder(const CTvnNode* node, const QString& remotePath, const QString& subPath) const
{
    if (!node || node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE || node->IsWebDav())
        return false;
    QString s = withSlash(remotePath);
    if (!subPath.isEmpty())
        s = withSlash(s + subPath);
    return s.compare(node->GetSyncRootDir(), Qt::CaseInsensitive) == 0;
}

bool CTvnSyncManager::IsRemoteSyncFolderDefault(const CTvnNode* node, const QString& remotePath,
                                                const QString& subPath) const
{
    if (!node || node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE || node->IsWebDav())
        return false;
    QString s = withSlash(remotePath);
    if (!subPath.isEmpty())
        s = withSlash(s + subPath);
    return s == CTvnNode::DefaultSyncRootDir(node->GetDeviceType());
}

// The sync folder counts as within itself, because the '/' is added before the prefix test.
bool CTvnSyncManager::IsWithinRemoteSyncFolder(const CTvnNode* node, const QString& remotePath) const
{
    if (!node || node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE || node->IsWebDav())
        return false;
    return withSlash(remotePath).startsWith(node->GetSyncRootDir());
}

// Tests against the default for the device type, whatever folder the node is set to now.
bool CTvnSyncManager::IsWithinRemoteSyncFolderDefault(const CTvnNode* node, const QString& remotePath) const
{
    if (!node || node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE || node->IsWebDav())
        return false;
    return withSlash(remotePath).startsWith(CTvnNode::DefaultSyncRootDir(node->GetDeviceType()));
}

// A cheap check by number of entries: neither names, times nor sizes are compared, so a file
// swapped for another goes unnoticed. `count` has to leave out the names the sync ignores, as the
// local count does.
bool CTvnSyncManager::IsFolderUpToDate(const CTvnNode* node, const QString& remoteFolder, int count) const
{
    if (!node)
        return false;
    const QString root = GetLocalSyncRoot(node, false);
    const QString local = SyncLocal::LocalPathFor(root, withSlash(node->GetSyncRootDir()), withSlash(remoteFolder))
                              .value_or(QString());
    if (local.isEmpty())
        return false;
    // Opened from the sync root without following a link, as the sync opens it: a
    // folder reached through one is not the sync's.
    const SyncLocal::SyncFolder folder = SyncLocal::OpenSyncFolder(root, local);
    // Failed goes on to the log and the true below: a folder that cannot be read is not reported
    // as out of date. Every other result but Opened means the sync has no such folder.
    if (folder.result != SyncLocal::SyncFolder::Result::Opened && folder.result != SyncLocal::SyncFolder::Result::Failed)
        return false;
    DIR* dir = folder.opened() ? platform::OpenListing(folder.fd.get()) : nullptr;
    if (!dir) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncManager::IsFolderUpToDate(): opendir() failed!"));
        return true;
    }
    int counted = 0;
    platform::ReadFolder(dir, [&counted](const char* name) {
        if (!SyncLocal::IsIgnoredName(QFile::decodeName(name)))
            ++counted;
        return 0;
    });
    ::closedir(dir);
    return counted == count;
}

// Goes from existence to kind, then time, then size. For a folder being there is enough; its
// contents are IsFolderUpToDate's matter.
bool CTvnSyncManager::IsFileUpToDate(const CTvnNode* node, const CTvnFile* remote) const
{
    if (!node || !remote)
        return false;
    const auto local = SyncLocal::LocalPathFor(GetLocalSyncRoot(node, false), withSlash(node->GetSyncRootDir()),
                                               remote->getHref());
    if (!local)
        return false;
    const SyncLocal::Stat st = SyncLocal::StatPath(*local);
    if (!st.exists)
        return false;
    if (st.isDirectory != remote->getIsDirectory())
        return false;
    if (st.isDirectory)
        return true;
    // Compared in whole seconds, so a remote time of 10.9 s matches a local 10. Without a valid
    // remote time the size alone decides.
    if (const QDateTime* t = remote->getModifyTime(); t && t->isValid() && t->toSecsSinceEpoch() != st.mtime)
        return false;
    return st.size == remote->getContentLen();
}

// Moves the node's folder and carries its monitors over to the new title. It is refused during a
// sync, whose steps work on paths below the old folder.
bool CTvnSyncManager::RenameLocalSyncFolder(const QString& newTitle, const QString& oldTitle)
{
    if (SyncInProgress())
        return false;
    const QString from = GetLocalSyncParent(oldTitle, false);
    const QString to = GetLocalSyncParent(newTitle, false);
    if (from.isEmpty() || to.isEmpty() || !SyncLocal::StatPath(from).isDirectory)
        return false;
    // Whatever already has the new name is moved aside under a unique name, since rename() would
    // replace an empty folder and fail on one with contents.
    if (SyncLocal::StatPath(to).exists) {
        const QString aside = SyncLocal::MakeUniqueName(to);
        if (std::rename(QFile::encodeName(to).constData(), QFile::encodeName(aside).constData()) != 0)
            return false;
    }
    // Suspended before the move, so that the rename is not taken for a change the user made in the
    // folder.
    SuspendTvnNotifyMonitor(oldTitle);
    SuspendSyncRootMonitor(oldTitle);
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        RemoveTvnNotifyMonitor(oldTitle, 0);
        RemoveSyncRootMonitor(oldTitle);
        return false;
    }
    // Taken out of the map under the lock but updated outside it, as LookupNode and the monitor's
    // own calls follow. Until it is put back, neither title has a root monitor in the map.
    std::unique_ptr<CTvnSyncRootMonitor> moved;
    {
        std::lock_guard lock(m_actionLock);
        auto it = m_rootMonitors.find(oldTitle);
        if (it != m_rootMonitors.end()) {
            moved = std::move(it->second);
            m_rootMonitors.erase(it);
        }
        // The push monitor needs only the new title, no path, so it changes its key within one
        // hold of the lock.
        auto push = m_notifyMonitors.find(oldTitle);
        if (push != m_notifyMonitors.end()) {
            auto monitor = std::move(push->second);
            m_notifyMonitors.erase(push);
            monitor->SetTvnNodeTitleName(newTitle);
            monitor->ResumeNotificationMonitor();
            m_notifyMonitors[newTitle] = std::move(monitor);
        }
    }
    if (moved) {
        // The node list must already know the node by its new title; otherwise the monitor resumes
        // with the path it had.
        const auto node = LookupNode(newTitle);
        const QString root = node ? GetLocalSyncRoot(node.get(), false) : QString();
        if (!root.isEmpty())
            moved->SetLocalSyncRootPath(newTitle, root, to);
        moved->ResumeSyncRootMonitor();
        std::lock_guard lock(m_actionLock);
        m_rootMonitors[newTitle] = std::move(moved);
    }
    return true;
}

// Without `recycle` only the monitors are taken away and the folder stays where it is.
bool CTvnSyncManager::RecycleLocalSyncFolder(const QString& title, bool recycle)
{
    if (SyncInProgress())
        return false;
    const QString parent = GetLocalSyncParent(title, false);
    if (parent.isEmpty() || !SyncLocal::StatPath(parent).isDirectory)
        return false;
    // Both monitors go before the folder does, so that its move to the trash is not reported as a
    // change. They stay removed if that move fails.
    RemoveTvnNotifyMonitor(title, 0);
    RemoveSyncRootMonitor(title);
    if (!recycle)
        return true;
    return QFile::moveToTrash(parent);
}
