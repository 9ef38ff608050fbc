// The explorer frame's bars: the upper tool bar of the node's kind, the main band
// (address bar, reload button, search box), the lower tool bar, the
// thumbnail-size slider, the used-space bar, the Help menu's service items, and
// what their commands and typed addresses open.
#include "app/explorer/TvnShellFrame.h"

#include "app/application/AppMessages.h"
#include "app/dialogs/DlgUsedDiskSpace.h"
#include "app/explorer/AddressBar.h"
#include "app/explorer/ExplorerIcons.h"
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/explorer/TvnShellViewNode.h"
#include "app/explorer/TvnShellViewTrash.h"
#include "app/res/AppStrings.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/res/CoreStrings.h"
#include "core/windows/StatusBarEx.h"
#include "platform/Shell.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>


namespace {

using namespace ExplorerCommand;

// A tool-bar button: its command and the program string of its label or tooltip;
// id 0 is a separator.
struct BarButton {
    // The id is also stored as the action's data, and updateBarStates() and the View set-up in
    // createBars() read it back to find out which command a button stands for.
    int id;
    // One string serves as both label and tooltip; for a separator it is not read.
    int textId;
};

constexpr BarButton kDeviceButtons[] = {{BAR_UP_DEVICE, 1220}, {0, 0}, {BAR_MYSTORAGE, 1221}, {BAR_PUBLIC_HTML, 1222}};
constexpr BarButton kDiskButtons[] = {{BAR_UP_DISK, 1200},          {0, 0},
                                      {BAR_SYNCHRONIZE, 1201},      {BAR_NODE_PROPERTIES, 1203},
                                      {0, 0},                       {BAR_ACCESS_TICKETS, 1204},
                                      {BAR_OPERATION_HISTORY, 1205}, {BAR_BACKUP_TOOL, 1212},
                                      {0, 0},                       {BAR_TRASH, 1210}};
constexpr BarButton kTicketButtons[] = {{BAR_UP_TICKET, 1250}, {0, 0}};
constexpr BarButton kLowerButtons[] = {{BAR_NEW_TEXT_FILE, 1235}, {BAR_NEW_FOLDER, 1236}, {BAR_VIEW, 1237}};

constexpr int kUpperIconSize = 40;
constexpr int kLowerIconSize = 20;

// The application command a tool-bar button posts (its tool window), or 0.
int postedAppCommand(int id)
{
    // Both barCommandState() and onBarCommand() ask here, so a button that opens a tool window is
    // enabled and posted under the same application command. A further such button needs a case in
    // this switch, not one in each of them.
    switch (id) {
    case BAR_ACCESS_TICKETS:
        return ID_ACCESS_TICKET_LIST;
    case BAR_OPERATION_HISTORY:
        return ID_OPERATION_HISTORY;
    case BAR_BACKUP_TOOL:
        return ID_BACKUP_TOOL;
    // The callers test the result in an if, so 0 has to stay free as the answer for "not a posted
    // command".
    default:
        return 0;
    }
}

// Doubles each ampersand in a copy of the text: "R&D" becomes "R&&D", which a Qt menu draws as
// "R&D" again instead of underlining the D.
QString menuText(const QString& text)
{
    // A service's link title is shown as it stands, never read as a mnemonic.
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A tool bar of `buttons` whose commands go to the frame; its actions join `actions`.
template <std::size_t N>
QToolBar* makeToolBar(CTvnShellFrame* frame, const QString& name, const BarButton (&buttons)[N],
                      Qt::ToolButtonStyle style, int iconSize, std::vector<QAction*>& actions)
{
    // The frame is the parent and so owns the bar; the bar owns the actions it adds, and the
    // pointers collected in the vector own nothing.
    auto* bar = new QToolBar(frame);
    bar->setObjectName(name);
    bar->setMovable(false);
    bar->setFloatable(false);
    // With this policy a right click is not passed on to the parent, so the main window's own menu
    // for switching tool bars on and off does not open over the bar.
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setIconSize(QSize(iconSize, iconSize));
    bar->setToolButtonStyle(style);
    for (const BarButton& button : buttons) {
        if (!button.id) {
            bar->addSeparator();
            continue;
        }
        const QString text = AppStrings::text(button.textId);
        QAction* action = bar->addAction(ExplorerIcons::Command(button.id), text);
        action->setData(button.id);
        action->setToolTip(text);
        const int id = button.id;
        // Buttons go through RunCommand() like other commands of the frame. The id is captured by
        // value, and the frame is the context object, so the connection ends with it.
        QObject::connect(action, &QAction::triggered, frame, [frame, id] { frame->RunCommand(id); });
        actions.push_back(action);
    }
    // The bar stays hidden until ShowToolBars() shows it. That explicit hide is also what makes
    // isHidden() true there the first time, so the used-space bar gets its figures before it is
    // first seen.
    bar->hide();
    return bar;
}

} // namespace

// ---- creation ----

void CTvnShellFrame::createBars()
{
    // Upper bars: one row, only the node kind's one visible.
    m_upperBars[0] = makeToolBar(this, QStringLiteral("deviceToolBar"), kDeviceButtons, Qt::ToolButtonIconOnly,
                                 kUpperIconSize, m_barActions);
    // The position in the array is fixed: ToolBar() maps Device to 0, Disk to 1 and Ticket to 2,
    // so the two places must change together.
    m_upperBars[1] = makeToolBar(this, QStringLiteral("diskToolBar"), kDiskButtons, Qt::ToolButtonTextUnderIcon,
                                 kUpperIconSize, m_barActions);
    m_upperBars[2] = makeToolBar(this, QStringLiteral("ticketToolBar"), kTicketButtons, Qt::ToolButtonIconOnly,
                                 kUpperIconSize, m_barActions);
    // The online disk's bar ends with its used-space bar at the right.
    auto* spacer = new QWidget(m_upperBars[1]);
    // The empty widget expands into all the free width and so pushes what follows it to the right
    // edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_upperBars[1]->addWidget(spacer);
    m_usedSpace = new CDlgUsedDiskSpace(m_upperBars[1]);
    m_usedSpace->setObjectName(QStringLiteral("usedSpaceBar"));
    m_upperBars[1]->addWidget(m_usedSpace);
    for (QToolBar* bar : m_upperBars)
        addToolBar(Qt::TopToolBarArea, bar);
    // The break starts a new row. With the one after the main band it gives three rows: upper
    // bars, main band, lower bar.
    addToolBarBreak(Qt::TopToolBarArea);

    // The main band: address bar, reload button, search box.
    m_mainBand = new QToolBar(this);
    m_mainBand->setObjectName(QStringLiteral("mainBand"));
    m_mainBand->setMovable(false);
    m_mainBand->setFloatable(false);
    m_mainBand->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* location = new QLabel(AppStrings::text(850), m_mainBand);
    location->setContentsMargins(4, 0, 4, 0);
    m_mainBand->addWidget(location);
    m_addressBar = new CAddressBar(m_mainBand);
    location->setBuddy(m_addressBar);
    m_mainBand->addWidget(m_addressBar);
    connect(m_addressBar, &CAddressBar::entryPicked, this, &CTvnShellFrame::OnAddressPicked);
    connect(m_addressBar, &CAddressBar::addressTyped, this, &CTvnShellFrame::NavigateToAddress);
    // This action is not added to m_barActions, so updateBarStates() leaves its enabled state
    // alone; only its tooltip changes, in SetReloadButtonState().
    m_reload = m_mainBand->addAction(ExplorerIcons::Command(RELOAD), AppStrings::text(853));
    m_reload->setData(RELOAD);
    connect(m_reload, &QAction::triggered, this, [this] { RunCommand(RELOAD); });
    auto* search = new QLabel(AppStrings::text(852), m_mainBand);
    search->setContentsMargins(8, 0, 4, 0);
    m_mainBand->addWidget(search);
    m_searchBox = new QLineEdit(m_mainBand);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->addAction(ExplorerIcons::Program(254), QLineEdit::LeadingPosition);
    m_searchBox->setClearButtonEnabled(true);
    m_searchBox->setFixedWidth(200);
    search->setBuddy(m_searchBox);
    m_mainBand->addWidget(m_searchBox);
    connect(m_searchBox, &QLineEdit::returnPressed, this, &CTvnShellFrame::onSearchEnter);
    addToolBar(Qt::TopToolBarArea, m_mainBand);
    addToolBarBreak(Qt::TopToolBarArea);

    // The lower bar: new text file, new folder, and the View drop-down.
    m_lowerBar = makeToolBar(this, QStringLiteral("lowerToolBar"), kLowerButtons, Qt::ToolButtonTextBesideIcon,
                             kLowerIconSize, m_barActions);
    m_viewMenu = new QMenu(this);
    m_viewMenu->setObjectName(QStringLiteral("viewDropDown"));
    // The drop-down takes its entries from the View popup of the background menu, so a mode added
    // there turns up here as well without a second list to maintain.
    const ExplorerMenus::MenuEntry& viewPopup = ExplorerMenus::BackgroundMenu().items[ExplorerMenus::POS_BGD_VIEW_POPUP];
    for (const ExplorerMenus::MenuEntry& entry : viewPopup.popup) {
        QAction* action = m_viewMenu->addAction(ExplorerIcons::Command(entry.id), AppStrings::text(entry.textId));
        action->setData(entry.id);
        action->setCheckable(true);
        const int id = entry.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    // The check marks are worked out afresh each time the menu opens. Clicking a checkable action
    // toggles its mark, and the mode can change by other ways, so a mark kept between openings
    // could not be relied on. Without an active view no entry is checked.
    connect(m_viewMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* action : m_viewMenu->actions())
            action->setChecked(m_activeView &&
                               CTvnShellView::ModeOfCommand(action->data().toInt()) == m_activeView->GetViewMode());
    });
    // makeToolBar() hands back only the bar, so the View button is found again by the id in its
    // action's data.
    for (QAction* action : m_lowerBar->actions()) {
        if (action->data().toInt() != BAR_VIEW)
            continue;
        action->setMenu(m_viewMenu);
        // InstantPopup opens the menu on a plain click on the button, which is why BAR_VIEW has
        // nothing to do in onBarCommand().
        if (auto* button = qobject_cast<QToolButton*>(m_lowerBar->widgetForAction(action)))
            button->setPopupMode(QToolButton::InstantPopup);
    }
    addToolBar(Qt::TopToolBarArea, m_lowerBar);

