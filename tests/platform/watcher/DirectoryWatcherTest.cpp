/*
 * Runs a DirectoryWatcher on a real folder tree in a temporary directory and checks which changes
 * it reports, under which paths, and how many folders it watches. Each test starts with the root,
 * a, a/deep and b watched, so counts start from 4. The tests alter the tree through ordinary file
 * operations and then collect the reported changes until an expected one arrives. That something
 * is not reported is shown by making a later change and looking through all that came before it.
 * After a change to the tree, the watch count is checked only once a wait has taken that change
 * in.
 */
#include "platform/DirectoryWatcher.h"
#include "platform/StoppableThread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::DirectoryWatcher;
using Change = DirectoryWatcher::Change;

namespace {

// Limit for waits that must end with changes; never reached when things work.
constexpr auto Patience = 10s;

// Writing a new file gives Created and then, when the QFile closes at the end of the function,
// Modified; waiting for Modified therefore collects both. A failed ASSERT leaves only this helper,
// and the calling test goes on.
void writeFile(const QString& path, const QByteArray& data = "data")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

// Uses the system's rename, which moves files and whole folders in one step, and never falls back
// to copying as QFile::rename may. Both paths must lie on one file system, as all paths below the
// temporary directory do here.
void renameEntry(const QString& from, const QString& to)
{
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
        << from.toStdString() << " -> " << to.toStdString();
}

class DirectoryWatcherTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The root is one level below the temporary directory, so outside() can name places next
        // to it that are unwatched and yet reachable by a plain rename.
        m_root = m_dir.filePath(QStringLiteral("root"));
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/a/deep")));
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/b")));
        // The watch begins after the tree is made, so the making of a, a/deep and b is not among
        // the changes a test receives.
        ASSERT_TRUE(m_watcher.watch(m_root));
    }

    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }
    QString outside(const QString& relative) const { return m_dir.filePath(relative); }

    // Waits until a change of `kind` for `relative` (a path below the root) arrives;
    // returns everything received up to and including that batch.
    std::vector<Change> waitFor(Change::Kind kind, const QString& relative)
    {
        std::vector<Change> all;
        const QString wanted = path(relative);
        // Bounds the loop when unrelated changes keep coming. Each wait may itself last the full
        // Patience, so a wait begun just before the 10 s deadline can stretch the whole to nearly
        // 20 s.
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_watcher.wait(Patience, all) != DirectoryWatcher::Changed)
                break;
            // The list grows over the waits and is searched from its start each time, so a wanted
            // change is found wherever it stands in a batch.
            for (const Change& c : all) {
                if (c.kind == kind && c.path() == wanted)
                    return all;
            }
        }
        // Records the failure without ending the test; the caller still gets what had arrived, so
        // callers may ignore the result.
        ADD_FAILURE() << "no change " << kind << " of " << wanted.toStdString();
        return all;
    }

    // Writes a marker file at the root and returns every change up to its creation:
    // whatever happened before the marker and was reported is in this list.
    std::vector<Change> changesUntilMarker()
    {
        // The counter gives each marker a new name (marker1, marker2), so a wait cannot be
        // satisfied by an earlier marker.
        const QString name = QStringLiteral("marker%1").arg(++m_markers);
        writeFile(path(name));
        return waitFor(Change::Created, name);
    }

    static bool has(const std::vector<Change>& changes, Change::Kind kind, const QString& path)
    {
        for (const Change& c : changes) {
            if (c.kind == kind && c.path() == path)
                return true;
        }
        return false;
    }

    // Matches part of a path and any kind of change, which suits checks that something is absent.
    // The text must not occur in the path of anything else the test touches.
    static bool mentions(const std::vector<Change>& changes, const QString& text)
    {
        for (const Change& c : changes) {
            if (c.path().contains(text))
                return true;
        }
        return false;
    }

    // Declared before m_watcher and so destroyed after it: the watcher is gone by the time the
    // temporary tree is removed.
    QTemporaryDir m_dir;
    QString m_root;
    DirectoryWatcher m_watcher;
    int m_markers = 0;
};

} // namespace

