// The folder view as drag source and drop target, and its clipboard commands.
#include "app/explorer/TvnShellViewFolder.h"

#include "app/explorer/CopyHookStore.h"
#include "app/explorer/DropRules.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/FWDataSource.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/TvnShellFrame.h"
#include "core/foundation/FWLog.h"
#include "platform/WindowRegistry.h"
#include "core/foundation/TvnNode.h"
#include "core/windows/SListEdit.h"
#include "core/windows/WaitCursor.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QHeaderView>
#include <QListView>
#include <QTreeView>

using DropRules::DataKind;
using DropRules::Route;

namespace {

// The three drop ids serve both as text ids for the right-drag menu and as the data of its
// actions, so the chosen action can be mapped back to an effect in OnDropEx(). The three edit ids
// are the commands that OnEditCommand() accepts.
constexpr int ID_DROP_COPY = 32809;
constexpr int ID_DROP_MOVE = 32810;
constexpr int ID_DROP_CANCEL = 32811;
constexpr int ID_EDIT_CUT = 33014;
constexpr int ID_EDIT_COPY = 33015;
constexpr int ID_EDIT_PASTE = 33016;

// Any value other than move or copy, including the 0 of a transfer that did nothing, becomes
// IgnoreAction, which the callers treat as a refusal.
Qt::DropAction toAction(int effect)
{
    return effect == TransferData::DropEffectMove   ? Qt::MoveAction
           : effect == TransferData::DropEffectCopy ? Qt::CopyAction
                                                    : Qt::IgnoreAction;
}

// Returns an empty string when there is no host or no current node. Titles are what this code
// compares to decide whether two views show the same node.
QString nodeTitle(ITvnShellViewHost* host)
{
    const std::shared_ptr<CTvnNode> node = host ? host->GetCurrentNode() : nullptr;
    return node ? node->GetTitle() : QString();
}

// The view (and its frame) the dragged or copied items come from; null clears both.
void setTransferSource(CTvnShellViewFolder* view)
{
    CopyHookStore::Instance().SetTransferSourceView(view);
    // The store and the frame class are updated together so that they name the same source; a view
    // without a host leaves the frame null.
    CTvnShellFrame::SetTransferSourceFrame(view && view->Host() ? view->Host()->GetRefreshWindow() : nullptr);
}

} // namespace

// The list's viewports hand their drag events to the view, and a press-and-move on
// a selected item starts a drag.
class CTvnShellViewFolder::DragDropFilter : public QObject {
public:
    // The view is also the QObject parent, so the filter is deleted along with the view it points
    // to.
    explicit DragDropFilter(CTvnShellViewFolder* view) : QObject(view), m_view(view) {}

    // Returning true keeps an event from the viewport, so the list's own drag and drop handling
    // does not run. Press and release return false and still reach the list, which needs them for
    // selection and clicks.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
            m_view->OnDragEnter(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            m_view->OnDragOver(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::DragLeave:
            m_view->OnDragLeave(static_cast<QDragLeaveEvent*>(event));
            return true;
        case QEvent::Drop:
            m_view->OnDropEx(static_cast<QDropEvent*>(event));
            return true;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Only a left or right press can begin a drag. Any other button resets the state, so
            // the moves that follow it are ignored.
            m_button = mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton ? mouse->button()
                                                                                                  : Qt::NoButton;
            m_pressPos = mouse->position().toPoint();
            break;
        }
        case QEvent::MouseButtonRelease:
            m_button = Qt::NoButton;
            break;
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The move must still hold the pressed button, no rename may be active, and the
            // pointer must have travelled far enough. With a start distance of 10, a press at
            // (100,100) and a move to (104,105) gives 4 + 5 = 9 and keeps waiting, while (106,105)
            // gives 11 and goes on.
            if (m_button == Qt::NoButton || !(mouse->buttons() & m_button) || !m_view->IsNotRenaming() ||
                (mouse->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
                break;
            // The hit test uses the press position, because the pointer may have left the item by
            // the time the distance is reached.
            const int row = m_view->dropTargetAt(m_pressPos);
            const bool right = m_button == Qt::RightButton;
            // Cleared before the drag runs, so one press leads to one attempt at most, and a
            // release that the drag consumes cannot leave the button looking pressed.
            m_button = Qt::NoButton;
            // A press on empty space or on an unselected row starts no drag; the move goes on to
            // the list.
            if (row < 0 || !m_view->SelectedRows().contains(row))
                break;
            Q_UNUSED(watched);
            m_view->OnLvnBegindrag(right);
            return true;
        }
        default:
            break;
        }
        return false;
    }

private:
    CTvnShellViewFolder* m_view;
    // NoButton means that no press is pending and mouse moves cannot start a drag.
    Qt::MouseButton m_button = Qt::NoButton;
    QPoint m_pressPos;
};

