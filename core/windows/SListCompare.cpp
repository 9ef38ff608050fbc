/*
 * Orders list rows by their cell texts. Directed runs whichever comparison it is given and applies
 * the sort direction; the size and date comparisons first parse both texts into numbers or times.
 * No state is kept here, so the caller remembers the last column and direction and passes them to
 * NextAscending.
 */
#include "core/windows/SListCompare.h"

#include "core/foundation/TvnFile.h"

#include <QDateTime>

namespace SListCompare {

int CompareText(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseInsensitive);
}

double SizeTextValue(const QString& text)
{
    // The leading number: sign, digits with an optional fraction, optional exponent.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace())
        ++i;
    const qsizetype start = i;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    const auto isDigit = [&](qsizetype k) { return k < n && text.at(k) >= QLatin1Char('0') && text.at(k) <= QLatin1Char('9'); };
    qsizetype digits = 0;
    while (isDigit(i)) {
        ++i;
        ++digits;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (isDigit(i)) {
            ++i;
            ++digits;
        }
    }
    // A sign or a point alone is not a number.
    if (digits == 0)
        return -1;
    if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        // The exponent is taken only when a digit follows it: "2e" leaves i at the "e" and reads
        // as 2.
        qsizetype k = i + 1;
        if (k < n && (text.at(k) == QLatin1Char('+') || text.at(k) == QLatin1Char('-')))
            ++k;
        if (isDigit(k)) {
            while (isDigit(k))
                ++k;
            i = k;
        }
    }
    bool ok = false;
    // QString::toDouble always reads the C locale's form.
    double value = text.mid(start, i - start).toDouble(&ok);
    if (!ok)
        return -1;

    // The unit is looked for at the very end, in capitals, whatever stands before it: "1.50 MB"
    // gives 1.5 * 1048576 = 1572864, while "512 B" has a space before the B and stays 512.
    if (n >= 2 && text.at(n - 1) == QLatin1Char('B')) {
        switch (text.at(n - 2).unicode()) {
        case 'K':
            value *= 1024.0;
            break;
        case 'M':
            value *= 1024.0 * 1024.0;
            break;
        case 'G':
            value *= 1024.0 * 1024.0 * 1024.0;
            break;
        case 'T':
            value *= 1024.0 * 1024.0 * 1024.0 * 1024.0;
            break;
        default:
            break;
        }
    }
    return value;
}

int CompareSizeText(const QString& a, const QString& b)
{
    const double d = SizeTextValue(a) - SizeTextValue(b);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

int CompareDateText(const QString& a, const QString& b)
{
    QDateTime ta;
    QDateTime tb;
    const bool da = CTvnFile::CreateDateTimeObject(a, ta) && ta.isValid();
    const bool db = CTvnFile::CreateDateTimeObject(b, tb) && tb.isValid();
    // A date against a non-date gives 1 - 0 = 1, the reverse -1, and two non-dates 0.
    if (!da || !db)
        return (da ? 1 : 0) - (db ? 1 : 0);
    return ta < tb ? -1 : (tb < ta ? 1 : 0);
}

int Directed(const QString& a, const QString& b, bool ascending, int (*compare)(const QString&, const QString&))
{
    // Checked before compare is called, so long texts are never parsed.
    if (a.size() >= LONG_TEXT || b.size() >= LONG_TEXT)
        return 0;
    const int result = compare(a, b);
    // A comparison may return a value of any size; reducing it to -1, 0 or 1 first keeps the
    // negation from overflowing.
    const int sign = result < 0 ? -1 : (result > 0 ? 1 : 0);
    return ascending ? sign : -sign;
}

bool NextAscending(int lastColumn, bool lastAscending, int column, int order)
{
    if (order < 0)
        return true;
    if (order > 0)
        return false;
    // If column 3 was last sorted ascending, asking for it again gives descending, while column 4
    // starts ascending.
    return column == lastColumn ? !lastAscending : true;
}

bool IsSortableColumn(int column)
{
    return column >= 0 && column <= MAX_SORT_COLUMN;
}

} // namespace SListCompare
