// The comparison's fast local-time conversions answer exactly as the QDateTime
// ones they stand in for, in zones with and without daylight saving, around
// their transitions and for texts that are not quite times.
#include "core/actions/TvnSyncLocal.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <vector>

namespace {

// Pins the zone (any QTimeZone, fixed offsets included) for the scope.
struct ZonePin {
    explicit ZonePin(const QTimeZone& zone) { platform::LocalZone::install(zone); }
    ~ZonePin() { platform::LocalZone::install(QTimeZone()); }
};

std::vector<QTimeZone> zones()
{
    std::vector<QTimeZone> all;
    for (const char* id : {"America/New_York", "Asia/Tokyo", "Europe/London", "Europe/Dublin", "Australia/Lord_Howe",
                           "Asia/Kolkata", "Pacific/Apia", "America/Sao_Paulo", "UTC"})
        all.emplace_back(QByteArray(id));
    all.emplace_back(9 * 3600); // a fixed offset, no transitions at all
    all.emplace_back(QTimeZone::utc());
    return all;
}

qint64 utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toSecsSinceEpoch();
}

// Moments worth converting in `zone`: a spread over the years the sync meets,
// every transition from 2010 to 2026 and the seconds around it (inside and just
// outside the stretch the fast reading keeps clear of), and far years.
std::vector<qint64> moments(const QTimeZone& zone)
{
    std::vector<qint64> at;
    for (qint64 t = utc(1995, 1, 1); t < utc(2030, 1, 1); t += 86400 * 5 + 3607)
        at.push_back(t);
    const QDateTime from(QDate(2010, 1, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime to(QDate(2026, 12, 31), QTime(0, 0), QTimeZone::utc());
    for (const QTimeZone::OffsetData& transition : zone.transitions(from, to)) {
        const qint64 t = transition.atUtc.toSecsSinceEpoch();
        for (const qint64 delta : {-2 * 86400 - 3601LL, -2 * 86400 - 1LL, -2 * 86400LL, -3601LL, -1LL, 0LL, 1LL,
                                   1799LL, 3599LL, 3600LL, 2 * 86400 - 1LL, 2 * 86400LL, 2 * 86400 + 3601LL})
            at.push_back(t + delta);
    }
    for (const qint64 t : {utc(1850, 6, 1, 12), utc(1899, 12, 31, 23, 59, 59), utc(1900, 1, 1), utc(1900, 1, 1, 12),
                           utc(1969, 12, 31, 23, 59, 59), qint64(0), utc(2038, 1, 19, 3, 14, 8), utc(2100, 3, 1),
                           utc(9999, 12, 31, 0), utc(9999, 12, 31, 23, 59, 59), utc(10000, 1, 2)})
        at.push_back(t);
    return at;
}

TEST(SyncLocalTimes, TextsAndMomentsAreThoseOfQDateTime)
{
    for (const QTimeZone& zone : zones()) {
        ASSERT_TRUE(zone.isValid());
        const ZonePin pin(zone);
        SyncLocal::LocalTimes times;
        for (const qint64 t : moments(zone)) {
            const QString text = SyncLocal::LocalTimeText(t);
            ASSERT_EQ(times.Text(t), text) << zone.id().toStdString() << " at " << t;
            ASSERT_EQ(times.Parse(text), SyncLocal::ParseLocalTimeText(text))
                << zone.id().toStdString() << " reading " << text.toStdString();
        }
    }
}

TEST(SyncLocalTimes, OddTextsReadAsTheSlowReaderReadsThem)
{
    const QString texts[] = {
        // New York's skipped and repeated hours, and the seconds at their edges.
        "2024/03/10 02:30:00", "2024/03/10 01:59:59", "2024/03/10 03:00:00", "2024/11/03 01:30:00",
        "2024/11/03 00:59:59", "2024/11/03 02:00:00",
        // Lord Howe's half-hour change; Apia's skipped day.
        "2024/04/07 01:45:00", "2024/10/06 02:15:00", "2011/12/30 12:00:00", "2011/12/29 23:59:59",
        // Dates and clock readings that are no time.
        "2024/02/29 12:00:00", "2023/02/29 12:00:00", "2100/02/29 00:00:00", "2000/02/29 00:00:00",
        "2024/13/01 00:00:00", "2024/00/10 00:00:00", "2024/04/31 00:00:00", "2024/01/00 00:00:00",
        "2024/12/31 24:00:00", "2024/01/01 00:60:00", "2024/01/01 00:00:60", "2024/12/31 23:59:59",
        // Years at and beyond the fast reading's range.
        "0000/01/01 00:00:00", "0001/01/01 00:00:00", "1899/12/31 23:59:59", "1900/01/01 00:00:00",
        "9999/12/31 23:59:59",
        // Texts the slow reader takes though they are not written exactly.
        "2024/1/1 1:2:3", " 2024/01/01 00:00:00", "2024/01/01 00:00:00x", "2024/01/01 00:00:00 ",
        "2024/01/01  0:00:00", "+024/01/01 00:00:00", "-024/01/01 00:00:00", "2024/01/01 00:00:0",
        // And texts that are no time at all.
        "", "abcd", "2024-01-01 00:00:00", "2024/01/01T00:00:00", "2024/01/01 00:00", "2024/01/01",
        QString::fromUtf8("\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94/01/01 00:00:00"), // full-width digits
        QString::fromUtf8("2024/01/01 00:00:0\xD9\xA1"),                                     // an Arabic-Indic digit
    };
    for (const QTimeZone& zone : zones()) {
        const ZonePin pin(zone);
        SyncLocal::LocalTimes times;
        for (const QString& text : texts)
            EXPECT_EQ(times.Parse(text), SyncLocal::ParseLocalTimeText(text))
                << zone.id().toStdString() << " reading \"" << text.toStdString() << "\"";
    }
}

TEST(SyncLocalTimes, KeepsTheZoneItWasMadeIn)
{
    const QString text = QStringLiteral("2024/07/01 12:00:00");
    std::optional<SyncLocal::LocalTimes> tokyo;
    {
        const ZonePin pin(QTimeZone("Asia/Tokyo"));
        tokyo.emplace();
    }
    const ZonePin pin(QTimeZone("America/New_York"));
    EXPECT_EQ(tokyo->Parse(text), utc(2024, 7, 1, 3));
    EXPECT_EQ(tokyo->Text(utc(2024, 7, 1, 3)), text);
    EXPECT_EQ(SyncLocal::LocalTimes().Parse(text), utc(2024, 7, 1, 16));
}

} // namespace
