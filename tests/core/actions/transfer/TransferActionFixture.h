/*
 * Gives the transfer tests one environment in which a batch of actions runs from registration to
 * its last callback. A test puts files on the fake server, builds actions on a node from
 * diskNode() and hands them to runBatch(), which blocks until the batch has finished. On the way
 * the manager's callbacks go through Results into a shared journal, and the slice of it that
 * belongs to the batch is what the tests compare. The fixture's members depend on each other, so
 * their order of declaration matters, and the destructor stops the action manager before the
 * monitor manager.
 */
#pragma once

// Transfer actions over the fake Disk web API: a real action manager with its
// engine thread, a real opened-file monitor manager, a recording of the manager's
// callbacks by the actions' display texts, and a handler that records what is
// opened with the desktop's handler.

#include "core/actions/TvnComnActionTransfer.h"
#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "platform/Clock.h"
#include "support/MonitorPassClock.h"
#include "platform/Paths.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/SessionLog.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/StubProgram.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace transfertest {

// Stands in for the desktop's file handler ("xdg-open" first in PATH): records each
// local file it is asked to open.
class OpenedFiles {
public:
    // The list grows over the whole test, so a later check looks at its last entry or expects the
    // earlier ones too.
    QStringList paths() const { return m_opener.arguments(); }

private:
    testsupport::StubProgram m_opener{QStringLiteral("xdg-open"), 0};
};

// "<slot>:<display text>" for every result, "start" and "finish" per batch.
class Results : public IComnManagerComnActionCallback, public IComnManagerAsyncOperationCallback {
public:
    explicit Results(std::shared_ptr<testsupport::Journal> journal) : m_journal(std::move(journal)) {}
    // Optional hook, called after the result is in the journal and while the action still exists,
    // so that a test can ask it for its texts. The tests' hooks capture locals, which must outlive
    // the batch.
    std::function<void(CTvnComnAction*)> onResult;

    void OnComnActionSuccess(CTvnComnManager*, CTvnComnAction* a) override { record("success", a); }
    void OnComnActionAborted(CTvnComnManager*, CTvnComnAction* a) override { record("aborted", a); }
    void OnComnActionError(CTvnComnManager*, CTvnComnAction* a) override { record("error", a); }
    void OnComnActionErrorOversize(CTvnComnManager*, CTvnComnAction* a) override { record("oversize", a); }
    void OnComnActionErrorLocalDiskFull(CTvnComnManager*, CTvnComnAction* a) override { record("localfull", a); }
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager*, CTvnComnAction* a) override { record("remotefull", a); }
    void OnComnActionErrorLocalOpen(CTvnComnManager*, CTvnComnAction* a) override { record("localopen", a); }
    void OnComnActionErrorLocalRead(CTvnComnManager*, CTvnComnAction* a) override { record("localread", a); }
    void OnComnActionErrorLocalWrite(CTvnComnManager*, CTvnComnAction* a) override { record("localwrite", a); }
    void OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction* a) override { record("unauthorized", a); }
    void OnAsyncOperationStart(CTvnComnManager*) override { m_journal->add(QStringLiteral("start")); }
    void OnAsyncOperationFinish(CTvnComnManager*, long, unsigned long) override { m_journal->add(QStringLiteral("finish")); }

private:
    void record(const char* slot, CTvnComnAction* action)
    {
        // An action that is not a CTvnComnProgressAction, or whose text is empty, leaves nothing
        // after the colon: a failed one is journalled as "error:".
        auto* progress = dynamic_cast<CTvnComnProgressAction*>(action);
        m_journal->add(QString::fromLatin1(slot) + QLatin1Char(':') + (progress ? progress->GetDisplayText() : QString()));
        if (onResult)
            onResult(action);
    }
    std::shared_ptr<testsupport::Journal> m_journal;
};

class TransferActionFixture : public ::testing::Test {
protected:
    static constexpr const char* Login = "user@example.com";
    static constexpr const char* Password = "pw";

    TransferActionFixture()
    {
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
        files.tree(login()).addFolder(QStringLiteral("/Docs"));
        files.setStorage(login(), 10737418240ULL, 0, 0, 0);
        manager.SetActionCallback(&results);
        manager.SetAsyncCallback(&results);
    }
    ~TransferActionFixture() override
    {
        // The action manager goes first because it was started with a pointer to the monitors,
        // which a running action may still use.
        manager.StopComnManager(std::chrono::milliseconds(5000));
        monitors.StopMonitorManager(5000);
    }

