// The backup window's view: its parts, rows, listing, marks and order. The
// commands are in FileBackupCommands.cpp.
#include "core/windows/FileBackupFormView.h"

#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/TvnComnActionRefresh.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/remotefs/TvnListedName.h"
#include "core/res/CoreStrings.h"
#include "core/windows/CoreIcons.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/FileAutoBackupDlg.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/SListView.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTreeView>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <utility>

namespace {

// Builds the backup window's view and fills its list from the nodes' remote folders and the
// database. A refresh command reaches event(), and OnRefresh runs PopulateListEx, which calls
// ListNode for each node; ListNode reads folders with ListFolder, prunes old archives and adds
// rows. Each list item carries an id that leads to its record in m_rows, so records survive
// sorting. ListFolder keeps handling events while it waits, so m_browsing, m_backingUp and
// m_cancelled guard against commands arriving in the middle. SortList must follow any adding of
// rows, which are simply appended to their node's group.
enum Image : int { IMAGE_INFORMATION = 0, IMAGE_OFFLINE = 1, IMAGE_ARCHIVE = 2, IMAGE_COMPUTER = 3 };

ITvnShellCoreClientInterface* host()
{
    return TvnShellCoreConf().pClientInterface;
}

// Falls back to the style's standard icon when the icon theme does not have the named one.
QToolButton* makeButton(QWidget* parent, const char* icon, QStyle::StandardPixmap fallback, int labelId)
{
    auto* button = new QToolButton(parent);
    QIcon image = QIcon::fromTheme(QString::fromLatin1(icon));
    if (image.isNull())
        image = parent->style()->standardIcon(fallback);
    button->setIcon(image);
    button->setIconSize(QSize(32, 32));
    button->setText(CoreStrings::text(labelId));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setMinimumWidth(72);
    return button;
}

} // namespace

// One child of a remote folder as ListFolder reads it. The path is what deletion and the
// automatic-folder tests work on; the name is what gets decomposed into source and time.
struct CFileBackupFormView::Entry {
    QString path; // within the node, decoded; a folder's ends with '/'
    QString name;
    bool isFolder = false;
    quint64 size = 0;
    QString sizeText;
    QString modified;
};

