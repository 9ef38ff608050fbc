#include "SyncFixture.h"

using namespace synctest;

namespace {

class SyncTimeZones : public SyncFixture, public ::testing::WithParamInterface<const char*> {};

// Local times written as the service's wall clock on the way out and read back
// from its zoneless listing on the way in meet at the same second, across
// daylight-saving changes, so a second pass moves nothing.
TEST_P(SyncTimeZones, TimesRoundTripAtOneSecondAndTheSecondPassMovesNothing)
{
    platform::ScopedLocalZone zone(GetParam());
    const QTimeZone newYork("America/New_York");
    // 2024-07-01 10:00 EDT, whatever the installed zone.
    localWrite(QStringLiteral("summer.txt"), "summer", QDateTime(QDate(2024, 7, 1), QTime(10, 0), newYork));
    // Just after New York's spring-forward (07:30 UTC) and inside its repeated
    // autumn hour (05:30 UTC, 01:30 EDT).
    tree().addFile(QStringLiteral("/Sync/spring.txt"), 6, "text/plain", "2024/03/10 16:30:00");
    tree().addFile(QStringLiteral("/Sync/fall.txt"), 4, "text/plain", "2024/11/03 14:30:00");

    ASSERT_TRUE(syncOnce());
    {
        std::lock_guard lock(log->mutex);
        ASSERT_EQ(log->uploads, QStringList{QStringLiteral("/Sync/summer.txt")});
        EXPECT_EQ(log->timestamps, QStringList{QStringLiteral("20240701230000")});
    }
    EXPECT_EQ(tree().entry(QStringLiteral("/Sync/summer.txt"))->datetime, QByteArray("2024/07/01 23:00:00"));
    EXPECT_EQ(SyncLocal::StatPath(localPath(QStringLiteral("spring.txt"))).mtime,
              QDateTime(QDate(2024, 3, 10), QTime(7, 30), QTimeZone::utc()).toSecsSinceEpoch());
    EXPECT_EQ(SyncLocal::StatPath(localPath(QStringLiteral("fall.txt"))).mtime,
              QDateTime(QDate(2024, 11, 3), QTime(5, 30), QTimeZone::utc()).toSecsSinceEpoch());

    const int changing = changingRequests();
    const int moved = transfers();
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(changingRequests(), changing);
    EXPECT_EQ(transfers(), moved);
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Zones, SyncTimeZones, ::testing::Values("America/New_York", "Asia/Tokyo"));

} // namespace

namespace {

class SyncRepeatedHour : public SyncFixture {};

// New York's autumn change repeats 01:00-02:00: each wall time of that hour names
// two moments. Files made locally at either one go out with their own moment and
// stay as they are: nothing comes back, no time moves.
TEST_F(SyncRepeatedHour, LocalFilesTimedInTheRepeatedHourRoundTripUnchanged)
{
    platform::ScopedLocalZone zone("America/New_York");
    const struct {
        const char* name;
        QDateTime moment;
        const char* stamp; // the service's wall clock (UTC+9)
    } cases[] = {
        {"first.txt", QDateTime(QDate(2024, 11, 3), QTime(5, 30), QTimeZone::utc()), "20241103143000"},  // 01:30 EDT
        {"second.txt", QDateTime(QDate(2024, 11, 3), QTime(6, 30), QTimeZone::utc()), "20241103153000"}, // 01:30 EST
    };
    for (const auto& c : cases)
        localWrite(QString::fromLatin1(c.name), c.name, c.moment);

    ASSERT_TRUE(syncOnce());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::lock_guard lock(log->mutex);
        const qsizetype at = log->uploads.indexOf(QStringLiteral("/Sync/") + QString::fromLatin1(c.name));
        ASSERT_GE(at, 0);
        EXPECT_EQ(log->timestamps[at].toStdString(), c.stamp);
    }

    const int changing = changingRequests();
    const int moved = transfers();
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(changingRequests(), changing);
    EXPECT_EQ(transfers(), moved) << "nothing is fetched back";
    for (const auto& c : cases)
        EXPECT_EQ(SyncLocal::StatPath(localPath(QString::fromLatin1(c.name))).mtime, c.moment.toSecsSinceEpoch()) << c.name;
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
}

} // namespace
