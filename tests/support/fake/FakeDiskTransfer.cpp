/*
 * Serves file downloads, thumbnails, old versions and chunked uploads, keeping versions and
 * unfinished uploads per account. handle() checks a request, picks a scripted action, passes the
 * request to a reply method and records the result. The folder fake's tree decides which files
 * exist: file() reads it and makeCurrent() writes it. An upload opens with a request without a
 * content key, goes on in chunks whose running CRC must match, and becomes the current version
 * with the last one. The API's mutex guards the state and is taken again in nested calls; the
 * completion callback runs after its release.
 */
#include "support/fake/FakeDiskTransfer.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

namespace testsupport {

namespace {

// Upper bound of one read in streamOf(), so a large file is sent piece by piece.
constexpr qint64 StreamBlock = 64 * 1024;

// Pads to eight digits, the form parseUpload() demands of a chksum: 0xff gives "000000ff".
QByteArray hex8(quint32 value)
{
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

QByteArray quoted(const QByteArray& text)
{
    return '"' + text + '"';
}

// Carries a CRC on over more bytes: `crc` is 0 for a fresh start or the result so far, which lets
// chunkReply() check a file without rereading what it holds. zlib takes the length as a uInt, so
// longer data goes in pieces of at most 1 GiB. With length 0 the loop does not run and the CRC
// comes back unchanged.
quint32 crcOf(quint32 crc, const char* data, qint64 length)
{
    uLong value = crc;
    for (qint64 done = 0; done < length;) {
        const uInt n = uInt(std::min<qint64>(length - done, 1 << 30));
        value = ::crc32(value, reinterpret_cast<const Bytef*>(data + done), n);
        done += n;
    }
    return quint32(value);
}

// Anchors the pattern at both ends, so a value with extra text around the wanted form does not
// pass.
bool fullMatch(const char* pattern, const QString& text)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern))).match(text).hasMatch();
}

// A decimal number of digits only (no sign, no blanks).
std::optional<quint64> decimal(const QString& text)
{
    // Nineteen digits at most, since such a number fits 64 unsigned bits (9999999999999999999 is
    // below 18446744073709551615) and toULongLong() cannot overflow.
    if (text.isEmpty() || text.size() > 19 || !fullMatch("[0-9]+", text))
        return std::nullopt;
    return text.toULongLong();
}

// "first-last/total".
struct Range {
    // `last` is inclusive: 0-99/300 is the first 100 bytes of 300.
    quint64 first = 0, last = 0, total = 0;
};

std::optional<Range> parseRange(const QString& text)
{
    // Checks the form only; whether first, last and total agree is left to initialReply() and
    // chunkReply().
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,19})-([0-9]{1,19})/([0-9]{1,19})$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return Range{m.captured(1).toULongLong(), m.captured(2).toULongLong(), m.captured(3).toULongLong()};
}

// Serves the bytes from `from` to the end in blocks, with `offset` counted from the start of the
// reply, not of the file. For 100000 bytes from 30000 the length is 70000: offset 0 reads 65536
// bytes at 30000, offset 65536 reads the last 4464 at 95536. The lambda's copy of the content
// shares the bytes and keeps an owned file alive, even if the version is replaced while the reply
// is still being sent.
FakeResponse streamOf(const FakeDiskContent& content, qint64 from)
{
    FakeResponse r;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    const qint64 length = content.size() - from;
    r.streamLength = length;
    r.stream = [content, from, length](qint64 offset) {
        return content.read(from + offset, std::min(StreamBlock, length - offset));
    };
    return r;
}

// A small landscape whose colours follow the path, so each file has its own.
QByteArray pngThumbnail(int width, const QString& path)
{
    // At least one row, because width 1 would give 3 / 4 = 0 and an empty image.
    const int height = std::max(1, width * 3 / 4);
    QImage image(width, height, QImage::Format_RGB32);
    // Parts of the hash choose the sky's hue, the sun's place and the colour of the hills. The
    // file's bytes play no part, so a new version under the same path keeps its picture.
    const size_t hash = qHash(path);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor::fromHsv(int(hash % 360), 120, 230));
    sky.setColorAt(1, QColor::fromHsv(int(hash % 360), 40, 255));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 214, 90));
    const qreal sun = width / 6.0;
    painter.drawEllipse(QPointF(width * (0.2 + (hash >> 9) % 60 / 100.0), height * 0.3), sun, sun);
    painter.setBrush(QColor::fromHsv(int((hash >> 3) % 120) + 60, 150, 150));
    QPainterPath hills;
    hills.moveTo(0, height);
    hills.cubicTo(width * 0.3, height * 0.45, width * 0.6, height * 0.9, width, height * 0.55);
    hills.lineTo(width, height);
    painter.drawPath(hills);
    // The painter must let go of the image before it is encoded.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

// ---------------------------------------------------------------------------
// State

struct FakeDiskTransfer::FileState {
    // Empty until file() or makeCurrent() fills it; a state returned by file() has it set.
    std::optional<Version> current;
    // Superseded versions, oldest first: makeCurrent() appends at the back and trims at the front.
    std::vector<Version> history;
};

struct FakeDiskTransfer::PartialState {
    Partial info;
    QString blob; // file of the bytes held (empty when only the CRC is kept)
};

namespace {

// What a content key stands for, kept after its upload completed so that a
// repeated last chunk (its reply lost) is answered again rather than refused.
struct ContentKeyState {
    QString path;
    // Together with the path, ties the key to one upload: chunkReply() refuses a chunk whose total
    // differs.
    quint64 size = 0;
    quint32 announcedCrc = 0;
    bool crcKnown = false;
    bool completed = false;
    // Range text and checksum of the completing chunk; a repeat must match both.
    QString lastRange;
    quint32 lastChksum = 0;
};

} // namespace

struct FakeDiskTransfer::Account {
    // Keyed by normalized path. An entry may outlive the file in the tree, so go through file() to
    // learn whether the file still exists.
    std::map<QString, FileState> files;
    // Keyed by path and total size, so uploads of one path with different sizes are held side by
    // side.
    std::map<std::pair<QString, quint64>, PartialState> partials;
    std::map<QByteArray, ContentKeyState> keys;
};

struct FakeDiskTransfer::Folder {
    QString path;
    // Set only when no data folder was given; QTemporaryDir deletes the folder when it is
    // destroyed.
    std::unique_ptr<QTemporaryDir> temporary;
};

// One upload request, read from its multipart body.
struct FakeDiskTransfer::Upload {
    // Stays true until parseUpload() has looked for a content key, so a body refused before that
    // counts as an initial request.
    bool initial = true;
    QString businessCode;
    bool retry = false;
    QMap<QString, QString> fields;
    QString fileName;
    QString path; // folder + file name, normalized
    Range range;
    quint32 chksum = 0;
    // Points into the request's body and owns nothing, so it is good only while that request
    // lives.
    const char* data = nullptr;
    qint64 length = 0;
};

// ---------------------------------------------------------------------------
// Actions and canned replies

FakeDiskTransfer::Action FakeDiskTransfer::Action::refuse(FakeResponse reply)
{
    // With applyFirst not set, handle() sends this reply without touching a file or an upload.
    Action a;
    a.reply = std::move(reply);
    return a;
}

