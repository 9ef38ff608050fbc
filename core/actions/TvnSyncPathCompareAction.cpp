#include "core/actions/TvnSyncPathCompareAction.h"

#include "core/actions/TvnSyncLister.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnSyncMarks.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/Utils.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/TvnFileTransferInterface.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <condition_variable>
#include <functional>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace {

const QString kName = QStringLiteral("CTvnSyncPathCompareAction::RunMainAction(): ");

// Earliest modify time first; entries without one first of all.
void sortByTime(std::vector<CTvnSyncPathCompareAction::Item>& items)
{
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        if (a.modify.has_value() != b.modify.has_value())
            return !a.modify.has_value();
        return a.modify.value_or(0) < b.modify.value_or(0);
    });
}

// An item's time as the steps take it (null when it has none).
struct StepTime {
    explicit StepTime(const std::optional<qint64>& seconds)
    {
        if (seconds)
            time = QDateTime::fromSecsSinceEpoch(*seconds, QTimeZone::utc());
    }
    const QDateTime* get() const { return time.isValid() ? &time : nullptr; }
    QDateTime time;
};

// A local name that is not UTF-8 is logged once (per folder and name, up to a bound).
void logNotUtf8(const char* name, const QString& folder)
{
    static std::mutex mutex;
    static QSet<QString> logged;
    const QString shown = folder + QString::fromUtf8(name);
    std::lock_guard lock(mutex);
    if (logged.size() < 10000 && !logged.contains(shown)) {
        logged.insert(shown);
        CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("a local name that is not UTF-8 is not synchronised: \"%1\"").arg(shown));
    }
}

// File names read from a folder as UTF-16, without a string made for each: an
// ASCII name (most are) is widened into the reader's own buffer, any other is
// converted once; the view is valid until the next name. Empty (skipped) for a
// name whose bytes are not UTF-8: such a name cannot be carried to the other side
// and back, and two of them would meet on one key.
class NameReader {
public:
    QStringView Read(const char* name, const QString& folder)
    {
        size_t n = 0;
        for (; n < std::size(m_ascii) && name[n] != 0 && static_cast<unsigned char>(name[n]) < 0x80; ++n)
            m_ascii[n] = char16_t(name[n]);
        if (n < std::size(m_ascii) && name[n] == 0)
            return QStringView(m_ascii, qsizetype(n));
        if (!SyncLocal::IsValidUtf8(name)) {
            logNotUtf8(name, folder);
            return {};
        }
        m_other = QString::fromUtf8(name);
        return m_other;
    }

private:
    char16_t m_ascii[256]; // a name has at most 255 bytes
    QString m_other;
};

// Reads the open folder `dir` (the local `folder`) to its end: each entry the sync
// may take (a safe name that is not ignored, still there) goes to
// `each(name, stat)`, each ignored name (a partial download) into `partials` where
// given. 0 when it was read to its end, else the errno that cut it short: the
// reading's, or that of an entry the system would not say anything of (a folder
// that may be listed but not searched): what it holds is not known then.
template <typename Each>
int readFolder(DIR* dir, const QString& folder, QStringList* partials, Each&& each)
{
    NameReader names;
    return SyncLocal::ReadFolder(dir, [&](const char* entry) {
        const QStringView name = names.Read(entry, folder);
        if (!SyncLocal::IsSafeName(name)) // names that are not UTF-8 among them
            return 0;
        if (SyncLocal::IsIgnoredName(name)) {
            if (partials)
                *partials << name.toString();
            return 0;
        }
        const SyncLocal::Stat st = SyncLocal::StatAt(::dirfd(dir), entry);
        if (st.gone())
            return 0; // gone meanwhile
        if (!st.exists)
            return st.error;
        each(name, st);
        return 0;
    });
}

// `folder` + `name` (+ '/'), made at once.
QString joined(const QString& folder, QStringView name, bool slash)
{
    QString out;
    out.reserve(folder.size() + name.size() + 1);
    out.append(folder).append(name);
    if (slash)
        out.append(u'/');
    return out;
}

