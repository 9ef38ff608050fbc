/*
 * Runs the explorer window: a stack of three views (node list, folder, trash) with one shown at a
 * time, and menus, bars and status panes that follow it. A command is offered to the shown view,
 * then to the frame, then to the application. Work that must wait until the caller has returned is
 * posted to the frame and comes back through event(). Showing a folder sets the current node, the
 * view and the address in that order, since the listing reads all three. Closing is first decided
 * from plain facts, and deletion waits for nested calls to return.
 */
#include "app/explorer/TvnShellFrame.h"

#include "app/application/AppMessages.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "app/application/TvnMultiTopApp.h"
#include "app/explorer/ExplorerIcons.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "app/explorer/TvnReLogin.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/explorer/TvnShellViewNode.h"
#include "app/explorer/TvnShellViewTrash.h"
#include "app/res/AppStrings.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnSyncManagerInterfaces.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/windows/DlgConfirmExit.h"
#include "core/windows/DlgModalNativeDialog.h"
#include "core/windows/StatusBarEx.h"
#include "platform/Paths.h"
#include "platform/WindowRegistry.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QDialog>
#include <QStackedWidget>

namespace {

QString productName()
{
    return QString::fromLatin1(platform::Paths::ProductName);
}

void logInfo(const char* method)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellFrame::%1() invoked...").arg(QLatin1String(method)));
}

// For entries whose text has the same number as the command itself; the overload with two
// arguments serves the others.
FrameMenuItem command(int id)
{
    return {id, id, {}};
}

// addMenuItems() reads an entry without an id and without sub-items as a separator.
FrameMenuItem separator()
{
    return {};
}

FrameMenuItem command(int id, int textId)
{
    return {id, textId, {}};
}

// The application command a view's command stands for (the tool window it opens),
// or 0: the item is enabled only while both rules allow it.
int forwardedAppCommand(int id)
{
    switch (id) {
    case ExplorerCommand::FILE_HISTORY:
        return ExplorerCommand::OPEN_HISTORY_WINDOW;
    case ExplorerCommand::TICKET_LIST:
        return ExplorerCommand::OPEN_TICKET_LIST_WINDOW;
    default:
        return 0;
    }
}

} // namespace

// ---- decisions ----

