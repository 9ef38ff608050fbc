/*
 * Carries files to and from a WebDAV server with GET and PUT, and asks the server about existence
 * and size with PROPFIND. The questions run through serverRequest and CNetwork, while file bodies
 * go through the inherited transfer routines. Each upload is split, probed and then sent by
 * OpenPut, with MapPutReply giving the verdict. Downloads also supply StoredSizeCheck, which
 * compares an encoded reply's length with the listed size. Session calls share m_session and must
 * run as open, read or write, close.
 */
#include "core/transfer/TvnFtWebDav.h"

#include "core/foundation/Network.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFsListParsers.h"
#include "core/remotefs/TvnFsWebDav.h"

namespace {

// The class prefix of the inner name can differ from that of the operation: uploadNames("_UPLOAD")
// gives "CTvnFtWebDav::_UPLOAD" as operation and "CCTvnFtWebDav::_UPLOAD" as inner name.
CTvnFileTransferInterface::OpNames names(const char* op, const char* innerClass = "CTvnFtWebDav",
                                         const char* progress = "Downloaded")
{
    const QString operation = QLatin1String(op);
    return {QStringLiteral("CTvnFtWebDav::") + operation, QLatin1String(innerClass) + QStringLiteral("::") + operation,
            QStringLiteral("CTvnFtWebDav"), QStringLiteral("CHttpFile::SendRequest()"), QLatin1String(progress)};
}

// A request to the URL's own server with Basic credentials, logged as `logName`:
// answered 200 to 299.
TvnHttpRequest serverRequest(const QString& logName, const QString& method, const QString& url, const QString& login,
                             const QString& password, const QString& body,
                             std::vector<std::pair<QString, QString>> headers)
{
    TvnHttpRequest request;
    request.logName = logName;
    request.method = method;
    request.url = url;
    request.entryArg = url;
    request.credentials = std::make_pair(login, password);
    request.body = body;
    request.headers = std::move(headers);
    // The header is set in advance, so the first request already carries the credentials and needs
    // no 401 challenge. It is added after the caller's own headers, which are kept.
    request.headers.emplace_back(QStringLiteral("Authorization"), CTvnBaseInterface::BasicAuthorizationValue(login, password));
    request.acceptFrom = 200;
    request.acceptTo = 299;
    return request;
}

// Upload lines of this class carry a doubled prefix in the log.
CTvnFileTransferInterface::OpNames uploadNames(const char* op)
{
    return names(op, "CCTvnFtWebDav", "Uploaded");
}

} // namespace

CTvnFtWebDav::CTvnFtWebDav() = default;

CTvnFtWebDav::~CTvnFtWebDav()
{
    // Finish 0 ends a session the caller left open, while m_session still exists.
    if (m_session.request)
        CTvnFtWebDav::_SESSION_CLOSE(0);
}

// Folds AskServer's answer into two values: 404, 401 and a timeout all become TVN_FT_FAILED. A
// caller that must tell a local fault from a server's "no" has to pass `local`.
int CTvnFtWebDav::AskExistence(const QString& logName, const QString& method, const QString& url, const QString& login,
                               const QString& password, const QString& body,
                               std::vector<std::pair<QString, QString>> headers, platform::LocalFailure* local)
{
    return AskServer(logName, method, url, login, password, body, std::move(headers), local) == TVN_FT_OK
               ? TVN_FT_OK
               : TVN_FT_FAILED;
}

int CTvnFtWebDav::AskServer(const QString& logName, const QString& method, const QString& url, const QString& login,
                            const QString& password, const QString& body,
                            std::vector<std::pair<QString, QString>> headers, platform::LocalFailure* local)
{
    TvnHttpRequest request = serverRequest(logName, method, url, login, password, body, std::move(headers));
    // A question about one resource gets the short probe limit, so a silent server can't hold the
    // caller as long as a transfer might.
    request.totalTimeoutMs = CNetwork::HTTP_PROBE_TIMEOUT;
    request.expectedFailure = 404; // "not there" is one of the two answers asked for
    TvnHttpResponse response;
    const int status = CNetwork::SendRequest(request, response);
    // Filled in before the status is judged, so the caller gets it on success and on failure.
    if (local)
        *local = response.localFailure;
    if (status == 200 || status == 207)
        return TVN_FT_OK;
    // A status counts as the server's own only from 100 to 11999 and without a transport failure.
    // So 404 stays 404, and 12000 or 0 becomes TVN_FT_FAILED. A 204 comes back as 204, not as
    // TVN_FT_OK, although the request accepts it.
    return response.transportFailed || status < 100 || status >= 12000 ? TVN_FT_FAILED : status;
}

