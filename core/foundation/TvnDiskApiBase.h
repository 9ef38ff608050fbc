#pragma once

#include "core/foundation/Network.h"
#include "core/foundation/TvnBaseInterface.h"
#include "platform/Export.h"

#include <QString>

struct CTvnDiskOemInfo;
namespace Json {
class Value;
}

// The base of the Disk web-API back ends: the reading of the Disk status object,
// the token operations (the Disk API has no token request) and the client-options
// request.
class VELMORA_CORE_EXPORT CTvnDiskApiBase : public CTvnBaseInterface, public virtual CNetwork {
public:
    CTvnDiskApiBase() = default;
    ~CTvnDiskApiBase() override = default;

    // Always 501; drops any cached token of the code.
    int VerifyAccessCode(const QString& accessCode, const QString& password);

    // Logs "CTvnDiskApiBase::_GET_TOKEN() invoked..." and answers 501.
    int _GET_TOKEN(const QString& accessCode, const QString& password, QString& token, uint32_t length,
                   void* reserved = nullptr) override;
    // The client options into `info`, which must be a CTvnDiskOemInfo (reset at every
    // attempt). Repeats at once on 500, 900 and 408, at most 3 times; never after a
    // failure of this computer's that is final (LocalFailure::IsFinal).
    int _GET_PROPERTY(const QString& accessCode, const QString& password, CTvnBaseInfo* info) override;

    // Parses the record's options text (200 or -1).
    static int _PROPERTY_PARSE(CTvnDiskOemInfo* info);

    // The status object of a Disk reply: 200, its code, or -1 (no usable status);
    // logs a WARNING for everything but 200 (an INFO for `expected`, the answer the
    // caller asked for). Never throws.
    static int CheckStatusCode(const Json::Value& root, int expected = 0);

    // "https://<DiskApiHost>/tvapi/service/getOemInfo/?info=uielements&uatype=pc&apikey=<DiskApiKey>"
    static QString TVN_DISK_API_GET_PROPERTY();
    // "https://<DiskApiHost>"
    static QString TVN_DISK_API_GET_TOKEN();
    static const QString TVN_DISK_API_TOKEN_COOKIE_HDR; // "Cookie"
    static const QString TVN_DISK_API_TOKEN_COOKIE_VAL; // "DISK_TOKEN_CODE=%s"
    static const QString TVN_DISK_API_TOKEN_COOKIE;     // "Cookie: DISK_TOKEN_CODE=%s\r\n"
    static constexpr int RQST_RETRANSMISSION_MAX_COUNT = 3;

protected:
    void GetAccessTokenForAccessCode(const QString& accessCode, const QString& password, QString& token);
    void SetAccessTokenForAccessCode(const QString& accessCode, const QString& token);

private:
    // One request; `local` gets what it met on this computer.
    int PropertyAttempt(CTvnDiskOemInfo* info, const QString& url, platform::LocalFailure& local);
};
