/*
 * Takes a mixed tree through three stages: a first sync that brings each side's files to the
 * other, a round of edits and deletions on both sides, and a last sync that must neither change
 * nor transfer anything. File times are checked as well as contents, because they cross between
 * UTC, the service's clock and the local zone. The whole test runs once for each zone listed at
 * the end.
 */
#include "SyncFixture.h"

using namespace synctest;

namespace {

// The same syncs through the transfer service and the Disk transfer back end over
// the fake's HTTPS Disk web API (downloads keyed on the partial file, chunked
// uploads carrying the "timestamp" field).
class SyncOverTheWire : public SyncFixture, public ::testing::WithParamInterface<const char*> {
protected:
    // The base fixture is constructed first, so this null factory replaces the choice made there.
    SyncOverTheWire() { ITvnSyncTransfer::SetFactory(nullptr); }
};

TEST_P(SyncOverTheWire, BothSidesChangedReachTheSameTreeAndASecondPassSendsNothing)
{
    platform::ScopedLocalZone zone(GetParam());
    const QTimeZone newYork("America/New_York");
    remoteWrite(QStringLiteral("a.txt"), "alpha", serviceTime(2029, 1, 1, 0, 0, 0));
    remoteMkdir(QStringLiteral("docs"));
    remoteWrite(QStringLiteral("docs/b.txt"), "bravo", serviceTime(2029, 1, 1, 0, 0, 0));
    tree().addFile(QStringLiteral("/Sync/spring.txt"), 6, "text/plain", "2024/03/10 16:30:00");
    // 10:00 in New York in July is 14:00 UTC, and nine hours more give the 23:00 expected online.
    // The other way, 16:30 online on 10 March is 07:30 UTC, half an hour after New York's clocks
    // went forward.
    localWrite(QStringLiteral("summer.txt"), "summer", QDateTime(QDate(2024, 7, 1), QTime(10, 0), newYork));
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_EQ(tree().entry(QStringLiteral("/Sync/summer.txt"))->datetime, QByteArray("2024/07/01 23:00:00"));
    EXPECT_EQ(SyncLocal::StatPath(localPath(QStringLiteral("spring.txt"))).mtime,
              QDateTime(QDate(2024, 3, 10), QTime(7, 30), QTimeZone::utc()).toSecsSinceEpoch());

    localWrite(QStringLiteral("a.txt"), "alpha, edited here", serviceTime(2029, 2, 1, 0, 0, 0));
    remoteWrite(QStringLiteral("docs/b.txt"), "bravo, edited there", serviceTime(2029, 2, 1, 0, 0, 0));
    remoteRemove(QStringLiteral("spring.txt"));
    localWrite(QStringLiteral("docs/new.txt"), "new here", serviceTime(2029, 2, 1, 0, 0, 0));
    const int passes = settle();
    ASSERT_GT(passes, 0);
    ASSERT_LE(passes, 6);
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_EQ(remoteRead(QStringLiteral("a.txt")), QByteArray("alpha, edited here"));
    EXPECT_EQ(localRead(QStringLiteral("docs/b.txt")), QByteArray("bravo, edited there"));
    EXPECT_FALSE(QFileInfo::exists(localPath(QStringLiteral("spring.txt"))));

    // Both counts are taken after the trees have settled, so growth can only come from the sync
    // that follows.
    const int changing = changingRequests();
    const int moved = transfers();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(changingRequests(), changing);
    EXPECT_EQ(transfers(), moved);
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();
}

// Tokyo's offset equals that of the service's times, so a forgotten conversion would go unnoticed
// there; New York reveals it.
INSTANTIATE_TEST_SUITE_P(Zones, SyncOverTheWire, ::testing::Values("America/New_York", "Asia/Tokyo"));

} // namespace