CFileBackupFormView::CFileBackupFormView(CFileBackupFrame* frame, QWidget* parent) : QWidget(parent), m_frame(frame)
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    m_nodeGroup = new QGroupBox(CoreStrings::text(2976), this);
    auto* groupLayout = new QHBoxLayout(m_nodeGroup);
    m_chooser = new CNodeSelectBox(m_nodeGroup);
    m_chooser->setMinimumWidth(225);
    m_chooser->setAccessibleName(CoreStrings::text(2976));
    groupLayout->addWidget(m_chooser);
    m_refresh = new QToolButton(m_nodeGroup);
    m_refresh->setIcon(
        QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
    m_refresh->setText(CoreStrings::text(2951));
    m_refresh->setToolTip(CoreStrings::text(2951));
    m_refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_refresh->setShortcut(QKeySequence::Refresh);
    m_refresh->setFocusPolicy(Qt::StrongFocus);
    groupLayout->addWidget(m_refresh);
    top->addWidget(m_nodeGroup);
    top->addStretch(1);
    m_auto = makeButton(this, "x-office-calendar", QStyle::SP_BrowserReload, 2218);
    m_backup = makeButton(this, "document-save", QStyle::SP_DialogSaveButton, 2090);
    m_restore = makeButton(this, "edit-undo", QStyle::SP_ArrowBack, 2095);
    m_delete = makeButton(this, "edit-delete", QStyle::SP_TrashIcon, 2091);
    top->addWidget(m_auto);
    top->addSpacing(12);
    top->addWidget(m_backup);
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    top->addSpacing(12);
    top->addWidget(separator);
    top->addSpacing(12);
    top->addWidget(m_restore);
    top->addSpacing(6);
    top->addWidget(m_delete);
    layout->addLayout(top);

    m_list = new SListView(this);
    m_list->SetColumnClickHandler([this](int column) { OnColumnClick(column); });
    // The commands work on exactly one row: SelectedRow gives -1 for anything else.
    m_list->SetSingleSelection(true);
    m_list->InsertColumn(COL_NAME, CoreStrings::text(2082), 200);
    m_list->InsertColumn(COL_KIND, CoreStrings::text(2219), 120);
    m_list->InsertColumn(COL_HISTORY, CoreStrings::text(2221), 100);
    m_list->InsertColumn(COL_STATUS, CoreStrings::text(2220), 200);
    m_list->InsertColumn(COL_LOCATION, CoreStrings::text(2083), 300);
    m_list->InsertColumn(COL_SIZE, CoreStrings::text(2084), 100, Qt::AlignRight);
    // The order must follow the Image enum, whose values are used as indexes into this list.
    m_list->SetImageList({CoreIcons::Icon(CoreIcons::ICON_INFORMATION), CoreIcons::Icon(CoreIcons::ICON_OFFLINE),
                          CoreIcons::Icon(CoreIcons::ICON_ARCHIVE), CoreIcons::Icon(CoreIcons::ICON_COMPUTER)});
    // The comparison calls all rows equal, so this only hands the list its starting column and
    // direction. The direction is coded as in SortList: -1 for ascending.
    m_list->ItemSortCustom(m_sortColumn, m_sortAscending ? -1 : 1, [](int, int, const SListSortContext&) { return 0; });
    layout->addWidget(m_list, 1);

    setTabOrder(m_chooser, m_refresh);
    setTabOrder(m_refresh, m_auto);
    setTabOrder(m_auto, m_backup);
    setTabOrder(m_backup, m_restore);
    setTabOrder(m_restore, m_delete);
    setTabOrder(m_delete, m_list);

    // Posted rather than called, so that the button takes the same way through event() as the
    // refresh behind a finished action.
    connect(m_refresh, &QToolButton::clicked, this,
            [this] { platform::postCommand(this, CTvnComnActionRefresh::ID_TVN_REFRESH); });
    connect(m_auto, &QToolButton::clicked, this, [this] { OnBnClickedAuto(); });
    connect(m_backup, &QToolButton::clicked, this, [this] { OnBnClickedBackup(); });
    connect(m_restore, &QToolButton::clicked, this, [this] { OnBnClickedRestore(); });
    connect(m_delete, &QToolButton::clicked, this, [this] { OnBnClickedDelete(); });
    // activated comes only from the person's own choice, not from setCurrentIndex; SetBackupNode
    // therefore posts its refresh itself.
    connect(m_chooser, &QComboBox::activated, this, [this](int index) {
        if (index != 0) {
            m_backup->setEnabled(true);
            m_auto->setEnabled(true);
        }
        platform::postCommand(this, CTvnComnActionRefresh::ID_TVN_REFRESH);
    });
    // No test of the row here: OnBnClickedRestore turns away rows without an archive.
    connect(m_list, &SListView::itemActivated, this, [this](int) {
        if (!m_browsing && !m_backingUp)
            OnBnClickedRestore();
    });
    // Only switches the buttons on, never off. The commands check the selected row themselves and
    // do not rely on the button state.
    connect(m_list, &SListView::selectItemChanged, this, [this](int row, int) {
        const Row* r = RowAt(row);
        if (r && r->kind == Row::KIND_BACKUP && !m_browsing && !m_backingUp) {
            m_restore->setEnabled(true);
            m_delete->setEnabled(true);
        }
    });
}

CFileBackupFormView::~CFileBackupFormView()
{
    // The dialog's parent is the frame window, not this view, so it would outlive the view if it
    // were not deleted here.
    delete m_settings.data();
}

bool CFileBackupFormView::event(QEvent* event)
{
    if (CTvnComnActionRefresh::IsRefreshCommand(event)) {
        OnRefresh();
        return true;
    }
    return QWidget::event(event);
}

void CFileBackupFormView::ReloadNodeList()
{
    m_chooser->InitContent(CNodeSelectBox::CONTENT_DEVICES);
}

// Parent for dialogs and boxes; without a frame the view's top-level window takes its place.
QWidget* CFileBackupFormView::FrameWindow()
{
    return m_frame ? static_cast<QWidget*>(m_frame) : window();
}

// ---- rows ----

const CFileBackupFormView::Row* CFileBackupFormView::RowAt(int row) const
{
    // Goes by the item's id and not by its position, so sorting the list needs no change to
    // m_rows. An unknown id gives null.
    const auto it = m_rows.find(m_list->GetItemData(row));
    return it != m_rows.end() ? &it->second : nullptr;
}

// Counts computer headings and backups only. Notes and the placeholder are not counted, so a group
// showing just a note has 0 and passes as empty. A group out of range also gives 0.
int CFileBackupFormView::GroupRowCount(int group) const
{
    return group >= 0 && size_t(group) < m_groupCounts.size() ? m_groupCounts[size_t(group)] : 0;
}

