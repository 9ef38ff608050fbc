#include "SyncFixture.h"

#include "support/TestHelpers.h"

#include "support/FakeWebApi.h"
#include "support/SessionLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace synctest;
using testsupport::FakeDiskFiles;
using testsupport::FakeResponse;

namespace {

class SyncSafety : public SyncFixture {
protected:
    void syncedTree()
    {
        const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
        remoteWrite(QStringLiteral("a.txt"), "a", t0);
        remoteMkdir(QStringLiteral("d"));
        remoteWrite(QStringLiteral("d/b.txt"), "b", t0);
        localWrite(QStringLiteral("mine.txt"), "mine", t0);
        ASSERT_TRUE(syncOnce());
        ASSERT_EQ(localTree(), remoteTree());
        ASSERT_EQ(localTree().size(), 4u);
    }
};

// A listing that failed, or whose reply does not hold the folder's items, never
// deletes anything on either side.
TEST_F(SyncSafety, AnUnusableListingDeletesNothing)
{
    syncedTree();
    const Tree local = localTree();
    const Tree remote = remoteTree();
    struct Case {
        const char* what;
        FakeResponse reply;
    };
    const std::vector<Case> cases{
        {"200 without a response", FakeResponse::json(R"({"resultCode":0})")},
        {"200 without items", FakeResponse::json(R"({"resultCode":0,"response":{}})")},
        {"a server error", FakeDiskFiles::serverError(500)},
        {"not found", FakeResponse::json(R"({"resultCode":404})", 404)},
        {"a dropped connection", FakeResponse::dropped()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files.clearScripts();
        // Every listing of the run answers this way (retries included).
        files.script(FakeDiskFiles::ListPath, std::vector<FakeResponse>(8, c.reply));
        const int changing = changingRequests();
        ASSERT_TRUE(syncOnce());
        EXPECT_EQ(localTree(), local);
        EXPECT_EQ(remoteTree(), remote);
        EXPECT_EQ(changingRequests(), changing);
    }
    files.clearScripts();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localTree(), local);
    EXPECT_EQ(remoteTree(), remote);
}

// Names from the server never make a path outside the local sync root.
TEST_F(SyncSafety, HostileRemoteNamesStayInsideTheRootOrAreSkipped)
{
    const QString outside = QDir::homePath() + QStringLiteral("/Velmora/") + title() + QStringLiteral("/x");
    const QByteArray listing = R"({"resultCode":0,"response":{"items":[
        {"name":"../x","prop":{"actualsize":"3","contenttype":"text/plain","datetime":"2029/01/01 00:00:00"}},
        {"name":"..","prop":{"actualsize":"0","contenttype":"httpd/unix-directory","datetime":"2029/01/01 00:00:00"}},
        {"name":".","prop":{"actualsize":"0","contenttype":"httpd/unix-directory","datetime":"2029/01/01 00:00:00"}},
        {"name":"a/b","prop":{"actualsize":"3","contenttype":"text/plain","datetime":"2029/01/01 00:00:00"}},
        {"name":"","prop":{"actualsize":"3","contenttype":"text/plain","datetime":"2029/01/01 00:00:00"}},
        {"name":".x.velmora-part","prop":{"actualsize":"3","contenttype":"text/plain","datetime":"2029/01/01 00:00:00"}},
        {"name":"back\\slash","prop":{"actualsize":"3","contenttype":"text/plain","datetime":"2029/01/01 00:00:00"}}]}})";
    tree().addFile(QStringLiteral("/Sync/back\\slash"), 3, "text/plain", "2029/01/01 00:00:00");
    files.script(FakeDiskFiles::ListPath, {FakeResponse::json(listing)});
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();

    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo::exists(localRoot() + QStringLiteral("../x")));
    const Tree local = localTree();
    EXPECT_EQ(local.size(), 1u) << local;
    EXPECT_TRUE(local.count(QStringLiteral("back\\slash"))) << local;
    std::lock_guard lock(log->mutex);
    for (const QString& path : log->downloads)
        EXPECT_TRUE(path.startsWith(QLatin1String("/Sync/")) && !path.contains(QLatin1String(".."))) << path.toStdString();
    EXPECT_EQ(log->downloads, QStringList{QStringLiteral("/Sync/back\\slash")});
}

