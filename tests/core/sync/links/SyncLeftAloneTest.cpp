#include "../SyncFixture.h"

#include "support/TestHelpers.h"

#include "core/foundation/SQLiteCom.h"
#include "core/res/CoreStrings.h"
#include "support/SessionLog.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace synctest;
using testsupport::FakeDiskFiles;

namespace {

// Items the sync cannot carry to the other side: links, names the service does not
// take, a file on one side where the other has a folder. Each is left as it is and
// told to the user once; nothing reaches the server through a link, and the rest of
// the sync goes on.
class SyncLeftAlone : public SyncFixture {
protected:
    SyncLeftAlone()
    {
        QDir(outside()).removeRecursively();
        QDir().mkpath(outside() + QStringLiteral("dir"));
        writeOutside(QStringLiteral("secret.txt"), "SECRET");
        writeOutside(QStringLiteral("dir/theirs.txt"), "THEIRS");
    }
    ~SyncLeftAlone() override { QDir(outside()).removeRecursively(); }

    // A folder of the user's beside the sync folder.
    QString outside() const { return QDir::homePath() + QStringLiteral("/outside ") + title() + QLatin1Char('/'); }
    void writeOutside(const QString& rel, const QByteArray& bytes)
    {
        QFile f(outside() + rel);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void localLink(const QString& rel, const QString& target)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(localPath(rel)).constData()), 0);
    }
    std::string linkTarget(const QString& rel) const { return QFileInfo(localPath(rel)).symLinkTarget().toStdString(); }

    // How often the message `id` naming `path` was shown.
    int told(int id, const QString& path)
    {
        return int(messages().count(CoreStrings::text(id).replace(QLatin1String("%s"), path)));
    }
    bool uploadedAnything()
    {
        std::lock_guard lock(log->mutex);
        return !log->uploads.isEmpty();
    }
    // The sync cache records of the remote path below "/Sync/".
    int records(const QString& rel)
    {
        CSQLiteRows rows;
        EXPECT_TRUE(CSQLiteCom::GetInstance()->SelectSyncCacheRecord(rows, QStringLiteral("/Sync/") + rel, title()));
        return int(rows.size());
    }
    // The remote items `rels` made (see remoteItems) and synchronised.
    void syncRemoteItems(std::initializer_list<const char*> rels, const QDateTime& t)
    {
        remoteItems(rels, t);
        ASSERT_TRUE(syncOnce());
        ASSERT_EQ(localTree(), remoteTree());
    }
    // "a.txt" and "docs/b.txt" synchronised, then moved out to `outside()` with links
    // left in their places.
    void syncThenReplaceByLinks()
    {
        const QDateTime t = serviceTime(2029, 1, 1, 0, 0, 0);
        remoteWrite(QStringLiteral("a.txt"), "a", t);
        remoteMkdir(QStringLiteral("docs"));
        remoteWrite(QStringLiteral("docs/b.txt"), "b", t);
        ASSERT_TRUE(syncOnce());
        ASSERT_EQ(localTree(), remoteTree());
        for (const char* name : {"a.txt", "docs"}) {
            const QString rel = QString::fromLatin1(name);
            ASSERT_EQ(std::rename(QFile::encodeName(localPath(rel)).constData(),
                                  QFile::encodeName(outside() + rel).constData()),
                      0);
            localLink(rel, outside() + rel);
        }
    }
    QByteArray readOutside(const QString& rel) const
    {
        QFile f(outside() + rel);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// A link where the remote side has a file of that name moves aside as a conflict
// copy, stays a link and is never uploaded; the remote file is then downloaded. The
// content behind the link is never read or sent.
TEST_F(SyncLeftAlone, ALinkInTheWayOfADownloadIsMovedAsideAndNeverSent)
{
    struct Case {
        QString name;
        QString target;
    };
    const std::vector<Case> cases{
        {QStringLiteral("file-link.txt"), outside() + QStringLiteral("secret.txt")},
        {QStringLiteral("folder-link.txt"), outside() + QStringLiteral("dir")},
    };
    for (const Case& c : cases) {
        localLink(c.name, c.target);
        remoteWrite(c.name, "remote " + c.name.toUtf8(), serviceTime(2029, 1, 1, 0, 0, 0));
    }
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce());

    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_FALSE(uploadedAnything());
    const Tree remote = remoteTree();
    EXPECT_EQ(remote.size(), cases.size()) << remote;
    const Tree local = localTree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_TRUE(linkTarget(c.name).empty()) << "still a link";
        EXPECT_EQ(localRead(c.name), "remote " + c.name.toUtf8());
        EXPECT_EQ(remoteRead(c.name), "remote " + c.name.toUtf8());
        QStringList copies;
        const QString stem = c.name.chopped(4);
        for (const auto& [path, entry] : local)
            if (path.startsWith(stem + QLatin1String(" (")) && !path.contains(QLatin1Char('/')))
                copies << path;
        ASSERT_EQ(copies.size(), 1) << local;
        EXPECT_EQ(linkTarget(copies.first()), c.target.toStdString());
    }
    QFile secret(outside() + QStringLiteral("secret.txt"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll(), QByteArray("SECRET"));
    EXPECT_EQ(QDir(outside() + QStringLiteral("dir")).entryList(QDir::Files), QStringList{QStringLiteral("theirs.txt")});
}