// Whether `a` and `b` are equal ignoring case, with a quick test first for names
// that mostly differ: texts equal ignoring case (as compare() folds them, unit by
// unit) have the same length, and at a place where both hold ASCII, the same
// character but for the case of a letter.
bool equalIgnoringCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c; };
    for (qsizetype i = a.size() - 1; i >= 0; --i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x < 0x80 && y < 0x80 && lower(x) != lower(y))
            return false;
    }
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// True when `text` is QString::number(n), without making that string.
// The decimal text of `n` as QString::number writes it, ending at `end`.
QStringView numberText(qint64 number, char16_t* end)
{
    char16_t* at = end;
    quint64 n = number < 0 ? 0 - quint64(number) : quint64(number);
    do {
        *--at = char16_t(u'0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (number < 0)
        *--at = u'-';
    return QStringView(at, end);
}

bool isNumberText(QStringView text, quint64 n)
{
    if (n > quint64(std::numeric_limits<qint64>::max()))
        return text == QString::number(n);
    char16_t digits[20];
    return text == numberText(qint64(n), std::end(digits));
}

// An item as the sync cache record says both sides last had it.
bool sameAsRecord(QStringView modifyDate, QStringView sizeInBytes, const CTvnSyncPathCompareAction::Item& item)
{
    return !modifyDate.isEmpty() && modifyDate == item.modifyText && isNumberText(sizeInBytes, item.size);
}

} // namespace

// Keys and their records' modify dates and sizes for the walk, found by a hash kept
// beside each key, so a lookup compares texts only on a hash match and needs no
// key string made: a key is looked up as its folder and its name. The texts are
// kept in blocks that never move (a pass over a node's records makes no string per
// record, and copies nothing as it grows); a view of them is valid while the index
// lives.
class CTvnSyncPathCompareAction::RecordIndex {
public:
    static constexpr size_t npos = size_t(-1);

    // The key's place; a key already held keeps its first texts (`added`: false).
    // The size is its number where the record holds one, else its text.
    size_t Insert(QStringView key, QStringView modify, std::optional<qint64> sizeNumber, QStringView size,
                  bool* added = nullptr)
    {
        const quint64 h = Hash(kSeed, key);
        const size_t held = Find(h, key, {}, false);
        if (added)
            *added = held == npos;
        if (held != npos)
            return held;
        if ((m_entries.size() + 1) * 2 > m_slots.size())
            Grow();
        const QStringView sizeText = sizeNumber ? QStringView() : size;
        const char16_t* text = Keep({key, modify, sizeText});
        m_entries.push_back({text, quint32(key.size()), quint32(modify.size()), quint32(sizeText.size()),
                             sizeNumber.value_or(0), sizeNumber.has_value(), false});
        Place(h, m_entries.size() - 1);
        return m_entries.size() - 1;
    }
    // The place of the key folder + name (+ '/' for a folder), or npos.
    size_t Find(QStringView folder, QStringView name, bool directory) const
    {
        quint64 h = Hash(Hash(kSeed, folder), name);
        if (directory)
            h = Hash(h, u"/");
        return Find(h, folder, name, directory);
    }
    QStringView Key(size_t at) const { return QStringView(m_entries[at].text, m_entries[at].keySize); }
    QStringView Modify(size_t at) const
    {
        const Entry& e = m_entries[at];
        return QStringView(e.text + e.keySize, e.modifySize);
    }
    // True when the key's record gives the size `size` (its text is that number's).
    bool SizeIs(size_t at, quint64 size) const
    {
        const Entry& e = m_entries[at];
        if (e.sizeIsNumber)
            return e.sizeNumber >= 0 && quint64(e.sizeNumber) == size;
        return isNumberText(QStringView(e.text + e.keySize + e.modifySize, e.sizeSize), size);
    }
    // Whether the whole-tree walk met the key.
    bool Walked(size_t at) const { return m_entries[at].walked; }
    void SetWalked(size_t at) { m_entries[at].walked = true; }
    // A record's name and modify date, its own or its key's.
    QStringView NameOf(const NodeRecord& record) const
    {
        return record.hasOwn ? QStringView(record.own, record.nameSize) : Key(record.indexed);
    }
    QStringView ModifyOf(const NodeRecord& record) const
    {
        return record.hasOwn ? QStringView(record.own + record.nameSize, record.modifySize) : Modify(record.indexed);
    }

    // Keeps the texts one after the other beside the index's own; their copy.
    const char16_t* Keep(std::initializer_list<QStringView> texts)
    {
        size_t size = 0;
        for (const QStringView text : texts)
            size += size_t(text.size());
        if (size > m_free) {
            const size_t block = std::max(kBlock, size);
            m_blocks.push_back(std::make_unique_for_overwrite<char16_t[]>(block));
            m_next = m_blocks.back().get();
            m_free = block;
        }
        char16_t* const start = m_next;
        for (const QStringView text : texts)
            m_next = std::copy(text.utf16(), text.utf16() + text.size(), m_next);
        m_free -= size;
        return start;
    }

private:
    struct Entry {
        const char16_t* text; // key, modify date and (where not a number) size, one after the other
        quint32 keySize;
        quint32 modifySize;
        quint32 sizeSize;
        qint64 sizeNumber;
        bool sizeIsNumber;
        bool walked;
    };
    static constexpr quint64 kSeed = 14695981039346656037ULL;
    static constexpr size_t kBlock = size_t(1) << 15; // characters
    // FNV-1a over the UTF-16 units: a key hashes the same in pieces as whole.
    static quint64 Hash(quint64 h, QStringView text)
    {
        for (const QChar c : text) {
            h ^= c.unicode();
            h *= 1099511628211ULL;
        }
        return h;
    }
    size_t Find(quint64 h, QStringView folder, QStringView name, bool directory) const
    {
        if (m_slots.empty())
            return npos;
        const size_t size = folder.size() + name.size() + (directory ? 1 : 0);
        for (size_t i = h & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            const auto& [hash, place] = m_slots[i];
            if (place == 0)
                return npos;
            if (hash != h)
                continue;
            const QStringView key = Key(place - 1);
            if (size_t(key.size()) == size && key.startsWith(folder) && key.mid(folder.size(), name.size()) == name
                && (!directory || key.back() == u'/'))
                return place - 1;
        }
    }
    void Place(quint64 h, size_t at)
    {
        size_t i = h & (m_slots.size() - 1);
        while (m_slots[i].second != 0)
            i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = {h, at + 1};
    }
    void Grow()
    {
        std::vector<std::pair<quint64, size_t>> old(std::max<size_t>(64, m_slots.size() * 2), {0, 0});
        old.swap(m_slots);
        for (const auto& [hash, place] : old)
            if (place != 0)
                Place(hash, place - 1);
    }

    std::vector<Entry> m_entries;
    std::vector<std::pair<quint64, size_t>> m_slots; // hash, place + 1 (0: empty)
    std::vector<std::unique_ptr<char16_t[]>> m_blocks;
    char16_t* m_next = nullptr;
    size_t m_free = 0;
};

namespace {

// A cache record from a selected row (`Record`: the comparison's own record type).
template <typename Record>
Record recordOf(const CSQLiteRow& row)
{
    return Record(row.value(QStringLiteral("file_name")), row.value(QStringLiteral("content_type")),
                  row.value(QStringLiteral("create_date")), row.value(QStringLiteral("modify_date")),
                  row.value(QStringLiteral("size_in_bytes")));
}

// Adds a visited row's record to `rows` (name -> records), its name's text made
// once for both and the common content types shared rather than copied.
template <typename Rows>
void addRecord(Rows& rows, const CSQLiteSyncCacheRow& row)
{
    const QString name = row.fileName.toString();
    const QStringView type = row.ContentTypeView();
    // The size's text made on the stack where the column holds a number.
    char16_t digits[20]; // a sign and the 19 digits of 2^63
    QString sizeText;
    QStringView size;
    if (const std::optional<qint64> number = row.SizeInBytesNumber()) {
        size = numberText(*number, std::end(digits));
    } else {
        sizeText = row.SizeInBytes();
        size = sizeText;
    }
    rows[name].emplace_back(name,
                            type == CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE ? CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE
                                : type == CTvnFile::TVN_CONTENT_TYPE_DIRECTORY ? CTvnFile::TVN_CONTENT_TYPE_DIRECTORY
                                                                               : type.toString(),
                            row.CreateDateView(), row.modifyDate, size);
}

} // namespace

CTvnSyncPathCompareAction::CacheRecord::CacheRecord(QString name, QString type, QStringView create, QStringView modify,
                                                     QStringView size)
    : fileName(std::move(name))
    , contentType(std::move(type))
    , m_createSize(create.size())
    , m_modifySize(modify.size())
{
    if (const qsizetype total = create.size() + modify.size() + size.size(); total > 0) {
        m_texts = QString(total, Qt::Uninitialized);
        QChar* at = m_texts.data();
        for (const QStringView text : {create, modify, size})
            at = std::copy(text.begin(), text.end(), at);
    }
}

QString CTvnSyncPathCompareAction::Item::contentType() const
{
    return isDirectory ? CTvnFile::TVN_CONTENT_TYPE_DIRECTORY : CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE;
}

CTvnSyncPathCompareAction::CTvnSyncPathCompareAction(CTvnSyncManager* manager, const CTvnNode* node,
                                                     const QString& localRoot, const QString& remoteRoot,
                                                     const QString& localPath, const QString& remotePath,
                                                     const QDateTime* modifyTime, int depth, bool force)
    : CTvnSyncProgressAction(QString(), node, localRoot, remoteRoot, localPath, remotePath)
    , m_manager(manager)
    , m_depth(depth)
    , m_force(force)
{
    m_type = TVN_SA_TYPE_COMPARE;
    m_syncManager = manager;
    m_contentType = CTvnFile::TVN_CONTENT_TYPE_DIRECTORY;
    SetModifyTime(modifyTime);
    SetDisplayText(CoreStrings::text(2068).replace(QLatin1String("%s"), Relative(m_remotePath, m_remoteRoot)));
}

CTvnSyncPathCompareAction::~CTvnSyncPathCompareAction() = default;

void CTvnSyncPathCompareAction::Queue(CTvnSyncAction* step, int cache, bool holds)
{
    m_queued += holds ? 1 : 0;
    if (step->GetSyncActionType() == TVN_SA_TYPE_DOWNLOAD || step->GetSyncActionType() == TVN_SA_TYPE_UPLOAD) {
        // The partials this step's download may resume are not left-overs.
        const QString staged = SyncLocal::StagedPathFor(step->GetLocalPath());
        m_expectedPartials << QFileInfo(staged).fileName()
                           << QFileInfo(CTvnFileTransferInterface::PartialPathFor(staged)).fileName();
    }
    step->SetCacheAction(cache);
    if (m_manager)
        m_manager->RegisterSyncAction(step);
    else
        delete step;
}

void CTvnSyncPathCompareAction::Mark(const QString& key, bool directory)
{
    // One mark per name: an item left alone is marked again at every sync.
    const QString type = directory ? CTvnFile::TVN_CONTENT_TYPE_DIRECTORY : CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE;
    if (m_view.marks && key.startsWith(m_view.folder)) {
        if (m_view.marked.insert(key).second)
            m_view.pending.emplace_back(key, type);
        return;
    }
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    if (db && db->SelectUnFinishSyncRecord(rows, key, Title()))
        for (const CSQLiteRow& row : rows)
            if (row.value(QStringLiteral("file_name")) == key)
                return;
    RunAddNeedSynFileRecord(key, type);
}

bool CTvnSyncPathCompareAction::CacheView::Covers(const QString& key) const
{
    if (!records || !key.startsWith(folder))
        return false;
    const qsizetype slash = key.indexOf(QLatin1Char('/'), folder.size());
    return slash < 0 || slash == key.size() - 1;
}

bool CTvnSyncPathCompareAction::SelectRecords(const QString& key, CacheRecords& rows)
{
    if (m_view.Covers(key) && m_view.stale.count(key) == 0) {
        if (auto it = m_view.rows.find(key); it != m_view.rows.end()) {
            if (rows.isEmpty())
                rows = it->second; // shared, not copied
            else
                rows.append(it->second);
        }
        return true;
    }
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows read;
    if (!db || !db->SelectSyncCacheRecord(read, key, Title()))
        return false;
    for (const CSQLiteRow& row : read)
        rows.append(recordOf<CacheRecord>(row));
    return true;
}

void CTvnSyncPathCompareAction::RecordWritten(const QString& key)
{
    if (m_view.Covers(key))
        m_view.stale.insert(key);
}

void CTvnSyncPathCompareAction::RecordDeleted(const QString& key, bool withFolder)
{
    for (auto it = m_view.rows.lower_bound(key); it != m_view.rows.end() && it->first.startsWith(key); ++it) {
        if (it->first == key || withFolder) {
            it->second.clear();
            m_view.stale.erase(it->first);
        }
    }
    if (m_view.Covers(key) && m_view.rows.count(key) == 0)
        m_view.rows[key];
}

CTvnSyncMarks* CTvnSyncPathCompareAction::Batch() const
{
    return m_manager ? m_manager->BatchMarks() : nullptr;
}

bool CTvnSyncPathCompareAction::IsMarkedBelow(const QString& prefix)
{
    if (!m_view.marks || !prefix.startsWith(m_view.folder)) {
        CTvnSyncMarks* batch = Batch();
        CSQLiteCom* db = CSQLiteCom::GetInstance();
        CSQLiteRows rows;
        if (!batch || !db || !db->SelectUnFinishSyncRecord(rows, prefix, Title()))
            return IsSyncFileUnFinished(prefix);
        std::set<QString> marked;
        for (const CSQLiteRow& row : rows)
            marked.insert(row.value(QStringLiteral("file_name")));
        batch->Merge(prefix, marked);
        return !marked.empty();
    }
    const auto it = m_view.marked.lower_bound(prefix);
    return it != m_view.marked.end() && it->startsWith(prefix);
}

void CTvnSyncPathCompareAction::Unmark(const QString& key)
{
    // Most items in step carry no mark: nothing to delete, no write.
    if (m_view.marks && key.startsWith(m_view.folder)) {
        if (m_view.marked.count(key) == 0)
            return;
        const auto it = std::find_if(m_view.pending.begin(), m_view.pending.end(),
                                     [&](const auto& mark) { return mark.first == key; });
        if (it != m_view.pending.end() && key != m_remoteRoot) {
            m_view.pending.erase(it); // never written
            m_view.marked.erase(key);
            return;
        }
    }
    if (key == m_remoteRoot)
        return;
    if (CTvnSyncMarks* batch = Batch()) {
        batch->Remove(key);
        m_view.marked.erase(key);
    } else if (RunDeleteFinishSyncFileRecord(key) == TVN_SA_SUCCESS) {
        m_view.marked.erase(key);
    }
}

bool CTvnSyncPathCompareAction::WritePendingMarks()
{
    if (m_view.pending.empty())
        return true;
    if (CTvnSyncMarks* batch = Batch()) {
        for (const auto& [key, type] : m_view.pending)
            batch->Add(key, type);
        m_view.pending.clear();
        return true;
    }
    // One transaction for all: one write to the disk instead of one per mark.
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    const bool together = db && db->TransactionBegin();
    bool written = true;
    for (const auto& [key, type] : m_view.pending)
        written = RunAddNeedSynFileRecord(key, type) == TVN_SA_SUCCESS && written;
    if (together)
        written = db->TransactionCommit() && written;
    m_view.pending.clear();
    return written;
}

bool CTvnSyncPathCompareAction::DropSupersededRecords()
{
    if (m_superseded.empty())
        return true;
    // The marks first: a sync ended between the two (a kill) leaves the mark, and the
    // mark brings the item to a later comparison, which finds it without a record.
    CTvnSyncMarks* batch = Batch();
    if (!WritePendingMarks() || (batch && !batch->Flush())) {
        CFWLog::Log(CFWLog::ERROR, kName + QStringLiteral("the marks of \"%1\" could not be written; nothing of it is synchronized now.").arg(m_remotePath));
        m_superseded.clear();
        return false;
    }
    for (const auto& [key, directory] : std::exchange(m_superseded, {}))
        DeleteRecords(key, directory);
    return true;
}

bool CTvnSyncPathCompareAction::IsSettledAt(const Item& folder)
{
    CacheRecords rows;
    return !folder.modifyText.isEmpty() && SelectRecords(folder.key, rows) && rows.size() == 1
           && rows.constFirst().modifyDate() == folder.modifyText;
}

void CTvnSyncPathCompareAction::Compare(const QString& key, const std::optional<qint64>& modify, bool holds)
{
    if (m_depth == 0)
        return;
    const StepTime time(modify);
    Queue(new CTvnSyncPathCompareAction(m_manager, m_node.get(), m_localRoot, m_remoteRoot, QString(), key,
                                        time.get(), m_depth > 0 ? m_depth - 1 : m_depth, m_force),
          TVN_SA_CACHE_NONE, holds);
}

void CTvnSyncPathCompareAction::ReportLongPath(const QString& key)
{
    CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("path too long, skipped: \"%1\"").arg(key));
    if (m_manager)
        m_manager->ReportMessage(CoreStrings::text(2501));
}

