#pragma once

#include "core/windows/FileAutoBackupDlg.h"
#include "core/windows/FileBackupInfo.h"
#include "core/windows/FileBackupRows.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class CFileBackupFrame;
class CTvnComnManager;
class CNodeSelectBox;
class CTvnNode;
class SListView;
class QGroupBox;
class QToolButton;

// The backup window's content: a chooser of one account node or all of them, the
// Auto, Backup, Restore and Delete buttons, and a list grouped by node of every
// computer that has backups there, with its manual and automatic archives (the
// newest of each source marked "New") and this computer's automatic backups still
// pending. The listing runs on the GUI thread, which keeps handling its events
// meanwhile; the window is busy then and its commands wait.
//
// Archives are listed, restored and deleted through the backup archive actions on
// the frame's action managers; a listing also deletes the older automatic
// archives of every source beyond the versions the node keeps. GUI thread only.
class VELMORA_CORE_EXPORT CFileBackupFormView : public QWidget {
    Q_OBJECT
public:
    using Row = FileBackupRows::Row;
    enum Column : int { COL_NAME = 0, COL_KIND = 1, COL_HISTORY = 2, COL_STATUS = 3, COL_LOCATION = 4, COL_SIZE = 5 };
    // The row menu's commands.
    static constexpr int ID_BACKUP_RESTORE = 32773;
    static constexpr int ID_BACKUP_DELETE = 32774;

    explicit CFileBackupFormView(CFileBackupFrame* frame, QWidget* parent = nullptr);
    ~CFileBackupFormView() override;

    // ---- operations for the frame ----
    // Chooses the node of that title (an empty one: "All nodes") and lists again;
    // ignored while listing.
    void SetBackupNode(const QString& nodeTitle);
    // A manual backup of a local file or folder (a folder's path ends with '/') to
    // the chosen node; ignored while listing or backing up. A link is refused with
    // a message (a backup follows no link).
    void BackupFile(const QString& path);
    bool IsBackingup() const { return m_backingUp; }
    bool IsBrowsing() const { return m_browsing; }
    bool IsRestoring() const { return m_restoring; }
    // 1: a listing starts (the chooser waits too); 0: a backup starts.
    void DisableUiOnBackupStart(int browsing);
    // 1: the listing ended; 0: the batch ended (backing up and restoring end).
    void EnableUiOnBackupFinish(int browsing);
    // A runner's report on a setting.
    void OnGetAutoBackupStaus(const CFileBackupInfo& record);
    // ID_TVN_REFRESH (also the Refresh button and F5): lists every chosen node again.
    // One asked for while a listing runs (a backup that ended meanwhile) follows it.
    void OnRefresh();
    // Cancel and Escape while listing: the request in flight and its retries stop,
    // the nodes not listed yet say so; Refresh lists again.
    void CancelListing();
    // Refills the chooser with "All nodes" and the account's devices.
    void ReloadNodeList();

    // ---- commands ----
    void OnBnClickedBackup();
    // Restore of the selected row (the button, the menu and a double click).
    void OnBnClickedRestore();
    void OnBnClickedDelete();
    void OnBnClickedAuto();
    // A click on a column header: the same column again reverses the order, another
    // one sorts ascending.
    void OnColumnClick(int column);

    // ---- the parts (tests, screenshots) ----
    SListView* List() const { return m_list; }
    CNodeSelectBox* NodeChooser() const { return m_chooser; }
    QToolButton* RefreshButton() const { return m_refresh; }
    QToolButton* AutoButton() const { return m_auto; }
    QToolButton* BackupButton() const { return m_backup; }
    QToolButton* RestoreButton() const { return m_restore; }
    QToolButton* DeleteButton() const { return m_delete; }
    CFileAutoBackupDlg* SettingsDialog() const { return m_settings; }
    const Row* RowAt(int row) const;
    int GroupRowCount(int group) const;