TEST(SyncPaths, StepsBuildOnlyPathsInsideTheirRoots)
{
    struct Case {
        const char* remote;
        const char* local; // nullptr: refused
    };
    const Case cases[] = {
        {"/Sync/", "/l/"},
        {"/Sync/a.txt", "/l/a.txt"},
        {"/Sync/d/", "/l/d/"},
        {"/Sync/d/e/f.txt", "/l/d/e/f.txt"},
        {"/Sync/back\\slash", "/l/back\\slash"},
        {"/Sync/../x", nullptr},
        {"/Sync/d/../../x", nullptr},
        {"/Sync/..", nullptr},
        {"/Sync/./a", nullptr},
        {"/Sync//a", nullptr},
        {"/Other/a.txt", nullptr},
        {"/Syncx/a.txt", nullptr},
        {"/Sync/a\001b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        const auto local = SyncLocal::LocalPathFor(QStringLiteral("/l/"), QStringLiteral("/Sync/"), QString::fromUtf8(c.remote));
        if (c.local)
            EXPECT_EQ(local.value_or(QStringLiteral("<refused>")), QString::fromUtf8(c.local));
        else
            EXPECT_FALSE(local.has_value()) << local->toStdString();
    }
    EXPECT_TRUE(SyncLocal::IsStrictlyBelow(QStringLiteral("/l/a"), QStringLiteral("/l/")));
    EXPECT_FALSE(SyncLocal::IsStrictlyBelow(QStringLiteral("/l/"), QStringLiteral("/l/")));
    EXPECT_FALSE(SyncLocal::IsStrictlyBelow(QStringLiteral("/l"), QStringLiteral("/l/")));
    EXPECT_FALSE(SyncLocal::IsStrictlyBelow(QStringLiteral("/lx/a"), QStringLiteral("/l/")));
    EXPECT_FALSE(SyncLocal::IsStrictlyBelow(QStringLiteral("/l/../etc"), QStringLiteral("/l/")));
}

TEST(SyncPaths, ConflictCopyNamesCarryTheComputerAndTheLocalTime)
{
    platform::ScopedLocalZone zone("Asia/Tokyo");
    const QDateTime when(QDate(2024, 7, 1), QTime(1, 2, 3), QTimeZone::utc());
    const QString host = QStringLiteral("HOST");
    EXPECT_EQ(SyncLocal::ConflictCopyName(QStringLiteral("report.final.txt"), host, when),
              QStringLiteral("report.final (HOST 2024-07-01 100203).txt"));
    EXPECT_EQ(SyncLocal::ConflictCopyName(QStringLiteral(".profile"), host, when),
              QStringLiteral(".profile (HOST 2024-07-01 100203)"));
    EXPECT_EQ(SyncLocal::ConflictCopyName(QStringLiteral("n"), host, when, 2), QStringLiteral("n (HOST 2024-07-01 100203) (2)"));
    EXPECT_EQ(SyncLocal::ConflictCopyName(QStringLiteral("n"), QString(), when),
              QStringLiteral("n (UNKNOWN PC 2024-07-01 100203)"));
}

// A conflict copy's name fits a name's 255 bytes, and the online path's bound where
// it can: the stem is shortened between two whole characters (never within a UTF-8
// sequence, a surrogate pair or a letter with its accent), the extension kept
// unless it leaves no room, the " (n)" of a taken name counted.
TEST(SyncPaths, ConflictCopyNamesFitShortenedAtACharacterBoundary)
{
    platform::ScopedLocalZone zone("Asia/Tokyo");
    const QDateTime when(QDate(2024, 7, 1), QTime(1, 2, 3), QTimeZone::utc());
    const QString tail = QStringLiteral(" (HOST 2024-07-01 100203)"); // 25 bytes
    auto times = [](const QString& unit, int count) { return unit.repeated(count); };
    const QString cjk = QStringLiteral("漢");            // 3 bytes
    const QString accented = QStringLiteral("e\u0301");  // 2 characters, 3 bytes
    const QString emoji = QStringLiteral("\U0001F600");  // a surrogate pair, 4 bytes
    struct Case {
        const char* what;
        QString name;
        int n;
        int maxUnits;
        QString copy;
    };
    const Case cases[] = {
        {"250 bytes", times(QStringLiteral("n"), 246) + QStringLiteral(".txt"), 1, -1,
         times(QStringLiteral("n"), 226) + tail + QStringLiteral(".txt")},
        {"250 bytes, a taken name's (12) counted", times(QStringLiteral("n"), 246) + QStringLiteral(".txt"), 12, -1,
         times(QStringLiteral("n"), 221) + tail + QStringLiteral(" (12).txt")},
        {"80 CJK characters", times(cjk, 80) + QStringLiteral(".txt"), 1, -1, times(cjk, 75) + tail + QStringLiteral(".txt")},
        {"accented letters", times(accented, 83) + QStringLiteral(".txt"), 1, -1,
         times(accented, 75) + tail + QStringLiteral(".txt")},
        {"characters beyond the BMP", times(emoji, 61) + QStringLiteral(".txt"), 1, -1,
         times(emoji, 56) + tail + QStringLiteral(".txt")},
        {"short enough", QStringLiteral("n.txt"), 1, 255, QStringLiteral("n") + tail + QStringLiteral(".txt")},
        {"the online path's bound", times(QStringLiteral("n"), 200) + QStringLiteral(".txt"), 1, 120,
         times(QStringLiteral("n"), 91) + tail + QStringLiteral(".txt")},
        {"an online bound no name meets", times(QStringLiteral("n"), 200) + QStringLiteral(".txt"), 1, 10,
         times(QStringLiteral("n"), 200) + tail + QStringLiteral(".txt")},
        {"an extension that leaves no room", QStringLiteral("a.") + times(QStringLiteral("x"), 250), 1, -1,
         QStringLiteral("a.") + times(QStringLiteral("x"), 228) + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString copy = SyncLocal::ConflictCopyName(c.name, QStringLiteral("HOST"), when, c.n, c.maxUnits);
        EXPECT_EQ(copy.toStdString(), c.copy.toStdString());
        EXPECT_LE(copy.toUtf8().size(), NAME_MAX);
        EXPECT_TRUE(SyncLocal::IsValidUtf8(copy.toUtf8().constData()));
    }
}

// A unique name is one nothing is at: a name the system says nothing of (a path
// through a file) is no free name.
TEST(SyncPaths, AUniqueNameIsOneTheSystemSaysIsFree)
{
    const QString dir = QDir::homePath() + QStringLiteral("/unique-names");
    QDir().mkpath(dir);
    QFile(dir + QStringLiteral("/n.txt")).open(QIODevice::WriteOnly);
    EXPECT_EQ(SyncLocal::MakeUniqueName(dir + QStringLiteral("/n.txt")), dir + QStringLiteral("/n (2).txt"));
    EXPECT_EQ(SyncLocal::MakeUniqueName(dir + QStringLiteral("/fresh/")), dir + QStringLiteral("/fresh"));
    errno = 0;
    EXPECT_EQ(SyncLocal::MakeUniqueName(dir + QStringLiteral("/n.txt/inside")), QString());
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(SyncSafety, PartialDownloadsAndLinksAreNeverSynced)
{
    localWrite(QStringLiteral(".doc.txt.velmora-part"), "half", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_EQ(::symlink("/etc/passwd", QFile::encodeName(localPath(QStringLiteral("link"))).constData()), 0);
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(remoteTree().empty()) << remoteTree();
    EXPECT_EQ(changingRequests(), 0);
}

// A changed file the remote side deleted is uploaded again, never deleted.
TEST_F(SyncSafety, ALocalEditOfAFileDeletedRemotelyIsKept)
{
    remoteWrite(QStringLiteral("f.txt"), "v1", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    remoteRemove(QStringLiteral("f.txt"));
    localWrite(QStringLiteral("f.txt"), "v2", serviceTime(2029, 2, 1, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead(QStringLiteral("f.txt")), QByteArray("v2"));
    EXPECT_EQ(remoteRead(QStringLiteral("f.txt")), QByteArray("v2"));
}

// The missing local sync folder of a node that was synchronised before is not
// made again silently (an empty one would delete everything remotely).
TEST_F(SyncSafety, AMissingLocalSyncFolderIsNotRecreatedBySync)
{
    syncedTree();
    const Tree remote = remoteTree();
    QDir(localRoot()).removeRecursively();
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_FALSE(QFileInfo::exists(manager.GetLocalSyncRoot(node(), false)));
}

// A transfer whose folder the user moved away after the first of two transfers in
// it (between two steps, one in flight): the second is left over, and no record says
// it was done; once the folder is back the next sync brings that file over and
// deletes nothing.
TEST_F(SyncSafety, ATransferWhoseFolderIsGoneIsLeftOverAndDoneOnceItIsBack)
{
    const testsupport::ScopedEnvVar oneAtATime("VELMORA_SYNC_TRANSFERS", QByteArray("1"));
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("down"));
    remoteMkdir(QStringLiteral("up"));
    ASSERT_TRUE(syncOnce());
    struct Case {
        const char* folder;
        bool download;
    };
    for (const Case& c : {Case{"down", true}, Case{"up", false}}) {
        SCOPED_TRACE(c.folder);
        const QString folder = QString::fromLatin1(c.folder);
        // The first file is the older: its transfer comes first.
        for (int i = 0; i < 2; ++i) {
            const QString rel = folder + QStringLiteral("/f%1.txt").arg(i);
            if (c.download)
                remoteWrite(rel, rel.toUtf8(), t0.addSecs(i));
            else
                localWrite(rel, rel.toUtf8(), t0.addSecs(i));
        }
        const QByteArray path = QFile::encodeName(localPath(folder));
        const QByteArray away = path + ".away";
        std::atomic<bool> moved{false};
        auto moveAway = [&](const QString&) {
            if (!moved.exchange(true)) {
                EXPECT_EQ(std::rename(path.constData(), away.constData()), 0);
            }
        };
        (c.download ? faults.afterDownload : faults.afterUpload) = moveAway;
        ASSERT_TRUE(syncOnce());
        faults.afterDownload = nullptr;
        faults.afterUpload = nullptr;
        ASSERT_TRUE(moved);
        CSQLiteRows rows;
        ASSERT_TRUE(CSQLiteCom::GetInstance()->SelectSyncCacheRecord(rows, QStringLiteral("/Sync/") + folder + QStringLiteral("/f1.txt"), title()));
        EXPECT_TRUE(rows.isEmpty()) << "a record of a transfer that was not made";

        ASSERT_EQ(std::rename(away.constData(), path.constData()), 0);
        const int passes = settle();
        ASSERT_GT(passes, 0);
        ASSERT_LE(passes, 6);
        for (int i = 0; i < 2; ++i) {
            const QString rel = folder + QStringLiteral("/f%1.txt").arg(i);
            EXPECT_EQ(remoteRead(rel), rel.toUtf8());
            EXPECT_EQ(localRead(rel), rel.toUtf8());
        }
        EXPECT_EQ(localTree(), remoteTree());
    }
}

// The local sync folder renamed away while a sync runs, after the comparison and
// before the folders new online are made here: the sync folder is not made again
// and the sync ends there; the next requests are refused (nothing is deleted
// online), and once the folder is renamed back both sides meet with nothing lost.
TEST_F(SyncSafety, ASyncFolderRenamedAwayDuringASyncIsNotMadeAgain)
{
    syncedTree();
    localWrite(QStringLiteral("a.txt"), "a changed here", serviceTime(2029, 2, 1, 0, 0, 0));
    for (int i = 0; i < 4; ++i) {
        remoteMkdir(QStringLiteral("new%1").arg(i));
        remoteWrite(QStringLiteral("new%1/n.txt").arg(i), "n", serviceTime(2029, 3, 1, 0, 0, 0));
    }
    const QByteArray root = QFile::encodeName(localRoot().chopped(1));
    const QByteArray away = root + ".away";
    std::atomic<bool> moved{false};
    // (The upload of the changed file comes before the new folders are made here.)
    faults.afterUpload = [&](const QString&) {
        if (!moved.exchange(true)) {
            EXPECT_EQ(std::rename(root.constData(), away.constData()), 0);
        }
    };
    ASSERT_TRUE(syncOnce());
    faults.afterUpload = nullptr;
    ASSERT_TRUE(moved);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(root)));
    const Tree remote = remoteTree();
    EXPECT_EQ(remoteRead(QStringLiteral("a.txt")), QByteArray("a changed here"));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(manager.StartSync(node(), QString(), false));
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(root)));
    }
    EXPECT_EQ(remoteTree(), remote);

    ASSERT_EQ(std::rename(away.constData(), root.constData()), 0);
    const int passes = settle();
    ASSERT_GT(passes, 0);
    ASSERT_LE(passes, 6);
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_EQ(localTree(), remote);
}

} // namespace

