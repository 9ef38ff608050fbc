/*
 * Runs an action manager inside a native dialog and turns its batch callbacks into messages that
 * the dialog handles itself. The first show or CreateModeless starts the manager once. A batch
 * start then posts a message whose handler registers the parent with the host, and the finish
 * posts the one that unregisters it. DestroyWindow and a modal close stop the manager without
 * waiting; the destructor stops it again and waits for a limited time.
 */
#include "app/dialogs/TvnComnManagerDialog.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"

CTvnComnManagerDialog::CTvnComnManagerDialog(int dialogId, QWidget* parent, ITvnShellCoreClientInterface* client)
    : CDlgModalNativeDialog(parent), m_dialogId(dialogId), m_client(client), m_handle(this)
{
}

CTvnComnManagerDialog::~CTvnComnManagerDialog()
{
    if (!m_destroyed)
        m_manager.StopComnManager(std::chrono::milliseconds(0));
    // The bounded wait belongs here, while the members the callbacks post through still exist:
    // m_handle is declared before m_manager and so outlives it.
    m_manager.StopComnManager(DESTROY_WAIT);
}

ITvnShellCoreClientInterface* CTvnComnManagerDialog::Client() const
{
    return m_client ? m_client : TvnShellCoreConf().pClientInterface;
}

void CTvnComnManagerDialog::CreateModeless()
{
    if (!m_initialised) {
        // Set before the virtual call, so a show triggered from within OnInitDialog does not start
        // the manager a second time.
        m_initialised = true;
        OnInitDialog();
    }
}

bool CTvnComnManagerDialog::OnInitDialog()
{
    ITvnShellCoreClientInterface* client = Client();
    // The dialog hears of its own batches and results, so a batch always puts the
    // parent frame on the running-transfer list and takes it off again.
    m_manager.SetAsyncCallback(this);
    m_manager.SetActionCallback(this);
    // Both callbacks are in place before the start, so even the first batch is reported.
    m_manager.StartComnManager(CoreModuleHandle(), this, client ? client->GetTvnFileMonitorManager() : nullptr);
    return true;
}

void CTvnComnManagerDialog::showEvent(QShowEvent* event)
{
    CreateModeless();
    CDlgModalNativeDialog::showEvent(event);
}

void CTvnComnManagerDialog::DestroyWindow()
{
    if (m_destroyed)
        return;
    // Set first, so a nested call from OnDestroy returns at once.
    m_destroyed = true;
    OnDestroy();
    hide();
}

void CTvnComnManagerDialog::OnDestroy()
{
    m_manager.StopComnManager(std::chrono::milliseconds(0));
}

qintptr CTvnComnManagerDialog::OnModalDialogClose(quintptr result, qintptr lParam)
{
    m_manager.StopComnManager(std::chrono::milliseconds(0));
    return CDlgModalNativeDialog::OnModalDialogClose(result, lParam);
}

void CTvnComnManagerDialog::OnAsyncOperationStart(CTvnComnManager*)
{
    m_handle.post(platform::WindowMessage(WM_TVN_ASYNC_TRANSFER_START));
}

void CTvnComnManagerDialog::OnAsyncOperationFinish(CTvnComnManager*, long, unsigned long)
{
    m_handle.post(platform::WindowMessage(WM_TVN_ASYNC_TRANSFER_FINISH));
}

qintptr CTvnComnManagerDialog::OnAsyncTransferStart(quintptr, qintptr)
{
    ITvnShellCoreClientInterface* client = Client();
    if (client && parent())
        client->RegisterActiveTransferWindow(parent());
    return 0;
}

qintptr CTvnComnManagerDialog::OnAsyncTransferFinish(quintptr, qintptr)
{
    ITvnShellCoreClientInterface* client = Client();
    if (client && parent())
        client->UnregisterActiveTransferWindow(parent());
    return 0;
}

bool CTvnComnManagerDialog::OnMessage(platform::WindowMessage&)
{
    return false;
}

bool CTvnComnManagerDialog::event(QEvent* event)
{
    if (platform::MessageEvent* posted = platform::MessageEvent::from(event)) {
        platform::WindowMessage& message = posted->message();
        switch (message.message) {
        case WM_TVN_ASYNC_TRANSFER_START:
            OnAsyncTransferStart(message.wParam, message.lParam);
            return true;
        case WM_TVN_ASYNC_TRANSFER_FINISH:
            OnAsyncTransferFinish(message.wParam, message.lParam);
            return true;
        default:
            // Subclasses see only messages other than the two above; what they leave unhandled
            // goes on to the base class.
            if (OnMessage(message))
                return true;
        }
    }
    return CDlgModalNativeDialog::event(event);
}
