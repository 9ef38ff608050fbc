/*
 * Wraps the search form in one window per process and passes the hosts' calls on to it. The window
 * lives in a QPointer, so once it is deleted the pointer reads null and the next Instance() builds
 * a new one. The forwarding methods test the form pointer first, so they do nothing or return
 * false while there is no form. Showing the window refreshes the node list and, during a search,
 * brings back the indicator that hiding it took away.
 */
#include "core/windows/FileSearchFrame.h"

#include "core/res/CoreStrings.h"
#include "core/windows/CoreIcons.h"
#include "core/windows/FileSearchFormView.h"
#include "core/windows/StatusBarEx.h"
#include "platform/Paths.h"

#include <QLabel>
#include <QShowEvent>
#include <QPointer>

namespace {

QPointer<CFileSearchFrame>& instance()
{
    static QPointer<CFileSearchFrame> frame;
    return frame;
}

QString caption()
{
    return CoreStrings::Format(2039, {QString::fromLatin1(platform::Paths::ProductName)});
}

} // namespace

CFileSearchFrame* CFileSearchFrame::Instance()
{
    if (!instance())
        instance() = new CFileSearchFrame();
    return instance();
}

CFileSearchFrame* CFileSearchFrame::ExistingInstance()
{
    return instance();
}

void CFileSearchFrame::DestroyInstance()
{
    // Deleting null does nothing, so this may be called when no window was made, or twice. The
    // QPointer clears itself.
    delete instance().data();
}

CFileSearchFrame::CFileSearchFrame(QWidget* parent)
    : CTvnCoreToolFrame(QString::fromLatin1(WINDOW_CLASS), caption(), QSize(FS_FRAME_MIN_WIDTH, FS_FRAME_MIN_HEIGHT),
                        parent)
{
    resize(FS_FRAME_INIT_WIDTH, FS_FRAME_INIT_HEIGHT);
    setWindowIcon(CoreIcons::Icon(CoreIcons::ICON_SEARCH_WINDOW));
    auto* status = new CStatusBarEx(this);
    for (int pane = 0; pane < 2; ++pane) {
        m_panes[pane] = new QLabel(status);
        m_panes[pane]->setTextFormat(Qt::PlainText);
        // The pane number doubles as the stretch factor: pane 0 gets 0 and keeps its fixed width,
        // pane 1 gets 1 and takes the rest.
        status->addWidget(m_panes[pane], pane);
    }
    m_panes[0]->setFixedWidth(100);
    setStatusBar(status);
    SetStatusBarMessage(2016, 0);
    // The panes exist by now, so the form can write to them through the frame it is given. Until
    // this assignment completes m_form is null, and the forwarding methods have no effect.
    m_form = new CFileSearchFormView(this, this);
    setCentralWidget(m_form);
}

CFileSearchFrame::~CFileSearchFrame()
{
    // The form (and its engine) goes before the manager pool of the base.
    delete m_form;
    m_form = nullptr;
}

void CFileSearchFrame::SetSearchQuery(const QString& query)
{
    if (m_form)
        m_form->SetSearchQuery(query);
}

void CFileSearchFrame::SetSearchNode(const QString& nodeTitle)
{
    if (m_form)
        m_form->SetSearchNode(nodeTitle);
}

bool CFileSearchFrame::StartSearch()
{
    return m_form && m_form->StartSearch();
}

bool CFileSearchFrame::IsSerchInProgress() const
{
    return m_form && m_form->IsSerchInProgress();
}

void CFileSearchFrame::SetStatusBarMessage(int stringId, int pane)
{
    SetStatusBarMessage(CoreStrings::text(stringId), pane);
}

void CFileSearchFrame::SetStatusBarMessage(const QString& text, int pane)
{
    if (pane >= 0 && pane < 2 && m_panes[pane])
        m_panes[pane]->setText(text);
}

QString CFileSearchFrame::StatusBarMessage(int pane) const
{
    return pane >= 0 && pane < 2 && m_panes[pane] ? m_panes[pane]->text() : QString();
}

int CFileSearchFrame::ErrorStringId(ErrorSlot slot) const
{
    switch (slot) {
    case ERROR_GENERAL: return 2015;
    case ERROR_OVERSIZE: return 2008;
    case ERROR_LOCAL_DISK_FULL: return 2009;
    case ERROR_REMOTE_DISK_FULL: return 2010;
    case ERROR_LOCAL_OPEN: return 2012;
    case ERROR_LOCAL_READ: return 2013;
    case ERROR_LOCAL_WRITE: return 2014;
    case ERROR_UNAUTHORIZED: return 2002;
    }
    // Reached by a slot value outside the cases above, which gets the general error text.
    return 2015;
}

void CFileSearchFrame::showEvent(QShowEvent* event)
{
    // Shown by the host (not restored from the task bar): the chooser starts afresh.
    if (m_form && !event->spontaneous()) {
        m_form->ReloadNodeList();
        if (m_form->IsSerchInProgress())
            ShowActivityIndicator(2011);
    }
    CTvnCoreToolFrame::showEvent(event);
}

void CFileSearchFrame::hideEvent(QHideEvent* event)
{
    HideActivityIndicator();
    CTvnCoreToolFrame::hideEvent(event);
}