int CTvnSyncPathCompareAction::RunMainAction()
{
    return FinishMainAction(RunTransfer());
}

int CTvnSyncPathCompareAction::RunTransfer()
{
    CFWLog::Log(CFWLog::DEBUG, kName + QStringLiteral("invoked..."));
    m_requests.reset();
    if (!m_remotePath.endsWith(QLatin1Char('/')))
        return TVN_SA_SUCCESS;
    m_way = OpenWay::GoOn;
    // Never walked into: a link (or no folder at all) where the local twin belongs,
    // nor a folder the system refuses (left over, or the batch ends).
    if (!Opened(OpenInRoot(m_localPath), kName))
        return ResultOf(m_way);

    // A folder compared without the time a listing of its parent gave (one made or
    // kept by a step) has it asked for first: a time read after the listing could
    // be that of a change the listing does not show.
    Requests requests;
    requests.listedTime = m_modifyTime;
    if (!requests.listedTime && m_remotePath != m_remoteRoot) {
        platform::LocalFailure failure;
        requests.listedTime = RemoteFolderTime(m_remotePath, &failure);
        if (failure)
            return ResultOf(WayAfterRequestFailed(failure, m_localPath, kName)); // this computer's own trouble
    }
    const std::unique_ptr<ITvnSyncLister> lister = ITvnSyncLister::Create();
    const int s = lister->ListAt(m_remotePath, m_node.get(), requests.listing, requests.listed);
    if (const platform::LocalFailure& local = lister->LastLocalFailure())
        return ResultOf(WayAfterRequestFailed(local, m_localPath, kName)); // this computer's own trouble
    if (s != 200 && s != 207)
        return s == 401 ? TVN_SA_FAILURE : TVN_SA_SUCCESS;
    m_requests = std::move(requests);
    return TVN_SA_SUCCESS;
}