// Sets up both list widgets, whichever is showing, so switching between report and icons needs no
// further drag setup.
void CTvnShellViewFolder::initDragDrop()
{
    m_dropSource = std::make_unique<CFWDropSource>(this);
    m_dragDropFilter = new DragDropFilter(this);
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ReportView()), static_cast<QAbstractItemView*>(IconView())}) {
        // The built-in item drag is turned off, since the filter starts drags itself with the
        // view's own data source.
        view->setDragEnabled(false);
        view->viewport()->setAcceptDrops(true);
        // The filter sits on the viewport because a Qt item view receives its mouse and drop
        // events there and not on the outer widget.
        view->viewport()->installEventFilter(m_dragDropFilter);
    }
}

// ---- the data source ----

QStringList CTvnShellViewFolder::SelectedTransferNames() const
{
    QStringList names;
    // Builds the name list in the order of SelectedRows(). The parent and trash rows are skipped
    // even when selected, since they are not items to transfer. A selection of the parent row, a
    // folder "docs" and a file "a.txt" gives "docs/" and "a.txt"; the slash is what marks a folder
    // in the list.
    for (int row : SelectedRows()) {
        const ListItem* item = GetListItem(row);
        if (!item || item->kind == ListItemFolderView::KIND_PARENT || item->kind == ListItemFolderView::KIND_TRASH)
            continue;
        QString name = GetItemText(row, COL_NAME);
        if (item->kind == ListItemFolderView::KIND_FOLDER)
            name += QLatin1Char('/');
        names << name;
    }
    return names;
}

// Makes a temporary folder, registers the source under its generation number and writes a record
// that names both. On success the placeholder holds the folder's path; on either failure it is
// empty and the result is false.
bool CTvnShellViewFolder::CreateCopyHookExtDummyFolder(QString& placeholder, int mode, CFWDataSource* source)
{
    CopyHookStore& store = CopyHookStore::Instance();
    placeholder = store.MakeTempFolder();
    if (placeholder.isEmpty())
        return false;
    TransferData::CopyHookRecord record;
    record.state = 0;
    record.placeholder = placeholder;
    // No window handle crosses processes: the frame's receiver, which the
    // extension's host posts to (or, once it is gone, to any frame of the class).
    record.window = platform::WindowRegistry::channelId(m_host ? m_host->GetRefreshWindow() : nullptr);
    record.mode = quint32(mode);
    // The record carries a number instead of a pointer, and CopyHookDataObject() turns it back
    // into the object. Zero stands for no source.
    record.dataObject = source ? source->Generation() : 0;
    // The previous data source goes first, so a failure leaves nothing recorded.
    store.SetDataObject(record.dataObject, source);
    if (!store.WriteRecord(record)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewFolder::CreateCopyHookExtDummyFolder(): the record "
                                                  "cannot be written (lock time-out, or the path is too long): %1")
                                       .arg(placeholder));
        // The source was registered before the write, so the registration is taken back here; the
        // caller is about to destroy that object.
        store.SetDataObject(0, nullptr);
        placeholder.clear();
        return false;
    }
    return true;
}

