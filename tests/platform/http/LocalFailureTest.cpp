// A request that fails for a local reason keeps its errno, and which local thing
// failed, in its own result, whichever client made it and whichever thread drove
// it: the trust anchors' file it could not open (the CaFile setting's, or the
// system's bundle where none is set), its multi handle's and its name look-up's
// socket pairs, and the socket. A later request of the same thread keeps its own.
// A request without TLS opens no trust anchors. The trust anchors are read once by
// the process, again once their file is another, and a bundle that trusts nothing
// (missing, empty, malformed, another CA's) refuses every server. TLS sessions are
// resumed by later connections.
#include "HttpTestSupport.h"

#include "foundation/shared/WHXClient.h"
#include "platform/CompletionQueue.h"
#include "platform/CurlCommon.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

enum class Refused { Nothing, CaFile, WakeUpPair, LookUpPair, Socket };
enum class Client { Blocking, Asynchronous, Classes };

// A request's status (the error number of a failure) and its own local failure.
struct Outcome {
    int status = 0;
    platform::LocalFailure local;
};

// A blocking GET of `url`.
Outcome getWithHttpRequest(const QString& url)
{
    platform::HttpRequest request;
    request.open(QStringLiteral("GET"), url);
    try {
        request.send();
        return {request.status(), request.localFailure()};
    } catch (const platform::HttpRequestError& error) {
        return {error.code(), request.localFailure()};
    }
}

// An asynchronous GET sent from this thread (driven by another), once its
// completion came here.
Outcome getAsynchronously(const QString& url)
{
    platform::HttpRequest request;
    platform::Event done(platform::Event::ManualReset);
    request.setOnReadyStateChange([&] { done.set(); });
    request.open(QStringLiteral("GET"), url, true);
    request.send();
    EXPECT_TRUE(platform::CompletionQueue::pumpUntil(done, std::chrono::minutes(1)));
    return {request.status(), request.localFailure()};
}

// The same through the WinHTTP client classes (the failure travels in their error).
Outcome getWithWhx(quint16 port, bool tls)
{
    CWHXInternetSession session;
    const std::unique_ptr<CWHXHttpConnection> connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), port, {}, {});
    const std::unique_ptr<CWHXHttpFile> file =
        connection->OpenRequest(QStringLiteral("GET"), QStringLiteral("/answer"), tls ? WHX_FLAG_SECURE : 0);
    try {
        file->SendRequest();
        file->ReceiveResponse();
        uint32_t status = 0;
        file->QueryInfoStatusCode(status);
        return {int(status), {}};
    } catch (const CWHXInternetException& error) {
        return {int(error.GetErrorCode()), error.GetLocalFailure()};
    }
}