    // The thumbnail-size slider at the status bar's right end.
    m_slider = new QSlider(Qt::Horizontal, m_statusBar);
    m_slider->setObjectName(QStringLiteral("thumbnailSlider"));
    m_slider->setRange(FrameBars::SLIDER_MIN, FrameBars::SLIDER_MAX);
    // Range and start value are set before valueChanged is connected below, so setting up the
    // slider does not reach onSliderMoved().
    m_slider->setValue(FrameBars::SLIDER_MIN);
    m_slider->setPageStep(1);
    m_slider->setFixedWidth(100);
    m_statusBar->addPermanentWidget(m_slider);
    m_slider->hide();
    connect(m_slider, &QSlider::valueChanged, this, &CTvnShellFrame::onSliderMoved);

    // Keys people know from file managers: the address with Ctrl+L and F6, one
    // level up with Alt+Up, and BackSpace while the list has the focus (an edit
    // field keeps its BackSpace).
    for (const QKeySequence& key : {QKeySequence(Qt::CTRL | Qt::Key_L), QKeySequence(Qt::Key_F6)})
        connect(new QShortcut(key, this), &QShortcut::activated, this, &CTvnShellFrame::FocusAddressBar);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Up), this), &QShortcut::activated, this,
            &CTvnShellFrame::GoUp);
    auto* back = new QShortcut(QKeySequence(Qt::Key_Backspace), m_stack);
    // The shortcut works only while the focus is in m_stack or a widget inside it. The default
    // window-wide context would take the key from the address bar and the search box, which sit in
    // the main band outside the stack.
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, &CTvnShellFrame::GoUp);
}

