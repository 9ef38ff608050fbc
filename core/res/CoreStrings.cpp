/*
 * Looks up texts by number and fills in their placeholders. The entries are joined from the
 * included lists and checked at compile time, then served by one shared table that every lookup
 * goes through; Format and Count build on those lookups. The chosen language is kept by
 * platform::StringTable, so setting it here reaches beyond this table.
 */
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
#include "strings/extension.inc"
#include "strings/filemonitor.inc"
#include "strings/search.inc"
#include "strings/backupwindow.inc"
};
static_assert(platform::hasUniqueIds(kEntries), "core string numbers must be unique and have an English text");
static_assert(platform::hasWordMnemonics(kEntries), "English core strings mark a letter of their words (\"&Open\"), not \"Open (&O)\"");

const platform::StringTable& table()
{
    // Built by the first caller, whichever thread that is, so lookups do not depend on the order
    // in which static objects are initialised.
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

QString CoreStrings::Format(int id, const QStringList& args)
{
    return FillPlaceholders(text(id), args);
}

QString CoreStrings::Count(int count, int oneId, int manyId)
{
    // Zero takes the plural text ("0 files"). The singular text is returned unfilled, so a
    // placeholder in it would show.
    return count == 1 ? text(oneId) : Format(manyId, {QString::number(count)});
}

QString CoreStrings::FillPlaceholders(const QString& format, const QStringList& args)
{
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A '%' at the very end has no kind to read and is copied, as in "100%".
        if (c == QLatin1Char('%') && i + 1 < format.size()) {
            const QChar kind = format.at(i + 1);
            // Both kinds take the next argument as text. Other pairs are copied, so "%%" stays
            // "%%".
            if (kind == QLatin1Char('s') || kind == QLatin1Char('d')) {
                if (next < args.size())
                    out += args.at(next);
                // A placeholder without an argument vanishes: "%s of %s" with only "3" gives "3 of
                // ".
                ++next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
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
