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
} // namespace ExplorerCommand

// What an update rule decides for one command.
struct CommandState {
    bool enabled = false;
    bool checked = false;
};