namespace {

// A file deleted between the comparison and its upload is skipped; the rest of the
// batch goes on, and the next pass finds it deleted.
TEST_F(SyncSafety, AFileGoneBeforeItsUploadDoesNotStopTheBatch)
{
    localWrite(QStringLiteral("a-first.txt"), "first", serviceTime(2029, 1, 1, 0, 0, 0));
    localWrite(QStringLiteral("b-second.txt"), "second", serviceTime(2029, 1, 2, 0, 0, 0));
    CTvnSyncActionUpload gone(node(), localRoot(), QStringLiteral("/Sync/"), QString(), QStringLiteral("/Sync/a-first.txt"),
                              nullptr, 5);
    gone.SetCacheAction(CTvnSyncAction::TVN_SA_CACHE_INSERT);
    localRemove(QStringLiteral("a-first.txt"));
    EXPECT_EQ(gone.Run(), 0);
    CSQLiteRows rows;
    ASSERT_TRUE(CSQLiteCom::GetInstance()->SelectSyncCacheRecord(rows, QStringLiteral("/Sync/a-first.txt"), title()));
    EXPECT_TRUE(rows.isEmpty());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(remoteRead(QStringLiteral("b-second.txt")), QByteArray("second"));
    EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/a-first.txt")));
}

} // namespace

