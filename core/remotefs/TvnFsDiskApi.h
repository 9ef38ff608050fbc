#pragma once

#include "core/foundation/TvnDiskApiBase.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>

// Disk web-API back end (online-disk nodes). The providers and the API base are
// virtual bases, so inside CTvnFileSystemService every back end fills the same
// providers and shares one CNetwork.
//
// Paths arrive percent-encoded (and URL-safe) from the file-system service and go
// into the request URLs as they are. Operations block their thread: the busy pause
// (10 s, up to 18 times) makes them unfit for a thread that owns windows, except
// the _EX forms and the listings, which keep the thread's events running.
class VELMORA_CORE_EXPORT CTvnFsDiskApi : public virtual CTvnDiskApiBase,
                                          public virtual CTvnFileProvider,
                                          public virtual CTvnTicketProvider,
                                          public virtual CTvnHistoryProvider,
                                          public virtual CTvnPlanProvider,
                                          public virtual CTvnEventLogProvider,
                                          public CTvnFileSystemInterface {
public:
    CTvnFsDiskApi();
    ~CTvnFsDiskApi() override;

    // Result of delete, copy and move once the back end was aborted: nothing is
    // sent, and callers see a failure (no server sends 0).
    static constexpr int TVN_FS_ABORTED = 0;
    static constexpr int RQST_RETRANSMISSION_MAX_COUNT = 3;

    // Request addresses ("https://<DiskApiHost>" + path; %1, %2 are the encoded paths).
    static QString TVN_DISK_API_LIST();   // "/tvapi/backup/getList/?path=%1&mode=hidden"
    static QString TVN_DISK_API_CREATE(); // "/tvapi/mkdir/?path=%1"
    static QString TVN_DISK_API_DELETE(); // "/tvapi/delete/?path=%1"
    static QString TVN_DISK_API_COPY();   // "/tvapi/copy/?srcpath=%1&destpath=%2"
    static QString TVN_DISK_API_MOVE();   // "/tvapi/move/?srcpath=%1&destpath=%2"

    int _LIST(const QString& path, const QString& login, const QString& password,
              ITvnFsRequestInternalCallback* internalCallback) override;
    int _LIST_SEND(const QString& path, const QString& login, const QString& password,
                   ITvnFsRequestInternalCallback* internalCallback,
                   ITvnFsRequestExternalCallback* externalCallback) override;
    // Reads the Disk listing reply (context1 = the listed, encoded path).
    int _LIST_PARSER(const QString& context1, const QString& context2, const QString& context3,
                     const QString& text, CTvnFileProvider* provider) override;
    int ParseListBytes(const QString& context1, const QString& context2, const QString& context3,
                       const QByteArray& reply, CTvnFileProvider* provider) override;

    int _CREATE(const QString& path, const QString& login, const QString& password) override;
    int _DELETE(const QString& path, const QString& login, const QString& password, bool physical) override;
    int _COPY(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _MOVE(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _STORAGE_INFO(const QString& path, const QString& login, const QString& password,
                      CTvnStorageInfo* storageInfo, bool all) override;

    // Asynchronous forms that keep the calling thread's events running.
    int _CREATE_EX(const QString& path, const QString& login, const QString& password);
    int _DELETE_EX(const QString& path, const QString& login, const QString& password, bool physical);
    int _COPY_EX(const QString& source, const QString& destination, const QString& login, const QString& password);
    int _MOVE_EX(const QString& source, const QString& destination, const QString& login, const QString& password);

    // Modification time of a folder (local time); 200 even when the reply has none.
    int _GET_FOLDER_MODIFYTIME(const QString& path, const QString& login, const QString& password, QDateTime* time);
    // 200 when the service knows the path.
    int _EXIST(const QString& path, const QString& login, const QString& password);
    // One item's entry by its property request: 200 with `*item` set when the reply
    // gives its time, size and kind, 200 with `*item` empty when it lacks any of
    // them, 404 when nothing is at the path (no failure: the answer asked for).
    int _GET_ITEM_PROPERTY(const QString& path, const QString& login, const QString& password,
                           std::optional<CTvnFile>* item);

    // Account operations: tickets, trash, history, plans, operation history.
    static QString TVN_DISK_API_TICKET_LIST_ALL();           // "/tvapi/ticket/getList/"
    static QString TVN_DISK_API_TICKET_LIST();               // "/tvapi/ticket/detail/?path=%1"
    static QString TVN_DISK_API_TICKET_CREATE();             // "/tvapi/ticket/release/?filePath=%1&fileFolderFlag=%2"
    static QString TVN_DISK_API_TICKET_MODIFY();             // "/tvapi/ticket/release/?filePath=%1&accessCode=%2"
    static QString TVN_DISK_API_TICKET_DELETE();             // "/tvapi/ticket/remove/?accessCode=%1"
    static QString TVN_DISK_API_HISTORY_LIST();              // "/tvapi/history/gethistory/?path=%1"
    static QString TVN_DISK_API_HISTORY_DELETE();            // "/tvapi/history/delhistory/?path=%1"
    static QString TVN_DISK_API_HISTORY_REWIND();            // "/tvapi/history/rewhistory/?path=%1"
    static QString TVN_DISK_API_CONFIG_GET_HISTORY_NUM();    // "/tvapi/history/gethistorynumber/?path=%1"
    static QString TVN_DISK_API_CONFIG_SET_HISTORY_NUM();    // ".../changehistorynumber/?path=%1&historyNumber=%2"
    static QString TVN_DISK_API_CONFIG_SET_ACCOUNT_NAME();   // ".../changeAccountName/?oldAccountName=%1&newAccountName=%2"
    static QString TVN_DISK_API_CONFIG_SET_PASSWORD();       // "/tvapi/contract/changePassword/?password=%1"
    static QString TVN_DISK_API_CONFIG_PLAN_LIST();          // "/tvapi/contract/decidePlanChg/"
    static QString TVN_DISK_API_CONFIG_SET_NEW_PLAN();       // "/tvapi/contract/execPlanChg/?planCode=%1"
    static QString TVN_DISK_API_EVENT_LOG_LIST();            // "/tvapi/operation/getOpeList/"
    static QString TVN_DISK_API_TRASH_LIST();                // "/tvapi/trash/getDelList/"
    static QString TVN_DISK_API_TRASH_DELETE();              // "/tvapi/trash/compDel/?path=%1"
    static QString TVN_DISK_API_TRASH_DELETE_EX();           // "/tvapi/trash/compDel/?path=%1&fileKey=%2"
    static QString TVN_DISK_API_TRASH_RESTORE();             // "/tvapi/trash/restore/?path=%1"
    static QString TVN_DISK_API_TRASH_RESTORE_EX();          // "/tvapi/trash/restore/?path=%1&fileKey=%2"

    int _TICKET_LIST(const QString& path, const QString& login, const QString& password) override;
    int _TICKET_CREATE(CTvnTicket* ticket, const QString& login, const QString& password) override;
    int _TICKET_MODIFY(CTvnTicket* ticket, const QString& login, const QString& password) override;
    int _TICKET_DELETE(CTvnTicket* ticket, const QString& login, const QString& password) override;
    int _TRASH_LIST(const QString& login, const QString& password) override;
    int _TRASH_DELETE(const QString& path, const QString& fileKey, const QString& login,
                      const QString& password) override;
    int _TRASH_RESTORE(const QString& path, const QString& fileKey, const QString& login,
                       const QString& password) override;
    int _HISTORY_LIST(const QString& path, const QString& login, const QString& password) override;
    int _HISTORY_DELETE(CTvnHistory* history, const QString& login, const QString& password) override;
    int _HISTORY_REWIND(CTvnHistory* history, const QString& login, const QString& password) override;
    int _CONFIG_GET_HISTORY_NUM(const QString& path, int& historyNum, const QString& login,
                                const QString& password) override;
    int _CONFIG_SET_HISTORY_NUM(const QString& path, int historyNum, const QString& login,
                                const QString& password) override;
    int _CONFIG_SET_ACCOUNT_NAME(const QString& accountName, const QString& login, const QString& password) override;
    int _CONFIG_SET_PASSWORD(const QString& newPassword, const QString& login, const QString& password) override;
    int _CONFIG_PLAN_LIST(const QString& login, const QString& password) override;
    int _CONFIG_SET_NEW_PLAN(QString planCode, const QString& login, const QString& password) override;
    using CTvnFileSystemInterface::_EVENT_LOG_LIST;
    int _EVENT_LOG_LIST(const QString& title) override;
    int _EVENT_LOG_LIST(const QString& startTime, const QString& login, const QString& password,
                        const QString& title) override;

private:
    // Reads one operation-history entry (UTF-8 JSON); `opeDate` carries the date of
    // the previous entry for entries without one. True when the entry was accepted.
    bool parseEventLog(const QByteArray& entry, QString& opeDate, bool hidden);
    // The wait of the account requests sent asynchronously (the interface's pump).
    static bool AccountAsyncWait(platform::HttpRequest& request, platform::Event& completed);

public:

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }

private:
    QString OpeSrc() const;
};
