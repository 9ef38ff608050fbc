/*
 * Shows one remote folder of the current node as rows and lists it in two steps. Navigate clears
 * the rows, fills them from the cached listing and starts the fresh one, whose completion is
 * posted to event() and ends in onNavigateFinish. Both fills run through FillListItems, which adds
 * icons, thumbnails, offline marks, sync requests and the sort. m_generation ties a completion to
 * its navigation, and m_listReady holds back status bar updates while rows change. FolderListing
 * keeps the decisions apart from the widget, and the two directory walks at the end collect folder
 * trees for transfers.
 */
#include "app/explorer/TvnShellViewFolder.h"

#include "app/explorer/ExplorerIcons.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/FWDataSource.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/TvnFileThumbManager.h"
#include "app/explorer/TvnReLogin.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/shared/Utils.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeProperty.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/TvnListedName.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "platform/Settings.h"
#include "platform/Shell.h"
#include "platform/WindowMessage.h"

#include <QAbstractItemView>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QHeaderView>
#include <QScrollBar>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <QTreeView>

namespace {

// The fresh listing's outcome, posted to the view (wParam 0 success / 1 error,
// lParam the status; the payload is the navigation's number).
constexpr uint WM_TVN_NAVIGATE_FINISH = platform::WM_APP + 401;

const QString kTrashKey = QStringLiteral("._T_R_A_S_H_D_I_R_E_C_T_O_R_Y_");
// Added to an icon key for the picture of a published item.
const QString kTicketKeySuffix = QStringLiteral("._T_I_C_K_E_T_");

// addEntryIcon reads the table at special - 1, so the rows must keep the order of the special
// kinds: a row inserted in the middle would shift the key and picture of the kinds after it.
struct SpecialLook {
    const char* key;
    int resource;
};
// Icon keys and pictures of the special folders, by special kind (1..7).
const SpecialLook kSpecialLooks[] = {
    {"._M_Y_S_T_O_R_A_G_E_D_I_R_E_C_T_O_R_Y_", 384}, {"._P_U_B_L_I_C_H_T_M_L_D_I_R_E_C_T_O_R_Y_", 383},
    {"._D_O_C_S_D_I_R_E_C_T_O_R_Y_", 378},           {"._M_O_V_I_E_S_D_I_R_E_C_T_O_R_Y_", 379},
    {"._M_U_S_I_C_D_I_R_E_C_T_O_R_Y_", 380},         {"._P_H_O_T_O_S_D_I_R_E_C_T_O_R_Y_", 381},
    {"._S_Y_N_C_D_I_R_E_C_T_O_R_Y_", 270},
};


} // namespace

// ---- decisions ----

