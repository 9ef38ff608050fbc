/*
 * Gives the explorer's list views their common behaviour: rows with attached items, icons and
 * thumbnails, view modes, status text, commands, and batches of background actions. Menu choices
 * and most keys end in OnCommand, while QueuePlan turns a prepared plan into actions for an idle
 * manager, with this view as the receiver of the manager's callbacks. Reports from the engine do
 * not touch the widget directly: they are posted as messages that event() handles, or run through
 * GuiCall on a weak handle. Row items are owned by m_items and only pointed at by the rows, so
 * both have to be cleared together. The host may be null, and the code then does without it.
 */
#include "app/explorer/TvnShellView.h"

#include "app/application/AppMessages.h"
#include "app/explorer/ExplorerIcons.h"
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/FolderCommands.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/NodeShortcut.h"
#include "app/res/AppStrings.h"
#include "core/actions/TransferPlans.h"
#include "core/actions/TvnComnActionCreate.h"
#include "core/actions/TvnComnActionNodeToNode.h"
#include "core/actions/TvnComnActionRefresh.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/actions/TvnComnActionTransfer.h"
#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/TvnFileTransferService.h"
#include "core/windows/LocalFileOpener.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/GuiCall.h"
#include "platform/Paths.h"
#include "platform/Shell.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPainter>
#include <QStandardPaths>
#include <QTreeView>

CTvnShellView::CTvnShellView(ITvnShellViewHost* host, QWidget* parent) : SListView(parent), m_host(host)
{
    // The explorer look: a light lilac background behind the rows.
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor(247, 247, 255));
    ReportView()->setPalette(pal);
    IconView()->setPalette(pal);
    // The two inner views get the key events, not this widget, so both are filtered and
    // eventFilter serves either one.
    ReportView()->installEventFilter(this);
    IconView()->installEventFilter(this);
    SetViewMode(MODE_ICONS);
}

CTvnShellView::~CTvnShellView()
{
    m_listReady = false;
}

// ---- rows ----

int CTvnShellView::InsertListItem(int index, const QString& label, int image, std::unique_ptr<ListItem> item,
                                  int group)
{
    // The address is read before the move, which leaves item empty. The row carries only this raw
    // pointer, m_items keeps the object alive, and a null item is stored as 0.
    const qintptr data = reinterpret_cast<qintptr>(item.get());
    if (item)
        m_items.push_back(std::move(item));
    return InsertItem(index, label, image, data, group);
}

ListItem* CTvnShellView::GetListItem(int row) const
{
    // Null for a row that was inserted without an item, so callers have to check before they use
    // it.
    return reinterpret_cast<ListItem*>(GetItemData(row));
}

void CTvnShellView::DeleteAllListItems()
{
    // The rows go first, while the items they point at still exist. m_thumbRows is keyed by the
    // same addresses and must not outlive the items, or a new item at a reused address would seem
    // to have a thumbnail.
    DeleteAllItems();
    m_thumbRows.clear();
    m_items.clear();
}

bool CTvnShellView::IsItemKind(int row, int kind, int subkind) const
{
    // A subkind of 0 matches every subkind: kind 7 with subkind 0 accepts any item of kind 7.
    const ListItem* item = GetListItem(row);
    return item && item->kind == kind && (subkind == 0 || item->subkind == subkind);
}

void CTvnShellView::MoveItemKindToTop(int kind, int subkind)
{
    // Searches from the bottom and moves just the first match it meets, the lowest row of that
    // kind. It returns at once because row numbers have shifted after the move.
    for (int row = GetItemCount() - 1; row >= 0; --row) {
        if (!IsItemKind(row, kind, subkind))
            continue;
        const bool groupless = kind == 7 || kind == 8 || kind == 9;
        ReInsertItem(groupless ? -1 : 0, 0, row);
        return;
    }
}

QList<int> CTvnShellView::SelectedRows() const
{
    QList<int> rows;
    for (const QModelIndex& index : SelectionModel()->selectedRows(0))
        rows << index.row();
    // The selection model promises no order, and FirstSelectedRow relies on the first entry being
    // the topmost row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int CTvnShellView::FirstSelectedRow() const
{
    const QList<int> rows = SelectedRows();
    return rows.isEmpty() ? -1 : rows.first();
}

int CTvnShellView::FindExactLabel(const QString& label) const
{
    // Compares the whole label with case. If two rows have the same label the upper one is found,
    // and -1 means none.
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetItemText(row, 0) == label)
            return row;
    return -1;
}

void CTvnShellView::SelectRow(int row, bool select)
{
    if (!Model()->IsValidRow(row))
        return;
    // Changes this one row across all its columns and leaves the rest of the selection as it is.
    SelectionModel()->select(Model()->index(row, 0), (select ? QItemSelectionModel::Select
                                                             : QItemSelectionModel::Deselect) |
                                                         QItemSelectionModel::Rows);
}

void CTvnShellView::ClearSelection()
{
    SelectionModel()->clearSelection();
}

