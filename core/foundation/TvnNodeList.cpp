/*
 * Keeps a map of shared nodes in step with the local database, using a stamp stored there to
 * notice changes made elsewhere. Adding, renaming and removing write the database inside a
 * NodeChange transaction and touch the map only after the commit, so a failed write leaves the map
 * as it was. Readers get shared pointers or a copied snapshot and can go on without the list's
 * lock. The mutex is recursive because the methods call each other while holding it.
 */
#include "core/foundation/TvnNodeList.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/windows/DBFileBackupInfo.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void logError(const QString& text)
{
    CFWLog::Log(CFWLog::ERROR, text);
}

void logInfo(const QString& text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

// The process's database object; logs the method's line when there is none.
CSQLiteCom* databaseFor(const char* method)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        logError(QStringLiteral("CTvnNodeList::%1(): CSQLiteCom::GetInstance() returned NULL!").arg(QLatin1String(method)));
    return db;
}

} // namespace

CTvnNodeList::CTvnNodeList(bool load)
{
    // A failed load is not reported here. The stamp then stays 0, so a later UpdateListFromDB
    // loads again once it reads a stamp above 0.
    if (load)
        LoadListFromDB();
}

CTvnNodeList::~CTvnNodeList()
{
    RemoveAllNodes();
}

int CTvnNodeList::GetNodeCount() const
{
    Lock lock(m_mutex);
    return static_cast<int>(m_nodes.size());
}

CTvnNodeList::Position CTvnNodeList::GetStartPosition() const
{
    Position pos;
    std::vector<Entry> entries = GetNodes();
    // An empty list leaves the snapshot pointer null, which makes the position test false at once.
    // Copies of a position share one snapshot but advance separately.
    if (!entries.empty())
        pos.m_snapshot = std::make_shared<const std::vector<Entry>>(std::move(entries));
    return pos;
}

bool CTvnNodeList::GetNextNode(Position& pos, QString& title, NodePtr& node) const
{
    if (!pos)
        return false;
    // The test above has already shown the index to be in range. The title is the one from the
    // time of the snapshot, so a node renamed since still appears under its old title.
    const Entry& entry = (*pos.m_snapshot)[pos.m_index++];
    title = entry.first;
    node = entry.second;
    return true;
}

std::vector<CTvnNodeList::Entry> CTvnNodeList::GetNodes() const
{
    Lock lock(m_mutex);
    // Copying the pairs adds a reference to each node, so the caller can walk them unlocked even
    // while nodes leave the list.
    return std::vector<Entry>(m_nodes.begin(), m_nodes.end());
}

quint64 CTvnNodeList::GetNodeInfoTimestamp() const
{
    Lock lock(m_mutex);
    return m_nodeInfoTimestamp;
}

// The flag logRowCount does two jobs: it logs an unexpected row count and also lets several rows
// pass. With two rows the load logs the count and uses the first, while other callers get false.
// On false, stamp is left unchanged.
bool CTvnNodeList::readTimestamp(const char* method, quint64& stamp, bool logRowCount) const
{
    CSQLiteCom* db = databaseFor(method);
    if (!db)
        return false;
    CSQLiteRows rows;
    const bool ok = db->SelectNodeInfoTimestamp(rows);
    // The load takes the first of several rows; every other reader needs exactly one.
    const bool usable = ok && (rows.size() == 1 || (logRowCount && rows.size() > 1));
    if (!usable)
        logError(QStringLiteral("CTvnNodeList::%1(): CSQLiteCom::SelectNodeInfoTimestamp() failed!")
                     .arg(QLatin1String(method)));
    if (logRowCount && rows.size() != 1)
        logError(QStringLiteral("CTvnNodeList::%1(): CSQLiteCom::SelectNodeInfoTimestamp(): Result.size() = %2 ")
                     .arg(QLatin1String(method))
                     .arg(rows.size()));
    if (!usable)
        return false;
    stamp = rows.first().value(QStringLiteral("node_info_timestamp")).toULongLong();
    return true;
}

