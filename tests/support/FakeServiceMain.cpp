// The fake service as a standalone program: listens on loopback and answers
// like the service's servers, so the main program can be run against it here.
//   VelmoraFakeService [--port N] [--tls]
#include "FakeServer.h"
#include "TestCertificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VelmoraFakeService"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback fake of the Velmora service."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tlsOption(QStringLiteral("tls"), QStringLiteral("Serve HTTPS with the test CA's certificate."));
    parser.addOption(portOption);
    parser.addOption(tlsOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "invalid port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    const bool tls = parser.isSet(tlsOption);
    testsupport::FakeServer server(tls ? testsupport::FakeServer::Tls::TestCa : testsupport::FakeServer::Tls::None,
                                   quint16(port));
    if (!server.isListening()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    server.setCatchAll([](const testsupport::FakeRequest&) {
        return testsupport::FakeResponse::text(404, "not found\n");
    });
    std::printf("VelmoraFakeService listening on %s\n", qPrintable(server.origin()));
    if (tls)
        std::printf("CA certificate: %s\n", qPrintable(testsupport::TestCertificates::instance().caFile));
    std::fflush(stdout);
    return app.exec();
}
