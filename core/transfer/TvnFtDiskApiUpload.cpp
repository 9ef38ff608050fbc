// The Disk web API's chunked upload (_UPLOAD) and its streamed form (the upload
// sessions): an initial multipart POST announcing the file, then one POST per
// piece with the content key, the byte range and the running CRC-32.
#include "core/transfer/TvnFtDiskApiUpload.h"

#include "core/foundation/shared/Crc32.h"
#include "core/foundation/shared/Utils.h"
#include "core/foundation/shared/WHXClient.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/windows/TvnComnProgressDlg.h"

#include <QFile>

#include <json/value.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <zlib.h>

namespace {

// Builds the names that log lines use from one method name: "_UPLOAD" gives
// "CTvnFtDiskApi::_UPLOAD". A new method that logs should call this with its own name, so that its
// lines can be told from those of the others.
CTvnFileTransferInterface::OpNames names(const char* op)
{
    const QString operation = QStringLiteral("CTvnFtDiskApi::") + QLatin1String(op);
    return {operation, operation, QStringLiteral("CTvnFtDiskApi"), QStringLiteral("CHttpFile::SendRequest()"),
            QStringLiteral("Uploaded")};
}

// Applied to HTTP statuses and to the resultCode inside a reply, so both kinds count against the
// same limit. 503 and 900 qualify; 499 and 504 do not and fall through to the callers' other
// branches.
bool serverError(int code)
{
    return (code >= 500 && code <= 503) || code == 900;
}

// Lower case, padded with zeros: 0x1a2b becomes "00001a2b". A sum of 0 gives "00000000" rather
// than an empty text, so UploadHead, which leaves out empty fields, still sends it.
QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// Extends a CRC-32 over further bytes: given the sum of bytes 0..n-1 and the bytes from n on, zlib
// returns the same value as one pass over the whole. The loop is there because zlib takes its
// length as uInt while `length` has 64 bits. With length 0 the sum comes back unchanged and `data`
// is not read.
quint32 continueCrc(quint32 crc, const char* data, quint64 length)
{
    uLong value = crc;
    while (length > 0) {
        const uInt n = uInt(std::min<quint64>(length, 1u << 30));
        value = ::crc32(value, reinterpret_cast<const Bytef*>(data), n);
        data += n;
        length -= n;
    }
    return quint32(value);
}

// A hexadecimal check sum from a reply; false when it is none.
bool parseCrc(const QString& text, quint32& crc)
{
    bool ok = false;
    // A failed conversion leaves 0 in `crc`, which is also a valid sum, so callers have to test
    // the return value. An empty text, as QuickText gives for a missing member, fails here.
    crc = text.toUInt(&ok, 16);
    return ok && text.size() <= 8;
}

// "first-last/total" of a reply; false unless three numbers.
bool parseRange(const QString& text, quint64& first, quint64& last, quint64& total)
{
    // "0-1048575/3000000" gives 0, 1048575 and 3000000. The slash is searched after the dash, and
    // a dash at position 0 means that the first number is missing. The outputs may be partly
    // written when the result is false.
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    const qsizetype slash = text.indexOf(QLatin1Char('/'), dash + 1);
    if (dash <= 0 || slash < 0)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false;
    first = text.left(dash).trimmed().toULongLong(&ok1);
    last = text.mid(dash + 1, slash - dash - 1).trimmed().toULongLong(&ok2);
    total = text.mid(slash + 1).trimmed().toULongLong(&ok3);
    return ok1 && ok2 && ok3;
}

// The numbers of a refused reply. A missing statusCode or exCode keeps the value
// last read; `nested` also looks inside "status". False when the reply is no JSON.
struct Refusal {
    // These values stand until a reply supplies others: a refusal that names no result counts as a
    // plain failure, and the two 200s match none of the special cases the callers test for.
    int resultCode = CTvnFileTransferInterface::TVN_FT_FAILED;
    int statusCode = 200;
    int exCode = 200;
};

// Callers pass in a copy of the previous refusal, which is how an omitted statusCode or exCode
// keeps its earlier value. After a refusal with statusCode 403, a reply holding just resultCode
// 203 is still read as 203/403. When the reply does not parse, `refusal` is left untouched.
bool parseRefusal(const QString& reply, Refusal& refusal, bool nested)
{
    Json::Value root;
    if (!DiskJson::Parse(reply.toUtf8(), root) || !root.isObject())
        return false;
    int value = 0;
    // Unlike the other two numbers the result is never carried over: it belongs to this reply
    // alone.
    refusal.resultCode = CTvnFileTransferInterface::TVN_FT_FAILED;
    if (const Json::Value* result = DiskJson::Member(root, "resultCode"); result && DiskJson::ReadInt(*result, value))
        refusal.resultCode = value;
    const Json::Value* status = DiskJson::Member(root, "statusCode");
    // The member at the top level wins; the nested one is looked up when the top level has none at
    // all, not when its value cannot be read.
    if (!status && nested) {
        if (const Json::Value* inner = DiskJson::Member(root, "status"))
            status = DiskJson::Member(*inner, "statusCode");
    }
    if (status && DiskJson::ReadInt(*status, value))
        refusal.statusCode = value;
    if (const Json::Value* ex = DiskJson::Member(root, "exCode"); ex && DiskJson::ReadInt(*ex, value))
        refusal.exCode = value;
    return true;
}

} // namespace

