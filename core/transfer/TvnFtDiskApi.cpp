/*
 * Talks to the Disk web API over HTTP for whole-file downloads, length probes, streamed reads and
 * thumbnails. A current-version download takes two requests: the first obtains a numeric file key,
 * the second sends that key back with a start position, which is what makes resuming possible.
 * _DOWNLOAD and the length probe use a local SessionState, while the streamed open, read and close
 * calls share m_session and must run in that order. Opening a download session also drops any
 * upload held in m_upload. Network failures surface as CWHXInternetException and are turned into
 * result codes here, with a bounded number of repeats.
 */
#include "core/transfer/TvnFtDiskApi.h"

#include "core/foundation/shared/Utils.h"
#include "core/foundation/shared/WHXClient.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/transfer/PartialFile.h"
#include "core/transfer/TvnFtDiskApiUpload.h"
#include "platform/VersionStamp.h"

#include <algorithm>
#include <vector>

namespace {

// Bundles the texts that the shared transfer code and the log lines use for one operation. The
// same qualified name serves as both `op` and `inner`, so `names("_DOWNLOAD")` logs as
// "CTvnFtDiskApi::_DOWNLOAD" in either place.
CTvnFileTransferInterface::OpNames names(const char* op, const char* progress = "Downloaded")
{
    const QString operation = QStringLiteral("CTvnFtDiskApi::") + QLatin1String(op);
    return {operation, operation, QStringLiteral("CTvnFtDiskApi"), QStringLiteral("CHttpFile::SendRequest()"),
            QLatin1String(progress)};
}

// Statuses after which a download request is sent again.
bool repeatable(int status)
{
    // The data loop of _DOWNLOAD does not ask this: it repeats after any status other than 200.
    // The history download, the length probe and the session opens do, so a 404 ends them at the
    // first answer while a 408 is tried again.
    return status == 408 || status == 500 || status == 900;
}

} // namespace

CTvnFtDiskApi::CTvnFtDiskApi() = default;

CTvnFtDiskApi::~CTvnFtDiskApi()
{
    // The qualified name fixes which override runs: during destruction a virtual call could not
    // reach a derived class anyway.
    CTvnFtDiskApi::_SESSION_CLOSE(0);
}

QString CTvnFtDiskApi::TVN_DISK_API_UPLOAD_EX()
{
    return CTvnDiskApiRequest::ApiOrigin() + QStringLiteral("/tvapi/upLoadExtension/");
}

// The argument must already contain a '?' with at least one parameter, because "&opesrc=" is
// appended as a further one: "get/?path=x" becomes "<origin>/tvapi/get/?path=x&opesrc=<computer
// name>".
QString CTvnFtDiskApi::ApiUrl(const QString& endpointAndQuery) const
{
    return CTvnDiskApiRequest::ApiOrigin() + QStringLiteral("/tvapi/") + endpointAndQuery
        + QStringLiteral("&opesrc=") + Utils::UrlSafe(GetEncodedComputerName());
}

// ---- the reply layout ----

QString CTvnFtDiskApi::QuickText(const QString& reply, const QString& key)
{
    // This is a text search, not a JSON parser. The marker needs exactly one space after the
    // colon, and the value ends at the next quote, even an escaped one. From `"filekey": "123"` it
    // takes 123; a missing key or closing quote gives a null string.
    const QString marker = QStringLiteral("\"%1\": \"").arg(key);
    const qsizetype from = reply.indexOf(marker);
    if (from < 0)
        return QString();
    const qsizetype start = from + marker.size();
    const qsizetype end = reply.indexOf(QLatin1Char('"'), start);
    return end < 0 ? QString() : reply.mid(start, end - start);
}

