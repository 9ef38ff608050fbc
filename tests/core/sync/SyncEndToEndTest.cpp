/*
 * Runs whole syncs of a real local folder against an in-process fake of the online disk and
 * compares the two trees afterwards. Each test edits either side directly through the fixture's
 * helpers, then lets the engine act with syncOnce for one pass or settle for passes until nothing
 * moves. The first successful sync matters in most scenarios, since later edits and deletions are
 * judged against the state it left. Results are read as file bytes and trees, and idleness as
 * request and transfer counts that did not grow.
 */
#include "SyncFixture.h"

using namespace synctest;

namespace {

class SyncEndToEnd : public SyncFixture {};

TEST_F(SyncEndToEnd, FirstSyncOfAnEmptyLocalFolderDownloadsEverythingAndTheSecondSendsNothing)
{
    remoteWrite(QStringLiteral("a.txt"), "alpha", serviceTime(2029, 5, 1, 10, 0, 0));
    remoteMkdir(QStringLiteral("docs"));
    // 10:00 on the service's clock (UTC+9) is 01:00 UTC. The check below compares epoch seconds,
    // so the time zone of the machine running the test does not matter.
    remoteWrite(QStringLiteral("docs/b.txt"), "bravo", serviceTime(2029, 5, 2, 10, 0, 0));
    remoteMkdir(QStringLiteral("docs/deep"));
    remoteWrite(QStringLiteral("docs/deep/c.txt"), "charlie", serviceTime(2029, 5, 3, 10, 0, 0));
    // Present on one side only and never synced before, so it has to be taken as new and uploaded,
    // not as a file deleted remotely.
    localWrite(QStringLiteral("mine.txt"), "local", serviceTime(2029, 6, 1, 0, 0, 0));

    ASSERT_TRUE(syncOnce());
    // Tree equality covers paths, folder flags and bytes but not times, hence the separate mtime
    // check below.
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_EQ(localRead(QStringLiteral("docs/deep/c.txt")), QByteArray("charlie"));
    EXPECT_EQ(remoteRead(QStringLiteral("mine.txt")), QByteArray("local"));
    // Downloaded files carry the remote time.
    EXPECT_EQ(SyncLocal::StatPath(localPath(QStringLiteral("docs/b.txt"))).mtime,
              serviceTime(2029, 5, 2, 10, 0, 0).toSecsSinceEpoch());

    // Both counters run from the start of the test, so the second pass is measured against a
    // snapshot. With each file crossing once, transfers stand at 4 here: three downloads and one
    // upload.
    const int changing = changingRequests();
    const int moved = transfers();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(changingRequests(), changing);
    EXPECT_EQ(transfers(), moved) << "nothing downloaded is uploaded back, nothing is fetched again";
    EXPECT_EQ(localTree(), remoteTree());
}

} // namespace