QToolBar* CTvnShellFrame::ToolBar(FrameBars::UpperBar bar) const
{
    // Maps the kind to its place in m_upperBars as filled by createBars(). Any other kind gives
    // null, so a caller that passes a kind it has not limited to these three must check the
    // result.
    switch (bar) {
    case FrameBars::UpperBar::Device:
        return m_upperBars[0];
    case FrameBars::UpperBar::Disk:
        return m_upperBars[1];
    case FrameBars::UpperBar::Ticket:
        return m_upperBars[2];
    default:
        return nullptr;
    }
}

// ---- states ----

void CTvnShellFrame::fillAddressBar(const QString& path, bool trash)
{
    if (!m_addressBar)
        return;
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    if (CTvnNodeList* list = m_app.GetNodeList())
        for (const auto& entry : list->GetNodes())
            nodes.push_back(entry.second);
    // The sync manager may be absent, and so may the node; the test below then answers false for
    // every folder. It captures local variables by reference and must not be kept beyond this
    // call.
    CTvnSyncManager* sync = m_app.GetSyncManager();
    const auto isSyncFolder = [&](const QString& folder) {
        return sync && node && sync->IsRemoteSyncFolder(node.get(), folder, QString());
    };
    m_addressBar->FillAddress(AddressBar::Entries(node.get(), nodes, path, trash, isSyncFolder));
}

