// The partial file of a download: a fixed-length name whatever the destination's,
// never written through something planted in its place, held by one download, made
// and committed in the folder it was given whatever that folder's path names later.
#include "core/transfer/PartialFile.h"
#include "support/TransferTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// The result is a temporary that lives to the end of the full expression, so calling constData()
// on it inside a system call's argument list is fine, but the pointer must not be kept.
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// `part` opened (fresh or resumed) over whatever was there starts empty, and its
// commit makes `destination` "new".
void expectOwnCommit(PartialFile& part, bool resume, const QString& destination)
{
    ASSERT_EQ(PartialFile::Opened::Ok, resume ? part.openForResume() : part.open());
    // Zero holds for a resume too. Were a planted link to the victim taken as a leftover, the size
    // would be its 14 bytes and the download would carry on from there.
    EXPECT_EQ(0, part.size());
    ASSERT_TRUE(part.write("new", 3));
    ASSERT_TRUE(part.commit());
    EXPECT_EQ("new", readLocal(destination));
}

TEST(PartialFileTest, TheNameHasOneLengthAndIsKnownAsAPartial)
{
    const QString shortName = PartialFile::PathFor(QStringLiteral("/home/u/a.txt"));
    // 255 bytes is the usual Linux limit for one file name, so a partial name made by adding to
    // this one would not fit. Equal sizes below show that the length does not depend on the
    // destination.
    const QString longName = PartialFile::PathFor(QStringLiteral("/home/u/") + QString(255, QLatin1Char('x')));
    EXPECT_TRUE(shortName.startsWith(QStringLiteral("/home/u/.")));
    EXPECT_EQ(shortName.size(), longName.size());
    EXPECT_NE(shortName, longName);
    EXPECT_NE(shortName, PartialFile::PathFor(QStringLiteral("/home/u/b.txt")));
    EXPECT_EQ(shortName, PartialFile::PathFor(QStringLiteral("/home/u/a.txt")));
    const QString name = QFileInfo(shortName).fileName();
    EXPECT_TRUE(PartialFile::IsPartialName(name));
    // The marker inside an ordinary name is not enough, otherwise a user's own file could be
    // mistaken for a partial.
    EXPECT_FALSE(PartialFile::IsPartialName(QStringLiteral("a.velmora-part.txt")));
    EXPECT_EQ(shortName, CTvnFileTransferInterface::PartialPathFor(QStringLiteral("/home/u/a.txt")));
}

TEST(PartialFileTest, WhatIsPlantedInItsPlaceIsNeverWrittenThrough)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("d.bin"));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    const QString partial = PartialFile::PathFor(destination);
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool resume;
    };
    // The lambdas hold victim and partial by reference and run only when the loop calls them. The
    // pipe has no reader, so an open that went through it for writing would block instead of
    // failing.
    const std::vector<Case> cases{
        {"a link to another file", [&] { ::symlink(native(victim).constData(), native(partial).constData()); }, false},
        {"a link, resumed", [&] { ::symlink(native(victim).constData(), native(partial).constData()); }, true},
        {"a second name of another file", [&] { ::link(native(victim).constData(), native(partial).constData()); }, true},
        {"a pipe", [&] { ::mkfifo(native(partial).constData(), 0600); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The victim has to exist before plant() runs, because link() needs an existing source.
        // Planting also needs the partial's name to be free, which the check at the end of the
        // previous round establishes.
        ASSERT_TRUE(writeLocal(victim, "victim's bytes"));
        c.plant();
        PartialFile part(destination);
        expectOwnCommit(part, c.resume, destination);
        // For the hard link this also rules out truncation, since emptying either name would empty
        // the one file behind both.
        EXPECT_EQ("victim's bytes", readLocal(victim));
        EXPECT_FALSE(QFileInfo::exists(partial));
    }
}

TEST(PartialFileTest, OneHolderAtATime)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("d.bin"));
    ASSERT_TRUE(writeLocal(destination, "before"));
    {
        // A leftover is emptied by a fresh open and kept by a resumed one.
        ASSERT_TRUE(writeLocal(PartialFile::PathFor(destination), "leftover"));
        // The hold lasts as long as this object. The end of the block releases it, and the bytes
        // stay on disk because neither commit() nor discard() was called.
        PartialFile resumed(destination);
        ASSERT_EQ(PartialFile::Opened::Ok, resumed.openForResume());
        EXPECT_EQ(8, resumed.size());
        // Another holder, here on another thread, finds it busy and changes nothing.
        auto other = std::async(std::launch::async, [&] {
            PartialFile second(destination);
            const PartialFile::Opened opened = second.open();
            // Removal by an object that failed to open must leave the holder's file alone.
            second.remove();
            return opened;
        });
        // get() waits for the other thread, so the checks and the write below run after its
        // attempt is over.
        EXPECT_EQ(PartialFile::Opened::Busy, other.get());
        EXPECT_EQ("leftover", readLocal(PartialFile::PathFor(destination)));
        ASSERT_TRUE(resumed.write("+more", 5));
    }
    // Released, the resumable partial stays for the next attempt.
    EXPECT_EQ("leftover+more", readLocal(PartialFile::PathFor(destination)));
    PartialFile fresh(destination);
    ASSERT_EQ(PartialFile::Opened::Ok, fresh.open());
    EXPECT_EQ(0, fresh.size());
    // Discarding deletes the partial only; the destination still has its bytes from before, as
    // nothing was committed.
    fresh.discard();
    EXPECT_FALSE(QFileInfo::exists(PartialFile::PathFor(destination)));
    EXPECT_EQ("before", readLocal(destination));
}