namespace {

// Each test gets a fresh fixture, so request counts and both trees start anew.
class SyncBothSides : public SyncFixture {};

TEST_F(SyncBothSides, ATreeChangedOnBothSidesEndsTheSameOnBothSides)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("keep.txt"), "keep", t0);
    remoteWrite(QStringLiteral("edit-local.txt"), "v1", t0);
    remoteWrite(QStringLiteral("edit-remote.txt"), "v1", t0);
    remoteWrite(QStringLiteral("both-remote-later.txt"), "v1", t0);
    remoteWrite(QStringLiteral("both-local-later.txt"), "v1", t0);
    remoteWrite(QStringLiteral("del-local.txt"), "gone", t0);
    remoteWrite(QStringLiteral("del-remote.txt"), "gone", t0);
    remoteWrite(QStringLiteral("rename-me.txt"), "moving", t0);
    remoteMkdir(QStringLiteral("dir-del-local"));
    remoteWrite(QStringLiteral("dir-del-local/x.txt"), "x", t0);
    remoteMkdir(QStringLiteral("dir-del-remote"));
    remoteWrite(QStringLiteral("dir-del-remote/y.txt"), "y", t0);
    remoteMkdir(QStringLiteral("sub"));
    remoteWrite(QStringLiteral("sub/inner.txt"), "inner v1", t0);
    // Makes the common starting point. Without it, a file missing on one side could not be told
    // from a file newly made on the other.
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(localTree(), remoteTree());

    // Local changes.
    localWrite(QStringLiteral("edit-local.txt"), "v2 local", serviceTime(2029, 2, 1, 0, 0, 0));
    // Edited on both sides: local February 1 against remote February 2, so the remote version
    // wins. The next file has local February 3 against the same remote day, so the local one wins.
    // The modification time decides, not the order of the writes here.
    localWrite(QStringLiteral("both-remote-later.txt"), "local loses", serviceTime(2029, 2, 1, 0, 0, 0));
    localWrite(QStringLiteral("both-local-later.txt"), "local wins", serviceTime(2029, 2, 3, 0, 0, 0));
    localRemove(QStringLiteral("del-local.txt"));
    localRemove(QStringLiteral("dir-del-local"));
    localWrite(QStringLiteral("new-local.txt"), "fresh", serviceTime(2029, 2, 1, 0, 0, 0));
    localMkdir(QStringLiteral("new-local-dir"));
    localWrite(QStringLiteral("new-local-dir/n.txt"), "n", serviceTime(2029, 2, 1, 0, 0, 0));
    localWrite(QStringLiteral("sub/inner.txt"), "inner v2", serviceTime(2029, 2, 1, 0, 0, 0));
    // A plain rename keeps the bytes and the January time, so the new path appears with an old
    // date and must still reach the remote side.
    ASSERT_EQ(::rename(QFile::encodeName(localPath(QStringLiteral("rename-me.txt"))).constData(),
                       QFile::encodeName(localPath(QStringLiteral("renamed.txt"))).constData()), 0);
    // Remote changes.
    remoteWrite(QStringLiteral("edit-remote.txt"), "v2 remote", serviceTime(2029, 2, 1, 0, 0, 0));
    remoteWrite(QStringLiteral("both-remote-later.txt"), "remote wins", serviceTime(2029, 2, 2, 0, 0, 0));
    remoteWrite(QStringLiteral("both-local-later.txt"), "remote loses", serviceTime(2029, 2, 2, 0, 0, 0));
    remoteRemove(QStringLiteral("del-remote.txt"));
    remoteRemove(QStringLiteral("dir-del-remote"));
    remoteWrite(QStringLiteral("new-remote.txt"), "from afar", serviceTime(2029, 2, 1, 0, 0, 0));
    remoteMkdir(QStringLiteral("new-remote-dir"));
    remoteWrite(QStringLiteral("new-remote-dir/m.txt"), "m", serviceTime(2029, 2, 1, 0, 0, 0));

    const int passes = settle();
    ASSERT_GT(passes, 0);
    // The count includes the final quiet pass, and settle gives 7 when its six passes bring no
    // rest. At most four passes may therefore do work.
    ASSERT_LE(passes, 5);
    const Tree local = localTree();
    EXPECT_EQ(local, remoteTree());

    EXPECT_EQ(localRead(QStringLiteral("keep.txt")), QByteArray("keep"));
    EXPECT_EQ(remoteRead(QStringLiteral("edit-local.txt")), QByteArray("v2 local"));
    EXPECT_EQ(localRead(QStringLiteral("edit-remote.txt")), QByteArray("v2 remote"));
    EXPECT_EQ(localRead(QStringLiteral("both-remote-later.txt")), QByteArray("remote wins"));
    EXPECT_EQ(remoteRead(QStringLiteral("both-local-later.txt")), QByteArray("local wins"));
    // The snapshot was just compared with the remote tree, so a path absent here is expected to be
    // absent there too.
    EXPECT_FALSE(local.count(QStringLiteral("del-local.txt")));
    EXPECT_FALSE(local.count(QStringLiteral("del-remote.txt")));
    EXPECT_FALSE(local.count(QStringLiteral("dir-del-local")));
    EXPECT_FALSE(local.count(QStringLiteral("dir-del-remote")));
    EXPECT_FALSE(local.count(QStringLiteral("rename-me.txt")));
    EXPECT_EQ(remoteRead(QStringLiteral("renamed.txt")), QByteArray("moving"));
    EXPECT_EQ(remoteRead(QStringLiteral("new-local.txt")), QByteArray("fresh"));
    EXPECT_EQ(remoteRead(QStringLiteral("new-local-dir/n.txt")), QByteArray("n"));
    EXPECT_EQ(remoteRead(QStringLiteral("sub/inner.txt")), QByteArray("inner v2"));
    EXPECT_EQ(localRead(QStringLiteral("new-remote.txt")), QByteArray("from afar"));
    EXPECT_EQ(localRead(QStringLiteral("new-remote-dir/m.txt")), QByteArray("m"));
    // The local edit that lost kept its content as a conflict copy, on both sides now.
    bool copyFound = false;
    // Only the start of the copy's name is matched, together with the losing bytes; the text
    // inside the parentheses is left open.
    for (const auto& [path, entry] : local)
        if (path.startsWith(QLatin1String("both-remote-later (")) && entry.bytes == "local loses")
            copyFound = true;
    EXPECT_TRUE(copyFound) << local;

    // Settled: one more pass sends no changing request.
    const int changing = changingRequests();
    const int moved = transfers();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(changingRequests(), changing);
    EXPECT_EQ(transfers(), moved);
}