TEST_F(DirectoryWatcherTest, WatchesEveryFolderOfTheTree)
{
    EXPECT_TRUE(m_watcher.isWatching());
    EXPECT_EQ(m_watcher.root(), m_root);
    EXPECT_EQ(m_watcher.watchCount(), 4); // root, a, a/deep, b
}

TEST_F(DirectoryWatcherTest, FileChangesNameTheirFolder)
{
    writeFile(path(QStringLiteral("a/deep/f.txt")));
    auto changes = waitFor(Change::Modified, QStringLiteral("a/deep/f.txt"));
    EXPECT_TRUE(has(changes, Change::Created, path(QStringLiteral("a/deep/f.txt"))));
    // Nothing else was touched, so each change received must name this one file in its own folder.
    for (const Change& c : changes) {
        EXPECT_EQ(c.directory, path(QStringLiteral("a/deep")));
        EXPECT_EQ(c.name, QStringLiteral("f.txt"));
        EXPECT_FALSE(c.isDirectory);
    }

    renameEntry(path(QStringLiteral("a/deep/f.txt")), path(QStringLiteral("b/g.txt")));
    // A move gives MovedFrom before MovedTo, so waiting for the second brings both into the list.
    changes = waitFor(Change::MovedTo, QStringLiteral("b/g.txt"));
    EXPECT_TRUE(has(changes, Change::MovedFrom, path(QStringLiteral("a/deep/f.txt"))));

    ASSERT_TRUE(QFile::remove(path(QStringLiteral("b/g.txt"))));
    waitFor(Change::Deleted, QStringLiteral("b/g.txt"));
}

// Depth::Folder: the root's own entries only; its sub-folders, old and new, stay
// unwatched.
TEST_F(DirectoryWatcherTest, AFolderAloneReportsOnlyItsOwnEntries)
{
    // Watching again on the same object replaces the earlier watch of the whole tree: the count
    // falls from 4 to 1.
    ASSERT_TRUE(m_watcher.watch(m_root, DirectoryWatcher::Depth::Folder));
    EXPECT_EQ(m_watcher.watchCount(), 1);
    writeFile(path(QStringLiteral("a/deep/below.txt")));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("c"))));
    writeFile(path(QStringLiteral("c/new.txt")));
    // Written last, so this file also serves as the marker: reports from a/deep or c would come
    // before its own.
    writeFile(path(QStringLiteral("copy.txt")));
    const auto changes = waitFor(Change::Modified, QStringLiteral("copy.txt"));
    // The new folder is an entry of the root and is reported as such, though it gets no watch
    // itself.
    EXPECT_TRUE(has(changes, Change::Created, path(QStringLiteral("c"))));
    EXPECT_FALSE(mentions(changes, QStringLiteral("below.txt")));
    EXPECT_FALSE(mentions(changes, QStringLiteral("new.txt")));
    EXPECT_EQ(m_watcher.watchCount(), 1);
}

TEST_F(DirectoryWatcherTest, AttributeChangesAreNotReported)
{
    writeFile(path(QStringLiteral("b/f")));
    // Takes in the changes of the file's own creation, which would otherwise be found by the check
    // below.
    waitFor(Change::Modified, QStringLiteral("b/f"));
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("b/f"))).constData(), 0640), 0);
    const auto changes = changesUntilMarker();
    EXPECT_FALSE(mentions(changes, QStringLiteral("b/f")));
}

