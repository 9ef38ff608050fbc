#pragma once

#include "../disk/DiskFakeHelpers.h"
#include "core/foundation/FWLog.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/SessionLog.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskAccount.h"
#include "support/fake/FakeDiskFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>

namespace accounttest {

// A manual clock whose every reading moves on by one millisecond (so business
// codes drawn one after another differ) and whose sleeps return at once; the
// sleeps are counted.
class CountingClock : public platform::ManualClock {
public:
    CountingClock()
        : platform::ManualClock(QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC), 1)
    {
    }
    QDateTime now() const override { return platform::ManualClock::now().addMSecs(++m_ticks); }
    // Ticks run in real time, so a wait for a silent reply ends at its deadline.
    std::int64_t ticks() const override { return platform::Clock::ticks(); }
    void sleep(std::chrono::milliseconds duration) override
    {
        m_sleptMs += duration.count();
        platform::ManualClock::sleep(duration);
    }
    std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override
    {
        return nominal / m_timeoutDivisor.load();
    }
    void setTimeoutDivisor(int divisor) { m_timeoutDivisor = divisor > 0 ? divisor : 1; }
    qint64 sleptMs() const { return m_sleptMs; }

private:
    mutable std::atomic<qint64> m_ticks{0};
    std::atomic<qint64> m_sleptMs{0};
    std::atomic<int> m_timeoutDivisor{1};
};

// The fake Disk web API over HTTPS with one account and its account state, the
// DiskApiHost setting pointed at it, instant sleeps, and a DEBUG session log that
// tests can read back.
class AccountFixture : public ::testing::Test, protected disktest::RequestLookups {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~AccountFixture() override { server.stop(); }

    static constexpr const char* Login = "user+1@example.com";
    static constexpr const char* Password = "pa:ss&word#1";
    static constexpr const char* LogBase = "DiskAccountTestLog";

    AccountFixture()
    {
        api.addAccount(login(), password());
    }

    static QString login() { return QString::fromLatin1(Login); }
    static QString password() { return QString::fromLatin1(Password); }

    // Requests to `path`, in order.
    std::vector<testsupport::FakeRequest> requestsTo(const QByteArray& path) const
    {
        return disktest::RequestsTo(server, path);
    }

    // Everything the session log holds so far.
    QString logText() const { return log.text(); }

    testsupport::ScopedSessionLog log{QString::fromLatin1(LogBase)};
    testsupport::ScopedTestCa ca;
    CountingClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    disktest::ScopedDiskApiHost host{server.port()};
    testsupport::FakeDiskAccount account{api, files};
    CTvnFsDiskApi disk;
};

} // namespace accounttest