void CTvnShellFrame::ShowToolBars(bool show)
{
    // Hiding needs no node, so it comes before the node check. Showing without a node leaves the
    // bars as they are.
    if (!show) {
        for (QToolBar* bar : m_upperBars)
            bar->hide();
        m_lowerBar->hide();
        return;
    }
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    if (!node)
        return;
    const FrameBars::UpperBar which = FrameBars::UpperBarFor(node.get());
    // Goes through all three kinds so that the bars of the other two are hidden in the same pass,
    // which keeps at most one upper bar visible in the shared row.
    for (FrameBars::UpperBar kind : {FrameBars::UpperBar::Device, FrameBars::UpperBar::Disk, FrameBars::UpperBar::Ticket}) {
        QToolBar* bar = ToolBar(kind);
        if (kind != which) {
            bar->hide();
            continue;
        }
        // The figures are read only when the disk bar changes from hidden to shown. Further calls
        // while it stays shown leave them alone, and UpdateUsedSpaceBar() is the way to refresh
        // them then.
        if (kind == FrameBars::UpperBar::Disk && bar->isHidden())
            UpdateUsedSpaceBar();
        bar->show();
    }
    m_lowerBar->show();
    updateBarStates();
}

void CTvnShellFrame::UpdateUsedSpaceBar()
{
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    // Callers need not check the node's kind: without a node, or with one that has another upper
    // bar, nothing changes.
    if (!node || FrameBars::UpperBarFor(node.get()) != FrameBars::UpperBar::Disk || !m_usedSpace)
        return;
    m_usedSpace->SetDiskSpace(node->GetStorageSizeUsed(), node->GetStorageSizeMax());
}

void CTvnShellFrame::SetReloadButtonState(bool unlisted)
{
    // The state is recorded before the button is checked, so it is kept even while there is no
    // button yet.
    m_reloadUnlisted = unlisted;
    if (!m_reload)
        return;
    const bool listView = m_activeView == m_folderView || m_activeView == trashView();
    // A listed view gets string 854. An unlisted one gets 855 if it is the folder or trash view,
    // else 853, the text the button was created with.
    m_reload->setToolTip(AppStrings::text(!unlisted ? 854 : listView ? 855 : 853));
    updateBarStates();
}

void CTvnShellFrame::updateBarStates()
{
    // createBars() makes the search box after the upper bars, so its absence stands for bars that
    // are not built yet.
    if (!m_searchBox)
        return;
    // Each button's state is asked for under the id stored in its action, so a button added to one
    // of the tables is covered without a change here.
    for (QAction* action : m_barActions)
        action->setEnabled(UpdateCommandState(action->data().toInt()).enabled);
    // The box is locked while a search runs and when the application does not allow finding files;
    // onSearchEnter() checks this state again before it starts a search.
    m_searchBox->setEnabled(!m_searchRunning && ShellFrame::AppAllows(m_app, ID_FIND_FILES));
}