namespace FolderListing {

QString RemoteChildName(const QString& href, const QString& folderRemotePath)
{
    return TvnListedName::RemoteChildName(href, folderRemotePath);
}

QString ListedChildName(const QString& href, const QString& folderRemotePath)
{
    return TvnListedName::ListedChildName(href, folderRemotePath);
}

bool IsListedFolder(const QString& href, const QString& folderRemotePath)
{
    return TvnListedName::IsListedFolder(href, folderRemotePath);
}

// FillListItems and ListRemoteDir call this once per listing and hand the result to the overloads
// below for each entry, so the forms are not worked out again per row.
QStringList FolderForms(const CTvnNode& node, const QString& path)
{
    return TvnListedName::FolderForms(node, path);
}

QString ListedChildName(const QString& href, const QStringList& folderForms)
{
    return TvnListedName::ListedChildName(href, folderForms);
}

bool IsListedFolder(const QString& href, const QStringList& folderForms)
{
    return TvnListedName::IsListedFolder(href, folderForms);
}

bool IsOnlineDisk(const CTvnNode& node)
{
    return node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE && node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
}

// Online disks and access tickets are addressed by the path alone. Other nodes get their name in
// front: node "box" with "/Docs/" gives "/box/Docs/".
QString FolderRemotePath(const CTvnNode& node, const QString& path)
{
    if (IsOnlineDisk(node) || node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET)
        return path;
    return QLatin1Char('/') + node.GetNodeName() + path;
}

// When this holds, FillListItems shows just the entries that IsDeviceRootEntry accepts.
bool IsDeviceRoot(const CTvnNode& node, const QString& path)
{
    return path == QLatin1String("/") && !IsOnlineDisk(node) &&
           node.GetNodeType() != CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET;
}

// The comparison is case-sensitive, so "mystorage" is not accepted. A name missing from this list
// stays hidden at a device root, with no log line.
bool IsDeviceRootEntry(const QString& name)
{
    static const QStringList kNames = {QStringLiteral("MyStorage"), QStringLiteral("public_html"),
                                       QStringLiteral("sdcard"), QStringLiteral("iCloud"), QStringLiteral("Local")};
    return kNames.contains(name);
}

// Special kinds exist only directly under "/" of a device node; the same name deeper down is a
// plain folder. SPECIAL_SYNC is not decided here, because the sync folder can have another name
// and place: FillListItems sets it from the node's sync root.
int SpecialKind(const CTvnNode& node, const QString& path, const QString& name)
{
    if (path != QLatin1String("/") || node.GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE)
        return ListItemFolderView::SPECIAL_NONE;
    if (IsOnlineDisk(node)) {
        if (name == QLatin1String("Documents"))
            return ListItemFolderView::SPECIAL_DOCUMENTS;
        if (name == QLatin1String("Movies"))
            return ListItemFolderView::SPECIAL_MOVIES;
        if (name == QLatin1String("Music"))
            return ListItemFolderView::SPECIAL_MUSIC;
        if (name == QLatin1String("Photos"))
            return ListItemFolderView::SPECIAL_PHOTOS;
        return ListItemFolderView::SPECIAL_NONE;
    }
    if (name == QLatin1String("MyStorage"))
        return ListItemFolderView::SPECIAL_MYSTORAGE;
    if (name == QLatin1String("public_html"))
        return ListItemFolderView::SPECIAL_PUBLIC_HTML;
    return ListItemFolderView::SPECIAL_NONE;
}

// A style packs column and order into one number: style / 2 is the column, and an odd style gives
// order 1, an even one -1. Style 5 is column 2 with order 1, style 4 is column 2 with order -1.
// Other values outside 0..7 fall back to column 0 with order -1.
std::optional<std::pair<int, int>> SortFromStyle(int style)
{
    // This test has to come before the range check, which would turn 0xffff into the fallback
    // sort. No value means that the caller keeps the sort it has.
    if (style == 0xffff)
        return std::nullopt;
    if (style < 0 || style > 7)
        return std::make_pair(0, -1);
    return std::make_pair(style / 2, style % 2 ? 1 : -1);
}

// The style numbers are not the ViewMode values: style 3 means MODE_DETAILS, which is 1, and style
// 1 means MODE_SMALL_ICONS, which is 2. Unknown styles give MODE_ICONS, while 0xffff leaves the
// mode alone.
std::optional<int> ModeFromViewStyle(int style)
{
    switch (style) {
    case 0xffff:
        return std::nullopt;
    case 1:
        return CTvnShellView::MODE_SMALL_ICONS;
    case 2:
        return CTvnShellView::MODE_LIST;
    case 3:
        return CTvnShellView::MODE_DETAILS;
    case 4:
        return CTvnShellView::MODE_LARGE_ICONS;
    default:
        return CTvnShellView::MODE_ICONS;
    }
}

// A folder that is missing or refused sends the view one level up, or to the node list when there
// is no level left. 401 leads to a new login, and the remaining statuses just show the notice.
ErrorStep DecideError(int status, bool atRoot)
{
    if (status == 403 || status == 404)
        return atRoot ? ErrorStep::NodeList : ErrorStep::Parent;
    if (status == 401)
        return ErrorStep::ReLogin;
    return ErrorStep::Fail;
}

// The closing slash is cut first, so that the last slash found is the one before the folder's
// name: "/a/b/" becomes "/a/b" and then "/a/". For "/" nothing is left to search and the result is
// "/" again, so a walk upward cannot leave the root.
QString ParentPath(const QString& path)
{
    QString cut = path;
    cut.chop(1);
    const qsizetype slash = cut.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("/") : cut.left(slash + 1);
}

// Decides whether a listing that differs from the local copy may start a sync. After a settled end
// it may each time. After another end it may only when the listing's hash differs from the one
// last asked for: with 7 stored, 7 is refused, while 9 is accepted and stored.
bool AsksForSync(CTvnSyncManager::SyncEnd last, quint64 listing, std::optional<quint64>& askedFor)
{
    const bool settled = last == CTvnSyncManager::SyncEnd::None || last == CTvnSyncManager::SyncEnd::Clean;
    if (!settled && askedFor == listing)
        return false;
    askedFor = listing;
    return true;
}

} // namespace FolderListing

// ---- the fresh listing's completion ----

// Receives the completion on whatever thread delivers it (the GUI thread for a
// reply, the time-out timer's thread for 408) and posts it to the view with the
// navigation's number, so a completion of an earlier navigation is recognised.
class CTvnShellViewFolder::NavigateCallback : public ITvnFsRequestExternalCallback {
public:
    // The generation is copied here, so a later change of the view's m_generation leaves the
    // number in this callback's message as it was.
    NavigateCallback(QObject* view, quint64 generation) : m_view(view), m_generation(generation) {}
    void OnTvnFsRequestSuccess() override
    {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::OnTvnFsRequestSuccess() invoked..."));
        m_view.post(platform::WindowMessage::withValue(WM_TVN_NAVIGATE_FINISH, m_generation, 0, 0));
    }
    void OnTvnFsRequestError(int status) override
    {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::OnTvnFsRequestError() invoked..."));
        // The 1 in wParam is what event() reads as an error, and the status travels in lParam. A
        // success sends 0 for both.
        m_view.post(platform::WindowMessage::withValue(WM_TVN_NAVIGATE_FINISH, m_generation, 1, status));
    }

private:
    platform::WindowHandle m_view;
    quint64 m_generation;
};

// ---- the view ----

CTvnShellViewFolder::CTvnShellViewFolder(ITvnShellViewHost* host, QWidget* parent) : CTvnShellView(host, parent)
{
    // The columns and the error bar are set up before SetViewMode, which already calls back into
    // the host from this constructor.
    insertColumns();
    m_errorBar = new QFrame(this);
    m_errorBar->setObjectName(QStringLiteral("listingError"));
    // The selector uses the bar's object name, so the background and border do not spread to the
    // label and button inside. Changing the name above without changing it here loses the style.
    m_errorBar->setStyleSheet(QStringLiteral("#listingError { background: #fdecea; border-bottom: 1px solid #e0a8a0; }"));
    auto* layout = new QHBoxLayout(m_errorBar);
    layout->setContentsMargins(10, 6, 10, 6);
    m_errorLabel = new QLabel(m_errorBar);
    m_errorLabel->setWordWrap(true);
    m_retry = new QPushButton(ExplorerText::Format(9604), m_errorBar);
    // The stretch of 1 gives the label the spare width, and the button keeps its own size.
    layout->addWidget(m_errorLabel, 1);
    layout->addWidget(m_retry);
    m_errorBar->hide();
    SetTopBar(m_errorBar);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        hideError();
        if (m_host)
            m_host->PostRefresh();
    });
    // Shift or Ctrl with the double click opens a folder in a new window.
    connect(this, &SListView::itemDoubleClicked, this, [this](int row) {
        OpenItem(row, QGuiApplication::keyboardModifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
    });
    // A fill removes and adds many rows, and each change of the selection would recount the status
    // bar. While m_listReady is false these signals are ignored; the fill updates the bar once at
    // its end.
    connect(SelectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_listReady)
            UpdateStatusBarInfo();
    });
    SetViewMode(MODE_LARGE_ICONS);
    initDragDrop();
}

