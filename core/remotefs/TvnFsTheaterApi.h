#pragma once

#include "core/foundation/Network.h"
#include "core/foundation/TvnTheaterApiBase.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>

#include <initializer_list>

// Theater back end: access-ticket nodes, reached through the Theater web API over
// HTTPS (DiskApiHost) with the access token of the ticket's access code in the
// cookie THEATER_TOKEN_CODE. Offers the folder listing (synchronous and
// asynchronous), create, delete, copy and move; everything else answers 501.
// Synchronous operations try once more with a new token when the service refuses
// the token (HTTP 401, or statusCode 401 in the reply); the asynchronous listing
// only forgets the refused token. Paths arrive percent-encoded and URL-safe.
// The providers are virtual bases, so inside CTvnFileSystemService every back end
// fills the same ones.
class VELMORA_CORE_EXPORT CTvnFsTheaterApi : public virtual CTvnTheaterApiBase,
                                             public virtual CTvnFileProvider,
                                             public virtual CTvnTicketProvider,
                                             public virtual CTvnHistoryProvider,
                                             public virtual CTvnPlanProvider,
                                             public virtual CTvnEventLogProvider,
                                             public CTvnFileSystemInterface {
public:
    CTvnFsTheaterApi();
    ~CTvnFsTheaterApi() override;

    // `accessCode` and `password` are the ticket node's login and password fields.
    int _LIST(const QString& path, const QString& accessCode, const QString& password,
              ITvnFsRequestInternalCallback* internalCallback) override;
    int _LIST_SEND(const QString& path, const QString& accessCode, const QString& password,
                   ITvnFsRequestInternalCallback* internalCallback,
                   ITvnFsRequestExternalCallback* externalCallback) override;
    // (listed folder path, two texts not read, reply, provider)
    int _LIST_PARSER(const QString& path, const QString& context2, const QString& context3, const QString& text,
                     CTvnFileProvider* provider) override;
    int ParseListBytes(const QString& path, const QString& context2, const QString& context3, const QByteArray& reply,
                       CTvnFileProvider* provider) override;
    int _CREATE(const QString& path, const QString& accessCode, const QString& password) override;
    int _DELETE(const QString& path, const QString& accessCode, const QString& password, bool physical) override;
    // `destination` is the destination's parent folder.
    int _COPY(const QString& source, const QString& destination, const QString& accessCode,
              const QString& password) override;
    int _MOVE(const QString& source, const QString& destination, const QString& accessCode,
              const QString& password) override;

    // The ticket's properties (CTvnTheaterApiBase's), what its request met on this
    // computer kept as every operation's (LastLocalFailure).
    int _GET_PROPERTY(const QString& accessCode, const QString& password, CTvnBaseInfo* info) override;

    // Every other operation is not offered: 501 (CTvnFileSystemInterface's).

    // The request addresses (https + DiskApiHost) up to the first value.
    static QString ListUrlPrefix();   // ".../tvapi/theater/getList/?path="
    static QString CreateUrlPrefix(); // ".../tvapi/theater/mkdir/?path="
    static QString DeleteUrlPrefix(); // ".../tvapi/theater/delete/?path="
    static QString CopyUrlPrefix();   // ".../tvapi/theater/copy/?srcpath="
    static QString MoveUrlPrefix();   // ".../tvapi/theater/move/?srcpath="

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }
    // The asynchronous listing's receive forgets a refused token (`accessCode` is
    // the listing's second context text).
    void OnListRecvFailed(int httpStatus, int parseResult, const QString& accessCode) override;

private:
    int ParseList(const QString& path, const QByteArray& reply, CTvnFileProvider& provider);
    // The reply's status object as a status: its statusCode, or -1.
    int ParseStatusCode(const QString& text);
    int SendOperation(const char* operation, const QString& url, const QString& accessCode, const QString& password,
                      std::initializer_list<int> success);
    // A GET of `url` carrying the code's access token in its cookie; false (logged)
    // when no token could be had.
    bool TokenRequest(const QString& name, const QString& url, const QString& accessCode, const QString& password,
                      TvnHttpRequest& request);
    // Drops the cached token of the code after the service refused it.
    void ForgetToken(const char* operation, const QString& accessCode, bool retry);
};
