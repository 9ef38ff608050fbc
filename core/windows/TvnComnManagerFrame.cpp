/*
 * Gives a main window its own pool of managers and carries their start and finish notices back to
 * the window. The two async callbacks post a message to the frame itself, and event() later hands
 * it to the matching handler. The start handler registers the window with the client interface;
 * the finish handler unregisters it and puts the manager back in the pool. The outcome callbacks
 * only write a log line.
 */
#include "core/windows/TvnComnManagerFrame.h"

#include "core/actions/TvnComnManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"

namespace {

void logCallback(const char* name)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManagerFrame::%1() invoked...").arg(QLatin1String(name)));
}

// Read from the configuration at each call, not cached, so a client set or cleared later is
// noticed. It can be null, and callers test for that.
ITvnShellCoreClientInterface* host()
{
    return TvnShellCoreConf().pClientInterface;
}

} // namespace

CTvnComnManagerFrame::CTvnComnManagerFrame(QWidget* parent) : QMainWindow(parent), m_self(this)
{
    ITvnShellCoreClientInterface* client = host();
    // A flag of zero leaves the pool with a default-constructed handle instead of the core
    // module's resources.
    const CoreModuleHandle resources =
        TvnShellCoreConf().nResourceFlag != 0 ? GetCoreModuleResourceHandle() : CoreModuleHandle();
    // Without a client the pool is still set up, with a null file monitor manager.
    m_pool.PoolInitialize(INITIAL_MANAGERS, GROW_BY, resources, this,
                          client ? client->GetTvnFileMonitorManager() : nullptr);
}

CTvnComnManagerFrame::~CTvnComnManagerFrame()
{
    // Before the widget's children (the progress windows) go: every engine is
    // stopped and waited for, so no callback reaches a half-destroyed frame.
    m_pool.PoolUninitialize(std::chrono::milliseconds(0));
    m_pool.PoolUninitialize(CTvnComnManagerPool::STOP_WAIT);
}

CTvnComnManager* CTvnComnManagerFrame::GetIdleTvnComnManager()
{
    return m_pool.GetIdleTvnComnManager(true);
}

void CTvnComnManagerFrame::ReturnTvnComnManagerToIdlePool(CTvnComnManager* manager)
{
    m_pool.ReturnTvnComnManagerToIdlePool(manager);
}

// This and the error callbacks below leave the manager out of the idle pool; its return hangs on
// the finish notice alone.
void CTvnComnManagerFrame::OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionSuccess");
}

void CTvnComnManagerFrame::OnComnActionAborted(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionAborted");
}

void CTvnComnManagerFrame::OnComnActionError(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionError");
}

void CTvnComnManagerFrame::OnComnActionErrorOversize(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionErrorOversize");
}

void CTvnComnManagerFrame::OnComnActionErrorLocalDiskFull(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionErrorLocalDiskFull");
}

void CTvnComnManagerFrame::OnComnActionErrorRemoteDiskFull(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionErrorRemoteDiskFull");
}

void CTvnComnManagerFrame::OnComnActionErrorLocalOpen(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionErrorLocalOpen");
}

void CTvnComnManagerFrame::OnComnActionErrorLocalRead(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionErrorLocalRead");
}

void CTvnComnManagerFrame::OnComnActionErrorLocalWrite(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionErrorLocalWrite");
}

void CTvnComnManagerFrame::OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction*)
{
    logCallback("OnComnActionErrorUnauthorized");
}

void CTvnComnManagerFrame::OnAsyncOperationStart(CTvnComnManager* manager)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManagerFrame::OnAsyncOperationStart() callback invoked..."));
    // The manager's address travels as an integer in wParam.
    m_self.post(platform::WindowMessage(WM_TVN_ASYNC_TRANSFER_START, quintptr(manager), 0));
}

// The two result arguments are dropped here, so the finish handler runs the same way for success
// and failure.
void CTvnComnManagerFrame::OnAsyncOperationFinish(CTvnComnManager* manager, long, unsigned long)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManagerFrame::OnAsyncOperationFinish() callback invoked..."));
    m_self.post(platform::WindowMessage(WM_TVN_ASYNC_TRANSFER_FINISH, quintptr(manager), 0));
}

bool CTvnComnManagerFrame::event(QEvent* event)
{
    // Messages with other numbers, like ordinary events, fall through to QMainWindow.
    if (auto* message = platform::MessageEvent::from(event)) {
        const platform::WindowMessage& m = message->message();
        if (m.message == WM_TVN_ASYNC_TRANSFER_START) {
            OnAsyncTransferStart(m.wParam, m.lParam);
            return true;
        }
        if (m.message == WM_TVN_ASYNC_TRANSFER_FINISH) {
            OnAsyncTransferFinish(m.wParam, m.lParam);
            return true;
        }
    }
    return QMainWindow::event(event);
}

// Registers the frame, not the manager, so both arguments go unused.
qintptr CTvnComnManagerFrame::OnAsyncTransferStart(quintptr, qintptr)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManagerFrame::OnAsyncTransferStart() invoked..."));
    if (ITvnShellCoreClientInterface* client = host())
        client->RegisterActiveTransferWindow(this);
    return 0;
}

qintptr CTvnComnManagerFrame::OnAsyncTransferFinish(quintptr wParam, qintptr)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManagerFrame::OnAsyncTransferFinish() invoked..."));
    if (ITvnShellCoreClientInterface* client = host())
        client->UnregisterActiveTransferWindow(this);
    // A zero wParam names no manager, so only the unregistering above takes place. Otherwise the
    // cast undoes the one made when posting, which needs the manager to be still alive when the
    // message is handled.
    if (wParam != 0)
        ReturnTvnComnManagerToIdlePool(reinterpret_cast<CTvnComnManager*>(wParam));
    return 0;
}
