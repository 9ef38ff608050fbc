#pragma once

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
class DiskFixture : public ::testing::Test {
protected:
    static constexpr const char* Login = "user@example.com";
    static constexpr const char* Password = "pa:ss&word";

    DiskFixture()
    {
        m_hadHost = qEnvironmentVariableIsSet("VELMORA_DISK_API_HOST");
        m_previousHost = qgetenv("VELMORA_DISK_API_HOST");
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
    }
    ~DiskFixture() override
    {
        if (m_hadHost)
            qputenv("VELMORA_DISK_API_HOST", m_previousHost);
        else
            qunsetenv("VELMORA_DISK_API_HOST");
    }

    QString login() const { return QString::fromLatin1(Login); }
    QString password() const { return QString::fromLatin1(Password); }
    testsupport::FakeFileTree& tree() { return files.tree(login()); }

    // Requests to `path`, in order.
    std::vector<testsupport::FakeRequest> requestsTo(const QByteArray& path) const
    {
        std::vector<testsupport::FakeRequest> out;
        for (const auto& r : server.requests())
            if (r.path == path)
                out.push_back(r);
        return out;
    }
    static QString queryValue(const testsupport::FakeRequest& request, const QString& key)
    {
        return testsupport::FakeWebApi::queryItems(request).value(key);
    }
    static bool hasKey(const testsupport::FakeRequest& request, const QString& key)
    {
        return testsupport::FakeWebApi::queryItems(request).contains(key);
    }

    testsupport::ScopedTestCa ca;
    SteppingClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};

private:
    bool m_hadHost = false;
    QByteArray m_previousHost;
};

} // namespace disktest
