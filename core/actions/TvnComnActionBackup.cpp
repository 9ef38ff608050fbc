#include "core/actions/TvnComnActionBackup.h"

#include "core/actions/ArchiveInUseBox.h"
#include "core/actions/RestoreRecord.h"
#include "core/actions/TvnComnActionResults.h"
#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnBackupTransferService.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/ReasonWords.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/StoppableThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <sys/stat.h>

namespace {

// The progress window may be gone (a silent manager, or a Stop cleared it).
class Indefinite {
public:
    explicit Indefinite(CTvnComnProgressDlg* dialog) : m_dialog(dialog)
    {
        if (m_dialog)
            m_dialog->startIndefiniteProgress();
    }
    ~Indefinite() { stop(); }
    void stop()
    {
        if (m_dialog)
            m_dialog->stopIndefiniteProgress();
        m_dialog = nullptr;
    }

private:
    CTvnComnProgressDlg* m_dialog;
};

void setItemText(CTvnComnProgressDlg* dialog, int stringId)
{
    if (dialog)
        dialog->setText(CoreStrings::text(stringId));
}

// A permission in the person's words: who may open the item, then who may change it.
QString permissionInWords(unsigned mode)
{
    const int open = (mode & S_IROTH) ? 2993 : (mode & S_IRGRP) ? 2992 : (mode & S_IRUSR) ? 2991 : 2994;
    const int change = (mode & (S_IWGRP | S_IWOTH)) ? 2996 : (mode & S_IWUSR) ? 2995 : 2997;
    return CoreStrings::Format(2998, {CoreStrings::text(open), CoreStrings::text(change)});
}

// Why a permission or a time could not be set, in the person's words: an item
// gone since it was restored is told as gone, the rest as any system reason.
QString reasonInWords(int error)
{
    return error == ENOENT || error == ENOTDIR ? CoreStrings::text(3000) : ReasonInWords(error);
}

// What is told of the restored `item` whose recorded modes or times could not all
// be set: the first mode that could not be, else the first time.
QString notSetText(const QString& item, const std::vector<CXZip::ModeNotSet>& notSet)
{
    const auto mode = std::find_if(notSet.begin(), notSet.end(), [](const CXZip::ModeNotSet& one) { return !one.time; });
    const CXZip::ModeNotSet& told = mode != notSet.end() ? *mode : notSet.front();
    if (told.time)
        return CoreStrings::Format(2957, {item, told.path, reasonInWords(told.error)});
    return CoreStrings::Format(2956, {item, told.path, permissionInWords(told.mode), reasonInWords(told.error)});
}

} // namespace

// ---- shared ----

CTvnComnBackupProgressAction::CTvnComnBackupProgressAction(const QString& displayText, const QString& sourcePath,
                                                           const CTvnNode* sourceNode, const QString& destinationPath,
                                                           const CTvnNode* destinationNode,
                                                           const QString& computerName, int automatic,
                                                           std::unique_ptr<ITvnBackupTransfer> transfer)
    : CTvnComnProgressAction(displayText, sourcePath, sourceNode, destinationPath, destinationNode)
    , m_transfer(transfer ? std::move(transfer) : std::make_unique<CTvnBackupTransferService>())
    , m_computerName(computerName)
    , m_automatic(automatic)
{
}

CTvnComnBackupProgressAction::~CTvnComnBackupProgressAction() = default;

void CTvnComnBackupProgressAction::Abort()
{
    CTvnComnProgressAction::Abort();
    if (m_transfer)
        m_transfer->Abort();
}

bool CTvnComnBackupProgressAction::BeginRun(const char* className, const CTvnNode* node, bool reportToControlWindow)
{
    const QString name = QString::fromLatin1(className);
    CFWLog::Log(CFWLog::INFO, name + QStringLiteral("::RunMainAction(): invoked..."));
    m_transfer->SetProgressDialog(GetProgressDialog());
    if (reportToControlWindow)
        m_transfer->SetControlWindow(GetControlWindow());
    if (node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE) {
        CFWLog::Log(CFWLog::ERROR,
                    name + QStringLiteral("::RunMainAction(): only Torvane nodes support backup/restore functionality!"));
        return false;
    }
    return true;
}

