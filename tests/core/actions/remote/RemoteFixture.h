#pragma once

// Remote-operation actions run by a real action manager: the fake Disk web API
// (folders, account, trash), results recorded per slot with the action's type.

#include "../ActionFixture.h"

#include "core/actions/TvnComnManager.h"
#include "support/fake/FakeDiskAccount.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace remotetest {

// "start", "<slot>:<type>" per result, "finish:<last result>" per batch.
class SlotRecorder : public IComnManagerComnActionCallback, public IComnManagerAsyncOperationCallback {
public:
    // Also called with each action reported (on the engine thread).
    std::function<void(CTvnComnAction*)> onResult;

    void OnComnActionSuccess(CTvnComnManager*, CTvnComnAction* a) override { add("success", a); }
    void OnComnActionAborted(CTvnComnManager*, CTvnComnAction* a) override { add("aborted", a); }
    void OnComnActionError(CTvnComnManager*, CTvnComnAction* a) override { add("error", a); }
    void OnComnActionErrorOversize(CTvnComnManager*, CTvnComnAction* a) override { add("oversize", a); }
    void OnComnActionErrorLocalDiskFull(CTvnComnManager*, CTvnComnAction* a) override { add("localfull", a); }
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager*, CTvnComnAction* a) override { add("remotefull", a); }
    void OnComnActionErrorLocalOpen(CTvnComnManager*, CTvnComnAction* a) override { add("localopen", a); }
    void OnComnActionErrorLocalRead(CTvnComnManager*, CTvnComnAction* a) override { add("localread", a); }
    void OnComnActionErrorLocalWrite(CTvnComnManager*, CTvnComnAction* a) override { add("localwrite", a); }
    void OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction* a) override { add("unauthorized", a); }
    void OnAsyncOperationStart(CTvnComnManager*) override { push(QStringLiteral("start")); }
    void OnAsyncOperationFinish(CTvnComnManager* m, long, unsigned long) override
    {
        std::lock_guard lock(m_mutex);
        m_entries << QStringLiteral("finish:%1").arg(int(m->GetTvnCaResult()));
        ++m_finished;
        m_changed.notify_all();
    }

    // Waits until `batches` batches have finished in all.
    bool waitFinished(int batches, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_finished >= batches; });
    }
    QStringList entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    void add(const char* slot, CTvnComnAction* action)
    {
        if (onResult)
            onResult(action);
        push(QStringLiteral("%1:%2").arg(QLatin1String(slot)).arg(int(action->GetComnActionType())));
    }
    void push(const QString& entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries << entry;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_entries;
    int m_finished = 0;
};

class RemoteFixture : public actiontest::ActionFixture {
protected:
    RemoteFixture()
    {
        manager.SetActionCallback(&recorder);
        manager.SetAsyncCallback(&recorder);
        manager.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
    }
    ~RemoteFixture() override { manager.StopComnManager(std::chrono::milliseconds(5000)); }

    QString login() const { return QString::fromLatin1(Login); }
    testsupport::FakeFileTree& tree() { return files.tree(login()); }

    // Queues the actions as one batch and waits for its end; the entries of that batch.
    // They are registered together: one at a time, a busy machine may let the engine
    // end a batch between them.
    QStringList runBatch(std::initializer_list<CTvnComnAction*> actions)
    {
        const int before = recorder.entries().size();
        manager.SetSilentMode(true);
        std::vector<std::unique_ptr<CTvnComnAction>> batch;
        for (CTvnComnAction* action : actions)
            batch.emplace_back(action);
        manager.RegisterComnActions(std::move(batch));
        EXPECT_TRUE(recorder.waitFinished(++m_batches));
        return recorder.entries().mid(before);
    }
    // The slot one action reports ("success", "error", ...).
    QString runOne(CTvnComnAction* action)
    {
        const QStringList seen = runBatch({action});
        return seen.size() == 3 ? seen[1].section(QLatin1Char(':'), 0, 0) : seen.join(QLatin1Char(','));
    }
    // Requests the fake received for `path`.
    int requestsTo(const QByteArray& path) const
    {
        int n = 0;
        for (const auto& request : server.requests())
            n += request.path == path;
        return n;
    }

    testsupport::FakeDiskAccount account{api, files};
    SlotRecorder recorder;
    CTvnComnManager manager;
    std::unique_ptr<CTvnNode> disk = diskNode();

private:
    int m_batches = 0;
};

} // namespace remotetest