CTvnShellViewFolder::~CTvnShellViewFolder()
{
    // Selection signals sent while the view is being torn down no longer lead to
    // UpdateStatusBarInfo.
    m_listReady = false;
    // The frame's service may already be gone (it can be a member of the frame,
    // destroyed before the frame's child windows), so it is not called here. A
    // pending listing may still report to the callback: it stays alive for the
    // process, and what it posts to this view is dropped with the view.
    if (m_callback) {
        // The list grows by one for each destroyed view that still holds a callback.
        // onNavigateFinish does not clear m_callback, so a view whose listing finished long ago
        // adds one too.
        static std::vector<std::unique_ptr<NavigateCallback>> retired;
        retired.push_back(std::move(m_callback));
    }
}
// The order of insertion must match the COL_ numbers, which FillListItems uses to set texts and
// SortItems passes to ColumnCompare, where 0 is name, 1 size, 2 type and 3 date.
void CTvnShellViewFolder::insertColumns()
{
    InsertColumn(COL_NAME, ExplorerText::Format(604), 250);
    InsertColumn(COL_SIZE, ExplorerText::Format(605), 100, Qt::AlignRight);
    InsertColumn(COL_TYPE, ExplorerText::Format(606), 120);
    InsertColumn(COL_DATE, ExplorerText::Format(607), 120);
}

// ---- navigation ----

int CTvnShellViewFolder::Navigate(const QString& path)
{
    // Returns -1 when there is no host, service or node, and then nothing has changed. Past that
    // point the result is 200 even if the listing could not start, because the failure is shown in
    // the error bar instead.
    if (!m_host)
        return -1;
    CTvnFileSystemService* service = m_host->GetFileSystemService();
    const std::shared_ptr<CTvnNode> node = m_host->GetCurrentNode();
    if (!service || !node)
        return -1;
    // The pending listing of this frame ends; its completion can no longer come, so
    // the previous callback may go.
    service->_LIST_ABORT(node.get());
    // m_missingWalk holds the parent folder that onNavigateFinish chose after a missing folder.
    // Going anywhere else ends that walk, so the next missing folder is announced again.
    if (path != m_missingWalk)
        m_missingWalk.clear();
    m_navigating = true;
    hideError();
    m_host->StartActivityIndicator();
    // The path is set before the clearing fill, which takes neither path nor provider: it empties
    // the rows and leaves m_currentPath as it is.
    m_currentPath = path;
    FillListItems(nullptr, nullptr, true);

    // The cache step: the cached listing (if any) is shown at once while the fresh
    // listing is on its way. Asynchronous listings complete on the thread that
    // started them, so this runs on the GUI thread without a thread of its own.
    const quint64 generation = ++m_generation;
    // The assignment destroys the previous callback, which is why the abort above has to come
    // first.
    m_callback = std::make_unique<NavigateCallback>(this, generation);
    std::unique_ptr<CTvnFileProvider> cached;
    // Completions are posted, so even one that arrives during this call is handled after Navigate
    // has returned to the event loop. The cached fill below therefore cannot overwrite the fresh
    // one.
    const int result = service->_LIST_CACHE(path, node.get(), &cached, m_callback.get());
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::OnAsyncNavigateStart() invoked..."));
    // The path is passed even when nothing was cached, so the fill does not stop at its clearing
    // step and still adds the trash row at a disk's root.
    FillListItems(&path, cached.get(), true);
    if (result != 200) {
        // The fresh listing never started: nothing will follow.
        m_host->StopActivityIndicator();
        // With the flag down, onNavigateFinish also ignores a completion that carries this
        // generation.
        m_navigating = false;
        m_host->SetReloadButtonState(true);
        showError(result);
    }
    return 200;
}

bool CTvnShellViewFolder::event(QEvent* event)
{
    // The message is consumed here even when it carries no generation; in that case nothing is
    // done with it.
    if (static_cast<uint>(event->type()) == WM_TVN_NAVIGATE_FINISH) {
        if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
            const platform::WindowMessage& m = message->message();
            if (const quint64* generation = m.value<quint64>())
                onNavigateFinish(*generation, m.wParam != 0, static_cast<int>(m.lParam));
        }
        return true;
    }
    // The batch of a rename or folder creation ended: folders open again at once.
    if (static_cast<uint>(event->type()) == WM_TVN_ASYNC_TRANSFER_FINISH)
        m_transferLock = false;
    // The transfer-finish message is not consumed above: after the lock is released it goes on to
    // the base class like other events.
    return CTvnShellView::event(event);
}


