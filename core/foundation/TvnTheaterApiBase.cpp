/*
 * Asks the Theater API for access tokens and ticket properties, and keeps the token cache in step
 * with the answers. Both requests run alike: log the address, send a GET, record the local
 * failure, check the status in the JSON reply, then pick out the wanted members. VerifyAccessCode
 * goes straight to _GET_TOKEN and writes the outcome to the cache, while
 * GetAccessTokenForAccessCode asks the cache and hands it _GET_TOKEN as the way to get a new
 * token.
 */
#include "core/foundation/TvnTheaterApiBase.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/LogRedaction.h"
#include "core/foundation/TvnAccessTokenCache.h"
#include "core/foundation/TvnJson.h"
#include "core/foundation/shared/Utils.h"
#include "platform/HttpRequest.h"

#include <cstdlib>

const QString CTvnTheaterApiBase::TVN_THEATER_API_TOKEN_COOKIE = QStringLiteral("Cookie: THEATER_TOKEN_CODE=%s\r\n");
const QString CTvnTheaterApiBase::TVN_THEATER_API_TOKEN_COOKIE_HDR = QStringLiteral("Cookie");

namespace {

const QString kOwner = QStringLiteral("CTvnTheaterApiBase");

// Codes and passwords are encoded, so a '&', '#' or blank in them cannot change the query.
QString forUrl(const QString& value)
{
    return Utils::UrlSafe(Utils::UrlEncode(value));
}

TvnHttpRequest theaterRequest(const QString& logName, const QString& url)
{
    TvnHttpRequest request;
    request.logName = logName;
    request.method = QStringLiteral("GET");
    request.url = url;
    request.logEntry = false; // the operations write their own entry line first
    return request;
}

// The decimal number at the start of a JSON text (unsigned, base 10), else 0.
int leadingNumber(const Json::Value& value)
{
    if (!value.isString())
        return 0;
    const std::string text = value.asString();
    // strtoull stops at the first character that is no digit, so "12abc" gives 12 and a text
    // without digits gives 0. The cast keeps the low 32 bits: "4294967297" gives 1.
    const unsigned long long number = std::strtoull(text.c_str(), nullptr, 10);
    return int(quint32(number));
}

} // namespace

QString CTvnTheaterApiBase::TVN_THEATER_API_GET_TOKEN()
{
    return QStringLiteral("https://%1/tvapi/theater/getToken/?accessCode=").arg(DiskApiHost());
}

QString CTvnTheaterApiBase::TVN_THEATER_API_GET_PROPERTY()
{
    return QStringLiteral("https://%1/tvapi/theater/property/?accessCode=").arg(DiskApiHost());
}

QString CTvnTheaterApiBase::TokenCookieValue(const QString& token)
{
    return QStringLiteral("THEATER_TOKEN_CODE=") + token;
}

int CTvnTheaterApiBase::CheckStatusCode(const Json::Value& root)
{
    return TvnJson::CheckStatus(root, kOwner);
}

int CTvnTheaterApiBase::_GET_TOKEN(const QString& accessCode, const QString& password, QString& token,
                                   uint32_t length, void*)
{
    QString url = TVN_THEATER_API_GET_TOKEN() + forUrl(accessCode);
    // The logged address shows that a password was sent but not its value, so the two strings are
    // built apart from here on.
    QString logUrl = url;
    if (!password.isEmpty()) {
        url += QStringLiteral("&password=") + forUrl(password);
        logUrl += QStringLiteral("&password=");
    }
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnTheaterApiBase::_GET_TOKEN() with arg: \"%1\" invoked...")
                                  .arg(UrlForLog(logUrl)));
    // With no room even for a terminator nothing is requested, and both token and the recorded
    // failure keep their earlier values.
    if (length == 0)
        return -1;
    token.clear();

    TvnHttpResponse response;
    const int status = SendRequest(theaterRequest(QStringLiteral("CTvnTheaterApiBase::_GET_TOKEN"), url), response);
    m_tokenFailure = response.localFailure;
    if (!response.accepted)
        return status;

    Json::Value root;
    const int code = TvnJson::ParseStatusReply(response.text, root, kOwner, kOwner + QStringLiteral("::_GET_TOKEN"));
    if (code != 200)
        return code;

    const Json::Value* info = TvnJson::Member(root, "info");
    const Json::Value* value = info ? TvnJson::Member(*info, "token") : nullptr;
    if (value && value->isString()) {
        const QString text = TvnJson::Text(*value);
        // length counts the terminator: with 260, a token of 259 characters still fits and one of
        // 260 is refused.
        if (uint32_t(text.size()) >= length) {
            CFWLog::Log(CFWLog::ERROR, u"CTvnTheaterApiBase::_GET_TOKEN(): failed with insufficient buffer size!");
            return -1;
        }
        token = text;
    }
    // The token is still empty when the member is missing, is no string or is an empty one; each
    // of these counts as a failure.
    if (token.isEmpty()) {
        // The reply is logged without its token member, whatever its kind.
        QString shown = response.text;
        if (value) {
            Json::Value scrubbed = root;
            scrubbed["info"]["token"] = "";
            shown = TvnJson::Write(scrubbed);
        }
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnTheaterApiBase::_GET_TOKEN(): access token not found in response: %1").arg(shown));
        return -1;
    }
    return 200;
}

