// Backup archive names, the remote backup folders and where a restore extracts.
#include "core/actions/TvnBackupArchive.h"
#include "core/foundation/TvnNode.h"
#include "foundation/shared/Utils.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>

using namespace TvnBackupArchive;

namespace {

// Builds a name by hand rather than through ComposeArchiveFileName, so a test can put in stamps,
// tags and path bytes that function has no reason to produce. The path is a QByteArray because
// some cases need invalid UTF-8 or a NUL inside it.
QString nameFor(const QByteArray& pathBytes, const QString& stamp = QStringLiteral("20140506070809"),
                const QString& tag = QStringLiteral("data"))
{
    QString encoded = QString::fromLatin1(Utils::Base64Encode(pathBytes));
    // The Base64 alphabet includes '/', which a file name cannot hold, so '&' stands in for it.
    encoded.replace(QLatin1Char('/'), QLatin1Char('&'));
    return stamp + QLatin1Char('_') + tag + QLatin1Char('_') + encoded + QStringLiteral(".zip");
}

} // namespace

TEST(ArchiveName, ComposeAndDecomposeRoundTrip)
{
    // Tokyo is nine hours ahead of UTC with no summer time, so the stamps expected below are the
    // same on whatever machine runs the test.
    platform::ScopedLocalZone zone("Asia/Tokyo");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Base64 turns three bytes into four characters, and a '?' (0x3F) that is the third byte of
    // its group gives the value 63, written '/'. Of three '?' in a row one always falls in that
    // place, so the check for '&' holds however long the temporary path is.
    const QString folder = dir.filePath(QStringLiteral("Bericht 報告 ???"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime when(QDate(2014, 5, 6), QTime(7, 8, 9), platform::LocalZone::zone());

    // A copy, because ComposeArchiveFileName changes the path it is given; `folder` stays as the
    // value to compare with.
    QString source = folder;
    const QString name = ComposeArchiveFileName(source, when, QString::fromUtf16(DataTag));
    EXPECT_EQ(source, folder + QLatin1Char('/')) << "a folder gets its trailing '/'";
    EXPECT_TRUE(name.startsWith(QStringLiteral("20140506070809_data_"))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".zip")));
    EXPECT_FALSE(name.contains(QLatin1Char('/')));
    EXPECT_TRUE(name.contains(QLatin1Char('&'))) << "'?' bytes give a '/' in Base64, written '&'";
    // Base64 has no '_', so the two found are the separators around the tag, whatever the path
    // holds.
    EXPECT_EQ(name.count(QLatin1Char('_')), 2);

    QString decoded;
    QDateTime time;
    QString tag;
    ASSERT_TRUE(DecomposeArchiveFileName(name, decoded, time, tag));
    EXPECT_EQ(decoded, folder + QLatin1Char('/'));
    EXPECT_EQ(time, when);
    EXPECT_EQ(tag, QStringLiteral("data"));

    // A file keeps its path; the time is written in local time.
    QString file = QStringLiteral("/home/user/notes.txt");
    // 15:00 UTC on 2 January is midnight on 3 January in Tokyo, so the stamp must show the next
    // day: 20200103000000.
    const QDateTime utc(QDate(2020, 1, 2), QTime(15, 0, 0), Qt::UTC);
    const QString fileName = ComposeArchiveFileName(file, utc, QStringLiteral("data"));
    EXPECT_EQ(file, QStringLiteral("/home/user/notes.txt"));
    EXPECT_TRUE(fileName.startsWith(QStringLiteral("20200103000000_data_")));
}