// One change of this list's nodes: a database transaction that also holds the stamp
// reads before and after it, so no other process's change slips in between. The list
// takes the new stamp only when it had seen the one before its change; otherwise the
// next UpdateListFromDB still loads what others changed meanwhile.
class CTvnNodeList::NodeChange {
public:
    // The caller must hold the list's mutex, since the list's stamp is read here and may be
    // written in commit, and must check begun() before writing anything.
    NodeChange(CTvnNodeList& list, CSQLiteCom& db, const char* method)
        : m_list(list), m_db(db), m_method(method), m_open(db.TransactionBegin())
    {
        if (!m_open) {
            logError(QStringLiteral("CTvnNodeList::%1(): CSQLiteCom::TransactionBegin() failed!")
                         .arg(QLatin1String(method)));
            return;
        }
        CSQLiteRows rows;
        // True when nothing changed since the list last looked. If the list saw 7 and the database
        // holds 7, commit may adopt the new stamp, say 8. If the database already holds 9, the
        // list keeps 7, and the next update finds a greater stamp and reloads.
        m_inStep = db.SelectNodeInfoTimestamp(rows) && rows.size() == 1
            && rows.first().value(QStringLiteral("node_info_timestamp")).toULongLong() == list.m_nodeInfoTimestamp;
    }
    ~NodeChange()
    {
        // Undoes the change on every early return between a successful begin and the commit.
        if (m_open)
            m_db.TransactionRollback();
    }
    NodeChange(const NodeChange&) = delete;
    NodeChange& operator=(const NodeChange&) = delete;

    bool begun() const { return m_open; }

    bool commit()
    {
        quint64 stamp = 0;
        // Read while the transaction is still open, so the stamp belongs to this change and not to
        // a later one by another process.
        const bool haveStamp = m_list.readTimestamp(m_method, stamp, false);
        m_open = false;
        if (!m_db.TransactionCommit()) {
            logError(QStringLiteral("CTvnNodeList::%1(): CSQLiteCom::TransactionCommit() failed!")
                         .arg(QLatin1String(m_method)));
            return false;
        }
        // Without a readable stamp the old one stays, which at worst costs an extra reload but
        // never hides a change.
        if (haveStamp && m_inStep)
            m_list.m_nodeInfoTimestamp = stamp;
        return true;
    }

private:
    CTvnNodeList& m_list;
    CSQLiteCom& m_db;
    const char* m_method;
    // True while a begun transaction still waits for its commit or rollback.
    bool m_open;
    bool m_inStep = false;
};

bool CTvnNodeList::LoadListFromDB()
{
    Lock lock(m_mutex);
    logInfo(QStringLiteral("CTvnNodeList::LoadListFromDB() invoked..."));
    // Must come before the select: nodes held only by the list save their dirty fields as they are
    // destroyed, and the rows read below then include them. If a later step fails, the old stamp
    // stays, so the next UpdateListFromDB with a greater stamp tries again.
    RemoveAllNodes();
    CSQLiteCom* db = databaseFor("LoadListFromDB");
    if (!db)
        return false;
    CSQLiteRows rows;
    if (!db->SelectAllNodesFullInfo(rows)) {
        logError(QStringLiteral("CTvnNodeList::LoadListFromDB(): CSQLiteCom::SelectAllNodesFullInfo() failed!"));
        return false;
    }
    for (const CSQLiteRow& row : rows) {
        auto text = [&row](const char* column) { return row.value(QLatin1String(column)); };
        auto node = std::make_shared<CTvnNode>(
            text("node_type").toInt(), text("device_type").toInt(), text("tvn_proxy"), text("node_name"),
            text("login"), text("password"), text("root_dir"), text("sync_root_dir"), text("title_name"),
            text("sort_style").toInt(), text("view_style").toInt(), text("thumbnail_width").toUInt(),
            text("thumbnail_height").toUInt(), text("storage_max_size").toULongLong(),
            text("storage_used_size").toULongLong(), text("storage_real_size").toULongLong(),
            text("storage_trash_size").toULongLong());
        // The assignment empties the local pointer only after GetTitle has run. Should two rows
        // carry the same title, the later row replaces the earlier one.
        m_nodes[node->GetTitle()] = std::move(node);
    }
    quint64 stamp = 0;
    if (!readTimestamp("LoadListFromDB", stamp, true))
        return false;
    m_nodeInfoTimestamp = stamp;
    return true;
}

// A reload builds new node objects, so a pointer fetched before it may no longer be the one in the
// list; look the node up again by title to get the current one.
bool CTvnNodeList::UpdateListFromDB()
{
    Lock lock(m_mutex);
    quint64 stamp = 0;
    if (!readTimestamp("UpdateListFromDB", stamp, false))
        return false;
    if (stamp > m_nodeInfoTimestamp) {
        CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnNodeList::UpdateListFromDB(): reloading node list..."));
        return LoadListFromDB();
    }
    return true;
}

