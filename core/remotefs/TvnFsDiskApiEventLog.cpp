// Operation history of the online-disk account: from the service, or from the
// node's rows of the local event-log table.

#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "core/remotefs/TvnFsDiskApiReplyRules.h"

#include <json/writer.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

using namespace DiskAccountRules;

// The address carries no query, so a caller can add its first parameter with "?".
QString CTvnFsDiskApi::TVN_DISK_API_EVENT_LOG_LIST() { return Endpoint("/tvapi/operation/getOpeList/"); }

// Reads the history from the service. The reset comes before the request, so it also happens when
// the request then fails. A status other than 200 is handed back unchanged, and -1 can also mean
// that an entry could not be written out as text.
int CTvnFsDiskApi::_EVENT_LOG_LIST(const QString& startTime, const QString& login, const QString& password,
                                   const QString&)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_EVENT_LOG_LIST");
    LogEntry(name);
    QString url = TVN_DISK_API_EVENT_LOG_LIST();
    // Only the separators are stripped and the order stays: "2024/01/31 12:34:56" is sent as
    // "20240131123456". With an empty start time the parameter is left out altogether.
    if (!startTime.isEmpty()) {
        QString digits = startTime;
        digits.remove(QLatin1Char('/')).remove(QLatin1Char(' ')).remove(QLatin1Char(':'));
        url += QStringLiteral("?starttime=") + EncodeForUrl(digits);
    }
    ResetEventLogProvider();

    Json::Value root;
    const int status = CallForStatus(name, url, login, password, 0, root, &AccountAsyncWait);
    if (status != 200)
        return status;

    // Entries with a number are written out as text and read by the one entry
    // parser the local table's rows go through too.
    std::vector<QByteArray> kept;
    // All entries are written out before the first one is parsed, so an exception here returns -1
    // without a half-filled history.
    try {
        Json::StyledWriter writer;
        for (const Json::Value* item : DiskJson::Entries(DiskJson::Member(root, "items"))) {
            quint64 number = 0;
            // An entry whose "no" is missing, unreadable or 0 is dropped without failing the call.
            if (!UInt64(*item, "no", number) || number == 0)
                continue;
            const std::string text = writer.write(*item);
            kept.emplace_back(text.data(), static_cast<qsizetype>(text.size()));
        }
    } catch (const std::exception& e) {
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): writing an entry failed: %1").arg(QString::fromUtf8(e.what())));
        return -1;
    }
    // The date lives outside the loop because parseEventLog carries it from entry to entry. Its
    // result is ignored, so one bad entry is skipped and the call still gives 200.
    QString opeDate;
    for (const QByteArray& entry : kept)
        parseEventLog(entry, opeDate, false);
    return 200;
}

int CTvnFsDiskApi::_EVENT_LOG_LIST(const QString& title)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_EVENT_LOG_LIST");
    LogEntry(name);
    ResetEventLogProvider();

    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRawRows rows;
    if (!db || !db->SelectEventLogInfoRecord(rows, title)) {
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): the local operation history cannot be read."));
        return -1;
    }
    QString opeDate;
    for (const CSQLiteRawRow& row : rows) {
        // Only the exact text "0" hides a row. Hidden rows are still parsed, since their date
        // counts for the rows after them and for the last date stored below.
        const bool hidden = row.value(QByteArrayLiteral("enable_item")) == QByteArrayLiteral("0");
        parseEventLog(row.value(QByteArrayLiteral("event_log_item")), opeDate, hidden);
    }
    // After the loop this is the date carried out of the last rows, hidden ones included. It stays
    // empty, and nothing is stored, when no row supplied a date.
    if (!opeDate.isEmpty())
        SetEventLogLastOpeDate(opeDate);
    return 200;
}

// Reads one entry and adds it to the provider. `opeDate` goes in as the date of the entries before
// and comes out updated, so entries must be passed in their listed order.
bool CTvnFsDiskApi::parseEventLog(const QByteArray& entry, QString& opeDate, bool hidden)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::parseEventLog");
    Json::Value root;
    QString error;
    if (!DiskJson::Parse(entry, root, &error) || !root.isObject()) {
        QString line = name + QStringLiteral("(): Json::Reader::parse() failed");
        if (!error.isEmpty())
            line += QStringLiteral(" with error: \"%1\"").arg(error);
        CFWLog::Log(CFWLog::ERROR, line);
        return false;
    }
    QString date;
    // An entry without "opedate" keeps the carried date: after one dated "2024/01/31", an undated
    // one is filed under the same day.
    if (Text(root, "opedate", date)) {
        opeDate = date;
        LogMember("opedate", opeDate);
    }
    if (opeDate.isEmpty())
        return false;
    // The date is already taken over at this point, and nothing is added for a hidden entry.
    if (hidden)
        return true;

    int operation = 0;
    // A missing or zero operation rejects the entry, but its date has been carried over by now.
    if (!Int(root, "operation", operation) || operation == 0)
        return false;
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("operation: %1").arg(operation));

    // These members are optional: the readers' results are not checked, and a missing one stays 0
    // or empty.
    quint64 number = 0, fileSize = 0;
    QString fileName, filePath, opeSrc, folderFlag, opeUser, fileDate;
    UInt64(root, "no", number);
    Text(root, "filename", fileName);
    Text(root, "filepath", filePath);
    UInt64(root, "filesize", fileSize);
    Text(root, "opesrc", opeSrc);
    Text(root, "filefolderflag", folderFlag);
    Text(root, "opeuser", opeUser);
    Text(root, "filedate", fileDate);
    LogMember("no", QString::number(number));
    LogMember("filename", fileName);
    LogMember("filepath", filePath);
    LogMember("filesize", QString::number(fileSize));
    LogMember("opesrc", opeSrc);
    LogMember("filefolderflag", folderFlag);
    LogMember("opeuser", opeUser);
    LogMember("filedate", fileDate);
    // The record gets the carried date, not necessarily one of its own. It counts as a folder only
    // when the flag is exactly "Folder".
    AddEventLog(std::make_unique<CTvnEventLog>(number, operation, fileName, filePath, fileSize, opeDate, opeSrc,
                                               folderFlag == QLatin1String("Folder"), opeUser, fileDate));
    LogEntryEnd();
    return true;
}
