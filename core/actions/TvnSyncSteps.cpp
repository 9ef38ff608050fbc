#include "core/actions/TvnSyncAction.h"

#include "core/actions/TvnSyncLister.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnSyncPathCompareAction.h"
#include "core/actions/TvnSyncTransfer.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/TvnFileTransferInterface.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString text(int id, const QString& arg)
{
    return CoreStrings::text(id).replace(QLatin1String("%s"), arg);
}

} // namespace

// ---- follow-ups ----

void CTvnSyncProgressAction::QueueFollowUp(CTvnSyncAction* step, int cache)
{
    step->SetCacheAction(cache);
    m_followUps.emplace_back(step, cache);
}

void CTvnSyncProgressAction::QueueConflictCopyUpload(int dirFd, const QString& path)
{
    const SyncLocal::Stat st = SyncLocal::StatAt(dirFd, QFile::encodeName(QFileInfo(path).fileName()).constData());
    const QDateTime time = QDateTime::fromSecsSinceEpoch(st.mtime, QTimeZone::utc());
    QueueFollowUp(new CTvnSyncActionUpload(m_node.get(), m_localRoot, m_remoteRoot, path, QString(), &time, st.size),
                  TVN_SA_CACHE_INSERT);
}

bool CTvnSyncProgressAction::IsNameTaken(const QString& remotePath)
{
    QStringView name = remotePath;
    if (name.endsWith(u'/'))
        name.chop(1);
    return !name.mid(name.lastIndexOf(u'/') + 1).contains(u'"');
}

int CTvnSyncProgressAction::OtherKindInPlace(const QString& caller)
{
    const bool folder = m_localPath.endsWith(QLatin1Char('/'));
    CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("%1 in the %2's place, left over: \"%3\"")
                                     .arg(folder ? QStringLiteral("a file") : QStringLiteral("a folder"),
                                          folder ? QStringLiteral("folder") : QStringLiteral("file"), m_localPath));
    // (A folder's text is not about the folder's reading, which forgets its own.)
    const QString shown = folder ? m_localPath.chopped(1) : m_localPath;
    if (m_syncManager)
        m_syncManager->ReportMessageOnce(text(2511, shown), shown);
    m_cache = TVN_SA_CACHE_NONE;
    return TVN_SA_SUCCESS;
}

bool CTvnSyncProgressAction::SkipRefusedName(const QString& caller)
{
    if (IsNameTaken(m_remotePath))
        return false;
    CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("a name the service does not take: \"%1\"").arg(m_remotePath));
    if (m_syncManager)
        m_syncManager->ReportMessageOnce(text(2502, Relative(m_localPath, m_localRoot)));
    m_cache = TVN_SA_CACHE_NONE;
    return true;
}

void CTvnSyncProgressAction::RunOnSyncActionFailure()
{
    if (FailedAlone())
        RunOnSyncActionSuccess();
}

void CTvnSyncProgressAction::RunOnSyncActionSuccess()
{
    for (auto& [step, cache] : std::exchange(m_followUps, {})) {
        if (!m_syncManager || !step->IsPathValid())
            continue;
        // Marked first: a crash before the follow-up ran leaves the item to the next sync.
        if (step->GetSyncActionType() != TVN_SA_TYPE_COMPARE)
            MarkNow(step->GetRemotePath());
        m_syncManager->RegisterSyncAction(step.release());
    }
}

// ---- create local ----

CTvnSyncActionCreateLocal::CTvnSyncActionCreateLocal(const CTvnNode* node, const QString& localRoot,
                                                     const QString& remoteRoot, const QString& localPath,
                                                     const QString& remotePath, const QDateTime* modifyTime)
    : CTvnSyncProgressAction(QString(), node, localRoot, remoteRoot, localPath, remotePath)
{
    m_type = TVN_SA_TYPE_CREATE_LOCAL;
    m_contentType = CTvnFile::TVN_CONTENT_TYPE_DIRECTORY;
    SetModifyTime(modifyTime);
    SetDisplayText(text(2069, Relative(m_localPath, m_localRoot)));
}

void CTvnSyncActionCreateLocal::SetCacheAction(int cache)
{
    m_cache = cache == TVN_SA_CACHE_INSERT ? cache : TVN_SA_CACHE_NONE;
}

int CTvnSyncActionCreateLocal::RunMainAction()
{
    const QString caller = QStringLiteral("CTvnSyncActionCreateLocal::RunMainAction(): ");
    CFWLog::Log(CFWLog::DEBUG, caller + QStringLiteral("invoked..."));
    StartIndefinite();
    // Every missing level below the local sync root, the last one only for a folder
    // path (trailing '/'), each made in the one above it. A link (or anything else)
    // where a folder belongs is left as it is, and never walked into; told once, the
    // batch goes on (the mark stays). The root itself is never made: one that
    // vanished ends the batch.
    const QString folder = m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')) + 1);
    const SyncLocal::SyncFolder made = OpenInRoot(folder, true);
    StopIndefinite();
    return ResultOf(WayAfterOpen(made, caller));
}

// ---- create remote ----

CTvnSyncActionCreateRemote::CTvnSyncActionCreateRemote(const CTvnNode* node, const QString& localRoot,
                                                       const QString& remoteRoot, const QString& localPath,
                                                       const QString& remotePath, bool onlyIfMissing)
    : CTvnSyncProgressAction(QString(), node, localRoot, remoteRoot, localPath, remotePath)
    , m_onlyIfMissing(onlyIfMissing)
{
    m_type = TVN_SA_TYPE_CREATE_REMOTE;
    m_contentType = CTvnFile::TVN_CONTENT_TYPE_DIRECTORY;
    SetDisplayText(text(2070, Relative(m_remotePath, m_remoteRoot)));
}

