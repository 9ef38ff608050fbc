// Which processes hold a file open, and telling one process from a later one of the same id.
#include "platform/Processes.h"
#include "support/TestHelpers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

using platform::Processes;

// Zero stands for no process, so a live one must give more than zero. Repeated reads must agree,
// or a saved pid and start time could not be matched against a process later.
TEST(ProcessHolders, StartTimeNamesOneProcess)
{
    const quint64 mine = Processes::startTime(::getpid());
    EXPECT_GT(mine, 0u);
    EXPECT_EQ(Processes::startTime(::getpid()), mine);
    EXPECT_EQ(Processes::startTime(0), 0u);
    EXPECT_EQ(Processes::startTime(2147483647), 0u) << "no such process";
}

TEST(ProcessHolders, FindsHoldersByDeviceAndInode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("held file ü.txt");
    const QString otherName = dir.filePath("hard link");
    {
        // The block closes this handle before the first holder check, which expects that this
        // process does not hold the file.
        QFile create(path);
        ASSERT_TRUE(create.open(QIODevice::WriteOnly));
    }
    // A hard link is a second name for the same inode, so a search that compared only paths would
    // miss the holder when asked by this name.
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()), 0);
    const auto holdsIt = [](const QString& p) {
        const auto holders = Processes::holdersOf(p);
        return std::find(holders.begin(), holders.end(), ::getpid()) != holders.end();
    };
    EXPECT_FALSE(holdsIt(path));

    QFile held(path);
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    EXPECT_TRUE(holdsIt(path));
    EXPECT_TRUE(holdsIt(otherName)) << "the same file under another name";
    held.close();
    EXPECT_FALSE(holdsIt(path));
    EXPECT_TRUE(Processes::holdersOf(dir.filePath("missing")).empty());
}
