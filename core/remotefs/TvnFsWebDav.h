#pragma once

#include "core/foundation/TvnBaseInterface.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>

#include <initializer_list>
#include <utility>
#include <vector>

// WebDAV back end: devices whose node points at a WebDAV server. Lists with
// PROPFIND and changes with MKCOL, DELETE, COPY and MOVE; everything else answers
// 501. Every operation takes complete request URLs as the router builds them
// (base address, '/', node name, percent-encoded and URL-safe path); a URL ending
// in '/' names a folder. The node's login and password only answer the server's
// authentication challenge.
// The providers are virtual bases, so inside CTvnFileSystemService every back end
// fills the same ones.
class VELMORA_CORE_EXPORT CTvnFsWebDav : public virtual CTvnNotImplBase,
                                         public virtual CTvnFileProvider,
                                         public virtual CTvnTicketProvider,
                                         public virtual CTvnHistoryProvider,
                                         public virtual CTvnPlanProvider,
                                         public virtual CTvnEventLogProvider,
                                         public CTvnFileSystemInterface {
public:
    CTvnFsWebDav();
    ~CTvnFsWebDav() override;

    int _LIST(const QString& url, const QString& login, const QString& password,
              ITvnFsRequestInternalCallback* internalCallback) override;
    int _LIST_SEND(const QString& url, const QString& login, const QString& password,
                   ITvnFsRequestInternalCallback* internalCallback,
                   ITvnFsRequestExternalCallback* externalCallback) override;
    // The three context texts are not read.
    int _LIST_PARSER(const QString& context1, const QString& context2, const QString& context3, const QString& text,
                     CTvnFileProvider* provider) override;
    int _CREATE(const QString& url, const QString& login, const QString& password) override;
    int _DELETE(const QString& url, const QString& login, const QString& password, bool physical) override;
    int _COPY(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _MOVE(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;

    // Not offered: 501 (with the effects on the shared providers noted).
    int _STORAGE_INFO(const QString& url, const QString& login, const QString& password,
                      CTvnStorageInfo* storageInfo, bool all) override; // zeroes the record; null -> -1
    int _TICKET_LIST(const QString& url, const QString& login, const QString& password) override;
    int _HISTORY_LIST(const QString& url, const QString& login, const QString& password) override;
    int _CONFIG_GET_HISTORY_NUM(const QString& url, int& historyNum, const QString& login,
                                const QString& password) override;
    int _CONFIG_SET_HISTORY_NUM(const QString& url, int historyNum, const QString& login,
                                const QString& password) override;
    int _CONFIG_PLAN_LIST(const QString& login, const QString& password) override;
    using CTvnFileSystemInterface::_EVENT_LOG_LIST;
    int _EVENT_LOG_LIST(const QString& title) override;
    int _EVENT_LOG_LIST(const QString& startTime, const QString& login, const QString& password,
                        const QString& title) override;

    int _GET_FOLDER_MODIFYTIME(const QString& url, const QString& login, const QString& password, QDateTime* time);

    // The PROPFIND body of every listing.
    static const QString PROPFIND_BODY;

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }

private:
    using HeaderList = std::vector<std::pair<QString, QString>>;
    int SendOperation(const char* operation, const char* method, const QString& url, const HeaderList& headers,
                      const QString& login, const QString& password, std::initializer_list<int> success);
    int CopyOrMove(const char* operation, const char* method, const QString& source, const QString& destination,
                   const QString& login, const QString& password);
};
