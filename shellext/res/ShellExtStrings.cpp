/*
 * Looks texts up by number in one table, joined from the two included lists and checked for
 * repeated numbers at compile time.
 */
#include "shellext/res/ShellExtStrings.h"

#include "platform/StringTable.h"

namespace {

using Entry = platform::StringEntry;

constexpr Entry kEntries[] = {
#include "strings/menus.inc"
#include "strings/host.inc"
};
static_assert(platform::hasUniqueIds(kEntries), "extension string numbers must be unique and have an English text");

const platform::StringTable& table()
{
    // Built by the first lookup, so it is ready even for a caller running during static
    // initialisation.
    static const platform::StringTable t(kEntries);
    return t;
}

} // namespace

QString ShellExtStrings::text(int id)
{
    return table().text(id);
}

QString ShellExtStrings::text(int id, const QLocale& locale)
{
    return table().text(id, locale);
}

bool ShellExtStrings::contains(int id)
{
    return table().contains(id);
}