// The state of one _UPLOAD call, across its restarts.
struct CTvnFtDiskApi::UploadCall {
    OpNames op;
    QString source;
    QString destination;
    const QDateTime* modified = nullptr;
    QString login;
    QString password;
    // Failed sendings since the last HTTP 200. Both _UPLOAD and UploadChunks add to it.
    int timeouts = 0;
    // Waits the service asked for with 203/403. Accepted chunks do not reset it, so the allowance
    // is shared by the whole upload; a server error sets it back to 0.
    int waits = 0;
    // Server errors since the last accepted initial request.
    int serverErrors = 0;
    // Other restarts. It is never set back, so it covers the whole _UPLOAD call.
    int restarts = 0;
    int attempts = 0;
    int stalls = 0;          // restarts in a row after which the server held no more
    qint64 reached = -1;     // the furthest offset the server held, as far as seen
    // Set after a 203/403 answer to the initial request. The next attempt then adds "&retry=true",
    // and the restart is counted as a wait instead of under `restarts` or `stalls`.
    bool retryMark = false;
    Refusal last;
    QString requestId;

    // Made on first use and kept until someone clears `requestId`. Repeats of one request thereby
    // carry the same businessCode, while clearing it makes the next request a new one to the
    // service.
    const QString& RequestId()
    {
        if (requestId.isEmpty())
            requestId = Utils::CreateRequestId(6);
        return requestId;
    }
};

// ---- the form ----

int CTvnFtDiskApi::PrepareForm(const OpNames& op, const QString& destination, const QString& login,
                               const QString& password, quint64 size, UploadForm& form) const
{
    if (!SplitOrLog(op, TVN_DISK_API_UPLOAD_EX(), form.target))
        return TVN_FT_FAILED;
    // "/a/b/c.txt" gives the folder "/a/b/" and the name "c.txt". Without a slash the folder is
    // empty and the whole text is the name, which the check below refuses; a destination ending in
    // a slash is refused for its empty name.
    const qsizetype slash = destination.lastIndexOf(QLatin1Char('/'));
    form.folder = destination.left(slash + 1);
    form.fileName = destination.mid(slash + 1);
    // A name the form cannot carry is refused before anything is sent.
    if (slash < 0 || form.fileName.isEmpty() || !FormSafe(form.fileName, form.folder)) {
        LogError(QStringLiteral("%1(): Invalid destination file name: \"%2\"").arg(op.inner, destination));
        return TVN_FT_FAILED;
    }
    // `timestamp` is not filled here. _UPLOAD sets it when it was given a modification time;
    // otherwise it stays empty and UploadHead leaves the field out.
    form.login = login;
    form.password = password;
    form.opesrc = GetComputerName();
    form.devid = Utils::GetMd5HexOfText(GetComputerName() + QLatin1Char(':') + GetMacAddress());
    // One boundary serves all requests made with this form. The Content-Type header, the fields
    // and the tail have to agree on it, so it must not change between building a head and sending
    // it.
    form.boundary = MakeBoundary();
    form.size = size;
    return 0;
}

// Builds everything that precedes the file's bytes. The file part's header comes last because
// PostPiece writes the data directly behind this head. Initial requests pass an empty
// `contentKey`, so their form has no such field.
QByteArray CTvnFtDiskApi::UploadHead(const UploadForm& form, quint32 chksum, const QString& contentKey,
                                     const QString& range) const
{
    QByteArray head;
    const auto field = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            head += FormField(form.boundary, QLatin1String(name), value);
    };
    field("opesrc", form.opesrc);
    field("devid", form.devid);
    field("confrictmode", QStringLiteral("overwrite"));
    field("timestamp", form.timestamp);
    field("chksum", hex8(chksum));
    field("contentkey", contentKey);
    field("contentrange", range);
    field("path", form.folder);
    head += FormFileHead(form.boundary, form.fileName);
    return head;
}

// The single way an upload request goes out, for _UPLOAD and for the sessions. On each normal
// return the request has been dropped; when an exception leaves this method, the caller's handler
// has to release it. A true result means that the exchange took place, not that the piece was
// accepted: `status` and `reply` tell that.
bool CTvnFtDiskApi::PostPiece(SessionState& state, const UploadForm& form, const OpNames& op, const QString& object,
                              const QByteArray& head, const char* data, quint64 length, quint64 offset, bool post,
                              quint32* accepted, uint32_t& status, QString& reply)
{
    status = 0;
    reply.clear();
    OpenRequest(state, form.target, QStringLiteral("POST"), object, form.login, form.password, true,
                QStringLiteral("Content-Type: multipart/form-data; boundary=%1\r\n").arg(form.boundary));
    CWHXHttpFile& request = *state.request;
    const QByteArray tail = FormTail(form.boundary);
    // The body's full length is announced before a byte of it is written, so the head, data and
    // tail written below must add up to exactly this sum.
    request.SendRequest(quint64(head.size()) + length + quint64(tail.size()));
    request.Write(head.constData(), std::size_t(head.size()));
    // Set to the piece's start at each sending, so a repeated piece does not begin its progress
    // where the failed sending stopped.
    state.transferred = offset;
    quint64 written = 0;
    while (written < length) {
        if (IsAborted()) {
            LogAborted(op);
            state.DropRequest();
            return false;
        }
        const quint64 n = std::min<quint64>(quint64(CNetwork::HTTP_BUFFER_LEN), length - written);
        request.Write(data + written, std::size_t(n));
        written += n;
        // Counts bytes handed to the connection, not bytes the server confirmed. It starts over
        // from the first block when the caller sends the piece again.
        if (accepted)
            *accepted = quint32(written);
        ReportBlock(state, n, form.size, op, post, post ? qint64(form.size) : 0);
    }
    // Last chance to stop before the closing boundary is written. For an initial request, which
    // has no data blocks, it is the one abort check in this method.
    if (IsAborted()) {
        LogAborted(op);
        state.DropRequest();
        return false;
    }
    request.Write(tail.constData(), std::size_t(tail.size()));
    request.Flush();
    request.ReceiveResponse();
    // For other statuses the body is not read and `reply` stays empty. `status` was set to 0
    // above, which callers take as "no status could be read".
    if (request.QueryInfoStatusCode(status) && status == 200)
        reply = ReadReply(request);
    state.DropRequest();
    return true;
}

