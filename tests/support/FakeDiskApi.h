#pragma once

#include "FakeWebApi.h"

#include <QByteArray>
#include <QString>

#include <map>

namespace testsupport {

// The Disk web API on a FakeServer (every path under "/tvapi/" that the Theater
// fake does not take). Stateful: accounts (login, password) for the Basic
// authorization of later operations, the web API's key and the client options.
// Later back ends add their operations with addOperation() and keep their own
// state beside it (per-account folder trees and the like).
class FakeDiskApi : public FakeWebApi {
public:
    static constexpr const char* OemInfoPath = "/tvapi/service/getOemInfo/";
    static constexpr const char* DefaultApiKey = "0123456789abcdef0123456789abcdef";

    explicit FakeDiskApi(FakeServer& server);

    // The key the client-options call expects (a wrong or missing key gets 403).
    void setApiKey(const QByteArray& key);
    QByteArray apiKey() const;

    // The "uielements" object of the client-options reply.
    void setUiElements(const QJsonObject& uiElements);
    QJsonObject uiElements() const;
    // Answers the client-options call with these bytes instead (malformed replies).
    void setOemInfoReplyOverride(const QByteArray& body);
    void clearOemInfoReplyOverride();

    // Accounts whose Basic credentials the operations accept.
    void addAccount(const QString& login, const QString& password);
    // The login of a request's valid Basic credentials; empty when missing or wrong.
    QString authorizedLogin(const FakeRequest& request) const;

private:
    FakeResponse oemInfo(const FakeRequest& request);

    QByteArray m_apiKey;
    QJsonObject m_uiElements;
    QByteArray m_oemOverride;
    bool m_hasOemOverride = false;
    std::map<QString, QString> m_accounts;
};

} // namespace testsupport
