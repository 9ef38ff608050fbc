// Access tickets of the online disk: list, create, modify, delete.

#include "core/foundation/FWLog.h"
#include "core/foundation/LogRedaction.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "core/remotefs/TvnFsDiskApiReplyRules.h"

#include <memory>

using namespace DiskAccountRules;

namespace {

// Shared by create, modify and delete; listing passes 0.
constexpr int kTicketOpCode = 7;

// A listing entry that passes every check, or nullptr (the first failed check
// skips the entry).
std::unique_ptr<CTvnTicket> ticketFromEntry(const Json::Value& entry)
{
    QString accessCode, accountName, filePath, accessUrl, accessPassword, accessDateLimit, createDate, updateDate;
    int flag = 0, accessCount = 0, accessCountLimit = 0, shareKind = 0;

    // Each value is logged right after its check, so the last line logged for a skipped entry
    // shows how far it got.
    if (!NonEmptyText(entry, "accessCode", accessCode))
        return nullptr;
    LogMember("accessCode", accessCode);
    if (!NonEmptyText(entry, "accountName", accountName))
        return nullptr;
    LogMember("accountName", accountName);
    if (!NonEmptyText(entry, "filePath", filePath))
        return nullptr;
    LogMember("filePath", filePath);
    if (!NonEmptyText(entry, "accessUrl", accessUrl))
        return nullptr;
    LogMember("accessUrl", accessUrl);
    // Only 1 and 2 are accepted, so the folder tests below never meet another kind.
    if (!Int(entry, "fileFolderFlag", flag) || (flag != 1 && flag != 2))
        return nullptr;
    LogMember("fileFolderFlag", QString::number(flag));
    // The pattern for optional members: absent is fine and keeps the default, but present with the
    // wrong type drops the whole entry. The password is the one value read here that is not
    // logged.
    if (Has(entry, "accessPassword") && !Text(entry, "accessPassword", accessPassword))
        return nullptr;
    // A folder ticket has to have a password; a file ticket may go without.
    if (flag == CTvnTicket::FLAG_FOLDER && accessPassword.isEmpty())
        return nullptr;
    if (Has(entry, "accessCount") && !Int(entry, "accessCount", accessCount))
        return nullptr;
    LogMember("accessCount", QString::number(accessCount));
    if (Has(entry, "accessCountLimit") && !Int(entry, "accessCountLimit", accessCountLimit))
        return nullptr;
    LogMember("accessCountLimit", QString::number(accessCountLimit));
    if (Has(entry, "accessDateLimit") && !Text(entry, "accessDateLimit", accessDateLimit))
        return nullptr;
    LogMember("accessDateLimit", accessDateLimit);
    if (Has(entry, "shareKind") && !Int(entry, "shareKind", shareKind))
        return nullptr;
    // A missing share kind is still 0 here, so this also drops folder tickets that lack the
    // member. _TICKET_CREATE asks for the same two settings before it publishes a folder.
    if (flag == CTvnTicket::FLAG_FOLDER && shareKind == 0)
        return nullptr;
    LogMember("shareKind", QString::number(shareKind));
    if (!NonEmptyText(entry, "createDate", createDate))
        return nullptr;
    createDate = TicketDate(createDate);
    LogMember("createDate", createDate);
    // The update date is the lenient one: missing, empty or of the wrong type, it never costs the
    // entry.
    if (Text(entry, "updateDate", updateDate) && !updateDate.isEmpty())
        updateDate = TicketDate(updateDate);
    LogMember("updateDate", updateDate);
    LogEntryEnd();
    return std::make_unique<CTvnTicket>(accessCode, accountName, filePath, accessPassword, accessUrl, flag,
                                        accessCount, accessCountLimit, accessDateLimit, shareKind, createDate,
                                        updateDate);
}

// Which optional settings a create or modify request carries.
struct SentSettings {
    // Each flag is set by settingsQuery together with its parameter, so it tells _TICKET_MODIFY
    // exactly which values the reply has to contain.
    bool password = false;
    bool shareKind = false;
    bool countLimit = false;
    bool dateLimit = false;
};

// Builds the optional part of the query. An empty text or a 0 means "not set" and is left out, so
// the query cannot carry a request to set a value to 0 or empty. A file ticket with a count limit
// of 5 and nothing else gives "&accessCountLimit=5".
QString settingsQuery(const CTvnTicket& ticket, SentSettings& sent)
{
    QString query;
    if (!ticket.getAccessPassword().isEmpty()) {
        query += QStringLiteral("&accessPassword=") + EncodeForUrl(ticket.getAccessPassword());
        sent.password = true;
    }
    // The share kind is sent for folders only and the count limit for files only; a count limit on
    // a folder ticket is ignored.
    if (ticket.isDirectory()) {
        if (ticket.getShareKind() != 0) {
            // arg() works on the literal alone, before it is appended, so the encoded password
            // already in the query is not searched for markers.
            query += QStringLiteral("&shareKind=%1").arg(ticket.getShareKind());
            sent.shareKind = true;
        }
    } else if (ticket.getAccessCountLimit() != 0) {
        query += QStringLiteral("&accessCountLimit=%1").arg(ticket.getAccessCountLimit());
        sent.countLimit = true;
    }
    // The date limit applies to files and folders alike.
    if (!ticket.getAccessDateLimit().isEmpty()) {
        query += QStringLiteral("&accessDateLimit=") + EncodeForUrl(ticket.getAccessDateLimit());
        sent.dateLimit = true;
    }
    return query;
}

} // namespace