// ---- _UPLOAD ----

int CTvnFtDiskApi::_UPLOAD(const QString& source, const QString& destination, const QString& login,
                           const QString& password, const QDateTime* modified)
{
    // Lives across all attempts, so the limits apply to the whole upload. What belongs to one
    // attempt, such as the open file, the form and the connection state, is created anew in
    // UploadAttempt.
    UploadCall call;
    call.op = names("_UPLOAD");
    call.source = source;
    call.destination = destination;
    call.modified = modified;
    call.login = login;
    call.password = password;
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...")
                 .arg(call.op.op, source, destination));
    for (;;) {
        if (IsAborted()) {
            LogAborted(call.op);
            return TVN_FT_ABORTED;
        }
        bool restart = false;
        // Taken before the attempt so that the stall check below can tell whether this attempt got
        // the server further than the earlier ones did.
        const qint64 reachedBefore = call.reached;
        const int result = UploadAttempt(call, restart);
        ++call.attempts;
        if (!restart)
            return result;
        // Every way back to a new initial request is bounded by a counter.
        if (serverError(result)) {
            call.retryMark = false;
            call.requestId.clear();
            call.waits = 0;
            ++call.serverErrors;
        } else if (result == 408) {
            ++call.timeouts;
        } else if (!call.retryMark) {
            ++call.restarts;
        }
        // The comparisons differ on purpose of counting: the third timeout ends the upload, the
        // second server error does, and so does the fourth restart of the remaining kind. The
        // result of the last attempt is what the caller gets.
        if (call.timeouts >= RQST_RETRANSMISSION_MAX_COUNT || call.waits >= WAIT_MAX_COUNT
            || call.serverErrors > SERVER_ERROR_MAX_COUNT || call.restarts > RESTART_MAX_COUNT)
            return result;
        // The counters above start again whenever the server answers; what bounds a
        // server that answers and then never takes the data is the data itself. (A
        // wait the service asked for is bounded by its own counter.)
        if (call.retryMark) {
        } else if (call.attempts > 1 && call.reached <= reachedBefore) {
            if (++call.stalls >= STALL_MAX_COUNT) {
                LogError(QStringLiteral("%1(): %2 restarts got no further, giving up").arg(call.op.inner).arg(call.stalls));
                return 408;
            }
        } else {
            call.stalls = 0;
        }
        LogEntry(QStringLiteral("%1() retCode:%2 InitialRequest __do_again invoked...").arg(call.op.op).arg(result));
    }
}