// The group's header is the node's title. The result is -1 for a node that is not part of the
// current listing.
int CFileBackupFormView::FindGroupIdByNode(const QString& nodeTitle) const
{
    for (const int group : m_list->Model()->GetGroupIds())
        if (m_list->Model()->GetGroupHeader(group) == nodeTitle)
            return group;
    return -1;
}

int CFileBackupFormView::AddRow(int group, int index, const QString& label, int image, Row row)
{
    const qintptr id = m_nextRow++;
    // Read before the record is moved away in the next line.
    const bool heading = row.kind == Row::KIND_COMPUTER;
    // The record must be stored before the item is used: spanNoteRow finds it through RowAt.
    m_rows.emplace(id, std::move(row));
    const int at = m_list->InsertItem(index, label, image, id, group);
    // Headings cannot be selected, so the commands do not get one through a click.
    m_list->Model()->SetItemSelectable(at, !heading);
    spanNoteRow(at);
    ScrollToEndIfUnselected();
    return at;
}

// Turns a row into another in place, keeping its position and group. The record gets a fresh id
// instead of overwriting the old one.
void CFileBackupFormView::ReplaceRow(int rowIndex, const QString& label, int image, Row row)
{
    const bool heading = row.kind == Row::KIND_COMPUTER;
    // Must come before SetItemData, while the item still holds the old id; otherwise the old
    // record would stay in m_rows.
    m_rows.erase(m_list->GetItemData(rowIndex));
    const qintptr id = m_nextRow++;
    m_rows.emplace(id, std::move(row));
    m_list->SetItemText(rowIndex, COL_NAME, label);
    m_list->Model()->SetItemImage(rowIndex, image);
    m_list->SetItemData(rowIndex, id);
    m_list->Model()->SetItemSelectable(rowIndex, !heading);
    // Clears what the old row showed. This relies on the columns from COL_KIND to COL_SIZE being
    // numbered without gaps.
    for (int column = COL_KIND; column <= COL_SIZE; ++column)
        m_list->SetItemText(rowIndex, column, QString());
    spanNoteRow(rowIndex);
    ScrollToEndIfUnselected();
}

void CFileBackupFormView::spanNoteRow(int rowIndex)
{
    // A note (listing, offline, no backups, cancelled) reads across the columns,
    // which it leaves empty. Setting a span lays out every row: only where it changes.
    const Row* row = RowAt(rowIndex);
    const bool note = row && FileBackupRows::IsNoteRow(row->kind);
    if (m_list->ReportView()->isFirstColumnSpanned(rowIndex, QModelIndex()) != note)
        m_list->ReportView()->setFirstColumnSpanned(rowIndex, QModelIndex(), note);
}

void CFileBackupFormView::DeleteRow(int row)
{
    // The record goes first, because its id can only be read while the item exists.
    m_rows.erase(m_list->GetItemData(row));
    m_list->DeleteItem(row);
}

void CFileBackupFormView::ScrollToEndIfUnselected()
{
    // The view follows the growing list only until the person selects a row; after that it stays
    // where it is.
    if (m_list->GetSelectedItem() < 0)
        m_list->CurrentView()->scrollToBottom();
}

// The node's placeholder row, -1 when it has none.
static int placeholderRow(const CFileBackupFormView& view, int group)
{
    const SListModel* model = view.List()->Model();
    for (int r = model->GroupBegin(group); r >= 0 && r < model->GroupEnd(group); ++r)
        if (const FileBackupRows::Row* row = view.RowAt(r); row && row->kind == FileBackupRows::Row::KIND_PLACEHOLDER)
            return r;
    return -1;
}

// The common way to add headings and notes. whileEmpty refuses a group that already has counted
// rows; overPlaceholder puts the row in the placeholder's place while nothing is counted. Returns
// the group, or -1 when nothing was added, so that the caller can raise the count. It does not
// raise it itself.
int CFileBackupFormView::AddNodeRow(Row row, const QString& label, int image, bool whileEmpty, bool overPlaceholder)
{
    const int group = FindGroupIdByNode(row.nodeTitle);
    if (group < 0 || (whileEmpty && GroupRowCount(group) != 0))
        return -1;
    const int placeholder = overPlaceholder && GroupRowCount(group) == 0 ? placeholderRow(*this, group) : -1;
    if (placeholder >= 0)
        ReplaceRow(placeholder, label, image, std::move(row));
    else
        AddRow(group, m_list->Model()->GroupEnd(group), label, image, std::move(row));
    return group;
}

