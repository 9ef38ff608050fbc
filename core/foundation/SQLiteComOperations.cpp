// The statements of the local database. Values are always bound; the stored forms
// are those of the file format: titles, paths and the other free-text columns
// percent-encoded, passwords protected, numbers as 64-bit integers.
#include "SQLiteCom.h"

#include "shared/Utils.h"

#include "platform/AtlRegExp.h"
#include "platform/Clock.h"
#include "platform/DataProtection.h"

#include <QBuffer>

#include <sqlite3.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

namespace {

// Encoded form of a free-text value. Texts are compared in the database as stored, so a value used
// in a WHERE must go through this just as the inserted one did: a title "My NAS" is stored as
// "My%20NAS" and is not found by its plain form.
QString enc(const QString& text)
{
    return Utils::UrlEncode(text);
}

// 2^64 - 1 is bound as -1, and casting it back to quint64 gives the first number again. SQL itself
// compares the signed value, so a number from 2^63 up sorts below zero inside the database.
qint64 num(quint64 value)
{
    return static_cast<qint64>(value); // the bit pattern; read back as unsigned
}

// The node row's key for the title bound to parameter `n`.
QString nodeId(int n)
{
    // A scalar subquery, to be placed after "node_info_id = ". For an unknown title it yields
    // NULL, and a comparison with NULL holds for no row: the statement then touches nothing and
    // still succeeds. The caller binds the title already encoded by enc.
    return QStringLiteral("(SELECT node_info_id FROM node_info WHERE title_name = ?%1)").arg(n);
}

// Folder-and-below (and prefix) selection on an encoded column, case-sensitive and
// free of wildcards: the column begins with the encoded folder bound to `n`.
QString below(const char* column, int n)
{
    // The column name is pasted into the SQL text, so it has to be a literal from the code; the
    // folder itself stays a bound value. With "/a/" bound, "/a/" and "/a/b/c.txt" match while
    // "/A/b" and "/ab" do not. An empty prefix matches every text.
    return QStringLiteral("substr(%1, 1, length(?%2)) = ?%2").arg(QLatin1String(column)).arg(n);
}

// The range [?n, ?upper), which an index on the column serves and which holds every
// text that begins with the prefix ?n: encoded texts are ASCII, where such a text
// sorts from the prefix up to the prefix with its last character raised by one.
QString inRange(const char* column, int n, int upper)
{
    // For the prefix "/a/" the bounds are "/a/" and "/a0", because '0' follows '/' in ASCII:
    // "/a/z.txt" lies between them and "/ab" does not. The bound for `upper` comes from
    // upperBound.
    return QStringLiteral("%1 >= ?%2 AND %1 < ?%3").arg(QLatin1String(column)).arg(n).arg(upper);
}

// The same selection as `below`, narrowed first to that range.
QString belowIndexed(const char* column, int n, int upper)
{
    // The range lets an index skip the rows outside the folder, and the substr test keeps the
    // result exact where upperBound gave a bound that does not narrow. Both parts read the same
    // prefix parameter, so the caller binds it once and adds only the upper bound.
    return inRange(column, n, upper) + QStringLiteral(" AND ") + below(column, n);
}

// The bound for belowIndexed; a prefix that is empty or not ASCII gets none that
// narrows (every text sorts below U+FFFF).
QString upperBound(const QString& encodedPrefix)
{
    // The test for empty comes first because back() needs at least one character. 0x7f is left out
    // as well: raised by one it would be 0x80, which is no longer ASCII.
    if (encodedPrefix.isEmpty() || encodedPrefix.back().unicode() >= 0x7f)
        return QString(QChar(0xFFFF));
    // "/docs/" becomes "/docs0": every ASCII text that begins with "/docs/" sorts below it, and
    // "/docs0" itself is excluded by the range's '<'.
    QString upper = encodedPrefix;
    upper.back() = QChar(upper.back().unicode() + 1);
    return upper;
}

// The sync cache's selection of a folder's own row and its direct children.
QString childrenCondition()
{
    // Below the folder, and the rest holds no '/' but a last one (a sub-folder).
    return belowIndexed("file_name", 1, 3)
        + QStringLiteral(" AND instr(substr(file_name, length(?1) + 1), '/') IN (0, length(file_name) - length(?1))"
                         " AND node_info_id = ")
        + nodeId(2);
}

// The pattern that selects a folder's own path and its direct children.
QString childrenPattern(const QString& folder)
{
    // The folder is escaped after encoding, since characters such as '.' survive the encoding and
    // would act as pattern signs. For "/a/" the pattern takes "/a/", "/a/b.txt" and "/a/b/", but
    // not "/a/b/c.txt", where a '/' is followed by more text.
    return QStringLiteral("^") + platform::AtlRegExp::Escape(enc(folder)) + QStringLiteral("([^/])*(/)?$");
}

// Listings are keyed by folder paths that end in '/'. The cache methods that take a folder refuse
// other paths before running any SQL, so "/a" and "/a/" cannot become two keys of one folder, and
// a prefix "/a/" does not reach into "/ab/". An empty path is refused too.
bool isCacheFolder(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/'));
}

// The text to store for a password, or nullopt when protecting it gave nothing. Callers must give
// up on nullopt before they write, so that neither the plain password nor an empty one is stored
// in its place.
std::optional<QString> protectedPassword(const QString& password)
{
    const QByteArray stored = platform::DataProtection::protect(password.toUtf8());
    if (stored.isEmpty())
        return std::nullopt;
    // Latin-1 maps each byte to one character, so the protected bytes become text without loss.
    return QString::fromLatin1(stored);
}

qint64 nowSeconds()
{
    return platform::Clock::instance().now().toSecsSinceEpoch();
}

// The stamp of a node change, bound to parameter `n`: never smaller than the
// stored value plus one, so every change is seen as newer.
QString stampStatement(int n)
{
    // With 1000 stored, a clock at 2000 writes 2000, and a clock set back to 990 writes 1001. Two
    // changes within the same second get 2000 and 2001. There is no WHERE: the statement acts on
    // whatever rows client_info holds, which the code treats as a single one.
    return QStringLiteral("UPDATE client_info SET node_info_timestamp = MAX(?%1, node_info_timestamp + 1);").arg(n);
}

} // namespace