void CTvnShellViewFolder::onNavigateFinish(quint64 generation, bool error, int status)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::OnAsyncNavigateFinish() invoked..."));
    // The generation rejects completions of navigations that were replaced or cancelled, and the
    // flag rejects one for a listing already ended. Going on here would stop the indicator of a
    // newer navigation and fill its rows too early.
    if (generation != m_generation || !m_navigating)
        return; // an earlier navigation's completion
    m_host->StopActivityIndicator();
    m_navigating = false;
    const std::shared_ptr<CTvnNode> node = m_host->GetCurrentNode();
    // Read before the walk is cleared: it is true when this folder was reached by walking up from
    // a missing one, so the user has already been told.
    const bool missingTold = !m_missingWalk.isEmpty() && m_missingWalk == m_currentPath;
    m_missingWalk.clear();

    if (!error) {
        hideError();
        // The fill deletes the rows, so the selection made in the cached listing is remembered by
        // label and not by row index. The scroll positions are saved for the same reason.
        QStringList selected;
        for (int row : SelectedRows())
            selected << GetItemText(row, 0);
        QAbstractItemView* view = CurrentView();
        const int vertical = view->verticalScrollBar()->value();
        const int horizontal = view->horizontalScrollBar()->value();
        CTvnFileSystemService* service = m_host->GetFileSystemService();
        // A null path keeps m_currentPath. The false marks the listing as fresh, which lets the
        // fill fetch thumbnails and request a sync, and leaves the folder's stored sort and view
        // mode unread.
        FillListItems(nullptr, service ? service->getTvnFileProvider() : nullptr, false);
        for (const QString& name : selected)
            SelectRow(FindExactLabel(name), true);
        view = CurrentView();
        // The fresh list can be shorter than the cached one: a saved position of 900 with a new
        // maximum of 400 becomes 400.
        view->verticalScrollBar()->setValue(std::clamp(vertical, view->verticalScrollBar()->minimum(),
                                                       view->verticalScrollBar()->maximum()));
        view->horizontalScrollBar()->setValue(std::clamp(horizontal, view->horizontalScrollBar()->minimum(),
                                                         view->horizontalScrollBar()->maximum()));
        m_host->SetReloadButtonState(false);
        return;
    }

    // Without a node there is no parent to go to, so that counts as the root and leads to the node
    // list.
    const bool atRoot = !node || m_currentPath == node->GetRootDir() || m_currentPath == QLatin1String("/");
    const FolderListing::ErrorStep step = FolderListing::DecideError(status, atRoot);
    switch (step) {
    case FolderListing::ErrorStep::NodeList:
    case FolderListing::ErrorStep::Parent:
        // One message covers a whole walk upward. If "/a/b/c/" and "/a/b/" are both missing, the
        // box appears for the first and the view then moves on to "/a/" in silence.
        if (!missingTold)
            m_host->Ask(205, ExplorerText::Format(205), ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Exclamation);
        if (step == FolderListing::ErrorStep::NodeList) {
            m_host->ShowNodeList();
        } else {
            // Set before the refresh is posted, because Navigate keeps the value only when it
            // equals the path it is given.
            m_missingWalk = FolderListing::ParentPath(m_currentPath);
            m_host->SetAddress(m_missingWalk);
            m_host->PostRefresh();
        }
        return;
    case FolderListing::ErrorStep::ReLogin:
        // The notice and the button are set before the login runs, so the failed listing stays
        // marked until a new navigation hides the bar.
        showError(status);
        m_host->SetReloadButtonState(true);
        TvnReLogin::Run(*m_host, this);
        return;
    default:
        break;
    }
    // Reached for ErrorStep::Fail only; the other steps have returned above.
    m_host->SetReloadButtonState(true);
    showError(status);
}

// Returns false when no listing is running, so a caller can tell whether there was anything to
// stop. Rows already shown from the cache stay in the list under the notice.
bool CTvnShellViewFolder::CancelNavigation()
{
    if (!m_navigating || !m_host)
        return false;
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::CancelNavigation() invoked..."));
    if (CTvnFileSystemService* service = m_host->GetFileSystemService())
        service->_LIST_ABORT(m_host->GetCurrentNode().get());
    ++m_generation; // a completion still on its way belongs to no navigation now
    m_navigating = false;
    m_host->StopActivityIndicator();
    m_host->SetReloadButtonState(true);
    // Status 0 stands for a cancelled listing: ErrorTextFor has a text of its own for it, and
    // showError does not look for a local failure.
    showError(0);
    return true;
}

// ---- the error notice ----

QString CTvnShellViewFolder::ErrorTextFor(int status, const platform::LocalFailure& local)
{
    // The order of the tests decides the text. A cancel comes first, then a local failure that can
    // be put into words, since it says more than the status, then the oversized reply, which needs
    // the limit and its setting's name.
    if (status == 0)
        return ExplorerText::Format(9609);
    if (const QString setUp = SetUpFailureInWords(local); !setUp.isEmpty())
        return ExplorerText::Format(9603, {setUp});
    if (status == CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE)
        return ExplorerText::Format(9610, {QString::fromLatin1(platform::Settings::ListingReplyLimit),
                                           CTvnFile::CreateContentLenString(quint64(CNetwork::ListingReplyLimit()))});
    QString why;
    if (status == 408)
        why = ExplorerText::Format(9605);
    else if (status == 401)
        why = ExplorerText::Format(9608);
    else if (status >= 12000 || status <= 0)
        why = ExplorerText::Format(9606);
    else
        why = ExplorerText::Format(9607, {QString::number(status)});
    return ExplorerText::Format(9603, {why});
}

// The status alone may not tell why a listing failed, so the service is asked for the node's last
// local failure. Without a host or service the failure stays empty and the text comes from the
// status.
void CTvnShellViewFolder::showError(int status)
{
    platform::LocalFailure local;
    if (status != 0 && m_host)
        if (CTvnFileSystemService* service = m_host->GetFileSystemService())
            local = service->LastLocalFailure(m_host->GetCurrentNode().get());
    m_errorLabel->setText(ErrorTextFor(status, local));
    m_errorBar->show();
}

