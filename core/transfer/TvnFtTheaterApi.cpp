/*
 * Moves files between local disk and a remote share over HTTPS, authorised by an access token
 * instead of a login header. The inherited whole-file and session helpers drive each transfer; the
 * code here supplies callbacks that fetch the token, build the request and, for some calls, ask
 * for a second attempt. One-shot transfers run in a single call, while sessions keep their request
 * in m_session and their access code in m_strAccessCode from open through read or write to close.
 * Because there is one such pair per object, an object serves one session at a time.
 */
#include "core/transfer/TvnFtTheaterApi.h"

#include "core/foundation/Network.h"
#include "core/foundation/shared/Utils.h"

namespace {

CTvnFileTransferInterface::OpNames names(const char* op, const char* progress = "Downloaded")
{
    // The full operation name fills the first two slots, so the entry line (op.op) and the error
    // lines (op.inner) show the same text.
    const QString operation = QStringLiteral("CTvnFtTheaterApi::") + QLatin1String(op);
    return {operation, operation, QStringLiteral("CTvnFtTheaterApi"), QStringLiteral("CWHXHttpFile::SendRequest()"),
            QLatin1String(progress)};
}

} // namespace

CTvnFtTheaterApi::CTvnFtTheaterApi() = default;

CTvnFtTheaterApi::~CTvnFtTheaterApi()
{
    // A session left open is closed with finish 0. The qualified name binds the call to this
    // class, as virtual dispatch could reach no further down during destruction anyway.
    if (m_session.request)
        CTvnFtTheaterApi::_SESSION_CLOSE(0);
}

QString CTvnFtTheaterApi::DownloadUrl()
{
    // The address ends in an open query value, so the path must be appended directly behind it.
    return QStringLiteral("https://%1/tvapi/theater/get/?path=").arg(CNetwork::DiskApiHost());
}

QString CTvnFtTheaterApi::UploadUrl()
{
    return QStringLiteral("https://%1/tvapi/theater/upLoad/").arg(CNetwork::DiskApiHost());
}

// Returns an empty string as the one sign of failure. Both openers test for it before they open a
// request, so no request goes out without a token.
QString CTvnFtTheaterApi::Token(const QString& op, const QString& accessCode, const QString& password)
{
    QString token;
    GetAccessTokenForAccessCode(accessCode, password, token);
    // A token that would break the header or the form line it travels in is no token.
    if (token.contains(QLatin1Char('\r')) || token.contains(QLatin1Char('\n')) || token.contains(QChar(0)))
        token.clear();
    // No token for a thread whose stop came is that stop, no failure.
    if (token.isEmpty())
        CNetwork::LogFailedCall(QStringLiteral("%1(): CTvnTheaterApiBase::GetAccessTokenForAccessCode() failed!").arg(op));
    return token;
}

// Overwrites the stored token with an empty one, so the opener's next Token() call has to obtain a
// new one. It returns true unconditionally; limiting the number of attempts is left to the caller.
bool CTvnFtTheaterApi::RetryWithNewToken(const QString& op, const QString& accessCode)
{
    LogError(QStringLiteral("%1(): Authentication error. Retry with new access token...").arg(op));
    SetAccessTokenForAccessCode(accessCode, QString());
    return true;
}

QString CTvnFtTheaterApi::CookieHeader(const QString& token)
{
    // The line carries its own CRLF, which lets OpenUpload append Content-Type straight after it.
    return QStringLiteral("%1: %2\r\n").arg(TVN_THEATER_API_TOKEN_COOKIE_HDR, TokenCookieValue(token));
}

// Runs as the open callback and fetches the token inside it, not before it. That is what lets a
// repeated attempt pick up the new token after RetryWithNewToken() has dropped the old one.
int CTvnFtTheaterApi::OpenDownload(SessionState& state, const OpNames& op, const Target& target, const QString& verb,
                                   const QString& accessCode, const QString& password)
{
    const QString token = Token(op.inner, accessCode, password);
    // What the token's request met is the operation's.
    if (token.isEmpty())
        return KeepFailure(TVN_FT_FAILED, TokenLocalFailure());
    OpenRequest(state, target, verb, target.object, QString(), QString(), false, CookieHeader(token));
    return 0;
}