// A folder the service refuses to make (a name holding '"'), or a local link where
// the remote side has a folder, is told once and left alone with its subtree; every
// other item of the sync still goes across, now and at every later sync.
TEST_F(SyncLeftAlone, AnItemThatCannotBeMadeDoesNotStopTheRest)
{
    // The service refuses the name (the fake would make it).
    files.script(FakeDiskFiles::MkdirPath, std::vector<testsupport::FakeResponse>(4, FakeDiskFiles::serverError(400)));
    localMkdir(QStringLiteral("q\"uote"));
    localWrite(QStringLiteral("q\"uote/inside.txt"), "inside", serviceTime(2029, 1, 1, 0, 0, 0));
    localWrite(QStringLiteral("after.txt"), "after", serviceTime(2029, 1, 2, 0, 0, 0));
    // The remote folder's time is the service clock's (2030); the file after it is later.
    localLink(QStringLiteral("lnk"), outside() + QStringLiteral("dir"));
    remoteMkdir(QStringLiteral("lnk"));
    remoteWrite(QStringLiteral("lnk/inner.txt"), "inner", serviceTime(2029, 1, 1, 0, 0, 0));
    remoteWrite(QStringLiteral("zz.txt"), "zz", serviceTime(2031, 1, 1, 0, 0, 0));

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(remoteRead(QStringLiteral("after.txt")), QByteArray("after"));
    EXPECT_EQ(localRead(QStringLiteral("zz.txt")), QByteArray("zz"));

    localWrite(QStringLiteral("later.txt"), "later", serviceTime(2029, 1, 3, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(remoteRead(QStringLiteral("later.txt")), QByteArray("later"));

    // Left as they are on both sides; nothing went into or came out of the link.
    EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/q\"uote")));
    const auto requests = server.requests();
    EXPECT_FALSE(std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.path == FakeDiskFiles::MkdirPath; }))
        << "a folder the service refuses was asked for";
    EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/q\"uote/inside.txt")));
    EXPECT_EQ(localRead(QStringLiteral("q\"uote/inside.txt")), QByteArray("inside"));
    EXPECT_EQ(linkTarget(QStringLiteral("lnk")), (outside() + QStringLiteral("dir")).toStdString());
    EXPECT_EQ(QDir(outside() + QStringLiteral("dir")).entryList(QDir::Files), QStringList{QStringLiteral("theirs.txt")});
    EXPECT_EQ(remoteRead(QStringLiteral("lnk/inner.txt")), QByteArray("inner"));
    EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/lnk/theirs.txt")));
    // Told once each, over both syncs.
    EXPECT_EQ(told(2502, QStringLiteral("q\"uote/")), 1) << messages().join(u'\n').toStdString();
    EXPECT_EQ(told(2510, localPath(QStringLiteral("lnk"))), 1) << messages().join(u'\n').toStdString();
    EXPECT_EQ(messages().size(), 2) << messages().join(u'\n').toStdString();
}

// A file replaced by a folder of the same name, or the reverse, on either side: both
// sides stay as they are, and the user is told once per path.
TEST_F(SyncLeftAlone, AFileReplacedByAFolderIsToldOncePerPath)
{
    const QDateTime t = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("local-folder"), "was a file", t);
    remoteWrite(QStringLiteral("remote-folder"), "was a file", t);
    remoteMkdir(QStringLiteral("local-file"));
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(localTree(), remoteTree());

    localRemove(QStringLiteral("local-folder"));
    localWrite(QStringLiteral("local-folder/in.txt"), "in", t);
    remoteRemove(QStringLiteral("remote-folder"));
    remoteMkdir(QStringLiteral("remote-folder"));
    localRemove(QStringLiteral("local-file"));
    localWrite(QStringLiteral("local-file"), "now a file", t);
    const Tree local = localTree();
    const Tree remote = remoteTree();
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce(true));

    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localTree(), local);
    EXPECT_EQ(remoteTree(), remote);
    for (const char* name : {"local-folder", "remote-folder", "local-file"})
        EXPECT_EQ(told(2511, localPath(QString::fromLatin1(name))), 1) << name << "\n" << messages().join(u'\n').toStdString();
    EXPECT_EQ(messages().size(), 3) << messages().join(u'\n').toStdString();
}

