#pragma once

#include "support/FakeDiskApi.h"
#include "support/fake/FakeDiskFiles.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <map>
#include <vector>

namespace testsupport {

// The Disk web API's account state on a FakeDiskApi, beside the folder state of
// FakeDiskFiles: access tickets, stored file versions and the number kept, account
// name and password, storage plans, the operation log and the trash. Requests need
// an account's Basic credentials (else 401). Replies can be scripted per path
// ahead of the state, and every write request is checked for the wire rules
// (business code form, "opesrc" before "businessCode", "retry" last).
class FakeDiskAccount {
public:
    struct Ticket {
        QString accessCode, filePath, accessPassword, accessDateLimit;
        int fileFolderFlag = 1, accessCount = 0, accessCountLimit = 0, shareKind = 0;
        QString createDate = QStringLiteral("2024-01-02 03:04:05.123");
        QString updateDate;
    };
    struct Version {
        QString historyKey, updateDate = QStringLiteral("2024-05-06T07:08:09");
        quint64 size = 0;
        QString opeSrc = QStringLiteral("PC1");
    };
    struct Plan {
        QString code, name, currency = QStringLiteral("JPY");
        quint64 capacity = 0;
        quint32 price = 0;
    };
    struct TrashItem {
        QString path;   // decoded, without a trailing '/'
        QString fileKey;
        bool folder = false;
        quint64 size = 0;
        QString datetime = QStringLiteral("2024/12/14 13:03:00");
    };

    FakeDiskAccount(FakeDiskApi& api, FakeDiskFiles& files);
    ~FakeDiskAccount();
    FakeDiskAccount(const FakeDiskAccount&) = delete;
    FakeDiskAccount& operator=(const FakeDiskAccount&) = delete;

    // --- state (per login) ---
    void addTicket(const QString& login, const Ticket& ticket);
    std::vector<Ticket> tickets(const QString& login) const;
    void addVersion(const QString& login, const QString& path, const Version& version);
    std::vector<Version> versions(const QString& login, const QString& path) const;
    void setHistoryNumber(const QString& login, const QString& path, int number);
    int historyNumber(const QString& login, const QString& path) const; // -1: never set
    QString accountName(const QString& login) const;                    // the login until renamed
    void setPlans(const std::vector<Plan>& plans, const QString& decideInfo = QStringLiteral("OK"),
                  const QString& notes = {}, const QJsonObject& info = {});
    QString currentPlan(const QString& login) const;
    // Operation-log items, sent as they are (each a JSON object): for every account,
    // or for one account (which then answers with its own).
    void setOperationLog(const QJsonArray& items);
    void setOperationLog(const QString& login, const QJsonArray& items);
    void addTrashItem(const QString& login, const TrashItem& item);
    std::vector<TrashItem> trash(const QString& login) const;

    // Replies used, in order, for the next requests to `path` (before any check).
    void script(const QByteArray& path, std::vector<FakeResponse> replies);

    // A reply with status 200, "resultCode" 100 and `members`.
    static FakeResponse success(const QJsonObject& members = {});
    // A reply whose status object and resultCode carry `code`.
    static FakeResponse refusal(int code, const QString& message = QStringLiteral("error"));

    // Wire-rule breaches seen so far ("<path>: <what>").
    QStringList violations() const;

    static constexpr const char* TicketListAllPath = "/tvapi/ticket/getList/";
    static constexpr const char* TicketDetailPath = "/tvapi/ticket/detail/";
    static constexpr const char* TicketReleasePath = "/tvapi/ticket/release/";
    static constexpr const char* TicketRemovePath = "/tvapi/ticket/remove/";
    static constexpr const char* HistoryListPath = "/tvapi/history/gethistory/";
    static constexpr const char* HistoryDeletePath = "/tvapi/history/delhistory/";
    static constexpr const char* HistoryRewindPath = "/tvapi/history/rewhistory/";
    static constexpr const char* HistoryNumberPath = "/tvapi/history/gethistorynumber/";
    static constexpr const char* HistorySetNumberPath = "/tvapi/history/changehistorynumber/";
    static constexpr const char* AccountNamePath = "/tvapi/contract/changeAccountName/";
    static constexpr const char* PasswordPath = "/tvapi/contract/changePassword/";
    static constexpr const char* PlanListPath = "/tvapi/contract/decidePlanChg/";
    static constexpr const char* NewPlanPath = "/tvapi/contract/execPlanChg/";
    static constexpr const char* OperationLogPath = "/tvapi/operation/getOpeList/";
    static constexpr const char* TrashListPath = "/tvapi/trash/getDelList/";
    static constexpr const char* TrashDeletePath = "/tvapi/trash/compDel/";
    static constexpr const char* TrashRestorePath = "/tvapi/trash/restore/";

private:
    struct Account {
        std::vector<Ticket> tickets;
        std::map<QString, std::vector<Version>> versions;
        std::map<QString, int> historyNumbers;
        QString accountName;
        QString plan;
        std::vector<TrashItem> trash;
        int nextCode = 1;
    };

    FakeResponse handle(const QByteArray& path, const FakeRequest& request);
    FakeResponse handleFor(const QByteArray& path, const QString& login, Account& account, const FakeRequest& request);
    FakeResponse ticketRelease(const QString& login, Account& account, const FakeRequest& request);
    FakeResponse trashChange(const QString& login, Account& account, const FakeRequest& request, bool restore);
    void checkWriteRequest(const QByteArray& path, const FakeRequest& request, const QStringList& leadingKeys);
    Account& account(const QString& login);

    FakeDiskApi& m_api;
    FakeDiskFiles& m_files;
    std::map<QString, Account> m_accounts;
    std::vector<Plan> m_plans;
    QString m_decideInfo = QStringLiteral("OK");
    QString m_notes;
    QJsonObject m_info;
    QJsonArray m_operationLog;
    std::map<QString, QJsonArray> m_accountLogs;
    FakeDiskFiles::Scripts m_scripts;
    QStringList m_violations;
};

} // namespace testsupport