CTvnFtDiskApi::QuickReply CTvnFtDiskApi::QuickTest(const QString& reply)
{
    // Cuts values that stand without quotes, so the end mark depends on the place in the reply:
    // resultCode ends at a comma, statusCode at the line's end. `"resultCode": 0,` gives "0". With
    // a different layout the field comes back empty or with extra characters.
    const auto cut = [&reply](const char* key, QChar endMark) {
        const QString marker = QStringLiteral("\"%1\": ").arg(QLatin1String(key));
        const qsizetype from = reply.indexOf(marker);
        if (from < 0)
            return QString();
        const qsizetype start = from + marker.size();
        const qsizetype end = reply.indexOf(endMark, start);
        return end < 0 ? QString() : reply.mid(start, end - start);
    };
    return {cut("resultCode", QLatin1Char(',')), cut("statusCode", QLatin1Char('\n'))};
}

QString CTvnFtDiskApi::ReadReply(CWHXHttpFile& request)
{
    // At most REPLY_SIZE bytes are read, and the rest of a longer reply is ignored without an
    // error. The buffer starts uninitialized, so it must be cut to the bytes really read before it
    // is decoded.
    quint64 announced = 0;
    const bool known = ReplyLength(request, announced);
    QByteArray body(REPLY_SIZE, Qt::Uninitialized);
    const std::size_t n = request.Read(body.data(), std::size_t(body.size()));
    body.truncate(qsizetype(n));
    // A reply short of its length is a connection that broke, not the server's
    // word: what it says can't be read as a refusal. Without a length, the end
    // must be a clean one (a broken connection throws here).
    if (known && n < std::min<quint64>(announced, quint64(REPLY_SIZE)))
        throw CWHXInternetException(WHX_ERROR_CONNECTION_ERROR);
    if (!known && n < std::size_t(REPLY_SIZE)) {
        char more = 0;
        request.Read(&more, 1);
    }
    return QString::fromUtf8(body);
}

// ---- downloads ----