std::function<bool()> CTvnComnBackupProgressAction::StopHeard() const
{
    return [this, thread = platform::StoppableThread::current()] { return IsAborted() || thread.isStopping(); };
}

QStringList CTvnComnBackupProgressAction::RemoteFolders(const CTvnNode* node) const
{
    return TvnBackupArchive::BackupRemoteFolders(node->GetDeviceType(), m_computerName, m_automatic != 0);
}

// ---- create ----

CTvnComnActionBackupCreate::CTvnComnActionBackupCreate(const QString& computerName, const QString& displayText,
                                                       const CTvnNode* node, const QString& localSourcePath,
                                                       int automatic, std::unique_ptr<ITvnBackupTransfer> transfer)
    : CTvnComnBackupProgressAction(displayText, QString(), node, localSourcePath, nullptr, computerName, automatic,
                                   std::move(transfer))
{
    SetComnActionType(TVN_CA_TYPE_BACKUP_CREATE);
}

CTvnComnActionBackupCreate::~CTvnComnActionBackupCreate() = default;

QString CTvnComnActionBackupCreate::ComposeArchiveFileName(QString& sourcePath, const QDateTime& time,
                                                           const QString& tag)
{
    return TvnBackupArchive::ComposeArchiveFileName(sourcePath, time, tag);
}

CTvnComnAction::TvnCaResult CTvnComnActionBackupCreate::RunMainAction()
{
    const CTvnNode* node = &m_sourceNode;
    if (!BeginRun("CTvnComnActionBackupCreate", node, true))
        return TVN_CA_RESULT_ERROR;
    CTvnComnProgressDlg* progress = GetProgressDialog();

    const QString archiveName = TvnBackupArchive::ComposeArchiveFileName(m_destinationPath, platform::LocalZone::now(),
                                                                         QString::fromUtf16(TvnBackupArchive::DataTag));
    const QStringList folders = RemoteFolders(node);
    const QString archiveFolder = folders.last();

    Indefinite indefinite(progress);
    for (const QString& folder : folders) {
        if (m_transfer->Exist(folder, node) == 200)
            continue;
        if (Service()._CREATE(folder, node) != 200) {
            indefinite.stop();
            CNetwork::LogFailedCall(QStringLiteral("CTvnComnActionBackupCreate::RunMainAction(): "
                                                   "CTvnFileSystemService::_CREATE() failed with arg: \"%1\"")
                                        .arg(folder));
            return TVN_CA_RESULT_ERROR;
        }
    }
    setItemText(progress, 2067);

    const QString temp = platform::Paths::tempDir();
    const TvnBackupArchive::PreparedArchive prepared =
        TvnBackupArchive::PrepareArchive(
            m_destinationPath, temp, archiveName,
            [&] { return static_cast<int>(CanUploadFileEx(m_destinationPath, archiveFolder + archiveName, node, 0)); },
            StopHeard());
    indefinite.stop();
    if (prepared.result != 0)
        return static_cast<TvnCaResult>(prepared.result);

    setItemText(progress, 2066);
    const QString localArchive = QDir(temp).filePath(prepared.archiveName);
    const int status = m_transfer->Upload(localArchive, archiveFolder + prepared.archiveName, node);
    if (status == 200) {
        QFile::remove(localArchive);
        return TVN_CA_RESULT_SUCCESS;
    }
    // The archive stays: the next backup of this source uploads it again when
    // nothing changed.
    return TvnCaMap::FromTransfer(status);
}

// ---- restore ----

CTvnComnActionBackupRestore::CTvnComnActionBackupRestore(const QString& computerName, const QString& displayText,
                                                         const QString& archiveName, const QString& restoreTarget,
                                                         const CTvnNode* node, int automatic,
                                                         std::unique_ptr<ITvnBackupTransfer> transfer)
    : CTvnComnBackupProgressAction(displayText, QString(), nullptr, archiveName, node, computerName, automatic,
                                   std::move(transfer))
    , m_restoreTarget(restoreTarget)
    // Without a window of its own the box belongs to the application (GUI thread).
    , m_question(std::make_shared<CArchiveInUseBox>(platform::WindowHandle(QCoreApplication::instance())))
{
    SetComnActionType(TVN_CA_TYPE_BACKUP_RESTORE);
}

