/*
 * Turns the results of queued actions into message boxes and keeps an activity indicator centred
 * in a tool window. A result callback runs on an engine thread, which builds the text from the
 * subclass's string for the error slot and from what the action itself tells. ShowBox then carries
 * the text to the frame's thread and holds the engine until the box is closed. The indicator is
 * placed again on move, resize and activation events, and CenterActivityIndicator ignores it while
 * it is hidden.
 */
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
#include <QStringList>

CTvnCoreToolFrame::CTvnCoreToolFrame(const QString& className, const QString& caption, const QSize& minimum,
                                     QWidget* parent)
    : CTvnComnManagerFrame(parent), m_handle(this)
{
    setWindowTitle(caption);
    setMinimumSize(minimum);
    resize(minimum);
    // The frame is passed as parent, so Qt's ownership ends the indicator with the window and the
    // destructor only has to undo the registration.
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
    // A second call while the indicator is visible changes nothing, not even the text; to show
    // another string, hide the indicator first or set the text through ActivityIndicator().
    if (!m_indicator || m_indicator->isVisible())
        return;
    m_indicator->SetActivityIndicatorText(stringId);
    m_indicator->show();
    // Has to follow show(), because centring is skipped for a hidden indicator.
    CenterActivityIndicator();
    GetTvnComnManagerPool()->CoverWithVisibleProgressWindows(this);
    // repaint() draws at once instead of queuing a paint event, so the text appears even if the
    // caller keeps the GUI thread busy right after this.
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
        // Idle windows are hidden before the visible ones are focused; in the other order a window
        // about to vanish could be brought to the front first.
        GetTvnComnManagerPool()->HideIdleProgressWindows();
        GetTvnComnManagerPool()->FocusVisibleProgressWindows();
    }
}

// Picks `own` over `resultText`, then drops empty parts before joining, so no stray blank line is
// left. With "Failed", "" and "Copy kept" the text is "Failed", a blank line, "Copy kept"; with
// "Failed", "Name taken" and "" it is just "Name taken".
QString CTvnCoreToolFrame::EndBoxText(const QString& resultText, const QString& own, const QString& after)
{
    QStringList parts;
    for (const QString& part : {own.isEmpty() ? resultText : own, after}) {
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QStringLiteral("\n\n"));
}

// The first sentence of the box comes from the first of these that is not empty: the caller's
// `own`, the restore's own words, the string of the slot. What the restore tells afterwards is
// added in each case. ErrorStringId is called here on the engine thread, so an override must not
// touch widgets.
void CTvnCoreToolFrame::ShowError(const char* name, ErrorSlot slot, const CTvnComnAction* action, const QString& own)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1::%2() invoked...").arg(QLatin1String(metaObject()->className()),
                                                                      QLatin1String(name)));
    // A restore tells what its result alone does not say (the name it restores under
    // taken, the private folder of its copy left).
    const CTvnComnActionBackupRestore::Told told = CTvnComnActionBackupRestore::ToldOf(action);
    ShowBox(EndBoxText(CoreStrings::text(ErrorStringId(slot)), own.isEmpty() ? told.own : own, told.after),
            CoreMessageBox::Exclamation);
}

// Passes no result text, so an action that tells nothing gives an empty string and no box, and the
// engine goes on without waiting.
void CTvnCoreToolFrame::ShowTold(const CTvnComnAction* action)
{
    const CTvnComnActionBackupRestore::Told told = CTvnComnActionBackupRestore::ToldOf(action);
    if (const QString text = EndBoxText(QString(), told.own, told.after); !text.isEmpty())
        ShowBox(text, CoreMessageBox::Information);
}

void CTvnCoreToolFrame::ShowBox(const QString& text, CoreMessageBox::Icon icon)
{
    // The engine waits until the user has closed the box.
    platform::GuiCall::run(m_handle, [handle = m_handle, text, icon] {
        if (auto* frame = qobject_cast<QWidget*>(handle.get()))
            CoreMessageBox::Show(frame, text, CoreMessageBox::Ok, icon);
    });
}

// Success and stop go to the base first and then tell; the error handlers below do it the other
// way round, so their base call comes only after the user has closed the box.
void CTvnCoreToolFrame::OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action)
{
    CTvnComnManagerFrame::OnComnActionSuccess(manager, action);
    ShowTold(action);
}

void CTvnCoreToolFrame::OnComnActionAborted(CTvnComnManager* manager, CTvnComnAction* action)
{
    CTvnComnManagerFrame::OnComnActionAborted(manager, action);
    ShowTold(action);
}

void CTvnCoreToolFrame::OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionError", ERROR_GENERAL, action);
    CTvnComnManagerFrame::OnComnActionError(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorOversize", ERROR_OVERSIZE, action);
    CTvnComnManagerFrame::OnComnActionErrorOversize(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorLocalDiskFull", ERROR_LOCAL_DISK_FULL, action);
    CTvnComnManagerFrame::OnComnActionErrorLocalDiskFull(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorRemoteDiskFull", ERROR_REMOTE_DISK_FULL, action);
    CTvnComnManagerFrame::OnComnActionErrorRemoteDiskFull(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorLocalOpen", ERROR_LOCAL_OPEN, action);
    CTvnComnManagerFrame::OnComnActionErrorLocalOpen(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorLocalRead", ERROR_LOCAL_READ, action);
    CTvnComnManagerFrame::OnComnActionErrorLocalRead(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action)
{
    // A download whose file another download is writing is told by its name.
    ShowError("OnComnActionErrorLocalWrite", ERROR_LOCAL_WRITE, action,
              CTvnComnActionDownload::DestinationBusyText(action));
    CTvnComnManagerFrame::OnComnActionErrorLocalWrite(manager, action);
}

void CTvnCoreToolFrame::OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action)
{
    ShowError("OnComnActionErrorUnauthorized", ERROR_UNAUTHORIZED, action);
    CTvnComnManagerFrame::OnComnActionErrorUnauthorized(manager, action);
}
