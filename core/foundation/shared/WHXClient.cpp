/*
 * Hands out HTTP requests through a chain: a session makes connections, and a connection makes
 * request files, each owned by the caller through a unique_ptr. A connection keeps a plain pointer
 * to its session, so the session must outlive it. Closing only clears a flag, which is checked
 * before the next object is made. WhxParseURL stands apart and splits an http or https URL with
 * libcurl's URL parser.
 */
#include "WHXClient.h"

#include "platform/CurlCommon.h"

#include <curl/curl.h>

#include <iterator>

// ---- CWHXInternetSession ----

CWHXInternetSession::CWHXInternetSession(const QString& userAgent) : m_userAgent(userAgent)
{
    platform::curlGlobalInit();
}

CWHXInternetSession::~CWHXInternetSession()
{
    Close();
}

void CWHXInternetSession::Close()
{
    m_open = false;
}

std::unique_ptr<CWHXHttpConnection> CWHXInternetSession::GetHttpConnection(const QString& server, uint16_t port,
                                                                           const QString& user, const QString& password)
{
    return std::make_unique<CWHXHttpConnection>(*this, server, port, user, password);
}

// ---- CWHXInternetConnection ----

CWHXInternetConnection::CWHXInternetConnection(CWHXInternetSession& session, const QString& server, uint16_t port,
                                               uintptr_t context)
    : m_pSession(&session), m_strServerName(server), m_nPort(port),
      m_dwContext(context == 1 ? session.GetContext() : context)
{
    // The initialiser list has already settled m_dwContext, so both errors carry it: a context of
    // 1 stands for the session's own, any other value is kept.
    if (!session.IsOpen())
        WhxThrowInternetException(m_dwContext, WHX_ERROR_INVALID_HANDLE);
    if (server.isEmpty())
        WhxThrowInternetException(m_dwContext, WHX_ERROR_INVALID_URL);
}

CWHXInternetConnection::~CWHXInternetConnection() = default;

void CWHXInternetConnection::Close()
{
    m_open = false;
}

// ---- CWHXHttpConnection ----

CWHXHttpConnection::CWHXHttpConnection(CWHXInternetSession& session, const QString& server, uint16_t port,
                                       const QString& user, const QString& password, uintptr_t context)
    : CWHXInternetConnection(session, server, port, context), m_strUserName(user), m_strPassword(password)
{
}

CWHXHttpConnection::~CWHXHttpConnection()
{
    Close();
}

// Maps an index to its verb, 0 being "POST" and 1 "GET"; -1 or 7 falls outside the table.
QString CWHXHttpConnection::VerbText(int verb)
{
    static const char* const verbs[] = {"POST", "GET", "HEAD", "PUT", "LINK", "DELETE", "UNLINK"};
    if (verb < 0 || verb >= int(std::size(verbs)))
        return QStringLiteral("GET"); // an empty verb cannot be sent
    return QString::fromLatin1(verbs[verb]);
}

std::unique_ptr<CWHXHttpFile> CWHXHttpConnection::OpenRequest(const QString& verb, const QString& object, uint32_t flags)
{
    // Both flags count, so closing the session also stops new requests on connections that are
    // still open.
    if (!m_open || !m_pSession->IsOpen())
        WhxThrowInternetException(m_dwContext, WHX_ERROR_INVALID_HANDLE);
    const QString method = verb.trimmed().isEmpty() ? QStringLiteral("GET") : verb.trimmed();
    // WHX_FLAG_SECURE alone decides on a secure request; the port is not consulted, and other flag
    // bits have no effect here.
    return std::unique_ptr<CWHXHttpFile>(new CWHXHttpFile(*this, method, object, (flags & WHX_FLAG_SECURE) != 0));
}

std::unique_ptr<CWHXHttpFile> CWHXHttpConnection::OpenRequest(int verb, const QString& object, uint32_t flags)
{
    return OpenRequest(VerbText(verb), object, flags);
}

// ---- WhxParseURL ----

bool WhxParseURL(const QString& url, int& scheme, QString& host, QString& path, uint16_t& port)
{
    // The outputs are cleared now and filled only after every check has passed, so a failed call
    // never leaves a partial result.
    scheme = 0;
    host.clear();
    path.clear();
    port = 0;
    if (url.isEmpty())
        return false;
    platform::curlGlobalInit();

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    // The flag lets libcurl parse schemes it does not support itself; the scheme test below then
    // refuses all but http and https.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.toUtf8().constData(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;

    // libcurl allocates each part, so it is copied and then freed with curl_free. On failure `out`
    // stays as it was.
    auto part = [&](CURLUPart which, unsigned flags, QByteArray& out) {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK)
            return false;
        out = value;
        curl_free(value);
        return true;
    };

    QByteArray schemeText, hostText, portText, pathText, queryText, fragmentText;
    if (!part(CURLUPART_SCHEME, 0, schemeText) || !part(CURLUPART_HOST, 0, hostText))
        return false;
    schemeText = schemeText.toLower();
    int parsedScheme = 0;
    if (schemeText == "http")
        parsedScheme = WHX_SCHEME_HTTP;
    else if (schemeText == "https")
        parsedScheme = WHX_SCHEME_HTTPS;
    else
        return false;
    // Makes libcurl supply the scheme's default when the URL names no port: 80 for http, 443 for
    // https.
    if (!part(CURLUPART_PORT, CURLU_DEFAULT_PORT, portText))
        return false;
    bool ok = false;
    const uint portValue = portText.toUInt(&ok);
    if (!ok || portValue > 0xFFFF)
        return false;
    part(CURLUPART_PATH, 0, pathText);
    if (part(CURLUPART_QUERY, 0, queryText))
        pathText += '?' + queryText;
    if (part(CURLUPART_FRAGMENT, 0, fragmentText))
        pathText += '#' + fragmentText;

    scheme = parsedScheme;
    host = QString::fromUtf8(hostText);
    path = QString::fromUtf8(pathText);
    port = uint16_t(portValue);
    return true;
}
