#include "../SyncFixture.h"

#include <QSet>

#include <cstdio>
#include <unistd.h>

#include <map>
#include <random>

using namespace synctest;

namespace {

// Two-sided random changes over many rounds, under the zones given. Each round
// changes both sides (new, edited and deleted files and folders, the same file
// edited on both sides in either order, files rewritten in place with an old time)
// and sometimes plays a fault during its first sync (every download failing, the
// sync ending right after a download's bytes arrived, another client's write in
// the same second as the sync's own upload), or moves a folder of the local tree at
// a step of that sync (a listing or a transfer): a folder of the sync, or the sync
// folder itself, renamed away (and back after the sync), or replaced by a link to a
// folder outside holding files of the same names (put back after the sync); a
// folder of the sync deleted, or moved to another place in the tree. After a round
// without either one sync leaves both trees the same; after any round, once synced
// to rest, both trees are the same, every content written in the round that was
// the latest on either side still exists (in place or as a conflict copy) unless
// the round deleted it, and nothing outside was sent or changed.
class SyncModel : public SyncFixture, public ::testing::WithParamInterface<const char*> {};

// The bytes of the files of `folder` (not below it), by name.
std::map<QString, QByteArray> filesIn(const QString& folder)
{
    std::map<QString, QByteArray> out;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        QFile f(fi.absoluteFilePath());
        out[fi.fileName()] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    return out;
}

bool moveFolder(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QSet<QByteArray> contents(const Tree& tree)
{
    QSet<QByteArray> out;
    for (const auto& [path, e] : tree)
        if (!e.folder)
            out.insert(e.bytes);
    return out;
}

TEST_P(SyncModel, RandomTwoSidedChangesConvergeAndKeepTheLatestContent)
{
    platform::ScopedLocalZone zone(GetParam());
    const unsigned seed = qEnvironmentVariableIsSet("VELMORA_SYNC_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("VELMORA_SYNC_SEED"))
                              : std::random_device{}();
    // Rounds per zone (the default run takes 50 rounds in all, each at least two
    // syncs, so the program stays well within its time on a busy machine; long runs
    // set VELMORA_SYNC_ROUNDS).
    const int rounds = qEnvironmentVariableIsSet("VELMORA_SYNC_ROUNDS") ? qEnvironmentVariableIntValue("VELMORA_SYNC_ROUNDS") : 25;
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VELMORA_SYNC_SEED repeats it)");
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };

    const QStringList folders{QString(), QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("c/")};
    const QStringList names{QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2"), QStringLiteral(".f3")};
    int tick = 0;
    auto nextTime = [&] { return serviceTime(2029, 1, 1, 0, 0, 0).addSecs(60 * ++tick); };
    auto oldTime = [&] { return QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(60 * ++tick); };
    // A listing that fails (a request lost on a busy machine) makes its round one
    // with a fault: the folder is left for the next sync.
    auto watch = std::make_shared<WatchedLister::Watch>();
    auto failedListings = std::make_shared<std::atomic<int>>(0);
    watch->seen = [failedListings](const QString&, int status) {
        if (status != 200 && status != 207)
            ++*failedListings;
    };
    watchListings(watch);
    ASSERT_TRUE(syncOnce());
    const QString root = localRoot().chopped(1);
    const QString outside = QDir::homePath() + QStringLiteral("/outside ") + title();
    ASSERT_TRUE(QDir().mkpath(outside));

    int movesPlayed = 0;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        QSet<QByteArray> written;
        const int changes = 1 + pick(4);
        for (int c = 0; c < changes; ++c) {
            const QString folder = folders[pick(int(folders.size()))];
            const QString file = folder + names[pick(int(names.size()))];
            auto content = [&](const char* side) {
                const QByteArray bytes = QStringLiteral("r%1 c%2 %3 %4").arg(round).arg(c).arg(QLatin1String(side)).arg(rng() % 1000).toUtf8()
                                         + QByteArray(int(rng() % 40), 'z');
                written.insert(bytes);
                return bytes;
            };
            const bool local = pick(2) == 0;
            switch (pick(9)) {
            case 0: case 1: case 2: // write a file (new or changed)
                if (local)
                    localWrite(file, content("l"), nextTime());
                else
                    remoteWrite(file, content("r"), nextTime());
                break;
            case 3: // delete a file
                local ? localRemove(file) : remoteRemove(file);
                break;
            case 4: // delete a folder
                if (!folder.isEmpty()) {
                    if (local)
                        localRemove(folder.chopped(1));
                    else
                        remoteRemove(folder.chopped(1));
                }
                break;
            case 5: // make a folder
                if (!folder.isEmpty()) {
                    if (local)
                        localMkdir(folder);
                    else if (!tree().exists(QStringLiteral("/Sync/") + folder))
                        remoteMkdir(folder.chopped(1));
                }
                break;
            case 6: case 7: { // the same file edited on both sides, a second apart, either side later
                const QDateTime first = nextTime();
                const QDateTime second = first.addSecs(1);
                localWrite(file, content("l"), local ? second : first);
                remoteWrite(file, content("r"), local ? first : second);
                break;
            }
            case 8: // rewritten in place with an old time (a restore), a sub-folder's file mostly
                localWrite(pick(4) ? folders[1 + pick(3)] + names[pick(int(names.size()))] : file, content("o"), oldTime());
                break;
            }
        }
        // The latest content on either side: written in the round and still there.
        const Tree localBefore = localTree();
        const Tree remoteBefore = remoteTree();
        QSet<QByteArray> work = contents(localBefore) + contents(remoteBefore);
        work.intersect(written);

        enum { None, DownloadsFail, EndAfterBytes, SameSecond, FaultKinds };
        const int fault = pick(5) == 0 ? 1 + pick(FaultKinds - 1) : None;
        if (fault == DownloadsFail)
            faults.download = TransferFaults::Download::Fail;
        if (fault == EndAfterBytes)
            faults.download = TransferFaults::Download::EndAfterBytes;
        // (Played at the round's first upload, if it has one.)
        const QByteArray theirs = QStringLiteral("r%1 same second").arg(round).toUtf8();
        const auto played = std::make_shared<std::atomic<bool>>(false);
        if (fault == SameSecond) {
            faults.afterUpload = [this, theirs, played](const QString& path) {
                if (played->exchange(true))
                    return;
                const QString rel = path.mid(6);
                remoteWriteInTheSameSecond(rel.left(rel.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("same-second.txt"), theirs);
            };
        }
        // A folder of the local tree moved at the n-th listing or transfer of the
        // first sync of every third round.
        enum { Still, RenamedAway, Linked, Deleted, Moved, MoveKinds };
        const int move = round % 3 == 0 ? 1 + pick(MoveKinds - 1) : Still;
        const int moveAt = 1 + pick(4);
        const bool moveRoot = (move == RenamedAway || move == Linked) && pick(3) == 0;
        const QString moving = moveRoot ? root : root + QLatin1Char('/') + folders[1 + pick(3)].chopped(1);
        const QString moveTo = root + QLatin1Char('/') + folders[pick(int(folders.size()))] + QStringLiteral("m%1").arg(round);
        const QString held = outside + QStringLiteral("/held");
        const QString linked = outside + QStringLiteral("/linked");
        std::map<QString, QByteArray> outsideFiles;
        auto moved = std::make_shared<std::atomic<bool>>(false);
        auto events = std::make_shared<std::atomic<int>>(0);
        // (On the engine's thread, inside a step.)
        auto play = [&, moved, events] {
            if (move == Still || ++*events != moveAt || !QFileInfo(moving).isDir() || QFileInfo(moving).isSymLink())
                return;
            switch (move) {
            case RenamedAway:
                moved->store(moveFolder(moving, held));
                break;
            case Linked:
                if (!moveFolder(moving, held))
                    return;
                QDir().mkpath(linked);
                for (const auto& [name, bytes] : filesIn(held)) {
                    QFile f(linked + QLatin1Char('/') + name);
                    f.open(QIODevice::WriteOnly);
                    f.write("OUTSIDE " + bytes);
                }
                outsideFiles = filesIn(linked);
                moved->store(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(moving).constData()) == 0);
                break;
            case Deleted: {
                // What the folder holds is deleted by the round. Several steps are in
                // flight beside this one: a file a download puts there meanwhile is
                // deleted with the rest. Each file is taken out by a rename (whatever
                // lies at its name then), and what was taken is what the round deleted;
                // a folder not yet empty is gone through again.
                int taken = 0;
                std::function<bool(const QString&)> remove = [&](const QString& dir) {
                    for (int pass = 0; pass < 100; ++pass) {
                        for (const QString& sub :
                             QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot))
                            remove(dir + QLatin1Char('/') + sub);
                        for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::System | QDir::Hidden)) {
                            const QString away = outside + QStringLiteral("/deleted %1").arg(++taken);
                            if (!moveFolder(dir + QLatin1Char('/') + name, away))
                                continue;
                            QFile f(away);
                            if (f.open(QIODevice::ReadOnly))
                                work.remove(f.readAll());
                            QFile::remove(away);
                        }
                        if (::rmdir(QFile::encodeName(dir).constData()) == 0)
                            return true;
                    }
                    return false;
                };
                moved->store(remove(moving));
                break;
            }
            case Moved:
                if (!moveTo.startsWith(moving + QLatin1Char('/')) && !QFileInfo::exists(moveTo)
                    && QFileInfo(QFileInfo(moveTo).path()).isDir())
                    moved->store(moveFolder(moving, moveTo));
                break;
            }
        };
        watch->instead = [play](const QString&) -> std::optional<int> {
            play();
            return std::nullopt;
        };
        faults.beforeUpload = [play](const QString&) { play(); };
        faults.afterDownload = [play](const QString&) { play(); };

        steps.clear();
        *failedListings = 0;
        ASSERT_TRUE(syncOnce()) << "the first sync did not run";
        faults.download = TransferFaults::Download::None;
        faults.afterUpload = nullptr;
        faults.beforeUpload = nullptr;
        faults.afterDownload = nullptr;
        watch->instead = nullptr;
        if (played->load())
            work.insert(theirs);
        if (moved->load()) {
            ++movesPlayed;
            SCOPED_TRACE("a folder moved: " + std::to_string(move) + " " + moving.toStdString());
            // Nothing outside was sent or changed; then the user puts back what was
            // only moved away.
            {
                std::lock_guard lock(log->mutex);
                for (const QByteArray& bytes : log->uploaded)
                    ASSERT_FALSE(bytes.startsWith("OUTSIDE")) << bytes.toStdString();
            }
            if (move == Linked) {
                ASSERT_EQ(filesIn(linked), outsideFiles);
                ASSERT_EQ(::unlink(QFile::encodeName(moving).constData()), 0);
                ASSERT_TRUE(QDir(linked).removeRecursively());
            }
            // (The folder that held it may have been deleted meanwhile, and a
            // sub-folder the sync made again for items new online stays: the one put
            // back then comes beside it.)
            if (move == Linked || move == RenamedAway) {
                ASSERT_TRUE(QDir().mkpath(QFileInfo(moving).path()));
                if (!moveFolder(held, moving)) {
                    ASSERT_TRUE(moveFolder(held, moving + QStringLiteral(" back %1").arg(round)));
                }
            }
        }
        if (fault == None && !moved->load() && *failedListings == 0) {
            const Tree local = localTree();
            ASSERT_EQ(local, remoteTree()) << "one sync without a fault left the sides different; local:" << local
                                           << "\nbefore, local:" << localBefore << "\nbefore, remote:" << remoteBefore
                                           << "\nsteps:\n" << steps.lines().join(u'\n').toStdString();
            ASSERT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        }

        const int passes = settle();
        ASSERT_GT(passes, 0) << "a sync did not run";
        ASSERT_LE(passes, 6) << "no rest after six passes";
        const Tree local = localTree();
        ASSERT_EQ(local, remoteTree()) << "local:" << local;
        const QSet<QByteArray> after = contents(local);
        for (const QByteArray& content : work) {
            ASSERT_TRUE(after.contains(content)) << "lost: " << content.toStdString() << "\nlocal:" << local
                                                 << "\nbefore, local:" << localBefore << "\nbefore, remote:" << remoteBefore
                                                 << "\nsteps:\n" << steps.lines().join(u'\n').toStdString();
        }
        if (fault == None && !moved->load()) {
            ASSERT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        }
    }
    // (Some move rounds find nothing to move.)
    if (rounds >= 20) {
        EXPECT_GT(movesPlayed, 0);
    }
}