int CTvnFtDiskApi::RequestFileKey(SessionState& state, const OpNames& op, const Target& target,
                                  const QString& login, const QString& password, QString& fileKey, bool checkOnly)
{
    // Cleared first so that no failure path can leave the caller with a key from an earlier
    // request.
    fileKey.clear();
    // Only exceptions lead to another round. An HTTP status other than 200 or a refusal in the
    // reply is an answer from the server and returns at once. At most
    // RQST_RETRANSMISSION_MAX_COUNT + 1 requests are sent.
    for (int retries = 0;; ++retries) {
        try {
            OpenRequest(state, target, QStringLiteral("GET"), target.object, login, password, true);
            CWHXHttpFile& request = *state.request;
            const uint32_t status = SendWithoutBody(request);
            if (status != 200) {
                LogError(QStringLiteral("%1(): failed to send request with http status: %2").arg(op.inner).arg(status));
                state.DropRequest();
                return int(status);
            }
            const QString reply = ReadReply(request);
            const QuickReply codes = QuickTest(reply);
            // HTTP 200 alone does not mean success: the service puts its own verdict in the body,
            // so both codes have to be accepted before the reply is used.
            if (!codes.Accepted()) {
                LogError(QStringLiteral("%1() failed with resultCode: \"%2\" and statusCode: \"%3\"")
                             .arg(op.op, codes.resultCode, codes.statusCode));
                state.DropRequest();
                return TVN_FT_FAILED;
            }
            state.DropRequest();
            // A check needs only the server's acceptance, so a reply without a file key still
            // counts as success here.
            if (checkOnly)
                return TVN_FT_OK;
            fileKey = QuickText(reply, QStringLiteral("filekey"));
            // The key goes back into a query: only the digits the service hands out.
            const bool digits = std::all_of(fileKey.begin(), fileKey.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
            // Takes 1 to 64 ASCII digits. QChar::isDigit() also accepts digits of other scripts,
            // which is why the code point is tested against 128 as well. "12a4" is refused, and
            // the key is emptied before returning.
            if (fileKey.isEmpty() || !digits || fileKey.size() > 64) {
                fileKey.clear();
                LogEntry(QStringLiteral("%1(): failed to get filekey from server!").arg(op.inner));
                return TVN_FT_FAILED;
            }
            return TVN_FT_OK;
        } catch (const CWHXInternetException& error) {
            state.DropRequest();
            // A check makes one attempt only and reports TVN_FT_FAILED as its fallback, while a
            // real key request falls back to TVN_FT_NETWORK_ERROR and may go round again.
            const int result = FailureResult(op, error, checkOnly ? TVN_FT_FAILED : TVN_FT_NETWORK_ERROR);
            // (Trust anchors that refused answer the same to a second sending.)
            if (result == TVN_FT_ABORTED || checkOnly || retries >= RQST_RETRANSMISSION_MAX_COUNT
                || error.GetLocalFailure().IsFinal())
                return result;
            LogError(QStringLiteral("%1(): retransmitting request...").arg(op.inner));
        }
    }
}

// Gets the file key, decides from the partial's stamp whether its bytes can be continued, then
// requests data from that position until the body is complete. The partial becomes the destination
// only at the commit, so a failed transfer leaves its bytes for a later run.
int CTvnFtDiskApi::_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                             const QString& password, int checkOnly)
{
    const OpNames op = names("_DOWNLOAD");
    const QString url = ApiUrl(QStringLiteral("downLoadExtension/?path=") + Utils::UrlSafe(source));
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, url, destination));
    Target target;
    if (!SplitOrLog(op, url, target))
        return TVN_FT_FAILED;
    SessionState state;
    QString fileKey;
    // Returns before a partial is created, so a check does not touch the destination folder.
    if (checkOnly) {
        return RequestFileKey(state, op, target, login, password, fileKey, true);
    }

    // The partial beside the destination is the resume file: it keeps the file key
    // of the version whose bytes it holds.
    PartialFile part(destination, DestinationFolder());
    if (const int refused = OpenPartial(op, destination, part, true))
        return refused;
    const std::optional<QString> stamp = platform::VersionStamp::read(part.descriptor());
    // A partial that already holds bytes stays on disk after a refusal, with its stamp, so a later
    // call can still continue it.
    if (const int refused = RequestFileKey(state, op, target, login, password, fileKey, false); refused != TVN_FT_OK) {
        // Nothing to resume: an empty partial is not kept.
        if (part.size() == 0)
            part.remove();
        return refused;
    }
    // A stamp that can't be written is logged but does not stop the transfer; it matters only to a
    // later resume.
    const auto keepStamp = [&] {
        if (!platform::VersionStamp::write(part.descriptor(), fileKey))
            LogError(QStringLiteral("%1(): cought AfxThrowFileException for file: \"%2\"").arg(op.inner, destination));
    };
    quint64 start = 0;
    // Bytes may be continued only if they belong to the version the server offers now. With stamp
    // "123", key "123" and 40,000 bytes in the partial, the request starts at 40,000. With key
    // "124" or no stamp the partial is emptied and the start stays 0, as otherwise two versions
    // would be mixed in one file.
    if (stamp && *stamp == fileKey) {
        start = quint64(std::max<qint64>(part.size(), 0));
    } else if (!part.truncate()) {
        LogError(QStringLiteral("%1() failed with error msg: \"%2\"").arg(op.op, part.error()));
        return ItemFailure(TVN_FT_WRITE_ERROR, part.errorNumber());
    }
    // Written before the first data byte, so a run that is cut off leaves a partial already marked
    // with its version.
    keepStamp();

    // Ends in "startposition=" on purpose: each attempt appends its own current start, while the
    // key stays the same for all attempts.
    const QString dataObject = target.object + QStringLiteral("&filekey=") + fileKey + QStringLiteral("&startposition=");
    // Blocks of 16 KiB are read into a larger buffer that goes to the file at once
    // (fewer writes); whatever it holds is written before any return or retry, so
    // the partial keeps every byte that arrived.
    constexpr std::size_t kBlock = std::size_t(CNetwork::HTTP_BUFFER_LEN);
    std::vector<char> buffer(4 * kBlock);
    std::size_t used = 0;
    // `used` returns to 0 even when the write fails, so the later `used > 0` checks do not write
    // the same bytes a second time. The ItemFailure() result is not needed here, since the callers
    // set TVN_FT_WRITE_ERROR themselves.
    const auto flush = [&] {
        const bool written = part.write(buffer.data(), used);
        used = 0;
        if (!written) {
            LogError(QStringLiteral("%1() failed with error msg: \"%2\"").arg(op.op, part.error()));
            ItemFailure(TVN_FT_WRITE_ERROR, part.errorNumber());
        }
        return written;
    };
    int result = TVN_FT_FAILED;
    // Repeats follow a status other than 200 or a network failure that is not final. An abort, a
    // write error and a final local failure end the loop, as does reaching
    // DATA_RETRANSMISSION_MAX_COUNT.
    for (int retries = 0;; ++retries) {
        bool again = false;
        try {
            OpenRequest(state, target, QStringLiteral("GET"), dataObject + QString::number(start), login, password, true);
            CWHXHttpFile& request = *state.request;
            const uint32_t status = SendWithoutBody(request);
            if (status != 200) {
                LogError(QStringLiteral("%1(): failed to send data chunk with http status: %2").arg(op.inner).arg(status));
                result = int(status);
                again = true;
            } else {
                quint64 length = 0;
                const bool announced = ReplyLength(request, length);
                InitProgress();
                state.ResetCounters();
                StartInterval(state);
                // The percentages count what the partial already holds.
                state.transferred = start;
                // The reply announces only the remaining part. With 40,000 bytes present and
                // 60,000 announced, the total is 100,000, and `transferred`, which began at
                // 40,000, has to reach it.
                const quint64 total = start + length;
                result = TVN_FT_OK;
                for (;;) {
                    const std::size_t n = request.Read(buffer.data() + used, kBlock);
                    if (n == 0)
                        break;
                    // Counted before the abort check, so that the block just received is still
                    // flushed to the partial after the loop.
                    used += n;
                    if (IsAborted()) {
                        LogAborted(op);
                        result = TVN_FT_ABORTED;
                        break;
                    }
                    // Keeps room for one full block before every read. With four blocks of 16 KiB,
                    // three full ones (48 KiB) still leave exactly enough space; the fourth
                    // triggers the write.
                    if (used + kBlock > buffer.size() && !flush()) {
                        result = TVN_FT_WRITE_ERROR;
                        break;
                    }
                    ReportBlock(state, n, total, op, true, 0);
                }
                // The flush runs whatever the result, but a write error replaces only TVN_FT_OK,
                // so an abort is still reported as an abort.
                if (used > 0 && !flush() && result == TVN_FT_OK)
                    result = TVN_FT_WRITE_ERROR;
                // A body short of its announced length is a dropped connection.
                if (result == TVN_FT_OK && announced && state.transferred != total)
                    throw CWHXInternetException(WHX_ERROR_CONNECTION_ERROR);
            }
        } catch (const CWHXInternetException& error) {
            result = FailureResult(op, error, TVN_FT_NETWORK_ERROR);
            again = result != TVN_FT_ABORTED && !error.GetLocalFailure().IsFinal();
            // Blocks read before the connection broke are still in the buffer. They must reach the
            // file before the next attempt, because its start position is taken from the partial's
            // size. If they can't be written, repeating is pointless.
            if (used > 0 && !flush()) {
                result = TVN_FT_WRITE_ERROR;
                again = false;
            }
        }
        state.DropRequest();
        if (!again || retries >= DATA_RETRANSMISSION_MAX_COUNT)
            break;
        LogError(QStringLiteral("%1(): __do_again with retransmitting data chunk...").arg(op.inner));
        // Continues from what the file really holds: if the connection broke after 30,000 bytes,
        // the next request asks for startposition=30000.
        start = quint64(std::max<qint64>(part.size(), 0));
    }
    state.Release(true);
    if (result != TVN_FT_OK) {
        // Marks the partial again after its last bytes were written, so the next call can match it
        // to the server's key.
        keepStamp();
        return result;
    }
    // The stamp belongs to the partial, not to the finished file.
    platform::VersionStamp::clear(part.descriptor());
    if (!part.commit()) {
        LogError(QStringLiteral("%1() failed with error msg: \"%2\"").arg(op.op, part.error()));
        return ItemFailure(TVN_FT_WRITE_ERROR, part.errorNumber());
    }
    return TVN_FT_OK;
}

