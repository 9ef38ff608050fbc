// The fake service as a standalone program: listens on loopback and answers
// like the service's servers, so the main program (or a benchmark) can be run
// against it here.
//   VelmoraFakeService [--port N] [--tls] [--account LOGIN:PASSWORD]... [--folder PATH]...
//                      [--file PATH:SIZE]... [--data-dir DIR] [--crc-only] [--history N] [--push]
//                      [--update VERSION [--package FILE]] [--handover NAME] [--sample] [--env-file FILE]
//                      [--bench]
// Serves the Disk web API: folder operations and transfers of the accounts given.
// --push also starts the push server (HTTPS registration, TCP line server) for the
// same accounts and prints the PushHost and PushPort values to use.
// --update also serves the update server: the profile /VelmoraVersion.ini offering
// VERSION, an installer and an updater, each signed with a key made at start; it
// prints the UpdateHost and ReleasePublicKey values to use. With --package FILE the
// installer is that update package (scripts/package.sh; signed again with the
// start-up key) and no updater is offered, so the installed one installs it.
// --handover NAME also serves the account server (its device list names each
// account's online disk and a sample PC) and leaves the first account's e-mail
// address and password in the hand-over block NAME, so "Velmora /eai NAME" imports
// them; it prints the AccountHost value to use.
// --file puts a file of SIZE pattern bytes (suffix K, M or G for KiB, MiB, GiB),
// generated as it is read, into the first account's tree; its file key is printed
// ("file <path> <size> <filekey>").
// --sample serves every back end at once for a local run of the program: the Disk
// web API with the sample account (folders and files with non-ASCII names, a trash,
// versions, tickets), the Theater API with its ticket's share, the server API (plain
// HTTP, a second port) with a shared folder, the account and notification servers,
// the push server and the update server (offering the version given with --update,
// else none newer); it implies --tls. --env-file writes the VELMORA_* settings that
// point the program at this service, one NAME=VALUE a line, once everything listens.
// Uploads keep their partial and finished bytes
// in the data folder (a temporary one by default), or with --crc-only only their
// length and CRC-32; each finished upload prints "uploaded <login> <path> <size> <crc>".
// --bench serves what a benchmark adds beside the client: its peer's one-request
// upload (PUT /bench/put/<path> with an account's Basic credentials stores the body
// as that file of the account's tree), its one-request download (GET /bench/get/<path>
// answers that file's bytes) and the requests counted (GET /bench/requests
// answers "<count> <method> <path>" lines for the requests since the last count,
// itself left out).
#include "FakeAccountServer.h"
#include "FakeDiskApi.h"
#include "FakeServer.h"
#include "FakeTheaterApi.h"
#include "FakeUpdateServer.h"
#include "SampleService.h"
#include "TestCertificates.h"
#include "fake/FakeDiskFiles.h"
#include "fake/FakeDiskTransfer.h"
#include "fake/FakeDiskAccount.h"
#include "fake/FakePushServer.h"
#include "fake/FakeSampleService.h"

#include "platform/SharedMemory.h"
#include "platform/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>


namespace {

// "1234", "64K", "512M", "1G" (binary units).
std::optional<qint64> parseSize(QString text)
{
    qint64 unit = 1;
    const QChar last = text.isEmpty() ? QChar() : text.back().toUpper();
    if (last == QLatin1Char('K') || last == QLatin1Char('M') || last == QLatin1Char('G')) {
        unit = last == QLatin1Char('K') ? 1024 : last == QLatin1Char('M') ? 1024 * 1024 : 1024 * 1024 * 1024;
        text.chop(1);
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > (qint64(1) << 50) / unit)
        return std::nullopt;
    return value * unit;
}

// Splits "a:b" at the last ':' (paths hold none; passwords may).
std::pair<QString, QString> splitAtLastColon(const QString& text)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? std::pair{text, QString()} : std::pair{text.left(colon), text.mid(colon + 1)};
}

// NAME=VALUE lines, written whole or not at all.
bool writeEnvironment(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& values)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const auto& [name, value] : values)
        file.write(name + '=' + value + '\n');
    return file.commit();
}

