/*
 * Checks the file record: its path, dates, size text, type text and icon index. A record is built
 * in a local form, whose dates are local times in one strict layout, or in a server form, whose
 * dates go through CreateDateTimeObject and are shifted to local time. Date results depend on the
 * process's local zone and the type and size texts on the string locale, so the tests fix these
 * first and the fixtures reset the locale afterwards. A missing date is a null pointer, whereas an
 * unreadable local date is a pointer to an invalid time.
 */
#include "core/foundation/TvnFile.h"
#include "core/res/CoreStrings.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

namespace {

// The locale set here outlives a test unless it is reset, so TearDown keeps it from reaching later
// tests. Expected texts such as "File Folder" and "2 KB" rely on it.
class EnglishStrings : public ::testing::Test {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    void TearDown() override { CoreStrings::resetLocale(); }
};

struct DateCase {
    const char* zone;
    const char* text;
    bool accepted;
    const char* local; // expected local text, "" for a null time
};

class ServerDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ServerDateTest, ReadsIntoLocalTime)
{
    const DateCase& c = GetParam();
    platform::ScopedLocalZone zone(c.zone);
    // "Now" in July: the offset used must be the one at the date read, not today's.
    platform::ManualClock clock(QDateTime(QDate(2024, 7, 15), QTime(12, 0), Qt::UTC));
    // At this time Berlin is at +2. Using that offset for the November 1994 case would give
    // 10:12:31 instead of the expected 09:12:31.
    platform::ScopedClock useClock(clock);

    QDateTime local;
    EXPECT_EQ(CTvnFile::CreateDateTimeObject(QString::fromUtf8(c.text), local), c.accepted) << c.text;
    // Three outcomes are told apart: read with a time, accepted without a time, and refused. In
    // the last two the output must stay invalid, so a caller that gets true still has to check the
    // time.
    if (c.accepted && c.local[0] != '\0') {
        ASSERT_TRUE(local.isValid()) << c.text;
        EXPECT_EQ(CTvnFile::CreateDateTimeString(local), QString::fromUtf8(c.local)) << c.text;
    } else {
        EXPECT_FALSE(local.isValid()) << c.text;
    }
}

// A text without a zone is nine hours ahead of UTC: 10:00 becomes 01:00 UTC, and a bare date means
// midnight, which is 15:00 the day before. Berlin in July adds two hours again, so 09:00 gives
// 02:00. The two March 2023 rows are one second apart, yet the local text jumps from 01:59:59 to
// 03:00:00, because the hour between does not exist there. The fraction .123 does not appear in
// the text.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerDateTest,
    ::testing::Values(
        // GMT texts are UTC; Berlin winter (+1) and summer (+2).
        DateCase{"Europe/Berlin", "Tue, 15 Nov 1994 08:12:31 GMT", true, "1994/11/15 09:12:31"},
        DateCase{"Europe/Berlin", "Sat, 15 Jul 2000 08:00:00 GMT", true, "2000/07/15 10:00:00"},
        // Either side of the spring change in Berlin.
        DateCase{"Europe/Berlin", "Sun, 26 Mar 2023 00:59:59 GMT", true, "2023/03/26 01:59:59"},
        DateCase{"Europe/Berlin", "Sun, 26 Mar 2023 01:00:00 GMT", true, "2023/03/26 03:00:00"},
        // No zone: the service's time, UTC+9.
        DateCase{"UTC", "2014/03/27 10:00:00", true, "2014/03/27 01:00:00"},
        DateCase{"UTC", "2014-03-27 10:00:00", true, "2014/03/27 01:00:00"},
        DateCase{"UTC", "2014-03-27T10:00:00.123", true, "2014/03/27 01:00:00"},
        DateCase{"UTC", "2014/03/27", true, "2014/03/26 15:00:00"},
        DateCase{"Asia/Tokyo", "2014/03/27 10:00:00", true, "2014/03/27 10:00:00"},
        DateCase{"Europe/Berlin", "2014/07/01 09:00:00", true, "2014/07/01 02:00:00"},
        DateCase{"UTC", "Thu, 01 Jan 1970 00:00:00 GMT", true, "1970/01/01 00:00:00"},
        // Before 1900: accepted, but no time.
        DateCase{"UTC", "1850/01/01 10:00:00", true, ""},
        // Refused.
        DateCase{"UTC", "-", false, ""},
        DateCase{"UTC", "", false, ""},
        DateCase{"UTC", "2039/01/01 00:00:00", false, ""},
        DateCase{"UTC", "yesterday", false, ""},
        DateCase{"UTC", "2014/02/30 10:00:00", false, ""},
        DateCase{"UTC", "2014/03/27 25:00:00", false, ""},
        DateCase{"UTC", "Tue, 15 Foo 1994 08:12:31 GMT", false, ""}));

using TvnFileTest = EnglishStrings;

