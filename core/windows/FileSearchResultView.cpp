/*
 * Turns the reports of one search into a grouped list and opens the results the user picks.
 * InitializeGroups() has to come first: the methods that add lines look their group up by node
 * title and drop a report whose title has none. Each line carries a record number as its item
 * data, which leads to its entry in m_records, while m_groupCounts holds the results of each
 * group, indexed by group id. PlaceLine() puts down nearly all lines and lets the first real one
 * take over the "searching" line. The information lines are built from the counters kept along the
 * way.
 */
#include "core/windows/FileSearchResultView.h"

#include "core/actions/TvnComnActionTransfer.h"
#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/CoreIcons.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/LocalFileOpener.h"
#include "core/windows/TvnComnManagerFrame.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QTreeView>

namespace {

// Positions in the image list that the constructor builds, so both must keep the same order and
// stay below FSRV_ICON_IMG_LIST_OFFSET.
constexpr int kSearchingImage = 0;
constexpr int kOfflineImage = 1;

ITvnShellCoreClientInterface* host()
{
    return TvnShellCoreConf().pClientInterface;
}

} // namespace

CFileSearchResultView::FoundEntry CFileSearchResultView::FoundEntry::Of(const CTvnFile& entry, const QString& path)
{
    // The getters are called on a copy, which leaves the caller's const entry untouched.
    CTvnFile copy(entry);
    FoundEntry found;
    found.path = path;
    found.isFolder = copy.getIsDirectory();
    found.size = copy.getContentLen();
    found.sizeText = copy.getContentLenStr();
    // A null pointer means no known time and leaves the optional empty. The value is copied out
    // because `copy` ends with this function.
    if (const QDateTime* time = copy.getModifyTime())
        found.modifyTime = *time;
    found.modifyText = copy.getModifyTimeStr();
    found.typeText = copy.getSysFileDesc();
    found.sysIcon = copy.getSysIconIdx();
    return found;
}