// Ends in ROLLBACK unless committed.
class CSQLiteCom::Transaction {
public:
    // Inside a transaction this thread already has open, the new one is a savepoint, so its
    // rollback undoes only what was done through this object. ok() has to be asked before writing:
    // after a failed begin, statements would run outside the intended transaction.
    explicit Transaction(CSQLiteCom& db) : m_db(db), m_open(db.TransactionBegin()) {}
    ~Transaction()
    {
        // Covers each early return of the code using this object: leaving the scope without
        // commit() undoes the steps done so far.
        if (m_open)
            m_db.TransactionRollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool ok() const { return m_open; }
    bool commit()
    {
        if (!m_open)
            return false;
        // Cleared before the commit and whatever its result, because a failed COMMIT has already
        // rolled the transaction back. Were it left set, the destructor would issue a rollback
        // that no longer belongs to this object.
        m_open = false;
        return m_db.TransactionCommit();
    }

private:
    CSQLiteCom& m_db;
    bool m_open;
};

// Runs `sql`, which may hold several statements sharing one parameter list, as a unit: on any
// failure the destructor of `transaction` undoes all of it. With `stamp` the node timestamp is
// raised in the same transaction, so change and stamp are kept or lost together.
bool CSQLiteCom::RunInTransaction(const QString& sql, const CSQLiteParams& params, bool stamp)
{
    Transaction transaction(*this);
    if (!transaction.ok() || !ExecQuery(sql, params))
        return false;
    if (stamp && !StampNodeChange())
        return false;
    if (!transaction.commit())
        return false;
    // Told after the commit, so the observer does not hear of a change that was then rolled back,
    // and this method no longer holds its transaction while the observer runs.
    if (stamp)
        NotifyNodeChange();
    return true;
}

namespace {

// A static inside a function is built on first use, and thread-safely, so the observer can be set
// or called from other static initialisers whatever their order. The observer's storage below
// follows the same pattern.
std::mutex& observerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The one observer slot, shared by all database objects. Both users, SetNodeChangeObserver and
// NotifyNodeChange, hold observerMutex while touching it; a new user has to do the same.
std::function<void()>& nodeChangeObserver()
{
    static std::function<void()> observer;
    return observer;
}

} // namespace

// Replaces the previous observer, as there is a single slot and no list. An empty function turns
// the notification off.
void CSQLiteCom::SetNodeChangeObserver(std::function<void()> observer)
{
    std::lock_guard lock(observerMutex());
    nodeChangeObserver() = std::move(observer);
}

void CSQLiteCom::NotifyNodeChange()
{
    // The observer is copied under the lock and called without it. Called under the lock, an
    // observer that sets another one would block on this non-recursive mutex. The price is that an
    // observer just replaced may still run once on another thread.
    std::function<void()> observer;
    {
        std::lock_guard lock(observerMutex());
        observer = nodeChangeObserver();
    }
    if (observer)
        observer();
}

// Raises the timestamp without telling the observer. Whoever calls it inside a transaction
// notifies after the commit.
bool CSQLiteCom::StampNodeChange()
{
    return ExecQuery(stampStatement(1), {nowSeconds()});
}

// ---- client row ----

bool CSQLiteCom::InsertClientFullInfo(int version, const QString& diskOemInfo, quint64 timestamp)
{
    // Adds a row without looking for an existing one, while the updates below carry no WHERE and
    // change each row of client_info. The caller therefore has to see that there is no row yet.
    return ExecQuery(QStringLiteral("INSERT INTO client_info (local_db_version, disk_oem_info, node_info_timestamp)"
                                    " VALUES (?1, ?2, ?3);"),
                     {qint64(version), enc(diskOemInfo), num(timestamp)});
}

bool CSQLiteCom::UpdateDbVersionInfo(int version)
{
    return ExecQuery(QStringLiteral("UPDATE client_info SET local_db_version = ?1;"), {qint64(version)});
}

bool CSQLiteCom::UpdateDiskOemInfo(const QString& diskOemInfo)
{
    return ExecQuery(QStringLiteral("UPDATE client_info SET disk_oem_info = ?1;"), {enc(diskOemInfo)});
}

// Writes exactly the given value, even one smaller than the stored stamp, and does not notify. The
// overload without an argument is the one for reporting a local node change.
bool CSQLiteCom::UpdateNodeInfoTimestamp(quint64 seconds)
{
    return ExecQuery(QStringLiteral("UPDATE client_info SET node_info_timestamp = ?1;"), {num(seconds)});
}

bool CSQLiteCom::UpdateNodeInfoTimestamp()
{
    // A single statement is atomic by itself, so no transaction is opened. A failed write returns
    // before the observer is told.
    if (!StampNodeChange())
        return false;
    NotifyNodeChange();
    return true;
}

bool CSQLiteCom::SelectClientFullInfo(CSQLiteRows& rows)
{
    return ExecQuery(QStringLiteral("SELECT *  FROM client_info;"), &rows);
}

bool CSQLiteCom::SelectNodeInfoTimestamp(CSQLiteRows& rows)
{
    return ExecQuery(QStringLiteral("SELECT node_info_timestamp  FROM client_info;"), &rows);
}

// ---- nodes ----

bool CSQLiteCom::InsertNodeFullInfo(int nodeType, int deviceType, const QString& login, const QString& password,
                                    const QString& tvnProxy, const QString& nodeName, const QString& rootDir,
                                    const QString& syncRootDir, const QString& title, int sortStyle, int viewStyle,
                                    int thumbWidth, int thumbHeight, quint64 storageMax, quint64 storageUsed,
                                    quint64 storageReal, quint64 storageTrash)
{
    // Protected before the transaction begins: when that fails, no row has been written and there
    // is nothing to undo.
    const std::optional<QString> stored = protectedPassword(password);
    if (!stored)
        return false;
    // The three statements share one list of 18 values. The order counts: the view row's SELECT
    // finds the new node_info_id by the title ?9, which the first INSERT has just stored. The
    // stamp is part of the text as ?18, hence `false` for RunInTransaction's own stamping, which
    // would raise it twice.
    const bool inserted = RunInTransaction(
        QStringLiteral("INSERT INTO node_info (node_type, device_type, login, password, tvn_proxy, node_name,"
                       " root_dir, sync_root_dir, title_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);")
            + stampStatement(18)
            + QStringLiteral("INSERT INTO node_view_info (node_info_id, sort_style, view_style, thumbnail_width,"
                             " thumbnail_height, storage_max_size, storage_used_size, storage_real_size,"
                             " storage_trash_size) SELECT node_info_id, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17"
                             " FROM node_info WHERE title_name = ?9;"),
        {qint64(nodeType), qint64(deviceType), login, *stored, tvnProxy, nodeName, rootDir, enc(syncRootDir),
         enc(title), qint64(sortStyle), qint64(viewStyle), qint64(thumbWidth), qint64(thumbHeight), num(storageMax),
         num(storageUsed), num(storageReal), num(storageTrash), nowSeconds()},
        false);
    // RunInTransaction notifies only when it stamps, so with the stamp inside the SQL the
    // notification is left to this method.
    if (inserted)
        NotifyNodeChange();
    return inserted;
}

bool CSQLiteCom::UpdateNodeInfoByTitleName(int nodeType, int deviceType, const QString& login,
                                           const QString& password, const QString& tvnProxy,
                                           const QString& nodeName, const QString& rootDir,
                                           const QString& syncRootDir, const QString& newTitle,
                                           const QString& oldTitle)
{
    // Same rule as for the insert: no update without a protected password.
    const std::optional<QString> stored = protectedPassword(password);
    if (!stored)
        return false;
    // The row is found by the old title and gets the new one in the same statement; passing the
    // same title twice keeps it. node_info_id does not change, so the view, sync and cache rows
    // stay attached. An old title that matches no row is no SQL error: the stamp is still raised
    // and the observer told.
    return RunInTransaction(
        QStringLiteral("UPDATE node_info SET node_type = ?1, device_type = ?2, login = ?3, password = ?4,"
                       " tvn_proxy = ?5, node_name = ?6, root_dir = ?7, sync_root_dir = ?8, title_name = ?9"
                       " WHERE title_name = ?10;"),
        {qint64(nodeType), qint64(deviceType), login, *stored, tvnProxy, nodeName, rootDir, enc(syncRootDir),
         enc(newTitle), enc(oldTitle)},
        true);
}

// A rename touches this one column only. The other tables refer to the node by node_info_id and
// not by title, so their rows follow without being changed.
bool CSQLiteCom::UpdateNodeTitleByTitleName(const QString& newTitle, const QString& oldTitle)
{
    return RunInTransaction(QStringLiteral("UPDATE node_info SET title_name = ?1 WHERE title_name = ?2;"),
                            {enc(newTitle), enc(oldTitle)}, true);
}

bool CSQLiteCom::UpdateNodeSyncRootByTitleName(const QString& syncRootDir, const QString& title)
{
    return RunInTransaction(QStringLiteral("UPDATE node_info SET sync_root_dir = ?1 WHERE title_name = ?2;"),
                            {enc(syncRootDir), enc(title)}, true);
}

bool CSQLiteCom::UpdateNodeViewInfoByTitleName(int sortStyle, int viewStyle, int thumbWidth, int thumbHeight,
                                               quint64 storageMax, quint64 storageUsed, quint64 storageReal,
                                               quint64 storageTrash, const QString& title)
{
    // Neither stamps nor notifies: how a node is displayed and its storage figures do not count as
    // a node change here. The title is ?9, after the eight values being set.
    return ExecQuery(QStringLiteral("UPDATE node_view_info SET sort_style = ?1, view_style = ?2,"
                                    " thumbnail_width = ?3, thumbnail_height = ?4, storage_max_size = ?5,"
                                    " storage_used_size = ?6, storage_real_size = ?7, storage_trash_size = ?8"
                                    " WHERE node_info_id = ")
                         + nodeId(9) + QLatin1Char(';'),
                     {qint64(sortStyle), qint64(viewStyle), qint64(thumbWidth), qint64(thumbHeight), num(storageMax),
                      num(storageUsed), num(storageReal), num(storageTrash), enc(title)});
}

bool CSQLiteCom::DeleteNodeFullInfoByTitleName(const QString& title)
{
    // The view row must go first: its WHERE finds the node through the title in node_info, and
    // once that row is gone the subquery gives NULL and the view row would stay. ?1 is the title
    // in both deletes, ?2 the stamp's time. The other tables' delete methods look the title up in
    // the same way, so they have to run before this one.
    const bool deleted =
        RunInTransaction(QStringLiteral("DELETE FROM node_view_info WHERE node_info_id = ") + nodeId(1)
                             + QLatin1Char(';') + stampStatement(2)
                             + QStringLiteral("DELETE FROM node_info WHERE title_name = ?1;"),
                         {enc(title), nowSeconds()}, false);
    if (deleted)
        NotifyNodeChange();
    return deleted;
}

bool CSQLiteCom::SelectNodeFullInfoByTitleName(CSQLiteRows& rows, const QString& title)
{
    // An inner join: a node without its view row is not returned, which is why InsertNodeFullInfo
    // writes both in one transaction. Both tables bring a node_info_id column, equal by the join
    // condition.
    return ExecQuery(QStringLiteral("SELECT ni.*, nvi.* FROM node_info AS ni, node_view_info AS nvi"
                                    " WHERE nvi.node_info_id = ni.node_info_id AND ni.title_name = ?1;"),
                     {enc(title)}, &rows);
}

bool CSQLiteCom::SelectAllNodesFullInfo(CSQLiteRows& rows)
{
    return ExecQuery(QStringLiteral("SELECT ni.*,       nvi.*  FROM node_info AS ni,       node_view_info AS nvi"
                                    " WHERE nvi.node_info_id = ni.node_info_id;"),
                     &rows);
}

bool CSQLiteCom::SelectTitleNameByNodeID(CSQLiteRows& rows, qint64 nodeInfoId)
{
    // Results are appended to what the caller's list already holds, so "found" is a list that
    // grew, not one that is not empty. An unknown id gives false although the query itself
    // succeeded.
    const qsizetype before = rows.size();
    return ExecQuery(QStringLiteral("SELECT title_name FROM node_info WHERE node_info_id = ?1;"), {nodeInfoId},
                     &rows)
        && rows.size() > before;
}

// ---- synchronisation records ----

bool CSQLiteCom::InsertSyncCacheRecord(const QString& path, const QString& contentType, const QString& createDate,
                                       const QString& modifyDate, quint64 size, const QString& title)
{
    // INSERT ... SELECT takes the node's id from node_info. When no node has the title, the SELECT
    // yields no row, nothing is inserted and the result is still true. An existing record of the
    // path is not looked for; ReplaceSyncCacheRecord does that.
    return ExecQuery(QStringLiteral("INSERT INTO sync_cache_file_info (node_info_id, file_name, content_type,"
                                    " create_date, modify_date, size_in_bytes)"
                                    " SELECT node_info_id, ?1, ?2, ?3, ?4, ?5 FROM node_info WHERE title_name = ?6;"),
                     {enc(path), contentType, createDate, modifyDate, num(size), enc(title)});
}

bool CSQLiteCom::UpdateSyncCacheRecord(const QString& contentType, const QString& createDate,
                                       const QString& modifyDate, quint64 size, const QString& path,
                                       const QString& title)
{
    // True means that the statement ran, not that a record was there to be changed: without a
    // matching row nothing is written and nothing inserted.
    return ExecQuery(QStringLiteral("UPDATE sync_cache_file_info SET content_type = ?1, create_date = ?2,"
                                    " modify_date = ?3, size_in_bytes = ?4 WHERE file_name = ?5 AND node_info_id = ")
                         + nodeId(6) + QLatin1Char(';'),
                     {contentType, createDate, modifyDate, num(size), enc(path), enc(title)});
}

bool CSQLiteCom::ReplaceSyncCacheRecord(const QString& path, const QString& contentType, const QString& createDate,
                                        const QString& modifyDate, quint64 size, const QString& title)
{
    // Delete and insert form one unit. The && chain stops at the first step that fails, and the
    // destructor then brings the old record back, so a failure does not lose it. If the path had
    // several rows, the delete takes them all and one remains.
    Transaction transaction(*this);
    return transaction.ok() && DeleteSyncCacheRecordFile(path, title)
           && InsertSyncCacheRecord(path, contentType, createDate, modifyDate, size, title) && transaction.commit();
}

bool CSQLiteCom::UpdateSyncCacheRecordModifyTime(const QString& modifyDate, const QString& path,
                                                 const QString& title)
{
    return ExecQuery(QStringLiteral("UPDATE sync_cache_file_info SET modify_date = ?1"
                                    " WHERE file_name = ?2 AND node_info_id = ")
                         + nodeId(3) + QLatin1Char(';'),
                     {modifyDate, enc(path), enc(title)});
}

bool CSQLiteCom::SelectSyncCacheRecord(CSQLiteRows& rows, const QString& path, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT * FROM sync_cache_file_info WHERE file_name = ?1 AND node_info_id = ")
                         + nodeId(2) + QLatin1Char(';'),
                     {enc(path), enc(title)}, &rows);
}