void CTvnShellView::PrepareContextSelection(const QContextMenuEvent* event)
{
    // A menu opened from the keyboard belongs to the present selection, wherever the mouse pointer
    // happens to be.
    if (event->reason() == QContextMenuEvent::Keyboard)
        return;
    QAbstractItemView* view = CurrentView();
    // indexAt expects viewport coordinates, while the event gives a position on the screen.
    const QPoint at = view->viewport()->mapFromGlobal(event->globalPos());
    if (view->viewport()->rect().contains(at) && view->indexAt(at).isValid())
        return;
    // The click hit no row, so the menu must not act on rows selected earlier.
    ClearSelection();
    // Clearing the selection leaves the current index in place, so it is reset separately.
    // NoUpdate keeps this call from selecting anything.
    SelectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

// ---- icons ----

QImage CTvnShellView::CenteredOnCanvas(const QIcon& icon, const QSize& canvas)
{
    QImage image(canvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QPixmap pixmap = icon.pixmap(QSize(MIN_THUMB, MIN_THUMB));
    QPainter painter(&image);
    // QIcon does not enlarge its pictures, so the pixmap may be smaller than asked and is scaled
    // here with its proportions kept. If MIN_THUMB were 64, a 32 by 16 pixmap would be drawn 64 by
    // 32, and on a 100 by 100 canvas its corner would lie at 18, 34.
    const QSize size = pixmap.size().scaled(QSize(MIN_THUMB, MIN_THUMB), Qt::KeepAspectRatio);
    painter.drawPixmap(QRect(QPoint((canvas.width() - size.width()) / 2, (canvas.height() - size.height()) / 2),
                             size),
                       pixmap);
    return image;
}

QIcon CTvnShellView::compose(const QIcon& source) const
{
    // One icon carries the small, the normal large and the thumbnail size, so a change of view
    // mode needs no new icon. The last one depends on m_thumbSize and has to be composed again
    // when that changes.
    QIcon out;
    out.addPixmap(source.pixmap(SMALL_ICON));
    out.addPixmap(source.pixmap(DEFAULT_LARGE_ICON));
    out.addPixmap(QPixmap::fromImage(CenteredOnCanvas(source, m_thumbSize)));
    return out;
}

QString CTvnShellView::TypeIconKey(const QString& name, bool folder)
{
    if (folder)
        return QStringLiteral("._D_I_R_E_C_T_O_R_Y_");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must not be the first character: .profile counts as having no extension. Photo.JPG
    // gives .jpg and a.tar.gz gives .gz, so names that differ only in the case of the extension
    // share one icon.
    return dot > 0 ? name.mid(dot).toLower() : QStringLiteral("._N_O_E_X_T_E_N_S_I_O_N_");
}

int CTvnShellView::GetIconImageIndex(const QString& key, const QIcon& icon)
{
    // A known key returns its index without looking at the icon that was passed, so the first icon
    // stored under a key stays until the cache is cleared.
    const auto it = m_icons.constFind(key);
    if (it != m_icons.cend())
        return it->index;
    // Nothing is stored for a null icon, so a later call with a real icon can still fill the key.
    if (icon.isNull())
        return -1;
    m_images << compose(icon);
    const int index = static_cast<int>(m_images.size()) - 1;
    // The uncomposed icon is kept beside the index because SetThumbnailSize composes from it
    // again.
    m_icons.insert(key, {icon, index});
    applyImageList();
    return index;
}

void CTvnShellView::applyImageList()
{
    SetImageList(m_images);
}

void CTvnShellView::ClearIconCache()
{
    // Only the keys are forgotten. The images stay in m_images, so rows that already hold an index
    // keep their picture, and the next request for a key appends a new image.
    m_icons.clear();
}

void CTvnShellView::ResetImageLists()
{
    // Indexes start again at 0 after this, so those handed out earlier no longer name the same
    // images and the rows have to be given new ones.
    m_images.clear();
    ClearIconCache();
    ClearThumbnailCache();
    applyImageList();
}

bool CTvnShellView::SetThumbnailSize(int width, int height)
{
    // False means that nothing was changed, either because a side is outside MIN_THUMB to
    // MAX_THUMB or, below, because the size is already set.
    if (width < MIN_THUMB || width > MAX_THUMB || height < MIN_THUMB || height > MAX_THUMB)
        return false;
    if (QSize(width, height) == m_thumbSize)
        return false;
    // Set before the loop, since compose and composeThumbnail both read the size from the member.
    m_thumbSize = QSize(width, height);
    for (const CachedIcon& cached : std::as_const(m_icons))
        m_images[cached.index] = compose(cached.source);
    applyImageList();
    // Rows with a thumbnail carry an icon of their own outside the image list, so the new list
    // does not reach them.
    recomposeThumbnails();
    if (m_viewMode == MODE_LARGE_ICONS)
        SetIconViewSize(m_thumbSize);
    return true;
}

QIcon CTvnShellView::ProgramIcon(int resource)
{
    return ExplorerIcons::Program(resource);
}

// ---- thumbnails ----

// The view's side of the thumbnail engine's reports. It reaches the view only
// through a weak handle, so the engine may call it after the view is gone.
class ShellViewThumbCallback : public IFileThumbManagerCallback {
public:
    explicit ShellViewThumbCallback(CTvnShellView* view) : m_view(view) {}

    void OnFileThumbDownloadStart() override
    {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnFileThumbDownloadStart() callback invoked..."));
        // Set before the message is posted, so that whoever handles the message already sees the
        // new state through AreThumbnailsPending.
        pending = true;
        m_view.post(platform::WindowMessage(WM_TVN_THUMB_DOWNLOAD_START));
    }
    void OnFileThumbDownloadFinish() override
    {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnFileThumbDownloadFinish() callback invoked..."));
        pending = false;
        m_view.post(platform::WindowMessage(WM_TVN_THUMB_DOWNLOAD_FINISH));
    }
    void OnFileThumbDownloaded(const CTvnFileThumb& thumb) override
    {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnFileThumbDownloaded() callback invoked..."));
        pending = false;
        // The engine waits until the view has the picture; the call owns its copies.
        platform::GuiCall::run(m_view, [view = m_view, path = thumb.GetPath(), node = thumb.GetNode(),
                                        bitmap = thumb.GetBitmap()] {
            // The cast gives null when the view has gone in the meantime, and the picture is then
            // dropped.
            if (auto* shellView = qobject_cast<CTvnShellView*>(view.get()))
                shellView->takeThumbnail(path, node, bitmap);
        });
    }

    // Raised when a download starts, lowered when it finishes and also with each delivered
    // picture. Atomic because the engine's reports write it while the view reads it.
    std::atomic<bool> pending{false};

private:
    platform::WindowHandle m_view;
};

std::shared_ptr<IFileThumbManagerCallback> CTvnShellView::ThumbnailCallback()
{
    // Made on first use and then shared by later calls, so one pending flag stands for all
    // thumbnail work of this view.
    if (!m_thumbCallback)
        m_thumbCallback = std::make_shared<ShellViewThumbCallback>(this);
    return m_thumbCallback;
}

bool CTvnShellView::AreThumbnailsPending() const
{
    return m_thumbCallback && m_thumbCallback->pending.load();
}

QIcon CTvnShellView::composeThumbnail(const QIcon& typeIcon, const QImage& bitmap) const
{
    QIcon out;
    out.addPixmap(typeIcon.pixmap(SMALL_ICON));
    out.addPixmap(typeIcon.pixmap(DEFAULT_LARGE_ICON));
    // A picture that already has the thumbnail size is used unchanged, which also keeps any
    // transparency it has.
    if (bitmap.size() == m_thumbSize) {
        out.addPixmap(QPixmap::fromImage(bitmap));
        return out;
    }
    // Stretched over a white square of the thumbnail size.
    QImage canvas(m_thumbSize, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The proportions are not kept: a 200 by 100 picture on a 100 by 100 canvas is squeezed to
    // half its width.
    painter.drawImage(QRect(QPoint(0, 0), m_thumbSize), bitmap);
    // Painting has to be finished before the canvas is read for the pixmap.
    painter.end();
    out.addPixmap(QPixmap::fromImage(canvas));
    return out;
}

bool CTvnShellView::ApplyCachedThumbnail(int row, const QString& key)
{
    // False tells the caller that no picture is cached under the key or that the row has no item.
    // The row's icon is then left alone.
    const auto it = m_thumbnails.constFind(key);
    const ListItem* item = GetListItem(row);
    if (it == m_thumbnails.cend() || !item)
        return false;
    // The row's type icon, already drawn at every size.
    const int image = Model()->GetItemImage(row);
    // An index of -1, or one beyond the present list, falls back to the system's icon for the
    // label.
    const QIcon typeIcon = image >= 0 && image < m_images.size() ? m_images.at(image)
                                                                 : platform::Shell::icon(GetItemText(row, 0));
    SetItemIcon(row, composeThumbnail(typeIcon, *it));
    // Keyed by the item and not by the row number, which changes when rows are inserted or moved.
    // The type icon is kept too, so that recomposeThumbnails can draw the row again without asking
    // for it.
    m_thumbRows.insert(item, {key, typeIcon});
    return true;
}

bool CTvnShellView::HasThumbnail(int row) const
{
    const ListItem* item = GetListItem(row);
    return item && m_thumbRows.contains(item);
}

void CTvnShellView::ClearThumbnailCache()
{
    // Drops the pictures but not the record of which rows show one. Those rows keep their present
    // icon, and recomposeThumbnails passes over them until the picture is back.
    m_thumbnails.clear();
}

void CTvnShellView::recomposeThumbnails()
{
    for (int row = 0; row < GetItemCount(); ++row) {
        // A row without an item gives null here, which is never a key in m_thumbRows, so it is
        // skipped.
        const auto it = m_thumbRows.constFind(GetListItem(row));
        if (it == m_thumbRows.cend())
            continue;
        const auto picture = m_thumbnails.constFind(it->key);
        if (picture != m_thumbnails.cend())
            SetItemIcon(row, composeThumbnail(it->typeIcon, *picture));
    }
}

void CTvnShellView::takeThumbnail(const QString& path, const std::shared_ptr<const CTvnNode>& node,
                                  const QImage& bitmap)
{
    // Without a node no cache key can be formed, and a null picture would be cached as if it were
    // a real one.
    if (!node || bitmap.isNull())
        return;
    const QString key = FileThumbs::CacheKey(*node, path);
    // Cached even when the folder is no longer shown, so ApplyCachedThumbnail can use it once the
    // user comes back.
    m_thumbnails.insert(key, bitmap);
    // Shown only while the view still shows that folder of that node.
    const std::shared_ptr<CTvnNode> current = m_host ? m_host->GetCurrentNode() : nullptr;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // For /photos/a.jpg the last slash is at 7, so the folder compared is /photos/ with its
    // closing slash, and ThumbnailFolder has to return the same form. Nodes are compared by title,
    // since the current node may be another object for the same node.
    if (!current || current->GetTitle() != node->GetTitle() || path.left(slash + 1) != ThumbnailFolder())
        return;
    const QString name = path.mid(slash + 1);
    // The file may have left the list while its thumbnail was loading. The picture then just stays
    // in the cache.
    const int row = FindExactLabel(name);
    if (row < 0)
        return;
    ApplyCachedThumbnail(row, key);
}

// ---- modes ----

void CTvnShellView::SetViewMode(int mode)
{
    // A value outside the known modes, such as one from stored settings, becomes MODE_ICONS
    // instead of reaching the list as a style.
    if (mode < MODE_LARGE_ICONS || mode > MODE_LIST)
        mode = MODE_ICONS;
    m_viewMode = mode;
    SetIconViewSize(mode == MODE_LARGE_ICONS ? m_thumbSize : DEFAULT_LARGE_ICON);
    // The list itself has no style for large icons: that mode is the icon style with the thumbnail
    // size set above. Other modes are passed on as they are, so their numbers must agree with the
    // list's style numbers.
    SetViewStyle(mode == MODE_LARGE_ICONS ? VIEW_ICON : mode);
}

// ---- base behaviour ----

void CTvnShellView::UpdateStatusBarInfo()
{
    if (!m_host)
        return;
    // Blank texts, so that nothing written for an earlier view or selection stays in the panes.
    m_host->SetStatusBarText(0, QString());
    m_host->SetStatusBarText(1, QString());
}

void CTvnShellView::ShowFileStatus(const std::function<std::optional<quint64>(int row)>& fileSize)
{
    if (!m_host)
        return;
    // The callback gives a size for a file and nothing for a row without one, such as a folder.
    // The texts depend on whether no row, one row or several rows are selected.
    const QList<int> rows = SelectedRows();
    auto total = [&fileSize](const QList<int>& of) {
        quint64 sum = 0;
        // Rows without a size count as 0: sizes of 100, none and 50 add up to 150.
        for (int row : of)
            sum += fileSize(row).value_or(0);
        return sum;
    };
    QString pane0, pane1;
    if (rows.isEmpty()) {
        const int count = GetItemCount();
        if (count == 1)
            pane0 = ExplorerText::Format(400);
        else if (count > 1)
            pane0 = ExplorerText::Format(401, {QString::number(count)});
        // With nothing selected the second pane gives the total of the whole list, even when that
        // is 0.
        QList<int> all;
        for (int row = 0; row < count; ++row)
            all << row;
        pane1 = CTvnFile::CreateContentLenString(total(all));
    } else if (rows.size() == 1) {
        const int row = rows.first();
        // Tests whether there is a size, not its value, so an empty file is still described as a
        // file.
        if (fileSize(row)) {
            // Columns 1, 2 and 3: size, type and date.
            pane0 = ExplorerText::Format(405, {GetItemText(row, 2), GetItemText(row, 3), GetItemText(row, 1)});
            pane1 = GetItemText(row, 1);
        } else {
            pane0 = ExplorerText::Format(404);
        }
    } else {
        pane0 = ExplorerText::Format(403, {QString::number(rows.size())});
        // Unlike the total of the whole list, a sum of 0 leaves the pane blank, as when only
        // folders are selected.
        if (const quint64 sum = total(rows))
            pane1 = CTvnFile::CreateContentLenString(sum);
    }
    m_host->SetStatusBarText(0, pane0);
    m_host->SetStatusBarText(1, pane1);
}

void CTvnShellView::OpenItem(int, bool)
{
}

void CTvnShellView::CopyUrl()
{
    CopyUrlToClipboard(QString());
}

QString CTvnShellView::CreateShortcut(const QString&)
{
    return {};
}

bool CTvnShellView::CopyUrlToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellView::CopyUrlToClipboard(): Utils::CopyTextToClipboard() failed!"));
        return false;
    }
    QString url = text;
    // Only spaces are replaced: my file.txt becomes my%20file.txt, and other characters are copied
    // as they stand.
    url.replace(QLatin1Char(' '), QStringLiteral("%20"));
    clipboard->setText(url);
    return true;
}

QString CTvnShellView::WriteNodeShortcut(const QString& folder, const CTvnNode& node, const QString& remotePath,
                                         const QString& name)
{
    NodeShortcut::Entry entry;
    // Fills the switch and the address of the entry. When that is not possible for this node and
    // path the result is empty and no message is shown.
    if (!NodeShortcut::Arguments(node, remotePath, entry.kindSwitch, entry.address))
        return {};
    entry.name = name;
    entry.comment = ExplorerText::Format(873, {remotePath, node.GetLogin()});
    // The shortcut starts this same program, which gets the switch and address as its arguments.
    entry.program = QCoreApplication::applicationFilePath();
    entry.icon = NodeShortcut::IconName(node);
    QString error;
    const QString path = NodeShortcut::Write(folder, entry, &error);
    // An empty path is the sign of failure, and error then holds the reason for both the log and
    // the message.
    if (path.isEmpty()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellView::CreateShortcut(): the shortcut could not be "
                                                  "written: %1")
                                       .arg(error));
        // The user asked for it: the failure and its reason are told.
        if (m_host)
            m_host->Ask(TEXT_SHORTCUT_FAILED, ExplorerText::Format(TEXT_SHORTCUT_FAILED, {folder, error}),
                        ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Error);
    }
    return path;
}