    // ---- seams of the choices a person makes in file dialogs ----
    // The backup source (Backup button): "" when cancelled.
    void SetSourceChooser(std::function<QString()> choose) { m_chooseSource = std::move(choose); }
    // The restore target: with `folder` the folder to restore into, else the file
    // path to write; "" when cancelled.
    using TargetChooser = std::function<QString(const QString& startFolder, const QString& proposal, bool folder)>;
    void SetTargetChooser(TargetChooser choose) { m_chooseTarget = std::move(choose); }
    // The restore's target for an archive of `name` from `location` made at `time`
    // (asks through the chooser; a file path that exists is refused and asked again).
    QString GetSaveAsFileName(const QString& location, const QString& name, const QDateTime& time, bool folder);

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // ---- the listing ----
    void PopulateListEx();
    void ClearView();
    void InitializeGroups(const std::vector<std::shared_ptr<CTvnNode>>& nodes);
    int FindGroupIdByNode(const QString& nodeTitle) const;
    struct Entry;
    // Lists `folder` of `node` with the frame's service: 200 and its children, or the status.
    int ListFolder(const CTvnNode& node, const QString& folder, std::vector<Entry>& entries);
    void ListNode(const std::shared_ptr<CTvnNode>& node, const QString& thisComputer);
    // Deletes the older versions among `collected` that lie in `ownAutomatic` (this
    // computer's automatic-backup folder) and drops them from `collected`.
    void DeleteHistory(const CTvnNode& node, std::vector<Entry>& collected, const QString& ownAutomatic);
    void SetHistoryVersion();
    void SortList();

    // ---- rows ----
    int AddRow(int group, int index, const QString& label, int image, Row row);
    void ReplaceRow(int rowIndex, const QString& label, int image, Row row);
    // Spans the row across the columns when it is a note (FileBackupRows::IsNoteRow).
    void spanNoteRow(int rowIndex);
    // A row that is no archive (placeholder, computer heading, offline, no backups)
    // of `row.nodeTitle`: skipped where the node has no group or, `whileEmpty`, where
    // its group counts a row already; with `overPlaceholder` it takes the place of
    // the group's placeholder while the group counts none, else it goes to the
    // group's end. Its group, or -1 when skipped.
    int AddNodeRow(Row row, const QString& label, int image, bool whileEmpty, bool overPlaceholder);
    // An archive or a pending setting at the end of `group`, counted there.
    void AddBackupRow(int group, Row row, const QString& statusText, const QString& sizeText);
    void AddStartNode(const QString& nodeTitle);
    void AddDeviceName(const QString& nodeTitle, const QString& computer);
    void AddOfflineNode(const QString& nodeTitle);
    void AddNoMatchNode(const QString& nodeTitle);
    void AddCancelledNode(const QString& nodeTitle);
    void AddFileFoundEx(const QString& nodeTitle, const Entry& entry, const QString& computer, bool automatic);
    void AddFileFoundEx(const QString& nodeTitle, const CFileBackupInfo& setting, bool automatic);
    // This computer's pending automatic backups on the node; true when a row came.
    bool AddPendingSettings(const QString& nodeTitle, const QString& computer);
    bool AddAutoBackupFileToList(const CFileBackupInfo& record);
    bool HasComputerHeading(int group, const QString& computer) const;
    void ScrollToEndIfUnselected();
    void DeleteRow(int row);

    // ---- commands ----
    std::shared_ptr<CTvnNode> ChosenNode(bool& oneChosen);
    // An idle manager of the frame reporting to it: silent, or with its progress
    // window shown at once under the title `titleId` (no Stop, the bar moving).
    CTvnComnManager* PrepareManager(bool silent, int titleId);
    int SelectedRow() const;
    // The selected row (its index in `index`); with none selected the user is asked
    // to choose one (unless the window is listing or backing up): nullptr.
    const Row* SelectedRowOrAsk(int* index = nullptr);
    QWidget* FrameWindow();

    CFileBackupFrame* m_frame;
    QGroupBox* m_nodeGroup = nullptr;
    CNodeSelectBox* m_chooser = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_auto = nullptr;
    QToolButton* m_backup = nullptr;
    QToolButton* m_restore = nullptr;
    QToolButton* m_delete = nullptr;
    SListView* m_list = nullptr;
    std::unordered_map<qintptr, Row> m_rows;
    qintptr m_nextRow = 1;
    std::vector<int> m_groupCounts;
    int m_sortColumn = COL_HISTORY;
    bool m_sortAscending = false;
    bool m_firstSort = true;
    bool m_browsing = false;
    bool m_cancelled = false; // the listing running now was cancelled
    bool m_refreshAsked = false; // a refresh came while listing
    bool m_backingUp = false;
    bool m_restoring = false;
    QPointer<CFileAutoBackupDlg> m_settings;
    std::function<QString()> m_chooseSource;
    TargetChooser m_chooseTarget;
};