TEST_F(DirectoryWatcherTest, NewFoldersAreWatchedAndEntriesMadeBeforeTheirWatchFound)
{
    // mkpath makes the levels one after the other, faster than the events are read:
    // the deeper levels exist before the watcher learns of the first.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("n1/n2/n3"))));
    writeFile(path(QStringLiteral("n1/n2/n3/early.txt")));
    auto changes = waitFor(Change::Created, QStringLiteral("n1/n2/n3/early.txt"));
    EXPECT_TRUE(has(changes, Change::Created, path(QStringLiteral("n1"))));
    // The 4 folders from the start plus n1, n2 and n3.
    EXPECT_EQ(m_watcher.watchCount(), 7);

    // Proves that the deepest new folder has a working watch, and was not merely scanned once.
    writeFile(path(QStringLiteral("n1/n2/n3/late.txt")));
    waitFor(Change::Modified, QStringLiteral("n1/n2/n3/late.txt"));
}

TEST_F(DirectoryWatcherTest, TreeMovedInIsScannedAndWatched)
{
    // Built outside the root, so nothing about its making is reported; the watcher learns of its
    // contents only after the move.
    ASSERT_TRUE(QDir().mkpath(outside(QStringLiteral("incoming/sub"))));
    writeFile(outside(QStringLiteral("incoming/sub/old.txt")));
    writeFile(outside(QStringLiteral("incoming/.x.velmora-part")));
    renameEntry(outside(QStringLiteral("incoming")), path(QStringLiteral("b/incoming")));
    // The file existed before the move and no event tells of it: it is reported as Created because
    // the moved folder is scanned. The folder itself comes as MovedTo.
    const auto changes = waitFor(Change::Created, QStringLiteral("b/incoming/sub/old.txt"));
    EXPECT_TRUE(has(changes, Change::MovedTo, path(QStringLiteral("b/incoming"))));
    EXPECT_FALSE(mentions(changes, QStringLiteral("velmora-part")));
    // The 4 folders from the start plus incoming and incoming/sub.
    EXPECT_EQ(m_watcher.watchCount(), 6);

    writeFile(path(QStringLiteral("b/incoming/sub/new.txt")));
    waitFor(Change::Modified, QStringLiteral("b/incoming/sub/new.txt"));
}

TEST_F(DirectoryWatcherTest, TreeMovedOutOrDeletedIsNoLongerWatched)
{
    renameEntry(path(QStringLiteral("a")), outside(QStringLiteral("gone")));
    waitFor(Change::MovedFrom, QStringLiteral("a"));
    // Both a and a/deep have left, so the root and b remain.
    EXPECT_EQ(m_watcher.watchCount(), 2);

    // The moved folder still exists, and an inotify watch follows the folder rather than its path.
    // A watch left on it would report this file.
    writeFile(outside(QStringLiteral("gone/deep/after.txt")));
    auto changes = changesUntilMarker();
    EXPECT_FALSE(mentions(changes, QStringLiteral("after.txt")));

    ASSERT_TRUE(QDir(path(QStringLiteral("b"))).removeRecursively());
    changes = waitFor(Change::Deleted, QStringLiteral("b"));
    for (const Change& c : changes) {
        if (c.name == QLatin1String("b")) {
            EXPECT_TRUE(c.isDirectory);
        }
    }
    EXPECT_EQ(m_watcher.watchCount(), 1);
}

TEST_F(DirectoryWatcherTest, FolderRenamedInsideTheTreeReportsItsNewPath)
{
    renameEntry(path(QStringLiteral("a")), path(QStringLiteral("b/renamed")));
    waitFor(Change::MovedTo, QStringLiteral("b/renamed"));
    // Unchanged, as a and a/deep are still in the tree under their new paths.
    EXPECT_EQ(m_watcher.watchCount(), 4);

    writeFile(path(QStringLiteral("b/renamed/deep/x")));
    const auto changes = waitFor(Change::Modified, QStringLiteral("b/renamed/deep/x"));
    // A watch that kept its old path would report x below a/deep. The root in front and the slash
    // behind limit the match to entries of the former folder.
    EXPECT_FALSE(mentions(changes, m_root + QStringLiteral("/a/")));
}

