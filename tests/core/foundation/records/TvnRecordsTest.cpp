/*
 * Checks the record types by building objects with fixed values and reading them back through
 * their getters. Each test builds its own records, so no record state passes between tests. Within
 * the ticket test the order of calls matters, because each checkChanged call compares with what
 * the one before it stored. The price test also changes the shared string locale and resets it at
 * its end.
 */
#include "core/foundation/TvnRecords.h"
#include "core/res/CoreStrings.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TvnTicketTest, CheckChangedTakesOverDifferences)
{
    CTvnTicket ticket(QStringLiteral("/a/"), QStringLiteral("pw"), 2, 5, QStringLiteral("2030/01/01"), 1);
    EXPECT_TRUE(ticket.isDirectory());
    EXPECT_TRUE(ticket.isPasswordSet());
    EXPECT_EQ(ticket.getAccessCount(), 0);
    EXPECT_TRUE(ticket.getAccessCode().isEmpty());

    // An empty password keeps the stored one; nothing else differs.
    EXPECT_FALSE(ticket.checkChanged(QString(), 5, QStringLiteral("2030/01/01"), 1));
    EXPECT_EQ(ticket.getAccessPassword(), QStringLiteral("pw"));

    // The limit stays at 5, so password, date and share kind make the change. Unlike an empty
    // password, an empty date is taken over and clears 2030/01/01.
    EXPECT_TRUE(ticket.checkChanged(QStringLiteral("new"), 5, QString(), 2));
    EXPECT_EQ(ticket.getAccessPassword(), QStringLiteral("new"));
    EXPECT_TRUE(ticket.getAccessDateLimit().isEmpty());
    EXPECT_EQ(ticket.getShareKind(), 2);
    // Date and kind already match here, so only the step from 5 to 6 can give true.
    EXPECT_TRUE(ticket.checkChanged(QString(), 6, QString(), 2));
    EXPECT_EQ(ticket.getAccessCountLimit(), 6);

    CTvnTicket file(QStringLiteral("c"), QStringLiteral("acc"), QStringLiteral("/f"), QString(), QStringLiteral("u"), 1,
                    3, 9, QString(), 0, QStringLiteral("d1"), QStringLiteral("d2"));
    EXPECT_FALSE(file.isDirectory());
    EXPECT_FALSE(file.isPasswordSet());
    EXPECT_EQ(file.getUpdateDate(), QStringLiteral("d2"));
}

TEST(TvnPlanTest, PriceText)
{
    CoreStrings::setLocale(QLocale(QLocale::English));
    EXPECT_EQ(CTvnPlan(QString(), QString(), 0, 980, QStringLiteral("JPY")).getPriceInfo(),
              QStringLiteral("(980Yen/Month)"));
    EXPECT_EQ(CTvnPlan(QString(), QString(), 0, 5, QStringLiteral("USD")).getPriceInfo(), QStringLiteral("(5)"));
    CoreStrings::resetLocale();
}

TEST(TvnHistoryTest, KeyCanBeEmptied)
{
    CTvnHistory history(QStringLiteral("/a"), QStringLiteral("k1"), QStringLiteral("d"), 10, QStringLiteral("web"));
    EXPECT_FALSE(history.IsHistoryKeyEmpty());
    history.HistoryKeyEmpty();
    EXPECT_TRUE(history.IsHistoryKeyEmpty());
}

TEST(TvnEventLogTest, KeepsFullNumber)
{
    const quint64 no = std::numeric_limits<quint64>::max();
    // The largest 64-bit value would turn negative in a signed type and lose digits in a double.
    const CTvnEventLog log(no, 3, QStringLiteral("n"), QStringLiteral("/p"), 7, QString(), QString(), true,
                           QString(), QString());
    EXPECT_EQ(log.getEventLogNo(), no);
    EXPECT_TRUE(log.isFolder());
}

TEST(TvnStorageInfoTest, FiguresNeverWrapAround)
{
    // Free space is 1000 - 100 = 900, and history is 100 - 50 - 30 = 20.
    CTvnStorageInfo info{1000, 100, 50, 30};
    EXPECT_EQ(info.GetFreeSizeBytes(), 900u);
    EXPECT_EQ(info.GetHistorySizeBytes(), 20u);

    // Both differences would be negative, 100 - 150 and 150 - 200, so both are held at 0.
    CTvnStorageInfo over{100, 150, 200, 0};
    EXPECT_EQ(over.GetFreeSizeBytes(), 0u);
    EXPECT_EQ(over.GetHistorySizeBytes(), 0u);

    const quint64 max = std::numeric_limits<quint64>::max();
    // Taking max away from 10 twice in wrapping arithmetic would leave 12, a believable but false
    // size.
    CTvnStorageInfo huge{max, 10, max, max};
    EXPECT_EQ(huge.GetHistorySizeBytes(), 0u);
}

} // namespace