std::optional<int> CTvnShellView::ModeOfCommand(int id)
{
    using namespace ExplorerCommand;
    // Used both to run a command and to set its check mark, so the two cannot disagree. An id that
    // is no mode command gives no value.
    switch (id) {
    case LARGE_ICONS:
        return MODE_LARGE_ICONS;
    case ICONS:
        return MODE_ICONS;
    case SMALL_ICONS:
        return MODE_SMALL_ICONS;
    case LIST:
        return MODE_LIST;
    case DETAILS:
        return MODE_DETAILS;
    default:
        return std::nullopt;
    }
}

bool CTvnShellView::OnCommand(int id)
{
    using namespace ExplorerCommand;
    // The condition asks whether there is a mode at all, so a mode numbered 0 would be taken as
    // well.
    if (const std::optional<int> mode = ModeOfCommand(id)) {
        SetViewMode(*mode);
        return true;
    }
    // True means the command belongs to this view, even if the user cancelled or the work failed.
    // False lets the caller look for another handler.
    switch (id) {
    case REFRESH:
        if (m_host)
            m_host->PostRefresh();
        return true;
    case COPY_URL:
        CopyUrl();
        return true;
    case SHORTCUT_DESKTOP:
    case SHORTCUT_DOCUMENTS:
    case SHORTCUT_CUSTOM: {
        if (!m_host)
            return true;
        QString folder;
        if (id == SHORTCUT_CUSTOM) {
            folder = QFileDialog::getExistingDirectory(window(), ExplorerText::Format(216));
            // An empty path means that the user cancelled the choice, so it is logged and no
            // message is shown.
            if (folder.isEmpty()) {
                CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellView::OnFileNewShortcutCustom(): "
                                                            "SHBrowseForFolder() returned NULL!"));
                return true;
            }
        } else {
            folder = QStandardPaths::writableLocation(id == SHORTCUT_DESKTOP ? QStandardPaths::DesktopLocation
                                                                             : QStandardPaths::DocumentsLocation);
            // The standard location may name a folder that does not exist yet, so its path is made
            // first.
            if (folder.isEmpty() || !platform::Paths::makePath(folder)) {
                CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellView::%1(): the folder is not available!")
                                               .arg(id == SHORTCUT_DESKTOP ? QLatin1String("OnFileNewShortcutDesktop")
                                                                           : QLatin1String("OnFileNewShortcutMyDocs")));
                return true;
            }
        }
        // The returned path is not needed here, as WriteNodeShortcut itself tells the user about a
        // failed write.
        CreateShortcut(folder);
        return true;
    }
    default:
        return false;
    }
}

