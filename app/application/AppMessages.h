#pragma once

#include "platform/WindowMessage.h"

// Messages and command ids of the main program's windows.

// Sent to every frame by the online-status callbacks (posted here, with owned copies).
inline constexpr uint WM_TVN_NODE_ONLINE_STATUS = platform::WM_APP + 4; // payload NodeOnlineStatus
inline constexpr uint WM_TVN_NODE_STORAGE_SIZE = platform::WM_APP + 5;  // payload NodeStorageSize
inline constexpr uint WM_TVN_OEM_INFO = platform::WM_APP + 6;           // payload CTvnDiskOemInfo copy
// The notification icon's callback message (mouse and balloon notices).
inline constexpr uint WM_TVN_TRAYICON = platform::WM_APP + 3;
// A file opened from remote storage was closed (payload FileMonitorPayload).
inline constexpr uint WM_TVN_FILE_MONITOR_CLOSED = platform::WM_APP + 410;
inline constexpr uint WM_TVN_FILE_MONITOR_CLOSED_MODIFIED = platform::WM_APP + 411;
// A search started / finished (posted to every frame): WM_TVN_FILESEARCH_START and
// WM_TVN_FILESEARCH_FINISH of the core's search window.
#include "core/windows/FileSearchMessages.h"

// Commands the application and its frames handle.
inline constexpr int ID_TVN_OPEN_NEW_WINDOW = 32868;
inline constexpr int ID_TVN_OPEN_SHORTCUT = 32869;
inline constexpr int ID_NEW_WINDOW = 32978;
inline constexpr int ID_EXIT_APPLICATION = 32979;
inline constexpr int ID_CHECK_FOR_UPDATES = 32980;
inline constexpr int ID_APP_ABOUT = 32982;
inline constexpr int ID_OPENED_FILES_LIST = 32985;
inline constexpr int ID_FIND_FILES = 33006;
inline constexpr int ID_BACKUP_TOOL = 33011;
inline constexpr int ID_ACCESS_TICKET_LIST = 33075;
inline constexpr int ID_OPERATION_HISTORY = 33097;
inline constexpr int ID_PASSWORD_RESET = 33111;
inline constexpr int ID_SERVICE_LINK_FIRST = 33049; // extra links 0 to 10
inline constexpr int ID_SERVICE_LINK_LAST = 33059;
inline constexpr int ID_TVN_REFRESH = 34778;
inline constexpr int ID_TVN_SYNC_FINISHED = 34779;

// The notification icon's menu (menu 286).
inline constexpr int ID_TRAY_NEW_WINDOW = 33020;
inline constexpr int ID_TRAY_SYNC_ALL = 33022;
inline constexpr int ID_TRAY_BACKUP_TOOL = 33024;
inline constexpr int ID_TRAY_FIND_FILES = 33026;
inline constexpr int ID_TRAY_EXIT = 33028;
inline constexpr int ID_TRAY_NODE_FIRST = 33029;
inline constexpr int ID_TRAY_NODE_LAST = 33048;
inline constexpr int ID_TRAY_ACCESS_TICKET_LIST = 33076;
inline constexpr int ID_TRAY_OPERATION_HISTORY = 33100;
inline constexpr int ID_TRAY_OPENED_FILES_LIST = 33101;

#include "core/foundation/TvnRecords.h"

#include <QString>

// Owned copies the online-status callbacks post to each frame.
struct NodeOnlineStatus {
    QString title;
    int state = 0; // 1 offline, 2 online
};
struct NodeStorageSize {
    QString title;
    CTvnStorageInfo storage;
};