// The request takes full effect and only its reply is swapped, as when a server finishes an upload
// but the client sees an error.
FakeDiskTransfer::Action FakeDiskTransfer::Action::afterApplying(FakeResponse reply)
{
    Action a;
    a.reply = std::move(reply);
    a.applyFirst = true;
    return a;
}

// The request is served as usual; handle() then passes the count on to the reply, so a state
// change has already happened when the body is cut.
FakeDiskTransfer::Action FakeDiskTransfer::Action::cutBody(qint64 bytes)
{
    Action a;
    a.cutBodyAfter = bytes;
    return a;
}

// A dropped connection is a scripted reply, so the request changes nothing.
FakeDiskTransfer::Action FakeDiskTransfer::Action::drop()
{
    return refuse(FakeResponse::dropped());
}

FakeDiskTransfer::Action FakeDiskTransfer::Action::delayed(std::chrono::milliseconds wait)
{
    Action a;
    a.delay = wait;
    return a;
}

// The step runs after the request has been handled and the mutex released, just before the reply
// is returned, so it can change state between the two.
FakeDiskTransfer::Action FakeDiskTransfer::Action::runningFirst(std::function<void()> step)
{
    Action a;
    a.first = std::move(step);
    return a;
}

// Writes the JSON as text, so members stay in the order given, between resultCode and statusCode,
// where a QJsonObject would sort them. Values go in raw: a number is passed as it is, as in
// {"exCode", "101"}, while a string must come through quoted(), which does no escaping.
FakeResponse FakeDiskTransfer::layoutReply(int resultCode, int statusCode,
                                           const std::vector<std::pair<QByteArray, QByteArray>>& members, int httpStatus)
{
    QByteArray body = "{\n\"resultCode\": " + QByteArray::number(resultCode) + ",\n";
    for (const auto& [key, value] : members)
        body += quoted(key) + ": " + value + ",\n";
    body += "\"statusCode\": " + QByteArray::number(statusCode) + "\n}";
    return FakeResponse::json(body, httpStatus);
}

FakeResponse FakeDiskTransfer::waitRefusal()
{
    return layoutReply(203, 403);
}

FakeResponse FakeDiskTransfer::restartRefusal()
{
    return layoutReply(204, 400);
}

FakeResponse FakeDiskTransfer::serverError(int code)
{
    return layoutReply(code, code);
}

FakeResponse FakeDiskTransfer::exCode101()
{
    return layoutReply(100, 100, {{"exCode", "101"}});
}

FakeResponse FakeDiskTransfer::httpStatus(int status)
{
    return layoutReply(status, status, {}, status);
}

// Puts the status code one level down, in a "status" object. dataReply() uses this form for its
// refusals, while the other downloads refuse through layoutReply().
FakeResponse FakeDiskTransfer::nestedStatus(int resultCode, int statusCode, int httpStatus)
{
    const QByteArray body = "{\n\"resultCode\": " + QByteArray::number(resultCode) + ",\n\"status\": {\"statusCode\": "
        + QByteArray::number(statusCode) + ", \"message\": \"refused\"}\n}";
    return FakeResponse::json(body, httpStatus);
}

// ---------------------------------------------------------------------------
// Set-up and accessors

FakeDiskTransfer::FakeDiskTransfer(FakeDiskApi& api, FakeDiskFiles& files)
    : m_api(api)
    , m_files(files)
    , m_folder(std::make_unique<Folder>())
{
    for (const char* path : {DownloadPath, GetPath, HistoryPath, UploadPath}) {
        const QByteArray p(path);
        m_api.addOperation(p, [this, p](const FakeRequest& request) { return handle(p, request); });
    }
}

FakeDiskTransfer::~FakeDiskTransfer()
{
    // Waits for a request in progress to leave the mutex before the versions go.
    std::lock_guard lock(m_api.mutex());
    m_accounts.clear(); // versions' files go before their folder
}

// Applies to files stored from now on. Those already written keep their full paths, and a
// temporary folder made earlier stays until this object goes.
void FakeDiskTransfer::setDataFolder(const QString& path)
{
    std::lock_guard lock(m_api.mutex());
    QDir().mkpath(path);
    m_folder->path = path;
}

QString FakeDiskTransfer::dataFolder() const
{
    std::lock_guard lock(m_api.mutex());
    return m_folder->path;
}

// Called with the mutex held. Makes the temporary folder only when bytes have to be stored and no
// folder was set.
QString FakeDiskTransfer::ensureDataFolder()
{
    if (m_folder->path.isEmpty()) {
        m_folder->temporary = std::make_unique<QTemporaryDir>();
        m_folder->path = m_folder->temporary->path();
    }
    return m_folder->path;
}

void FakeDiskTransfer::setKeepUploadedBytes(bool keep)
{
    std::lock_guard lock(m_api.mutex());
    m_keepBytes = keep;
}

// A negative limit keeps every version, 0 keeps none. A lower limit takes effect for a file the
// next time it gets a new version.
void FakeDiskTransfer::setHistoryLimit(int versions)
{
    std::lock_guard lock(m_api.mutex());
    m_historyLimit = versions;
}

// The caller holds the mutex. Creates the account on first use, which is why history(), partial()
// and partials() look it up with find() instead.
FakeDiskTransfer::Account& FakeDiskTransfer::account(const QString& login)
{
    auto& slot = m_accounts[login];
    if (!slot)
        slot = std::make_unique<Account>();
    return *slot;
}

QByteArray FakeDiskTransfer::newFileKey()
{
    // Keys spell distinct UTC times, one second and a few hundredths apart.
    const qint64 n = ++m_keySerial;
    // The serial moves the clock on one second per key, so keys differ and sort in the order they
    // were made. The two digits at the end are n * 7 modulo 100: n = 15 gives 105 and so "05".
    const QDateTime t = QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC).addSecs(n);
    return t.toString(QStringLiteral("yyyyMMddhhmmss")).toLatin1()
        + QByteArray::number((n * 7) % 100).rightJustified(2, '0');
}

// The caller holds the mutex. Retires the current version to the history, installs the new one and
// then updates the tree, so both agree on the file's size; file() relies on that to know its own
// bytes.
void FakeDiskTransfer::makeCurrent(FileState& state, const QString& login, const QString& path, Version version)
{
    if (state.current) {
        Version old = std::move(*state.current);
        if (old.historyKey.isEmpty())
            old.historyKey = QStringLiteral("H") + QString::fromLatin1(old.fileKey);
        state.history.push_back(std::move(old));
        // Trimmed at the oldest end: with a limit of 2 and two versions held, the push makes three
        // and the first goes.
        while (m_historyLimit >= 0 && state.history.size() > size_t(m_historyLimit))
            state.history.erase(state.history.begin());
    }
    if (version.fileKey.isEmpty())
        version.fileKey = newFileKey();
    if (version.historyKey.isEmpty())
        version.historyKey = QStringLiteral("H") + QString::fromLatin1(version.fileKey);
    // Read now, because `version` is moved from in the next step.
    const quint64 size = quint64(version.content.size());
    state.current = std::move(version);
    // The upload's "timestamp" is the file's time, kept zoneless as the service
    // writes it; the folders above it move to the time of the change.
    QByteArray datetime;
    const QString& ts = state.current->timestamp;
    const QDate day = QDate::fromString(ts.left(8), QStringLiteral("yyyyMMdd"));
    const QTime clock = QTime::fromString(ts.mid(8), QStringLiteral("HHmmss"));
    // The text must be 14 characters long and both halves must parse; otherwise datetime stays
    // empty and putFile() gets an empty time. A clock part of "071500" becomes "07:15:00".
    if (ts.size() == 14 && day.isValid() && clock.isValid())
        datetime = (day.toString(QStringLiteral("yyyy/MM/dd ")) + clock.toString(QStringLiteral("HH:mm:ss"))).toLatin1();
    m_files.tree(login).putFile(path, size, "application/octet-stream", datetime);
}