CTvnComnActionBackupRestore::~CTvnComnActionBackupRestore() = default;

bool CTvnComnActionBackupRestore::DecomposeArchiveFileName(const QString& archiveName, QString& sourcePath,
                                                           QDateTime& time, QString& tag)
{
    return TvnBackupArchive::DecomposeArchiveFileName(archiveName, sourcePath, time, tag);
}

CTvnComnAction::TvnCaResult CTvnComnActionBackupRestore::RunMainAction()
{
    CTvnComnProgressDlg* progress = GetProgressDialog();
    // The progress window shows the restore's end before what is told of it, and
    // offers Close from then on: nothing is left to stop.
    bool restored = false;
    const auto showEnd = qScopeGuard([&] {
        if (!progress)
            return;
        if (!m_told.own.isEmpty() || !m_told.after.isEmpty()) {
            progress->setText(CoreStrings::text(restored ? 2969 : 3031));
            progress->setMaxOfSingle(1);
            progress->setPosOfSingle(1);
        }
        progress->setEnded();
    });
    const CTvnNode* node = &m_destinationNode;
    if (!BeginRun("CTvnComnActionBackupRestore", node, false))
        return TVN_CA_RESULT_ERROR;
    const QString remoteArchive = RemoteFolders(node).last() + m_destinationPath;

    QString sourcePath;
    QDateTime time;
    QString tag;
    const bool decoded = TvnBackupArchive::DecomposeArchiveFileName(m_destinationPath, sourcePath, time, tag);
    const auto refuse = [this] {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): "
                                                  "DecomposeArchiveFileName() failed with arg: \"%1\"")
                                       .arg(m_destinationPath));
        return TVN_CA_RESULT_ERROR;
    };
    // The archive name comes from the server's listing: a name that is no archive
    // name, or a target that is no absolute path, restores nothing.
    if (!decoded || tag != QString::fromUtf16(TvnBackupArchive::DataTag))
        return refuse();

    // Everything the restore puts into the temporary folder (the archive, its
    // partial download, an item on its way to another name) lies in a folder of
    // its own, removed when the restore ends, whatever the outcome: nothing a
    // failed restore left can reach the next one or stay behind. A killed
    // restore's folder goes at the next start or restore (RemoveLeftoversOfEndedRestores).
    const QString temp = platform::Paths::tempDir();
    const auto noFolder = [&](const QString& why) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): no folder of its own "
                                                  "in the temporary folder \"%1\": %2")
                                       .arg(temp, why));
        return TVN_CA_RESULT_LOCAL_WRITE;
    };
    if (temp.isEmpty())
        return noFolder(QStringLiteral("not usable"));
    QString why;
    const std::unique_ptr<RestoreWorkFolder> work = RestoreWorkFolder::Make(temp, why);
    if (!work)
        return noFolder(why);
    const TvnBackupArchive::RestorePlacement placement =
        TvnBackupArchive::PlaceRestore(sourcePath, m_restoreTarget, work->filePath(QStringLiteral("item")));
    if (!placement.valid)
        return refuse();
    // An item extracted into the temporary folder moves on to its target.
    const bool moves = !placement.moveTarget.isEmpty();
    // A folder the restore writes that another program moved, replaced or removed is
    // told with the item as the person knows it: where it was going and as it was
    // backed up (`at` below the item, in the temporary folder or at the target).
    const QString targetItem = moves ? placement.moveTarget : placement.extractFolder + placement.itemName;
    const auto takenByAnother = [&, sourceItem = QDir::cleanPath(sourcePath)](const QString& at) {
        QString below;
        for (const QString& item : {placement.extractedItem, targetItem}) {
            if (!item.isEmpty() && at.startsWith(item + QLatin1Char('/')))
                below = at.mid(item.size());
        }
        m_told.own = CoreStrings::Format(2959, {CoreStrings::Format(3030, {targetItem + below, sourceItem + below})});
    };
    // The folder the item goes into is held from here on, before anything is
    // downloaded: whatever is put at that folder's path meanwhile receives nothing.
    // Made here, it goes again unless the item is placed in it.
    TvnBackupArchive::HeldTargetFolder into(placement);
    // The folder held was removed meanwhile (by another program: the restore
    // removes none it holds).
    const auto heldGone = [&into] {
        struct stat st {};
        return ::fstat(into.fd(), &st) == 0 && st.st_nlink == 0;
    };
    // The folder the item goes into (the one the person chose, or made for it) removed
    // meanwhile: told as that folder.
    const auto heldFolderGone = [&] { m_told.own = CoreStrings::Format(2959, {into.path()}); };
    if (!into.valid()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): the folder of \"%1\" "
                                                  "cannot be opened: %2")
                                       .arg(m_restoreTarget, qt_error_string(into.error())));
        return TVN_CA_RESULT_ERROR;
    }
    // A new name that something already has is never restored into or beside: the
    // restore stops before anything is downloaded.
    if (moves && (placement.taken || into.Taken())) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): \"%1\" is taken: "
                                                  "nothing is restored")
                                       .arg(placement.moveTarget));
        m_told.own = CoreStrings::Format(2955, {placement.moveTarget});
        return TVN_CA_RESULT_ERROR;
    }

    // The archive must fit the temporary folder before any of it is downloaded.
    quint64 length = 0;
    const int measured = m_transfer->Length(remoteArchive, node, length);
    if (measured != 200)
        return TvnCaMap::FromTransfer(measured);
    CFWLog::Log(CFWLog::INFO, u"CTvnComnProgressAction::CanDownloadFile(): invoked...");
    if (CheckLocalRoom(work->path(), length) != TVN_CA_RESULT_SUCCESS) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): the archive's %1 bytes "
                                                  "do not fit the free space of \"%2\"")
                                       .arg(length)
                                       .arg(temp));
        return TVN_CA_RESULT_LOCAL_DISK_FULL;
    }
    const QString localArchive = work->filePath(m_destinationPath);
    const int status = m_transfer->Download(remoteArchive, localArchive, node);
    if (status != 200)
        return TvnCaMap::FromTransfer(status);

    Indefinite indefinite(progress);
    // What an earlier restore that was killed left (its partial file, folders it
    // opened) is undone before this one writes.
    CXZip::RemoveLeftoversOfEndedRestores();
    CXZip::SetInUseQuestion(CoreStrings::text(2500));
    // An item extracted into the temporary folder needs the room at its target too:
    // in the folder held since the start.
    const std::vector<CXZip::HeldFolder> roomIn =
        moves ? std::vector<CXZip::HeldFolder>{{into.fd(), QFileInfo(placement.moveTarget).path()}}
              : std::vector<CXZip::HeldFolder>();
    const std::function<bool()> stopped = StopHeard();
    // The recorded modes are set once the item is whole: across file systems the
    // move copies, and a file of mode 000 could not be read.
    CXZip::RecordedModes modes;
    // Restored in place, the extraction writes into the folder held since the start.
    int code = CXZip::Unzip(placement.extractFolder, localArchive, m_question.get(), placement.itemName, roomIn, &modes,
                            stopped, moves ? -1 : into.fd());
    if (code == 0 && !moves)
        into.Placed();
    indefinite.stop();
    // Restored in place, it is in its place already: its modes are set, after a
    // failure too.
    std::vector<CXZip::ModeNotSet> notSet = moves ? std::vector<CXZip::ModeNotSet>() : CXZip::ApplyModes(modes);
    if (code == CXZip::UNZIP_STOPPED) {
        CFWLog::Log(CFWLog::INFO, u"CTvnComnActionBackupRestore::RunMainAction(): the restore was stopped");
        return TVN_CA_RESULT_ABORTED;
    }
    if (code != 0) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): CXZip::Unzip() failed with error code: %1")
                        .arg(code));
        switch (code) {
        case CXZip::UNZIP_NO_ROOM: return TVN_CA_RESULT_LOCAL_DISK_FULL;
        case CXZip::UNZIP_RECORDS_HELD: m_told.own = CoreStrings::Format(2953, {RestoreRecord::Folder()}); break;
        default:
            if (!moves && heldGone())
                heldFolderGone();
        }
        return TVN_CA_RESULT_ERROR;
    }
    // The folder that holds the item, as held since the restore began, and the item's
    // name in it.
    int holder = modes.baseFd->get();
    QString folder = placement.extractFolder;
    QString name = placement.itemName;
    QString movedOn; // where another program moved the item as soon as it took its name
    if (moves) {
        platform::MoveOptions options;
        options.stopped = stopped;
        // A copy to another file system is made in a private folder, which the next
        // start removes should this process end before the copy does.
        options.copying = [record = modes.record](const platform::MoveEnd& aside, int fd) {
            if (record)
                record->Copy(aside.path, aside.folderFd, fd);
        };
        // Where the renames cannot refuse to replace, the empty folder that claims the
        // item's name is named with the folders made, for the same reason.
        options.claiming = [&into] { into.Claiming(); };
        options.claimed = [&into](const platform::MoveEnd& claim, int fd) { into.Claimed(claim.path, fd); };
        // Its modes are set there, where no other user reaches it.
        options.finishing = [&](int fd) {
            notSet = CXZip::ApplyModes(modes, placement.extractedItem, placement.moveTarget, fd);
        };
        // The private folder of a copy that could not be removed is named to the
        // person after what the restore tells otherwise, however it ended.
        const platform::MovedItem moved =
            TvnBackupArchive::FinishRestore(placement, holder, into.fd(), options, &m_told.after);
        if (!moved.moved()) {
            if (moved.error == ECANCELED)
                return TVN_CA_RESULT_ABORTED;
            if (moved.taken)
                m_told.own = CoreStrings::Format(2955, {placement.moveTarget});
            else if (moved.exposed)
                m_told.own = CoreStrings::Format(3071, {placement.moveTarget, into.path()});
            else if (moved.error == ELOOP)
                takenByAnother(moved.at);
            else if (heldGone())
                heldFolderGone();
            // The copy's private folder taken as it was made.
            else if (moved.copied && moved.error == EEXIST)
                takenByAnother(targetItem);
            return moved.error == ENOSPC || moved.error == EDQUOT ? TVN_CA_RESULT_LOCAL_DISK_FULL : TVN_CA_RESULT_ERROR;
        }
        if (!moved.copied)
            notSet = CXZip::ApplyModes(modes, placement.extractedItem, placement.moveTarget, moved.fd.get());
        if (moved.modeError != 0)
            notSet.push_back({placement.moveTarget, unsigned(moved.mode), moved.modeError});
        movedOn = moved.movedOn;
        into.Placed();
        holder = into.fd();
        folder = QFileInfo(placement.moveTarget).path();
        name = QFileInfo(placement.moveTarget).fileName();
    }
    // The item is whole where it was restored: a mode that could not be set is told,
    // as is where the item lies when its folder was moved meanwhile.
    const std::optional<QString> lies = CXZip::FolderMoved(folder, holder);
    QStringList told;
    if (!notSet.empty())
        told << notSetText(QDir(lies.value_or(folder)).filePath(name), notSet);
    if (lies)
        told << CoreStrings::Format(2954, {*lies + QLatin1Char('/') + name});
    if (!movedOn.isEmpty())
        told << CoreStrings::Format(2958, {QDir(lies.value_or(folder)).filePath(name), movedOn});
    m_told.own = told.join(QStringLiteral("\n\n"));
    restored = true;
    return TVN_CA_RESULT_SUCCESS;
}

CTvnComnActionBackupRestore::Told CTvnComnActionBackupRestore::ToldOf(const CTvnComnAction* action)
{
    const auto* restore = dynamic_cast<const CTvnComnActionBackupRestore*>(action);
    return restore ? restore->m_told : Told();
}

// ---- delete ----

CTvnComnActionBackupDelete::CTvnComnActionBackupDelete(const QString& archivePath, const CTvnNode* node)
    : CTvnComnAction(archivePath, node, QString(), nullptr)
{
    SetComnActionType(TVN_CA_TYPE_DELETE);
}

CTvnComnActionBackupDelete::~CTvnComnActionBackupDelete() = default;

CTvnComnAction::TvnCaResult CTvnComnActionBackupDelete::RunMainAction()
{
    CFWLog::Log(CFWLog::INFO, u"CTvnComnActionBackupDelete::RunMainAction(): invoked...");
    // Permanently, not into the trash.
    const int status = Service()._DELETE(m_sourcePath, &m_sourceNode, true);
    return TvnCaMap::FromStatus(status);
}