// Builds the payload shared by drags and the clipboard: the selected names, an optional preferred
// effect and the source's node title and folder. The caller owns the result. On failure the record
// is cleared while the source still exists, and null is returned.
std::unique_ptr<CFWDataSource> CTvnShellViewFolder::CreateOleDataSource(int mode, int preferredEffect)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnShellViewFolder::CreateOleDataSource() invoked...");
    CopyHookStore& store = CopyHookStore::Instance();
    auto source = std::make_unique<CFWDataSource>(store.NextGeneration());
    QString placeholder;
    if (!CreateCopyHookExtDummyFolder(placeholder, mode, source.get())) {
        CFWLog::Log(CFWLog::ERROR, u"CTvnShellViewFolder::CreateOleDataSource(): CreateCopyHookExtDummyFolder() failed!");
        store.ClearRecord(true);
        return nullptr;
    }
    source->setData(QLatin1String(TransferData::MimeTransferFile), TransferData::EncodeDropFiles(SelectedTransferNames()));
    // A drag passes 0 and gets no preferred effect, since its effect is worked out at the target.
    // Cut and copy pass move or copy, which the paste later reads.
    if (preferredEffect != 0)
        source->setData(QLatin1String(TransferData::MimePreferredDropEffect),
                        TransferData::EncodePreferredDropEffect(preferredEffect));
    const auto info = TransferData::EncodeSourceInfo({nodeTitle(m_host), m_currentPath});
    if (!info) {
        // A title or folder that does not fit would name another place: refused.
        CFWLog::Log(CFWLog::ERROR, u"CTvnShellViewFolder::CreateOleDataSource(): the node title or folder is too long!");
        store.ClearRecord(true);
        return nullptr;
    }
    source->setData(QLatin1String(TransferData::MimeTransferSourceInfo), *info);
    return source;
}

// Grabs each visible selected row from the viewport and paints them into one image at their
// relative positions, with white in the gaps. A null pixmap is returned and the hot spot left
// unchanged when no such row is visible.
QPixmap CTvnShellViewFolder::CreateDragImageBitmap(QPoint& hotSpot, const QPoint& cursor) const
{
    QAbstractItemView* view = CurrentView();
    QWidget* viewport = view->viewport();
    QRect united;
    QList<QRect> rects;
    for (int row : SelectedRows()) {
        const ListItem* item = GetListItem(row);
        if (!item || item->kind == ListItemFolderView::KIND_PARENT || item->kind == ListItemFolderView::KIND_TRASH)
            continue;
        QRect rect = view->visualRect(Model()->index(row, 0));
        // In details the image spans all columns, not just the first. QRect's right edge is
        // inclusive, hence the minus one: a left edge of 0 and a header length of 400 give a right
        // edge of 399.
        if (view == ReportView())
            rect.setRight(rect.left() + ReportView()->header()->length() - 1);
        // Only the visible items, clipped to the client area's width.
        if (!rect.intersects(viewport->rect()))
            continue;
        // In a viewport 600 wide, a row scrolled to run from -20 to 779 is cut to 0 through 599,
        // so a wide table does not make an oversized image.
        rect.setLeft(std::max(rect.left(), 0));
        rect.setRight(std::min(rect.right(), viewport->width() - 1));
        rects << rect;
        united |= rect;
    }
    if (united.isEmpty())
        return {};
    QPixmap image(united.size());
    image.fill(Qt::white);
    QPainter painter(&image);
    for (const QRect& rect : std::as_const(rects))
        painter.drawPixmap(rect.topLeft() - united.topLeft(), viewport->grab(rect));
    painter.end();
    // The hot spot is relative to the image. With the united rectangle starting at (0,40) and the
    // cursor at (30,50), it is (30,10), which keeps the picture where the rows were.
    hotSpot = cursor - united.topLeft();
    return image;
}

// ---- the drag ----

QList<QUrl> CTvnShellViewFolder::dragOutDownload(const TransferData::CTvnTransferSourceInfo& info,
                                                 const QStringList& names)
{
    // A fresh staging folder per drag; it stays until the program ends, since a
    // target may copy the files after the drop returned.
    const QString staging = CopyHookStore::Instance().MakeTempFolder();
    if (staging.isEmpty())
        return {};
    // When m_dragOutDownload is set, it takes the place of DownloadForDragOut() and gets the same
    // arguments.
    if (m_dragOutDownload)
        return m_dragOutDownload(info, names, staging);
    return DownloadForDragOut(info, names, staging);
}