// The parameters are numbered by role: ?1 the pattern, ?2 the title, ?3 and ?4 the range. The
// range keeps the regular expression from being run on rows outside the folder, as REGEXP calls a
// function for each row it tests.
bool CSQLiteCom::SelectSyncCacheRecordRegexp(CSQLiteRows& rows, const QString& folder, const QString& title)
{
    // (What the pattern matches lies in the folder's range.)
    return ExecQuery(QStringLiteral("SELECT * FROM sync_cache_file_info WHERE ") + inRange("file_name", 3, 4)
                         + QStringLiteral(" AND file_name REGEXP ?1 AND node_info_id = ") + nodeId(2) + QLatin1Char(';'),
                     {childrenPattern(folder), enc(title), enc(folder), upperBound(enc(folder))}, &rows);
}

// Selects without a regular expression by looking for the first '/' after the folder. For "/a/":
// "/a/b.txt" has none (0), in "/a/b/" it is at 2 and the rest is 2 long, so both are taken; in
// "/a/b/c" it is at 2 of 3 and the row is left out. The folder's own row has an empty rest and is
// taken.
bool CSQLiteCom::SelectSyncCacheRecordChildren(CSQLiteRows& rows, const QString& folder, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT * FROM sync_cache_file_info WHERE ") + childrenCondition() + QLatin1Char(';'),
                     {enc(folder), enc(title), upperBound(enc(folder))}, &rows);
}

// Covers the whole subtree at any depth, with the folder's own row, but reads just the two
// columns, which keeps the rows small for large folders.
bool CSQLiteCom::SelectSyncCacheModifyDatesBelow(CSQLiteRows& rows, const QString& folder, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT file_name, modify_date FROM sync_cache_file_info WHERE ") + belowIndexed("file_name", 1, 3)
                         + QStringLiteral(" AND node_info_id = ") + nodeId(2) + QLatin1Char(';'),
                     {enc(folder), enc(title), upperBound(enc(folder))}, &rows);
}

namespace {

// The columns a visit reads, in this order.
const QString kVisitedColumns = QStringLiteral("file_name, modify_date, rowid, content_type, create_date, size_in_bytes");
// Each name is the index of its column in kVisitedColumns, where "rowid" stands third and so is 2.
// A column added or moved in one must be added or moved in the other, or a visit reads the wrong
// field.
enum VisitedColumn { FileName, ModifyDate, RowId, ContentType, CreateDate, SizeInBytes };

// True for a text that reads back as it is stored, whether decoded or only
// converted: ASCII without '%' or '+'.
bool readsAsStored(QStringView text)
{
    // "/a/b.txt" passes and can be used as a view, while "/a/b%20c.txt" has to be decoded. '+' is
    // refused as well because decoding may change it, and a character from 0x80 up because
    // converting may.
    for (const QChar c : text)
        if (c.unicode() >= 0x80 || c == u'%' || c == u'+')
            return false;
    return true;
}

} // namespace

// The result points either into the row or into `decoded`, so it lives no longer than the visit of
// this row and no longer than that buffer. Without a row it is empty.
QStringView CSQLiteSyncCacheRow::Read(int column, QString& decoded) const
{
    // Most stored texts are plain ASCII and read as they are; the rest through the
    // collector, exactly as a select gives them.
    if (!m_row)
        return {};
    const QStringView text = m_row->Text(column);
    if (readsAsStored(text))
        return text;
    // Reading by Value may invalidate `text`, so from here on only the decoded copy is used.
    decoded = m_row->Value(column);
    return decoded;
}

// Returns a copy of its own, which the visitor may keep after the visit. The view below is for
// looking at the value during the visit without allocating.
QString CSQLiteSyncCacheRow::ContentType() const
{
    return ContentTypeView().toString();
}

// The column is read when asked for, so a visitor that ignores it pays nothing. The decoded text
// sits in a member of its own, which another call overwrites; views of other columns do not share
// it.
QStringView CSQLiteSyncCacheRow::ContentTypeView() const
{
    return Read(VisitedColumn::ContentType, m_typeDecoded);
}

QString CSQLiteSyncCacheRow::CreateDate() const
{
    return CreateDateView().toString();
}

QStringView CSQLiteSyncCacheRow::CreateDateView() const
{
    return Read(VisitedColumn::CreateDate, m_createDecoded);
}

QString CSQLiteSyncCacheRow::SizeInBytes() const
{
    // (An integer's text made here rather than by the database, which converts it
    // twice on a file that stores UTF-16.)
    if (const auto number = SizeInBytesNumber())
        return QString::number(*number);
    // The buffer is local, so the view that Read may return into it is copied by toString before
    // the function ends.
    QString decoded;
    return Read(VisitedColumn::SizeInBytes, decoded).toString();
}

// nullopt when the record stands on no row or the column holds no integer, for example NULL or
// text. Sizes were stored through num, so one from 2^63 up arrives negative and has to be cast
// back to quint64.
std::optional<qint64> CSQLiteSyncCacheRow::SizeInBytesNumber() const
{
    if (!m_row || !m_row->IsInteger(VisitedColumn::SizeInBytes))
        return std::nullopt;
    return m_row->Integer(VisitedColumn::SizeInBytes);
}

