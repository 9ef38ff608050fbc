/*
 * Checks request ids, file name cleaning and the conversion of dates between the local zone, the
 * service's UTC+9 and UTC. Tests that depend on the time or zone install a manual clock or a local
 * zone through scoped objects, which must live as long as the calls they affect. Many results are
 * compared as text, with "<null>" for a refused input, so accepted and refused inputs fit in one
 * table.
 */
#include "foundation/shared/Utils.h"
#include "platform/Clock.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// Prints the wall clock of the value's own zone, without offset or milliseconds, so a test that
// cares about the offset has to check it separately.
QString text(const QDateTime& t)
{
    return t.isNull() ? QStringLiteral("<null>") : t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

TEST(CreateRequestId, FormatsCodeAndLocalTime)
{
    // 05:07:09.042 UTC is 14:07:09.042 in Tokyo.
    platform::ManualClock clock(utc(2024, 7, 1, 5, 7, 9, 42));
    platform::ScopedClock useClock(clock);
    platform::ScopedLocalZone tokyo("Asia/Tokyo");

    // The code is upper-case hex without leading zeros. After it come hour, minute and second,
    // then the milliseconds padded to four digits: 140709 and 0042.
    EXPECT_EQ(Utils::CreateRequestId(0x1A), "WIN0X1A1407090042");
    EXPECT_EQ(Utils::CreateRequestId(4), "WIN0X41407090042");
    EXPECT_EQ(Utils::CreateRequestId(0), "WIN0X01407090042");
    EXPECT_EQ(Utils::CreateRequestId(0xFFFFFFFFu), "WIN0XFFFFFFFF1407090042");

    clock.set(utc(2024, 7, 1, 14, 59, 59, 999)); // 23:59:59.999 in Tokyo
    EXPECT_TRUE(QRegularExpression("^WIN0X1A\\d{10}$").match(Utils::CreateRequestId(0x1A)).hasMatch());
    EXPECT_EQ(Utils::CreateRequestId(0x1A), "WIN0X1A2359590999");
}

TEST(MakeValidFileName, ReplacesTheNineReservedCharacters)
{
    // Each reserved character becomes one underscore, so the length stays the same.
    EXPECT_EQ(Utils::MakeValidFileName("a\"b\\c/d:e*f?g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(Utils::MakeValidFileName("report 2024-01 (final).txt"), "report 2024-01 (final).txt");
    // Only the slash between the two non-ASCII characters is replaced.
    EXPECT_EQ(Utils::MakeValidFileName(QString::fromUtf8("\xE6\x97\xA5/\xE6\x9C\xAC")),
              QString::fromUtf8("\xE6\x97\xA5_\xE6\x9C\xAC"));
    EXPECT_EQ(Utils::MakeValidFileName(""), "");
}

// --- ParseDateString ------------------------------------------------------------------

struct DateCase {
    // Local zone in force while the input is read.
    const char* zone;
    const char* input;
    const char* expected; // service wall clock (UTC+9), or "<null>"
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show a failing case;
// without it the struct would be printed as raw bytes.
void PrintTo(const DateCase& c, std::ostream* os)
{
    *os << c.zone << ": \"" << c.input << "\" -> " << c.expected;
}

class ParseDateStringTable : public ::testing::TestWithParam<DateCase> {
protected:
    // "Now" is July: the conversion must not borrow today's offset for other dates.
    platform::ManualClock clock{utc(2014, 7, 10, 12, 0, 0)};
    // Declared after the clock it refers to, so it is destroyed before that clock.
    platform::ScopedClock useClock{clock};
};

TEST_P(ParseDateStringTable, ConvertsLocalTimeToServiceZone)
{
    platform::ScopedLocalZone zone(GetParam().zone);
    const QDateTime result = Utils::ParseDateString(QString::fromUtf8(GetParam().input));
    EXPECT_EQ(text(result).toStdString(), GetParam().expected);
    if (!result.isNull()) {
        // The text shows only the wall clock; this makes sure that the value itself carries UTC+9.
        EXPECT_EQ(result.offsetFromUtc(), 9 * 3600);
    }
}

// Each input is read in the row's zone and moved to UTC+9: 10:00 in Berlin is 09:00 UTC in January
// and so 18:00, but 08:00 UTC in July and so 17:00. The upper limit looks at the year as written,
// so the last second of 2038 passes though its result lies in 2039. The lower one looks at the
// result: 14:59:59 UTC gives 23:59:59 still in 1899, and one second later gives 1900. Results are
// compared in whole seconds, so the .123 row shows only that a fraction is accepted.
INSTANTIATE_TEST_SUITE_P(Utils, ParseDateStringTable, ::testing::Values(
    DateCase{"Asia/Tokyo", "2014/03/27 10:00:00", "2014/03/27 10:00:00"},
    DateCase{"UTC", "2014/03/27 10:00:00", "2014/03/27 19:00:00"},
    DateCase{"UTC", "2014/03/27 20:30:15", "2014/03/28 05:30:15"},
    DateCase{"Europe/Berlin", "2014/01/15 10:00:00", "2014/01/15 18:00:00"}, // winter, UTC+1
    DateCase{"Europe/Berlin", "2014/07/15 10:00:00", "2014/07/15 17:00:00"}, // summer, UTC+2
    // Across the spring change of 30 March 2014 (02:00 CET -> 03:00 CEST).
    DateCase{"Europe/Berlin", "2014/03/30 01:30:00", "2014/03/30 09:30:00"},
    DateCase{"Europe/Berlin", "2014/03/30 03:30:00", "2014/03/30 10:30:00"},
    // Across the autumn change of 26 October 2014.
    DateCase{"Europe/Berlin", "2014/10/25 12:00:00", "2014/10/25 19:00:00"},
    DateCase{"Europe/Berlin", "2014/10/27 12:00:00", "2014/10/27 20:00:00"},
    // The date forms the system meets.
    DateCase{"UTC", "2014-03-27T10:00:00", "2014/03/27 19:00:00"},
    DateCase{"UTC", "2014-03-27 10:00:00.123", "2014/03/27 19:00:00"},
    DateCase{"UTC", "2014/3/7 9:05", "2014/03/07 18:05:00"},
    DateCase{"UTC", "2014/03/27", "2014/03/27 09:00:00"},
    DateCase{"UTC", "  2014/03/27 10:00:00  ", "2014/03/27 19:00:00"},
    DateCase{"UTC", "15 Nov 1994 08:12:31", "1994/11/15 17:12:31"},
    DateCase{"UTC", "Tue, 15 Nov 1994 08:12:31", "1994/11/15 17:12:31"},
    DateCase{"UTC", "Tuesday, 15-Nov-1994 08:12:31", "1994/11/15 17:12:31"},
    DateCase{"UTC", "November 15, 1994 08:12", "1994/11/15 17:12:00"},
    // Limits: a year after 2038 is refused before conversion; results before 1900 too.
    DateCase{"UTC", "2039/01/01 00:00:00", "<null>"},
    DateCase{"UTC", "2038/12/31 23:59:59", "2039/01/01 08:59:59"},
    DateCase{"UTC", "1899/12/31 14:59:59", "<null>"},
    DateCase{"UTC", "1899/12/31 15:00:00", "1900/01/01 00:00:00"},
    // Texts that are not dates.
    DateCase{"UTC", "", "<null>"},
    DateCase{"UTC", "-", "<null>"},
    DateCase{"UTC", "garbage", "<null>"},
    DateCase{"UTC", "10:00:00", "<null>"},
    DateCase{"UTC", "2014/13/01 10:00:00", "<null>"},
    DateCase{"UTC", "2014/02/30 10:00:00", "<null>"},
    DateCase{"UTC", "2014/03/27 24:00:00", "<null>"},
    DateCase{"UTC", "2014/03/27 10:60:00", "<null>"},
    DateCase{"UTC", "2014/03-27 10:00:00", "<null>"},
    DateCase{"UTC", "15 Foo 1994 08:12:31", "<null>"},
    DateCase{"UTC", "2014/03/27 10:00:00 trailing", "<null>"}));

TEST(ParseDateString, SkippedWallTimeStillGivesATime)
{
    // With the offset +1, 02:30 is 01:30 UTC and so 10:30 at UTC+9; with +2 it would be 09:30.
    platform::ScopedLocalZone berlin("Europe/Berlin");
    // 02:30 does not exist on 30 March 2014 in Berlin; it is read with the standard
    // offset (+1), as the clock would have shown it without the change.
    EXPECT_EQ(text(Utils::ParseDateString("2014/03/30 02:30:00")), "2014/03/30 10:30:00");
}

// --- ParseHttpDate ------------------------------------------------------------------

// The three forms of an HTTP `Date` (all GMT, whatever the local zone); anything else,
// a date that does not exist, or text after the form, gives no moment.
TEST(ParseHttpDate, ReadsTheThreeFormsAsUtcAndNothingElse)
{
    // Berlin is an hour ahead of UTC on the accepted dates, so a parser that used the local zone
    // would be caught.
    platform::ScopedLocalZone zone("Europe/Berlin");
    // Two-digit years resolve to 1994 for 94 and 2030 for 30. The form without a zone name pads
    // the day with a space and is still UTC. The year-first form is refused here although
    // ParseDateString accepts it.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994/11/06 08:49:37"},
        {"  Tue, 01 Jan 2030 00:00:02 GMT ", "2030/01/01 00:00:02"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994/11/06 08:49:37"},
        {"Tuesday, 01-Jan-30 00:00:02 GMT", "2030/01/01 00:00:02"},
        {"Sun Nov  6 08:49:37 1994", "1994/11/06 08:49:37"},
        {"Sun, 06 Nov 1994 08:49:37 CET", "<null>"},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", "<null>"},
        {"Sun, 31 Feb 1994 08:49:37 GMT", "<null>"},
        {"Sun, 06 Nvm 1994 08:49:37 GMT", "<null>"},
        {"1994/11/06 08:49:37", "<null>"},
        {"", "<null>"},
    };
    for (const auto& c : cases) {
        const QDateTime moment = Utils::ParseHttpDate(c.text);
        EXPECT_EQ(text(moment).toStdString(), c.expected) << c.text;
        // A refused text has no offset to check.
        if (moment.isValid()) {
            EXPECT_EQ(moment.offsetFromUtc(), 0) << c.text;
        }
    }
}

// --- ServerTimeToLocal ------------------------------------------------------------------

TEST(ServerTimeToLocal, ZonelessIsTheServicesTimeAndGmtIsUtcInAnyLocalZone)
{
    // On this day Berlin moves to summer time at 01:00 UTC, which is exactly 10:00 at UTC+9.
    const QDate date(2026, 3, 29);
    const QTime time(10, 0);
    for (const char* zone : {"America/New_York", "Asia/Tokyo", "Europe/Berlin", "UTC"}) {
        // Adds the zone name to any failure inside the loop.
        SCOPED_TRACE(zone);
        platform::ScopedLocalZone local(zone);
        const QDateTime service = Utils::ServerTimeToLocal(date, time, false);
        const QDateTime gmt = Utils::ServerTimeToLocal(date, time, true);
        // QDateTime equality compares moments, not zones: 10:00 at UTC+9 is 01:00 UTC. The zone of
        // the result therefore needs its own check below.
        EXPECT_EQ(service, utc(2026, 3, 29, 1, 0, 0));
        EXPECT_EQ(gmt, utc(2026, 3, 29, 10, 0, 0));
        // In the local zone, ready to show and compare with local file times.
        EXPECT_EQ(service.timeZone(), platform::LocalZone::zone());
    }
    platform::ScopedLocalZone berlin("Europe/Berlin");
    EXPECT_EQ(text(Utils::ServerTimeToLocal(date, time, false)), "2026/03/29 03:00:00"); // CEST from 01:00 UTC
    // One second earlier is 00:59:59 UTC, still at +1, so the local clock shows 01:59:59 and then
    // jumps to 03:00:00.
    EXPECT_EQ(text(Utils::ServerTimeToLocal(date, QTime(9, 59, 59), false)), "2026/03/29 01:59:59");
    EXPECT_FALSE(Utils::ServerTimeToLocal(QDate(2026, 2, 30), time, false).isValid());
    // QDateTime turns a missing time on a valid date into midnight, so the invalid result has to
    // come from a check of the time itself.
    EXPECT_FALSE(Utils::ServerTimeToLocal(date, QTime(), false).isValid());
    // Asked for a summer date, so a zone with daylight saving would show here.
    EXPECT_EQ(Utils::ServiceTimeZone().offsetFromUtc(utc(2026, 7, 1, 0, 0, 0)), 9 * 3600);
}

} // namespace
