#pragma once

#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnComnManagerInterfaces.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/DlgModalNativeDialog.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "platform/WindowMessage.h"

class ITvnShellCoreClientInterface;

// A batch of the dialog's action manager started / finished: WM_TVN_ASYNC_TRANSFER_START
// and _FINISH (the frames' numbers), posted to the dialog itself from the manager's
// engine thread.

// A native dialog with a remote file-system service and an action manager of its
// own, so it can queue server operations and learn their results. The manager's
// engine reaches the dialog only through the callbacks: the batch callbacks post to
// the dialog; the result slots do nothing here and, where a subclass overrides
// them, must only post or touch plain counters.
//
// The manager starts in OnInitDialog (the first show, or CreateModeless for a dialog
// that is never shown) and stops in three steps: without waiting when the program
// closes the dialog (WM_TVN_MODAL_DIALOG_CLOSE) or DestroyWindow runs, and finally
// in the destructor, waiting at most 5000 ms.
class CTvnComnManagerDialog : public CDlgModalNativeDialog,
                              public ITvnComnManagerProvider,
                              public IComnManagerComnActionCallback,
                              public IComnManagerAsyncOperationCallback {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds DESTROY_WAIT{5000};

    // `client`: the host the dialog reports running transfers to and takes the file
    // monitor manager from; null means the host bound to the core library.
    explicit CTvnComnManagerDialog(int dialogId, QWidget* parent = nullptr,
                                   ITvnShellCoreClientInterface* client = nullptr);
    ~CTvnComnManagerDialog() override;

    // Initialises a dialog that is used without being shown (hidden runners).
    void CreateModeless();
    // The window's end (the design's WM_DESTROY): runs OnDestroy once and hides the
    // dialog. The owner deletes it afterwards.
    void DestroyWindow();
    bool IsInitialised() const { return m_initialised; }
    int DialogId() const { return m_dialogId; }

    CTvnComnManager* GetTvnComnManager() override { return &m_manager; }
    CTvnFileSystemService& FileSystemService() { return m_service; }

    void OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionAborted(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionError(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionErrorOversize(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionErrorLocalDiskFull(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionErrorLocalOpen(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionErrorLocalRead(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionErrorLocalWrite(CTvnComnManager*, CTvnComnAction*) override {}
    void OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction*) override {}

    // Engine thread: post WM_TVN_ASYNC_TRANSFER_START / _FINISH to the dialog.
    void OnAsyncOperationStart(CTvnComnManager* manager) override;
    void OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra) override;

protected:
    // The dialog's initialisation: makes the dialog the manager's batch and result
    // callback and starts the manager with the dialog as the progress window's
    // parent and the host's file monitor manager.
    virtual bool OnInitDialog();
    // Stops the manager without waiting; subclasses add their own end after it.
    virtual void OnDestroy();
    // The program closes the dialog: stop the manager without waiting, then end
    // with `result`.
    qintptr OnModalDialogClose(quintptr result, qintptr lParam) override;
    // The batch handlers: the dialog's parent frame enters / leaves the host's list
    // of windows running transfers (nothing without a parent).
    virtual qintptr OnAsyncTransferStart(quintptr wParam, qintptr lParam);
    virtual qintptr OnAsyncTransferFinish(quintptr wParam, qintptr lParam);
    // Other posted messages of subclasses; false when not handled.
    virtual bool OnMessage(platform::WindowMessage& message);

    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    ITvnShellCoreClientInterface* Client() const;
    // Posts to this dialog from any thread (dropped once the dialog is gone).
    const platform::WindowHandle& Handle() const { return m_handle; }

private:
    const int m_dialogId;
    ITvnShellCoreClientInterface* const m_client;
    platform::WindowHandle m_handle;
    CTvnFileSystemService m_service;
    CTvnComnManager m_manager;
    bool m_initialised = false;
    bool m_destroyed = false;
};
