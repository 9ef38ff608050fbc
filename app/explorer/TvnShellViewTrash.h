#pragma once

#include "app/explorer/FolderCommands.h"
#include "app/explorer/TvnShellView.h"

#include <QDateTime>
#include <QMenu>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class CTvnComnManager;
class CTvnFileProvider;

// The item data of a row of the trash view.
struct ListItemTrashView : ListItem {
    enum Kind : int { KIND_FILE = 6, KIND_FOLDER = 7 };
    QString href;     // the entry's remote path; folders end with '/'
    QString trashKey; // the key the service restores or deletes it by (may be empty)
    quint64 size = 0; // 0 for folders
    std::optional<QDateTime> modifyTime;
    ListItemTrashView(int kind) : ListItem(kind, 0) {}
};

// The decisions of the trash view, as plain functions.
namespace TrashView {
// A listed trash entry's row below `folder` ("/"): its name (the last segment,
// without a folder's '/') and the Path column (the folder that held it, ending
// with '/'). nullopt for an entry not below the folder or without a usable name.
struct RowText {
    QString name;
    QString path;
};
std::optional<RowText> RowOf(const QString& href, const QString& folder);

// A selected row as the plans need it.
struct Selected {
    QString name;
    QString href;
    QString trashKey;
    bool folder = false;
};
// Restores of the selected rows by (href, key), then the refresh.
FolderCommands::ActionPlan PlanRestore(const std::vector<Selected>& rows);
// Deletions for good: path = `folder` + name (+ '/' for a folder) with the row's
// key. A row without a key is left out: an empty key would delete every trash
// entry below that path. Then the refresh.
FolderCommands::ActionPlan PlanDelete(const QString& folder, const std::vector<Selected>& rows);
// Whether PlanDelete leaves the row out.
bool DeleteSkips(const Selected& row);
// The node's stored sort style as (column, order: -1 ascending, 1 descending);
// anything that is no style sorts by name ascending.
std::pair<int, int> SortOfNodeStyle(int style);
// The node's stored view style as a view mode (icons for anything else).
int ModeOfNodeStyle(int style);
} // namespace TrashView

// The trash view: the remote trash of the frame's node as one flat list (the
// online disk's; other nodes have none), listed synchronously on the GUI thread
// (the listing keeps the thread's events going), with restore, delete for good,
// empty, the view modes and sorting stored in the node, and its menus 291 / 292.
class CTvnShellViewTrash : public CTvnShellView {
    Q_OBJECT
public:
    enum Column : int { COL_NAME = 0, COL_SIZE = 1, COL_TYPE = 2, COL_DATE = 3, COL_PATH = 4 };

    explicit CTvnShellViewTrash(ITvnShellViewHost* host, QWidget* parent = nullptr);
    ~CTvnShellViewTrash() override;

    // Prepares the view for the frame's node and lists its trash: true when the
    // listing answered 200.
    bool ResetForNode() override;
    // Fills the list from the trash provider; with `fresh` the trash is first
    // listed from the server. -1 while a listing runs, without a node, or without
    // `fresh`; otherwise the listing's status (200 on success).
    int Navigate(const QString& folder, bool fresh);
    const QString& GetFolder() const { return m_folder; }
    void SetFolder(const QString& folder) { m_folder = folder; }

    // Queues the restore of a row, only while the Restore command gathers them.
    void OpenItem(int row, bool newWindow) override;
    bool OnCommand(int id) override;
    bool UpdateCommand(int id, CommandState& state) const override;
    void SortItems(int column, int order);
    bool ItemSort(int column) override;
    void SetViewMode(int mode) override;
    bool SetThumbnailSize(int width, int height) override;
    void UpdateStatusBarInfo() override;

    // The context menu a right click shows (291 with a selection, 292 without).
    std::unique_ptr<QMenu> BuildContextMenu() const override;
    const ListItemTrashView* TrashItem(int row) const;

protected:

private:
    void insertColumns();
    void OnFileOpen();
    void OnFileDelete();
    void OnFileEmptyTrash();
    std::vector<TrashView::Selected> selectedRows() const;
    void sortByNodeStyle();
    // Stores the view style in the node, then switches.
    void switchMode(int mode);

    QString m_folder = QStringLiteral("/");
    std::unique_ptr<CTvnFileProvider> m_trash;
    // The rows the Restore command gathers while it runs (OpenItem adds to them).
    std::vector<TrashView::Selected>* m_restoreRows = nullptr;
};