QString CTvnFsDiskApi::TVN_DISK_API_TICKET_LIST_ALL() { return Endpoint("/tvapi/ticket/getList/"); }
QString CTvnFsDiskApi::TVN_DISK_API_TICKET_LIST() { return Endpoint("/tvapi/ticket/detail/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_TICKET_CREATE() { return Endpoint("/tvapi/ticket/release/?filePath=%1&fileFolderFlag=%2"); }
// Same address as create; what tells the service to change a ticket is the access code sent in
// place of the file/folder flag.
QString CTvnFsDiskApi::TVN_DISK_API_TICKET_MODIFY() { return Endpoint("/tvapi/ticket/release/?filePath=%1&accessCode=%2"); }
QString CTvnFsDiskApi::TVN_DISK_API_TICKET_DELETE() { return Endpoint("/tvapi/ticket/remove/?accessCode=%1"); }

int CTvnFsDiskApi::_TICKET_LIST(const QString& path, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_TICKET_LIST");
    // An empty path lists the tickets of the whole account. A given path must already be
    // percent-encoded.
    const QString url = path.isEmpty() ? TVN_DISK_API_TICKET_LIST_ALL() : TVN_DISK_API_TICKET_LIST().arg(SafeForUrl(path));
    LogEntry(name, url);
    ResetTicketProvider();

    Json::Value root;
    const int status = CallForStatus(name, url, login, password, 0, root, &AccountAsyncWait);
    if (status != 200)
        return status;
    for (const Json::Value* entry : DiskJson::Entries(DiskJson::Member(root, "resultDatas"))) {
        // An entry that fails a check is left out, and the listing still gives 200.
        if (auto ticket = ticketFromEntry(*entry))
            AddTicket(std::move(ticket));
    }
    return 200;
}

// Publishes a ticket and fills the caller's object with the code, address and creation date that
// the service assigned. The ticket is left as it was on every failure.
int CTvnFsDiskApi::_TICKET_CREATE(CTvnTicket* ticket, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_TICKET_CREATE");
    if (!ticket)
        return -1;
    const int flag = ticket->getFileFolderFlag();
    QString url = TVN_DISK_API_TICKET_CREATE().arg(EncodeForUrl(ticket->getFilePath()), QString::number(flag));
    // A folder ticket is published only with a password and a share kind.
    if (ticket->isDirectory() && (ticket->getAccessPassword().isEmpty() || ticket->getShareKind() == 0)) {
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): a folder ticket needs a password and a share kind."));
        return -1;
    }
    SentSettings sent;
    // The settings are appended after the template was filled, so that no arg() runs over their
    // encoded text.
    url += settingsQuery(*ticket, sent) + QStringLiteral("&opesrc=") + OpeSrc();
    LogEntry(name, url);

    QByteArray reply;
    // The request is made directly, not through CallForStatus, because the raw reply is needed for
    // the log. The steps after it repeat that function's order: request result, parsing, status
    // object.
    const int result = CTvnDiskApiRequest::CallDiskApi(url, login, password, reply, kTicketOpCode, false);
    // Logged before the result is checked, so the answer to a failed request is recorded too.
    // RedactSecrets runs first because the reply can hold the ticket's password and access code.
    CFWLog::Log(CFWLog::DEBUG, name + QStringLiteral("(): Response Text = %1")
                                      .arg(RedactSecrets(Utils::Utf8ToUtf16(reply))));
    if (result != 200)
        return result;
    Json::Value root;
    if (!ParseReply(name, reply, root))
        return -1;
    const int status = StatusRule(root);
    if (status != 200)
        return status;
    // The status object can say 200 while the result code still reports a failure, so both are
    // tested before the ticket is touched.
    if (ResultCodeRule(name, root) != 200)
        return -1;

    // The members are taken in a fixed order and the first missing one ends the entry: with a code
    // but no address, only the code is set. If there are several entries, later ones overwrite
    // earlier ones.
    for (const Json::Value* entry : DiskJson::Entries(DiskJson::Member(root, "resultDatas"))) {
        QString value;
        if (!NonEmptyText(*entry, "accessCode", value))
            continue;
        ticket->setAccessCode(value);
        if (!NonEmptyText(*entry, "accessUrl", value))
            continue;
        ticket->setAccessUrl(value);
        if (!NonEmptyText(*entry, "createDate", value))
            continue;
        ticket->setCreateDate(TicketDate(value));
    }
    return status;
}

int CTvnFsDiskApi::_TICKET_MODIFY(CTvnTicket* ticket, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_TICKET_MODIFY");
    // Path and access code together name the ticket to change, so -1 is returned unless both are
    // there.
    if (!ticket || ticket->getFilePath().isEmpty() || ticket->getAccessCode().isEmpty())
        return -1;
    SentSettings sent;
    // Both markers are filled in one call, since the encoded path may itself contain text that
    // looks like a marker.
    const QString url = TVN_DISK_API_TICKET_MODIFY().arg(EncodeForUrl(ticket->getFilePath()),
                                                         EncodeForUrl(ticket->getAccessCode()))
        + settingsQuery(*ticket, sent) + QStringLiteral("&opesrc=") + OpeSrc();
    LogEntry(name, url);

    Json::Value root;
    const int status = CallForStatus(name, url, login, password, kTicketOpCode, root);
    if (status != 200)
        return status;

    // Every setting sent must come back confirmed.
    const bool confirmationNeeded = sent.password || sent.shareKind || sent.countLimit || sent.dateLimit;
    // Becomes true once an entry has held every value asked for. With no settings sent, a reply
    // without entries is still a success; with at least one sent, it gives -1.
    bool confirmed = false;
    for (const Json::Value* entry : DiskJson::Entries(DiskJson::Member(root, "resultDatas"))) {
        QString text;
        int number = 0;
        // The test is that the member is there with the right type, not that it equals what was
        // sent; the ticket takes over the service's value. Values set before a later -1 are not
        // rolled back.
        if (sent.password) {
            if (!Text(*entry, "accessPassword", text))
                return -1;
            ticket->setAccessPassword(text);
        }
        // The access count was not part of the request, so it is refreshed when present and its
        // absence is no error.
        if (Int(*entry, "accessCount", number))
            ticket->setAccessCount(number);
        if (sent.countLimit) {
            if (!Int(*entry, "accessCountLimit", number))
                return -1;
            ticket->setAccessCountLimit(number);
        }
        if (sent.dateLimit) {
            if (!Text(*entry, "accessDateLimit", text))
                return -1;
            ticket->setAccessDageLimit(text);
        }
        if (sent.shareKind) {
            if (!Int(*entry, "shareKind", number))
                return -1;
            ticket->setShareKind(number);
        }
        // Also optional, and converted like the dates of a listing so that both look the same.
        if (NonEmptyText(*entry, "updateDate", text))
            ticket->setUpdateDate(TicketDate(text));
        confirmed = true;
    }
    if (confirmationNeeded && !confirmed) {
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): the reply confirms none of the changed settings."));
        return -1;
    }
    return status;
}

int CTvnFsDiskApi::_TICKET_DELETE(CTvnTicket* ticket, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_TICKET_DELETE");
    // The access code alone identifies the ticket for deletion; the path is not needed.
    if (!ticket || ticket->getAccessCode().isEmpty())
        return -1;
    const QString url = TVN_DISK_API_TICKET_DELETE().arg(EncodeForUrl(ticket->getAccessCode()))
        + QStringLiteral("&opesrc=") + OpeSrc();
    LogEntry(name, url);

    Json::Value root;
    // The status object decides alone. The ticket object is not changed, so removing it from a
    // list is up to the caller.
    return CallForStatus(name, url, login, password, kTicketOpCode, root);
}