namespace ShellFrame {

// The order here is the order on screen. Popups and submenus carry id 0 and are known by their
// text id, which also makes their object name ("menu9710"), so MenuOf() depends on these numbers.
// The list is built on the first call and shared by later frames.
const std::vector<FrameMenuItem>& MainMenu()
{
    using namespace ExplorerCommand;
    static const std::vector<FrameMenuItem> menu = {
        {0, 9710,
         {command(ID_NEW_WINDOW), separator(),
          {0, 9825, {command(NEW_FOLDER, 9826), command(NEW_TEXT_FILE, 9827)}},
          {0, 9801,
           {command(SHORTCUT_DESKTOP, 9802), command(SHORTCUT_DOCUMENTS, 9803), separator(),
            command(SHORTCUT_CUSTOM, 9804)}},
          separator(), command(ID_ACCOUNT_SETTINGS), command(ID_OPENED_FILES_LIST), separator(),
          command(ID_EXIT_APPLICATION)}},
        {0, 9713,
         {command(EDIT_UNDO), separator(), command(EDIT_CUT), command(EDIT_COPY), command(EDIT_PASTE), separator(),
          command(EDIT_SELECT_ALL)}},
        {0, 9711,
         {command(LARGE_ICONS), command(ICONS), command(SMALL_ICONS), command(LIST), command(DETAILS), separator(),
          {0, 9818,
           {command(ARRANGE_NAME, 9819), command(ARRANGE_SIZE, 9820), command(ARRANGE_TYPE, 9821),
            command(ARRANGE_DATE, 9822)}},
          separator(), command(REFRESH)}},
        {0, 9712, {command(ID_CHECK_FOR_UPDATES), separator(), command(ID_ABOUT)}},
    };
    return menu;
}

// An empty sequence means the command has no key; addMenuItems() then leaves the action without a
// shortcut.
QKeySequence CommandShortcut(int id)
{
    using namespace ExplorerCommand;
    switch (id) {
    case EDIT_CUT:
        return QKeySequence(QKeySequence::Cut);
    case EDIT_COPY:
        return QKeySequence(QKeySequence::Copy);
    case EDIT_PASTE:
        return QKeySequence(QKeySequence::Paste);
    case EDIT_UNDO:
        return QKeySequence(QKeySequence::Undo);
    case EDIT_SELECT_ALL:
        return QKeySequence(QKeySequence::SelectAll);
    case RENAME:
        return QKeySequence(Qt::Key_F2);
    case DELETE_ITEMS:
        return QKeySequence(QKeySequence::Delete);
    case REFRESH:
        return QKeySequence(Qt::Key_F5);
    default:
        return {};
    }
}

// Translates the frame's edit commands into those of the views. 0 says that the id is no edit
// command, and both runEditCommand() and UpdateCommandState() branch on it, so a view command used
// here must not be 0.
int ViewEditCommand(int frameId)
{
    using namespace ExplorerCommand;
    switch (frameId) {
    case EDIT_CUT:
        return CUT;
    case EDIT_COPY:
        return COPY;
    case EDIT_PASTE:
        return PASTE;
    case EDIT_UNDO:
        return UNDO;
    case EDIT_SELECT_ALL:
        return SELECT_ALL;
    default:
        return 0;
    }
}

bool AppAllows(ITvnShellFrameApp& app, int id)
{
    CommandState state;
    // Starts as allowed, so a command the application leaves untouched counts as enabled.
    state.enabled = true;
    app.UpdateAppCommand(id, state);
    return state.enabled;
}

// The order of the tests carries the rules. The only frame with a notification icon hides even
// while 2 batches run; without the icon the same frame raises its progress windows, and with no
// batch it asks the application to exit. A second frame with no batch simply closes, whatever the
// application's other transfers do.
CloseStep DecideClose(bool onlyFrame, bool appExiting, int batchCount, bool appTransfers, bool notificationIcon)
{
    // The batch count is left out on purpose of this test: hiding the window does not end a batch.
    if (onlyFrame && !appExiting && notificationIcon)
        return CloseStep::HideOnNodeList;
    if (onlyFrame && !appExiting)
        return batchCount > 0 ? CloseStep::RaiseProgress : CloseStep::ExitApplication;
    if (batchCount > 0)
        return CloseStep::RaiseProgress;
    // The only frame gets this far only while the application is exiting, because the tests above
    // have returned in the other cases. Transfers elsewhere in the application then hold the exit
    // back.
    if (onlyFrame && appTransfers)
        return CloseStep::Refuse;
    if (onlyFrame)
        return CloseStep::Confirm;
    return CloseStep::Close;
}

QString WindowTitle(const QString& nodeTitle, const QString& path)
{
    // No node title means no node is open, as on the node list; the path is then left out as well.
    if (nodeTitle.isEmpty())
        return productName();
    return ExplorerText::FillPlaceholders(AppStrings::text(802), {productName(), nodeTitle, path});
}

// Makes a path absolute with a slash at both ends: "docs" becomes "/docs/" and "/docs" becomes
// "/docs/". An empty path or "/" stands for the node's root, which is returned just as the node
// gives it, or "/" when the node has none.
QString FolderPath(const QString& rootDir, const QString& path)
{
    if (path.isEmpty() || path == QLatin1String("/"))
        return rootDir.isEmpty() ? QStringLiteral("/") : rootDir;
    QString folder = path;
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace ShellFrame

using namespace ShellFrame;

// ---- creation ----

CTvnShellFrame::CTvnShellFrame(ITvnShellFrameApp& app, QWidget* parent)
    : CTvnComnManagerFrame(parent), m_app(app), m_self(this)
{
    // Qt must not delete the frame when it closes: closeForGood() picks the moment, because calls
    // further up the stack may still be using it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QString::fromLatin1(TransferData::MainFrameClassName));
    // Found by its class from other processes: the file-manager extension's host
    // (the copy hook), the updater's and a test's WM_CLOSE.
    platform::WindowRegistry::registerWindow(this, objectName());
    m_app.Frames().AddTopLevelFrame(this);
    resize(980, 580);
    setMinimumSize(520, 400);
    setWindowTitle(productName());

    m_stack = new QStackedWidget(this);
    m_nodeView = new CTvnShellViewNode(this, m_stack);
    m_folderView = new CTvnShellViewFolder(this, m_stack);
    m_trashView = new CTvnShellViewTrash(this, m_stack);
    m_stack->addWidget(m_nodeView);
    m_stack->addWidget(m_folderView);
    m_stack->addWidget(m_trashView);
    setCentralWidget(m_stack);
    // Needed before buildMenus(), which asks the active view for the state of the commands. It is
    // set directly because switchTo() would also update the bars, which do not exist yet.
    m_activeView = m_nodeView;

    m_statusBar = new CStatusBarEx(this);
    for (int pane = 0; pane < 2; ++pane) {
        m_panes[pane] = new QLabel(m_statusBar);
        m_panes[pane]->setObjectName(QStringLiteral("statusPane%1").arg(pane));
        // The panes share the spare width 3 to 1: of 800 pixels the first gets about 600 and the
        // second about 200.
        m_statusBar->addWidget(m_panes[pane], pane == 0 ? 3 : 1);
    }
    setStatusBar(m_statusBar);
    buildMenus();
    createBars();

    // The indicator is a child overlay: it stays under the frame's dialogs and
    // progress windows without any z-order work.
    m_indicator = new CDlgActivityIndicator(this);
    m_indicator->hide();
    m_indicatorTimer.setSingleShot(true);
    m_indicatorTimer.setInterval(INDICATOR_DELAY_MS);
    connect(&m_indicatorTimer, &QTimer::timeout, this, [this] {
        // The active window is noted before the indicator appears, so that
        // OnActivityIndicatorWindowShown() can give it the activation back. Only the frame itself
        // and its direct children count; with another window active nothing is activated.
        QWidget* active = QApplication::activeWindow();
        m_indicatorOwner = active && (active == this || active->parentWidget() == this) ? active : nullptr;
        m_indicator->SetActivityIndicatorCallback(this);
        m_indicator->SetMouseEventWindow(m_activeView);
        m_indicator->show();
        m_indicator->CenterWindow(this);
        m_indicator->raise();
        m_indicator->repaint();
    });
    m_indicator->SetCancelHandler([this] { cancelListing(); });
    // Set before the engine starts, so that even its first batch is reported.
    m_thumbs.SetCallback(m_folderView->ThumbnailCallback());
    m_thumbs.Start();
    UpdateHelpMenu();
    // Empty until the maker shows what it wants (the node list, a folder): the
    // node list is read once.
    setCurrentNode(nullptr);
    SetAddress(QStringLiteral("/"), false);
}

CTvnShellFrame::~CTvnShellFrame()
{
    // Ends the thumbnail thread while the folder view it reports to still exists.
    m_thumbs.Stop();
    m_indicatorTimer.stop();
    // The property dialogs use the frame as their host: they go first.
    CloseAllPropertyDialogs();
    // Covers a frame that is destroyed without closeForGood(), which takes the frame off the list
    // itself.
    m_app.Frames().RemoveTopLevelFrame(this);
    // The views are the managers' result callbacks: the engines end first, then the
    // views go while the frame they report to is still whole.
    GetTvnComnManagerPool()->PoolUninitialize(CTvnComnManagerPool::STOP_WAIT);
    GetTvnFileSystemService()->_LIST_ABORT(nullptr);
    // By the time the stack deletes its views, this pointer and m_indicator are null, so a call
    // coming from a dying view skips them in the methods that test them, such as
    // StopActivityIndicator().
    m_activeView = nullptr;
    delete m_indicator;
    m_indicator = nullptr;
    delete m_stack;
    m_stack = nullptr;
}

// Builds the menu bar from MainMenu(). The states are worked out again each time a popup is about
// to open, because they depend on the shown view, its selection and the application.
void CTvnShellFrame::buildMenus()
{
    for (const FrameMenuItem& popup : MainMenu()) {
        QMenu* menu = menuBar()->addMenu(AppStrings::text(popup.textId));
        menu->setObjectName(QStringLiteral("menu%1").arg(popup.textId));
        m_menus.push_back(menu);
        addMenuItems(menu, popup.items);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { updateMenu(menu); });
        // Done once now as well, so that the actions have proper states before a popup is opened
        // for the first time.
        updateMenu(menu);
    }
}

void CTvnShellFrame::addMenuItems(QMenu* menu, const std::vector<FrameMenuItem>& items)
{
    for (const FrameMenuItem& item : items) {
        // Tested before the id, because a submenu has id 0 too and would otherwise end up as a
        // separator.
        if (!item.items.empty()) {
            QMenu* sub = menu->addMenu(AppStrings::text(item.textId));
            sub->setObjectName(QStringLiteral("menu%1").arg(item.textId));
            sub->menuAction()->setData(0);
            addMenuItems(sub, item.items);
            continue;
        }
        if (item.id == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(ExplorerIcons::Command(item.id), AppStrings::text(item.textId));
        action->setData(item.id);
        if (const QKeySequence key = CommandShortcut(item.id); !key.isEmpty()) {
            // Shown in the menu; the views and edit controls take the keys themselves.
            action->setShortcut(key);
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        // One flat list for all levels, so ActionOf() finds the commands inside submenus without
        // walking the menus.
        m_actions.push_back(action);
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
}

void CTvnShellFrame::updateMenu(QMenu* menu)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (QMenu* sub = action->menu()) {
            // The submenu comes first, since its own entry is enabled only when at least one
            // command in it is.
            updateMenu(sub);
            const QList<QAction*> items = sub->actions();
            action->setEnabled(std::any_of(items.begin(), items.end(), [](const QAction* item) {
                return !item->isSeparator() && item->isEnabled();
            }));
            continue;
        }
        const CommandState state = UpdateCommandState(action->data().toInt());
        action->setEnabled(state.enabled);
        // Checkable is set before checked, because QAction shows a mark only on a checkable
        // action. Once checkable, an action stays so and is merely unchecked later.
        action->setCheckable(state.checked || action->isCheckable());
        action->setChecked(state.checked);
    }
}

// Finds the line edit with the focus when it belongs to the frame's bars. Edits inside the stacked
// views are left out, as they belong to the view, and so are those in dialogs, because
// isAncestorOf() looks only within one window.
QLineEdit* CTvnShellFrame::focusedBarEdit() const
{
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (!edit || !isAncestorOf(edit) || m_stack->isAncestorOf(edit))
        return nullptr;
    return edit;
}

// True means that the id was an edit command, not that something happened: with no bar edit
// focused the view's answer is ignored, so an edit command never travels on to the frame or the
// application.
bool CTvnShellFrame::runEditCommand(int id)
{
    const int viewCommand = ViewEditCommand(id);
    if (!viewCommand)
        return false;
    if (QLineEdit* edit = focusedBarEdit()) {
        switch (id) {
        case ExplorerCommand::EDIT_CUT:
            edit->cut();
            break;
        case ExplorerCommand::EDIT_COPY:
            edit->copy();
            break;
        case ExplorerCommand::EDIT_PASTE:
            edit->paste();
            break;
        case ExplorerCommand::EDIT_UNDO:
            edit->undo();
            break;
        default:
            // ViewEditCommand() has let only the five edit commands through, so what remains here
            // is EDIT_SELECT_ALL.
            edit->selectAll();
            break;
        }
        return true;
    }
    if (m_activeView)
        m_activeView->OnCommand(viewCommand);
    return true;
}

// Knows only the popups of the menu bar; submenus are not kept in m_menus, so their text ids give
// null.
QMenu* CTvnShellFrame::MenuOf(int popupTextId) const
{
    for (QMenu* menu : m_menus)
        if (menu->objectName() == QStringLiteral("menu%1").arg(popupTextId))
            return menu;
    return nullptr;
}

QAction* CTvnShellFrame::ActionOf(int id) const
{
    for (QAction* action : m_actions)
        if (action->data().toInt() == id)
            return action;
    return nullptr;
}

QString CTvnShellFrame::StatusText(int pane) const
{
    return pane >= 0 && pane < 2 ? m_panes[pane]->text() : QString();
}

// ---- the shown view ----

void CTvnShellFrame::switchTo(CTvnShellView* view)
{
    // Showing the same view again costs nothing. On a real change the menus and bars must follow,
    // since their states are asked from the active view.
    if (m_activeView == view)
        return;
    m_activeView = view;
    m_stack->setCurrentWidget(view);
    for (QMenu* menu : m_menus)
        updateMenu(menu);
    updateBarStates();
}

void CTvnShellFrame::setCurrentNode(std::shared_ptr<CTvnNode> node)
{
    {
        // The title is copied under its own lock, so GetCurrentNodeTitle() needs no access to the
        // node. It must be read before the node is moved away below. The copy does not follow
        // later changes of the node; ChangeNodeLogin() therefore sets the same node again.
        std::lock_guard lock(m_titleMutex);
        m_nodeTitle = node ? node->GetTitle() : QString();
    }
    if (node)
        m_node.SetTvnNode(std::move(node));
    else
        m_node.SetTvnNodeNull();
}

QString CTvnShellFrame::GetCurrentNodeTitle() const
{
    std::lock_guard lock(m_titleMutex);
    return m_nodeTitle;
}

QObject* CTvnShellFrame::GetActiveView()
{
    return m_activeView;
}

CTvnNodeList* CTvnShellFrame::GetNodeList()
{
    return m_app.GetNodeList();
}

bool CTvnShellFrame::CancelPendingOnlineChecks()
{
    return m_app.CancelPendingOnlineChecks();
}

void CTvnShellFrame::ShowFrame(bool show)
{
    if (!show) {
        hide();
        return;
    }
    showNormal();
    raise();
    activateWindow();
}

void CTvnShellFrame::ShowNodeList()
{
    logInfo("ShowNodeList");
    switchTo(m_nodeView);
    m_thumbs.AbortActive();
    AbortListing();
    // Cleared before SetAddress(), which builds the window title from the node title: with none,
    // only the product name is shown.
    setCurrentNode(nullptr);
    SetAddress(QStringLiteral("/"), false);
    m_nodeView->RestoreViewMode();
    m_nodeView->ResetForNode();
    ShowToolBars(false);
    UpdateThumbnailSliderState();
    SetReloadButtonState(true);
    m_app.UpdateTvnNodeOnlineStatus();
    // A new user is asked for an account once the window is up.
    if (isVisible())
        m_nodeView->OfferFirstAccount();
}

// The node title and folder path stay empty unless a folder is open, so the trash is reported like
// the node list.
ITvnShellFrame::ShownView CTvnShellFrame::GetShownView() const
{
    ShownView shown;
    if (m_activeView == m_folderView && !m_node.IsTvnNodeNull()) {
        shown.nodeTitle = GetCurrentNodeTitle();
        shown.folderPath = m_folderView->GetCurrentPath();
    }
    // Sorting and view mode come from the node list whichever view is shown. The order is coded as
    // -1 or 1, the form ShowNodeListAs() takes back.
    shown.sortColumn = m_nodeView->ItemSortGetLastColumn();
    shown.sortOrder = m_nodeView->ItemSortGetLastOrder() ? -1 : 1;
    shown.viewMode = m_nodeView->GetViewMode();
    return shown;
}

// A negative view mode or sort column leaves that setting as it is; a negative sort order is
// turned into -1 and any other into 1.
void CTvnShellFrame::ShowNodeListAs(int sortColumn, int sortOrder, int viewMode)
{
    // The node list keeps both when it fills itself again.
    if (viewMode >= 0)
        m_nodeView->SetViewMode(viewMode);
    if (sortColumn >= 0)
        m_nodeView->SortItems(sortColumn, sortOrder < 0 ? -1 : 1);
    ShowNodeList();
}

bool CTvnShellFrame::ShowNodeFolder(const QString& nodeTitle, const QString& remotePath)
{
    logInfo("ShowNodeFolder");
    const std::shared_ptr<CTvnNode> current = m_node.GetTvnNode();
    const bool switched = m_activeView != m_folderView;
    std::shared_ptr<CTvnNode> node = current;
    // The node is kept when the folder view already shows one with this title. Coming from another
    // view it is looked up again, which may give a different object for the same title.
    if (switched || !current || current->GetTitle() != nodeTitle) {
        node = lookupNode(nodeTitle, "ShowNodeFolder");
        if (!node)
            return false;
    }
    if (node != current || switched) {
        setCurrentNode(node);
        // The view resets itself from the current node, so the node is set just before. If the
        // view refuses, the earlier node is put back; the visible view has not been touched by
        // then, as switchTo() comes later.
        if (!m_folderView->ResetForNode()) {
            setCurrentNode(current);
            return false;
        }
    }
    switchTo(m_folderView);
    // ListCurrentFolder() takes its target from the address set here.
    SetAddress(FolderPath(node->GetRootDir(), remotePath), false);
    return ListCurrentFolder();
}

bool CTvnShellFrame::ShowNodeTrash(const QString& nodeTitle)
{
    logInfo("ShowNodeTrash");
    const std::shared_ptr<CTvnNode> current = m_node.GetTvnNode();
    std::shared_ptr<CTvnNode> node = current;
    if (!current || current->GetTitle() != nodeTitle) {
        node = lookupNode(nodeTitle, "ShowNodeTrash");
        if (!node)
            return false;
        setCurrentNode(node);
    }
    switchTo(m_trashView);
    ShowToolBars(true);
    m_trashView->SetFolder(QStringLiteral("/"));
    m_thumbs.AbortActive();
    AbortListing();
    SetAddress(QStringLiteral("/") + ExplorerText::Format(612) + QLatin1Char('/'), true);
    bool listed = false;
    // False means the frame was closed while the trash was being listed and is now due for
    // deletion, so nothing more is done with it.
    if (!runNested([&] { listed = m_trashView->ResetForNode(); }))
        return false;
    SetReloadButtonState(!listed);
    return listed;
}

// Gives null when there is no node list or no node with that title. The caller passes its own name
// for the error log.
std::shared_ptr<CTvnNode> CTvnShellFrame::lookupNode(const QString& title, const char* method) const
{
    CTvnNodeList* nodes = m_app.GetNodeList();
    std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(title) : nullptr;
    if (!node)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellFrame::%1(): CTvnNodeList::LookupNode() failed with arg: \"%2\"")
                                       .arg(QLatin1String(method), title));
    return node;
}

