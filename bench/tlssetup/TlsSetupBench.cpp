// What one HTTPS request costs the client with a full trust bundle: GETs through
// HttpRequest in a loop against the fake server (one connection a request, as the
// service is spoken to), the CaFile setting naming the system's bundle plus the
// test CA (as a person's machine trusts), beside the test CA alone.
// Usage: velmora_bench_tls_setup [requests per case, default 200]
#include "platform/HttpRequest.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Per request in ms, or empty when one failed.
std::vector<double> timeRequests(const QString& url, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        platform::HttpRequest request;
        request.open(QStringLiteral("GET"), url);
        try {
            request.send();
        } catch (const platform::HttpRequestError& error) {
            std::fprintf(stderr, "request failed: %d\n", error.code());
            return {};
        }
        if (request.status() != 200)
            return {};
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir sandbox;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, sandbox.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const testsupport::TestCertificates& certificates = testsupport::TestCertificates::instance();
    QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    QFile bundle(sandbox.filePath(QStringLiteral("bundle.pem")));
    if (!system.open(QIODevice::ReadOnly) || !bundle.open(QIODevice::WriteOnly))
        return 2;
    bundle.write(system.readAll() + certificates.caCertPem);
    bundle.close();

    testsupport::FakeServer server(testsupport::FakeServer::Tls::TestCa);
    server.reply("GET", "/answer", testsupport::FakeResponse::text(200, "answered"));
    std::printf("HTTPS GET set-up and exchange against a local TLS server, %d requests a case (ms a request)\n", count);
    for (const auto& [name, caFile] : {std::pair{"system bundle + test CA", bundle.fileName()},
                                       std::pair{"test CA alone", certificates.caFile}}) {
        qputenv("VELMORA_CA_FILE", caFile.toLocal8Bit());
        const std::vector<double> times = timeRequests(server.url(QStringLiteral("/answer")), count);
        if (times.empty())
            return 1;
        std::printf("%-24s min %7.2f  median %7.2f  max %7.2f\n", name, times.front(), times[times.size() / 2],
                    times.back());
    }
    return 0;
}
