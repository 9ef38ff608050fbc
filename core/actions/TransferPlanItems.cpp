/*
 * Turns dropped local paths into the lists an upload is planned from, and planned steps into the
 * actions that carry them out. ScanLocalItems() resolves and checks each path and lets walk() fill
 * an item's folder and file lists, parents before children; what cannot be uploaded goes to
 * leftOut, and the folders holding it to keptFolders, which keeps them from being deleted on a
 * move. MakeAction() builds the action for a step without running it. The actions of a download
 * share one CTvnDownloadFolders, which DeleteIfArrived asks, when it runs, whether a folder's
 * content arrived.
 */
#include "core/actions/TransferPlans.h"

#include "core/actions/TvnComnActionCreate.h"
#include "core/actions/TvnComnActionNodeToNode.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/actions/TvnComnActionTransfer.h"
#include "core/actions/TvnDownloadFolders.h"
#include "core/foundation/FWLog.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

// The local side of uploads (what a dropped item is) and the actions a plan's
// steps stand for.
namespace TransferPlans {

namespace {

namespace fs = std::filesystem;

// encodeName() gives the bytes the file system uses and fromPath() reverses it, so names go
// through the same Qt encoding both ways.
fs::path toPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString fromPath(const fs::path& path)
{
    return QFile::decodeName(path.c_str());
}

// Whether a regular file can be opened for reading (a FIFO is never opened here).
bool readableFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly);
}

// Walks `local` (a readable folder) into `item`; `relative` ends in '/'.
void walk(TransferPlans::LocalItem& item, const QString& local, const QString& relative, QStringList& leftOut)
{
    std::error_code error;
    fs::directory_iterator it(toPath(local), error);
    if (error) {
        // Not uploaded as an empty folder: left out with everything below it.
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("TransferPlans::ScanLocalItems(): the folder \"%1\" cannot be read")
                                       .arg(local));
        leftOut << local;
        return;
    }
    // The two lists grow together, so one index finds a folder in both; PlanUpload() relies on
    // that and on parents coming before their sub-folders.
    item.folders << relative;
    item.localFolders << local;
    QStringList subFolders;
    // A failed increment ends the listing: what was found so far stays in the item, and the check
    // after the loop marks the folder as kept.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const QString name = fromPath(it->path().filename());
        const QString path = local + QLatin1Char('/') + name;
        std::error_code statError;
        // Asked twice: symlink_status() sees the entry itself, status() what a link leads to. A
        // link to a file is thus uploaded as a file and noted in linkFiles.
        const fs::file_status own = it->symlink_status(statError);
        const fs::file_status target = fs::status(it->path(), statError);
        const bool link = fs::is_symlink(own);
        if (fs::is_directory(target) && !link) {
            subFolders << name;
        } else if (fs::is_regular_file(target) && readableFile(path)) {
            item.files << relative + name;
            item.localFiles << path;
            if (link)
                item.linkFiles << relative + name;
        } else {
            // A link to a folder (never entered), a dangling link, a socket, a pipe,
            // a device or an unreadable file.
            leftOut << path;
            if (!item.keptFolders.contains(relative))
                item.keptFolders << relative;
        }
    }
    if (error) {
        leftOut << local;
        item.keptFolders << relative;
    }
    // Entered once the listing is done, so a deep tree does not keep a directory open for each
    // level, and a folder's own files come before those below it.
    for (const QString& sub : std::as_const(subFolders)) {
        const qsizetype before = leftOut.size();
        walk(item, local + QLatin1Char('/') + sub, relative + sub + QLatin1Char('/'), leftOut);
        if (leftOut.size() != before) {
            // Something below stays behind: the folders above it stay too on a move.
            for (QString folder = relative; !folder.isEmpty();) {
                if (!item.keptFolders.contains(folder))
                    item.keptFolders << folder;
                // Cuts the last component by searching from before the final '/': "a/b/" gives
                // "a/", and "a/" gives an empty text, which ends the loop.
                const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'), folder.size() - 2);
                folder = slash < 0 ? QString() : folder.left(slash + 1);
            }
        }
    }
}

// A moved folder's source, deleted online only once everything below its local
// folder arrived where it was asked (a refused level keeps it, with what is in it).
class DeleteIfArrived : public CTvnComnActionCachedDelete {
public:
    // m_relative is worked out from m_folders because the parameter has been moved from by then;
    // this needs m_folders declared first.
    DeleteIfArrived(std::shared_ptr<CTvnDownloadFolders> folders, const QString& localFolder,
                    const QString& remotePath, const CTvnNode* node)
        : CTvnComnActionCachedDelete(remotePath, node), m_folders(std::move(folders)),
          m_relative(m_folders->RelativeOf(localFolder))
    {
    }

    TvnCaResult RunMainAction() override
    {
        // When RelativeOf() gave no path the folder counts as not arrived, so the remote folder is
        // kept.
        if (m_relative && m_folders->Arrived(*m_relative))
            return CTvnComnActionCachedDelete::RunMainAction();
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnActionCachedDelete::RunMainAction(): \"%1\" is kept: not all "
                                                 "of it arrived")
                                      .arg(m_sourcePath));
        return TVN_CA_RESULT_SUCCESS;
    }

