#pragma once

#include "DiskFakeHelpers.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "platform/Clock.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskFiles.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace disktest {

// A manual clock whose every reading moves on by one millisecond, so business
// codes drawn one after another differ, while sleeps return at once.
class SteppingClock : public platform::ManualClock {
public:
    explicit SteppingClock(int timeoutDivisor = 1)
        : platform::ManualClock(QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC), timeoutDivisor)
    {
    }
    QDateTime now() const override { return platform::ManualClock::now().addMSecs(++m_ticks); }

private:
    mutable std::atomic<qint64> m_ticks{0};
};

// The fake Disk web API over HTTPS with one account, the DiskApiHost setting
// pointed at it, and a clock whose sleeps are instant.
class DiskFixture : public ::testing::Test, protected disktest::RequestLookups {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~DiskFixture() override { server.stop(); }

    static constexpr const char* Login = "user@example.com";
    static constexpr const char* Password = "pa:ss&word";

    DiskFixture()
    {
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
    }

    QString login() const { return QString::fromLatin1(Login); }
    QString password() const { return QString::fromLatin1(Password); }
    testsupport::FakeFileTree& tree() { return files.tree(login()); }

    // Requests to `path`, in order.
    std::vector<testsupport::FakeRequest> requestsTo(const QByteArray& path) const
    {
        return disktest::RequestsTo(server, path);
    }

    testsupport::ScopedTestCa ca;
    SteppingClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    disktest::ScopedDiskApiHost host{server.port()};
};

} // namespace disktest
