#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One entry of the notification icon's menu, as the control window builds it.
struct TrayMenuItem {
    enum Kind { Command, Separator, Caption, Node };
    Kind kind = Command;
    int id = 0;            // command id (Command, Node)
    QString text;
    bool enabled = true;
    int nodeType = 0;      // Node: for its icon
    int deviceType = 0;

    bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenuModel = std::vector<TrayMenuItem>;

// The notification-area icon as the control window drives it. The Qt backend shows
// a QSystemTrayIcon; where the desktop has no tray (stock GNOME, offscreen) it does
// nothing and the program runs on without an icon. Main thread only.
class ITrayBackend {
public:
    struct Handlers {
        std::function<void()> doubleClicked;
        std::function<void()> messageClicked;
        // The menu, built afresh each time it opens.
        std::function<TrayMenuModel()> menu;
        std::function<void(int id)> command;
    };

    virtual ~ITrayBackend() = default;
    virtual bool isAvailable() const = 0;
    virtual void setHandlers(Handlers handlers) = 0;
    // Adds the icon to the notification area (again).
    virtual void show() = 0;
    virtual void remove() = 0;
    // Icon by its resource number: 399 normal, 400-403 the animation frames.
    virtual void setIcon(int iconId) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // A balloon; plain text (no markup reaches the notification service).
    virtual void showMessage(const QString& title, const QString& text, int timeoutMs) = 0;
};

class QMenu;
// Fills `menu` with the model's entries; `command` runs for a chosen item.
void FillTrayMenu(QMenu& menu, const TrayMenuModel& model, const std::function<void(int id)>& command);

// The QSystemTrayIcon backend (a context menu rebuilt each time it is about to show).
std::unique_ptr<ITrayBackend> CreateQtTrayBackend();

// The tray icons drawn for the program: 399 and the animation frames 400-403.
class QIcon;
QIcon TrayIcon(int iconId);
// The icon of a node item: node type 2 shared folder, 3 access ticket, 1 by device type.
QIcon TrayNodeIcon(int nodeType, int deviceType);