void CTvnShellViewFolder::hideError()
{
    m_errorBar->hide();
}

// isHidden() reports whether the bar itself was hidden. isVisible() would also be false while the
// window around it is not shown, and a standing error would then be missed.
bool CTvnShellViewFolder::IsErrorShown() const
{
    return !m_errorBar->isHidden();
}

QString CTvnShellViewFolder::GetErrorText() const
{
    return IsErrorShown() ? m_errorLabel->text() : QString();
}

// ---- the rows ----

int CTvnShellViewFolder::addEntryIcon(const CTvnFile& file, int special)
{
    CTvnFile& entry = const_cast<CTvnFile&>(file);
    // This range check guards the table: SPECIAL_NONE would read it at -1. Kinds outside the range
    // get the icon of their type.
    const bool isSpecial = special >= ListItemFolderView::SPECIAL_MYSTORAGE && special <= ListItemFolderView::SPECIAL_SYNC;
    const QString key = isSpecial ? QString::fromLatin1(kSpecialLooks[special - 1].key)
                                  : TypeIconKey(entry.getHref().section(QLatin1Char('/'), -1), entry.getIsDirectory());
    // Called only when the key has no cached picture, so a folder with a thousand files of one
    // type looks up the system icon once, provided that the icon is not null.
    const auto icon = [&] {
        return isSpecial ? ProgramIcon(kSpecialLooks[special - 1].resource)
                         : CTvnFile::GetSysIcon(entry.getSysIconIdx());
    };
    // A published item carries the access-ticket emblem over its picture.
    if (entry.getTicketCount() > 0) {
        // The suffix gives the picture with the emblem a key of its own; with the plain key,
        // published and unpublished items of one type would share whichever picture was cached
        // first.
        const int index = GetIconImageIndexLazy(key + kTicketKeySuffix, [&] {
            const QIcon base = icon();
            return base.isNull() ? QIcon() : ExplorerIcons::WithEmblem(base, ProgramIcon(287));
        });
        // A null base icon is not cached and gives -1, and the plain lookup below is tried
        // instead.
        if (index >= 0)
            return index;
    }
    return GetIconImageIndexLazy(key, icon);
}