// Shared pass of the Visit methods. `where` narrows the rows in SQL, and `storedFolder` and
// `within` are then checked on each row in its stored, encoded form. `storedFolder` must therefore
// be encoded already, and `params` must fit the numbers used in `where`.
bool CSQLiteCom::VisitSyncCache(const QString& where, const CSQLiteParams& params, const SyncCacheVisitor& each,
                                const QString& storedFolder, Within within)
{
    const QString sql = QStringLiteral("SELECT ") + kVisitedColumns + QStringLiteral(" FROM sync_cache_file_info WHERE ")
        + where + QLatin1Char(';');
    // One record serves all rows, so its buffers are reused. What a visitor wants to keep beyond
    // its call has to be copied out.
    CSQLiteSyncCacheRow record;
    return ExecQueryEach(sql, params, [&](const CSQLiteRowView& row) {
        // Views of the row's own texts: nothing is copied for a row whose texts read
        // as they are stored.
        record.m_row = &row;
        record.storedName = row.Text(VisitedColumn::FileName);
        // The SQL range may let through more than the folder when upperBound could not narrow it,
        // so the prefix is checked again here, case-sensitively. This replaces the substr
        // condition that the Select methods put into the SQL.
        if (!record.storedName.startsWith(storedFolder))
            return;
        // Rejected before any decoding, so grandchildren in a deep folder cost no more than this
        // comparison.
        if (within == Within::Children && !IsStoredChild(record.storedName, storedFolder))
            return;
        if (readsAsStored(record.storedName)) {
            record.fileName = record.storedName;
        } else {
            // (The decoded value reads the column again, which may move its text.)
            record.m_storedCopy = record.storedName.toString();
            record.storedName = record.m_storedCopy;
            record.m_nameDecoded = row.Value(VisitedColumn::FileName);
            record.fileName = record.m_nameDecoded;
        }
        // Decoded, if needed, into a buffer separate from the name's, so both views are valid
        // together. Content type, creation date and size are left for the visitor to ask for.
        record.modifyDate = record.Read(VisitedColumn::ModifyDate, record.m_modifyDecoded);
        record.rowid = row.Integer(VisitedColumn::RowId);
        // Runs under the database mutex while the query stands on this row, so the visitor must
        // not call back into this database object.
        each(record);
    });
}

// The '/' is kept by the encoding, so the levels can be told on stored names. With "/a/" as the
// folder, "/a/b.txt" has no further '/', and in "/a/b/" it is at index 4 of length 5, so both are
// children; "/a/b/c" has it at 4 of length 6 and is not. The folder itself counts as a child.
bool CSQLiteCom::IsStoredChild(QStringView stored, QStringView storedFolder)
{
    if (!stored.startsWith(storedFolder))
        return false;
    const qsizetype slash = stored.indexOf(u'/', storedFolder.size());
    return slash < 0 || slash == stored.size() - 1;
}

// Puts only the index range into the SQL and leaves the exact prefix and the depth to
// VisitSyncCache, which has the name at hand anyway. ?1 is the encoded folder, ?2 the title, ?3
// the upper bound.
bool CSQLiteCom::VisitSyncCacheIn(const QString& folder, const QString& title, Within within,
                                  const SyncCacheVisitor& each)
{
    const QString stored = enc(folder);
    return VisitSyncCache(inRange("file_name", 1, 3) + QStringLiteral(" AND node_info_id = ") + nodeId(2),
                          {stored, enc(title), upperBound(stored)}, each, stored, within);
}

bool CSQLiteCom::VisitSyncCacheRecordsBelow(const QString& folder, const QString& title, const SyncCacheVisitor& each)
{
    return VisitSyncCacheIn(folder, title, Within::Below, each);
}

// Passes over all records of the node, so it needs no range and no upper bound.
bool CSQLiteCom::VisitSyncCacheRecords(const QString& title, const SyncCacheVisitor& each)
{
    return VisitSyncCache(QStringLiteral("node_info_id = ") + nodeId(1), {enc(title)}, each);
}

bool CSQLiteCom::VisitSyncCacheRecordChildren(const QString& folder, const QString& title, const SyncCacheVisitor& each)
{
    return VisitSyncCacheIn(folder, title, Within::Children, each);
}

// Sorted by modify_date as it is stored: the newest comes first as far as the stored values sort
// in the order of time.
bool CSQLiteCom::SelectAllSyncCacheRecord(CSQLiteRows& rows, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT * FROM sync_cache_file_info WHERE node_info_id = ") + nodeId(1)
                         + QStringLiteral(" ORDER BY modify_date DESC;"),
                     {enc(title)}, &rows);
}

bool CSQLiteCom::SelectAllSyncCacheFileNames(CSQLiteRows& rows, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT file_name FROM sync_cache_file_info WHERE node_info_id = ") + nodeId(1)
                         + QStringLiteral(" ORDER BY modify_date DESC;"),
                     {enc(title)}, &rows);
}

// Matches the whole path. Given a folder "/a/" it removes that folder's own row and leaves the
// rows below it to DeleteSyncCacheRecordFolder.
bool CSQLiteCom::DeleteSyncCacheRecordFile(const QString& path, const QString& title)
{
    return ExecQuery(QStringLiteral("DELETE FROM sync_cache_file_info WHERE file_name = ?1 AND node_info_id = ")
                         + nodeId(2) + QLatin1Char(';'),
                     {enc(path), enc(title)});
}

// Removes by prefix, the folder's own row included. The ending '/' is the caller's duty: "/a/"
// stays inside the folder, whereas "/a" would also take "/ab.txt" and "/abc/". An empty folder
// matches all records of the node.
bool CSQLiteCom::DeleteSyncCacheRecordFolder(const QString& folder, const QString& title)
{
    return ExecQuery(QStringLiteral("DELETE FROM sync_cache_file_info WHERE ") + belowIndexed("file_name", 1, 3)
                         + QStringLiteral(" AND node_info_id = ") + nodeId(2) + QLatin1Char(';'),
                     {enc(folder), enc(title), upperBound(enc(folder))});
}

bool CSQLiteCom::DeleteSyncCacheRecordAll(const QString& title)
{
    return ExecQuery(QStringLiteral("DELETE FROM sync_cache_file_info WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)});
}

// Does not look for an equal record first, unlike the Add of ApplyNeedSyncChanges. The selects on
// this table read DISTINCT names, so a path listed twice is still reported once.
bool CSQLiteCom::InsertNeedSyncRecord(const QString& path, const QString& contentType, const QString& title)
{
    return ExecQuery(QStringLiteral("INSERT INTO sync_status_file_info (node_info_id, file_name, content_type)"
                                    " SELECT node_info_id, ?1, ?2 FROM node_info WHERE title_name = ?3;"),
                     {enc(path), contentType, enc(title)});
}

bool CSQLiteCom::DeleteFinishSyncRecordFile(const QString& path, const QString& title)
{
    return ExecQuery(QStringLiteral("DELETE FROM sync_status_file_info WHERE file_name = ?1 AND node_info_id = ")
                         + nodeId(2) + QLatin1Char(';'),
                     {enc(path), enc(title)});
}

bool CSQLiteCom::DeleteFinishSyncRecordFolder(const QString& folder, const QString& title)
{
    // The same prefix rule as DeleteSyncCacheRecordFolder, on the table of pending files: pass the
    // folder with its ending '/' to stay inside it.
    return ExecQuery(QStringLiteral("DELETE FROM sync_status_file_info WHERE ") + belowIndexed("file_name", 1, 3)
                         + QStringLiteral(" AND node_info_id = ") + nodeId(2) + QLatin1Char(';'),
                     {enc(folder), enc(title), upperBound(enc(folder))});
}

// Applies the changes in the order given, all or none. The order matters: RemoveBelow "/a/"
// followed by Add "/a/b" leaves "/a/b" pending, the other way round leaves nothing. An empty list
// succeeds without opening a transaction.
bool CSQLiteCom::ApplyNeedSyncChanges(const std::vector<NeedSyncChange>& changes, const QString& title)
{
    if (changes.empty())
        return true;
    Transaction transaction(*this);
    if (!transaction.ok())
        return false;
    for (const NeedSyncChange& change : changes) {
        bool ok = true;
        switch (change.kind) {
        case NeedSyncChange::Add:
            // NOT EXISTS makes adding repeatable: a path already pending for this node is left as
            // it is, with its old content type. The check is per node, so the same path may be
            // pending for another one.
            ok = ExecQuery(QStringLiteral("INSERT INTO sync_status_file_info (node_info_id, file_name, content_type)"
                                          " SELECT node_info_id, ?1, ?2 FROM node_info WHERE title_name = ?3"
                                          " AND NOT EXISTS (SELECT 1 FROM sync_status_file_info s"
                                          " WHERE s.file_name = ?1 AND s.node_info_id = node_info.node_info_id);"),
                           {enc(change.path), change.contentType, enc(title)});
            break;
        case NeedSyncChange::Remove:
            ok = DeleteFinishSyncRecordFile(change.path, title);
            break;
        case NeedSyncChange::RemoveBelow:
            ok = DeleteFinishSyncRecordFolder(change.path, title);
            break;
        }
        // Returning here lets the destructor roll back the changes already applied from this list.
        if (!ok)
            return false;
    }
    return transaction.commit();
}

// The prefix need not be a folder: "/a/re" finds "/a/readme.txt" as well as "/a/reports/x". An
// empty one selects all pending files of the node.
bool CSQLiteCom::SelectUnFinishSyncRecord(CSQLiteRows& rows, const QString& prefix, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT DISTINCT file_name FROM sync_status_file_info WHERE ")
                         + belowIndexed("file_name", 1, 3) + QStringLiteral(" AND node_info_id = ") + nodeId(2)
                         + QLatin1Char(';'),
                     {enc(prefix), enc(title), upperBound(enc(prefix))}, &rows);
}

bool CSQLiteCom::SelectAllNeedSyncCacheRecord(CSQLiteRows& rows, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT DISTINCT file_name FROM sync_status_file_info WHERE node_info_id = ")
                         + nodeId(1) + QLatin1Char(';'),
                     {enc(title)}, &rows);
}