// A synced file and folder moved elsewhere with links left in their places: the user
// did not delete them. Nothing is deleted or sent online, their records stay, each is
// told once, and nothing is read through the links.
TEST_F(SyncLeftAlone, ASyncedItemReplacedByALinkIsNeitherDeletedNorSent)
{
    ASSERT_NO_FATAL_FAILURE(syncThenReplaceByLinks());
    const Tree remote = remoteTree();
    const int changes = changingRequests();
    // What lies behind the links now would be new or changed, were it read.
    writeOutside(QStringLiteral("a.txt"), "a, changed behind the link");
    writeOutside(QStringLiteral("docs/new.txt"), "new behind the link");
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce());

    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_EQ(changingRequests(), changes);
    EXPECT_FALSE(uploadedAnything());
    for (const char* rel : {"a.txt", "docs/", "docs/b.txt"})
        EXPECT_EQ(records(QString::fromLatin1(rel)), 1) << rel;
    EXPECT_EQ(told(2512, localPath(QStringLiteral("a.txt"))), 1) << messages().join(u'\n').toStdString();
    EXPECT_EQ(told(2510, localPath(QStringLiteral("docs"))), 1) << messages().join(u'\n').toStdString();
    EXPECT_EQ(messages().size(), 2) << messages().join(u'\n').toStdString();
    EXPECT_EQ(linkTarget(QStringLiteral("a.txt")), (outside() + QStringLiteral("a.txt")).toStdString());
    EXPECT_EQ(linkTarget(QStringLiteral("docs")), (outside() + QStringLiteral("docs")).toStdString());
    EXPECT_EQ(readOutside(QStringLiteral("a.txt")), QByteArray("a, changed behind the link"));
    EXPECT_EQ(QDir(outside() + QStringLiteral("docs")).entryList(QDir::Files),
              (QStringList{QStringLiteral("b.txt"), QStringLiteral("new.txt")}));
    EXPECT_EQ(readOutside(QStringLiteral("docs/b.txt")), QByteArray("b"));
}

// A folder deleted online goes here too, but a link in it that stands for a synced
// file stays with the folder that holds it, and what lies behind it is untouched.
// The folder kept only for the link is not made online again; once the link is
// gone, the folder goes.
TEST_F(SyncLeftAlone, ALinkInAFolderDeletedOnlineIsLeftAlone)
{
    remoteMkdir(QStringLiteral("docs"));
    remoteWrite(QStringLiteral("docs/b.txt"), "b", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(localTree(), remoteTree());
    ASSERT_EQ(std::rename(QFile::encodeName(localPath(QStringLiteral("docs/b.txt"))).constData(),
                          QFile::encodeName(outside() + QStringLiteral("b.txt")).constData()),
              0);
    localLink(QStringLiteral("docs/b.txt"), outside() + QStringLiteral("b.txt"));
    remoteRemove(QStringLiteral("docs"));
    const Tree remote = remoteTree();
    ASSERT_TRUE(syncOnce());

    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(linkTarget(QStringLiteral("docs/b.txt")), (outside() + QStringLiteral("b.txt")).toStdString());
    EXPECT_EQ(readOutside(QStringLiteral("b.txt")), QByteArray("b"));
    EXPECT_FALSE(uploadedAnything());
    EXPECT_EQ(remoteTree(), remote);
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();

    // Once the link is gone, so is the folder.
    ASSERT_EQ(::unlink(QFile::encodeName(localPath(QStringLiteral("docs/b.txt"))).constData()), 0);
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(localPath(QStringLiteral("docs"))));
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_EQ(records(QStringLiteral("docs/")), 0);
}

// Once the online item changes, a link in its place is treated as any link in the
// way: a file's link moves aside and the file comes down; a folder's link is left
// alone. When the link goes, the usual rules hold again.
TEST_F(SyncLeftAlone, AnItemReplacedByALinkFollowsTheOnlineChangesAsALinkInTheWay)
{
    ASSERT_NO_FATAL_FAILURE(syncThenReplaceByLinks());
    ASSERT_TRUE(syncOnce());

    const QDateTime later = serviceTime(2029, 6, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("a.txt"), "a, changed online", later);
    remoteWrite(QStringLiteral("docs/b.txt"), "b, changed online", later);
    const Tree remote = remoteTree();
    ASSERT_TRUE(syncOnce());

    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_FALSE(uploadedAnything());
    EXPECT_TRUE(linkTarget(QStringLiteral("a.txt")).empty()) << "still a link";
    EXPECT_EQ(localRead(QStringLiteral("a.txt")), QByteArray("a, changed online"));
    QStringList copies;
    for (const QString& name : QDir(localRoot()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1String("a (")))
            copies << name;
    ASSERT_EQ(copies.size(), 1) << copies.join(u'\n').toStdString();
    EXPECT_EQ(linkTarget(copies.first()), (outside() + QStringLiteral("a.txt")).toStdString());
    EXPECT_EQ(linkTarget(QStringLiteral("docs")), (outside() + QStringLiteral("docs")).toStdString());
    EXPECT_EQ(readOutside(QStringLiteral("a.txt")), QByteArray("a"));
    EXPECT_EQ(readOutside(QStringLiteral("docs/b.txt")), QByteArray("b"));

    // The folder back in place of its link: it is synchronised as ever.
    ASSERT_EQ(::unlink(QFile::encodeName(localPath(QStringLiteral("docs"))).constData()), 0);
    ASSERT_EQ(std::rename(QFile::encodeName(outside() + QStringLiteral("docs")).constData(),
                          QFile::encodeName(localPath(QStringLiteral("docs"))).constData()),
              0);
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localRead(QStringLiteral("docs/b.txt")), QByteArray("b, changed online"));
    EXPECT_EQ(remoteTree(), remote);
}

