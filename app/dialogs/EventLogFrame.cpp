/*
 * Sets up the operation-history window around one view and a two-pane status bar, and starts the
 * downloads for files opened from it. Showing the window fills the view's node box afresh, and a
 * push for a node is passed straight on to the view. A download goes to an idle action manager
 * inherited from the base frame, with this frame as both of its callbacks.
 */
#include "app/dialogs/EventLogFrame.h"

#include "app/dialogs/DialogLook.h"
#include "app/dialogs/EventLogFormView.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnActionTransfer.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnRecords.h"
#include "core/windows/StatusBarEx.h"
#include "platform/Paths.h"

#include <QCloseEvent>
#include <QStyle>
#include <QLabel>

CEventLogFrame::CEventLogFrame(ITvnShellCoreClientInterface* client, QWidget* parent) : CTvnComnManagerFrame(parent)
{
    setObjectName(QStringLiteral("VelmoraEventLogFrameClass"));
    setWindowTitle(ExplorerText::Format(807, {QString::fromLatin1(platform::Paths::ProductName)}));
    setWindowIcon(DialogLook::ThemeIcon("view-history", QStyle::SP_FileDialogDetailedView));
    setMinimumSize(710, 400);
    resize(710, 400);
    auto* status = new CStatusBarEx(this);
    for (int pane = 0; pane < 2; ++pane)
        m_panes[pane] = new QLabel(status);
    // The entry-count pane keeps 100 pixels while pane 0, added with stretch 1, takes the rest.
    m_panes[1]->setFixedWidth(100);
    status->addWidget(m_panes[0], 1);
    status->addPermanentWidget(m_panes[1]);
    setStatusBar(status);
    m_panes[0]->setText(ExplorerText::Format(1174));
    // The panes exist before the view, which receives this frame and can then set status texts
    // from the start. A null `client` falls back to the one in the shell core configuration.
    m_view = new CEventLogFormView(this, client ? client : TvnShellCoreConf().pClientInterface);
    setCentralWidget(m_view);
}

CEventLogFrame::~CEventLogFrame() = default;

void CEventLogFrame::SetStatusText(int pane, const QString& text)
{
    // A pane other than 0 or 1 is ignored, so it never indexes past m_panes.
    if (pane >= 0 && pane < 2)
        m_panes[pane]->setText(text);
}

QString CEventLogFrame::StatusText(int pane) const
{
    return pane >= 0 && pane < 2 ? m_panes[pane]->text() : QString();
}

void CEventLogFrame::RefreshNode(const QString& nodeTitle)
{
    m_view->RefreshNode(nodeTitle);
}

void CEventLogFrame::DownloadAndOpen(const CTvnNode& node, const QString& remotePath, const CTvnEventLog& entry)
{
    CTvnComnManager* manager = GetIdleTvnComnManager();
    // With no idle manager nothing is registered and the call ends here.
    if (!manager)
        return;
    CTvnComnActionDownload* action = nullptr;
    if (node.GetEnableFileCache()) {
        QDateTime modified;
        // An entry date that can't be parsed is passed on as a null QDateTime, not as whatever the
        // failed conversion left behind.
        if (!CTvnFile::CreateDateTimeObject(entry.getFileDate(), modified))
            modified = QDateTime();
        action = new CTvnComnActionCachedDownload(entry.getFileName(), remotePath, &node, modified, entry.getFileSize());
    } else {
        action = new CTvnComnActionDownload(entry.getFileName(), QString(), remotePath, &node, 0);
    }
    // The action and its manager are fully set up before RegisterComnAction hands the action over,
    // so it can't begin with settings or callbacks still unset.
    action->SetOtherAction(CTvnComnAction::TVN_CA_OTHER_VIEW_MONITOR);
    manager->SetProgressWindowTitle(2075);
    manager->SetSilentMode(false);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    manager->RegisterComnAction(action);
}

void CEventLogFrame::closeEvent(QCloseEvent* event)
{
    // A tool window only hides; the program destroys it at exit.
    event->ignore();
    // The refused close event leaves the window visible, so it has to be hidden explicitly.
    hide();
}

void CEventLogFrame::showEvent(QShowEvent* event)
{
    m_view->ResetNodeBox();
    CTvnComnManagerFrame::showEvent(event);
}
