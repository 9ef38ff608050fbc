/*
 * Carries downloads, uploads and thumbnails over HTTP by feeding the inherited transfer routines
 * with a multipart form and a reading of the form's reply. An upload passes through PrepareUpload,
 * which splits the plain-text URL and probes the server, then OpenForm, which starts the POST, and
 * its answer ends in FormReplyStatus. Downloads hand their URL on unchanged. The session calls
 * share m_session: an open comes first, reads or writes follow, and _SESSION_CLOSE ends the
 * session.
 */
#include "core/transfer/TvnFtTvnApi.h"

#include "core/foundation/shared/Utils.h"

namespace {

// The operation and inner names are the same string in this class: names("_UPLOAD", "Uploaded")
// gives "CTvnFtTvnApi::_UPLOAD" for both.
CTvnFileTransferInterface::OpNames names(const char* op, const char* progress = "Downloaded")
{
    const QString operation = QStringLiteral("CTvnFtTvnApi::") + QLatin1String(op);
    return {operation, operation, QStringLiteral("CTvnFtTvnApi"), QStringLiteral("CHttpFile::SendRequest()"),
            QLatin1String(progress)};
}

} // namespace

CTvnFtTvnApi::CTvnFtTvnApi() = default;

CTvnFtTvnApi::~CTvnFtTvnApi()
{
    // A session still open is ended with finish 0. The body runs before the members are destroyed,
    // so m_session is still usable here.
    if (m_session.request)
        CTvnFtTvnApi::_SESSION_CLOSE(0);
}

int CTvnFtTvnApi::_DOWNLOAD(const QString& source, const QString& destination, const QString& login,
                            const QString& password, int checkOnly)
{
    const OpNames op = names("_DOWNLOAD");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, source, destination));
    return PlainDownload(op, source, destination, login, password, checkOnly);
}

// Returns 0 when the upload may go on; any other value is the final result, and callers return it
// as it is.
int CTvnFtTvnApi::PrepareUpload(const OpNames& op, const QString& destination, const QString& login,
                                const QString& password, Target& target, QString& fileName, QString& folder)
{
    // The path of the URL is plain text: split it as it is, encode only what goes
    // on the wire, so '%', '#' and '?' in names arrive as themselves.
    if (!SplitRawUrl(destination, target)) {
        LogError(QStringLiteral("%1(): WhxParseURL() failed with arg: \"%2\"").arg(op.inner, destination));
        return TVN_FT_FAILED;
    }
    const QString raw = target.object;
    // For "/docs/a#1.txt" the last slash is at 5, so the name is "a#1.txt" and the folder
    // "/docs/". Without a slash the index is -1: the whole text becomes the name and the folder
    // stays empty.
    const qsizetype slash = raw.lastIndexOf(QLatin1Char('/'));
    fileName = raw.mid(slash + 1);
    folder = raw.left(slash + 1);
    // A name the form cannot carry is refused before anything is sent.
    if (fileName.isEmpty() || !FormSafe(fileName, folder))
        return TVN_FT_FAILED;
    // Cutting the path's length off the end leaves the part before it. This relies on
    // target.object being the unaltered tail of the destination.
    const QString origin = destination.left(destination.size() - raw.size());
    // The probe asks about the file itself, so it needs the full encoded path; only afterwards is
    // the target narrowed to the folder.
    if (const int refused = ProbeUpload(op.inner, origin + Utils::UrlSafe(Utils::UrlEncode(raw)), login, password))
        return refused;
    // The POST is addressed to the folder alone, because the file name travels inside the form.
    target.object = Utils::UrlSafe(Utils::UrlEncode(folder));
    return 0;
}

int CTvnFtTvnApi::OpenForm(SessionState& state, const Target& target, const QString& login, const QString& password,
                           const QString& fileName, const QDateTime* modified)
{
    // One boundary serves the header, each part and the tail. Making a second one would leave the
    // server unable to find the parts.
    const QString boundary = MakeBoundary();
    OpenRequest(state, target, QStringLiteral("POST"), target.object, login, password, true,
                QStringLiteral("Content-Type: multipart/form-data; boundary=%1\r\n").arg(boundary));
    // The file head below is appended, so without this a state used before would send its old head
    // again when there is no timestamp.
    state.head.clear();
    if (modified)
        state.head = FormField(boundary, QStringLiteral("timestamp"), FormTimestamp(*modified));
    // The file's part has to be the last in the head, since the file's bytes follow it directly
    // and the tail then closes the form.
    state.head += FormFileHead(boundary, fileName);
    state.tail = FormTail(boundary);
    return 0;
}

