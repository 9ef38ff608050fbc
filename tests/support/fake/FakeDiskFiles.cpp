/*
 * Turns web API requests into operations on in-memory folder trees and turns the trees' status
 * codes back into the service's JSON replies. The constructor registers a handler per path on the
 * shared FakeDiskApi. A request goes through the wire checks, the scripted replies, the credential
 * check and then the operation on the login's tree; a scripted reply or a failed login ends it
 * early. State is guarded by the API's mutex, which must be recursive, since handle() holds it
 * while tree() takes it again. Wire breaches are noted in m_violations without changing the reply,
 * so a test has to read violations() to see them.
 */
#include "support/fake/FakeDiskFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace testsupport {

namespace {

// Sets the reply's own status besides the one passed to statusReply(), so the failure shows at
// HTTP level. The canned replies below leave that field as statusReply() made it.
FakeResponse httpStatus(int status)
{
    FakeResponse r = FakeWebApi::statusReply(status, QStringLiteral("error"));
    r.status = status;
    return r;
}

} // namespace

// Cuts the raw query at each '&' and keeps what stands before the first '=', so order and repeats
// survive, which a map of the items would lose: "path=%2Fa&opesrc=x&retry" gives path, opesrc,
// retry. Keys are not percent-decoded.
QStringList FakeDiskFiles::queryKeys(const FakeRequest& request)
{
    QStringList keys;
    // Splitting an empty query would give one empty part and so one empty key, where callers
    // expect an empty list.
    if (request.query.isEmpty())
        return keys;
    for (const QByteArray& part : request.query.split('&')) {
        const int eq = part.indexOf('=');
        keys << QString::fromUtf8(eq < 0 ? part : part.left(eq));
    }
    return keys;
}

// Moves the front reply out, so a scripted reply is used once. Takes no lock itself: the caller
// must hold the one that guards `scripts`. A queue that has run empty stays in the map and counts
// as no script.
std::optional<FakeResponse> FakeDiskFiles::takeScripted(Scripts& scripts, const QByteArray& path)
{
    auto script = scripts.find(path);
    if (script == scripts.end() || script->second.empty())
        return std::nullopt;
    FakeResponse r = std::move(script->second.front());
    script->second.pop_front();
    return r;
}

FakeDiskFiles::FakeDiskFiles(FakeDiskApi& api)
    : m_api(api)
{
    for (const char* path : {ListPath, MkdirPath, DeletePath, CopyPath, MovePath, StoragePath, PropertyPath}) {
        const QByteArray p(path);
        m_api.addOperation(p, [this, p](const FakeRequest& request) { return handle(p, request); });
    }
}

// Makes the tree on first use. The map holds it through a pointer and nothing here removes an
// entry, so the reference stays good after the lock is released, for as long as this object lives.
FakeFileTree& FakeDiskFiles::tree(const QString& login)
{
    std::lock_guard lock(m_api.mutex());
    auto& slot = m_trees[login];
    if (!slot)
        slot = std::make_unique<FakeFileTree>();
    return *slot;
}

void FakeDiskFiles::setTicketCounter(std::function<int(const QString&, const QString&)> counter)
{
    std::lock_guard lock(m_api.mutex());
    m_ticketCounter = std::move(counter);
}

void FakeDiskFiles::setStorage(const QString& login, quint64 maxSize, quint64 usedSize, quint64 realSize,
                               quint64 trashSize)
{
    std::lock_guard lock(m_api.mutex());
    m_storage[login] = Storage{maxSize, usedSize, realSize, trashSize};
}

void FakeDiskFiles::setListingPageSize(qint64 bytes)
{
    std::lock_guard lock(m_api.mutex());
    m_pageSize = bytes;
}

// Appends to what is already queued for the path; earlier replies are used first.
void FakeDiskFiles::script(const QByteArray& path, std::vector<FakeResponse> replies)
{
    std::lock_guard lock(m_api.mutex());
    auto& queue = m_scripts[path];
    for (FakeResponse& r : replies)
        queue.push_back(std::move(r));
}

// Files the replies under path, '?' and folder, the same key handle() builds from a listing's
// decoded "path" item. The match is on exact text: replies for "/Sync/New/" are not used for a
// listing of "/Sync/New".
void FakeDiskFiles::scriptListing(const QString& folder, std::vector<FakeResponse> replies)
{
    script(QByteArray(ListPath) + '?' + folder.toUtf8(), std::move(replies));
}

void FakeDiskFiles::clearScripts()
{
    std::lock_guard lock(m_api.mutex());
    m_scripts.clear();
}

