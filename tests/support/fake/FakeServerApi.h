#pragma once

#include "support/fake/FakeFileTree.h"
#include "support/FakeServer.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace testsupport {

// The service's server API (plain HTTP): GET /<node>/do?action=vq.file.<verb>&...
// with the path values "/<node><percent-encoded path>". One folder tree per node;
// Basic credentials checked on every request (wrong or missing -> 401).
//   getList  path=          -> 200 {"response":{"items":[{"href","prop":{size,contenttype,datetime}}]}}
//                              (404 when the path is no folder)
//   mkdir    path=          -> 201 / 405 exists / 409 no parent
//   remove   path=          -> 204 / 404
//   copy|move src=&dest=    -> 201 / 204 replaced / 404 / 409
// and the node's files at their address: HEAD|GET /<node><percent-encoded path> ->
// 200 with pattern bytes of the file's size, 200 without a body for a folder (the
// check-only probe of the node's root folder), 404 for nothing there.
// Anything else -> 400. Status-only replies carry no body. Scripted routes of the
// FakeServer (reply/on) take precedence over this state.
class FakeServerApi {
public:
    explicit FakeServerApi(QString user = QStringLiteral("tester"), QString password = QStringLiteral("secret"));

    // The node's tree (created empty on first use).
    FakeFileTree& tree(const QString& node);
    void setCredentials(const QString& user, const QString& password);

    // Makes this the server's catch-all handler.
    void attach(FakeServer& server);
    FakeResponse handle(const FakeRequest& request);

private:
    FakeResponse transfer(const FakeRequest& request, const QString& target);

    mutable std::mutex m_mutex;
    QString m_user;
    QString m_password;
    std::map<QString, std::unique_ptr<FakeFileTree>> m_trees;
};

} // namespace testsupport