// Fetches one older version as a whole. There is no file key and no start position, so each repeat
// asks for the entire file again.
int CTvnFtDiskApi::_HISTORY_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                                     const QString& password, const QString& historyKey)
{
    const OpNames op = names("_HISTORY_DOWNLOAD");
    // Both values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, an escape such as "%20" inside the path could itself be taken for a marker.
    // The history key is encoded once more than the path, which the service already passes in
    // encoded form.
    const QString url = ApiUrl(QStringLiteral("history/get/?path=%1&historyKey=%2")
                                   .arg(Utils::UrlSafe(source), Utils::UrlSafe(Utils::UrlEncode(historyKey))));
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, url, destination));
    Target target;
    if (!SplitOrLog(op, url, target))
        return TVN_FT_FAILED;
    for (int retries = 0;; ++retries) {
        const int result = WholeFileDownload(
            op, destination, false,
            [&](SessionState& state) {
                OpenRequest(state, target, QStringLiteral("GET"), target.object, login, password, true);
                return 0;
            },
            {}, false);
        // Success, an abort and problems with the local file are final, as sending the request
        // again can't change them.
        if (result == TVN_FT_OK || result == TVN_FT_ABORTED || result == TVN_FT_OPEN_ERROR
            || result == TVN_FT_WRITE_ERROR || result == TVN_FT_LOCAL_BUSY)
            return result;
        const bool network = result == TVN_FT_NETWORK_ERROR;
        if ((network || repeatable(result)) && retries < RQST_RETRANSMISSION_MAX_COUNT && !IsAborted()) {
            LogEntry(QStringLiteral("%1 __do_again invoked...").arg(op.op));
            continue;
        }
        // Callers get no raw HTTP status from here: a 404, or a 500 left after the last repeat,
        // becomes TVN_FT_FAILED.
        return network ? TVN_FT_NETWORK_ERROR : TVN_FT_FAILED;
    }
}