// Returns the key in use, which is a generated one if `fileKey` was empty. Adding to an existing
// path retires the old version, just as an upload does.
QByteArray FakeDiskTransfer::addFile(const QString& login, const QString& path, const FakeDiskContent& content,
                                     const QByteArray& fileKey, const QString& timestamp)
{
    std::lock_guard lock(m_api.mutex());
    const QString key = FakeFileTree::normalize(path);
    Version version;
    version.fileKey = fileKey;
    version.content = content;
    version.timestamp = timestamp;
    FileState& state = account(login).files[key];
    makeCurrent(state, login, key, std::move(version));
    return state.current->fileKey;
}

// The caller holds the mutex. The tree decides whether the file exists: a folder or a missing path
// gives null even if versions are still stored here. A non-null result has `current` set, and the
// reply methods read it without checking.
FakeDiskTransfer::FileState* FakeDiskTransfer::file(const QString& login, const QString& path)
{
    const QString key = FakeFileTree::normalize(path);
    const auto entry = m_files.tree(login).entry(key);
    if (!entry || entry->folder)
        return nullptr;
    FileState& state = account(login).files[key];
    // A size that differs from the tree's shows that the file was changed there. The pattern
    // version then replaces the current one without a history entry.
    if (!state.current || quint64(state.current->content.size()) != entry->size) {
        // A file the tree holds without bytes of ours (set up through the folder
        // fake, or copied there): pattern bytes of its size, a key of its own.
        Version version;
        version.fileKey = newFileKey();
        version.historyKey = QStringLiteral("H") + QString::fromLatin1(version.fileKey);
        version.content = FakeDiskContent::pattern(qint64(entry->size));
        state.current = std::move(version);
    }
    return &state;
}

std::optional<FakeDiskTransfer::Version> FakeDiskTransfer::current(const QString& login, const QString& path) const
{
    std::lock_guard lock(m_api.mutex());
    // file() may have to create the version it returns, hence the cast. The version is stored, so
    // a later call gives the same file key.
    FileState* state = const_cast<FakeDiskTransfer*>(this)->file(login, path);
    if (!state)
        return std::nullopt;
    return state->current;
}

QByteArray FakeDiskTransfer::fileKey(const QString& login, const QString& path) const
{
    const auto version = current(login, path);
    return version ? version->fileKey : QByteArray();
}

// Reads without going through file(), so asking creates nothing, and versions of a file since
// removed from the tree are still listed.
std::vector<FakeDiskTransfer::Version> FakeDiskTransfer::history(const QString& login, const QString& path) const
{
    std::lock_guard lock(m_api.mutex());
    const auto it = m_accounts.find(login);
    if (it == m_accounts.end())
        return {};
    const auto f = it->second->files.find(FakeFileTree::normalize(path));
    return f == it->second->files.end() ? std::vector<Version>{} : f->second.history;
}

// Sets up an unfinished upload as if the bytes in `held` had arrived, with their CRC, a content
// key and, when bytes are kept, a file. A later initial request for the same path and size is told
// of these bytes and can go on from there.
void FakeDiskTransfer::seedPartial(const QString& login, const QString& path, quint64 size, const QByteArray& held)
{
    std::lock_guard lock(m_api.mutex());
    const QString key = FakeFileTree::normalize(path);
    PartialState state;
    state.info.path = key;
    state.info.size = size;
    state.info.held = quint64(held.size());
    state.info.crc = crcOf(0, held.constData(), held.size());
    state.info.contentKey = "CK" + QByteArray::number(++m_blobSerial);
    if (m_keepBytes) {
        state.blob = ensureDataFolder() + QStringLiteral("/partial-%1.bin").arg(m_blobSerial);
        QFile blob(state.blob);
        if (blob.open(QIODevice::WriteOnly | QIODevice::Truncate))
            blob.write(held);
    }
    Account& acc = account(login);
    // chunkReply() looks the key up here first, so with the partial alone it would refuse chunks
    // as having an unknown content key.
    acc.keys[state.info.contentKey] = ContentKeyState{key, size, 0, false, false, {}, 0};
    // Deletes the stored bytes of a partial that is being replaced, since nothing would refer to
    // them afterwards.
    auto& slot = acc.partials[{key, size}];
    if (!slot.blob.isEmpty())
        QFile::remove(slot.blob);
    slot = std::move(state);
}

std::optional<FakeDiskTransfer::Partial> FakeDiskTransfer::partial(const QString& login, const QString& path,
                                                                   quint64 size) const
{
    std::lock_guard lock(m_api.mutex());
    const auto it = m_accounts.find(login);
    if (it == m_accounts.end())
        return std::nullopt;
    const auto p = it->second->partials.find({FakeFileTree::normalize(path), size});
    if (p == it->second->partials.end())
        return std::nullopt;
    return p->second.info;
}

std::vector<FakeDiskTransfer::Partial> FakeDiskTransfer::partials(const QString& login) const
{
    std::lock_guard lock(m_api.mutex());
    std::vector<Partial> out;
    const auto it = m_accounts.find(login);
    if (it != m_accounts.end()) {
        for (const auto& [key, state] : it->second->partials)
            out.push_back(state.info);
    }
    return out;
}

// The callback runs on the thread that serves the request, after handle() has released the mutex,
// so it may call this object's methods.
void FakeDiskTransfer::setOnUploadComplete(
    std::function<void(const QString& login, const QString& path, quint64 size, quint32 crc)> callback)
{
    std::lock_guard lock(m_api.mutex());
    m_onComplete = std::move(callback);
}

// A request uses up one action of its endpoint's queue, in order, unless scriptAt() holds one for
// that very request.
void FakeDiskTransfer::script(Endpoint endpoint, std::vector<Action> actions)
{
    std::lock_guard lock(m_api.mutex());
    auto& queue = m_scripts[endpoint];
    for (Action& a : actions)
        queue.push_back(std::move(a));
}

// `number` counts the endpoint's requests from 1, including those already made: after two Data
// requests, 3 means the next. A second action for the same number replaces the first.
void FakeDiskTransfer::scriptAt(Endpoint endpoint, int number, Action action)
{
    std::lock_guard lock(m_api.mutex());
    m_scriptsAt[{endpoint, number}] = std::move(action);
}