// HOME set to `home` while it lives: the local sync folders follow it.
class ScopedHome {
public:
    explicit ScopedHome(const QString& home) : m_old(qgetenv("HOME")) { qputenv("HOME", QFile::encodeName(home)); }
    ~ScopedHome() { qputenv("HOME", m_old); }

private:
    QByteArray m_old;
};

// Where a folder above the sync folder is a link (/home linked to /var/home, a home
// moved to another disk), remote folders still arrive, with their files, in one sync.
TEST_F(SyncLeftAlone, ARemoteFolderArrivesWhereHomeIsReachedThroughALink)
{
    const QString real = outside() + QStringLiteral("real");
    ASSERT_TRUE(QDir().mkpath(real + QStringLiteral("/user")));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(outside() + QStringLiteral("linked")).constData()), 0);
    const ScopedHome home(outside() + QStringLiteral("linked/user"));
    const QDateTime t = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("dir"));
    remoteWrite(QStringLiteral("dir/one.txt"), "one", t);
    remoteMkdir(QStringLiteral("dir/sub"));
    remoteWrite(QStringLiteral("dir/sub/two.txt"), "two", t);

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_EQ(localRead(QStringLiteral("dir/sub/two.txt")), QByteArray("two"));
    EXPECT_TRUE(messages().isEmpty()) << messages().join(u'\n').toStdString();
    manager.StopSyncManager(5000ms);
}

// A sync folder that is a link (moved to another disk and linked back, say) is never
// followed: every request is refused, told once per link, naming it, and nothing
// changes on either side.
TEST_F(SyncLeftAlone, ASyncFolderThatIsALinkIsRefusedAndTold)
{
    remoteWrite(QStringLiteral("remote.txt"), "remote", serviceTime(2029, 1, 1, 0, 0, 0));
    const Tree remote = remoteTree();
    // The link's place below HOME, and the folders its target holds.
    struct Case {
        QString link;
        QString inside;
    };
    const std::vector<Case> cases{
        {QStringLiteral("Velmora"), title() + QStringLiteral("/Sync/")},
        {QStringLiteral("Velmora/") + title(), QStringLiteral("Sync/")},
        {QStringLiteral("Velmora/") + title() + QStringLiteral("/Sync"), QString()},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.link.toStdString());
        const QString home = outside() + QStringLiteral("home %1/").arg(i);
        const QString target = outside() + QStringLiteral("moved %1/").arg(i);
        ASSERT_TRUE(QDir().mkpath(target + c.inside));
        writeOutside(QStringLiteral("moved %1/").arg(i) + c.inside + QStringLiteral("local.txt"), "local");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(home + c.link).path()));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(home + c.link).constData()), 0);
        const ScopedHome scoped(home);
        const int before = int(messages().size());
        EXPECT_FALSE(manager.StartSync(node(), QString(), false));
        EXPECT_FALSE(manager.StartSync(node(), QString(), false));
        EXPECT_EQ(told(2513, home + c.link), 1) << messages().join(u'\n').toStdString();
        EXPECT_EQ(messages().size(), before + 1);
        EXPECT_EQ(QDir(target + c.inside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("local.txt")});
        EXPECT_TRUE(QFileInfo(home + c.link).isSymLink());
    }
    EXPECT_FALSE(manager.SyncInProgress());
    EXPECT_EQ(batches.finished(), 0);
    EXPECT_EQ(changingRequests(), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(remoteTree(), remote);
}

// A sync folder linked to a place that is not there now (a disk not mounted) is not
// missing: no repair question (whose Yes drops the sync records), the records stay,
// and a sync request is refused and told.
TEST_F(SyncLeftAlone, ASyncFolderLinkedToADiskNotMountedIsNotRepaired)
{
    const QString home = outside() + QStringLiteral("home/");
    const QString link = home + QStringLiteral("Velmora/") + title() + QStringLiteral("/Sync");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
    ASSERT_EQ(::symlink(QFile::encodeName(outside() + QStringLiteral("not mounted")).constData(), QFile::encodeName(link).constData()), 0);
    const ScopedHome scoped(home);
    QStringList questions;
    manager.SetQuestionHook([&questions](const QString& text) {
        questions << text;
        return true;
    });
    ASSERT_TRUE(CSQLiteCom::GetInstance()->InsertSyncCacheRecord(QStringLiteral("/Sync/kept.txt"),
                                                                 CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE, QString(),
                                                                 QStringLiteral("2029/01/01 00:00:00"), 4, title()));
    manager.StartSyncManager();
    EXPECT_TRUE(questions.isEmpty()) << questions.join(u'\n').toStdString();
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_EQ(told(2513, link), 1) << messages().join(u'\n').toStdString();
    EXPECT_EQ(records(QStringLiteral("kept.txt")), 1);
    manager.StopSyncManager(5000ms);
}

