/*
 * Serves a token and a property operation out of a map of tickets that the test fills in. A token
 * request that passes the access code and password checks leaves its token in two places: a map of
 * valid tokens, which the expiry calls empty, and a list in order of issue, which they leave
 * alone. ticketForToken() leads from a request's cookie back to the access code through that map.
 * The base class's mutex guards all of this state.
 */
#include "FakeTheaterApi.h"

namespace testsupport {

FakeTheaterApi::FakeTheaterApi(FakeServer& server) : FakeWebApi(server, "/tvapi/theater/")
{
    // Operations are matched by their whole path, so these constants repeat the prefix given to
    // the base class.
    addOperation(TokenPath, [this](const FakeRequest& request) { return token(request); });
    addOperation(PropertyPath, [this](const FakeRequest& request) { return property(request); });
}

void FakeTheaterApi::addTicket(const QString& accessCode, const Ticket& ticket)
{
    std::lock_guard lock(mutex());
    m_tickets[accessCode] = ticket;
}

void FakeTheaterApi::removeTicket(const QString& accessCode)
{
    std::lock_guard lock(mutex());
    // Tokens already issued for the code stay in m_tokens, so ticketForToken() still names it
    // afterwards.
    m_tickets.erase(accessCode);
}

int FakeTheaterApi::tokenRequestCount() const
{
    std::lock_guard lock(mutex());
    return m_tokenRequests;
}

QStringList FakeTheaterApi::issuedTokens() const
{
    std::lock_guard lock(mutex());
    return m_issued;
}

bool FakeTheaterApi::tokenValid(const QString& token) const
{
    std::lock_guard lock(mutex());
    return m_tokens.count(token) > 0;
}

void FakeTheaterApi::expireTokens()
{
    std::lock_guard lock(mutex());
    m_tokens.clear();
}

void FakeTheaterApi::expireToken(const QString& token)
{
    std::lock_guard lock(mutex());
    m_tokens.erase(token);
}

QString FakeTheaterApi::ticketForToken(const FakeRequest& request) const
{
    const QString token = QString::fromUtf8(cookie(request, "THEATER_TOKEN_CODE"));
    std::lock_guard lock(mutex());
    const auto it = m_tokens.find(token);
    return it == m_tokens.end() ? QString() : it->second;
}

FakeResponse FakeTheaterApi::token(const FakeRequest& request)
{
    const QStringList codes = queryValues(request, QStringLiteral("accessCode"));
    const QMap<QString, QString> query = queryItems(request);
    std::lock_guard lock(mutex());
    ++m_tokenRequests;
    // The values are counted because queryItems() would hide a repeat: a request with accessCode
    // twice, or without it, gets 400.
    if (codes.size() != 1)
        return statusReply(400, QStringLiteral("one access code expected"));
    const auto it = m_tickets.find(codes.first());
    if (it == m_tickets.end())
        return statusReply(404, QStringLiteral("no such access code"));
    // A password left out of the query reads as a null string, which equals an empty one, so a
    // ticket without a password accepts it. Sending a non-empty password for such a ticket still
    // gives 401.
    if (query.value(QStringLiteral("password")) != it->second.password)
        return statusReply(401, QStringLiteral("wrong password"));
    // The counter keeps tokens distinct when one code asks twice, and the hex keeps them to plain
    // letters and digits for the cookie: the first token, for code "ab", is "tok1x6162".
    const QString issued = QStringLiteral("tok%1x%2").arg(++m_next).arg(QString(codes.first().toUtf8().toHex()));
    m_tokens[issued] = codes.first();
    m_issued << issued;
    return statusReply(200, QStringLiteral("OK"),
                       QJsonObject{{QStringLiteral("info"), QJsonObject{{QStringLiteral("token"), issued}}}});
}

FakeResponse FakeTheaterApi::property(const FakeRequest& request)
{
    const QStringList codes = queryValues(request, QStringLiteral("accessCode"));
    std::lock_guard lock(mutex());
    if (codes.size() != 1)
        return statusReply(400, QStringLiteral("one access code expected"));
    const auto it = m_tickets.find(codes.first());
    if (it == m_tickets.end())
        return statusReply(404, QStringLiteral("no such access code"));
    // A copy, so the stored ticket stays as the test gave it; the insert replaces an accessCode
    // already among its properties.
    QJsonObject element = it->second.property;
    element.insert(QStringLiteral("accessCode"), codes.first());
    return statusReply(200, QStringLiteral("OK"),
                       QJsonObject{{QStringLiteral("resultDatas"), QJsonArray{element}}});
}

} // namespace testsupport