TEST(LocalFailure, TheErrnoOfWhatTheRequestCouldNotOpenIsKept)
{
    const struct {
        const char* name;
        Client client;
        bool tls;
        bool caFileSet;
        Refused refused;
        int outcome;
        int localError;
        bool caFileOpened; // a TLS request reads its trust anchors (here: with a refusal set)
    } cases[] = {
        {"nothing refused", Client::Blocking, true, true, Refused::Nothing, 200, 0, true},
        {"the CaFile setting's file", Client::Blocking, true, true, Refused::CaFile, 12175, EMFILE, true},
        {"the system's bundle", Client::Blocking, true, false, Refused::CaFile, 12175, ENFILE, true},
        {"the multi handle's socket pair", Client::Blocking, true, true, Refused::WakeUpPair, 12029, EMFILE, true},
        {"the name look-up's socket pair", Client::Blocking, true, true, Refused::LookUpPair, 12007, EMFILE, true},
        {"the socket", Client::Blocking, true, true, Refused::Socket, 12029, EMFILE, true},
        {"no TLS", Client::Blocking, false, true, Refused::CaFile, 200, 0, false},
        {"asynchronous, nothing refused", Client::Asynchronous, true, true, Refused::Nothing, 200, 0, true},
        {"asynchronous, the CaFile setting's file", Client::Asynchronous, true, true, Refused::CaFile, 12175, EMFILE, true},
        {"asynchronous, the socket", Client::Asynchronous, true, true, Refused::Socket, 12029, EMFILE, true},
        {"client classes, nothing refused", Client::Classes, true, true, Refused::Nothing, 200, 0, true},
        {"client classes, the CaFile setting's file", Client::Classes, true, true, Refused::CaFile, 12175, EMFILE, true},
        {"client classes, the multi handle's socket pair", Client::Classes, true, true, Refused::WakeUpPair, 12029, EMFILE, true},
        {"client classes, the name look-up's socket pair", Client::Classes, true, true, Refused::LookUpPair, 12007, EMFILE, true},
        {"client classes, the socket", Client::Classes, true, true, Refused::Socket, 12029, EMFILE, true},
        {"client classes, no TLS", Client::Classes, false, true, Refused::CaFile, 200, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own: its address is looked up anew (none is remembered).
        FakeServer server(c.tls ? FakeServer::Tls::TestCa : FakeServer::Tls::None);
        server.reply("GET", "/answer", FakeResponse::text(200, "answered"));
        ScopedEnv env;
        env.clearProxies();
        if (c.caFileSet)
            env.set("VELMORA_CA_FILE", testsupport::TestCertificates::instance().caFile.toLocal8Bit());
        else
            env.unset("VELMORA_CA_FILE");
        std::atomic<int> caFileOpens{0};
        const int error = c.caFileSet ? EMFILE : ENFILE;
        platform::setCaFileRefusalForTesting([&] {
            ++caFileOpens;
            return c.refused == Refused::CaFile ? error : 0;
        });
        platform::setSocketRefusalForTesting([&](platform::LocalOpen open) {
            const bool refused = (c.refused == Refused::WakeUpPair && open == platform::LocalOpen::WakeUpPair) ||
                                 (c.refused == Refused::LookUpPair && open == platform::LocalOpen::LookUpPair) ||
                                 (c.refused == Refused::Socket && open == platform::LocalOpen::Socket);
            return refused ? error : 0;
        });
        const auto restore = qScopeGuard([] {
            platform::setCaFileRefusalForTesting({});
            platform::setSocketRefusalForTesting({});
        });
        const QString url = server.url(QStringLiteral("/answer"));
        const auto get = [&] {
            return c.client == Client::Classes        ? getWithWhx(server.port(), c.tls)
                   : c.client == Client::Asynchronous ? getAsynchronously(url)
                                                      : getWithHttpRequest(url);
        };
        const Outcome outcome = get();
        EXPECT_EQ(outcome.status, c.outcome);
        EXPECT_EQ(outcome.local.error, c.localError);
        using Source = platform::LocalFailure::Source;
        const Source source = c.localError == 0 ? Source::None
                              : c.refused == Refused::CaFile ? Source::TrustAnchors
                                                             : Source::Socket;
        EXPECT_EQ(outcome.local.source, source);
        if (source == Source::TrustAnchors) {
            EXPECT_EQ(outcome.local.file, c.caFileSet ? testsupport::TestCertificates::instance().caFile
                                                      : outcome.local.file) << outcome.local.file.toStdString();
        }
        EXPECT_EQ(outcome.local.file.isEmpty(), source != Source::TrustAnchors);
        EXPECT_EQ(caFileOpens.load() > 0, c.caFileOpened);
        // The next request of this thread, refused nothing, keeps none of it (the
        // system's bundle does not trust the test CA: that is its own failure).
        platform::setCaFileRefusalForTesting({});
        platform::setSocketRefusalForTesting({});
        const Outcome next = get();
        const bool trusted = c.caFileSet || !c.tls;
        EXPECT_EQ(next.status, trusted ? 200 : 12175);
        EXPECT_EQ(next.local.source, trusted ? Source::None : Source::RefusedCertificate)
            << next.local.ForLog().toStdString();
    }
}

// Writes `bytes` as a new file at `path` (another inode: renamed into place).
void replaceFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path + QStringLiteral(".new"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_TRUE(QFile::remove(path) || !QFile::exists(path));
    ASSERT_TRUE(file.rename(path));
}

// A TLS server, and the CaFile setting naming a bundle of the test's own.
class TrustAnchors : public ::testing::Test {
protected:
    TrustAnchors()
    {
        server.reply("GET", "/answer", FakeResponse::text(200, "answered"));
        env.clearProxies();
        env.set("VELMORA_CA_FILE", caFile.toLocal8Bit());
    }
    // The readings of trust anchors' files since the test began.
    int readings() const { return platform::trustAnchorReadingsForTesting() - m_readingsBefore; }
    Outcome get(bool whx) { return whx ? getWithWhx(server.port(), true) : getWithHttpRequest(server.url(QStringLiteral("/answer"))); }

    const testsupport::TestCertificates& certificates = testsupport::TestCertificates::instance();
    FakeServer server{FakeServer::Tls::TestCa};
    QTemporaryDir folder;
    const QString caFile = folder.filePath(QStringLiteral("bundle.pem"));
    ScopedEnv env;

private:
    const int m_readingsBefore = platform::trustAnchorReadingsForTesting();
};

// The trust anchors' file is opened by the first TLS request of the process only,
// whichever client and however many threads send at once, and again once the file
// is another; the requests in between open no file for it.
TEST_F(TrustAnchors, AreReadOncePerProcessAndAgainWhenTheFileChanges)
{
    replaceFile(caFile, certificates.caCertPem);
    const auto sendFromThreads = [&] {
        std::atomic<int> answered{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 3; ++i)
                    if (get(t % 2).status == 200)
                        ++answered;
            });
        for (std::thread& thread : threads)
            thread.join();
        return answered.load();
    };
    EXPECT_EQ(sendFromThreads(), 12);
    EXPECT_EQ(readings(), 1);
    EXPECT_EQ(sendFromThreads(), 12);
    EXPECT_EQ(readings(), 1);

    // Another file at the name, then the same file changed in place.
    replaceFile(caFile, certificates.untrustedCertPem + certificates.caCertPem);
    EXPECT_EQ(sendFromThreads(), 12);
    EXPECT_EQ(readings(), 2);
    {
        QFile file(caFile);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("\n");
    }
    EXPECT_EQ(sendFromThreads(), 12);
    EXPECT_EQ(readings(), 3);
}

