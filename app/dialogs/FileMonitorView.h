#pragma once

#include "core/windows/SListView.h"

#include <QString>

class CTvnFileMonitorManager;

// The list of the opened-files window: one row per file the file monitor manager
// watches (the local copy's name with its type icon, open or closed, modified or
// not, the remote folder it came from), rebuilt on every refresh with the
// selection kept by its index. A double click brings the program that has the
// file open to the front.
class CFileMonitorView : public SListView {
    Q_OBJECT
public:
    enum Column : int { COL_NAME = 0, COL_STATE = 1, COL_MODIFIED = 2, COL_REMOTE = 3 };

    explicit CFileMonitorView(CTvnFileMonitorManager* monitors, QWidget* parent = nullptr);

    // ---- decisions ----
    // Core string numbers of a monitor state's texts (0: empty).
    static int StateTextId(int state);
    static int ModifiedTextId(int state);
    // The remote folder of a remote path, up to and including its last '/'; empty
    // without one.
    static QString RemoteFolderOf(const QString& remotePath);

    // Rebuilds the rows from the manager's monitors.
    void RefreshList();
    // The row's file shown again while it is open (its monitor's ActivateApp, off
    // the window's thread); a file no program takes is told over this window.
    void ActivateRow(int row);

private:
    CTvnFileMonitorManager* m_monitors;
};
