/*
 * Serves the Theater API's file operations by registering handlers with the API fake, which calls
 * back into this class. A handler first goes through authorise(), which resolves the token to an
 * access code and the code to a folder tree, or prepares the refusal to return. Listings and
 * changes then report their outcome in the JSON status, while downloads use the HTTP status
 * directly. The map of trees is guarded by the API object's mutex; the token setting and the
 * header counter are atomics instead.
 */
#include "support/fake/FakeTheaterFiles.h"

#include <QJsonArray>

namespace testsupport {

FakeTheaterFiles::FakeTheaterFiles(FakeTheaterApi& api) : m_api(api)
{
    // These handlers capture this object's address, so it must stay alive for as long as the API
    // object may call them. change() tells its operations apart by the name passed here and treats
    // anything other than "mkdir" and "delete" as a copy or move.
    m_api.addOperation(ListPath, [this](const FakeRequest& request) { return list(request); });
    m_api.addOperation(CreatePath, [this](const FakeRequest& request) { return change(request, "mkdir"); });
    m_api.addOperation(DeletePath, [this](const FakeRequest& request) { return change(request, "delete"); });
    m_api.addOperation(CopyPath, [this](const FakeRequest& request) { return change(request, "copy"); });
    m_api.addOperation(MovePath, [this](const FakeRequest& request) { return change(request, "move"); });
}

void FakeTheaterFiles::serveDownloads()
{
    m_api.addOperation(DownloadPath, [this](const FakeRequest& request) { return download(request); });
}

FakeFileTree& FakeTheaterFiles::tree(const QString& accessCode)
{
    // The lock covers the lookup and creation; callers use the returned tree after it is released.
    std::lock_guard lock(m_api.mutex());
    auto& slot = m_trees[accessCode];
    if (!slot)
        slot = std::make_unique<FakeFileTree>();
    return *slot;
}

FakeFileTree* FakeTheaterFiles::authorise(const FakeRequest& request, FakeResponse& refusal)
{
    // Counted before the token is looked at, so refused requests are included in the total.
    if (request.hasHeader("Authorization"))
        ++m_authorizationSeen;
    const QString code = m_api.ticketForToken(request);
    // A valid code whose share was never filled gets a new empty tree here, not a refusal.
    if (!code.isEmpty())
        return &tree(code);
    refusal = m_badTokenInBody ? FakeWebApi::statusReply(401, QStringLiteral("invalid token"))
                               : FakeResponse::json(R"({"status":{"statusCode":401,"message":"invalid token"}})", 401);
    return nullptr;
}

FakeResponse FakeTheaterFiles::list(const FakeRequest& request)
{
    FakeResponse refusal;
    FakeFileTree* files = authorise(request, refusal);
    if (!files)
        return refusal;
    const auto children = files->list(FakeWebApi::queryItems(request).value(QStringLiteral("path")));
    if (!children)
        return FakeWebApi::statusReply(404, QStringLiteral("not found"));
    QJsonArray items;
    for (const auto& [name, entry] : *children) {
        QJsonObject prop;
        prop[QStringLiteral("actualsize")] = QString::number(entry.size);
        prop[QStringLiteral("contenttype")] = QString::fromUtf8(entry.contentType);
        prop[QStringLiteral("datetime")] = QString::fromUtf8(entry.datetime);
        QJsonObject item;
        // The bare, unencoded name is sent, unlike the server API's listing, which sends an
        // encoded path.
        item[QStringLiteral("name")] = name;
        item[QStringLiteral("prop")] = prop;
        item[QStringLiteral("ticketcount")] = 0;
        items.append(item);
    }
    QJsonObject members;
    members[QStringLiteral("items")] = items;
    return FakeWebApi::statusReply(200, QStringLiteral("OK"), members);
}

FakeResponse FakeTheaterFiles::download(const FakeRequest& request)
{
    FakeResponse refusal;
    FakeFileTree* files = authorise(request, refusal);
    if (!files)
        return refusal;
    const auto query = FakeWebApi::queryItems(request);
    const std::optional<FakeEntry> entry = files->entry(query.value(QStringLiteral("path")));
    // The "cx" parameter selects a thumbnail in FakeTheaterTransfer. None are served here, so a
    // file asked for with it counts as not found, while a folder ignores it.
    if (!entry || (!entry->folder && query.contains(QStringLiteral("cx"))))
        return FakeResponse::text(404, "not found\n");
    if (entry->folder)
        return FakeResponse::text(200, QByteArray());
    FakeResponse reply = FakeResponse::pattern(qint64(entry->size));
    reply.headers.emplace_back("Content-Type", entry->contentType);
    return reply;
}

FakeResponse FakeTheaterFiles::change(const FakeRequest& request, const QByteArray& operation)
{
    FakeResponse refusal;
    FakeFileTree* files = authorise(request, refusal);
    if (!files)
        return refusal;
    const auto query = FakeWebApi::queryItems(request);
    int result = 400;
    if (operation == "mkdir") {
        result = files->mkdir(query.value(QStringLiteral("path")));
    } else if (operation == "delete") {
        result = files->remove(query.value(QStringLiteral("path")));
    } else {
        const QString source = FakeFileTree::normalize(query.value(QStringLiteral("srcpath")));
        QString destination = query.value(QStringLiteral("destpath"));
        // copy names the destination's parent folder; move names it or the new path.
        if (operation == "copy" || files->isFolder(destination)) {
            // Copying "/a/x.txt" to "/b" targets "/b/x.txt", and to "/" targets "/x.txt", the root
            // being emptied to avoid a double slash. A move to "/b/y.txt" that is no existing
            // folder skips this and uses the path as the new name.
            const QString folder = FakeFileTree::normalize(destination);
            destination = (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') + FakeFileTree::nameOf(source);
        }
        result = operation == "copy" ? files->copy(source, destination) : files->move(source, destination);
    }
    // Created (201) and replaced or removed (204) both become 200, so the client cannot tell them
    // apart; other results are passed on as they are.
    const bool done = result == 201 || result == 204;
    return FakeWebApi::statusReply(done ? 200 : result, done ? QStringLiteral("OK") : QStringLiteral("failed"));
}

} // namespace testsupport
