#pragma once

// The fake Disk web API with one account, its files, versions, tickets and plans,
// a recording host for the dialogs' action managers and the node list, for the
// tests of the secondary dialogs and windows.

#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskAccount.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace secondarytest {

class SecondaryFixture : public ::testing::Test {
protected:
    static constexpr const char* Login = "ann@example.com";
    static constexpr const char* Password = "secret-pass1";
    static constexpr std::chrono::seconds Wait{60};

    SecondaryFixture()
    {
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        api.addAccount(login(), QString::fromLatin1(Password));
        host.setFileMonitorManager(testsupport::placeholderFileMonitor());
        host.setNodeList(&nodes);
    }
    ~SecondaryFixture() override
    {
        server.stop();
        qunsetenv("VELMORA_DISK_API_HOST");
    }
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        // The frames' action managers start with the bound host's file monitor.
        const CTvnShellCoreConf conf = host.conf();
        ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
    }
    void TearDown() override
    {
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
        for (const auto& entry : nodes.GetNodes())
            nodes.RemoveNode(entry.first);
        CoreStrings::resetLocale();
    }

    static QString login() { return QString::fromLatin1(Login); }

    // An online-disk node of the account, added to the node list under `title`.
    std::shared_ptr<CTvnNode> addDisk(const QString& title, const QString& accountLogin = login(),
                                      const QString& password = QString::fromLatin1(Password))
    {
        return nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(), accountLogin,
                                                        password, QStringLiteral("/"), QStringLiteral("/"), title, 0,
                                                        4, 48, 48, 10ULL << 30, 0, 0, 0));
    }

    template <class Condition>
    static bool pumpUntil(Condition condition)
    {
        return testsupport::pumpUntil(condition, Wait);
    }

    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    testsupport::FakeDiskAccount account{api, files};
    TestHost host;
    CTvnNodeList nodes;
};

} // namespace secondarytest