// Automatic requests come at every change seen on either side (push notices, the
// root monitor, browsing, the pending queue): a sync folder that is a link is told
// once, not at each. A request whose caller tells the user itself (the user's own
// command) adds no box here and counts as told. Once the folder is a folder again
// and synchronised, a new link is told again. Every refusal is logged.
TEST_F(SyncLeftAlone, ASyncFolderThatIsALinkIsToldOnceUntilItIsAFolderAgain)
{
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncFolderLink"));
    remoteWrite(QStringLiteral("remote.txt"), "remote", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    const QString root = localRoot().chopped(1);
    const QString moved = outside() + QStringLiteral("moved");
    const auto replaceByLink = [&] {
        ASSERT_EQ(std::rename(QFile::encodeName(root).constData(), QFile::encodeName(moved).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(moved).constData(), QFile::encodeName(root).constData()), 0);
    };
    const auto automaticRequests = [&](int count) {
        for (int i = 0; i < count; ++i)
            EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    };

    replaceByLink();
    automaticRequests(4);
    EXPECT_EQ(told(2513, root), 1) << messages().join(u'\n').toStdString();
    EXPECT_EQ(manager.RefuseLinkedSyncFolder(node(), true), root);
    automaticRequests(1);
    EXPECT_EQ(told(2513, root), 1) << messages().join(u'\n').toStdString();

    ASSERT_EQ(::unlink(QFile::encodeName(root).constData()), 0);
    ASSERT_EQ(std::rename(QFile::encodeName(moved).constData(), QFile::encodeName(root).constData()), 0);
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(manager.RefuseLinkedSyncFolder(node(), true), QString());
    replaceByLink();
    automaticRequests(2);
    EXPECT_EQ(told(2513, root), 2) << messages().join(u'\n').toStdString();
    EXPECT_EQ(messages().size(), 2);
    EXPECT_EQ(log.text().count(QStringLiteral("\"%1\" of \"%2\" is not a folder; sync refused").arg(root, title())), 8);
    EXPECT_EQ(changingRequests(), 0);
    EXPECT_EQ(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("remote.txt")});
}

// A synced folder moved away while a sync runs, with a link to another of the
// user's folders left in its place, at the moment the sync lists it, uploads from
// it, downloads into it or deletes in it: nothing of the link's target is sent,
// written, renamed or removed, no online file is deleted or overwritten on its
// account, the records stay, and the user is told once. Each moment with both ways
// of opening folders (one resolution, one level at a time).
enum class Moment { Listing, BeforeLocalDelete, BeforeUpload, AfterDownload };

class SyncLinkDuringSync : public SyncLeftAlone, public ::testing::WithParamInterface<std::tuple<Moment, bool>> {
protected:
    SyncLinkDuringSync() { SyncLocal::SetOneStepOpen(std::get<1>(GetParam())); }
    ~SyncLinkDuringSync() override
    {
        faults.beforeUpload = nullptr;
        faults.afterDownload = nullptr;
        SyncLocal::SetOneStepOpen(true);
    }

    // "docs" moved beside the sync folder and a link to "private" put in its place (once).
    void swap()
    {
        if (m_swapped.exchange(true))
            return;
        ASSERT_EQ(std::rename(QFile::encodeName(localPath(QStringLiteral("docs"))).constData(),
                              QFile::encodeName(outside() + QStringLiteral("docs.moved")).constData()),
                  0);
        localLink(QStringLiteral("docs"), outside() + QStringLiteral("private"));
    }
    bool swapped() const { return m_swapped; }

    // Every entry below "private": its bytes and last-write time.
    std::map<std::string, std::string> privateState() const
    {
        std::map<std::string, std::string> out;
        const QString top = outside() + QStringLiteral("private");
        std::function<void(const QString&)> walk = [&](const QString& dir) {
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                QFile f(fi.absoluteFilePath());
                out[fi.absoluteFilePath().mid(top.size()).toStdString()] =
                    ((f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()) + '@'
                     + QByteArray::number(fi.lastModified().toSecsSinceEpoch()))
                        .toStdString();
                if (fi.isDir() && !fi.isSymLink())
                    walk(fi.absoluteFilePath());
            }
        };
        walk(top);
        return out;
    }
    // Whether an upload carried bytes of "private".
    bool uploadedPrivateBytes()
    {
        std::lock_guard lock(log->mutex);
        return std::any_of(log->uploaded.begin(), log->uploaded.end(),
                           [](const QByteArray& bytes) { return bytes.contains("PRIVATE"); });
    }

