// The online disk's trash: list, delete for good, restore.

#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "core/remotefs/TvnFsDiskApiReplyRules.h"
#include "core/remotefs/TvnFsListFilter.h"

#include <memory>

using namespace DiskAccountRules;

namespace {

// Codes for the two trash changes; the listing passes 0.
constexpr int kTrashDeleteOpCode = 9;
constexpr int kTrashRestoreOpCode = 10;

// The content type that marks a folder. It is compared whole and case-sensitively, so any other
// type makes the entry a file.
const QString kDirectoryType = QStringLiteral("httpd/unix-directory");

// A complete trash entry as a record, or nullptr.
std::unique_ptr<CTvnFile> trashItemFromEntry(const Json::Value& entry)
{
    QString href, fileKey, size, contentType, dateTime;
    if (!NonEmptyText(entry, "href", href))
        return nullptr;
    // Only a path that can be restored to a folder is listed.
    const std::string rawHref = DiskJson::Member(entry, "href")->asString();
    // The check gets the bytes as the service sent them, before any conversion to QString. Reading
    // the member again is sound because NonEmptyText has just found it to be a string.
    const QString problem = TvnFsListFilter::TrashPathProblem(QByteArray(rawHref.data(), qsizetype(rawHref.size())));
    if (!problem.isEmpty()) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnFsDiskApi::_TRASH_LIST(): entry \"%1\" skipped: %2.")
                                         .arg(TvnFsListFilter::ForLog(href), problem));
        return nullptr;
    }
    // The record decodes the href again; the key stays encoded.
    const QString encodedHref = Utils::UrlEncode(href);
    LogMember("Href File", encodedHref);
    // The key is optional. Without one the record's key stays empty, which trashChange later
    // answers with the URL that has no key.
    if (Text(entry, "fileKey", fileKey))
        fileKey = Utils::UrlEncode(fileKey);
    LogMember("Href File", fileKey);
    const Json::Value* prop = DiskJson::Member(entry, "prop");
    // Size, content type and date must be there as JSON strings. A size sent as a plain number
    // fails Text and drops the entry; the digits are converted only when the record is made.
    if (!prop || !Text(*prop, "actualsize", size))
        return nullptr;
    LogMember("Content Length", size);
    if (!Text(*prop, "contenttype", contentType))
        return nullptr;
    LogMember("Content Type", contentType);
    const bool folder = contentType == kDirectoryType;
    LogMember("Folder", folder ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    if (!Text(*prop, "datetime", dateTime))
        return nullptr;
    LogMember("Modify Time", dateTime);
    int ticketCount = 0;
    // Missing, unreadable and negative counts all become 0. Without this the cast below would turn
    // -1 into 4294967295.
    if (!Int(entry, "ticketcount", ticketCount) || ticketCount < 0)
        ticketCount = 0;
    LogMember("Ticket Count", QString::number(ticketCount));
    LogEntryEnd();
    return std::make_unique<CTvnFile>(encodedHref, fileKey, folder, QString(), dateTime,
                                      DiskJson::ParseUInt64Text(size), static_cast<quint32>(ticketCount));
}

} // namespace

QString CTvnFsDiskApi::TVN_DISK_API_TRASH_LIST() { return Endpoint("/tvapi/trash/getDelList/"); }
QString CTvnFsDiskApi::TVN_DISK_API_TRASH_DELETE() { return Endpoint("/tvapi/trash/compDel/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_TRASH_DELETE_EX() { return Endpoint("/tvapi/trash/compDel/?path=%1&fileKey=%2"); }
QString CTvnFsDiskApi::TVN_DISK_API_TRASH_RESTORE() { return Endpoint("/tvapi/trash/restore/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_TRASH_RESTORE_EX() { return Endpoint("/tvapi/trash/restore/?path=%1&fileKey=%2"); }

// Lists the trash into the file provider. The reset comes before the request, so it takes place
// whatever the outcome.
int CTvnFsDiskApi::_TRASH_LIST(const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_TRASH_LIST");
    LogEntry(name);
    const QString url = TVN_DISK_API_TRASH_LIST();
    ResetFileProvider();

    Json::Value root;
    // The listing is the call here that passes a size limit; a reply above it gives -1.
    const int status =
        CallForStatus(name, url, login, password, 0, root, &AccountAsyncWait, CNetwork::ListingReplyLimit());
    if (status != 200)
        return status;
    int resultCode = 0;
    // Success needs a result code of 100 on top of the status object. When the member is missing,
    // the log shows the starting value 0.
    if (!Int(root, "resultCode", resultCode) || resultCode != 100) {
        CFWLog::Log(CFWLog::DEBUG, name + QStringLiteral("(): failed with ResultCode = \"%1\"").arg(resultCode));
        return -1;
    }
    for (const Json::Value* entry : DiskJson::Entries(DiskJson::Member(root, "items"))) {
        // Incomplete or unusable entries come back as nullptr and are left out, without failing
        // the listing.
        if (auto item = trashItemFromEntry(*entry))
            AddTrashFile(std::move(item));
    }
    return 200;
}

namespace {

// Common body of delete and restore. The caller passes both URL templates, and the file key
// decides which one is used.
int trashChange(const QString& name, const QString& plainUrl, const QString& keyUrl, const QString& path,
                const QString& fileKey, const QString& opeSrc, const QString& login, const QString& password,
                int opCode)
{
    // Path and key must arrive percent-encoded, as the records made above keep them. They go into
    // the template in one arg() call: filled one after the other, a "%2F" in the path would be
    // taken for the marker of the key.
    const QString url = (fileKey.isEmpty() ? plainUrl.arg(SafeForUrl(path))
                                           : keyUrl.arg(SafeForUrl(path), SafeForUrl(fileKey)))
        + QStringLiteral("&opesrc=") + opeSrc;
    LogEntry(name, url);
    Json::Value root;
    // Sent synchronously and judged by the status object only, with no look at the result code.
    return CallForStatus(name, url, login, password, opCode, root);
}

} // namespace

// Removes one item for good. An empty `fileKey` is allowed and addresses the item by its path
// alone.
int CTvnFsDiskApi::_TRASH_DELETE(const QString& path, const QString& fileKey, const QString& login,
                                 const QString& password)
{
    return trashChange(QStringLiteral("CTvnFsDiskApi::_TRASH_DELETE"), TVN_DISK_API_TRASH_DELETE(),
                       TVN_DISK_API_TRASH_DELETE_EX(), path, fileKey, OpeSrc(), login, password, kTrashDeleteOpCode);
}

// Works like _TRASH_DELETE with the restore addresses and operation code; the provider is not
// updated, so the caller has to list again to see the change.
int CTvnFsDiskApi::_TRASH_RESTORE(const QString& path, const QString& fileKey, const QString& login,
                                  const QString& password)
{
    return trashChange(QStringLiteral("CTvnFsDiskApi::_TRASH_RESTORE"), TVN_DISK_API_TRASH_RESTORE(),
                       TVN_DISK_API_TRASH_RESTORE_EX(), path, fileKey, OpeSrc(), login, password, kTrashRestoreOpCode);
}