// The sync killed at a boundary of one folder's comparison and its follow-ups, as a
// killed process leaves it (the steps left undone, the marks the batch held never
// written), then a clean sync by the program started again: both sides the same,
// every change of either side there. Boundaries: at the comparison's listing (it decides nothing), once it
// queued its follow-ups, once the first of them ran. Shapes (the folder compared
// is `F/` of each case):
// - a file written online into an existing folder `F/in/`, the comparison of `F/`
//   also downloading an earlier file of its own (its follow-ups: that download,
//   then the comparison of `F/in/`);
// - a file deleted here, then written online after `F/` was listed (the delete
//   online keeps it);
// - a file's newer content written online after `F/` was listed, while an upload
//   of `F/` runs.
TEST_P(SyncModel, AKillAtABoundaryOfAComparisonLosesNoChange)
{
    platform::ScopedLocalZone zone(GetParam());
    enum Shape { WriteIntoFolder, DeletedHereWrittenOnline, NewerOnline, Shapes };
    enum Boundary { AtTheListing, FollowUpsQueued, FirstFollowUpRan, Boundaries };
    const QDateTime base = serviceTime(2029, 1, 1, 0, 0, 0);
    auto folderOf = [](int shape, int boundary) { return QStringLiteral("k%1%2/").arg(shape).arg(boundary); };
    for (int shape = 0; shape < Shapes; ++shape) {
        for (int boundary = 0; boundary < Boundaries; ++boundary) {
            const QString f = folderOf(shape, boundary);
            const QStringList synced = shape == WriteIntoFolder            ? QStringList{QStringLiteral("in/old.txt")}
                                       : shape == DeletedHereWrittenOnline ? QStringList{QStringLiteral("d.txt")}
                                                                           : QStringList{QStringLiteral("n.txt"), QStringLiteral("u.txt")};
            for (const QString& rel : synced)
                remoteWrite(f + rel, rel.toUtf8(), base);
        }
    }
    ASSERT_GT(settle(), 0);
    ASSERT_EQ(localTree(), remoteTree());

    for (int shape = 0; shape < Shapes; ++shape) {
        for (int boundary = 0; boundary < Boundaries; ++boundary) {
            const QString f = folderOf(shape, boundary);
            SCOPED_TRACE(("shape " + std::to_string(shape) + ", boundary " + std::to_string(boundary)).c_str());
            // Made before the sync, and online once the comparison of `f` listed it.
            std::function<void()> during = [] {};
            std::map<QString, QByteArray> expected; // the local files the round must end with
            switch (shape) {
            case WriteIntoFolder:
                remoteWrite(f + QStringLiteral("g.txt"), "g", base.addSecs(60));
                remoteWrite(f + QStringLiteral("in/new.txt"), "new", base.addSecs(120));
                expected = {{f + QStringLiteral("g.txt"), "g"}, {f + QStringLiteral("in/new.txt"), "new"}};
                break;
            case DeletedHereWrittenOnline:
                localRemove(f + QStringLiteral("d.txt"));
                during = [this, f, base] { remoteWrite(f + QStringLiteral("d.txt"), "d online", base.addSecs(180)); };
                expected = {{f + QStringLiteral("d.txt"), "d online"}};
                break;
            case NewerOnline:
                localWrite(f + QStringLiteral("u.txt"), "u here", base.addSecs(240));
                during = [this, f, base] { remoteWrite(f + QStringLiteral("n.txt"), "n online", base.addSecs(300)); };
                expected = {{f + QStringLiteral("n.txt"), "n online"}, {f + QStringLiteral("u.txt"), "u here"}};
                break;
            }
            const QString compared = QStringLiteral("/Sync/") + f;
            auto listed = std::make_shared<std::atomic<bool>>(false);
            auto watch = std::make_shared<WatchedLister::Watch>();
            watch->instead = [compared, boundary, listed, during](const QString& path) -> std::optional<int> {
                if (path != compared || boundary != AtTheListing || listed->exchange(true))
                    return std::nullopt;
                during();
                return 503; // killed while it lists: nothing decided
            };
            watch->seen = [compared, listed, during](const QString& path, int) {
                if (path == compared && !listed->exchange(true))
                    during();
            };
            watchListings(watch);
            bool comparedDone = false;
            bool killed = false;
            manager.SetAfterStepForTesting([&](const CTvnSyncAction& step) {
                if (step.GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_COMPARE && step.GetRemotePath() == compared) {
                    comparedDone = true;
                    return killed = boundary != FirstFollowUpRan;
                }
                // (Comparisons of other folders queued before may run in between.)
                return killed = comparedDone && step.GetRemotePath().startsWith(compared);
            });
            steps.clear();
            ASSERT_TRUE(syncOnce());
            manager.SetAfterStepForTesting(nullptr);
            watchListings(std::make_shared<WatchedLister::Watch>());
            ASSERT_TRUE(killed);
            const QStringList killedSteps = steps.lines();

            // The program started again: a manager of its own makes the clean sync.
            steps.clear();
            ASSERT_TRUE(syncAsRestarted());
            const Tree local = localTree();
            ASSERT_EQ(local, remoteTree()) << "killed sync:\n" << killedSteps.join(u'\n').toStdString()
                                           << "\nclean sync:\n" << steps.lines().join(u'\n').toStdString();
            for (const auto& [rel, bytes] : expected)
                EXPECT_EQ(localRead(rel), bytes) << rel.toStdString();
        }
    }
    EXPECT_LE(settle(), 2);
}

INSTANTIATE_TEST_SUITE_P(Zones, SyncModel, ::testing::Values("America/New_York", "Asia/Tokyo"));

} // namespace
