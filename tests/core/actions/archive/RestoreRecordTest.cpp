// The record a restore keeps of what it has in hand, and the cleanup of what a
// killed restore left: restores run and killed in another process (the restore
// peer, a user without root), the cleanup there or in this process.
#include "ArchiveFiles.h"
#include "RestorePeerRun.h"
#include "core/actions/RestoreRecord.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/XZip.h"
#include "core/foundation/SQLiteCom.h"
#include "core/transfer/PartialFile.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "support/SessionLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using archivetest::writeFile;
using testsupport::readFile;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(01000);
}

// A folder held open from where its owner can still pass, so that its mode can be
// read once the folder above it is closed again (only root looks below a folder
// that may not be passed).
platform::FileDescriptor held(const QString& path)
{
    return platform::FileDescriptor(::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

mode_t modeOf(const platform::FileDescriptor& fd)
{
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 ? st.st_mode & 07777 : mode_t(01000);
}

// Whether `name` is in the folder held as `folder`: anything but "no such item" counts
// as there.
bool isIn(const platform::FileDescriptor& folder, const QString& name)
{
    struct stat st {};
    return ::fstatat(folder.get(), QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The cleanup's line of `log` about `path`; empty when none.
QString lineAbout(const QString& log, const QString& path)
{
    for (const QString& line : log.split('\n')) {
        if (line.contains("RestoreRecord: ") && line.contains('"' + path + '"'))
            return line;
    }
    return {};
}

// The identity a restore's record gives the item at `path`: "<device>:<inode>:<birth
// time>", "-" for the birth time where the file system keeps none (or `withBirth`
// is false).
QByteArray identityOf(const QString& path, bool withBirth = true)
{
    struct statx sx {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0)
        return "?";
    const QByteArray birth = withBirth && (sx.stx_mask & STATX_BTIME)
                                 ? QByteArray::number(qint64(sx.stx_btime.tv_sec)) + '.'
                                       + QByteArray::number(sx.stx_btime.tv_nsec)
                                 : QByteArray("-");
    return QByteArray::number(quint64(makedev(sx.stx_dev_major, sx.stx_dev_minor))) + ':'
           + QByteArray::number(quint64(sx.stx_ino)) + ':' + birth;
}

// A path as a record writes it.
QByteArray recordWord(const QString& path)
{
    return QFile::encodeName(path).toPercentEncoding("/");
}

// The bytes of a file that takes more than one write as it is restored.
const QByteArray Big(100 * 1024, 'b');

class RestoreRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(qEnvironmentVariable("VELMORA_TEST_BIN") + "/RestorePeer").isExecutable())
            << "build the RestorePeer target";
        QString blocked;
        m_peer = archivetest::peerBase(blocked);
        ASSERT_TRUE(m_peer && m_peer->isValid()) << "no folder the restore peer can reach: " << blocked.toStdString();
        m_base = m_peer->path();
        ASSERT_TRUE(QDir().mkpath(remoteFolder()));
    }
    void TearDown() override
    {
        // Folders closed by a restore are opened again, so the folder can go.
        QDirIterator it(m_base, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            ::chmod(QFile::encodeName(it.next()).constData(), 0755);
    }
    QString path(const QString& relative) const { return m_base + '/' + relative; }
    QString remoteFolder() const { return path("remote/Backup/Win/PC-1"); }
    QString records() const { return path("home/.local/share/Velmora/restores"); }

    // An archive of a folder "Docs" with `entries`, among the peer's node's. It names
    // a short source path (restored into another folder of that name), so the name
    // fits below a deep temporary folder.
    QString archiveOf(const std::vector<archivetest::RawEntry>& entries)
    {
        QString source = "/Docs/";
        const QString name = TvnBackupArchive::ComposeArchiveFileName(
            source, QDateTime::currentDateTime().addSecs(++m_archives), "data");
        archivetest::writeRawArchive(remoteFolder() + '/' + name, entries);
        return name;
    }
    // `work`/Docs/Closed/Inner/big.bin ("old"), with Closed 0444 (its owner cannot
    // pass) and Inner 0500 (nor write into it), when not there yet, and the archive
    // of Docs with a new big.bin (`first` before it).
    QString closedTree(const QString& work, const std::vector<archivetest::RawEntry>& first = {})
    {
        if (!QFileInfo::exists(work)) {
            writeFile(work + "/Docs/Closed/Inner/big.bin", "old");
            setMode(work + "/Docs/Closed/Inner", 0500);
            setMode(work + "/Docs/Closed", 0444);
        }
        std::vector<archivetest::RawEntry> entries{{"Docs/", {}}};
        entries.insert(entries.end(), first.begin(), first.end());
        entries.push_back({"Docs//Closed/Inner/big.bin", Big});
        return archiveOf(entries);
    }
    // A restore of `archive` into `work`/Docs killed as it writes big.bin the second
    // time: its partial is named in its record.
    void killedRestore(const QString& archive, const QString& work)
    {
        archivetest::handToThePeer(m_base);
        int exitCode = 0;
        archivetest::runRestorePeer(m_base, path("remote"), archive, "-", work + "/Docs", exitCode, "big.bin:2");
        ASSERT_TRUE(QFileInfo::exists(partialIn(work))) << "the killed restore's partial";
        ASSERT_EQ(modeOf(work + "/Docs/Closed"), 0744u) << "opened to its owner";
        ASSERT_EQ(modeOf(work + "/Docs/Closed/Inner"), 0700u) << "opened to its owner";
    }
    static QString partialIn(const QString& work) { return PartialFile::PathFor(work + "/Docs/Closed/Inner/big.bin"); }
    // A start of the program in the peer: what killed restores left is undone.
    void cleanup()
    {
        archivetest::handToThePeer(m_base);
        int exitCode = 0;
        const QStringList lines = archivetest::runRestorePeer(m_base, path("remote"), "-", "-", path("home"), exitCode);
        EXPECT_EQ(lines.value(0).toStdString(), "result 0");
    }
    // The peer's log so far.
    QString peerLog() const
    {
        QString all;
        const QDir data(path("home/.local/share/Velmora"));
        for (const QString& name : data.entryList({"RestorePeer*"}, QDir::Files))
            all += QString::fromUtf8(readFile(data.filePath(name)));
        return all;
    }

    std::unique_ptr<QTemporaryDir> m_peer;
    QString m_base;
    int m_archives = 0;
};

} // namespace

// The cleanup opens what a killed restore left from its folder down, following no
// link, and acts only on the folders and the partial file the restore recorded:
// the restore's folder, a folder it opened to its owner or the partial's folder
// swapped for a link to another folder changes nothing there, each logged; a
// folder it opened, renamed away and replaced by a new one of the mode it left,
// keeps that mode.
TEST_F(RestoreRecordTest, TheCleanupOfAKilledRestoreFollowsNoLink)
{
    const struct {
        const char* name;
        const char* swapped; // below the restore's folder ("": nothing); the link points to the same place outside
        bool newFolder;      // a new folder of mode 0700 put at the name instead of a link
        bool movedOnly;      // nothing put at the name once it is moved away
        const char* logged;  // below the restore's folder: the line about it
        const char* reason;
    } cases[] = {
        {"nothing swapped", "", false, false, "Docs/Closed/Inner", "again to mode 500"},
        {"the restore's folder", ".", false, false, ".", "is left alone: it is no longer the folder the restore wrote in"},
        {"a folder it opened", "Docs/Closed", false, false, "Docs/Closed",
         "is left alone: a level of its path is a link or no folder now"},
        {"the partial's folder", "Docs/Closed/Inner", false, false, "Docs/Closed/Inner",
         "is left alone: a level of its path is a link or no folder now"},
        {"a folder it opened, replaced by a new one", "Docs/Closed/Inner", true, false, "Docs/Closed/Inner",
         "is left alone: it is not the folder the restore opened"},
        {"the restore's folder, moved away", ".", false, true, ".", "is left alone: it was moved or removed since"},
        {"a folder it opened, moved away", "Docs/Closed", false, true, "Docs/Closed",
         "is left alone: it was moved or removed since"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString work = path("w%1").arg(++row);
        const QString outside = path("out%1").arg(row);
        const QString archive = closedTree(work);
        // What lies outside where a link would lead: a folder tree like the
        // restored one, open to its owner, and a file of the partial's name.
        const QString theirs = outside + "/Docs/Closed/Inner/" + QFileInfo(partialIn(work)).fileName();
        writeFile(theirs, "theirs");
        setMode(outside + "/Docs/Closed/Inner", 0700);
        setMode(outside + "/Docs/Closed", 0744);
        killedRestore(archive, work);
        ASSERT_EQ(QDir(records()).entryList(QDir::Files).size(), 1) << "its record";

        const QString swapped = QDir::cleanPath(work + '/' + c.swapped);
        if (*c.swapped) {
            ASSERT_TRUE(QFile::rename(swapped, swapped + "-moved"));
            if (c.newFolder) {
                // Of the mode the restore left on the one it opened (500 | 700).
                ASSERT_TRUE(QDir().mkdir(swapped));
                setMode(swapped, 0700);
            } else if (!c.movedOnly) {
                ASSERT_TRUE(QFile::link(QDir::cleanPath(outside + '/' + c.swapped), swapped));
            }
        }
        // The restore's Inner, or the new folder at its name: below Closed, closed again.
        const platform::FileDescriptor inner =
            !*c.swapped || c.newFolder ? held(work + "/Docs/Closed/Inner") : platform::FileDescriptor();
        cleanup();

        EXPECT_EQ(modeOf(outside + "/Docs/Closed"), 0744u);
        EXPECT_EQ(modeOf(outside + "/Docs/Closed/Inner"), 0700u);
        EXPECT_EQ(readFile(theirs), "theirs");
        const QString line = lineAbout(peerLog(), QDir::cleanPath(work + '/' + c.logged));
        EXPECT_TRUE(line.contains(c.reason)) << peerLog().toStdString();
        EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty()) << "the record is taken once";
        if (c.newFolder) {
            EXPECT_EQ(modeOf(inner), 0700u) << "the new folder's mode stays";
        }
        if (!*c.swapped) {
            EXPECT_FALSE(isIn(inner, QFileInfo(partialIn(work)).fileName()));
            EXPECT_EQ(modeOf(work + "/Docs/Closed"), 0444u);
            EXPECT_EQ(modeOf(inner), 0500u);
        }
    }
}

// A restore to a new name killed while it copies its item to another file system,
// after the copy's first file: nothing is under the item's name, its copy lies below
// a private folder beside it, which the next start removes (named in the restore's
// record) and tells once, also in a folder where other users may rename what it
// holds (0777). When the person renamed the folder the copy was made in meanwhile,
// the next start cannot reach the copy where it was recorded: it says once where
// the copy was left.
TEST_F(RestoreRecordTest, ACopyCutByAKillGoesAtTheNextStart)
{
    const QString archive = archiveOf({{"Docs/", {}}, {"Docs//a.txt", "alpha"}, {"Docs//b.txt", "beta"}});
    const struct {
        const char* name;
        const char* folder;
        bool renamed;
        mode_t mode;
    } cases[] = {
        {"its folder in place", "home/Copy", false, 0755},
        {"its folder renamed", "home/Moved", true, 0755},
        {"its folder open to others", "home/Open", false, 0777},
    };
    for (const auto& c : cases) {
        const bool renamed = c.renamed;
        SCOPED_TRACE(c.name);
        const QString copyFolder = path(c.folder);
        const QString target = copyFolder + "/Docs_new";
        ASSERT_TRUE(QDir().mkpath(copyFolder));
        archivetest::handToThePeer(m_base);
        setMode(copyFolder, c.mode);
        int exitCode = 0;
        // The item itself, then its first file, then the second: killed there.
        archivetest::runRestorePeer(m_base, path("remote"), archive, "-", target, exitCode, "copy:3");
        EXPECT_FALSE(QFileInfo::exists(target)) << "nothing under the item's name";
        const QStringList copies = QDir(copyFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
        const QString copy = copyFolder + '/' + copies.first();
        EXPECT_TRUE(copies.first().startsWith(".velmora-copy-")) << copies.first().toStdString();
        EXPECT_EQ(modeOf(copy), 0700u);
        EXPECT_EQ(QDir(copy).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList("Docs_new"))
            << "the item below it";
        EXPECT_EQ(QDir(copy + "/Docs_new").entryList(QDir::Files | QDir::Hidden).size(), 1) << "the copy's first file";
        ASSERT_EQ(QDir(records()).entryList(QDir::Files).size(), 1) << "its record";
        const QString lies = renamed ? copyFolder + ".real" : copyFolder;
        if (renamed) {
            ASSERT_TRUE(QFile::rename(copyFolder, lies));
        }
        const qsizetype toldBefore = peerLog().count(copy);

        cleanup();
        EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty());
        const QString told = lineAbout(peerLog(), copy);
        EXPECT_EQ(peerLog().count(copy) - toldBefore, 1) << peerLog().toStdString();
        if (renamed) {
            EXPECT_TRUE(QFileInfo(lies + '/' + copies.first() + "/Docs_new").isDir()) << "left where it lies";
            EXPECT_TRUE(told.contains("is left alone")) << peerLog().toStdString();
            EXPECT_TRUE(told.contains("lies in it as \"" + copies.first() + "\"")) << told.toStdString();
        } else {
            EXPECT_EQ(QDir(copyFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList());
            EXPECT_TRUE(told.contains("removed")) << peerLog().toStdString();
        }
        cleanup();
        EXPECT_EQ(peerLog().count(copy) - toldBefore, 1) << "told once";
        ASSERT_TRUE(QDir(lies).removeRecursively());
    }
}

// A restore to a new name in folders it made at its start, killed while it copies
// its item to another file system: the copy's private folder lies in the deepest
// of them, and the next start removes it and then the folders made (each named in a
// record of its own, whichever of the two it meets first), rounds apart.
TEST_F(RestoreRecordTest, TheFoldersMadeForACopyCutByAKillGoAtTheNextStart)
{
    const QString archive = archiveOf({{"Docs/", {}}, {"Docs//a.txt", "alpha"}, {"Docs//b.txt", "beta"}});
    const QString in = path("home/In");
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QDir().mkpath(in));
        archivetest::handToThePeer(m_base);
        int exitCode = 0;
        archivetest::runRestorePeer(m_base, path("remote"), archive, "-", in + "/New/Deeper/Docs_new", exitCode,
                                    "copy:3");
        const QStringList copies = QDir(in + "/New/Deeper").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_EQ(copies.size(), 1) << "the private folder, in the folders made";
        EXPECT_TRUE(copies.first().startsWith(".velmora-copy-")) << copies.first().toStdString();
        ASSERT_EQ(QDir(records()).entryList({"*.made"}, QDir::Files).size(), 1);
        ASSERT_EQ(QDir(records()).entryList({"*.record"}, QDir::Files).size(), 1);

        cleanup();
        EXPECT_EQ(QDir(in).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << "the copy and the folders made are gone";
        EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(peerLog().count("removed the empty folder \"" + in + "/New\""), round) << peerLog().toStdString();
        ASSERT_TRUE(QDir(in).removeRecursively());
    }
}

// A restore to a new name in folders it made at its start, killed as it extracts
// (before its item took its name): the next start removes the empty folders it
// made (named in a record of their own), deepest first; where they cannot be
// removed as themselves (their folder open to others' writes) or their folder was
// moved since, it says where they are. Told once.
TEST_F(RestoreRecordTest, TheFoldersAKilledRestoreMadeAtItsStartGoAtTheNextStart)
{
    const QString archive = archiveOf({{"Docs/", {}}, {"Docs//a.txt", Big}});
    const struct {
        const char* name;
        mode_t mode; // of the folder they were made in
        bool moved;  // that folder renamed after the kill
        const char* logged; // in the line about the first folder made
    } cases[] = {
        {"in the user's folder", 0755, false, "removed the empty folder"},
        {"in a folder open to others", 0777, false, "cannot be removed as itself"},
        {"in a folder moved since", 0755, true, "lie in it wherever it is now"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = path("home/In") + QString::number(++round);
        ASSERT_TRUE(QDir().mkpath(in));
        archivetest::handToThePeer(m_base);
        setMode(in, c.mode);
        int exitCode = 0;
        archivetest::runRestorePeer(m_base, path("remote"), archive, "-", in + "/New/Deeper/Docs_new", exitCode,
                                    "a.txt:2");
        ASSERT_TRUE(QFileInfo(in + "/New/Deeper").isDir()) << "made at the start, left by the kill";
        ASSERT_EQ(QDir(records()).entryList({"*.made"}, QDir::Files).size(), 1) << "named in a record";
        const QString lies = c.moved ? in + ".moved" : in;
        if (c.moved) {
            ASSERT_TRUE(QFile::rename(in, lies));
        }
        cleanup();
        EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(QFileInfo::exists(lies + "/New"), c.mode == 0777 || c.moved);
        EXPECT_TRUE(lineAbout(peerLog(), in + "/New" + (c.mode == 0777 ? "" : c.moved ? "" : "/Deeper"))
                        .contains(c.logged))
            << peerLog().toStdString();
        const qsizetype told = peerLog().count('"' + in + "/New");
        cleanup();
        EXPECT_EQ(peerLog().count('"' + in + "/New"), told) << "told once";
        setMode(lies, 0755);
        ASSERT_TRUE(QDir(lies).removeRecursively());
    }
}

// What another user put into the private folder of a copy cut by a kill is not the
// copy's: the next start's cleanup removes what the restoring user's copy made and
// leaves their file, with the folder holding it, and says so. Needs root: the
// restore runs as uid 65534 and root is the other user.
TEST_F(RestoreRecordTest, TheCleanupOfACutCopyLeavesAnotherUsersFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to be made";
    const QString archive = archiveOf({{"Docs/", {}}, {"Docs//a.txt", "alpha"}, {"Docs//b.txt", "beta"}});
    const QString copyFolder = path("home/Copy");
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    archivetest::handToThePeer(m_base);
    int exitCode = 0;
    archivetest::runRestorePeer(m_base, path("remote"), archive, "-", copyFolder + "/Docs_new", exitCode, "copy:3");
    const QStringList copies = QDir(copyFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    ASSERT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    const QString copy = copyFolder + '/' + copies.first();
    const QString theirs = copy + "/Docs_new/theirs.txt";
    writeFile(theirs, "theirs");

    // The next start, which leaves their file theirs.
    const QStringList lines = archivetest::runRestorePeer(m_base, path("remote"), "-", "-", path("home"), exitCode);
    EXPECT_EQ(lines.value(0).toStdString(), "result 0");
    EXPECT_EQ(readFile(theirs), "theirs") << "their file is kept";
    EXPECT_EQ(QDir(copy + "/Docs_new").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList("theirs.txt"))
        << "what the copy made is removed";
    EXPECT_TRUE(lineAbout(peerLog(), copy).contains("is left alone")) << peerLog().toStdString();
    ASSERT_TRUE(QDir(copy).removeRecursively());
}

// A restore killed with several files of many writes in flight: each file is whole
// at its name or not there, and each partial in flight from its second write on is
// named in the record: the next start removes those, and the next restore of the
// item the others (as for one file in flight).
TEST_F(RestoreRecordTest, ARestoreKilledWithSeveralFilesInFlightLeavesEachWholeOrAbsent)
{
    std::vector<archivetest::RawEntry> entries{{"Docs/", {}}};
    const auto content = [](int i) { return QByteArray(150 * 1024, char('a' + i % 26)); };
    for (int i = 0; i < 24; ++i)
        entries.push_back({"Docs//f" + QByteArray::number(i) + ".bin", content(i)});
    const QString archive = archiveOf(entries);
    const QString work = path("w");
    ASSERT_TRUE(QDir().mkpath(work));
    archivetest::handToThePeer(m_base);
    int exitCode = 0;
    archivetest::runRestorePeer(m_base, path("remote"), archive, "-", work + "/Docs", exitCode, "f12.bin:2");
    const QStringList records = QDir(this->records()).entryList({"*.record"}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    QStringList named;
    for (const QByteArray& line : readFile(this->records() + '/' + records.first()).split('\n')) {
        if (line.startsWith("partial "))
            named << QFileInfo(QFile::decodeName(QByteArray::fromPercentEncoding(line.split(' ').last()))).fileName();
    }
    EXPECT_TRUE(named.contains(QFileInfo(PartialFile::PathFor(work + "/Docs/f12.bin")).fileName()));
    const auto partialsAndWhole = [&] {
        QStringList partials;
        for (const QString& name : QDir(work + "/Docs").entryList(QDir::Files | QDir::Hidden)) {
            if (PartialFile::IsPartialName(name)) {
                partials << name;
                continue;
            }
            const int i = name.mid(1, name.indexOf('.') - 1).toInt();
            EXPECT_EQ(readFile(work + "/Docs/" + name), content(i)) << "whole: " << name.toStdString();
        }
        return partials;
    };
    const QStringList left = partialsAndWhole();
    // A partial named is there, or took its name just before the kill (the record
    // drops it just after).
    for (int i = 0; i < 24; ++i) {
        const QString file = work + "/Docs/f" + QString::number(i) + ".bin";
        const QString partial = QFileInfo(PartialFile::PathFor(file)).fileName();
        if (named.contains(partial)) {
            EXPECT_TRUE(left.contains(partial) || QFileInfo::exists(file)) << partial.toStdString();
        }
    }

    cleanup();
    QStringList unnamed = left;
    for (const QString& one : named)
        unnamed.removeAll(one);
    EXPECT_EQ(partialsAndWhole(), unnamed) << "the named partials removed";
    EXPECT_TRUE(QDir(this->records()).entryList(QDir::Files).isEmpty());

    const QStringList lines = archivetest::runRestorePeer(m_base, path("remote"), archive, "-", work + "/Docs", exitCode);
    EXPECT_EQ(lines.value(0).toStdString(), "result 0");
    EXPECT_EQ(partialsAndWhole(), QStringList()) << "the next restore of the item takes the others";
    EXPECT_EQ(QDir(work + "/Docs").entryList(QDir::Files).size(), 24);
}

// Two restores of the same file in two processes, one of them killed: a cleanup
// while the other writes leaves its partial alone (the killed one's went as the
// other began that file), and leaves the folders the killed one opened open while a
// restore runs; once none runs, a cleanup closes them.
TEST_F(RestoreRecordTest, ACleanupBesideARunningRestoreOfTheSameFileLeavesItsPartial)
{
    const QString work = path("w");
    const QString killed = closedTree(work);
    // Another item first, where the running restore waits while the other is killed.
    const QString archive = closedTree(work, {{"Docs//other.txt", "other"}});
    archivetest::handToThePeer(m_base);
    QProcess running;
    const auto pause = [&] {
        QByteArray said;
        while (!said.contains("paused\n") && running.waitForReadyRead(60000))
            said += running.readAllStandardOutput();
        ASSERT_TRUE(said.contains("paused\n")) << running.readAllStandardError().toStdString();
    };
    // One file after another: the other's kill comes between its files.
    archivetest::startRestorePeer(running, m_base, path("remote"), archive, "-", work + "/Docs",
                                  {"VELMORA_RESTORE_PEER_PAUSE_AT=other.txt,big.bin:2",
                                   "VELMORA_RESTORE_PEER_ONE_THREAD=1"});
    pause();
    killedRestore(killed, work);
    const platform::FileDescriptor inner = held(work + "/Docs/Closed/Inner");
    running.write("go\n");
    pause();
    ASSERT_TRUE(QFileInfo::exists(partialIn(work))) << "the running restore's partial";

    cleanup();
    EXPECT_TRUE(QFileInfo::exists(partialIn(work)));
    EXPECT_EQ(modeOf(work + "/Docs/Closed"), 0744u) << "still open while a restore runs";
    EXPECT_EQ(modeOf(work + "/Docs/Closed/Inner"), 0700u);
    EXPECT_TRUE(lineAbout(peerLog(), partialIn(work)).contains("is left alone: it is not the partial file the restore made"))
        << peerLog().toStdString();

    running.write("go\n");
    running.closeWriteChannel();
    ASSERT_TRUE(running.waitForFinished(60000));
    EXPECT_TRUE(QString::fromUtf8(running.readAllStandardOutput()).startsWith("result 0"));
    EXPECT_EQ(readFile(work + "/Docs/Closed/Inner/big.bin"), Big) << "the running restore went on";

    cleanup();
    EXPECT_EQ(modeOf(work + "/Docs/Closed"), 0444u) << "closed again once no restore runs";
    EXPECT_EQ(modeOf(inner), 0500u);
    EXPECT_TRUE(QDir(records()).entryList(QDir::Files).isEmpty());
}

// Files among the records that no restore wrote are each logged once and removed:
// the cleanup never waits on them, never follows a link and never keeps one for
// ever (a process number in a name says nothing: only a record's lock tells a
// running restore).
TEST(RestoreRecords, FilesThatAreNoRecordAreLoggedAndRemoved)
{
    const QString records = platform::Paths::dataDir() + "/restores";
    ASSERT_TRUE(QDir().mkpath(records));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + "/kept.txt";
    writeFile(target, "kept");
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        const char* reason;
    } cases[] = {
        {"restore-11-garbage.record", [](const QString& p) { writeFile(p, "\x01\x02 no record at all\n"); },
         "it does not start as a record does"},
        {"restore-12-cut.record", [](const QString& p) { writeFile(p, "pid 12\nbase 2049:"); },
         "it does not start as a record does"},
        {"restore-13-empty.record", [](const QString& p) { writeFile(p, ""); }, "it is empty"},
        {"restore-14-large.record",
         [](const QString& p) {
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(16) << 20 | 1));
         },
         "16777217 bytes, more than a record holds"},
        {"restore-15-fifo.record",
         [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); }, "not a file"},
        {"restore-16-link.record", [&](const QString& p) { ASSERT_TRUE(QFile::link(target, p)); }, "a link"},
        {"restore-1-initpid.record", [](const QString& p) { writeFile(p, "pid 1\n"); },
         "it does not start as a record does"},
        {"restore-18-folder.record", [](const QString& p) { writeFile(p + "/inside.txt", "inside"); }, "not a file"},
    };
    for (const auto& c : cases)
        c.make(records + '/' + c.name);
    // One whose maker was killed before it took its name.
    writeFile(records + "/restore-17-making.new", "pid 17\n");

    QString log;
    {
        testsupport::ScopedSessionLog session(QStringLiteral("RestoreRecordLog"));
        CXZip::RemoveLeftoversOfEndedRestores();
        CXZip::RemoveLeftoversOfEndedRestores(); // nothing is told twice
        log = session.text();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString line = lineAbout(log, c.name);
        EXPECT_TRUE(line.contains("WARNING") && line.contains(c.reason) && line.contains("; removed")) << log.toStdString();
        EXPECT_EQ(log.count(QString("\"%1\"").arg(c.name)), 1) << log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(records + '/' + c.name) || QFileInfo(records + '/' + c.name).isSymLink());
    }
    EXPECT_FALSE(QFileInfo::exists(records + "/restore-17-making.new"));
    EXPECT_EQ(readFile(target), "kept") << "a link is removed, not followed";
}

