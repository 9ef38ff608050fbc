#pragma once

#include "FakeServer.h"

#include <QByteArray>
#include <QString>
#include <QMap>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace testsupport {

// The account server, the notification host and the push-registration server
// on a FakeServer (each may have a server of its own, or share one):
//   POST /vq/vqnode/api/getnode2.jsp   mail_addr, password -> node-list records
//   POST /vq/vqnode/api/getegid.jsp    mail_addr, password, suffix -> seven lines
//   POST /cgi-bin/torvane/apnsapi.cgi  mail_addr, password, node -> 200
//   POST /register                     user, pass, dev, notify, dt (or dev, dt)
//                                      -> "success : <token>"
// Unknown accounts or wrong passwords get 401. Scripted routes on the server
// (FakeServer::reply) take precedence for malformed replies.
class FakeAccountServer {
public:
    struct Account {
        QString password;
        QByteArray nodeList;                  // the node-list reply, verbatim
        std::map<QString, QByteArray> egid;   // suffix word -> single-device reply
    };
    struct Registration {
        QString user;     // empty for the device-only form
        QString device;
        QString deviceKey;
        bool notify = false;
        QString token;
    };

    FakeAccountServer() = default;
    FakeAccountServer(const FakeAccountServer&) = delete;
    FakeAccountServer& operator=(const FakeAccountServer&) = delete;

    void installAccountHandlers(FakeServer& server);
    void installNotifyHandlers(FakeServer& server);
    void installPushHandlers(FakeServer& server);

    void addAccount(const QString& mailAddress, const Account& account);
    // Registrations in arrival order; notifications as "mail,node".
    std::vector<Registration> registrations() const;
    QStringList notifications() const;

private:
    FakeResponse getNode(const FakeRequest& request);
    FakeResponse getEgid(const FakeRequest& request);
    FakeResponse notify(const FakeRequest& request);
    FakeResponse registerDevice(const FakeRequest& request);
    const Account* authorize(const QMap<QString, QString>& form) const;
    // A POST whose form names a known account and its password gets `answer` (run
    // under the lock); anything else is answered 401.
    FakeResponse withAccount(const FakeRequest& request,
                             const std::function<FakeResponse(const Account&, const QMap<QString, QString>&)>& answer);

    mutable std::mutex m_mutex;
    std::map<QString, Account> m_accounts;
    std::vector<Registration> m_registrations;
    QStringList m_notifications;
    int m_next = 0;
};

} // namespace testsupport
