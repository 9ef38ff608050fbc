#include "platform/CurlCommon.h"

#include "platform/FileDescriptor.h"
#include "platform/Settings.h"
#include "platform/TestHook.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QUrl>

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace platform {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// TLS sessions (and name look-ups) shared by the transfers of the process: a new
// connection to a server resumes the session of an earlier one instead of a full
// handshake, whose key exchange and signature cost both sides far more than the
// request itself.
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
    SharedSessions(const SharedSessions&) = delete;
    SharedSessions& operator=(const SharedSessions&) = delete;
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

// The tests' refusals of sockets and of the trust anchors' file (none in the product).
TestHook<int(LocalOpen)> g_socketRefusal;
TestHook<int()> g_caFileRefusal;

// (`failure`: the request's own LocalFailure.)
curl_socket_t openSocket(void* failure, curlsocktype, curl_sockaddr* address)
{
    const int refused = g_socketRefusal.ask(LocalOpen::Socket);
    const int fd = refused ? -1 : ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    // (A later socket of the same request that opens answers for the request.)
    auto& kept = *static_cast<LocalFailure*>(failure);
    if (fd < 0)
        kept = LocalFailure::socket(refused ? refused : errno);
    else if (kept.source == LocalFailure::Source::Socket)
        kept = LocalFailure();
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
}

// Before a name look-up begins (its thread is woken through a socket pair of its
// own, which libcurl tells only as a name not resolved where it cannot be made):
// a pair that can be made now. Non-zero ends the look-up.
int probeLookup(void*, void*, void* failure)
{
    int error = g_socketRefusal.ask(LocalOpen::LookUpPair);
    int pair[2];
    if (!error && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        error = errno;
    if (error) {
        *static_cast<LocalFailure*>(failure) = LocalFailure::socket(error);
        return 1;
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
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

// A file as it was when read: another identity means other contents.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
    bool operator==(const FileIdentity& other) const
    {
        const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

// The whole file at `path` into `bytes`, with its identity as read: 0, or the errno
// of what failed.
int readCaFile(const QByteArray& path, QByteArray& bytes, FileIdentity& identity)
{
    if (const int refused = g_caFileRefusal.ask())
        return refused;
    const FileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return errno;
    identity = FileIdentity::of(st);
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

// The certificates (and revocation lists) of a PEM bundle in a store of their own,
// checked as libcurl checks its own (a chain may end at any anchor in it); null when
// the bundle is malformed or holds no certificate.
X509_STORE* parseBundle(const QByteArray& bytes)
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
    STACK_OF(X509_INFO)* infos = bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!infos)
        return nullptr;
    X509_STORE* store = X509_STORE_new();
    int certificates = 0;
    for (int i = 0; store && i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
            ++certificates;
        if (info->crl)
            X509_STORE_add_crl(store, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    if (store && certificates > 0) {
        X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
        return store;
    }
    X509_STORE_free(store);
    return nullptr;
}

// One reading of a bundle: its parsed store (null: refused) and the TLS sessions
// made under it, which no connection under other trust anchors resumes. Kept until
// the process ends, as handles set up with it may still connect.
struct TrustAnchors {
    FileIdentity identity;
    X509_STORE* store = nullptr;
    SharedSessions sessions;

    TrustAnchors(const FileIdentity& read, X509_STORE* parsed) : identity(read), store(parsed) {}
    ~TrustAnchors() { X509_STORE_free(store); }
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;
};

// The bundles read by this process, each parsed once and read again only once its
// file is another (a stat per request tells; no descriptor is opened for it).
class TrustAnchorCache {
public:
    // The anchors of the bundle at `path` as it is now: 0, or the errno of what could
    // not be read (`anchors` then null).
    int acquire(const QByteArray& path, const TrustAnchors*& anchors)
    {
        anchors = nullptr;
        struct stat st {};
        if (::stat(path.constData(), &st) != 0)
            return errno;
        std::lock_guard lock(m_mutex);
        const TrustAnchors*& current = m_current[path];
        // (A test's refusal stands for a file that cannot be read whenever it is.)
        if (current && current->identity == FileIdentity::of(st) && !g_caFileRefusal.isSet()) {
            anchors = current;
            return 0;
        }
        // Read under the lock: one parse for every request waiting on this change.
        ++m_readings;
        QByteArray bytes;
        FileIdentity read;
        if (const int error = readCaFile(path, bytes, read))
            return error; // (read again by the next request)
        current = m_read.emplace_back(std::make_unique<TrustAnchors>(read, parseBundle(bytes))).get();
        anchors = current;
        return 0;
    }

    // The next request reads its bundle again, whatever its file is.
    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_current.clear();
    }

    int readings()
    {
        std::lock_guard lock(m_mutex);
        return m_readings;
    }

    static TrustAnchorCache& instance()
    {
        static TrustAnchorCache cache;
        return cache;
    }

private:
    std::mutex m_mutex;
    std::map<QByteArray, const TrustAnchors*> m_current;
    std::vector<std::unique_ptr<TrustAnchors>> m_read;
    int m_readings = 0;
};

// Installs the request's trust anchors in the TLS context libcurl made for its
// connection; none (unreadable, or a bundle without a certificate) refuses it.
CURLcode installTrustAnchors(CURL*, void* context, void* data)
{
    const auto* anchors = static_cast<const TrustAnchors*>(data);
    if (!anchors || !anchors->store)
        return CURLE_SSL_CACERT_BADFILE;
    X509_STORE_up_ref(anchors->store); // (the context takes this reference)
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), anchors->store);
    return CURLE_OK;
}

// The file of the trust anchors `caFile` (the setting) stands for: itself, or the
// system's bundle when it is empty (empty where libcurl has its own store).
QByteArray trustAnchorsFile(const QString& caFile)
{
    return caFile.isEmpty() ? systemCaBundle() : caFile.toLocal8Bit();
}

// The trust anchors of a TLS request: the bundle parsed once by this process, put in
// place of whatever libcurl would read for each connection. A file that cannot be
// read (libcurl would tell it only as "error setting certificate file"), or that
// holds no certificate, is kept as the request's failure and fails it.
void setTrustAnchors(CURL* easy, const QString& caFile, LocalFailure& failure)
{
    const QByteArray path = trustAnchorsFile(caFile);
    if (path.isEmpty())
        return; // libcurl's own store
    const TrustAnchors* anchors = nullptr;
    int error = TrustAnchorCache::instance().acquire(path, anchors);
    if (!error && !anchors->store)
        error = EBADMSG;
    if (error)
        failure = {LocalFailure::Source::TrustAnchors, error, QString::fromLocal8Bit(path), {}};
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installTrustAnchors);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, anchors);
    if (anchors && anchors->sessions.get())
        curl_easy_setopt(easy, CURLOPT_SHARE, anchors->sessions.get());
}

} // namespace

