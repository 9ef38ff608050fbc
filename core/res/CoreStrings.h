#pragma once

#include "platform/Export.h"

#include <QLocale>
#include <QString>
#include <QStringList>

// The core library's string table (numbers from 2000): each text in English,
// Japanese and Chinese. The language comes from QLocale() unless a test set one;
// a text missing in that language falls back to English.
class VELMORA_CORE_EXPORT CoreStrings {
public:
    CoreStrings() = delete;

    // The text of `id` in the current language; empty for an unknown number.
    static QString text(int id);
    // The text of `id` in the language of `locale`.
    static QString text(int id, const QLocale& locale);
    // The text of `id` with its "%s" and "%d" placeholders filled in order by
    // `args` (each put in as it is, so a '%' inside one is never read again).
    static QString Format(int id, const QStringList& args);
    // The same for a text at hand.
    static QString FillPlaceholders(const QString& format, const QStringList& args);
    // A count with its noun: text `oneId` ("1 file") for one, else `manyId`
    // ("%d files") with the number.
    static QString Count(int count, int oneId, int manyId);
    // Whether the table has an entry for `id`.
    static bool contains(int id);

    // Builds the lookup index (done once at library start-up; lookups before it
    // build it themselves).
    static void registerTable();

    // Tests: pins the language (of every string table); resetLocale() returns to QLocale().
    static void setLocale(const QLocale& locale);
    static void resetLocale();
};
