#pragma once

// The Disk transfer back end against the fake Disk web API (HTTPS, test CA): an
// account with a folder, the host setting pointing at the fake, and a clock whose
// waits are counted instead of slept (or slept for real, for the abort cases).

#include "core/transfer/TvnFtDiskApi.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TransferTestSupport.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace disktest {

using testsupport::FakeDiskContent;
using testsupport::FakeDiskTransfer;
using Endpoint = testsupport::FakeDiskTransfer::Endpoint;
using Action = testsupport::FakeDiskTransfer::Action;

constexpr qint64 Chunk = FakeDiskTransfer::ChunkSize;

// Ticks move at every reading; time-outs are the design's (a busy machine never
// reaches them), and a reply the server holds back times out at once (the clock
// jumps on while it stalls); waits are added up and, when `realSleep`, really slept.
class WaitCountingClock : public testsupport::SteppingClock {
public:
    WaitCountingClock() : SteppingClock(1) {}
    using Clock::sleep;
    void sleep(std::chrono::milliseconds duration) override
    {
        m_slept += duration.count();
        if (realSleep)
            std::this_thread::sleep_for(duration);
    }
    qint64 slept() const { return m_slept.load(); }

    std::atomic<bool> realSleep{false};

private:
    std::atomic<qint64> m_slept{0};
};

class DiskTransferTest : public ::testing::Test {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~DiskTransferTest() override { server.stop(); }

    static QString login() { return QStringLiteral("user@example.com"); }
    static QString password() { return QStringLiteral("pa:ss&word"); }

    DiskTransferTest()
    {
        clock.jumpWhileStalled(server);
        api.addAccount(login(), password());
        files.tree(login()).addFolder(QStringLiteral("/docs"));
    }
    void TearDown() override
    {
        EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();
    }

    QString local(const QString& name) const { return dir.filePath(name); }
    // A local file of `bytes`.
    QString source(const QByteArray& bytes, const QString& name = QStringLiteral("src.bin")) const
    {
        const QString path = local(name);
        EXPECT_TRUE(testsupport::writeLocal(path, bytes));
        return path;
    }
    int upload(const QByteArray& bytes, const QString& remote = QStringLiteral("/docs/a.bin"),
               const QDateTime* modified = nullptr)
    {
        return backEnd._UPLOAD(source(bytes), remote, login(), password(), modified);
    }
    QByteArray remoteBytes(const QString& path = QStringLiteral("/docs/a.bin")) const
    {
        const auto version = transfer.current(login(), path);
        return version ? version->content.all() : QByteArray("<none>");
    }
    std::vector<FakeDiskTransfer::Record> chunks() const { return transfer.records(Endpoint::UploadChunk); }
    std::vector<FakeDiskTransfer::Record> initials() const { return transfer.records(Endpoint::UploadInitial); }
    // Business code and retry mark of the recorded requests of `endpoint`.
    std::vector<testsupport::FakeRequest> requestsTo(const char* path) const
    {
        std::vector<testsupport::FakeRequest> found;
        for (const testsupport::FakeRequest& request : server.requests())
            if (request.path == path)
                found.push_back(request);
        return found;
    }

    QTemporaryDir dir;
    WaitCountingClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    FakeDiskTransfer transfer{api, files};
    CTvnFtDiskApi backEnd;
};

inline QString rangeOf(const FakeDiskTransfer::Record& record)
{
    return record.fields.value(QStringLiteral("contentrange"));
}

} // namespace disktest