CommandState CTvnShellFrame::barCommandState(int id) const
{
    CommandState state;
    // Commands are enabled unless a case below says otherwise, so going up, reloading or opening a
    // special folder is never greyed out by this method.
    state.enabled = true;
    switch (id) {
    case BAR_NEW_TEXT_FILE:
    case BAR_NEW_FOLDER:
        // The folder view's rule for a new folder; nothing to create elsewhere.
        state.enabled = false;
        if (m_activeView == m_folderView)
            m_folderView->UpdateCommand(NEW_FOLDER, state);
        return state;
    default:
        // A tool-window button follows the application's rule for the command it would post, not
        // for its own id.
        if (const int app = postedAppCommand(id))
            state.enabled = ShellFrame::AppAllows(m_app, app);
        return state;
    }
}

bool CTvnShellFrame::IsBarCommand(int id)
{
    // The ranges rest on the numeric order of the ids. An id placed between two ends counts as a
    // bar command at once, while one outside them has to be added here or onBarCommand() will
    // refuse it.
    return id == RELOAD || (id >= BAR_SYNCHRONIZE && id <= BAR_BACKUP_TOOL) ||
           (id >= BAR_UP_DEVICE && id <= BAR_PUBLIC_HTML) || id == BAR_UP_TICKET ||
           (id >= BAR_NEW_TEXT_FILE && id <= BAR_VIEW);
}

// ---- commands ----

bool CTvnShellFrame::onBarCommand(int id)
{
    // False means the id does not belong to the bars and the caller may look elsewhere. True means
    // it was dealt with, even if it was disabled or had nothing to act on.
    if (!IsBarCommand(id))
        return false;
    // The state is worked out again at the moment of running, so an id that arrives while its
    // command is not allowed is swallowed without effect.
    if (!barCommandState(id).enabled)
        return true;
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    switch (id) {
    case RELOAD:
        onRefresh();
        return true;
    case BAR_UP_DEVICE:
    case BAR_UP_DISK:
    case BAR_UP_TICKET:
        GoUp();
        return true;
    case BAR_MYSTORAGE:
        OpenSpecialFolder(QStringLiteral("/MyStorage/"));
        return true;
    case BAR_PUBLIC_HTML:
        OpenSpecialFolder(QStringLiteral("/public_html/"));
        return true;
    case BAR_DOCUMENTS:
        OpenSpecialFolder(QStringLiteral("/Documents/"));
        return true;
    case BAR_MOVIES:
        OpenSpecialFolder(QStringLiteral("/Movies/"));
        return true;
    case BAR_MUSIC:
        OpenSpecialFolder(QStringLiteral("/Music/"));
        return true;
    case BAR_PHOTOS:
        OpenSpecialFolder(QStringLiteral("/Photos/"));
        return true;
    case BAR_SYNCHRONIZE:
        if (node)
            m_app.StartNodeSync(*node, QString());
        return true;
    case BAR_OPEN_LOCAL_SYNC_FOLDER:
        openLocalSyncFolder();
        return true;
    case BAR_TRASH:
        openTrash();
        return true;
    case BAR_NEW_TEXT_FILE:
    case BAR_NEW_FOLDER:
        // The bar has ids of its own, which are translated here into those the folder view
        // understands.
        if (m_activeView == m_folderView)
            m_folderView->OnCommand(id == BAR_NEW_FOLDER ? NEW_FOLDER : NEW_TEXT_FILE);
        return true;
    case BAR_NODE_PROPERTIES:
        ShowPropertyDialog(QString(), nullptr, nullptr, 0);
        return true;
    case BAR_VIEW:
        return true;
    default:
        // An id inside the ranges of IsBarCommand() that has neither a case above nor a posted
        // command ends here and does nothing.
        if (const int app = postedAppCommand(id))
            m_app.PostAppCommand(app);
        return true;
    }
}