    static QString login() { return QString::fromLatin1(Login); }

    std::unique_ptr<CTvnNode> diskNode(const QString& password = QString::fromLatin1(Password)) const
    {
        // The address given here is not the fake server's. The actions reach the fake through the
        // host variable set further down, whose port is known at run time.
        return std::make_unique<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK,
                                          QStringLiteral("http://127.0.0.1:9"), QStringLiteral("disk"), login(),
                                          password, QStringLiteral("/"), QStringLiteral("/Sync/"),
                                          QStringLiteral("Online disk"), 0, 4, 48, 48, 0, 0, 0, 0);
    }

    // Gives the remote folder a local folder in the offline cache (the node gets its
    // database row first); returns the local folder's name.
    QString cacheFolder(const QString& folder, const CTvnNode& node)
    {
        CSQLiteCom* db = CSQLiteCom::GetInstance();
        CSQLiteRows rows;
        // The row is inserted just once per title, so a test can call this for several folders of
        // one node. Its values repeat those of diskNode().
        if (!db->SelectNodeFullInfoByTitleName(rows, node.GetTitle()) || rows.isEmpty()) {
            EXPECT_TRUE(db->InsertNodeFullInfo(1, 9, login(), QStringLiteral("pw"), QStringLiteral("http://127.0.0.1:9"),
                                               QStringLiteral("disk"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                               node.GetTitle(), 0, 4, 48, 48, 0, 0, 0, 0));
        }
        // The update has to come before the lookup, which finds the local folder the update
        // assigned. If the lookup fails, the test is marked failed and the returned name may be
        // empty.
        EXPECT_TRUE(manager.Service().OfflineCacheUpdate(folder, node.GetTitle(), QStringLiteral("listing"), 1));
        QString localDir;
        EXPECT_TRUE(manager.Service().OfflineCacheLookup(folder, node.GetTitle(), localDir));
        return localDir;
    }

    void addRemote(const QString& path, const QByteArray& bytes)
    {
        transfer.addFile(login(), path, testsupport::FakeDiskContent::bytes(bytes));
    }
    QByteArray remoteBytes(const QString& path) const
    {
        // The marker tells a file that does not exist from one that exists and is empty.
        const auto version = transfer.current(login(), path);
        return version ? version->content.all() : QByteArray("<none>");
    }
    int transferRequests() const { return int(transfer.records().size()); }

    // Registers the actions as one batch, starts the manager when needed and waits
    // for the batch's end; returns the journal of that batch.
    QStringList runBatch(std::initializer_list<CTvnComnAction*> actions)
    {
        // Earlier batches stay in the journal with their own "finish". Without this mark a second
        // batch would seem to be over at once: after six old entries, the search and the returned
        // slice begin at index 6.
        const int before = int(journal->entries().size());
        for (CTvnComnAction* action : actions)
            manager.RegisterComnAction(action);
        // On the first call the actions are queued before the engine thread starts. Later batches
        // go to the manager that is already running.
        if (!manager.IsStarted())
            manager.StartComnManager(CoreModuleHandle(), nullptr, &monitors);
        EXPECT_TRUE(testsupport::pumpUntil(
            [&] { return journal->entries().mid(before).contains(QStringLiteral("finish")); },
            std::chrono::seconds(60)));
        return journal->entries().mid(before);
    }

    QString logText() const { return log.text(); }

    // Declared first and so destroyed last, which keeps the log open while the managers and the
    // servers are torn down.
    testsupport::ScopedSessionLog log{QStringLiteral("TransferActionTestLog")};
    std::shared_ptr<testsupport::Journal> journal = std::make_shared<testsupport::Journal>();
    Results results{journal};
    testsupport::ScopedTestCa ca;
    testsupport::MonitorPassClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    // Reads the port from the server, so it must be declared after it.
    testsupport::ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    OpenedFiles opened;
    CTvnFileMonitorManager monitors;
    // Declared after the monitors it is given at the start, so it is destroyed before them.
    CTvnComnManager manager;
};

} // namespace transfertest
