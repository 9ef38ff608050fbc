#pragma once

#include "platform/Export.h"

#include <QSize>
#include <QString>

#include <memory>
#include <mutex>

class CTvnNode;

// The node one window shows, with its per-node and per-folder view settings (sort
// column and order, view style, thumbnail size). Per-node values are saved in the
// node at once; per-folder values go to the folder's row of the listing cache.
// Every operation runs under the object's own mutex (taken before the database's).
class VELMORA_CORE_EXPORT CTvnNodeProperty {
public:
    CTvnNodeProperty() = default;
    CTvnNodeProperty(const CTvnNodeProperty&) = delete;
    CTvnNodeProperty& operator=(const CTvnNodeProperty&) = delete;

    std::shared_ptr<CTvnNode> GetTvnNode() const;
    void SetTvnNode(std::shared_ptr<CTvnNode> node);
    void SetTvnNodeNull();
    bool IsTvnNodeNull() const;

    // Column of the node's sort style (style / 2 for styles 0-7), else 0xFFFFFFFF.
    quint32 GetTvnNodeSortCloumn() const;
    // 1 ascending (even style, no node, style outside 0-7), 0 descending.
    int GetTvnNodeSortOrder() const;
    // Style = 2 x column + (ascending ? 0 : 1) for columns 0-3, else 0; saved.
    void SetTvnNodeSortStyle(int column, bool ascending);
    void SetRemotePathSortStyle(const QString& remotePath, int column, bool ascending);

    // List-view styles: 0 icons, 1 details, 2 small icons, 3 list, 0xFFFFFFFF thumbnails.
    quint32 GetTvnNodeViewStyle() const;
    void SetTvnNodeViewStyle(quint32 listViewStyle);
    void SetRemotePathViewStyle(const QString& remotePath, quint32 listViewStyle);

    QSize GetTvnNodeThumbSize() const;
    void SetTvnNodeThumbSize(const QSize& size);
    void SetRemotePathThumbSize(const QString& remotePath, const QSize& size);

    // The stored sort style for a column and order.
    static int SortStyleFor(int column, bool ascending);

private:
    mutable std::recursive_mutex m_mutex;
    std::shared_ptr<CTvnNode> m_node;
};
