#pragma once

#include "core/actions/TvnComnManagerInterfaces.h"
#include "core/actions/TvnComnManagerPool.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QMainWindow>

// Posted by an engine thread to the frame: a batch of that manager (wParam) starts / ended.
inline constexpr uint WM_TVN_ASYNC_TRANSFER_START = platform::WM_APP + 2020;  // 0x87E4
inline constexpr uint WM_TVN_ASYNC_TRANSFER_FINISH = platform::WM_APP + 2021; // 0x87E5

// The frame-window base of every window that runs queued operations: it owns a
// file-system service for its views and a pool of action managers (2 started with
// the window, 2 more whenever none is idle), and is a result and batch callback for
// its managers. The callbacks arrive on engine threads; the batch start and end are
// posted to the frame and handled on its own thread, where the host learns that
// the frame transfers and a finished manager goes back to the idle pool.
class VELMORA_CORE_EXPORT CTvnComnManagerFrame : public QMainWindow,
                                                 public IComnManagerComnActionCallback,
                                                 public IComnManagerAsyncOperationCallback {
public:
    static constexpr unsigned INITIAL_MANAGERS = 2;
    static constexpr unsigned GROW_BY = 2;

    // Starts the pool: resources from the core library when the host asks for it
    // (the shell extension), the host's file monitor manager, this frame as the
    // parent of the progress windows.
    explicit CTvnComnManagerFrame(QWidget* parent = nullptr);
    // Stops every manager (waiting up to 5000 ms for each engine) and deletes them.
    ~CTvnComnManagerFrame() override;

    CTvnFileSystemService* GetTvnFileSystemService() { return &m_service; }
    CTvnComnManagerPool* GetTvnComnManagerPool() { return &m_pool; }
    // An idle manager (the pool grows when none is idle); it stays busy until the
    // finish of its batch returns it, or a subclass returns it. GUI thread.
    CTvnComnManager* GetIdleTvnComnManager();
    void ReturnTvnComnManagerToIdlePool(CTvnComnManager* manager);

    // Result callbacks (engine threads): only logged here.
    void OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionAborted(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action) override;
    void OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action) override;

    // Batch callbacks (engine threads): post WM_TVN_ASYNC_TRANSFER_START / _FINISH
    // with the manager to the frame.
    void OnAsyncOperationStart(CTvnComnManager* manager) override;
    void OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra) override;

protected:
    bool event(QEvent* event) override;
    // Frame thread: tells the host the frame transfers.
    virtual qintptr OnAsyncTransferStart(quintptr wParam, qintptr lParam);
    // Frame thread: tells the host the frame's batch ended and returns the manager
    // (wParam; 0 touches nothing) to the idle pool.
    virtual qintptr OnAsyncTransferFinish(quintptr wParam, qintptr lParam);

private:
    CTvnFileSystemService m_service;
    CTvnComnManagerPool m_pool;
    platform::WindowHandle m_self;
};
