#include "core/actions/TvnSyncAction.h"

#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncTransfer.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnComnProgressDlg.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString text(int id, const QString& arg)
{
    return CoreStrings::text(id).replace(QLatin1String("%s"), arg);
}

QString computerName()
{
    const QString name = CTvnShellSettings::ReadComputerName();
    return name.isEmpty() ? QStringLiteral("UNKNOWN PC") : name;
}

} // namespace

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
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnSyncActionCreateLocal::RunMainAction(): invoked..."));
    StartIndefinite();
    int result = TVN_SA_SUCCESS;
    // Every missing level, the last one only for a folder path (trailing '/').
    for (qsizetype slash = m_localPath.indexOf(QLatin1Char('/'), 1); slash >= 0;
         slash = m_localPath.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString level = m_localPath.left(slash);
        const SyncLocal::Stat st = SyncLocal::StatPath(level);
        if (st.isDirectory)
            continue;
        if (st.exists || ::mkdir(QFile::encodeName(level).constData(), 0777) != 0) {
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncActionCreateLocal::RunMainAction(): mkdir() failed with arg: \"%1\"").arg(level));
            result = TVN_SA_FAILURE;
            break;
        }
    }
    StopIndefinite();
    return result;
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
    StartIndefinite();
    int result = TVN_SA_FAILURE;
    if (m_onlyIfMissing) {
        // The folder's property answers whether it is there.
        CTvnFileSystemService service;
        QDateTime time;
        if (service._GET_FOLDER_MODIFYTIME(m_remotePath, &time, m_node.get()) == 200)
            result = TVN_SA_SUCCESS;
    }
    if (result != TVN_SA_SUCCESS) {
        CTvnFileSystemService service;
        result = service._CREATE(m_remotePath, m_node.get()) == 200 ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
    }
    StopIndefinite();
    return result;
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
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnSynvActionDeleteLocal::RunMainAction(): invoked..."));
    QString path = m_localPath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Only ever strictly below the local sync root.
    if (!SyncLocal::IsStrictlyBelow(path, m_localRoot)) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSynvActionDeleteLocal::RunMainAction(): refused to delete \"%1\"").arg(path));
        return TVN_SA_FAILURE;
    }
    const SyncLocal::Stat st = SyncLocal::StatPath(path);
    if (!st.exists)
        return TVN_SA_SUCCESS;
    StartIndefinite();
    const QString title = Title();
    const QString localRoot = m_localRoot;
    const QString remoteRoot = m_remoteRoot;
    // A file changed since the last agreed state (or never agreed on) is the
    // user's newer work: it stays, and the next pass uploads it.
    auto keep = [&](const QString& file) {
        const QString key = remoteRoot + file.mid(localRoot.size());
        if (SyncLocal::IsIgnoredName(QFileInfo(file).fileName()))
            return false;
        return !SyncLocalFileMatchesRecord(title, key, file);
    };
    QStringList kept;
    bool ok;
    if (st.isDirectory) {
        ok = SyncLocal::RemoveTreeExcept(path, keep, kept);
    } else if (keep(path)) {
        kept << path;
        ok = true;
    } else {
        ok = ::unlink(QFile::encodeName(path).constData()) == 0;
    }
    // Kept files lose their records with the rest (the cache step), so the next
    // pass finds them new locally and uploads them.
    for (const QString& file : kept)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSynvActionDeleteLocal::RunMainAction(): changed file kept: \"%1\"").arg(file));
    StopIndefinite();
    return ok ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
}

// ---- delete remote ----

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
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnSynvActionDeleteRemote::RunMainAction(): invoked..."));
    if (!SyncLocal::IsStrictlyBelow(m_remotePath, m_remoteRoot))
        return TVN_SA_FAILURE;
    StartIndefinite();
    CTvnFileSystemService service;
    const int status = service._DELETE(m_remotePath, m_node.get(), false);
    StopIndefinite();
    return status == 200 ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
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