// A bundle that trusts nothing it can use refuses the server as a TLS failure,
// whichever client asks, each such bundle read once too. The request's own result
// says why: the file it could not read (its errno), a file without a certificate it
// can use (EBADMSG), or the server's certificate refused by the anchors it holds
// (the verification's reason, the server and the file). The CA's own bundle again
// is trusted again.
TEST_F(TrustAnchors, ABundleThatTrustsNothingRefusesTheServer)
{
    using Source = platform::LocalFailure::Source;
    const QByteArray malformed = "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n";
    const struct {
        const char* name;
        std::optional<QByteArray> bundle; // none: no file
        int outcome;
        Source source;
        int localError;
    } cases[] = {
        {"the CA's bundle", certificates.caCertPem, 200, Source::None, 0},
        {"no file", std::nullopt, 12175, Source::TrustAnchors, ENOENT},
        {"an empty file", QByteArray(), 12175, Source::TrustAnchors, EBADMSG},
        {"text without a certificate", QByteArray("trust me\n"), 12175, Source::TrustAnchors, EBADMSG},
        {"a malformed certificate", malformed, 12175, Source::TrustAnchors, EBADMSG},
        {"the CA after a malformed one", malformed + certificates.caCertPem, 12175, Source::TrustAnchors, EBADMSG},
        {"another CA", certificates.untrustedCertPem, 12175, Source::RefusedCertificate,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"the CA's bundle again", certificates.caCertPem, 200, Source::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bundle)
            replaceFile(caFile, *c.bundle);
        else
            QFile::remove(caFile);
        const int earlier = readings();
        for (bool whx : {false, true}) {
            SCOPED_TRACE(whx ? "client classes" : "HttpRequest");
            for (int i = 0; i < 2; ++i) {
                const Outcome outcome = get(whx);
                EXPECT_EQ(outcome.status, c.outcome);
                EXPECT_EQ(outcome.local.source, c.source) << outcome.local.ForLog().toStdString();
                EXPECT_EQ(outcome.local.error, c.localError) << outcome.local.ForLog().toStdString();
                EXPECT_EQ(outcome.local.file, c.source == Source::None ? QString() : caFile);
                EXPECT_EQ(outcome.local.server,
                          c.source == Source::RefusedCertificate ? QStringLiteral("127.0.0.1") : QString());
            }
        }
        EXPECT_EQ(readings() - earlier, c.bundle ? 1 : 0);
    }
}