CFileSearchResultView::CFileSearchResultView(QWidget* parent) : SListView(parent)
{
    SetSingleSelection(true);
    InsertColumn(COL_NAME, CoreStrings::text(2022), 200);
    InsertColumn(COL_FOLDER, CoreStrings::text(2023), 200);
    InsertColumn(COL_SIZE, CoreStrings::text(2024), 100, Qt::AlignRight);
    InsertColumn(COL_TYPE, CoreStrings::text(2025), 150);
    InsertColumn(COL_DATE, CoreStrings::text(2026), 120);
    m_images = {CoreIcons::Icon(CoreIcons::ICON_INFORMATION), CoreIcons::Icon(CoreIcons::ICON_OFFLINE)};
    SetImageList(m_images);
    ReportView()->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Enter and a double click (or the desktop's single click) open the line.
    connect(this, &SListView::itemActivated, this, [this](int) {
        // The activated index is ignored and the selection decides, so a status line opens
        // nothing.
        if (const int row = SingleSelectedResult(); row >= 0)
            OpenItem(row, false);
    });
}

CFileSearchResultView::~CFileSearchResultView() = default;

void CFileSearchResultView::InitializeGroups(const std::vector<QString>& nodeTitles)
{
    RemoveAllGroups();
    m_groupCounts.clear();
    for (const QString& title : nodeTitles) {
        // The id is the next free index of m_groupCounts, and a counter is added only when the
        // group was made. If the second of three insertions fails, the third title gets id 1 and
        // counter 1, so ids and counters stay in step.
        if (InsertGroup(int(m_groupCounts.size()), title) >= 0)
            m_groupCounts.push_back(0);
    }
    m_filesFound = m_nodesMatched = m_nodesOffline = m_nodesNoMatch = 0;
    m_finished = m_stopped = false;
}

int CFileSearchResultView::FindGroupIdByNode(const QString& nodeTitle) const
{
    // Titles are compared exactly. If two nodes share one, the first group in the model's order
    // gets the reports of both.
    for (const int group : Model()->GetGroupIds())
        if (Model()->GetGroupHeader(group) == nodeTitle)
            return group;
    return -1;
}

int CFileSearchResultView::GroupCount(int group) const
{
    return group >= 0 && size_t(group) < m_groupCounts.size() ? m_groupCounts[size_t(group)] : 0;
}

const CFileSearchResultView::Record* CFileSearchResultView::RecordAt(int row) const
{
    // The pointer refers into m_records. It survives later insertions but not the removal of its
    // own entry, so don't hold it across PlaceLine() or ClearView().
    const auto it = m_records.find(GetItemData(row));
    return it != m_records.end() ? &it->second : nullptr;
}

int CFileSearchResultView::PlaceLine(int group, const QString& label, int image, Record record)
{
    if (group < 0)
        return -1;
    // Numbers are not reused, not even after ClearView(), so an old number can't lead to a newer
    // record.
    const qintptr id = m_nextRecord++;
    // Relies on the order of ItemKind: results come before KIND_SEARCHING, status lines from there
    // on.
    const bool statusLine = record.kind >= KIND_SEARCHING;
    // While the group has no result its only line is the searching line.
    int row = -1;
    // The count rises only after this method returns, so a group's first result still sees 0 here
    // and replaces the searching line. The second sees 1 and goes to the end of the group.
    if (GroupCount(group) == 0) {
        for (int r = Model()->GroupBegin(group); r < Model()->GroupEnd(group); ++r) {
            const Record* line = RecordAt(r);
            if (line && line->kind == KIND_SEARCHING) {
                row = r;
                break;
            }
        }
    }
    m_records.emplace(id, std::move(record));
    if (row >= 0) {
        // The row still holds its old number here. This has to run before SetItemData() below, or
        // the new record would be erased and the old one left behind.
        m_records.erase(GetItemData(row));
        SetItemText(row, COL_NAME, label);
        Model()->SetItemImage(row, image);
        SetItemData(row, id);
        // The row starts with empty columns. AddFileFound() fills them after the call, and status
        // lines leave them empty.
        for (int column = COL_FOLDER; column <= COL_DATE; ++column)
            SetItemText(row, column, QString());
    } else {
        row = InsertItem(Model()->GroupEnd(group), label, image, id, group);
    }
    // A status line reads across the columns, which it leaves empty. Setting a
    // span lays out every row at once, so it is set only where it changes.
    if (row >= 0 && ReportView()->isFirstColumnSpanned(row, QModelIndex()) != statusLine)
        ReportView()->setFirstColumnSpanned(row, QModelIndex(), statusLine);
    return row;
}

void CFileSearchResultView::AddStartNode(const QString& nodeTitle)
{
    const int group = FindGroupIdByNode(nodeTitle);
    // A node that already has results gets no searching line, since PlaceLine() would no longer
    // replace it.
    if (group < 0 || GroupCount(group) != 0)
        return;
    const qintptr id = m_nextRecord++;
    m_records.emplace(id, Record{KIND_SEARCHING, 0, std::nullopt, QString(), nodeTitle});
    InsertItem(Model()->GroupEnd(group), CoreStrings::text(2017), kSearchingImage, id, group);
}

void CFileSearchResultView::AddOfflineNode(const QString& nodeTitle)
{
    const int group = FindGroupIdByNode(nodeTitle);
    if (group < 0)
        return;
    // A node can go offline after it delivered results. Those stay, and the line with the other
    // text is added below them; without results the offline line replaces the searching one.
    const QString text = CoreStrings::text(GroupCount(group) > 0 ? 2034 : 2033);
    if (PlaceLine(group, text, kOfflineImage, Record{KIND_OFFLINE, 0, std::nullopt, QString(), nodeTitle}) >= 0)
        ++m_nodesOffline;
}

void CFileSearchResultView::AddNoMatchNode(const QString& nodeTitle)
{
    placeNoMatchLine(nodeTitle, 2035);
}

void CFileSearchResultView::AddStoppedNode(const QString& nodeTitle)
{
    placeNoMatchLine(nodeTitle, TEXT_STOPPED_NO_MATCH);
}

void CFileSearchResultView::placeNoMatchLine(const QString& nodeTitle, int textId)
{
    const int group = FindGroupIdByNode(nodeTitle);
    if (group < 0)
        return;
    // Shares the information image with the searching line. The node is counted only if its line
    // was really placed.
    if (PlaceLine(group, CoreStrings::text(textId), kSearchingImage,
                  Record{KIND_NO_MATCH, 0, std::nullopt, QString(), nodeTitle}) >= 0)
        ++m_nodesNoMatch;
}

void CFileSearchResultView::AddFinishNode(const QString&)
{
    if (m_nodesMatched + m_nodesOffline + m_nodesNoMatch >= int(m_groupCounts.size()))
        m_finished = true;
}

void CFileSearchResultView::SetImageForSysIcon(int sysIcon)
{
    // Image i + 2 shows file-type icon i.
    if (sysIcon < 0 || sysIcon + FSRV_ICON_IMG_LIST_OFFSET < m_images.size())
        return;
    // Fills every gap up to the wanted icon so that the position stays icon number plus offset.
    // With only the two own images present, icon 3 needs position 5, so icons 0 to 3 are appended
    // and the list grows to six.
    while (m_images.size() <= sysIcon + FSRV_ICON_IMG_LIST_OFFSET)
        m_images.append(CTvnFile::GetSysIcon(int(m_images.size()) - FSRV_ICON_IMG_LIST_OFFSET));
    SetImageList(m_images);
}

void CFileSearchResultView::AddFileFound(const QString& nodeTitle, const FoundEntry& entry)
{
    const int group = FindGroupIdByNode(nodeTitle);
    if (group < 0)
        return;
    QString path = entry.path;
    // A folder's path ends with a slash, which would leave its name empty. "/a/b/" becomes "/a/b",
    // giving the name "b" and the folder "/a/". The root "/" is left as it is.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Without any slash lastIndexOf() gives -1, so the whole path becomes the name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    SetImageForSysIcon(entry.sysIcon);
    Record record{entry.isFolder ? KIND_FOLDER : KIND_FILE, entry.isFolder ? 0 : entry.size, entry.modifyTime, path,
                  nodeTitle};
    // An image of -1 stands for an entry without an icon. The record is moved away here, so the
    // lines below use `path` and `entry` instead.
    const int row = PlaceLine(group, name, entry.sysIcon >= 0 ? entry.sysIcon + FSRV_ICON_IMG_LIST_OFFSET : -1,
                              std::move(record));
    if (row < 0)
        return;
    SetItemText(row, COL_FOLDER, ContainingFolder(path));
    if (!entry.isFolder)
        SetItemText(row, COL_SIZE, entry.sizeText);
    SetItemText(row, COL_TYPE, entry.typeText);
    SetItemText(row, COL_DATE, entry.modifyText);
    // Must follow PlaceLine(), which reads this count to decide whether the searching line is to
    // be replaced.
    ++m_groupCounts[size_t(group)];
    ++m_filesFound;
    RecountNodesMatched();
}

void CFileSearchResultView::RecountNodesMatched()
{
    // Counts groups, not results: counts of 3, 0 and 1 give two matched nodes.
    m_nodesMatched = int(std::count_if(m_groupCounts.begin(), m_groupCounts.end(), [](int n) { return n != 0; }));
}

void CFileSearchResultView::ScrollToEndIfUnselected()
{
    // A selected line holds the scroll position, so new results don't move the list away from what
    // the user is looking at.
    if (GetSelectedItem() < 0 && GetItemCount() > 0)
        CurrentView()->scrollToBottom();
}

QString CFileSearchResultView::GetSearchQueryString() const
{
    return CoreStrings::text(2027) + QLatin1Char(' ') + m_query;
}

QString CFileSearchResultView::GetSearchNodesString() const
{
    return CoreStrings::text(2028) + QLatin1Char(' ') + m_nodes;
}

QString CFileSearchResultView::GetSearchResultString()
{
    // Computed afresh from the counters on each call, replacing any text set through
    // SetSearchResultString().
    m_result = ResultLine(m_filesFound, m_nodesMatched, m_nodesOffline, m_finished, m_stopped);
    return m_result;
}

QString CFileSearchResultView::ResultLine(int filesFound, int nodesMatched, int nodesOffline, bool finished,
                                          bool stopped)
{
    const QString offline = CoreStrings::Count(nodesOffline, TEXT_ONE_NODE, TEXT_NODES);
    // The order of the tests matters. Results win over everything, and `finished` then makes no
    // difference; without results, a search both stopped and finished reads as stopped.
    if (filesFound > 0)
        return CoreStrings::Format(stopped ? 2966 : 2031,
                                   {CoreStrings::Count(filesFound, TEXT_ONE_FILE, TEXT_FILES),
                                    CoreStrings::Count(nodesMatched, TEXT_ONE_NODE, TEXT_NODES), offline});
    if (stopped)
        return CoreStrings::Format(2967, {offline});
    if (finished)
        return CoreStrings::Format(2032, {offline});
    return CoreStrings::Format(2038, {offline});
}

void CFileSearchResultView::ClearView()
{
    // The frame, the loaded images and the record numbering are kept, so the view can be filled
    // again after a new InitializeGroups().
    DeleteAllItems();
    RemoveAllGroups();
    m_records.clear();
    m_groupCounts.clear();
    m_filesFound = m_nodesMatched = m_nodesOffline = m_nodesNoMatch = 0;
    m_finished = m_stopped = false;
    m_query.clear();
    m_nodes.clear();
    m_result.clear();
}

bool CFileSearchResultView::ItemSort(int column)
{
    switch (column) {
    case COL_NAME:
    case COL_FOLDER:
    case COL_TYPE:
        return ItemSortCustom(column, 0, &SListView::Compare);
    case COL_SIZE:
        return ItemSortCustom(column, 0, &SListView::CompareSize);
    case COL_DATE:
        return ItemSortCustom(column, 0, &SListView::CompareDate);
    default:
        return false;
    }
}

QString CFileSearchResultView::ContainingFolder(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b.txt" gives "/a/" and "/b.txt" gives "/". A path without a slash counts as lying in the
    // root.
    return slash < 0 ? QStringLiteral("/") : path.left(slash + 1);
}

QString CFileSearchResultView::FolderToOpen(const Record& record, bool parent)
{
    // Records keep folders without the final slash, so it is put back: "/a/b" opens as "/a/b/", or
    // as "/a/" with `parent`.
    if (record.kind == KIND_FOLDER && !parent)
        return record.path.endsWith(QLatin1Char('/')) ? record.path : record.path + QLatin1Char('/');
    return ContainingFolder(record.path);
}

int CFileSearchResultView::SingleSelectedResult() const
{
    const QModelIndexList rows = SelectionModel()->selectedRows();
    if (rows.size() != 1)
        return -1;
    const Record* record = RecordAt(rows.first().row());
    // Returns a row only for a file or folder, again by the order of ItemKind. No selection,
    // several lines or a status line give -1.
    return record && record->kind <= KIND_FOLDER ? rows.first().row() : -1;
}

void CFileSearchResultView::OpenItem(int row, bool parent)
{
    const Record* found = RecordAt(row);
    if (!found || found->kind > KIND_FOLDER)
        return;
    // Copied so that the rest doesn't depend on the entry in m_records, which ClearView() frees.
    const Record record = *found;
    if (record.kind == KIND_FILE && !parent) {
        OpenFile(record, GetItemText(row, COL_NAME));
        return;
    }
    if (ITvnShellCoreClientInterface* client = host())
        client->OpenNewFolder(record.nodeTitle, FolderToOpen(record, parent));
}

void CFileSearchResultView::OpenFile(const Record& record, const QString& name)
{
    ITvnShellCoreClientInterface* client = host();
    CTvnNodeList* nodes = client ? client->GetTvnNodeList() : nullptr;
    // The record holds only the node's title, so the node is looked up anew. It may be gone since
    // the search, which ends in the message below. The shared pointer keeps the node alive until
    // this method returns.
    const std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(record.nodeTitle) : nullptr;
    QWidget* owner = m_frame ? static_cast<QWidget*>(m_frame.data()) : window();
    if (!node) {
        CoreMessageBox::Show(owner, CoreStrings::text(2054), CoreMessageBox::Ok, CoreMessageBox::Warning, QString());
        return;
    }
    CTvnSyncManager* sync = client->GetTvnSyncManager();
    if (sync && sync->IsWithinRemoteSyncFolder(node.get(), record.path)) {
        // The path comes from a server: it is joined below the sync root segment by
        // segment, and a path that would leave it opens nothing.
        QString syncFolder = node->GetSyncRootDir();
        if (!syncFolder.endsWith(QLatin1Char('/')))
            syncFolder += QLatin1Char('/');
        const std::optional<QString> local =
            SyncLocal::LocalPathFor(sync->GetLocalSyncRoot(node.get(), false), syncFolder, record.path);
        // Opens only an existing regular file. If the path can't be mapped or the local copy is
        // missing, the user gets a message; either way the method ends here, and a file inside the
        // sync folder is not downloaded.
        if (local && QFileInfo(*local).isFile())
            LocalFileOpener::Open(owner, *local, QStringLiteral("CFileSearchResultView::OpenFile()"));
        else
            CoreMessageBox::Show(owner, CoreStrings::text(2007), CoreMessageBox::Ok, CoreMessageBox::Warning,
                                 QString());
        return;
    }
    // The download runs in one of the frame's managers, so without a frame nothing happens. Local
    // sync copies above open even then, with the view's window as owner.
    if (!m_frame)
        return;
    const QString text = QLatin1Char('"') + name + QLatin1Char('"');
    CTvnComnAction* action = nullptr;
    if (node->GetEnableFileCache()) {
        // Besides the path, the cached download gets the time and size found by the search; an
        // unknown time is passed as a null QDateTime.
        action = new CTvnComnActionCachedDownload(text, record.path, node.get(), record.modifyTime.value_or(QDateTime()),
                                                  record.size);
    } else {
        action = new CTvnComnActionDownload(text, QString(), record.path, node.get(), 0);
    }
    action->SetOtherAction(CTvnComnAction::TVN_CA_OTHER_VIEW_MONITOR);
    CTvnComnManager* manager = m_frame->GetIdleTvnComnManager();
    // All settings come before RegisterComnAction(), so the action meets a manager that is fully
    // set up.
    manager->SetProgressWindowTitle(2075);
    manager->SetSilentMode(false);
    manager->SetManualHide(false);
    manager->SetActionCallback(m_frame);
    manager->SetAsyncCallback(m_frame);
    CFWLog::Log(CFWLog::INFO, u"CFileSearchResultView::OpenItem(): registered CTvnComnActionCachedDownload()");
    manager->RegisterComnAction(action);
}

void CFileSearchResultView::contextMenuEvent(QContextMenuEvent* event)
{
    const int row = SingleSelectedResult();
    if (row < 0)
        return;
    QPoint at = event->globalPos();
    // A menu opened by key has no useful mouse position, so it appears on the selected row,
    // halfway across the name column: 100 pixels from the row's left edge at the initial width of
    // 200.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QRect rect = ReportView()->visualRect(Model()->index(row, 0));
        at = ReportView()->viewport()->mapToGlobal(
            QPoint(rect.left() + GetColumnWidth(COL_NAME) / 2, rect.center().y()));
    }
    QMenu menu(this);
    QAction* open = menu.addAction(CoreStrings::text(2973));
    QAction* parent = menu.addAction(CoreStrings::text(2974));
    QAction* chosen = menu.exec(at);
    // The selection may have changed while the menu was open.
    const int selected = SingleSelectedResult();
    // exec() returns null when the menu is dismissed without a choice.
    if (selected < 0 || !chosen)
        return;
    // Only two entries exist, so any choice other than `parent` means opening the line itself.
    OpenItem(selected, chosen == parent);
    Q_UNUSED(open);
}