// Runs a whole drag: build the image and source, attach the download callback, hand the source to
// a QDrag, register the drag state, run it, then tidy up. The registration must come before
// Exec(), because this view can also be the target and its handlers read the store during the
// drag.
void CTvnShellViewFolder::OnLvnBegindrag(bool rightButton)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnShellViewFolder::OnLvnBegindrag() invoked...");
    CopyHookStore& store = CopyHookStore::Instance();
    // The old source is forgotten first, so a drag that stops at one of the checks below does not
    // leave an earlier view recorded as the origin.
    setTransferSource(nullptr);
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!DropRules::RootRule(node.get(), m_currentPath) || SelectedRows().isEmpty())
        return;
    std::unique_ptr<CFWDataSource> source;
    QPixmap image;
    QPoint hotSpot;
    {
        // The scope ends before the drag runs, so the wait cursor covers only the preparation.
        WaitCursor wait;
        image = CreateDragImageBitmap(hotSpot, CurrentView()->viewport()->mapFromGlobal(QCursor::pos()));
        source = CreateOleDataSource(TransferData::CopyHookModeDrag, 0);
    }
    if (!source) {
        CFWLog::Log(CFWLog::ERROR, u"CTvnShellViewFolder::OnLvnBegindrag(): FillOleDataSource() failed!");
        store.ClearRecord(true);
        return;
    }
    // Title, folder and names are taken now and copied into the callback, so a later download
    // still refers to what was dragged even if the view has moved to another folder.
    const TransferData::CTvnTransferSourceInfo info{node->GetTitle(), m_currentPath};
    const QStringList names = SelectedTransferNames();
    // The view may be destroyed before the callback runs or before Exec() returns. The QPointer
    // then becomes null, the callback yields an empty list and the code after Exec() leaves
    // without touching members.
    QPointer<CTvnShellViewFolder> self(this);
    source->SetDownload([self, info, names]() -> QList<QUrl> {
        return self ? self->dragOutDownload(info, names) : QList<QUrl>();
    });
    // Kept for the identity checks further down, because the unique_ptr gives up the source in the
    // next call. If no drag comes back, this pointer is also what deletes it.
    CFWDataSource* data = source.get();
    QDrag* drag = m_dropSource->OnBeginDrag(source.release(), image, hotSpot);
    if (!drag) {
        CFWLog::Log(CFWLog::ERROR, u"CTvnShellViewFolder::OnLvnBegindrag(): CFWDropSource::OnBeginDrag() failed!");
        delete data;
        store.ClearRecord(true);
        return;
    }
    // From here the drag owns the data source, and the record's reference is the drag.
    store.SetDataObjectOwner(drag);
    setTransferSource(this);
    store.SetDragging(data, rightButton);
    const Qt::DropAction result = m_dropSource->Exec(*drag);
    store.SetDragging(nullptr, false);
    if (!self)
        return;
    // The record is cleared only if it still refers to this drag's source; one that has since been
    // replaced by another transfer is left in place. The pointer is only compared here, not
    // followed.
    if (result == Qt::IgnoreAction && store.CurrentDataObject() == data) {
        // No drop: nothing stays recorded.
        store.ClearRecord(true);
    }
}

// ---- the drop target ----

int CTvnShellViewFolder::dropTargetAt(const QPoint& viewportPos) const
{
    QAbstractItemView* view = CurrentView();
    const QModelIndex index = view->indexAt(viewportPos);
    if (!index.isValid())
        return -1;
    // Only an item's icon or label counts (in details, its first column).
    if (view == ReportView() && index.column() != COL_NAME)
        return -1;
    return index.row();
}

