#pragma once

#include "FakeWebApi.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <set>

namespace testsupport {

// The Theater API on a FakeServer (paths under "/tvapi/theater/"). Stateful:
// tickets by access code (password, properties), and the tokens issued for them.
// A request carrying the cookie THEATER_TOKEN_CODE is authorised by ticketForToken().
// Later back ends add their operations with addOperation().
class FakeTheaterApi : public FakeWebApi {
public:
    static constexpr const char* TokenPath = "/tvapi/theater/getToken/";
    static constexpr const char* PropertyPath = "/tvapi/theater/property/";

    struct Ticket {
        QString password;      // empty: none asked
        QJsonObject property;  // the element of "resultDatas" (accessCode is filled in)
    };

    explicit FakeTheaterApi(FakeServer& server);

    void addTicket(const QString& accessCode, const Ticket& ticket);
    void removeTicket(const QString& accessCode);

    // Token requests received so far (issued or refused).
    int tokenRequestCount() const;
    // Tokens issued so far (in order) and whether one is still accepted.
    QStringList issuedTokens() const;
    bool tokenValid(const QString& token) const;
    // Makes every token issued so far (or one) invalid, as an expiry would.
    void expireTokens();
    void expireToken(const QString& token);
    // The access code a request's token cookie belongs to; empty when the cookie is
    // missing or the token is unknown or expired.
    QString ticketForToken(const FakeRequest& request) const;

private:
    FakeResponse token(const FakeRequest& request);
    FakeResponse property(const FakeRequest& request);

    std::map<QString, Ticket> m_tickets;
    std::map<QString, QString> m_tokens; // token -> access code (valid ones)
    QStringList m_issued;
    int m_next = 0;
    int m_tokenRequests = 0;
};

} // namespace testsupport
