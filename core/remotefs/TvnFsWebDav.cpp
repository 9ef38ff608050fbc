/*
 * Speaks WebDAV to full addresses: PROPFIND for listings, MKCOL, DELETE, COPY and MOVE for
 * changes. Listing requests come from ListRequest, and their replies are read against the listed
 * address, either piece by piece by the stream from NewListStream or as a whole by ParseReply.
 * Changes end in SendOperation, which looks inside a 207 reply because an overall success can hide
 * a member that failed. A trailing "/" on the address is what marks a folder, and it decides how
 * deep a listing, delete or copy reaches.
 */
#include "core/remotefs/TvnFsWebDav.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFsBackEndSupport.h"
#include "core/remotefs/TvnFsListParsers.h"
#include "core/remotefs/TvnFsListFilter.h"
#include "platform/HttpRequest.h"
#include "platform/TextCodec.h"

#include <cstring>

#include <memory>

using namespace TvnFsBackEndSupport;

namespace {

const QString kClass = QStringLiteral("CTvnFsWebDav");

QString logName(const char* operation)
{
    return kClass + QStringLiteral("::") + QLatin1String(operation);
}

// Purely a test of the text: ".../a" counts as a file even if the server holds a folder there, so
// callers must keep the final slash on folders.
bool namesFolder(const QString& url)
{
    return url.endsWith(QLatin1Char('/'));
}

// The part common to all requests. It adds no headers and logs nothing; both are left to the
// callers.
TvnHttpRequest davRequest(const char* operation, const char* method, const QString& url, const QString& login,
                          const QString& password)
{
    TvnHttpRequest request;
    request.logName = logName(operation);
    request.method = QLatin1String(method);
    request.url = url;
    request.credentials = std::make_pair(login, password);
    return request;
}

// The charset a Content-Type names (empty: the document's own declaration).
QByteArray replyCharset(const QString& contentType)
{
    return platform::TextCodec::charsetOf(contentType.toUtf8());
}

} // namespace

// A server answers for the properties named here. The listing parser skips a response without
// getlastmodified or resourcetype, so dropping either from this text would empty the listings.
const QString CTvnFsWebDav::PROPFIND_BODY = QStringLiteral(
    "<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop>"
    "<D:getcontentlength/><D:getcontenttype/><D:getlastmodified/><D:executable/><D:resourcetype/>"
    "</D:prop></D:propfind>");

CTvnFsWebDav::CTvnFsWebDav()
    : CTvnFileSystemInterface(kClass, TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML)
{
    BindSharedProviders(this, this, this, this);
}

CTvnFsWebDav::~CTvnFsWebDav() = default;

TvnHttpRequest CTvnFsWebDav::ListRequest(const char* operation, const QString& url, const QString& login,
                                         const QString& password)
{
    TvnHttpRequest request = davRequest(operation, "PROPFIND", url, login, password);
    LogEntry(request.logName, url);
    // Emptied before anything is sent, so a failed transfer does not leave the previous folder's
    // records.
    ResetFileProvider();
    // Depth 1 asks for the folder and its direct children, 0 for the resource alone. Without the
    // header a server may take the request as one for the whole tree.
    request.headers.emplace_back(QStringLiteral("Depth"), namesFolder(url) ? QStringLiteral("1") : QStringLiteral("0"));
    return request;
}

// The address is handed on both to the whole-reply parser and as the last argument, since reading
// a listing needs it to tell the folder itself from its children.
int CTvnFsWebDav::_LIST(const QString& url, const QString& login, const QString& password,
                        ITvnFsRequestInternalCallback* internalCallback)
{
    // The reply is read while it arrives (NewListStream) and never kept whole.
    return ListSync(
        ListRequest("_LIST", url, login, password), PROPFIND_BODY.toUtf8(), internalCallback,
        [this, &url](const platform::HttpRequest& reply) { return ParseReply(url, reply, this); }, false, url);
}

int CTvnFsWebDav::_LIST_SEND(const QString& url, const QString& login, const QString& password,
                             ITvnFsRequestInternalCallback* internalCallback,
                             ITvnFsRequestExternalCallback* externalCallback)
{
    const TvnHttpRequest request = ListRequest("_LIST_SEND", url, login, password);
    DispatchParams params;
    params.context1 = url; // the listed address, which the reply is judged against
    params.internalCallback = internalCallback;
    params.externalCallback = externalCallback;
    return ListSend(request, std::move(params), PROPFIND_BODY.toUtf8());
}

int CTvnFsWebDav::_LIST_PARSER(const QString& url, const QString&, const QString&, const QString& text,
                               CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    // Text has already been decoded, so it is read as UTF-8 whatever charset the XML declares.
    return TvnFsListParsers::ParseWebDavList(url, text, *provider);
}

// The caller owns the stream. It holds the state of one reply, so each listing needs its own.
std::unique_ptr<TvnFsListParsers::WebDavListStream> CTvnFsWebDav::NewListStream(const QString& url)
{
    return std::make_unique<TvnFsListParsers::WebDavListStream>(url);
}

int CTvnFsWebDav::ParseListBytes(const QString& url, const QString&, const QString&, const QByteArray& reply,
                                 CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    // Bare bytes come without a Content-Type, so the empty charset leaves the choice to the
    // document's own declaration.
    return TvnFsListParsers::ParseWebDavList(url, reply.constData(), reply.size(), QByteArray(), *provider);
}

int CTvnFsWebDav::ParseListReply(const QString& url, const QString&, const QString&, const platform::HttpRequest& reply,
                                 CTvnFileProvider* provider)
{
    return ParseReply(url, reply, provider);
}