// Opens and measures the source again at each attempt, announces it, and lets the reply decide
// where UploadChunks begins. `restart` stays false unless a branch sets it, so a plain return is
// final for _UPLOAD.
int CTvnFtDiskApi::UploadAttempt(UploadCall& call, bool& restart)
{
    const OpNames& op = call.op;
    restart = false;
    QFile file(call.source);
    if (call.source.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        // errno is fetched before the log call, which could overwrite it. An empty path never
        // reached open(), so there is no system error to report.
        const int error = call.source.isEmpty() ? 0 : errno;
        LogError(QStringLiteral("%1(): DataRequest CFile::Open() failed with arg: \"%2\"").arg(op.inner, call.source));
        return ItemFailure(TVN_FT_OPEN_ERROR, error);
    }
    const qint64 fileSize = file.size();
    if (fileSize < 0) {
        LogError(QStringLiteral("%1(): FindFirstFile() failed with arg: \"%2\"").arg(op.inner, call.source));
        return TVN_FT_FAILED;
    }
    const quint64 size = quint64(fileSize);
    UploadForm form;
    if (const int refused = PrepareForm(op, call.destination, call.login, call.password, size, form))
        return refused;
    // The service reads "timestamp" as its own wall clock (UTC+9): the moment is
    // written in the zone it carries (the sync hands it over in the service's zone),
    // never converted to local time.
    if (call.modified)
        form.timestamp = call.modified->toString(QStringLiteral("yyyyMMddHHmmss"));
    // Reading the whole file for its check sum can take long and has no progress of its own, hence
    // the indefinite display. It is ended below once the initial request has been accepted.
    if (CTvnComnProgressDlg* dialog = GetProgressDialog(); dialog && dialog->isWindow()) {
        InitProgress();
        dialog->startIndefiniteProgress();
    }
    quint32 wholeCrc = 0;
    if (CCrc32::FileCrc32Assembly(call.source, wholeCrc, 0, 0) != 0) {
        LogError(QStringLiteral("%1(): CCrc32::FileCrc32Assembly() failed!").arg(op.inner));
        return TVN_FT_FAILED;
    }

    // After a timeout or a requested wait this is the same businessCode as before; after a server
    // error, or once an initial request was accepted, it is a new one.
    QString object = form.target.object + QStringLiteral("?businessCode=") + call.RequestId();
    if (call.retryMark) {
        object += QStringLiteral("&retry=true");
        call.retryMark = false;
        ++call.waits;
    }
    LogEntry(QStringLiteral("%1() InitialRequest with %2").arg(op.op, object));
    SessionState state;
    uint32_t status = 0;
    QString reply;
    try {
        // The announcement carries no data: the range "0-0/size" names the total, and the check
        // sum is that of the source file.
        if (!PostPiece(state, form, op, object, UploadHead(form, wholeCrc, QString(), QStringLiteral("0-0/%1").arg(size)),
                       nullptr, 0, 0, false, nullptr, status, reply))
            return TVN_FT_ABORTED;
    } catch (const CWHXInternetException& error) {
        state.Release(true);
        const int result = FailureResult(op, error, 408);
        // (Trust anchors that refused answer the same to a second sending.)
        if (result == TVN_FT_ABORTED || error.GetLocalFailure().IsFinal())
            return result;
        LogError(QStringLiteral("%1(): retransmitting request...").arg(op.inner));
        restart = true;
        return 408;
    }
    if (status != 200) {
        const int result = status == 0 ? TVN_FT_NETWORK_ERROR : int(status);
        LogError(QStringLiteral("%1(): InitialRequest failed to send request with http status: %2").arg(op.inner).arg(result));
        // Repeating cannot help a 400, 401 or 404, so these are final. Others go back to _UPLOAD,
        // where for example 503 is counted as a server error and 403 as an ordinary restart.
        restart = !(result == 400 || result == 401 || result == 404);
        return result;
    }
    call.timeouts = 0;
    const QuickReply codes = QuickTest(reply);
    if (!codes.Accepted()) {
        LogError(QStringLiteral("%1() InitialRequest failed with resultCode: \"%2\" and statusCode: \"%3\"")
                     .arg(op.op, codes.resultCode, codes.statusCode));
        // Starts from the last refusal so that numbers missing from this reply keep their earlier
        // values. An unreadable reply does not end the attempt here: the test of
        // `codes.statusCode` below still decides on a restart.
        Refusal refusal = call.last;
        if (!parseRefusal(reply, refusal, false))
            refusal.resultCode = TVN_FT_FAILED;
        call.last.statusCode = refusal.statusCode;
        call.last.exCode = refusal.exCode;
        // Handed to the caller as its own result, without a restart. UploadChunks treats the same
        // pair alike.
        if (refusal.statusCode == 100 && refusal.exCode == 101)
            return 101;
        if (refusal.resultCode == 203 && refusal.statusCode == 403) {
            // The wait is spent here and the mark makes _UPLOAD come back. The request id is left
            // alone, so the next request repeats this one with "&retry=true".
            if (!PauseUnlessAborted(std::chrono::milliseconds(WAIT_MS)))
                return TVN_FT_ABORTED;
            call.retryMark = true;
            restart = true;
            return refusal.resultCode;
        }
        restart = !(codes.statusCode == QLatin1String("400") || codes.statusCode == QLatin1String("401")
                    || codes.statusCode == QLatin1String("404"));
        return refusal.resultCode;
    }
    quint32 serverCrc = 0;
    if (!parseCrc(QuickText(reply, QStringLiteral("chksum")), serverCrc)) {
        LogError(QStringLiteral("%1(): InitialRequest failed to get chksum from server!").arg(op.inner));
        restart = true;
        return TVN_FT_FAILED;
    }
    const QString contentKey = QuickText(reply, QStringLiteral("contentkey"));
    // The key goes into the form of every chunk, so one that the form cannot carry is refused
    // here, before data is sent.
    if (contentKey.isEmpty() || !FormSafe(contentKey, QString())) {
        LogError(QStringLiteral("%1(): InitialRequest failed to get contentkey from server!").arg(op.inner));
        restart = true;
        return TVN_FT_FAILED;
    }
    quint64 first = 0, last = 0, total = 0;
    if (!parseRange(QuickText(reply, QStringLiteral("contentrange")), first, last, total) || total != size) {
        LogError(QStringLiteral("%1(): InitialRequest failed to get contentrange from server!").arg(op.inner));
        return TVN_FT_FAILED;
    }
    // The server holds bytes 0..last: continue after them. Anything else starts the
    // file again from byte 0, whose check sum starts afresh too.
    quint64 from = 0;
    // With size 3000000 and the range "0-1048575/3000000" the upload goes on at 1048576, on top of
    // the server's check sum. A `last` of 0 is the same as the announcement's "0-0" and means a
    // start from byte 0, as does a range that covers the whole file. `from` is therefore below the
    // size, or 0.
    if (last != 0 && last + 1 < size)
        from = last + 1;
    else
        serverCrc = 0;
    call.reached = std::max(call.reached, qint64(from));

    if (IsAborted()) {
        LogAborted(op);
        return TVN_FT_ABORTED;
    }
    if (CTvnComnProgressDlg* dialog = GetProgressDialog(); dialog && dialog->isWindow()) {
        dialog->stopIndefiniteProgress();
        InitProgress();
    }
    state.ResetCounters();
    StartInterval(state);
    // The id of the initial request is used up: the last chunk gets one of its own from
    // RequestId().
    call.requestId.clear();
    call.serverErrors = 0;
    UploadSession upload;
    upload.form = form;
    upload.contentKey = contentKey;
    upload.serverCrc = serverCrc;
    upload.offset = from;
    return UploadChunks(call, state, file, upload, restart);
}

