// Every request refuses a server that offers nothing newer than TLS 1.1, even where
// OpenSSL's own settings would allow it. The check runs in a second process of this
// program whose OpenSSL configuration allows TLS 1.0 and 1.1 (OPENSSL_CONF is read
// once, when OpenSSL starts): there a plain libcurl request does reach the legacy
// server, so only our own floor can refuse it.
#include "HttpTestSupport.h"

#include "foundation/shared/WHXClient.h"
#include "platform/CurlCommon.h"
#include "platform/HttpRequest.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <curl/curl.h>

using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

constexpr const char* kChildVariable = "VELMORA_TLS_FLOOR_CHILD";

// An OpenSSL configuration that allows everything down to TLS 1.0 (security level 0).
const char kPermissiveConfig[] = "openssl_conf = openssl_init\n"
                                 "[openssl_init]\n"
                                 "ssl_conf = ssl_sect\n"
                                 "[ssl_sect]\n"
                                 "system_default = system_default_sect\n"
                                 "[system_default_sect]\n"
                                 "MinProtocol = TLSv1\n"
                                 "CipherString = DEFAULT@SECLEVEL=0\n";

size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

TEST(TlsFloor, RequestsRefuseAServerOfferingOnlyTls11)
{
    const QString config = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX")) + QStringLiteral("/tls-legacy.cnf");
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kPermissiveConfig);
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENSSL_CONF"), config);
    env.insert(QLatin1String(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TlsFloorChild.*"), QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Disabled in a normal run: the second process runs it.
TEST(TlsFloorChild, DISABLED_Run)
{
    if (qgetenv(kChildVariable).isEmpty())
        GTEST_SKIP() << "runs only as the second process of TlsFloor";
    ScopedEnv env;
    env.clearProxies();
    testsupport::ScopedTestCa ca;
    FakeServer server(FakeServer::Tls::LegacyOnly);
    ASSERT_TRUE(server.isListening());
    server.reply("GET", "/legacy", FakeResponse::text(200, "old"));
    const QByteArray url = server.url(QStringLiteral("/legacy")).toUtf8();

    // The environment really allows TLS 1.1: libcurl on its own gets through.
    platform::curlGlobalInit();
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    const QByteArray caFile = testsupport::TestCertificates::instance().caFile.toLocal8Bit();
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);
    const CURLcode plain = curl_easy_perform(easy);
    long tlsStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &tlsStatus);
    curl_easy_cleanup(easy);
    ASSERT_EQ(plain, CURLE_OK) << curl_easy_strerror(plain);
    ASSERT_EQ(tlsStatus, 200);

    // The service requests (HttpRequest) refuse it as a TLS failure.
    platform::HttpRequest request;
    request.open(QStringLiteral("GET"), QString::fromUtf8(url));
    int error = 0;
    try {
        request.send();
    } catch (const platform::HttpRequestError& e) {
        error = e.code();
    }
    EXPECT_EQ(error, platform::HttpError::SecureFailure);

    // So do the transfer requests (CWHXHttpFile).
    uint32_t whxError = 0;
    try {
        CWHXInternetSession session;
        auto connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), server.port());
        auto request = connection->OpenRequest(QStringLiteral("GET"), QStringLiteral("/legacy"), WHX_FLAG_SECURE);
        request->SendRequest();
        request->ReceiveResponse();
    } catch (const CWHXInternetException& e) {
        whxError = e.GetErrorCode();
    }
    EXPECT_EQ(whxError, uint32_t(platform::HttpError::SecureFailure));
    EXPECT_EQ(server.requestCount(), 1); // only the plain libcurl request got through
}