// Also sets the request counts back to 0, so numbers for scriptAt() start again at 1.
void FakeDiskTransfer::clearScripts()
{
    std::lock_guard lock(m_api.mutex());
    m_scripts.clear();
    m_scriptsAt.clear();
    m_counts.clear();
}

int FakeDiskTransfer::requestCount(Endpoint endpoint) const
{
    std::lock_guard lock(m_api.mutex());
    const auto it = m_counts.find(endpoint);
    return it == m_counts.end() ? 0 : it->second;
}

QStringList FakeDiskTransfer::violations() const
{
    std::lock_guard lock(m_api.mutex());
    return m_violations;
}

std::vector<FakeDiskTransfer::Record> FakeDiskTransfer::records() const
{
    std::lock_guard lock(m_api.mutex());
    return m_records;
}

std::vector<FakeDiskTransfer::Record> FakeDiskTransfer::records(Endpoint endpoint) const
{
    std::lock_guard lock(m_api.mutex());
    std::vector<Record> out;
    for (const Record& r : m_records)
        if (r.endpoint == endpoint)
            out.push_back(r);
    return out;
}

// Leaves scripts and request counts alone; clearScripts() resets those.
void FakeDiskTransfer::clearRecords()
{
    std::lock_guard lock(m_api.mutex());
    m_records.clear();
    m_violations.clear();
}

// Notes the breach and nothing more; whether the request is refused is up to the caller, who also
// holds the mutex.
void FakeDiskTransfer::violation(const QString& where, const QString& what)
{
    m_violations << where + QStringLiteral(": ") + what;
}

// ---------------------------------------------------------------------------
// Wire checks

void FakeDiskTransfer::checkCommon(const FakeRequest& request, const QString& where)
{
    // A breach found here does not end the request, so one request can add several entries and
    // still be served.
    if (request.version != "HTTP/1.0")
        violation(where, QStringLiteral("request version %1").arg(QString::fromLatin1(request.version)));
    if (request.header("Connection").compare("close", Qt::CaseInsensitive) != 0)
        violation(where, QStringLiteral("no \"Connection: close\""));
    if (request.header("Cache-Control") != "no-cache")
        violation(where, QStringLiteral("no \"Cache-Control: no-cache\""));
    if (request.headerCount("Authorization") != 1 || !request.header("Authorization").startsWith("Basic "))
        violation(where, QStringLiteral("not exactly one Basic authorization header"));
    if (request.hasHeader("Expect"))
        violation(where, QStringLiteral("\"Expect\" header"));
    if (request.hasHeader("Transfer-Encoding"))
        violation(where, QStringLiteral("\"Transfer-Encoding\" header"));
    if (!request.tls)
        violation(where, QStringLiteral("not over https"));
    // Encoded query values carry no blank, quote or other character a URL cannot hold raw.
    static const QByteArray unsafe(" \"#<>[\\]^`{|}");
    // Stops at the first bad character, so a query with many of them gives one entry. '%' passes,
    // as it opens an escape.
    for (const char c : request.query) {
        if (uchar(c) < 0x21 || uchar(c) > 0x7E || unsafe.contains(c)) {
            violation(where, QStringLiteral("raw character 0x%1 in the query").arg(uchar(c), 2, 16, QLatin1Char('0')));
            break;
        }
    }
}

void FakeDiskTransfer::checkQuery(const FakeRequest& request, const QString& where, const QStringList& expected)
{
    const QStringList keys = FakeDiskFiles::queryKeys(request);
    // Compares the whole list, so a missing, extra, repeated or misplaced key is a breach.
    if (keys != expected)
        violation(where, QStringLiteral("query keys %1, expected %2").arg(keys.join(u','), expected.join(u',')));
    const QMap<QString, QString> items = FakeWebApi::queryItems(request);
    if (expected.contains(QStringLiteral("opesrc")) && items.value(QStringLiteral("opesrc")).isEmpty())
        violation(where, QStringLiteral("no operation source"));
}

