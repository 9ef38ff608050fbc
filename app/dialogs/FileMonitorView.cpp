/*
 * Mirrors the files watched by the monitor manager as report rows. A refresh drops the rows and
 * builds them anew from the manager's array, keeping the monitor's id as item data. A double click
 * passes its row number to ActivateRow, which turns that id back into a monitor and does nothing
 * when none comes back. A null manager leaves the list empty.
 */
#include "app/dialogs/FileMonitorView.h"

#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/res/CoreStrings.h"
#include "core/windows/LocalFileOpener.h"
#include "platform/Shell.h"

#include <QFileInfo>

CFileMonitorView::CFileMonitorView(CTvnFileMonitorManager* monitors, QWidget* parent)
    : SListView(parent), m_monitors(monitors)
{
    InsertColumn(COL_NAME, CoreStrings::text(2098), 250);
    InsertColumn(COL_STATE, CoreStrings::text(2101), 100);
    InsertColumn(COL_MODIFIED, CoreStrings::text(2097), 100, Qt::AlignHCenter);
    InsertColumn(COL_REMOTE, CoreStrings::text(2100), 250);
    SetViewStyle(VIEW_REPORT);
    SetSingleSelection(true);
    setStyleSheet(QStringLiteral("QTreeView { background: rgb(247,247,255); }"));
    connect(this, &SListView::itemDoubleClicked, this, &CFileMonitorView::ActivateRow);
    RefreshList();
}

int CFileMonitorView::StateTextId(int state)
{
    // A state joins two facts, open or closed and modified or not. This switch reads the first, so
    // MODIFIED counts as open; ModifiedTextId reads the second.
    switch (state) {
    case CTvnFileMonitor::TVN_FM_STATE_OPENED:
    case CTvnFileMonitor::TVN_FM_STATE_MODIFIED:
        return 2105;
    case CTvnFileMonitor::TVN_FM_STATE_CLOSED:
    case CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED:
        return 2104;
    default:
        return 0;
    }
}

int CFileMonitorView::ModifiedTextId(int state)
{
    switch (state) {
    case CTvnFileMonitor::TVN_FM_STATE_OPENED:
    case CTvnFileMonitor::TVN_FM_STATE_CLOSED:
        return 2102;
    case CTvnFileMonitor::TVN_FM_STATE_MODIFIED:
    case CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED:
        return 2103;
    default:
        return 0;
    }
}

QString CFileMonitorView::RemoteFolderOf(const QString& remotePath)
{
    // The slash itself is kept: for "docs/a.txt" it is at 4, and left(5) gives "docs/".
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : remotePath.left(slash + 1);
}

void CFileMonitorView::RefreshList()
{
    // Read before DeleteAllItems, which takes the selection away with the rows.
    const int selected = GetSelectedItem();
    // Painting is held until the rows are back, so a periodic refresh doesn't flash an empty list.
    setUpdatesEnabled(false);
    DeleteAllItems();
    if (m_monitors) {
        // The array is used by reference between Acquire and Release; a return added inside the
        // loop would skip the release.
        const std::vector<CTvnFileMonitorManager::MonitorPtr>& monitors = m_monitors->AcquireMonitorArray();
        for (const CTvnFileMonitorManager::MonitorPtr& monitor : monitors) {
            const QString name = QFileInfo(monitor->GetDstFile()).fileName();
            const int state = monitor->GetLastState();
            // The id, unlike the row number, still names the same monitor after a rebuild;
            // ActivateRow casts it back to quint32.
            const int row = InsertItem(GetItemCount(), name, -1, static_cast<qintptr>(monitor->GetUniqueId()));
            SetItemIcon(row, platform::Shell::icon(name, false));
            const int stateText = StateTextId(state);
            const int modifiedText = ModifiedTextId(state);
            SetItemText(row, COL_STATE, stateText ? CoreStrings::text(stateText) : QString());
            SetItemText(row, COL_MODIFIED, modifiedText ? CoreStrings::text(modifiedText) : QString());
            SetItemText(row, COL_REMOTE, RemoteFolderOf(monitor->GetSrcFile()));
        }
        m_monitors->ReleaseMonitorArray();
    }
    // The new list may be shorter: index 4 is dropped when three rows remain.
    if (selected >= 0 && selected < GetItemCount())
        SetSelectedItem(selected);
    setUpdatesEnabled(true);
}

void CFileMonitorView::ActivateRow(int row)
{
    if (!m_monitors || row < 0 || row >= GetItemCount())
        return;
    // Only while the file is still open (a closed one has no program to bring up).
    if (CTvnFileMonitorManager::MonitorPtr monitor = m_monitors->GetFileMonitorById(static_cast<quint32>(GetItemData(row))))
        LocalFileOpener::ShowAgain(this, std::move(monitor), QStringLiteral("CFileMonitorView::ActivateRow()"));
}