CTvnSyncActionCreateRemote::~CTvnSyncActionCreateRemote() = default;

void CTvnSyncActionCreateRemote::SetCacheAction(int cache)
{
    m_cache = cache == TVN_SA_CACHE_INSERT ? cache : TVN_SA_CACHE_NONE;
}

int CTvnSyncActionCreateRemote::RunMainAction()
{
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnSyncActionCreateRemote::RunMainAction(): invoked..."));
    if (m_remotePath == QLatin1String("/"))
        return TVN_SA_SUCCESS;
    const QString caller = QStringLiteral("CTvnSyncActionCreateRemote::RunMainAction(): ");
    if (SkipRefusedName(caller))
        return TVN_SA_SUCCESS;
    // A local folder the system refuses is left over: nothing of it goes online.
    const SyncLocal::SyncFolder folder = OpenInRoot(m_localPath);
    if (const OpenWay way = WayAfterOpen(folder, caller); way != OpenWay::GoOn)
        return ResultOf(way);
    StartIndefinite();
    int result = TVN_SA_FAILURE;
    std::optional<int> there;
    if (m_onlyIfMissing)
        there = ResultOfItemThere(caller);
    if (there) {
        result = *there;
    } else if (const int unread = SyncLocal::ReadWhole(folder.fd.get())) {
        // Nor is one whose entries the system does not say all of (a folder listed
        // but not searched) made online, or recorded: told once, as the comparison
        // tells it.
        result = ResultOf(WayAfterFileOpen(unread, m_localPath, caller));
    } else {
        CTvnFileSystemService service;
        const int made = service._CREATE(m_remotePath, m_node.get());
        if (made == 200)
            result = TVN_SA_SUCCESS;
        else if (const platform::LocalFailure& local = service.LastLocalFailure(m_node.get()))
            result = ResultOf(WayAfterRequestFailed(local, m_localPath, caller)); // this computer's own trouble
        else if (made == 409) {
            // Another client took the name since the comparison.
            CFWLog::Log(CFWLog::INFO, caller + QStringLiteral("taken online meanwhile: \"%1\"").arg(m_remotePath));
            result = ResultOfItemThere(caller).value_or(TVN_SA_FAILURE);
        }
    }
    StopIndefinite();
    return result;
}

std::optional<int> CTvnSyncActionCreateRemote::ResultOfItemThere(const QString& caller)
{
    // Read by the item's kind: a file answers a folder's time request too.
    int status = 0;
    std::optional<CTvnFile> there;
    const FileState state = CheckFile(status, &there);
    if (state == FileState::Unknown)
        return ResultOfFailedCheck(caller);
    if (state == FileState::Gone)
        return std::nullopt;
    if (!there->getIsDirectory())
        return OtherKindInPlace(caller);
    return TVN_SA_SUCCESS;
}

// ---- delete local ----

CTvnSynvActionDeleteLocal::CTvnSynvActionDeleteLocal(const CTvnNode* node, const QString& localRoot,
                                                     const QString& remoteRoot, const QString& localPath,
                                                     const QString& remotePath, const QString& contentType)
    : CTvnSyncProgressAction(QString(), node, localRoot, remoteRoot, localPath, remotePath)
{
    m_type = TVN_SA_TYPE_DELETE_LOCAL;
    m_contentType = contentType;
    SetDisplayText(text(2071, Relative(m_localPath, m_localRoot)));
}

void CTvnSynvActionDeleteLocal::SetCacheAction(int cache)
{
    m_cache = cache == TVN_SA_CACHE_DELETE ? cache : TVN_SA_CACHE_NONE;
}