namespace {

// A file whose name the upload form cannot carry is reported and passed over; the
// files after it still reach the server, now and at every later sync.
TEST_F(SyncSafety, ANameTheUploadRefusesDoesNotStopTheBatch)
{
    ITvnSyncTransfer::SetFactory(nullptr); // the Disk transfer back end over the wire
    localWrite(QStringLiteral("q\"uote.txt"), "quoted", serviceTime(2029, 1, 1, 0, 0, 0));
    localWrite(QStringLiteral("after.txt"), "after", serviceTime(2029, 1, 2, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(remoteRead(QStringLiteral("after.txt")), QByteArray("after"));
    localWrite(QStringLiteral("later.txt"), "later", serviceTime(2029, 1, 3, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(remoteRead(QStringLiteral("later.txt")), QByteArray("later"));
    EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/q\"uote.txt")));
    EXPECT_EQ(localRead(QStringLiteral("q\"uote.txt")), QByteArray("quoted"));
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
}

// The transfers reach the file's folder through its descriptor; their log lines
// name the file where it is.
TEST_F(SyncSafety, TransferLogLinesNameTheFilesWhereTheyAre)
{
    const testsupport::ScopedSessionLog session(QStringLiteral("SyncTransferNames"));
    ITvnSyncTransfer::SetFactory(nullptr); // the Disk transfer back end over the wire
    remoteMkdir(QStringLiteral("docs"));
    remoteWrite(QStringLiteral("docs/r.txt"), "remote", serviceTime(2029, 1, 1, 0, 0, 0));
    localWrite(QStringLiteral("docs/l.txt"), "local", serviceTime(2029, 1, 2, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(localRead(QStringLiteral("docs/r.txt")), QByteArray("remote"));
    ASSERT_EQ(remoteRead(QStringLiteral("docs/l.txt")), QByteArray("local"));
    const QString text = session.text();
    EXPECT_TRUE(text.contains(SyncLocal::StagedPathFor(localPath(QStringLiteral("docs/r.txt"))))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("src arg: \"%1\"").arg(localPath(QStringLiteral("docs/l.txt"))))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("/proc/self/fd/"))) << text.toStdString();
}

// Local names whose bytes are not UTF-8 cannot be carried to the service: no step
// is made for them, and two of them never meet on one key.
TEST_F(SyncSafety, LocalNamesThatAreNotUtf8AreLeftAlone)
{
    const QByteArray root = QFile::encodeName(localRoot());
    const QByteArray file = root + "bad\x98.txt";
    const QByteArray other = root + "bad\x99.txt";
    const QByteArray folder = root + "dir\x98";
    for (const QByteArray& path : {file, other}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
    }
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    localWrite(QStringLiteral("good.txt"), "good", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce());
    for (const QString& line : steps.lines())
        EXPECT_FALSE(line.contains(QChar(0xFFFD))) << line.toStdString();
    Tree remote = remoteTree();
    EXPECT_EQ(remote.size(), 1u) << remote;
    EXPECT_EQ(remoteRead(QStringLiteral("good.txt")), QByteArray("good"));
    struct stat st {};
    EXPECT_EQ(::stat(file.constData(), &st), 0);
    EXPECT_EQ(::stat(folder.constData(), &st), 0);
}

// A node's local sync folders are the user's alone, whatever the umask.
TEST_F(SyncSafety, LocalSyncFoldersAreMadeForTheUserAlone)
{
    const mode_t before = ::umask(022);
    auto created = std::make_shared<CTvnNode>(1, 9, QString(), QString(), QStringLiteral("other@example.com"),
                                              QStringLiteral("pw"), QStringLiteral("/"), QStringLiteral("/Photos/"),
                                              title() + QStringLiteral(" private"), 0, 4, 48, 48, 0, 0, 0, 0);
    const auto node = nodes.AddNode(created);
    const QString root = manager.GetLocalSyncRoot(node.get(), true);
    ::umask(before);
    ASSERT_FALSE(root.isEmpty());
    for (const QString& folder : {root, CTvnSyncManager::GetLocalSyncParent(node->GetTitle(), false)}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
    }
}

} // namespace