// The record of a killed restore is undone once: a restore of the data folder from
// a copy that holds it (an older copy, or one made by hand) brings back neither it
// nor the session logs of the day, so the folders the user opened since stay open
// and today's logs of the other programs keep their lines.
TEST(RestoreRecords, ARestoreOfTheDataFolderBringsBackNoRecordAndNoLogOfTheDay)
{
    const QString data = platform::Paths::dataDir();
    const QString records = data + "/restores";
    const QString copy = platform::Paths::tempDir() + '/' + QLatin1String(CSQLiteCom::BACKUP_DIR_NAME);
    const QString log = "VelmoraExtSessionLog" + platform::LocalZone::now().toString("yyyyMMdd") + ".txt";
    QTemporaryDir base;
    const QString closed = base.path() + "/Docs/Closed";
    ASSERT_TRUE(QDir().mkpath(closed));
    // Left by a restore killed while it wrote into the folder it opened (500 -> 700).
    const QByteArray record = "pid 999999\nbase " + identityOf(base.path()) + ' ' + recordWord(base.path())
                              + "\nwidened 500 " + identityOf(closed) + " Docs/Closed\n";
    writeFile(records + "/restore-999999-a1b2c3.record", record);
    setMode(closed, 0700);
    // The data folder's copy, taken then, holds the record and the day's logs.
    ASSERT_TRUE(QDir().mkpath(copy));
    setMode(copy, 0700);
    writeFile(copy + "/restores/restore-999999-a1b2c3.record", record);
    writeFile(copy + '/' + log, "line 1\nline 2\n");

    CXZip::RemoveLeftoversOfEndedRestores(); // the next start
    ASSERT_EQ(modeOf(closed), 0500u) << "closed again";
    setMode(closed, 0700); // the user opens it
    writeFile(data + '/' + log, "line 1\nline 2\nline 3\n");

    // A later start finds no database and restores the data folder from the copy.
    CSQLiteCom::ReleaseInstance();
    QFile::remove(data + '/' + QLatin1String(CSQLiteCom::DB_FILE_NAME));
    ASSERT_NE(CSQLiteCom::GetInstance(), nullptr);
    CSQLiteCom::ReleaseInstance();
    EXPECT_FALSE(QFileInfo::exists(copy)) << "restored from";
    CXZip::RemoveLeftoversOfEndedRestores();

    EXPECT_EQ(modeOf(closed), 0700u) << "the user's mode stays";
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(readFile(data + '/' + log), "line 1\nline 2\nline 3\n");
    QFile::remove(data + '/' + log);
}