CTvnSyncActionDownload::CTvnSyncActionDownload(const CTvnNode* node, const QString& localRoot,
                                               const QString& remoteRoot, const QString& localPath,
                                               const QString& remotePath, const QDateTime* modifyTime, quint64 size)
    : CTvnSyncTransferAction(TVN_SA_TYPE_DOWNLOAD, 2073, true, node, localRoot, remoteRoot, localPath, remotePath,
                             modifyTime, size)
{
}

int CTvnSyncActionDownload::RunMainAction()
{
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnSyncActionDownload::RunMainAction(): invoked..."));
    if (const int prepared = PrepareTransfer(); prepared != TVN_SA_SUCCESS)
        return prepared;

    // A local file that is not what the last sync left there is the user's work:
    // it moves aside under a name of its own before the download takes its place.
    const SyncLocal::Stat st = SyncLocal::StatPath(m_localPath);
    m_conflictCopy.clear();
    if (st.exists && st.isDirectory)
        return TVN_SA_FAILURE;
    if (st.exists && !SyncLocalFileMatchesRecord(Title(), m_remotePath, m_localPath)) {
        m_conflictCopy = SyncLocal::MoveToConflictCopy(m_localPath, computerName());
        if (m_conflictCopy.isEmpty()) {
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncActionDownload::RunMainAction(): rename() failed with arg: \"%1\"").arg(m_localPath));
            return TVN_SA_FAILURE;
        }
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncActionDownload::RunMainAction(): changed local file kept as \"%1\"").arg(m_conflictCopy));
    }

    const int s = m_transfer->_DOWNLOAD(m_remotePath, m_localPath, m_node.get());
    if (s == 0)
        return TVN_SA_ABORTED;
    if (s != 200)
        return TVN_SA_FAILURE;
    if (m_modifyTime && !SyncLocal::SetModifyTime(m_localPath, m_modifyTime->toSecsSinceEpoch()))
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncActionDownload::RunMainAction(): utimensat() failed with arg: \"%1\"").arg(m_localPath));
    if (!m_modifyTime) {
        // Without a remote time the file keeps its own; the record gets that time,
        // so the next pass finds it in step.
        const SyncLocal::Stat now = SyncLocal::StatPath(m_localPath);
        if (now.exists)
            m_modifyTime = QDateTime::fromSecsSinceEpoch(now.mtime, QTimeZone::utc());
    }
    return TVN_SA_SUCCESS;
}

CTvnSyncActionUpload::CTvnSyncActionUpload(const CTvnNode* node, const QString& localRoot,
                                           const QString& remoteRoot, const QString& localPath,
                                           const QString& remotePath, const QDateTime* modifyTime, quint64 size)
    : CTvnSyncTransferAction(TVN_SA_TYPE_UPLOAD, 2074, false, node, localRoot, remoteRoot, localPath, remotePath,
                             modifyTime, size)
{
}

int CTvnSyncActionUpload::RunMainAction()
{
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnSyncActionUpload::RunMainAction(): invoked..."));
    if (const int prepared = PrepareTransfer(); prepared != TVN_SA_SUCCESS)
        return prepared;
    // What is uploaded is the file as it is now: its time and size go into the
    // record, so a change made since the comparison is not lost.
    const SyncLocal::Stat st = SyncLocal::StatPath(m_localPath);
    if (!st.exists) {
        // Deleted since the comparison: nothing to send; its mark stays for the next pass.
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncActionUpload::RunMainAction(): the file is gone: \"%1\"").arg(m_localPath));
        m_cache = TVN_SA_CACHE_NONE;
        return TVN_SA_SUCCESS;
    }
    if (st.isDirectory)
        return TVN_SA_FAILURE;
    m_modifyTime = QDateTime::fromSecsSinceEpoch(st.mtime, QTimeZone::utc());
    m_size = st.size;
    // The modification moment as the service's wall clock (UTC+9).
    const QDateTime service = Utils::ParseDateString(ModifyTimeText());
    const int s = m_transfer->_UPLOAD(m_localPath, m_remotePath, m_node.get(), service.isValid() ? &service : nullptr);
    if (s == 0)
        return TVN_SA_ABORTED;
    return s == 200 ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
}