// Sends the file from upload.offset on. The offset and check sum move forward only when a chunk is
// accepted, so each `continue` elsewhere in the loop reads and sends the same chunk again. With
// `restart` set, the way back leads through a new initial request, whose reply tells afresh how
// much the server holds.
int CTvnFtDiskApi::UploadChunks(UploadCall& call, SessionState& state, QFile& file, UploadSession& upload,
                                bool& restart)
{
    const OpNames& op = call.op;
    const UploadForm& form = upload.form;
    const quint64 size = form.size;
    // One buffer for all chunks, never larger than the file needs. An empty file still gets one
    // byte, so data() is a usable pointer.
    std::vector<char> chunk(std::size_t(std::min<quint64>(CHUNK_SIZE, std::max<quint64>(size, 1))));
    bool retryThis = false;
    for (;;) {
        const quint64 offset = upload.offset;
        // A file of 1200000 bytes goes out as 524288, 524288 and 151424 bytes. A size that is an
        // exact multiple ends with a full chunk, with no empty one after it. An empty file makes
        // one pass with length 0, which counts as the last chunk.
        const quint64 length = std::min<quint64>(CHUNK_SIZE, size - offset);
        const bool lastChunk = offset + length >= size;
        // The chunk is read once: its check sum and its bytes always agree, even
        // when the file changes meanwhile.
        if (!file.seek(qint64(offset))) {
            LogError(QStringLiteral("%1() DataRequest failed with error msg: \"%2\"").arg(op.op, file.errorString()));
            return TVN_FT_READ_ERROR;
        }
        quint64 got = 0;
        while (got < length) {
            const qint64 n = file.read(chunk.data() + got, qint64(length - got));
            if (n <= 0) {
                // A read error, or a file that shrank below its announced size.
                LogError(QStringLiteral("%1() DataRequest failed with error msg: \"%2\"")
                             .arg(op.op, n < 0 ? file.errorString() : QStringLiteral("unexpected end of file")));
                return TVN_FT_READ_ERROR;
            }
            got += quint64(n);
        }
        QString object = form.target.object;
        // Only the last chunk is named by a businessCode. Its repeats keep that id until it is
        // cleared below.
        if (lastChunk) {
            object += QStringLiteral("?businessCode=") + call.RequestId();
            if (retryThis)
                object += QStringLiteral("&retry=true");
            LogEntry(QStringLiteral("%1() DataRequest with %2").arg(op.op, object));
        }
        retryThis = false;
        // Covers the file from byte 0 to the end of this chunk, not the chunk alone. It builds on
        // the sum the server returned for the bytes before `offset`.
        const quint32 chksum = continueCrc(upload.serverCrc, chunk.data(), length);
        // Both ends are inclusive: the second chunk of 1200000 bytes is "524288-1048575/1200000".
        // An empty file is written as "0-0/0", since there is no last byte to name.
        const QString range = QStringLiteral("%1-%2/%3").arg(offset).arg(size == 0 ? 0 : offset + length - 1).arg(size);
        uint32_t status = 0;
        QString reply;
        try {
            if (!PostPiece(state, form, op, object, UploadHead(form, chksum, upload.contentKey, range), chunk.data(),
                           length, offset, true, nullptr, status, reply))
                return TVN_FT_ABORTED;
        } catch (const CWHXInternetException& error) {
            state.DropRequest();
            const int result = FailureResult(op, error, 408);
            // (Trust anchors that refused answer the same to a second sending.)
            if (result == TVN_FT_ABORTED || error.GetLocalFailure().IsFinal())
                return result;
            // The last chunk is sent up to three times from here. For an earlier chunk the failure
            // counts once here and once more in _UPLOAD, making 2, which is still below
            // RQST_RETRANSMISSION_MAX_COUNT; the next answered initial request sets it back to 0.
            // Lowering that constant to 2 would end the upload at the first broken chunk.
            ++call.timeouts;
            if (lastChunk && call.timeouts < DATA_RETRANSMISSION_MAX_COUNT && call.waits < WAIT_MAX_COUNT
                && call.serverErrors <= SERVER_ERROR_MAX_COUNT) {
                LogEntry(QStringLiteral("%1() retCode:408 DataRequest __do_again with arg: \"%2\" invoked...").arg(op.op, object));
                continue;
            }
            call.requestId.clear();
            restart = true;
            return 408;
        }
        if (status == 0) {
            LogError(QStringLiteral("%1(): DataRequest failed to send data chunk with http status: %2").arg(op.inner).arg(-4));
            return TVN_FT_NETWORK_ERROR;
        }
        if (status != 200) {
            LogError(QStringLiteral("%1(): DataRequest failed to send data chunk with http status: %2").arg(op.inner).arg(status));
            if (!serverError(int(status)))
                return int(status);
            // The last chunk is repeated on the spot, once, under the same businessCode. An
            // earlier chunk goes back to a new initial request, and _UPLOAD does the counting.
            if (lastChunk) {
                call.waits = 0;
                if (++call.serverErrors <= SERVER_ERROR_MAX_COUNT)
                    continue;
                return int(status);
            }
            call.requestId.clear();
            restart = true;
            return int(status);
        }
        call.timeouts = 0;
        const QuickReply codes = QuickTest(reply);
        if (codes.Accepted()) {
            quint32 serverCrc = 0;
            if (!parseCrc(QuickText(reply, QStringLiteral("chksum")), serverCrc)) {
                LogError(QStringLiteral("%1(): DataRequest failed to get chksum from server!").arg(op.inner));
                restart = true;
                return TVN_FT_FAILED;
            }
            // The next chunk's sum continues from the server's value, so sum and offset have to be
            // updated together.
            upload.serverCrc = serverCrc;
            upload.offset = offset + length;
            call.reached = std::max(call.reached, qint64(upload.offset));
            if (lastChunk)
                return TVN_FT_OK;
            if (IsAborted()) {
                LogAborted(op);
                return TVN_FT_ABORTED;
            }
            continue;
        }
        LogError(QStringLiteral("%1() DataRequest failed with resultCode: \"%2\" and statusCode: \"%3\"")
                     .arg(op.op, codes.resultCode, codes.statusCode));
        Refusal refusal = call.last;
        if (!parseRefusal(reply, refusal, true))
            return TVN_FT_FAILED;
        call.last.statusCode = refusal.statusCode;
        call.last.exCode = refusal.exCode;
        const int result = refusal.resultCode;
        if (refusal.statusCode == 100 && refusal.exCode == 101)
            return 101;
        // 203 is a request to wait only together with 403. The same chunk is then sent again after
        // the pause; the retry mark goes with the last chunk, as the others have no businessCode
        // to repeat.
        if (result == 203) {
            if (refusal.statusCode != 403 || call.waits >= WAIT_MAX_COUNT)
                return TVN_FT_FAILED;
            if (!PauseUnlessAborted(std::chrono::milliseconds(WAIT_MS)))
                return TVN_FT_ABORTED;
            LogError(QStringLiteral("%1() retCode:%2 DataRequest __do_again with arg: \"%3\" invoked...")
                         .arg(op.op).arg(result).arg(object));
            ++call.waits;
            retryThis = lastChunk;
            continue;
        }
        // This upload cannot be continued under its content key, so a new initial request fetches
        // another. _UPLOAD counts it under `restarts`.
        if (result == 204 && refusal.statusCode == 400) {
            call.requestId.clear();
            restart = true;
            return result;
        }
        // As for an HTTP server error, except that the last chunk is repeated under a new
        // businessCode, because the id is cleared first.
        if (serverError(result)) {
            call.requestId.clear();
            if (lastChunk) {
                call.waits = 0;
                if (++call.serverErrors <= SERVER_ERROR_MAX_COUNT)
                    continue;
                return TVN_FT_FAILED;
            }
            restart = true;
            return result;
        }
        return TVN_FT_FAILED;
    }
}