TEST_F(SyncBothSides, CasesLeftAloneStayUnchangedOnBothSides)
{
    const QDateTime t = serviceTime(2029, 3, 1, 12, 0, 0);
    // Names that differ only by case.
    remoteWrite(QStringLiteral("Case.txt"), "remote upper", t);
    // One minute newer than the remote file, so a rule that treated the two names as one file and
    // let the later win would overwrite the remote text.
    localWrite(QStringLiteral("case.txt"), "local lower", t.addSecs(60));

    ASSERT_TRUE(syncOnce());
    // The second pass shows that whatever the first one recorded does not lead to an action later.
    // settle would not fit, as these two trees never become equal.
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead(QStringLiteral("case.txt")), QByteArray("local lower"));
    // Holds only where the local file system tells case apart; elsewhere this name would find
    // case.txt.
    EXPECT_FALSE(QFileInfo::exists(localPath(QStringLiteral("Case.txt"))));
    EXPECT_EQ(remoteRead(QStringLiteral("Case.txt")), QByteArray("remote upper"));
    EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/case.txt")));
    // No snapshot is needed: the helpers write into the fake's state directly, so only the
    // engine's own requests and uploads would count.
    EXPECT_EQ(changingRequests(), 0);
}

TEST_F(SyncBothSides, AFolderDeletedRemotelyKeepsTheLocalFilesChangedSince)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("shared"));
    remoteWrite(QStringLiteral("shared/old.txt"), "old", t0);
    remoteWrite(QStringLiteral("shared/edited.txt"), "v1", t0);
    ASSERT_TRUE(syncOnce());

    remoteRemove(QStringLiteral("shared"));
    // Edited in place: the folder's own time does not move.
    const QDateTime folderTime = QDateTime::fromSecsSinceEpoch(SyncLocal::StatPath(localPath(QStringLiteral("shared"))).mtime);
    localWrite(QStringLiteral("shared/edited.txt"), "v2, unsynced work", serviceTime(2029, 4, 1, 0, 0, 0));
    // Puts back the time read before the edit, so the folder itself gives no hint of a change and
    // the engine has to look at the files inside.
    ASSERT_TRUE(SyncLocal::SetModifyTime(localPath(QStringLiteral("shared")), folderTime.toSecsSinceEpoch()));

    ASSERT_GT(settle(), 0);
    EXPECT_FALSE(QFileInfo::exists(localPath(QStringLiteral("shared/old.txt"))));
    EXPECT_EQ(localRead(QStringLiteral("shared/edited.txt")), QByteArray("v2, unsynced work"));
    // The remote folder was gone, so it has to exist again for this file to be there, while
    // old.txt, unchanged since the sync, follows the deletion.
    EXPECT_EQ(remoteRead(QStringLiteral("shared/edited.txt")), QByteArray("v2, unsynced work"));
    EXPECT_EQ(localTree(), remoteTree());
}

} // namespace