// ---- length, download sessions, thumbnails ----

int CTvnFtDiskApi::_GET_CONTENT_LENGHT(const QString& source, const QString& login, const QString& password,
                                       quint64* length)
{
    const OpNames op = names("_GET_CONTENT_LENGHT");
    if (length)
        *length = 0;
    const QString url = ApiUrl(QStringLiteral("get/?path=") + Utils::UrlSafe(source));
    LogEntry(QStringLiteral("%1() with src arg: \"%2\" invoked...").arg(op.op, url));
    Target target;
    if (!SplitOrLog(op, url, target))
        return TVN_FT_FAILED;
    // The repeats too end within the probe's time.
    const ProbeTime bound(*this);
    for (int retries = 0;; ++retries) {
        // A new local state for each attempt keeps the probe's request apart from a streamed one
        // in m_session. Only the length found is stored there.
        SessionState state;
        int result = TVN_FT_OK;
        bool again = false;
        try {
            OpenRequest(state, target, QStringLiteral("GET"), target.object, login, password, true);
            CWHXHttpFile& request = *state.request;
            const uint32_t status = SendWithoutBody(request);
            quint64 announced = 0;
            const BodyState body = ReadBodyState(request, announced);
            // Stored before the status is examined, so the return value decides whether the length
            // may be used.
            m_session.length = announced;
            if (length)
                *length = announced;
            if (status != 200) {
                LogError(QStringLiteral("%1(): %2 failed with error: \"%3\"").arg(op.inner, op.sendCall).arg(status));
                again = repeatable(int(status));
                result = TVN_FT_FAILED;
            } else if (body == BodyState::Untrusted) {
                // A length that does not count the file's bytes is none to report.
                LogError(QStringLiteral("%1(): the reply's Content-Length or Content-Encoding can't be used").arg(op.inner));
                m_session.length = 0;
                if (length)
                    *length = 0;
                result = TVN_FT_FAILED;
            }
        } catch (const CWHXInternetException& error) {
            result = FailureResult(op, error, TVN_FT_NETWORK_ERROR);
            again = result != TVN_FT_ABORTED && !error.GetLocalFailure().IsFinal();
        }
        // The body is never read: the connection is dropped.
        state.Release(true);
        if (!again || retries >= RQST_RETRANSMISSION_MAX_COUNT)
            return result;
        LogEntry(QStringLiteral("%1 retCode: __do_again invoked...").arg(op.op));
    }
}