// ---- upload sessions ----

int CTvnFtDiskApi::_UPLOAD_SESSION_OPEN(const QString& destination, const QString& login, const QString& password,
                                        quint64 size)
{
    return UploadSessionOpen(names("_UPLOAD_SESSION_OPEN"), destination, login, password, size, nullptr, false);
}

int CTvnFtDiskApi::_UPLOAD_SESSION_OPEN_EX(const QString& destination, const QString& login,
                                           const QString& password, quint64 size, quint64* offset)
{
    return UploadSessionOpen(names("_UPLOAD_SESSION_OPEN_EX"), destination, login, password, size, offset, true);
}

std::optional<quint32> CTvnFtDiskApi::GetUploadCheckSum() const
{
    // After each accepted piece this is the sum the server returned for it. A caller that resumes
    // can compare it with the CRC-32 of its own first `offset` bytes before it writes on.
    return m_upload ? std::optional<quint32>(m_upload->serverCrc) : std::nullopt;
}

int CTvnFtDiskApi::UploadSessionOpen(const OpNames& op, const QString& destination, const QString& login,
                                     const QString& password, quint64 size, quint64* offset, bool extended)
{
    // Whatever an earlier session left is released first.
    CTvnFtDiskApi::_SESSION_CLOSE(0);
    LogEntry(QStringLiteral("%1() with dst arg: \"%2\" invoked...").arg(op.op, destination));
    // Used once the connection may be open, so that a failed open leaves no session behind. The
    // qualified call runs this class's own version even if a derived class overrides it.
    const auto fail = [this](int result) {
        CTvnFtDiskApi::_SESSION_CLOSE(0);
        return result;
    };
    // Kept local until the server has accepted the announcement. m_upload is set at the very end,
    // so a non-null m_upload means an open session that can take data.
    auto upload = std::make_unique<UploadSession>();
    UploadForm& form = upload->form;
    if (const int refused = PrepareForm(op, destination, login, password, size, form))
        return refused;
    m_session.ResetCounters();
    m_session.length = size;
    StartInterval(m_session);
    InitProgress();

    QString requestId;
    bool retryMark = false;
    int timeouts = 0;
    int waits = 0;
    int serverErrors = 0;
    int unnamed = 0; // replies without "resultCode"
    Refusal last;
    for (;;) {
        if (IsAborted()) {
            LogAborted(op);
            return fail(TVN_FT_ABORTED);
        }
        if (requestId.isEmpty())
            requestId = Utils::CreateRequestId(6);
        QString object = form.target.object + QStringLiteral("?businessCode=") + requestId;
        if (retryMark) {
            object += QStringLiteral("&retry=true");
            retryMark = false;
            ++waits;
        }
        LogEntry(QStringLiteral("%1() InitialRequest with %2").arg(op.op, object));
        uint32_t status = 0;
        QString reply;
        try {
            // The check sum is 0 because the data is not known yet: the caller supplies it piece
            // by piece later.
            if (!PostPiece(m_session, form, op, object, UploadHead(form, 0, QString(), QStringLiteral("0-0/%1").arg(size)),
                           nullptr, 0, 0, false, nullptr, status, reply))
                return fail(TVN_FT_ABORTED);
        } catch (const CWHXInternetException& error) {
            m_session.DropRequest();
            if (FailureResult(op, error, TVN_FT_NETWORK_ERROR) == TVN_FT_ABORTED)
                return fail(TVN_FT_ABORTED);
            // Three sendings in all, unless the failure is final. An HTTP 200 in between starts
            // the count again.
            if (!error.GetLocalFailure().IsFinal() && ++timeouts < RQST_RETRANSMISSION_MAX_COUNT) {
                LogError(QStringLiteral("%1(): retransmitting request...").arg(op.inner));
                continue;
            }
            return fail(TVN_FT_NETWORK_ERROR);
        }
        if (status != 200) {
            const int result = status == 0 ? TVN_FT_NETWORK_ERROR : int(status);
            LogError(QStringLiteral("%1(): failed to send request with http status: %2").arg(op.inner).arg(result));
            if (serverError(result)) {
                retryMark = false;
                requestId.clear();
                waits = 0;
                if (timeouts < RQST_RETRANSMISSION_MAX_COUNT && ++serverErrors <= SERVER_ERROR_MAX_COUNT) {
                    LogError(QStringLiteral("%1: retCode:%2 InitialRequest __do_again with arg: \"%3\" invoked...")
                                 .arg(op.op).arg(result).arg(object));
                    continue;
                }
            }
            return fail(result);
        }
        timeouts = 0;
        if (extended && !reply.contains(QLatin1String("resultCode"))) {
            // Bounded: a server that never names its result does not hold the caller.
            LogError(QStringLiteral("%1() cannot find resultCode in response").arg(op.op));
            if (++unnamed < RQST_RETRANSMISSION_MAX_COUNT)
                continue;
            return fail(TVN_FT_FAILED);
        }
        const QuickReply codes = QuickTest(reply);
        if (!codes.Accepted()) {
            LogError(QStringLiteral("%1() failed with resultCode: \"%2\" and statusCode: \"%3\"")
                         .arg(op.op, codes.resultCode, codes.statusCode));
            Refusal refusal = last;
            if (!parseRefusal(reply, refusal, false))
                return fail(TVN_FT_FAILED);
            last = refusal;
            if (refusal.resultCode == 203 && refusal.statusCode == 403 && waits < WAIT_MAX_COUNT) {
                if (!PauseUnlessAborted(std::chrono::milliseconds(WAIT_MS)))
                    return fail(TVN_FT_ABORTED);
                retryMark = true;
                serverErrors = 0;
                continue;
            }
            if (serverError(refusal.resultCode)) {
                requestId.clear();
                waits = 0;
                if (++serverErrors <= SERVER_ERROR_MAX_COUNT)
                    continue;
            }
            return fail(TVN_FT_FAILED);
        }
        quint32 serverCrc = 0;
        if (!parseCrc(QuickText(reply, QStringLiteral("chksum")), serverCrc)) {
            LogError(QStringLiteral("%1(): failed to get chksum from server!").arg(op.inner));
            return fail(TVN_FT_FAILED);
        }
        upload->contentKey = QuickText(reply, QStringLiteral("contentkey"));
        if (upload->contentKey.isEmpty() || !FormSafe(upload->contentKey, QString())) {
            LogError(QStringLiteral("%1(): failed to get contentkey from server!").arg(op.inner));
            return fail(TVN_FT_FAILED);
        }
        quint64 first = 0, held = 0, total = 0;
        // Stricter than _UPLOAD about the held range, but a complete copy is allowed: with size
        // 1000, "0-999/1000" passes and the extended open resumes at 1000, while "0-1000/1000" is
        // refused.
        if (!parseRange(QuickText(reply, QStringLiteral("contentrange")), first, held, total) || total != size
            || (held != 0 && held >= size)) {
            LogError(QStringLiteral("%1(): failed to get contentrange from server!").arg(op.inner));
            return fail(TVN_FT_FAILED);
        }
        // Only the extended open continues the server's copy (its caller knows the
        // bytes it holds are the same data); any other open writes from byte 0, and
        // its first piece starts the server's copy afresh.
        const quint64 resume = extended && held != 0 ? held + 1 : 0;
        upload->serverCrc = resume == 0 ? 0 : serverCrc;
        upload->offset = resume;
        m_startOffset = resume;
        // Written on this path only; after a failed open the caller's variable keeps its old
        // value.
        if (offset)
            *offset = resume;
        if (IsAborted()) {
            LogAborted(op);
            return fail(TVN_FT_ABORTED);
        }
        m_upload = std::move(upload);
        return TVN_FT_OK;
    }
}

