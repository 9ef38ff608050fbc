/*
 * Fills, searches and orders a list of owned file records. AddTrashFile filters before handing
 * ownership to the base list, and Sort orders by modify time through Compare.
 */
#include "core/foundation/TvnProviders.h"

#include <algorithm>

bool CTvnFileProvider::AddTrashFile(std::unique_ptr<CTvnFile> file)
{
    if (!file)
        return false;
    const QString& href = file->getHref();
    // A lone "/" is refused, while "/a" passes.
    if (href.size() <= 1 || !href.startsWith(QLatin1Char('/')))
        return false;
    add(std::move(file));
    return true;
}

int CTvnFileProvider::FindByHref(const QString& href, bool ignoreCaseOnly) const
{
    for (int i = 0; i < count(); ++i) {
        const QString& candidate = m_records[static_cast<size_t>(i)]->getHref();
        if (!ignoreCaseOnly) {
            // With ignoreCaseOnly, searching "/A.txt" skips "/A.txt" itself and finds "/a.txt".
            if (candidate == href)
                return i;
        } else if (candidate != href && candidate.compare(href, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

namespace {

const QDateTime* datedModifyTime(const CTvnFile* file)
{
    const QDateTime* time = file->getModifyTime();
    return time && time->isValid() ? time : nullptr;
}

} // namespace

bool CTvnFileProvider::Compare(const CTvnFile* a, const CTvnFile* b)
{
    const QDateTime* ta = datedModifyTime(a);
    const QDateTime* tb = datedModifyTime(b);
    // Two undated records compare false both ways and so count as equal, which the sort needs for
    // a consistent order.
    if (!ta)
        return false;
    if (!tb)
        return true;
    return *ta < *tb;
}

void CTvnFileProvider::Sort()
{
    std::stable_sort(m_records.begin(), m_records.end(),
                     [](const std::unique_ptr<CTvnFile>& a, const std::unique_ptr<CTvnFile>& b) {
                         return Compare(a.get(), b.get());
                     });
    // The iterator is an index, so after reordering it would point at another record; iteration
    // restarts.
    m_iterator = 0;
}
