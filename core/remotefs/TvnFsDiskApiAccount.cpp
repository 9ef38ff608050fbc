// Account settings of the online disk: account name, password, storage plan.

#include "core/foundation/FWLog.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "core/remotefs/TvnFsDiskApiReplyRules.h"

#include <limits>
#include <memory>

using namespace DiskAccountRules;

namespace {

constexpr int kAccountOpCode = 14;

// A change request: callDiskApi, parse, status and result-code rules; with
// `changeResult` also the reply's "changeResult", which must be "OK".
int accountChange(const QString& name, const QString& url, const QString& login, const QString& password,
                  bool changeResult)
{
    // Two kinds of failure stay apart: a status other than 200 from the call is returned as it is,
    // while a 200 reply whose content reports a refusal gives -1.
    Json::Value root;
    const int status = CallForStatus(name, url, login, password, kAccountOpCode, root);
    if (status != 200)
        return status;
    if (ResultCodeRule(name, root) != 200)
        return -1;
    if (!changeResult)
        return 200;
    QString outcome;
    // The result of Text is not needed: if the member is missing, `outcome` stays empty, fails the
    // comparison with "OK" and leads to -1.
    Text(root, "changeResult", outcome);
    CFWLog::Log(CFWLog::DEBUG, name + QStringLiteral("(): changeResult = \"%1\"").arg(outcome));
    if (outcome == QLatin1String("OK"))
        return 200;
    QString notes;
    if (Text(root, "notes", notes))
        CFWLog::Log(CFWLog::DEBUG, name + QStringLiteral("(): Failed. notes = \"%1\"").arg(notes));
    return -1;
}

// A plan entry that passes the checks, or nullptr.
std::unique_ptr<CTvnPlan> planFromEntry(const Json::Value& entry)
{
    QString code, planName, currency;
    // Code, capacity and price are required, and an entry lacking one is dropped. Name and
    // currency are optional and may stay empty in the finished plan.
    if (!NonEmptyText(entry, "planCode", code))
        return nullptr;
    LogMember("planCode", code);
    Text(entry, "planName", planName);
    LogMember("planName", planName);
    quint64 capacity = 0;
    if (!UInt64(entry, "planCapacityInfo", capacity) || capacity == 0)
        return nullptr;
    LogMember("planCapacityInfo", QString::number(capacity));
    quint64 price = 0;
    // The upper bound keeps the cast to quint32 below lossless: 4294967295 still passes, whereas
    // 4294967296 would turn into 0. A price of 0 is refused as well, so a free plan does not
    // appear in the list.
    if (!UInt64(entry, "planPriceInfo", price) || price == 0 || price > std::numeric_limits<quint32>::max())
        return nullptr;
    LogMember("planPriceInfo", QString::number(price));
    Text(entry, "planPriceCurrency", currency);
    LogMember("planPriceCurrency", currency);
    LogEntryEnd();
    return std::make_unique<CTvnPlan>(code, planName, capacity, static_cast<quint32>(price), currency);
}

} // namespace

QString CTvnFsDiskApi::TVN_DISK_API_CONFIG_SET_ACCOUNT_NAME()
{
    return Endpoint("/tvapi/contract/changeAccountName/?oldAccountName=%1&newAccountName=%2");
}
QString CTvnFsDiskApi::TVN_DISK_API_CONFIG_SET_PASSWORD() { return Endpoint("/tvapi/contract/changePassword/?password=%1"); }
QString CTvnFsDiskApi::TVN_DISK_API_CONFIG_PLAN_LIST() { return Endpoint("/tvapi/contract/decidePlanChg/"); }
QString CTvnFsDiskApi::TVN_DISK_API_CONFIG_SET_NEW_PLAN() { return Endpoint("/tvapi/contract/execPlanChg/?planCode=%1"); }

int CTvnFsDiskApi::_CONFIG_SET_ACCOUNT_NAME(const QString& accountName, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_CONFIG_SET_ACCOUNT_NAME");
    // The login serves as the old account name. OpeSrc() is already encoded, so it is appended
    // without EncodeForUrl, which would encode its percent signs a second time.
    const QString url = TVN_DISK_API_CONFIG_SET_ACCOUNT_NAME().arg(EncodeForUrl(login), EncodeForUrl(accountName))
        + QStringLiteral("&opesrc=") + OpeSrc();
    LogEntry(name, url);
    // False because a name change is judged by status and result code alone; the password and plan
    // changes also demand a "changeResult" of "OK".
    return accountChange(name, url, login, password, false);
}

int CTvnFsDiskApi::_CONFIG_SET_PASSWORD(const QString& newPassword, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_CONFIG_SET_PASSWORD");
    const QString url = TVN_DISK_API_CONFIG_SET_PASSWORD().arg(EncodeForUrl(newPassword))
        + QStringLiteral("&opesrc=") + OpeSrc();
    LogEntry(name, url); // the password value is left out of the line
    return accountChange(name, url, login, password, true);
}

int CTvnFsDiskApi::_CONFIG_SET_NEW_PLAN(QString planCode, const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_CONFIG_SET_NEW_PLAN");
    LogEntry(name, planCode);
    const QString url = TVN_DISK_API_CONFIG_SET_NEW_PLAN().arg(EncodeForUrl(planCode))
        + QStringLiteral("&opesrc=") + OpeSrc();
    return accountChange(name, url, login, password, true);
}

int CTvnFsDiskApi::_CONFIG_PLAN_LIST(const QString& login, const QString& password)
{
    const QString name = QStringLiteral("CTvnFsDiskApi::_CONFIG_PLAN_LIST");
    LogEntry(name);
    const QString url = TVN_DISK_API_CONFIG_PLAN_LIST();
    // Done before the request, so that a failed call leaves an empty list and not the plans of an
    // earlier one.
    ResetPlanProvider(); // the info texts stay

    Json::Value root;
    // Passes the pumping wait, which the change requests do without, so the thread's events go on
    // while the list is fetched.
    const int status = CallForStatus(name, url, login, password, kAccountOpCode, root, &AccountAsyncWait);
    if (status != 200)
        return status;
    for (const Json::Value* entry : DiskJson::Entries(DiskJson::Member(root, "plan"))) {
        // A refused entry is skipped without failing the call; the remaining plans are still
        // added.
        if (auto plan = planFromEntry(*entry))
            AddPlan(std::move(plan));
    }

    QString decideInfo, notes;
    // "NG" counts as a failure just when no plan was accepted and the reply carries notes. With
    // one usable plan, or with "NG" but no notes, the method goes on and returns 200, so callers
    // must be ready for an empty list.
    if (GetPlanCount() == 0 && Text(root, "decideInfo", decideInfo) && decideInfo == QLatin1String("NG")
        && Has(root, "notes")) {
        Text(root, "notes", notes);
        CFWLog::Log(CFWLog::WARNING, name + QStringLiteral("(): NG. notes:%1").arg(notes));
        return -1;
    }

    // Without an "info" object the earlier texts stay in place. With one, both are replaced, and a
    // missing "message" or "url" is stored as an empty text.
    if (const Json::Value* info = DiskJson::Member(root, "info"); info && info->isObject()) {
        QString message, infoUrl;
        Text(*info, "message", message);
        Text(*info, "url", infoUrl);
        CFWLog::Log(CFWLog::DEBUG, QStringLiteral("info:message: %1").arg(message));
        CFWLog::Log(CFWLog::DEBUG, QStringLiteral("info:url: %1").arg(infoUrl));
        SetPlanInfo(message, infoUrl);
    }
    return 200;
}