// Reads the multipart body into `upload` and notes what it finds in `record`. Breaches that leave
// the meaning clear are only noted; what makes the request unusable goes through refuse() and
// returns false, which handle() answers with 400 unless a script or the credential check decides
// first. After false, `upload` may be half filled.
bool FakeDiskTransfer::parseUpload(const FakeRequest& request, Upload& upload, Record& record)
{
    const QString where = QStringLiteral("upLoadExtension");
    auto refuse = [&](const QString& why) {
        violation(where, why);
        record.outcome = QStringLiteral("refused: ") + why;
        return false;
    };

    // Query: none on middle chunks; "businessCode" [then "retry=true"] otherwise.
    const QStringList keys = FakeDiskFiles::queryKeys(request);
    const QMap<QString, QString> query = FakeWebApi::queryItems(request);
    if (!keys.isEmpty() && keys != QStringList{QStringLiteral("businessCode")}
        && keys != QStringList{QStringLiteral("businessCode"), QStringLiteral("retry")})
        violation(where, QStringLiteral("query keys %1").arg(keys.join(u',')));
    upload.businessCode = query.value(QStringLiteral("businessCode"));
    upload.retry = query.contains(QStringLiteral("retry"));
    if (query.contains(QStringLiteral("businessCode")) && !fullMatch("WIN0X6[0-9]{10}", upload.businessCode))
        violation(where, QStringLiteral("business code \"%1\"").arg(upload.businessCode));
    if (upload.retry && query.value(QStringLiteral("retry")) != QLatin1String("true"))
        violation(where, QStringLiteral("retry=%1").arg(query.value(QStringLiteral("retry"))));

    // Multipart framing, byte by byte.
    const QByteArray type = request.header("Content-Type");
    static const QByteArray typeHead = "multipart/form-data; boundary=";
    // A boundary of no characters is refused too, because the parsing below depends on it.
    if (!type.startsWith(typeHead) || type.size() == typeHead.size())
        return refuse(QStringLiteral("Content-Type \"%1\"").arg(QString::fromLatin1(type)));
    const QByteArray boundary = type.mid(typeHead.size());
    if (!fullMatch("---TvNsHeLlBoUnDaRy[0-9]+", QString::fromLatin1(boundary)))
        violation(where, QStringLiteral("boundary \"%1\"").arg(QString::fromLatin1(boundary)));
    // Without the kept bytes there is nothing to parse, so this comes before the body is read.
    if (!request.bodyKept)
        return refuse(QStringLiteral("body too large"));
    const QByteArray& body = request.body;
    const QByteArray delimiter = "--" + boundary + "\r\n";
    // The leading CR LF belongs to the boundary, not to the file, and must not be counted as file
    // bytes.
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    static const QRegularExpression disposition(
        QStringLiteral("^Content-Disposition: form-data; name=\"([^\"]*)\"(?:; filename=\"([^\"]*)\")?$"));
    qsizetype pos = 0;
    bool sawFile = false;
    // One part per pass, with pos at the start of a boundary line. The file part ends the loop, so
    // it has to be the last.
    while (!sawFile) {
        if (body.mid(pos, delimiter.size()) != delimiter)
            return refuse(QStringLiteral("no boundary line at byte %1").arg(pos));
        pos += delimiter.size();
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return refuse(QStringLiteral("part head without its blank line"));
        const QByteArray head = body.mid(pos, headEnd - pos);
        pos = headEnd + 4;
        // One line only: the file part carries no Content-Type either.
        const qsizetype lineEnd = head.indexOf("\r\n");
        if (lineEnd >= 0)
            violation(where, QStringLiteral("part head with more than one line: \"%1\"").arg(QString::fromUtf8(head)));
        const auto m = disposition.match(QString::fromUtf8(lineEnd < 0 ? head : head.left(lineEnd)));
        if (!m.hasMatch())
            return refuse(QStringLiteral("part head \"%1\"").arg(QString::fromUtf8(head)));
        const QString name = m.captured(1);
        // An empty filename="" captures nothing, so the head itself is searched; the empty name is
        // then refused further down with a message of its own.
        const bool hasFileName = m.capturedLength(2) > 0 || head.contains("; filename=");
        record.fieldNames << name;
        if (name == QLatin1String("file")) {
            if (!hasFileName)
                return refuse(QStringLiteral("file part without a file name"));
            upload.fileName = m.captured(2);
            // The second test matters when the closing boundary follows the part head directly:
            // its CR LF is then the head's own, the tail starts at pos - 2 and the length would be
            // negative.
            if (!body.endsWith(tail) || body.size() - tail.size() < pos)
                return refuse(QStringLiteral("body does not end with the closing boundary"));
            upload.data = body.constData() + pos;
            // Measured from the end rather than by looking for a boundary, so file bytes that
            // contain one are kept. A body of 1000 bytes with a tail of 30 and pos 700 gives 270.
            upload.length = body.size() - tail.size() - pos;
            sawFile = true;
        } else {
            if (hasFileName)
                violation(where, QStringLiteral("field %1 with a file name").arg(name));
            const qsizetype end = body.indexOf("\r\n" + delimiter, pos);
            if (end < 0)
                return refuse(QStringLiteral("field %1 not closed by a boundary").arg(name));
            if (upload.fields.contains(name))
                violation(where, QStringLiteral("field %1 twice").arg(name));
            // A field sent twice keeps its later value.
            upload.fields.insert(name, QString::fromUtf8(body.mid(pos, end - pos)));
            // Steps over the CR LF only, so that the next pass finds the boundary line at pos.
            pos = end + 2;
        }
    }
    // Recorded before the field checks, so a request refused by them still shows its fields.
    record.fields = upload.fields;
    record.fileName = upload.fileName;
    record.fileBytes = upload.length;
    // CRC of this request's bytes alone; the chksum field of a chunk covers the file from its
    // first byte on.
    record.fileCrc = crcOf(0, upload.data, upload.length);

    // Field order and presence.
    static const QStringList order{QStringLiteral("opesrc"),       QStringLiteral("devid"),  QStringLiteral("confrictmode"),
                                   QStringLiteral("timestamp"),    QStringLiteral("chksum"), QStringLiteral("contentkey"),
                                   QStringLiteral("contentrange"), QStringLiteral("path"),   QStringLiteral("file")};
    // Highest position seen so far. Optional fields may be left out, but a field at or before it
    // is misplaced or repeated: opesrc (0), chksum (4), devid (1) reports devid. An unknown field
    // has index -1 and does not move it.
    qsizetype last = -1;
    for (const QString& name : record.fieldNames) {
        const qsizetype index = order.indexOf(name);
        if (index < 0)
            violation(where, QStringLiteral("unknown field %1").arg(name));
        else if (index <= last)
            violation(where, QStringLiteral("field %1 out of order (%2)").arg(name, record.fieldNames.join(u',')));
        last = std::max(last, index);
    }
    // timestamp and contentkey are not in this list because they are optional; the second decides
    // the kind of request.
    for (const char* required : {"opesrc", "devid", "confrictmode", "chksum", "contentrange", "path"}) {
        if (!upload.fields.contains(QLatin1String(required)))
            return refuse(QStringLiteral("no field %1").arg(QLatin1String(required)));
    }
    upload.initial = !upload.fields.contains(QStringLiteral("contentkey"));

    // Field forms.
    const auto& f = upload.fields;
    if (f.value(QStringLiteral("opesrc")).isEmpty())
        violation(where, QStringLiteral("empty opesrc"));
    if (!fullMatch("[0-9a-f]{32}", f.value(QStringLiteral("devid"))))
        violation(where, QStringLiteral("devid \"%1\"").arg(f.value(QStringLiteral("devid"))));
    if (f.value(QStringLiteral("confrictmode")) != QLatin1String("overwrite"))
        violation(where, QStringLiteral("confrictmode \"%1\"").arg(f.value(QStringLiteral("confrictmode"))));
    if (f.contains(QStringLiteral("timestamp")) && !fullMatch("[0-9]{14}", f.value(QStringLiteral("timestamp"))))
        violation(where, QStringLiteral("timestamp \"%1\"").arg(f.value(QStringLiteral("timestamp"))));
    // Refused rather than noted, because chunkReply() compares the number with the CRC it
    // computes.
    if (!fullMatch("[0-9a-f]{8}", f.value(QStringLiteral("chksum"))))
        return refuse(QStringLiteral("chksum \"%1\"").arg(f.value(QStringLiteral("chksum"))));
    upload.chksum = f.value(QStringLiteral("chksum")).toUInt(nullptr, 16);
    const auto range = parseRange(f.value(QStringLiteral("contentrange")));
    if (!range)
        return refuse(QStringLiteral("contentrange \"%1\"").arg(f.value(QStringLiteral("contentrange"))));
    upload.range = *range;
    const QString folder = f.value(QStringLiteral("path"));
    if (!folder.startsWith(QLatin1Char('/')) || !folder.endsWith(QLatin1Char('/')))
        violation(where, QStringLiteral("path \"%1\" is not a folder with '/' at both ends").arg(folder));
    // A '/' in the name would put the file in another folder than `path` says.
    if (upload.fileName.isEmpty() || upload.fileName.contains(QLatin1Char('/')))
        return refuse(QStringLiteral("file name \"%1\"").arg(upload.fileName));
    upload.path = FakeFileTree::normalize(folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/"))
                                          + upload.fileName);

    // Which requests carry the business code.
    const Range& r = upload.range;
    // `last` is inclusive, so the final chunk of 300 bytes ends at 299, and 299 + 1 equals the
    // total. An empty file has total 0, and its one chunk, 0-0/0, is the last.
    const bool lastChunk = !upload.initial && (r.total == 0 || r.last + 1 == r.total);
    const bool coded = query.contains(QStringLiteral("businessCode"));
    if ((upload.initial || lastChunk) && !coded)
        violation(where, upload.initial ? QStringLiteral("initial request without a business code")
                                        : QStringLiteral("last chunk without a business code"));
    if (!upload.initial && !lastChunk && !keys.isEmpty())
        violation(where, QStringLiteral("middle chunk %1 with a query").arg(f.value(QStringLiteral("contentrange"))));
    return true;
}

