#pragma once

// The fake Disk web API over HTTPS with one account, a session log the test can
// read, and nodes of every kind for the actions under test.

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/SessionLog.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskFiles.h"

#include <gtest/gtest.h>

#include <memory>

namespace actiontest {

class ActionFixture : public ::testing::Test {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~ActionFixture() override { server.stop(); }

    static constexpr const char* Login = "user@example.com";
    static constexpr const char* Password = "pa:ss&word";
    static constexpr const char* LogBase = "ActionTestLog";

    ActionFixture()
    {
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
    }

    // A node of the given kind on the fake service's account.
    static std::unique_ptr<CTvnNode> makeNode(int nodeType, int deviceType)
    {
        return std::make_unique<CTvnNode>(nodeType, deviceType, QStringLiteral("http://127.0.0.1:9"),
                                          QStringLiteral("my pc"), QString::fromLatin1(Login),
                                          QString::fromLatin1(Password), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                          QStringLiteral("node %1-%2").arg(nodeType).arg(deviceType), 0, 4, 48, 48, 0,
                                          0, 0, 0);
    }
    static std::unique_ptr<CTvnNode> diskNode() { return makeNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK); }

    // Everything the session log holds so far.
    QString logText() const { return log.text(); }

    testsupport::ScopedSessionLog log{QString::fromLatin1(LogBase)};
    std::shared_ptr<testsupport::Journal> journal = std::make_shared<testsupport::Journal>();
    testsupport::ScopedTestCa ca;
    platform::ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC), 50};
    platform::ScopedClock scopedClock{clock};
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
};

} // namespace actiontest
