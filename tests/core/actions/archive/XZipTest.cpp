// Backup archives written and read back: layout, what is left out, what a restore refuses.
#include "ArchiveFiles.h"
#include "core/actions/TvnBackupArchive.h"
#include "core/actions/XZip.h"
#include "core/foundation/FWLog.h"
#include "core/transfer/PartialFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "support/SessionLog.h"

#include <unzip.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using archivetest::RawEntry;
using archivetest::ScopedBeforeCreate;
using archivetest::ScopedBeforeWrite;
using archivetest::ScopedOneWorkThread;
using archivetest::ScopedRoom;
using archivetest::StoredEntry;
using archivetest::storedArchive;
using archivetest::treeOf;
using archivetest::writeFile;
using archivetest::writeRawArchive;
using testsupport::readFile;

namespace {

// One record of an archive's central directory, as minizip reads it: the stored name decoded as
// UTF-8, and whether the record marks its name as UTF-8.
struct Entry {
    QString name;
    bool utf8Flag;
};

// Reads the archive with minizip directly and not through CXZip, so the layout written by Zip is
// checked by a second reader. Entries come in the order of the central directory. An archive that
// cannot be opened gives an empty list, which fails a comparison with expected names instead of
// crashing.
std::vector<Entry> entriesOf(const QString& archivePath)
{
    std::vector<Entry> entries;
    unzFile archive = unzOpen64(QFile::encodeName(archivePath).constData());
    if (!archive)
        return entries;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        unz_file_info64 info {};
        // The buffer starts zeroed and minizip ends a name with a zero when it is shorter than the
        // buffer, so names below 1024 bytes of UTF-8 can be read as a C string.
        char name[1024] = {};
        unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // Bit 11 (0x800) of a zip entry's general purpose flags says that its name is UTF-8.
        // Without it a reader may take the bytes for an old code page and garble names such as
        // "空.bin".
        entries.push_back({QString::fromUtf8(name), (info.flag & 0x800) != 0});
    }
    unzClose(archive);
    return entries;
}

// Keeps the order of the records, so a test that compares the list checks the order of the entries
// along with their names.
QStringList namesOf(const QString& archivePath)
{
    QStringList names;
    for (const Entry& e : entriesOf(archivePath))
        names << e.name;
    return names;
}

// The session log's lines written while `run` runs.
QString logOf(const std::function<void()>& run)
{
    // The log is captured for as long as this object lives, so the text must be read before the
    // function returns. Callers set their result code inside the callback, which gives them code
    // and log from one and the same call.
    testsupport::ScopedSessionLog log(QStringLiteral("ArchiveLog"));
    run();
    return log.text();
}

// Gives each test a temporary folder of its own, which is removed with its contents when the test
// ends. A test that takes permissions away from a folder has to give them back, or that removal
// fails for an ordinary user.
class XZipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty root, where path("x") would name "/x".
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
    }
    // Joins the two parts as they are and cleans nothing up. A trailing '/' is kept, and tests
    // rely on that when they pass a folder in both spellings.
    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }

    QTemporaryDir m_dir;
    QString m_root;
};

// Stands in for the user who is asked about an item in the way. The function `answer` must be set
// before a question can come: calling an empty std::function throws.
class ScriptedQuestion : public IArchiveInUseQuestion {
public:
    std::function<Answer(const QString&)> answer;
    QStringList asked;
    Answer Ask(const QString& text) override
    {
        // Recorded before the answer is worked out, so a script that looks at `asked` already
        // finds the current question in it.
        asked << text;
        return answer(text);
    }
};

} // namespace

// Archives a tree with awkward names and items, checks the entry names and their order, then
// restores it elsewhere and compares contents. The link, the pipe and the ".lnk" file appear in
// neither list, and the archive still counts as complete (0).
TEST_F(XZipTest, FolderTreeRoundTrip)
{
    const QString source = path("src/Bericht ä");
    writeFile(source + "/a.txt", "alpha");
    writeFile(source + "/空.bin", "");
    writeFile(source + "/.hidden", "h");
    writeFile(source + "/Sub/b.txt", "beta");
    writeFile(source + "/Sub/Deeper/c 日本.txt", QByteArray(200000, 'c'));
    writeFile(source + "/Shortcut.lnk", "left out");
    writeFile(source + "/Shortcut.LNK", "case counts: kept");
    ASSERT_TRUE(QDir().mkpath(source + "/Empty/Inner"));
    ASSERT_TRUE(QFile::link(source, source + "/Sub/loop")) << "a link back up: never followed";
    // A named pipe is neither a file nor a folder to store. Opening one for reading waits until
    // somebody writes to it, so a backup that took it for a file would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/pipe").constData(), 0600), 0);

    const QString archive = path("out.zip");
    ASSERT_EQ(CXZip::Zip(source + "/", archive), 0);
    // The chosen folder's name is followed by its own '/' and then the separator, hence "Bericht
    // ä//"; deeper levels have a single '/'. A folder comes before what it holds, and names are
    // sorted by character code: '.' before capitals, capitals before small letters, "空" last.
    // Empty folders have entries of their own, or a restore could not make them.
    const QStringList expected{
        "Bericht ä/",
        "Bericht ä//.hidden",
        "Bericht ä//Empty/",
        "Bericht ä//Empty/Inner/",
        "Bericht ä//Shortcut.LNK",
        "Bericht ä//Sub/",
        "Bericht ä//Sub/Deeper/",
        "Bericht ä//Sub/Deeper/c 日本.txt",
        "Bericht ä//Sub/b.txt",
        "Bericht ä//a.txt",
        "Bericht ä//空.bin",
    };
    EXPECT_EQ(namesOf(archive), expected);
    for (const Entry& e : entriesOf(archive))
        EXPECT_TRUE(e.utf8Flag) << e.name.toStdString();

    // The same tree without a trailing '/' gives the same archive.
    ASSERT_EQ(CXZip::Zip(source, path("again.zip")), 0);
    // Comparing bytes and not just names covers the order, the data and the recorded attributes as
    // well.
    EXPECT_EQ(readFile(path("again.zip")), readFile(archive));

    const QString target = path("restored");
    ASSERT_EQ(CXZip::Unzip(target, archive), 0);
    const auto restored = treeOf(target + "/Bericht ä");
    const std::map<QString, QByteArray> want{
        {".hidden", "h"},
        {"Empty", "<dir>"},
        {"Empty/Inner", "<dir>"},
        {"Shortcut.LNK", "case counts: kept"},
        {"Sub", "<dir>"},
        {"Sub/Deeper", "<dir>"},
        {"Sub/Deeper/c 日本.txt", QByteArray(200000, 'c')},
        {"Sub/b.txt", "beta"},
        {"a.txt", "alpha"},
        {"空.bin", ""},
    };
    EXPECT_EQ(restored, want);
    EXPECT_EQ(QFileInfo(target + "/Bericht ä/空.bin").size(), 0);
}

// A file chosen by itself is stored under its bare name, without a folder. The rest pins the
// result codes: for Zip, -6 for a missing source, -2 for an archive that cannot be created, -7 for
// a name without a folder; for Unzip, -6 when the archive or the target folder is unusable, -3
// when the bytes are no archive.
TEST_F(XZipTest, SingleFileAndFailures)
{
    writeFile(path("notes.txt"), "text");
    ASSERT_EQ(CXZip::Zip(path("notes.txt"), path("one.zip")), 0);
    EXPECT_EQ(namesOf(path("one.zip")), QStringList{"notes.txt"});
    ASSERT_EQ(CXZip::Unzip(path("back"), path("one.zip")), 0);
    EXPECT_EQ(readFile(path("back/notes.txt")), "text");

    EXPECT_EQ(CXZip::Zip(path("missing"), path("x.zip")), -6);
    // "notes.txt" is a file, so the system can make nothing below it.
    EXPECT_EQ(CXZip::Zip(path("notes.txt"), path("notes.txt/x.zip")), -2) << "the archive cannot be created";
    {
        // A name without a folder, of a file in the working folder.
        const testsupport::ScopedWorkingFolder inTest(m_root);
        ASSERT_TRUE(inTest.valid());
        writeFile(path("no-slash"), "x");
        // The file does exist relative to the working folder, so the code is not the -6 of a
        // missing source. It is the missing '/' between folder and name that gives -7.
        EXPECT_EQ(CXZip::Zip(QStringLiteral("no-slash"), path("x.zip")), -7);
    }

    EXPECT_EQ(CXZip::Unzip(path("back"), path("missing.zip")), -6);
    // The archive is good here and the target is what is wrong: Unzip takes no relative target, so
    // nothing depends on the working folder.
    EXPECT_EQ(CXZip::Unzip(QStringLiteral("relative/target"), path("one.zip")), -6);
    EXPECT_EQ(CXZip::Unzip(path("notes.txt/below"), path("one.zip")), -6) << "target folder not created";
    writeFile(path("not-a.zip"), "no archive at all");
    EXPECT_EQ(CXZip::Unzip(path("back"), path("not-a.zip")), -3);
}

