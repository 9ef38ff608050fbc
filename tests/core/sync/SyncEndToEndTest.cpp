#include "SyncFixture.h"

using namespace synctest;

namespace {

class SyncEndToEnd : public SyncFixture {};

TEST_F(SyncEndToEnd, FirstSyncOfAnEmptyLocalFolderDownloadsEverythingAndTheSecondSendsNothing)
{
    remoteWrite(QStringLiteral("a.txt"), "alpha", serviceTime(2029, 5, 1, 10, 0, 0));
    remoteMkdir(QStringLiteral("docs"));
    remoteWrite(QStringLiteral("docs/b.txt"), "bravo", serviceTime(2029, 5, 2, 10, 0, 0));
    remoteMkdir(QStringLiteral("docs/deep"));
    remoteWrite(QStringLiteral("docs/deep/c.txt"), "charlie", serviceTime(2029, 5, 3, 10, 0, 0));
    localWrite(QStringLiteral("mine.txt"), "local", serviceTime(2029, 6, 1, 0, 0, 0));

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_EQ(localRead(QStringLiteral("docs/deep/c.txt")), QByteArray("charlie"));
    EXPECT_EQ(remoteRead(QStringLiteral("mine.txt")), QByteArray("local"));
    // Downloaded files carry the remote time.
    EXPECT_EQ(SyncLocal::StatPath(localPath(QStringLiteral("docs/b.txt"))).mtime,
              serviceTime(2029, 5, 2, 10, 0, 0).toSecsSinceEpoch());

    const int changing = changingRequests();
    const int transfers = log->count();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(changingRequests(), changing);
    EXPECT_EQ(log->count(), transfers) << "nothing downloaded is uploaded back, nothing is fetched again";
    EXPECT_EQ(localTree(), remoteTree());
}

} // namespace