int CTvnFtDiskApi::_DOWNLOAD_SESSION_OPEN(const QString& source, const QString& login, const QString& password,
                                          quint64* length)
{
    const OpNames op = names("_DOWNLOAD_SESSION_OPEN");
    const QString url = ApiUrl(QStringLiteral("get/?path=") + Utils::UrlSafe(source));
    LogEntry(QStringLiteral("%1() with src arg: \"%2\" invoked...").arg(op.op, url));
    // One object holds a single streamed session, so opening a download gives up an upload in
    // progress.
    m_upload.reset();
    for (int retries = 0;; ++retries) {
        const int result = PlainDownloadSessionOpen(m_session, op, url, login, password, length);
        if (result == TVN_FT_OK || result == TVN_FT_ABORTED)
            return result;
        const bool network = result == TVN_FT_NETWORK_ERROR;
        if ((network || repeatable(result)) && retries < RQST_RETRANSMISSION_MAX_COUNT && !IsAborted()) {
            LogEntry(QStringLiteral("%1 retCode: __do_again invoked...").arg(op.op));
            continue;
        }
        return network ? TVN_FT_NETWORK_ERROR : TVN_FT_FAILED;
    }
}

// Opens a stream that starts at `offset` by sending the position along with a file key. Unlike
// _DOWNLOAD it keeps the request open in m_session for the reads that follow.
int CTvnFtDiskApi::_DOWNLOAD_SESSION_OPEN_EX(const QString& source, const QString& login, const QString& password,
                                             quint64* length, quint64 offset)
{
    const OpNames op = names("_DOWNLOAD_SESSION_OPEN_EX");
    if (length)
        *length = 0;
    m_startOffset = offset;
    // Cleared up front, so a failed open does not leave the version of an earlier session behind.
    m_sessionVersion.clear();
    const QString url = ApiUrl(QStringLiteral("downLoadExtension/?path=") + Utils::UrlSafe(source));
    LogEntry(QStringLiteral("%1() with src arg: \"%2\" invoked...").arg(op.op, url));
    m_upload.reset();
    m_session.Release(true);
    m_session.ResetCounters();
    m_session.length = 0;
    Target target;
    if (!SplitOrLog(op, url, target))
        return TVN_FT_FAILED;
    for (int retries = 0;; ++retries) {
        // A refused key request leaves session and connection held until the next
        // close or open; no request is open, so reads answer 400.
        QString fileKey;
        // The key is requested anew in each round. A refusal is returned as it is, possibly as an
        // HTTP status, and not repeated here because RequestFileKey() has already done its own
        // repeats.
        if (const int refused = RequestFileKey(m_session, op, target, login, password, fileKey, false);
            refused != TVN_FT_OK)
            return refused;
        int result = TVN_FT_OK;
        bool final = false;
        try {
            // arg() applies only to the literal, not to target.object, whose percent escapes could
            // be mistaken for markers. Chaining is harmless because the key consists of digits.
            OpenRequest(m_session, target, QStringLiteral("GET"),
                        target.object + QStringLiteral("&filekey=%1&startposition=%2").arg(fileKey).arg(offset), login,
                        password, true);
            CWHXHttpFile& request = *m_session.request;
            const uint32_t status = SendWithoutBody(request);
            quint64 announced = 0;
            const BodyState body = ReadBodyState(request, announced);
            m_session.ResetCounters();
            // `length` is that of the whole file: with offset 1,000 and 9,000 bytes announced it
            // is 10,000, and `transferred` starts at 1,000. Setting `transferred` has to follow
            // ResetCounters().
            m_session.length = offset + announced;
            // Reads count from the offset, so the session ends at the whole length.
            m_session.transferred = offset;
            InitProgress();
            if (length)
                *length = m_session.length;
            // Thrown into the catch below, so an unusable length or encoding takes the same
            // cleanup and repeat path as a failed connection.
            if (status == 200 && body == BodyState::Untrusted)
                throw CWHXInternetException(WHX_ERROR_INVALID_SERVER_RESPONSE);
            if (status == 200) {
                // The key doubles as the session's version. The request deliberately stays open,
                // as _DOWNLOAD_SESSION_READ() takes the body from it.
                m_sessionVersion = fileKey;
                return TVN_FT_OK;
            }
            LogError(QStringLiteral("%1(): %2 failed with error: \"%3\"").arg(op.inner, op.sendCall).arg(status));
            result = repeatable(int(status)) ? int(status) : TVN_FT_FAILED;
        } catch (const CWHXInternetException& error) {
            result = FailureResult(op, error, TVN_FT_NETWORK_ERROR);
            // (Trust anchors that refused answer the same to a second sending.)
            final = error.GetLocalFailure().IsFinal();
        }
        // Removes the failed request before a repeat or return, so that no read can take an error
        // reply for file data.
        m_session.Release(true);
        m_session.ResetCounters();
        m_session.length = 0;
        const bool again = !final && (result == TVN_FT_NETWORK_ERROR || repeatable(result));
        // A repeatable status that has run out of attempts becomes TVN_FT_FAILED, for example a
        // 408 on the last round. Network errors and aborts keep their own code.
        if (!again || retries >= RQST_RETRANSMISSION_MAX_COUNT || IsAborted())
            return again && result != TVN_FT_NETWORK_ERROR ? TVN_FT_FAILED : result;
        LogEntry(QStringLiteral("%1 retCode: __do_again invoked...").arg(op.op));
    }
}

