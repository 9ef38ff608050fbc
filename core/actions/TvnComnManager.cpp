#include "core/actions/TvnComnManager.h"

#include "core/actions/TvnComnProgressAction.h"
#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgProgress.h"
#include "core/windows/ProgressProxy.h"
#include "platform/Clock.h"
#include "platform/WindowMessage.h"

#include <QThread>
#include <QWidget>

#include <deque>
#include <mutex>
#include <vector>

// What the manager and its engine thread share. A detached engine (a stop that
// timed out) keeps it alive and touches nothing else.
struct CTvnComnManager::State {
    explicit State(CTvnComnManager* manager) : owner(manager) {}

    CTvnComnManager* const owner; // handed to the callbacks only
    CTvnFileSystemService service;
    std::shared_ptr<CTvnComnProgressDlg> progress; // the proxy; set before the engine starts
    CTvnFileMonitorManager* fileMonitor = nullptr;

    // Guards everything below up to the flags: the queue, the batch, the running
    // action, the callbacks, the modes and the counters. Never held while an action
    // runs or a callback or the progress window is called.
    std::mutex mutex;
    std::deque<std::unique_ptr<CTvnComnAction>> queue;
    bool batchOpen = false;
    CTvnComnAction* active = nullptr;
    IComnManagerAsyncOperationCallback* batchCallback = nullptr;
    IComnManagerComnActionCallback* resultCallback = nullptr;
    bool silent = false;
    bool manualHide = false;
    bool explicitAmount = false;
    int position = 0;
    int total = 0;
    platform::WindowHandle controlWindow;

    std::atomic<bool> quit{false};
    std::atomic<bool> stop{false};
    std::atomic<int> lastResult{CTvnComnAction::TVN_CA_RESULT_SUCCESS};

    // Every callback runs holding the gate; StopComnManager closes it, so none
    // starts after it has returned and a running one is waited for.
    std::recursive_timed_mutex gate;
    std::atomic<bool> callbacksOff{false};

    // Under `mutex`: no batch runs and nothing is queued (the setters' condition).
    bool idle() const { return queue.empty() && !batchOpen; }

    // Under `mutex`: ends the batch; what is still queued goes to `batch` (deleted
    // unrun with it); the counters start again unless the caller fixed the total.
    void closeBatch(std::vector<std::unique_ptr<CTvnComnAction>>& batch)
    {
        for (auto& action : queue)
            batch.push_back(std::move(action));
        queue.clear();
        batchOpen = false;
        if (!explicitAmount) {
            position = 0;
            total = 0;
        }
    }

    template <class Call>
    void callBack(Call&& call)
    {
        std::lock_guard lock(gate);
        if (!callbacksOff.load(std::memory_order_acquire))
            call();
    }
};

