#include "core/windows/TvnCoreToolFrame.h"

#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/TvnComnActionTransfer.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/res/CoreStrings.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/DlgActivityIndicator.h"
#include "platform/GuiCall.h"
#include "platform/WindowRegistry.h"

#include <QCloseEvent>

CTvnCoreToolFrame::CTvnCoreToolFrame(const QString& className, const QString& caption, const QSize& minimum,
                                     QWidget* parent)
    : CTvnComnManagerFrame(parent), m_handle(this)
{
    setWindowTitle(caption);
    setMinimumSize(minimum);
    resize(minimum);
    m_indicator = new CDlgActivityIndicator(this);
    m_indicator->hide();
    platform::WindowRegistry::registerWindow(this, className, caption);
}

CTvnCoreToolFrame::~CTvnCoreToolFrame()
{
    platform::WindowRegistry::unregisterWindow(this);
}

void CTvnCoreToolFrame::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the window, its view and running batches stay.
    event->ignore();
    hide();
    if (ITvnShellCoreClientInterface* host = TvnShellCoreConf().pClientInterface)
        host->OnFrameWindowClosed(this);
}

void CTvnCoreToolFrame::ShowActivityIndicator(int stringId)
{
    if (!m_indicator || m_indicator->isVisible())
        return;
    m_indicator->SetActivityIndicatorText(stringId);
    m_indicator->show();
    CenterActivityIndicator();
    GetTvnComnManagerPool()->CoverWithVisibleProgressWindows(this);
    m_indicator->repaint();
    activateWindow();
}

void CTvnCoreToolFrame::HideActivityIndicator()
{
    if (m_indicator)
        m_indicator->hide();
}

void CTvnCoreToolFrame::SetActivityIndicatorMouseEventWindow(QWidget* window)
{
    if (m_indicator)
        m_indicator->SetMouseEventWindow(window);
}

bool CTvnCoreToolFrame::IsActivityIndicatorVisible() const
{
    return m_indicator && m_indicator->isVisible();
}

void CTvnCoreToolFrame::CenterActivityIndicator()
{
    if (m_indicator && m_indicator->isVisible())
        m_indicator->CenterWindow(this);
}

void CTvnCoreToolFrame::resizeEvent(QResizeEvent* event)
{
    CTvnComnManagerFrame::resizeEvent(event);
    CenterActivityIndicator();
}

void CTvnCoreToolFrame::moveEvent(QMoveEvent* event)
{
    CTvnComnManagerFrame::moveEvent(event);
    CenterActivityIndicator();
}

void CTvnCoreToolFrame::changeEvent(QEvent* event)
{
    CTvnComnManagerFrame::changeEvent(event);
    if (event->type() == QEvent::ActivationChange)
        CenterActivityIndicator();
    // Restored from the task bar: the idle managers' progress windows go, the
    // running ones come to the front.
    if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized)) {
        GetTvnComnManagerPool()->HideIdleProgressWindows();
        GetTvnComnManagerPool()->FocusVisibleProgressWindows();
    }
}

void CTvnCoreToolFrame::ShowError(const char* name, ErrorSlot slot, const QString& shown)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1::%2() invoked...").arg(QLatin1String(metaObject()->className()),
                                                                      QLatin1String(name)));
    ShowBox(shown.isEmpty() ? CoreStrings::text(ErrorStringId(slot)) : shown, CoreMessageBox::Exclamation);
}

void CTvnCoreToolFrame::ShowBox(const QString& text, CoreMessageBox::Icon icon)
{
    // The engine waits until the user has closed the box.
    platform::GuiCall::run(m_handle, [handle = m_handle, text, icon] {
        if (auto* frame = qobject_cast<QWidget*>(handle.get()))
            CoreMessageBox::Show(frame, text, CoreMessageBox::Ok, icon);
    });
}

void CTvnCoreToolFrame::OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action)
{
    CTvnComnManagerFrame::OnComnActionSuccess(manager, action);
    if (const QString told = CTvnComnActionBackupRestore::ToldText(action); !told.isEmpty())
        ShowBox(told, CoreMessageBox::Information);
}

void CTvnCoreToolFrame::OnComnActionAborted(CTvnComnManager* manager, CTvnComnAction* action)
{
    CTvnComnManagerFrame::OnComnActionAborted(manager, action);
    // A stopped restore that left something of its own says where.
    if (const QString told = CTvnComnActionBackupRestore::ToldText(action); !told.isEmpty())
        ShowBox(told, CoreMessageBox::Information);
}

void CTvnCoreToolFrame::OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action)
{
    // A restore that stopped for a reason of its own is told by it.
    ShowError("OnComnActionError", ERROR_GENERAL, CTvnComnActionBackupRestore::ToldText(action));
    CTvnComnManagerFrame::OnComnActionError(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorOversize", ERROR_OVERSIZE);
    CTvnComnManagerFrame::OnComnActionErrorOversize(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action)
{
    // What a restore that ran out of room tells besides (something of its own it left).
    const QString told = CTvnComnActionBackupRestore::ToldText(action);
    ShowError("OnComnActionErrorLocalDiskFull", ERROR_LOCAL_DISK_FULL,
              told.isEmpty() ? told : CoreStrings::text(ErrorStringId(ERROR_LOCAL_DISK_FULL)) + QStringLiteral("\n\n") + told);
    CTvnComnManagerFrame::OnComnActionErrorLocalDiskFull(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorRemoteDiskFull", ERROR_REMOTE_DISK_FULL);
    CTvnComnManagerFrame::OnComnActionErrorRemoteDiskFull(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorLocalOpen", ERROR_LOCAL_OPEN);
    CTvnComnManagerFrame::OnComnActionErrorLocalOpen(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorLocalRead", ERROR_LOCAL_READ);
    CTvnComnManagerFrame::OnComnActionErrorLocalRead(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action)
{
    // A download whose file another download is writing is told by its name.
    ShowError("OnComnActionErrorLocalWrite", ERROR_LOCAL_WRITE, CTvnComnActionDownload::DestinationBusyText(action));
    CTvnComnManagerFrame::OnComnActionErrorLocalWrite(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorUnauthorized", ERROR_UNAUTHORIZED);
    CTvnComnManagerFrame::OnComnActionErrorUnauthorized(manager, action);
}
