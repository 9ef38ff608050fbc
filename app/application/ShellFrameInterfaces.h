#pragma once

#include <QString>

class QObject;
class ITvnShellFrame;

// What the application needs of the explorer frame ("VelmoraMainFrameClass") and of
// the tool windows. The frame itself comes with the explorer windows; the
// application reaches it only through these interfaces.
//
// A frame registers with CTvnMultiTopApp::AddTopLevelFrame when it is created, calls
// OnTopLevelFrameClose when it is asked to close and RemoveTopLevelFrame before its
// members are destroyed. Everything runs on the GUI thread unless said otherwise.
class ITvnShellFrame {
public:
    // The frame's window: the receiver of the messages posted to the frame.
    virtual QObject* FrameWindow() = 0;
    // Title of the node the frame shows; empty on the node list. Any thread (the
    // online-status and push threads route refreshes by it).
    virtual QString GetCurrentNodeTitle() const = 0;
    virtual bool IsFrameVisible() const = 0;
    // Shows (or hides) the frame and brings it to the front when shown.
    virtual void ShowFrame(bool show) = 0;
    virtual void ShowNodeList() = 0;
    // False when the node is not registered or the folder view refuses the path
    // ("/" is the node's start folder).
    virtual bool ShowNodeFolder(const QString& nodeTitle, const QString& remotePath) = 0;
    // True when the program may end (asks about files still open from remote storage).
    virtual bool ConfirmExit() = 0;
    // The active view (receiver of the file-monitor notices), or null.
    virtual QObject* GetActiveView() = 0;

    // What the frame shows, for a new window opened from it.
    struct ShownView {
        QString nodeTitle;   // the node of the shown folder; empty on the node list
        QString folderPath;  // that folder
        int sortColumn = -1; // the node list's last sort column (-1: none) and
        int sortOrder = -1;  // order (-1 ascending, 1 descending)
        int viewMode = -1;   // the node list's view mode (-1: none)
    };
    virtual ShownView GetShownView() const { return {}; }
    // Shows the node list sorted by that column and order, in that view mode (a
    // negative column or mode keeps the frame's own).
    virtual void ShowNodeListAs(int /*sortColumn*/, int /*sortOrder*/, int /*viewMode*/) { ShowNodeList(); }

protected:
    ~ITvnShellFrame() = default;
};

// Makes new explorer frames for OpenNewFolder: the frame is created, registers
// itself, runs its initial update and is visible when this returns; null when no
// frame can be made. `other` is the frame the new one is opened from.
class ITvnShellFrameFactory {
public:
    virtual ITvnShellFrame* CreateShellFrame(ITvnShellFrame* other) = 0;

protected:
    ~ITvnShellFrameFactory() = default;
};

// The operation-history tool window (the one piece of it the application calls).
class IEventLogWindow {
public:
    // Reloads the history when the window shows that node and no load is running.
    virtual void RefreshNode(const QString& nodeTitle) = 0;

protected:
    ~IEventLogWindow() = default;
};

// The access-ticket list window (the one piece of it the exit command calls).
class ITicketListWindow {
public:
    // When its active view shows a modal dialog: ends that dialog with 8 (posted)
    // and returns true; false when none is open.
    virtual bool CloseModalDialog() = 0;

protected:
    ~ITicketListWindow() = default;
};

// The tool windows, each made once per process by the factory registered for its
// kind (see RegisterToolWindowKind in FenwoldApp.h).
enum class ToolWindowKind { Search, OpenedFiles, BackupTool, AccessTicketList, OperationHistory, Test };