// A row of `kind` of the node, with no archive.
static FileBackupRows::Row nodeRow(int kind, const QString& nodeTitle, const QString& date = QString())
{
    FileBackupRows::Row row;
    row.kind = kind;
    row.nodeTitle = nodeTitle;
    row.date = date;
    return row;
}

// Shown while the node is being read, and later replaced by its first heading or note.
void CFileBackupFormView::AddStartNode(const QString& nodeTitle)
{
    AddNodeRow(nodeRow(Row::KIND_PLACEHOLDER, nodeTitle, QStringLiteral("-")), CoreStrings::text(2094),
               IMAGE_INFORMATION, /*whileEmpty=*/true, /*overPlaceholder=*/false);
}

void CFileBackupFormView::AddDeviceName(const QString& nodeTitle, const QString& computer)
{
    Row row = nodeRow(Row::KIND_COMPUTER, nodeTitle, QStringLiteral("-"));
    // Both fields are needed: HasComputerHeading looks for the name, SortList groups the rows by
    // computer.
    row.name = computer;
    row.computer = computer;
    const int group =
        AddNodeRow(std::move(row), computer, IMAGE_COMPUTER, /*whileEmpty=*/false, /*overPlaceholder=*/true);
    // From now on the group is not empty, so later rows are appended and AddNoMatchNode does
    // nothing.
    if (group >= 0)
        ++m_groupCounts[size_t(group)];
}

void CFileBackupFormView::AddOfflineNode(const QString& nodeTitle)
{
    // Not limited to empty groups: when a later folder fails, the note is added below the rows
    // already found.
    AddNodeRow(nodeRow(Row::KIND_OFFLINE, nodeTitle), CoreStrings::text(2093), IMAGE_OFFLINE, /*whileEmpty=*/false,
               /*overPlaceholder=*/true);
}

void CFileBackupFormView::AddNoMatchNode(const QString& nodeTitle)
{
    // whileEmpty makes this harmless for a node that already has headings or backups, and ListNode
    // relies on that at its end.
    AddNodeRow(nodeRow(Row::KIND_NO_BACKUPS, nodeTitle), CoreStrings::text(2092), IMAGE_INFORMATION,
               /*whileEmpty=*/true, /*overPlaceholder=*/true);
}

void CFileBackupFormView::AddCancelledNode(const QString& nodeTitle)
{
    // Like an offline node: nothing of it to restore or delete.
    AddNodeRow(nodeRow(Row::KIND_OFFLINE, nodeTitle), CoreStrings::text(2952), IMAGE_INFORMATION,
               /*whileEmpty=*/false, /*overPlaceholder=*/true);
}

// Adds a row for an archive on the node. Folders and names that do not decompose or carry another
// tag are skipped without a message, so foreign files in the backup folders do not show up.
void CFileBackupFormView::AddFileFoundEx(const QString& nodeTitle, const Entry& entry, const QString& computer,
                                         bool automatic)
{
    const int group = FindGroupIdByNode(nodeTitle);
    if (group < 0 || entry.isFolder)
        return;
    QString source;
    QDateTime time;
    QString tag;
    if (!TvnBackupArchive::DecomposeArchiveFileName(entry.name, source, time, tag) ||
        tag != QString::fromUtf16(TvnBackupArchive::DataTag))
        return;
    Row row;
    row.kind = Row::KIND_BACKUP;
    row.size = entry.size;
    row.path = entry.path;
    row.nodeTitle = nodeTitle;
    row.automatic = automatic;
    row.date = entry.modified;
    row.computer = computer;
    row.status = CoreStrings::text(2312);
    row.archive = true;
    // The location and name shown are those of the original source, taken from the archive's name,
    // not the place of the archive on the node.
    FileBackupRows::SplitSource(source, row.location, row.name);
    AddBackupRow(group, std::move(row), CoreStrings::Format(2312, {entry.modified}), entry.sizeText);
}

// Adds a row for an automatic backup that has no archive yet. The archive flag is not set, and by
// that Restore refuses the row and Delete goes to the runner or the database.
void CFileBackupFormView::AddFileFoundEx(const QString& nodeTitle, const CFileBackupInfo& setting, bool automatic)
{
    const int group = FindGroupIdByNode(nodeTitle);
    if (group < 0)
        return;
    Row row;
    row.kind = Row::KIND_BACKUP;
    row.nodeTitle = nodeTitle;
    row.date = setting.startDate;
    row.automatic = automatic;
    row.name = setting.fileName;
    row.computer = setting.backupDevice;
    row.status = setting.backupStatus;
    row.location = setting.fileDir;
    AddBackupRow(group, std::move(row), setting.backupStatus, QStringLiteral("-"));
}

