#pragma once

#include "core/foundation/Network.h"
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
    // `url` is the listed address (as _LIST was given it); the reply is judged
    // against it. The other two texts are not read.
    int _LIST_PARSER(const QString& url, const QString& context2, const QString& context3, const QString& text,
                     CTvnFileProvider* provider) override;
    int _CREATE(const QString& url, const QString& login, const QString& password) override;
    int _DELETE(const QString& url, const QString& login, const QString& password, bool physical) override;
    int _COPY(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;
    int _MOVE(const QString& source, const QString& destination, const QString& login,
              const QString& password) override;

    // Not offered: 501, and the shared history list emptied. Every other operation
    // is not offered either (CTvnFileSystemInterface's).
    int _CONFIG_GET_HISTORY_NUM(const QString& url, int& historyNum, const QString& login,
                                const QString& password) override;
    int _CONFIG_SET_HISTORY_NUM(const QString& url, int historyNum, const QString& login,
                                const QString& password) override;

    // The PROPFIND body of every listing.
    static const QString PROPFIND_BODY;

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }
    // The bytes of a reply kept without its header: read by the document's own
    // encoding declaration (UTF-8 without one).
    int ParseListBytes(const QString& url, const QString& context2, const QString& context3, const QByteArray& reply,
                       CTvnFileProvider* provider) override;
    std::unique_ptr<TvnFsListParsers::WebDavListStream> NewListStream(const QString& url) override;
    int ParseListReply(const QString& url, const QString& context2, const QString& context3,
                       const platform::HttpRequest& reply, CTvnFileProvider* provider) override;

private:
    // Parses a listing reply of `url` from its bytes.
    static int ParseReply(const QString& url, const platform::HttpRequest& reply, CTvnFileProvider* provider);
    // A PROPFIND of `url` (Depth by its last character); logs the entry line and
    // empties the file provider.
    TvnHttpRequest ListRequest(const char* operation, const QString& url, const QString& login,
                               const QString& password);
    using HeaderList = std::vector<std::pair<QString, QString>>;
    int SendOperation(const char* operation, const char* method, const QString& url, const HeaderList& headers,
                      const QString& login, const QString& password, std::initializer_list<int> success);
    int CopyOrMove(const char* operation, const char* method, const QString& source, const QString& destination,
                   const QString& login, const QString& password);
};