QStringList FakeDiskFiles::violations() const
{
    std::lock_guard lock(m_api.mutex());
    return m_violations;
}

FakeResponse FakeDiskFiles::ok()
{
    return FakeWebApi::statusReply(200, QStringLiteral("OK"), {{QStringLiteral("resultCode"), 200}});
}

FakeResponse FakeDiskFiles::busy()
{
    return FakeWebApi::statusReply(403, QStringLiteral("busy"),
                                   {{QStringLiteral("resultCode"), 203}, {QStringLiteral("statusCode"), 403}});
}

FakeResponse FakeDiskFiles::serverError(int code)
{
    return FakeWebApi::statusReply(code, QStringLiteral("x"), {{QStringLiteral("resultCode"), code}});
}

FakeResponse FakeDiskFiles::exCode101()
{
    return FakeWebApi::statusReply(100, QStringLiteral("x"),
                                   {{QStringLiteral("resultCode"), 100},
                                    {QStringLiteral("statusCode"), 100},
                                    {QStringLiteral("exCode"), 101}});
}

FakeResponse FakeDiskFiles::failure(int code, const QString& message)
{
    return FakeWebApi::statusReply(code, message, {{QStringLiteral("resultCode"), code}});
}

// Holds the mutex from the checks to the finished reply, so the set-up methods cannot change state
// halfway through a request.
FakeResponse FakeDiskFiles::handle(const QByteArray& path, const FakeRequest& request)
{
    std::lock_guard lock(m_api.mutex());
    if (request.method != "GET" || !request.body.isEmpty())
        m_violations << QString::fromUtf8(path) + QStringLiteral(": not a GET with an empty body");

    if (path == MkdirPath || path == DeletePath)
        checkWriteRequest(path, request, {QStringLiteral("path")});
    else if (path == CopyPath || path == MovePath)
        checkWriteRequest(path, request, {QStringLiteral("srcpath"), QStringLiteral("destpath")});

    // Folder scripts come first and leave the queue of the plain path untouched; that queue is
    // tried when the folder has none left.
    if (path == ListPath) {
        const QByteArray folder = FakeWebApi::queryItems(request).value(QStringLiteral("path")).toUtf8();
        if (auto scripted = takeScripted(m_scripts, path + '?' + folder))
            return std::move(*scripted);
    }
    if (auto scripted = takeScripted(m_scripts, path))
        return std::move(*scripted);

    // Scripted replies were taken before this point, so they are sent even to a request with wrong
    // credentials, and the tree stays unchanged.
    const QString login = m_api.authorizedLogin(request);
    if (login.isEmpty())
        return httpStatus(401);
    FakeFileTree& files = tree(login);

    if (path == ListPath)
        return list(login, files, request);
    if (path == MkdirPath)
        return mkdir(files, request);
    if (path == DeletePath)
        return remove(login, files, request);
    if (path == CopyPath)
        return copyOrMove(files, request, false);
    if (path == MovePath)
        return copyOrMove(files, request, true);
    if (path == StoragePath)
        return storage(login, request);
    // The constructor registers seven paths and six were handled above, which leaves PropertyPath.
    return property(login, files, request);
}

// Builds the expected key list from the optional keys the request has, then compares content and
// order in one go. A delete for good with a business code must read path, physical, businessCode,
// opesrc; the simple form is path, opesrc. An optional key may be absent, but if sent it must
// stand in its place.
void FakeDiskFiles::checkWriteRequest(const QByteArray& path, const FakeRequest& request, const QStringList& leadingKeys)
{
    const QString where = QString::fromUtf8(path) + QStringLiteral(": ");
    QStringList keys = queryKeys(request);
    QStringList expected = leadingKeys;
    if (keys.contains(QStringLiteral("physical")))
        expected << QStringLiteral("physical");
    // The simple asynchronous forms send no business code (and never "retry").
    const bool simpleForm = !keys.contains(QStringLiteral("businessCode")) && !keys.contains(QStringLiteral("retry"));
    // A "retry" without a business code is not the simple form, so businessCode is expected here
    // and its absence shows up as a breach.
    if (!simpleForm)
        expected << QStringLiteral("businessCode");
    expected << QStringLiteral("opesrc");
    if (keys.contains(QStringLiteral("retry")))
        expected << QStringLiteral("retry");
    if (keys != expected)
        m_violations << where + QStringLiteral("query keys %1, expected %2").arg(keys.join(u','), expected.join(u','));

    const QMap<QString, QString> items = FakeWebApi::queryItems(request);
    // The prefix, one or more upper-case hex digits, then ten decimal digits, as in
    // WIN0X60000000001.
    static const QRegularExpression code(QStringLiteral("^WIN0X[0-9A-F]+[0-9]{10}$"));
    if (!simpleForm && !code.match(items.value(QStringLiteral("businessCode"))).hasMatch())
        m_violations << where + QStringLiteral("business code \"%1\"").arg(items.value(QStringLiteral("businessCode")));
    if (items.value(QStringLiteral("opesrc")).isEmpty())
        m_violations << where + QStringLiteral("no operation source");
    if (items.contains(QStringLiteral("retry")) && items.value(QStringLiteral("retry")) != QStringLiteral("true"))
        m_violations << where + QStringLiteral("retry=%1").arg(items.value(QStringLiteral("retry")));
    if (items.contains(QStringLiteral("physical")) && items.value(QStringLiteral("physical")) != QStringLiteral("true"))
        m_violations << where + QStringLiteral("physical=%1").arg(items.value(QStringLiteral("physical")));
}

