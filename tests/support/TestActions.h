#pragma once

// Test actions for the action engine: scripted step results, steps that block
// until released, and a recording of the manager's callbacks.

#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnComnManagerInterfaces.h"
#include "core/actions/TvnComnProgressAction.h"
#include "platform/Event.h"
#include "support/EventWait.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace testsupport {

// An ordered, thread-safe list of what happened ("run:a", "deleted:a", ...).
class Journal {
public:
    void add(const QString& entry);
    QStringList entries() const;
    bool contains(const QString& entry) const;
    // Waits (pumping the calling thread's events) until `entry` is there.
    bool waitFor(const QString& entry, std::chrono::milliseconds limit = kEventWait) const;

private:
    mutable std::mutex m_mutex;
    QStringList m_entries;
};

// Holds a step until the test releases it (or, when the step honours it, until the
// action is aborted).
class ActionGate {
public:
    void release() { m_released.set(); }
    // True once a step is waiting at the gate.
    bool waitEntered(std::chrono::milliseconds limit = kEventWait) { return m_entered.wait(limit); }

    // The step's side: false when it ended by abort rather than release.
    bool pass(const std::function<bool()>& aborted);

private:
    platform::Event m_entered{platform::Event::ManualReset};
    platform::Event m_released{platform::Event::ManualReset};
};

// What a test action does.
struct ActionScript {
    ActionScript(QString n = {}, int main = CTvnComnAction::TVN_CA_RESULT_SUCCESS, std::map<quint32, int> steps = {})
        : name(std::move(n)), mainResult(main), stepResults(std::move(steps))
    {
    }

    QString name;
    int mainResult;
    // Results of the option steps by their bit (missing: 0).
    std::map<quint32, int> stepResults;
    // The main step waits here first; on abort it answers 2 when `honourAbort`.
    std::shared_ptr<ActionGate> gate;
    bool honourAbort = true;
    // Runs in the main step (after the gate); its answer replaces mainResult.
    std::function<int(CTvnComnAction&)> body;
};

// The part both test actions share: the script, the journal and the steps.
class ScriptedSteps {
public:
    ScriptedSteps(ActionScript script, std::shared_ptr<Journal> journal);
    virtual ~ScriptedSteps();
    const QString& name() const { return m_script.name; }
    // The name of a scripted action, "?" for others.
    static QString nameOf(CTvnComnAction* action);

protected:
    int main(CTvnComnAction& self);
    int step(quint32 bit, const char* what);

    ActionScript m_script;
    std::shared_ptr<Journal> m_journal;
};

class ScriptedAction : public CTvnComnAction, public ScriptedSteps {
public:
    ScriptedAction(ActionScript script, std::shared_ptr<Journal> journal);
    TvnCaResult RunMainAction() override;
    TvnCaResult RunViewAction() override;
    TvnCaResult RunViewReadonlyAction() override;
    TvnCaResult RunViewMonitorAction() override;
    TvnCaResult RunDeleteLocalSourceAction() override;
    TvnCaResult RunDeleteRemoteSourceAction() override;
    TvnCaResult RunCheckCacheSizeLimitAction() override;
    // Keeps every bit it is given, so Run()'s order can be seen.
    void SetOtherAction(quint32 other) override { SetOtherBits(other); }
};

class ScriptedProgressAction : public CTvnComnProgressAction, public ScriptedSteps {
public:
    ScriptedProgressAction(ActionScript script, std::shared_ptr<Journal> journal, const CTvnNode* node = nullptr);
    TvnCaResult RunMainAction() override;
    // The node given at construction (the actions' source node).
    const CTvnNode* node() const { return &m_sourceNode; }
};

// Records the manager's callbacks into a journal: "start", "<slot>:<name>",
// "finish:<last result>". `onResult` runs inside each result callback.
class RecordingManagerCallbacks : public IComnManagerComnActionCallback, public IComnManagerAsyncOperationCallback {
public:
    explicit RecordingManagerCallbacks(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}

    std::function<void(CTvnComnManager*, CTvnComnAction*)> onResult;

    void OnComnActionSuccess(CTvnComnManager* m, CTvnComnAction* a) override { record("success", m, a); }
    void OnComnActionAborted(CTvnComnManager* m, CTvnComnAction* a) override { record("aborted", m, a); }
    void OnComnActionError(CTvnComnManager* m, CTvnComnAction* a) override { record("error", m, a); }
    void OnComnActionErrorOversize(CTvnComnManager* m, CTvnComnAction* a) override { record("oversize", m, a); }
    void OnComnActionErrorLocalDiskFull(CTvnComnManager* m, CTvnComnAction* a) override { record("localfull", m, a); }
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager* m, CTvnComnAction* a) override { record("remotefull", m, a); }
    void OnComnActionErrorLocalOpen(CTvnComnManager* m, CTvnComnAction* a) override { record("localopen", m, a); }
    void OnComnActionErrorLocalRead(CTvnComnManager* m, CTvnComnAction* a) override { record("localread", m, a); }
    void OnComnActionErrorLocalWrite(CTvnComnManager* m, CTvnComnAction* a) override { record("localwrite", m, a); }
    void OnComnActionErrorUnauthorized(CTvnComnManager* m, CTvnComnAction* a) override { record("unauthorized", m, a); }
    void OnAsyncOperationStart(CTvnComnManager*) override;
    void OnAsyncOperationFinish(CTvnComnManager* manager, long, unsigned long) override;

private:
    void record(const char* slot, CTvnComnManager* manager, CTvnComnAction* action);
    std::shared_ptr<Journal> m_journal;
};

// A stand-in pointer for the file monitor manager a manager must be started with
// (never dereferenced by the engine).
CTvnFileMonitorManager* placeholderFileMonitor();

} // namespace testsupport