// Rebuilds the rows from a listing. A null path keeps the current one, and with a null provider as
// well the rows are just cleared. `cached` marks the first of the two fills: it applies the
// folder's stored thumbnail size, sort and view mode, but fetches no thumbnails and requests no
// sync. Returns -1 without a node, when nothing is touched, and 200 otherwise.
int CTvnShellViewFolder::FillListItems(const QString* path, CTvnFileProvider* provider, bool cached)
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return -1;
    if (path)
        m_currentPath = *path;

    // Both switches must be set back on each way out below, or the list stays frozen and the
    // status bar stops following the selection.
    m_listReady = false;
    setUpdatesEnabled(false);
    DeleteAllListItems();
    if (!path && !provider) {
        setUpdatesEnabled(true);
        m_listReady = true;
        UpdateStatusBarInfo();
        return 200;
    }

    // Done before rows are added, since a new size draws the cached icons again. A size of zero in
    // either direction counts as none, and SetThumbnailSize ignores sizes outside 48..96.
    if (cached && provider && provider->GetThumbWidth() && provider->GetThumbHeight())
        SetThumbnailSize(provider->GetThumbWidth(), provider->GetThumbHeight());

    const QStringList folderRemote = FolderListing::FolderForms(*node, m_currentPath);
    // The folder's offline-cache folder (empty when it has none); a listing never
    // creates or deletes cache files.
    QString cacheDir;
    CTvnFileSystemService* service = m_host->GetFileSystemService();
    if (service && provider)
        service->OfflineCacheLookup(m_currentPath, node->GetTitle(), cacheDir);
    int index = 0;
    if (FolderListing::IsOnlineDisk(*node) && m_currentPath == node->GetRootDir()) {
        auto trash = std::make_unique<ListItemFolderView>(ListItemFolderView::KIND_TRASH, 0);
        trash->name = ExplorerText::Format(612);
        // The label is copied first because the order in which arguments are evaluated is not
        // fixed: the item could already have been moved away when its name is read.
        const QString label = trash->name;
        InsertListItem(index++, label, GetIconImageIndex(kTrashKey, ProgramIcon(340)), std::move(trash));
    }

    // Pictures of image files on nodes that serve them: cached ones at once, the
    // others fetched for the fresh reply by the frame's engine, with one copy of
    // the node for all of them.
    CTvnFileThumbManager* thumbs = FileThumbs::OffersThumbnails(*node) ? m_host->GetThumbnailManager() : nullptr;
    std::shared_ptr<const CTvnNode> thumbNode;
    if (provider && provider->GetFileCount() > 0) {
        const bool deviceRoot = FolderListing::IsDeviceRoot(*node, m_currentPath);
        const QString syncRoot = node->GetSyncRootDir();
        bool syncFound = false;
        // A fresh listing of a folder inside the sync folder whose local copy differs
        // starts its sync; one request per fill is enough.
        CTvnSyncManager* sync = cached ? nullptr : m_host->GetSyncManager();
        // True here means that there is nothing to ask for: a cached fill, no sync manager, or a
        // folder outside the sync folder. The tests below look at this flag before using sync,
        // which can be null in that case.
        bool syncRequested = !sync || !sync->IsWithinRemoteSyncFolder(node.get(), m_currentPath);
        auto requestSync = [&] {
            if (syncRequested)
                return;
            // Set before the decision, so a refused request also ends the up-to-date checks for
            // the rest of this fill.
            syncRequested = true;
            // A sync that failed, or left something over, is not started again by
            // the listing that follows it: only by one that shows a change.
            quint64 listing = qHash(m_currentPath);
            // The hash runs over href, time and length of the entries in listing order, so an
            // added, removed or changed file gives a different value and lets a failed sync be
            // tried again.
            for (int i = 0; i < provider->GetFileCount(); ++i)
                if (const CTvnFile* file = provider->GetFileAt(i))
                    listing = qHashMulti(listing, file->getHref(), file->getModifyTimeStr(), file->getContentLen());
            // The title keeps equal paths on two devices apart.
            const QString key = node->GetTitle() + QLatin1Char(':') + m_currentPath;
            std::optional<quint64> askedFor;
            if (const auto it = m_syncAskedFor.constFind(key); it != m_syncAskedFor.constEnd())
                askedFor = *it;
            if (!FolderListing::AsksForSync(sync->LastSyncEnd(node->GetTitle()), listing, askedFor))
                return;
            // AsksForSync has stored the listing's hash in askedFor whenever it returns true, so
            // there is a value to read.
            m_syncAskedFor.insert(key, *askedFor);
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::FillListItems(): the local copy of \"%1\" is "
                                                     "not up to date; its sync starts")
                                          .arg(m_currentPath));
            m_host->PostStartSync(node->GetTitle(), m_currentPath);
        };
        // The listing contains the folder itself, which the loop below skips, so one is taken off:
        // five entries mean four children. This check covers the folder as a whole; the files are
        // compared one by one in the loop.
        if (!syncRequested && !sync->IsFolderUpToDate(node.get(), m_currentPath, provider->GetFileCount() - 1))
            requestSync();
        for (int i = 0; i < provider->GetFileCount(); ++i) {
            CTvnFile* file = provider->GetFileAt(i);
            if (!file)
                continue;
            const QString href = file->getHref();
            if (FolderListing::IsListedFolder(href, folderRemote))
                continue; // the folder itself
            const QString name = FolderListing::ListedChildName(href, folderRemote);
            // An empty name means that the href does not lie in this folder. Such an entry is left
            // out, because the paths of rows are built from the current path and the name.
            if (name.isEmpty()) {
                CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellViewFolder::FillListItems(): skipped an entry "
                                                            "outside the listed folder: \"%1\"")
                                                 .arg(href));
                continue;
            }
            if (deviceRoot && !FolderListing::IsDeviceRootEntry(name))
                continue;
            if (!syncRequested && !sync->IsFileUpToDate(node.get(), file))
                requestSync();
            std::unique_ptr<ListItemFolderView> item;
            int image = -1;
            if (file->getIsDirectory()) {
                int special = FolderListing::SpecialKind(*node, m_currentPath, name);
                // The sync root ends in a slash, so one is added for the comparison: in "/" the
                // entry "Sync" matches "/Sync/". A match replaces the kind found by name, and once
                // found the comparison is skipped.
                if (!syncFound && !syncRoot.isEmpty() && syncRoot == m_currentPath + name + QLatin1Char('/')) {
                    special = ListItemFolderView::SPECIAL_SYNC;
                    syncFound = true;
                }
                item = std::make_unique<ListItemFolderView>(ListItemFolderView::KIND_FOLDER, special);
                image = addEntryIcon(*file, special);
            } else {
                item = std::make_unique<ListItemFolderView>(ListItemFolderView::KIND_FILE, 0);
                item->size = file->getContentLen();
                image = addEntryIcon(*file, 0);
            }
            item->name = name;
            if (const QDateTime* time = file->getModifyTime())
                item->modifyTime = *time;
            item->ticketCount = static_cast<int>(file->getTicketCount());
            // For a folder only the answer of the lookup counts, and the directory it reports is
            // dropped. A file is compared by time and length inside the cache directory found
            // above, and stays unmarked when there is none.
            if (service && item->kind == ListItemFolderView::KIND_FOLDER) {
                QString dir;
                item->offlineCached = service->OfflineCacheLookup(m_currentPath + name + QLatin1Char('/'),
                                                                  node->GetTitle(), dir);
            } else if (service && !cacheDir.isEmpty()) {
                item->offlineCached = service->IsOfflineCacheFileUpToDate(cacheDir, false, name, file->getModifyTime(),
                                                                          file->getContentLen(), false);
            }
            // Read now, because the next line moves the item into the list and leaves the pointer
            // null.
            const bool isFile = item->kind == ListItemFolderView::KIND_FILE;
            const int row = InsertListItem(index++, name, image, std::move(item));
            if (isFile && thumbs && FileThumbs::IsThumbnailImage(name)) {
                const QString path = m_currentPath + name;
                // A picture already received is shown in both fills. A missing one is fetched in
                // the fresh fill only, otherwise the cached fill just before it would queue the
                // same file twice.
                if (!ApplyCachedThumbnail(row, FileThumbs::CacheKey(*node, path)) && !cached) {
                    if (!thumbNode)
                        thumbNode = std::make_shared<const CTvnNode>(node.get());
                    thumbs->Enqueue(std::make_unique<CTvnFileThumb>(path, thumbNode));
                }
            }
            if (isFile)
                SetItemText(row, COL_SIZE, file->getContentLenStr());
            SetItemText(row, COL_TYPE, file->getSysFileDesc());
            SetItemText(row, COL_DATE, file->getModifyTimeStr());
        }
    }
    // Type names ("Excel 2007 spreadsheet") are read whole.
    FitColumnToContents(COL_TYPE);

    // Sort without storing: by the folder's stored style for a cached listing.
    int column = std::max(ItemSortGetLastColumn(), 0);
    // Starts from the sort the list has now: a last order of true stands for -1. The column is
    // raised to 0 for a list that has not been sorted yet.
    int order = ItemSortGetLastOrder() ? -1 : 1;
    if (cached && provider) {
        if (const auto sort = FolderListing::SortFromStyle(provider->GetSortStyle())) {
            column = sort->first;
            order = sort->second;
        }
        if (const auto mode = FolderListing::ModeFromViewStyle(provider->GetViewStyle()))
            SetViewMode(*mode);
    }
    // The complement makes the column negative, which tells SortItems not to store it: column 2 is
    // passed as -3. A minus sign would not do, as column 0 has no negative. Without this, opening
    // a folder would write the sort back as if the user had chosen it.
    SortItems(~column, order);

    setUpdatesEnabled(true);
    m_listReady = true;
    UpdateStatusBarInfo();
    return 200;
}

