#include "platform/CurlCommon.h"

#include "platform/FileDescriptor.h"
#include "platform/Settings.h"
#include "platform/TestHook.h"

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>

namespace platform {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// TLS sessions (and name look-ups) shared by every transfer of the process: a new
// connection to a server resumes the session of an earlier one instead of a full
// handshake, whose key exchange and signature cost both sides far more than the
// request itself. libcurl resumes a session only under the same TLS settings
// (trust anchors, checks) it was made with.
class SharedSessions {
public:
    SharedSessions()
    {
        curlGlobalInit();
        m_share = curl_share_init();
        if (!m_share)
            return;
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedSessions::lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedSessions::unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~SharedSessions()
    {
        if (m_share)
            curl_share_cleanup(m_share);
    }
    CURLSH* get() const { return m_share; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
    {
        static_cast<SharedSessions*>(self)->m_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self)
    {
        static_cast<SharedSessions*>(self)->m_locks[data].unlock();
    }

    CURLSH* m_share = nullptr;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};

CURLSH* sharedSessions()
{
    static SharedSessions sessions;
    return sessions.get();
}

// The local failures of the last request set up on this thread (errno; 0: none).
thread_local int t_caFileError = 0;
thread_local int t_socketError = 0;

// The tests' refusals of sockets and of the trust anchors' file (none in the product).
TestHook<int()> g_socketRefusal;
TestHook<int()> g_caFileRefusal;

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address)
{
    const int refused = g_socketRefusal.ask();
    const int fd = refused ? -1 : ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    t_socketError = fd >= 0 ? 0 : refused ? refused : errno;
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

// The system's bundle of trust anchors, as libcurl was built to use it (empty
// where it was built without one).
const QByteArray& systemCaBundle()
{
    static const QByteArray path = [] {
        QByteArray found;
        if (CURL* probe = curl_easy_init()) {
            char* text = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &text) == CURLE_OK && text)
                found = text;
            curl_easy_cleanup(probe);
        }
        return found;
    }();
    return path;
}

// The whole file at `path` into `bytes`: 0, or the errno of what failed.
int readCaFile(const QByteArray& path, QByteArray& bytes)
{
    if (const int refused = g_caFileRefusal.ask())
        return refused;
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return errno;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0 && errno != EINTR)
            return errno;
        if (got > 0)
            bytes.append(buffer, got);
    }
}

// The trust anchors of a TLS request, read here: libcurl would tell a file it could
// not open only as "error setting certificate file". One that cannot be read leaves
// none, so the request fails.
void setTrustAnchors(CURL* easy, const QString& caFile)
{
    const QByteArray path = caFile.isEmpty() ? systemCaBundle() : caFile.toLocal8Bit();
    if (path.isEmpty())
        return; // libcurl's own store
    QByteArray bytes;
    t_caFileError = readCaFile(path, bytes);
    if (t_caFileError)
        bytes.clear(); // not a part of them either
    curl_blob blob{bytes.data(), size_t(bytes.size()), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

} // namespace

int lastLocalError()
{
    return t_caFileError ? t_caFileError : t_socketError;
}

void setSocketRefusalForTesting(std::function<int()> refuse)
{
    g_socketRefusal.set(std::move(refuse));
}

void setCaFileRefusalForTesting(std::function<int()> refuse)
{
    g_caFileRefusal.set(std::move(refuse));
}

QString caFileSetting()
{
    return Settings::value(QString::fromLatin1(Settings::CaFile), QString());
}

void applyCurlDefaults(CURL* easy, const ProxySetting& proxy, const QString& caFile, bool tls)
{
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Whatever the system's OpenSSL settings allow: nothing older than TLS 1.2.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.bypass.toUtf8().constData());
    if (CURLSH* share = sharedSessions())
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
    t_caFileError = 0;
    t_socketError = 0;
    if (tls)
        setTrustAnchors(easy, caFile);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
}

} // namespace platform
