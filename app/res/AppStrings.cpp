/*
 * Joins the per-area string lists into one constant array at compile time and answers lookups by
 * number from a single table built over it, so all three public calls see the same entries.
 */
#include "app/res/AppStrings.h"

#include "platform/StringTable.h"

namespace {

using Entry = platform::StringEntry;

constexpr Entry kEntries[] = {
#include "strings/application.inc"
#include "strings/update.inc"
#include "strings/services.inc"
#include "strings/explorer.inc"
#include "strings/frame.inc"
#include "strings/dialogs.inc"
#include "strings/commands.inc"
#include "strings/dragdrop.inc"
#include "strings/transfer.inc"
#include "strings/nodesync.inc"
#include "strings/account.inc"
#include "strings/listing.inc"
#include "strings/framebars.inc"
#include "strings/tickets.inc"
#include "strings/properties.inc"
#include "strings/windows.inc"
};
// The lists are joined into one array, so a number used in two of them stops the build here.
static_assert(platform::hasUniqueIds(kEntries), "program string numbers must be unique and have an English text");
static_assert(platform::hasWordMnemonics(kEntries), "English program strings mark a letter of their words (\"&Open\"), not \"Open (&O)\"");

const platform::StringTable& table()
{
    // Built on the first lookup; C++ runs this initialisation once even when threads race to it.
    static const platform::StringTable t(kEntries);
    return t;
}

} // namespace

QString AppStrings::text(int id)
{
    return table().text(id);
}

QString AppStrings::text(int id, const QLocale& locale)
{
    return table().text(id, locale);
}

bool AppStrings::contains(int id)
{
    return table().contains(id);
}