private:
    std::atomic<bool> m_swapped{false};
};

TEST_P(SyncLinkDuringSync, NothingBehindTheLinkIsSentWrittenOrRemoved)
{
    const Moment moment = std::get<0>(GetParam());
    const QDateTime t = serviceTime(2029, 1, 1, 0, 0, 0);
    const QDateTime later = serviceTime(2029, 6, 1, 0, 0, 0);
    ASSERT_NO_FATAL_FAILURE(syncRemoteItems({"docs/", "docs/gone/", "docs/sub/", "docs/d0.txt", "docs/d1.txt",
                                             "docs/old.txt", "docs/gone/g.txt", "docs/sub/s.txt"},
                                            t));
    // The folder the link leads to: files of the synced names, some as the sync left
    // them (same bytes and time), some the user's own.
    ASSERT_TRUE(QDir().mkpath(outside() + QStringLiteral("private/gone")));
    for (const char* rel : {"old.txt", "gone/g.txt"}) {
        const QString name = QStringLiteral("private/") + QString::fromLatin1(rel);
        writeOutside(name, "docs/" + QByteArray(rel));
        ASSERT_TRUE(SyncLocal::SetModifyTime(outside() + name, t.toSecsSinceEpoch()));
    }
    writeOutside(QStringLiteral("private/d0.txt"), "PRIVATE d0");
    writeOutside(QStringLiteral("private/key.txt"), "PRIVATE KEY");

    auto watch = std::make_shared<WatchedLister::Watch>();
    auto swapAt = [this](const QString& at) {
        return [this, at](const QString& path) {
            if (path == at)
                swap();
        };
    };
    auto swapAtListing = [this, watch](const QString& at) {
        watch->instead = [this, at](const QString& path) -> std::optional<int> {
            if (path == at)
                swap();
            return std::nullopt;
        };
    };
    watchListings(watch);
    switch (moment) {
    case Moment::Listing: // a file new online would come down into the folder
        remoteWrite(QStringLiteral("docs/new.txt"), "new", later);
        swapAtListing(QStringLiteral("/Sync/docs/"));
        break;
    case Moment::BeforeLocalDelete: // deleted online; the sub-folder compared first
        remoteRemove(QStringLiteral("docs/old.txt"));
        remoteRemove(QStringLiteral("docs/gone"));
        remoteWrite(QStringLiteral("docs/sub/n.txt"), "n", later);
        swapAtListing(QStringLiteral("/Sync/docs/sub/"));
        break;
    case Moment::BeforeUpload:
        localWrite(QStringLiteral("docs/d0.txt"), "d0 changed here", later);
        faults.beforeUpload = swapAt(QStringLiteral("/Sync/docs/d0.txt"));
        break;
    case Moment::AfterDownload:
        remoteWrite(QStringLiteral("docs/d0.txt"), "d0 changed online", later);
        faults.afterDownload = swapAt(QStringLiteral("/Sync/docs/d0.txt"));
        break;
    }
    // (The sub-folder compared before the deletes run: one step in flight.)
    const testsupport::ScopedEnvVar oneAtATime("VELMORA_SYNC_TRANSFERS",
                                               moment == Moment::BeforeLocalDelete ? std::optional<QByteArray>("1")
                                                                                   : std::nullopt);
    const auto privateBefore = privateState();
    Tree remote = remoteTree();
    // The upload reads the file it opened before the link came: the user's own change.
    if (moment == Moment::BeforeUpload)
        remote[QStringLiteral("docs/d0.txt")].bytes = "d0 changed here";

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(syncOnce());
        ASSERT_TRUE(swapped());
        EXPECT_FALSE(uploadedPrivateBytes());
        EXPECT_EQ(remoteTree(), remote);
        EXPECT_EQ(privateState(), privateBefore);
        EXPECT_EQ(linkTarget(QStringLiteral("docs")), (outside() + QStringLiteral("private")).toStdString());
        for (const char* rel : {"docs/", "docs/d1.txt", "docs/old.txt", "docs/gone/g.txt", "docs/sub/s.txt"})
            EXPECT_EQ(records(QString::fromLatin1(rel)), 1) << rel;
        // (The upload itself succeeds, with the file it opened; the link is met later.)
        const int times = told(2510, localPath(QStringLiteral("docs")));
        if (pass == 0 && moment == Moment::BeforeUpload)
            EXPECT_LE(times, 1) << messages().join(u'\n').toStdString();
        else
            EXPECT_EQ(times, 1) << messages().join(u'\n').toStdString();
    }
}

std::string momentName(const ::testing::TestParamInfo<std::tuple<Moment, bool>>& info)
{
    static const char* const names[] = {"Listing", "BeforeLocalDelete", "BeforeUpload", "AfterDownload"};
    return std::string(names[int(std::get<0>(info.param))]) + (std::get<1>(info.param) ? "OneResolution" : "LevelByLevel");
}