// Sends one piece at the session's current offset, so pieces have to come in file order without
// gaps. A failure other than a missing session closes the session, and the caller has to open a
// new one. Repeats are counted per call, not per session.
int CTvnFtDiskApi::_UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* accepted)
{
    const OpNames op = names("_UPLOAD_SESSION_WRITE");
    LogEntry(QStringLiteral("%1() invoked...").arg(op.op));
    if (accepted)
        *accepted = 0;
    if (!m_upload || !m_session.connection)
        return TVN_FT_FAILED;
    const auto fail = [this](int result) {
        CTvnFtDiskApi::_SESSION_CLOSE(0);
        return result;
    };
    UploadSession& upload = *m_upload;
    const quint64 size = upload.form.size;
    // A piece longer than a chunk, or past the announced size, is never sent.
    if (length > CHUNK_SIZE || (length > 0 && !data) || upload.offset + length > size) {
        LogError(QStringLiteral("%1(): refused a piece of %2 bytes at %3 of %4").arg(op.inner).arg(length).arg(upload.offset).arg(size));
        return fail(TVN_FT_FAILED);
    }
    const char* bytes = static_cast<const char*>(data);
    const bool lastPiece = upload.offset + length >= size;
    // Computed once, outside the loop: offset and sum do not change until the piece is accepted,
    // so repeats send the same head and differ at most in the query of the address.
    const quint32 chksum = continueCrc(upload.serverCrc, bytes, length);
    const QString range =
        QStringLiteral("%1-%2/%3").arg(upload.offset).arg(size == 0 ? 0 : upload.offset + length - 1).arg(size);
    const QByteArray head = UploadHead(upload.form, chksum, upload.contentKey, range);
    QString requestId;
    bool retryMark = false;
    int waits = 0;
    int serverErrors = 0;
    int failures = 0;
    Refusal last;
    for (;;) {
        QString object = upload.form.target.object;
        // The id is made when first needed and stays the same over waits and timeouts. The
        // server-error branches below clear it, and the repeat then gets a new one.
        if (lastPiece) {
            if (requestId.isEmpty())
                requestId = Utils::CreateRequestId(6);
            object += QStringLiteral("?businessCode=") + requestId;
            if (retryMark)
                object += QStringLiteral("&retry=true");
        }
        retryMark = false;
        uint32_t status = 0;
        QString reply;
        try {
            if (!PostPiece(m_session, upload.form, op, object, head, bytes, length, upload.offset, false, accepted,
                           status, reply))
                return fail(TVN_FT_ABORTED);
        } catch (const CWHXInternetException& error) {
            m_session.DropRequest();
            if (FailureResult(op, error, TVN_FT_NETWORK_ERROR) == TVN_FT_ABORTED)
                return fail(TVN_FT_ABORTED);
            // Narrower than in UploadSessionOpen: just a timeout or a failed connect is worth
            // another sending, three in all. Other failures end the session at once.
            const uint32_t code = error.GetErrorCode();
            if (++failures < DATA_RETRANSMISSION_MAX_COUNT && !error.GetLocalFailure().IsFinal()
                && (code == WHX_ERROR_TIMEOUT || code == WHX_ERROR_CANNOT_CONNECT)) {
                LogError(QStringLiteral("%1(): __do_again with retransmitting data chunk...").arg(op.inner));
                continue;
            }
            return fail(TVN_FT_NETWORK_ERROR);
        }
        if (status != 200) {
            const int result = status == 0 ? TVN_FT_NETWORK_ERROR : int(status);
            LogError(QStringLiteral("%1(): failed to send data chunk with http status: %2").arg(op.inner).arg(result));
            // Only the last piece is repeated after a server error, and once. For an earlier piece
            // the session ends; _UPLOAD_SESSION_OPEN_EX can then ask the server where to go on.
            if (lastPiece && serverError(result)) {
                requestId.clear();
                waits = 0;
                if (++serverErrors <= SERVER_ERROR_MAX_COUNT)
                    continue;
            }
            return fail(result);
        }
        const QuickReply codes = QuickTest(reply);
        if (codes.Accepted()) {
            quint32 serverCrc = 0;
            if (!parseCrc(QuickText(reply, QStringLiteral("chksum")), serverCrc)) {
                LogEntry(QStringLiteral("%1(): failed to get chksum from server!").arg(op.inner));
                return fail(TVN_FT_FAILED);
            }
            // The session moves on only here. It also stays open after the last piece, until
            // _SESSION_CLOSE or the next open releases it.
            upload.serverCrc = serverCrc;
            upload.offset += length;
            return TVN_FT_OK;
        }
        LogError(QStringLiteral("%1() failed with resultCode: \"%2\" and statusCode: \"%3\"")
                     .arg(op.op, codes.resultCode, codes.statusCode));
        Refusal refusal = last;
        if (!parseRefusal(reply, refusal, true))
            return fail(TVN_FT_FAILED);
        last = refusal;
        // Once the waits are used up, the same answer falls through to the plain failure at the
        // end and closes the session.
        if (refusal.resultCode == 203 && refusal.statusCode == 403 && waits < WAIT_MAX_COUNT) {
            if (!PauseUnlessAborted(std::chrono::milliseconds(WAIT_MS)))
                return fail(TVN_FT_ABORTED);
            LogError(QStringLiteral("%1() retCode:203 DataRequest __do_again with arg: \"%2\" invoked...").arg(op.op, object));
            ++waits;
            retryMark = true;
            continue;
        }
        if (lastPiece && serverError(refusal.resultCode)) {
            requestId.clear();
            waits = 0;
            if (++serverErrors <= SERVER_ERROR_MAX_COUNT)
                continue;
        }
        return fail(TVN_FT_FAILED);
    }
}