int CTvnFtDiskApi::_DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read)
{
    return DownloadSessionRead(m_session, names("_DOWNLOAD_SESSION_READ"), buffer, size, read);
}

// The argument is ignored and the result is TVN_FT_OK in every case. It resets the streamed state
// field by field and drops an upload too, but leaves m_startOffset and m_sessionVersion as they
// are.
int CTvnFtDiskApi::_SESSION_CLOSE(int)
{
    LogEntry(QStringLiteral("CTvnFtDiskApi::_SESSION_CLOSE() invoked..."));
    m_session.Release(true);
    m_session.head.clear();
    m_session.tail.clear();
    m_session.length = 0;
    m_session.transferred = 0;
    m_session.sinceSpeedText = 0;
    m_session.intervalStarted = false;
    m_session.intervalStart = 0;
    m_session.lastTick = 0;
    m_upload.reset();
    return TVN_FT_OK;
}

std::unique_ptr<CBitmap> CTvnFtDiskApi::_GET_THUMBNAIL(const QString& address, const QString& login,
                                                       const QString& password, int cx, int cy)
{
    // Hands the open, read and close steps to the shared thumbnail code as callbacks. They work on
    // m_session, so fetching a thumbnail replaces a streamed session that is open on this object.
    // The qualified names keep the calls on this class's versions.
    return FetchThumbnail({
        [&](quint64* length) { return CTvnFtDiskApi::_DOWNLOAD_SESSION_OPEN(address, login, password, length); },
        [&](void* buffer, quint32 size, quint32* read) { return CTvnFtDiskApi::_DOWNLOAD_SESSION_READ(buffer, size, read); },
        [&] { return CTvnFtDiskApi::_SESSION_CLOSE(0); },
    }, cx, cy);
}