// Collects the facts for DropRules::Effect(): kind of data, root rule, modifier keys, origin and
// target. It changes nothing, so enter, move and drop can all call it. A row of -1 means the
// background.
int CTvnShellViewFolder::dragEffect(const QDropEvent* event, int row) const
{
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node)
        return TransferData::DropEffectNone;
    DropRules::DragState state;
    state.data = DropRules::KindOf(event->mimeData());
    state.rootRule = DropRules::RootRule(node.get(), m_currentPath);
    state.shift = event->modifiers().testFlag(Qt::ShiftModifier);
    state.ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    QObject* sourceView = CopyHookStore::Instance().TransferSourceView();
    if (!sourceView) {
        // With no recorded view the origin counts as gone, and sameNode keeps its default.
        state.source = DropRules::Source::Gone;
    } else if (sourceView == this) {
        state.source = DropRules::Source::ThisView;
        state.sameNode = true;
    } else {
        state.source = DropRules::Source::OtherView;
        // A source view on another node with the same title counts as the same node, since only
        // titles are compared. A source object of a different class fails the cast and does not
        // count.
        auto* other = qobject_cast<CTvnShellViewFolder*>(sourceView);
        state.sameNode = other && nodeTitle(other->Host()) == node->GetTitle();
    }
    state.target = DropRules::Target::Elsewhere;
    // A selected row is part of what may be being dragged, so it is judged as background. Files
    // and the parent row also stay Elsewhere.
    if (row >= 0 && !isSelectedNotTarget(row)) {
        if (IsItemKind(row, ListItemFolderView::KIND_FOLDER))
            state.target = DropRules::Target::Folder;
        else if (IsItemKind(row, ListItemFolderView::KIND_TRASH))
            state.target = DropRules::Target::Trash;
    }
    return DropRules::Effect(state);
}

bool CTvnShellViewFolder::isSelectedNotTarget(int row) const
{
    // The highlighted drop target carries the selection only for the drag.
    return row != m_dropTargetRow && SelectedRows().contains(row);
}

// Moves the highlight by selecting the new row and deselecting the old one; -1 only removes it.
// OnDragOver() passes only rows that were not already selected, so deselecting the old row
// restores the user's selection.
void CTvnShellViewFolder::setDropTarget(int row)
{
    if (row == m_dropTargetRow)
        return;
    {
        // The highlight is no selection change: the status bar is not told.
        const QSignalBlocker quiet(SelectionModel());
        if (m_dropTargetRow >= 0)
            SelectRow(m_dropTargetRow, false);
        m_dropTargetRow = row;
        if (row >= 0) {
            SelectRow(row, true);
            // NoUpdate moves the current index without altering the selection just made.
            SelectionModel()->setCurrentIndex(Model()->index(row, 0), QItemSelectionModel::NoUpdate);
        }
    }
    // The blocked signals also keep the list from learning which rows to repaint, so the viewport
    // is redrawn explicitly.
    CurrentView()->viewport()->update();
}

namespace {

// Reports the effect to the drag: accepted with its action, or refused. Drag-move
// answers cover no rectangle, so every move is judged again.
void answer(QDragMoveEvent* event, int effect)
{
    const Qt::DropAction action = toAction(effect);
    // An action the source does not offer is refused and not swapped for another: a move over a
    // source that allows only copying ends as IgnoreAction.
    if (action != Qt::IgnoreAction && (event->possibleActions() & action)) {
        event->setDropAction(action);
        event->accept(QRect());
    } else {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore(QRect());
    }
}

} // namespace

void CTvnShellViewFolder::OnDragEnter(QDragEnterEvent* event)
{
    // Remembered for the drop, which uses it to decide whether to show the menu.
    m_rightDrag = CopyHookStore::Instance().IsRightDrag(event->mimeData());
    const DataKind kind = DropRules::KindOf(event->mimeData());
    if (kind == DataKind::None || !(m_host && m_host->GetCurrentNode())) {
        event->ignore();
        return;
    }
    // A drag from elsewhere takes the focus.
    if (CopyHookStore::Instance().TransferSourceView() != this)
        setFocus(Qt::OtherFocusReason);
    // Enter does no hit test: the background's effect. The drag is taken either way,
    // so the moves that follow reach the folder and trash items.
    const int effect = dragEffect(event, -1);
    const Qt::DropAction action = toAction(effect);
    // The action can be IgnoreAction here although the event is accepted, for example when the
    // background takes no drop but a folder row would.
    event->setDropAction((event->possibleActions() & action) ? action : Qt::IgnoreAction);
    event->accept();
}

void CTvnShellViewFolder::OnDragOver(QDragMoveEvent* event)
{
    const int row = dropTargetAt(event->position().toPoint());
    const int effect = dragEffect(event, row);
    // Only folder and trash rows are highlighted. Over anything else the value is false and the
    // previous highlight is removed.
    const bool targetRow = row >= 0 && !isSelectedNotTarget(row) &&
                           (IsItemKind(row, ListItemFolderView::KIND_FOLDER) ||
                            IsItemKind(row, ListItemFolderView::KIND_TRASH));
    setDropTarget(targetRow ? row : -1);
    answer(event, effect);
}

