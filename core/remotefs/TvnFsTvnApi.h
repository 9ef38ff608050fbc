#pragma once

#include "core/foundation/TvnBaseInterface.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>

// Server-API back end: shared folders and devices reached through the service's
// plain-HTTP server API ("http://<ServerApiHost>:8080/<node>/do?action=vq.file.*").
// Offers the folder listing (synchronous and asynchronous), create, delete, copy
// and move; everything else answers 501. Every address is "<node>:<path>" with
// both parts already percent-encoded (and URL-safe) by the router.
// The providers are virtual bases, so inside CTvnFileSystemService every back end
// fills the same ones.
class VELMORA_CORE_EXPORT CTvnFsTvnApi : public virtual CTvnNotImplBase,
                                         public virtual CTvnFileProvider,
                                         public virtual CTvnTicketProvider,
                                         public virtual CTvnHistoryProvider,
                                         public virtual CTvnPlanProvider,
                                         public virtual CTvnEventLogProvider,
                                         public CTvnFileSystemInterface {
public:
    CTvnFsTvnApi();
    ~CTvnFsTvnApi() override;

    int _LIST(const QString& address, const QString& login, const QString& password,
              ITvnFsRequestInternalCallback* internalCallback) override;
    int _LIST_SEND(const QString& address, const QString& login, const QString& password,
                   ITvnFsRequestInternalCallback* internalCallback,
                   ITvnFsRequestExternalCallback* externalCallback) override;
    // (request address: not read, node part, path part, reply, provider)
    int _LIST_PARSER(const QString& requestAddress, const QString& node, const QString& path, const QString& text,
                     CTvnFileProvider* provider) override;
    int _CREATE(const QString& address, const QString& login, const QString& password) override;
    int _DELETE(const QString& address, const QString& login, const QString& password, bool physical) override;
    int _COPY(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _MOVE(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;

    // Not offered: 501 (with the effects on the shared providers noted).
    int _STORAGE_INFO(const QString& address, const QString& login, const QString& password,
                      CTvnStorageInfo* storageInfo, bool all) override; // zeroes the record; null -> -1
    int _TICKET_LIST(const QString& address, const QString& login, const QString& password) override;
    int _HISTORY_LIST(const QString& address, const QString& login, const QString& password) override;
    int _CONFIG_GET_HISTORY_NUM(const QString& address, int& historyNum, const QString& login,
                                const QString& password) override;
    int _CONFIG_SET_HISTORY_NUM(const QString& address, int historyNum, const QString& login,
                                const QString& password) override;
    int _CONFIG_PLAN_LIST(const QString& login, const QString& password) override;
    using CTvnFileSystemInterface::_EVENT_LOG_LIST;
    int _EVENT_LOG_LIST(const QString& title) override;
    int _EVENT_LOG_LIST(const QString& startTime, const QString& login, const QString& password,
                        const QString& title) override;

    int _GET_FOLDER_MODIFYTIME(const QString& path, const QString& login, const QString& password, QDateTime* time);

    // The server API's port unless the ServerApiHost setting names one.
    static constexpr int SERVER_API_PORT = 8080;

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }

    // Splits "<node>:<path>" at the first ':'; false (both parts empty) unless both
    // parts are non-empty.
    static bool ExtractNodeAndPath(const QString& address, QString& node, QString& path);

private:
    static QString RequestUrl(const QString& node, const QString& query);
    int SendOperation(const char* operation, const QString& url, const QString& login, const QString& password,
                      std::initializer_list<int> success);
    int CopyOrMove(const char* operation, const char* action, const QString& source, const QString& destination,
                   const QString& login, const QString& password);
};
