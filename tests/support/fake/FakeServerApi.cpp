/*
 * Answers HTTP requests from folder trees held in memory, one tree per node. handle() checks the
 * credentials, decodes the path and then splits by its ending: "/do" means an operation on the
 * tree, and other paths go to transfer() as file addresses. The tree's changing operations return
 * an HTTP status themselves, which is passed on unchanged. m_mutex guards the credentials and the
 * map of trees, not the work done on a tree. Since tree() takes that mutex itself, it must not be
 * called while the mutex is held.
 */
#include "support/fake/FakeServerApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace testsupport {

namespace {

// Splits first and decodes afterwards, so an encoded separator stays inside its value:
// "path=/a%26b" gives "/a&b". The first '=' ends the key, later ones belong to the value. Pairs
// without '=' are dropped, a repeated key keeps its last value, and '+' is not turned into a
// space.
std::map<QByteArray, QString> parseQuery(const QByteArray& query)
{
    std::map<QByteArray, QString> values;
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0)
            continue;
        values[pair.left(eq)] = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return values;
}

FakeResponse status(int code)
{
    FakeResponse response;
    response.status = code;
    return response;
}

} // namespace

FakeServerApi::FakeServerApi(QString user, QString password)
    : m_user(std::move(user)), m_password(std::move(password))
{
}

// The trees are held by pointer and never removed here, so the returned reference stays valid as
// long as this object. Requests with valid credentials come through here too, so naming an unknown
// node creates an empty tree for it.
FakeFileTree& FakeServerApi::tree(const QString& node)
{
    std::lock_guard lock(m_mutex);
    auto& slot = m_trees[node];
    if (!slot)
        slot = std::make_unique<FakeFileTree>();
    return *slot;
}

void FakeServerApi::setCredentials(const QString& user, const QString& password)
{
    std::lock_guard lock(m_mutex);
    m_user = user;
    m_password = password;
}

void FakeServerApi::attach(FakeServer& server)
{
    server.sendDate();
    // The handler captures this object's address, so the object must outlive the server's use of
    // it.
    server.setCatchAll([this](const FakeRequest& request) { return handle(request); });
}

FakeResponse FakeServerApi::handle(const FakeRequest& request)
{
    {
        // The inner scope releases the lock before tree() below takes the same non-recursive
        // mutex; holding it longer would deadlock.
        std::lock_guard lock(m_mutex);
        const QByteArray expected = "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64();
        // The count check also refuses a request that sends the header twice, even if the value is
        // right.
        if (request.headerCount("Authorization") != 1 || request.header("Authorization") != expected) {
            FakeResponse denied = FakeResponse::text(401, "unauthorized\n");
            denied.headers.emplace_back("WWW-Authenticate", "Basic realm=\"server api\"");
            return denied;
        }
    }
    const QString target = QString::fromUtf8(QByteArray::fromPercentEncoding(request.path));
    if (!target.startsWith(QLatin1Char('/')))
        return status(404);
    if (!target.endsWith(QLatin1String("/do")))
        return transfer(request, target);
    if (request.method != "GET")
        return status(405);

    // "/<node>/do"
    const QString node = target.mid(1, target.size() - 4);
    if (node.isEmpty() || node.contains(QLatin1Char('/')))
        return status(404);

    const auto query = parseQuery(request.query);
    const auto value = [&](const QByteArray& key) -> std::optional<QString> {
        const auto it = query.find(key);
        if (it == query.end())
            return std::nullopt;
        return it->second;
    };
    // A path value is "/<node>" followed by the path inside the node.
    const QString prefix = QLatin1Char('/') + node;
    // For node "team", "/team/a" becomes "/a" and "/team" becomes "/". "/teams/a" also starts with
    // the prefix, but the remaining "s/a" has no leading slash, so it is rejected. A missing key
    // gives the same empty result, and callers answer 400 for both.
    const auto treePath = [&](const QByteArray& key) -> std::optional<QString> {
        const auto text = value(key);
        if (!text || !text->startsWith(prefix))
            return std::nullopt;
        const QString rest = text->mid(prefix.size());
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char('/')))
            return std::nullopt;
        return rest.isEmpty() ? QStringLiteral("/") : rest;
    };

    const QString action = value("action").value_or(QString());
    FakeFileTree& files = tree(node);
    if (action == QLatin1String("vq.file.getList")) {
        const auto path = treePath("path");
        if (!path)
            return status(400);
        const auto children = files.list(*path);
        if (!children)
            return status(404);
        const QString folder = FakeFileTree::normalize(*path);
        QJsonArray items;
        for (const auto& [name, entry] : *children) {
            // The root is replaced by an empty string so that its children become "/name" and not
            // "//name". The href is relative to the node, without the node's name.
            const QString href = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + name;
            QJsonObject prop;
            prop[QStringLiteral("size")] = QString::number(entry.size);
            prop[QStringLiteral("contenttype")] = QString::fromUtf8(entry.contentType);
            prop[QStringLiteral("datetime")] = QString::fromUtf8(entry.datetime);
            QJsonObject item;
            // The slash is exempt from encoding to keep the separators: "/x/a b" becomes
            // "/x/a%20b".
            item[QStringLiteral("href")] = QString::fromLatin1(QUrl::toPercentEncoding(href, "/"));
            item[QStringLiteral("prop")] = prop;
            items.append(item);
        }
        QJsonObject response;
        response[QStringLiteral("items")] = items;
        QJsonObject root;
        root[QStringLiteral("response")] = response;
        return FakeResponse::json(QJsonDocument(root).toJson(QJsonDocument::Compact));
    }
    if (action == QLatin1String("vq.file.mkdir") || action == QLatin1String("vq.file.remove")) {
        const auto path = treePath("path");
        if (!path)
            return status(400);
        return status(action.endsWith(QLatin1String("mkdir")) ? files.mkdir(*path) : files.remove(*path));
    }
    if (action == QLatin1String("vq.file.copy") || action == QLatin1String("vq.file.move")) {
        // Both paths are checked against the node in the URL, so a copy or move between two nodes
        // ends in 400.
        const auto source = treePath("src");
        const auto destination = treePath("dest");
        if (!source || !destination)
            return status(400);
        return status(action.endsWith(QLatin1String("copy")) ? files.copy(*source, *destination)
                                                            : files.move(*source, *destination));
    }
    return status(400);
}

FakeResponse FakeServerApi::transfer(const FakeRequest& request, const QString& target)
{
    if (request.method != "GET" && request.method != "HEAD")
        return status(405);
    // "/<node>" followed by the path inside the node ("/<node>/" is its root).
    const qsizetype slash = target.indexOf(QLatin1Char('/'), 1);
    if (slash < 0)
        return status(404);
    // With "/team/a/b.txt" the slash is at index 5, giving node "team" and path "/a/b.txt". The
    // entry is held by value, so a later change to the tree does not affect this reply.
    const std::optional<FakeEntry> entry = tree(target.mid(1, slash - 1)).entry(target.mid(slash));
    if (!entry)
        return status(404);
    if (entry->folder)
        return status(200);
    FakeResponse reply = FakeResponse::pattern(qint64(entry->size));
    reply.headers.emplace_back("Content-Type", entry->contentType);
    return reply;
}

} // namespace testsupport