bool CTvnShellFrame::runNested(const std::function<void()>& call)
{
    // The call keeps the thread's events going: this frame may close meanwhile, and
    // is deleted only once the outermost such call has returned.
    ++m_nestedCalls;
    call();
    // Only the outermost call deletes. With two calls nested and the frame closed in the inner
    // one, the count goes from 2 to 1 and the inner call returns true; the outer one brings it to
    // 0, schedules the deletion and returns false.
    if (--m_nestedCalls == 0 && m_deletePending) {
        deleteLater();
        return false;
    }
    return true;
}

// Lists the folder in the address. False means that there was nothing to list or that the folder
// already open could not be listed; falling back to the earlier folder counts as true.
bool CTvnShellFrame::ListCurrentFolder()
{
    logInfo("ListCurrentFolder");
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    if (m_activeView != m_folderView || !node || m_address.isEmpty())
        return false;
    // Read before Navigate() is called, as the folder to return to when the new one cannot be
    // listed.
    const QString remembered = m_folderView->GetCurrentPath();
    SetReloadButtonState(true);
    ShowToolBars(true);
    const QString target = FolderPath(node->GetRootDir(), m_address);
    m_thumbs.AbortActive();
    if (m_folderView->Navigate(target) == 200)
        return true;
    // With "/a/" open and "/b/" failing, the address goes back to "/a/" and a refresh is posted.
    // Should that refresh fail too, with the view still at "/a/", target and remembered are equal
    // and false ends the chain instead of posting refreshes for ever.
    if (target == remembered)
        return false;
    SetAddress(remembered, false);
    PostRefresh();
    return true;
}