TEST(PartialFileTest, AHeldFolderIsWrittenWhateverItsPathNamesLater)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("F"));
    const QString moved = dir.filePath(QStringLiteral("F moved"));
    const QString outside = dir.filePath(QStringLiteral("Outside"));
    const QString destination = folder + QStringLiteral("/d.bin");
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "resumed" : "fresh");
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(outside));
        // O_PATH gives a handle on the directory itself, which stays with it through the rename
        // below.
        const platform::FileDescriptor held(::open(native(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        // The folder goes elsewhere and a link to another one takes its name.
        ASSERT_EQ(::rename(native(folder).constData(), native(moved).constData()), 0);
        ASSERT_EQ(::symlink(native(outside).constData(), native(folder).constData()), 0);

        // By now the destination's path leads through the link into Outside, while the descriptor
        // still means the moved folder. Both the partial and the commit must follow the
        // descriptor.
        PartialFile part(destination, held.get());
        expectOwnCommit(part, resume, moved + QStringLiteral("/d.bin"));
        // Hidden entries are listed because a partial's name starts with a dot and would otherwise
        // go unnoticed.
        EXPECT_EQ(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("d.bin")});
        EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // Removing `folder` deletes the link and not Outside. Both names are then free for the
        // second round.
        ASSERT_TRUE(QFile::remove(folder) && QDir(moved).removeRecursively());
    }
}

TEST(PartialFileTest, ALeftoverIsReplacedNeverEmptiedAndAnotherUsersIsNeverResumed)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("d.bin"));
    const QString partial = PartialFile::PathFor(destination);
    struct Case {
        const char* name;
        bool theirs;
        bool resume;
    } cases[] = {
        {"this user's leftover, fresh", false, false},
        {"another user's leftover, fresh", true, false},
        {"another user's leftover, resumed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.theirs && ::geteuid() != 0)
            continue; // another user's file takes root to make
        ASSERT_TRUE(writeLocal(partial, "their bytes"));
        if (c.theirs) {
            ASSERT_EQ(::chown(native(partial).constData(), 65534, 65534), 0);
        }
        // Whoever holds the leftover keeps what it holds.
        const platform::FileDescriptor leftover(::open(native(partial).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(leftover.valid());
        PartialFile part(destination);
        expectOwnCommit(part, c.resume, destination);
        struct stat committed {};
        ASSERT_EQ(::stat(native(destination).constData(), &committed), 0);
        // Had the leftover been renamed into place, the file would still have its old owner, 65534
        // in the rows made by root.
        EXPECT_EQ(committed.st_uid, ::geteuid());
        char kept[32] = {};
        // The descriptor was opened before the download, so it still reaches the old file after
        // its name is gone. All 11 bytes are there only if that file was unlinked or replaced;
        // truncating it would give 0.
        EXPECT_EQ(::pread(leftover.get(), kept, sizeof kept, 0), ssize_t(11));
        EXPECT_STREQ(kept, "their bytes");
        EXPECT_FALSE(QFileInfo::exists(partial));
    }
}

} // namespace