int CTvnSynvActionDeleteLocal::RunMainAction()
{
    const QString caller = QStringLiteral("CTvnSynvActionDeleteLocal::RunMainAction(): ");
    CFWLog::Log(CFWLog::DEBUG, caller + QStringLiteral("invoked..."));
    QString path = m_localPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Only ever strictly below the local sync root.
    if (!SyncLocal::IsStrictlyBelow(path, m_localRoot)) {
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("refused to delete \"%1\"").arg(path));
        return TVN_SA_FAILURE;
    }
    // Everything is removed through its folder, opened from the sync root now: what
    // a link put on the way leads to is never touched.
    QByteArray name;
    // (A missing folder on the way: the item is gone either way.)
    const SyncLocal::SyncFolder parent = OpenParentInRoot(path, name);
    if (const OpenWay way = WayAfterOpen(parent, caller, true); way != OpenWay::GoOn)
        return ResultOf(way);
    const SyncLocal::Stat st = SyncLocal::StatAt(parent.fd.get(), name.constData());
    if (st.gone())
        return TVN_SA_SUCCESS;
    if (!st.exists)
        return ResultOf(WayAfterFileOpen(st.error, path, caller));
    // A folder the system refuses is left over as it is.
    if (st.isDirectory) {
        if (const OpenWay way = WayAfterOpen(SyncLocal::OpenFolderAt(parent.fd.get(), name, path), caller);
            way != OpenWay::GoOn)
            return ResultOf(way);
    }
    StartIndefinite();
    const QString title = Title();
    bool failed = false;
    bool leftOver = false;
    // What the system would not remove or read goes through the one rule: no right
    // leaves it (and with it the step: its records and mark stay) over, told once;
    // the machine's failure ends the batch.
    auto refused = [&](const QString& item, int error) {
        const int cache = m_cache;
        const OpenWay way = WayAfterFileOpen(error, item, caller);
        m_cache = cache;
        failed = failed || way == OpenWay::Failed;
        leftOver = leftOver || way == OpenWay::LeftOver;
    };
    // A file changed since the last agreed state (or never agreed on) and a folder
    // never agreed on are the user's newer work: they stay, and go to the other side
    // again in this batch (`sent`). A folder inside that the system refuses stays as
    // it is (told once); one the machine fails to open stays too, and the step fails.
    bool sent = false;
    auto keep = [&](const QString& entry, const SyncLocal::Stat& entrySt) {
        if (!entrySt.exists) {
            refused(entry, entrySt.error);
            return true;
        }
        const bool folder = entrySt.isDirectory;
        // A link (or another item that is no file) is never synced: it is left alone.
        if (!folder && !entrySt.isRegular)
            return true;
        QString rel = entry.mid(m_localRoot.size());
        if (SyncLocal::IsIgnoredName(QFileInfo(folder ? entry.chopped(1) : entry).fileName()))
            return false;
        const QString key = m_remoteRoot + rel;
        if (!folder) {
            const bool changed = !SyncLocalStatMatchesRecord(title, key, entrySt);
            sent = sent || changed;
            return changed;
        }
        CSQLiteCom* db = CSQLiteCom::GetInstance();
        CSQLiteRows rows;
        if (db && db->SelectSyncCacheRecord(rows, key, title) && rows.isEmpty()) {
            sent = true;
            return true;
        }
        const int cache = m_cache; // (the delete's own cache step stays)
        const OpenWay way = WayAfterOpen(OpenInRoot(entry), caller, true);
        m_cache = cache;
        failed = failed || way == OpenWay::Failed;
        return way == OpenWay::LeftOver || way == OpenWay::Failed;
    };
    QStringList kept;
    if (st.isDirectory) {
        SyncLocal::RemoveTreeExcept(parent.fd.get(), name, path, keep, kept, refused);
    } else if (keep(path, st)) {
        kept << path;
    } else if (!SyncLocal::RemoveAt(parent.fd.get(), name.constData(), 0) && errno != ENOENT) {
        refused(path, errno);
    }
    StopIndefinite();
    if (failed)
        return TVN_SA_FAILURE;
    // A folder kept only for what the sync never sends (a link) is not made online
    // again: it is left over, its records kept, so the next sync deletes the rest
    // once that is gone.
    if (leftOver || (st.isDirectory && !kept.isEmpty() && !sent)) {
        if (!leftOver)
            CFWLog::Log(CFWLog::WARNING,
                        caller + QStringLiteral("kept for items never synchronized, left over: \"%1\"").arg(path));
        m_cache = TVN_SA_CACHE_NONE;
        return TVN_SA_SUCCESS;
    }
    // Kept entries lose their records with the rest (the cache step), so they count
    // as new here and are sent to the other side.
    for (const QString& entry : kept)
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("changed item kept: \"%1\"").arg(entry));
    if (!kept.isEmpty()) {
        if (st.isDirectory) {
            QueueFollowUp(new CTvnSyncActionCreateRemote(m_node.get(), m_localRoot, m_remoteRoot, QString(), m_remotePath, true),
                          TVN_SA_CACHE_INSERT);
            QueueFollowUp(new CTvnSyncPathCompareAction(m_syncManager, m_node.get(), m_localRoot, m_remoteRoot, QString(),
                                                        m_remotePath, nullptr, -1, false),
                          TVN_SA_CACHE_NONE);
        } else {
            QueueConflictCopyUpload(parent.fd.get(), path);
        }
    }
    return TVN_SA_SUCCESS;
}

// ---- delete remote ----

namespace {

// The listing holds `folder`'s own entry (else it is not whole).
bool ListsItself(const std::vector<CTvnFile>& listing, const QString& folder)
{
    return std::any_of(listing.begin(), listing.end(), [&](const CTvnFile& f) {
        QString key = f.getHref();
        if (f.getIsDirectory() && !key.endsWith(QLatin1Char('/')))
            key += QLatin1Char('/');
        return key == folder;
    });
}

// Lists `folder` whole; false, with the status (500 for a listing without the
// folder's own entry) and the request's local failure, when it cannot.
bool listWhole(const QString& folder, const CTvnNode* node, std::vector<CTvnFile>& listing, int& status,
               platform::LocalFailure& localFailure)
{
    const std::unique_ptr<ITvnSyncLister> lister = ITvnSyncLister::Create();
    const int s = lister->_LIST(folder, node, listing);
    localFailure = lister->LastLocalFailure();
    if (s != 200 && s != 207) {
        status = s;
        return false;
    }
    if (!ListsItself(listing, folder)) {
        status = 500;
        return false;
    }
    return true;
}

// A listed file is as its sync-cache record says.
bool SameAsRecord(const CTvnFile& file, const CSQLiteRow& record)
{
    const QDateTime* t = file.getModifyTime();
    return t && t->isValid() && record.value(QStringLiteral("modify_date")) == SyncLocal::LocalTimeText(*t)
           && record.value(QStringLiteral("size_in_bytes")) == QString::number(file.getContentLen());
}

} // namespace

CTvnSynvActionDeleteRemote::CTvnSynvActionDeleteRemote(const CTvnNode* node, const QString& localRoot,
                                                       const QString& remoteRoot, const QString& localPath,
                                                       const QString& remotePath, const QString& contentType)
    : CTvnSyncProgressAction(QString(), node, localRoot, remoteRoot, localPath, remotePath)
{
    m_type = TVN_SA_TYPE_DELETE_REMOTE;
    m_contentType = contentType;
    SetDisplayText(text(2072, Relative(m_remotePath, m_remoteRoot)));
}

void CTvnSynvActionDeleteRemote::SetCacheAction(int cache)
{
    m_cache = cache == TVN_SA_CACHE_DELETE ? cache : TVN_SA_CACHE_NONE;
}