bool CTvnShellView::UpdateCommand(int id, CommandState& state) const
{
    using namespace ExplorerCommand;
    switch (id) {
    case LARGE_ICONS:
    case ICONS:
    case SMALL_ICONS:
    case LIST:
    case DETAILS:
        state.enabled = true;
        // Compared with the mode that was asked for and not with the list's style, which is the
        // icon style for large icons too.
        state.checked = ModeOfCommand(id) == m_viewMode;
        return true;
    case REFRESH:
        state.enabled = true;
        return true;
    case OPEN:
    case COPY_URL:
    case RENAME:
    case PROPERTIES:
    case DELETE_ITEMS:
    case FILE_HISTORY:
    case TICKET_LIST:
    case CLEAR_CACHE:
    case SHORTCUT_DESKTOP:
    case SHORTCUT_DOCUMENTS:
    case SHORTCUT_CUSTOM:
        // Known to this view but switched off, as they need an item or a place that only a more
        // specific view has. runKeyCommand drops a key whose command is reported this way.
        state.enabled = false;
        return true;
    default:
        return false;
    }
}

SListCompareFunc CTvnShellView::ColumnCompare(int column, int columnCount)
{
    // An empty function means that the column has no comparison. With 3 columns, column 3 stops
    // here and never reaches the date comparison.
    if (column < 0 || column >= columnCount)
        return {};
    // Sizes and dates are shown as text, and comparing them as plain text would put 10 before 9.
    if (column == 1)
        return &SListView::CompareSize;
    if (column == 3)
        return &SListView::CompareDate;
    return &SListView::Compare;
}