// A second click on the same column turns the order round, and another column starts with -1. The
// column is passed as it is, so SortItems stores the choice for this folder.
bool CTvnShellViewFolder::ItemSort(int column)
{
    const int order = column == ItemSortGetLastColumn() ? (ItemSortGetLastOrder() ? 1 : -1) : -1;
    SortItems(column, order);
    return true;
}

void CTvnShellViewFolder::SortItems(int column, int order)
{
    const bool store = column >= 0;
    const int c = column < 0 ? ~column : column;
    // For a column outside the four of this view there is no comparison; the rows keep their order
    // and nothing is stored.
    const SListCompareFunc compare = ColumnCompare(c, COL_DATE + 1);
    if (!compare)
        return;
    ItemSortCustom(c, order, compare);
    // Each call moves its row to index 0, so the last one moved ends on top. The result is parent,
    // documents, movies, music, photos, sync folder, trash and then the sorted rest, whichever
    // column and order were chosen.
    MoveItemKindToTop(ListItemFolderView::KIND_TRASH, 0);
    for (int special : {ListItemFolderView::SPECIAL_SYNC, ListItemFolderView::SPECIAL_PHOTOS,
                        ListItemFolderView::SPECIAL_MUSIC, ListItemFolderView::SPECIAL_MOVIES,
                        ListItemFolderView::SPECIAL_DOCUMENTS})
        MoveItemKindToTop(ListItemFolderView::KIND_FOLDER, special);
    MoveItemKindToTop(ListItemFolderView::KIND_PARENT, 0);
    if (store && m_host) {
        if (std::shared_ptr<CTvnNode> node = m_host->GetCurrentNode()) {
            CTvnNodeProperty property;
            property.SetTvnNode(node);
            // The order is read back from the list and not taken from the parameter, so this has
            // to follow ItemSortCustom.
            property.SetRemotePathSortStyle(m_currentPath, c, ItemSortGetLastOrder());
        }
    }
}

// Prepares the view for another node: rows, images and the notice of the former one go. Returns
// false without a node, and the view is then left as it was.
bool CTvnShellViewFolder::ResetForNode()
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return false;
    m_listReady = false;
    DeleteAllListItems();
    ResetImageLists();
    hideError();
    const auto sort = FolderListing::SortFromStyle(node->GetSortStyle());
    // Cleared before the node's own sort is applied, so columns sorted for the former node play no
    // part in it.
    ItemSortClearHistory();
    // The rows are gone by now, so this sets the column and order from which the next fill starts.
    // The complement keeps it from being stored for m_currentPath.
    if (sort)
        SortItems(~sort->first, sort->second);
    m_listReady = true;
    return true;
}

// The host is told after the base has switched, and gets the mode the view reports, which need not
// be the one asked for.
void CTvnShellViewFolder::SetViewMode(int mode)
{
    CTvnShellView::SetViewMode(mode);
    if (m_host)
        m_host->OnViewModeChanged(GetViewMode());
}

void CTvnShellViewFolder::UpdateStatusBarInfo()
{
    ShowFileStatus([this](int row) -> std::optional<quint64> {
        // The static cast relies on the rows of this view being ListItemFolderView items, as
        // FillListItems creates them. Another item type must not be inserted here.
        const auto* item = static_cast<const ListItemFolderView*>(GetListItem(row));
        if (!item || item->kind != ListItemFolderView::KIND_FILE)
            return std::nullopt;
        return item->size;
    });
}

// With no selection the shortcut leads to the current folder, otherwise to the first selected row
// if that is a folder. Another kind of row gives an empty result and writes nothing.
QString CTvnShellViewFolder::CreateShortcut(const QString& folder)
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return {};
    const int row = FirstSelectedRow();
    QString remotePath = m_currentPath;
    QString name;
    if (row < 0) {
        // At the root there is no folder name to show, so the node's title is used alone.
        // Elsewhere the part before the closing slash is taken: "/a/Docs/" on node "box" gives
        // "Docs (box)".
        if (m_currentPath == node->GetRootDir() || m_currentPath == QLatin1String("/"))
            name = node->GetTitle();
        else
            name = QStringLiteral("%1 (%2)").arg(m_currentPath.section(QLatin1Char('/'), -2, -2), node->GetTitle());
    } else if (IsItemKind(row, ListItemFolderView::KIND_FOLDER)) {
        const QString item = GetItemText(row, COL_NAME);
        remotePath = m_currentPath + item + QLatin1Char('/');
        name = QStringLiteral("%1 (%2)").arg(item, node->GetTitle());
    } else {
        return {};
    }
    return WriteNodeShortcut(folder, *node, remotePath, name);
}