int CTvnSynvActionDeleteRemote::RunMainAction()
{
    const QString caller = QStringLiteral("CTvnSynvActionDeleteRemote::RunMainAction(): ");
    CFWLog::Log(CFWLog::DEBUG, caller + QStringLiteral("invoked..."));
    if (!SyncLocal::IsStrictlyBelow(m_remotePath, m_remoteRoot))
        return TVN_SA_FAILURE;
    // Gone here as the comparison saw it, only while the local sync root is the
    // folder the batch began in.
    if (const OpenWay way = WayAfterOpen(OpenInRoot(m_localRoot), caller); way != OpenWay::GoOn)
        return ResultOf(way);
    StartIndefinite();
    CTvnFileSystemService service;
    int result = TVN_SA_SUCCESS;
    QStringList gone;
    int status = 0;
    bool refused = false; // a delete the service refused: the step fails for it alone
    auto deleteOnline = [&](const QString& path) {
        const Deleted done = DeleteOnline(service, path);
        refused = refused || done == Deleted::Refused;
        return done != Deleted::Failed;
    };
    if (m_contentType != CTvnFile::TVN_CONTENT_TYPE_DIRECTORY) {
        // A file changed remotely since the comparison listed it is kept (its record
        // goes with this step), and its folder compared again: it comes to this side.
        const QString parent = m_remotePath.left(m_remotePath.lastIndexOf(QLatin1Char('/')) + 1);
        const FileState state = CheckFile(status);
        if (state == FileState::Unchanged) {
            result = deleteOnline(m_remotePath) ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
        } else if (state == FileState::Unknown) {
            result = ResultOfFailedCheck(caller);
        } else if (state == FileState::Changed) {
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSynvActionDeleteRemote::RunMainAction(): \"%1\" changed remotely, kept").arg(m_remotePath));
            QueueFollowUp(new CTvnSyncPathCompareAction(m_syncManager, m_node.get(), m_localRoot, m_remoteRoot, QString(),
                                                        parent, nullptr, -1, false),
                          TVN_SA_CACHE_NONE);
        }
    } else if (Survey(m_remotePath, gone, status)) {
        result = deleteOnline(m_remotePath) ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
    } else if (status != 0) {
        // Not listed, so not known: nothing is deleted.
        result = ResultOfFailedCheck(caller);
    } else {
        // (One refused item holds back none of the others.)
        for (const QString& path : gone) {
            if (!deleteOnline(path)) {
                result = TVN_SA_FAILURE;
                break;
            }
        }
        // What was kept comes here in this batch, a refused item's delete or not.
        if (result == TVN_SA_SUCCESS) {
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSynvActionDeleteRemote::RunMainAction(): items changed remotely kept in \"%1\"").arg(m_remotePath));
            QueueFollowUp(new CTvnSyncActionCreateLocal(m_node.get(), m_localRoot, m_remoteRoot, QString(), m_remotePath, nullptr),
                          TVN_SA_CACHE_INSERT);
            QueueFollowUp(new CTvnSyncPathCompareAction(m_syncManager, m_node.get(), m_localRoot, m_remoteRoot, QString(),
                                                        m_remotePath, nullptr, -1, false),
                          TVN_SA_CACHE_NONE);
        }
    }
    if (result == TVN_SA_SUCCESS && refused) {
        // Failed for this item alone: its records and mark stay (it is not downloaded
        // again; the next sync tries the delete again), the batch goes on, and the
        // follow-ups of what the folder kept run in it.
        m_failedAlone = true;
        result = TVN_SA_FAILURE;
    }
    StopIndefinite();
    return result;
}

CTvnSynvActionDeleteRemote::Deleted CTvnSynvActionDeleteRemote::DeleteOnline(CTvnFileSystemService& service,
                                                                              const QString& path)
{
    const int s = service._DELETE(path, m_node.get(), false);
    if (s == 200)
        return Deleted::Yes;
    if (s != 404)
        return Deleted::Failed;
    const QString caller = QStringLiteral("CTvnSynvActionDeleteRemote::RunMainAction(): ");
    std::optional<CTvnFile> there;
    const int asked = service._GET_ITEM_PROPERTY(path, &there, m_node.get());
    if (asked == 404) {
        CFWLog::Log(CFWLog::INFO, caller + QStringLiteral("an expected 404: \"%1\" is gone online already").arg(path));
        return Deleted::Yes;
    }
    if (asked != 200) {
        CFWLog::Log(CFWLog::ERROR, caller + QStringLiteral("the delete was answered 404, but \"%1\" is not known to be gone online").arg(path));
        return Deleted::Failed;
    }
    // Still there: the service refuses this item's delete.
    CFWLog::Log(CFWLog::ERROR, caller + QStringLiteral("the delete was answered 404, but \"%1\" is still there online").arg(path));
    const std::optional<QString> local = SyncLocal::LocalPathFor(m_localRoot, m_remoteRoot, path);
    if (m_syncManager && local) {
        const QString shown = local->endsWith(QLatin1Char('/')) ? local->chopped(1) : *local;
        // (About the refused item itself: a folder the step keeps, read again, does
        // not make it news.)
        m_syncManager->ReportMessageOnce(text(3040, shown), *local);
    }
    if (m_syncManager)
        m_syncManager->NoteDeleteRefused(path);
    return Deleted::Refused;
}

int CTvnSyncProgressAction::ResultOfFailedCheck(const QString& caller)
{
    if (!m_checkFailure)
        return TVN_SA_FAILURE;
    return ResultOf(WayAfterRequestFailed(std::exchange(m_checkFailure, {}), m_localPath, caller));
}