// Where the file system keeps no birth time, the partial a running restore writes
// may have the device and inode a killed restore recorded for its own (the killed
// one's went, and its inode number was given again): the cleanup leaves it, as the
// running restore holds its lock, and that restore ends well.
TEST(RestoreRecords, ACleanupWithoutBirthTimesLeavesThePartialOfARunningRestore)
{
    RestoreRecord::SetNoBirthTimeForTesting(true);
    QTemporaryDir root;
    const QString target = root.path() + "/target";
    const QString archive = root.path() + "/a.zip";
    archivetest::writeRawArchive(archive, {{"Docs/", {}}, {"Docs//big.bin", Big}});
    const QString partial = PartialFile::PathFor(target + "/Docs/big.bin");

    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool resumed = false;
    archivetest::ScopedBeforeWrite pause([&](const QString&) {
        std::unique_lock lock(mutex);
        if (!std::exchange(paused, true)) {
            changed.notify_all();
            changed.wait(lock, [&] { return resumed; });
        }
        return 0;
    });
    ASSERT_TRUE(QDir().mkpath(target));
    int code = -1;
    std::thread restore([&] { code = CXZip::Unzip(target, archive); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return paused; });
    }
    // Paused at its second write: its partial is named in its record, and locked.
    QString log;
    {
        testsupport::ScopedSessionLog session(QStringLiteral("RestoreRecordLog"));
        const QByteArray killed = "pid 999999\nbase " + identityOf(target, false) + ' ' + recordWord(target)
                                  + "\npartial " + identityOf(partial, false) + " Docs/"
                                  + recordWord(QFileInfo(partial).fileName()) + '\n';
        writeFile(platform::Paths::dataDir() + "/restores/restore-999999-d4e5f6.record", killed);
        CXZip::RemoveLeftoversOfEndedRestores();
        log = session.text();
    }
    EXPECT_TRUE(QFileInfo::exists(partial)) << log.toStdString();
    EXPECT_TRUE(lineAbout(log, partial).contains("is left alone: a restore that runs writes it")) << log.toStdString();
    {
        std::lock_guard lock(mutex);
        resumed = true;
    }
    changed.notify_all();
    restore.join();
    RestoreRecord::SetNoBirthTimeForTesting(false);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(target + "/Docs/big.bin"), Big);
}

