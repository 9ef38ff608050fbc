#pragma once

// HTTP client classes for file transfers: a session, a connection to one server
// and port, and requests that behave as files (push the request body with Write,
// pull the response body with Read, both blocking on the calling thread).
// Compiled into several deliverables; not exported from the core library.

#include "WHXException.h"
#include "WHXHttpFile.h"

#include <QString>

#include <cstdint>
#include <memory>

class CWHXHttpConnection;

// User agent of the transfer requests unless the session is given another.
inline constexpr const char* WHX_DEFAULT_USER_AGENT = "Velmora@Windows";

// Request open flag: the request goes over TLS (https).
inline constexpr uint32_t WHX_FLAG_SECURE = 0x00800000;

// URL schemes reported by WhxParseURL.
enum : int { WHX_SCHEME_HTTP = 1, WHX_SCHEME_HTTPS = 2 };

class CWHXInternetSession {
public:
    explicit CWHXInternetSession(const QString& userAgent = QString::fromLatin1(WHX_DEFAULT_USER_AGENT));
    virtual ~CWHXInternetSession();
    CWHXInternetSession(const CWHXInternetSession&) = delete;
    CWHXInternetSession& operator=(const CWHXInternetSession&) = delete;

    virtual void Close();

    // A connection to `server`:`port`; the requests opened through it carry Basic
    // credentials when both `user` and `password` are non-empty.
    std::unique_ptr<CWHXHttpConnection> GetHttpConnection(const QString& server, uint16_t port,
                                                          const QString& user = {}, const QString& password = {});

    const QString& GetUserAgent() const { return m_userAgent; }
    uintptr_t GetContext() const { return m_dwContext; }
    bool IsOpen() const { return m_open; }

private:
    QString m_userAgent;
    uintptr_t m_dwContext = 1;
    bool m_open = true;
};

class CWHXInternetConnection {
public:
    virtual ~CWHXInternetConnection();
    CWHXInternetConnection(const CWHXInternetConnection&) = delete;
    CWHXInternetConnection& operator=(const CWHXInternetConnection&) = delete;

    virtual void Close();

    CWHXInternetSession* GetSession() const { return m_pSession; }
    const QString& GetServerName() const { return m_strServerName; }
    uint16_t GetPort() const { return m_nPort; }
    uintptr_t GetContext() const { return m_dwContext; }

protected:
    // `context` 1 stands for the session's context. Throws code 6 when the session
    // is closed, 12005 when the server name is empty.
    CWHXInternetConnection(CWHXInternetSession& session, const QString& server, uint16_t port, uintptr_t context = 1);

    CWHXInternetSession* m_pSession; // not owned
    QString m_strServerName;
    uint16_t m_nPort;
    uintptr_t m_dwContext;
    bool m_open = true;
};

class CWHXHttpConnection : public CWHXInternetConnection {
public:
    // Verb numbers of OpenRequest(int, ...); any other number opens a GET.
    enum : int {
        HTTP_VERB_POST = 0,
        HTTP_VERB_GET = 1,
        HTTP_VERB_HEAD = 2,
        HTTP_VERB_PUT = 3,
        HTTP_VERB_LINK = 4,
        HTTP_VERB_DELETE = 5,
        HTTP_VERB_UNLINK = 6,
    };

    CWHXHttpConnection(CWHXInternetSession& session, const QString& server, uint16_t port,
                       const QString& user = {}, const QString& password = {}, uintptr_t context = 1);
    ~CWHXHttpConnection() override;

    // Opens a request for `verb` and `object` (the path with its query, already
    // encoded) over HTTP/1.0; WHX_FLAG_SECURE in `flags` makes it https. Throws
    // code 6 when the connection is closed.
    std::unique_ptr<CWHXHttpFile> OpenRequest(const QString& verb, const QString& object, uint32_t flags = 0);
    std::unique_ptr<CWHXHttpFile> OpenRequest(int verb, const QString& object, uint32_t flags = 0);

    const QString& GetUserName() const { return m_strUserName; }
    const QString& GetPassword() const { return m_strPassword; }

    // The verb of a verb number ("GET" for numbers outside the table).
    static QString VerbText(int verb);

private:
    QString m_strUserName;
    QString m_strPassword;
};

// Splits `url` (http or https only). Clears the outputs first; false for an empty
// text, another scheme or a URL that does not parse. `path` keeps the query; the
// port is the scheme's default when the URL gives none.
bool WhxParseURL(const QString& url, int& scheme, QString& host, QString& path, uint16_t& port);
