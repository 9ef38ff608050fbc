#pragma once

#include "core/foundation/Network.h"
#include "platform/Export.h"

#include <QString>

#include <cstdint>

class CWHXHttpFile;
namespace platform {
class HttpRequest;
}

// The polymorphic base of the records _GET_PROPERTY fills (CTvnDiskOemInfo,
// CTvnTheaterTicketInfo); the receiving class checks the real type itself.
struct VELMORA_CORE_EXPORT CTvnBaseInfo {
    CTvnBaseInfo() = default;
    CTvnBaseInfo(const CTvnBaseInfo&) = default;
    CTvnBaseInfo& operator=(const CTvnBaseInfo&) = default;
    virtual ~CTvnBaseInfo() = default;
};

// The interface of the per-service API bases.
class VELMORA_CORE_EXPORT CTvnBaseInterface {
public:
    virtual ~CTvnBaseInterface() = default;

    // An access token for an access code (and password, may be empty) into `token`.
    // `length` is the room the caller grants in characters, terminator included (a
    // token must be shorter; 0 means no room: -1). `reserved` is always null.
    virtual int _GET_TOKEN(const QString& accessCode, const QString& password, QString& token,
                           uint32_t length, void* reserved = nullptr) = 0;
    // Properties of an access code or of the service, into `info`.
    virtual int _GET_PROPERTY(const QString& accessCode, const QString& password, CTvnBaseInfo* info) = 0;

    // "Basic " + Base64 of the UTF-8 login, ':' and the UTF-8 password (any length).
    static QString BasicAuthorizationValue(const QString& login, const QString& password);

protected:
    // Adds "Authorization: Basic ...\r\n" to a WinHTTP-style request, replacing a
    // header of that name.
    static bool SetAuthorizationHeader(CWHXHttpFile& request, const QString& login, const QString& password);
    // Sets the "Authorization" header of a request object (call after the other headers).
    static void SetAuthorizationHeader(platform::HttpRequest& request, const QString& login, const QString& password);
    // The same as an extra header of a TvnHttpRequest.
    static void SetAuthorizationHeader(TvnHttpRequest& request, const QString& login, const QString& password);
};

// The base of the back ends that offer neither request (WebDAV, server API).
class VELMORA_CORE_EXPORT CTvnNotImplBase : public CTvnBaseInterface, public virtual CNetwork {
public:
    CTvnNotImplBase() = default;
    ~CTvnNotImplBase() override = default;

    // Log "CTvnNotImplBase::_GET_TOKEN() invoked..." / "..._GET_PROPERTY() invoked..."
    // and answer 501 without touching the buffer or record.
    int _GET_TOKEN(const QString& accessCode, const QString& password, QString& token, uint32_t length,
                   void* reserved = nullptr) override;
    int _GET_PROPERTY(const QString& accessCode, const QString& password, CTvnBaseInfo* info) override;
};