CTvnSyncProgressAction::FileState CTvnSyncProgressAction::CheckFile(int& status, std::optional<CTvnFile>* found)
{
    // Asked about the one path: a listing of the whole folder for each file would
    // cost as much as the folder holds. Nothing less than the whole entry decides.
    std::optional<CTvnFile> item;
    CTvnFileSystemService service;
    const int asked = service._GET_ITEM_PROPERTY(m_remotePath, &item, m_node.get());
    if (asked == 404)
        return FileState::Gone;
    // (The property request's own trouble on this computer is the check's; a back end
    // that does not offer it (501) sent none, and the listing answers.)
    m_checkFailure = asked != 200 ? service.LastLocalFailure(m_node.get()) : platform::LocalFailure();
    if (m_checkFailure)
        return FileState::Unknown;
    if (asked != 200 || !item) {
        // (A folder is named with a trailing '/'.)
        const QStringView path = QStringView(m_remotePath).chopped(m_remotePath.endsWith(u'/') ? 1 : 0);
        const QString parent = path.left(path.lastIndexOf(u'/') + 1).toString();
        std::vector<CTvnFile> listing;
        if (!listWhole(parent, m_node.get(), listing, status, m_checkFailure))
            return FileState::Unknown;
        const auto at = std::find_if(listing.begin(), listing.end(), [&](const CTvnFile& f) {
            QStringView href = f.getHref();
            if (href.endsWith(u'/'))
                href.chop(1);
            return href == path;
        });
        if (at == listing.end())
            return FileState::Gone;
        item = *at;
    }
    if (found)
        *found = item;
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    const bool same = !item->getIsDirectory() && db && db->SelectSyncCacheRecord(rows, m_remotePath, Title())
                      && rows.size() == 1 && SameAsRecord(*item, rows.first());
    return same ? FileState::Unchanged : FileState::Changed;
}

bool CTvnSynvActionDeleteRemote::Survey(const QString& folder, QStringList& gone, int& status)
{
    std::vector<CTvnFile> listing;
    if (!listWhole(folder, m_node.get(), listing, status, m_checkFailure))
        return false;
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    bool all = true;
    for (const CTvnFile& f : listing) {
        QString key = f.getHref();
        const bool isFolder = f.getIsDirectory();
        if (isFolder && !key.endsWith(QLatin1Char('/')))
            key += QLatin1Char('/');
        if (key == folder)
            continue;
        CSQLiteRows rows;
        const bool known = db && SyncLocal::IsStrictlyBelow(key, folder) && db->SelectSyncCacheRecord(rows, key, Title())
                           && rows.size() == 1;
        if (!known) {
            all = false; // never seen here: kept
        } else if (isFolder) {
            QStringList inner;
            if (Survey(key, inner, status)) {
                gone << key;
            } else if (status != 0) {
                return false;
            } else {
                gone += inner;
                all = false;
            }
        } else if (SameAsRecord(f, rows.first())) {
            gone << key;
        } else {
            all = false;
        }
    }
    return all;
}

// ---- download and upload ----

CTvnSyncTransferAction::CTvnSyncTransferAction(TvnSaType type, int textId, bool remoteText, const CTvnNode* node,
                                               const QString& localRoot, const QString& remoteRoot,
                                               const QString& localPath, const QString& remotePath,
                                               const QDateTime* modifyTime, quint64 size)
    : CTvnSyncProgressAction(QString(), node, localRoot, remoteRoot, localPath, remotePath)
    , m_transfer(ITvnSyncTransfer::Create())
{
    m_type = type;
    m_contentType = CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE;
    m_size = size;
    SetModifyTime(modifyTime);
    SetDisplayText(remoteText ? text(textId, Relative(m_remotePath, m_remoteRoot)) : text(textId, Relative(m_localPath, m_localRoot)));
}

CTvnSyncTransferAction::~CTvnSyncTransferAction() = default;

void CTvnSyncTransferAction::SetCacheAction(int cache)
{
    m_cache = (cache == TVN_SA_CACHE_INSERT || cache == TVN_SA_CACHE_UPDATE) ? cache : TVN_SA_CACHE_NONE;
}

void CTvnSyncTransferAction::Abort()
{
    if (m_transfer)
        m_transfer->Abort();
    CTvnSyncAction::Abort();
}

int CTvnSyncTransferAction::PrepareTransfer()
{
    if (!m_transfer)
        return TVN_SA_FAILURE;
    if (IsAborted())
        return TVN_SA_ABORTED;
    m_transfer->SetControlWindow(m_controlWindow);
    m_transfer->SetProgressDialog(GetProgressDialog());
    return TVN_SA_SUCCESS;
}