// A folder named like a record whose content cannot all be removed is set aside
// once, under a name no cleanup looks at; a second folder of that name, made after,
// is set aside beside it (not under the name the first took), so it too is told
// once, not at every cleanup.
TEST(RestoreRecords, ASecondFolderNamedLikeARecordIsLoggedOnce)
{
    const QString records = platform::Paths::dataDir() + "/restores";
    const QString name = "restore-21-folder.record";
    // Its file cannot be removed (a refusal the system may give whoever runs it).
    SyncLocal::SetWriteRefusalForTesting([](int, const char* entry, SyncLocal::Write what) {
        return what == SyncLocal::Write::Remove && QByteArray(entry) == "stuck.txt" ? EPERM : 0;
    });
    writeFile(records + '/' + name + "/stuck.txt", "first");
    CXZip::RemoveLeftoversOfEndedRestores();
    ASSERT_FALSE(QFileInfo::exists(records + '/' + name)) << "the first one is set aside";
    writeFile(records + '/' + name + "/stuck.txt", "second");

    QString log;
    {
        testsupport::ScopedSessionLog session(QStringLiteral("RestoreRecordLog"));
        CXZip::RemoveLeftoversOfEndedRestores();
        CXZip::RemoveLeftoversOfEndedRestores();
        log = session.text();
    }
    SyncLocal::SetWriteRefusalForTesting({});
    EXPECT_EQ(log.count('"' + name + '"'), 1) << log.toStdString();
    EXPECT_TRUE(lineAbout(log, name).contains("which cannot be removed whole")) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(records + '/' + name));
    const QStringList aside = QDir(records).entryList({name + "*"}, QDir::Dirs);
    EXPECT_EQ(aside.size(), 2) << aside.join(' ').toStdString();
    for (const QString& folder : aside)
        QDir(records + '/' + folder).removeRecursively();
}