TEST_F(TvnFileTest, HrefIsDecodedAndFoldersEndWithSlash)
{
    CTvnFile folder(QStringLiteral("/a/b"), true, QString(), QString(), 0);
    // The slash is added because the directory flag is set; the path was given without one.
    EXPECT_EQ(folder.getHref(), QStringLiteral("/a/b/"));
    EXPECT_TRUE(folder.getIsDirectory());
    EXPECT_EQ(folder.getContentType(), CTvnFile::TVN_CONTENT_TYPE_DIRECTORY);

    CTvnFile file(QStringLiteral("/a%20b.txt"), false, QString(), QString(), 5);
    // The percent escape is decoded when the record is built, so getHref gives a readable path and
    // not a URL.
    EXPECT_EQ(file.getHref(), QStringLiteral("/a b.txt"));
    EXPECT_EQ(file.getContentType(), CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE);
    EXPECT_EQ(file.getContentLen(), 5u);
    EXPECT_EQ(file.getContentLenStr(), QStringLiteral("5 B"));
    EXPECT_EQ(file.getTicketCount(), 0u);
}

TEST_F(TvnFileTest, LocalFormKeepsTheTextEvenWhenItDoesNotRead)
{
    platform::ScopedLocalZone zone("Europe/Berlin");
    CTvnFile file(QStringLiteral("/x"), false, QStringLiteral("2020/01/02 03:04:05"), QStringLiteral("garbage"), 0);
    ASSERT_NE(file.getCreateTime(), nullptr);
    // Berlin is not at UTC+9, so getting the same clock time back shows that this form takes the
    // text as local time and not as the service's time.
    EXPECT_EQ(CTvnFile::CreateDateTimeString(*file.getCreateTime()), QStringLiteral("2020/01/02 03:04:05"));
    ASSERT_NE(file.getModifyTime(), nullptr);
    // The pointer is set but the time is invalid, so callers need both checks before using it. The
    // original text is still there to display.
    EXPECT_FALSE(file.getModifyTime()->isValid());
    EXPECT_EQ(file.getModifyTimeStr(), QStringLiteral("garbage"));

    CTvnFile undated(QStringLiteral("/y"), false, QString(), QString(), 0);
    // An empty text gives no time object at all, unlike the garbage text above.
    EXPECT_EQ(undated.getCreateTime(), nullptr);
    EXPECT_TRUE(undated.getCreateTimeStr().isEmpty());
}

TEST_F(TvnFileTest, LocalFormReadsOnlyWholeTimes)
{
    platform::ScopedLocalZone zone("Europe/Berlin");
    const QTimeZone berlin("Europe/Berlin");
    // Fields need their leading zeros, slashes in the date and ASCII digits, and the values must
    // exist in the calendar: 29 February reads in 2024 but not in 2023. The full-width row splits
    // its literal because a hex escape would take in the digits after it.
    const struct {
        const char* text;
        QDateTime expected; // invalid: the text does not read
    } cases[] = {
        {"2020/01/02 03:04:05", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), berlin)},
        {"2024/02/29 23:59:59", QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), berlin)},
        {"2020/01/02 03:04:05\n", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), berlin)}, // a final line end
        {"2023/02/29 00:00:00", {}},
        {"2020/01/02 24:00:00", {}},
        {"2020/13/02 00:00:00", {}},
        {"2020/1/02 03:04:05", {}},
        {" 2020/01/02 03:04:05", {}},
        {"2020/01/02 03:04:05 ", {}},
        {"2020-01-02 03:04:05", {}},
        {"\xEF\xBC\x92" "020/01/02 03:04:05", {}}, // a full-width digit
    };
    for (const auto& c : cases) {
        const CTvnFile file(QStringLiteral("/x"), false, QString(), QString::fromUtf8(c.text), 0);
        ASSERT_NE(file.getModifyTime(), nullptr) << c.text;
        EXPECT_EQ(file.getModifyTime()->isValid(), c.expected.isValid()) << c.text;
        if (c.expected.isValid()) {
            // Seconds since the epoch do not depend on how a QDateTime stores its zone. 03:04:05
            // in Berlin's winter must be 02:04:05 UTC on both sides.
            EXPECT_EQ(file.getModifyTime()->toSecsSinceEpoch(), c.expected.toSecsSinceEpoch()) << c.text;
        }
    }
}

TEST_F(TvnFileTest, ServerFormFormatsBackOrLeavesEmpty)
{
    platform::ScopedLocalZone zone("UTC");
    CTvnFile file(QStringLiteral("/k/x"), QStringLiteral("key1"), false, QStringLiteral("-"),
                  QStringLiteral("Tue, 15 Nov 1994 08:12:31 GMT"), 2048, 3);
    EXPECT_EQ(file.getFileKey(), QStringLiteral("key1"));
    // A refused server text leaves a null pointer and an empty string, where the local form would
    // keep the text and an invalid time.
    EXPECT_EQ(file.getCreateTime(), nullptr);
    EXPECT_TRUE(file.getCreateTimeStr().isEmpty());
    ASSERT_NE(file.getModifyTime(), nullptr);
    // The string is made anew from the time that was read, not kept from the server: the weekday
    // and GMT are gone.
    EXPECT_EQ(file.getModifyTimeStr(), QStringLiteral("1994/11/15 08:12:31"));
    EXPECT_EQ(file.getTicketCount(), 3u);
    EXPECT_EQ(file.getContentLenStr(), QStringLiteral("2 KB"));
}

