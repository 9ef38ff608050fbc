/*
 * Holds the context menus as constant tables and turns them into QMenu objects. Build copies a
 * table's entries into a menu and stores each command id as its action's data; the other functions
 * find, enable, check or insert actions by that id or by position, and Track returns the id of the
 * chosen one. An insertion shifts the positions of the actions after it, so position-based calls
 * depend on whether they run before or after it; calls by id do not.
 */
#include "app/explorer/ExplorerMenus.h"

#include "app/explorer/ExplorerCommands.h"
#include "app/res/AppStrings.h"

#include <QAction>
#include <QMenu>

namespace ExplorerMenus {

namespace {

MenuEntry command(int position, int id, int textId)
{
    return {position, id, textId, {}};
}

MenuEntry separator(int position)
{
    // Neither id nor text is set. A popup has id 0 as well, but with a text and children, so no
    // command may use 0.
    return {position, 0, 0, {}};
}

MenuEntry popup(int position, int textId, std::vector<MenuEntry> items)
{
    return {position, 0, textId, std::move(items)};
}

// The "Create Shortcut" popup of both menus.
std::vector<MenuEntry> shortcutItems()
{
    using namespace ExplorerCommand;
    return {command(0, SHORTCUT_DESKTOP, 9802), command(1, SHORTCUT_DOCUMENTS, 9803), separator(2),
            command(3, SHORTCUT_CUSTOM, 9804)};
}

// The "View" and "Arrange By" popups of the background menus.
std::vector<MenuEntry> viewItems()
{
    using namespace ExplorerCommand;
    return {command(0, LARGE_ICONS, 9815), command(1, ICONS, 9816), command(2, DETAILS, 9817)};
}

std::vector<MenuEntry> arrangeItems()
{
    using namespace ExplorerCommand;
    return {command(0, ARRANGE_NAME, 9819), command(1, ARRANGE_SIZE, 9820), command(2, ARRANGE_TYPE, 9821),
            command(3, ARRANGE_DATE, 9822)};
}

void addEntries(QMenu* menu, const std::vector<MenuEntry>& entries)
{
    for (const MenuEntry& entry : entries) {
        // The position written in an entry has to equal its index in the menu, since popups are
        // later addressed by it. In the item menu the shortcut popup's constant must therefore be
        // 2, between separator 1 and command 3.
        Q_ASSERT(entry.position == menu->actions().size());
        if (entry.IsSeparator()) {
            menu->addSeparator();
        } else if (entry.IsPopup()) {
            QMenu* sub = menu->addMenu(AppStrings::text(entry.textId));
            sub->setObjectName(QStringLiteral("popup%1").arg(entry.position));
            sub->menuAction()->setData(0);
            // Positions start again at 0 inside the submenu.
            addEntries(sub, entry.popup);
        } else {
            QAction* action = menu->addAction(AppStrings::text(entry.textId));
            action->setData(entry.id);
        }
    }
}

void collect(const QMenu* menu, int id, std::vector<QAction*>& out)
{
    for (QAction* action : menu->actions()) {
        // A popup's own action is not collected, just the commands inside it, in menu order.
        if (QMenu* sub = action->menu())
            collect(sub, id, out);
        else if (!action->isSeparator() && action->data().toInt() == id)
            out.push_back(action);
    }
}

} // namespace

const MenuData& ItemMenu()
{
    using namespace ExplorerCommand;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const MenuData menu{
        143,
        QStringLiteral("FW_RIGHTMENU_ONITEM"),
        {command(0, OPEN, 9800), separator(1), popup(POS_ITEM_SHORTCUT_POPUP, 9801, shortcutItems()),
         command(3, COPY_URL, 9805), separator(4), command(5, CUT, 9806), command(6, COPY, 9807), separator(7),
         command(8, FILE_HISTORY, 9808), command(9, TICKET_LIST, 9809), command(10, NEW_TICKET, 9810), separator(11),
         command(12, RENAME, 9811), command(13, PROPERTIES, 9812), command(14, DELETE_ITEMS, 9813)},
    };
    return menu;
}

const MenuData& BackgroundMenu()
{
    using namespace ExplorerCommand;
    static const MenuData menu{
        144,
        QStringLiteral("IDR_RIGHTMENU_ONBGD"),
        {popup(POS_BGD_VIEW_POPUP, 9814, viewItems()), separator(1), popup(POS_BGD_ARRANGE_POPUP, 9818, arrangeItems()),
         command(3, REFRESH, 9823), separator(4), command(5, PASTE, 9824), separator(6),
         popup(POS_BGD_CREATE_NEW_POPUP, 9825, {command(0, NEW_FOLDER, 9826), command(1, NEW_TEXT_FILE, 9827)}),
         popup(POS_BGD_SHORTCUT_POPUP, 9801, shortcutItems()), command(9, COPY_URL, 9828)},
    };
    return menu;
}

const MenuData& TrashItemMenu()
{
    using namespace ExplorerCommand;
    static const MenuData menu{
        290,
        QStringLiteral("FW_RIGHTMENU_ONITEM_TRASH"),
        {command(0, OPEN, 9800), separator(1), command(2, EMPTY_TRASH, 9829)},
    };
    return menu;
}

const MenuData& TrashViewItemMenu()
{
    using namespace ExplorerCommand;
    // The same command ids as in the item menu, under different text numbers.
    static const MenuData menu{
        291,
        QStringLiteral("FW_RIGHTMENU_ONITEM_TRASHVIEW"),
        {command(0, OPEN, 9950), command(1, DELETE_ITEMS, 9951)},
    };
    return menu;
}

const MenuData& TrashViewBackgroundMenu()
{
    using namespace ExplorerCommand;
    // "Arrange By" sits at position 1 here but at 2 in the other background menu, so that menu's
    // constant does not fit.
    static const MenuData menu{
        292,
        QStringLiteral("FW_RIGHTMENU_ONBGD_TRASHVIEW"),
        {popup(0, 9814, viewItems()), popup(1, 9818, arrangeItems()), separator(2), command(3, REFRESH, 9823),
         separator(4), command(5, EMPTY_TRASH, 9829)},
    };
    return menu;
}

std::unique_ptr<QMenu> Build(const MenuData& data, QWidget* parent)
{
    // The returned pointer owns the menu even when a parent is given, so it has to be destroyed
    // before the parent, which deletes its remaining children.
    auto menu = std::make_unique<QMenu>(parent);
    menu->setObjectName(data.name);
    addEntries(menu.get(), data.items);
    return menu;
}

QAction* FindAction(const QMenu* menu, int id)
{
    std::vector<QAction*> found;
    collect(menu, id, found);
    return found.empty() ? nullptr : found.front();
}

QAction* ActionAt(const QMenu* menu, int position)
{
    const QList<QAction*> actions = menu->actions();
    return position >= 0 && position < actions.size() ? actions.at(position) : nullptr;
}

QMenu* PopupAt(const QMenu* menu, int position)
{
    QAction* action = ActionAt(menu, position);
    return action ? action->menu() : nullptr;
}

void EnableCommand(QMenu* menu, int id, bool enable)
{
    std::vector<QAction*> found;
    collect(menu, id, found);
    // Changes each occurrence, also those inside popups, whereas FindAction gives just the first.
    for (QAction* action : found)
        action->setEnabled(enable);
}

void EnablePosition(QMenu* menu, int position, bool enable)
{
    if (QAction* action = ActionAt(menu, position))
        action->setEnabled(enable);
}

void CheckCommand(QMenu* menu, int id, bool check)
{
    std::vector<QAction*> found;
    collect(menu, id, found);
    for (QAction* action : found) {
        // Needed first, as an action that is not checkable does not show as checked. It stays
        // checkable after being unchecked.
        action->setCheckable(true);
        action->setChecked(check);
    }
}

QAction* InsertCommand(QMenu* menu, int position, int id, const QString& text, bool enabled)
{
    auto* action = new QAction(text, menu);
    action->setData(id);
    action->setEnabled(enabled);
    // ActionAt gives null for a position out of range, and Qt then appends: in a menu of three
    // actions, 3 and -1 both add at the end.
    menu->insertAction(ActionAt(menu, position), action);
    return action;
}

QAction* InsertSeparator(QMenu* menu, int position)
{
    return menu->insertSeparator(ActionAt(menu, position));
}

std::vector<int> TopLevelIds(const QMenu* menu)
{
    std::vector<int> ids;
    // Separators and popups give 0 instead of being skipped, so an index here equals the position.
    // The trash item's menu gives 32920, 0, 33079.
    for (const QAction* action : menu->actions())
        ids.push_back(action->isSeparator() || action->menu() ? 0 : action->data().toInt());
    return ids;
}

int Track(QMenu* menu, const QPoint& globalPos)
{
    QAction* chosen = menu->exec(globalPos);
    // exec blocks until the menu closes and gives null when it is dismissed; 0 tells the caller
    // that there is nothing to run.
    if (!chosen || !chosen->isEnabled() || chosen->menu())
        return 0;
    return chosen->data().toInt();
}

} // namespace ExplorerMenus