// ---- listing and offline-file cache ----

bool CSQLiteCom::InsertOfflineCacheRecord(const QString& folder, const QString& content, int format,
                                          const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    // The style columns start at 65535 and the thumbnail sizes at 0. StoreOfflineCacheText inserts
    // the same values, so the two statements have to be changed together. An unknown title inserts
    // nothing and still gives true.
    return ExecQuery(QStringLiteral("INSERT INTO offline_cache_file_info (node_info_id, remote_dir_path,"
                                    " remote_dir_content, remote_dir_content_enc, local_dir_name,"
                                    " remote_dir_sort_style, remote_dir_view_style, remote_dir_thumb_width,"
                                    " remote_dir_thumb_height)"
                                    " SELECT node_info_id, ?1, ?2, ?3, NULL, 65535, 65535, 0, 0"
                                    " FROM node_info WHERE title_name = ?4;"),
                     {enc(folder), enc(content), qint64(format), enc(title)});
}

bool CSQLiteCom::UpdateOfflineCacheRecord(const QString& content, int format, const QString& folder,
                                          const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    // Content and format change in one statement, so a reader does not meet new content with the
    // old format. The folder's sort, view and thumbnail settings are left alone.
    return ExecQuery(QStringLiteral("UPDATE offline_cache_file_info SET remote_dir_content = ?1,"
                                    " remote_dir_content_enc = ?2 WHERE remote_dir_path = ?3 AND node_info_id = ")
                         + nodeId(4) + QLatin1Char(';'),
                     {enc(content), qint64(format), enc(folder), enc(title)});
}

// ---- a cached listing as a stream ----

namespace {

// Characters of the stored form moved at once.
constexpr qint64 kContentBlock = 256 * 1024;

// The bytes Utils::UrlEncode keeps as they are; every other byte becomes "%XX".
bool keptAsIs(unsigned char byte)
{
    // Must agree with Utils::UrlEncode, because both write the same column:
    // InsertOfflineCacheRecord through enc and the stream path through here. The range from '0' to
    // 'z' takes in the punctuation between, such as ':' and '_', with '=' taken out. '-', '+', '%'
    // and the space lie below it and are encoded.
    return byte == '.' || byte == '/' || (byte >= '0' && byte <= 'z' && byte != '=');
}

// How the database stores text: bytes per character (1 or 2) and their order.
struct TextForm {
    int unit = 1;
    bool bigEndian = false;

    // The form of a "PRAGMA encoding" answer ("UTF-8", "UTF-16le", "UTF-16be").
    static TextForm of(const QString& encoding)
    {
        return {encoding.startsWith(QLatin1String("UTF-16"), Qt::CaseInsensitive) ? 2 : 1,
                encoding.endsWith(QLatin1String("be"), Qt::CaseInsensitive)};
    }
    // Where a character's low byte and its high byte (two-byte forms) stand.
    int lowByte() const { return unit == 2 && bigEndian ? 1 : 0; }
    // Offsets within a two-byte character. 'A' is 00 41 in big-endian order, so its low byte is at
    // 1 and its high byte at 0; in little-endian order it is 41 00. With one-byte text there is no
    // high byte and the offset must not be used.
    int highByte() const { return 1 - lowByte(); }
    // `count` ASCII characters in this form at `out` (count * unit bytes).
    void expand(const char* text, qsizetype count, char* out) const
    {
        if (unit == 1) {
            std::memcpy(out, text, std::size_t(count));
            return;
        }
        // Valid for ASCII only, where the high byte is zero: "ab" becomes 61 00 62 00 in
        // little-endian order. `out` needs twice `count` bytes.
        for (qsizetype i = 0; i < count; ++i) {
            out[2 * i + lowByte()] = text[i];
            out[2 * i + highByte()] = 0;
        }
    }
};

// Reads a stored cached listing (ASCII characters in the database's text form)
// back into the reply's bytes, one block of the stored form at a time.
class StoredContent {
public:
    // The blob is borrowed: whoever opened it keeps it open while this object reads and closes it
    // afterwards.
    StoredContent(sqlite3_blob* blob, TextForm form) : m_blob(blob), m_form(form), m_size(sqlite3_blob_bytes(blob)) {}

    // Up to `size` bytes of the reply at `buffer`: their count, 0 at the end, -1
    // when the stored form is no percent-encoding in ASCII.
    qint64 read(char* buffer, qint64 size)
    {
        // A decoder that keeps its state between calls. m_digits and m_value survive the end of a
        // block and of the caller's buffer, so a "%2F" cut after the '%' is completed by the next
        // block or call.
        qint64 produced = 0;
        const int unit = m_form.unit;
        const int low = m_form.lowByte();
        const int high = m_form.highByte();
        while (produced < size) {
            // A false refill means the end or a read error; the check after the loop tells the two
            // apart through m_failed.
            if (m_pos == m_raw.size() && !refill())
                break;
            const char* raw = m_raw.constData();
            qsizetype pos = m_pos;
            for (; pos < m_raw.size() && produced < size; pos += unit) {
                const auto c = static_cast<unsigned char>(raw[pos + low]);
                // The second test is for two-byte text: a high byte other than zero is a character
                // outside ASCII. Blocks hold whole characters, so that byte is present.
                if (c >= 0x80 || (unit == 2 && raw[pos + high] != 0))
                    return fail();
                if (m_digits == 0) {
                    if (c == '%')
                        m_digits = 2;
                    else
                        buffer[produced++] = char(c);
                    continue;
                }
                const int digit = Utils::HexDigitValue(c);
                if (digit < 0)
                    return fail();
                // For "%2F" the value goes from 2 to 2 * 16 + 15 = 47, which is '/'. It is set
                // back to 0 once the byte is out, ready for the next escape.
                m_value = m_value * 16 + digit;
                if (--m_digits == 0) {
                    buffer[produced++] = char(m_value);
                    m_value = 0;
                }
            }
            // Saves where the loop stopped, as a full buffer may leave part of the block for the
            // next call.
            m_pos = pos;
        }
        // Bytes already produced before a cut-off escape are handed out first; the next call then
        // produces nothing with m_digits still set and reports the failure. After a failure each
        // later call gives -1 too, so a consumer cannot mistake it for the end.
        if (m_failed || (produced == 0 && m_digits != 0))
            return fail(); // unreadable, or a '%' without its two digits at the very end
        return produced;
    }

private:
    // The next block of the stored form; false at its end or on a failure.
    bool refill()
    {
        // Whole characters only: a stray last byte is no character.
        const qint64 left = (m_size - m_offset) / m_form.unit * m_form.unit;
        if (m_failed || left <= 0)
            return false;
        // Both values are multiples of the unit, so a block does not split a two-byte character.
        const int count = int(std::min<qint64>(kContentBlock * m_form.unit, left));
        m_raw.resize(count);
        if (sqlite3_blob_read(m_blob, m_raw.data(), count, int(m_offset)) != SQLITE_OK) {
            // Remembered so that read reports -1 and not a normal end, which would make a
            // shortened listing look complete.
            m_failed = true;
            return false;
        }
        m_offset += count;
        m_pos = 0;
        return true;
    }
    qint64 fail()
    {
        m_failed = true;
        return -1;
    }

