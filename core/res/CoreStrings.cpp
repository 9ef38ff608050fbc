#include "core/res/CoreStrings.h"

#include "platform/StringTable.h"

namespace {

using Entry = platform::StringEntry;

constexpr Entry kEntries[] = {
#include "strings/foundation.inc"
#include "strings/system.inc"
#include "strings/database.inc"
#include "strings/nodes.inc"
#include "strings/remotefs.inc"
#include "strings/api.inc"
#include "strings/sync.inc"
#include "strings/windows.inc"
#include "strings/listview.inc"
#include "strings/results.inc"
#include "strings/backup.inc"
#include "strings/autobackup.inc"
#include "strings/mainprogram.inc"
};
static_assert(platform::hasUniqueIds(kEntries), "core string numbers must be unique and have an English text");
static_assert(platform::hasWordMnemonics(kEntries), "English core strings mark a letter of their words (\"&Open\"), not \"Open (&O)\"");

const platform::StringTable& table()
{
    static const platform::StringTable t(kEntries);
    return t;
}

} // namespace

QString CoreStrings::text(int id)
{
    return table().text(id);
}

QString CoreStrings::text(int id, const QLocale& locale)
{
    return table().text(id, locale);
}

bool CoreStrings::contains(int id)
{
    return table().contains(id);
}

void CoreStrings::registerTable()
{
    (void)table();
}

void CoreStrings::setLocale(const QLocale& locale)
{
    platform::StringTable::setLocale(locale);
}

void CoreStrings::resetLocale()
{
    platform::StringTable::resetLocale();
}