int CTvnFtTvnApi::_UPLOAD(const QString& source, const QString& destination, const QString& login,
                          const QString& password, const QDateTime* modified)
{
    const OpNames op = names("_UPLOAD", "Uploaded");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...").arg(op.op, source, destination));
    Target target;
    QString fileName, folder;
    if (const int refused = PrepareUpload(op, destination, login, password, target, fileName, folder))
        return refused;
    // The lambdas hold the locals by reference, so they are valid only until this function
    // returns.
    return WholeFileUpload(
        op, source,
        [&](SessionState& state) { return OpenForm(state, target, login, password, fileName, modified); },
        [&op](int status, CWHXHttpFile& reply) { return FormReplyStatus(op, status, reply); }, {});
}

// UploadMultiStatus returns -1 for a body that is no multistatus, and then 207 itself is the
// result. A readable 207 whose member failed with 507 gives 507, while a plain 201 stays 201.
int CTvnFtTvnApi::FormReplyStatus(const OpNames& op, int status, CWHXHttpFile& reply)
{
    if (status != 207)
        return status;
    const int members = UploadMultiStatus(op, reply);
    return members == -1 ? status : members;
}

int CTvnFtTvnApi::_DOWNLOAD_SESSION_OPEN(const QString& source, const QString& login, const QString& password,
                                         quint64* length)
{
    const OpNames op = names("_DOWNLOAD_SESSION_OPEN");
    LogEntry(QStringLiteral("%1() with src arg: \"%2\" invoked...").arg(op.op, source));
    return PlainDownloadSessionOpen(m_session, op, source, login, password, length);
}

int CTvnFtTvnApi::_DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read)
{
    return DownloadSessionRead(m_session, names("_DOWNLOAD_SESSION_READ"), buffer, size, read);
}

int CTvnFtTvnApi::_UPLOAD_SESSION_OPEN(const QString& destination, const QString& login, const QString& password,
                                       quint64 size)
{
    const OpNames op = names("_UPLOAD_SESSION_OPEN", "Uploaded");
    LogEntry(QStringLiteral("%1() with dst arg: \"%2\" invoked...").arg(op.op, destination));
    Target target;
    QString fileName, folder;
    if (const int refused = PrepareUpload(op, destination, login, password, target, fileName, folder))
        return refused;
    // A session has no modification time to pass, so its form starts straight with the file's
    // part.
    return UploadSessionOpen(
        m_session, op,
        [&](SessionState& state) { return OpenForm(state, target, login, password, fileName, nullptr); },
        size);
}

int CTvnFtTvnApi::_UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written)
{
    return UploadSessionWrite(m_session, names("_UPLOAD_SESSION_WRITE", "Uploaded"), data, length, written);
}

int CTvnFtTvnApi::_SESSION_CLOSE(int finish)
{
    const OpNames op = names("_SESSION_CLOSE");
    // Closing serves downloads and uploads alike, as both live in m_session. For an upload the
    // server's verdict comes only after the last byte, which is why the reply is judged here and
    // not in the write.
    return SessionClose(m_session, op, finish,
                        [&op](int status, CWHXHttpFile& reply) { return FormReplyStatus(op, status, reply); });
}

std::unique_ptr<CBitmap> CTvnFtTvnApi::_GET_THUMBNAIL(const QString& url, const QString& login,
                                                      const QString& password, int cx, int cy)
{
    // The thumbnail is read through m_session, so it can't be fetched while another session of
    // this object is in progress. The qualified calls keep to this class's own methods even if a
    // derived class overrides them.
    return FetchThumbnail({
        [&](quint64* length) { return CTvnFtTvnApi::_DOWNLOAD_SESSION_OPEN(url, login, password, length); },
        [&](void* buffer, quint32 size, quint32* read) { return CTvnFtTvnApi::_DOWNLOAD_SESSION_READ(buffer, size, read); },
        [&] { return CTvnFtTvnApi::_SESSION_CLOSE(0); },
    }, cx, cy);
}

int CTvnFtTvnApi::_HISTORY_DOWNLOAD(const QString&, const QString&, const QString&, const QString&, const QString&)
{
    LogEntry(QStringLiteral("CTvnFtTvnApi::_HISTORY_DOWNLOAD() invoked..."));
    return TVN_FT_FAILED;
}