void CTvnShellFrame::openLocalSyncFolder()
{
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    CTvnSyncManager* sync = m_app.GetSyncManager();
    if (!node || !sync)
        return;
    QString folder = sync->GetLocalSyncRoot(node.get(), false);
    // A root that is recorded but no longer exists on disk is treated like none at all: the user
    // is asked before anything is set up.
    if (folder.isEmpty() || !QDir(folder).exists()) {
        if (Ask(2109, CoreStrings::text(2109), YesNo, AskIcon::Exclamation) != AnswerYes)
            return;
        // The second call passes true only after the user has answered Yes. If it still yields no
        // folder, the method ends without starting synchronization or opening anything.
        folder = sync->GetLocalSyncRoot(node.get(), true);
        if (folder.isEmpty())
            return;
        sync->DeleteSyncRootCache(node.get());
        sync->StartSyncManager(node.get());
    }
    // A failure to open the folder is only logged; the user gets no message.
    if (!platform::Shell::open(folder))
        CFWLog::Log(CFWLog::ERROR, u"CTvnShellFrame::OnOpenLocalSyncFolder(): Utils::ShellExecuteCommand() failed!");
}

void CTvnShellFrame::openTrash()
{
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    if (!node)
        return;
    const QString title = node->GetTitle();
    if (m_activeView == m_folderView) {
        // The path is read before the trash is tried, so that a failed switch can return to the
        // folder the user was in.
        const QString path = m_folderView->GetCurrentPath();
        if (!ShowNodeTrash(title))
            ShowNodeFolder(title, path);
        return;
    }
    // Pressed while the trash is already shown, the command shows it again by the node's title.
    // From the node list it does nothing.
    if (m_activeView == trashView())
        ShowNodeTrash(title);
}

void CTvnShellFrame::GoUp()
{
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    if (!node || !m_activeView)
        return;
    if (m_activeView == m_folderView) {
        const QString path = m_folderView->GetCurrentPath();
        // An empty root directory counts as "/". The comparison below is exact, so the path and
        // the root must agree in their trailing slash as well.
        const QString root = node->GetRootDir().isEmpty() ? QStringLiteral("/") : node->GetRootDir();
        // The node's root is the top: with root "/Share/" and path "/Share/" the node list opens,
        // while "/Share/Docs/" goes to its parent folder. A path that is still empty also leads to
        // the node list.
        if (path.isEmpty() || path == root) {
            ShowNodeList();
            return;
        }
        SetAddress(FrameBars::ParentFolder(path), false);
        PostRefresh();
        return;
    }
    if (m_activeView == trashView())
        trashGoUp(node->GetTitle(), node->GetRootDir());
}

bool CTvnShellFrame::OpenSpecialFolder(const QString& path)
{
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    if (!node || !m_activeView)
        return false;
    // The view, title and path are noted before ShowNodeFolder() runs, because a failed attempt
    // may already have changed them and fallBack() needs the old ones.
    CTvnShellView* from = m_activeView;
    const QString title = node->GetTitle();
    const QString previous = m_folderView->GetCurrentPath();
    if (ShowNodeFolder(title, path))
        return true;
    // The result is true only if the requested folder is shown; after falling back it is false,
    // whatever view the user ends up in.
    fallBack(from, title, previous, false);
    return false;
}

void CTvnShellFrame::fallBack(CTvnShellView* from, const QString& title, const QString& previousPath, bool trashTarget)
{
    // The caller passes the view that was active before its attempt. From the folder view the way
    // back is the previous folder, and if that fails too, or there is no title, the node list,
    // which is the last resort of each branch.
    if (from == m_folderView) {
        if (title.isEmpty() || !ShowNodeFolder(title, previousPath))
            ShowNodeList();
        return;
    }
    // The first test keeps a null view from matching a trash view that is null as well.
    if (from && from == trashView() && !title.isEmpty()) {
        // With trashTarget set it was the trash itself that failed to open, so trying it again is
        // pointless and the node's "/" folder is shown. Otherwise the user came from the trash and
        // returns to it.
        if (!(trashTarget ? ShowNodeFolder(title, QStringLiteral("/")) : ShowNodeTrash(title)))
            ShowNodeList();
        return;
    }
    ShowNodeList();
}