    sqlite3_blob* m_blob;
    TextForm m_form;
    qint64 m_size;
    qint64 m_offset = 0; // of the next block in the blob
    QByteArray m_raw;    // the current block
    qsizetype m_pos = 0; // read of it
    int m_digits = 0;    // hex digits of a "%XX" still to come
    int m_value = 0;
    bool m_failed = false;
};

// Copies the stored form `text` (ASCII, read from its start) into `blob` in the
// database's form, or with `compare` tells whether the blob already holds it.
bool copyStoredText(sqlite3_blob* blob, QIODevice& text, TextForm form, qint64 bytes, bool compare)
{
    // The text is read from its start each time because StoreOfflineCacheText may go through it
    // more than once: to compare, then once for each row it fills.
    if (!text.seek(0))
        return false;
    QByteArray block(kContentBlock, Qt::Uninitialized);
    QByteArray stored(kContentBlock * form.unit, Qt::Uninitialized);
    QByteArray held(compare ? stored.size() : 0, Qt::Uninitialized);
    qint64 offset = 0;
    for (qint64 n; (n = text.read(block.data(), block.size())) > 0;) {
        const qint64 size = n * form.unit;
        // A blob handle cannot change the blob's length, so a text that turns out longer than was
        // measured stops here.
        if (offset + size > bytes)
            return false;
        form.expand(block.constData(), n, stored.data());
        if (compare) {
            if (sqlite3_blob_read(blob, held.data(), int(size), int(offset)) != SQLITE_OK
                || std::memcmp(held.constData(), stored.constData(), std::size_t(size)) != 0)
                return false;
        } else if (sqlite3_blob_write(blob, stored.constData(), int(size), int(offset)) != SQLITE_OK) {
            return false;
        }
        offset += size;
    }
    // Also catches a text that ended early or a device whose read failed: the offset is then short
    // of `bytes`, and the call fails rather than leaving zero bytes at the end.
    return offset == bytes;
}

// True when the row `rowid` already holds the stored form `text` with `format`.
bool holdsStoredText(sqlite3* db, qint64 rowid, const QString& storedFormat, QIODevice& text, TextForm form,
                     qint64 bytes, int format)
{
    // A NULL format reads as an empty text, which toInt would turn into 0, so it is ruled out
    // before the comparison.
    if (storedFormat.isEmpty() || storedFormat.toInt() != format)
        return false;
    sqlite3_blob* blob = nullptr;
    const bool opened =
        sqlite3_blob_open(db, "main", "offline_cache_file_info", "remote_dir_content", rowid, 0, &blob) == SQLITE_OK;
    // The lengths are compared first, so content of a different size is told apart without reading
    // it. Blocks are compared after that and the first difference ends it.
    const bool same = opened && sqlite3_blob_bytes(blob) == bytes && copyStoredText(blob, text, form, bytes, true);
    if (blob)
        sqlite3_blob_close(blob);
    return same;
}

} // namespace

// Appends to `out`, so a reply can be encoded in pieces. Each byte is encoded by itself, so a
// piece may end in the middle of a UTF-8 character without changing the result.
void CSQLiteCom::AppendOfflineCacheText(const char* data, qsizetype size, QByteArray& out)
{
    static const char hex[] = "0123456789ABCDEF";
    const qsizetype start = out.size();
    // Room for the worst case of three characters per byte, written through a pointer and cut to
    // the real length at the end. The byte 0x2D, for example, becomes "%2D".
    out.resize(start + size * 3);
    char* next = out.data() + start;
    for (qsizetype i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (keptAsIs(byte)) {
            *next++ = char(byte);
        } else {
            *next++ = '%';
            *next++ = hex[byte >> 4];
            *next++ = hex[byte & 0x0F];
        }
    }
    out.resize(next - out.constData());
}

// Encodes the whole reply in memory first, because StoreOfflineCacheText needs the final length
// before it writes and may read the text twice. The reply itself is read once, from its start.
bool CSQLiteCom::StoreOfflineCacheContent(const QString& folder, const QString& title, QIODevice& reply, int format)
{
    if (!reply.seek(0))
        return false;
    QByteArray text;
    QByteArray block(kContentBlock, Qt::Uninitialized);
    for (qint64 n; (n = reply.read(block.data(), block.size())) > 0;)
        AppendOfflineCacheText(block.constData(), n, text);
    QBuffer stored(&text);
    return stored.open(QIODevice::ReadOnly) && StoreOfflineCacheText(folder, title, stored, format);
}

// Takes text that is already percent-encoded, in a seekable device of known size. A row is given a
// zero-filled blob of the final length, and the text is then copied into it in blocks, so the
// listing need not be bound as one value.
bool CSQLiteCom::StoreOfflineCacheText(const QString& folder, const QString& title, QIODevice& text, int format)
{
    if (!isCacheFolder(folder) || !text.seek(0))
        return false;
    // Held for the whole method because the raw handle is used between the statements: the change
    // count, the last rowid and the blob calls belong to the connection, and another thread's
    // statement in between would alter them.
    ConnectionLock lock(*this);
    sqlite3* const db = Handle();
    CSQLiteRows encoding;
    if (!db || !ExecQuery(QStringLiteral("PRAGMA encoding;"), {}, &encoding) || encoding.isEmpty())
        return false;
    // Blob writes bypass SQLite's text conversion. Selects that read the column as text take the
    // blob's bytes in the database's encoding, so they must be written in exactly that form.
    const TextForm form = TextForm::of(encoding.first().value(QStringLiteral("encoding")));
    // A blob of the stored form's length is written in place.
    const qint64 bytes = text.size() * form.unit;
    // The blob functions take int lengths and offsets. In a UTF-16 database a text of
    // 1,100,000,000 characters needs 2,200,000,000 bytes and is refused. The transaction is begun
    // last, so that a refusal leaves none open.
    if (bytes > std::numeric_limits<int>::max() || !TransactionBegin())
        return false;
    CSQLiteRows rows;
    bool ok = ExecQuery(QStringLiteral("SELECT rowid AS row_id, remote_dir_content_enc FROM offline_cache_file_info"
                                       " WHERE remote_dir_path = ?1 AND node_info_id = ")
                            + nodeId(2) + QLatin1Char(';'),
                        {enc(folder), enc(title)}, &rows);
    QList<qint64> targets;
    if (ok && rows.isEmpty()) {
        // The node's number first: a zeroblob passed through a SELECT is made real in
        // memory, one in a VALUES row at the end of its record is not.
        CSQLiteRows node;
        // The node must exist exactly once; otherwise `ok` turns false and the transaction is
        // rolled back. Here, unlike in the INSERT ... SELECT methods, an unknown title is a
        // failure.
        ok = ExecQuery(QStringLiteral("SELECT node_info_id FROM node_info WHERE title_name = ?1;"), {enc(title)}, &node)
             && node.size() == 1
             && ExecQuery(QStringLiteral("INSERT INTO offline_cache_file_info (node_info_id, remote_dir_path,"
                                         " remote_dir_content, remote_dir_content_enc, local_dir_name,"
                                         " remote_dir_sort_style, remote_dir_view_style, remote_dir_thumb_width,"
                                         " remote_dir_thumb_height)"
                                         " VALUES (?1, ?2, zeroblob(?3), ?4, NULL, 65535, 65535, 0, 0);"),
                          {node.first().value(QStringLiteral("node_info_id")).toLongLong(), enc(folder), bytes,
                           qint64(format)})
             && sqlite3_changes(db) == 1;
        // Read right after the INSERT, since a later insert on this connection would replace it.
        if (ok)
            targets << sqlite3_last_insert_rowid(db);
    } else if (ok) {
        // The same reply again (a folder listed again unchanged): reading it back is
        // far cheaper than writing it, journal and all.
        const CSQLiteRow& only = rows.first();
        // Taken only with a single row. Should the folder have several, all of them are rewritten
        // below without comparing. The commit here has nothing to write and just ends the
        // transaction.
        if (rows.size() == 1
            && holdsStoredText(db, only.value(QStringLiteral("row_id")).toLongLong(),
                               only.value(QStringLiteral("remote_dir_content_enc")), text, form, bytes, format))
            return TransactionCommit();
        // Gives the blob its new length, which a blob handle could not do, and leaves the folder's
        // sort, view and thumbnail settings as they were. It comes before the handles are opened,
        // because an UPDATE of the row expires an open one.
        ok = ExecQuery(QStringLiteral("UPDATE offline_cache_file_info SET remote_dir_content = zeroblob(?1),"
                                      " remote_dir_content_enc = ?2 WHERE remote_dir_path = ?3 AND node_info_id = ")
                           + nodeId(4) + QLatin1Char(';'),
                       {bytes, qint64(format), enc(folder), enc(title)});
        for (const CSQLiteRow& row : rows)
            targets << row.value(QStringLiteral("row_id")).toLongLong();
    }
    for (const qint64 rowid : targets) {
        sqlite3_blob* blob = nullptr;
        // After one failure the later rows are skipped by the leading `ok`, and their blob stays
        // null.
        ok = ok && sqlite3_blob_open(db, "main", "offline_cache_file_info", "remote_dir_content", rowid, 1, &blob) == SQLITE_OK
             && copyStoredText(blob, text, form, bytes, false);
        // Closed inside the loop, so no handle is open when the transaction ends.
        if (blob)
            sqlite3_blob_close(blob);
    }
    // On failure the rollback restores the previous listing, so a row that holds nothing but the
    // zero fill is not left behind. The comma expression gives false whatever the rollback
    // returns.
    return ok ? TransactionCommit() : (TransactionRollback(), false);
}