// A second connection to a server resumes the session of the first instead of a
// full handshake, under the same trust anchors; trust anchors read again start
// sessions of their own. (The fake server makes a TLS context per connection, so
// it resumes nothing: OpenSSL's own test server answers here.)
TEST_F(TrustAnchors, SessionsAreResumedByLaterConnections)
{
    replaceFile(caFile, certificates.caCertPem);
    quint16 port = 0;
    {
        QTcpServer free;
        ASSERT_TRUE(free.listen(QHostAddress::LocalHost));
        port = free.serverPort();
    }
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("s_server"), QStringLiteral("-quiet"), QStringLiteral("-www"),
                                             QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port),
                                             QStringLiteral("-cert"), certificates.leafCertFile,
                                             QStringLiteral("-key"), certificates.leafKeyFile});
    ASSERT_TRUE(openssl.waitForStarted(30000));
    const auto end = qScopeGuard([&] {
        openssl.kill();
        openssl.waitForFinished(30000);
    });
    bool listening = false;
    for (QDeadlineTimer bound(testsupport::kEventWait); !listening && !bound.hasExpired();) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        listening = probe.waitForConnected(1000);
        if (!listening && openssl.waitForFinished(0))
            break; // (it could not listen)
        if (!listening)
            QThread::msleep(50);
    }
    ASSERT_TRUE(listening);

    // Whether the session of the request's connection was resumed (-1: no connection).
    const auto resumed = [&] {
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
        platform::LocalFailure local;
        platform::applyCurlDefaults(easy.get(), {}, platform::caFileSetting(), true, local);
        const QByteArray url = QStringLiteral("https://127.0.0.1:%1/").arg(port).toUtf8();
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.constData());
        curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        struct Seen {
            CURL* easy;
            int resumed = -1;
        } seen{easy.get()};
        curl_easy_setopt(easy.get(), CURLOPT_PREREQDATA, &seen);
        curl_easy_setopt(easy.get(), CURLOPT_PREREQFUNCTION, +[](void* data, char*, char*, int, int) {
            auto* s = static_cast<Seen*>(data);
            curl_tlssessioninfo* info = nullptr;
            if (curl_easy_getinfo(s->easy, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info && info->internals)
                s->resumed = SSL_session_reused(static_cast<SSL*>(info->internals));
            return int(CURL_PREREQFUNC_OK);
        });
        EXPECT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
        return seen.resumed;
    };
    EXPECT_EQ(resumed(), 0);
    EXPECT_EQ(resumed(), 1);
    EXPECT_EQ(resumed(), 1);
    platform::setCaFileRefusalForTesting({}); // (the trust anchors read anew)
    EXPECT_EQ(resumed(), 0);
    EXPECT_EQ(resumed(), 1);
}

} // namespace