std::optional<int> CTvnSyncTransferAction::DownloadStaged(int dirFd, const QByteArray& staged,
                                                          const std::optional<QDateTime>& time)
{
    const QString caller = QStringLiteral("CTvnSyncTransferAction::DownloadStaged(): ");
    // The new file is made in the folder first: a folder that refuses it says why
    // (the transfer reports a file it cannot write only as a local error). Made as
    // the transfer makes its files, so the download gets the mode it would get.
    auto make = [&] { return SyncLocal::OpenFileAt(dirFd, staged.constData(), O_WRONLY | O_CREAT | O_NONBLOCK, 0666); };
    SyncLocal::Fd made = make();
    // (A link left at the sync's own name goes; it is never written through.)
    if (!made.valid() && errno == ELOOP && SyncLocal::RemoveAt(dirFd, staged.constData(), 0))
        made = make();
    if (!made.valid())
        return ResultOf(WayAfterFileOpen(errno, m_localPath, caller));
    made = SyncLocal::Fd();
    // Written and renamed in the very folder the step opened, wherever it is now
    // (its log lines name the folder's place).
    const CFWLog::PathName shown(SyncLocal::DescriptorPath(dirFd) + QLatin1Char('/'),
                                 m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')) + 1));
    const int s = m_transfer->_DOWNLOAD(m_remotePath, SyncLocal::DescriptorPath(dirFd, staged), m_node.get());
    if (s != 200) {
        const platform::LocalFailure local = s != 0 ? LocalFailureAfterTransfer(dirFd, staged) : platform::LocalFailure();
        const bool notWritten = s == CTvnFileTransferInterface::TVN_FT_OPEN_ERROR || s == CTvnFileTransferInterface::TVN_FT_WRITE_ERROR;
        // What the transfer wrote is kept to resume a download the network cut
        // short; this computer's own failure removes it too.
        DropStaged(dirFd, staged, bool(local) || notWritten);
        if (!local && !notWritten)
            return s == 0 ? TVN_SA_ABORTED : TVN_SA_FAILURE;
        // The folder took the new file, so a file that could not be written for a
        // reason unknown is the machine's failure (no room, an I/O error).
        return ResultOf(local ? WayAfterRequestFailed(local, m_localPath, caller) : WayAfterWriteFailed(m_localPath, caller));
    }
    // A file without the remote time would read as changed here at the next sync.
    if (time && !SyncLocal::SetModifyTimeAt(dirFd, staged.constData(), time->toSecsSinceEpoch())) {
        const int error = errno;
        DropStaged(dirFd, staged, false);
        return ResultOf(WayAfterFileOpen(error, m_localPath, caller));
    }
    return std::nullopt;
}

void CTvnSyncTransferAction::DropStaged(int dirFd, const QByteArray& staged, bool partialToo)
{
    auto logLeft = [&](const QByteArray& name) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncTransferAction::DropStaged(): \"%1\" could not be removed: %2")
                                       .arg(m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')) + 1) + QFile::decodeName(name),
                                            ReasonOf(errno)));
    };
    if (!SyncLocal::RemoveAt(dirFd, staged.constData(), 0) && errno != ENOENT)
        logLeft(staged);
    if (!partialToo)
        return;
    const QByteArray partial =
        QFile::encodeName(QFileInfo(CTvnFileTransferInterface::PartialPathFor(QFile::decodeName(staged))).fileName());
    if (!SyncLocal::RemoveUnlockedPartial(dirFd, partial))
        logLeft(partial);
}

platform::LocalFailure CTvnSyncTransferAction::LocalFailureAfterTransfer(int dirFd, const QByteArray& name) const
{
    // The transfer's own failed open, write or request says why; else the step
    // asks the system by opening the file again (out of descriptors, say).
    if (platform::LocalFailure kept = m_transfer->LastLocalFailure())
        return kept;
    const SyncLocal::Fd again = SyncLocal::OpenFileAt(dirFd, name.constData(), O_RDONLY | O_NONBLOCK);
    return again.valid() || errno == ENOENT ? platform::LocalFailure() : platform::LocalFailure::item(errno);
}

SyncLocal::SyncFolder CTvnSyncTransferAction::OpenFolderOfFile(QByteArray& name, QByteArray& staged)
{
    staged = QFile::encodeName(QFileInfo(SyncLocal::StagedPathFor(m_localPath)).fileName());
    return OpenParentInRoot(m_localPath, name);
}

int CTvnSyncTransferAction::ConflictCopyUnits() const
{
    return CTvnSyncPathCompareAction::MAX_HREF_LENGTH - int(m_remotePath.lastIndexOf(QLatin1Char('/')) + 1);
}

CTvnSyncActionDownload::CTvnSyncActionDownload(const CTvnNode* node, const QString& localRoot,
                                               const QString& remoteRoot, const QString& localPath,
                                               const QString& remotePath, const QDateTime* modifyTime, quint64 size)
    : CTvnSyncTransferAction(TVN_SA_TYPE_DOWNLOAD, 2073, true, node, localRoot, remoteRoot, localPath, remotePath,
                             modifyTime, size)
{
}