int fail(const char* format, const QString& value)
{
    std::fprintf(stderr, format, qPrintable(value));
    std::fputc('\n', stderr);
    return 2;
}

} // namespace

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
    const QCommandLineOption accountOption(QStringLiteral("account"),
                                           QStringLiteral("An account of the Disk web API (login up to the first ':')."),
                                           QStringLiteral("login:password"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("A folder in the first account's tree."),
                                          QStringLiteral("path"));
    const QCommandLineOption fileOption(QStringLiteral("file"),
                                        QStringLiteral("A file of generated bytes in the first account's tree."),
                                        QStringLiteral("path:size"));
    const QCommandLineOption dataOption(QStringLiteral("data-dir"),
                                        QStringLiteral("Folder for uploaded bytes (default: a temporary one)."),
                                        QStringLiteral("dir"));
    const QCommandLineOption crcOption(QStringLiteral("crc-only"),
                                       QStringLiteral("Keep uploads as length and CRC-32 only (not downloadable)."));
    const QCommandLineOption historyOption(QStringLiteral("history"), QStringLiteral("Old versions kept per file."),
                                           QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption pushOption(QStringLiteral("push"),
                                        QStringLiteral("Also serve the push server for the accounts given."));
    const QCommandLineOption updateOption(QStringLiteral("update"),
                                          QStringLiteral("Also serve the update server offering this version."),
                                          QStringLiteral("version"));
    const QCommandLineOption packageOption(QStringLiteral("package"),
                                           QStringLiteral("With --update: offer this update package as the installer."),
                                           QStringLiteral("file"));
    const QCommandLineOption handoverOption(QStringLiteral("handover"),
                                            QStringLiteral("Also serve the account server and write this hand-over block."),
                                            QStringLiteral("name"));
    const QCommandLineOption sampleOption(QStringLiteral("sample"),
                                          QStringLiteral("Serve every back end with the sample account and content."));
    const QCommandLineOption envOption(QStringLiteral("env-file"),
                                       QStringLiteral("Write the VELMORA_* settings for this service to this file."),
                                       QStringLiteral("file"));
    const QCommandLineOption benchOption(QStringLiteral("bench"),
                                         QStringLiteral("Also take a benchmark's one-request uploads and downloads, and count requests."));
    parser.addOptions({portOption, tlsOption, accountOption, folderOption, fileOption, dataOption, crcOption, historyOption,
                       pushOption, updateOption, packageOption, handoverOption, sampleOption, envOption, benchOption});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail("invalid port: %s", parser.value(portOption));
    const int history = parser.value(historyOption).toInt(&ok);
    if (!ok || history < 0)
        return fail("invalid history count: %s", parser.value(historyOption));

    const bool withSample = parser.isSet(sampleOption);
    const bool tls = parser.isSet(tlsOption) || withSample;
    testsupport::FakeServer server(tls ? testsupport::FakeServer::Tls::TestCa : testsupport::FakeServer::Tls::None,
                                   quint16(port));
    if (!server.isListening()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Uploads pass through by the gigabyte: the record keeps heads and small bodies only.
    server.setRecordedBodyLimit(64 * 1024);
    server.setCatchAll([](const testsupport::FakeRequest&) {
        return testsupport::FakeResponse::text(404, "not found\n");
    });

    testsupport::FakeDiskApi api(server);
    testsupport::FakeDiskFiles files(api);
    testsupport::FakeDiskTransfer transfer(api, files);
    transfer.setHistoryLimit(history);
    transfer.setKeepUploadedBytes(!parser.isSet(crcOption));
    if (parser.isSet(dataOption))
        transfer.setDataFolder(parser.value(dataOption));
    transfer.setOnUploadComplete([](const QString& login, const QString& path, quint64 size, quint32 crc) {
        std::printf("uploaded %s %s %llu %08x\n", qPrintable(login), qPrintable(path), static_cast<unsigned long long>(size),
                    crc);
        std::fflush(stdout);
    });

    if (parser.isSet(benchOption)) {
        server.addHandler("/bench/put/", [&](const testsupport::FakeRequest& request) {
            const QString login = api.authorizedLogin(request);
            if (login.isEmpty())
                return testsupport::FakeResponse::text(401, "no account\n");
            if (request.method != "PUT" || !request.bodyKept)
                return testsupport::FakeResponse::text(400, "a PUT of the whole file\n");
            const QString path = QUrl::fromPercentEncoding(request.path.mid(int(qstrlen("/bench/put"))));
            transfer.addFile(login, path, testsupport::FakeDiskContent::bytes(request.body));
            return testsupport::FakeResponse();
        });
        // The peer's one-request downloads: the current bytes of the file at the path.
        server.addHandler("/bench/get/", [&](const testsupport::FakeRequest& request) {
            const QString login = api.authorizedLogin(request);
            if (login.isEmpty())
                return testsupport::FakeResponse::text(401, "no account\n");
            const QString path = QUrl::fromPercentEncoding(request.path.mid(int(qstrlen("/bench/get"))));
            const auto version = request.method == "GET" ? transfer.current(login, path) : std::nullopt;
            if (!version)
                return testsupport::FakeResponse::text(404, "no such file\n");
            return testsupport::FakeResponse::text(200, version->content.all(), "application/octet-stream");
        });
        server.addHandler("/bench/requests", [&](const testsupport::FakeRequest& request) {
            std::map<QByteArray, int> counts;
            for (const testsupport::FakeRequest& earlier : server.requests()) {
                if (earlier.path != request.path)
                    ++counts[earlier.method + ' ' + earlier.path];
            }
            server.clearRequests();
            QByteArray body;
            for (const auto& [what, count] : counts)
                body += QByteArray::number(count) + ' ' + what + '\n';
            return testsupport::FakeResponse::text(200, body);
        });
    }

    std::unique_ptr<testsupport::FakeUpdateServer> update;
    if (parser.isSet(updateOption) || withSample) {
        update = std::make_unique<testsupport::FakeUpdateServer>(server);
        QString updaterUrl;
        if (parser.isSet(packageOption)) {
            QFile package(parser.value(packageOption));
            if (!package.open(QIODevice::ReadOnly))
                return fail("cannot read the package: %s", parser.value(packageOption));
            update->addProgram("/release/Velmora.tar.gz", package.readAll());
        } else {
            update->addProgram("/release/Velmora.tar.gz", "#!/bin/sh\necho installer\n");
            update->addProgram("/release/VelmoraUpdater", "#!/bin/sh\necho updater\n");
            updaterUrl = update->url(QStringLiteral("/release/VelmoraUpdater"));
        }
        update->addFile("/VelmoraVersion.ini",
                        testsupport::FakeUpdateServer::profileText(parser.value(updateOption),
                                                                   update->url(QStringLiteral("/release/Velmora.tar.gz")),
                                                                   updaterUrl));
    }

    std::unique_ptr<testsupport::FakePushServer> push;
    if (parser.isSet(pushOption) || withSample)
        push = std::make_unique<testsupport::FakePushServer>();
    std::unique_ptr<testsupport::FakeSampleService> sampleService;
    testsupport::FakeAccountServer sampleAccounts;
    if (withSample) {
        sampleService = std::make_unique<testsupport::FakeSampleService>(server, api, files, transfer);
        push->addAccount(QString::fromUtf8(sample::Login), QString::fromUtf8(sample::Password));
        // The account server's device list names the online disk.
        testsupport::FakeAccountServer::Account record;
        record.password = QString::fromUtf8(sample::Password);
        record.nodeList = QStringLiteral("%1,%1,disk,127.0.0.1:%2,1\n").arg(QString::fromUtf8(sample::Login)).arg(server.port()).toUtf8();
        sampleAccounts.addAccount(QString::fromUtf8(sample::Login), record);
        sampleAccounts.installAccountHandlers(server);
        sampleAccounts.installNotifyHandlers(server);
        if (!sampleService->serverApiServer.isListening())
            return fail("cannot listen for the server API on %s", QStringLiteral("127.0.0.1"));
    }
    QString firstLogin;
    for (const QString& account : parser.values(accountOption)) {
        const qsizetype colon = account.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            return fail("invalid account (login:password): %s", account);
        api.addAccount(account.left(colon), account.mid(colon + 1));
        if (push)
            push->addAccount(account.left(colon), account.mid(colon + 1));
        if (firstLogin.isEmpty())
            firstLogin = account.left(colon);
    }
    testsupport::FakeAccountServer accounts;
    std::unique_ptr<platform::SharedMemory> handover;
    if (parser.isSet(handoverOption)) {
        accounts.installAccountHandlers(server);
        for (const QString& account : parser.values(accountOption)) {
            const qsizetype colon = account.indexOf(QLatin1Char(':'));
            const QString login = account.left(colon);
            testsupport::FakeAccountServer::Account record;
            record.password = account.mid(colon + 1);
            record.nodeList = QStringLiteral("%1,%1,disk,%2,1\nHome pc,%1,pc,127.0.0.1:%3,1\n")
                                  .arg(login, server.origin().mid(server.origin().indexOf(QStringLiteral("//")) + 2))
                                  .arg(server.port())
                                  .toUtf8();
            accounts.addAccount(login, record);
        }
        if (firstLogin.isEmpty() || !tls)
            return fail("%s needs an --account and --tls", QStringLiteral("--handover"));
        handover = std::make_unique<platform::SharedMemory>(parser.value(handoverOption));
        const QString first = parser.values(accountOption).first();
        auto field = [](const QString& text) {
            QByteArray bytes(reinterpret_cast<const char*>(text.left(259).utf16()), text.left(259).size() * 2);
            bytes.append(2, '\0');
            return bytes;
        };
        if (!handover->create(1564) || !handover->write(0, field(firstLogin))
            || !handover->write(520, field(first.mid(first.indexOf(QLatin1Char(':')) + 1))))
            return fail("cannot write the hand-over block %s", parser.value(handoverOption));
    }
    if (firstLogin.isEmpty() && (parser.isSet(fileOption) || parser.isSet(folderOption)))
        return fail("%s needs an --account", QStringLiteral("--file and --folder"));
    for (const QString& folder : parser.values(folderOption))
        files.tree(firstLogin).addFolder(folder);
    for (const QString& file : parser.values(fileOption)) {
        const auto [path, sizeText] = splitAtLastColon(file);
        const auto size = parseSize(sizeText);
        if (!size || !path.startsWith(QLatin1Char('/')))
            return fail("invalid file (/path:size): %s", file);
        const QByteArray key = transfer.addFile(firstLogin, path, testsupport::FakeDiskContent::pattern(*size));
        std::printf("file %s %lld %s\n", qPrintable(path), static_cast<long long>(*size), key.constData());
    }

    std::printf("VelmoraFakeService listening on %s\n", qPrintable(server.origin()));
    if (push)
        std::printf("push server: VELMORA_PUSH_HOST=%s VELMORA_PUSH_PORT=%u\n", push->pushHost().constData(),
                    unsigned(push->linePort()));
    if (update)
        std::printf("update server: VELMORA_UPDATE_HOST=127.0.0.1:%u VELMORA_RELEASE_PUBLIC_KEY=%s\n",
                    unsigned(server.port()), qPrintable(update->publicKeyBase64()));
    if (handover)
        std::printf("account server: VELMORA_ACCOUNT_HOST=127.0.0.1:%u; start: Velmora /eai %s\n",
                    unsigned(server.port()), qPrintable(handover->name()));
    if (tls || push)
        std::printf("CA certificate: %s\n", qPrintable(testsupport::TestCertificates::instance().caFile));
    std::fflush(stdout);
    // SIGTERM and SIGINT end the event loop, so the temporary data folder is removed.
    // Caught before the environment file says the service is ready: whoever waits
    // for that file may stop the service at once.
    platform::OnTerminationSignals(&app, [](int) { QCoreApplication::quit(); });
    if (parser.isSet(envOption)) {
        const QByteArray origin = "127.0.0.1:" + QByteArray::number(server.port());
        QList<std::pair<QByteArray, QByteArray>> values{{"VELMORA_DISK_API_HOST", origin},
                                                        {"VELMORA_DISK_API_KEY", api.apiKey()},
                                                        {"VELMORA_ACCOUNT_HOST", origin},
                                                        {"VELMORA_NOTIFY_HOST", origin},
                                                        {"VELMORA_UPDATE_HOST", origin}};
        if (tls || push)
            values.append({"VELMORA_CA_FILE", testsupport::TestCertificates::instance().caFile.toUtf8()});
        if (update)
            values.append({"VELMORA_RELEASE_PUBLIC_KEY", update->publicKeyBase64().toUtf8()});
        if (push)
            values.append({{"VELMORA_PUSH_HOST", push->pushHost()}, {"VELMORA_PUSH_PORT", QByteArray::number(push->linePort())}});
        if (sampleService)
            values.append({"VELMORA_SERVER_API_HOST", sampleService->serverApiHost()});
        if (!writeEnvironment(parser.value(envOption), values))
            return fail("cannot write %s", parser.value(envOption));
    }
    const int status = app.exec();
    // The fakes go before the server: end its thread first, so no handler or body
    // generator still running there reaches a fake that is gone.
    server.stop();
    return status;
}
