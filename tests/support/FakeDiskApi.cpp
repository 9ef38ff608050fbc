/*
 * Serves the client-options call and checks Basic credentials for operations added elsewhere. The
 * constructor sets default options and registers the call with the base class, whose mutex guards
 * the key, options, override and accounts. Tests can thus change them between requests, and the
 * next reply shows the change.
 */
#include "FakeDiskApi.h"

#include <QJsonDocument>

namespace testsupport {

FakeDiskApi::FakeDiskApi(FakeServer& server)
    : FakeWebApi(server, "/tvapi/")
    , m_apiKey(DefaultApiKey)
    , m_uiElements{{QStringLiteral("changeAccountName"), true},
                   {QStringLiteral("changePass"), true},
                   {QStringLiteral("changePlan"), false},
                   {QStringLiteral("showResetPassLink"), true},
                   {QStringLiteral("urlResetPass"), QStringLiteral("https://www.velmora.net/reset")},
                   {QStringLiteral("extensions"),
                    QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Help")},
                                           {QStringLiteral("url"), QStringLiteral("https://www.velmora.net/help")}}}}}
{
    // The operation captures `this`, so the fake must live as long as requests can reach it.
    addOperation(OemInfoPath, [this](const FakeRequest& request) { return oemInfo(request); });
}

void FakeDiskApi::setApiKey(const QByteArray& key)
{
    std::lock_guard lock(mutex());
    m_apiKey = key;
}

QByteArray FakeDiskApi::apiKey() const
{
    std::lock_guard lock(mutex());
    return m_apiKey;
}

void FakeDiskApi::setUiElements(const QJsonObject& uiElements)
{
    std::lock_guard lock(mutex());
    m_uiElements = uiElements;
}

QJsonObject FakeDiskApi::uiElements() const
{
    std::lock_guard lock(mutex());
    return m_uiElements;
}

// A separate flag marks the override as set, so an empty body can be served too.
void FakeDiskApi::setOemInfoReplyOverride(const QByteArray& body)
{
    std::lock_guard lock(mutex());
    m_oemOverride = body;
    m_hasOemOverride = true;
}

void FakeDiskApi::clearOemInfoReplyOverride()
{
    std::lock_guard lock(mutex());
    m_hasOemOverride = false;
}

void FakeDiskApi::addAccount(const QString& login, const QString& password)
{
    std::lock_guard lock(mutex());
    m_accounts[login] = password;
}

// Empty is returned for a missing header, another scheme, credentials without a colon, an unknown
// login or a wrong password alike.
QString FakeDiskApi::authorizedLogin(const FakeRequest& request) const
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Basic "))
        return {};
    const QByteArray decoded = QByteArray::fromBase64(header.mid(6));
    // Only the first colon separates, so a password may contain more: "ann:a:b" gives login "ann"
    // and password "a:b".
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return {};
    const QString login = QString::fromUtf8(decoded.left(colon));
    const QString password = QString::fromUtf8(decoded.mid(colon + 1));
    std::lock_guard lock(mutex());
    const auto it = m_accounts.find(login);
    return it != m_accounts.end() && it->second == password ? login : QString();
}

// The override is checked first and so is sent even for a wrong key. Next comes the key (403),
// then the requested info (400), so a request wrong in both gets 403.
FakeResponse FakeDiskApi::oemInfo(const FakeRequest& request)
{
    std::lock_guard lock(mutex());
    if (m_hasOemOverride)
        return FakeResponse::json(m_oemOverride);
    const QMap<QString, QString> query = queryItems(request);
    // An empty configured key refuses every request, including one that sends no key and would
    // otherwise compare equal.
    if (query.value(QStringLiteral("apikey")).toUtf8() != m_apiKey || m_apiKey.isEmpty())
        return statusReply(403, QStringLiteral("invalid api key"));
    if (query.value(QStringLiteral("info")) != QLatin1String("uielements"))
        return statusReply(400, QStringLiteral("unknown info"));
    return statusReply(200, QStringLiteral("OK"),
                       QJsonObject{{QStringLiteral("resultCode"), 0}, {QStringLiteral("uielements"), m_uiElements}});
}

} // namespace testsupport
