#pragma once

#include "core/foundation/Network.h"
#include "core/foundation/TvnBaseInterface.h"
#include "platform/Export.h"

#include <QString>

namespace Json {
class Value;
}

// The properties of an access ticket as the Theater API reports them.
struct VELMORA_CORE_EXPORT CTvnTheaterTicketInfo : public CTvnBaseInfo {
    QString m_strAccessCode;       // "accessCode"
    int m_nAccessCount = 0;        // "accessCount"
    int m_nAccessCountLimit = 0;   // "accessCountLimit"
    QString m_strAccessDateLimit;  // "accessDateLimit"
    QString m_strAccessPassword;   // "accessPassword"
    int m_nFileFolderFlag = 0;     // "fileFolderFlag" (decimal text)
    QString m_strFilePath;         // "filePath"
    int m_nShareKind = 0;          // "shareKind" (decimal text)

    void Reset() { *this = CTvnTheaterTicketInfo(); }
};

// The base of everything that talks to the Theater API: the token and property
// requests, the reading of the status object and the token cache policy.
class VELMORA_CORE_EXPORT CTvnTheaterApiBase : public CTvnBaseInterface, public virtual CNetwork {
public:
    CTvnTheaterApiBase() = default;
    ~CTvnTheaterApiBase() override = default;

    // Requests a fresh token (no cache look-up), stores it for the code on 200 or
    // drops any cached one otherwise; returns the token request's status.
    int VerifyAccessCode(const QString& accessCode, const QString& password);

    int _GET_TOKEN(const QString& accessCode, const QString& password, QString& token, uint32_t length,
                   void* reserved = nullptr) override;
    // What the last token request met on this computer (see LocalFailure); none
    // when the last token came from the cache or no request was made for it.
    const platform::LocalFailure& TokenLocalFailure() const { return m_tokenFailure; }
    // `info` must be a CTvnTheaterTicketInfo; the password is not used.
    int _GET_PROPERTY(const QString& accessCode, const QString& password, CTvnBaseInfo* info) override;
    // What the last _GET_PROPERTY request met on this computer (see LocalFailure).
    const platform::LocalFailure& PropertyLocalFailure() const { return m_propertyFailure; }

    // Addresses of the two requests (https + DiskApiHost setting) up to the access
    // code, which follows percent-encoded.
    static QString TVN_THEATER_API_GET_TOKEN();    // ".../tvapi/theater/getToken/?accessCode="
    static QString TVN_THEATER_API_GET_PROPERTY(); // ".../tvapi/theater/property/?accessCode="

    // "Cookie: THEATER_TOKEN_CODE=%s\r\n" and the header name "Cookie" with the
    // value "THEATER_TOKEN_CODE=" + token.
    static const QString TVN_THEATER_API_TOKEN_COOKIE;
    static const QString TVN_THEATER_API_TOKEN_COOKIE_HDR;
    static QString TokenCookieValue(const QString& token);

    // Largest token buffer the bases use (characters, terminator included).
    static constexpr uint32_t TOKEN_BUFFER_LENGTH = 260;

protected:
    // The cached token of the code, else a new one (stored on success); empty on failure.
    void GetAccessTokenForAccessCode(const QString& accessCode, const QString& password, QString& token);
    // Stores the token for the code; an empty token drops the code's row.
    void SetAccessTokenForAccessCode(const QString& accessCode, const QString& token);
    // 200, the status object's code, or -1 (no usable status); never throws.
    int CheckStatusCode(const Json::Value& root);

private:
    platform::LocalFailure m_tokenFailure;
    platform::LocalFailure m_propertyFailure;
};