// ---- the context menu ----

void CTvnShellView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_host)
        return;
    // The selection is settled before the menu is built, so that the menu fits the rows it will
    // act on.
    PrepareContextSelection(event);
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    if (!menu)
        return;
    // The menu runs its own event loop, in which the view may be destroyed. The pointer then turns
    // null and no member is touched afterwards. An id of 0 means that nothing was chosen.
    QPointer<CTvnShellView> self(this);
    const int id = ExplorerMenus::Track(menu.get(), event->globalPos());
    if (self && id)
        OnCommand(id);
}

// ---- keys ----

int CTvnShellView::CommandForKey(const QKeyEvent& key)
{
    using namespace ExplorerCommand;
    // The standard sequences come first because they include modifiers, which the test below would
    // reject. Where the platform counts Shift+Delete as Cut, it therefore cuts and does not
    // delete.
    if (key.matches(QKeySequence::Cut))
        return CUT;
    if (key.matches(QKeySequence::Copy))
        return COPY;
    if (key.matches(QKeySequence::Paste))
        return PASTE;
    if (key.matches(QKeySequence::SelectAll))
        return SELECT_ALL;
    // Any other modifier makes the key foreign to the list: Ctrl+F5 gives 0. The keypad flag is
    // let through so that the Delete key there works too.
    if (key.modifiers() & ~Qt::KeypadModifier)
        return 0;
    switch (key.key()) {
    case Qt::Key_F2:
        return RENAME;
    case Qt::Key_F5:
        return REFRESH;
    case Qt::Key_Delete:
        return DELETE_ITEMS;
    default:
        return 0;
    }
}

bool CTvnShellView::eventFilter(QObject* watched, QEvent* event)
{
    // While a label is being edited, the keys belong to the editor and are passed on untouched.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) && IsNotRenaming()) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int command = CommandForKey(*key);
        // The list's own keys win over the window's shortcuts while it has the focus.
        if (event->type() == QEvent::ShortcutOverride) {
            if (command || key->key() == Qt::Key_Escape) {
                // Accepting the override makes Qt deliver the same key again as an ordinary key
                // press, and that second event runs the command.
                event->accept();
                return true;
            }
            return SListView::eventFilter(watched, event);
        }
        if (command == ExplorerCommand::DELETE_ITEMS) {
            // Goes to OnDeleteKey directly, without the enabled check that runKeyCommand makes for
            // the other keys.
            OnDeleteKey();
            return true;
        }
        if (command) {
            runKeyCommand(command);
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            OnEnterKey();
            return true;
        case Qt::Key_Escape:
            OnDeselectAll();
            return true;
        default:
            break;
        }
    }
    return SListView::eventFilter(watched, event);
}

void CTvnShellView::runKeyCommand(int id)
{
    CommandState state;
    // Only a command that is known and disabled is stopped. For Cut or Paste UpdateCommand in this
    // class returns false, so the command still goes to OnCommand, which decides about it.
    if (UpdateCommand(id, state) && !state.enabled)
        return;
    OnCommand(id);
}

void CTvnShellView::OnEnterKey()
{
    const QList<int> rows = SelectedRows();
    // A single row is opened directly, several go through the Open command as one request, and
    // with no selection the key does nothing.
    if (rows.size() == 1)
        OpenItem(rows.first(), false);
    else if (rows.size() > 1)
        OnCommand(ExplorerCommand::OPEN);
}

