/*
 * Keeps uploaded files as real bytes and serves them back, once behind the server API's Basic
 * credentials and once behind the Theater API's token. A download looks its path up in a
 * FakeFileStore, in the thumbnail map if the query has "cx". An upload passes through
 * parseMultipart() and ends in put(), after which the accepted form is kept for lastForm(). Stores
 * know no folders: a path is a plain map key, so upload and download must spell it identically.
 * Each store has its own mutex, apart from the one guarding the map of stores.
 */
#include "support/fake/FakeTransferFiles.h"


namespace testsupport {

namespace {

QString decodePath(const QByteArray& encoded)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
}

// This is a plain text search, and "filename" itself ends in "name", so looking up "name" relies
// on that parameter coming first, as in name="file"; filename="a.txt". The value runs to the next
// quote, with no escapes. A missing or unterminated parameter gives an empty array, the same as an
// empty value.
QByteArray headerParameter(const QByteArray& headers, const QByteArray& name)
{
    const QByteArray key = name + "=\"";
    const qsizetype at = headers.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    const qsizetype end = headers.indexOf('"', start);
    return end < 0 ? QByteArray() : headers.mid(start, end - start);
}

// An absent value is a 404, but a stored empty file is present and gives 200 with an empty body.
FakeResponse bytesReply(const std::optional<QByteArray>& bytes)
{
    if (!bytes)
        return FakeResponse::text(404, "not found\n");
    FakeResponse reply;
    reply.headers.emplace_back("Content-Type", "application/octet-stream");
    reply.body = *bytes;
    return reply;
}

// The pointer refers into the given vector, so the vector must outlive it unchanged. The first
// part wins if a name occurs twice.
const FakeFormPart* findPart(const std::vector<FakeFormPart>& parts, const QByteArray& name)
{
    for (const FakeFormPart& part : parts) {
        if (part.name == name)
            return &part;
    }
    return nullptr;
}

} // namespace

// Accepts a form only as a whole: any deviation from the expected layout gives nullopt, never a
// partial list. The boundary is everything after the marker, taken literally, so quotes or further
// parameters would become part of the delimiter.
std::optional<std::vector<FakeFormPart>> parseMultipart(const FakeRequest& request)
{
    const QByteArray type = request.header("Content-Type");
    const QByteArray marker = "multipart/form-data; boundary=";
    if (!type.startsWith(marker))
        return std::nullopt;
    const QByteArray delimiter = "--" + type.mid(marker.size());
    const QByteArray& body = request.body;
    if (!body.startsWith(delimiter + "\r\n"))
        return std::nullopt;
    std::vector<FakeFormPart> parts;
    // Skips the first delimiter and its CR LF. With boundary "X" the delimiter "--X" has 3 bytes,
    // so the first part's headers start at 5.
    qsizetype at = delimiter.size() + 2;
    for (;;) {
        const qsizetype headEnd = body.indexOf("\r\n\r\n", at);
        if (headEnd < 0)
            return std::nullopt;
        FakeFormPart part;
        part.headers = body.mid(at, headEnd - at);
        if (!part.headers.startsWith("Content-Disposition: form-data; "))
            return std::nullopt;
        part.name = headerParameter(part.headers, "name");
        // Kept separately because an empty fileName alone cannot show whether the parameter was
        // sent.
        part.hasFileName = part.headers.contains("; filename=\"");
        part.fileName = headerParameter(part.headers, "filename");
        const qsizetype dataStart = headEnd + 4;
        // The CR LF before a delimiter belongs to the delimiter, not to the data. File content may
        // therefore contain or end in line breaks, and an empty part has its next delimiter right
        // at dataStart.
        const qsizetype next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return std::nullopt;
        part.data = body.mid(dataStart, next - dataStart);
        parts.push_back(std::move(part));
        at = next + 2 + delimiter.size();
        // What follows a delimiter decides: "--" and CR LF at the very end of the body finishes
        // the form, a bare CR LF starts another part, and anything else is refused.
        if (body.mid(at) == "--\r\n")
            return parts;
        if (body.mid(at, 2) != "\r\n")
            return std::nullopt;
        at += 2;
    }
}

// ---- FakeFileStore ----

void FakeFileStore::put(const QString& path, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = bytes;
}

// The map is passed by reference but read under the lock, and the bytes are returned by value, so
// callers can use them after the lock is gone.
std::optional<QByteArray> FakeFileStore::find(const std::map<QString, QByteArray>& map, const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = map.find(path);
    return it == map.end() ? std::nullopt : std::optional<QByteArray>(it->second);
}

std::optional<QByteArray> FakeFileStore::get(const QString& path) const
{
    return find(m_files, path);
}

void FakeFileStore::setThumbnail(const QString& path, const QByteArray& image)
{
    std::lock_guard lock(m_mutex);
    m_thumbnails[path] = image;
}

std::optional<QByteArray> FakeFileStore::thumbnail(const QString& path) const
{
    return find(m_thumbnails, path);
}

// Lists the stored files in the map's sorted order; a path that has just a thumbnail is not
// included.
std::vector<QString> FakeFileStore::paths() const
{
    std::lock_guard lock(m_mutex);
    std::vector<QString> out;
    for (const auto& [path, bytes] : m_files)
        out.push_back(path);
    return out;
}

// ---- FakeServerApiFiles ----

FakeServerApiFiles::FakeServerApiFiles(QString user, QString password)
    : m_user(std::move(user)), m_password(std::move(password))
{
}

