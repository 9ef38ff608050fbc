#pragma once

// Command ids of the explorer windows (menus, tool bars and keys route them from
// the frame to the active view and back to the frame).
namespace ExplorerCommand {
inline constexpr int ICONS = 32800;
inline constexpr int SMALL_ICONS = 32801;
inline constexpr int LIST = 32802;
inline constexpr int DETAILS = 32803;
inline constexpr int LARGE_ICONS = 32997;
inline constexpr int OPEN = 32920;
inline constexpr int SHORTCUT_DESKTOP = 32928;
inline constexpr int SHORTCUT_DOCUMENTS = 32929;
inline constexpr int SHORTCUT_CUSTOM = 32930;
inline constexpr int COPY_URL = 32932;
inline constexpr int RENAME = 32934;
inline constexpr int PROPERTIES = 32936;
inline constexpr int DELETE_ITEMS = 32938;
inline constexpr int REFRESH = 32975;
inline constexpr int FILE_HISTORY = 33071;
inline constexpr int TICKET_LIST = 33072;
inline constexpr int SELECT_ALL = 33078;
inline constexpr int CLEAR_CACHE = 33087;
// The folder view's commands (context menus 143, 144 and 290).
inline constexpr int SYNCHRONIZE = 32921;
inline constexpr int SYNCHRONIZE_FOLDER = 32922;
inline constexpr int NEW_FOLDER = 32923;
inline constexpr int NEW_TEXT_FILE = 33093;
inline constexpr int ARRANGE_NAME = 32971;
inline constexpr int ARRANGE_SIZE = 32972;
inline constexpr int ARRANGE_TYPE = 32973;
inline constexpr int ARRANGE_DATE = 32974;
inline constexpr int CUT = 33014;
inline constexpr int COPY = 33015;
inline constexpr int PASTE = 33016;
inline constexpr int NEW_TICKET = 33073;
inline constexpr int UNDO = 33077;
inline constexpr int EMPTY_TRASH = 33079;
inline constexpr int OPEN_LOCAL_SYNC_FOLDER = 33117;
// Commands the node view forwards to the application's main window.
inline constexpr int OPEN_TICKET_LIST_WINDOW = 33075;
inline constexpr int OPEN_HISTORY_WINDOW = 33097;
// The frame's edit commands (menu 128), routed to an edit control with the focus
// or to the active view as 33014, 33015, 33016, 33077 and 33078.
inline constexpr int EDIT_CUT = 32909;
inline constexpr int EDIT_COPY = 32910;
inline constexpr int EDIT_PASTE = 32911;
inline constexpr int EDIT_UNDO = 32914;
inline constexpr int EDIT_SELECT_ALL = 32959;
// The frame's bars: tool-bar buttons, the address bar and the reload button.
inline constexpr int ADDRESS_BAR = 11000;
inline constexpr int SEARCH_BOX = 11001;
inline constexpr int RELOAD = 11004;
inline constexpr int BAR_SYNCHRONIZE = 11005;
inline constexpr int BAR_OPEN_LOCAL_SYNC_FOLDER = 11006;
inline constexpr int BAR_NODE_PROPERTIES = 11007;
inline constexpr int BAR_ACCESS_TICKETS = 11008;
inline constexpr int BAR_OPERATION_HISTORY = 11009;
inline constexpr int BAR_DOCUMENTS = 11010;
inline constexpr int BAR_MOVIES = 11011;
inline constexpr int BAR_MUSIC = 11012;
inline constexpr int BAR_PHOTOS = 11013;
inline constexpr int BAR_TRASH = 11014;
inline constexpr int BAR_UP_DISK = 11015;
inline constexpr int BAR_BACKUP_TOOL = 11016;
inline constexpr int BAR_UP_DEVICE = 11030;
inline constexpr int BAR_MYSTORAGE = 11031;
inline constexpr int BAR_PUBLIC_HTML = 11032;
inline constexpr int BAR_UP_TICKET = 11040;
inline constexpr int BAR_NEW_TEXT_FILE = 11045;
inline constexpr int BAR_NEW_FOLDER = 11046;
inline constexpr int BAR_VIEW = 11047;
} // namespace ExplorerCommand

// What an update rule decides for one command.
struct CommandState {
    bool enabled = false;
    bool checked = false;
};
