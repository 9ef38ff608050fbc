// Backups and restores on every processor: the pool's order and bound, archives
// made on the pool read back byte for byte (by the product's reader and by unzip),
// and a backup or a restore stopped, killed or raced with several files in flight.
#include "ArchiveFiles.h"
#include "core/actions/OrderedWork.h"
#include "core/actions/XZip.h"
#include "core/actions/ZipArchiveReader.h"
#include "core/transfer/PartialFile.h"
#include "support/SessionLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using archivetest::treeOf;
using archivetest::writeFile;

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Text-like bytes, different for each seed, that deflate as text does.
QByteArray textOf(int seed, qsizetype size)
{
    QByteArray text;
    text.reserve(size);
    quint32 state = quint32(seed) * 2654435761u + 1;
    while (text.size() < size) {
        state = state * 1664525u + 1013904223u;
        text += "abcdefghij klmnopqrst\nuvwxyz0123"[state >> 27];
    }
    return text;
}

// Bytes that do not deflate to much less.
QByteArray noiseOf(int seed, qsizetype size)
{
    QByteArray noise(size, Qt::Uninitialized);
    quint32 state = quint32(seed) + 7;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 23);
    }
    return noise;
}

class ArchivePool : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    // `folders` folders of `files` small text files each, beside empty files, a file
    // of several blocks and one much larger than the rest (read as it is written).
    void makeTree(const QString& root, int folders, int files)
    {
        for (int f = 0; f < folders; ++f) {
            for (int i = 0; i < files; ++i)
                writeFile(QStringLiteral("%1/d%2/f%3.txt").arg(root).arg(f).arg(i), textOf(f * 1000 + i, 100 + (i * 37) % 4000));
        }
        writeFile(root + "/empty.txt", {});
        writeFile(root + "/d0/also empty", {});
        QDir().mkpath(root + "/Empty folder");
        writeFile(root + "/blocks.bin", noiseOf(1, 200 * 1024 + 3));
        writeFile(root + "/d1/large.bin", textOf(2, 3 * 1024 * 1024 + 11));
    }

    QTemporaryDir m_dir;
};

// The follow-ups come in the order the pieces were given, whichever ends first, and
// no more pieces are in flight than a few a thread.
TEST(OrderedWork, FollowsUpInOrderWithAFewPiecesAThreadInFlight)
{
    constexpr std::size_t Threads = 3;
    OrderedWork work(Threads);
    EXPECT_EQ(work.Threads(), Threads);
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::vector<int> followed;
    for (int i = 0; i < 200; ++i) {
        work.Add(
            [&, i] {
                const int now = ++running;
                for (int most = mostRunning.load(); now > most && !mostRunning.compare_exchange_weak(most, now);) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 500));
                --running;
            },
            [&followed, i] { followed.push_back(i); });
    }
    work.Finish();
    ASSERT_EQ(followed.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(followed[std::size_t(i)], i);
    EXPECT_LE(work.MostInFlight(), OrderedWork::PerThread * Threads);
    EXPECT_LE(mostRunning.load(), int(Threads));
    EXPECT_GE(OrderedWork::Processors(), 1u);
}

// An archive made on the pool is the archive made one file after another, byte for
// byte (the same entries in the same order, names, times, modes, deflate streams),
// and the product's reader gives back every file's bytes; its restore on the pool
// gives back the tree.
TEST_F(ArchivePool, AnArchiveMadeOnThePoolIsTheOneMadeOneFileAfterAnother)
{
    const QString source = path("src/Docs");
    makeTree(source, 6, 40);
    ::chmod(QFile::encodeName(source + "/d2/f3.txt").constData(), 0600);
    ::chmod(QFile::encodeName(source + "/d3").constData(), 0750);
    ASSERT_EQ(CXZip::Zip(source + "/", path("pool.zip")), 0);
    {
        const archivetest::ScopedOneWorkThread oneAfterAnother;
        ASSERT_EQ(CXZip::Zip(source + "/", path("one.zip")), 0);
    }
    EXPECT_EQ(bytesOf(path("pool.zip")), bytesOf(path("one.zip")));

    CZipArchiveReader reader;
    ASSERT_EQ(reader.Open(path("pool.zip")), CZipArchiveReader::OpenResult::Opened);
    const auto tree = treeOf(source);
    std::size_t files = 0;
    QStringList names;
    for (const CZipArchiveReader::Entry& entry : reader.Entries()) {
        const QString name = QString::fromUtf8(entry.name);
        names << name;
        QString relative = name.mid(QStringLiteral("Docs/").size());
        while (relative.startsWith('/'))
            relative.remove(0, 1);
        if (name.endsWith('/')) {
            EXPECT_TRUE(relative.isEmpty() || tree.at(relative.chopped(1)) == "<dir>") << name.toStdString();
            continue;
        }
        QByteArray got;
        QString reason;
        EXPECT_TRUE(reader.Extract(entry, [&](const char* data, std::size_t size) {
            got.append(data, qsizetype(size));
            return true;
        }, reason)) << reason.toStdString();
        EXPECT_EQ(got, tree.at(relative)) << name.toStdString();
        ++files;
    }
    EXPECT_EQ(files, std::size_t(6 * 40 + 4));
    EXPECT_EQ(names.first(), "Docs/") << "the folder's entry first";

    ASSERT_EQ(CXZip::Unzip(path("restored"), path("pool.zip")), 0);
    EXPECT_EQ(treeOf(path("restored/Docs")), tree);
    EXPECT_EQ(archivetest::modeOf(path("restored/Docs/d2/f3.txt")), 0600);
    EXPECT_EQ(archivetest::modeOf(path("restored/Docs/d3")), 0750);
}