void CTvnShellView::OnDeleteKey()
{
    OnCommand(ExplorerCommand::DELETE_ITEMS);
}

void CTvnShellView::OnDeselectAll()
{
    ClearSelection();
    SelectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    ClearClipboardTransfer();
}

// ---- action managers ----

void CTvnShellView::reportActionResult(const char* slot, int textId, const QString& text)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::%1() invoked...").arg(QLatin1String(slot)));
    // A text id of 0 means that the result is only logged, as for success and abort.
    if (!textId)
        return;
    // Callers that filled a name or path into the message pass the finished text. Otherwise it is
    // looked up by the id.
    const QString shown = text.isEmpty() ? CoreStrings::text(textId) : text;
    // The engine waits for the answer; a view that goes away releases it.
    platform::GuiCall::ask<int>(
        m_self,
        [this, textId, shown] {
            // The host is read when the question is run and not when the report came in. Without a
            // host no box is shown and the answer is 0, the same as for a view that is gone.
            return m_host ? m_host->Ask(textId, shown, ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Exclamation)
                          : 0;
        },
        0);
}

void CTvnShellView::OnComnActionSuccess(CTvnComnManager*, CTvnComnAction* action)
{
    // A download's folder found to be a link or another folder: left out, told by
    // its path while the rest of the batch goes on.
    if (const QString refused = TransferPlans::RefusedLocalFolder(action); !refused.isEmpty()) {
        reportActionResult("OnComnActionSuccess", TransferPlans::MSG_FOLDER_REPLACED,
                           ExplorerText::FillPlaceholders(AppStrings::text(TransferPlans::MSG_FOLDER_REPLACED), {refused}));
        return;
    }
    reportActionResult("OnComnActionSuccess", 0);
}

void CTvnShellView::OnComnActionAborted(CTvnComnManager*, CTvnComnAction*)
{
    reportActionResult("OnComnActionAborted", 0);
}

// Tries the particular reasons one after the other and returns at the first that applies, so one
// failed action gives one message. A helper that does not apply gives 0 or an empty text.
void CTvnShellView::OnComnActionError(CTvnComnManager*, CTvnComnAction* action)
{
    // A file downloaded for opening that no program took is told by its name.
    if (const auto* download = dynamic_cast<const CTvnComnActionDownload*>(action); download && download->OpenFailed()) {
        reportActionResult("OnComnActionError", LocalFileOpener::TEXT_NO_PROGRAM,
                           LocalFileOpener::NoProgramText(download->GetLocalPath()));
        return;
    }
    // A copy or move between nodes that knows why it failed says so.
    if (const int id = CTvnComnActionCopyNodeToNode::ErrorTextId(action)) {
        reportActionResult("OnComnActionError", id, CTvnComnActionCopyNodeToNode::ErrorText(action));
        return;
    }
    // A transfer whose request failed on this computer (its trust anchors, a socket) says what.
    if (const QString setUp = CTvnComnAction::SetUpFailureText(action); !setUp.isEmpty()) {
        reportActionResult("OnComnActionError", CTvnComnAction::TEXT_SET_UP_FAILED, setUp);
        return;
    }
    // A download the server answered "not found" says so by the file's name.
    if (const QString gone = CTvnComnActionDownload::NotFoundText(action); !gone.isEmpty()) {
        reportActionResult("OnComnActionError", CTvnComnActionDownload::TEXT_NOT_FOUND, gone);
        return;
    }
    // The general message, used when none of the reasons above fits. Reasons with a callback of
    // their own, such as a full disk, are reported there.
    reportActionResult("OnComnActionError", 2015);
}

void CTvnShellView::OnComnActionErrorOversize(CTvnComnManager*, CTvnComnAction*)
{
    reportActionResult("OnComnActionErrorOversize", 2008);
}

void CTvnShellView::OnComnActionErrorLocalDiskFull(CTvnComnManager*, CTvnComnAction*)
{
    reportActionResult("OnComnActionErrorLocalDiskFull", 2009);
}

void CTvnShellView::OnComnActionErrorRemoteDiskFull(CTvnComnManager*, CTvnComnAction*)
{
    reportActionResult("OnComnActionErrorRemoteDiskFull", 2010);
}

void CTvnShellView::OnComnActionErrorLocalOpen(CTvnComnManager*, CTvnComnAction*)
{
    reportActionResult("OnComnActionErrorLocalOpen", 2012);
}

void CTvnShellView::OnComnActionErrorLocalRead(CTvnComnManager*, CTvnComnAction*)
{
    reportActionResult("OnComnActionErrorLocalRead", 2013);
}

void CTvnShellView::OnComnActionErrorLocalWrite(CTvnComnManager*, CTvnComnAction* action)
{
    // A download whose file another download is writing is told by its name.
    if (const QString busy = CTvnComnActionDownload::DestinationBusyText(action); !busy.isEmpty()) {
        reportActionResult("OnComnActionErrorLocalWrite", CTvnComnActionDownload::TEXT_DESTINATION_BUSY, busy);
        return;
    }
    // Other write failures get the general text for this id.
    reportActionResult("OnComnActionErrorLocalWrite", 2014);
}

void CTvnShellView::OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction*)
{
    reportActionResult("OnComnActionErrorUnauthorized", 2002);
}

void CTvnShellView::OnAsyncOperationStart(CTvnComnManager* manager)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnAsyncOperationStart() callback invoked..."));
    // Posted without waiting, unlike the error reports, so the manager can go on at once.
    m_self.post(platform::WindowMessage(WM_TVN_ASYNC_TRANSFER_START, reinterpret_cast<quintptr>(manager)));
}

void CTvnShellView::OnAsyncOperationFinish(CTvnComnManager* manager, long, unsigned long)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnAsyncOperationFinish() callback invoked..."));
    // Only the manager's address travels in the message. event() turns it back into a pointer for
    // the host, and the message itself does not keep the manager alive.
    m_self.post(platform::WindowMessage(WM_TVN_ASYNC_TRANSFER_FINISH, reinterpret_cast<quintptr>(manager)));
}