void CTvnShellFrame::OnAddressPicked(int index)
{
    if (!m_activeView)
        return;
    // The entry is held in a local variable because navigating can refill the address bar, after
    // which the same index may stand for something else.
    const AddressEntry entry = m_addressBar->Entry(index);
    CTvnShellView* from = m_activeView;
    const QString title = GetCurrentNodeTitle();
    const QString previous = m_folderView->GetCurrentPath();
    switch (entry.kind) {
    case AddressEntry::NODE_LIST:
        ShowNodeList();
        break;
    case AddressEntry::DEVICE_NODE:
    case AddressEntry::SHARED_NODE:
    case AddressEntry::TICKET_NODE:
        // For a node entry the text is the node's title, and the node opens at "/".
        if (!ShowNodeFolder(entry.text, QStringLiteral("/")))
            fallBack(from, title, previous, false);
        break;
    case AddressEntry::DEVICE_FOLDER:
    case AddressEntry::SHARED_FOLDER:
    case AddressEntry::TICKET_FOLDER:
        // For a folder entry the text is a path inside the current node, so the title noted above
        // is used with it.
        if (!ShowNodeFolder(title, entry.text))
            fallBack(from, title, previous, false);
        break;
    case AddressEntry::TRASH:
        if (!ShowNodeTrash(title))
            fallBack(from, title, previous, true);
        break;
    default:
        break;
    }
    // The active view is read again, since the steps above may have replaced it. It takes the
    // focus from the address bar, so keys such as Backspace act on the list again.
    if (m_activeView)
        m_activeView->setFocus();
}

void CTvnShellFrame::NavigateToAddress(const QString& text)
{
    if (!m_activeView)
        return;
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    // The parser gets the node list and the current node and returns an action; for a folder or
    // the trash it also names the node's title, which can differ from the current one.
    const FrameBars::TypedAddress target = FrameBars::ParseAddress(text, m_app.GetNodeList(), node.get());
    CTvnShellView* from = m_activeView;
    const QString title = GetCurrentNodeTitle();
    const QString previous = m_folderView->GetCurrentPath();
    switch (target.action) {
    case FrameBars::TypedAddress::UnknownNode:
        Ask(2054, CoreStrings::text(2054), Ok, AskIcon::Exclamation);
        // After the message the view is refreshed where it is; no fallback is needed because
        // nothing was navigated.
        onRefresh();
        break;
    case FrameBars::TypedAddress::Folder:
        if (!ShowNodeFolder(target.title, target.path))
            fallBack(from, title, previous, false);
        break;
    case FrameBars::TypedAddress::Trash:
        if (!ShowNodeTrash(target.title))
            fallBack(from, title, previous, true);
        break;
    case FrameBars::TypedAddress::Nothing:
        break;
    }
    if (m_activeView)
        m_activeView->setFocus();
}

void CTvnShellFrame::FocusAddressBar()
{
    m_addressBar->setFocus(Qt::ShortcutFocusReason);
    // With the whole address selected, the first key typed replaces it.
    m_addressBar->lineEdit()->selectAll();
}

void CTvnShellFrame::onSearchEnter()
{
    const QString query = m_searchBox->text();
    // An empty query starts no search, and neither does a box that updateBarStates() has locked.
    if (query.isEmpty() || !m_searchBox->isEnabled())
        return;
    m_app.FindFiles(query);
}

// ---- the slider ----

void CTvnShellFrame::SetThumbnailSlider(int width, int height, bool noApply)
{
    if (!m_activeView)
        return;
    {
        // Without the blocker setValue() would emit valueChanged and onSliderMoved() would set the
        // size on the view, even when noApply asks for the slider alone to move.
        const QSignalBlocker block(m_slider);
        // One slider step stands for four units of width, and the division drops the remainder:
        // widths 96 and 98 both give position 24. The height has no part in it, and QSlider keeps
        // the value within its range.
        m_slider->setValue(width / 4);
    }
    if (!noApply && (m_activeView == m_folderView || m_activeView == trashView()))
        m_activeView->SetThumbnailSize(width, height);
}

void CTvnShellFrame::UpdateThumbnailSliderState()
{
    if (!m_slider)
        return;
    const std::shared_ptr<CTvnNode> node = m_node.GetTvnNode();
    // Whatever is neither the folder view nor the trash view counts as the node list here,
    // including no active view.
    const FrameBars::ShownView shown = m_activeView == m_folderView      ? FrameBars::ShownView::Folder
                                       : m_activeView == trashView() ? FrameBars::ShownView::Trash
                                                                          : FrameBars::ShownView::NodeList;
    const bool visible = FrameBars::SliderVisible(node.get(), shown, m_folderView->GetViewMode(), thumbnailsPending());
    if (visible) {
        // Only the slider is brought into line with the view's present size; the signal is blocked
        // so that the rounded position is not sent back to the view as a new size.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(m_activeView->GetThumbnailSize().width() / 4);
    }
    m_slider->setVisible(visible);
}

