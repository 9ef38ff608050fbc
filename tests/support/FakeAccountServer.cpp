/*
 * Answers account, notification and push-registration requests from one set of accounts held in
 * memory. The install functions bind paths to handlers; the account and notification handlers go
 * through withAccount(), which checks the credentials and then runs the specific answer, while
 * registration does its own checks and reports failure in the body. One mutex guards accounts,
 * registrations and notifications, so tests can read them while requests are served.
 */
#include "FakeAccountServer.h"

#include "FakeWebApi.h"

namespace testsupport {

// The handlers capture `this`, so this object has to outlive the server's use of them.
void FakeAccountServer::installAccountHandlers(FakeServer& server)
{
    server.sendDate();
    server.addHandler("/vq/vqnode/api/getnode2.jsp", [this](const FakeRequest& r) { return getNode(r); });
    server.addHandler("/vq/vqnode/api/getegid.jsp", [this](const FakeRequest& r) { return getEgid(r); });
}

void FakeAccountServer::installNotifyHandlers(FakeServer& server)
{
    server.sendDate();
    server.addHandler("/cgi-bin/torvane/apnsapi.cgi", [this](const FakeRequest& r) { return notify(r); });
}

void FakeAccountServer::installPushHandlers(FakeServer& server)
{
    server.sendDate();
    server.addHandler("/register", [this](const FakeRequest& r) { return registerDevice(r); });
}

// Replaces the whole account when the address is already known, including its node list and device
// replies.
void FakeAccountServer::addAccount(const QString& mailAddress, const Account& account)
{
    std::lock_guard lock(m_mutex);
    m_accounts[mailAddress] = account;
}

std::vector<FakeAccountServer::Registration> FakeAccountServer::registrations() const
{
    std::lock_guard lock(m_mutex);
    return m_registrations;
}

QStringList FakeAccountServer::notifications() const
{
    std::lock_guard lock(m_mutex);
    return m_notifications;
}

// The caller must hold m_mutex, also for as long as it uses the returned pointer, which points
// into m_accounts. A missing password field reads as empty and so matches an account with an empty
// password.
const FakeAccountServer::Account* FakeAccountServer::authorize(const QMap<QString, QString>& form) const
{
    const auto it = m_accounts.find(form.value(QStringLiteral("mail_addr")));
    if (it == m_accounts.end() || it->second.password != form.value(QStringLiteral("password")))
        return nullptr;
    return &it->second;
}

// The lock stays held while `answer` runs, which keeps the account reference valid and lets the
// answer change members. An answer must therefore not call addAccount() or the public getters, as
// the mutex is not recursive.
FakeResponse FakeAccountServer::withAccount(
    const FakeRequest& request, const std::function<FakeResponse(const Account&, const QMap<QString, QString>&)>& answer)
{
    const QMap<QString, QString> form = FakeWebApi::formItems(request);
    std::lock_guard lock(m_mutex);
    const Account* account = request.method == "POST" ? authorize(form) : nullptr;
    if (!account)
        return FakeResponse::text(401, "unauthorized\n");
    return answer(*account, form);
}

FakeResponse FakeAccountServer::getNode(const FakeRequest& request)
{
    return withAccount(request, [](const Account& account, const QMap<QString, QString>&) {
        return FakeResponse::text(200, account.nodeList);
    });
}

FakeResponse FakeAccountServer::getEgid(const FakeRequest& request)
{
    return withAccount(request, [](const Account& account, const QMap<QString, QString>& form) {
        // Reached only with valid credentials, so an unknown suffix gives 404 and stays distinct
        // from the 401 of a failed login.
        const auto it = account.egid.find(form.value(QStringLiteral("suffix")));
        if (it == account.egid.end())
            return FakeResponse::text(404, "no such device\n");
        return FakeResponse::text(200, it->second);
    });
}

FakeResponse FakeAccountServer::notify(const FakeRequest& request)
{
    return withAccount(request, [this](const Account&, const QMap<QString, QString>& form) {
        // Needs no lock of its own, since withAccount() already holds it.
        m_notifications << form.value(QStringLiteral("mail_addr")) + QLatin1Char(',') + form.value(QStringLiteral("node"));
        return FakeResponse::text(200, "OK\n");
    });
}

// Failures here also have status 200, so a client must read the "error :" or "success :" text to
// tell them apart.
FakeResponse FakeAccountServer::registerDevice(const FakeRequest& request)
{
    const QMap<QString, QString> form = FakeWebApi::formItems(request);
    std::lock_guard lock(m_mutex);
    if (request.method != "POST" || form.value(QStringLiteral("dev")).isEmpty() || form.value(QStringLiteral("dt")).isEmpty())
        return FakeResponse::text(200, "error : missing device\n");
    Registration registration;
    registration.user = form.value(QStringLiteral("user"));
    registration.device = form.value(QStringLiteral("dev"));
    registration.deviceKey = form.value(QStringLiteral("dt"));
    registration.notify = form.value(QStringLiteral("notify")) == QLatin1String("1");
    // An empty user is the device-only form and skips the password check.
    if (!registration.user.isEmpty()) {
        const auto it = m_accounts.find(registration.user);
        if (it == m_accounts.end() || it->second.password != form.value(QStringLiteral("pass")))
            return FakeResponse::text(200, "error : authentication failed\n");
    }
    // The counter moves only after the checks have passed: the first success gets "push1" and the
    // next "push2", whatever failed between them. Registering the same device again adds another
    // entry with a new token.
    registration.token = QStringLiteral("push%1").arg(++m_next);
    m_registrations.push_back(registration);
    return FakeResponse::text(200, "success : " + registration.token.toUtf8() + "\n");
}

} // namespace testsupport