bool LocalFailure::IsTrustAnchorsFile() const
{
    if (source != Source::TrustAnchors)
        return false;
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBADMSG:
        return true;
    default:
        return false;
    }
}

QString LocalFailure::SystemReason() const
{
    if (source == Source::RefusedCertificate)
        return QString::fromUtf8(X509_verify_cert_error_string(error));
    return QString::fromLocal8Bit(std::strerror(error ? error : EINVAL));
}

QString LocalFailure::ForLog() const
{
    switch (source) {
    case Source::None:
        break;
    case Source::TrustAnchors:
        return QStringLiteral("the trust anchors' file \"%1\" could not be read: %2").arg(file, SystemReason());
    case Source::Socket:
        return QStringLiteral("a socket could not be opened: %1").arg(SystemReason());
    case Source::Item:
        return SystemReason();
    case Source::RefusedCertificate:
        return QStringLiteral("the certificate of \"%1\" is not trusted by the trust anchors in \"%2\": %3")
            .arg(server, file, SystemReason());
    }
    return {};
}

void keepTransferFailure(CURL* easy, int code, const QString& caFile, LocalFailure& failure)
{
    if (failure || code != CURLE_PEER_FAILED_VERIFICATION)
        return;
    long verified = X509_V_OK;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verified);
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    const QByteArray file = trustAnchorsFile(caFile);
    failure = {LocalFailure::Source::RefusedCertificate, int(verified),
               file.isEmpty() ? QString() : QString::fromLocal8Bit(file),
               url ? QUrl(QString::fromUtf8(url)).host() : QString()};
}

bool canWake(CURLM* multi, int initErrno, LocalFailure& failure)
{
    int error = g_socketRefusal.ask(LocalOpen::WakeUpPair);
    // (A wake-up sent now only makes the first wait return at once.)
    if (!error && curl_multi_wakeup(multi) != CURLM_OK)
        error = initErrno ? initErrno : EMFILE;
    if (error)
        failure = LocalFailure::socket(error);
    return error == 0;
}

void setSocketRefusalForTesting(std::function<int(LocalOpen)> refuse)
{
    g_socketRefusal.set(std::move(refuse));
}

void setCaFileRefusalForTesting(std::function<int()> refuse)
{
    g_caFileRefusal.set(std::move(refuse));
    TrustAnchorCache::instance().forget();
}

int trustAnchorReadingsForTesting()
{
    return TrustAnchorCache::instance().readings();
}

QString caFileSetting()
{
    return Settings::value(QString::fromLatin1(Settings::CaFile), QString());
}

void applyCurlDefaults(CURL* easy, const ProxySetting& proxy, const QString& caFile, bool tls, LocalFailure& failure)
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
    static SharedSessions plainSessions; // (a TLS request's go with its trust anchors)
    if (plainSessions.get())
        curl_easy_setopt(easy, CURLOPT_SHARE, plainSessions.get());
    failure = LocalFailure();
    if (tls)
        setTrustAnchors(easy, caFile, failure);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &failure);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION, &probeLookup);
    curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &failure);
}

} // namespace platform