CTvnNodeList::NodePtr CTvnNodeList::AddNode(NodePtr node)
{
    if (!node)
        return nullptr;
    Lock lock(m_mutex);
    const QString title = node->GetTitle();
    logInfo(QStringLiteral("CTvnNodeList::AddNode() with arg: \"%1\" invoked...").arg(title));
    if (m_nodes.count(title) != 0)
        return nullptr;
    CSQLiteCom* db = databaseFor("AddNode");
    if (!db)
        return nullptr;
    // The node's fields are read before the transaction takes the database mutex:
    // the node's own mutex always comes first.
    const CTvnNode copy(node.get());
    // The copy carries no dirty marks, so destroying it at the end of the method writes nothing.
    const int nodeType = copy.GetNodeType();
    const int deviceType = copy.GetDeviceType();
    // Declared after the lock, so a rollback in its destructor still runs under the list's mutex.
    NodeChange change(*this, *db, "AddNode");
    if (!change.begun())
        return nullptr;
    // A failed insert (a title the file already holds, a write error) leaves no row
    // behind; the node is then not taken, so no later save can reach another node's row.
    if (!db->InsertNodeFullInfo(nodeType, deviceType, copy.GetLogin(), copy.GetPassword(), copy.GetBaseAddress(),
                                copy.GetNodeName(), copy.GetRootDir(), copy.GetSyncRootDir(), title,
                                copy.GetSortStyle(), copy.GetViewStyle(), static_cast<int>(copy.GetThumbWidth()),
                                static_cast<int>(copy.GetThumbHeight()), copy.GetStorageSizeMax(),
                                copy.GetStorageSizeUsed(), copy.GetStorageSizeReal(), copy.GetStorageSizeTrash())) {
        logError(QStringLiteral("CTvnNodeList::AddNode(): CSQLiteCom::InsertNodeFullInfo() failed!"));
        return nullptr;
    }
    // Only the online disk (node type 1, device type 9) starts with background cache updates; a
    // phone (1, 1) does not.
    const bool backgroundUpdate =
        nodeType == CTvnNode::TVN_NODE_TYPE_DEVICE && deviceType == CTvnNode::TVN_DEVICE_TYPE_DISK;
    // A failure here does not cancel the add, because a node without a settings record works with
    // the default cache settings.
    if (!db->InsertOfflineCacheDefaultConfigRecord(title, backgroundUpdate))
        logError(QStringLiteral("CTvnNodeList::AddNode(): CSQLiteCom::InsertOfflineCacheDefaultConfigRecord() failed!"));
    if (!change.commit())
        return nullptr;
    // The list and the caller now share the same object, so later setter calls by either are seen
    // by both.
    m_nodes[title] = node;
    return node;
}

bool CTvnNodeList::EditNode(const QString& title, const std::function<bool(CTvnNode&)>& edit)
{
    Lock lock(m_mutex);
    const auto it = m_nodes.find(title);
    if (it == m_nodes.end() || !it->second)
        return false;
    // The callback gets a plain reference into the list's entry. The recursive mutex would let it
    // call back into the list on this thread, but it must not remove the node or reload the list,
    // as that could destroy the object it is using. The map key does not follow SetTitle, so
    // titles are changed through RenameNode.
    return edit(*it->second);
}

bool CTvnNodeList::RenameNode(const QString& oldTitle, const QString& newTitle)
{
    Lock lock(m_mutex);
    logInfo(QStringLiteral("CTvnNodeList::RenameNode() with arg: \"%1\", \"%2\" invoked...").arg(oldTitle, newTitle));
    const auto it = m_nodes.find(oldTitle);
    if (it == m_nodes.end())
        return false;
    CSQLiteCom* db = databaseFor("RenameNode");
    if (!db)
        return false;
    NodeChange change(*this, *db, "RenameNode");
    if (!change.begun())
        return false;
    if (!db->UpdateNodeTitleByTitleName(newTitle, oldTitle)) {
        logError(QStringLiteral("CTvnNodeList::RenameNode(): CSQLiteCom::UpdateNodeTitleByTitleName() failed!"));
        return false;
    }
    if (!change.commit())
        return false;
    // A map key can't be changed in place, so the entry is taken out and put back under the new
    // title. The node object stays the same, and its other holders see the new title too. SetTitle
    // takes the node's mutex, so it waits until the transaction is over, keeping the order of node
    // before database.
    NodePtr node = it->second;
    m_nodes.erase(it);
    node->SetTitle(newTitle);
    m_nodes[newTitle] = std::move(node);
    return true;
}

