/*
 * Checks named memory blocks that are backed by files in the runtime folder and shared between
 * objects and processes. Whether create() joins a block or starts it afresh depends on a live
 * holder, not on the file being there: a held block keeps its contents, an abandoned one is zeroed
 * and resized. open() takes what the file holds and creates nothing. The remaining tests cover
 * offsets at the edge of a block, and names or files that must be refused.
 */
#include "platform/Paths.h"
#include "platform/SharedMemory.h"

#include "support/TestHelpers.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SharedMemory;

namespace {

QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

// A refused read returns an empty array, whose zero count equals its zero size, so emptiness is
// ruled out first.
bool allZero(const QByteArray& data)
{
    return !data.isEmpty() && data.count('\0') == data.size();
}

// A second process that creates the block, writes `text` at 0 and stays alive
// holding it until killed.
pid_t spawnHolder(const QString& name, const QByteArray& text)
{
    return testsupport::forkHolder([name, text] {
        static SharedMemory* block = new SharedMemory(name); // held until the child dies
        bool existed = true;
        // The child reports success only if it made the block itself; joining one left alive by
        // someone else would spoil the parent's checks.
        return block->create(64, &existed) && !existed && block->write(0, text);
    });
}

// kill() returns before the process is gone. Waiting for it ensures the kernel has closed its
// files and mappings before the caller creates the block again, and leaves no zombie.
void killAndReap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

TEST(SharedMemory, CreatedZeroedPrivateAndSharedBetweenObjects)
{
    SharedMemory writer(QStringLiteral("TestBlock"));
    // Starts at the opposite of the expected answer, so the check below also proves that create()
    // filled it in.
    bool existed = true;
    ASSERT_TRUE(writer.create(536, &existed));
    EXPECT_FALSE(existed);
    EXPECT_EQ(writer.size(), 536u);
    EXPECT_TRUE(allZero(writer.read(0, 536)));

    const QString path = SharedMemory::filePath(QStringLiteral("TestBlock"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), platform::Paths::runtimeDir());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(writer.write(8, bytes("address")));
    SharedMemory reader(QStringLiteral("TestBlock"));
    ASSERT_TRUE(reader.open(SharedMemory::ReadOnly));
    EXPECT_EQ(reader.size(), 536u);
    EXPECT_EQ(reader.read(8, 7), bytes("address"));
    EXPECT_FALSE(reader.isWritable());
    // The block is open, yet a read-only object hands out no writable pointer.
    EXPECT_EQ(reader.data(), nullptr);
    EXPECT_FALSE(reader.write(0, bytes("x")));

    // A second creator meets the live block as it is.
    SharedMemory second(QStringLiteral("TestBlock"));
    ASSERT_TRUE(second.create(536, &existed));
    EXPECT_TRUE(existed);
    EXPECT_EQ(second.read(8, 7), bytes("address"));
    // Bytes 528 and 529 lie within the 536, and the reader opened earlier must see them without
    // reopening.
    ASSERT_TRUE(second.write(528, bytes("\x01\x02")));
    EXPECT_EQ(reader.read(528, 2), bytes("\x01\x02")) << "one memory, not copies";

    SharedMemory larger(QStringLiteral("TestBlock"));
    EXPECT_FALSE(larger.create(1000)) << "an existing block smaller than asked";
    EXPECT_FALSE(larger.isOpen());
}

TEST(SharedMemory, BlockNobodyHoldsIsZeroedAgainOnCreate)
{
    {
        SharedMemory first(QStringLiteral("TestStale"));
        ASSERT_TRUE(first.create(16));
        ASSERT_TRUE(first.write(0, bytes("left over")));
    }
    // The file outlived its holder: open() still reads what it holds...
    SharedMemory reader(QStringLiteral("TestStale"));
    ASSERT_TRUE(reader.open(SharedMemory::ReadOnly));
    EXPECT_EQ(reader.read(0, 9), bytes("left over"));
    // Closed before the next create(), so no object of this test still holds the block.
    reader.close();
    // ...but a new creation starts from zero, at the size it asks for.
    SharedMemory again(QStringLiteral("TestStale"));
    bool existed = true;
    ASSERT_TRUE(again.create(32, &existed));
    EXPECT_FALSE(existed);
    EXPECT_EQ(again.size(), 32u);
    EXPECT_TRUE(allZero(again.read(0, 32)));
    again.close();

    EXPECT_TRUE(SharedMemory::remove(QStringLiteral("TestStale")));
    // Once removed, the name cannot be opened, as open() does not make the file.
    EXPECT_FALSE(SharedMemory(QStringLiteral("TestStale")).open(SharedMemory::ReadOnly));
}

TEST(SharedMemory, HolderInAnotherProcessKeepsTheBlockAlive)
{
    const pid_t holder = spawnHolder(QStringLiteral("TestCrossProcess"), bytes("from the child"));
    // Must stop the test on failure: killAndReap() with 0 would signal this whole process group,
    // and with -1 every process it may signal.
    ASSERT_GT(holder, 0);

    SharedMemory block(QStringLiteral("TestCrossProcess"));
    bool existed = false;
    ASSERT_TRUE(block.create(64, &existed));
    EXPECT_TRUE(existed);
    EXPECT_EQ(block.read(0, 14), bytes("from the child"));
    // Gives up this process's hold, so the child is the last holder and its death leaves the block
    // abandoned.
    block.close();

    // Killed, the holder releases the block; the next creation zeroes it.
    killAndReap(holder);
    ASSERT_TRUE(block.create(64, &existed));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(allZero(block.read(0, 64)));
}

TEST(SharedMemory, ReadAndWriteStayInsideTheBlock)
{
    SharedMemory block(QStringLiteral("TestBounds"));
    ASSERT_TRUE(block.create(16));
    // Offset 12 plus 4 bytes ends exactly at 16 and fits; offset 13 would end at 17. An empty
    // write is allowed at the end, 16, but not past it.
    EXPECT_TRUE(block.write(12, bytes("abcd")));
    EXPECT_FALSE(block.write(13, bytes("abcd")));
    EXPECT_FALSE(block.write(17, QByteArray()));
    EXPECT_TRUE(block.write(16, QByteArray()));
    // The refused write at 13 must not have stored the part that fits, which would read "aabc"
    // here.
    EXPECT_EQ(block.read(12, 4), bytes("abcd"));
    EXPECT_TRUE(block.read(13, 4).isEmpty());
    // 1 plus the largest size_t wraps to 0, and in the next check the largest size_t plus 2 wraps
    // to 1. Comparing such a sum with 16 would let both through.
    EXPECT_TRUE(block.read(1, static_cast<std::size_t>(-1)).isEmpty()) << "no wrap-around of offset + length";
    EXPECT_TRUE(block.read(static_cast<std::size_t>(-1), 2).isEmpty());
    block.close();
    EXPECT_TRUE(block.read(0, 1).isEmpty());
    EXPECT_FALSE(block.write(0, bytes("x")));
}

TEST(SharedMemory, InvalidNamesAndUntrustedFilesAreRefused)
{
    // Separators and dot names could lead out of the runtime folder. The null character matters
    // because a C path ends there, so that name would reach the file "a".
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                                QStringLiteral("../x"), QString(201, QLatin1Char('n')), QStringLiteral("a") + QChar(0)}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(SharedMemory::isValidName(name));
        EXPECT_TRUE(SharedMemory::filePath(name).isEmpty());
        SharedMemory block(name);
        EXPECT_FALSE(block.create(8));
        EXPECT_FALSE(block.open(SharedMemory::ReadWrite));
    }
    EXPECT_FALSE(SharedMemory(QStringLiteral("TestMissing")).open(SharedMemory::ReadOnly));
    EXPECT_FALSE(SharedMemory(QStringLiteral("TestZero")).create(0));

    // A record others may read or write is not trusted.
    const QString open = SharedMemory::filePath(QStringLiteral("TestOpenToOthers"));
    {
        QFile file(open);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(32, 'p'));
    }
    // Sets the mode explicitly, whatever the umask gave. The file has 32 bytes, so its size is no
    // reason for the refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0644), 0);
    EXPECT_FALSE(SharedMemory(QStringLiteral("TestOpenToOthers")).open(SharedMemory::ReadOnly));

    // Nor is a symbolic link, wherever it points.
    const QString link = SharedMemory::filePath(QStringLiteral("TestLink"));
    SharedMemory target(QStringLiteral("TestTarget"));
    ASSERT_TRUE(target.create(8));
    // Clears a link left by an earlier run, since QFile::link does not replace an existing name.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(SharedMemory::filePath(QStringLiteral("TestTarget")), link));
    EXPECT_FALSE(SharedMemory(QStringLiteral("TestLink")).open(SharedMemory::ReadOnly));
    EXPECT_FALSE(SharedMemory(QStringLiteral("TestLink")).create(8));

    // An empty file maps nothing.
    QFile empty(SharedMemory::filePath(QStringLiteral("TestEmpty")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // With the owner-only mode in place, the empty size is what remains to be refused.
    ASSERT_EQ(::chmod(QFile::encodeName(empty.fileName()).constData(), 0600), 0);
    EXPECT_FALSE(SharedMemory(QStringLiteral("TestEmpty")).open(SharedMemory::ReadOnly));
}
