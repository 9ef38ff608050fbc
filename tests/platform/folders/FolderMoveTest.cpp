// A move between two folders in hand: never onto a name that is taken, and across
// file systems (an EXDEV answered through the move's hook) a copy that follows no
// link and, when it fails, removes what it made and nothing else.
#include "platform/FolderWalk.h"
#include "support/FolderMoves.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileDescriptor;
using testsupport::acrossFileSystems;
using testsupport::ScopedMoveHook;

namespace {

class FolderMoveTest : public testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // from/Docs (a.txt, Sub/b.txt, Sub/c.txt), an empty to/, outside/keep.txt.
        put("from/Docs/a.txt", "alpha");
        put("from/Docs/Sub/b.txt", "beta");
        put("from/Docs/Sub/c.txt", "gamma");
        put("outside/keep.txt", "theirs");
        ASSERT_TRUE(QDir().mkpath(at("to")));
    }
    QString at(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    void put(const QString& relative, const QByteArray& content)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at(relative)).path()));
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
    }
    // The folder `relative` (below the test's folder, never empty) made empty again.
    void emptied(const QString& relative)
    {
        ASSERT_FALSE(relative.isEmpty());
        QFile::remove(at(relative));
        ASSERT_TRUE(QDir(at(relative)).removeRecursively() && QDir().mkpath(at(relative)));
    }
    // Everything below `relative` as "path=content" lines by path ("<dir>", "-> target"
    // for a link).
    std::string contents(const QString& relative) const
    {
        std::map<QString, QString> lines;
        QDirIterator it(at(relative), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            QString shown = QStringLiteral("<dir>");
            if (info.isSymLink()) {
                shown = QStringLiteral("-> ") + QDir(m_dir.path()).relativeFilePath(info.symLinkTarget());
            } else if (!info.isDir()) {
                QFile file(info.filePath());
                shown = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("?");
            }
            lines[QDir(at(relative)).relativeFilePath(info.filePath())] = shown;
        }
        QStringList joined;
        for (const auto& [path, shown] : lines)
            joined << path + QLatin1Char('=') + shown;
        return joined.join(QLatin1Char('\n')).toStdString();
    }
    int modeOfItem(const QString& relative) const
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(at(relative)).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
    // from/`name` moved to to/`toName`.
    platform::MovedItem move(const QByteArray& name = "Docs", const QByteArray& toName = "Docs",
                             const platform::MoveOptions& options = {})
    {
        const FileDescriptor from(::open(QFile::encodeName(at("from")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const FileDescriptor to(::open(QFile::encodeName(at("to")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(from.valid() && to.valid());
        return platform::MoveItem({from.get(), name, at("from/") + QFile::decodeName(name)},
                                  {to.get(), toName, at("to/") + QFile::decodeName(toName)}, options);
    }
    // The private folder a copy under way makes in to/ (its only hidden entry).
    QString privateFolder() const
    {
        const QStringList hidden = QDir(at("to")).entryList({".velmora-copy-*"}, QDir::Dirs | QDir::Hidden);
        EXPECT_EQ(hidden.size(), 1) << hidden.join(' ').toStdString();
        return "to/" + hidden.value(0);
    }

    QTemporaryDir m_dir;
};

// A move's steps answered as a file system of that kind would: another one at the
// rename (EXDEV), or one that refuses RENAME_NOREPLACE (EINVAL at every rename that
// carries it: the move's, the probe's, the copy's own).
platform::MoveHook fileSystemThat(int refuses)
{
    return [refuses](platform::MoveStep step, const QString&) {
        // Only its renames refuse: copying and removing go as anywhere.
        if (step == platform::MoveStep::Copy || step == platform::MoveStep::RemoveMade)
            return 0;
        return step == platform::MoveStep::Rename || refuses == EINVAL ? refuses : 0;
    };
}

} // namespace

// Whatever takes the target's name (a link to another folder, a file, a folder
// empty or not) gets nothing and keeps what it was: by a rename, or by the copy
// taken for another file system or for one whose renames cannot refuse to replace
// (EINVAL), whether the name is taken before the move or while the copy is made.
TEST_F(FolderMoveTest, AMoveNeverLandsOnATakenName)
{
    const struct {
        const char* name;
        std::function<void(FolderMoveTest&)> take;
        const char* taken; // what to/ holds, before and after
    } takers[] = {
        {"a link to another folder", [](FolderMoveTest& t) { ASSERT_TRUE(QFile::link(t.at("outside"), t.at("to/Docs"))); },
         "Docs=-> outside"},
        {"a file", [](FolderMoveTest& t) { t.put("to/Docs", "mine"); }, "Docs=mine"},
        {"an empty folder", [](FolderMoveTest& t) { ASSERT_TRUE(QDir().mkpath(t.at("to/Docs"))); }, "Docs=<dir>"},
        {"a folder of the user's",
         [](FolderMoveTest& t) {
             t.put("to/Docs/mine.txt", "mine");
             ASSERT_EQ(::chmod(QFile::encodeName(t.at("to/Docs")).constData(), 0700), 0);
         },
         "Docs=<dir>\nDocs/mine.txt=mine"},
    };
    const std::string source = contents("from");
    for (const int renameAnswer : {0, EXDEV, EINVAL}) {
        const bool copied = renameAnswer != 0;
        // A copy's target may be taken before the move or once the copy is whole.
        for (const bool whileCopying : copied ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
            for (const auto& item : {QByteArray("Docs"), QByteArray("single.txt")}) {
                for (const auto& taker : takers) {
                    SCOPED_TRACE(std::string(taker.name) + " at " + item.toStdString()
                                 + (copied ? ", a copy after " + std::to_string(renameAnswer) : ", a rename")
                                 + (whileCopying ? ", taken while it is copied" : ""));
                    emptied("to");
                    put("from/single.txt", "single");
                    const std::string sourceWithFile = contents("from");
                    bool took = false;
                    const auto take = [&] {
                        taker.take(*this);
                        took = true;
                    };
                    if (!whileCopying)
                        take();
                    const platform::MoveHook refusing = fileSystemThat(renameAnswer);
                    int made = 0; // by the copy, the item itself first
                    const ScopedMoveHook hook([&](platform::MoveStep step, const QString& path) {
                        made += step == platform::MoveStep::Copy;
                        if (step == platform::MoveStep::Place && whileCopying)
                            take();
                        return refusing(step, path);
                    });
                    const platform::MovedItem moved = move(item, "Docs");
                    EXPECT_TRUE(took);
                    if (!whileCopying) {
                        EXPECT_LE(made, 1) << "nothing is copied for a name taken already";
                    }
                    EXPECT_FALSE(moved.moved());
                    EXPECT_EQ(moved.error, EEXIST);
                    EXPECT_EQ(moved.at, at("to/Docs"));
                    EXPECT_EQ(moved.copied, copied);
                    EXPECT_TRUE(moved.taken);
                    EXPECT_EQ(contents("to"), taker.taken) << "nothing of the copy stays";
                    EXPECT_EQ(contents("from"), sourceWithFile) << "the source stays whole";
                    EXPECT_EQ(contents("outside"), "keep.txt=theirs");
                    QFile::remove(at("from/single.txt"));
                }
            }
        }
    }
    EXPECT_EQ(contents("from"), source);
}

// A folder moved into a folder below itself is refused as the system refuses it
// (EINVAL, which is also how a file system that refuses RENAME_NOREPLACE answers: a
// rename between two fresh names tells them apart), and nothing is copied.
TEST_F(FolderMoveTest, AFolderMovedIntoItselfIsRefusedNotCopied)
{
    const std::string source = contents("from");
    const FileDescriptor from(::open(QFile::encodeName(at("from")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor sub(::open(QFile::encodeName(at("from/Docs/Sub")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const platform::MovedItem moved =
        platform::MoveItem({from.get(), "Docs", at("from/Docs")}, {sub.get(), "Docs", at("from/Docs/Sub/Docs")});
    EXPECT_FALSE(moved.moved());
    EXPECT_EQ(moved.error, EINVAL);
    EXPECT_EQ(moved.at, at("from/Docs/Sub/Docs"));
    EXPECT_FALSE(moved.copied);
    EXPECT_EQ(contents("from"), source) << "nothing copied, nothing of the probe left";
}

// A rename that never replaces: a free name takes the item, a taken one (a link, a
// file, a folder) keeps what it holds and so does the source; where the file system
// refuses the flag (EINVAL, ENOSYS) a file is linked and unlinked instead, which
// never replaces either, and a folder is refused.
TEST_F(FolderMoveTest, ARenameNeverReplacesEvenWhereTheFlagIsRefused)
{
    put("from/file.txt", "moved");
    const FileDescriptor from(::open(QFile::encodeName(at("from")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string source = contents("from");
    // to/ emptied (a new folder) and opened.
    const auto emptyTo = [this] {
        emptied("to");
        return FileDescriptor(::open(QFile::encodeName(at("to")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    };
    const struct {
        const char* name;
        std::function<void(FolderMoveTest&)> take;
    } takers[] = {
        {"a link", [](FolderMoveTest& t) { ASSERT_TRUE(QFile::link(t.at("outside"), t.at("to/file.txt"))); }},
        {"a file", [](FolderMoveTest& t) { t.put("to/file.txt", "theirs"); }},
        {"a folder", [](FolderMoveTest& t) { ASSERT_TRUE(QDir().mkpath(t.at("to/file.txt"))); }},
    };
    for (const int renameAnswer : {0, EINVAL, ENOSYS}) {
        SCOPED_TRACE(renameAnswer);
        const ScopedMoveHook hook([renameAnswer](platform::MoveStep, const QString&) { return renameAnswer; });
        for (const auto& taker : takers) {
            SCOPED_TRACE(taker.name);
            const FileDescriptor to = emptyTo();
            taker.take(*this);
            const std::string before = contents("to");
            EXPECT_EQ(platform::RenameNoReplace({from.get(), "file.txt", at("from/file.txt")},
                                                {to.get(), "file.txt", at("to/file.txt")}),
                      EEXIST);
            EXPECT_EQ(contents("to"), before);
            EXPECT_EQ(contents("from"), source);
        }
        const FileDescriptor to = emptyTo();
        ASSERT_EQ(platform::RenameNoReplace({from.get(), "file.txt", at("from/file.txt")},
                                            {to.get(), "free.txt", at("to/free.txt")}),
                  0);
        EXPECT_EQ(contents("to"), "free.txt=moved");
        EXPECT_FALSE(QFileInfo::exists(at("from/file.txt")));
        ASSERT_TRUE(QFile::rename(at("to/free.txt"), at("from/file.txt")));

        const int folder = platform::RenameNoReplace({from.get(), "Docs", at("from/Docs")},
                                                     {to.get(), "Docs", at("to/Docs")});
        EXPECT_EQ(folder, renameAnswer == 0 ? 0 : EINVAL);
        if (folder == 0) {
            ASSERT_TRUE(QFile::rename(at("to/Docs"), at("from/Docs")));
        }
        EXPECT_EQ(contents("from"), source);
    }
    EXPECT_EQ(contents("outside"), "keep.txt=theirs");
}

// Across file systems, and on one that refuses RENAME_NOREPLACE, the item is
// copied with its modes and times, handed over at its new place, and its source
// goes once all of it is there; a file alike.
TEST_F(FolderMoveTest, ACopyToAnotherFileSystemIsTheWholeItemWithItsModesAndTimes)
{
    put("from/single.txt", "single");
    ASSERT_EQ(::chmod(QFile::encodeName(at("from/Docs")).constData(), 0750), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(at("from/Docs/Sub")).constData(), 0705), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(at("from/Docs/a.txt")).constData(), 0640), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(at("from/single.txt")).constData(), 0604), 0);
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char* item : {"from/Docs/a.txt", "from/Docs/Sub", "from/single.txt"})
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at(item)).constData(), past, AT_SYMLINK_NOFOLLOW), 0);
    const std::string docs = contents("from/Docs");
    for (const int refuses : {EXDEV, EINVAL}) {
        SCOPED_TRACE(refuses == EXDEV ? "another file system" : "one that refuses RENAME_NOREPLACE");
        const ScopedMoveHook hook(fileSystemThat(refuses));
        for (const QByteArray& name : {QByteArray("Docs"), QByteArray("single.txt")}) {
            SCOPED_TRACE(name.toStdString());
            const platform::MovedItem moved = move(name, name + "-new");
            ASSERT_TRUE(moved.moved()) << moved.error << ' ' << moved.at.toStdString();
            EXPECT_TRUE(moved.copied);
            EXPECT_TRUE(moved.notRemoved.empty());
            EXPECT_FALSE(QFileInfo::exists(at("from/") + QString::fromLatin1(name))) << "the source goes";
            const FileDescriptor there(::open(
                QFile::encodeName(at("to/") + QString::fromLatin1(name + "-new")).constData(), O_PATH | O_NOFOLLOW));
            EXPECT_EQ(platform::IdOf(moved.fd.get()), platform::IdOf(there.get())) << "the item handed over";
        }
        EXPECT_EQ(contents("to/Docs-new"), docs);
        EXPECT_EQ(QDir(at("to")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' '),
                  "Docs-new single.txt-new")
            << "nothing else in the target's folder";
        const struct {
            const char* item;
            int mode;
        } modes[] = {{"to/Docs-new", 0750}, {"to/Docs-new/Sub", 0705}, {"to/Docs-new/a.txt", 0640},
                     {"to/single.txt-new", 0604}};
        for (const auto& m : modes)
            EXPECT_EQ(modeOfItem(QString::fromLatin1(m.item)), m.mode) << m.item;
        for (const char* item : {"to/Docs-new/a.txt", "to/Docs-new/Sub", "to/single.txt-new"})
            EXPECT_EQ(QFileInfo(at(item)).lastModified().toSecsSinceEpoch(), 1000000000) << item;
        // Back for the next kind.
        ASSERT_TRUE(QFile::rename(at("to/Docs-new"), at("from/Docs")));
        ASSERT_TRUE(QFile::rename(at("to/single.txt-new"), at("from/single.txt")));
    }
}

// A copy is finished (its modes set through its descriptor) before it takes the
// target's name, and a folder its owner may not write into still takes it.
TEST_F(FolderMoveTest, ACopyIsFinishedBeforeItTakesItsName)
{
    const ScopedMoveHook hook(acrossFileSystems());
    for (const QByteArray& name : {QByteArray("Docs"), QByteArray("single.txt")}) {
        SCOPED_TRACE(name.toStdString());
        put("from/single.txt", "single");
        const QString target = at("to/") + QString::fromLatin1(name);
        std::optional<platform::ItemId> finished;
        bool placedAlready = true;
        platform::MoveOptions options;
        options.finishing = [&](int fd) {
            placedAlready = QFileInfo::exists(target);
            finished = platform::IdOf(fd);
            EXPECT_TRUE(platform::SetModeOf(fd, 0500));
        };
        const platform::MovedItem moved = move(name, name, options);
        ASSERT_TRUE(moved.moved()) << moved.error << ' ' << moved.at.toStdString();
        EXPECT_FALSE(placedAlready);
        EXPECT_EQ(finished, platform::IdOf(moved.fd.get()));
        EXPECT_EQ(modeOfItem("to/" + QString::fromLatin1(name)), 0500);
        ::chmod(QFile::encodeName(target).constData(), 0700);
    }
}

// A copy that fails or is stopped (between two items, or within a large file)
// removes its private folder, through the folders it holds, and only that: the
// source stays whole; a folder of the copy replaced by a link meanwhile fails it
// and nothing goes where the link leads; a link in the source is never followed.
TEST_F(FolderMoveTest, AFailedOrStoppedCopyRemovesItsPrivateFolderAndNothingElse)
{
    put("from/Docs/big.bin", QByteArray(256 * 1024, 'b'));
    struct Case {
        const char* name;
        std::function<void(FolderMoveTest&)> prepare;
        std::function<int(FolderMoveTest&, const QString& path)> copying; // at each item the copy makes
        int error;
        const char* stoppedAt;
        const char* moved = ""; // what the folder moved out of the copy holds after
    };
    int asked = 0;      // the stop's questions since the copy came to big.bin
    bool stop = false;  // the stop asked for
    bool inBig = false; // the copy came to big.bin
    const Case cases[] = {
        {"the disk fills at a file", {},
         [](FolderMoveTest& t, const QString& path) { return path == t.at("to/Docs/Sub/c.txt") ? ENOSPC : 0; },
         ENOSPC, "to/Docs/Sub/c.txt"},
        {"a folder of the copy replaced by a link between two files", {},
         [](FolderMoveTest& t, const QString& path) {
             if (path == t.at("to/Docs/Sub/c.txt")) {
                 const QString copy = t.at(t.privateFolder());
                 EXPECT_TRUE(QFile::rename(copy + "/Docs/Sub", t.at("moved/Sub")));
                 EXPECT_TRUE(QFile::link(t.at("outside"), copy + "/Docs/Sub"));
             }
             return 0;
         },
         ELOOP, "to/Docs/Sub", "Sub=<dir>"},
        {"a link in the source",
         [](FolderMoveTest& t) { ASSERT_TRUE(QFile::link(t.at("outside"), t.at("from/Docs/Sub/link"))); }, {}, ELOOP,
         "from/Docs/Sub/link"},
        {"stopped between two items, before a folder", {},
         [&stop](FolderMoveTest& t, const QString& path) {
             stop = stop || path == t.at("to/Docs/Sub");
             return 0;
         },
         ECANCELED, "to/Docs/Sub"},
        // Asked before the file is made and before each block: the third question
        // comes once its first block is copied.
        {"stopped within a large file", {},
         [&inBig](FolderMoveTest& t, const QString& path) {
             inBig = inBig || path == t.at("to/Docs/big.bin");
             return 0;
         },
         ECANCELED, "to/Docs/big.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(at("from/Docs/Sub/link"));
        emptied("moved");
        emptied("to");
        asked = 0;
        stop = false;
        inBig = false;
        if (c.prepare)
            c.prepare(*this);
        const std::string source = contents("from");
        const ScopedMoveHook hook(acrossFileSystems([&](const QString& path) {
            return c.copying ? c.copying(*this, path) : 0;
        }));
        platform::MoveOptions options;
        options.stopped = [&] { return stop || (inBig && ++asked > 2); };
        const platform::MovedItem moved = move("Docs", "Docs", options);
        EXPECT_FALSE(moved.moved());
        EXPECT_EQ(moved.error, c.error);
        EXPECT_EQ(moved.at, at(QString::fromLatin1(c.stoppedAt)));
        EXPECT_TRUE(moved.notRemoved.empty());
        EXPECT_EQ(contents("to"), "") << "nothing of the copy stays";
        EXPECT_EQ(contents("moved"), c.moved) << "what the copy wrote into the folder moved away is removed there";
        EXPECT_EQ(contents("from"), source) << "the source stays whole";
        EXPECT_EQ(contents("outside"), "keep.txt=theirs") << "nothing where the link leads";
    }
}

// A folder a move made is removed only as itself: where no other user may rename
// what its folder holds (the user's own folder closed to others, or one with the
// sticky bit) it goes once its name is checked to give it; in a folder open to
// others' writes without the sticky bit, one of theirs could be exchanged in
// between the check and the removal (at the seam there), so it is left, and said.
TEST_F(FolderMoveTest, AMadeFolderIsRemovedOnlyAsItself)
{
    const struct {
        const char* name;
        mode_t mode;
        platform::MadeFolderRemoval result;
    } cases[] = {
        {"closed to others", 0755, platform::MadeFolderRemoval::Removed},
        {"sticky", 01777, platform::MadeFolderRemoval::Removed},
        {"open to others", 0777, platform::MadeFolderRemoval::Exposed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptied("to");
        ASSERT_EQ(::chmod(QFile::encodeName(at("to")).constData(), c.mode), 0);
        const FileDescriptor to(::open(QFile::encodeName(at("to")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        platform::WalkedFolder made = platform::MakeFolderAt(to.get(), "Made", 0700);
        ASSERT_TRUE(made.opened());
        // Another user's empty folder exchanged in at the name, right before the removal.
        bool exchanged = false;
        const ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
            if (step == platform::MoveStep::RemoveMade && c.result == platform::MadeFolderRemoval::Exposed)
                exchanged = QFile::rename(at("to/Made"), at("to/Ours")) && QDir().mkdir(at("to/Made"));
            return 0;
        });
        EXPECT_EQ(platform::RemoveMadeFolder(to.get(), "Made", at("to/Made"), made.fd.get()), c.result);
        EXPECT_FALSE(exchanged) << "the removal is never reached where another user may exchange";
        EXPECT_EQ(QFileInfo::exists(at("to/Made")), c.result != platform::MadeFolderRemoval::Removed);
        ASSERT_EQ(::chmod(QFile::encodeName(at("to")).constData(), 0755), 0);
    }
}

// A copy's private folder exchanged away between the check of its name and its
// removal (the seam there) for another folder: that one is kept, and the removal
// says where the emptied private folder lies now.
TEST_F(FolderMoveTest, APrivateFolderExchangedAwayAtItsRemovalIsSaidWhereItLies)
{
    emptied("to");
    put("to/.velmora-copy-x/item/a.txt", "alpha");
    const FileDescriptor to(::open(QFile::encodeName(at("to")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const FileDescriptor copy(::open(QFile::encodeName(at("to/.velmora-copy-x")).constData(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(to.valid() && copy.valid());
    const ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
        if (step == platform::MoveStep::RemoveMade) {
            EXPECT_TRUE(QFile::rename(at("to/.velmora-copy-x"), at("to/Ours")));
            put("to/.velmora-copy-x/theirs.txt", "theirs");
        }
        return 0;
    });
    std::vector<platform::LeftFolder> left;
    EXPECT_FALSE(platform::RemoveCopyFolder(
        to.get(), ".velmora-copy-x", at("to/.velmora-copy-x"), copy.get(),
        [](const QString& path, int error) { ADD_FAILURE() << path.toStdString() << ": " << error; }, {},
        [&left](const platform::LeftFolder& folder) { left.push_back(folder); }));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().path, at("to/.velmora-copy-x"));
    EXPECT_EQ(left.front().at, at("to/Ours"));
    EXPECT_EQ(left.front().how, platform::MadeFolderRemoval::Replaced);
    EXPECT_EQ(contents("to"), ".velmora-copy-x=<dir>\n.velmora-copy-x/theirs.txt=theirs\nOurs=<dir>")
        << "theirs kept, ours emptied";
}

// Where renames cannot refuse to replace, a folder takes its name through an empty
// folder made there first and renamed over: done only where no other user may
// rename what the target's folder holds; elsewhere the move fails (ENOTSUP, said
// as that) and leaves nothing at the name; the copy's private folder, emptied,
// cannot be removed as itself there either: it stays, and the move says where.
TEST_F(FolderMoveTest, AFolderTakesItsNameThroughAClaimOnlyWhereNoOtherUserMayRename)
{
    for (const mode_t mode : {mode_t(0755), mode_t(0777)}) {
        SCOPED_TRACE(mode);
        emptied("to");
        ASSERT_EQ(::chmod(QFile::encodeName(at("to")).constData(), mode), 0);
        const ScopedMoveHook hook(fileSystemThat(EINVAL));
        const platform::MovedItem moved = move();
        ASSERT_EQ(::chmod(QFile::encodeName(at("to")).constData(), 0755), 0);
        if (mode == 0755) {
            EXPECT_TRUE(moved.moved()) << moved.error;
            EXPECT_EQ(contents("to"), "Docs=<dir>\nDocs/Sub=<dir>\nDocs/Sub/b.txt=beta\nDocs/Sub/c.txt=gamma\n"
                                      "Docs/a.txt=alpha");
            ASSERT_TRUE(QDir(at("to/Docs")).removeRecursively());
            put("from/Docs/a.txt", "alpha");
            put("from/Docs/Sub/b.txt", "beta");
            put("from/Docs/Sub/c.txt", "gamma");
        } else {
            EXPECT_FALSE(moved.moved());
            EXPECT_EQ(moved.error, ENOTSUP);
            EXPECT_TRUE(moved.exposed);
            const QStringList left = QDir(at("to")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
            ASSERT_EQ(left.size(), 1) << "no claim";
            EXPECT_TRUE(left.first().startsWith(".velmora-copy-"));
            EXPECT_EQ(contents("to"), (left.first() + "=<dir>").toStdString()) << "emptied";
            ASSERT_EQ(moved.left.size(), 1u);
            EXPECT_EQ(moved.left.front().at, at("to/" + left.first()));
            EXPECT_EQ(moved.left.front().how, platform::MadeFolderRemoval::Exposed);
            ASSERT_TRUE(QDir().rmdir(at("to/" + left.first())));
            EXPECT_EQ(contents("from"), "Docs=<dir>\nDocs/Sub=<dir>\nDocs/Sub/b.txt=beta\nDocs/Sub/c.txt=gamma\n"
                                        "Docs/a.txt=alpha");
        }
    }
}