int CTvnFsWebDav::ParseReply(const QString& url, const platform::HttpRequest& reply, CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    // Straight from the bytes, in the charset the reply names.
    const QByteArray body = reply.responseBody();
    // `body` is a named local because the parser gets only a pointer and a length, which must stay
    // valid through the call. A charset in the Content-Type wins over the XML declaration; without
    // one the declaration decides.
    return TvnFsListParsers::ParseWebDavList(url, body.constData(), body.size(), replyCharset(reply.getResponseHeader(QStringLiteral("Content-Type"))),
                                             *provider);
}

int CTvnFsWebDav::SendOperation(const char* operation, const char* method, const QString& url,
                                const HeaderList& headers, const QString& login, const QString& password,
                                std::initializer_list<int> success)
{
    TvnHttpRequest request = davRequest(operation, method, url, login, password);
    // This replaces the whole header list, which loses nothing because davRequest leaves it empty.
    request.headers = headers;
    TvnHttpResponse response;
    const int result = JudgeBlocking(request, response, success);
    m_localFailure = response.localFailure;
    // Only an accepted 207 goes on to the member check. MKCOL is left out, as MultiStatusResult
    // reads replies to DELETE, COPY and MOVE.
    if (result != TVN_FS_OK || response.status != TVN_FS_MULTI_STATUS || std::strcmp(method, "MKCOL") == 0)
        return result;
    // A multistatus reply tells each member's outcome: the first failure is the result.
    QString failedHref;
    // With members at 204 and 423 this gives 423 and the href of the second; with all members in
    // the 2xx range, or an empty body, it gives 200.
    const int members = TvnFsListParsers::MultiStatusResult(response.body, replyCharset(response.header(QStringLiteral("Content-Type"))),
                                                            failedHref);
    // The href is filled in last: an escape in it such as %2F would be taken for place marker 2 by
    // a later arg call.
    if (members == TVN_FS_FAILED)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1(): the multistatus reply can't be read.").arg(request.logName));
    else if (members != TVN_FS_OK)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1(): failed with status: \"%2\" for \"%3\" in the multistatus reply")
                                       .arg(request.logName)
                                       .arg(members)
                                       .arg(TvnFsListFilter::ForLog(failedHref)));
    return members;
}

int CTvnFsWebDav::_CREATE(const QString& url, const QString& login, const QString& password)
{
    // Logged here because SendOperation writes no entry line in this class.
    LogEntry(logName("_CREATE"), url);
    return SendOperation("_CREATE", "MKCOL", url, {}, login, password, {200, 201});
}

int CTvnFsWebDav::_DELETE(const QString& url, const QString& login, const QString& password, bool)
{
    LogEntry(logName("_DELETE"), url);
    // A folder is deleted with all it holds, so its depth is infinity; a file gets 0. The last
    // flag of the method is not read.
    const HeaderList headers{{QStringLiteral("Depth"), namesFolder(url) ? QStringLiteral("infinity") : QStringLiteral("0")}};
    return SendOperation("_DELETE", "DELETE", url, headers, login, password, {200, 204, 207});
}

int CTvnFsWebDav::CopyOrMove(const char* operation, const char* method, const QString& source,
                             const QString& destination, const QString& login, const QString& password)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...")
                                  .arg(logName(operation), source, destination));
    // Equal addresses count as done and nothing is sent, whereas the server-API back end answers
    // the same case with a failure.
    if (source == destination)
        return TVN_FS_OK;
    // A MOVE carries no Depth: it always moves the whole resource, and servers that
    // follow RFC 4918 refuse any other depth than infinity on it.
    HeaderList headers;
    // Copying ".../a/" sends Depth infinity, copying ".../a" sends 0, and a MOVE goes out with
    // just the two headers below.
    if (std::strcmp(method, "MOVE") != 0)
        headers.emplace_back(QStringLiteral("Depth"), namesFolder(source) ? QStringLiteral("infinity") : QStringLiteral("0"));
    // T lets the server replace whatever stands at the destination, so any question to the user
    // about overwriting must come before this call.
    headers.emplace_back(QStringLiteral("Overwrite"), QStringLiteral("T"));
    // Sent as given, so it must already be a complete, encoded address.
    headers.emplace_back(QStringLiteral("Destination"), destination);
    return SendOperation(operation, method, source, headers, login, password, {200, 201, 204, 207});
}

int CTvnFsWebDav::_COPY(const QString& source, const QString& destination, const QString& login,
                        const QString& password)
{
    return CopyOrMove("_COPY", "COPY", source, destination, login, password);
}

int CTvnFsWebDav::_MOVE(const QString& source, const QString& destination, const QString& login,
                        const QString& password)
{
    // The method text also steers CopyOrMove, which compares it with "MOVE" to leave out the
    // Depth.
    return CopyOrMove("_MOVE", "MOVE", source, destination, login, password);
}

// Not offered; WebDAV also empties the shared history list here.
int CTvnFsWebDav::_CONFIG_GET_HISTORY_NUM(const QString& url, int& historyNum, const QString& login,
                                          const QString& password)
{
    ResetHistoryList();
    return CTvnFileSystemInterface::_CONFIG_GET_HISTORY_NUM(url, historyNum, login, password);
}

int CTvnFsWebDav::_CONFIG_SET_HISTORY_NUM(const QString& url, int historyNum, const QString& login,
                                          const QString& password)
{
    // The list is emptied here as well, before the base class gives the answer, so a caller must
    // not expect earlier history records to outlive this call.
    ResetHistoryList();
    return CTvnFileSystemInterface::_CONFIG_SET_HISTORY_NUM(url, historyNum, login, password);
}