void CFileBackupFormView::AddBackupRow(int group, Row row, const QString& statusText, const QString& sizeText)
{
    // Copied before the row is moved into AddRow; they are still needed for the column texts.
    const QString name = row.name;
    const QString location = row.location;
    const bool automatic = row.automatic;
    const int at = AddRow(group, m_list->Model()->GroupEnd(group), name, IMAGE_ARCHIVE, std::move(row));
    m_list->SetItemText(at, COL_KIND, CoreStrings::text(automatic ? 2222 : 2223));
    m_list->SetItemText(at, COL_STATUS, statusText);
    m_list->SetItemText(at, COL_LOCATION, location);
    m_list->SetItemText(at, COL_SIZE, sizeText);
    // group indexes the vector directly, so callers must have ruled out -1.
    ++m_groupCounts[size_t(group)];
}

bool CFileBackupFormView::HasComputerHeading(int group, const QString& computer) const
{
    const SListModel* model = m_list->Model();
    for (int r = model->GroupBegin(group); r >= 0 && r < model->GroupEnd(group); ++r)
        if (const Row* row = RowAt(r); row && row->kind == Row::KIND_COMPUTER && row->name == computer)
            return true;
    return false;
}

// Adds the settings whose automatic backup is neither at 0 nor at 100, thus under way or stopped
// in between: 40 is shown, 0 and 100 are not. Returns whether at least one row was added.
bool CFileBackupFormView::AddPendingSettings(const QString& nodeTitle, const QString& computer)
{
    const int group = FindGroupIdByNode(nodeTitle);
    if (group < 0)
        return false;
    CFileBackupInfoList settings;
    CDBFileBackupInfo().GetFileBackupInfoFromDBByTitleAndDevice(&settings, nodeTitle, computer);
    bool added = false;
    for (const auto& setting : settings) {
        if (setting->nodeTitle != nodeTitle || setting->backupDevice != computer || setting->backupProgress == 0 ||
            setting->backupProgress == 100)
            continue;
        // The heading waits for the first setting that passes, so a computer with nothing pending
        // gets none from here.
        if (!HasComputerHeading(group, computer))
            AddDeviceName(nodeTitle, computer);
        AddFileFoundEx(nodeTitle, *setting, true);
        added = true;
    }
    return added;
}

// ---- the listing ----

void CFileBackupFormView::ClearView()
{
    m_list->setUpdatesEnabled(false);
    m_list->DeleteAllItems();
    m_list->RemoveAllGroups();
    // Ends the life of every record, and with it any Row pointer still held by a caller.
    m_rows.clear();
    m_groupCounts.clear();
    m_list->setUpdatesEnabled(true);
}

void CFileBackupFormView::InitializeGroups(const std::vector<std::shared_ptr<CTvnNode>>& nodes)
{
    m_list->RemoveAllGroups();
    m_groupCounts.clear();
    for (const auto& node : nodes) {
        // The group's id is its index in m_groupCounts, so the count is added only when the
        // insertion succeeded. If the second of three nodes fails, the third gets id 1 and the two
        // stay in step.
        if (m_list->InsertGroup(int(m_groupCounts.size()), node->GetTitle()) >= 0)
            m_groupCounts.push_back(0);
    }
}

// Reads one remote folder into entries, which are emptied first, also on failure. Since events run
// during the wait, CancelListing may have been called by the time it returns: callers must test
// m_cancelled before they interpret the status.
int CFileBackupFormView::ListFolder(const CTvnNode& node, const QString& folder, std::vector<Entry>& entries)
{
    entries.clear();
    CTvnFileSystemService* service = m_frame ? m_frame->GetTvnFileSystemService() : nullptr;
    if (!service)
        return CTvnFileSystemInterface::TVN_FS_FAILED;
    // Synchronous: the GUI thread keeps handling its events until the reply.
    const int status = service->_LIST(folder, &node, false);
    if (status != CTvnFileSystemInterface::TVN_FS_OK)
        return status;
    const QStringList forms = TvnListedName::FolderForms(node, folder);
    CTvnFileProvider* provider = service->getTvnFileProvider();
    for (int i = 0; provider && i < provider->GetFileCount(); ++i) {
        const CTvnFile* file = provider->GetFileAt(i);
        const QString name = file ? TvnListedName::ListedChildName(file->getHref(), forms) : QString();
        if (name.isEmpty())
            continue;
        const bool isFolder = file->getIsDirectory();
        // The path is put together from the folder, which must end in '/': "/b/" and "PC1" give
        // "/b/PC1/" for a folder, and a file gets no slash.
        entries.push_back(Entry{folder + name + (isFolder ? QStringLiteral("/") : QString()), name, isFolder,
                                file->getContentLen(), file->getContentLenStr(), file->getModifyTimeStr()});
    }
    return CTvnFileSystemInterface::TVN_FS_OK;
}

