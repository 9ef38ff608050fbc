/*
 * Queues mark changes in call order and hands them to the database as one list under the current
 * title. Public methods lock the mutex themselves, and a full queue is written from inside the
 * call that filled it.
 */
#include "core/actions/TvnSyncMarks.h"

#include "core/foundation/FWLog.h"

void CTvnSyncMarks::SetTitle(const QString& title)
{
    std::lock_guard lock(m_mutex);
    // Held changes carry no title of their own, so they must go out under the old one first.
    if (title != m_title)
        FlushLocked();
    m_title = title;
}

void CTvnSyncMarks::Add(const QString& path, const QString& contentType)
{
    std::lock_guard lock(m_mutex);
    m_changes.push_back({CSQLiteCom::NeedSyncChange::Add, path, contentType});
    if (m_changes.size() >= kMaxHeld)
        FlushLocked();
}

void CTvnSyncMarks::Remove(const QString& path)
{
    std::lock_guard lock(m_mutex);
    m_changes.push_back({CSQLiteCom::NeedSyncChange::Remove, path, QString()});
    if (m_changes.size() >= kMaxHeld)
        FlushLocked();
}

void CTvnSyncMarks::RemoveBelow(const QString& prefix)
{
    std::lock_guard lock(m_mutex);
    m_changes.push_back({CSQLiteCom::NeedSyncChange::RemoveBelow, prefix, QString()});
    if (m_changes.size() >= kMaxHeld)
        FlushLocked();
}

bool CTvnSyncMarks::Flush()
{
    std::lock_guard lock(m_mutex);
    return FlushLocked();
}

// The caller must hold m_mutex, which is not recursive: calling Flush() from a locked method would
// deadlock.
bool CTvnSyncMarks::FlushLocked()
{
    if (m_changes.empty())
        return true;
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    const bool ok = db && db->ApplyNeedSyncChanges(m_changes, m_title);
    if (!ok)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncMarks::Flush(): CSQLiteCom::ApplyNeedSyncChanges() failed!"));
    m_changes.clear();
    return ok;
}

bool CTvnSyncMarks::IsEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_changes.empty();
}

void CTvnSyncMarks::Merge(const QString& prefix, std::set<QString>& marked) const
{
    std::lock_guard lock(m_mutex);
    // Replayed oldest first, since order decides: Add then Remove of one path leaves it unmarked,
    // the reverse marked.
    for (const CSQLiteCom::NeedSyncChange& change : m_changes) {
        switch (change.kind) {
        case CSQLiteCom::NeedSyncChange::Add:
            if (change.path.startsWith(prefix))
                marked.insert(change.path);
            break;
        case CSQLiteCom::NeedSyncChange::Remove:
            marked.erase(change.path);
            break;
        case CSQLiteCom::NeedSyncChange::RemoveBelow:
            // The set is sorted, so names sharing a prefix are adjacent: "/a/" erases "/a/x" and
            // "/a/y", then stops at "/b".
            for (auto it = marked.lower_bound(change.path); it != marked.end() && it->startsWith(change.path);)
                it = marked.erase(it);
            break;
        }
    }
}