// ---------------------------------------------------------------------------
// Dispatch

FakeResponse FakeDiskTransfer::handle(const QByteArray& path, const FakeRequest& request)
{
    // Filled under the mutex but run after its release, hence declared outside the block.
    std::function<void()> completion;
    std::function<void()> first;
    FakeResponse response;
    {
        std::lock_guard lock(m_api.mutex());
        Record record;
        record.queryKeys = FakeDiskFiles::queryKeys(request);
        record.query = FakeWebApi::queryItems(request);

        const QString where = QString::fromLatin1(path.mid(7, path.size() - 8)); // "/tvapi/x/" -> "x"
        checkCommon(request, where);
        const bool post = path == UploadPath;
        // A wrong method ends here, before counting, so it uses up no scripted action.
        if (request.method != (post ? "POST" : "GET")) {
            violation(where, QStringLiteral("method %1").arg(QString::fromLatin1(request.method)));
            record.status = 405;
            record.outcome = QStringLiteral("refused: method");
            m_records.push_back(record);
            return httpStatus(405);
        }
        if (!post && request.bodySize != 0)
            violation(where, QStringLiteral("GET with a body"));

        Endpoint endpoint = Endpoint::FileKey;
        Upload upload;
        bool readable = true;
        if (path == DownloadPath) {
            // Either key marks a data request, so one that lacks the other is checked, and
            // reported, as such.
            const bool data = record.query.contains(QStringLiteral("filekey")) || record.query.contains(QStringLiteral("startposition"));
            endpoint = data ? Endpoint::Data : Endpoint::FileKey;
            checkQuery(request, where,
                       data ? QStringList{QStringLiteral("path"), QStringLiteral("opesrc"), QStringLiteral("filekey"),
                                          QStringLiteral("startposition")}
                            : QStringList{QStringLiteral("path"), QStringLiteral("opesrc")});
        } else if (path == GetPath) {
            const bool thumbnail = record.query.contains(QStringLiteral("cx"));
            endpoint = thumbnail ? Endpoint::Thumbnail : Endpoint::Get;
            checkQuery(request, where,
                       thumbnail ? QStringList{QStringLiteral("path"), QStringLiteral("cx"), QStringLiteral("opesrc")}
                                 : QStringList{QStringLiteral("path"), QStringLiteral("opesrc")});
        } else if (path == HistoryPath) {
            endpoint = Endpoint::History;
            checkQuery(request, where, {QStringLiteral("path"), QStringLiteral("historyKey"), QStringLiteral("opesrc")});
        } else {
            // Parsed before scripts are looked at, since the endpoint, and with it the script
            // queue, depends on whether a content key was sent.
            readable = parseUpload(request, upload, record);
            endpoint = upload.initial ? Endpoint::UploadInitial : Endpoint::UploadChunk;
        }
        record.endpoint = endpoint;

        // Counted before the lookup, so the first request is number 1. An action for this very
        // number wins and leaves the queue for the next request.
        const int number = ++m_counts[endpoint];
        std::optional<Action> action;
        if (auto at = m_scriptsAt.find({endpoint, number}); at != m_scriptsAt.end()) {
            action = std::move(at->second);
            m_scriptsAt.erase(at);
        } else if (auto& queue = m_scripts[endpoint]; !queue.empty()) {
            action = std::move(queue.front());
            queue.pop_front();
        }

        record.login = m_api.authorizedLogin(request);
        // A plain scripted reply comes before the credential check and leaves files and uploads
        // untouched. An action without a reply, or with applyFirst, lets the request be served
        // first.
        if (action && action->reply && !action->applyFirst) {
            response = *action->reply;
            record.outcome = QStringLiteral("scripted");
        } else if (record.login.isEmpty()) {
            response = httpStatus(401);
            record.outcome = QStringLiteral("refused: credentials");
        } else if (!readable) {
            // parseUpload() has already put the reason into record.outcome.
            response = httpStatus(400);
        } else if (post) {
            response = uploadReply(record.login, upload, record);
        } else {
            response = serve(endpoint, record.login, request, record);
        }
        // Replaces the reply whatever the request led to, a refusal included. The note is
        // appended, so the outcome still starts as the reply method wrote it, which the completion
        // test below needs.
        if (action && action->applyFirst && action->reply) {
            record.outcome += QStringLiteral(", reply scripted");
            response = *action->reply;
        }
        if (action && action->cutBodyAfter >= 0)
            response.closeAfterBody = action->cutBodyAfter;
        if (action && action->delay.count() > 0)
            response.delay = action->delay;
        if (action && action->first)
            first = std::move(action->first);

        // Taken after the action, so the record shows the status the client is sent. A streamed
        // body is left out.
        record.status = response.status;
        record.reply = response.stream ? QByteArray() : response.body;
        if (record.outcome.isEmpty())
            record.outcome = QStringLiteral("accepted");
        m_records.push_back(record);

        // An upload that completed with this request: tell the owner, outside the lock.
        if (m_onComplete && endpoint == Endpoint::UploadChunk && record.outcome.startsWith(QLatin1String("completed"))) {
            // Copies the values, because `upload` and `record` end with the block. For the last
            // chunk, chksum is the CRC of the whole file, already checked by chunkReply().
            completion = [callback = m_onComplete, login = record.login, p = upload.path, size = upload.range.total,
                          crc = upload.chksum] { callback(login, p, size, crc); };
        }
    }
    // The reply is returned after both steps have finished, so a slow callback holds it back.
    if (first)
        first();
    if (completion)
        completion();
    return response;
}

// Uploads go to uploadReply() instead, so the two upload cases end in the 400 below.
FakeResponse FakeDiskTransfer::serve(Endpoint endpoint, const QString& login, const FakeRequest&, Record& record)
{
    switch (endpoint) {
    case Endpoint::FileKey:
        return fileKeyReply(login, record);
    case Endpoint::Data:
        return dataReply(login, record);
    case Endpoint::Get:
        return getReply(login, record, false);
    case Endpoint::Thumbnail:
        return getReply(login, record, true);
    case Endpoint::History:
        return historyReply(login, record);
    case Endpoint::UploadInitial:
    case Endpoint::UploadChunk:
        break;
    }
    return httpStatus(400);
}

// ---------------------------------------------------------------------------
// Downloads

FakeResponse FakeDiskTransfer::fileKeyReply(const QString& login, Record& record)
{
    // First step of a download: the key returned here must come back with the data request, where
    // dataReply() compares it with the current one.
    const QString path = record.query.value(QStringLiteral("path"));
    FileState* state = file(login, path);
    if (!state) {
        // A folder is accepted without a file key: the service's answer to the
        // check-only probe of the root folder that tells a node online.
        if (m_files.tree(login).isFolder(path)) {
            record.outcome = QStringLiteral("accepted: a folder, no file key");
            return layoutReply(100, 200);
        }
        record.outcome = QStringLiteral("refused: no such file");
        return httpStatus(404);
    }
    return layoutReply(100, 200, {{"filekey", quoted(state->current->fileKey)}});
}

