// The partial file of a download: a fixed-length name whatever the destination's,
// never written through something planted in its place, held by one download.
#include "core/transfer/PartialFile.h"
#include "support/TransferTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

TEST(PartialFileTest, TheNameHasOneLengthAndIsKnownAsAPartial)
{
    const QString shortName = PartialFile::PathFor(QStringLiteral("/home/u/a.txt"));
    const QString longName = PartialFile::PathFor(QStringLiteral("/home/u/") + QString(255, QLatin1Char('x')));
    EXPECT_TRUE(shortName.startsWith(QStringLiteral("/home/u/.")));
    EXPECT_EQ(shortName.size(), longName.size());
    EXPECT_NE(shortName, longName);
    EXPECT_NE(shortName, PartialFile::PathFor(QStringLiteral("/home/u/b.txt")));
    EXPECT_EQ(shortName, PartialFile::PathFor(QStringLiteral("/home/u/a.txt")));
    const QString name = QFileInfo(shortName).fileName();
    EXPECT_TRUE(PartialFile::IsPartialName(name));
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
    const std::vector<Case> cases{
        {"a link to another file", [&] { ::symlink(native(victim).constData(), native(partial).constData()); }, false},
        {"a link, resumed", [&] { ::symlink(native(victim).constData(), native(partial).constData()); }, true},
        {"a second name of another file", [&] { ::link(native(victim).constData(), native(partial).constData()); }, true},
        {"a pipe", [&] { ::mkfifo(native(partial).constData(), 0600); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeLocal(victim, "victim's bytes"));
        c.plant();
        PartialFile part(destination);
        ASSERT_EQ(PartialFile::Opened::Ok, c.resume ? part.openForResume() : part.open());
        EXPECT_EQ(0, part.size());
        ASSERT_TRUE(part.write("new", 3));
        ASSERT_TRUE(part.commit());
        EXPECT_EQ("new", readLocal(destination));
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
        PartialFile resumed(destination);
        ASSERT_EQ(PartialFile::Opened::Ok, resumed.openForResume());
        EXPECT_EQ(8, resumed.size());
        // Another holder, here on another thread, finds it busy and changes nothing.
        auto other = std::async(std::launch::async, [&] {
            PartialFile second(destination);
            const PartialFile::Opened opened = second.open();
            second.remove();
            return opened;
        });
        EXPECT_EQ(PartialFile::Opened::Busy, other.get());
        EXPECT_EQ("leftover", readLocal(PartialFile::PathFor(destination)));
        ASSERT_TRUE(resumed.write("+more", 5));
    }
    // Released, the resumable partial stays for the next attempt.
    EXPECT_EQ("leftover+more", readLocal(PartialFile::PathFor(destination)));
    PartialFile fresh(destination);
    ASSERT_EQ(PartialFile::Opened::Ok, fresh.open());
    EXPECT_EQ(0, fresh.size());
    fresh.discard();
    EXPECT_FALSE(QFileInfo::exists(PartialFile::PathFor(destination)));
    EXPECT_EQ("before", readLocal(destination));
}

} // namespace