int CTvnSyncPathCompareAction::FinishMainAction(int r)
{
    // Nothing listed: nothing to decide (the transfer's result says how it ended).
    if (r != TVN_SA_SUCCESS || !m_requests)
        return r;
    const Requests requests = std::move(*m_requests);
    m_requests.reset();
    const std::vector<CTvnFile>& listing = requests.listing;
    const ITvnSyncLister::Moment& listed = requests.listed;
    const std::optional<QDateTime>& listedTime = requests.listedTime;
    StartIndefinite();
    struct IndefiniteEnd {
        CTvnSyncPathCompareAction* self;
        ~IndefiniteEnd()
        {
            self->WritePendingMarks();
            self->m_view = CacheView{};
            self->StopIndefinite();
        }
    } indefiniteEnd{this};
    m_times = SyncLocal::LocalTimes();
    m_listed.reset();
    m_queued = 0;
    m_allGoneLocally = false;
    m_rootLost = false;
    m_partials.clear();
    m_unread.clear();
    m_expectedPartials.clear();
    m_notSynced.clear();
    m_superseded.clear();

    // The remote list, keyed; the listing must hold the folder itself, or it is
    // not a whole listing and nothing may be decided on it.
    std::vector<Item> remote;
    remote.reserve(listing.size());
    bool ownRecord = false;
    std::optional<qint64> ownTime;
    {
        for (const CTvnFile& entry : listing) {
            const CTvnFile* file = &entry;
            // The record's href is decoded already: a name holding "%41" is that name.
            QString key = file->getHref();
            if (file->getIsDirectory() && !key.endsWith(QLatin1Char('/')))
                key += QLatin1Char('/');
            if (key == m_remotePath) {
                ownRecord = true;
                if (const QDateTime* t = file->getModifyTime(); t && t->isValid())
                    ownTime = t->toSecsSinceEpoch();
                continue;
            }
            QStringView name = QStringView(key).mid(m_remotePath.size());
            if (name.endsWith(u'/'))
                name.chop(1);
            if (!key.startsWith(m_remotePath) || !SyncLocal::IsSafeName(name)) {
                CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("remote entry with an unusable name skipped: \"%1\"").arg(name.toString().toHtmlEscaped()));
                continue;
            }
            if (SyncLocal::IsIgnoredName(name))
                continue;
            Item item;
            item.key = key;
            item.isDirectory = file->getIsDirectory();
            if (const QDateTime* t = file->getModifyTime(); t && t->isValid()) {
                item.modify = t->toSecsSinceEpoch();
                item.modifyText = m_times.Text(*item.modify);
            }
            item.createText = file->getCreateTimeStr();
            item.size = item.isDirectory ? 0 : file->getContentLen();
            remote.push_back(std::move(item));
        }
    }
    if (!ownRecord) {
        CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("the listing of \"%1\" is not whole; the folder is left alone.").arg(m_remotePath));
        return TVN_SA_SUCCESS;
    }
    // The Disk, server-API and Theater listings give the folder's own entry no time:
    // the time its parent's listing gave (read before this listing, so never that of
    // a later change) settles it then, or it would be compared at every sync.
    if (!ownTime && listedTime)
        ownTime = listedTime->toSecsSinceEpoch();

    // The folder's marks and records, each in one query (per-item reads where one
    // of them cannot be had).
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    m_view = CacheView{};
    m_view.folder = m_remotePath;
    if (CSQLiteRows rows; db && db->SelectUnFinishSyncRecord(rows, m_remotePath, Title())) {
        m_view.marks = true;
        for (const CSQLiteRow& row : rows)
            m_view.marked.insert(row.value(QStringLiteral("file_name")));
        if (CTvnSyncMarks* batch = Batch())
            batch->Merge(m_remotePath, m_view.marked);
    }

    // The walk reads the folder's records with its own (the view's are among them).
    if (m_checkWholeTree)
        CheckWholeTree();
    else if (!IsMarkedBelow(m_remotePath))
        CheckLocalFileChanged(m_localPath);
    // (A root lost meanwhile hides nothing that is gone: the batch ends.)
    if (m_rootLost)
        return TVN_SA_SUCCESS;
    if (m_way != OpenWay::GoOn)
        return ResultOf(m_way);
    if (!MayEmptyRemoteTree(remote))
        return TVN_SA_SUCCESS;

    if (std::map<QString, CacheRecords> rows; !m_view.records && db
        && db->VisitSyncCacheRecordChildren(m_remotePath, Title(), [&](const CSQLiteSyncCacheRow& row) {
               addRecord(rows, row);
           })) {
        m_view.records = true;
        m_view.rows = std::move(rows);
    }

    sortByTime(remote);
    auto localList = ListLocalDir(m_localPath);
    m_listed.reset();
    if (!localList)
        return ResultOf(m_way);
    std::vector<Item>& local = *localList;
    sortByTime(local);

    if (remote.empty() && db) {
        WritePendingMarks();
        if (CTvnSyncMarks* batch = Batch()) {
            batch->RemoveBelow(m_remotePath);
            m_view.marked.clear();
        } else if (db->DeleteFinishSyncRecordFolder(m_remotePath, Title())) {
            m_view.marked.clear();
        } else {
            m_view.marks = false;
        }
    }

    // Twins are found by name, whatever their kinds (a file here, a folder there).
    auto bare = [](const QString& key) {
        return key.endsWith(QLatin1Char('/')) ? QStringView(key).chopped(1) : QStringView(key);
    };
    auto sameName = [&bare](const QString& a, const QString& b, Qt::CaseSensitivity cs) {
        return cs == Qt::CaseSensitive ? bare(a) == bare(b) : equalIgnoringCase(bare(a), bare(b));
    };
    // Local entries by name (names in one folder are unique); an entry taken by its
    // twin or left alone is no longer alive.
    std::vector<bool> alive(local.size(), true);
    QHash<QStringView, size_t> localByName; // views of the keys in `local`, which stays as it is
    localByName.reserve(qsizetype(local.size()));
    for (size_t i = 0; i < local.size(); ++i)
        localByName.insert(bare(local[i].key), i);
    auto findIndex = [&](const QString& key) -> std::optional<size_t> {
        const auto it = localByName.constFind(bare(key));
        if (it == localByName.constEnd() || !alive[*it])
            return std::nullopt;
        return *it;
    };
    auto takeLocal = [&](const QString& key) {
        if (const auto i = findIndex(key))
            alive[*i] = false;
    };
    auto findLocal = [&](const QString& key) -> const Item* {
        const auto i = findIndex(key);
        return i ? &local[*i] : nullptr;
    };
    // Told to the user with the local path (`id` names it with "%s"), once.
    auto tellOnce = [&](int id, const QString& key) {
        if (m_manager)
            m_manager->ReportMessageOnce(CoreStrings::text(id).replace(
                QLatin1String("%s"), m_localRoot + bare(key).mid(m_remoteRoot.size()).toString()));
    };

    for (const Item& x : remote) {
        const QString& k = x.key;
        if (k.size() > MAX_HREF_LENGTH) {
            ReportLongPath(k);
            continue;
        }
        if (const Item* twin = findLocal(k)) {
            const Item& y = *twin; // `local` stays as it is
            if (x.isDirectory && y.isDirectory) {
                AssertCacheRecordForFileExists(x);
                // Changed online since it was last settled, whatever time the local
                // folder has now (a change on each side can leave the two times equal).
                // A local time alone that differs is looked at without holding this
                // folder's settle: a folder whose time this computer cannot set keeps
                // none above it unsettled (a change here is marked by the walk).
                const bool changed = !IsSettledAt(x) || IsMarkedBelow(k) || m_force;
                if (changed || x.modify != y.modify)
                    Compare(k, x.modify, changed);
                takeLocal(k);
            } else if (!x.isDirectory && !y.isDirectory) {
                if (!x.modify || !y.modify) {
                    // The local item stays: without a record it is uploaded below.
                    AssertCacheRecordForFileNotExists(x);
                    continue;
                }
                takeLocal(k);
                CacheRecords rows;
                if (!SelectRecords(k, rows) || rows.size() >= 2)
                    continue; // nothing is decided on a record that cannot be read
                const CacheRecord* record = rows.isEmpty() ? nullptr : &rows.constFirst();
                auto agreed = [record](const Item& item) {
                    return record && sameAsRecord(record->modifyDate(), record->sizeInBytes(), item);
                };
                const bool remoteChanged = !agreed(x);
                const bool localChanged = !agreed(y);
                auto download = [&] {
                    Queue(new CTvnSyncActionDownload(m_node.get(), m_localRoot, m_remoteRoot, QString(), k,
                                                     StepTime(x.modify).get(), x.size),
                          TVN_SA_CACHE_UPDATE);
                    Mark(k, false);
                };
                auto upload = [&](bool keepRemote) {
                    auto* step = new CTvnSyncActionUpload(m_node.get(), m_localRoot, m_remoteRoot, QString(), k,
                                                          StepTime(y.modify).get(), y.size);
                    if (keepRemote)
                        step->SetKeepRemoteAsConflictCopy(StepTime(x.modify).get());
                    Queue(step, TVN_SA_CACHE_UPDATE);
                    Mark(k, false);
                };
                if (*x.modify == *y.modify && x.size == y.size) {
                    // In step: the record says so from now on.
                    if (remoteChanged) {
                        if (record)
                            DeleteRecords(k, false);
                        AssertCacheRecordForFileExists(x);
                    }
                    Unmark(k); // nothing left to do
                } else if (localChanged && !remoteChanged) {
                    upload(false); // whatever its time: only this side changed
                } else if (remoteChanged && !localChanged) {
                    download();
                } else if (*x.modify > *y.modify) {
                    download(); // the local content is kept as its conflict copy
                } else if (*y.modify > *x.modify) {
                    upload(true); // the remote content is kept as the conflict copy
                } else {
                    // Both changed in one second (or both new): neither is later, so
                    // both are kept, the local content as the conflict copy.
                    CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("FILE SIZE CONFLICT!"));
                    CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("local file size = %1 B").arg(y.size));
                    CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("remote file size = %1 B").arg(x.size));
                    download();
                }
            } else {
                AssertCacheRecordForFileNotExists(x);
                CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("CONTENT TYPE CONFLICT!"));
                CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("local file content type = %1").arg(y.contentType()));
                CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("remote file content type = %1").arg(x.contentType()));
                // Left different on the two sides, so the user hears of it (once).
                tellOnce(2511, k);
                takeLocal(k);
            }
            continue;
        }
        // Twins that differ only by case: left alone on both sides.
        bool caseTwin = false;
        for (size_t i = 0; i < local.size(); ++i) {
            if (alive[i] && sameName(local[i].key, k, Qt::CaseInsensitive)) {
                caseTwin = true;
                alive[i] = false;
            }
        }
        if (caseTwin) {
            AssertCacheRecordForFileNotExists(x);
            continue;
        }
        const bool remoteCaseTwin = std::any_of(remote.begin(), remote.end(), [&](const Item& other) {
            return !sameName(other.key, k, Qt::CaseSensitive) && sameName(other.key, k, Qt::CaseInsensitive);
        });
        if (remoteCaseTwin) {
            AssertCacheRecordForFileNotExists(x);
            continue;
        }
        const int deleted = IsLocalDeletedNotRemoteCreated(x);
        if (deleted == 1 && m_notSynced.contains(bare(k).toString())) {
            // A link put in the place of an item both sides had (the item moved to
            // another disk, say) deletes nothing: the item and its record stay, the
            // link is never sent. Once the item changes online its record no longer
            // holds, and the link is in the way of a new item (the rows below).
            CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("a link stands in the place of \"%1\": kept on both sides").arg(k));
            tellOnce(x.isDirectory ? 2510 : 2512, k);
        } else if (deleted == 1 && m_manager && m_manager->IsDeleteRefused(k)) {
            // (Refused in this batch already, told once: the next sync tries again.)
            CFWLog::Log(CFWLog::INFO, kName + QStringLiteral("the delete of \"%1\" was refused in this sync; left for the next.").arg(k));
        } else if (deleted == 1) {
            Queue(new CTvnSynvActionDeleteRemote(m_node.get(), m_localRoot, m_remoteRoot, QString(), k, x.contentType()),
                  TVN_SA_CACHE_DELETE);
            Mark(k, true);
        } else if (deleted == 0 && !x.isDirectory) {
            Mark(k, false);
            Queue(new CTvnSyncActionDownload(m_node.get(), m_localRoot, m_remoteRoot, QString(), k,
                                             StepTime(x.modify).get(), x.size),
                  TVN_SA_CACHE_INSERT);
        } else if (deleted == 0) {
            Mark(k, true);
            Queue(new CTvnSyncActionCreateLocal(m_node.get(), m_localRoot, m_remoteRoot, QString(), k,
                                                StepTime(x.modify).get()),
                  TVN_SA_CACHE_INSERT);
            Compare(k, x.modify); // the time it was listed with settles it
        }
    }

    std::vector<Item> left;
    for (size_t i = 0; i < local.size(); ++i)
        if (alive[i])
            left.push_back(local[i]);
    for (const Item& y : left) {
        const QString& k = y.key;
        if (k.size() > MAX_HREF_LENGTH) {
            ReportLongPath(k);
            continue;
        }
        const int created = IsLocalCreatedNotRemoteDeleted(y);
        if (created == 0) {
            Queue(new CTvnSynvActionDeleteLocal(m_node.get(), m_localRoot, m_remoteRoot, QString(), k, y.contentType()),
                  TVN_SA_CACHE_DELETE);
            Mark(k, true);
        } else if (created == 1 && !y.isDirectory) {
            Queue(new CTvnSyncActionUpload(m_node.get(), m_localRoot, m_remoteRoot, QString(), k,
                                           StepTime(y.modify).get(), y.size),
                  TVN_SA_CACHE_INSERT);
            Mark(k, false);
        } else if (created == 1) {
            Queue(new CTvnSyncActionCreateRemote(m_node.get(), m_localRoot, m_remoteRoot, QString(), k, false),
                  TVN_SA_CACHE_INSERT);
            Mark(k, true);
            if (IsNameTaken(k)) // else the step reports it, and nothing below it is sent
                Compare(k, std::nullopt);
        }
    }

    AssertZombieCacheRecordsNotExist(left, remote);
    RemoveLeftoverPartials();
    if (!DropSupersededRecords())
        return TVN_SA_FAILURE;
    // A time in the second of the listing (or not seen again later) proves nothing:
    // the folder is compared again at the next sync, whatever this one queued.
    const bool certain = ownTime && IsCertain(*ownTime, listed);
    if (ownTime && !certain) {
        CFWLog::Log(CFWLog::INFO, kName + QStringLiteral("the time of \"%1\" is not certainly older than its listing; compared again at the next sync.").arg(m_remotePath));
        if (m_remotePath != m_remoteRoot)
            Mark(m_remotePath, true);
    } else if (m_queued == 0) {
        Settle(ownTime);
    }
    return ResultOf(m_way);
}

