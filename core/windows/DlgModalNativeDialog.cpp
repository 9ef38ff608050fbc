/*
 * Lets a message end a modal dialog: event() picks out WM_TVN_MODAL_DIALOG_CLOSE and its wParam
 * goes to done(), becoming the result of exec().
 */
#include "core/windows/DlgModalNativeDialog.h"

#include "core/foundation/FWLog.h"

CDlgModalNativeDialog::CDlgModalNativeDialog(QWidget* parent) : QDialog(parent) {}

CDlgModalNativeDialog::~CDlgModalNativeDialog() = default;

qintptr CDlgModalNativeDialog::OnModalDialogClose(quintptr result, qintptr)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CDlgModalNativeDialog::OnModalDialogClose() invoked with %1...").arg(result));
    done(static_cast<int>(result));
    return 0;
}

bool CDlgModalNativeDialog::event(QEvent* event)
{
    if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
        if (message->message().message == WM_TVN_MODAL_DIALOG_CLOSE) {
            OnModalDialogClose(message->message().wParam, message->message().lParam);
            return true;
        }
    }
    // Platform messages with another number also end up here, along with ordinary events.
    return QDialog::event(event);
}
