#pragma once

#include "core/actions/TvnComnAction.h"
#include "core/actions/TvnComnManagerInterfaces.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/windows/DlgProgress.h"
#include "platform/Export.h"
#include "platform/StoppableThread.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <vector>

class CTvnComnProgressDlg;
class CTvnFileMonitorManager;
class QWidget;

// The queue that runs actions on an engine thread of its own, one batch at a time:
// it drives its progress window, hands every action the shared file-system service
// and reports each result through the callbacks of the window that queued them.
//
// A batch is what the engine takes from the queue until the queue is empty: an
// action registered while a batch runs joins it; one registered after the batch
// has closed starts the next batch (with its own start and finish callbacks). A
// result of 3 to 10, or a StopTransfer, drops the rest of the batch (the actions
// queued when the result came are deleted unrun and unreported) and closes it
// before the result is reported, so an action registered by its callback or by the
// window it told starts the next batch. The engine deletes exactly the actions of
// its batch when the batch ends.
//
// Thread use: StartComnManager, StopComnManager, the progress-window operations and
// the destructor belong to the GUI thread; RegisterComnAction, the setters and
// StopTransfer may be called from any thread (the engine's callbacks included).
// Stop is cooperative: an engine that does not end in time is logged and left
// detached; it then touches only its shared state (queue, service, progress proxy)
// and never calls a callback again.
class VELMORA_CORE_EXPORT CTvnComnManager : public ITvnComnManagerProvider {
public:
    static constexpr std::chrono::milliseconds ENGINE_WAIT{5000};

    CTvnComnManager();
    // Deletes the queued actions and the progress window; the owner stops the
    // engine first (a running engine is told to stop and not waited for).
    ~CTvnComnManager() override;
    CTvnComnManager(const CTvnComnManager&) = delete;
    CTvnComnManager& operator=(const CTvnComnManager&) = delete;

    // Creates the progress window under `parent` (this manager as its provider) and
    // starts the engine. Does nothing when already started or without a file
    // monitor manager. GUI thread.
    void StartComnManager(CoreModuleHandle resources, QWidget* parent, CTvnFileMonitorManager* fileMonitor);
    // Aborts the running action, tells the engine to end and, with a wait other than
    // 0, waits for it at most that long (design milliseconds through the clock seam;
    // an engine still running is logged and left detached) and then deletes the
    // progress window. No result or batch callback runs once this has returned.
    void StopComnManager(std::chrono::milliseconds wait);
    // Aborts the running action (flags only) and drops the rest of the batch.
    void StopTransfer();

    // The manager owns the action from here (null is ignored).
    void RegisterComnAction(CTvnComnAction* action);
    // Several at once, in order: they join one batch (the engine cannot end a batch
    // between them), as a worker that planned a whole transfer needs.
    void RegisterComnActions(std::vector<std::unique_ptr<CTvnComnAction>> actions);

    // Ignored while a batch runs or actions are queued.
    void SetAsyncCallback(IComnManagerAsyncOperationCallback* callback);
    void SetActionCallback(IComnManagerComnActionCallback* callback);
    void SetSilentMode(bool silent);
    void SetManualHide(bool manualHide);
    // On: the total is `amount` and the position counts on across batches from 0;
    // off: both are counted per batch again.
    void SetExplicitAmount(bool on, int amount);
    // Handed to the progress actions that start from now on (while it exists).
    void SetControlWindow(QObject* window);

    // ---- progress-window operations (GUI thread; nothing without a window) ----
    void ShowProgressWindow(bool show, bool cancelAllowed);
    void SetProgressWindowTitle(int stringId);
    void SetProgressWindowText(int stringId);
    void SetProgressWindowSpeed(const QString& speed);
    void SetProgressWindowFocusIfVisible();
    // Puts `window` right below the visible progress window (best effort: window
    // systems may ignore the order of top-level windows).
    void CoverWithProgressWindowIfVisible(QWidget* window);
    void StartIndefiniteProgress();
    void StopIndefiniteProgress();
    void EnableCancelButton(bool enable);

    CTvnComnManager* GetTvnComnManager() override { return this; }
    // The result of the last action run (read in OnAsyncOperationFinish).
    CTvnComnAction::TvnCaResult GetTvnCaResult() const;

    // The progress window as the engine drives it (null before StartComnManager).
    CTvnComnProgressDlg* ProgressWindow() const;
    // The dialog itself (GUI thread; null when none or destroyed).
    CDlgProgress* ProgressDialog() const { return m_dialog.data(); }
    // The service every action of this manager uses.
    CTvnFileSystemService& Service();
    bool IsStarted() const { return m_started; }

    struct State; // shared by the manager and its engine thread

private:
    static void Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop);

    std::shared_ptr<State> m_state;
    platform::StoppableThread m_thread{QStringLiteral("CTvnComnManager")};
    QPointer<CDlgProgress> m_dialog;
    CoreModuleHandle m_resources;
    bool m_started = false;
};