INSTANTIATE_TEST_SUITE_P(Moments, SyncLinkDuringSync,
                         ::testing::Combine(::testing::Values(Moment::Listing, Moment::BeforeLocalDelete,
                                                              Moment::BeforeUpload, Moment::AfterDownload),
                                            ::testing::Bool()),
                         momentName);

// The sync folder itself moved away while a sync lists it, a link to another folder
// left in its place: that folder is neither read nor written, nothing online is
// deleted or overwritten, and the records stay.
TEST_F(SyncLeftAlone, ASyncFolderReplacedByALinkDuringASyncIsNotFollowed)
{
    ASSERT_NO_FATAL_FAILURE(syncRemoteItems({"a.txt", "docs/", "docs/d0.txt"}, serviceTime(2029, 1, 1, 0, 0, 0)));
    ASSERT_TRUE(QDir().mkpath(outside() + QStringLiteral("private")));
    writeOutside(QStringLiteral("private/a.txt"), "PRIVATE a");
    writeOutside(QStringLiteral("private/key.txt"), "PRIVATE KEY");
    remoteWrite(QStringLiteral("new.txt"), "new", serviceTime(2029, 6, 1, 0, 0, 0));
    const Tree remote = remoteTree();
    const QString root = localRoot().chopped(1);
    std::atomic<bool> swapped{false};
    auto watch = std::make_shared<WatchedLister::Watch>();
    watch->instead = [&](const QString& path) -> std::optional<int> {
        if (path == QLatin1String("/Sync/") && !swapped.exchange(true)) {
            EXPECT_EQ(std::rename(QFile::encodeName(root).constData(), QFile::encodeName(outside() + QStringLiteral("moved")).constData()), 0);
            EXPECT_EQ(::symlink(QFile::encodeName(outside() + QStringLiteral("private")).constData(), QFile::encodeName(root).constData()), 0);
        }
        return std::nullopt;
    };
    watchListings(watch);

    const int transfersBefore = log->count();
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(swapped);
    EXPECT_EQ(log->count(), transfersBefore);
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_EQ(QDir(outside() + QStringLiteral("private")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("a.txt"), QStringLiteral("key.txt")}));
    EXPECT_EQ(readOutside(QStringLiteral("private/a.txt")), QByteArray("PRIVATE a"));
    for (const char* rel : {"a.txt", "docs/", "docs/d0.txt"})
        EXPECT_EQ(records(QString::fromLatin1(rel)), 1) << rel;
}

// A folder of the sync folder's path (the node's folder, the product folder) replaced
// by a link to another folder holding folders of the same names, or the sync folder
// renamed and made again, while a listing is on its way: that folder is neither read
// nor written, nothing online is deleted or overwritten, the records stay, and the
// sync ends there. A link is told once, also by the next request's refusal. With
// HOME as set, and written with one or two trailing slashes (the same folder: every
// path of the sync is then spelled with them).
class SyncLeftAloneAtHome : public SyncLeftAlone, public ::testing::WithParamInterface<const char*> {};

