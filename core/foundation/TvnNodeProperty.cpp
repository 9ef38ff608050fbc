/*
 * Holds one shared node pointer under a mutex and translates view settings between the form a
 * window uses and the form the node stores. Setting getters return a fixed fallback while no node
 * is set, and setters then do nothing. The per-path setters leave the node untouched and write to
 * the listing cache under the node's title, which is why they need a node too. Sort column and
 * direction travel as one number: SortStyleFor packs it and the two sort getters unpack it.
 */
#include "core/foundation/TvnNodeProperty.h"

#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemCache.h"

#include <algorithm>

std::shared_ptr<CTvnNode> CTvnNodeProperty::GetTvnNode() const
{
    // The caller gets its own shared reference, so the node stays alive even if another thread
    // replaces or clears it right after the lock is released.
    std::lock_guard lock(m_mutex);
    return m_node;
}

void CTvnNodeProperty::SetTvnNode(std::shared_ptr<CTvnNode> node)
{
    std::lock_guard lock(m_mutex);
    // The previous node loses this reference while the mutex is held; if it was the last one, the
    // node is destroyed here.
    m_node = std::move(node);
}

void CTvnNodeProperty::SetTvnNodeNull()
{
    std::lock_guard lock(m_mutex);
    m_node.reset();
}

bool CTvnNodeProperty::IsTvnNodeNull() const
{
    std::lock_guard lock(m_mutex);
    return !m_node;
}

int CTvnNodeProperty::SortStyleFor(int column, bool ascending)
{
    // An unknown column yields 0, the same value as column 0 ascending, so a setter called with
    // one stores that order and does not skip the write.
    if (column < 0 || column > 3)
        return 0;
    // Column 2 descending gives 2 * 2 + 1 = 5; reading back, 5 / 2 is column 2 and the odd
    // remainder means descending.
    return 2 * column + (ascending ? 0 : 1);
}

quint32 CTvnNodeProperty::GetTvnNodeSortCloumn() const
{
    std::lock_guard lock(m_mutex);
    if (!m_node)
        return 0xFFFFFFFFu;
    const int style = m_node->GetSortStyle();
    return style >= 0 && style <= 7 ? quint32(style / 2) : 0xFFFFFFFFu;
}

int CTvnNodeProperty::GetTvnNodeSortOrder() const
{
    std::lock_guard lock(m_mutex);
    if (!m_node)
        return 1;
    const int style = m_node->GetSortStyle();
    if (style < 0 || style > 7)
        return 1;
    return style % 2 == 0 ? 1 : 0;
}

void CTvnNodeProperty::SetTvnNodeSortStyle(int column, bool ascending)
{
    std::lock_guard lock(m_mutex);
    if (m_node)
        m_node->SetSortStyle(SortStyleFor(column, ascending)); // saves at once
}

void CTvnNodeProperty::SetRemotePathSortStyle(const QString& remotePath, int column, bool ascending)
{
    std::lock_guard lock(m_mutex);
    if (!m_node || remotePath.isEmpty())
        return;
    // The lock spans both reading the title and updating the cache, so the node cannot be swapped
    // in between.
    CTvnFileSystemCache::OfflineCacheSortStyleUpdate(remotePath, m_node->GetTitle(), SortStyleFor(column, ascending));
}

quint32 CTvnNodeProperty::GetTvnNodeViewStyle() const
{
    std::lock_guard lock(m_mutex);
    if (!m_node)
        return CTvnNode::LIST_VIEW_STYLE_THUMBNAILS;
    return CTvnNode::ListViewStyleFromViewStyle(m_node->GetViewStyle());
}

void CTvnNodeProperty::SetTvnNodeViewStyle(quint32 listViewStyle)
{
    std::lock_guard lock(m_mutex);
    if (m_node)
        m_node->SetViewStyle(CTvnNode::ViewStyleFromListViewStyle(listViewStyle));
}

void CTvnNodeProperty::SetRemotePathViewStyle(const QString& remotePath, quint32 listViewStyle)
{
    std::lock_guard lock(m_mutex);
    if (!m_node || remotePath.isEmpty())
        return;
    CTvnFileSystemCache::OfflineCacheViewStyleUpdate(remotePath, m_node->GetTitle(),
                                                     CTvnNode::ViewStyleFromListViewStyle(listViewStyle));
}

QSize CTvnNodeProperty::GetTvnNodeThumbSize() const
{
    std::lock_guard lock(m_mutex);
    if (!m_node)
        return QSize(0, 0);
    return QSize(int(m_node->GetThumbWidth()), int(m_node->GetThumbHeight()));
}

void CTvnNodeProperty::SetTvnNodeThumbSize(const QSize& size)
{
    std::lock_guard lock(m_mutex);
    // Negative sides become 0 before the cast, because a default QSize is -1 x -1 and -1 would
    // turn into 4294967295 as quint32.
    if (m_node)
        m_node->SetThumbSize(quint32(std::max(size.width(), 0)), quint32(std::max(size.height(), 0)));
}

void CTvnNodeProperty::SetRemotePathThumbSize(const QString& remotePath, const QSize& size)
{
    std::lock_guard lock(m_mutex);
    if (!m_node || remotePath.isEmpty())
        return;
    CTvnFileSystemCache::OfflineCacheThumbSizeUpdate(remotePath, m_node->GetTitle(), size.width(), size.height());
}