TEST_F(DirectoryWatcherTest, FolderMadeAgainUnderAnOldNameIsWatchedAgain)
{
    // Each round is made before the watcher reads the last one's events.
    for (int round = 0; round < 3; ++round) {
        // Events of the removed b are read when a new b already exists, and likewise for a. Taking
        // such a late event as news of the present folder would lose its watch.
        ASSERT_TRUE(QDir(path(QStringLiteral("b"))).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("b"))));
        renameEntry(path(QStringLiteral("a")), outside(QStringLiteral("a")));
        renameEntry(outside(QStringLiteral("a")), path(QStringLiteral("a")));
    }
    changesUntilMarker();
    // The marker has come, so the events of all three rounds are read: more than 4 would mean
    // watches left over, fewer would mean some lost.
    EXPECT_EQ(m_watcher.watchCount(), 4);
    writeFile(path(QStringLiteral("b/x")));
    waitFor(Change::Modified, QStringLiteral("b/x"));
    writeFile(path(QStringLiteral("a/deep/y")));
    waitFor(Change::Modified, QStringLiteral("a/deep/y"));
}

TEST_F(DirectoryWatcherTest, PartialDownloadsAreIgnored)
{
    EXPECT_TRUE(DirectoryWatcher::isIgnoredName(QStringLiteral(".report.pdf.velmora-part")));
    // Here the marker text stands inside the name instead of at its end, and there is no leading
    // dot.
    EXPECT_FALSE(DirectoryWatcher::isIgnoredName(QStringLiteral("report.velmora-part.pdf")));

    writeFile(path(QStringLiteral("a/.report.pdf.velmora-part")));
    // The move leads from an ignored name to an ordinary one, so only its MovedTo half is
    // reported.
    renameEntry(path(QStringLiteral("a/.report.pdf.velmora-part")), path(QStringLiteral("a/report.pdf")));
    const auto changes = waitFor(Change::MovedTo, QStringLiteral("a/report.pdf"));
    EXPECT_FALSE(mentions(changes, QStringLiteral("velmora-part")));
}

TEST_F(DirectoryWatcherTest, QueueOverflowAsksForARescan)
{
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!limitFile.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "queue limit unknown";
    const int limit = limitFile.readAll().trimmed().toInt();
    // Text that is no number gives 0 and is skipped too.
    if (limit <= 0 || limit > 200000)
        GTEST_SKIP() << "queue limit " << limit << " too large to fill here";
    // Each new file gives two events (created, closed after writing).
    const QByteArray folder = QFile::encodeName(path(QStringLiteral("b")));
    // Goes 200 events past the limit: for a limit of 16384, 8292 files give 16584 events. Nothing
    // is read meanwhile, so the queue must overflow.
    for (int i = 0; i < limit / 2 + 100; ++i) {
        const QByteArray name = folder + "/f" + QByteArray::number(i);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    std::vector<Change> changes;
    // The kernel queues its overflow notice behind the events that still fitted, so the reading
    // goes on until the rescan shows up.
    while (m_watcher.wait(Patience, changes) == DirectoryWatcher::Changed) {
        if (has(changes, Change::Rescan, m_root))
            break;
    }
    ASSERT_TRUE(has(changes, Change::Rescan, m_root));
    int rescans = 0;
    for (const Change& c : changes)
        rescans += c.kind == Change::Rescan;
    EXPECT_EQ(rescans, 1);
}

TEST_F(DirectoryWatcherTest, UsedUpWatchesAskForARescan)
{
    // One more than the 4 in use: c1 takes the last watch and c2 finds none left.
    m_watcher.setWatchLimit(5);
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("c1"))));
    waitFor(Change::Created, QStringLiteral("c1"));
    EXPECT_EQ(m_watcher.watchCount(), 5);

    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("c2"))));
    const auto changes = waitFor(Change::Created, QStringLiteral("c2"));
    // The new folder is still reported, but as its contents cannot be followed, a rescan of the
    // root is asked for as well.
    EXPECT_TRUE(has(changes, Change::Rescan, m_root));
    EXPECT_EQ(m_watcher.watchCount(), 5);

    // A tree too large from the start reports the rescan on the first wait.
    DirectoryWatcher small;
    // Set before watch(), which needs 4 watches here and still succeeds with 2.
    small.setWatchLimit(2);
    ASSERT_TRUE(small.watch(m_root));
    std::vector<Change> first;
    ASSERT_EQ(small.wait(0ms, first), DirectoryWatcher::Changed);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, Change::Rescan);
}