// Each case departs from a valid name in one respect, and a refusal must also leave the caller's
// source path as it was.
TEST(ArchiveName, RejectsWhatIsNoArchiveName)
{
    const QByteArray path = "/home/user/Docs/";
    struct Case {
        const char* name;
        QString archive;
    };
    // The NUL case gives its length, 10, because a QByteArray made from a plain C string would end
    // at the NUL. The last case is written out in full, since nameFor would turn its '/' into '&'
    // and the name would no longer test what it should.
    const Case cases[] = {
        {"capital .ZIP", nameFor(path).replace(QStringLiteral(".zip"), QStringLiteral(".ZIP"))},
        {"13 digits", nameFor(path, QStringLiteral("2014050607080"))},
        {"15 digits", nameFor(path, QStringLiteral("201405060708090"))},
        {"month 13", nameFor(path, QStringLiteral("20141306070809"))},
        {"month 0", nameFor(path, QStringLiteral("20140006070809"))},
        {"day 32", nameFor(path, QStringLiteral("20140532070809"))},
        {"hour 24", nameFor(path, QStringLiteral("20140506240809"))},
        {"second 60", nameFor(path, QStringLiteral("20140506070860"))},
        {"year 1969", nameFor(path, QStringLiteral("19691231235959"))},
        {"not digits", nameFor(path, QStringLiteral("2014-5060708x9"))},
        {"empty tag", nameFor(path, QStringLiteral("20140506070809"), QString())},
        {"empty Base64", QStringLiteral("20140506070809_data_.zip")},
        {"no tag at all", QStringLiteral("20140506070809.zip")},
        {"a \"..\" segment", nameFor("/home/user/../etc/")},
        {"a \".\" segment", nameFor("/home/./user/")},
        {"invalid UTF-8", nameFor("/home/\xff\xfe/")},
        {"a NUL", nameFor(QByteArray("/home/a\0b/", 10))},
        {"a '/' in the name", QStringLiteral("20140506070809_data_L2hv/../../bWUv.zip")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value no decoding would give, so any write to it before a refusal shows.
        QString source = QStringLiteral("unchanged");
        QDateTime time;
        QString tag;
        EXPECT_FALSE(DecomposeArchiveFileName(c.archive, source, time, tag));
        EXPECT_EQ(source, QStringLiteral("unchanged"));
    }
    QString source;
    QDateTime time;
    QString tag;
    // The earliest stamp tested as good, one second after the refused 19691231235959, together
    // with a tag of a single character.
    EXPECT_TRUE(DecomposeArchiveFileName(nameFor(path, QStringLiteral("19700101000000"), QStringLiteral("x")), source,
                                         time, tag));
    EXPECT_EQ(tag, QStringLiteral("x"));
    // A day past the month's end runs on, as the time conversion always did.
    ASSERT_TRUE(DecomposeArchiveFileName(nameFor(path, QStringLiteral("20140231000000")), source, time, tag));
    // February 2014 has 28 days, so day 31 is three days past its end and becomes 3 March. Day 32
    // is refused outright, as the table above shows.
    EXPECT_EQ(time.date(), QDate(2014, 3, 3));
}

// The list runs from the top folder down, and its last entry is where the archive goes. A manual
// backup repeats the computer's folder there, so the list has four entries either way; an
// automatic one ends in AutoBackup below it.
TEST(ArchiveName, RemoteFoldersByDeviceType)
{
    struct Case {
        int deviceType;
        QString computer;
        bool automatic;
        QStringList expected;
    };
    // The device type decides only the prefix before Backup/. An empty computer name becomes
    // "UNKNOWN PC", so the path never gets an empty segment.
    const Case cases[] = {
        {CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("PC-1"), false,
         {"/Backup/", "/Backup/Win/", "/Backup/Win/PC-1/", "/Backup/Win/PC-1/"}},
        {CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("PC-1"), true,
         {"/Backup/", "/Backup/Win/", "/Backup/Win/PC-1/", "/Backup/Win/PC-1/AutoBackup/"}},
        {CTvnNode::TVN_DEVICE_TYPE_QMERE_PHONE, QString(), false,
         {"/Local/Backup/", "/Local/Backup/Win/", "/Local/Backup/Win/UNKNOWN PC/", "/Local/Backup/Win/UNKNOWN PC/"}},
        {CTvnNode::TVN_DEVICE_TYPE_QMERE_DESKTOP, QStringLiteral("x"), true,
         {"/Local/Backup/", "/Local/Backup/Win/", "/Local/Backup/Win/x/", "/Local/Backup/Win/x/AutoBackup/"}},
        {CTvnNode::TVN_DEVICE_TYPE_NAS, QStringLiteral("x"), false,
         {"/MyStorage/Backup/", "/MyStorage/Backup/Win/", "/MyStorage/Backup/Win/x/", "/MyStorage/Backup/Win/x/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceType);
        EXPECT_EQ(BackupRemoteFolders(c.deviceType, c.computer, c.automatic), c.expected);
    }
}

TEST(ArchiveName, RestorePlacement)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/Existing"));
    const QString temp = root + "/tmp";
    // The link's target is never made. QFile::exists follows links and would call this path free,
    // yet the name is in use and must count as taken.
    ASSERT_TRUE(QFile::link(root + "/nowhere", root + "/Dangling"));
    struct Case {
        const char* name;
        QString source;
        QString target;
        QString extractFolder;
        QString moveTarget;
        bool taken;
    };
    // When the target ends in the source's own name, the item is extracted straight into the
    // target's parent and nothing is moved. Any other name means extracting into `temp` and moving
    // from there, since the archive holds the item under its old name.
    const Case cases[] = {
        {"to the source", "/home/a/Report/", "/home/a/Report", "/home/a/", "", false},
        {"same name elsewhere", "/home/a/Report/", "/mnt/b/Report/", "/mnt/b/", "", false},
        {"an existing folder of another name: taken", "/home/a/Report/", root + "/Existing", temp,
         root + "/Existing", true},
        {"a link to nowhere: taken", "/home/a/Report/", root + "/Dangling", temp, root + "/Dangling", true},
        {"new name", "/home/a/Report/", "/mnt/Copy/Report2", temp, "/mnt/Copy/Report2", false},
        {"a file, new name", "/home/a/x.txt", "/mnt/y.txt", temp, "/mnt/y.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestorePlacement p = PlaceRestore(c.source, c.target, temp);
        EXPECT_TRUE(p.valid);
        EXPECT_EQ(p.extractFolder, c.extractFolder);
        EXPECT_EQ(p.moveTarget, c.moveTarget);
        EXPECT_EQ(p.taken, c.taken);
        EXPECT_EQ(p.extractedItem.isEmpty(), c.moveTarget.isEmpty());
        // The trailing '/' is cut first because QFileInfo gives an empty file name for a path that
        // ends in one.
        EXPECT_EQ(p.itemName, QFileInfo(c.source.endsWith('/') ? c.source.chopped(1) : c.source).fileName());
    }
    EXPECT_EQ(PlaceRestore("/home/a/Report/", "/mnt/Copy/Report2", temp).extractedItem, temp + "/Report");
    EXPECT_FALSE(PlaceRestore("/home/a/Report/", "relative/Report", temp).valid) << "a restore needs an absolute target";
    EXPECT_FALSE(PlaceRestore("/home/a/Report/", "/", temp).valid);
    EXPECT_FALSE(PlaceRestore("", "/mnt/x", temp).valid);

    // The move of the third case.
    ASSERT_TRUE(QDir().mkpath(temp + "/Report/Sub"));
    QFile inner(temp + "/Report/Sub/a.txt");
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.close();
    // The tree just made under `temp` stands for a finished extraction; root + "/Copy" does not
    // exist yet, so the move also needs its folder made.
    const RestorePlacement move = PlaceRestore("/home/a/Report/", root + "/Copy/Report2", temp);
    {
        // The inner scope ends the holder before the checks below, so they see what its destructor
        // leaves behind.
        HeldTargetFolder into(move);
        ASSERT_TRUE(into.valid()) << "the missing folder is made";
        const platform::FileDescriptor from(::open(QFile::encodeName(temp).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        EXPECT_TRUE(FinishRestore(move, from.get(), into.fd()).moved());
        // Tells the holder that the item arrived, so the folder it made is kept; the loop below
        // leaves this call out and expects the folders to go.
        into.Placed();
    }
    EXPECT_TRUE(QFile::exists(root + "/Copy/Report2/Sub/a.txt")) << "kept with the item placed in it";
    EXPECT_FALSE(QFile::exists(temp + "/Report"));

    // Folders made for a restore that placed nothing go again, while they are the
    // ones made and empty; one another program put something into stays.
    for (const bool filled : {false, true}) {
        SCOPED_TRACE(filled ? "filled meanwhile" : "empty");
        {
            // Two levels are missing here, New and Deeper, so the clean-up has to take away both
            // and not just the innermost.
            const HeldTargetFolder into(PlaceRestore("/home/a/Report/", root + "/New/Deeper/Report2", temp));
            ASSERT_TRUE(into.valid());
            EXPECT_FALSE(into.Taken());
            if (filled) {
                QFile theirs(root + "/New/Deeper/theirs.txt");
                // The file is closed at the end of this block, before `into` is destroyed, so the
                // clean-up meets a finished file in Deeper.
                ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
            }
        }
        EXPECT_EQ(QFile::exists(root + "/New/Deeper/theirs.txt"), filled);
        EXPECT_EQ(QFileInfo::exists(root + "/New"), filled);
        // In the empty pass the folder is already gone; removeRecursively reports success for a
        // missing folder, so the assertion holds in both passes.
        ASSERT_TRUE(QDir(root + "/New").removeRecursively());
    }
}
