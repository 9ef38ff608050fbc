// A request that fails for a local reason keeps its errno for the thread that
// drove it, whichever client made it: the trust anchors' file it could not open
// (the CaFile setting's, or the system's bundle where none is set) and the socket.
// A request without TLS opens no trust anchors.
#include "HttpTestSupport.h"

#include "foundation/shared/WHXClient.h"
#include "platform/CurlCommon.h"
#include "platform/HttpRequest.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <functional>

using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

enum class Refused { Nothing, CaFile, Socket };

// The status of a blocking GET of `url` (the error number of a failure).
int getWithHttpRequest(const QString& url)
{
    platform::HttpRequest request;
    request.open(QStringLiteral("GET"), url);
    try {
        request.send();
        return request.status();
    } catch (const platform::HttpRequestError& error) {
        return error.code();
    }
}

// The same through the WinHTTP client classes.
int getWithWhx(quint16 port, bool tls)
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
        return int(status);
    } catch (const CWHXInternetException& error) {
        return int(error.GetErrorCode());
    }
}

TEST(LocalFailure, TheErrnoOfWhatTheRequestCouldNotOpenIsKept)
{
    FakeServer secure(FakeServer::Tls::TestCa);
    FakeServer plain;
    for (FakeServer* server : {&secure, &plain})
        server->reply("GET", "/answer", FakeResponse::text(200, "answered"));
    const struct {
        const char* name;
        bool whx;
        bool tls;
        bool caFileSet;
        Refused refused;
        int outcome;
        int localError;
        bool caFileOpened; // a TLS request reads its trust anchors as it is set up
    } cases[] = {
        {"nothing refused", false, true, true, Refused::Nothing, 200, 0, true},
        {"the CaFile setting's file", false, true, true, Refused::CaFile, 12175, EMFILE, true},
        {"the system's bundle", false, true, false, Refused::CaFile, 12175, ENFILE, true},
        {"the socket", false, true, true, Refused::Socket, 12029, EMFILE, true},
        {"no TLS", false, false, true, Refused::CaFile, 200, 0, false},
        {"client classes, nothing refused", true, true, true, Refused::Nothing, 200, 0, true},
        {"client classes, the CaFile setting's file", true, true, true, Refused::CaFile, 12175, EMFILE, true},
        {"client classes, the socket", true, true, true, Refused::Socket, 12029, EMFILE, true},
        {"client classes, no TLS", true, false, true, Refused::CaFile, 200, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
        platform::setSocketRefusalForTesting([&] { return c.refused == Refused::Socket ? error : 0; });
        const auto restore = qScopeGuard([] {
            platform::setCaFileRefusalForTesting({});
            platform::setSocketRefusalForTesting({});
        });
        FakeServer& server = c.tls ? secure : plain;
        const int outcome = c.whx ? getWithWhx(server.port(), c.tls) : getWithHttpRequest(server.url(QStringLiteral("/answer")));
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(platform::lastLocalError(), c.localError);
        EXPECT_EQ(caFileOpens.load() > 0, c.caFileOpened);
    }
}

} // namespace