void CTvnShellFrame::onSliderMoved(int position)
{
    // The node list has no thumbnail size to set, and moves made while thumbnails are still
    // pending are dropped, not stored for later.
    if (!(m_activeView == m_folderView || m_activeView == trashView()) || thumbnailsPending())
        return;
    // One edge length is used for both width and height, so sizes chosen with the slider are
    // square.
    const int size = FrameBars::ThumbnailSizeOf(position);
    m_activeView->SetThumbnailSize(size, size);
}

// ---- the Help menu ----

void CTvnShellFrame::UpdateHelpMenu()
{
    QMenu* help = MenuOf(9712);
    QAction* about = ActionOf(ShellFrame::ID_ABOUT);
    // The items are inserted before the About entry, so without the menu or that entry there is no
    // place for them and the old ones stay untouched.
    if (!help || !about)
        return;
    // The old service items are removed first, so repeated calls do not pile them up. The loop
    // runs over a list returned by value, which deleting an action does not alter.
    for (QAction* action : help->actions()) {
        const int id = action->data().toInt();
        if (id == ID_PASSWORD_RESET || (id >= ID_SERVICE_LINK_FIRST && id <= ID_SERVICE_LINK_LAST)) {
            // The pointer has to leave m_actions before the action is deleted, or the list would
            // keep a dangling one.
            std::erase(m_actions, action);
            delete action;
        }
    }
    // The separator carries no id, so the loop above passes it by and it is removed here; deleting
    // a null pointer does nothing.
    delete m_helpSeparator.data();
    std::vector<FrameBars::HelpItem> items;
    if (CTvnShellSettings* settings = m_app.GetShellSettings()) {
        // The lock covers reading the settings and building the list, and ends with this block, so
        // the menu itself is changed without holding it.
        std::lock_guard lock(*settings);
        items = FrameBars::HelpItems(settings->GetEnablePasswordReset(), settings->GetPasswordResetLink(),
                                     settings->GetAdditionalLinks());
    }
    for (const FrameBars::HelpItem& item : items) {
        // Only link titles go through menuText(). The password reset text is used unchanged, so an
        // ampersand in it still marks a mnemonic.
        auto* action = new QAction(ExplorerIcons::Command(item.id),
                                   item.id == ID_PASSWORD_RESET ? item.text : menuText(item.text), help);
        action->setData(item.id);
        // Inserting each item directly before About keeps their order: A and then B give A, B,
        // About, and the separator added last makes it A, B, separator, About.
        help->insertAction(about, action);
        m_actions.push_back(action);
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    }
    if (!items.empty())
        m_helpSeparator = help->insertSeparator(about);
    updateMenu(help);
}

// ---- the trash view's part ----

CTvnShellView* CTvnShellFrame::trashView() const
{
    return m_trashView;
}

bool CTvnShellFrame::thumbnailsPending() const
{
    // Without an active view nothing is pending, so callers need no check of their own.
    return m_activeView && m_activeView->AreThumbnailsPending();
}

void CTvnShellFrame::trashGoUp(const QString& title, const QString& rootDir)
{
    // GoUp() calls this only while the trash view is the active one, and m_trashView is used here
    // on that condition.
    const QString folder = m_trashView->GetFolder();
    // At the top of the trash, going up leaves it for the node's root folder; an empty folder
    // counts as the top, just like "/".
    if (folder.isEmpty() || folder == QLatin1String("/")) {
        ShowNodeFolder(title, rootDir);
        return;
    }
    const QString parent = FrameBars::ParentFolder(folder);
    // The view is told its new folder before it navigates there, and unlike going up in the folder
    // view this navigates directly instead of posting a refresh.
    m_trashView->SetFolder(parent);
    runNested([&] { m_trashView->Navigate(parent, true); });
}