// A backup follows no link: the links inside a backed-up folder are left out, each
// logged (a link to a key outside never reaches the archive), and a chosen item
// that is itself a link is refused.
TEST_F(XZipTest, ABackupFollowsNoLink)
{
    writeFile(path("outside/.ssh/id_ed25519"), "PRIVATE KEY");
    writeFile(path("outside/Dir/inner.txt"), "inner");
    const QString source = path("src/Docs");
    writeFile(source + "/a.txt", "alpha");
    writeFile(source + "/z.txt", "zulu");
    // One link of each kind: to a file outside, to a folder outside, to a file that is itself in
    // the backup, and to nothing. All four are left out whatever they point to; "a.txt" is still
    // stored once, under its own name.
    const std::map<QString, QString> links{{"key", path("outside/.ssh/id_ed25519")},
                                           {"dir", path("outside/Dir")},
                                           {"alias.txt", source + "/a.txt"},
                                           {"broken.txt", path("nowhere/gone.txt")}};
    for (const auto& [name, target] : links)
        ASSERT_TRUE(QFile::link(target, source + "/" + name));
    // Starts at a value other than the expected one, so the check below passes just when Zip has
    // really returned 0. Other tests here choose their start values in the same way.
    int code = 1;
    const QString log = logOf([&] { code = CXZip::Zip(source, path("out.zip")); });
    EXPECT_EQ(code, 0) << "the archive still completes";
    EXPECT_EQ(namesOf(path("out.zip")), (QStringList{"Docs/", "Docs//a.txt", "Docs//z.txt"}));
    EXPECT_FALSE(readFile(path("out.zip")).contains("PRIVATE")) << "nothing stored is the key";
    for (const auto& [name, target] : links)
        EXPECT_TRUE(log.contains("link \"" + source + "/" + name + "\" left out")) << log.toStdString();

    ASSERT_TRUE(QFile::link(path("outside/.ssh/id_ed25519"), path("src/key")));
    ASSERT_TRUE(QFile::link(source, path("src/docs-link")));
    // With a '/' at the end, the system resolves a link to the folder behind it, so a plain look
    // at "docs-link/" would see an ordinary folder. The third spelling shows that the slash does
    // not hide the link.
    for (const QString& chosen : {path("src/key"), path("src/docs-link"), path("src/docs-link/")}) {
        SCOPED_TRACE(chosen.toStdString());
        EXPECT_EQ(CXZip::Zip(chosen, path("chosen.zip")), CXZip::ZIP_SOURCE_IS_LINK);
        // The refusal comes without an archive left behind, not even an empty one.
        EXPECT_FALSE(QFile::exists(path("chosen.zip")));
    }
}

// A restore cannot fill the disk: the sizes an archive's entries declare must fit
// the free space where it is extracted (and where the item goes next) before
// anything is written, a sum that would wrap included; no entry writes more than
// it declares.
TEST_F(XZipTest, ARestoreCannotFillTheDisk)
{
    constexpr quint64 PiB = quint64(1) << 50;
    // Two entries of 2^63 bytes add up to 2^64, which wraps to 0 in 64 bits. A plain sum would
    // then fit on any disk.
    constexpr quint64 Half = quint64(1) << 63;
    constexpr quint64 Largest = ~quint64(0);
    const QByteArray stream(1400, 'z');
    // Blocks of 4096 with a gibibyte free: the sizes within a block of the largest
    // count round up past it.
    const std::optional<CXZip::Room> blocks = CXZip::Room{quint64(1) << 30, 4096, std::nullopt};
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        QStringList roomIn;
        int code;
        std::optional<CXZip::Room> room = std::nullopt; // the file system's own answer when none
    };
    // Each refused row must end in -8 with nothing written. With blocks of 4096, the largest
    // multiple below 2^64 is 2^64 - 4096. The size Largest - 4094 is 2^64 - 4095, one byte more,
    // so rounding it up gives 2^64, which wraps to 0: it is the smallest size that does.
    // "/proc/self" lies on procfs, which reports no free space, so even five bytes do not fit
    // there.
    const Case cases[] = {
        {"one petabyte of zeros", {{"Docs/", {}}, {"Docs//zeros.bin", QByteArray(4096, '\0'), 0, PiB}}, {}, -8},
        {"two halves that wrap to nothing",
         {{"Docs//a.bin", QByteArray(10, 'a'), 0, Half}, {"Docs//b.bin", QByteArray(10, 'b'), 0, Half}}, {}, -8},
        {"the largest size", {{"Docs//good.txt", "good"}, {"Docs//huge.bin", stream, 0, Largest}}, {}, -8, blocks},
        {"a size 4094 short of the largest",
         {{"Docs//good.txt", "good"}, {"Docs//huge.bin", stream, 0, Largest - 4094}}, {}, -8, blocks},
        {"an honest archive whose next place is full",
         {{"Docs//a.txt", "alpha"}}, {QStringLiteral("/proc/self")}, -8},
        {"an honest archive", {{"Docs//a.txt", "alpha"}}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path("targets/") + QString::fromLatin1(c.name).replace(' ', '_');
        const QString archive = target + ".zip";
        ASSERT_TRUE(QDir().mkpath(target));
        writeRawArchive(archive, c.entries);
        // Filled just for the rows that bring their own room. It ends with its pass of the loop,
        // so the next row asks the file system again unless it sets a room too.
        std::optional<ScopedRoom> room;
        if (c.room)
            room.emplace([&](const platform::ItemId&) { return *c.room; });
        int code = 1;
        // Owns the descriptors whose plain numbers go into roomIn. It has to live until Unzip has
        // returned, or the numbers would refer to closed files.
        std::vector<platform::FileDescriptor> held;
        std::vector<CXZip::HeldFolder> roomIn;
        for (const QString& folder : c.roomIn) {
            // O_PATH gives a handle on the folder without asking for permission to read it.
            held.emplace_back(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(held.back().valid()) << folder.toStdString();
            roomIn.push_back({held.back().get(), folder});
        }
        const QString log = logOf([&] { code = CXZip::Unzip(target, archive, nullptr, {}, roomIn); });
        EXPECT_EQ(code, c.code) << log.toStdString();
        // The target was made empty before the call, so an empty tree means that not even the
        // "Docs" folder or the good entry before the bad one was written.
        if (c.code != 0) {
            EXPECT_TRUE(treeOf(target).empty()) << "nothing written";
        }
    }

    // An entry that holds more than it declares is stopped there: one whose Zip64
    // field declares 10 bytes while it inflates to a megabyte (its 32-bit field,
    // 0xFFFFFFFF, is all minizip reads).
    const quint64 marker = (quint64(1) << 32) + 10;
    writeRawArchive(path("overlong.zip"), {{"Docs//big.bin", QByteArray(1 << 20, 'x'), 0, marker}});
    QFile overlong(path("overlong.zip"));
    ASSERT_TRUE(overlong.open(QIODevice::ReadWrite));
    QByteArray bytes = overlong.readAll();
    // 2^32 + 10 as eight little-endian bytes: 0a 00 00 00 for the low half, 01 00 00 00 for the
    // high one. Clearing the 01 leaves 10. Both patterns have the same length, so no offset in the
    // archive moves.
    const QByteArray declared = QByteArray::fromHex("0a00000001000000");
    // Without this check, a pattern that was not found would leave the archive unpatched, and the
    // test would run with an entry declaring 4 GiB.
    ASSERT_TRUE(bytes.contains(declared));
    bytes.replace(declared, QByteArray::fromHex("0a00000000000000"));
    // readAll left the position at the end. Writing from the start with the same number of bytes
    // replaces the old contents exactly.
    overlong.seek(0);
    overlong.write(bytes);
    overlong.close();
    const QString target = path("targets/overlong");
    int code = 0;
    const QString log = logOf([&] { code = CXZip::Unzip(target, path("overlong.zip")); });
    EXPECT_EQ(code, -5);
    EXPECT_TRUE(log.contains("more than the 10 bytes it declares")) << log.toStdString();
    EXPECT_TRUE(treeOf(target).empty() || treeOf(target).size() == 1) << "at most the folder, no file";
    EXPECT_FALSE(QFileInfo::exists(target + "/Docs/big.bin"));
}

// A restored file keeps the permissions it was archived with, 000 included; set-id
// bits are dropped, and a file the archive recorded no mode for gets the default
// of a new file.
TEST_F(XZipTest, RestoredFilesKeepTheirRecordedMode)
{
    // The umask can be read only by setting it, so it is set to some value and put back at once.
    // The expected default mode depends on it: with 022, 0666 becomes 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct Case {
        const char* name;
        uLong recorded;
        mode_t expected;
    };
    // "none.txt" has 0 for the whole field, which means that no mode was recorded. "zero.txt" has
    // the type bits of a regular file and no permissions, which is a recorded mode of 000. The two
    // must not be mixed up: one gets the default, the other becomes unreadable. For "setuid",
    // 04755 loses its 04000 and leaves 0755.
    const Case cases[] = {
        {"none.txt", 0, 0666 & ~mask},
        {"zero.txt", S_IFREG | 0000, 0000},
        {"private.txt", S_IFREG | 0600, 0600},
        {"script.sh", S_IFREG | 0750, 0750},
        {"setuid", S_IFREG | 04755, 0755},
    };
    // The folder records its type and 0755, while each file below takes the mode of its row.
    std::vector<RawEntry> entries{{"Docs/", {}, S_IFDIR | 0755}};
    for (const Case& c : cases)
        entries.push_back({QByteArray("Docs//") + c.name, "content", c.recorded});
    writeRawArchive(path("modes.zip"), entries);
    ASSERT_EQ(CXZip::Unzip(path("t"), path("modes.zip")), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path("t/Docs/") + c.name).constData(), &st), 0);
        // The mode is checked before the chmod that follows. That one opens the file to its owner,
        // because a file of mode 000 could not be read for the content check by an ordinary user.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        ::chmod(QFile::encodeName(path("t/Docs/") + c.name).constData(), 0600);
        EXPECT_EQ(readFile(path("t/Docs/") + c.name), "content");
    }
}

