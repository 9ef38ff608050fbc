#pragma once

#include "core/foundation/TvnNode.h"
#include "platform/Export.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The storage nodes of one process, keyed by title (exact, case-sensitive) and kept
// in step with the local database. Nodes are shared: a reload or removal drops the
// list's reference only, so a node another thread holds stays alive. Every
// operation holds the list's mutex, always before the database's.
class VELMORA_CORE_EXPORT CTvnNodeList {
public:
    using NodePtr = std::shared_ptr<CTvnNode>;
    using Entry = std::pair<QString, NodePtr>;

    // A walk over a snapshot of the list taken by GetStartPosition; later changes of
    // the list do not disturb it.
    class Position {
    public:
        Position() = default;
        explicit operator bool() const { return m_snapshot && m_index < m_snapshot->size(); }

    private:
        friend class CTvnNodeList;
        std::shared_ptr<const std::vector<Entry>> m_snapshot;
        size_t m_index = 0;
    };

    explicit CTvnNodeList(bool load = false);
    ~CTvnNodeList();
    CTvnNodeList(const CTvnNodeList&) = delete;
    CTvnNodeList& operator=(const CTvnNodeList&) = delete;

    int GetNodeCount() const;
    // Empty position when the list is empty.
    Position GetStartPosition() const;
    // The entry at `pos`, then advances it; false at the end.
    bool GetNextNode(Position& pos, QString& title, NodePtr& node) const;
    // Every entry, in title order.
    std::vector<Entry> GetNodes() const;

    // Writes the node's rows and takes it into the list. nullptr when the title is
    // taken (in the list or in the database) or the database write fails; the list
    // and the caller's node are then unchanged.
    NodePtr AddNode(NodePtr node);
    bool RenameNode(const QString& oldTitle, const QString& newTitle);
    // Deletes the node's rows (backups, operation history, cache records, cache
    // settings, node rows) in one transaction and drops it. False for an unknown
    // title, or when its node rows could not be deleted (the node and all its rows
    // then stay).
    bool RemoveNode(const QString& title);
    // Drops every node; nodes with dirty marks save themselves as they go.
    void RemoveAllNodes();

    // Runs `edit` on the node titled `title` while holding the list's mutex, so no
    // reload, rename or removal runs meanwhile. False for an unknown title, else
    // what `edit` returns.
    bool EditNode(const QString& title, const std::function<bool(CTvnNode&)>& edit);

    bool LookupNode(const QString& title, NodePtr& node) const;
    NodePtr LookupNode(const QString& title) const;
    // Title of the first node (in title order) that matches: node type and device
    // type 0 = any, an empty optional text = any. Empty when none matches.
    QString LookupTitle(int nodeType, int deviceType, const std::optional<QString>& nodeName,
                        const std::optional<QString>& login) const;

    bool LoadListFromDB();
    // Reloads when the node table's stamp in the database is greater than the one
    // this list saw last. A change made through this list counts as seen only when
    // the list had seen every change before it.
    bool UpdateListFromDB();

    quint64 GetNodeInfoTimestamp() const;

private:
    class NodeChange;
    bool readTimestamp(const char* method, quint64& stamp, bool logRowCount) const;

    mutable std::recursive_mutex m_mutex;
    std::map<QString, NodePtr> m_nodes;
    quint64 m_nodeInfoTimestamp = 0;
};