// Hands the listing to `consume` as a source that decodes on demand. `content` is filled before
// that call, so the consumer may already look at the format. The source is valid only during the
// call, and the connection is locked for all of it.
bool CSQLiteCom::ReadOfflineCacheContent(const QString& folder, const QString& title, OfflineCacheContent& content,
                                         const std::function<bool(const ContentSource& source)>& consume)
{
    if (!isCacheFolder(folder))
        return false;
    // Keeps the row and its blob from being changed by another thread between the SELECT and the
    // last read.
    ConnectionLock lock(*this);
    sqlite3* const db = Handle();
    CSQLiteRows rows;
    CSQLiteRows encoding;
    if (!db || !ExecQuery(QStringLiteral("PRAGMA encoding;"), {}, &encoding) || encoding.isEmpty()
        || !ExecQuery(QStringLiteral("SELECT rowid AS row_id, remote_dir_content_enc, remote_dir_sort_style,"
                                     " remote_dir_view_style, remote_dir_thumb_width, remote_dir_thumb_height"
                                     " FROM offline_cache_file_info WHERE remote_dir_path = ?1 AND node_info_id = ")
                          + nodeId(2) + QLatin1Char(';'),
                      {enc(folder), enc(title)}, &rows)
        || rows.size() != 1)
        return false;
    const CSQLiteRow& row = rows.first();
    // A row without a format is treated as having no readable listing. Tested as text, because
    // toInt would make it 0, a format like another.
    const QString format = row.value(QStringLiteral("remote_dir_content_enc"));
    if (format.isEmpty())
        return false;
    content.format = format.toInt();
    content.sortStyle = row.value(QStringLiteral("remote_dir_sort_style")).toInt();
    content.viewStyle = row.value(QStringLiteral("remote_dir_view_style")).toInt();
    content.thumbWidth = row.value(QStringLiteral("remote_dir_thumb_width")).toInt();
    content.thumbHeight = row.value(QStringLiteral("remote_dir_thumb_height")).toInt();
    const TextForm form = TextForm::of(encoding.first().value(QStringLiteral("encoding")));
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", "offline_cache_file_info", "remote_dir_content",
                          row.value(QStringLiteral("row_id")).toLongLong(), 0, &blob)
        != SQLITE_OK) {
        if (blob)
            sqlite3_blob_close(blob);
        return false;
    }
    // An empty listing counts as not cached: `consume` is not called and the result is false.
    bool ok = sqlite3_blob_bytes(blob) > 0;
    if (ok) {
        StoredContent stored(blob, form);
        bool failed = false;
        // The failure is noted beside the returned -1, so a consumer that takes it for the end and
        // returns true still does not make a damaged listing pass.
        ok = consume([&stored, &failed](char* buffer, qint64 size) {
            const qint64 n = stored.read(buffer, size);
            failed = failed || n < 0;
            return n;
        }) && !failed;
    }
    sqlite3_blob_close(blob);
    return ok;
}

// Changes an existing cache row only. A folder that has none gets none, and the result is true all
// the same. The same holds for the view style and the thumbnail size below.
bool CSQLiteCom::UpdateOfflineCacheSortStyleRecord(int sortStyle, const QString& folder, const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    return ExecQuery(QStringLiteral("UPDATE offline_cache_file_info SET remote_dir_sort_style = ?1"
                                    " WHERE remote_dir_path = ?2 AND node_info_id = ")
                         + nodeId(3) + QLatin1Char(';'),
                     {qint64(sortStyle), enc(folder), enc(title)});
}

bool CSQLiteCom::UpdateOfflineCacheViewStyleRecord(int viewStyle, const QString& folder, const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    return ExecQuery(QStringLiteral("UPDATE offline_cache_file_info SET remote_dir_view_style = ?1"
                                    " WHERE remote_dir_path = ?2 AND node_info_id = ")
                         + nodeId(3) + QLatin1Char(';'),
                     {qint64(viewStyle), enc(folder), enc(title)});
}

bool CSQLiteCom::UpdateOfflineCacheThumbSizeRecord(int width, int height, const QString& folder,
                                                   const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    return ExecQuery(QStringLiteral("UPDATE offline_cache_file_info SET remote_dir_thumb_width = ?1,"
                                    " remote_dir_thumb_height = ?2 WHERE remote_dir_path = ?3 AND node_info_id = ")
                         + nodeId(4) + QLatin1Char(';'),
                     {qint64(width), qint64(height), enc(folder), enc(title)});
}

bool CSQLiteCom::SelectOfflineCacheRecord(CSQLiteRows& rows, const QString& folder, const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    return ExecQuery(QStringLiteral("SELECT * FROM offline_cache_file_info WHERE remote_dir_path = ?1"
                                    " AND node_info_id = ")
                         + nodeId(2) + QLatin1Char(';'),
                     {enc(folder), enc(title)}, &rows);
}

// Takes the folder's own listing and those of the folders below it at any depth. For its own
// listing and the direct sub-folders there is the Regexp form.
bool CSQLiteCom::SelectOfflineCacheRecordFolder(CSQLiteRows& rows, const QString& folder, const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    return ExecQuery(QStringLiteral("SELECT * FROM offline_cache_file_info WHERE ")
                         + belowIndexed("remote_dir_path", 1, 3) + QStringLiteral(" AND node_info_id = ") + nodeId(2)
                         + QLatin1Char(';'),
                     {enc(folder), enc(title), upperBound(enc(folder))}, &rows);
}

bool CSQLiteCom::SelectOfflineCacheRecordFolderRegexp(CSQLiteRows& rows, const QString& folder,
                                                      const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    // ?3 and ?4 are the range that narrows the rows before the pattern ?1 is tried on them,
    // numbered as in SelectSyncCacheRecordRegexp.
    return ExecQuery(QStringLiteral("SELECT * FROM offline_cache_file_info WHERE ") + inRange("remote_dir_path", 3, 4)
                         + QStringLiteral(" AND remote_dir_path REGEXP ?1 AND node_info_id = ") + nodeId(2)
                         + QLatin1Char(';'),
                     {childrenPattern(folder), enc(title), enc(folder), upperBound(enc(folder))}, &rows);
}

// Drops the listing of the folder and of everything below it. The ending '/' demanded here keeps a
// delete of "/a/" away from "/ab/".
bool CSQLiteCom::DeleteOfflineCacheRecordFolder(const QString& folder, const QString& title)
{
    if (!isCacheFolder(folder))
        return false;
    return ExecQuery(QStringLiteral("DELETE FROM offline_cache_file_info WHERE ")
                         + belowIndexed("remote_dir_path", 1, 3) + QStringLiteral(" AND node_info_id = ") + nodeId(2)
                         + QLatin1Char(';'),
                     {enc(folder), enc(title), upperBound(enc(folder))});
}

bool CSQLiteCom::DeleteOfflineCacheRecordAll(const QString& title)
{
    return ExecQuery(QStringLiteral("DELETE FROM offline_cache_file_info WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)});
}

bool CSQLiteCom::InsertOfflineCacheDefaultConfigRecord(const QString& title, bool backgroundUpdate)
{
    // File cache and size limit start switched on, with a limit of 1073741824, which is 1024 *
    // 1024 * 1024. An existing row of the node is not looked for.
    return ExecQuery(QStringLiteral("INSERT INTO offline_cache_conf_info (node_info_id, enable_bkgd_cache_update,"
                                    " enable_file_cache, enable_cache_size_limit, cache_size_limit)"
                                    " SELECT node_info_id, ?1, 1, 1, 1073741824 FROM node_info WHERE title_name = ?2;"),
                     {qint64(backgroundUpdate ? 1 : 0), enc(title)});
}

bool CSQLiteCom::UpdateOfflineCacheConfigRecord(int backgroundUpdate, int fileCache, int sizeLimitOn,
                                                quint64 sizeLimit, const QString& title)
{
    // The three switches are brought to 0 or 1, so an argument of 5 is stored as 1 and can be
    // compared with 1 when read back. Without a row for the node nothing is changed.
    return ExecQuery(QStringLiteral("UPDATE offline_cache_conf_info SET enable_bkgd_cache_update = ?1,"
                                    " enable_file_cache = ?2, enable_cache_size_limit = ?3, cache_size_limit = ?4"
                                    " WHERE node_info_id = ")
                         + nodeId(5) + QLatin1Char(';'),
                     {qint64(backgroundUpdate != 0), qint64(fileCache != 0), qint64(sizeLimitOn != 0),
                      num(sizeLimit), enc(title)});
}

bool CSQLiteCom::SelectOfflineCacheConfigRecord(CSQLiteRows& rows, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT * FROM offline_cache_conf_info WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)}, &rows);
}