// A file whose recorded mode lets its owner read it has that mode before it takes
// its place (set through the descriptor it was written through); one its owner
// could not read stays the owner's alone until then. Seen from the question asked
// while a folder stands in the file's way.
TEST_F(XZipTest, AFileTakesItsPlaceWithItsRecordedMode)
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // beforeItsPlace is the mode of the partial file while the question is open. 0644 and 0750
    // include reading by the owner and are there already; 0200 and 0000 do not, so those partials
    // are still 0600 and get their recorded mode later.
    const struct {
        const char* name;
        uLong recorded;
        mode_t beforeItsPlace;
    } cases[] = {
        {"none.txt", 0, 0666 & ~mask},
        {"shared.txt", S_IFREG | 0644, 0644},
        {"script.sh", S_IFREG | 0750, 0750},
        {"write-only", S_IFREG | 0200, 0600},
        {"zero.txt", S_IFREG | 0000, 0600},
    };
    std::vector<RawEntry> entries;
    for (const auto& c : cases) {
        entries.push_back({QByteArray("Docs//") + c.name, "content", c.recorded});
        // Puts a folder at the name of each file. A file cannot be renamed over a folder, so each
        // entry gets as far as a written partial, fails to take its place and asks.
        ASSERT_TRUE(QDir().mkpath(path("t/Docs/") + c.name + "/inside"));
    }
    writeRawArchive(path("modes.zip"), entries);
    std::map<QString, mode_t> seen;
    ScriptedQuestion question;
    question.answer = [&](const QString& text) {
        // The question is the text set below with the path in place of "%s". Taking the known
        // ending off gives the path back, and PathFor leads from there to the partial file.
        const QString file = text.chopped(QStringLiteral(" is in the way").size());
        struct stat st {};
        if (::lstat(QFile::encodeName(PartialFile::PathFor(file)).constData(), &st) == 0)
            seen[QFileInfo(file).fileName()] = st.st_mode & 07777;
        // Clears the way before answering Retry, so the next attempt succeeds. With the folder
        // still there, the question would come again.
        QDir(file).removeRecursively();
        return IArchiveInUseQuestion::Retry;
    };
    // The text belongs to CXZip as a whole and not to one call, so it outlasts the test unless it
    // is cleared again after the extraction.
    CXZip::SetInUseQuestion(QStringLiteral("%s is in the way"));
    EXPECT_EQ(CXZip::Unzip(path("t"), path("modes.zip"), &question), 0);
    CXZip::SetInUseQuestion({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Asserted before the lookup, because operator[] on a map adds a missing name with the
        // value 0. A file that was never asked about would then look like one of mode 000.
        ASSERT_EQ(seen.count(c.name), 1u);
        EXPECT_EQ(seen[c.name], c.beforeItsPlace);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path("t/Docs/") + c.name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.recorded ? c.recorded & 07777 : 0666 & ~mask);
    }
}

TEST_F(XZipTest, AcceptsSingleAndDoubledSeparators)
{
    // Doubled, single and backward separators give the same kind of path, and a "." segment is
    // dropped: "g/./h.txt" becomes "g/h.txt". No entry names the folders "e", "e/f" or "g", so
    // they have to be made for the files in them.
    writeRawArchive(path("layout.zip"), {{"d/", {}}, {"d//a.txt", "a"}, {"d//s/", {}}, {"d//s/b.txt", "b"},
                                         {"e\\f\\c.txt", "c"}, {"g/./h.txt", "h"}});
    ASSERT_EQ(CXZip::Unzip(path("t"), path("layout.zip")), 0);
    EXPECT_EQ(readFile(path("t/d/a.txt")), "a");
    EXPECT_EQ(readFile(path("t/d/s/b.txt")), "b");
    EXPECT_EQ(readFile(path("t/e/f/c.txt")), "c");
    EXPECT_EQ(readFile(path("t/g/h.txt")), "h");
}