// unzip itself tests an archive made on the pool and finds every entry whole.
TEST_F(ArchivePool, UnzipTestsAnArchiveMadeOnThePool)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        GTEST_SKIP() << "unzip is not installed";
    const QString source = path("src/Docs");
    makeTree(source, 4, 30);
    ASSERT_EQ(CXZip::Zip(source + "/", path("pool.zip")), 0);
    QProcess test;
    test.start(unzip, {QStringLiteral("-t"), path("pool.zip")});
    ASSERT_TRUE(test.waitForFinished(60000));
    const QString said = QString::fromUtf8(test.readAllStandardOutput());
    EXPECT_EQ(test.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains("No errors detected")) << said.toStdString();
    EXPECT_EQ(said.count(QStringLiteral("testing: ")), 4 * 30 + 4 + 4 + 2) << said.toStdString();
}

// A backup stopped with several files in flight ends as stopped, its archive not
// written; one killed in flight leaves a half-written archive, which the next backup
// of the same source takes for an earlier one and replaces (as the backup action
// does: PrepareArchive), leaving only the whole archive.
TEST_F(ArchivePool, ABackupStoppedOrKilledInFlightLeavesNoHalfArchive)
{
    const QString source = path("src/Docs");
    if (const std::string why = archivetest::tooDeepForAnArchiveName(source + QLatin1Char('/')); !why.empty())
        GTEST_SKIP() << why;
    makeTree(source, 5, 40);
    const QString temp = path("temp");
    ASSERT_TRUE(QDir().mkpath(temp));
    QString named = source + "/";
    const QString name = TvnBackupArchive::ComposeArchiveFileName(named, QDateTime::currentDateTime(), "data");

    // Stopped: at the 60th file opened, the others in flight end too.
    std::atomic<int> opened{0};
    std::atomic<bool> stop{false};
    CXZip::SetBeforeOpenForTesting([&](const QString&) {
        if (++opened == 60)
            stop = true;
    });
    const TvnBackupArchive::PreparedArchive stopped =
        TvnBackupArchive::PrepareArchive(source, temp, name, {}, [&] { return stop.load(); });
    CXZip::SetBeforeOpenForTesting({});
    EXPECT_EQ(stopped.result, 2);
    EXPECT_LT(opened.load(), 5 * 40) << "what was in flight ended; nothing more was begun";
    EXPECT_TRUE(QDir(temp).isEmpty()) << "nothing of the archive left";

    // Killed: a process of its own, killed as it opens the 60th file.
    const pid_t child = ::fork();
    if (child == 0) {
        std::atomic<int> count{0};
        CXZip::SetBeforeOpenForTesting([&](const QString&) {
            if (++count == 60)
                ::raise(SIGKILL);
        });
        CXZip::Zip(source, temp + "/" + name);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ASSERT_TRUE(ended) << "the killed backup did not end within a minute";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(QDir(temp).entryList(QDir::Files), QStringList(name)) << "the half-written archive";

    const QString next = TvnBackupArchive::ComposeArchiveFileName(named, QDateTime::currentDateTime().addSecs(1), "data");
    const TvnBackupArchive::PreparedArchive whole = TvnBackupArchive::PrepareArchive(source, temp, next, {});
    EXPECT_EQ(whole.result, 0);
    EXPECT_FALSE(whole.reused);
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), QStringList(next)) << "only the whole archive";
    ASSERT_EQ(CXZip::Unzip(path("restored"), temp + "/" + next), 0);
    EXPECT_EQ(treeOf(path("restored/Docs")), treeOf(source));
}

// A folder of the restored tree swapped for a link to an outside folder while many
// files are in flight, on every thread: nothing lands outside, the restore is
// refused, and every file at the target is whole or not there (no partial stays).
TEST_F(ArchivePool, AFolderSwappedForALinkWithFilesInFlightCarriesNothingOutside)
{
    const QString source = path("src/Docs");
    makeTree(source, 6, 40);
    ASSERT_EQ(CXZip::Zip(source + "/", path("a.zip")), 0);
    const QString target = path("target");
    const QString outside = path("outside");
    writeFile(outside + "/keep.txt", "theirs");
    // At the first write into it: its files in flight (the writes are asked one at a time).
    bool swapped = false;
    archivetest::ScopedBeforeWrite write([&](const QString& file) {
        const QString folder = target + "/Docs/d3";
        if (!swapped && file.startsWith(folder + "/"))
            swapped = QFile::rename(folder, path("d3.moved")) && QFile::link(outside, folder);
        return 0;
    });
    EXPECT_EQ(CXZip::Unzip(target, path("a.zip")), -5);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(treeOf(outside), (std::map<QString, QByteArray>{{"keep.txt", "theirs"}})) << "nothing outside";
    const auto original = treeOf(source);
    for (const QString& root : {target + "/Docs", path("d3.moved")}) {
        for (const auto& [item, content] : treeOf(root)) {
            EXPECT_FALSE(PartialFile::IsPartialName(QFileInfo(item).fileName())) << item.toStdString();
            if (content != "<dir>" && content != "<link>") {
                const QString relative = root == target + "/Docs" ? item : "d3/" + item;
                EXPECT_EQ(content, original.at(relative)) << "whole: " << relative.toStdString();
            }
        }
    }
}

} // namespace
