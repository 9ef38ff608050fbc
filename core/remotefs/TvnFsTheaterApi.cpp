/*
 * Runs folder listings and file operations on the Theater web API by putting the arguments into
 * the query of an HTTPS address and the access code's token into a cookie. An operation joins a
 * URL prefix with an already encoded path, has TokenRequest build the request, then sends it
 * through the listing helpers or, for changes, through SendOperation. HTTP 401 and a 401 inside
 * the JSON reply are folded into one result, so both lead to ForgetToken; synchronous calls then
 * go round once more, while the asynchronous listing leaves the next attempt to its caller.
 * Records land in the file provider this object inherits, and m_localFailure carries the local
 * cause of a failure out of the call.
 */
#include "core/remotefs/TvnFsTheaterApi.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnJson.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFsBackEndSupport.h"
#include "core/remotefs/TvnFsListParsers.h"
#include "platform/HttpRequest.h"

#include <json/json.h>

#include <memory>

using namespace TvnFsBackEndSupport;

namespace {

const QString kClass = QStringLiteral("CTvnFsTheaterApi");

// "_LIST" becomes "CTvnFsTheaterApi::_LIST"; the log lines append "(): ..." to it themselves.
QString logName(const char* operation)
{
    return kClass + QStringLiteral("::") + QLatin1String(operation);
}

QString theaterUrl(const char* pathAndQuery)
{
    // Both values go in with a single arg call, so a percent sign in the host or the query is not
    // taken for another place marker.
    return QStringLiteral("https://%1%2").arg(CNetwork::DiskApiHost(), QLatin1String(pathAndQuery));
}

} // namespace

CTvnFsTheaterApi::CTvnFsTheaterApi()
    : CTvnFileSystemInterface(kClass, TVN_FS_CACHE_RECORD_FORMAT_THEATER_API_JSON)
{
    // The object hands over itself each time because it inherits the providers; as virtual bases
    // they are the same instances for the other back ends of a combined object.
    BindSharedProviders(this, this, this, this);
}

CTvnFsTheaterApi::~CTvnFsTheaterApi() = default;

// Each prefix ends right after "=", and callers append the path as it stands. Nothing is encoded
// here, so the path must arrive percent-encoded.
QString CTvnFsTheaterApi::ListUrlPrefix() { return theaterUrl("/tvapi/theater/getList/?path="); }
QString CTvnFsTheaterApi::CreateUrlPrefix() { return theaterUrl("/tvapi/theater/mkdir/?path="); }
QString CTvnFsTheaterApi::DeleteUrlPrefix() { return theaterUrl("/tvapi/theater/delete/?path="); }
QString CTvnFsTheaterApi::CopyUrlPrefix() { return theaterUrl("/tvapi/theater/copy/?srcpath="); }
QString CTvnFsTheaterApi::MoveUrlPrefix() { return theaterUrl("/tvapi/theater/move/?srcpath="); }

// Forgetting means storing an empty token under the code. `retry` picks the log text only; going
// round again is up to the caller's loop.
void CTvnFsTheaterApi::ForgetToken(const char* operation, const QString& accessCode, bool retry)
{
    CFWLog::Log(CFWLog::ERROR, logName(operation)
                                   + (retry ? QStringLiteral("(): Authentication error. Retry with new access token...")
                                            : QStringLiteral("(): Authentication error. Clear current access token...")));
    SetAccessTokenForAccessCode(accessCode, QString());
}

