#pragma once

#include "core/windows/SListView.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <optional>
#include <unordered_map>
#include <vector>

class CTvnComnManagerFrame;
class CTvnFile;
class CTvnNode;

// The results of one search, in one tab of the search window: a group per node
// headed by its title, a status line per node while it is searched, offline or
// without match, the results with their containing folder, size, type and date,
// and the counters behind the window's information lines. A result opens as a
// person expects: a file in its local program (the local sync copy when it lies
// in the sync folder, else downloaded first and watched), a folder or a file's
// containing folder in an explorer window of the host. GUI thread only.
class VELMORA_CORE_EXPORT CFileSearchResultView : public SListView {
    Q_OBJECT
public:
    // The view's own images come before the file-type icons.
    static constexpr int FSRV_ICON_IMG_LIST_OFFSET = 2;
    enum ItemKind : int { KIND_FILE = 0, KIND_FOLDER = 1, KIND_SEARCHING = 2, KIND_OFFLINE = 3, KIND_NO_MATCH = 4 };
    enum Column : int { COL_NAME = 0, COL_FOLDER = 1, COL_SIZE = 2, COL_TYPE = 3, COL_DATE = 4 };
    // Menu commands.
    static constexpr int ID_FILE_OPEN = 32771;
    static constexpr int ID_FILE_OPEN_PARENT = 32772;
    // The line of a node whose walk was stopped before anything matched.
    static constexpr int TEXT_STOPPED_NO_MATCH = 2968;

    // What a result keeps of its listing entry, copied on the engine's thread.
    struct FoundEntry {
        QString path; // within the node, decoded; a folder's ends with '/'
        bool isFolder = false;
        quint64 size = 0;
        QString sizeText;
        std::optional<QDateTime> modifyTime;
        QString modifyText;
        QString typeText;
        int sysIcon = -1;

        // The copy of `entry` found at `path` (type name and icon looked up here:
        // any thread).
        static FoundEntry Of(const CTvnFile& entry, const QString& path);
    };
    // A line's record.
    struct Record {
        int kind = KIND_FILE;
        quint64 size = 0;
        std::optional<QDateTime> modifyTime;
        QString path; // a folder's without its final '/'; empty for status lines
        QString nodeTitle;
    };

    explicit CFileSearchResultView(QWidget* parent = nullptr);
    ~CFileSearchResultView() override;

    // The frame whose action managers download the files opened here.
    void SetFrame(CTvnComnManagerFrame* frame) { m_frame = frame; }

    // One group per node, in order, headed by its title; the counters start again.
    void InitializeGroups(const std::vector<QString>& nodeTitles);
    // The group of the node of that title, -1 when none.
    int FindGroupIdByNode(const QString& nodeTitle) const;

    // A node's searching line (only while its group is empty).
    void AddStartNode(const QString& nodeTitle);
    void AddFileFound(const QString& nodeTitle, const FoundEntry& entry);
    void AddOfflineNode(const QString& nodeTitle);
    void AddNoMatchNode(const QString& nodeTitle);
    // The node's walk was stopped before anything matched: its line says so (it
    // counts as a node without match).
    void AddStoppedNode(const QString& nodeTitle);
    // Sets the finished flag once every node has reported its end.
    void AddFinishNode(const QString& nodeTitle);
    // The user stopped the search: the result line says so from now on.
    void SetStopped() { m_stopped = true; }
    // Shows the newest line when no line is selected (after a run of additions).
    void ScrollToEndIfUnselected();

    // The window's information lines.
    QString GetSearchQueryString() const;
    QString GetSearchNodesString() const;
    QString GetSearchResultString();
    void SetSearchQueryString(const QString& query) { m_query = query; }
    void SetSearchNodesString(const QString& nodes) { m_nodes = nodes; }
    void SetSearchResultString(const QString& result) { m_result = result; }

    // Empties the list, its groups, the counters and the texts.
    void ClearView();
    // Columns 0, 1 and 3 by text, 2 by size, 4 by date; the same column again
    // reverses the order.
    bool ItemSort(int column) override;

    int FilesFound() const { return m_filesFound; }
    int NodesMatched() const { return m_nodesMatched; }
    int NodesOffline() const { return m_nodesOffline; }
    int NodesNoMatch() const { return m_nodesNoMatch; }
    bool IsFinished() const { return m_finished; }
    bool IsStopped() const { return m_stopped; }
    int GroupCount(int group) const;
    const Record* RecordAt(int row) const;

    // Opens the line (see the class comment); status lines are left alone.
    void OpenItem(int row, bool parent);

    // ---- decisions ----
    // The folder a path lies in, with its final '/' ("/" for a path in the root).
    static QString ContainingFolder(const QString& path);
    // What an explorer window opens for a folder (its own path) or, with `parent`,
    // for any result (its containing folder).
    static QString FolderToOpen(const Record& record, bool parent);
    // 'N files found in M nodes (K nodes offline).', 'No files found (K nodes
    // offline).' once finished, else 'Searching for files... (K nodes offline).';
    // a stopped search's line begins 'Search stopped:'. A count of one reads
    // '1 file', '1 node'.
    static constexpr int TEXT_ONE_FILE = 2930;
    static constexpr int TEXT_FILES = 2931;
    static constexpr int TEXT_ONE_NODE = 2932;
    static constexpr int TEXT_NODES = 2030;
    static QString ResultLine(int filesFound, int nodesMatched, int nodesOffline, bool finished, bool stopped);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Puts a line into the node's group: over its searching line while the group
    // has no result, else at the end of the group. The row, or -1.
    int PlaceLine(int group, const QString& label, int image, Record record);
    // The node's line without a result (core string `textId`).
    void placeNoMatchLine(const QString& nodeTitle, int textId);
    void SetImageForSysIcon(int sysIcon);
    void OpenFile(const Record& record, const QString& name);
    int SingleSelectedResult() const;
    void RecountNodesMatched();

    QPointer<CTvnComnManagerFrame> m_frame;
    std::unordered_map<qintptr, Record> m_records;
    qintptr m_nextRecord = 1;
    std::vector<int> m_groupCounts;
    QList<QIcon> m_images;
    QString m_query;
    QString m_nodes;
    QString m_result;
    int m_filesFound = 0;
    int m_nodesMatched = 0;
    int m_nodesOffline = 0;
    int m_nodesNoMatch = 0;
    bool m_finished = false;
    bool m_stopped = false;
};