int CTvnSyncActionDownload::RunMainAction()
{
    const QString caller = QStringLiteral("CTvnSyncActionDownload::RunMainAction(): ");
    CFWLog::Log(CFWLog::DEBUG, caller + QStringLiteral("invoked..."));
    if (const int prepared = PrepareTransfer(); prepared != TVN_SA_SUCCESS)
        return prepared;
    m_conflictCopy.clear();
    // The file's folder, opened from the sync root now: a link on the way leaves the
    // file over, and nothing is written through one.
    QByteArray name;
    QByteArray staged;
    const SyncLocal::SyncFolder folder = OpenFolderOfFile(name, staged);
    if (const OpenWay way = WayAfterOpen(folder, caller); way != OpenWay::GoOn)
        return ResultOf(way);
    const int dirFd = folder.fd.get();
    if (const SyncLocal::Stat st = SyncLocal::StatAt(dirFd, name.constData()); st.isDirectory)
        return OtherKindInPlace(caller);
    else if (st.unknown())
        return ResultOf(WayAfterFileOpen(st.error, m_localPath, caller));

    // The new bytes are whole beside the file before anything of it changes.
    if (const std::optional<int> s = DownloadStaged(dirFd, staged, m_modifyTime))
        return *s;
    auto dropStaged = [&] { DropStaged(dirFd, staged, false); };
    // The folder moved away meanwhile (a link in its place, say): the file is left
    // over, its record as it was.
    if (const std::optional<int> moved = FolderMovedAway(dirFd, caller)) {
        dropStaged();
        return *moved;
    }
    if (!m_modifyTime) {
        // Without a remote time the file keeps its own; the record gets that time,
        // so the next pass finds it in step.
        if (const SyncLocal::Stat now = SyncLocal::StatAt(dirFd, staged.constData()); now.exists)
            m_modifyTime = QDateTime::fromSecsSinceEpoch(now.mtime, QTimeZone::utc());
    }

    // A local file that is not what the last sync left there is the user's work: it
    // moves aside under a name of its own (unless it holds these very bytes).
    const SyncLocal::Stat st = SyncLocal::StatAt(dirFd, name.constData());
    if (st.isDirectory) {
        dropStaged();
        return OtherKindInPlace(caller);
    }
    if (st.unknown()) {
        dropStaged();
        return ResultOf(WayAfterFileOpen(st.error, m_localPath, caller));
    }
    // A link (or anything else but a file) in the way moves aside as it is: it is
    // never read through, and its conflict copy is never sent.
    const bool notAFile = st.exists && !st.isRegular;
    if (notAFile
        || (st.exists && !SyncLocalStatMatchesRecord(Title(), m_remotePath, st)
            && !SyncLocal::SameContent(dirFd, staged, name))) {
        m_conflictCopy = SyncLocal::MoveToConflictCopy(dirFd, name, m_localPath, CTvnShellSettings::ReadComputerName(),
                                                       ConflictCopyUnits());
        if (m_conflictCopy.isEmpty()) {
            const int error = errno;
            dropStaged();
            return ResultOf(WayAfterFileOpen(error, m_localPath, caller));
        }
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("changed local file kept as \"%1\"").arg(m_conflictCopy));
    }
    if (!SyncLocal::RenameAt(dirFd, staged.constData(), dirFd, name.constData())) {
        const int error = errno;
        dropStaged();
        // The local file moved aside goes back to its name: it is not read as deleted here.
        if (!m_conflictCopy.isEmpty()) {
            if (!SyncLocal::RenameAt(dirFd, QFile::encodeName(QFileInfo(m_conflictCopy).fileName()).constData(), dirFd,
                                     name.constData()))
                return ResultOf(WayAfterPutBackFailed(error, caller));
            m_conflictCopy.clear();
        }
        return ResultOf(WayAfterFileOpen(error, m_localPath, caller));
    }
    // The folder may have moved between the look above and the rename: the file then
    // lies in the folder as it is now, not at its path, and no record says otherwise
    // (the next sync would read the path as deleted here and delete the file online).
    if (const std::optional<int> moved = FolderMovedAway(dirFd, caller))
        return *moved;
    if (!m_conflictCopy.isEmpty() && !notAFile)
        QueueConflictCopyUpload(dirFd, m_conflictCopy);
    return TVN_SA_SUCCESS;
}

std::optional<int> CTvnSyncActionDownload::FolderMovedAway(int dirFd, const QString& caller)
{
    QByteArray name;
    const SyncLocal::SyncFolder now = OpenParentInRoot(m_localPath, name);
    if (now.opened() && SyncLocal::IsSameItem(SyncLocal::StatOf(now.fd.get()), SyncLocal::StatOf(dirFd)))
        return std::nullopt;
    const OpenWay way = WayAfterOpen(now, caller);
    if (now.opened() || now.result == SyncLocal::SyncFolder::Result::Missing) {
        // Another folder at its path, or none: the file waits for the next sync.
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("the folder moved during the download, left over: \"%1\"").arg(m_localPath));
        const QString folder = m_localPath.left(m_localPath.lastIndexOf(QLatin1Char('/')));
        if (m_syncManager)
            m_syncManager->ReportMessageOnce(CoreStrings::Format(2519, {folder}), folder, CoreMessageKind::Information);
    }
    m_cache = TVN_SA_CACHE_NONE;
    return ResultOf(way);
}

CTvnSyncAction::OpenWay CTvnSyncActionDownload::WayAfterPutBackFailed(int error, const QString& caller)
{
    const bool refused = IsItemsRefusal(error);
    CFWLog::Log(refused ? CFWLog::WARNING : CFWLog::ERROR,
                caller + QStringLiteral("not put in place, the local file left as \"%1\": \"%2\": %3")
                             .arg(m_conflictCopy, m_localPath, ReasonOf(error)));
    if (m_syncManager)
        m_syncManager->ReportMessageOnce(CoreStrings::Format(2517, {m_localPath, ReasonOf(error), m_conflictCopy}), m_localPath);
    m_cache = TVN_SA_CACHE_NONE;
    return refused ? OpenWay::LeftOver : OpenWay::Failed;
}

CTvnSyncActionUpload::CTvnSyncActionUpload(const CTvnNode* node, const QString& localRoot,
                                           const QString& remoteRoot, const QString& localPath,
                                           const QString& remotePath, const QDateTime* modifyTime, quint64 size)
    : CTvnSyncTransferAction(TVN_SA_TYPE_UPLOAD, 2074, false, node, localRoot, remoteRoot, localPath, remotePath,
                             modifyTime, size)
{
}

void CTvnSyncActionUpload::SetKeepRemoteAsConflictCopy(const QDateTime* remoteTime)
{
    m_keepRemote = true;
    if (remoteTime && remoteTime->isValid())
        m_remoteTime = *remoteTime;
}

std::optional<int> CTvnSyncActionUpload::KeepRemoteAsConflictCopy(int dirFd, const QByteArray& name,
                                                                   const QByteArray& staged)
{
    const QString caller = QStringLiteral("CTvnSyncActionUpload::RunMainAction(): ");
    if (const std::optional<int> s = DownloadStaged(dirFd, staged, m_remoteTime))
        return *s;
    if (SyncLocal::SameContent(dirFd, staged, name)) {
        DropStaged(dirFd, staged, false);
        return std::nullopt;
    }
    const QString copy =
        SyncLocal::MoveToConflictCopy(dirFd, staged, m_localPath, CTvnShellSettings::ReadComputerName(), ConflictCopyUnits());
    if (copy.isEmpty()) {
        // Nothing is sent over the remote content that could not be kept here.
        const int error = errno;
        DropStaged(dirFd, staged, false);
        return ResultOf(WayAfterFileOpen(error, m_localPath, caller));
    }
    m_conflictCopy = copy;
    CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("changed remote file kept as \"%1\"").arg(copy));
    QueueConflictCopyUpload(dirFd, copy);
    return std::nullopt;
}

