/*
 * Hosts the ticket list view in a window and carries two things through it: the result of a
 * deletion batch and the program's exit request. A batch start zeroes an atomic counter, a
 * reported success raises it, and the finish posts the total to the view. For the exit,
 * CloseModalDialog asks the view's open dialog to end, and PostCloseFrame queues a message to the
 * frame whose handler sends the exit command. Closing only hides the window, so the view keeps its
 * state for the next show.
 */
#include "app/dialogs/TicketListFrame.h"

#include "app/dialogs/DialogLook.h"
#include "app/dialogs/TicketListFormView.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgModalNativeDialog.h"
#include "platform/Paths.h"

#include <QCloseEvent>
#include <QDialog>
#include <QStyle>

CTicketListFrame::CTicketListFrame(ITvnShellCoreClientInterface* client, QWidget* parent)
    : CTvnComnManagerFrame(parent)
{
    setObjectName(QStringLiteral("VelmoraTicketListFrameClass"));
    setWindowIcon(DialogLook::ThemeIcon("emblem-shared", QStyle::SP_DirLinkIcon));
    setMinimumSize(640, 400);
    resize(640, 400);
    SetKindTitle(false);
    m_view = new CTicketListFormView(this, client ? client : TvnShellCoreConf().pClientInterface);
    // The finish callback posts through this handle instead of calling the view, so the view takes
    // the count in its own event handling.
    m_viewHandle = platform::WindowHandle(m_view);
    setCentralWidget(m_view);
}

CTicketListFrame::~CTicketListFrame() = default;

void CTicketListFrame::SetKindTitle(bool folder)
{
    setWindowTitle(ExplorerText::Format(806, {QString::fromLatin1(platform::Paths::ProductName),
                                              folder ? ExplorerText::Format(951) : CoreStrings::text(2057)}));
}

void CTicketListFrame::PostCloseFrame()
{
    platform::postMessage(this, platform::WindowMessage(WM_TVN_CLOSE_FRAME));
}

CTvnComnManager* CTicketListFrame::PrepareDeletion()
{
    // With no idle manager there is nothing to set up, so callers must be ready for null.
    CTvnComnManager* manager = GetIdleTvnComnManager();
    if (!manager)
        return nullptr;
    manager->SetSilentMode(true);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    return manager;
}

bool CTicketListFrame::CloseModalDialog()
{
    QDialog* dialog = m_view ? m_view->OpenDialog() : nullptr;
    if (!dialog)
        return false;
    // The request is only queued: true means that a dialog was open and was asked to end with
    // result 8, not that it is already gone.
    platform::postMessage(dialog, platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8));
    return true;
}

void CTicketListFrame::OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action)
{
    ++m_deleted;
    CTvnComnManagerFrame::OnComnActionSuccess(manager, action);
}

void CTicketListFrame::OnAsyncOperationStart(CTvnComnManager* manager)
{
    m_deleted = 0;
    CTvnComnManagerFrame::OnAsyncOperationStart(manager);
}

void CTicketListFrame::OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra)
{
    // The count is copied into the message, so three successes since the start arrive as wParam 3
    // even if a new batch then resets the counter.
    m_viewHandle.post(platform::WindowMessage(WM_TVN_TICKET_LIST_COUNT, static_cast<quintptr>(m_deleted.load())));
    CTvnComnManagerFrame::OnAsyncOperationFinish(manager, param, extra);
}

bool CTicketListFrame::event(QEvent* event)
{
    if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
        if (message->message().message == WM_TVN_CLOSE_FRAME) {
            // The exit closed the publishing dialog: the exit starts again.
            if (m_postAppCommand)
                m_postAppCommand(ID_EXIT_APPLICATION);
            else
                CFWLog::Log(CFWLog::WARNING, u"CTicketListFrame: no application to send the exit to");
            return true;
        }
    }
    return CTvnComnManagerFrame::event(event);
}

void CTicketListFrame::closeEvent(QCloseEvent* event)
{
    event->ignore();
    hide();
}

void CTicketListFrame::showEvent(QShowEvent* event)
{
    m_view->ResetNodeBox();
    CTvnComnManagerFrame::showEvent(event);
}