// Refusals go from file to key to position, so a changed file is reported as 412 even if the start
// position is bad as well.
FakeResponse FakeDiskTransfer::dataReply(const QString& login, Record& record)
{
    FileState* state = file(login, record.query.value(QStringLiteral("path")));
    if (!state || !state->current->content.readable()) {
        record.outcome = QStringLiteral("refused: no such file");
        return nestedStatus(404, 404, 404);
    }
    const Version& version = *state->current;
    // Fails when the file got a new version after its key was handed out, so a download resumed at
    // an offset does not mix bytes of two versions.
    if (record.query.value(QStringLiteral("filekey")).toLatin1() != version.fileKey) {
        record.outcome = QStringLiteral("refused: file key %1, current %2")
                             .arg(record.query.value(QStringLiteral("filekey")), QString::fromLatin1(version.fileKey));
        return nestedStatus(412, 412, 412);
    }
    const auto start = decimal(record.query.value(QStringLiteral("startposition")));
    if (!start) {
        violation(QStringLiteral("downLoadExtension"),
                  QStringLiteral("startposition \"%1\"").arg(record.query.value(QStringLiteral("startposition"))));
        record.outcome = QStringLiteral("refused: start position");
        return nestedStatus(400, 400, 400);
    }
    // A start equal to the size is allowed and gives an empty body: for 100 bytes, 100 passes and
    // 101 is refused.
    if (*start > quint64(version.content.size())) {
        record.outcome = QStringLiteral("refused: start position past the end");
        return nestedStatus(416, 416, 416);
    }
    return streamOf(version.content, qint64(*start));
}

// Serves the current version without asking for a file key. A version kept only as length and CRC
// has no bytes to read and is answered like a missing file, for thumbnails too.
FakeResponse FakeDiskTransfer::getReply(const QString& login, Record& record, bool thumbnail)
{
    FileState* state = file(login, record.query.value(QStringLiteral("path")));
    if (!state || !state->current->content.readable()) {
        record.outcome = QStringLiteral("refused: no such file");
        return httpStatus(404);
    }
    if (!thumbnail)
        return streamOf(state->current->content, 0);
    const auto width = decimal(record.query.value(QStringLiteral("cx")));
    // Limits the image to 4096 by 3072 and keeps the cast to int below within range.
    if (!width || *width == 0 || *width > 4096) {
        record.outcome = QStringLiteral("refused: width");
        return httpStatus(400);
    }
    FakeResponse r;
    r.headers.emplace_back("Content-Type", "image/png");
    r.body = pngThumbnail(int(*width), record.query.value(QStringLiteral("path")));
    return r;
}

// Searches superseded versions only: the current one has a history key too, but is not found by it
// until it is replaced.
FakeResponse FakeDiskTransfer::historyReply(const QString& login, Record& record)
{
    FileState* state = file(login, record.query.value(QStringLiteral("path")));
    const QString key = record.query.value(QStringLiteral("historyKey"));
    if (state) {
        for (const Version& version : state->history) {
            if (version.historyKey == key && version.content.readable())
                return streamOf(version.content, 0);
        }
    }
    record.outcome = QStringLiteral("refused: no such version");
    return httpStatus(404);
}

// ---------------------------------------------------------------------------
// Uploads

FakeResponse FakeDiskTransfer::uploadReply(const QString& login, const Upload& upload, Record& record)
{
    return upload.initial ? initialReply(login, upload, record) : chunkReply(login, upload, record);
}

// Opens an upload or resumes one of the same path and size. The reply gives the content key to
// send with the chunks, and how much is held with its CRC, so the client can go on from there. No
// file appears in the tree yet.
FakeResponse FakeDiskTransfer::initialReply(const QString& login, const Upload& upload, Record& record)
{
    const QString where = QStringLiteral("upLoadExtension");
    const Range& r = upload.range;
    if (r.first != 0 || r.last != 0)
        violation(where, QStringLiteral("initial request with contentrange %1").arg(upload.fields.value(QStringLiteral("contentrange"))));
    if (upload.length != 0)
        violation(where, QStringLiteral("initial request with %1 file bytes").arg(upload.length));

    FakeFileTree& tree = m_files.tree(login);
    // Checked before anything is created, so a refused request leaves no partial behind.
    if (!tree.isFolder(FakeFileTree::parentOf(upload.path))) {
        record.outcome = QStringLiteral("refused: no such folder");
        return layoutReply(404, 404);
    }
    if (tree.isFolder(upload.path)) {
        record.outcome = QStringLiteral("refused: a folder of that name");
        return layoutReply(409, 409);
    }

    // An upload session opens with "00000000": the whole-file CRC is not known then.
    const bool announced = upload.chksum != 0;
    Account& acc = account(login);
    // operator[] makes an empty partial when there is none; the empty content key is how that
    // shows.
    PartialState& state = acc.partials[{upload.path, r.total}];
    const bool fresh = state.info.contentKey.isEmpty();
    if (!fresh && announced && state.info.crcKnown && state.info.announcedCrc != upload.chksum) {
        // Another file of the same size: what is held belongs to the old one.
        if (!state.blob.isEmpty())
            QFile::remove(state.blob);
        state = PartialState{};
    }
    // Tested again instead of using `fresh`, since the partial may just have been reset. A resumed
    // upload keeps its old key.
    if (state.info.contentKey.isEmpty()) {
        state.info.path = upload.path;
        state.info.size = r.total;
        state.info.contentKey = "CK" + QByteArray::number(++m_blobSerial);
    }
    if (announced) {
        state.info.announcedCrc = upload.chksum;
        state.info.crcKnown = true;
    }
    // Rewritten on each accepted initial request, which also clears what was remembered of a
    // completed last chunk under this key.
    acc.keys[state.info.contentKey] =
        ContentKeyState{upload.path, r.total, state.info.announcedCrc, state.info.crcKnown, false, {}, 0};

    const quint64 held = state.info.held;
    // The end is inclusive: with 65536 bytes held of 200000 the range is 0-65535/200000. With
    // nothing held it is 0-0, as 0 - 1 would wrap around in unsigned arithmetic.
    const QByteArray range = "0-" + QByteArray::number(held > 0 ? held - 1 : 0) + '/' + QByteArray::number(r.total);
    record.outcome = QStringLiteral("accepted: holding %1").arg(held);
    return layoutReply(100, 200,
                       {{"chksum", quoted(hex8(state.info.crc))},
                        {"contentkey", quoted(state.info.contentKey)},
                        {"contentrange", quoted(range)}});
}