TEST_P(SyncLeftAloneAtHome, AFolderOfTheSyncFolderPathSwappedDuringASyncIsNotFollowed)
{
    const ScopedHome written(QFile::decodeName(qgetenv("HOME")) + QString::fromLatin1(GetParam()));
    ASSERT_NO_FATAL_FAILURE(syncRemoteItems({"docs/", "docs/d0.txt", "docs/d1.txt", "docs/d2.txt"},
                                            serviceTime(2029, 1, 1, 0, 0, 0)));
    remoteWrite(QStringLiteral("docs/new.txt"), "new", serviceTime(2029, 6, 1, 0, 0, 0));
    const Tree remote = remoteTree();
    const QString root = localRoot().chopped(1);
    const QString parent = CTvnSyncManager::GetLocalSyncParent(title(), false);
    const QString product = parent.left(parent.lastIndexOf(QLatin1Char('/')));
    // The level swapped, and the path of the sync folder's "docs" below it.
    struct Case {
        QString level;
        QString docs;
        bool link;
    };
    const std::vector<Case> cases{
        {parent, QStringLiteral("Sync/docs/"), true},
        {product, title() + QStringLiteral("/Sync/docs/"), true},
        {root, QStringLiteral("docs/"), false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.level.toStdString());
        const QString other = c.link ? outside() + QStringLiteral("other %1/").arg(i) : c.level + QLatin1Char('/');
        const QString moved = c.level + QStringLiteral(".moved");
        std::atomic<bool> swapped{false};
        auto watch = std::make_shared<WatchedLister::Watch>();
        watch->instead = [&](const QString& path) -> std::optional<int> {
            if (path != QLatin1String("/Sync/docs/") || swapped.exchange(true))
                return std::nullopt;
            EXPECT_EQ(std::rename(QFile::encodeName(c.level).constData(), QFile::encodeName(moved).constData()), 0);
            EXPECT_TRUE(QDir().mkpath(other + c.docs));
            for (const char* name : {"d0.txt", "d3.txt"}) {
                QFile f(other + c.docs + QString::fromLatin1(name));
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("PRIVATE " + QByteArray(name));
            }
            if (c.link) {
                EXPECT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(c.level).constData()), 0);
            }
            return std::nullopt;
        };
        watchListings(watch);
        const int before = int(messages().size());
        ASSERT_TRUE(syncOnce(true));
        ASSERT_TRUE(swapped);
        EXPECT_FALSE(uploadedAnything());
        EXPECT_EQ(remoteTree(), remote);
        EXPECT_EQ(QDir(other + c.docs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("d0.txt"), QStringLiteral("d3.txt")}));
        for (const char* rel : {"docs/", "docs/d0.txt", "docs/d1.txt", "docs/d2.txt"})
            EXPECT_EQ(records(QString::fromLatin1(rel)), 1) << rel;
        if (c.link) {
            EXPECT_FALSE(manager.StartSync(node(), QString(), false));
            EXPECT_EQ(told(2513, c.level), 1) << messages().join(u'\n').toStdString();
        }
        EXPECT_EQ(messages().size(), before + (c.link ? 1 : 0)) << messages().join(u'\n').toStdString();

        // Put back: the sync goes on from where it ended.
        watchListings(std::make_shared<WatchedLister::Watch>());
        if (c.link) {
            ASSERT_EQ(::unlink(QFile::encodeName(c.level).constData()), 0);
        } else {
            ASSERT_TRUE(QDir(c.level).removeRecursively());
        }
        ASSERT_EQ(std::rename(QFile::encodeName(moved).constData(), QFile::encodeName(c.level).constData()), 0);
        ASSERT_GT(settle(), 0);
        EXPECT_EQ(localTree(), remote);
        EXPECT_EQ(remoteTree(), remote);
        ASSERT_NO_FATAL_FAILURE(localRemove(QStringLiteral("docs/new.txt")));
        ASSERT_TRUE(syncOnce());
        ASSERT_NO_FATAL_FAILURE(remoteWrite(QStringLiteral("docs/new.txt"), "new", serviceTime(2029, 6, 1, 0, 0, 0)));
    }
}

std::string homeName(const ::testing::TestParamInfo<const char*>& info)
{
    static const char* const names[] = {"AsSet", "WithASlash", "WithTwoSlashes"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Home, SyncLeftAloneAtHome, ::testing::Values("", "/", "//"), homeName);

// A program swapping a synced folder with a link to another folder, over and over,
// during many syncs: no byte of that folder reaches the server, nothing there
// changes, and no online file is deleted or overwritten.
TEST_F(SyncLeftAlone, AFolderSwappedWithALinkOverAndOverLetsNothingThrough)
{
    const QDateTime t = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("docs"));
    for (int i = 0; i < 5; ++i)
        remoteWrite(QStringLiteral("docs/f%1.txt").arg(i), "docs " + QByteArray::number(i), t);
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(localTree(), remoteTree());
    ASSERT_TRUE(QDir().mkpath(outside() + QStringLiteral("private")));
    for (int i = 0; i < 5; ++i)
        writeOutside(QStringLiteral("private/f%1.txt").arg(i), "PRIVATE " + QByteArray::number(i));
    writeOutside(QStringLiteral("private/key.txt"), "PRIVATE KEY");
    const QString link = outside() + QStringLiteral("link");
    ASSERT_EQ(::symlink(QFile::encodeName(outside() + QStringLiteral("private")).constData(), QFile::encodeName(link).constData()), 0);
    const QStringList privateBefore = QDir(outside() + QStringLiteral("private")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const Tree remote = remoteTree();

    const QByteArray folder = QFile::encodeName(localPath(QStringLiteral("docs")));
    const QByteArray other = QFile::encodeName(link);
    std::atomic<bool> stop{false};
    int swaps = 0;
    std::thread swapper([&] {
        while (!stop) {
            if (::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) == 0)
                ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (swaps % 2 != 0)
            ::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE);
    });
    bool synced = true;
    for (int i = 0; i < 20 && synced; ++i)
        synced = syncOnce(true);
    stop = true;
    swapper.join();
    ASSERT_TRUE(synced);
    EXPECT_GT(swaps, 0);

    std::lock_guard lock(log->mutex);
    for (const QByteArray& bytes : log->uploaded)
        EXPECT_FALSE(bytes.contains("PRIVATE")) << bytes.toStdString();
    EXPECT_EQ(remoteTree(), remote);
    EXPECT_EQ(QDir(outside() + QStringLiteral("private")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), privateBefore);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readOutside(QStringLiteral("private/f%1.txt").arg(i)), "PRIVATE " + QByteArray::number(i));
}

} // namespace