void CTvnShellViewFolder::OnDragLeave(QDragLeaveEvent* event)
{
    setDropTarget(-1);
    event->accept();
}

// Repeats the effect calculation for the drop position, lets the menu override it after a right
// drag, picks a route and reports what the transfer returned. Each refusal removes the highlight
// and answers IgnoreAction, so the source learns that nothing was taken.
void CTvnShellViewFolder::OnDropEx(QDropEvent* event)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnShellViewFolder::OnDropEx() invoked...");
    const QPoint pos = event->position().toPoint();
    const int row = dropTargetAt(pos);
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    // Copied and reset at once, so no exit path can carry the right-button state into the next
    // drag.
    const bool rightDrag = m_rightDrag;
    m_rightDrag = false;
    CopyHookStore::Instance().ClearRightDrag();
    auto refuse = [this, event] {
        setDropTarget(-1);
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    };
    // The highlight must still be set here and for the target lookup below. If it were removed
    // first, isSelectedNotTarget() could no longer tell the hovered row by m_dropTargetRow.
    int effect = dragEffect(event, row);
    if (!node || effect == TransferData::DropEffectNone) {
        refuse();
        return;
    }
    const ListItemFolderView* target = nullptr;
    if (row >= 0 && !isSelectedNotTarget(row))
        target = dynamic_cast<const ListItemFolderView*>(GetListItem(row));
    const bool onTrash = target && target->kind == ListItemFolderView::KIND_TRASH;
    // Any other kind of row counts as the background, so the drop goes to the current folder and
    // has to pass the root rule.
    if (target && target->kind != ListItemFolderView::KIND_FOLDER && !onTrash)
        target = nullptr;
    // Only a drop inside the root rule is carried out; over an item row the effect
    // was shown anywhere.
    if (!target && !DropRules::RootRule(node.get(), m_currentPath)) {
        refuse();
        return;
    }
    m_host->MakeMainFrame();
    if (rightDrag) {
        QMenu menu(this);
        QAction* copy = menu.addAction(ExplorerText::Format(ID_DROP_COPY));
        copy->setData(ID_DROP_COPY);
        copy->setEnabled(!onTrash);
        menu.addAction(ExplorerText::Format(ID_DROP_MOVE))->setData(ID_DROP_MOVE);
        menu.addSeparator();
        menu.addAction(ExplorerText::Format(ID_DROP_CANCEL))->setData(ID_DROP_CANCEL);
        const QPoint global = CurrentView()->viewport()->mapToGlobal(pos);
        // Zero matches neither id below, so closing the menu without a choice is refused just like
        // the cancel entry.
        int chosen = 0;
        if (m_dropMenuChooser) {
            chosen = m_dropMenuChooser(menu, global);
        } else if (QAction* action = menu.exec(global)) {
            chosen = action->data().toInt();
        }
        // The trash condition is tested again because m_dropMenuChooser can return the copy id
        // even though that action is disabled.
        if (chosen == ID_DROP_COPY && !onTrash)
            effect = TransferData::DropEffectCopy;
        else if (chosen == ID_DROP_MOVE)
            effect = TransferData::DropEffectMove;
        else {
            refuse();
            return;
        }
    }
    const QMimeData* data = event->mimeData();
    Route route = Route::None;
    const DataKind kind = DropRules::KindOf(data);
    if (kind == DataKind::Remote) {
        const auto info = TransferData::ReadTransferSourceInfo(data);
        // Remote data without readable source info leaves the route at None, so the result is 0
        // and the drop is ignored.
        if (info)
            route = DropRules::DropRoute(kind, info->title == node->GetTitle(), onTrash);
    } else {
        route = DropRules::DropRoute(kind, false, onTrash);
    }
    // The highlight goes before the transfer starts, so the target row does not look selected
    // while it runs. The target item was already looked up and does not depend on it.
    setDropTarget(-1);
    const int result = route == Route::None ? 0 : startTransfer(int(route), data, effect, target);
    // The source is told the effect the transfer returned, not the one that was requested; a move
    // that returns 0 is reported as ignored.
    const Qt::DropAction action = toAction(result);
    event->setDropAction(action);
    if (action == Qt::IgnoreAction)
        event->ignore();
    else
        event->accept();
}