// Runs one listing at a time. A request during a listing is only remembered, and several of them
// lead to a single new listing.
void CFileBackupFormView::OnRefresh()
{
    if (m_browsing) {
        // The running listing may have read the folders before the change that asks
        // for this one (a backup's end): list again once it ends.
        m_refreshAsked = true;
        return;
    }
    // A refresh ends a restore's wait for its target (its batch is under way).
    m_restoring = false;
    PopulateListEx();
    // Needed after each listing, as rows are appended in the order they are read. m_firstSort is
    // passed on to CompareRows and dropped afterwards.
    SortList();
    m_firstSort = false;
    // A listing the person cancelled is not started again behind their back.
    if (std::exchange(m_refreshAsked, false) && !m_cancelled)
        platform::postCommand(this, CTvnComnActionRefresh::ID_TVN_REFRESH);
}

void CFileBackupFormView::PopulateListEx()
{
    ClearView();
    std::vector<QString> titles;
    m_chooser->GetSelectedNodeTitles(titles);
    // Loaded afresh from the database, so a chosen title whose node has since been removed is left
    // out.
    CTvnNodeList list(false);
    list.LoadListFromDB();
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    for (const QString& title : titles)
        if (std::shared_ptr<CTvnNode> node = list.LookupNode(title))
            nodes.push_back(std::move(node));
    if (nodes.empty())
        return;
    InitializeGroups(nodes);

    // Must come before the first ListFolder, which handles events: m_browsing keeps a refresh
    // arriving then from clearing the list under this loop.
    DisableUiOnBackupStart(1);
    m_cancelled = false;
    if (ITvnShellCoreClientInterface* client = host())
        client->RegisterActiveTransferWindow(m_frame);
    if (m_frame)
        m_frame->ShowActivityIndicator(2078);

    for (const auto& node : nodes) {
        QString thisComputer;
        if (ITvnShellCoreClientInterface* client = host(); client && client->GetTvnShellSettings()) {
            // The lock covers only the reading of the name and is released before ListNode waits
            // for the network.
            std::lock_guard lock(*client->GetTvnShellSettings());
            thisComputer = client->GetTvnShellSettings()->GetComputerNameW();
        }
        if (!m_cancelled)
            ListNode(node, thisComputer);
        // The node cut short, and those after it.
        if (m_cancelled)
            AddCancelledNode(node->GetTitle());
    }

    if (ITvnShellCoreClientInterface* client = host())
        client->UnregisterActiveTransferWindow(m_frame);
    if (m_frame)
        m_frame->HideActivityIndicator();
    EnableUiOnBackupFinish(1);
    // Needs all rows in place, because it picks the newest archives among the whole list.
    SetHistoryVersion();
    // Statuses ("2026/12/16 11:20:28 Normal end") are read whole.
    m_list->FitColumnToContents(COL_STATUS);
}

