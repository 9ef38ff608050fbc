/*
 * Runs API tests against two local TLS servers, one carrying the disk and theater fakes, the other
 * the account, notify and push handlers. SetUp starts a new log and the servers, then publishes
 * their ports through environment variables. TearDown closes the log and gathers the constants,
 * the tokens the fakes recorded and any extraSecrets, then searches the log for each of them. The
 * tokens have to be collected before the fakes are destroyed.
 */
#pragma once

#include "support/FakeAccountServer.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/FakeTheaterApi.h"
#include "support/TestCertificates.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnTheaterApiBase.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUrl>

#include <cstdlib>
#include <memory>

namespace apitest {

// The Theater API base with its access-token cache calls open to the tests.
struct Theater : CTvnTheaterApiBase {
    using CTvnTheaterApiBase::GetAccessTokenForAccessCode;
    using CTvnTheaterApiBase::SetAccessTokenForAccessCode;
};

// Secrets the tests hand to the clients; none may reach the log.
inline const QString kMail = QStringLiteral("alice@example.org");
inline const QString kPassword = QStringLiteral("Pw-Secr3t-Alice");
// The space and the ampersand become %20 and %26 in a URL, so the raw and encoded searches in
// TearDown look for different text here.
inline const QString kTicketPassword = QStringLiteral("tkt pw&9");
inline const QString kEgidPassword = QStringLiteral("EgidPw-7781");
inline const QByteArray kApiKey = "5f5ec8d5fa7784698bd2bba076b2bc4e";

// Joins the contents of every file with the log's name prefix, skipping those that cannot be
// opened.
inline QByteArray readLog()
{
    QByteArray all;
    const QDir dir(platform::Paths::dataDir());
    for (const QString& name : dir.entryList({QStringLiteral("VelmoraApiTestLog*")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll();
    }
    return all;
}

// Every test runs against fresh fakes over TLS on loopback, with the service
// settings pointed at them and the session log open at debug level; afterwards the
// log is scanned for every secret the test used.
class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QDir dir(platform::Paths::dataDir());
        // Old logs go before the new one is opened, otherwise TearDown would also scan the output
        // of earlier tests.
        for (const QString& name : dir.entryList({QStringLiteral("VelmoraApiTestLog*")}, QDir::Files))
            QFile::remove(dir.filePath(name));
        CFWLog::ResetForTesting();
        CFWLog::Initialize(QStringLiteral("VelmoraApiTestLog.txt"), CFWLog::DEBUG);

        // The server must exist first, since the disk and theater fakes are both constructed on
        // it.
        web = std::make_unique<testsupport::FakeServer>(testsupport::FakeServer::Tls::TestCa);
        disk = std::make_unique<testsupport::FakeDiskApi>(*web);
        theater = std::make_unique<testsupport::FakeTheaterApi>(*web);
        disk->setApiKey(kApiKey);
        accounts = std::make_unique<testsupport::FakeServer>(testsupport::FakeServer::Tls::TestCa);
        accountState = std::make_unique<testsupport::FakeAccountServer>();
        accountState->installAccountHandlers(*accounts);
        accountState->installNotifyHandlers(*accounts);
        accountState->installPushHandlers(*accounts);

        // The ports are read from the running servers, so these strings can only be built after
        // both have been created.
        const QByteArray webHost = "127.0.0.1:" + QByteArray::number(web->port());
        const QByteArray accountHost = "127.0.0.1:" + QByteArray::number(accounts->port());
        // The final 1 makes setenv replace a value already present in the environment.
        setenv("VELMORA_DISK_API_HOST", webHost.constData(), 1);
        setenv("VELMORA_DISK_API_KEY", kApiKey.constData(), 1);
        setenv("VELMORA_ACCOUNT_HOST", accountHost.constData(), 1);
        setenv("VELMORA_PUSH_HOST", accountHost.constData(), 1);
        setenv("VELMORA_NOTIFY_HOST", accountHost.constData(), 1);
    }

    void TearDown() override
    {
        CFWLog::Uninitialize();
        QStringList secrets{kPassword, kTicketPassword, kEgidPassword, QString::fromLatin1(kApiKey)};
        for (const QString& token : theater->issuedTokens())
            secrets << token;
        for (const auto& registration : accountState->registrations())
            secrets << registration.token;
        secrets << extraSecrets;
        const QByteArray log = readLog();
        for (const QString& secret : secrets) {
            const QByteArray utf8 = secret.toUtf8();
            EXPECT_FALSE(log.contains(utf8)) << "secret in the log: " << utf8.constData();
            // A secret sent in a URL could be logged in its encoded form, which the raw search
            // would miss.
            EXPECT_FALSE(log.contains(QUrl::toPercentEncoding(secret))) << "encoded secret in the log: " << utf8.constData();
        }
        // Cleared so that later code in this process is not pointed at servers that have stopped.
        for (const char* name : {"VELMORA_DISK_API_HOST", "VELMORA_DISK_API_KEY", "VELMORA_ACCOUNT_HOST",
                                 "VELMORA_PUSH_HOST", "VELMORA_NOTIFY_HOST"})
            unsetenv(name);
        // The server goes before accountState, whose handlers it carries; accountState itself
        // lives until the fixture is destroyed.
        accounts.reset();
        web.reset();
        disk.reset();
        theater.reset();
    }

    // Declared ahead of the servers, so it is constructed before SetUp creates them and destroyed
    // last.
    testsupport::ScopedTestCa ca;
    std::unique_ptr<testsupport::FakeServer> web;
    std::unique_ptr<testsupport::FakeDiskApi> disk;
    std::unique_ptr<testsupport::FakeTheaterApi> theater;
    std::unique_ptr<testsupport::FakeServer> accounts;
    std::unique_ptr<testsupport::FakeAccountServer> accountState;
    // Fill this before TearDown runs, and never with an empty string, which counts as found in any
    // log and would fail the test.
    QStringList extraSecrets; // further values a test wants kept out of the log
};

} // namespace apitest