// Common entry for drops, pastes and deletes. A null target means that no folder or trash item was
// hit, as in every paste. When m_transferStarter is set it handles every route itself, and its
// result is returned unchanged.
int CTvnShellViewFolder::startTransfer(int route, const QMimeData* data, int effect, const ListItemFolderView* target)
{
    if (m_transferStarter)
        return m_transferStarter(route, data, effect, target);
    switch (Route(route)) {
    case Route::InnerTrash:
        return TransferFilesInnerTrash(data, effect, target);
    case Route::InnerTvn:
        return TransferFilesInnerTvn(data, effect, target);
    case Route::TvnToTvn:
        return TransferFilesTvnToTvn(data, effect, target);
    case Route::WinToTvn:
        return TransferFilesWinToTvn(data, effect, target);
    // Neither route moves files. DoEditPasteFiles() handles ClearCutMarks itself before it would
    // get here.
    case Route::ClearCutMarks:
    case Route::None:
        break;
    }
    return 0;
}

// ---- the clipboard ----

bool CTvnShellViewFolder::IsCutItem(int row) const
{
    return Model()->IsItemCut(row);
}

void CTvnShellViewFolder::ClearCutMarks()
{
    for (int row = 0; row < GetItemCount(); ++row)
        Model()->SetItemCut(row, false);
}

// Drops all traces of a pending cut or copy: the marks in this list, the record and, if it came
// from this kind of view, the clipboard content.
void CTvnShellViewFolder::ClearClipboardTransfer()
{
    CFWLog::Log(CFWLog::INFO, u"CTvnShellViewFolder::ClearClipboardTransfer() invoked...");
    ClearCutMarks();
    CopyHookStore::Instance().ClearRecord(true);
    // Another program's clipboard content is left alone.
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    // Within this process the content can be recognised by its class. Content that arrives as a
    // different object, such as from another process, is recognised by the source info format.
    if (data && (qobject_cast<const CFWDataSource*>(data) ||
                 data->hasFormat(QLatin1String(TransferData::MimeTransferSourceInfo))))
        clipboard->clear();
}

void CTvnShellViewFolder::OnDeselectAll()
{
    // When CancelNavigation() returns true the command is used up and the selection stays as it
    // is.
    if (CancelNavigation())
        return;
    CTvnShellView::OnDeselectAll();
}

// Puts the selection on the clipboard. True means the clipboard now holds it; OnEditCommand()
// relies on this and sets cut marks only then.
bool CTvnShellViewFolder::DoEditCutCopyFiles(int preferredEffect)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnShellViewFolder::DoEditCutCopyFiles() invoked...");
    CopyHookStore& store = CopyHookStore::Instance();
    setTransferSource(nullptr);
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!DropRules::RootRule(node.get(), m_currentPath) || SelectedRows().isEmpty())
        return false;
    std::unique_ptr<CFWDataSource> source;
    {
        WaitCursor wait;
        source = CreateOleDataSource(TransferData::CopyHookModeClipboard, preferredEffect);
    }
    if (!source) {
        CFWLog::Log(CFWLog::ERROR, u"CTvnShellViewFolder::DoEditCutCopyFiles(): FillOleDataSource() failed!");
        store.ClearRecord(true);
        return false;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        store.ClearRecord(true);
        return false;
    }
    // Set only once the source and the clipboard are both there, so a failed command leaves no
    // view recorded as the origin.
    setTransferSource(this);
    // Only the private types go on the clipboard: a clipboard manager that fetches
    // every type must not start downloads. The clipboard owns the source.
    clipboard->setMimeData(source.release());
    return true;
}

