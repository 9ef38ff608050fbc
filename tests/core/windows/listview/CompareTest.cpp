/*
 * Feeds display texts to the SListCompare functions and checks the value, the sign or the order
 * that comes back, with no window involved. Sizes and dates are parsed out of their text first, so
 * the tests cover both the parsing and the ranking. Directed takes one of the comparers as a
 * function pointer and adds the sort direction and a length limit. The tests share no state except
 * the process-wide C numeric locale, which one of them changes and puts back.
 */
#include "core/windows/SListCompare.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

using namespace SListCompare;

TEST(SListCompare, SizeTextsReadAsBytes)
{
    struct Case {
        const char* text;
        double bytes;
    };
    // A number must come first, after blanks at most; otherwise the value is -1, which ranks below
    // "0 B". In "1,5 KB" the number ends at the comma, but the KB behind it still counts: 1 *
    // 1024.
    const Case cases[] = {
        {"512 B", 512},
        {"3 KB", 3.0 * 1024},
        {"1.5 KB", 1.5 * 1024},
        {"0.98 MB", 0.98 * 1024 * 1024},
        {"2.00 GB", 2.0 * 1024 * 1024 * 1024},
        {"1.00 TB", 1024.0 * 1024 * 1024 * 1024},
        {"7", 7},
        {"  12 KB", 12 * 1024.0},
        {"-", -1},
        {"", -1},
        {"KB", -1},
        {"abc 3 KB", -1},
        {"1.5 kb", 1.5}, // units are upper case only
        {"1,5 KB", 1024},  // the C locale's point, never a comma
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(SizeTextValue(QString::fromUtf8(c.text)), c.bytes) << c.text;
}

TEST(SListCompare, SizeTextsIgnoreTheUsersNumberFormat)
{
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string old = saved != nullptr ? saved : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may be missing: the C locale then stays
    // A parser that followed the German locale would stop at the point and read 1 MB. EXPECT
    // rather than ASSERT lets a failure still reach the line that restores the locale.
    EXPECT_DOUBLE_EQ(SizeTextValue(QStringLiteral("1.50 MB")), 1.5 * 1024 * 1024);
    std::setlocale(LC_NUMERIC, old.c_str());
}

TEST(SListCompare, SizesOrderAcrossUnitsAndFarApart)
{
    // Ascending by byte value, whatever the unit.
    const char* ascending[] = {"-", "0 B", "1024 B", "1.5 KB", "1000 KB", "0.98 MB", "2 MB",
                               "999.00 MB", "3 GB", "5.00 GB", "1 TB", "5120.00 TB"};
    const int n = static_cast<int>(std::size(ascending));
    // Runs the 144 ordered pairs, so both directions and equality with itself are covered. The
    // closest neighbours are 1000 KB (1024000 bytes) and 0.98 MB (about 1027604).
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(CompareSizeText(QString::fromUtf8(ascending[i]), QString::fromUtf8(ascending[j])), expected)
                << ascending[i] << " vs " << ascending[j];
        }
    // More than 2 GB apart (an int difference would overflow).
    EXPECT_LT(CompareSizeText(QStringLiteral("1 KB"), QStringLiteral("4.00 GB")), 0);
    // Kept in 32 bits, the difference 4294966272 would wrap to -1024 and reverse the order.
    EXPECT_GT(CompareSizeText(QStringLiteral("4.00 GB"), QStringLiteral("1 KB")), 0);
}

TEST(SListCompare, DatesByTimeWithNonDatesFirst)
{
    const QString early = QStringLiteral("2025/01/02 10:00:00");
    const QString late = QStringLiteral("2026/12/14 09:30:00");
    EXPECT_LT(CompareDateText(early, late), 0);
    EXPECT_GT(CompareDateText(late, early), 0);
    EXPECT_EQ(CompareDateText(late, late), 0);
    EXPECT_LT(CompareDateText(QString(), early), 0);
    EXPECT_GT(CompareDateText(early, QStringLiteral("-")), 0);
    EXPECT_EQ(CompareDateText(QString(), QStringLiteral("not a date")), 0);
    // Seconds count.
    EXPECT_LT(CompareDateText(QStringLiteral("2026/12/14 09:30:00"), QStringLiteral("2026/12/14 09:30:01")), 0);
}

TEST(SListCompare, TextIgnoresCase)
{
    EXPECT_EQ(CompareText(QStringLiteral("Report.TXT"), QStringLiteral("report.txt")), 0);
    EXPECT_LT(CompareText(QStringLiteral("alpha"), QStringLiteral("Beta")), 0);
    // By character code "Gamma" would come before "beta", as capitals have the lower codes.
    EXPECT_GT(CompareText(QStringLiteral("Gamma"), QStringLiteral("beta")), 0);
}

TEST(SListCompare, LongTextsEqualAnythingAndDescendingNegates)
{
    // LONG_TEXT is the first length that is no longer compared. The row of 'a' would rank below
    // "b" if it were, so 0 proves the skip.
    const QString longText(LONG_TEXT, QLatin1Char('a'));
    const QString almost(LONG_TEXT - 1, QLatin1Char('z'));
    EXPECT_EQ(Directed(longText, QStringLiteral("b"), true, &CompareText), 0);
    EXPECT_EQ(Directed(QStringLiteral("b"), longText + QLatin1Char('x'), false, &CompareText), 0);
    EXPECT_GT(Directed(almost, QStringLiteral("b"), true, &CompareText), 0);
    EXPECT_LT(Directed(almost, QStringLiteral("b"), false, &CompareText), 0);
    EXPECT_EQ(Directed(QStringLiteral("1 KB"), QStringLiteral("2 KB"), true, &CompareSizeText), -1);
    EXPECT_EQ(Directed(QStringLiteral("1 KB"), QStringLiteral("2 KB"), false, &CompareSizeText), 1);
}

TEST(SListCompare, NextOrderAndSortableColumns)
{
    struct Case {
        int lastColumn;
        bool lastAscending;
        int column;
        int order;
        bool ascending;
    };
    // Column -1 stands for no sort so far. Only the sign of a nonzero order matters, and it
    // overrides the toggle.
    const Case cases[] = {
        {-1, true, 0, 0, true},  // first sort: ascending
        {0, true, 0, 0, false},  // same column toggles
        {0, false, 0, 0, true},
        {0, false, 1, 0, true},  // another column starts ascending
        {1, true, 2, 0, true},
        {0, true, 0, -5, true},  // below 0: ascending
        {0, true, 0, 3, false},  // above 0: descending
        {2, false, 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextAscending(c.lastColumn, c.lastAscending, c.column, c.order), c.ascending)
            << c.lastColumn << "," << c.lastAscending << "," << c.column << "," << c.order;
    EXPECT_TRUE(IsSortableColumn(0));
    EXPECT_TRUE(IsSortableColumn(31));
    EXPECT_FALSE(IsSortableColumn(32));
    EXPECT_FALSE(IsSortableColumn(-1));
}

} // namespace
