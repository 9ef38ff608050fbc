#pragma once

#include "core/foundation/SQLiteCom.h"
#include "platform/Export.h"

#include <QString>

#include <mutex>
#include <set>
#include <vector>

// The need-sync marks a sync batch makes and clears, held until the engine writes
// them all in one transaction: before it runs a step that changes either side, when
// a step marks an item at once (before the change the mark stands for), and when
// the batch ends. A step's mark is thus in the database before the step does
// anything; marks lost in a crash belong to steps that never ran, whose items the
// next comparison finds different again. Readers merge what is held with what the
// database says.
class VELMORA_CORE_EXPORT CTvnSyncMarks {
public:
    // Held changes beyond this are written at once (bounds the memory and the merge).
    static constexpr size_t kMaxHeld = 4096;

    void SetTitle(const QString& title);
    void Add(const QString& path, const QString& contentType);
    void Remove(const QString& path);
    // Every mark beginning with `prefix`.
    void RemoveBelow(const QString& prefix);
    // Writes what is held; false when the database refused (what was held is dropped:
    // the comparison that made it makes it again).
    bool Flush();
    bool IsEmpty() const;

    // `marked` (the database's marks beginning with `prefix`) as the held changes leave it.
    void Merge(const QString& prefix, std::set<QString>& marked) const;

private:
    bool FlushLocked();

    mutable std::mutex m_mutex;
    QString m_title;
    std::vector<CSQLiteCom::NeedSyncChange> m_changes;
};