bool CTvnSyncPathCompareAction::IsCertain(qint64 time, const ITvnSyncLister::Moment& listed)
{
    SyncListedTimes once; // (without a manager nothing is remembered for a later listing)
    return (m_manager ? m_manager->ListedTimes() : once).IsCertain(Title() + QLatin1Char('\n') + m_remotePath, time, listed);
}

bool CTvnSyncPathCompareAction::IsBelowUnread(const QString& name) const
{
    return std::any_of(m_unread.cbegin(), m_unread.cend(),
                       [&name](const QString& folder) { return SyncLocal::IsStrictlyBelow(name, folder); });
}

bool CTvnSyncPathCompareAction::KeepWay(OpenWay way)
{
    if (way == OpenWay::Failed || (way != OpenWay::GoOn && m_way == OpenWay::GoOn))
        m_way = way;
    return way == OpenWay::GoOn;
}

bool CTvnSyncPathCompareAction::Opened(const SyncLocal::SyncFolder& folder, const QString& caller)
{
    return KeepWay(WayAfterOpen(folder, caller));
}

bool CTvnSyncPathCompareAction::MayEmptyRemoteTree(const std::vector<Item>& remote)
{
    if (!m_allGoneLocally || remote.empty() || m_remotePath != m_remoteRoot || !m_manager)
        return true;
    // (A local sync folder emptied by mistake would otherwise empty the remote one.)
    if (m_manager->Ask(CoreStrings::text(2110).replace(QLatin1String("%s"), QDir::cleanPath(m_localRoot))))
        return true;
    CFWLog::Log(CFWLog::WARNING, kName + QStringLiteral("nothing the last sync left in \"%1\" is there: the remote side is kept and downloaded again.").arg(m_localRoot));
    // Without records every remote item counts as new there: the comparison queued
    // now downloads it.
    if (m_manager->DeleteSyncRootCache(m_node.get()))
        Compare(m_remotePath, std::nullopt);
    return false;
}

void CTvnSyncPathCompareAction::Settle(const std::optional<qint64>& ownTime)
{
    if (ownTime) {
        CSQLiteCom* db = CSQLiteCom::GetInstance();
        const SyncLocal::SyncFolder folder = OpenInRoot(m_localPath);
        if (!Opened(folder, kName))
            return; // left over: its mark stays
        // A time the system refuses to set is told once; the record alone settles the
        // folder then (its parent does not wait on its local time, see Compare).
        if (!SyncLocal::SetModifyTimeOf(folder.fd.get(), *ownTime)
            && !KeepWay(WayAfterTimeNotSet(errno, m_localPath, kName)))
            return; // the machine's failure: the batch ends, the mark stays
        if (db && m_remotePath != m_remoteRoot)
            db->UpdateSyncCacheRecordModifyTime(SyncLocal::LocalTimeText(*ownTime), m_remotePath, Title());
    }
    Unmark(m_remotePath);
}