TEST_F(DirectoryWatcherTest, RootDeletedEndsTheWatch)
{
    ASSERT_TRUE(QDir(m_root).removeRecursively());
    std::vector<Change> changes;
    while (m_watcher.wait(Patience, changes) == DirectoryWatcher::Changed) {
        // Relies on a wait that returned Changed having put at least one change in the list.
        if (changes.back().kind == Change::RootGone)
            break;
    }
    ASSERT_FALSE(changes.empty());
    // RootGone comes last, after the changes from the deletion of the root's contents.
    EXPECT_EQ(changes.back().kind, Change::RootGone);
    EXPECT_EQ(changes.back().directory, m_root);
    EXPECT_FALSE(m_watcher.isWatching());
    EXPECT_EQ(m_watcher.watchCount(), 0);
}

TEST_F(DirectoryWatcherTest, RootThatCannotBeWatched)
{
    // A watcher of its own, since the fixture's is already watching and isWatching() would be true
    // from the start.
    DirectoryWatcher other;
    EXPECT_FALSE(other.watch(outside(QStringLiteral("missing"))));
    writeFile(outside(QStringLiteral("plain")));
    EXPECT_FALSE(other.watch(outside(QStringLiteral("plain"))));
    EXPECT_FALSE(other.watch(outside(QStringLiteral("plain/sub")))) << "a path through a file";
    EXPECT_FALSE(other.isWatching());
}

TEST_F(DirectoryWatcherTest, WaitEndsOnTimeOutWakeAndStop)
{
    std::vector<Change> changes;
    EXPECT_EQ(m_watcher.wait(0ms, changes), DirectoryWatcher::TimedOut);
    EXPECT_TRUE(changes.empty());

    m_watcher.wake();
    // A negative time-out waits without limit, so this returns only because the earlier wake was
    // remembered.
    EXPECT_EQ(m_watcher.wait(-1ms, changes), DirectoryWatcher::Woken);
    EXPECT_EQ(m_watcher.wait(0ms, changes), DirectoryWatcher::TimedOut) << "one wake ends one wait";

    std::thread waker([this] { m_watcher.wake(); });
    // The wake may come before this wait begins or during it; both must end it.
    EXPECT_EQ(m_watcher.wait(-1ms, changes), DirectoryWatcher::Woken);
    waker.join();

    // A StoppableThread blocked in an endless wait ends on stop().
    std::atomic<int> result{-1};
    platform::StoppableThread thread(QStringLiteral("watcher"));
    std::atomic<bool> waiting{false};
    ASSERT_TRUE(thread.start([&](const platform::StopToken&) {
        // The stop token is not handed to the watcher, so its wait has to notice the stop of the
        // thread it runs on by itself.
        DirectoryWatcher watcher;
        watcher.watch(m_root);
        std::vector<Change> seen;
        // Set before the wait begins, so the stop may arrive just ahead of it; the wait must then
        // end as Stopped too.
        waiting = true;
        DirectoryWatcher::WaitResult r;
        do {
            r = watcher.wait(-1ms, seen);
        } while (r == DirectoryWatcher::Changed);
        result = r;
    }));
    while (!waiting)
        std::this_thread::yield();
    // Waits for the thread's end however long it takes, so result is final when read and the
    // locals captured by reference outlive their use.
    EXPECT_TRUE(thread.stop(platform::StoppableThread::Infinite));
    EXPECT_EQ(result, DirectoryWatcher::Stopped);
}
