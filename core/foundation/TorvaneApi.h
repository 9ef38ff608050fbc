#pragma once

#include "core/foundation/Network.h"
#include "platform/Export.h"

#include <QString>

#include <memory>
#include <vector>

class CTvnNode;

// Client of the account server, the redirect lookup and the push-notification
// registration. All operations are static and synchronous.
class VELMORA_CORE_EXPORT CTorvaneApi : public CNetwork {
public:
    // The values of a single-device lookup.
    struct ElAccount {
        QString vqhost, egid, password, brk, proxy, location, redirect;
    };

    // The account's devices as new nodes (appended to the emptied `nodes`). 200 after
    // the reply was read, the HTTP status when not 200, -1 on a failure; `local`
    // (when given) gets what the request met on this computer.
    static int GetElAccounts(const QString& mailAddress, const QString& password,
                             std::vector<std::shared_ptr<CTvnNode>>& nodes, platform::LocalFailure* local = nullptr);
    // One device's values (device type 1-11). 200 with all seven values, the HTTP
    // status when not 200, -1 otherwise.
    static int GetElAccount(const QString& mailAddress, const QString& password, int deviceType, ElAccount& out);
    // The base address ("scheme://host[:port]", at most 259 characters) a shared
    // folder's public address redirects to (301 only); 200, else -1.
    static int GetElRedirect(const QString& url, QString& baseAddress);
    static int NotifyTorvane(const QString& mailAddress, const QString& password, const QString& nodeName);
    // Registers (notify true) or unregisters this computer; an empty user sends the
    // device-only form. The token must be shorter than `length` characters. The
    // call ends at the calling thread's stop (a result other than 200), unless
    // `pastStopLimitMs` is set: then it is sent past that stop and ends within it.
    static int RegisterNotification(const QString& user, const QString& password, const QString& device,
                                    const QString& deviceKey, QString& token, uint32_t length, bool notify,
                                    int pastStopLimitMs = 0);

    // One record line of the node-list reply (without its line feed) as a node, or
    // null when the record is skipped.
    static std::shared_ptr<CTvnNode> NodeFromRecord(const QString& line, const QString& password);

private:
    CTorvaneApi() = delete;
};