bool CTvnNodeList::RemoveNode(const QString& title)
{
    Lock lock(m_mutex);
    logInfo(QStringLiteral("CTvnNodeList::RemoveNode() with arg: \"%1\" invoked...").arg(title));
    const auto it = m_nodes.find(title);
    if (it == m_nodes.end())
        return false;
    CSQLiteCom* db = databaseFor("RemoveNode");
    if (!db)
        return false;
    // One transaction: when the node rows can't go, the node keeps its caches,
    // settings and records too, instead of coming back without them.
    NodeChange change(*this, *db, "RemoveNode");
    if (!change.begun())
        return false;
    // This and the next three deletions are only logged when they fail; the node rows below decide
    // whether the removal goes through.
    if (!CDBFileBackupInfo().DeleteBackupInfoByNode(title))
        logError(QStringLiteral("CTvnNodeList::RemoveNode(): CDBFileBackupInfo::DeleteBackupInfoByNode() failed!"));
    if (!db->DeleteEventLogInfoRecordAll(title))
        logError(QStringLiteral("CTvnNodeList::RemoveNode(): CSQLiteCom::DeleteEventLogInfoRecordAll() failed!"));
    if (!db->DeleteOfflineCacheRecordAll(title))
        logError(QStringLiteral("CTvnNodeList::RemoveNode(): CSQLiteCom::DeleteOfflineCacheRecordAll() failed!"));
    if (!db->DeleteOfflineCacheConfigRecord(title))
        logError(QStringLiteral("CTvnNodeList::RemoveNode(): CSQLiteCom::DeleteOfflineCacheConfigRecord() failed!"));
    // Node rows that stayed would bring the node back at the next start: keep it
    // listed and report the failure.
    if (!db->DeleteNodeFullInfoByTitleName(title)) {
        logError(QStringLiteral("CTvnNodeList::RemoveNode(): CSQLiteCom::DeleteNodeFullInfoByTitleName() failed!"));
        // Leaving here lets the destructor of change roll back, which also restores the records
        // deleted above.
        return false;
    }
    if (!change.commit())
        return false;
    NodePtr node = it->second;
    m_nodes.erase(it);
    // Marked before the reference is dropped, so the node's destructor does not save it again. The
    // mark stays on the object, so this also holds when another thread releases the last reference
    // later.
    node->MarkAsDeleted();
    node.reset();
    return true;
}

void CTvnNodeList::RemoveAllNodes()
{
    // The nodes are moved to a local map so that their destructors, which may write the database,
    // run after this lock is released; a caller such as LoadListFromDB still holds its own. The
    // database rows and the list's stamp stay as they are, so a later UpdateListFromDB refills the
    // list only if the stamp has grown.
    std::map<QString, NodePtr> nodes;
    {
        Lock lock(m_mutex);
        nodes.swap(m_nodes);
    }
    // Nodes released here save their dirty marks; nodes others hold go later.
    nodes.clear();
}

bool CTvnNodeList::LookupNode(const QString& title, NodePtr& node) const
{
    node = LookupNode(title);
    return node != nullptr;
}

CTvnNodeList::NodePtr CTvnNodeList::LookupNode(const QString& title) const
{
    Lock lock(m_mutex);
    const auto it = m_nodes.find(title);
    // The copied pointer keeps the node alive after the lock is gone, though the node may have
    // left the list by then.
    return it == m_nodes.end() ? nullptr : it->second;
}

QString CTvnNodeList::LookupTitle(int nodeType, int deviceType, const std::optional<QString>& nodeName,
                                  const std::optional<QString>& login) const
{
    Lock lock(m_mutex);
    // All given criteria must match: type 1, device type 9 and login "bob" find that login's
    // online disk whatever its node name. An optional holding an empty text is still a criterion
    // and matches only nodes where that field is empty. The getters take each node's mutex while
    // the list's is held, so code holding a node's mutex must not call into the list.
    for (const auto& [title, node] : m_nodes) {
        if (nodeType != 0 && node->GetNodeType() != nodeType)
            continue;
        if (deviceType != 0 && node->GetDeviceType() != deviceType)
            continue;
        if (nodeName && node->GetNodeName() != *nodeName)
            continue;
        if (login && node->GetLogin() != *login)
            continue;
        return title;
    }
    return QString();
}