// The window title takes in the title of the current node, so a change of node has to come before
// this call.
void CTvnShellFrame::SetAddress(const QString& path, bool trash)
{
    m_address = path;
    fillAddressBar(path, trash);
    setWindowTitle(WindowTitle(GetCurrentNodeTitle(), path));
}

void CTvnShellFrame::AbortListing()
{
    GetTvnFileSystemService()->_LIST_ABORT(nullptr);
    StopActivityIndicator();
}

void CTvnShellFrame::ReLogin()
{
    TvnReLogin::Run(*this, this);
}

bool CTvnShellFrame::CheckClipboard() const
{
    const QMimeData* data = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->mimeData() : nullptr;
    return data && data->hasText();
}

// ---- commands ----

void CTvnShellFrame::RunCommand(int id)
{
    if (runEditCommand(id))
        return;
    if (m_activeView && m_activeView->OnCommand(id))
        return;
    if (onFrameCommand(id))
        return;
    m_app.PostAppCommand(id);
}

CommandState CTvnShellFrame::UpdateCommandState(int id) const
{
    if (IsBarCommand(id))
        return barCommandState(id);
    CommandState state;
    if (const int viewCommand = ViewEditCommand(id)) {
        // An edit control of the bars with the focus takes them, else the view.
        if (QLineEdit* edit = focusedBarEdit()) {
            // In a focused edit only paste and undo depend on something, text on the clipboard and
            // a step to undo; the others are enabled whatever the edit contains.
            state.enabled = id == ExplorerCommand::EDIT_PASTE  ? CheckClipboard()
                            : id == ExplorerCommand::EDIT_UNDO ? edit->isUndoAvailable()
                                                               : true;
        } else if (m_activeView) {
            m_activeView->UpdateCommand(viewCommand, state);
        }
        return state;
    }
    if (m_activeView && m_activeView->UpdateCommand(id, state)) {
        // The node list's history and ticket items open the application's tool windows.
        if (const int appCommand = m_activeView == m_nodeView ? forwardedAppCommand(id) : 0; appCommand && state.enabled)
            state.enabled = AppAllows(m_app, appCommand);
        return state;
    }
    switch (id) {
    case ID_ACCOUNT_SETTINGS:
        // The command leads back to the node list, so it is offered only from the two views that
        // are not the node list.
        state.enabled = m_activeView == m_folderView || m_activeView == m_trashView;
        return state;
    case ID_ABOUT:
        state.enabled = true;
        return state;
    default:
        break;
    }
    m_app.UpdateAppCommand(id, state);
    return state;
}

