/*
 * Runs the transfer of a single file to or from a remote node as an action: a main step settles
 * the local path, hands the bytes to a file transfer service and turns its status into an action
 * result. Flags kept by the main step, such as whether the local copy is whole, decide what the
 * later steps may open, stamp with the remote time or delete, so those steps depend on the main
 * step having run first. The cached download chooses a path in the offline cache and then goes
 * through the plain download. The session download instead serves blocks to a consumer, with two
 * events passing the turn between them.
 */
#include "core/actions/TvnComnActionTransfer.h"

#include "core/actions/TvnComnActionResults.h"
#include "core/actions/TvnDownloadFolders.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/shared/SystemUtils.h"
#include "core/foundation/shared/Utils.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/TvnFileTransferService.h"
#include "platform/Event.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void logInfo(const QString& text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

void logError(const QString& text)
{
    CFWLog::Log(CFWLog::ERROR, text);
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// A link is examined itself and not followed, so a link whose target is gone still counts as an
// existing entry.
bool lstatPath(const QString& path, struct stat& info)
{
    return ::lstat(native(path).constData(), &info) == 0;
}

// Follows links, so a link to a folder counts as a folder. A path that can't be examined yields
// false.
bool isFolder(const QString& path)
{
    struct stat info {};
    return ::stat(native(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Sets the modification time (and the access time to now) of `path`.
bool setModifiedTime(const QString& path, const QDateTime& time)
{
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_NOW;
    // Only whole seconds are set. The nanoseconds stay 0 from the initialisation, so a time of
    // 12:00:00.750 is stored as 12:00:00.
    times[1].tv_sec = time.toSecsSinceEpoch();
    return ::utimensat(AT_FDCWD, native(path).constData(), times, 0) == 0;
}

// Touches only the access time of `path`.
bool touchAccessTime(const QString& path)
{
    struct timespec times[2] {};
    times[0].tv_nsec = UTIME_NOW;
    // UTIME_OMIT leaves the modification time alone. On a cached copy that field holds the remote
    // time, which a plain touch would overwrite with the current time.
    times[1].tv_nsec = UTIME_OMIT;
    return ::utimensat(AT_FDCWD, native(path).constData(), times, 0) == 0;
}

void logStatusFailure(const char* className, const QString& path)
{
    // errno is saved first because the logging below can make calls that change it.
    const int error = errno;
    logError(QStringLiteral("%1::RunMainAction(): CFile::SetStatus() failed with arg: %2")
                 .arg(QLatin1String(className), quoted(path)));
    logError(QString::fromLocal8Bit(std::strerror(error)));
}

// The option bits of a download: the first view bit set, and the remote deletion.
quint32 downloadBits(quint32 other)
{
    // The view bits exclude each other and the lowest one wins, while the deletion bit is carried
    // over separately: 0x07 becomes 0x01, 0x16 becomes 0x12, and 0x10 alone stays 0x10.
    quint32 bits = CTvnComnAction::TVN_CA_OTHER_NONE;
    if (other & CTvnComnAction::TVN_CA_OTHER_VIEW)
        bits = CTvnComnAction::TVN_CA_OTHER_VIEW;
    else if (other & CTvnComnAction::TVN_CA_OTHER_VIEW_READONLY)
        bits = CTvnComnAction::TVN_CA_OTHER_VIEW_READONLY;
    else if (other & CTvnComnAction::TVN_CA_OTHER_VIEW_MONITOR)
        bits = CTvnComnAction::TVN_CA_OTHER_VIEW_MONITOR;
    return bits | (other & CTvnComnAction::TVN_CA_OTHER_DELETE_REMOTE_SOURCE);
}

} // namespace

// ---- download ----

CTvnComnActionDownload::CTvnComnActionDownload(const QString& displayText, const QString& localPath,
                                               const QString& remotePath, const CTvnNode* node, int replace)
    : CTvnComnProgressAction(displayText, localPath, nullptr, remotePath, node)
    , m_transfer(std::make_unique<CTvnFileTransferService>())
    , m_replace(replace)
{
    SetComnActionType(TVN_CA_TYPE_DOWNLOAD);
}

CTvnComnActionDownload::CTvnComnActionDownload(std::shared_ptr<CTvnDownloadFolders> folders,
                                               const QString& displayText, const QString& localPath,
                                               const QString& remotePath, const CTvnNode* node, int replace)
    : CTvnComnActionDownload(displayText, localPath, remotePath, node, replace)
{
    // A folder tree set here is what sends Download() into DownloadIntoTree(). With a null pointer
    // the action behaves like the plain download.
    m_folders = std::move(folders);
}

CTvnComnActionDownload::~CTvnComnActionDownload()
{
    // A name reserved for a download that never ran is given back.
    if (!m_reservedName.isEmpty())
        QFile::remove(m_reservedName);
}

QString CTvnComnActionDownload::LocalFileName(const QString& name)
{
    // The name is made valid first and tested afterwards, so a name that only becomes empty or a
    // dot name through the replacement is refused too. Callers treat the empty result as an error
    // and start no transfer.
    QString valid = Utils::MakeValidFileName(name);
    for (QChar& c : valid) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    }
    if (valid.isEmpty() || valid == QLatin1String(".") || valid == QLatin1String(".."))
        return {};
    return valid;
}

QString CTvnComnActionDownload::MakeUniqueName(const QString& folder, const QString& name)
{
    // "a.txt" -> "a (2).txt"; a leading dot is part of the name (".profile (2)").
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The test is for a position above 0, so "a.tar.gz" splits into "a.tar" and ".gz", while
    // ".profile" and "README" have no suffix and take the number at their end.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2; n < 10000; ++n) {
        const QString candidate = folder + QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        // O_EXCL makes the test for a free name and its creation one step, so two downloads can't
        // both get the same candidate. It also fails on an existing link instead of writing
        // through it.
        const int fd = ::open(native(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            // The empty file stays behind as the reservation. The caller has to fill it or remove
            // it.
            return candidate;
        }
        // Only a taken name is worth another number. An error such as a missing folder or a denied
        // write would come back for every candidate.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void CTvnComnActionDownload::SetOtherAction(quint32 other)
{
    SetOtherBits(downloadBits(other));
}

void CTvnComnActionDownload::Abort()
{
    // The running transfer is told first, then the base class records the abort for the action
    // itself.
    m_transfer->Abort();
    CTvnComnProgressAction::Abort();
}

// The search uses the current local path together with the remote path and node, so its answer
// depends on what m_sourcePath holds at the time of the call. Null means either that no monitor
// matches or that there is no monitor manager.
std::shared_ptr<CTvnFileMonitor> CTvnComnActionDownload::WatchedCopy()
{
    if (!m_fileMonitor)
        return nullptr;
    return m_fileMonitor->GetFileMonitorByName(m_sourcePath, m_destinationPath, &m_destinationNode);
}

CTvnComnAction::TvnCaResult CTvnComnActionDownload::RunMainAction()
{
    return Download("CTvnComnActionDownload");
}

// Settles the local path, checks for a copy already open, then transfers. The first two can end
// the action before any byte is moved, and m_transferred tells the callers which happened.
CTvnComnAction::TvnCaResult CTvnComnActionDownload::Download(const char* className)
{
    const QString cls = QLatin1String(className);
    const QString prefix = cls + QStringLiteral("::RunMainAction(): ");
    logInfo(prefix + QStringLiteral("invoked..."));
    // Both flags are cleared before anything can fail, so a repeated run can't delete the remote
    // file on the strength of an earlier success.
    m_copyWhole = false;
    m_transferred = false;
    if (m_folders)
        return DownloadIntoTree(prefix);

    // The local target.
    QString unique;
    if (!m_sourcePath.isEmpty()) {
        // A local path splits like a remote one: at its last '/'.
        QString folder, name;
        const QString valid =
            CTvnFileSystemCache::SplitRemotePath(m_sourcePath, folder, name) ? LocalFileName(name) : QString();
        if (valid.isEmpty()) {
            logError(prefix + QStringLiteral("invalid source file name!"));
            return TVN_CA_RESULT_ERROR;
        }
        // A chosen name is cleaned like a remote one, so the file written can differ from the path
        // passed in. GetLocalPath() gives the cleaned path from here on.
        m_sourcePath = folder + valid;
    } else {
        QString remoteFolder, name;
        const QString valid =
            CTvnFileSystemCache::SplitRemotePath(m_destinationPath, remoteFolder, name) ? LocalFileName(name) : QString();
        if (valid.isEmpty()) {
            logError(prefix + QStringLiteral("invalid source file name!"));
            return TVN_CA_RESULT_ERROR;
        }
        const QString temp = platform::Paths::tempDir();
        if (temp.isEmpty()) {
            logError(prefix + QStringLiteral("GetTempPath() failed!"));
            return TVN_CA_RESULT_ERROR;
        }
        const QString folder = temp + QLatin1Char('/');
        if (!isFolder(folder)) {
            logError(prefix + QStringLiteral("GetTempPath() does not exist!"));
            return TVN_CA_RESULT_ERROR;
        }
        // The plain name is kept as the local path for now, even when it is taken, because the
        // search for a watched copy below has to look for the earlier download under that name.
        // The unique name replaces it only after that search.
        m_sourcePath = folder + valid;
        struct stat info {};
        // The entry is examined without following links, so a dangling link at this name also
        // leads to a unique name.
        if (lstatPath(m_sourcePath, info)) {
            unique = MakeUniqueName(folder, valid);
            if (unique.isEmpty()) {
                logError(prefix + QStringLiteral("PathMakeUniqueName() failed!"));
                return TVN_CA_RESULT_ERROR;
            }
            // Remembering the name gives every way out a means to remove the empty file: the
            // failure branch after the transfer, or the destructor when the action returns before
            // it.
            m_reservedName = unique;
        }
    }

    // Replacing happens when the download is whole (the partial file is renamed
    // over the old copy), so a failed download keeps it. Only what can never be
    // replaced by a file ends the action here.
    if (m_replace && isFolder(m_sourcePath)) {
        logError(prefix + QStringLiteral("::DeleteFile() failed!"));
        return TVN_CA_RESULT_ERROR;
    }

    // Opening a copy that is already open under watch (also from the offline cache,
    // 0x24) shows the program that holds it; downloading again would replace the
    // user's edits with the server's version.
    if ((m_other & ~quint32(TVN_CA_OTHER_CHECK_CACHE_SIZE_LIMIT)) == TVN_CA_OTHER_VIEW_MONITOR && WatchedCopy()) {
        logInfo(prefix + QStringLiteral("CTvnFileMonitorManager::GetFileMonitorByName returned TRUE!"));
        // No transfer ran, so m_transferred stays false and the cached download leaves the copy's
        // modification time alone. The mask lets 0x24 through as 0x04, but 0x14 doesn't match, so
        // a download that also deletes the remote file is always transferred.
        return TVN_CA_RESULT_SUCCESS;
    }

    // From here on the transfer and the later view steps use the reserved name.
    if (!unique.isEmpty())
        m_sourcePath = unique;

    logInfo(QStringLiteral("CTvnComnProgressAction::CanDownloadFile(): invoked..."));
    m_transfer->SetProgressDialog(GetProgressDialog());
    const int status = m_transfer->_DOWNLOAD(m_destinationPath, m_sourcePath, &m_destinationNode, 0);
    m_transferred = true;
    // The result code alone can't tell this case from another local failure, since -5 and -3 both
    // become 9. The flag lets DestinationBusyText() give the exact reason.
    m_destinationBusy = status == CTvnFileTransferInterface::TVN_FT_LOCAL_BUSY;
    // A 404 falls into the general result 3, so the flag keeps the distinction for NotFoundText().
    m_notFound = status == 404;
    if (status == 200) {
        // The reserved file now holds the download. Forgetting its name stops the destructor from
        // deleting it.
        m_reservedName.clear();
        m_copyWhole = true;
    } else if (!m_reservedName.isEmpty()) {
        QFile::remove(m_reservedName);
        m_reservedName.clear();
    }
    return TvnCaMap::FromTransfer(status);
}

// Works through a descriptor of the target folder instead of its path, and opens the folder a
// second time after the transfer to confirm that the path still leads through the same levels.
CTvnComnAction::TvnCaResult CTvnComnActionDownload::DownloadIntoTree(const QString& prefix)
{
    m_refused.clear();
    const std::optional<QString> relative = m_folders->RelativeOf(m_sourcePath);
    // For "a/b/c.txt" the slash is at 3, giving the folder "a/b/" and the name "c.txt". Without a
    // slash the position is -1, so the folder is empty and the whole text is the name.
    const qsizetype slash = relative ? relative->lastIndexOf(QLatin1Char('/')) : -1;
    const QString folder = relative ? relative->left(slash + 1) : QString();
    const QString valid = relative ? LocalFileName(relative->mid(slash + 1)) : QString();
    // A path outside the tree has no relative part and leaves the name empty, so it ends here
    // together with names that can't be used.
    if (valid.isEmpty()) {
        logError(prefix + QStringLiteral("invalid source file name!"));
        return TVN_CA_RESULT_ERROR;
    }
    m_sourcePath = m_folders->Base() + folder + valid;
    // This object has to live until the transfer returns, because the transfer writes through the
    // descriptor it holds.
    const CTvnDownloadFolders::Folder held = m_folders->Open(folder);
    if (held.outcome == CTvnDownloadFolders::Folder::Outcome::Refused)
        return LeftInTree(folder, held.refused);
    if (held.outcome == CTvnDownloadFolders::Folder::Outcome::Failed) {
        logError(prefix + QStringLiteral("CFile::Open() failed with arg: %1 (%2)")
                              .arg(quoted(m_sourcePath), QString::fromLocal8Bit(std::strerror(held.error))));
        return TVN_CA_RESULT_LOCAL_OPEN;
    }
    // The lookup is relative to the held descriptor, so it examines the folder that will be
    // written to even if the path has changed meanwhile. A link is not followed and so doesn't
    // count as a folder.
    struct stat info {};
    if (m_replace && ::fstatat(held.fd.get(), native(valid).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(info.st_mode)) {
        logError(prefix + QStringLiteral("::DeleteFile() failed!"));
        return TVN_CA_RESULT_ERROR;
    }
    logInfo(QStringLiteral("CTvnComnProgressAction::CanDownloadFile(): invoked..."));
    m_transfer->SetProgressDialog(GetProgressDialog());
    const int status = m_transfer->_DOWNLOAD(m_destinationPath, m_sourcePath, held.fd.get(), &m_destinationNode);
    m_transferred = true;
    m_destinationBusy = status == CTvnFileTransferInterface::TVN_FT_LOCAL_BUSY;
    m_notFound = status == 404;
    if (status != 200) {
        m_folders->KeepOnline(folder);
        return TvnCaMap::FromTransfer(status);
    }
    // Whole, it counts only where it was asked: below every level as it was made.
    const CTvnDownloadFolders::Folder after = m_folders->Open(folder);
    // The bytes arrived, but the path no longer leads to them. m_copyWhole is still false at this
    // point, so the deletion step keeps the remote file although the action reports success.
    if (after.outcome == CTvnDownloadFolders::Folder::Outcome::Refused)
        return LeftInTree(folder, after.refused);
    if (after.outcome == CTvnDownloadFolders::Folder::Outcome::Failed) {
        m_folders->KeepOnline(folder);
        logError(prefix + QStringLiteral("the folder of %1 can't be read again (%2)")
                              .arg(quoted(m_sourcePath), QString::fromLocal8Bit(std::strerror(after.error))));
        return TVN_CA_RESULT_LOCAL_WRITE;
    }
    // Set only after the second check has passed, since this flag is what permits the deletion of
    // the remote file.
    m_copyWhole = true;
    return TVN_CA_RESULT_SUCCESS;
}

// Ends the action with success without setting m_copyWhole, which is how the remote file survives
// a requested deletion. An empty `told` means the level isn't named by this run, so the warning is
// left out and only the INFO line is written.
CTvnComnAction::TvnCaResult CTvnComnActionDownload::LeftInTree(const QString& folder, const QString& told)
{
    m_folders->KeepOnline(folder);
    m_refused = told;
    if (!told.isEmpty())
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnComnActionDownload::RunMainAction(): %1 is a link or not the "
                                                    "folder made there; nothing is written below it")
                                         .arg(quoted(told)));
    logInfo(QStringLiteral("CTvnComnActionDownload::RunMainAction(): %1 is left out; the remote file is kept")
                .arg(quoted(m_sourcePath)));
    return TVN_CA_RESULT_SUCCESS;
}

platform::LocalFailure CTvnComnActionDownload::LastLocalFailure() const
{
    return m_transfer ? m_transfer->LastLocalFailure() : platform::LocalFailure();
}

// The cast gives null for other kinds of action and for a null pointer, so callers can pass
// whatever action they hold and test the text for being empty.
QString CTvnComnActionDownload::DestinationBusyText(const CTvnComnAction* action)
{
    const auto* download = dynamic_cast<const CTvnComnActionDownload*>(action);
    return download && download->m_destinationBusy
               ? CoreStrings::Format(TEXT_DESTINATION_BUSY, {QFileInfo(download->m_sourcePath).fileName()})
               : QString();
}

QString CTvnComnActionDownload::NotFoundText(const CTvnComnAction* action)
{
    const auto* download = dynamic_cast<const CTvnComnActionDownload*>(action);
    // The last section of the remote path is the file name: "/docs/a.txt" is shown as "a.txt".
    return download && download->m_notFound
               ? CoreStrings::Format(TEXT_NOT_FOUND, {download->m_destinationPath.section(QLatin1Char('/'), -1)})
               : QString();
}

bool CTvnComnActionDownload::ClearReadOnly(const char* step)
{
    struct stat info {};
    const QByteArray path = native(m_sourcePath);
    // The mode is read first because chmod replaces all permission bits at once. Adding only the
    // owner's write bit turns 0444 into 0644 and leaves the other permissions as they were.
    if (::stat(path.constData(), &info) != 0 || ::chmod(path.constData(), info.st_mode | S_IWUSR) != 0) {
        logError(QStringLiteral("CTvnComnActionDownload::%1(): SetFileAttributes() failed with arg: %2")
                     .arg(QLatin1String(step), quoted(m_sourcePath)));
        return false;
    }
    return true;
}

CTvnComnAction::TvnCaResult CTvnComnActionDownload::RunViewAction()
{
    if (!Utils::ShellExecuteCommand(m_sourcePath)) {
        logError(QStringLiteral("CTvnComnActionDownload::RunViewAction(): Utils::ShellExecuteCommand() failed with arg: %1")
                     .arg(quoted(m_sourcePath)));
        // Separates a copy that arrived but couldn't be opened from a failed download, since both
        // end with an error. The copy stays on disk.
        m_openFailed = true;
        return TVN_CA_RESULT_ERROR;
    }
    return TVN_CA_RESULT_SUCCESS;
}

CTvnComnAction::TvnCaResult CTvnComnActionDownload::RunViewReadonlyAction()
{
    // The copy becomes writable before the program starts, and if that fails no program is started
    // at all.
    if (!ClearReadOnly("RunViewReadonlyAction"))
        return TVN_CA_RESULT_ERROR;
    if (!Utils::ShellExecuteCommand(m_sourcePath)) {
        logError(QStringLiteral("CTvnComnActionDownload::RunViewReadonlyAction(): Utils::ShellExecuteCommand() failed "
                                "with arg: %1")
                     .arg(quoted(m_sourcePath)));
        m_openFailed = true;
        return TVN_CA_RESULT_ERROR;
    }
    return TVN_CA_RESULT_SUCCESS;
}

// A copy already under watch has its program brought forward instead of being opened twice.
// Otherwise the copy is made writable, its program is started, and only then is a monitor
// registered, because the monitor needs the process id.
CTvnComnAction::TvnCaResult CTvnComnActionDownload::RunViewMonitorAction()
{
    if (const std::shared_ptr<CTvnFileMonitor> monitor = WatchedCopy()) {
        logInfo(QStringLiteral("CTvnComnActionDownload::RunViewMonitorAction(): "
                               "CTvnFileMonitorManager::GetFileMonitorByName returned TRUE!"));
        monitor->ActivateApp();
        return TVN_CA_RESULT_SUCCESS;
    }
    // WatchedCopy() also returns null without a manager, so that case has to be told apart here,
    // before a program is started.
    if (!m_fileMonitor) {
        // Nobody could watch it: its edits would never be offered for upload.
        logError(QStringLiteral("CTvnComnActionDownload::RunViewMonitorAction(): no file monitor manager!"));
        return TVN_CA_RESULT_ERROR;
    }
    if (!ClearReadOnly("RunViewMonitorAction"))
        return TVN_CA_RESULT_ERROR;
    qint64 pid = 0;
    if (!Utils::CreateProcessCommand(m_sourcePath, &pid)) {
        logError(QStringLiteral("CTvnComnActionDownload::RunViewMonitorAction(): Utils::CreateProcessCommand() failed "
                                "with arg: %1")
                     .arg(quoted(m_sourcePath)));
        m_openFailed = true;
        return TVN_CA_RESULT_ERROR;
    }
    logInfo(QStringLiteral("CTvnComnActionDownload::RunViewMonitorAction(): registered CTvnFileMonitor()"));
    m_fileMonitor->RegisterFileMonitor(
        std::make_shared<CTvnFileMonitor>(m_sourcePath, m_destinationPath, &m_destinationNode, pid));
    return TVN_CA_RESULT_SUCCESS;
}

// Reports success on every path. A remote file that couldn't be deleted is only logged, because
// the local copy the user asked for is there.
CTvnComnAction::TvnCaResult CTvnComnActionDownload::RunDeleteRemoteSourceAction()
{
    logInfo(QStringLiteral("CTvnComnActionDownload::RunDeleteRemoteSourceAction(): invoked..."));
    if (!m_copyWhole) {
        // Without a whole local copy the remote file is the only one there is.
        logError(QStringLiteral("CTvnComnActionDownload::RunDeleteRemoteSourceAction(): no whole local copy of %1; "
                                "the remote file is kept")
                     .arg(quoted(m_destinationPath)));
        return TVN_CA_RESULT_SUCCESS;
    }
    const int status = Service()._DELETE(m_destinationPath, &m_destinationNode, false);
    if (status != 200)
        logError(QStringLiteral("CTvnComnActionDownload::RunDeleteRemoteSourceAction(): "
                                "CTvnFileSystemService::_DELETE() failed with error code: %1")
                     .arg(status));
    return TVN_CA_RESULT_SUCCESS;
}

// ---- cached download ----

CTvnComnActionCachedDownload::CTvnComnActionCachedDownload(const QString& displayText, const QString& remotePath,
                                                           const CTvnNode* node, const QDateTime& remoteTime,
                                                           quint64 remoteSize)
    : CTvnComnActionDownload(displayText, QString(), remotePath, node, 0)
    , m_remoteTime(remoteTime)
    , m_remoteSize(remoteSize)
{
    SetComnActionType(TVN_CA_TYPE_CACHED_DOWNLOAD);
}

CTvnComnActionCachedDownload::~CTvnComnActionCachedDownload() = default;

void CTvnComnActionCachedDownload::SetOtherAction(quint32 other)
{
    // The shared filter drops 0x20, so it is added back here: 0x25 becomes 0x21.
    SetOtherBits(downloadBits(other) | (other & TVN_CA_OTHER_CHECK_CACHE_SIZE_LIMIT));
}

// Picks a path in the offline cache, reuses the copy there when it matches the remote time and
// size, and otherwise downloads to that path and stamps it with the remote time.
CTvnComnAction::TvnCaResult CTvnComnActionCachedDownload::RunMainAction()
{
    const QString prefix = QStringLiteral("CTvnComnActionCachedDownload::RunMainAction(): ");
    logInfo(prefix + QStringLiteral("invoked..."));
    // Cleared here as well as in Download(), because several returns below never reach that call.
    m_copyWhole = false;
    m_transferred = false;

    QString root;
    if (!CTvnFileSystemCache::CreateOfflineCachePath(root)) {
        logError(prefix + QStringLiteral("CTvnFileSystemCache::CreateOfflineCachePath() failed!"));
        return TVN_CA_RESULT_ERROR;
    }
    QString remoteFolder, remoteName;
    const QString name = CTvnFileSystemCache::SplitRemotePath(m_destinationPath, remoteFolder, remoteName)
                             ? LocalFileName(remoteName)
                             : QString();
    if (name.isEmpty()) {
        logError(prefix + QStringLiteral("invalid source file name!"));
        return TVN_CA_RESULT_ERROR;
    }

    CTvnFileSystemService& service = Service();
    QString localDirName;
    QString path;
    // Both a failed lookup and an empty folder name leave the path empty, which selects the cache
    // root below.
    if (service.OfflineCacheLookup(remoteFolder, m_destinationNode.GetTitle(), localDirName) && !localDirName.isEmpty())
        path = service.OfflineCacheFilePath(localDirName, name);
    const bool cachedFolder = !path.isEmpty();
    if (!cachedFolder)
        path = root + name; // a folder without a local folder: the cache root itself

    // A copy of that name that the monitor watches for another remote file (two
    // files of one name in the cache root) is not replaced under its program: this
    // file gets a name of its own.
    bool taken = false;
    if (m_fileMonitor) {
        const std::shared_ptr<CTvnFileMonitor> mine = WatchedCopy();
        for (const auto& monitor : m_fileMonitor->AcquireMonitorArray()) {
            // Monitors in the released state or beyond no longer protect their file, so its path
            // can be used again.
            if (monitor && monitor != mine && monitor->GetDstFile() == path
                && monitor->GetLastState() < CTvnFileMonitor::TVN_FM_STATE_RELEASED)
                taken = true;
        }
        // Pairs with AcquireMonitorArray(). The loop only sets a flag instead of returning, so
        // that this call is reached on every path.
        m_fileMonitor->ReleaseMonitorArray();
    }
    if (taken) {
        // The slash is kept in the folder part because MakeUniqueName() joins folder and name
        // without adding one: "/c/x/a.txt" gives "/c/x/".
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString unique = MakeUniqueName(path.left(slash + 1), name);
        if (unique.isEmpty()) {
            logError(prefix + QStringLiteral("PathMakeUniqueName() failed!"));
            return TVN_CA_RESULT_ERROR;
        }
        path = unique;
    }
    m_sourcePath = path;

    // Copies in the cache root are never reused, and neither is a name reserved just now, whose
    // file is still empty.
    if (cachedFolder && !taken
        && service.IsOfflineCacheFileUpToDate(localDirName, true, name, &m_remoteTime, m_remoteSize, false)) {
        // The access time marks the copy as used now. A failure is only logged, since the content
        // is usable either way.
        if (!touchAccessTime(m_sourcePath))
            logStatusFailure("CTvnComnActionCachedDownload", m_sourcePath);
        // A matching copy counts as whole, so a requested deletion of the remote file can go ahead
        // without a transfer.
        m_copyWhole = true;
        return TVN_CA_RESULT_SUCCESS;
    }

    // The local path is set, so Download() takes its branch for a chosen path and m_reservedName
    // stays empty. That is why the name reserved above has to be removed here on failure.
    const TvnCaResult result = Download("CTvnComnActionDownload");
    if (result != TVN_CA_RESULT_SUCCESS) {
        if (taken)
            QFile::remove(m_sourcePath); // the empty name reserved above
        return result;
    }
    // Only a copy this step wrote takes the remote time: a watched copy left as it
    // is keeps the time of the user's edits.
    if (m_transferred && m_remoteTime.isValid() && !setModifiedTime(m_sourcePath, m_remoteTime))
        logStatusFailure("CTvnComnActionCachedDownload", m_sourcePath);
    return TVN_CA_RESULT_SUCCESS;
}

// Trims the node's cache but passes along the files that are open under watch, so that the
// reduction can spare them. A node without a limit has nothing to do.
CTvnComnAction::TvnCaResult CTvnComnActionCachedDownload::RunCheckCacheSizeLimitAction()
{
    if (!m_destinationNode.GetEnableCacheSizeLimit())
        return TVN_CA_RESULT_SUCCESS;
    std::vector<QString> open;
    if (m_fileMonitor)
        m_fileMonitor->GetListOfOpenedLocalFiles(open);
    QStringList spared;
    for (const QString& file : open)
        spared << file;
    Service().ReduceOfflineCacheSize(m_destinationNode.GetTitle(), m_destinationNode.GetCacheSizeLimit(), spared);
    return TVN_CA_RESULT_SUCCESS;
}

// ---- session download ----

CTvnComnActionSessionDownload::CTvnComnActionSessionDownload(const QString& displayText, const QString& remotePath,
                                                             const CTvnNode* node, platform::Event* requestEvent,
                                                             platform::Event* replyEvent, TvnCaResult* result)
    : CTvnComnProgressAction(displayText, QString(), nullptr, remotePath, node)
    , m_transfer(std::make_unique<CTvnFileTransferService>())
    , m_requestEvent(requestEvent)
    , m_replyEvent(replyEvent)
    , m_result(result)
{
    SetComnActionType(TVN_CA_TYPE_SESSION_DOWNLOAD);
}

CTvnComnActionSessionDownload::~CTvnComnActionSessionDownload() = default;

// Stores the block's parameters without any lock. The consumer has to call it before signalling
// the request event, which is what hands the values over.
void CTvnComnActionSessionDownload::SetSessionReadParams(void* buffer, quint32 size, quint32* count)
{
    m_buffer = buffer;
    m_size = size;
    m_count = count;
}

void CTvnComnActionSessionDownload::Abort()
{
    m_transfer->Abort();
    CTvnComnProgressAction::Abort();
}

// The result is written before the event is set, so a woken consumer finds the new value. Either
// pointer may be null, which lets the action answer even when it was set up incompletely.
void CTvnComnActionSessionDownload::Reply(TvnCaResult result)
{
    if (m_result)
        *m_result = result;
    if (m_replyEvent)
        m_replyEvent->set();
}

// Opens the session, announces the length, then serves one block for each request until the length
// is reached, an abort is seen or a read fails.
CTvnComnAction::TvnCaResult CTvnComnActionSessionDownload::RunMainAction()
{
    logInfo(QStringLiteral("CTvnComnActionSessionDownload::RunMainAction(): invoked..."));
    m_transfer->SetProgressDialog(GetProgressDialog());
    // The length pointer is null when SetSessionOpenParams() was never called. Nothing has been
    // opened yet, so there is no session to close.
    if (!m_length || !m_requestEvent || !m_replyEvent || !m_result) {
        Reply(TVN_CA_RESULT_ERROR);
        return TVN_CA_RESULT_ERROR;
    }
    auto finish = [this](TvnCaResult result) {
        Reply(result);
        return result;
    };
    // For the exits after a successful open. A failed open uses finish() alone, as it leaves no
    // session behind.
    auto closeAndFinish = [&](TvnCaResult result) {
        m_transfer->_SESSION_CLOSE(0);
        return finish(result);
    };

    const int open = m_transfer->_DOWNLOAD_SESSION_OPEN(m_destinationPath, &m_destinationNode, m_length);
    if (open != 200)
        return finish(TvnCaMap::FromSession(open));
    *m_result = TVN_CA_RESULT_MORE_DATA;
    // The result already says that more data follows, but the consumer isn't woken yet. If this
    // check refuses the download, the refusal overwrites that value before the event is set.
    const TvnCaResult check = CanDownloadFile(QString(), m_destinationPath, &m_destinationNode, *m_length);
    if (check != TVN_CA_RESULT_SUCCESS)
        return closeAndFinish(check);
    m_replyEvent->set();

    m_totalRead = 0;
    for (;;) {
        // Waiting in steps of 100 ms lets an abort be noticed even if the consumer never asks for
        // another block.
        while (!m_requestEvent->wait(RequestPoll)) {
            if (m_transfer->IsAborted() || IsAborted())
                return closeAndFinish(TVN_CA_RESULT_ABORTED);
        }
        // The pointers are cleared after each block, so a request made without new parameters ends
        // the session with an error instead of writing into the previous buffer.
        if (!m_buffer || !m_count)
            return closeAndFinish(TVN_CA_RESULT_ERROR);
        *m_count = 0;
        // A request can arrive in the same moment as an abort, and the check inside the wait loop
        // runs only when a wait times out.
        if (m_transfer->IsAborted() || IsAborted())
            return closeAndFinish(TVN_CA_RESULT_ABORTED);

        const int status = m_transfer->_DOWNLOAD_SESSION_READ(m_buffer, m_size, m_count);
        m_totalRead += *m_count;
        // Cleared before the reply, not after it: once woken, the consumer may set the parameters
        // of the next block at once, and a later clearing would wipe them out.
        m_buffer = nullptr;
        m_count = nullptr;
        m_size = 0;

        TvnCaResult outcome = TvnCaMap::FromSession(status);
        // With a length of 250 and blocks of 100 the total goes 100, 200, 250, so the consumer
        // sees more data twice and then success. With a length of 0 the first request already ends
        // the session.
        if (status == 200 && m_totalRead < *m_length)
            outcome = TVN_CA_RESULT_MORE_DATA;
        Reply(outcome);
        if (status != 200)
            return outcome; // the session is left to the back end
        if (m_totalRead >= *m_length) {
            m_transfer->_SESSION_CLOSE(0);
            Reply(TVN_CA_RESULT_SUCCESS);
            return m_transfer->IsAborted() ? TVN_CA_RESULT_ABORTED : TVN_CA_RESULT_SUCCESS;
        }
    }
}

CTvnComnActionCachedSessionDownload::CTvnComnActionCachedSessionDownload(
    const QString& displayText, const QString& remotePath, const CTvnNode* node, platform::Event* requestEvent,
    platform::Event* replyEvent, TvnCaResult* result, quint64 remoteTime, quint64 remoteSize)
    : CTvnComnActionSessionDownload(displayText, remotePath, node, requestEvent, replyEvent, result)
    , m_remoteTime(remoteTime)
    , m_remoteSize(remoteSize)
{
    SetComnActionType(TVN_CA_TYPE_CACHED_SESSION_DOWNLOAD);
}

CTvnComnActionCachedSessionDownload::~CTvnComnActionCachedSessionDownload() = default;

// Replaces the whole block loop of the base class, so no session is opened and the request event
// is never waited for.
CTvnComnAction::TvnCaResult CTvnComnActionCachedSessionDownload::RunMainAction()
{
    logInfo(QStringLiteral("CTvnComnActionCachedSessionDownload::RunMainAction(): invoked..."));
    // A consumer waiting for the open is told at once rather than left waiting.
    Reply(TVN_CA_RESULT_ERROR);
    return TVN_CA_RESULT_ERROR;
}

// ---- upload ----

CTvnComnActionUpload::CTvnComnActionUpload(const QString& displayText, const QString& remotePath,
                                           const CTvnNode* node, const QString& localPath)
    : CTvnComnProgressAction(displayText, remotePath, node, localPath, nullptr)
    , m_transfer(std::make_unique<CTvnFileTransferService>())
{
    SetComnActionType(TVN_CA_TYPE_UPLOAD);
}

CTvnComnActionUpload::~CTvnComnActionUpload() = default;

void CTvnComnActionUpload::SetOtherAction(quint32 other)
{
    // The value is compared as a whole and not as a bit, so 0x08 is kept while 0x18 becomes 0.
    SetOtherBits(other == TVN_CA_OTHER_DELETE_LOCAL_SOURCE ? TVN_CA_OTHER_DELETE_LOCAL_SOURCE : TVN_CA_OTHER_NONE);
}

void CTvnComnActionUpload::Abort()
{
    m_transfer->Abort();
    CTvnComnProgressAction::Abort();
}

platform::LocalFailure CTvnComnActionUpload::LastLocalFailure() const
{
    return m_transfer->LastLocalFailure();
}

// Records what identifies the file's content at this moment. The stamp stays invalid for a link, a
// folder or a path that can't be examined, and an invalid stamp prevents the deletion later.
CTvnComnActionUpload::Stamp CTvnComnActionUpload::StampOf(const QString& path)
{
    Stamp stamp;
    struct stat info {};
    if (!lstatPath(path, info) || !S_ISREG(info.st_mode))
        return stamp;
    stamp.valid = true;
    stamp.size = info.st_size;
    // Seconds and nanoseconds are joined into one number, so 5 s and 20 ns give 5000000020 and two
    // changes within the same second can still differ.
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // Tells apart a file that was replaced by another one of the same size and time.
    stamp.inode = info.st_ino;
    return stamp;
}

CTvnComnAction::TvnCaResult CTvnComnActionUpload::RunMainAction()
{
    logInfo(QStringLiteral("CTvnComnActionUpload::RunMainAction(): invoked..."));
    m_uploaded = false;
    // Taken before the transfer starts, so a change made while the bytes are being read shows up
    // as a difference afterwards. A stamp taken later would accept content the server never
    // received.
    m_sent = StampOf(m_destinationPath);
    m_transfer->SetProgressDialog(GetProgressDialog());
    const int status = m_transfer->_UPLOAD(m_destinationPath, m_sourcePath, &m_sourceNode, nullptr);
    // Only 200 counts as stored. A 207 becomes result 4 and leaves the flag false, so the local
    // file is kept.
    m_uploaded = status == 200;
    return TvnCaMap::FromUpload(status);
}

CTvnComnAction::TvnCaResult CTvnComnActionUpload::RunDeleteLocalSourceAction()
{
    // Folders are left alone without a log line, before the stamps are compared, because they
    // would otherwise be reported as changed.
    if (isFolder(m_destinationPath))
        return TVN_CA_RESULT_SUCCESS;
    // Only the bytes the server holds may go: a file changed (or replaced) while it
    // was uploaded keeps its new content.
    const Stamp now = StampOf(m_destinationPath);
    if (!m_uploaded || !m_sent.valid || !now.valid || now.size != m_sent.size || now.modifiedNs != m_sent.modifiedNs
        || now.inode != m_sent.inode) {
        logError(QStringLiteral("CTvnComnActionUpload::RunDeleteLocalSourceAction(): %1 changed during the upload "
                                "or was not uploaded whole; it is kept")
                     .arg(quoted(m_destinationPath)));
        return TVN_CA_RESULT_SUCCESS;
    }
    // A failed removal is logged and the action still succeeds, as the upload itself is complete.
    if (::unlink(native(m_destinationPath).constData()) != 0)
        logError(QStringLiteral("CTvnComnActionUpload::RunDeleteLocalSourceAction(): ::DeleteFile() failed with arg: %1")
                     .arg(quoted(m_destinationPath)));
    return TVN_CA_RESULT_SUCCESS;
}