// The token is fetched before the request is touched: on failure `request` stays as it was and
// m_localFailure tells what the token's own request met. An empty token is the only failure sign
// looked at.
bool CTvnFsTheaterApi::TokenRequest(const QString& name, const QString& url, const QString& accessCode,
                                    const QString& password, TvnHttpRequest& request)
{
    QString token;
    GetAccessTokenForAccessCode(accessCode, password, token);
    if (token.isEmpty()) {
        // No token for a thread whose stop came is that stop, no failure.
        CNetwork::LogFailedCall(name + QStringLiteral("(): CTvnTheaterApiBase::GetAccessTokenForAccessCode() failed!"));
        // What the token's request met is the operation's.
        m_localFailure = TokenLocalFailure();
        return false;
    }
    // Starting from a blank request keeps a reused object from carrying a second, older token
    // cookie.
    request = TvnHttpRequest();
    request.logName = name;
    request.url = url;
    request.headers.emplace_back(TVN_THEATER_API_TOKEN_COOKIE_HDR, TokenCookieValue(token));
    return true;
}

int CTvnFsTheaterApi::_LIST(const QString& path, const QString& accessCode, const QString& password,
                            ITvnFsRequestInternalCallback* internalCallback)
{
    const QString url = ListUrlPrefix() + path;
    const QString name = logName("_LIST");
    LogEntry(name, url);
    // Emptied before the token is asked for, so a missing token leaves an empty listing and not
    // the previous folder's.
    ResetFileProvider();

    for (int attempt = 0; attempt < 2; ++attempt) {
        TvnHttpRequest request;
        // Asked for inside the loop, because the second pass must pick up a new token after
        // ForgetToken has cleared the refused one.
        if (!TokenRequest(name, url, accessCode, password, request))
            return TVN_FS_FAILED;
        // A refused token (HTTP 401 or statusCode 401) earns one more attempt.
        const int result = ListSync(
            request, {}, internalCallback,
            [&](const platform::HttpRequest& reply) { return ParseList(path, reply.responseBody(), *this); },
            attempt == 0);
        // A first 401 goes on to the second pass, and a second 401 is returned as it is. Any other
        // result, good or bad, ends the loop at once.
        if (result != 401 || attempt > 0)
            return result;
        ForgetToken("_LIST", accessCode, true);
        // The second attempt fills an empty provider, whatever the refused one left in it.
        ResetFileProvider();
    }
    return TVN_FS_FAILED; // not reached: the second attempt always returns
}

int CTvnFsTheaterApi::_LIST_SEND(const QString& path, const QString& accessCode, const QString& password,
                                 ITvnFsRequestInternalCallback* internalCallback,
                                 ITvnFsRequestExternalCallback* externalCallback)
{
    const QString url = ListUrlPrefix() + path;
    const QString name = logName("_LIST_SEND");
    LogEntry(name, url);
    ResetFileProvider();

    TvnHttpRequest request;
    if (!TokenRequest(name, url, accessCode, password, request))
        return TVN_FS_FAILED;
    DispatchParams params;
    // The slots matter: context1 comes back as the folder path of _LIST_PARSER, context2 as the
    // access code of OnListRecvFailed. Swapped, they would file records under the wrong folder and
    // clear the wrong token.
    params.context1 = path;
    params.context2 = accessCode;
    params.internalCallback = internalCallback;
    params.externalCallback = externalCallback;
    return ListSend(request, std::move(params));
}

// Either source counts: an HTTP 200 whose body says statusCode 401 arrives as httpStatus 200 and
// parseResult 401, and drops the token too.
void CTvnFsTheaterApi::OnListRecvFailed(int httpStatus, int parseResult, const QString& accessCode)
{
    // A refused token is forgotten before the view hears of the failure, so its
    // next listing fetches a new one.
    if (httpStatus == 401 || parseResult == 401)
        ForgetToken("_LIST_RECV", accessCode, false);
}

int CTvnFsTheaterApi::_LIST_PARSER(const QString& path, const QString&, const QString&, const QString& text,
                                   CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    return ParseList(path, text.toUtf8(), *provider);
}

int CTvnFsTheaterApi::ParseListBytes(const QString& path, const QString&, const QString&, const QByteArray& reply,
                                     CTvnFileProvider* provider)
{
    return provider ? ParseList(path, reply, *provider) : TVN_FS_FAILED;
}

