// The node list's context menu: menu 143 with the node list's rules.
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/TvnShellViewNode.h"

#include "app/explorer/ITvnShellViewHost.h"
#include "app/res/AppStrings.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>

namespace ExplorerMenus {

// The first selected item picks the branch of rules; the others count only through `several` and
// `cached`. No step after Build switches a command on, so one greyed early stays grey whatever the
// later branches decide.
std::unique_ptr<QMenu> BuildNodeMenu(const NodeMenuSnapshot& s)
{
    using namespace ExplorerCommand;
    if (s.selected.empty())
        return nullptr;
    using Item = NodeMenuSnapshot::Item;
    const Item& first = s.selected.front();
    // The add row is ruled out first because BuildContextMenu looks up no node for it, so its type
    // fields tell nothing.
    auto isDisk = [](const Item& item) {
        return !item.addItem && item.nodeType == CTvnNode::TVN_NODE_TYPE_DEVICE &&
               item.deviceType == CTvnNode::TVN_DEVICE_TYPE_DISK;
    };
    const bool several = s.selected.size() > 1;

    std::unique_ptr<QMenu> menu = Build(ItemMenu());
    QMenu* m = menu.get();
    for (int id : {CUT, COPY, NEW_TICKET})
        EnableCommand(m, id, false);
    // The history and ticket list commands need exactly one disk: two selected disks make
    // `several` true and end in the else branch, where both are greyed.
    if (!several && isDisk(first)) {
        if (QAction* history = FindAction(m, FILE_HISTORY))
            history->setText(AppStrings::text(370));
    } else {
        EnableCommand(m, FILE_HISTORY, false);
        EnableCommand(m, TICKET_LIST, false);
    }
    // Has to come before the type tests, since an add row carries no looked-up type.
    if (first.addItem) {
        EnablePosition(m, POS_ITEM_SHORTCUT_POPUP, false);
        for (int id : {COPY_URL, RENAME, PROPERTIES, DELETE_ITEMS})
            EnableCommand(m, id, false);
    } else if (first.nodeType == CTvnNode::TVN_NODE_TYPE_DEVICE) {
        EnableCommand(m, COPY_URL, false);
        if (s.busy) {
            EnableCommand(m, RENAME, false);
            EnableCommand(m, DELETE_ITEMS, false);
            // A single disk keeps Properties during a transfer or sync, while other devices lose
            // it along with Rename and Delete.
            if (first.deviceType != CTvnNode::TVN_DEVICE_TYPE_DISK)
                EnableCommand(m, PROPERTIES, false);
        }
        // Delete is not touched here, so several devices can still be deleted together unless
        // `busy` has greyed it above.
        if (several) {
            EnablePosition(m, POS_ITEM_SHORTCUT_POPUP, false);
            EnableCommand(m, RENAME, false);
            EnableCommand(m, PROPERTIES, false);
        }
    } else if (first.nodeType == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER ||
               first.nodeType == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET) {
        if (s.busy)
            for (int id : {RENAME, PROPERTIES, DELETE_ITEMS})
                EnableCommand(m, id, false);
        if (several) {
            EnablePosition(m, POS_ITEM_SHORTCUT_POPUP, false);
            for (int id : {COPY_URL, RENAME, PROPERTIES})
                EnableCommand(m, id, false);
        }
    }
    // Considers the whole selection, not just the first item: a disk followed by a shared folder
    // gives true, two disks give false.
    const bool cached = std::any_of(s.selected.begin(), s.selected.end(), [&isDisk](const Item& item) {
        return !item.addItem && (item.nodeType == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER ||
                                 item.nodeType == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET ||
                                 (item.nodeType == CTvnNode::TVN_NODE_TYPE_DEVICE && !isDisk(item)));
    });
    if (cached) {
        const std::vector<int> ids = TopLevelIds(m);
        // With Delete at index 4 the new command is inserted at 4. If the menu has no Delete, `at`
        // is the end and the index equals the number of ids.
        const auto at = std::find(ids.begin(), ids.end(), DELETE_ITEMS);
        InsertCommand(m, static_cast<int>(at - ids.begin()), CLEAR_CACHE, AppStrings::text(254));
    }
    return menu;
}

} // namespace ExplorerMenus

std::unique_ptr<QMenu> CTvnShellViewNode::BuildContextMenu() const
{
    ExplorerMenus::NodeMenuSnapshot snapshot;
    snapshot.busy = m_host && (m_host->IsTransferInProgress() || m_host->IsSyncInProgress());
    CTvnNodeList* nodes = m_host ? m_host->GetNodeList() : nullptr;
    for (int row : SelectedRows()) {
        ExplorerMenus::NodeMenuSnapshot::Item item;
        item.addItem = isAddRow(row);
        if (!item.addItem) {
            // Nodes are found by the text in the name column. A row whose lookup fails is still
            // added with the item's default types, so the selection count stays right.
            const std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(GetItemText(row, COL_NAME)) : nullptr;
            if (node) {
                item.nodeType = node->GetNodeType();
                item.deviceType = node->GetDeviceType();
            }
        }
        snapshot.selected.push_back(item);
    }
    std::unique_ptr<QMenu> menu = ExplorerMenus::BuildNodeMenu(snapshot);
    // Null means that no row was selected, and the caller then shows no menu.
    if (!menu)
        return menu;
    // Properties (the node's edit dialog) only while the view offers it at all, and
    // the tool windows' items only while the application has those windows.
    CommandState edit;
    // `edit` is read only if UpdateCommand knows the command. The check can only grey Properties,
    // never undo what BuildNodeMenu decided.
    if (UpdateCommand(ExplorerCommand::PROPERTIES, edit) && !edit.enabled)
        ExplorerMenus::EnableCommand(menu.get(), ExplorerCommand::PROPERTIES, false);
    const std::pair<int, int> toolWindows[] = {{ExplorerCommand::FILE_HISTORY, ExplorerCommand::OPEN_HISTORY_WINDOW},
                                               {ExplorerCommand::TICKET_LIST, ExplorerCommand::OPEN_TICKET_LIST_WINDOW}};
    for (const auto& [command, appCommand] : toolWindows) {
        if (m_host && !m_host->IsAppCommandEnabled(appCommand))
            ExplorerMenus::EnableCommand(menu.get(), command, false);
    }
    return menu;
}

void CTvnShellViewNode::contextMenuEvent(QContextMenuEvent* event)
{
    // Must run before BuildContextMenu, which reads the selection this call prepares.
    PrepareContextSelection(event);
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    if (!menu)
        return;
    // The view may be destroyed while the menu is open; the guarded pointer then turns null and
    // the chosen command is dropped. An id of 0 runs nothing either.
    QPointer<CTvnShellViewNode> self(this);
    const int id = ExplorerMenus::Track(menu.get(), event->globalPos());
    if (self && id)
        OnCommand(id);
}