int CTvnFtTheaterApi::Download(const OpNames& op, const QString& path, const QString& destination,
                               const QString& accessCode, const QString& password, int checkOnly)
{
    Target target;
    if (!SplitOrLog(op, DownloadUrl() + Utils::UrlSafe(path), target))
        return TVN_FT_FAILED;
    // Any nonzero checkOnly asks with HEAD, so the reply brings headers and no file content.
    const QString verb = checkOnly ? QStringLiteral("HEAD") : QStringLiteral("GET");
    // The callbacks capture locals and parameters by reference, so they are valid only until this
    // call returns.
    return WholeFileDownload(
        op, destination, checkOnly != 0,
        [&](SessionState& state) { return OpenDownload(state, op, target, verb, accessCode, password); },
        [&] { return RetryWithNewToken(op.inner, accessCode); });
}

int CTvnFtTheaterApi::_DOWNLOAD(const QString& source, const QString& destination, const QString& accessCode,
                                const QString& password, int checkOnly)
{
    const OpNames op = names("_DOWNLOAD");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, source, destination));
    return Download(op, source, destination, accessCode, password, checkOnly);
}

// Returns 0 when the upload may go ahead; callers treat any other value as a refusal and pass it
// on. It needs no token, so a bad path costs no token request.
int CTvnFtTheaterApi::PrepareUpload(const OpNames& op, const QString& path, Target& target, QString& fileName,
                                    QString& folder)
{
    if (!SplitOrLog(op, UploadUrl(), target))
        return TVN_FT_FAILED;
    // The path splits into the folder (with its '/') and the name; a path that does
    // not, or names the form cannot carry, are refused before anything is sent.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return TVN_FT_FAILED;
    // For "/docs/a.txt" slash is 5, giving the folder "/docs/" and the name "a.txt"; "/a.txt"
    // gives "/" and "a.txt". "/docs/" leaves the name empty and is refused below, and "a.txt" has
    // already failed for want of a slash.
    folder = path.left(slash + 1);
    fileName = path.mid(slash + 1);
    if (fileName.isEmpty() || !FormSafe(fileName, folder))
        return TVN_FT_FAILED;
    return 0;
}

int CTvnFtTheaterApi::OpenUpload(SessionState& state, const OpNames& op, const Target& target,
                                 const QString& accessCode, const QString& password, const QString& fileName,
                                 const QString& folder, const QDateTime* modified)
{
    const QString token = Token(op.inner, accessCode, password);
    // What the token's request met is the operation's.
    if (token.isEmpty())
        return KeepFailure(TVN_FT_FAILED, TokenLocalFailure());
    // The same boundary must appear in the Content-Type header and in each form part, or the
    // server cannot split the body. A repeated attempt makes its own and rebuilds head and tail
    // with it.
    const QString boundary = MakeBoundary();
    OpenRequest(state, target, QStringLiteral("POST"), target.object, QString(), QString(), false,
                CookieHeader(token)
                    + QStringLiteral("Content-Type: multipart/form-data; boundary=%1\r\n").arg(boundary));
    // The fields below are appended, and without a timestamp nothing else would reset the text. A
    // state used before would otherwise keep the earlier form, with its old token and boundary, in
    // front of the new one.
    state.head.clear();
    if (modified)
        state.head = FormField(boundary, QStringLiteral("timestamp"), FormTimestamp(*modified));
    state.head += FormField(boundary, QStringLiteral("token"), token);
    state.head += FormField(boundary, QStringLiteral("path"), folder);
    // This must be the last piece of the head, because the file's bytes follow it directly and the
    // tail then closes the form.
    state.head += FormFileHead(boundary, fileName);
    state.tail = FormTail(boundary);
    return 0;
}

int CTvnFtTheaterApi::_UPLOAD(const QString& source, const QString& destination, const QString& accessCode,
                              const QString& password, const QDateTime* modified)
{
    const OpNames op = names("_UPLOAD", "Uploaded");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, source, destination));
    Target target;
    QString fileName, folder;
    if (const int refused = PrepareUpload(op, destination, target, fileName, folder))
        return refused;
    // The status callback hands the reply's status back unchanged, and the last one drops the
    // token for another attempt, which runs OpenUpload again with a new form.
    return WholeFileUpload(
        op, source,
        [&](SessionState& state) {
            return OpenUpload(state, op, target, accessCode, password, fileName, folder, modified);
        },
        [](int status, CWHXHttpFile&) { return status; },
        [&] { return RetryWithNewToken(op.inner, accessCode); });
}