// Each archive begins with a harmless "ok.txt". Since that file must not appear either, the names
// have to be checked for the whole archive before the first write, not entry by entry.
TEST_F(XZipTest, EntriesLeavingTheTargetAreRefusedAndNothingIsWritten)
{
    const QString outside = path("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
    };
    // The ways out of the target: "..", also behind a folder or with backslashes, rooted names, a
    // drive letter, and a link entry with a file to go through it. A device entry and a name that
    // is not UTF-8 are refused as well; the byte 0xFF never occurs in UTF-8.
    const Case cases[] = {
        {"parent", {{"ok.txt", "fine"}, {"../evil.txt", "x"}}},
        {"deeper parent", {{"ok.txt", "fine"}, {"a/../../evil.txt", "x"}}},
        {"backslash parent", {{"ok.txt", "fine"}, {"a\\..\\..\\evil.txt", "x"}}},
        {"absolute", {{"ok.txt", "fine"}, {QFile::encodeName(outside) + "/evil.txt", "x"}}},
        {"backslash absolute", {{"ok.txt", "fine"}, {"\\evil.txt", "x"}}},
        {"drive", {{"ok.txt", "fine"}, {"C:/evil.txt", "x"}}},
        {"link entry", {{"ok.txt", "fine"}, {"link", QFile::encodeName(outside), S_IFLNK | 0777}, {"link/evil.txt", "x"}}},
        {"device entry", {{"ok.txt", "fine"}, {"dev", {}, S_IFCHR | 0600}}},
        {"not UTF-8", {{"ok.txt", "fine"}, {"bad\xff.txt", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path("targets/") + QString::fromLatin1(c.name).replace(' ', '_');
        const QString archive = target + ".zip";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(archive).path()));
        writeRawArchive(archive, c.entries);
        int code = 0;
        const QString log = logOf([&] { code = CXZip::Unzip(target, archive); });
        EXPECT_EQ(code, -5);
        EXPECT_TRUE(log.contains("refused")) << log.toStdString();
        EXPECT_TRUE(treeOf(target).empty()) << "nothing written, not even the good entry";
        EXPECT_TRUE(treeOf(outside).empty());
        // Where the names would have led: "../evil.txt" and "a/../../evil.txt" both end up one
        // level above the target, in "targets".
        EXPECT_FALSE(QFile::exists(path("targets/evil.txt")));
        EXPECT_FALSE(QFile::exists(path("evil.txt")));
    }
}

// With the restored item named, every entry must lie in it; entries whose names
// collide are refused too. Either refuses the whole archive before anything is written.
TEST_F(XZipTest, EntriesOutsideTheRestoredItemOrCollidingAreRefused)
{
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        int code;
    };
    // Names are compared by their segments and not as text: "Docs/a.txt" and "Docs//a.txt" are the
    // same file. A name cannot be a file for one entry and a folder for another, whichever of the
    // two says so first. The last row is the layout Zip writes and must pass.
    const Case cases[] = {
        {"beside the item", {{"Docs/", {}}, {"Docs//a.txt", "a"}, {".bashrc", "evil"}}, -5},
        {"another folder", {{"Docs/", {}}, {"Other/x.txt", "x"}}, -5},
        {"a file, then a folder of its name", {{"Docs", "file"}, {"Docs/x.txt", "x"}}, -5},
        {"a folder below a file", {{"Docs/a", "file"}, {"Docs/a/b.txt", "b"}}, -5},
        {"one file twice", {{"Docs/a.txt", "1"}, {"Docs//a.txt", "2"}}, -5},
        {"the item and what it holds", {{"Docs/", {}}, {"Docs//a.txt", "a"}, {"Docs//Sub/", {}}, {"Docs//Sub/b.txt", "b"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path("items/") + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(target));
        // The user's own file beside the item. The first row carries an entry of the same name,
        // which would replace it if the extraction were not held to "Docs".
        writeFile(target + "/.bashrc", "mine");
        const QString archive = target + ".zip";
        writeRawArchive(archive, c.entries);
        int code = 1;
        // The fourth argument names the restored item. Other tests leave it empty and may then
        // extract entries beside each other, such as "x.txt" and "y.txt".
        const QString log = logOf([&] { code = CXZip::Unzip(target, archive, nullptr, QStringLiteral("Docs")); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(readFile(target + "/.bashrc"), "mine");
        if (c.code != 0) {
            EXPECT_TRUE(log.contains("refused")) << log.toStdString();
            // The one item left is the ".bashrc" written above.
            EXPECT_EQ(treeOf(target).size(), 1u) << "nothing written";
        } else {
            EXPECT_EQ(readFile(target + "/Docs/Sub/b.txt"), "b");
        }
    }
}

// Here the link is in the target before the restore begins. As a folder on the way to an entry it
// ends the restore with -5; as the last part of a file's name it is replaced.
TEST_F(XZipTest, LinkedFolderInsideTheTargetIsNotWrittenThrough)
{
    const QString outside = path("outside");
    const QString target = path("target");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(QFile::link(outside, target + "/Docs"));
    writeRawArchive(path("a.zip"), {{"Docs/", {}}, {"Docs//evil.txt", "x"}});
    EXPECT_EQ(CXZip::Unzip(target, path("a.zip")), -5);
    EXPECT_TRUE(treeOf(outside).empty());

    // A link where a file goes is replaced, never written through.
    writeFile(outside + "/victim.txt", "keep");
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", target + "/file.txt"));
    writeRawArchive(path("b.zip"), {{"file.txt", "restored"}});
    // The restored file is renamed to its name, and a rename replaces the link itself, not the
    // file it points to. Opening the name for writing would have changed "victim.txt" instead.
    EXPECT_EQ(CXZip::Unzip(target, path("b.zip")), 0);
    EXPECT_EQ(readFile(outside + "/victim.txt"), "keep");
    EXPECT_FALSE(QFileInfo(target + "/file.txt").isSymLink());
    EXPECT_EQ(readFile(target + "/file.txt"), "restored");
}

// Each entry's folder is opened level by level and its file made, written,
// renamed and removed in that folder: a folder swapped for a link to an outside
// folder once it was opened carries nothing there, and the entry is refused.
TEST_F(XZipTest, AFolderSwappedForALinkCarriesNothingOutside)
{
    writeRawArchive(path("a.zip"), {{"Docs/", {}}, {"Docs//Sub/", {}}, {"Docs//Sub/d.txt", "restored"}});
    // The name a partial file for "d.txt" has. A file of that name is put in the outside folder
    // too, so a partial created, renamed or removed through the link would show there.
    const QString partName = QFileInfo(PartialFile::PathFor(path("d.txt"))).fileName();
    const struct {
        const char* name;
        bool beforeCreate; // else before the first write, once the partial is made
        int writeError;
        const char* logged;
    } cases[] = {
        {"before the file is made", true, 0, "entry \"Docs//Sub/d.txt\" refused: a folder of"},
        {"before it is renamed", false, 0, "entry \"Docs//Sub/d.txt\" refused: a folder of"},
        {"before its partial is removed", false, EIO, "its bytes could not be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(' ', '_');
        const QString target = path("targets/") + name;
        const QString outside = path("outside/") + name;
        writeFile(outside + "/d.txt", "theirs");
        writeFile(outside + "/" + partName, "their partial");
        bool swapped = false;
        // Moves the opened folder out of the target and puts a link to the outside folder at its
        // name. Calls for other folders and calls after a successful swap do nothing. `swapped`
        // becomes true only if both the rename and the link succeeded, and the test checks it, so
        // a swap that never happened cannot pass for a restore that withstood one.
        const auto swap = [&](const QString& file) {
            const QString folder = QFileInfo(file).path();
            if (swapped || !folder.endsWith("/Docs/Sub"))
                return;
            swapped = QFile::rename(folder, target + "-moved") && QFile::link(outside, folder);
        };
        ScopedBeforeCreate create([&](const QString& file) {
            if (c.beforeCreate)
                swap(file);
        });
        ScopedBeforeWrite write([&](const QString& file) {
            if (!c.beforeCreate)
                swap(file);
            // The value returned stands for the error of the write: 0 lets it go ahead, EIO makes
            // it fail. In the third row this leads to the removal of the partial just after the
            // swap.
            return c.writeError;
        });
        int code = 0;
        const QString log = logOf([&] { code = CXZip::Unzip(target, path("a.zip")); });
        EXPECT_TRUE(swapped);
        EXPECT_EQ(code, -5) << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.toStdString();
        // Exactly the two planted files with their old contents: "d.txt" was not replaced by a
        // rename, and the partial was neither overwritten nor removed.
        EXPECT_EQ(treeOf(outside), (std::map<QString, QByteArray>{{"d.txt", "theirs"}, {partName, "their partial"}}));
    }
}

// A restore finishes in the folder it opened: when that folder is renamed away
// while the restore runs and a link to an outside folder is put at its name, the
// recorded modes go to the restored items where they now lie, and nothing outside
// changes mode.
TEST_F(XZipTest, AFolderMovedDuringTheRestoreGetsItsModesWhereItNowLies)
{
    using archivetest::modeOf;
    // The outside tree has folders of the same names but with other modes than the archive
    // records, 0700 against 0777 for "Docs/Private" for example. A mode set by path after the swap
    // would go through the link and change them. In the second row the folders end without write
    // permission for their owner, so their modes can be set only after their contents are written.
    const struct {
        const char* name;
        std::vector<RawEntry> entries;
        std::vector<std::pair<const char*, int>> outside; // folders (and a file) outside, with their modes
        std::vector<std::pair<const char*, int>> restored; // modes in the moved folder
    } cases[] = {
        {"a folder opened to everyone",
         {{"Docs/", {}, S_IFDIR | 0755},
          {"Docs//Private/", {}, S_IFDIR | 0777},
          {"Docs//Private/a.txt", "restored", S_IFREG | 0644},
          {"Docs//last.txt", "last", S_IFREG | 0200}},
         {{"Docs", 0700}, {"Docs/Private", 0700}, {"Docs/Private/note.txt", 0600}, {"Docs/last.txt", 0644}},
         {{"Docs", 0755}, {"Docs/Private", 0777}, {"Docs/Private/a.txt", 0644}, {"Docs/last.txt", 0200}}},
        {"closed folders",
         {{"Docs/", {}, S_IFDIR | 0755},
          {"Docs//Closed/", {}, S_IFDIR | 0555},
          {"Docs//Closed/Inner/", {}, S_IFDIR | 0500},
          {"Docs//Closed/Inner/b.txt", "b", S_IFREG | 0644},
          {"Docs//last.txt", "last", S_IFREG | 0644}},
         {{"Docs", 0700}, {"Docs/Closed", 0755}, {"Docs/Closed/Inner", 0700}},
         {{"Docs/Closed", 0555}, {"Docs/Closed/Inner", 0500}, {"Docs/Closed/Inner/b.txt", 0644}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(' ', '_');
        const QString target = path("moved/") + name;
        const QString outside = path("outside/") + name;
        for (const auto& [item, mode] : c.outside) {
            const QString at = outside + '/' + item;
            if (QString::fromLatin1(item).endsWith(".txt"))
                writeFile(at, "theirs");
            else
                ASSERT_TRUE(QDir().mkpath(at));
        }
        // The modes are set in a second pass, when everything exists: the first pass makes items
        // with default modes, and parent folders along with them.
        for (const auto& [item, mode] : c.outside)
            ASSERT_EQ(::chmod(QFile::encodeName(outside + '/' + item).constData(), mode_t(mode)), 0);
        writeRawArchive(path("a.zip"), c.entries);
        bool swapped = false;
        ScopedBeforeWrite write([&](const QString& file) {
            // "last.txt" is the last entry of both archives, so the swap comes when the other
            // items have their entries before it, while the recorded modes of the folders are
            // still to be set.
            if (!swapped && file.endsWith("/last.txt"))
                swapped = QFile::rename(target, target + ".real") && QFile::link(outside, target);
            return 0;
        });
        int code = -1;
        const QString log = logOf([&] { code = CXZip::Unzip(target, path("a.zip")); });
        EXPECT_TRUE(swapped);
        EXPECT_EQ(code, 0) << log.toStdString();
        // Reported once for the whole restore, however many items lie in the moved folder.
        EXPECT_EQ(log.count("was moved during the restore"), 1) << log.toStdString();
        for (const auto& [item, mode] : c.outside)
            EXPECT_EQ(modeOf(outside + '/' + item), mode) << "outside: " << item;
        for (const auto& [item, mode] : c.restored)
            EXPECT_EQ(modeOf(target + ".real/" + item), mode) << "restored: " << item;
        // Kept write-only as archived in one row: opened to its owner to be read.
        ASSERT_EQ(::chmod(QFile::encodeName(target + ".real/Docs/last.txt").constData(), 0600), 0);
        EXPECT_EQ(readFile(target + ".real/Docs/last.txt"), "last");
        // Open again, so the test's folders can be removed by any user.
        for (const char* folder : {"Docs/Closed", "Docs/Closed/Inner"})
            ::chmod(QFile::encodeName(target + ".real/" + folder).constData(), 0700);
    }
}

// An existing file is replaced by the archived one, except "desktop.ini": the one already there
// stays, and leaving it does not count as a failure.
TEST_F(XZipTest, ExistingFilesReplacedDesktopIniKept)
{
    const QString target = path("target");
    writeFile(target + "/Docs/a.txt", "old");
    writeFile(target + "/Docs/desktop.ini", "mine");
    writeRawArchive(path("a.zip"), {{"Docs/", {}}, {"Docs//a.txt", "new"}, {"Docs//desktop.ini", "archived"}});
    ASSERT_EQ(CXZip::Unzip(target, path("a.zip")), 0);
    EXPECT_EQ(readFile(target + "/Docs/a.txt"), "new");
    EXPECT_EQ(readFile(target + "/Docs/desktop.ini"), "mine");
    // Hidden names are listed too, so a partial file whose name starts with a dot would be
    // counted. Two entries are just "a.txt" and "desktop.ini".
    EXPECT_EQ(QDir(target + "/Docs").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2)
        << "no part file left behind";
}

// A folder stands where "x.txt" should go. The answer decides both the result and whether "y.txt"
// after it is still extracted.
TEST_F(XZipTest, SomethingInTheWayIsTheUsersToSettle)
{
    const QString target = path("target");
    writeRawArchive(path("a.zip"), {{"x.txt", "new"}, {"y.txt", "next"}});
    ScriptedQuestion question;
    // Starts each round from an empty target, so a "y.txt" from the round before cannot be taken
    // for one just extracted.
    auto folderInTheWay = [&] {
        QDir(target).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(target + "/x.txt/inside"));
    };

    // No question text: the entry fails.
    CXZip::SetInUseQuestion({});
    folderInTheWay();
    // A question object is passed, but without a text it is not asked. It has no answer function
    // yet either, so asking it would throw.
    EXPECT_EQ(CXZip::Unzip(target, path("a.zip"), &question), -5);
    EXPECT_TRUE(question.asked.isEmpty());

    CXZip::SetInUseQuestion(QStringLiteral("%s can't be restored because it is in use."));
    // An abort ends the extraction at its file: the file after it waits its turn.
    const ScopedOneWorkThread oneAfterAnother;
    struct Case {
        const char* name;
        IArchiveInUseQuestion::Answer first;
        int code;
        bool replaced;
    };
    // Abort fails the extraction and leaves "y.txt" out. Ignore gives up "x.txt", goes on with
    // "y.txt" and still returns 0. Retry succeeds once the folder is gone.
    for (const Case& c : {Case{"abort", IArchiveInUseQuestion::Abort, -5, false},
                          Case{"ignore", IArchiveInUseQuestion::Ignore, 0, false},
                          Case{"retry", IArchiveInUseQuestion::Retry, 0, true}}) {
        SCOPED_TRACE(c.name);
        folderInTheWay();
        question.asked.clear();
        question.answer = [&](const QString&) {
            // The question being answered is already in `asked`, so a size of 1 means the first
            // one. The folder is removed then, and the retry finds the way clear.
            if (c.first == IArchiveInUseQuestion::Retry && question.asked.size() == 1) {
                QDir(target + "/x.txt").removeRecursively(); // the user deals with it
            }
            return c.first;
        };
        EXPECT_EQ(CXZip::Unzip(target, path("a.zip"), &question), c.code);
        ASSERT_FALSE(question.asked.isEmpty());
        EXPECT_EQ(question.asked.first(), target + "/x.txt can't be restored because it is in use.");
        EXPECT_EQ(QFileInfo(target + "/x.txt").isFile(), c.replaced);
        // In these rows the code is 0 exactly when the extraction went on past "x.txt".
        EXPECT_EQ(QFile::exists(target + "/y.txt"), c.code == 0);
    }
    CXZip::SetInUseQuestion({});
}

// SplitEntryName turns a stored name into path segments, or refuses it with a reason. Both
// separators count, and empty segments between doubled ones are dropped.
TEST_F(XZipTest, SplitEntryNames)
{
    QStringList segments;
    EXPECT_TRUE(CXZip::SplitEntryName("Docs//Sub/b.txt", segments));
    EXPECT_EQ(segments, (QStringList{"Docs", "Sub", "b.txt"}));
    EXPECT_TRUE(CXZip::SplitEntryName("a\\b", segments));
    EXPECT_EQ(segments, (QStringList{"a", "b"}));
    // Any ".." is refused, even in "a/..", which would not leave the target. So is a drive letter
    // at any level, as in "a/C:/x", and a name that leaves no segment, such as "/" or "./".
    for (const char* bad : {"", "/", "/abs", "\\abs", "..", "a/..", "../x", "a/../../x", "a\\..\\x", "C:", "d:/x",
                            "a/C:/x", "./"}) {
        SCOPED_TRACE(bad);
        QString reason;
        EXPECT_FALSE(CXZip::SplitEntryName(QString::fromUtf8(bad), segments, &reason));
        EXPECT_FALSE(reason.isEmpty());
        // On the first pass `segments` still holds "a" and "b" from the call above, so this shows
        // that a refusal empties the list and does not leave old segments to be used.
        EXPECT_TRUE(segments.isEmpty());
    }
}

// Follows one source through three backups into the same temporary folder: the first archive is
// made, the second backup takes it up again, and the third replaces it because a file has changed.
TEST_F(XZipTest, EarlierArchiveReusedWhenUnchanged)
{
    const QString temp = path("tmp");
    ASSERT_TRUE(QDir().mkpath(temp));
    const QString source = path("src/Docs");
    // An archive's name depends on its source path, and a temporary folder deep in the file system
    // can make it too long. That is a matter of the machine, so the test is skipped and does not
    // fail.
    if (const std::string why = archivetest::tooDeepForAnArchiveName(source + QLatin1Char('/')); !why.empty())
        GTEST_SKIP() << why;
    writeFile(source + "/a.txt", "alpha");
    QString sourcePath = source;
    // The three names belong to the same source and differ in their time, each a day after the
    // last.
    const QString first = TvnBackupArchive::ComposeArchiveFileName(
        sourcePath, QDateTime(QDate(2020, 1, 1), QTime(1, 0, 0)), QStringLiteral("data"));
    const QString second = TvnBackupArchive::ComposeArchiveFileName(
        sourcePath, QDateTime(QDate(2020, 1, 2), QTime(1, 0, 0)), QStringLiteral("data"));
    const QString third = TvnBackupArchive::ComposeArchiveFileName(
        sourcePath, QDateTime(QDate(2020, 1, 3), QTime(1, 0, 0)), QStringLiteral("data"));
    int sizeChecks = 0;
    // Lets each archive through and counts how often it is asked. The count tells a newly made
    // archive, which is checked, from a reused one, which is not.
    auto canUpload = [&] {
        ++sizeChecks;
        return 0;
    };

    // First backup: its upload "fails", so the archive stays in the temporary folder.
    auto prepared = TvnBackupArchive::PrepareArchive(sourcePath, temp, first, canUpload);
    EXPECT_EQ(prepared.result, 0);
    EXPECT_EQ(prepared.archiveName, first);
    EXPECT_FALSE(prepared.reused);
    EXPECT_EQ(sizeChecks, 1);
    // The search gets the name of the new archive and finds the earlier one of the same source,
    // although the times in the two names differ.
    EXPECT_EQ(TvnBackupArchive::FindEarlierArchive(temp, second), first);

    // Unchanged: the earlier archive goes up again under its name, no size check.
    prepared = TvnBackupArchive::PrepareArchive(sourcePath, temp, second, canUpload);
    EXPECT_EQ(prepared.result, 0);
    EXPECT_EQ(prepared.archiveName, first);
    EXPECT_TRUE(prepared.reused);
    EXPECT_EQ(sizeChecks, 1);
    // The archive made for the comparison is not left behind: the earlier one is the only file in
    // the folder.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), QStringList{first});

    // Changed: the earlier one is deleted, the new one kept.
    writeFile(source + "/a.txt", "changed");
    prepared = TvnBackupArchive::PrepareArchive(sourcePath, temp, third, canUpload);
    EXPECT_EQ(prepared.archiveName, third);
    EXPECT_FALSE(prepared.reused);
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), QStringList{third});

    // Another source's archive is no earlier archive of this one.
    QString other = path("src/Other");
    ASSERT_TRUE(QDir().mkpath(other));
    const QString otherName = TvnBackupArchive::ComposeArchiveFileName(other, QDateTime::currentDateTime(), "data");
    // The third archive of "Docs" still lies in the folder, so the empty answer comes from the
    // different source and not from an empty folder.
    EXPECT_TRUE(TvnBackupArchive::FindEarlierArchive(temp, otherName).isEmpty());

    // The size check's refusal ends it; a missing source gives 3.
    QDir(temp).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(temp));
    // The value of the size check comes back unchanged as the result, and the refused archive does
    // not stay in the temporary folder.
    prepared = TvnBackupArchive::PrepareArchive(sourcePath, temp, first, [] { return 6; });
    EXPECT_EQ(prepared.result, 6);
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
    prepared = TvnBackupArchive::PrepareArchive(path("src/missing/"), temp, first, canUpload);
    EXPECT_EQ(prepared.result, 3);
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
}

// Room is counted as the file system spends it: each file its size in whole
// blocks, each folder a block, and one of the file system's entries for each. An
// archive of 3,000 one-byte files declares 3,000 bytes but takes 12 MB.
TEST_F(XZipTest, EveryFileAndFolderTakesWholeBlocksAndAnEntry)
{
    std::vector<RawEntry> entries{{"Docs/", {}}};
    for (int i = 0; i < 3000; ++i)
        entries.push_back({"Docs//f" + QByteArray::number(i) + ".txt", "x"});
    writeRawArchive(path("tiny.zip"), entries);
    constexpr quint64 Block = 4096;
    constexpr quint64 Whole = 3001 * Block; // 3,000 files and their folder
    // The archive needs 3,001 blocks, 12,292,096 bytes, and 3,001 file system entries. 4 MiB is
    // 4,194,304 bytes, more than the 3,000 declared but too little in blocks. The next two rows
    // are one byte and one entry short, and the fourth fits exactly. Without a count of free
    // entries, only the bytes are compared.
    const struct {
        const char* name;
        CXZip::Room room;
        int code;
        const char* logged;
    } cases[] = {
        {"4 MiB free", {4u << 20, Block, 1000000}, -8, "the archive takes 12292096 bytes in blocks of 4096"},
        {"a block short", {Whole - 1, Block, 1000000}, -8, "has 12292095 free"},
        {"3,000 more files: the folder is one more", {Whole, Block, 3000}, -8, "holds 3001 files and folders"},
        {"just enough", {Whole, Block, 3001}, 0, ""},
        {"files not counted", {Whole, Block, std::nullopt}, 0, ""},
    };
    // An archive let through stops at its first write here (EIO): 3,000 files
    // need not be written to show that the check passed.
    ScopedBeforeWrite firstWrite([](const QString&) { return EIO; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path("targets/") + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(target));
        ScopedRoom room([&](const platform::ItemId&) { return c.room; });
        int code = 1;
        const QString log = logOf([&] { code = CXZip::Unzip(target, path("tiny.zip")); });
        // A row that passes the check ends in -5, from the failed first write. That code tells it
        // apart from the -8 of a refusal for lack of room.
        EXPECT_EQ(code, c.code == 0 ? -5 : c.code) << log.toStdString();
        EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << log.toStdString();
        EXPECT_EQ(log.contains("f0.txt\" failed: its bytes could not be written"), c.code == 0) << log.toStdString();
        EXPECT_EQ(treeOf(target).size(), c.code == 0 ? 1u : 0u) << "the folder, or nothing";
    }
}

// Each step of an extraction that fails names the path and the system's reason.
TEST_F(XZipTest, EveryFailedStepNamesThePathAndTheReason)
{
    writeRawArchive(path("a.zip"), {{"Docs/", {}}, {"Docs//a.txt", "alpha"}});
    // Linux file systems commonly limit a single name to 255 bytes, so a folder of 300 letters
    // cannot be made.
    const QString longName(300, QLatin1Char('n'));
    writeRawArchive(path("long.zip"), {{"Docs//" + longName.toLatin1() + "/b.txt", "beta"}});
    // `prepare` puts the obstacle in place before the extraction, and writeError makes the first
    // write fail, so each row stops at a different step: making the folder, making the partial,
    // writing it, or renaming it.
    const struct {
        const char* name;
        const char* archive;
        std::function<void(const QString& docs)> prepare;
        int writeError;
        QString logged; // after "CXZip::ExtractArchiveEntry(): "; <docs> stands for the folder
    } cases[] = {
        {"the partial cannot be made", "a.zip",
         [](const QString& docs) { ASSERT_TRUE(QDir().mkpath(PartialFile::PathFor(docs + "/a.txt") + "/x")); }, 0,
         "creating the partial file of \"<docs>/a.txt\" failed: File exists"},
        {"a write fails", "a.zip", [](const QString&) {}, EIO,
         "extracting \"<docs>/a.txt\" failed: its bytes could not be written: Input/output error"},
        {"a folder stands where the file goes", "a.zip",
         [](const QString& docs) { ASSERT_TRUE(QDir().mkpath(docs + "/a.txt/inside")); }, 0,
         "replacing \"<docs>/a.txt\" failed: Is a directory"},
        {"a folder cannot be made", "long.zip", [](const QString&) {}, 0,
         "opening the folder \"<docs>/" + longName + "\" failed: File name too long"},
    };
    // Without a question text, a folder in the way fails at once and its reason goes to the log.
    CXZip::SetInUseQuestion({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path("targets/") + QString::fromLatin1(c.name).replace(' ', '_');
        const QString docs = target + "/Docs";
        ASSERT_TRUE(QDir().mkpath(docs));
        c.prepare(docs);
        ScopedBeforeWrite failing([&](const QString&) { return c.writeError; });
        int code = 0;
        const QString log = logOf([&] { code = CXZip::Unzip(target, path(c.archive)); });
        EXPECT_EQ(code, -5);
        QString logged = c.logged;
        // The temporary folder has a different path in each run, so the expected text can be
        // completed only here.
        logged.replace("<docs>", docs);
        EXPECT_TRUE(log.contains("CXZip::ExtractArchiveEntry(): " + logged)) << log.toStdString();
        if (c.writeError != 0) {
            EXPECT_FALSE(QFileInfo::exists(PartialFile::PathFor(docs + "/a.txt"))) << "no partial left";
        }
    }
}

// An entry whose central record names another entry's local header, or a header
// inside another entry's bytes, would restore (part of) that other entry: the
// archive is refused before anything is written.
TEST_F(XZipTest, EntriesSharingBytesAreRefused)
{
    // A complete local record of "Docs/b.txt", header, name and data, which the second row stores
    // as the data of "Docs/a.txt".
    const QByteArray inner = archivetest::localRecord("Docs/b.txt", "bravo");
    // A local header has 30 fixed bytes and then the name, here 10 bytes, so the data of
    // "Docs/a.txt" starts at byte 40.
    const quint32 innerAt = 30 + quint32(QByteArray("Docs/a.txt").size()); // where a.txt's data starts
    // The third value of an entry is where its central record says its local header lies: 0 is the
    // header of "Docs/a.txt", 40 is inside its data. In the first row "Docs/b.txt" has the same
    // content, "alpha", as the entry whose header it names, so the shared header is what is wrong
    // with it. The last row shows that neighbouring entries pass.
    const struct {
        const char* name;
        std::vector<StoredEntry> entries;
        QString refusal;
    } cases[] = {
        {"one local header for two", {{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "alpha", 0}},
         "entry \"Docs/b.txt\" refused: its local header is that of entry \"Docs/a.txt\""},
        {"a header inside another's data", {{"Docs/a.txt", inner}, {"Docs/b.txt", "bravo", innerAt}},
         "entry \"Docs/b.txt\" refused: its bytes overlap those of entry \"Docs/a.txt\""},
        {"the last data running into the central directory",
         {{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "bravo", std::nullopt, 20}},
         "entry \"Docs/b.txt\" refused: its data runs into the central directory"},
        {"two entries of their own", {{"Docs/a.txt", "alpha"}, {"Docs/b.txt", "bravo"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = path("targets/") + QString::fromLatin1(c.name).replace(' ', '_');
        ASSERT_TRUE(QDir().mkpath(target));
        QFile archive(target + ".zip");
        ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
        archive.write(storedArchive(c.entries));
        archive.close();
        int code = 1;
        const QString log = logOf([&] { code = CXZip::Unzip(target, archive.fileName()); });
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(code, 0) << log.toStdString();
            EXPECT_EQ(readFile(target + "/Docs/b.txt"), "bravo");
        } else {
            EXPECT_EQ(code, -5);
            EXPECT_TRUE(log.contains(c.refusal)) << log.toStdString();
            EXPECT_TRUE(treeOf(target).empty()) << "nothing written";
        }
    }
}

// An archive whose central directory cannot be read says why.
TEST_F(XZipTest, AMalformedCentralDirectorySaysWhy)
{
    // Local record at 0 (40 bytes of header and name, 5 of data), the central record
    // at 45 (56 bytes), the end record at 101.
    const QByteArray sound = storedArchive({{"Docs/a.txt", "alpha"}});
    // 45 + 56 + 22 bytes for the end record make 123. The offsets below hold only for this layout,
    // so a change in how the archive is built must stop the test here.
    ASSERT_EQ(sound.size(), 123);
    constexpr int Central = 45;
    constexpr int End = 101;
    // Overwrites as many bytes as it puts in, so everything behind them keeps its place.
    const auto put = [](QByteArray& bytes, int at, const QByteArray& value) { bytes.replace(at, value.size(), value); };
    // Each row damages one thing. In the end record the total entry count lies 10 bytes in and the
    // directory's size 12; in a central record the uncompressed size lies 24 bytes in and the
    // name's length 28. A name of 200 bytes in a record of 56 runs past the directory, and a
    // directory of 5,000 bytes cannot lie in an archive of 123.
    const struct {
        const char* name;
        std::function<void(QByteArray&)> damage;
        int code;
        const char* reason;
    } cases[] = {
        {"a Zip64 locator to nothing",
         [](QByteArray& b) {
             // A Zip64 locator of 20 bytes, just before the end record, where readers look for it.
             // It names offset 99999, as a low and a high half, in an archive that is now 143
             // bytes long.
             b.insert(End, archivetest::le32(0x07064b50) + archivetest::le32(0) + archivetest::le32(99999)
                               + archivetest::le32(0) + archivetest::le32(1));
         },
         -4, "its Zip64 end record is missing"},
        {"full fields without Zip64", [&](QByteArray& b) { put(b, End + 10, archivetest::le16(0xFFFF)); }, -4,
         "its end record points to a Zip64 end record it lacks"},
        {"a directory past the end", [&](QByteArray& b) { put(b, End + 12, archivetest::le32(5000)); }, -4,
         "its central directory lies beyond the archive's end"},
        {"more entries than records", [&](QByteArray& b) { put(b, End + 10, archivetest::le16(3)); }, -4,
         "it counts 3 entries, more than its central directory holds"},
        {"no record signature", [&](QByteArray& b) { put(b, Central, "XXXX"); }, -4,
         "record 1 of its central directory is no entry record"},
        {"a record past the directory", [&](QByteArray& b) { put(b, Central + 28, archivetest::le16(200)); }, -4,
         "record 1 of its central directory runs past its end"},
        {"full sizes without Zip64", [&](QByteArray& b) { put(b, Central + 24, archivetest::le32(0xFFFFFFFF)); }, -4,
         "record 1 of its central directory lacks the Zip64 sizes it calls for"},
        {"no end record", [](QByteArray& b) { b.chop(22); }, -3, "it has no end of central directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each row, so no damage carries over to the next.
        QByteArray bytes = sound;
        c.damage(bytes);
        const QString target = path("targets/") + QString::fromLatin1(c.name).replace(' ', '_');
        QFile archive(target + ".zip");
        ASSERT_TRUE(QDir().mkpath(target) && archive.open(QIODevice::WriteOnly));
        archive.write(bytes);
        archive.close();
        int code = 0;
        const QString log = logOf([&] { code = CXZip::Unzip(target, archive.fileName()); });
        // -3 is for an archive without an end record, -4 for one whose end record is found but
        // whose directory cannot be used.
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.contains(QLatin1String(c.reason))) << log.toStdString();
        EXPECT_TRUE(treeOf(target).empty());
    }
}

// An entry that ends before the size it declares is refused, and its partial
// removed: 1,400 bytes declared as 5 GiB are not taken as whole.
TEST_F(XZipTest, AnEntryShorterThanItDeclaresIsRefused)
{
    QByteArray content;
    for (int i = 0; i < 1400; ++i)
        content += char((i * 7919) % 251);
    constexpr quint64 Declared = quint64(5) << 30;
    writeRawArchive(path("short.zip"), {{"Docs/", {}}, {"Docs//short.bin", content, 0, Declared}});
    // Pretends there is a pebibyte free, so the 5 GiB pass the check for room on any machine. The
    // refusal then has to come from counting the bytes that were really read.
    ScopedRoom room([](const platform::ItemId&) { return CXZip::Room{quint64(1) << 50, 4096, std::nullopt}; });
    int code = 0;
    const QString log = logOf([&] { code = CXZip::Unzip(path("t"), path("short.zip")); });
    EXPECT_EQ(code, -5);
    EXPECT_TRUE(log.contains("it holds 1400 bytes, not the 5368709120 it declares")) << log.toStdString();
    EXPECT_EQ(treeOf(path("t")), (std::map<QString, QByteArray>{{"Docs", "<dir>"}})) << "no file, no partial";
}

// A stop heard between two entries ends the extraction there: an empty file (which
// takes no write) stopped as it is made is the last item extracted, the folder entry
// and the file after it are not.
TEST_F(XZipTest, AStopEndsTheExtractionBetweenTwoEntries)
{
    writeRawArchive(path("a.zip"), {{"Docs/", {}}, {"Docs//empty.txt", {}}, {"Docs//Later/", {}}, {"Docs//z.txt", "z"}});
    bool stop = false;
    // Once true it stays true, whichever file is made next, as a real request to stop would.
    ScopedBeforeCreate create([&](const QString& file) { stop = stop || file.endsWith("/empty.txt"); });
    EXPECT_EQ(CXZip::Unzip(path("t"), path("a.zip"), nullptr, {}, {}, nullptr, [&] { return stop; }),
              CXZip::UNZIP_STOPPED);
    EXPECT_EQ(treeOf(path("t")), (std::map<QString, QByteArray>{{"Docs", "<dir>"}, {"Docs/empty.txt", ""}}));
}

// The modes set at the end are set through each item's own descriptor, opened
// level by level without following a link: a folder of the restored tree replaced
// by a link meanwhile carries no mode to where it points.
TEST_F(XZipTest, ModesAreNeverSetThroughALink)
{
    writeRawArchive(path("modes.zip"), {{"Docs/", {}, S_IFDIR | 0755},
                                        {"Docs//Sub/", {}, S_IFDIR | 0755},
                                        {"Docs//Sub/Inner/", {}, S_IFDIR | 0700},
                                        {"Docs//Sub/Inner/a.txt", "a", S_IFREG | 0000}});
    // Unzip hands the recorded modes over here and leaves setting them to the caller. That gives
    // the test time to swap a folder before ApplyModes runs.
    CXZip::RecordedModes modes;
    ASSERT_EQ(CXZip::Unzip(path("t"), path("modes.zip"), nullptr, {}, {}, &modes), 0);
    writeFile(path("outside/Inner/a.txt"), "theirs");
    // The modes outside differ from the recorded 0700 and 0000. With the link in place,
    // "t/Docs/Sub/Inner/a.txt" leads to this file, so a mode set by path would be seen to change
    // it.
    ASSERT_EQ(::chmod(QFile::encodeName(path("outside/Inner")).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path("outside/Inner/a.txt")).constData(), 0644), 0);
    ASSERT_TRUE(QFile::rename(path("t/Docs/Sub"), path("t/Sub-moved")));
    ASSERT_TRUE(QFile::link(path("outside"), path("t/Docs/Sub")));

    std::vector<CXZip::ModeNotSet> notSet;
    const QString log = logOf([&] { notSet = CXZip::ApplyModes(modes); });
    // The folders' times first (told too), then the modes: the files' before the folders'.
    const auto mode = std::find_if(notSet.begin(), notSet.end(), [](const CXZip::ModeNotSet& one) { return !one.time; });
    // Something must come before the first mode that was not set: the time of "Sub", which is
    // checked next.
    ASSERT_NE(mode, notSet.begin());
    ASSERT_NE(mode, notSet.end());
    EXPECT_EQ(notSet.front().path, path("t/Docs/Sub")) << "its time through no link";
    EXPECT_EQ(notSet.front().error, ELOOP);
    EXPECT_TRUE(std::all_of(notSet.begin(), mode, [](const CXZip::ModeNotSet& one) { return one.time; }));
    EXPECT_EQ(mode->path, path("t/Docs/Sub/Inner/a.txt"));
    EXPECT_EQ(mode->mode, 0u);
    // ELOOP is what the system answers when a path is opened without following links and a link is
    // found there.
    EXPECT_EQ(mode->error, ELOOP);
    EXPECT_TRUE(log.contains("cannot set the mode of \"" + path("t/Docs/Sub/Inner") + "\"")) << log.toStdString();
    for (const auto& [item, mode] : {std::pair{"outside/Inner", 0755}, std::pair{"outside/Inner/a.txt", 0644}}) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path(item)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(mode)) << item;
    }
    // The failures below "Sub" do not stop the rest: "Docs" was not touched by the swap and still
    // gets its 0755.
    struct stat docs {};
    ASSERT_EQ(::lstat(QFile::encodeName(path("t/Docs")).constData(), &docs), 0);
    EXPECT_EQ(docs.st_mode & 07777, 0755u) << "what is still in its place gets its mode";
}

// The modes of an item moved to its place go through the item the move handed
// over, wherever it lies then: a folder of the user's put at the item's name after
// the move keeps its own mode, and so does what it holds.
TEST_F(XZipTest, TheModesOfAMovedItemGoToThatItemOnly)
{
    writeRawArchive(path("a.zip"), {{"Docs/", {}, S_IFDIR | 0750}, {"Docs//a.txt", "a", S_IFREG | 0000}});
    CXZip::RecordedModes modes;
    ASSERT_EQ(CXZip::Unzip(path("work"), path("a.zip"), nullptr, {}, {}, &modes), 0);
    ASSERT_TRUE(QDir().mkpath(path("place")));
    ASSERT_TRUE(QFile::rename(path("work/Docs"), path("place/Renamed")));
    // A descriptor stays with the item it was opened on, whatever the item is renamed to later. It
    // is opened between the two renames, so it refers to the restored folder and not to the one
    // that takes its name.
    const platform::FileDescriptor item(
        ::open(QFile::encodeName(path("place/Renamed")).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(item.valid());
    ASSERT_TRUE(QFile::rename(path("place/Renamed"), path("place/Renamed.away")));
    writeFile(path("place/Renamed/a.txt"), "mine");
    // 0700 is neither of the recorded modes, 0750 and 0000, so a mode that reached the user's
    // folder or file by its name would be noticed.
    for (const char* mine : {"place/Renamed", "place/Renamed/a.txt"})
        ASSERT_EQ(::chmod(QFile::encodeName(path(mine)).constData(), 0700), 0);

    // The modes were recorded under "work/Docs", and the item is now said to be at
    // "place/Renamed". At that name lies the user's folder, so the descriptor has to decide. An
    // empty result means that each mode was set.
    EXPECT_TRUE(CXZip::ApplyModes(modes, path("work/Docs"), path("place/Renamed"), item.get()).empty());
    for (const auto& [at, mode] : {std::pair{"place/Renamed", 0700}, std::pair{"place/Renamed/a.txt", 0700},
                                   std::pair{"place/Renamed.away", 0750}, std::pair{"place/Renamed.away/a.txt", 0000}})
        EXPECT_EQ(archivetest::modeOf(path(at)), mode) << at;
    ::chmod(QFile::encodeName(path("place/Renamed.away/a.txt")).constData(), 0600);
}

// A cleanup while a restore runs leaves that restore's partial file and the
// folders it opened alone; the restore's record goes when it ends.
TEST_F(XZipTest, ACleanupLeavesARunningRestoreAlone)
{
    const QString docs = path("t/Docs");
    writeFile(docs + "/Closed/b.txt", "old");
    // The folder exists without write permission for its owner, and the archive has no entry for
    // it. The restore has to open it to write "b.txt" and give it back its own 0555 at the end.
    ASSERT_EQ(::chmod(QFile::encodeName(docs + "/Closed").constData(), 0555), 0);
    writeRawArchive(path("a.zip"), {{"Docs/", {}}, {"Docs//Closed/b.txt", "beta"}});
    bool partialKept = false;
    mode_t during = 0;
    {
        // Runs the cleanup in the middle of the restore, when the partial file exists and "Closed"
        // has been opened. What it finds is noted here and checked after the restore.
        ScopedBeforeWrite cleanup([&](const QString& file) {
            CXZip::RemoveLeftoversOfEndedRestores();
            partialKept = QFileInfo::exists(PartialFile::PathFor(file));
            struct stat st {};
            ::lstat(QFile::encodeName(docs + "/Closed").constData(), &st);
            during = st.st_mode & 07777;
            return 0;
        });
        EXPECT_EQ(CXZip::Unzip(path("t"), path("a.zip")), 0);
    }
    EXPECT_TRUE(partialKept);
    // Permissions do not keep root from writing, so the folder need not be opened for root. For
    // other users 0555 plus the owner's write permission, 0200, makes 0755.
    if (::geteuid() != 0) {
        EXPECT_EQ(during, 0755u) << "still open to its owner while the restore writes into it";
    }
    EXPECT_EQ(readFile(docs + "/Closed/b.txt"), "beta");
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(docs + "/Closed").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    // The records of restores are files in "restores" below the data folder. With no restore
    // running, there must be none left for a later cleanup to act on.
    EXPECT_TRUE(QDir(platform::Paths::dataDir() + "/restores").entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "the record goes with its restore";
    ::chmod(QFile::encodeName(docs + "/Closed").constData(), 0755);
}