bool CTvnShellFrame::onFrameCommand(int id)
{
    switch (id) {
    case ID_ACCOUNT_SETTINGS:
        ShowNodeList();
        return true;
    case ID_TVN_REFRESH:
        onRefresh();
        return true;
    case ID_TVN_SYNC_FINISHED: {
        const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
        CTvnSyncManager* sync = m_app.GetSyncManager();
        // Listed again only when the open folder lies inside the node's synchronised folder;
        // elsewhere the finished run changed nothing on show. The command counts as handled either
        // way and does not reach the application.
        if (m_activeView == m_folderView && node && sync &&
            sync->IsWithinRemoteSyncFolder(node.get(), m_folderView->GetCurrentPath()))
            onRefresh();
        return true;
    }
    case ID_ABOUT:
        ShowAbout();
        return true;
    default:
        return onBarCommand(id);
    }
}

void CTvnShellFrame::onRefresh()
{
    // A refresh during a rename would take the item away from under its edit field, so it is
    // dropped, not postponed.
    if (!m_activeView || !m_activeView->IsNotRenaming())
        return;
    if (m_activeView == m_nodeView) {
        ShowNodeList();
        return;
    }
    if (m_activeView == m_folderView && !m_node.IsTvnNodeNull()) {
        StopActivityIndicator();
        ListCurrentFolder();
        // The address is read back from the view, so the bar names the folder the view reports
        // even when the listing failed.
        SetAddress(m_folderView->GetCurrentPath(), false);
    }
    if (m_activeView == m_trashView && !m_node.IsTvnNodeNull())
        ShowNodeTrash(GetCurrentNodeTitle());
}

void CTvnShellFrame::OnViewModeChanged(int)
{
    for (QMenu* menu : m_menus)
        updateMenu(menu);
    UpdateThumbnailSliderState();
}

// Goes through the event queue and returns as a command, so the refresh starts after the caller
// has finished. ListCurrentFolder() relies on this: a direct call would start a listing from
// within a listing.
void CTvnShellFrame::PostRefresh()
{
    m_self.postCommand(ID_TVN_REFRESH);
}

// Ends in closeForGood(), so the frame goes without the decisions and questions of onClose().
void CTvnShellFrame::PostCloseFrame()
{
    m_self.post(platform::WindowMessage(WM_TVN_CLOSE_FRAME));
}

bool CTvnShellFrame::IsAppCommandEnabled(int id)
{
    return AppAllows(m_app, id);
}