int CTvnTheaterApiBase::_GET_PROPERTY(const QString& accessCode, const QString&, CTvnBaseInfo* info)
{
    const QString url = TVN_THEATER_API_GET_PROPERTY() + forUrl(accessCode);
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnTheaterApiBase::_GET_PROPERTY() with arg: \"%1\" invoked...")
                                  .arg(UrlForLog(url)));
    // Cleared first, so a call that ends before its request does not show the failure of an
    // earlier one.
    m_propertyFailure = {};
    auto* ticket = dynamic_cast<CTvnTheaterTicketInfo*>(info);
    if (!ticket)
        return -1;
    // Emptied before the request, so a failed request leaves default values and not those of an
    // earlier ticket.
    ticket->Reset();

    TvnHttpResponse response;
    const int status = SendRequest(theaterRequest(QStringLiteral("CTvnTheaterApiBase::_GET_PROPERTY"), url), response);
    m_propertyFailure = response.localFailure;
    if (!response.accepted)
        return status;

    Json::Value root;
    const int code =
        TvnJson::ParseStatusReply(response.text, root, kOwner, kOwner + QStringLiteral("::_GET_PROPERTY"));
    if (code != 200)
        return code;

    const Json::Value* list = TvnJson::Member(root, "resultDatas");
    if (!list) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnTheaterApiBase::_GET_PROPERTY(): resultDatas not found in response: %1")
                        .arg(response.text));
        return -1;
    }
    // resultDatas may be an array or an object of entries; only the first entry is read, and in an
    // object that is the one whose key sorts first.
    const Json::Value* element = nullptr;
    if (list->isArray() && list->size() > 0)
        element = &(*list)[0u];
    else if (list->isObject() && list->size() > 0)
        element = &*list->begin();
    if (!element || !element->isObject()) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnTheaterApiBase::_GET_PROPERTY(): resultDatas empty in response: %1")
                        .arg(response.text));
        return -1;
    }

    // The three readers leave a field at its reset value when the member is missing, so an
    // incomplete ticket still gives 200.
    const auto text = [element](const char* name, QString& field) {
        if (const Json::Value* v = TvnJson::Member(*element, name))
            field = TvnJson::Text(*v);
    };
    const auto number = [element](const char* name, int& field) {
        if (const Json::Value* v = TvnJson::Member(*element, name))
            field = TvnJson::Int32(*v).value_or(0);
    };
    // For numbers that arrive as text: "2" gives 2, while a JSON number would give 0.
    const auto decimalText = [element](const char* name, int& field) {
        if (const Json::Value* v = TvnJson::Member(*element, name))
            field = leadingNumber(*v);
    };
    text("accessCode", ticket->m_strAccessCode);
    number("accessCount", ticket->m_nAccessCount);
    number("accessCountLimit", ticket->m_nAccessCountLimit);
    text("accessDateLimit", ticket->m_strAccessDateLimit);
    text("accessPassword", ticket->m_strAccessPassword);
    decimalText("fileFolderFlag", ticket->m_nFileFolderFlag);
    text("filePath", ticket->m_strFilePath);
    decimalText("shareKind", ticket->m_nShareKind);
    return 200;
}

void CTvnTheaterApiBase::GetAccessTokenForAccessCode(const QString& accessCode, const QString& password, QString& token)
{
    token.clear();
    // (Only a request made now tells what it met.)
    m_tokenFailure = {};
    // A thread whose stop came asks for nothing more: the request it serves ends.
    if (platform::HttpCancel::stopReached())
        return;
    if (CTvnTheaterApiCache* cache = CTvnTheaterApiCache::GetInstance()) {
        // The cache calls back for a new token when it holds none for the code; only a 200 counts
        // as success. The class-qualified name calls this class's _GET_TOKEN even if a derived
        // class overrides it. Without a cache instance no request is made and token stays empty.
        token = cache->TokenForAccessCode(accessCode, [&](QString& fresh) {
            return CTvnTheaterApiBase::_GET_TOKEN(accessCode, password, fresh, TOKEN_BUFFER_LENGTH) == 200;
        });
    }
}

void CTvnTheaterApiBase::SetAccessTokenForAccessCode(const QString& accessCode, const QString& token)
{
    if (CTvnTheaterApiCache* cache = CTvnTheaterApiCache::GetInstance())
        cache->StoreTokenForAccessCode(accessCode, token);
}

int CTvnTheaterApiBase::VerifyAccessCode(const QString& accessCode, const QString& password)
{
    QString token;
    const int status = CTvnTheaterApiBase::_GET_TOKEN(accessCode, password, token, TOKEN_BUFFER_LENGTH);
    // Any status other than 200, a failed connection included, passes an empty token and so drops
    // the code's row, so that an older token is not used again.
    SetAccessTokenForAccessCode(accessCode, status == 200 ? token : QString());
    return status;
}