private:
    std::shared_ptr<CTvnDownloadFolders> m_folders;
    std::optional<QString> m_relative;
};

} // namespace

std::vector<LocalItem> ScanLocalItems(const QStringList& paths, QStringList& leftOut)
{
    std::vector<LocalItem> items;
    for (QString path : paths) {
        // A trailing '/' would make the system follow a link before symlink_status() could see it.
        // The root "/" keeps its own.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        LocalItem item;
        std::error_code error;
        const fs::file_status own = fs::symlink_status(toPath(path), error);
        if (fs::is_symlink(own)) {
            // A dropped link stands for its target, named after the target.
            const fs::path target = fs::canonical(toPath(path), error);
            if (error) {
                leftOut << path;
                continue;
            }
            // From here on the target is the item: its leaf names the remote copy, and
            // resolvedLink makes PlanUpload() copy it even on a move.
            path = fromPath(target);
            item.resolvedLink = true;
        }
        const fs::file_status status = fs::status(toPath(path), error);
        item.path = path;
        item.leaf = QFileInfo(path).fileName();
        // A path such as "/" has no last component to name the remote item after.
        if (item.leaf.isEmpty()) {
            leftOut << path;
            continue;
        }
        if (fs::is_directory(status)) {
            item.folder = true;
            const qsizetype before = leftOut.size();
            walk(item, path, item.leaf + QLatin1Char('/'), leftOut);
            // walk() adds the top folder first, so an empty list means it could not be read;
            // leftOut names it already.
            if (item.folders.isEmpty())
                continue; // the folder itself cannot be read
            Q_UNUSED(before);
        } else if (!fs::is_regular_file(status) || !readableFile(path)) {
            leftOut << path;
            continue;
        }
        items.push_back(std::move(item));
    }
    return items;
}

// The result is null when a step needs `folders` and none was passed, so it has to be checked
// before use.
std::unique_ptr<CTvnComnAction> MakeAction(const Step& step, const CTvnNode* sourceNode, const CTvnNode* targetNode,
                                           const std::shared_ptr<CTvnDownloadFolders>& folders)
{
    std::unique_ptr<CTvnComnAction> action;
    switch (step.op) {
    case Op::Create:
        action = std::make_unique<CTvnComnActionCreate>(step.target, targetNode);
        break;
    case Op::CreateIfNotExist:
        action = std::make_unique<CTvnComnActionCreateIfNotExist>(step.target, targetNode);
        break;
    case Op::Upload:
        action = std::make_unique<CTvnComnActionUpload>(step.display, step.target, targetNode, step.source);
        break;
    case Op::DelLocalDir:
        action = std::make_unique<CTvnComnActionDelLocalDir>(step.target);
        break;
    case Op::CreateLocalDir:
        if (folders)
            action = std::make_unique<CTvnComnActionCreateLocalDir>(folders, step.target);
        break;
    case Op::Download:
        if (folders)
            action = std::make_unique<CTvnComnActionDownload>(folders, step.display, step.target, step.source,
                                                              sourceNode, 1);
        break;
    case Op::CachedDelete:
        action = std::make_unique<CTvnComnActionCachedDelete>(step.target, sourceNode);
        break;
    case Op::DeleteIfArrived:
        // Here step.source is the local folder to check and step.target the remote folder to
        // delete.
        if (folders)
            action = std::make_unique<DeleteIfArrived>(folders, step.source, step.target, sourceNode);
        break;
    case Op::CachedDeleteProg:
        action = std::make_unique<CTvnComnActionCachedDeleteProg>(step.display, step.target, sourceNode);
        break;
    case Op::CopyWithinNode:
        action = std::make_unique<CTvnComnActionCachedCopyWithinNode>(step.display, step.target, sourceNode,
                                                                      step.source, sourceNode);
        break;
    case Op::MoveWithinNode:
        action = std::make_unique<CTvnComnActionCachedMoveWithinNode>(step.display, step.target, sourceNode,
                                                                      step.source, sourceNode);
        break;
    case Op::CopyNodeToNode:
        action = std::make_unique<CTvnComnActionCopyNodeToNode>(step.display, step.target, targetNode, step.source,
                                                                sourceNode);
        break;
    case Op::MoveNodeToNode:
        action = std::make_unique<CTvnComnActionCachedMoveNodeToNode>(step.display, step.target, targetNode,
                                                                      step.source, sourceNode);
        break;
    }
    // With 0 the setter is not called, and the action keeps what its constructor set.
    if (action && step.other)
        action->SetOtherAction(step.other);
    return action;
}

// Asks the two kinds of action that write below a local folder; for another kind, or null, the
// answer is empty.
QString RefusedLocalFolder(const CTvnComnAction* action)
{
    if (const auto* create = dynamic_cast<const CTvnComnActionCreateLocalDir*>(action))
        return create->RefusedFolder();
    if (const auto* download = dynamic_cast<const CTvnComnActionDownload*>(action))
        return download->RefusedFolder();
    return {};
}

} // namespace TransferPlans