void CTvnShellFrame::MakeMainFrame()
{
    m_app.Frames().SetMainFrame(this);
}

void CTvnShellFrame::PostAppCommand(int id)
{
    m_app.PostAppCommand(id);
}

void CTvnShellFrame::OpenNewFolder(const QString& title, const QString& path)
{
    m_app.OpenNewFolder(title, path);
}

void CTvnShellFrame::OnReLoginCancelled()
{
    // As the user's close: the only frame hides on the node list.
    onClose();
}

bool CTvnShellFrame::ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login)
{
    const bool changed = m_nodeView->ChangeNodeLogin(node, login);
    if (changed && node && m_node.GetTvnNode() == node)
        setCurrentNode(node); // the title may have followed the login
    return changed;
}

// Puts a newly added account under the care of the sync manager; without a node, or before that
// manager has started, nothing happens.
void CTvnShellFrame::OnAccountNodeAdded(const std::shared_ptr<CTvnNode>& node)
{
    CTvnSyncManager* sync = m_app.GetSyncManager();
    if (!node || !sync || !sync->IsManagerStarted())
        return;
    sync->AddTvnNotifyMonitor(node.get(), false);
    sync->GetLocalSyncRoot(node.get(), true);
    sync->AddSyncRootMonitor(node.get(), false);
}

// ---- batches and application state ----

void CTvnShellFrame::OnBatchStarted()
{
    ++m_batchCount;
    m_app.RegisterActiveTransferWindow(this);
}

// A null manager is allowed: the count is lowered and the frame unregistered all the same, and
// only the return to the pool is left out.
void CTvnShellFrame::OnBatchFinished(CTvnComnManager* manager)
{
    LowerRunningBatchCount();
    m_app.UnregisterActiveTransferWindow(this);
    if (manager)
        ReturnTvnComnManagerToIdlePool(manager);
}

CTvnSyncManager* CTvnShellFrame::GetSyncManager()
{
    return m_app.GetSyncManager();
}

bool CTvnShellFrame::StartNodeSync(const std::shared_ptr<CTvnNode>& node, const QString& subPath)
{
    return node && m_app.StartNodeSync(*node, subPath);
}

void CTvnShellFrame::PostStartSync(const QString& title, const QString& folder)
{
    // Without a control window the request is not posted.
    if (QObject* control = m_app.GetControlWindow())
        platform::WindowHandle(control).post(
            platform::WindowMessage::withValue(WM_TVN_START_SYNC, StartSyncRequest{title, folder}));
}

void CTvnShellFrame::RaiseRunningBatchCount()
{
    ++m_batchCount;
}

void CTvnShellFrame::LowerRunningBatchCount()
{
    int count = m_batchCount.load();
    // Lowers the count but never below zero, also when several threads do so at once. With a count
    // of 1 and two callers, one swaps 1 for 0; the exchange of the other fails, loads 0 into count
    // and ends the loop.
    while (count > 0 && !m_batchCount.compare_exchange_weak(count, count - 1)) {
    }
}

namespace {
// One value shared by all frames, telling whose items the clipboard transfer holds. The QPointer
// turns null by itself when that frame is deleted.
QPointer<QObject>& transferSourceFrame()
{
    static QPointer<QObject> frame;
    return frame;
}
} // namespace

void CTvnShellFrame::SetTransferSourceFrame(QObject* frame)
{
    transferSourceFrame() = frame;
}

QObject* CTvnShellFrame::GetTransferSourceFrame()
{
    return transferSourceFrame().data();
}

bool CTvnShellFrame::IsTransferInProgress()
{
    return m_app.IsTransferInProgress();
}

bool CTvnShellFrame::IsSyncInProgress()
{
    return m_app.IsSyncInProgress();
}

int CTvnShellFrame::GetTopLevelFrameCount()
{
    return m_app.Frames().GetTopLevelFrameCount();
}

bool CTvnShellFrame::IsSingleVisibleFrame()
{
    return m_app.Frames().IsSingleVisibleFrame();
}

int CTvnShellFrame::Ask(int textId, const QString& text, AskButtons buttons, AskIcon icon)
{
    // A hook, when set, gives the answer in place of the message box; the buttons and the icon are
    // not passed to it.
    if (m_askHook)
        return m_askHook(textId, text);
    // Any button set not named in the switch gets a single Ok button.
    QMessageBox::StandardButtons standard = QMessageBox::Ok;
    switch (buttons) {
    case YesNo:
        standard = QMessageBox::Yes | QMessageBox::No;
        break;
    case YesNoCancel:
        standard = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        break;
    case OkCancel:
        standard = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    default:
        break;
    }
    const QMessageBox::Icon boxIcon = icon == AskIcon::Information  ? QMessageBox::Information
                                      : icon == AskIcon::Question   ? QMessageBox::Question
                                      : icon == AskIcon::Error      ? QMessageBox::Critical
                                                                     : QMessageBox::Warning;
    // The frame may be hidden while its batches go on, so it is brought back first; the box would
    // otherwise hang on an invisible window.
    if (isHidden())
        ShowFrame(true);
    QMessageBox box(boxIcon, productName(), text, standard, this);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return AnswerYes;
    case QMessageBox::No:
        return AnswerNo;
    case QMessageBox::Cancel:
        return AnswerCancel;
    // A box with only the Ok button ends here however it is closed, since Qt treats a single
    // button as the Escape button too.
    default:
        return AnswerOk;
    }
}

// ---- bars ----

void CTvnShellFrame::SetStatusBarText(int pane, const QString& text)
{
    if (pane >= 0 && pane < 2)
        m_panes[pane]->setText(text);
}

// Starts only the delay; the indicator itself appears when the timer fires, so a listing that ends
// within INDICATOR_DELAY_MS shows none. Calling again while it is still hidden starts the delay
// anew.
void CTvnShellFrame::StartActivityIndicator()
{
    if (m_indicator && m_indicator->isHidden()) {
        m_indicator->SetActivityIndicatorText(2078);
        m_indicatorTimer.start();
    }
}

