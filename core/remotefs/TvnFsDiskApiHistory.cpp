// Version history of online-disk files and the number of versions kept.

#include "core/foundation/FWLog.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "core/remotefs/TvnFsDiskApiReplyRules.h"

#include <memory>

using namespace DiskAccountRules;

namespace {

// Codes that the changing requests hand to CallForStatus. The requests here that only read pass 0.
constexpr int kSetHistoryNumOpCode = 11;
constexpr int kHistoryDeleteOpCode = 12;
constexpr int kHistoryRewindOpCode = 13;

// Common body of delete and rewind, which differ only in URL template, log name and operation
// code.
int historyChange(const QString& name, const QString& urlTemplate, const CTvnHistory* history,
                  const QString& opeSrc, const QString& login, const QString& password, int opCode)
{
    // Without a record or a path there is nothing to address, so -1 comes back before anything is
    // logged or sent.
    if (!history || history->getFilePath().isEmpty())
        return -1;
    // The path is filled in first and the rest is appended with +=. A later arg() on the finished
    // text could take a "%20" from the encoded path for a place marker.
    QString url = urlTemplate.arg(EncodeForUrl(history->getFilePath()));
    // A record without a key is sent with the path alone.
    if (!history->getHistoryKey().isEmpty())
        url += QStringLiteral("&historyKey=") + EncodeForUrl(history->getHistoryKey());
    url += QStringLiteral("&opesrc=") + opeSrc;
    LogEntry(name, url);

    Json::Value root;
    // No wait function is passed, so the request runs synchronously. The status object alone
    // decides the result; the rest of the reply is not looked at.
    return CallForStatus(name, url, login, password, opCode, root);
}

} // namespace

QString CTvnFsDiskApi::TVN_DISK_API_HISTORY_LIST() { return Endpoint("/tvapi/history/gethistory/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_HISTORY_DELETE() { return Endpoint("/tvapi/history/delhistory/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_HISTORY_REWIND() { return Endpoint("/tvapi/history/rewhistory/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_CONFIG_GET_HISTORY_NUM() { return Endpoint("/tvapi/history/gethistorynumber/?path=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_CONFIG_SET_HISTORY_NUM()
{
    // Both markers have to be filled by a single arg() call, as _CONFIG_SET_HISTORY_NUM does.
    return Endpoint("/tvapi/history/changehistorynumber/?path=%1&historyNumber=%2");
}

// Takes the path as plain text and encodes it here, unlike the two _CONFIG_ methods below, which
// expect it percent-encoded already.
int CTvnFsDiskApi::_HISTORY_LIST(const QString& path, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_HISTORY_LIST");
    const QString url = TVN_DISK_API_HISTORY_LIST().arg(EncodeForUrl(path));
    LogEntry(name, path);
    ResetHistoryProvider();

    Json::Value root;
    const int status = CallForStatus(name, url, login, password, 0, root, &AccountAsyncWait);
    if (status != 200)
        return status;
    for (const Json::Value* entry : DiskJson::Entries(DiskJson::Member(root, "resultDatas"))) {
        QString key, updateDate, opeSrc;
        quint64 size = 0;
        // The key is what a later delete or rewind sends to name the version, so an entry without
        // one is skipped.
        if (!NonEmptyText(*entry, "historyKey", key))
            continue;
        // A missing date stays empty and does not cost the entry its place in the list.
        if (Text(*entry, "updateDate", updateDate))
            updateDate = HistoryDate(updateDate);
        // Puts the size back to a known 0 whatever a failed read did to it.
        if (!UInt64(*entry, "fileSize", size))
            size = 0;
        Text(*entry, "opeSrc", opeSrc);
        LogMember("historyKey", key);
        LogMember("updateDate", updateDate);
        LogMember("fileSize", QString::number(size));
        LogMember("opeSrc", opeSrc);
        LogEntryEnd();
        // The record takes the path that was asked for; none is read from the reply.
        AddHistory(std::make_unique<CTvnHistory>(path, key, updateDate, size, opeSrc));
    }
    return 200;
}

int CTvnFsDiskApi::_HISTORY_DELETE(CTvnHistory* history, const QString& login, const QString& password)
{
    return historyChange(QStringLiteral("CTvnFsDiskApi::_HISTORY_DELETE"), TVN_DISK_API_HISTORY_DELETE(), history,
                         OpeSrc(), login, password, kHistoryDeleteOpCode);
}

int CTvnFsDiskApi::_HISTORY_REWIND(CTvnHistory* history, const QString& login, const QString& password)
{
    return historyChange(QStringLiteral("CTvnFsDiskApi::_HISTORY_REWIND"), TVN_DISK_API_HISTORY_REWIND(), history,
                         OpeSrc(), login, password, kHistoryRewindOpCode);
}

// Two checks must pass before the number is read: the status object, then the top-level result
// code. `historyNum` is written only on success with a number present, so the caller should give
// it a value beforehand.
int CTvnFsDiskApi::_CONFIG_GET_HISTORY_NUM(const QString& path, int& historyNum, const QString& login,
                                           const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_CONFIG_GET_HISTORY_NUM");
    const QString url = TVN_DISK_API_CONFIG_GET_HISTORY_NUM().arg(SafeForUrl(path));
    LogEntry(name, url);

    Json::Value root;
    const int status = CallForStatus(name, url, login, password, 0, root, &AccountAsyncWait);
    if (status != 200)
        return status;
    if (ResultCodeRule(name, root) != 200)
        return -1;
    // A reply without the member still gives 200 and leaves `historyNum` as it was.
    if (Has(root, "historyNumber")) {
        int number = 0;
        // A member that is there but null or not readable as an integer is an error. Reading into
        // a local keeps the caller's value untouched in that case.
        if (!Int(root, "historyNumber", number)) {
            CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): historyNumber is not a number."));
            return -1;
        }
        historyNum = number;
        CFWLog::Log(CFWLog::DEBUG, QStringLiteral("historyNumber: %1").arg(number));
        LogEntryEnd();
    }
    return 200;
}

int CTvnFsDiskApi::_CONFIG_SET_HISTORY_NUM(const QString& path, int historyNum, const QString& login,
                                           const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_CONFIG_SET_HISTORY_NUM");
    LogEntry(name, path);
    // One arg() call fills both markers in a single pass. With two chained calls, a "%2F" in the
    // encoded path would be taken for marker %2 and receive the number.
    const QString url = TVN_DISK_API_CONFIG_SET_HISTORY_NUM().arg(SafeForUrl(path), QString::number(historyNum))
        + QStringLiteral("&opesrc=") + OpeSrc();

    Json::Value root;
    const int status = CallForStatus(name, url, login, password, kSetHistoryNumOpCode, root);
    if (status != 200)
        return status;
    // The change counts as done only when the result code agrees too: 100 becomes 200, anything
    // else -1.
    return ResultCodeRule(name, root);
}