namespace {

bool isProgressAction(CTvnComnAction* action)
{
    return dynamic_cast<CTvnComnProgressAction*>(action) != nullptr;
}

void report(IComnManagerComnActionCallback* callback, CTvnComnManager* manager, CTvnComnAction* action, int result)
{
    if (!callback)
        return;
    switch (result) {
    case CTvnComnAction::TVN_CA_RESULT_SUCCESS:
        return callback->OnComnActionSuccess(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_ABORTED:
        return callback->OnComnActionAborted(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_ERROR:
        return callback->OnComnActionError(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_OVERSIZE:
        return callback->OnComnActionErrorOversize(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_LOCAL_DISK_FULL:
        return callback->OnComnActionErrorLocalDiskFull(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_REMOTE_DISK_FULL:
        return callback->OnComnActionErrorRemoteDiskFull(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_LOCAL_OPEN:
        return callback->OnComnActionErrorLocalOpen(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_LOCAL_READ:
        return callback->OnComnActionErrorLocalRead(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_LOCAL_WRITE:
        return callback->OnComnActionErrorLocalWrite(manager, action);
    case CTvnComnAction::TVN_CA_RESULT_UNAUTHORIZED:
        return callback->OnComnActionErrorUnauthorized(manager, action);
    default:
        return; // 1 and 11: no slot, the batch goes on
    }
}

bool endsBatch(int result)
{
    return result >= CTvnComnAction::TVN_CA_RESULT_ERROR && result <= CTvnComnAction::TVN_CA_RESULT_UNAUTHORIZED;
}

} // namespace

CTvnComnManager::CTvnComnManager() : m_state(std::make_shared<State>(this)) {}

CTvnComnManager::~CTvnComnManager()
{
    State& s = *m_state;
    if (m_thread.isRunning()) {
        // The owner should have stopped it; at least no callback may reach a
        // manager that is gone.
        StopTransfer();
        s.quit = true;
        s.callbacksOff = true;
        m_thread.requestStop();
        if (s.gate.try_lock_for(platform::Clock::instance().timeout(ENGINE_WAIT)))
            s.gate.unlock();
    }
    {
        std::lock_guard lock(s.mutex);
        s.queue.clear();
    }
    delete m_dialog.data();
}

void CTvnComnManager::StartComnManager(CoreModuleHandle resources, QWidget* parent, CTvnFileMonitorManager* fileMonitor)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManager::StartComnManager() invoked..."));
    if (m_started || m_state->progress || !fileMonitor)
        return;
    auto* dialog = new CDlgProgress(parent, this, nullptr);
    m_dialog = dialog;
    m_state->progress = std::make_shared<ProgressProxy>(dialog);
    m_state->progress->create();
    m_resources = resources;
    m_state->fileMonitor = fileMonitor;
    m_started = true;
    const std::shared_ptr<State> state = m_state;
    if (!m_thread.start([state](const platform::StopToken& stop) { Engine(state, stop); }))
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnComnManager::StartComnManager(): the engine thread could not be started!"));
}

void CTvnComnManager::StopComnManager(std::chrono::milliseconds wait)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManager::StopComnManager() invoked..."));
    State& s = *m_state;
    StopTransfer();
    s.quit = true;
    s.callbacksOff = true;
    // Wakes the engine and releases a GuiCall it may be waiting in.
    m_thread.requestStop();

    // A callback already running is waited for (callbacks only post, so this is
    // short); one that never returns is logged and left behind.
    const auto gateWait = platform::Clock::instance().timeout(wait.count() > 0 ? wait : ENGINE_WAIT);
    if (s.gate.try_lock_for(gateWait))
        s.gate.unlock();
    else
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnComnManager::StopComnManager(): a callback did not return in time."));

    if (wait.count() == 0)
        return;
    if (!m_thread.stop(wait))
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("CTvnComnManager::StopComnManager(): the engine did not end within %1 ms; left running.")
                        .arg(wait.count()));
    m_resources = CoreModuleHandle();
    if (CDlgProgress* dialog = m_dialog.data()) {
        m_dialog.clear();
        if (dialog->thread() == QThread::currentThread())
            delete dialog;
        else
            dialog->deleteLater();
    }
}

void CTvnComnManager::StopTransfer()
{
    State& s = *m_state;
    // Under the lock, so the running action cannot be deleted meanwhile; Abort only
    // sets flags.
    std::lock_guard lock(s.mutex);
    if (s.active) {
        if (auto* progressAction = dynamic_cast<CTvnComnProgressAction*>(s.active))
            progressAction->SetProgressDialog(nullptr);
        s.active->Abort();
    }
    s.stop = true;
}

void CTvnComnManager::RegisterComnAction(CTvnComnAction* action)
{
    if (!action)
        return;
    {
        State& s = *m_state;
        std::lock_guard lock(s.mutex);
        if (isProgressAction(action) && !s.explicitAmount)
            ++s.total;
        s.queue.emplace_back(action);
    }
    m_thread.wake();
}

void CTvnComnManager::RegisterComnActions(std::vector<std::unique_ptr<CTvnComnAction>> actions)
{
    {
        State& s = *m_state;
        std::lock_guard lock(s.mutex);
        for (std::unique_ptr<CTvnComnAction>& action : actions) {
            if (!action)
                continue;
            if (isProgressAction(action.get()) && !s.explicitAmount)
                ++s.total;
            s.queue.emplace_back(action.release());
        }
    }
    m_thread.wake();
}

void CTvnComnManager::SetAsyncCallback(IComnManagerAsyncOperationCallback* callback)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->idle())
        m_state->batchCallback = callback;
}

void CTvnComnManager::SetActionCallback(IComnManagerComnActionCallback* callback)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->idle())
        m_state->resultCallback = callback;
}

void CTvnComnManager::SetSilentMode(bool silent)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->idle())
        m_state->silent = silent;
}

void CTvnComnManager::SetManualHide(bool manualHide)
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->idle())
        m_state->manualHide = manualHide;
}

void CTvnComnManager::SetExplicitAmount(bool on, int amount)
{
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (!s.idle())
        return;
    s.explicitAmount = on;
    s.position = 0;
    s.total = on ? amount : 0;
}

void CTvnComnManager::SetControlWindow(QObject* window)
{
    std::lock_guard lock(m_state->mutex);
    m_state->controlWindow = platform::WindowHandle(window);
}

void CTvnComnManager::ShowProgressWindow(bool show, bool cancelAllowed)
{
    if (CTvnComnProgressDlg* progress = ProgressWindow()) {
        if (show)
            progress->show(cancelAllowed);
        else
            progress->hide();
    }
}

void CTvnComnManager::SetProgressWindowTitle(int stringId)
{
    if (CTvnComnProgressDlg* progress = ProgressWindow())
        progress->setTitle(CoreStrings::text(stringId));
}

void CTvnComnManager::SetProgressWindowText(int stringId)
{
    if (CTvnComnProgressDlg* progress = ProgressWindow())
        progress->setText(CoreStrings::text(stringId));
}

void CTvnComnManager::SetProgressWindowSpeed(const QString& speed)
{
    if (CTvnComnProgressDlg* progress = ProgressWindow())
        progress->setSpeed(speed);
}

void CTvnComnManager::SetProgressWindowFocusIfVisible()
{
    if (CTvnComnProgressDlg* progress = ProgressWindow(); progress && progress->isVisible())
        progress->setFocus();
}