void CTvnSyncPathCompareAction::RemoveLeftoverPartials()
{
    const QStringList partials = std::exchange(m_partials, {});
    if (partials.isEmpty())
        return;
    const SyncLocal::SyncFolder folder = OpenInRoot(m_localPath);
    if (!Opened(folder, kName))
        return;
    for (const QString& name : partials) {
        if (m_expectedPartials.contains(name))
            continue;
        if (SyncLocal::RemoveUnlockedPartial(folder.fd.get(), QFile::encodeName(name)))
            CFWLog::Log(CFWLog::INFO, kName + QStringLiteral("left-over partial download removed: \"%1\"").arg(m_localPath + name));
    }
}

std::optional<std::vector<CTvnSyncPathCompareAction::Item>> CTvnSyncPathCompareAction::ListLocalDir(const QString& localFolder)
{
    // The folder as it is now, opened from the sync root without following a link:
    // a link put in its place meanwhile is left alone, never read through.
    const QString caller = QStringLiteral("CTvnSyncPathCompareAction::ListLocalDir(): ");
    const SyncLocal::SyncFolder folder = OpenInRoot(localFolder);
    if (!Opened(folder, caller))
        return std::nullopt;
    const SyncLocal::Stat self = SyncLocal::StatOf(folder.fd.get());
    // The folder's entries as the walk just read them (the very folder), else read now.
    Listed listed;
    std::optional<SyncLocal::FolderListings::Listing> walked;
    if (SyncLocal::FolderListings* store = m_manager ? m_manager->BatchListings() : nullptr)
        walked = store->Take(localFolder, self);
    if (m_listed && m_listed->folder == localFolder && SyncLocal::IsSameItem(m_listed->self, self)) {
        listed = std::move(*m_listed);
        m_listed.reset();
    } else if (walked) {
        listed.entries = std::move(walked->entries);
        listed.partials = std::move(walked->partials);
    } else {
        DIR* dir = platform::OpenListing(folder.fd.get());
        if (!dir) {
            KeepWay(WayAfterFileOpen(errno, localFolder, caller));
            return std::nullopt;
        }
        listed.error = readFolder(dir, localFolder, &listed.partials, [&listed](QStringView name, const SyncLocal::Stat& st) {
            listed.entries.Add(name, st);
        });
        ::closedir(dir);
    }
    // Nothing is decided on a listing cut short: the folder is left over, or the batch ends.
    if (listed.error) {
        KeepWay(WayAfterFileOpen(listed.error, localFolder, caller));
        return std::nullopt;
    }
    // Read whole: a later trouble with the folder is news again.
    if (m_manager)
        m_manager->ForgetTold(localFolder);
    if (localFolder == m_localPath)
        m_partials = listed.partials;
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    std::vector<Item> items;
    items.reserve(listed.entries.Size());
    for (size_t i = 0; i < listed.entries.Size(); ++i) {
        const QStringView name = listed.entries.Name(i);
        const SyncLocal::Stat& st = listed.entries.StatOf(i);
        // Only regular files: a link, device or socket is never synchronised.
        if (!st.isDirectory && !st.isRegular) {
            if (localFolder == m_localPath)
                m_notSynced.insert(joined(m_remotePath, name, false));
            continue;
        }
        Item item;
        item.isDirectory = st.isDirectory;
        item.key = joined(m_remotePath, name, st.isDirectory);
        item.size = st.size;
        item.modify = st.mtime;
        item.modifyText = m_times.Text(st.mtime);
        // A file copied in with its old time (written before it was born here) over
        // a synchronised one counts as changed now. Files the sync wrote carry
        // exactly their record's time and are left alone.
        if (!st.isDirectory && st.id.birth && st.mtime < st.id.birth->seconds && db) {
            CacheRecords rows;
            if (SelectRecords(item.key, rows) && rows.size() == 1 && rows.constFirst().modifyDate() != item.modifyText) {
                const QString path = joined(localFolder, name, false);
                const qint64 now = platform::Clock::instance().now().toSecsSinceEpoch();
                if (SyncLocal::SetModifyTimeAt(folder.fd.get(), QFile::encodeName(name.toString()).constData(), now)) {
                    item.modify = now;
                    item.modifyText = m_times.Text(now);
                } else {
                    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncPathCompareAction::ListLocalDir(): utimensat() failed with arg: \"%1\"").arg(path));
                }
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

bool CTvnSyncPathCompareAction::ReadRecords(const QString& prefix, RecordIndex& times, std::vector<NodeRecord>* all,
                                            std::optional<std::map<QString, CacheRecords>>& view) const
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return false;
    // Names are matched as stored, as the database's own selections match them.
    const QString storedPrefix = Utils::UrlEncode(prefix);
    const QString storedFolder = Utils::UrlEncode(m_remotePath);
    const bool viewed = prefix == m_remotePath;
    RecordIndex found;
    std::map<QString, CacheRecords> children;
    std::vector<NodeRecord> records;
    auto each = [&](const CSQLiteSyncCacheRow& row) {
        size_t at = RecordIndex::npos;
        bool indexTexts = false; // the index holds this record's own texts
        if (row.storedName.startsWith(storedPrefix)) {
            const std::optional<qint64> sizeNumber = row.SizeInBytesNumber();
            at = found.Insert(row.fileName, row.modifyDate, sizeNumber, sizeNumber ? QString() : row.SizeInBytes(),
                              &indexTexts);
            if (viewed && CSQLiteCom::IsStoredChild(row.storedName, storedFolder))
                addRecord(children, row);
        }
        if (all) {
            NodeRecord& record = records.emplace_back();
            record.rowid = row.rowid;
            record.indexed = at;
            if (!indexTexts) {
                record.hasOwn = true;
                record.own = found.Keep({row.fileName, row.modifyDate});
                record.nameSize = quint32(row.fileName.size());
                record.modifySize = quint32(row.modifyDate.size());
            }
        }
    };
    if (all ? !db->VisitSyncCacheRecords(Title(), each) : !db->VisitSyncCacheRecordsBelow(prefix, Title(), each))
        return false;
    times = std::move(found);
    if (all)
        *all = std::move(records);
    if (viewed)
        view = std::move(children);
    return true;
}

void CTvnSyncPathCompareAction::UseViewRecords(std::optional<std::map<QString, CacheRecords>> rows)
{
    if (!rows)
        return;
    m_view.records = true;
    m_view.rows = std::move(*rows);
    m_view.stale.clear();
}

void CTvnSyncPathCompareAction::CheckLocalFileChanged(const QString& localFolder)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db || !localFolder.startsWith(m_localRoot))
        return;
    // The subtree's records in one query, each key's first modify time kept.
    RecordIndex below;
    std::optional<std::map<QString, CacheRecords>> view;
    if (!ReadRecords(m_remoteRoot + localFolder.mid(m_localRoot.size()), below, nullptr, view)) {
        CheckLocalTree(localFolder, nullptr);
        return;
    }
    UseViewRecords(std::move(view));
    CheckLocalTree(localFolder, &below);
}