int CTvnFtTheaterApi::_DOWNLOAD_SESSION_OPEN(const QString& source, const QString& accessCode,
                                             const QString& password, quint64* length)
{
    const OpNames op = names("_DOWNLOAD_SESSION_OPEN");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\" invoked...").arg(op.op, source));
    Target target;
    if (!SplitOrLog(op, DownloadUrl() + Utils::UrlSafe(source), target)) {
        // The caller's length is set to 0 on this early exit so that it never holds a stale value;
        // a null pointer is accepted.
        if (length)
            *length = 0;
        return TVN_FT_FAILED;
    }
    // Kept because _SESSION_CLOSE() receives no access code but needs one to drop a refused token.
    // It is stored only once the address has been split successfully.
    m_strAccessCode = accessCode;
    return DownloadSessionOpen(
        m_session, op,
        [&](SessionState& state) {
            return OpenDownload(state, op, target, QStringLiteral("GET"), accessCode, password);
        },
        [&] { return RetryWithNewToken(op.inner, accessCode); }, length);
}

int CTvnFtTheaterApi::_DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read)
{
    return DownloadSessionRead(m_session, names("_DOWNLOAD_SESSION_READ"), buffer, size, read);
}

int CTvnFtTheaterApi::_UPLOAD_SESSION_OPEN(const QString& destination, const QString& accessCode,
                                           const QString& password, quint64 size)
{
    const OpNames op = names("_UPLOAD_SESSION_OPEN", "Uploaded");
    LogEntry(QStringLiteral("%1() with dst arg: \"%2\" invoked...").arg(op.op, destination));
    Target target;
    QString fileName, folder;
    if (const int refused = PrepareUpload(op, destination, target, fileName, folder))
        return refused;
    m_strAccessCode = accessCode;
    // Unlike the download session, this passes no retry callback; a 401 is dealt with in
    // _SESSION_CLOSE(), which drops the token so that a later open gets a new one. The null time
    // leaves the timestamp field out of the form.
    return UploadSessionOpen(
        m_session, op,
        [&](SessionState& state) {
            return OpenUpload(state, op, target, accessCode, password, fileName, folder, nullptr);
        },
        size);
}

int CTvnFtTheaterApi::_UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written)
{
    return UploadSessionWrite(m_session, names("_UPLOAD_SESSION_WRITE", "Uploaded"), data, length, written);
}

int CTvnFtTheaterApi::_SESSION_CLOSE(int finish)
{
    // The code is copied before the member is cleared, since the callback below still needs it
    // while the object already holds no code for a next session.
    const QString accessCode = m_strAccessCode;
    m_strAccessCode.clear();
    return SessionClose(m_session, names("_SESSION_CLOSE"), finish, [&](int status, CWHXHttpFile&) {
        // The token is dropped but nothing is sent again, and the 401 still goes back to the
        // caller, who has to repeat the upload.
        if (status == 401) {
            LogError(QStringLiteral("CTvnFtTheaterApi::_SESSION_CLOSE(): Authentication error. Clear current access token..."));
            SetAccessTokenForAccessCode(accessCode, QString());
        }
        return status;
    });
}

// Runs a complete download session through the three callbacks, so it occupies m_session and
// m_strAccessCode and must not be mixed with another open session. The qualified calls keep to
// this class's own methods even if a subclass overrides them.
std::unique_ptr<CBitmap> CTvnFtTheaterApi::_GET_THUMBNAIL(const QString& address, const QString& accessCode,
                                                          const QString& password, int cx, int cy)
{
    return FetchThumbnail({
        [&](quint64* length) { return CTvnFtTheaterApi::_DOWNLOAD_SESSION_OPEN(address, accessCode, password, length); },
        [&](void* buffer, quint32 size, quint32* read) {
            return CTvnFtTheaterApi::_DOWNLOAD_SESSION_READ(buffer, size, read);
        },
        [&] { return CTvnFtTheaterApi::_SESSION_CLOSE(0); },
    }, cx, cy);
}

// Refuses every call with TVN_FT_FAILED after logging it; the arguments are ignored and no request
// is made.
int CTvnFtTheaterApi::_HISTORY_DOWNLOAD(const QString&, const QString&, const QString&, const QString&,
                                        const QString&)
{
    LogEntry(QStringLiteral("CTvnFtTheaterApi::_HISTORY_DOWNLOAD() invoked..."));
    return TVN_FT_FAILED;
}
