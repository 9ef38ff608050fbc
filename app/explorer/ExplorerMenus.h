#pragma once

#include <QPoint>
#include <QString>

#include <memory>
#include <vector>

class QAction;
class QMenu;
class QWidget;

// The explorer views' context menus as data, and their two steps: Build() makes a
// QMenu from the data (tests inspect it: texts, enabled and checked states,
// inserted items); Track() shows a built menu and answers the chosen command id,
// which the view then runs as any other command.
//
// Positions count from 0 and include separators, as the menus' update rules name
// them ("the popup at position 2"). An entry with id 0, text id 0 and no popup is
// a separator; an entry with a popup is a submenu. Texts are program strings.
//
// Another menu (the drop menu of a right drag, 145) is kept the same way: a
// MenuData with its entries, made by the code that shows it.
namespace ExplorerMenus {

struct MenuEntry {
    int position = 0;
    int id = 0;     // command id (0 for popups and separators)
    int textId = 0; // program string of the text (0 for separators)
    std::vector<MenuEntry> popup;

    bool IsSeparator() const { return id == 0 && textId == 0 && popup.empty(); }
    bool IsPopup() const { return !popup.empty(); }
};

struct MenuData {
    int resource = 0;
    QString name;
    std::vector<MenuEntry> items;
};

// Menu 143 "FW_RIGHTMENU_ONITEM": right click on items (folder view and node list).
const MenuData& ItemMenu();
// Menu 144 "IDR_RIGHTMENU_ONBGD": right click on the folder view's background.
const MenuData& BackgroundMenu();
// Menu 290 "FW_RIGHTMENU_ONITEM_TRASH": right click when the trash item comes first.
const MenuData& TrashItemMenu();
// Menus 291 and 292 of the trash view: right click on its rows (restore, delete
// for good) and on its background (view, arrange, refresh, empty).
const MenuData& TrashViewItemMenu();
const MenuData& TrashViewBackgroundMenu();

// Positions of the popups the rules name.
inline constexpr int POS_ITEM_SHORTCUT_POPUP = 2;
inline constexpr int POS_BGD_VIEW_POPUP = 0;
inline constexpr int POS_BGD_ARRANGE_POPUP = 2;
inline constexpr int POS_BGD_CREATE_NEW_POPUP = 7;
inline constexpr int POS_BGD_SHORTCUT_POPUP = 8;

// Builds the menu: each command is a QAction whose data() is its id; popups are
// submenus (their menuAction()'s data() is 0). The object name is the menu's name.
std::unique_ptr<QMenu> Build(const MenuData& data, QWidget* parent = nullptr);

// ---- the built menu ----
// The action of command `id` (in the menu or any of its popups), or null.
QAction* FindAction(const QMenu* menu, int id);
// The top-level action at `position` (separators and popups count), or null.
QAction* ActionAt(const QMenu* menu, int position);
// The popup at `position`, or null when that is no popup.
QMenu* PopupAt(const QMenu* menu, int position);
// Enables or disables every action of command `id` (nothing when absent).
void EnableCommand(QMenu* menu, int id, bool enable);
// Enables or disables the top-level entry at `position` (a popup greys whole).
void EnablePosition(QMenu* menu, int position, bool enable);
void CheckCommand(QMenu* menu, int id, bool check);
// Inserts a command before `position` (at the end when past it); returns it.
QAction* InsertCommand(QMenu* menu, int position, int id, const QString& text, bool enabled = true);
QAction* InsertSeparator(QMenu* menu, int position);
// The command ids of the top-level entries in order (0 for separators and popups).
std::vector<int> TopLevelIds(const QMenu* menu);

// Shows the menu at `globalPos` and waits for the choice: the chosen command id,
// 0 when the menu was dismissed or a disabled entry was hit.
int Track(QMenu* menu, const QPoint& globalPos);

// The node list's context menu (menu 143 with the node list's rules).
struct NodeMenuSnapshot {
    struct Item {
        bool addItem = false; // the add items
        int nodeType = 0;     // 1 device, 2 shared folder, 3 access ticket
        int deviceType = 0;
    };
    std::vector<Item> selected; // in index order
    bool busy = false;          // transfers or a sync run
};
// Null with nothing selected.
std::unique_ptr<QMenu> BuildNodeMenu(const NodeMenuSnapshot& snapshot);

} // namespace ExplorerMenus