void CTvnShellFrame::StopActivityIndicator()
{
    // The timer is stopped even when the indicator is still hidden, or a pending shot would bring
    // it up after the work has ended.
    m_indicatorTimer.stop();
    if (m_indicator)
        m_indicator->hide();
}

void CTvnShellFrame::OnActivityIndicatorWindowShown(const QRect&)
{
    GetTvnComnManagerPool()->CoverWithVisibleProgressWindows(m_indicator);
    if (m_indicatorOwner)
        m_indicatorOwner->activateWindow();
}

void CTvnShellFrame::resizeEvent(QResizeEvent* event)
{
    CTvnComnManagerFrame::resizeEvent(event);
    // The overlay is in no layout and has to be centred by hand. A hidden one can wait, as it is
    // centred each time it is shown.
    if (m_indicator && m_indicator->isVisible())
        m_indicator->CenterWindow(this);
}

void CTvnShellFrame::changeEvent(QEvent* event)
{
    // The event comes when activation is lost as well as gained; the second test keeps only the
    // gain, so the window used last is the main frame.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        MakeMainFrame();
    CTvnComnManagerFrame::changeEvent(event);
}

// ---- closing ----

bool CTvnShellFrame::ConfirmExit()
{
    CTvnFileMonitorManager* monitors = m_app.GetFileMonitorManager();
    // Nothing is asked when the exit was confirmed already or no file is being monitored. With a
    // confirmation already open, true lets onClose() go on to the step that ends that dialog with
    // result 8.
    if (m_app.IsExitConfirmed() || !monitors || monitors->GetFileMonitorCount() == 0 || m_confirmExit)
        return true;
    QPointer<CDlgConfirmExit> dialog = new CDlgConfirmExit(this);
    m_confirmExit = dialog.data();
    dialog->SetMonitors(*monitors);
    const int result = dialog->exec();
    delete dialog.data();
    // Result 8 comes from a close ordered by the program: the frame is then closed by a posted
    // message, while the false returned below ends the onClose() that opened the dialog.
    if (result == 8)
        PostCloseFrame();
    return result == CDlgModalNativeDialog::IDOK;
}

void CTvnShellFrame::cancelListing()
{
    // The folder view has its own way to give up a navigation; for the other views the listing is
    // aborted directly.
    if (m_activeView == m_folderView)
        m_folderView->CancelNavigation();
    else
        AbortListing();
}

void CTvnShellFrame::keyPressEvent(QKeyEvent* event)
{
    // Escape anywhere in the window ends a listing that keeps it waiting.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_activeView &&
        m_activeView->IsNavigating()) {
        cancelListing();
        return;
    }
    CTvnComnManagerFrame::keyPressEvent(event);
}

void CTvnShellFrame::closeDialogs(int result)
{
    const QList<QDialog*> dialogs = findChildren<QDialog*>();
    for (const QPointer<QDialog> dialog : dialogs) {
        if (!dialog || !dialog->isVisible())
            continue;
        platform::MessageEvent close(platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, quintptr(result)));
        // Sent and not posted, so a dialog has handled the message before the next one gets its
        // turn.
        QCoreApplication::sendEvent(dialog.data(), &close);
    }
}

void CTvnShellFrame::closeEvent(QCloseEvent* event)
{
    // The window's close box: the frame decides, and closes itself when it may.
    event->ignore();
    // Once closeForGood() has run, a late close event must not start the decision again.
    if (!m_closing)
        onClose();
}

// Carries out what DecideClose() chose. Only Close and an accepted Confirm go past the switch; the
// other steps leave the frame in existence, hidden or with its progress windows in front.
void CTvnShellFrame::onClose()
{
    logInfo("OnClose");
    // Counted once at the start and used again further down, where synchronisation and the
    // clipboard transfer end along with the last frame.
    const bool only = m_app.Frames().GetTopLevelFrameCount() == 1;
    switch (DecideClose(only, m_app.IsExiting(), m_batchCount.load(), m_app.IsTransferInProgress(),
                        m_app.HasNotificationIcon())) {
    case CloseStep::HideOnNodeList:
        CloseAllPropertyDialogs();
        // The switch to the node list waits until this method has returned. The frame is hidden by
        // then, so ShowNodeList() does not offer a first account.
        m_self.postCommand(ID_ACCOUNT_SETTINGS);
        hide();
        return;
    case CloseStep::ExitApplication:
        // The frame stays open for now; once the application reports that it is exiting,
        // DecideClose() gives this frame a different answer.
        m_app.PostAppCommand(ID_EXIT_APPLICATION);
        return;
    case CloseStep::RaiseProgress:
        GetTvnComnManagerPool()->FocusVisibleProgressWindows();
        return;
    case CloseStep::Refuse:
        return;
    case CloseStep::Confirm:
        if (!ConfirmExit())
            return;
        break;
    case CloseStep::Close:
        break;
    }
    AbortListing();
    if (only) {
        if (CTvnSyncManager* sync = m_app.GetSyncManager())
            sync->StopSync();
    }
    const bool viewMayClose = m_activeView->CanCloseView();
    // An open About box or exit confirmation is told to end (the view has told its
    // own dialogs); their result 8 closes the frame, and its other dialogs end then.
    if (!viewMayClose || m_confirmExit || m_about) {
        for (QDialog* modal : {m_confirmExit.data(), m_about.data()})
            if (modal)
                platform::postMessage(modal, platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8));
        return;
    }
    // The frame's dialogs end first; the clipboard transfer of the last frame, or
    // of this frame's own items, ends with it.
    closeDialogs(3);
    // Lets the events that the ending dialogs have queued run while the frame and its views are
    // still whole.
    QCoreApplication::processEvents();
    if (only || GetTransferSourceFrame() == this) {
        m_folderView->ClearClipboardTransfer();
        SetTransferSourceFrame(nullptr);
    }
    closeForGood();
}

