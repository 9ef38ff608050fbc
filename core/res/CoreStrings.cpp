#include "core/res/CoreStrings.h"

#include <QHash>

#include <mutex>
#include <optional>

namespace {

struct Entry {
    int id;
    const char16_t* en;
    const char16_t* ja;
    const char16_t* zh;
};

constexpr Entry kEntries[] = {
#include "strings/foundation.inc"
#include "strings/system.inc"
#include "strings/database.inc"
#include "strings/nodes.inc"
#include "strings/remotefs.inc"
#include "strings/api.inc"
#include "strings/windows.inc"
#include "strings/listview.inc"
#include "strings/backup.inc"
};

constexpr bool hasUniqueIds()
{
    constexpr auto count = sizeof(kEntries) / sizeof(kEntries[0]);
    for (std::size_t i = 0; i < count; ++i) {
        if (kEntries[i].en == nullptr || kEntries[i].en[0] == u'\0')
            return false;
        for (std::size_t j = i + 1; j < count; ++j)
            if (kEntries[i].id == kEntries[j].id)
                return false;
    }
    return true;
}
static_assert(hasUniqueIds(), "core string numbers must be unique and have an English text");

const QHash<int, const Entry*>& index()
{
    static const QHash<int, const Entry*> table = [] {
        QHash<int, const Entry*> h;
        for (const Entry& e : kEntries)
            h.insert(e.id, &e);
        return h;
    }();
    return table;
}

std::mutex& localeMutex()
{
    static std::mutex m;
    return m;
}

std::optional<QLocale>& pinnedLocale()
{
    static std::optional<QLocale> locale;
    return locale;
}

QString pick(const Entry& e, const char16_t* translated)
{
    if (translated != nullptr && translated[0] != u'\0')
        return QString::fromUtf16(translated);
    return QString::fromUtf16(e.en);
}

} // namespace

QString CoreStrings::text(int id)
{
    QLocale locale;
    {
        std::lock_guard<std::mutex> lock(localeMutex());
        if (pinnedLocale())
            locale = *pinnedLocale();
    }
    return text(id, locale);
}

QString CoreStrings::text(int id, const QLocale& locale)
{
    const Entry* e = index().value(id, nullptr);
    if (e == nullptr)
        return QString();
    switch (locale.language()) {
    case QLocale::Japanese:
        return pick(*e, e->ja);
    case QLocale::Chinese:
        return pick(*e, e->zh);
    default:
        return QString::fromUtf16(e->en);
    }
}

bool CoreStrings::contains(int id)
{
    return index().contains(id);
}

void CoreStrings::registerTable()
{
    (void)index();
}

void CoreStrings::setLocale(const QLocale& locale)
{
    std::lock_guard<std::mutex> lock(localeMutex());
    pinnedLocale() = locale;
}

void CoreStrings::resetLocale()
{
    std::lock_guard<std::mutex> lock(localeMutex());
    pinnedLocale().reset();
}