// A request for an unknown node creates an empty store here, so a download from it ends as a
// missing file.
FakeFileStore& FakeServerApiFiles::files(const QString& node)
{
    std::lock_guard lock(m_mutex);
    auto& slot = m_stores[node];
    if (!slot)
        slot = std::make_unique<FakeFileStore>();
    return *slot;
}

void FakeServerApiFiles::attach(FakeServer& server)
{
    server.sendDate();
    server.setCatchAll([this](const FakeRequest& request) { return handle(request); });
}

std::vector<FakeFormPart> FakeServerApiFiles::lastForm() const
{
    std::lock_guard lock(m_mutex);
    return m_lastForm;
}

FakeResponse FakeServerApiFiles::handle(const FakeRequest& request)
{
    {
        // Scoped so that the lock is free again before files() takes the same mutex.
        std::lock_guard lock(m_mutex);
        const QByteArray expected = "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64();
        if (request.headerCount("Authorization") != 1 || request.header("Authorization") != expected)
            return FakeResponse::text(401, "unauthorized\n");
    }
    // "/<node>/<rest>": the node is the first segment.
    const QString path = decodePath(request.path);
    const qsizetype slash = path.indexOf(QLatin1Char('/'), 1);
    if (!path.startsWith(QLatin1Char('/')) || slash < 0)
        return FakeResponse::text(404, "no node\n");
    // "/team/docs/a.txt" has its second slash at index 5, giving node "team" and the key
    // "/docs/a.txt".
    FakeFileStore& store = files(path.mid(1, slash - 1));
    const QString inside = path.mid(slash);
    if (request.method == "GET" || request.method == "HEAD") {
        if (request.query.contains("cx="))
            return bytesReply(store.thumbnail(inside));
        return bytesReply(store.get(inside));
    }
    if (request.method != "POST")
        return FakeResponse::text(405, "method\n");
    // The file name is appended directly to this path, so the address must end in a slash:
    // "/docs/" and "a.txt" make "/docs/a.txt". An existing file of that name is overwritten.
    if (!inside.endsWith(QLatin1Char('/')))
        return FakeResponse::text(400, "no folder\n");
    const auto form = parseMultipart(request);
    const FakeFormPart* file = form ? findPart(*form, "file") : nullptr;
    if (!file || !file->hasFileName || file->fileName.isEmpty())
        return FakeResponse::text(400, "bad form\n");
    store.put(inside + QString::fromUtf8(file->fileName), file->data);
    std::lock_guard lock(m_mutex);
    // Reached by accepted uploads alone, so a refused one leaves the previous form in place.
    m_lastForm = *form;
    return FakeResponse::text(200, "ok\n");
}

// ---- FakeTheaterTransfer ----

FakeTheaterTransfer::FakeTheaterTransfer(FakeTheaterApi& api) : m_api(api)
{
    m_api.addOperation(GetPath, [this](const FakeRequest& request) { return get(request); });
    m_api.addOperation(UploadPath, [this](const FakeRequest& request) { return upload(request); });
}

FakeFileStore& FakeTheaterTransfer::files(const QString& accessCode)
{
    std::lock_guard lock(m_api.mutex());
    auto& slot = m_stores[accessCode];
    if (!slot)
        slot = std::make_unique<FakeFileStore>();
    return *slot;
}

std::vector<FakeFormPart> FakeTheaterTransfer::lastForm() const
{
    std::lock_guard lock(m_api.mutex());
    return m_lastForm;
}

FakeResponse FakeTheaterTransfer::get(const FakeRequest& request)
{
    if (request.hasHeader("Authorization"))
        ++m_authorizationSeen;
    const QString code = m_api.ticketForToken(request);
    if (code.isEmpty())
        return FakeResponse::json(R"({"status":{"statusCode":401,"message":"invalid token"}})", 401);
    const auto query = FakeWebApi::queryItems(request);
    FakeFileStore& store = files(code);
    const QString path = query.value(QStringLiteral("path"));
    // The mere presence of "cx" selects the thumbnail; its value is not looked at.
    return bytesReply(query.contains(QStringLiteral("cx")) ? store.thumbnail(path) : store.get(path));
}

FakeResponse FakeTheaterTransfer::upload(const FakeRequest& request)
{
    if (request.hasHeader("Authorization"))
        ++m_authorizationSeen;
    const QString code = m_api.ticketForToken(request);
    // A method other than POST gets the same answer as an invalid token.
    if (code.isEmpty() || request.method != "POST")
        return FakeResponse::json(R"({"status":{"statusCode":401,"message":"invalid token"}})", 401);
    const auto form = parseMultipart(request);
    const FakeFormPart* token = form ? findPart(*form, "token") : nullptr;
    const FakeFormPart* folder = form ? findPart(*form, "path") : nullptr;
    const FakeFormPart* file = form ? findPart(*form, "file") : nullptr;
    if (!token || !folder || !file || !file->hasFileName)
        return FakeWebApi::statusReply(400, QStringLiteral("bad form"));
    // The token is sent twice, as cookie and as form part. The cookie's ticket was resolved above;
    // this makes sure the form names the same token.
    if (FakeWebApi::cookie(request, "THEATER_TOKEN_CODE") != token->data)
        return FakeResponse::json(R"({"status":{"statusCode":401,"message":"token mismatch"}})", 401);
    // Joined without adding a separator, so the "path" part has to end in a slash.
    files(code).put(QString::fromUtf8(folder->data + file->fileName), file->data);
    std::lock_guard lock(m_api.mutex());
    m_lastForm = *form;
    return FakeWebApi::statusReply(200);
}

} // namespace testsupport
