#pragma once

#include "core/foundation/Network.h"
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
    int ParseListBytes(const QString& requestAddress, const QString& node, const QString& path, const QByteArray& reply,
                       CTvnFileProvider* provider) override;
    int _CREATE(const QString& address, const QString& login, const QString& password) override;
    int _DELETE(const QString& address, const QString& login, const QString& password, bool physical) override;
    int _COPY(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _MOVE(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;

    // Every other operation is not offered: 501 (CTvnFileSystemInterface's).

    // The server API's port unless the ServerApiHost setting names one.
    static constexpr int SERVER_API_PORT = 8080;

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }

    // Splits "<node>:<path>" at the first ':'; false (both parts empty) unless both
    // parts are non-empty.
    static bool ExtractNodeAndPath(const QString& address, QString& node, QString& path);

private:
    static QString RequestUrl(const QString& node, const QString& query);
    // A GET of `url` with Basic credentials; logs the entry line.
    TvnHttpRequest Request(const char* operation, const QString& url, const QString& login, const QString& password);
    // The listing request of an address (node and path parts split off); empties the
    // file provider. False, with nothing logged, when the address does not split.
    bool ListRequest(const char* operation, const QString& address, const QString& login, const QString& password,
                     QString& node, QString& path, TvnHttpRequest& request);
    int SendOperation(const char* operation, const QString& url, const QString& login, const QString& password,
                      std::initializer_list<int> success);
    int CopyOrMove(const char* operation, const char* action, const QString& source, const QString& destination,
                   const QString& login, const QString& password);
};