// Pastes into the current folder. The effect comes from the clipboard data and the route from
// where that data originated; cutting and pasting within one view goes through here as well.
void CTvnShellViewFolder::DoEditPasteFiles()
{
    CFWLog::Log(CFWLog::INFO, u"CTvnShellViewFolder::DoEditPasteFiles() invoked...");
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!DropRules::RootRule(node.get(), m_currentPath))
        return;
    m_host->MakeMainFrame();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data) {
        CFWLog::Log(CFWLog::ERROR, u"CTvnShellViewFolder::DoEditPasteFiles(): COleDataObject::AttachClipboard() failed!");
        return;
    }
    const int effect = TransferData::PasteEffect(data);
    const DataKind kind = DropRules::KindOf(data);
    Route route = Route::None;
    if (kind == DataKind::Remote) {
        const auto info = TransferData::ReadTransferSourceInfo(data);
        // Both the title and the folder are compared, so the rules can tell a paste into the same
        // folder from one into another folder of the same node.
        if (info)
            route = DropRules::PasteRoute(kind, info->title == node->GetTitle(), info->folder == m_currentPath, effect);
    } else {
        route = DropRules::PasteRoute(kind, false, false, effect);
    }
    if (route == Route::ClearCutMarks)
        ClearCutMarks();
    else if (route != Route::None)
        startTransfer(int(route), data, effect, nullptr);
    if (effect == TransferData::DropEffectMove) {
        // A cut is pasted once.
        CopyHookStore::Instance().ClearRecord(true);
        // The clipboard owns the data, so it is emptied only after the last use of that pointer.
        if (clipboard)
            clipboard->clear();
    }
}

// ---- the copy-hook record ----

bool CTvnShellViewFolder::ReadCopyHookRecord(TransferData::CopyHookRecord& out)
{
    return CopyHookStore::Instance().ReadRecord(out);
}

void CTvnShellViewFolder::ClearCopyHookRecord()
{
    CopyHookStore::Instance().ClearRecord(true);
}

// Looks the generation number from a record up in the store. Callers must be ready for null and
// stop there.
const QMimeData* CTvnShellViewFolder::CopyHookDataObject(quint64 generation) const
{
    return CopyHookStore::Instance().DataObject(generation);
}

// Deletes the items named by the recorded source by treating them as a move onto the trash.
// Nothing happens when the record cannot be read or its source is not found.
void CTvnShellViewFolder::DeleteCopyHookSources()
{
    TransferData::CopyHookRecord record;
    if (!ReadCopyHookRecord(record))
        return;
    const QMimeData* data = CopyHookDataObject(record.dataObject);
    if (!data)
        return;
    // The trash item stands in as the target.
    ListItemFolderView trash(ListItemFolderView::KIND_TRASH, 0);
    trash.name = ExplorerText::Format(612);
    // The trash item is a local object and exists only until this call returns, so a transfer must
    // not keep the pointer.
    startTransfer(int(Route::InnerTrash), data, TransferData::DropEffectMove, &trash);
}

// ---- the edit commands ----

bool CTvnShellViewFolder::OnEditCommand(int id)
{
    // False means the command is not one of these three and remains for the caller. Every later
    // path returns true, even when the cut, copy or paste did nothing.
    if (id != ID_EDIT_CUT && id != ID_EDIT_COPY && id != ID_EDIT_PASTE)
        return false;
    // While a name is being edited the commands act on its text, so pasting into the editor does
    // not start a file transfer.
    if (SListEdit* editor = Editor()) {
        if (id == ID_EDIT_CUT)
            editor->cut();
        else if (id == ID_EDIT_COPY)
            editor->copy();
        else
            editor->paste();
        return true;
    }
    if (id == ID_EDIT_PASTE) {
        DoEditPasteFiles();
        return true;
    }
    // A failed cut returns before any mark changes, so the list does not show items as cut that
    // never reached the clipboard.
    if (!DoEditCutCopyFiles(id == ID_EDIT_CUT ? TransferData::DropEffectMove : TransferData::DropEffectCopy))
        return true;
    if (id == ID_EDIT_CUT) {
        // Every item but the first parent and the first trash item from the end gets
        // the cut mark when selected and loses it otherwise.
        const auto [parent, trash] = parentAndTrashRows();
        const QList<int> selected = SelectedRows();
        // With the parent at row 0, the trash at row 3 and only row 1 selected, row 1 gets the
        // mark, row 2 loses any earlier one and rows 0 and 3 are not touched.
        for (int row = 0; row < GetItemCount(); ++row) {
            if (row != parent && row != trash)
                Model()->SetItemCut(row, selected.contains(row));
        }
    }
    return true;
}
