#pragma once

#include "FakeServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>

namespace testsupport {

// Shared pieces of the fake web APIs (Disk and Theater live on one host, the
// DiskApiHost setting): an operation table by exact path and helpers to read
// requests and write the service's JSON replies.
class FakeWebApi {
public:
    using Operation = std::function<FakeResponse(const FakeRequest&)>;

    virtual ~FakeWebApi();
    FakeWebApi(const FakeWebApi&) = delete;
    FakeWebApi& operator=(const FakeWebApi&) = delete;

    // Adds or replaces the operation for an exact path (without the query), e.g.
    // "/tvapi/file/list/". Operations run on the server thread; take mutex() around
    // shared state. A path without an operation answers 404.
    void addOperation(const QByteArray& path, Operation operation);
    // The operation of an exact path (empty when none), e.g. for a test to wrap it.
    Operation operation(const QByteArray& path) const;

    // Guards the fake's state (recursive: operations may call the accessors).
    std::recursive_mutex& mutex() const { return m_mutex; }

    // Decoded query items ('+' stays '+'; "%XX" decoded, UTF-8).
    static QMap<QString, QString> queryItems(const FakeRequest& request);
    // Every value of a query item, decoded, in order (to see an injected duplicate).
    static QStringList queryValues(const FakeRequest& request, const QString& name);
    // Decoded form items of a urlencoded body ('+' is a blank).
    static QMap<QString, QString> formItems(const FakeRequest& request);
    // The value of a cookie of the request's Cookie header.
    static QByteArray cookie(const FakeRequest& request, const QByteArray& name);
    // {"status":{"statusCode":code,"message":message}} plus `members` at the top level.
    static FakeResponse statusReply(int statusCode, const QString& message = QStringLiteral("OK"),
                                    const QJsonObject& members = {});

protected:
    // Installs this fake as the handler of `prefix` on `server` (the server must
    // outlive the fake's use; the fake must outlive the server's handling).
    FakeWebApi(FakeServer& server, const QByteArray& prefix);

private:
    FakeResponse dispatch(const FakeRequest& request);

    mutable std::recursive_mutex m_mutex;
    std::map<QByteArray, Operation> m_operations;
};

} // namespace testsupport