FakeResponse FakeDiskFiles::list(const QString& login, FakeFileTree& files, const FakeRequest& request)
{
    const QMap<QString, QString> items = FakeWebApi::queryItems(request);
    if (items.value(QStringLiteral("mode")) != QStringLiteral("hidden"))
        m_violations << QStringLiteral("%1: mode=%2").arg(QLatin1String(ListPath), items.value(QStringLiteral("mode")));
    const auto children = files.list(items.value(QStringLiteral("path")));
    // A missing value is answered 404, whereas a list without children still gives a normal reply
    // with empty items.
    if (!children)
        return httpStatus(404);
    QJsonArray entries;
    const QString folder = FakeFileTree::normalize(items.value(QStringLiteral("path")));
    // The root already ends in '/', so adding another would make "//name": "/" and "a" give "/a",
    // "/Sync" and "a" give "/Sync/a".
    for (const auto& [name, entry] : *children)
        entries.append(entryJson(login, (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + name, entry));
    FakeResponse reply = FakeWebApi::statusReply(200, QStringLiteral("OK"),
                                                 {{QStringLiteral("resultCode"), 0},
                                                  {QStringLiteral("response"), QJsonObject{{QStringLiteral("items"), entries}}}});
    // The whole body is built first and then handed out in slices, so its length is known up
    // front. With 2500 bytes and a page of 1000, offsets 0, 1000 and 2000 give 1000, 1000 and 500
    // bytes. The lambda holds its own copy because reply.body is emptied.
    if (m_pageSize > 0) {
        const QByteArray body = reply.body;
        const qint64 page = m_pageSize;
        reply.body.clear();
        reply.streamLength = body.size();
        reply.stream = [body, page](qint64 offset) { return body.mid(offset, page); };
    }
    return reply;
}

// Translates the tree's status: its 405 becomes the service's 409 for a name already taken, and
// anything but 201 and 405 is reported as a missing parent.
FakeResponse FakeDiskFiles::mkdir(FakeFileTree& files, const FakeRequest& request)
{
    switch (files.mkdir(FakeWebApi::queryItems(request).value(QStringLiteral("path")))) {
    case 201:
        return ok();
    case 405:
        return failure(409, QStringLiteral("already exists"));
    default:
        return failure(404, QStringLiteral("parent folder not found"));
    }
}

void FakeDiskFiles::setTrashBin(TrashBin bin)
{
    std::lock_guard lock(m_api.mutex());
    m_trashBin = std::move(bin);
}

FakeResponse FakeDiskFiles::remove(const QString& login, FakeFileTree& files, const FakeRequest& request)
{
    const QMap<QString, QString> items = FakeWebApi::queryItems(request);
    const QString path = FakeFileTree::normalize(items.value(QStringLiteral("path")));
    // Answered before the trash is told, so an item that stays is not also kept as deleted.
    if (m_refusedDeletes.count(path))
        return failure(404, QStringLiteral("not found"));
    // Not deleted for good: the item goes to the trash.
    if (m_trashBin && items.value(QStringLiteral("physical")) != QStringLiteral("true") && path != QLatin1String("/")) {
        // Read before the removal, because afterwards the entry and its size are gone. A path that
        // does not exist is not handed over. The callback runs with the mutex held.
        if (const std::optional<FakeEntry> entry = files.entry(path))
            m_trashBin(login, path, entry->folder, entry->folder ? 0 : entry->size);
    }
    switch (files.remove(path)) {
    case 204:
        return ok();
    case 404:
        return failure(404, QStringLiteral("not found"));
    default:
        return failure(403, QStringLiteral("forbidden"));
    }
}

FakeResponse FakeDiskFiles::copyOrMove(FakeFileTree& files, const FakeRequest& request, bool move)
{
    const QMap<QString, QString> items = FakeWebApi::queryItems(request);
    const QString source = FakeFileTree::normalize(items.value(QStringLiteral("srcpath")));
    QString destination = items.value(QStringLiteral("destpath"));
    // A move into a folder names the folder with a trailing '/'.
    if (move && destination.endsWith(QLatin1Char('/')))
        destination += FakeFileTree::nameOf(source);
    // Done after the test above, which needs the trailing '/'. Moving "/a/x.txt" to "/b/" ends at
    // "/b/x.txt", while a copy to "/b/" means "/b" itself.
    destination = FakeFileTree::normalize(destination);
    if (!files.exists(source))
        return failure(404, QStringLiteral("not found"));
    // An existing destination is refused before the tree is asked, so nothing is overwritten.
    if (files.exists(destination))
        return failure(409, QStringLiteral("already exists"));
    const int status = move ? files.move(source, destination) : files.copy(source, destination);
    switch (status) {
    case 201:
    case 204:
        return ok();
    // A taken name was ruled out above, so the tree's 409 is read as a missing destination folder
    // and sent as 404.
    case 409:
        return failure(404, QStringLiteral("destination folder not found"));
    default:
        return failure(status == 404 ? 404 : 403, QStringLiteral("refused"));
    }
}

FakeResponse FakeDiskFiles::storage(const QString& login, const FakeRequest& request)
{
    // Looks the login up with count() first, so an account without figures reports zeros and gets
    // no entry.
    const Storage s = m_storage.count(login) ? m_storage[login] : Storage{};
    QJsonObject members{{QStringLiteral("resultCode"), 0},
                        {QStringLiteral("maxsize"), QString::number(s.maxSize)},
                        {QStringLiteral("usesize"), QString::number(s.usedSize)}};
    if (FakeWebApi::queryItems(request).value(QStringLiteral("mode")) == QStringLiteral("all")) {
        members.insert(QStringLiteral("realsize"), QString::number(s.realSize));
        members.insert(QStringLiteral("trashsize"), QString::number(s.trashSize));
    }
    return FakeWebApi::statusReply(200, QStringLiteral("OK"), members);
}

// Folders report size 0 and a fixed content type whatever the entry holds. The ticket counter is
// called with the mutex held, as part of the request being served.
QJsonObject FakeDiskFiles::entryJson(const QString& login, const QString& path, const FakeEntry& entry) const
{
    return QJsonObject{
        {QStringLiteral("name"), FakeFileTree::nameOf(path)},
        {QStringLiteral("prop"),
         QJsonObject{{QStringLiteral("actualsize"), QString::number(entry.folder ? 0 : entry.size)},
                     {QStringLiteral("contenttype"),
                      entry.folder ? QStringLiteral("httpd/unix-directory") : QString::fromUtf8(entry.contentType)},
                     {QStringLiteral("datetime"), QString::fromUtf8(entry.datetime)}}},
        {QStringLiteral("ticketcount"), m_ticketCounter ? m_ticketCounter(login, path) : 0}};
}

void FakeDiskFiles::refuseDeletesOf(const QString& path)
{
    std::lock_guard lock(m_api.mutex());
    // Normalized because remove() looks up the normalized path; otherwise "/a/" would not stop a
    // delete of "/a".
    m_refusedDeletes.insert(FakeFileTree::normalize(path));
}

void FakeDiskFiles::setPropertyTimeOnly(bool timeOnly)
{
    std::lock_guard lock(m_api.mutex());
    m_propertyTimeOnly = timeOnly;
}

FakeResponse FakeDiskFiles::property(const QString& login, FakeFileTree& files, const FakeRequest& request)
{
    const QString path = FakeFileTree::normalize(FakeWebApi::queryItems(request).value(QStringLiteral("path")));
    const auto entry = files.entry(path);
    if (!entry)
        return failure(404, QStringLiteral("not found"));
    const QJsonObject item = m_propertyTimeOnly
                                 ? QJsonObject{{QStringLiteral("prop"),
                                                QJsonObject{{QStringLiteral("datetime"), QString::fromUtf8(entry->datetime)}}}}
                                 : entryJson(login, path, *entry);
    // Same shape as a listing, with an items array of one, so a client can read both the same way.
    return FakeWebApi::statusReply(200, QStringLiteral("OK"),
                                   {{QStringLiteral("resultCode"), 0},
                                    {QStringLiteral("response"), QJsonObject{{QStringLiteral("items"), QJsonArray{item}}}}});
}

} // namespace testsupport