TEST_F(TvnFileTest, CopyKeepsCachedValues)
{
    CTvnFile file(QStringLiteral("/doc/readme.txt"), false, QString(), QString(), 1);
    // Asked for before copying, so the copy is made from a record whose icon index and type text
    // have already been looked up.
    const int icon = file.getSysIconIdx();
    const QString desc = file.getSysFileDesc();
    const CTvnFile copy(&file);
    EXPECT_EQ(copy.getHref(), file.getHref());
    CTvnFile copy2(&file);
    EXPECT_EQ(copy2.getSysIconIdx(), icon);
    EXPECT_EQ(copy2.getSysFileDesc(), desc);
}

TEST_F(TvnFileTest, TypeTextsAndIconIndexes)
{
    CTvnFile folder(QStringLiteral("/a/"), true, QString(), QString(), 0);
    EXPECT_EQ(folder.getSysFileDesc(), QStringLiteral("File Folder"));

    CTvnFile noExtension(QStringLiteral("/a/zzqqdot."), false, QString(), QString(), 0);
    // A dot with nothing after it counts as no extension, the same as a name without a dot.
    EXPECT_EQ(noExtension.getSysFileDesc(), QStringLiteral("File"));
    CTvnFile bare(QStringLiteral("/a/zzqqnothing"), false, QString(), QString(), 0);
    EXPECT_EQ(bare.getSysFileDesc(), QStringLiteral("File"));
    CTvnFile unknown(QStringLiteral("/a/data.zzqq"), false, QString(), QString(), 0);
    // For an unknown type the text is made from the extension in upper case.
    EXPECT_EQ(unknown.getSysFileDesc(), QStringLiteral("ZZQQ File"));

    CTvnFile text(QStringLiteral("/a/notes.txt"), false, QString(), QString(), 0);
    const QString textType = text.getSysFileDesc();
    EXPECT_FALSE(textType.isEmpty());
    // A known type must not fall back to the text built from its extension. The exact wording is
    // left open.
    EXPECT_NE(textType, QStringLiteral("TXT File"));

    // One index per type, shared by entries of that type.
    CTvnFile text2(QStringLiteral("/b/other.txt"), false, QString(), QString(), 0);
    CTvnFile folder2(QStringLiteral("/b/"), true, QString(), QString(), 0);
    EXPECT_GE(text.getSysIconIdx(), 0);
    EXPECT_EQ(text.getSysIconIdx(), text2.getSysIconIdx());
    EXPECT_EQ(folder.getSysIconIdx(), folder2.getSysIconIdx());
    EXPECT_NE(folder.getSysIconIdx(), text.getSysIconIdx());
    EXPECT_FALSE(CTvnFile::GetSysIcon(folder.getSysIconIdx()).isNull());
    // An index of -1 gives a null icon, so an icon from GetSysIcon has to be checked when its
    // index may be negative.
    EXPECT_TRUE(CTvnFile::GetSysIcon(-1).isNull());
}

struct SizeCase {
    quint64 bytes;
    const char* text;
};

// EnglishStrings and TestWithParam both have ::testing::Test as a base, so inheriting from the two
// would hold it twice. The locale handling is therefore repeated here.
class SizeTextTest : public ::testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    void TearDown() override { CoreStrings::resetLocale(); }
};

TEST_P(SizeTextTest, Formats)
{
    EXPECT_EQ(CTvnFile::CreateContentLenString(GetParam().bytes), QString::fromUtf8(GetParam().text));
}

// Up to 1024 the size stays in bytes. KB rounds up, so 1025 gives 2 KB and 1023999 gives 1000 KB.
// Beyond 1000 KB the unit changes: 1025024 bytes are 1001 KB, shown as 1001 / 1024 = 0.98 MB. From
// MB on there are two decimals, and 5120.00 TB shows that TB is not followed by a larger unit.
INSTANTIATE_TEST_SUITE_P(Table, SizeTextTest,
                         ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1024, "1024 B"}, SizeCase{1025, "2 KB"},
                                           SizeCase{1023999, "1000 KB"}, SizeCase{1024000, "1000 KB"},
                                           SizeCase{1025024, "0.98 MB"}, SizeCase{1048576, "1.00 MB"},
                                           SizeCase{1073741824ULL, "1.00 GB"},
                                           SizeCase{5ULL << 50, "5120.00 TB"}));

} // namespace