// ---- files opened in local programs ----

void CTvnShellView::OnFileMonitorClosed(const std::shared_ptr<CTvnFileMonitor>& monitor)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnFileMonitorClosed() invoked..."));
    monitor->Release();
}

void CTvnShellView::OnFileMonitorClosedModified(const std::shared_ptr<CTvnFileMonitor>& monitor)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnFileMonitorClosedModified() invoked..."));
    // Nobody can be asked without a host, so the monitor is released and nothing is uploaded.
    if (!m_host) {
        monitor->Release();
        return;
    }
    // The file as the user knows it: its place on the node, not the local copy.
    const QString question = ExplorerText::FillPlaceholders(CoreStrings::text(2053), {monitor->GetSrcFile()});
    // Any answer other than Yes counts as No, so nothing is uploaded without a clear consent.
    if (m_host->Ask(2053, question, ITvnShellViewHost::YesNo, ITvnShellViewHost::AskIcon::Question)
        != ITvnShellViewHost::AnswerYes) {
        // The user may still change it and be asked again then.
        monitor->ContinueWatching();
        return;
    }
    if (CTvnComnManager* manager = m_host->GetIdleTvnComnManager()) {
        // The manager is set up before the first action is registered, so the settings and
        // callbacks hold for the whole batch.
        manager->SetSilentMode(false);
        manager->SetManualHide(false);
        manager->SetActionCallback(this);
        manager->SetAsyncCallback(this);
        if (CTvnComnProgressDlg* progress = manager->ProgressWindow()) {
            progress->setTitle(CoreStrings::text(2066));
            progress->setText(AppStrings::text(2006));
        }
        manager->ShowProgressWindow(true, true);
        // The part after the last slash: /docs/plan.txt is shown as plan.txt in quotes.
        const QString name = monitor->GetSrcFile().section(QLatin1Char('/'), -1);
        // The monitor's terms are those of the earlier download, so they swap places here: its
        // source file on the node is where the upload goes, and its destination file is the local
        // copy that is read.
        manager->RegisterComnAction(new CTvnComnActionUpload(QLatin1Char('"') + name + QLatin1Char('"'),
                                                             monitor->GetSrcFile(), monitor->GetSrcNode(),
                                                             monitor->GetDstFile()));
        CFWLog::Log(CFWLog::INFO,
                    QStringLiteral("CTvnShellView::OnFileMonitorClosedModified(): registered CTvnComnActionUpload()"));
        // Registered behind the upload, so that the view is reloaded with the new state of the
        // file.
        manager->RegisterComnAction(new CTvnComnActionRefresh(m_host->GetRefreshWindow()));
        CFWLog::Log(CFWLog::INFO,
                    QStringLiteral("CTvnShellView::OnFileMonitorClosedModified(): registered CTvnComnActionRefresh()"));
    } else {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellView::OnFileMonitorClosedModified(): "
                                                  "CTvnComnManagerFrame::GetIdleTvnComnManager() failed!"));
    }
    monitor->Release();
}

bool CTvnShellView::event(QEvent* event)
{
    const uint type = static_cast<uint>(event->type());
    if (type == WM_TVN_THUMB_DOWNLOAD_START || type == WM_TVN_THUMB_DOWNLOAD_FINISH) {
        CFWLog::Log(CFWLog::INFO, type == WM_TVN_THUMB_DOWNLOAD_START
                                      ? QStringLiteral("CTvnShellView::OnFileThumbDownloadStart() invoked...")
                                      : QStringLiteral("CTvnShellView::OnFileThumbDownloadFinish() invoked..."));
        if (m_host)
            m_host->UpdateThumbnailSliderState();
        // The message counts as handled even without a host, as the base class has no use for it.
        return true;
    }
    if (type == WM_TVN_FILE_MONITOR_CLOSED || type == WM_TVN_FILE_MONITOR_CLOSED_MODIFIED) {
        platform::MessageEvent* message = platform::MessageEvent::from(event);
        // A message without a payload, or with one of another type, gives null here and is then
        // ignored.
        auto* payload = message ? dynamic_cast<FileMonitorPayload*>(message->message().payload.get()) : nullptr;
        // Taken out of the message: the payload no longer releases it when the event goes.
        if (const std::shared_ptr<CTvnFileMonitor> monitor = payload ? payload->take() : nullptr) {
            if (type == WM_TVN_FILE_MONITOR_CLOSED)
                OnFileMonitorClosed(monitor);
            else
                OnFileMonitorClosedModified(monitor);
        }
        return true;
    }
    if (type == WM_TVN_ASYNC_TRANSFER_START || type == WM_TVN_ASYNC_TRANSFER_FINISH) {
        platform::MessageEvent* message = platform::MessageEvent::from(event);
        // Without a host there is nobody to tell about the batch, and the message is just
        // consumed.
        if (message && m_host) {
            if (type == WM_TVN_ASYNC_TRANSFER_START) {
                CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnAsyncTransferStart() invoked..."));
                m_host->OnBatchStarted();
            } else {
                CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellView::OnAsyncTransferFinish() invoked..."));
                // The counterpart of the cast in OnAsyncOperationFinish, whose value comes back
                // unchanged.
                m_host->OnBatchFinished(reinterpret_cast<CTvnComnManager*>(message->message().wParam));
            }
        }
        return true;
    }
    return SListView::event(event);
}

// ---- queuing ----