void CTvnSyncPathCompareAction::CheckWholeTree()
{
    // Every record of the node in one pass: the walk's times, the view's records and
    // the records the walk does not meet (deleted locally). They are read on a thread
    // of their own while this one reads the local tree; that thread then compares
    // each folder read, in the walk's order, as the walk goes on: the database and
    // the disk are waited for at once.
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    RecordIndex below;
    std::vector<NodeRecord> records;
    bool read = false;
    if (db && m_localPath.startsWith(m_localRoot)) {
        const QString prefix = m_remoteRoot + m_localPath.mid(m_localRoot.size());
        std::mutex mutex;
        std::condition_variable more;
        std::vector<std::unique_ptr<WalkedFolder>> walked; // under the mutex, as is `done`
        bool done = false;
        auto compare = [&] {
            std::optional<std::map<QString, CacheRecords>> view;
            read = ReadRecords(prefix, below, &records, view);
            if (!read)
                return;
            UseViewRecords(std::move(view));
            for (size_t next = 0;; ++next) {
                std::unique_lock lock(mutex);
                more.wait(lock, [&] { return next < walked.size() || done; });
                if (next == walked.size())
                    return;
                WalkedFolder* folder = walked[next].get();
                lock.unlock();
                CheckWalkedFolder(*folder, &below);
            }
        };
        // (Inside a transaction of this thread the reader would wait for its end.)
        std::jthread reader;
        if (!db->OwnsTransaction())
            reader = std::jthread(compare);
        {
            // The walk's end, however it ends, lets the reader finish.
            const auto walkEnd = qScopeGuard([&] {
                {
                    std::lock_guard lock(mutex);
                    done = true;
                }
                more.notify_one();
            });
            auto keep = [&](WalkedFolder&& folder) {
                auto kept = std::make_unique<WalkedFolder>(std::move(folder));
                {
                    std::lock_guard lock(mutex);
                    walked.push_back(std::move(kept));
                }
                more.notify_one();
            };
            if (SyncLocal::SyncFolder top = OpenInRoot(m_localPath); Opened(top, kName))
                ReadTree(std::move(top.fd), m_localPath, nullptr, keep);
        }
        if (reader.joinable())
            reader.join();
        else
            compare();
    }
    // A walk the system cut short tells nothing of what is gone.
    if (m_way != OpenWay::GoOn)
        return;
    if (!read) {
        CheckLocalFileChanged(m_localPath);
        MarkLocallyDeletedRecords();
        return;
    }
    MarkLocallyDeletedRecords(records, below);
}

void CTvnSyncPathCompareAction::CheckLocalTree(const QString& localFolder, RecordIndex* below)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db || !localFolder.startsWith(m_localRoot))
        return;
    std::vector<WalkedFolder> folders;
    if (SyncLocal::SyncFolder top = OpenInRoot(localFolder); Opened(top, kName))
        ReadTree(std::move(top.fd), localFolder, nullptr,
                 [&folders](WalkedFolder&& folder) { folders.push_back(std::move(folder)); });
    for (WalkedFolder& folder : folders)
        CheckWalkedFolder(folder, below);
}

void CTvnSyncPathCompareAction::ReadTree(SyncLocal::Fd fd, const QString& localFolder, const SyncLocal::Stat* own,
                                         const std::function<void(WalkedFolder&&)>& read)
{
    DIR* dir = platform::OpenListing(fd.get());
    if (!dir) {
        if (const OpenWay way = WayAfterFileOpen(errno, localFolder, kName); way == OpenWay::Failed)
            KeepWay(way);
        return;
    }
    WalkedFolder folder;
    folder.own = own ? std::optional(*own) : std::nullopt;
    folder.listed.folder = localFolder;
    folder.listed.self = SyncLocal::StatOf(fd.get());
    std::vector<std::pair<QString, SyncLocal::Stat>> inside;
    Listed& listed = folder.listed;
    listed.error = readFolder(dir, localFolder, &listed.partials, [&](QStringView name, const SyncLocal::Stat& st) {
        listed.entries.Add(name, st);
        if (st.isDirectory)
            inside.emplace_back(joined(localFolder, name, true), st);
    });
    ::closedir(dir);
    if (listed.error) {
        // A folder read in part hides what is gone below it: the walk's own folder
        // ends the comparison; one below is left over, or the walk ends.
        const OpenWay way = WayAfterFileOpen(listed.error, localFolder, kName);
        if (!own || way == OpenWay::Failed) {
            KeepWay(way);
            return;
        }
        m_unread << m_remoteRoot + localFolder.mid(m_localRoot.size());
    } else if (m_manager) {
        m_manager->ForgetTold(localFolder); // (read whole: a later trouble is news again)
    }
    read(std::move(folder));
    for (const auto& [path, st] : inside) {
        // A folder a link replaced since it was listed is not walked into; one the
        // system refuses is left over (nothing below it is read as gone).
        const QByteArray name = QFile::encodeName(QStringView(path).chopped(1).mid(localFolder.size()).toString());
        SyncLocal::SyncFolder below = SyncLocal::OpenFolderAt(fd.get(), name, path.chopped(1));
        const OpenWay way = WayAfterOpen(below, kName, true);
        if (way == OpenWay::GoOn)
            ReadTree(std::move(below.fd), path, &st, read);
        if (way == OpenWay::Failed)
            KeepWay(way);
        if (m_way == OpenWay::Failed)
            return;
    }
}

void CTvnSyncPathCompareAction::CheckWalkedFolder(WalkedFolder& folder, RecordIndex* below)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    const QString& localFolder = folder.listed.folder;
    const QString remoteFolder = m_remoteRoot + localFolder.mid(m_localRoot.size());
    const SyncLocal::FolderEntries& entries = folder.listed.entries;
    for (size_t i = 0; i < entries.Size(); ++i) {
        const QStringView name = entries.Name(i);
        const SyncLocal::Stat& st = entries.StatOf(i);
        auto key = [&] { return joined(remoteFolder, name, st.isDirectory); };
        // The key's first record's modify time, and whether its size is the file's,
        // if it has a record.
        std::optional<QStringView> recorded;
        bool sameSize = false;
        QString recordedText; // where it is read here
        if (below) {
            if (const size_t at = below->Find(remoteFolder, name, st.isDirectory); at != RecordIndex::npos) {
                recorded = below->Modify(at);
                sameSize = below->SizeIs(at, st.size);
                below->SetWalked(at);
            } else if (m_checkWholeTree) {
                m_walked.insert(key());
            }
        } else {
            if (m_checkWholeTree)
                m_walked.insert(key());
            CSQLiteRows rows;
            if (!db || !db->SelectSyncCacheRecord(rows, key(), Title()))
                continue;
            if (!rows.isEmpty()) {
                recordedText = rows.first().value(QStringLiteral("modify_date"));
                recorded = recordedText;
                sameSize = isNumberText(rows.first().value(QStringLiteral("size_in_bytes")), st.size);
            }
        }
        if (st.isDirectory) {
            if (!recorded && m_checkWholeTree)
                Mark(key(), true); // made locally since the last sync
            continue;
        }
        if (!recorded) {
            if (m_checkWholeTree)
                Mark(key(), false);
            continue;
        }
        // Changed since the last agreed state: another time (older ones too, as a
        // restore writes) or another size.
        // (A text of a daylight-saving change's repeated hour names two moments:
        // either one is the recorded one.)
        const auto cached = m_times.Parse(*recorded);
        if ((cached && st.mtime != *cached && m_times.Text(st.mtime) != *recorded) || !sameSize)
            Mark(key(), false);
    }
    // The compared folder's own entries are kept for its listing; in a batch, every
    // other folder's for the comparison that may list it later.
    SyncLocal::FolderListings* store = m_checkWholeTree && folder.own && m_manager ? m_manager->BatchListings() : nullptr;
    if (localFolder == m_localPath)
        m_listed = std::move(folder.listed);
    else if (store && !folder.listed.error)
        store->Put(localFolder, {folder.own->mtime, folder.own->mtimeNsec, folder.listed.self.id.device,
                                 folder.listed.self.id.inode, std::move(folder.listed.entries),
                                 std::move(folder.listed.partials)});
}

bool CTvnSyncPathCompareAction::MarkIfGoneLocally(const QString& name)
{
    // Gone where a level on its way is missing, or its folder, opened from the sync
    // root without following a link, no longer holds it; a link on the way hides
    // nothing that is gone.
    const auto local = SyncLocal::LocalPathFor(m_localRoot, m_remoteRoot, name);
    if (!local)
        return false;
    QByteArray leaf;
    const SyncLocal::SyncFolder folder = OpenParentInRoot(*local, leaf);
    const bool missing = folder.result == SyncLocal::SyncFolder::Result::Missing;
    if (!missing && !folder.opened()) {
        // Not known to be gone: a folder the system refuses hides nothing that is.
        m_rootLost = m_rootLost || folder.rootLost();
        if (const OpenWay way = WayAfterOpen(folder, kName); way == OpenWay::Failed)
            KeepWay(way);
        return false;
    }
    if (!missing) {
        // Only a missing entry is gone; one the system says nothing of is not known
        // to be (the open rule's, as a refused folder).
        if (const SyncLocal::Stat st = SyncLocal::StatAt(folder.fd.get(), leaf.constData()); !st.gone()) {
            if (const OpenWay way = st.exists ? OpenWay::GoOn : WayAfterFileOpen(st.error, *local, kName);
                way == OpenWay::Failed)
                KeepWay(way);
            return false;
        }
    }
    Mark(name, name.endsWith(QLatin1Char('/')));
    return true;
}