// Lists one node: first the folder that holds a folder per computer, then for each computer its
// own files and its AutoBackup folder. Returns at once when cancelled, leaving the note about it
// to PopulateListEx. "done" means that the node needs no further computers and no note that it has
// no backups.
void CFileBackupFormView::ListNode(const std::shared_ptr<CTvnNode>& node, const QString& thisComputer)
{
    const QString title = node->GetTitle();
    AddStartNode(title);
    const QString device = TvnBackupArchive::BackupRemoteFolders(node->GetDeviceType(), QString(), false).at(1);
    std::vector<Entry> listing;
    const int status = ListFolder(*node, device, listing);
    if (m_cancelled)
        return;
    // Not found means the node answered but has no backup folder: it has no backups and is not
    // offline.
    if (status == 404) {
        AddNoMatchNode(title);
        return;
    }
    if (status != CTvnFileSystemInterface::TVN_FS_OK) {
        AddOfflineNode(title);
        return;
    }
    // The one folder the window prunes: this computer's automatic backups, as its
    // runner does; another computer's archives are kept by that computer's setting.
    const QString ownAutomatic =
        TvnBackupArchive::BackupRemoteFolders(node->GetDeviceType(), thisComputer, true).constLast();
    QStringList computers;
    for (const Entry& entry : listing)
        if (entry.isFolder && !computers.contains(entry.name))
            computers << entry.name;
    // This computer comes last, also when it has no folder there.
    const bool ownFolder = computers.removeAll(thisComputer) > 0;
    computers << thisComputer;

    bool done = false;
    for (const QString& computer : computers) {
        if (done)
            break;
        // There is no folder to read, but a first automatic backup may be under way and known only
        // to the database.
        if (computer == thisComputer && !ownFolder) {
            done = AddPendingSettings(title, computer);
            continue;
        }
        const QString folder = device + computer + QLatin1Char('/');
        const QString automatic = folder + QStringLiteral("AutoBackup/");
        std::vector<Entry> collected;
        bool headed = false;
        std::vector<Entry> entries;
        const int folderStatus = ListFolder(*node, folder, entries);
        if (m_cancelled)
            return;
        if (folderStatus == CTvnFileSystemInterface::TVN_FS_OK) {
            // A folder holding only its AutoBackup folder shows no heading for itself.
            if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.path != automatic; })) {
                AddDeviceName(title, computer);
                headed = true;
                // A copy, since the next ListFolder call empties entries. The AutoBackup folder
                // itself may be among them; DeleteHistory and AddFileFoundEx pass over folders.
                collected = entries;
            }
            const int automaticStatus = ListFolder(*node, automatic, entries);
            if (m_cancelled)
                return;
            if (automaticStatus == CTvnFileSystemInterface::TVN_FS_OK && !entries.empty()) {
                if (!headed)
                    AddDeviceName(title, computer);
                collected.insert(collected.end(), entries.begin(), entries.end());
            }
        } else if (folderStatus != 404) {
            AddOfflineNode(title);
            done = true;
        }
        if (!collected.empty()) {
            // Before the rows are added, so that archives about to be deleted do not appear.
            DeleteHistory(*node, collected, ownAutomatic);
            for (const Entry& entry : collected)
                AddFileFoundEx(title, entry, computer, entry.path.contains(QLatin1String("/AutoBackup/")));
        }
        if (AddPendingSettings(title, computer))
            done = true;
    }
    // Also reached when archives were found, for "done" is not set by them; AddNoMatchNode then
    // adds nothing, as the group is no longer empty.
    if (!done)
        AddNoMatchNode(title);
}

void CFileBackupFormView::CancelListing()
{
    if (!m_browsing || m_cancelled)
        return;
    CFWLog::Log(CFWLog::INFO, u"CFileBackupFormView::CancelListing() invoked...");
    // Set before the abort, so that ListNode sees it as soon as the waiting request returns and
    // does not take the failed status for an offline node.
    m_cancelled = true;
    // The listing waits in the frame's service: its request and retries end there.
    if (CTvnFileSystemService* service = m_frame ? m_frame->GetTvnFileSystemService() : nullptr)
        service->_LIST_ABORT(nullptr);
}

// Queues the deletion of this computer's surplus automatic archives and drops them from collected.
// Manual backups and those of other computers get an empty key and are kept.
void CFileBackupFormView::DeleteHistory(const CTvnNode& node, std::vector<Entry>& collected,
                                        const QString& ownAutomatic)
{
    std::vector<FileBackupRows::PruneCandidate> candidates;
    for (const Entry& entry : collected) {
        // Only archives lying in this computer's automatic folder have a key to be pruned by.
        const bool own = !entry.isFolder && entry.path == ownAutomatic + entry.name;
        // One candidate for each entry, empty key or not, so that the indexes returned below also
        // fit collected.
        candidates.push_back({own ? FileBackupRows::ArchiveSourceKey(entry.name) : QString(), entry.modified});
    }
    // The versions this computer keeps on the node, as its runner keeps them.
    const std::vector<size_t> doomed =
        FileBackupRows::SelectOlderArchives(candidates, CDBFileBackupInfo().KeptVersions(node.GetTitle()));
    if (doomed.empty() || !m_frame)
        return;
    CTvnComnManager* manager = PrepareManager(true, 0);
    for (const size_t index : doomed) {
        CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CFileBackupFormView::DeleteHistory: Delete historyX: %1 \n")
                                       .arg(collected[index].modified));
        // No refresh is registered behind these: the running listing leaves the archives out
        // itself.
        manager->RegisterComnAction(new CTvnComnActionBackupDelete(collected[index].path, &node));
    }
    // The deleted archives are not shown.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        collected.erase(collected.begin() + std::ptrdiff_t(*it));
}