// All listing paths of this class meet here. The status check is passed in as a callback, so a
// refusal in the body comes back as the parse result.
int CTvnFsTheaterApi::ParseList(const QString& path, const QByteArray& reply, CTvnFileProvider& provider)
{
    return TvnFsListParsers::ParseTheaterList(path, reply, provider,
                                              [this](const Json::Value& root) { return CheckStatusCode(root); });
}

// Unreadable JSON gives TVN_FS_FAILED, which is not 401, so it does not trigger a second attempt.
int CTvnFsTheaterApi::ParseStatusCode(const QString& text)
{
    Json::Value root;
    QString error;
    if (!TvnJson::Parse(Utils::Utf16ToUtf8(text), root, error)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFsTheaterApi::ParseStatusCode(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return TVN_FS_FAILED;
    }
    return CheckStatusCode(root);
}

int CTvnFsTheaterApi::SendOperation(const char* operation, const QString& url, const QString& accessCode,
                                    const QString& password, std::initializer_list<int> success)
{
    const QString name = logName(operation);
    LogEntry(name, url);
    for (int attempt = 0; attempt < 2; ++attempt) {
        TvnHttpRequest request;
        if (!TokenRequest(name, url, accessCode, password, request))
            return TVN_FS_FAILED;
        TvnHttpResponse response;
        const int status = SendBlocking(request, response);
        // Copied before the transport check, so the cause survives the early return; a second
        // attempt overwrites it.
        m_localFailure = response.localFailure;
        if (response.transportFailed)
            return TVN_FS_FAILED;
        int result = status;
        // HTTP 200 with statusCode 401 gives result 401 and a retry on the first pass. HTTP 403 is
        // logged and returned at once. HTTP 401 skips both branches on the first pass and is
        // logged and returned on the second.
        if (IsOneOf(status, success)) {
            // A 204 carries no body by definition: the operation is done.
            result = status == 204 ? TVN_FS_OK : ParseStatusCode(response.text);
        } else if (status != 401 || attempt > 0) {
            LogFailedStatus(name, status, response.allHeaders);
            return status;
        }
        if (result != 401 || attempt > 0)
            return result;
        ForgetToken(operation, accessCode, true);
    }
    return TVN_FS_FAILED; // not reached: the second attempt always returns
}

int CTvnFsTheaterApi::_GET_PROPERTY(const QString& accessCode, const QString& password, CTvnBaseInfo* info)
{
    // The base class does the request; its local failure can be read only afterwards.
    const int result = CTvnTheaterApiBase::_GET_PROPERTY(accessCode, password, info);
    m_localFailure = PropertyLocalFailure();
    return result;
}

int CTvnFsTheaterApi::_CREATE(const QString& path, const QString& accessCode, const QString& password)
{
    // 204 is not accepted here, so it would be logged and returned as a failed status.
    return SendOperation("_CREATE", CreateUrlPrefix() + path, accessCode, password, {200, 201});
}

int CTvnFsTheaterApi::_DELETE(const QString& path, const QString& accessCode, const QString& password, bool)
{
    return SendOperation("_DELETE", DeleteUrlPrefix() + path, accessCode, password, {200, 204, 207});
}

int CTvnFsTheaterApi::_COPY(const QString& source, const QString& destination, const QString& accessCode,
                            const QString& password)
{
    // Both paths are pasted in raw: an unescaped "&" in `source` would end srcpath early and start
    // another parameter.
    return SendOperation("_COPY", CopyUrlPrefix() + source + QStringLiteral("&destpath=") + destination, accessCode,
                         password, {200, 201, 204, 207});
}

int CTvnFsTheaterApi::_MOVE(const QString& source, const QString& destination, const QString& accessCode,
                            const QString& password)
{
    return SendOperation("_MOVE", MoveUrlPrefix() + source + QStringLiteral("&destpath=") + destination, accessCode,
                         password, {200, 201, 204, 207});
}