// `size` is written only when the result is true; on false the caller's value is untouched.
bool CTvnFtWebDav::ListedSize(const QString& url, const QString& login, const QString& password, quint64& size)
{
    // Depth 0 limits the answer to the resource itself, so a folder's URL doesn't bring the
    // listing of its contents.
    TvnHttpRequest request =
        serverRequest(QStringLiteral("CTvnFtWebDav::ListedSize"), QStringLiteral("PROPFIND"), url, login, password,
                      CTvnFsWebDav::PROPFIND_BODY, {{QStringLiteral("Depth"), QStringLiteral("0")}});
    // The reply is held in memory as text, so its length is capped.
    request.replyLimit = CNetwork::ListingReplyLimit();
    request.totalTimeoutMs = CNetwork::HTTP_PROBE_TIMEOUT;
    TvnHttpResponse response;
    const int status = CNetwork::SendRequest(request, response);
    CTvnFileProvider listed;
    // The body is parsed only after a 200 or 207, since an error page would hold no listing.
    if ((status != 200 && status != 207) || TvnFsListParsers::ParseWebDavList(url, response.text, listed) != 200)
        return false;
    // The first entry that is not a directory gives the size. A URL that names a folder yields
    // only a directory entry and ends in false.
    for (int i = 0; i < listed.GetFileCount(); ++i) {
        const CTvnFile* file = listed.GetFileAt(i);
        if (!file->getIsDirectory()) {
            size = file->getContentLen();
            return true;
        }
    }
    return false;
}

CTvnFileTransferInterface::EncodedBodyCheck CTvnFtWebDav::StoredSizeCheck(const OpNames& op, const QString& url,
                                                                          const QString& login, const QString& password)
{
    // The values are captured by copy because the check is run after this function has returned.
    // The PROPFIND is sent only when the check is called, so building it costs no request.
    return [op, url, login, password](quint64 announced) {
        quint64 listed = 0;
        // A stored .gz file announced with 5000 bytes and listed with 5000 passes. If the list
        // says 20000, or the size can't be had, the reply is refused, because its bytes may not be
        // those of the file.
        if (ListedSize(url, login, password, listed) && listed == announced)
            return true;
        LogError(QStringLiteral("%1(): a reply with a Content-Encoding whose length is not the file's size").arg(op.inner));
        return false;
    };
}

int CTvnFtWebDav::_EXIST(const QString& url, const QString& login, const QString& password)
{
    // Not the base's Disk web-API lookup: this login belongs to the URL's server.
    platform::LocalFailure local;
    const int status = AskExistence(QStringLiteral("CTvnFtWebDav::_EXIST"), QStringLiteral("PROPFIND"), url, login,
                                    password, CTvnFsWebDav::PROPFIND_BODY,
                                    {{QStringLiteral("Depth"), QStringLiteral("0")}}, &local);
    // The status is 200 or 400 only; the local failure goes along with it so that the cause isn't
    // lost.
    return KeepFailure(status, local);
}

// The 207 test must precede the range test, or a partly failed PUT would count as stored. A 201 or
// 204 becomes TVN_FT_OK and 423 stays 423.
int CTvnFtWebDav::MapPutReply(const OpNames& op, int status, CWHXHttpFile& reply)
{
    // A 207 names each member's outcome: the first failure is the result, and one
    // that can't be read confirms nothing.
    if (status == 207) {
        const int members = UploadMultiStatus(op, reply);
        return members == -1 ? TVN_FT_NETWORK_ERROR : members;
    }
    return status >= 200 && status < 300 ? TVN_FT_OK : status;
}

int CTvnFtWebDav::OpenPut(SessionState& state, const Target& target, const QString& login, const QString& password)
{
    // The path goes out as it was split, since the address is already encoded; encoding it again
    // would turn "%20" into "%2520". No form is put around the bytes.
    OpenRequest(state, target, QStringLiteral("PUT"), target.object, login, password, true);
    return 0;
}