// The folder's own rules come first and so win over a rule of the base for the same command.
bool CTvnShellViewFolder::UpdateCommand(int id, CommandState& state) const
{
    if (const std::optional<CommandState> rule = FolderCommandState(id)) {
        state = *rule;
        return true;
    }
    return CTvnShellView::UpdateCommand(id, state);
}

bool CTvnShellViewFolder::OnCommand(int id)
{
    // Edit and folder commands end here. A View command does not: after it is stored, the base
    // still has to carry it out.
    if (OnEditCommand(id) || OnFolderCommand(id))
        return true;
    // A View command is remembered for this folder first.
    if (const std::optional<int> mode = ModeOfCommand(id); mode && m_host) {
        if (std::shared_ptr<CTvnNode> node = m_host->GetCurrentNode()) {
            CTvnNodeProperty property;
            property.SetTvnNode(node);
            property.SetRemotePathViewStyle(m_currentPath, static_cast<quint32>(*mode));
        }
    }
    return CTvnShellView::OnCommand(id);
}

// ---- recursive listings for the transfer workers ----

int CTvnShellViewFolder::ListRemoteDir(QStringList& folders, QStringList& files, QList<quint64>& sizes,
                                       QString folderPath, const QString& pathPrefix, const CTvnNode* node,
                                       CTvnFileSystemService* service, bool recursive)
{
    // Appends to the three lists, with a folder before its contents. The prefix is used for
    // listing but left out of the results: prefix "/Docs/" and folder "a" list "/Docs/a/" and give
    // "a/" and "a/x.txt". A status other than 200 ends the whole walk, and the lists then hold
    // what was found so far.
    if (!node || !service)
        return -1;
    if (!folderPath.endsWith(QLatin1Char('/')))
        folderPath += QLatin1Char('/');
    folders << folderPath;
    const QString listed = pathPrefix + folderPath;
    const int status = service->_LIST(listed, node, true);
    if (status != 200) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewFolder::ListRemoteDir(): CTvnFileSystemService::_LIST() "
                                                  "failed with arg: \"%1\"")
                                       .arg(listed));
        return status;
    }
    // Taken before listing deeper: the service's provider serves the next listing.
    QStringList subFolders;
    const QStringList folderRemote = FolderListing::FolderForms(*node, listed);
    CTvnFileProvider* provider = service->getTvnFileProvider();
    for (int i = 0; provider && i < provider->GetFileCount(); ++i) {
        const CTvnFile* file = provider->GetFileAt(i);
        if (!file || FolderListing::IsListedFolder(file->getHref(), folderRemote))
            continue;
        const QString name = FolderListing::ListedChildName(file->getHref(), folderRemote);
        if (name.isEmpty()) {
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellViewFolder::ListRemoteDir(): skipped an entry outside "
                                                        "the listed folder: \"%1\"")
                                             .arg(file->getHref()));
            continue;
        }
        if (file->getIsDirectory()) {
            subFolders << folderPath + name + QLatin1Char('/');
        } else {
            // files and sizes grow together, so an index in one belongs to the same file in the
            // other.
            files << folderPath + name;
            sizes << file->getContentLen();
        }
    }
    if (!recursive)
        return 200;
    for (const QString& sub : std::as_const(subFolders)) {
        const int result = ListRemoteDir(folders, files, sizes, sub, pathPrefix, node, service, true);
        if (result != 200)
            return result;
    }
    return 200;
}

// Lists folders before their contents, as full paths, and returns 0 or a nonzero error value;
// after an error the lists hold what was read until then. Without recursion the subfolders do not
// appear at all, not even in `folders`.
int CTvnShellViewFolder::ListLocalDir(QStringList& folders, QStringList& files, const QString& localPath,
                                      bool recursive)
{
    namespace fs = std::filesystem;
    folders << localPath;
    std::error_code error;
    fs::directory_iterator it(fs::path(QFile::encodeName(localPath).toStdString()), error);
    if (error) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewFolder::ListLocalDir(): the folder \"%1\" cannot be "
                                                  "read: %2")
                                       .arg(localPath, QString::fromStdString(error.message())));
        // Zero means success to the caller, so an error without a value is reported as EIO.
        return error.value() ? error.value() : EIO;
    }
    // A failing increment turns the iterator into the end iterator. The loop then ends as it does
    // after the last entry, and the test after it tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const fs::directory_entry& entry = *it;
        const QString path = localPath + QLatin1Char('/') + QFile::decodeName(entry.path().filename().c_str());
        // Kept apart from `error`, so an entry that cannot be examined does not end the walk. It
        // counts as no directory and is listed as a file, as is a link whose target is gone.
        std::error_code statError;
        const bool link = entry.is_symlink(statError);
        const bool directory = entry.is_directory(statError); // follows links
        // A link to a folder above it would make the recursion go round in a circle, so such links
        // are left out of both lists. Links to files are listed as files.
        if (directory && link) {
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellViewFolder::ListLocalDir(): the link to a folder "
                                                        "\"%1\" is not entered").arg(path));
            continue;
        }
        if (!directory) {
            files << path;
            continue;
        }
        if (recursive) {
            const int result = ListLocalDir(folders, files, path, true);
            if (result)
                return result;
        }
    }
    if (error) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewFolder::ListLocalDir(): reading \"%1\" failed: %2")
                                       .arg(localPath, QString::fromStdString(error.message())));
        return error.value() ? error.value() : EIO;
    }
    return 0;
}
