/*
 * Routes the requests under a prefix to operations found by exact path, and holds the parsing and
 * reply helpers those operations use. The constructor registers dispatch() with the server, and
 * dispatch() looks up the operation and runs it. The query and form readers share one splitter;
 * they differ in whether a plus means a blank and whether repeated names are kept.
 */
#include "FakeWebApi.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace testsupport {

namespace {

QString percentDecode(QByteArray text, bool plusIsBlank)
{
    // Has to come before the percent decoding: "a+b%2Bc" becomes "a b+c", whereas afterwards the
    // escaped plus would turn into a blank too.
    if (plusIsBlank)
        text.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

QList<QPair<QString, QString>> items(const QByteArray& text, bool plusIsBlank)
{
    QList<QPair<QString, QString>> out;
    for (const QByteArray& part : text.split('&')) {
        if (part.isEmpty())
            continue;
        // Only the first '=' divides, so "k=a=b" gives "k" and "a=b", and a bare "k" gets an empty
        // value. Decoding follows the splitting, so an escaped '&' or '=' stays inside its item.
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        out.append({percentDecode(name, plusIsBlank), percentDecode(value, plusIsBlank)});
    }
    return out;
}

// The first value of every name.
QMap<QString, QString> firstValues(const QList<QPair<QString, QString>>& all)
{
    QMap<QString, QString> out;
    for (const auto& [name, value] : all)
        if (!out.contains(name))
            out.insert(name, value);
    return out;
}

} // namespace

FakeWebApi::FakeWebApi(FakeServer& server, const QByteArray& prefix)
{
    server.sendDate();
    server.addHandler(prefix, [this](const FakeRequest& request) { return dispatch(request); });
}

FakeWebApi::~FakeWebApi() = default;

void FakeWebApi::addOperation(const QByteArray& path, Operation operation)
{
    std::lock_guard lock(m_mutex);
    m_operations[path] = std::move(operation);
}

FakeWebApi::Operation FakeWebApi::operation(const QByteArray& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_operations.find(path);
    return it != m_operations.end() ? it->second : Operation();
}

FakeResponse FakeWebApi::dispatch(const FakeRequest& request)
{
    // This is a copy, and the lock is released before it is called, so another thread may replace
    // the entry while it runs.
    const Operation found = operation(request.path);
    if (!found)
        return FakeResponse::text(404, "no such operation\n");
    return found(request);
}

QMap<QString, QString> FakeWebApi::queryItems(const FakeRequest& request)
{
    return firstValues(items(request.query, false));
}

QStringList FakeWebApi::queryValues(const FakeRequest& request, const QString& name)
{
    QStringList out;
    // Names are compared after decoding, so "%61=1" counts as a value of "a".
    for (const auto& [n, value] : items(request.query, false))
        if (n == name)
            out << value;
    return out;
}

QMap<QString, QString> FakeWebApi::formItems(const FakeRequest& request)
{
    return firstValues(items(request.body, true));
}

QByteArray FakeWebApi::cookie(const FakeRequest& request, const QByteArray& name)
{
    for (const auto& [header, value] : request.headers) {
        if (header.compare("Cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& part : value.split(';')) {
            const QByteArray item = part.trimmed();
            // The '=' is part of the match, so asking for "a" does not find "ab=1". The case of
            // the name matters, unlike the header's, and the value is returned undecoded.
            if (item.startsWith(name + '='))
                return item.mid(name.size() + 1);
        }
    }
    return {};
}

FakeResponse FakeWebApi::statusReply(int statusCode, const QString& message, const QJsonObject& members)
{
    // The status is inserted last and so replaces a "status" in `members`. The code is written
    // into the JSON body and is not passed to FakeResponse::json.
    QJsonObject root = members;
    root.insert(QStringLiteral("status"),
                QJsonObject{{QStringLiteral("statusCode"), statusCode}, {QStringLiteral("message"), message}});
    return FakeResponse::json(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace testsupport