// Records below this folder whose local twin is gone: deleted locally since the
// last sync, however deep.
void CTvnSyncPathCompareAction::MarkLocallyDeletedRecords()
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    const QSet<QString> walked = std::exchange(m_walked, {});
    if (!db || !db->SelectAllSyncCacheFileNames(rows, Title()))
        return;
    int below = 0;
    int gone = 0;
    for (const CSQLiteRow& row : rows) {
        const QString name = row.value(QStringLiteral("file_name"));
        if (name == m_localRoot || !SyncLocal::IsStrictlyBelow(name, m_remotePath))
            continue;
        ++below;
        if (walked.contains(name) || IsBelowUnread(name))
            continue; // seen by the walk just before, or not known
        gone += MarkIfGoneLocally(name) ? 1 : 0;
        if (m_rootLost || m_way == OpenWay::Failed)
            return;
    }
    m_allGoneLocally = below > 0 && gone == below;
}

void CTvnSyncPathCompareAction::MarkLocallyDeletedRecords(const std::vector<NodeRecord>& records,
                                                          const RecordIndex& walked)
{
    const QSet<QString> walkedElse = std::exchange(m_walked, {});
    struct Unseen {
        QString name;
        QStringView modify;
        qint64 rowid;
    };
    std::vector<Unseen> unseen;
    bool seen = false;
    for (const NodeRecord& record : records) {
        // Seen by the walk just before: most records, so asked first.
        if (record.indexed != RecordIndex::npos && walked.Walked(record.indexed)) {
            seen = true;
            continue;
        }
        QString name = walked.NameOf(record).toString();
        if (name == m_localRoot || !SyncLocal::IsStrictlyBelow(name, m_remotePath))
            continue;
        if (walkedElse.contains(name) || IsBelowUnread(name)) {
            seen = true;
            continue;
        }
        unseen.push_back({std::move(name), walked.ModifyOf(record), record.rowid});
    }
    // Newest modify time first, as the records are listed.
    std::stable_sort(unseen.begin(), unseen.end(), [](const Unseen& a, const Unseen& b) {
        return a.modify != b.modify ? a.modify > b.modify : a.rowid < b.rowid;
    });
    size_t gone = 0;
    for (const Unseen& record : unseen) {
        gone += MarkIfGoneLocally(record.name) ? 1 : 0;
        if (m_rootLost || m_way == OpenWay::Failed)
            return;
    }
    m_allGoneLocally = !seen && !unseen.empty() && gone == unseen.size();
}

int CTvnSyncPathCompareAction::IsLocalDeletedNotRemoteCreated(const Item& remote)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return -2;
    static const QStringList kTopFolders{QStringLiteral("/Documents/"), QStringLiteral("/Movies/"),
                                         QStringLiteral("/Music/"), QStringLiteral("/Photos/"), QStringLiteral("/Sync/")};
    if (remote.isDirectory && kTopFolders.contains(remote.key)) {
        if (db->DeleteSyncCacheRecordFile(remote.key, Title()))
            RecordDeleted(remote.key, false);
        else
            RecordWritten(remote.key);
        return 0;
    }
    CacheRecords rows;
    if (!SelectRecords(remote.key, rows))
        return -2;
    if (rows.size() >= 2)
        return -1;
    // A record that no longer describes the remote item is dropped: the item counts
    // as new there now (the local side never saw this version).
    if (rows.size() == 1)
        return IsCacheRecordConflict(rows, remote) ? 0 : 1;
    return 0;
}

int CTvnSyncPathCompareAction::IsLocalCreatedNotRemoteDeleted(const Item& local)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return -2;
    CacheRecords rows;
    if (!SelectRecords(local.key, rows))
        return -2;
    if (rows.size() >= 2)
        return -1;
    if (rows.size() == 1)
        return IsCacheRecordConflict(rows, local) ? 1 : 0;
    return 1;
}

bool CTvnSyncPathCompareAction::IsCacheRecordConflict(const CacheRecords& rows, const Item& item)
{
    const CacheRecord& row = rows.constFirst();
    const QString& name = row.fileName;
    const QString& type = row.contentType;
    const QStringView create = row.createDate();
    const QStringView modify = row.modifyDate();
    const QStringView size = row.sizeInBytes();
    const QString itemSize = QString::number(item.size);
    const char* what = nullptr;
    QString cached;
    QString current;
    if (type != item.contentType()) {
        what = "CONTENT TYPE";
        cached = type;
        current = item.contentType();
    } else if (!create.isEmpty() && !item.createText.isEmpty() && create != item.createText) {
        what = "CREATE DATE";
        cached = create.toString();
        current = item.createText;
    } else if (!item.isDirectory && !modify.isEmpty() && !item.modifyText.isEmpty() && modify != item.modifyText) {
        // (A folder's time moves with what is inside it, which is judged item by item.)
        what = "MODIFY DATE";
        cached = modify.toString();
        current = item.modifyText;
    } else if (type != CTvnFile::TVN_CONTENT_TYPE_DIRECTORY && size != itemSize) {
        what = "CONTENT SIZE";
        cached = size.toString();
        current = itemSize;
    }
    if (!what)
        return false;
    // Dropped once the mark of the step that settles the item is in the database.
    m_superseded.emplace_back(item.key, item.isDirectory);
    const QString prefix = QStringLiteral("CTvnSyncPathCompareAction::IsCacheRecordConflict(): ");
    CFWLog::Log(CFWLog::WARNING, prefix + QStringLiteral("%1 CONFLICT for file = %2").arg(QLatin1String(what), name));
    CFWLog::Log(CFWLog::WARNING, prefix + QStringLiteral("cached value = %1").arg(cached));
    CFWLog::Log(CFWLog::WARNING, prefix + QStringLiteral("current value = %1").arg(current));
    return true;
}

void CTvnSyncPathCompareAction::AssertCacheRecordForFileExists(const Item& item)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CacheRecords rows;
    if (!db || !SelectRecords(item.key, rows) || !rows.isEmpty())
        return;
    db->InsertSyncCacheRecord(item.key, item.contentType(), item.isDirectory ? QString() : item.createText,
                              item.isDirectory ? QString() : item.modifyText, item.size, Title());
    RecordWritten(item.key);
}

void CTvnSyncPathCompareAction::AssertCacheRecordForFileNotExists(const Item& item)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return;
    DeleteRecords(item.key, item.isDirectory);
}

void CTvnSyncPathCompareAction::DeleteRecords(const QString& key, bool directory)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db->DeleteSyncCacheRecordFile(key, Title())) {
        RecordWritten(key);
        return;
    }
    const bool folder = directory && db->DeleteSyncCacheRecordFolder(key, Title());
    RecordDeleted(key, folder);
}

void CTvnSyncPathCompareAction::AssertZombieCacheRecordsNotExist(const std::vector<Item>& local,
                                                                 const std::vector<Item>& remote)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return;
    // The records' names, one per record.
    QStringList names;
    CSQLiteRows rows;
    if (m_view.records) {
        for (const auto& [key, same] : m_view.rows)
            if (m_view.stale.count(key) == 0)
                for (const CacheRecord& record : same)
                    names << record.fileName;
        for (const QString& key : m_view.stale)
            if (!db->SelectSyncCacheRecord(rows, key, Title()))
                return;
    } else if (!db->SelectSyncCacheRecordRegexp(rows, m_remotePath, Title())) {
        return;
    }
    for (const CSQLiteRow& row : rows)
        names << row.value(QStringLiteral("file_name"));
    QSet<QString> present;
    present.reserve(qsizetype(local.size() + remote.size()));
    for (const Item& i : local)
        present.insert(i.key);
    for (const Item& i : remote)
        present.insert(i.key);
    for (const QString& n : names) {
        if (n.isEmpty() || equalIgnoringCase(n, m_remotePath))
            continue;
        if (present.contains(n))
            continue;
        DeleteRecords(n, n.endsWith(QLatin1Char('/')));
    }
}
