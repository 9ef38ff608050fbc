#pragma once

#include "platform/Export.h"

#include <QString>

// The list view's sort decisions as plain functions of cell texts, so that views,
// their comparisons and the tests share one definition.
namespace SListCompare {

// Cell texts this long or longer compare equal to anything.
inline constexpr int LONG_TEXT = 256;
// Sortable columns are 0 to MAX_SORT_COLUMN.
inline constexpr int MAX_SORT_COLUMN = 31;

// Case-insensitive comparison of two texts: negative, zero or positive.
VELMORA_CORE_EXPORT int CompareText(const QString& a, const QString& b);

// A size text as shown in the lists ("512 B", "3 KB", "1.50 MB", "2.00 GB",
// "1.00 TB") as a number of bytes: the leading decimal number (read with the C
// locale, whatever the user's locale) times 1024, 1024^2, 1024^3 or 1024^4 when the
// text ends in "KB", "MB", "GB" or "TB". A text that does not start with a number
// counts as -1.
VELMORA_CORE_EXPORT double SizeTextValue(const QString& text);
// Sign of the difference of the two size values.
VELMORA_CORE_EXPORT int CompareSizeText(const QString& a, const QString& b);

// Two date texts (any form CTvnFile::CreateDateTimeObject reads) by time; a text
// that is not a date sorts before every date, two such texts are equal.
VELMORA_CORE_EXPORT int CompareDateText(const QString& a, const QString& b);

// Applies the rules every comparison shares: texts of LONG_TEXT characters or more
// are equal to anything, and a descending sort negates the result.
VELMORA_CORE_EXPORT int Directed(const QString& a, const QString& b, bool ascending,
                                 int (*compare)(const QString&, const QString&));

// The order of a new sort of `column`: `order` below 0 ascending, above 0
// descending, 0 toggles when the column is the last sorted one and is ascending
// otherwise. True for ascending.
VELMORA_CORE_EXPORT bool NextAscending(int lastColumn, bool lastAscending, int column, int order);

// Whether a column may be sorted (0 to MAX_SORT_COLUMN).
VELMORA_CORE_EXPORT bool IsSortableColumn(int column);

} // namespace SListCompare