std::optional<int> CTvnSyncActionUpload::KeepRemoteWrittenMeanwhile(const QString& caller)
{
    std::optional<CTvnFile> listed;
    int status = 0;
    switch (CheckFile(status, &listed)) {
    case FileState::Unchanged:
    case FileState::Gone:
        return std::nullopt;
    case FileState::Unknown:
        return ResultOfFailedCheck(caller); // not listed, so not known: nothing is replaced
    case FileState::Changed:
        break;
    }
    if (listed->getIsDirectory())
        return OtherKindInPlace(caller);
    CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("\"%1\" written remotely since it was listed").arg(m_remotePath));
    SetKeepRemoteAsConflictCopy(listed->getModifyTime());
    return std::nullopt;
}

int CTvnSyncActionUpload::RunMainAction()
{
    const QString caller = QStringLiteral("CTvnSyncActionUpload::RunMainAction(): ");
    CFWLog::Log(CFWLog::DEBUG, caller + QStringLiteral("invoked..."));
    if (const int prepared = PrepareTransfer(); prepared != TVN_SA_SUCCESS)
        return prepared;
    // The file is opened through its folder, opened from the sync root now, without
    // following a link; what is uploaded is that open file, as it is now: its time
    // and size go into the record, so a change made since the comparison is not lost.
    QByteArray name;
    QByteArray staged;
    const SyncLocal::SyncFolder folder = OpenFolderOfFile(name, staged);
    if (const OpenWay way = WayAfterOpen(folder, caller); way != OpenWay::GoOn)
        return ResultOf(way);
    const SyncLocal::Fd file = SyncLocal::OpenFileAt(folder.fd.get(), name.constData(), O_RDONLY | O_NONBLOCK);
    const int openError = file.valid() ? 0 : errno;
    const SyncLocal::Stat st = file.valid() ? SyncLocal::StatOf(file.get()) : SyncLocal::StatAt(folder.fd.get(), name.constData());
    if (st.unknown())
        return ResultOf(WayAfterFileOpen(st.error, m_localPath, caller));
    if (!st.exists) {
        // Deleted since the comparison: nothing to send; its mark stays for the next pass.
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("the file is gone: \"%1\"").arg(m_localPath));
        m_cache = TVN_SA_CACHE_NONE;
        return TVN_SA_SUCCESS;
    }
    if (st.isDirectory)
        return OtherKindInPlace(caller);
    // A file this computer may not read (new or synced before) stays as it is: its
    // reason is told once.
    if (st.isRegular && !file.valid())
        return ResultOf(WayAfterFileOpen(openError, m_localPath, caller));
    if (!st.isRegular) {
        // A link (or a pipe, a device...) is never read: what it leads to is not the
        // sync's to send. In a synced file's place (its record is there) it is told
        // once, as between two syncs.
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("not a file, not sent: \"%1\"").arg(m_localPath));
        if (m_syncManager && GetCacheRecordForFileModifyTime(m_remotePath, nullptr))
            m_syncManager->ReportMessageOnce(text(2512, m_localPath));
        m_cache = TVN_SA_CACHE_NONE;
        return TVN_SA_SUCCESS;
    }
    // A name the upload forms cannot carry is this file's trouble alone.
    if (SkipRefusedName(caller))
        return TVN_SA_SUCCESS;
    // The remote content this upload replaces is kept first.
    m_conflictCopy.clear();
    if (!m_keepRemote) {
        if (const std::optional<int> ended = KeepRemoteWrittenMeanwhile(caller))
            return *ended;
    }
    if (m_keepRemote) {
        if (const std::optional<int> kept = KeepRemoteAsConflictCopy(folder.fd.get(), name, staged))
            return *kept;
    }
    m_modifyTime = QDateTime::fromSecsSinceEpoch(st.mtime, QTimeZone::utc());
    m_size = st.size;
    // The modification moment as the service's wall clock (UTC+9), taken from the
    // moment itself: its local text may name two moments (a daylight-saving change's
    // repeated hour). The years the service takes are those of ParseDateString.
    QDateTime service = m_modifyTime->toTimeZone(Utils::ServiceTimeZone());
    if (service.date().year() < 1900 || platform::LocalZone::toLocal(*m_modifyTime).date().year() > 2038)
        service = QDateTime();
    const CFWLog::PathName shown(SyncLocal::DescriptorPath(file.get()), m_localPath);
    const int s = m_transfer->_UPLOAD(SyncLocal::DescriptorPath(file.get()), m_remotePath, m_node.get(),
                                      service.isValid() ? &service : nullptr);
    if (s == 0)
        return TVN_SA_ABORTED;
    // This computer's own trouble (out of descriptors, say) is not blamed on the network.
    if (const platform::LocalFailure local = s != 200 ? LocalFailureAfterTransfer(folder.fd.get(), name) : platform::LocalFailure())
        return ResultOf(WayAfterRequestFailed(local, m_localPath, caller));
    if (s == -1 || s == -2) {
        // The local file could not be read: a failure of this file, not of the
        // service; the rest of the batch goes on and the next sync tries it again.
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("the file could not be read: \"%1\"").arg(m_localPath));
        m_cache = TVN_SA_CACHE_NONE;
        return TVN_SA_SUCCESS;
    }
    return s == 200 ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
}