// The end of every accepted close, reached from onClose() or from a posted WM_TVN_CLOSE_FRAME. It
// asks nothing, so whoever calls it must have settled all questions before.
void CTvnShellFrame::closeForGood()
{
    // The engine reports to no one any more and drops what it was fetching.
    m_thumbs.SetCallback(nullptr);
    m_thumbs.AbortActive();
    CloseAllPropertyDialogs();
    m_app.Frames().OnTopLevelFrameClose(this);
    m_closing = true;
    hide();
    // Callers up the stack may still hold this frame (nested event loops): it goes
    // once they have returned, and leaves the frame list at once.
    m_app.Frames().RemoveTopLevelFrame(this);
    // If the frame is closed while ShowNodeTrash() waits in runNested(), the count is 1: only the
    // flag is set here, and runNested() schedules the deletion when its call returns.
    if (m_nestedCalls > 0)
        m_deletePending = true;
    else
        deleteLater();
}

// Receives what was posted or sent to the frame. A close command goes through onClose() with its
// decisions, other commands through RunCommand() like a menu choice; events that are neither
// commands nor known messages go on to the base class.
bool CTvnShellFrame::event(QEvent* event)
{
    if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
        if (command->isClose())
            onClose();
        else
            RunCommand(command->id());
        return true;
    }
    if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
        const uint type = message->message().message;
        if (type == WM_TVN_COPYHOOK_TRANSFER || type == WM_TVN_COPYHOOK_DELETE) {
            // Only while the folder view is there; the record says what to do.
            if (m_folderView)
                type == WM_TVN_COPYHOOK_TRANSFER ? void(m_folderView->TransferFilesTvnToWin())
                                                 : m_folderView->DeleteCopyHookSources();
            return true;
        }
        if (type == WM_TVN_PROPERTY_DIALOG_CLOSED) {
            if (const QString* key = message->message().value<QString>())
                onPropertyDialogClosed(*key);
            return true;
        }
        if (type == WM_TVN_FILESEARCH_START || type == WM_TVN_FILESEARCH_FINISH) {
            // One search at a time: the box waits for the running one.
            m_searchRunning = type == WM_TVN_FILESEARCH_START;
            updateBarStates();
            return true;
        }
        if (type == WM_TVN_CLOSE_FRAME || type == WM_TVN_NODE_ONLINE_STATUS || type == WM_TVN_NODE_STORAGE_SIZE ||
            type == WM_TVN_OEM_INFO) {
            onMessage(message->message());
            return true;
        }
    }
    return CTvnComnManagerFrame::event(event);
}

void CTvnShellFrame::onMessage(const platform::WindowMessage& message)
{
    switch (message.message) {
    case WM_TVN_CLOSE_FRAME:
        closeForGood();
        return;
    case WM_TVN_NODE_ONLINE_STATUS:
        // Dropped while another view is shown: ShowNodeList() asks the application for the online
        // states again when the list returns.
        if (const auto* status = message.value<NodeOnlineStatus>(); status && m_activeView == m_nodeView)
            m_nodeView->SetNodeOnlineStatus(status->title, status->state);
        return;
    case WM_TVN_OEM_INFO:
        // An open node dialog shows or hides its reset-password link.
        if (const auto* info = message.value<CTvnDiskOemInfo>()) {
            // The settings may be missing; the help menu and an open node dialog are brought up to
            // date regardless.
            if (CTvnShellSettings* settings = m_app.GetShellSettings())
                settings->SetDiskOemInfo(info);
            UpdateHelpMenu();
            m_nodeView->OnOemInfoChanged(*info);
        }
        return;
    case WM_TVN_NODE_STORAGE_SIZE: {
        const auto* size = message.value<NodeStorageSize>();
        if (!size || size->title.isEmpty())
            return;
        const std::shared_ptr<CTvnNode> current = m_node.GetTvnNode();
        // The open node is preferred to the one in the list, because the list may hold another
        // object with the same title after a reload and the space bar shows the figures of the
        // open one.
        std::shared_ptr<CTvnNode> node = current && current->GetTitle() == size->title ? current : nullptr;
        if (!node && m_app.GetNodeList())
            node = m_app.GetNodeList()->LookupNode(size->title);
        if (!node)
            return;
        // The figures are stored before the row is updated, since StorageText() reads them from
        // the node.
        node->SetStorageSizeMax(size->storage.m_maxSize);
        node->SetStorageSizeUsed(size->storage.m_usedSize);
        node->SetStorageReported(true);
        // The node list shows the figures of its rows at once.
        if (const int row = m_nodeView->FindExactLabel(node->GetTitle()); row >= 0)
            m_nodeView->SetItemText(row, CTvnShellViewNode::COL_STORAGE, CTvnShellViewNode::StorageText(*node));
        // Compares objects, not titles: the bar changes only when the open node itself received
        // the figures.
        if (node == current)
            UpdateUsedSpaceBar();
        return;
    }
    default:
        return;
    }
}

// ---- the factory ----

CTvnShellFrameFactory::CTvnShellFrameFactory(ITvnShellFrameApp& app) : m_app(app)
{
    // Done before the first frame exists, because a frame fetches its menu icons while it is being
    // constructed.
    ExplorerIcons::UseDesktopTheme();
}

CTvnShellFrame* CTvnShellFrameFactory::CreateFrame()
{
    auto* frame = new CTvnShellFrame(m_app);
    // The node list is filled while the window is still hidden, so ShowNodeList() does not ask a
    // new user for an account at this point.
    frame->ShowNodeList();
    frame->ShowFrame(true);
    return frame;
}

// The frame passed in is not used; the new one takes nothing over from it.
ITvnShellFrame* CTvnShellFrameFactory::CreateShellFrame(ITvnShellFrame*)
{
    // The application shows the node list or a folder in it next.
    auto* frame = new CTvnShellFrame(m_app);
    frame->ShowFrame(true);
    return frame;
}