// Checks the range, then the content key, then that the chunk continues what is held, then its
// CRC; after that the bytes are stored and the partial moves on. The upload that reaches its total
// becomes the file's current version.
FakeResponse FakeDiskTransfer::chunkReply(const QString& login, const Upload& upload, Record& record)
{
    const QString where = QStringLiteral("upLoadExtension");
    auto refuse = [&](const QString& why) {
        record.outcome = QStringLiteral("refused: ") + why;
        return restartRefusal();
    };
    const Range& r = upload.range;
    const QString rangeText = upload.fields.value(QStringLiteral("contentrange"));
    // Both ends count, so 100-299/300 must carry 200 bytes. For an empty file, 0-0/0 stands for no
    // bytes.
    const qint64 expected = r.total == 0 ? 0 : qint64(r.last) - qint64(r.first) + 1;
    if (r.total == 0 ? (r.first != 0 || r.last != 0) : (r.first > r.last || r.last >= r.total)) {
        violation(where, QStringLiteral("contentrange %1").arg(rangeText));
        return refuse(QStringLiteral("range %1").arg(rangeText));
    }
    if (expected != upload.length) {
        violation(where, QStringLiteral("contentrange %1 with %2 file bytes").arg(rangeText).arg(upload.length));
        return refuse(QStringLiteral("range %1 with %2 bytes").arg(rangeText).arg(upload.length));
    }
    if (upload.length > ChunkSize) {
        violation(where, QStringLiteral("chunk of %1 bytes").arg(upload.length));
        return refuse(QStringLiteral("chunk of %1 bytes").arg(upload.length));
    }

    Account& acc = account(login);
    const QByteArray contentKey = upload.fields.value(QStringLiteral("contentkey")).toUtf8();
    const auto key = acc.keys.find(contentKey);
    if (key == acc.keys.end())
        return refuse(QStringLiteral("unknown content key"));
    ContentKeyState& keyState = key->second;
    // The initial request bound the key to a path and a size, so it cannot be used to write to
    // another file.
    if (keyState.path != upload.path || keyState.size != r.total)
        return refuse(QStringLiteral("content key of another upload"));

    auto partial = acc.partials.find({upload.path, r.total});
    // Reached when the upload under this key was completed, or when its partial was dropped or
    // replaced.
    if (partial == acc.partials.end() || partial->second.info.contentKey != contentKey) {
        if (keyState.completed && keyState.lastRange == rangeText && keyState.lastChksum == upload.chksum) {
            // The first copy of this chunk already installed the file, so nothing is stored a
            // second time and no new version appears.
            record.outcome = QStringLiteral("accepted: repeat of the last chunk");
            return layoutReply(100, 200, {{"chksum", quoted(hex8(upload.chksum))}});
        }
        if (r.first != 0)
            return refuse(QStringLiteral("nothing held for this content key"));
        // The same file sent again from its start under its old key.
        PartialState fresh;
        fresh.info.path = upload.path;
        fresh.info.size = r.total;
        fresh.info.contentKey = contentKey;
        fresh.info.announcedCrc = keyState.announcedCrc;
        fresh.info.crcKnown = keyState.crcKnown;
        // From here on the chunk is handled like any first chunk. The announced CRC was carried
        // over, so the finished file is still compared with it.
        partial = acc.partials.insert_or_assign({upload.path, r.total}, std::move(fresh)).first;
        keyState.completed = false;
    }
    PartialState& state = partial->second;

    // A chunk from byte 0 starts the partial afresh; any other must continue it.
    const quint64 base = r.first == 0 ? 0 : state.info.held;
    // With 65536 bytes held the next chunk must start at 65536; a gap or an overlap is refused,
    // while a start at 0 is accepted at any point.
    if (r.first != base)
        return refuse(QStringLiteral("range %1 does not continue the %2 bytes held").arg(rangeText).arg(state.info.held));
    // The checksum is a running one, from byte 0 to the end of the chunk. After a chunk A, the
    // chunk B must carry the CRC of AB, computed here from the stored CRC of A and the bytes of B.
    const quint32 baseCrc = r.first == 0 ? 0 : state.info.crc;
    const quint32 crc = crcOf(baseCrc, upload.data, upload.length);
    if (crc != upload.chksum)
        return refuse(QStringLiteral("chksum %1, bytes give %2")
                          .arg(QString::fromLatin1(hex8(upload.chksum)), QString::fromLatin1(hex8(crc))));

    if (m_keepBytes) {
        if (state.blob.isEmpty())
            state.blob = ensureDataFolder() + QStringLiteral("/partial-%1.bin").arg(++m_blobSerial);
        QFile blob(state.blob);
        // ReadWrite, because WriteOnly alone would empty the file. Cutting it to `base` first
        // drops bytes left by an upload begun anew or by a write that failed midway, so the chunk
        // lands right after what counts as held.
        const bool stored = blob.open(QIODevice::ReadWrite) && blob.resize(qint64(base)) && blob.seek(qint64(base))
            && blob.write(upload.data, upload.length) == upload.length;
        // held and crc have not moved yet, so the client can send the same chunk again; hence a
        // server error and not the restart refusal.
        if (!stored) {
            record.outcome = QStringLiteral("refused: cannot store the chunk: ") + blob.errorString();
            return serverError(500);
        }
    }
    state.info.held = base + quint64(upload.length);
    state.info.crc = crc;

    // The range check keeps `last` below the total, so held cannot pass it. An empty file has
    // total 0 and is complete at once.
    if (state.info.held < r.total) {
        record.outcome = QStringLiteral("accepted: holding %1").arg(state.info.held);
        return layoutReply(100, 200, {{"chksum", quoted(hex8(crc))}});
    }

    // The file is complete.
    PartialState done = std::move(state);
    acc.partials.erase(partial);
    // Compared only when a CRC was announced. On a mismatch the partial is already gone, so the
    // client has to begin at byte 0; the content key stays known and allows that.
    if (done.info.crcKnown && done.info.announcedCrc != crc) {
        violation(where, QStringLiteral("whole-file chksum %1 announced, the bytes give %2")
                             .arg(QString::fromLatin1(hex8(done.info.announcedCrc)), QString::fromLatin1(hex8(crc))));
        if (!done.blob.isEmpty())
            QFile::remove(done.blob);
        return refuse(QStringLiteral("whole-file chksum"));
    }
    Version version;
    version.opeSrc = upload.fields.value(QStringLiteral("opesrc"));
    version.timestamp = upload.fields.value(QStringLiteral("timestamp"));
    if (done.blob.isEmpty()) {
        // When bytes are not kept, the length and CRC are what remains, and later downloads of
        // this version are refused as unreadable.
        version.content = m_keepBytes ? FakeDiskContent::bytes({}) : FakeDiskContent::digest(qint64(r.total), crc);
    } else {
        // Renamed under a new serial number, so the name does not clash with later partials. The
        // owned content deletes the file when the last copy of the version goes, for example when
        // the history is trimmed.
        const QString kept = ensureDataFolder() + QStringLiteral("/version-%1.bin").arg(++m_blobSerial);
        QFile::rename(done.blob, kept);
        version.content = FakeDiskContent::file(kept, true);
    }
    // Retires the version that was there and updates the folder tree, so listings show the new
    // file from here on.
    makeCurrent(account(login).files[upload.path], login, upload.path, std::move(version));
    // Remembered so that a repeat of this chunk is recognised now that the partial is gone.
    keyState.completed = true;
    keyState.lastRange = rangeText;
    keyState.lastChksum = crc;
    // handle() looks for "completed" at the start of this text to decide whether to call the
    // upload callback, so the two must change together.
    record.outcome = QStringLiteral("completed: %1 bytes").arg(r.total);
    return layoutReply(100, 200, {{"chksum", quoted(hex8(crc))}});
}

} // namespace testsupport