bool CSQLiteCom::DeleteOfflineCacheConfigRecord(const QString& title)
{
    return ExecQuery(QStringLiteral("DELETE FROM offline_cache_conf_info WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)});
}

// ---- operation history ----

bool CSQLiteCom::InsertEventLogInfoRecord(const QString& title, const QString& entry, const quint64& eventLogNo)
{
    // Logs only for a node whose device_type is 9; for another node or an unknown title the SELECT
    // is empty, nothing is stored and the result is true. The entry goes in as given, not encoded,
    // and is read back raw by SelectEventLogInfoRecord.
    return ExecQuery(QStringLiteral("INSERT INTO event_log_info (event_log_no, node_info_id, enable_item,"
                                    " event_log_item) SELECT ?1, node_info_id, 1, ?2 FROM node_info"
                                    " WHERE device_type = 9 AND title_name = ?3;"),
                     {num(eventLogNo), entry, enc(title)});
}

// Addresses the entry by its number alone, whichever node it belongs to.
// UpdateEventLogInfoRecordEnable works the other way: by node, on all its entries at once.
bool CSQLiteCom::UpdateEventLogInfoRecordDisable(const quint64& eventLogNo)
{
    return ExecQuery(QStringLiteral("UPDATE event_log_info SET enable_item = 0 WHERE event_log_no = ?1;"),
                     {num(eventLogNo)});
}

bool CSQLiteCom::UpdateEventLogInfoRecordEnable(const QString& title)
{
    return ExecQuery(QStringLiteral("UPDATE event_log_info SET enable_item = 1 WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)});
}

bool CSQLiteCom::SelectEventLogInfoRecord(CSQLiteRawRows& rows, const QString& title)
{
    // Read as raw bytes, so the entries reach the caller without conversion to QString. Disabled
    // entries are returned too, with enable_item to tell them, in the order of their row ids.
    return ExecQueryRaw(QStringLiteral("SELECT event_log_item, enable_item FROM event_log_info WHERE node_info_id = ")
                            + nodeId(1) + QStringLiteral(" ORDER BY event_log_info_id;"),
                        {enc(title)}, rows);
}

bool CSQLiteCom::DeleteEventLogInfoRecordAll(const QString& title)
{
    return ExecQuery(QStringLiteral("DELETE FROM event_log_info WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)});
}

// ---- backups ----

bool CSQLiteCom::InsertBackupInfo(const QString& fileName, unsigned executeDate, unsigned executeTime,
                                  const QString& fileDir, const QString& startDate, unsigned progress,
                                  const QString& status, const QString& finishDate, quint64 size, unsigned backupType,
                                  unsigned historyNum, const QString& title, const QString& device)
{
    // The values are numbered by the column order of the INSERT and not by the order of this
    // method's arguments, so check both when adding one. The dates are stored as given, and later
    // updates and deletes must pass the same start date text to find the row. Backups do not count
    // as a node change, hence no stamp.
    return RunInTransaction(
        QStringLiteral("INSERT INTO file_backup_info (node_info_id, backup_device, file_name, execute_date,"
                       " execute_time, file_dir, start_date, backup_progress, backup_status, finish_date,"
                       " size_in_bytes, backup_type, history_num)"
                       " SELECT node_info_id, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12"
                       " FROM node_info WHERE title_name = ?13;"),
        {enc(device), enc(fileName), qint64(executeDate), qint64(executeTime), enc(fileDir), startDate,
         qint64(progress), enc(status), finishDate, num(size), qint64(backupType), qint64(historyNum), enc(title)},
        false);
}

bool CSQLiteCom::SelectBackupInfoRecord(CSQLiteRows& rows)
{
    return ExecQuery(QStringLiteral("SELECT * FROM file_backup_info;"), &rows);
}

bool CSQLiteCom::SelectBackupInfoRecordByTitle(CSQLiteRows& rows, const QString& title)
{
    return ExecQuery(QStringLiteral("SELECT * FROM file_backup_info WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)}, &rows);
}

bool CSQLiteCom::SelectBackupInfoRecordByTitleAndDevice(CSQLiteRows& rows, const QString& title,
                                                        const QString& device)
{
    return ExecQuery(QStringLiteral("SELECT * FROM file_backup_info WHERE backup_device = ?1 AND node_info_id = ")
                         + nodeId(2) + QLatin1Char(';'),
                     {enc(device), enc(title)}, &rows);
}

// Tells whether such a backup exists, unlike the overload that collects all rows. The rows are
// local and serve only to see that there is one; a failed query gives false as well.
bool CSQLiteCom::SelectBackupInfoRecord(const QString& title, const QString& device, const QString& fileDir,
                                        const QString& fileName)
{
    CSQLiteRows rows;
    return ExecQuery(QStringLiteral("SELECT * FROM file_backup_info WHERE backup_device = ?1 AND file_dir = ?2"
                                    " AND file_name = ?3 AND node_info_id = ")
                         + nodeId(4) + QLatin1Char(';'),
                     {enc(device), enc(fileDir), enc(fileName), enc(title)}, &rows)
        && !rows.isEmpty();
}

// Looks for a stored backup of the same file, device and node that would run at the same time.
// With a stored day 3 and the same time, day 3 or day 0 is refused and day 4 is accepted; a
// different time is accepted on any day.
bool CSQLiteCom::IsBackupDateTimeValid(const QString& title, const QString& device, const QString& fileDir,
                                       const QString& fileName, unsigned executeDate, unsigned executeTime)
{
    CSQLiteRows rows;
    if (!ExecQuery(QStringLiteral("SELECT * FROM file_backup_info WHERE backup_device = ?1 AND file_dir = ?2"
                                  " AND file_name = ?3 AND node_info_id = ")
                       + nodeId(4) + QLatin1Char(';'),
                   {enc(device), enc(fileDir), enc(fileName), enc(title)}, &rows))
        return true;
    for (const CSQLiteRow& row : rows) {
        // A different time cannot collide, so the day matters only when the times are equal.
        if (row.value(QStringLiteral("execute_time")).toUInt() != executeTime)
            continue;
        // Day 0 runs every day, so it overlaps any day, on either side.
        const unsigned storedDate = row.value(QStringLiteral("execute_date")).toUInt();
        if (executeDate == 0 || storedDate == 0 || storedDate == executeDate)
            return false;
    }
    return true;
}

bool CSQLiteCom::UpdateBackupStatus(const QString& title, const QString& fileDir, const QString& fileName,
                                    const QString& startDate, const QString& finishDate, unsigned progress,
                                    const QString& status)
{
    // Finds the run by folder, file, start date and node; the device is not part of the condition.
    // A start date written differently from the one inserted matches nothing, and the result is
    // still true.
    return ExecQuery(QStringLiteral("UPDATE file_backup_info SET backup_progress = ?1, backup_status = ?2,"
                                    " finish_date = ?3 WHERE file_dir = ?4 AND file_name = ?5 AND start_date = ?6"
                                    " AND node_info_id = ")
                         + nodeId(7) + QLatin1Char(';'),
                     {qint64(progress), enc(status), finishDate, enc(fileDir), enc(fileName), startDate, enc(title)});
}

bool CSQLiteCom::DeleteBackupInfoRecord(const QString& title, const QString& device, const QString& fileDir,
                                        const QString& fileName, const QString& startDate)
{
    // All five values have to match, so other runs of the same file, with another start date, are
    // kept.
    return ExecQuery(QStringLiteral("DELETE FROM file_backup_info WHERE file_dir = ?1 AND file_name = ?2"
                                    " AND backup_device = ?3 AND start_date = ?4 AND node_info_id = ")
                         + nodeId(5) + QLatin1Char(';'),
                     {enc(fileDir), enc(fileName), enc(device), startDate, enc(title)});
}

bool CSQLiteCom::DeleteBackupInfoByNode(const QString& title)
{
    // Both deletes resolve the title through node_info, so they have to run while the node's row
    // still exists, before DeleteNodeFullInfoByTitleName.
    ExecQuery(QStringLiteral("DELETE FROM file_backup_history_info WHERE node_info_id = ") + nodeId(1)
                  + QLatin1Char(';'),
              {enc(title)});
    return ExecQuery(QStringLiteral("DELETE FROM file_backup_info WHERE node_info_id = ") + nodeId(1)
                         + QLatin1Char(';'),
                     {enc(title)});
}

bool CSQLiteCom::SelectBackupCount(CSQLiteRows& rows)
{
    const qsizetype before = rows.size();
    // COUNT(*) gives one row even for an empty table, with the value 0, so the number must be read
    // from the row and not taken from the size of the list.
    return ExecQuery(QStringLiteral("SELECT COUNT(*) FROM file_backup_info;"), &rows) && rows.size() > before;
}

bool CSQLiteCom::InsertBackupHistoryInfo(unsigned historyNum, const QString& title)
{
    return RunInTransaction(QStringLiteral("INSERT INTO file_backup_history_info (node_info_id, history_num)"
                                           " SELECT node_info_id, ?1 FROM node_info WHERE title_name = ?2;"),
                            {qint64(historyNum), enc(title)}, false);
}

bool CSQLiteCom::SelectBackupHistoryNum(const QString& title, CSQLiteRows& rows)
{
    // False also when the node has no history number stored, which is how a caller can tell that
    // it must insert one: UpdateBackupHistoryNum changes an existing row and adds none.
    const qsizetype before = rows.size();
    return ExecQuery(QStringLiteral("SELECT history_num FROM file_backup_history_info WHERE node_info_id = ")
                         + nodeId(1) + QLatin1Char(';'),
                     {enc(title)}, &rows)
        && rows.size() > before;
}

bool CSQLiteCom::UpdateBackupHistoryNum(const QString& title, unsigned historyNum)
{
    // Succeeds without writing when the node has no history row; InsertBackupHistoryInfo creates
    // it.
    return ExecQuery(QStringLiteral("UPDATE file_backup_history_info SET history_num = ?1 WHERE node_info_id = ")
                         + nodeId(2) + QLatin1Char(';'),
                     {qint64(historyNum), enc(title)});
}