// Marks the newest archives, clearing the old marks first so that it can run repeatedly on the
// same rows.
void CFileBackupFormView::SetHistoryVersion()
{
    std::vector<Row> rows;
    std::vector<int> indexes;
    for (int r = 0; r < m_list->GetItemCount(); ++r) {
        if (Row* row = const_cast<Row*>(RowAt(r))) {
            row->newest = false;
            if (row->kind == Row::KIND_BACKUP)
                m_list->SetItemText(r, COL_HISTORY, QString());
            rows.push_back(*row);
            // Kept in step with rows, since items without a record are skipped: if list row 2 has
            // none, rows[2] belongs to list row 3.
            indexes.push_back(r);
        }
    }
    for (const size_t i : FileBackupRows::NewestArchives(rows)) {
        const int r = indexes[i];
        const_cast<Row*>(RowAt(r))->newest = true;
        m_list->SetItemText(r, COL_HISTORY, CoreStrings::text(2311));
    }
}

void CFileBackupFormView::OnColumnClick(int column)
{
    if (m_browsing)
        return;
    // Compares with the old column, so it must stand before the assignment below. A second click
    // on a column turns the order round; a different column starts ascending.
    m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
    m_sortColumn = column;
    SortList();
}

void CFileBackupFormView::SortList()
{
    // Rows of one computer stay together, in the order the computers first appear,
    // each under its heading; the columns order the rows of one computer.
    std::vector<int> rank(size_t(m_list->GetItemCount()), 0);
    std::map<std::pair<int, QString>, int> ranks;
    for (int r = 0; r < m_list->GetItemCount(); ++r) {
        const Row* row = RowAt(r);
        if (!row)
            continue;
        const auto key = std::make_pair(m_list->GetItemGroup(r), row->computer);
        // emplace keeps an existing entry, so a computer's first row fixes its rank: rows of A, A,
        // B get 0, 0, 1. The group is part of the key, so the same computer under two nodes has
        // two ranks.
        const auto it = ranks.emplace(key, int(ranks.size())).first;
        rank[size_t(r)] = it->second;
    }
    const int column = m_sortColumn;
    const bool ascending = m_sortAscending;
    const bool first = m_firstSort;
    // a and b index rank, which was filled by row position before the sort. Rank and heading are
    // compared without regard to the direction; only CompareRows is told of it.
    m_list->ItemSortCustom(column, ascending ? -1 : 1, [&](int a, int b, const SListSortContext&) {
        if (rank[size_t(a)] != rank[size_t(b)])
            return rank[size_t(a)] < rank[size_t(b)] ? -1 : 1;
        const Row* ra = RowAt(a);
        const Row* rb = RowAt(b);
        if (!ra || !rb)
            return 0;
        const bool headingA = ra->kind == Row::KIND_COMPUTER;
        const bool headingB = rb->kind == Row::KIND_COMPUTER;
        if (headingA != headingB)
            return headingA ? -1 : 1;
        return FileBackupRows::CompareRows(*ra, *rb, column, ascending, first);
    });
}

// ---- state ----

void CFileBackupFormView::DisableUiOnBackupStart(int browsing)
{
    // Listing and backup have separate flags because they can overlap; each is lowered only by the
    // matching EnableUiOnBackupFinish call.
    if (browsing)
        m_browsing = true;
    else
        m_backingUp = true;
    // A listing locks the chooser and the refresh button as well; during a backup alone they stay
    // usable.
    if (m_browsing) {
        m_chooser->setEnabled(false);
        m_refresh->setEnabled(false);
    }
    for (QToolButton* button : {m_auto, m_backup, m_restore, m_delete})
        button->setEnabled(false);
}

// Lowers one flag and gives back only what the other does not still block. When a listing ends
// during a backup, the chooser and refresh button return, but the four command buttons wait for
// the backup's end.
void CFileBackupFormView::EnableUiOnBackupFinish(int browsing)
{
    if (browsing) {
        m_browsing = false;
    } else {
        m_backingUp = false;
        m_restoring = false;
    }
    if (!m_browsing) {
        m_chooser->setEnabled(true);
        m_refresh->setEnabled(true);
    }
    if (!m_browsing && !m_backingUp) {
        for (QToolButton* button : {m_auto, m_backup, m_restore, m_delete})
            button->setEnabled(true);
    }
}