int CTvnFtWebDav::_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                            const QString& password, int checkOnly)
{
    const OpNames op = names("_DOWNLOAD");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, source, destination));
    // The size check asks about the same source with the same login, so both answers concern one
    // file.
    return PlainDownload(op, source, destination, login, password, checkOnly,
                         StoredSizeCheck(op, source, login, password));
}

int CTvnFtWebDav::_UPLOAD(const QString& source, const QString& destination, const QString& login,
                          const QString& password, const QDateTime*)
{
    const OpNames op = uploadNames("_UPLOAD");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, source, destination));
    Target target;
    // A malformed address is refused and logged before the server is contacted.
    if (!SplitOrLog(op, destination, target))
        return TVN_FT_FAILED;
    // Any result but 0 ends the upload before a byte of the file is sent.
    if (const int refused = ProbeUpload(op.inner, destination, login, password))
        return refused;
    // The lambdas refer to locals, among them the split target, and so must not be kept beyond
    // this call.
    return WholeFileUpload(
        op, source,
        [&](SessionState& state) { return OpenPut(state, target, login, password); },
        [&op](int status, CWHXHttpFile& reply) { return MapPutReply(op, status, reply); }, {});
}

int CTvnFtWebDav::_DOWNLOAD_SESSION_OPEN(const QString& source, const QString& login, const QString& password,
                                         quint64* length)
{
    const OpNames op = names("_DOWNLOAD_SESSION_OPEN");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\" invoked...").arg(op.op, source));
    return PlainDownloadSessionOpen(m_session, op, source, login, password, length,
                                    StoredSizeCheck(op, source, login, password));
}

int CTvnFtWebDav::_DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read)
{
    return DownloadSessionRead(m_session, names("_DOWNLOAD_SESSION_READ"), buffer, size, read);
}

int CTvnFtWebDav::_UPLOAD_SESSION_OPEN(const QString& destination, const QString& login, const QString& password,
                                       quint64 size)
{
    const OpNames op = names("_UPLOAD_SESSION_OPEN");
    LogEntry(QStringLiteral("%1() with dst arg: \"%2\" invoked...").arg(op.op, destination));
    Target target;
    if (!SplitOrLog(op, destination, target))
        return TVN_FT_FAILED;
    // The doubled prefix is spelled out for the probe's log lines alone; `op` keeps the single
    // one.
    if (const int refused = ProbeUpload(QStringLiteral("CCTvnFtWebDav::_UPLOAD_SESSION_OPEN"), destination, login, password))
        return refused;
    return UploadSessionOpen(
        m_session, op,
        [&](SessionState& state) { return OpenPut(state, target, login, password); }, size);
}

int CTvnFtWebDav::_UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written)
{
    return UploadSessionWrite(m_session, uploadNames("_UPLOAD_SESSION_WRITE"), data, length, written);
}

int CTvnFtWebDav::_SESSION_CLOSE(int finish)
{
    const OpNames op = names("_SESSION_CLOSE");
    // The answer to a PUT is known only once the body is complete, so a session upload learns
    // here, not from its writes, whether the file was stored.
    return SessionClose(m_session, op, finish,
                        [&op](int status, CWHXHttpFile& reply) { return MapPutReply(op, status, reply); });
}

std::unique_ptr<CBitmap> CTvnFtWebDav::_GET_THUMBNAIL(const QString& url, const QString& login,
                                                      const QString& password, int cx, int cy)
{
    // Opening, reading and closing all work on m_session, so a caller's own session must be closed
    // first. The close uses finish 0, as for an abandoned session.
    return FetchThumbnail({
        [&](quint64* length) { return CTvnFtWebDav::_DOWNLOAD_SESSION_OPEN(url, login, password, length); },
        [&](void* buffer, quint32 size, quint32* read) { return CTvnFtWebDav::_DOWNLOAD_SESSION_READ(buffer, size, read); },
        [&] { return CTvnFtWebDav::_SESSION_CLOSE(0); },
    }, cx, cy);
}

int CTvnFtWebDav::_HISTORY_DOWNLOAD(const QString&, const QString&, const QString&, const QString&, const QString&)
{
    LogEntry(QStringLiteral("CTvnFtWebDav::_HISTORY_DOWNLOAD() invoked..."));
    return TVN_FT_FAILED;
}
