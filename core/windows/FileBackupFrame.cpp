/*
 * Hosts' calls, window events and runner messages all arrive at the frame, which passes them to
 * the one form view it creates and deletes. The process-wide window sits behind a guarded pointer,
 * so the static functions share it without extending its life. Listing state stays in the view;
 * the frame asks for it when deciding what Escape does and whether showing the window brings the
 * activity indicator back.
 */
#include "core/windows/FileBackupFrame.h"

#include "core/actions/TvnComnActionRefresh.h"
#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"
#include "core/windows/AutoBackupMessages.h"
#include "core/windows/CoreIcons.h"
#include "core/windows/DlgActivityIndicator.h"
#include "core/windows/FileBackupFormView.h"
#include "platform/Paths.h"

#include <QKeyEvent>
#include <QPointer>
#include <QShowEvent>

namespace {

// The QPointer turns null when the frame is deleted by whatever route, so Instance() then builds a
// new frame instead of returning a dangling pointer.
QPointer<CFileBackupFrame>& instance()
{
    static QPointer<CFileBackupFrame> frame;
    return frame;
}

} // namespace

CFileBackupFrame* CFileBackupFrame::Instance()
{
    if (!instance())
        instance() = new CFileBackupFrame();
    return instance();
}

CFileBackupFrame* CFileBackupFrame::ExistingInstance()
{
    return instance();
}

void CFileBackupFrame::DestroyInstance()
{
    // Deleting null does nothing, so this may be called when no window was made, or twice.
    delete instance().data();
}

QString CFileBackupFrame::Caption()
{
    return AutoBackupMessages::BackupWindowTitle();
}

CFileBackupFrame::CFileBackupFrame(QWidget* parent)
    : CTvnCoreToolFrame(QString::fromLatin1(AutoBackupMessages::BACKUP_WINDOW_CLASS), Caption(),
                        QSize(MIN_WIDTH, MIN_HEIGHT), parent)
{
    setWindowIcon(CoreIcons::Icon(CoreIcons::ICON_BACKUP_WINDOW));
    m_form = new CFileBackupFormView(this, this);
    setCentralWidget(m_form);
    // "Browsing..." offers Cancel, as Escape does.
    ActivityIndicator()->SetCancelHandler([this] {
        if (m_form)
            m_form->CancelListing();
    });
}

CFileBackupFrame::~CFileBackupFrame()
{
    // The view goes while the frame is still whole, rather than later as a child in QWidget's
    // destructor. The null then makes the guards on m_form hold for events during the base
    // teardown.
    delete m_form;
    m_form = nullptr;
}

void CFileBackupFrame::SetBackupNode(const QString& nodeTitle)
{
    if (m_form)
        m_form->SetBackupNode(nodeTitle);
}

void CFileBackupFrame::BackupFile(const QString& path)
{
    if (m_form)
        m_form->BackupFile(path);
}

bool CFileBackupFrame::IsBackingup() const
{
    return m_form && m_form->IsBackingup();
}

int CFileBackupFrame::ErrorStringId(ErrorSlot slot) const
{
    switch (slot) {
    case ERROR_GENERAL: return 2015;
    case ERROR_OVERSIZE: return 2008;
    case ERROR_LOCAL_DISK_FULL: return 2079;
    case ERROR_REMOTE_DISK_FULL: return 2080;
    case ERROR_LOCAL_OPEN: return 2012;
    case ERROR_LOCAL_READ: return 2013;
    case ERROR_LOCAL_WRITE: return 2014;
    case ERROR_UNAUTHORIZED: return 2002;
    }
    // Reached by a slot value with no case above; it gets the same text as ERROR_GENERAL.
    return 2015;
}

bool CFileBackupFrame::event(QEvent* event)
{
    if (CTvnComnActionRefresh::IsRefreshCommand(event)) {
        if (m_form)
            m_form->OnRefresh();
        return true;
    }
    if (const platform::MessageEvent* message = platform::MessageEvent::from(event);
        message && message->message().message == WM_TVN_AUTOBACKUP_STATUS) {
        // A runner's report: the record is read here and kept by nobody.
        const std::optional<CFileBackupInfo> record = AutoBackupMessages::RecordOf(message->message());
        if (record && m_form) {
            m_form->OnGetAutoBackupStaus(*record);
            // Either parameter being nonzero asks for a new listing: 0 and 1 post one, 0 and 0
            // only update the setting. Posting lets this handler return before the listing starts.
            if (message->message().wParam != 0 || message->message().lParam != 0)
                platform::postCommand(m_form, CTvnComnActionRefresh::ID_TVN_REFRESH);
        }
        return true;
    }
    return CTvnCoreToolFrame::event(event);
}

qintptr CFileBackupFrame::OnAsyncTransferFinish(quintptr wParam, qintptr lParam)
{
    CFWLog::Log(CFWLog::INFO, u"CFileBackupFrame::OnAsyncTransferFinish() invoked...");
    // Zero ends the batch state; passing 1 would end the listing state instead.
    if (m_form)
        m_form->EnableUiOnBackupFinish(0);
    return CTvnCoreToolFrame::OnAsyncTransferFinish(wParam, lParam);
}

void CFileBackupFrame::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_form && m_form->IsBrowsing()) {
        m_form->CancelListing();
        return;
    }
    CTvnCoreToolFrame::keyPressEvent(event);
}

void CFileBackupFrame::showEvent(QShowEvent* event)
{
    // Shown by the host (not restored from the task bar): "All nodes" until the
    // host chooses a node.
    if (m_form && !event->spontaneous()) {
        // Spontaneous shows skip this, so restoring a minimized window keeps the chosen node.
        m_form->ReloadNodeList();
        if (m_form->IsBrowsing())
            ShowActivityIndicator(2078);
    }
    CTvnCoreToolFrame::showEvent(event);
}

void CFileBackupFrame::hideEvent(QHideEvent* event)
{
    // Only the indicator goes; a running listing is not cancelled, which is why showEvent checks
    // IsBrowsing().
    HideActivityIndicator();
    CTvnCoreToolFrame::hideEvent(event);
}