void CTvnComnManager::CoverWithProgressWindowIfVisible(QWidget* window)
{
    CTvnComnProgressDlg* progress = ProgressWindow();
    CDlgProgress* dialog = m_dialog.data();
    if (!progress || !progress->isVisible() || !dialog || !window)
        return;
    // Raising the window and then the dialog leaves the window right below it.
    window->raise();
    dialog->raise();
}

void CTvnComnManager::StartIndefiniteProgress()
{
    if (CTvnComnProgressDlg* progress = ProgressWindow())
        progress->startIndefiniteProgress();
}

void CTvnComnManager::StopIndefiniteProgress()
{
    if (CTvnComnProgressDlg* progress = ProgressWindow())
        progress->stopIndefiniteProgress();
}

void CTvnComnManager::EnableCancelButton(bool enable)
{
    if (CTvnComnProgressDlg* progress = ProgressWindow())
        progress->enableCancel(enable);
}

CTvnComnAction::TvnCaResult CTvnComnManager::GetTvnCaResult() const
{
    return CTvnComnAction::TvnCaResult(m_state->lastResult.load());
}

CTvnComnProgressDlg* CTvnComnManager::ProgressWindow() const
{
    return m_state->progress.get();
}

CTvnFileSystemService& CTvnComnManager::Service()
{
    return m_state->service;
}

void CTvnComnManager::Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop)
{
    State& s = *state;
    // The owner's stop sets `quit`; a stop of the thread alone (at the process's
    // end) ends it as well.
    const auto ending = [&] { return s.quit || stop.isStopping(); };
    // No first wait: actions registered before the start are already queued.
    while (!ending()) {
        IComnManagerAsyncOperationCallback* batchCallback;
        IComnManagerComnActionCallback* resultCallback;
        bool silent, manualHide;
        {
            std::unique_lock lock(s.mutex);
            if (s.queue.empty()) {
                lock.unlock();
                stop.waitForWake(ENGINE_WAIT);
                continue;
            }
            // The settings cannot change while the batch is open.
            s.batchOpen = true;
            batchCallback = s.batchCallback;
            resultCallback = s.resultCallback;
            silent = s.silent;
            manualHide = s.manualHide;
        }
        CTvnComnProgressDlg* progress = silent ? nullptr : s.progress.get();

        if (batchCallback)
            s.callBack([&] { batchCallback->OnAsyncOperationStart(s.owner); });
        if (progress && !progress->isVisible())
            progress->show(true);
        s.stop = false;

        // Every action this batch took or dropped; deleted when the batch ends.
        std::vector<std::unique_ptr<CTvnComnAction>> batch;
        for (;;) {
            CTvnComnAction* action = nullptr;
            CTvnComnProgressAction* progressAction = nullptr;
            int position = 0;
            int total = 0;
            {
                std::lock_guard lock(s.mutex);
                // The test for an empty queue and the end of the batch are one step:
                // an action registered after it starts the next batch.
                if (ending() || s.stop || s.queue.empty()) {
                    s.closeBatch(batch);
                    break;
                }
                batch.push_back(std::move(s.queue.front()));
                s.queue.pop_front();
                action = batch.back().get();
                progressAction = dynamic_cast<CTvnComnProgressAction*>(action);
                if (progress && progressAction)
                    ++s.position;
                position = s.position;
                total = s.total;
                if (progressAction) {
                    progressAction->SetProgressDialog(progress);
                    if (!s.controlWindow.isNull())
                        progressAction->SetControlWindow(s.controlWindow);
                }
                action->SetTvnFileSystemService(&s.service);
                action->SetTvnFileMonitorManager(s.fileMonitor);
                s.active = action;
            }
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManager::TvnComnManagerEngine(): Active action pointer = 0x%1")
                                          .arg(quintptr(action), 0, 16));
            if (progress) {
                progress->setMaxOfAmount(total);
                if (progressAction) {
                    progress->setMaxOfAmount(total);
                    progress->setPosOfAmount(position);
                    progress->setText(progressAction->GetDisplayText());
                    progress->setRatio(QStringLiteral("%1/%2").arg(position).arg(total));
                }
            }

            const CTvnComnAction::TvnCaResult result = action->Run();
            s.lastResult = result;
            // What the result drops is fixed before anyone hears of it: an action
            // registered by whoever hears it (the window, once it is told) starts the
            // next batch instead of being dropped unrun and unreported with this one.
            bool closed = false;
            {
                std::lock_guard lock(s.mutex);
                s.active = nullptr;
                if (endsBatch(result) || s.stop || ending()) {
                    s.closeBatch(batch);
                    closed = true;
                }
            }
            if (resultCallback)
                s.callBack([&] { report(resultCallback, s.owner, action, result); });
            if (closed)
                break;
        }
        batch.clear();

        if (progress && !manualHide)
            progress->hide();
        if (batchCallback)
            s.callBack([&] { batchCallback->OnAsyncOperationFinish(s.owner, 0, 0); });
    }
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManager::TvnComnManagerEngine(): TvnComnManager will terminate!"));
}
