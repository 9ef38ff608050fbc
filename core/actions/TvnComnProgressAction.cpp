/*
 * Decides whether a transfer may start, by comparing its size with a limit taken from the node's
 * type and then with the free room at the destination. CanDownloadFile looks at the local volume;
 * both upload checks measure the local item and meet in CanUpload, which asks the storage service.
 * The limit is tested before the room, so an oversized file is reported as such even when the disk
 * is full too. The replaceable free-space query is shared by the whole process and has its own
 * mutex.
 */
#include "core/actions/TvnComnProgressAction.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/shared/SystemUtils.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <mutex>

namespace {

std::mutex g_freeBytesMutex;
CTvnComnProgressAction::FreeBytesQuery g_freeBytes;

} // namespace

CTvnComnProgressAction::CTvnComnProgressAction(const QString& displayText, const QString& sourcePath,
                                               const CTvnNode* sourceNode, const QString& destinationPath,
                                               const CTvnNode* destinationNode)
    : CTvnComnAction(sourcePath, sourceNode, destinationPath, destinationNode), m_displayText(displayText)
{
}

CTvnComnProgressAction::~CTvnComnProgressAction() = default;

std::optional<quint64> CTvnComnProgressAction::DownloadLimit(const CTvnNode* node)
{
    // The null test must come first, as the node is asked for its device type next; a null node is
    // limited like one on another device.
    if (!node || node->GetDeviceType() != CTvnNode::TVN_DEVICE_TYPE_DISK)
        return LIMIT_4_GIB;
    if (node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER)
        return std::nullopt;
    return LIMIT_4_GIB;
}

std::optional<quint64> CTvnComnProgressAction::UploadLimit(const CTvnNode* node)
{
    // Without a node, or off the disk, an upload is allowed half of what a download is: 2 GiB
    // against 4 GiB.
    if (!node || node->GetDeviceType() != CTvnNode::TVN_DEVICE_TYPE_DISK)
        return LIMIT_2_GIB;
    switch (node->GetNodeType()) {
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return std::nullopt;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return LIMIT_TICKET_UPLOAD;
    default:
        return LIMIT_4_GIB;
    }
}

CTvnComnAction::TvnCaResult CTvnComnProgressAction::CheckLimit(quint64 size, const std::optional<quint64>& limit)
{
    // With the 4 GiB limit, 4294967295 bytes pass and 4294967296 are refused; without a limit the
    // size is not looked at.
    return limit && size >= *limit ? TVN_CA_RESULT_OVERSIZE : TVN_CA_RESULT_SUCCESS;
}

// With a maximum of 100 and 90 used, 10 are left: size 9 passes and size 10 is refused. With 100
// or more used, even size 0 is refused.
CTvnComnAction::TvnCaResult CTvnComnProgressAction::JudgeStorage(int status, const CTvnStorageInfo& info,
                                                                 quint64 size)
{
    if (status != 200)
        return TVN_CA_RESULT_SUCCESS;
    // Over quota (used beyond the maximum) is full: the free room must not be
    // computed by a subtraction that wraps.
    if (info.m_usedSize >= info.m_maxSize || size >= info.m_maxSize - info.m_usedSize)
        return TVN_CA_RESULT_REMOTE_DISK_FULL;
    return TVN_CA_RESULT_SUCCESS;
}

void CTvnComnProgressAction::SetFreeBytesQuery(FreeBytesQuery query)
{
    std::lock_guard lock(g_freeBytesMutex);
    g_freeBytes = std::move(query);
}

std::optional<quint64> CTvnComnProgressAction::FreeBytes(const QString& folder)
{
    FreeBytesQuery query;
    {
        // Copied under the lock but called after its release, so a slow query does not hold up
        // other threads and one that calls SetFreeBytesQuery does not deadlock.
        std::lock_guard lock(g_freeBytesMutex);
        query = g_freeBytes;
    }
    if (query)
        return query(folder);
    QStorageInfo storage(folder);
    // A negative count means the room is unknown; cast to quint64 it would turn into a huge free
    // space.
    if (!storage.isValid() || !storage.isReady() || storage.bytesAvailable() < 0)
        return std::nullopt;
    return quint64(storage.bytesAvailable());
}

CTvnComnAction::TvnCaResult CTvnComnProgressAction::CanDownloadFile(const QString& localPath, const QString&,
                                                                    const CTvnNode* node, quint64 size)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnProgressAction::CanDownloadFile(): invoked..."));
    // Must precede the room check: on a volume with 0 bytes free, 0 >= 0 would refuse an empty
    // file.
    if (size == 0)
        return TVN_CA_RESULT_SUCCESS;
    if (CheckLimit(size, DownloadLimit(node)) != TVN_CA_RESULT_SUCCESS)
        return TVN_CA_RESULT_OVERSIZE;
    if (localPath.isEmpty())
        return TVN_CA_RESULT_SUCCESS;
    // absolutePath() drops the file name: for "/d/a.txt" the volume of "/d" is asked, so the file
    // itself need not exist yet.
    return CheckLocalRoom(QFileInfo(localPath).absolutePath(), size);
}

CTvnComnAction::TvnCaResult CTvnComnProgressAction::CheckLocalRoom(const QString& folder, quint64 size)
{
    const std::optional<quint64> free = FreeBytes(folder);
    // Filling the volume exactly counts as full: with 1000 bytes free, 999 pass and 1000 do not.
    return free && size >= *free ? TVN_CA_RESULT_LOCAL_DISK_FULL : TVN_CA_RESULT_SUCCESS;
}

CTvnComnAction::TvnCaResult CTvnComnProgressAction::CanUploadFile(const QString& localPath, const QString&,
                                                                  const CTvnNode* node, quint64 size)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnProgressAction::CanUploadFile(): invoked..."));
    if (!localPath.isEmpty()) {
        const QFileInfo file(localPath);
        // A missing file counts as 0 bytes, not as an error; CanUpload still asks for the storage
        // figures, so a full account is reported even then.
        size = file.exists() ? quint64(file.size()) : 0;
    }
    return CanUpload("CanUploadFile", size, node);
}

CTvnComnAction::TvnCaResult CTvnComnProgressAction::CanUploadFileEx(const QString& localPath, const QString&,
                                                                    const CTvnNode* node, quint64 size)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnProgressAction::CanUploadFileEx(): invoked..."));
    if (!localPath.isEmpty())
        size = Utils::GetFolderSize(localPath);
    return CanUpload("CanUploadFileEx", size, node);
}

CTvnComnAction::TvnCaResult CTvnComnProgressAction::CanUpload(const char* name, quint64 size, const CTvnNode* node)
{
    if (CheckLimit(size, UploadLimit(node)) != TVN_CA_RESULT_SUCCESS)
        return TVN_CA_RESULT_OVERSIZE;
    CTvnStorageInfo info;
    // Reached only within the limit, so an oversized item costs no service call.
    const int status = Service()._STORAGE_INFO(node, &info, false);
    if (status != 200 && status != 501)
        CNetwork::LogFailedCall(QStringLiteral("CTvnComnProgressAction::%1(): CTvnFileSystemService::_STORAGE_INFO() "
                                               "failed with error code: %2")
                                    .arg(QLatin1String(name))
                                    .arg(status));
    return JudgeStorage(status, info, size);
}