namespace {

// A rename's move within the node: on the engine thread it first asks whether the
// server already has the new name, and then leaves both items as they are.
class MoveWhenFree : public CTvnComnActionCachedMoveWithinNode {
public:
    MoveWhenFree(const QString& displayText, const QString& destination, const CTvnNode* node, const QString& source)
        : CTvnComnActionCachedMoveWithinNode(displayText, destination, node, source, node), m_target(destination)
    {
    }
    TvnCaResult RunMainAction() override
    {
        CTvnFileTransferService transfer;
        // Only the answer 200 means that the name is taken. With any other answer the move of the
        // base class goes ahead.
        if (transfer._EXIST(m_target, &m_destinationNode) == 200) {
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellViewFolder::RenameItem(): CTvnFileTransferService::_EXIST() "
                                                        "failed with arg: \"%1\"")
                                             .arg(m_target));
            // Reported as a success although nothing was moved, so a taken name is not treated as
            // a failed action. Only the log tells the difference.
            return TVN_CA_RESULT_SUCCESS;
        }
        return CTvnComnActionCachedMoveWithinNode::RunMainAction();
    }

private:
    // A copy of its own, because the check runs later than the call that created the action.
    const QString m_target;
};

} // namespace

bool CTvnShellView::QueuePlan(const FolderCommands::ActionPlan& plan, const QString& caller)
{
    using FolderCommands::PlannedAction;
    // A node can only come from a host, so the next line may use m_host whenever node is set.
    // Without a host, a node or an idle manager, the function returns false and nothing has been
    // registered.
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    CTvnComnManager* manager = node ? m_host->GetIdleTvnComnManager() : nullptr;
    if (!manager) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1(): CTvnComnManagerFrame::GetIdleTvnComnManager() failed!").arg(caller));
        return false;
    }
    // Silence, progress window and texts come from the plan. They are set before any action is
    // registered, so they apply from the first one on.
    manager->SetSilentMode(plan.silent);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    if (CTvnComnProgressDlg* progress = manager->ProgressWindow()) {
        // An id of 0 leaves the window's title as it is, and the same goes for the text below.
        if (plan.progressTitleId)
            progress->setTitle(AppStrings::text(plan.progressTitleId));
        if (plan.progressTextId)
            progress->setText(AppStrings::text(plan.progressTextId));
    }
    if (plan.showProgress)
        manager->ShowProgressWindow(true, plan.cancelAllowed);
    if (plan.indefinite)
        manager->StartIndefiniteProgress();
    // The shared pointer above holds the node until the function returns, so this raw pointer is
    // valid for every action built in the loop.
    const CTvnNode* n = node.get();
    // Actions are registered in the order of the plan, so a plan that ends with a refresh also has
    // it registered last.
    for (const PlannedAction& planned : plan.actions) {
        CTvnComnAction* action = nullptr;
        const char* name = "";
        // Every kind needs a case of its own: action starts as null and is used right after the
        // switch without a check.
        switch (planned.kind) {
        case PlannedAction::Kind::Download:
            action = new CTvnComnActionDownload(planned.displayText, QString(), planned.path, n, 0);
            name = "CTvnComnActionCachedDownload";
            break;
        case PlannedAction::Kind::CachedDownload:
            // A plan entry without a modification time passes an invalid QDateTime, which stands
            // for no known time.
            action = new CTvnComnActionCachedDownload(planned.displayText, planned.path, n,
                                                      planned.modifyTime.value_or(QDateTime()), planned.size);
            name = "CTvnComnActionCachedDownload";
            break;
        case PlannedAction::Kind::CreateIfNotExist:
            action = new CTvnComnActionCreateIfNotExist(planned.path, n);
            name = "CTvnComnActionCreateIfNotExist";
            break;
        case PlannedAction::Kind::CreateFileIfNotExist:
            action = new CTvnComnActionCreateFileIfNotExist(planned.path, n, planned.source);
            name = "CTvnComnActionCreateFile";
            break;
        case PlannedAction::Kind::CachedMoveWithinNode:
            // The same node is given as both destination and source, since the move stays within
            // it.
            action = new CTvnComnActionCachedMoveWithinNode(planned.displayText, planned.path, n, planned.source, n);
            name = "CTvnComnActionCachedMoveWithinNode";
            break;
        case PlannedAction::Kind::CachedMoveWhenFree:
            // Like the plain move, but it first asks the server whether the new name is taken.
            action = new MoveWhenFree(planned.displayText, planned.path, n, planned.source);
            name = "CTvnComnActionCachedMoveWithinNode";
            break;
        case PlannedAction::Kind::CachedDeleteProg:
            action = new CTvnComnActionCachedDeleteProg(planned.displayText, planned.path, n);
            name = "CTvnComnActionCachedDeleteProg";
            break;
        case PlannedAction::Kind::TrashDelete:
            // The trash actions need the key beside the path, as the path alone is not what the
            // plan identifies the entry by.
            action = new CTvnComnActionTrashDelete(planned.displayText, planned.path, planned.trashKey, n);
            name = "CTvnComnActionTrashDelete";
            break;
        case PlannedAction::Kind::TrashRestore:
            action = new CTvnComnActionTrashRestore(planned.displayText, planned.path, planned.trashKey, n);
            name = "CTvnComnActionTrashRestore";
            break;
        case PlannedAction::Kind::Refresh:
            action = new CTvnComnActionRefresh(m_host->GetRefreshWindow());
            name = "CTvnComnActionRefresh";
            break;
        }
        // Set before the action is registered, since the manager may run it from then on. A value
        // of 0 leaves the action's own default.
        if (planned.options)
            action->SetOtherAction(planned.options);
        CFWLog::Log(CFWLog::INFO, QStringLiteral("%1(): registered %2()").arg(caller, QLatin1String(name)));
        // The manager gets the bare pointer, and the action is neither used nor deleted here
        // afterwards.
        manager->RegisterComnAction(action);
    }
    // True means that the actions were handed over, not that they have run. Their results arrive
    // later through the callbacks set above.
    return true;
}
