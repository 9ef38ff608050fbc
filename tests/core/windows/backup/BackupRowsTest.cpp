// The backup window's decisions: restore names, computers of archives, which
// automatic archives go, newest marks and the order of rows.
#include "core/actions/TvnComnActionBackup.h"
#include "core/windows/FileBackupRows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace FileBackupRows;

namespace {

// Calls the FileBackupRows functions directly with made-up paths and rows, so the choices behind
// the backup window are checked without a window or a service. The restore names and the start
// folder need a real temporary folder, since they depend on what exists; touch() takes a name
// there with an empty file. Pruning and newest marks are answered as indexes into the vector
// passed in, so the order of the entries in those tables is part of the expected result. The
// helper archive() makes the rows for the marks and the sorting.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(BackupRows, RestoreNamesAvoidWhatExists)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    // The text stops at the hour: 10:42:07 gives ".10". Two restores within one hour therefore
    // propose the same name, and the counter in brackets has to separate them.
    const QString time = SaveAsTimeText(QDateTime(QDate(2014, 5, 1), QTime(10, 42, 7)));
    EXPECT_EQ(time, QStringLiteral("2014-05-01.10"));
    EXPECT_EQ(SaveAsFileName(folder, QStringLiteral("notes.txt"), time), QStringLiteral("notes_2014-05-01.10.txt"));
    // Takes the name just proposed, which makes the next proposal count on: first (1), then (2).
    touch(folder + QStringLiteral("notes_2014-05-01.10.txt"));
    EXPECT_EQ(SaveAsFileName(folder, QStringLiteral("notes.txt"), time),
              QStringLiteral("notes_2014-05-01.10(1).txt"));
    touch(folder + QStringLiteral("notes_2014-05-01.10(1).txt"));
    EXPECT_EQ(SaveAsFileName(folder, QStringLiteral("notes.txt"), time),
              QStringLiteral("notes_2014-05-01.10(2).txt"));
    // The time goes before the last dot, so "a.b.c" keeps "a.b" together. A name without a dot
    // gets it at the end.
    EXPECT_EQ(SaveAsFileName(folder, QStringLiteral("a.b.c"), time), QStringLiteral("a.b_2014-05-01.10.c"));
    EXPECT_EQ(SaveAsFileName(folder, QStringLiteral("Makefile"), time), QStringLiteral("Makefile_2014-05-01.10"));
    EXPECT_EQ(SaveAsFolderName(folder, QStringLiteral("Photos"), time), QStringLiteral("Photos_2014-05-01.10"));
    QDir().mkpath(folder + QStringLiteral("Photos_2014-05-01.10"));
    // A folder's counter comes last, as there is no extension to keep behind it.
    EXPECT_EQ(SaveAsFolderName(folder, QStringLiteral("Photos"), time), QStringLiteral("Photos_2014-05-01.10(1)"));

    // The start folder: the location, or its nearest existing parent.
    QDir().mkpath(folder + QStringLiteral("a/b"));
    EXPECT_EQ(SaveAsStartFolder(folder + QStringLiteral("a/b/")), folder + QStringLiteral("a/b/"));
    // Neither "deeper" nor "gone" exists, so the search climbs to "a/". The result keeps its
    // closing slash, and in the last case the climb ends at the root.
    EXPECT_EQ(SaveAsStartFolder(folder + QStringLiteral("a/gone/deeper/")), folder + QStringLiteral("a/"));
    EXPECT_EQ(SaveAsStartFolder(QStringLiteral("/nowhere-at-all/x/")), QStringLiteral("/"));
}

TEST(BackupRows, ComputersAndSourcesOfArchives)
{
    EXPECT_EQ(ComputerOfArchive(QStringLiteral("/Backup/Win/PC-1/AutoBackup/x.zip"), true), QStringLiteral("PC-1"));
    EXPECT_EQ(ComputerOfArchive(QStringLiteral("/Backup/Win/PC 2/x.zip"), false), QStringLiteral("PC 2"));
    // An automatic archive has to lie in AutoBackup below its computer's folder. Without that
    // level no computer is given, rather than the wrong one.
    EXPECT_EQ(ComputerOfArchive(QStringLiteral("/Backup/Win/PC-1/x.zip"), true), QString());
    EXPECT_EQ(ComputerOfArchive(QStringLiteral("x.zip"), false), QString());
    QString location, name;
    // The closing slash marks a folder. It belongs neither to the name nor to the split, so a
    // folder and a file beside it get the same location.
    SplitSource(QStringLiteral("/home/ann/Photos/"), location, name);
    EXPECT_EQ(location, QStringLiteral("/home/ann/"));
    EXPECT_EQ(name, QStringLiteral("Photos"));
    SplitSource(QStringLiteral("/home/ann/notes.txt"), location, name);
    EXPECT_EQ(location, QStringLiteral("/home/ann/"));
    EXPECT_EQ(name, QStringLiteral("notes.txt"));

    QString source = QStringLiteral("/home/ann/Bericht ä/");
    const QString archive = CTvnComnActionBackupCreate::ComposeArchiveFileName(
        source, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), QStringLiteral("data"));
    // Composing a name and reading its source back must fit together. The key drops the folder's
    // closing slash but keeps blanks and the umlaut.
    EXPECT_EQ(ArchiveSourceKey(archive), QStringLiteral("/home/ann/Bericht ä"));
    // Names that were not composed by this program give no source. The last one has the outer
    // shape of an archive name, but its source part is not valid percent-encoding.
    for (const char* foreign : {"notes.txt", "x_data_y.zip", "", "19990101000000_data_%%%.zip"})
        EXPECT_EQ(ArchiveSourceKey(QString::fromLatin1(foreign)), QString()) << foreign;
}

TEST(BackupRows, OlderArchivesGoByKeptVersionsAndNeverForeignFiles)
{
    const std::vector<PruneCandidate> candidates = {
        {"/a", "2026/01/03 01:00:00"}, {"/a", "2026/01/01 01:00:00"}, {"/b", "2026/01/05 01:00:00"},
        {"/b", "2026/01/05 01:00:00"}, {"/a", "2026/01/02 01:00:00"}, {"", "1999/01/01 00:00:00"},
        {"", "1998/01/01 00:00:00"},
    };
    // Of source /a the dates are 3, 1 and 2 January at indexes 0, 1 and 4, so keeping one removes
    // 1 and 4, and keeping two removes 1. The two /b archives share the newest date and both stay.
    // Entries without a source are left out although they are the oldest.
    EXPECT_EQ(SelectOlderArchives(candidates, 1), (std::vector<size_t>{1, 4}));
    EXPECT_EQ(SelectOlderArchives(candidates, 2), (std::vector<size_t>{1}));
    EXPECT_EQ(SelectOlderArchives(candidates, 3), (std::vector<size_t>{}));
    // Zero kept versions counts as one, so a missing number cannot remove a source's newest
    // archive.
    EXPECT_EQ(SelectOlderArchives(candidates, 0), SelectOlderArchives(candidates, 1));
}

// Dates are fixed-width text with the year first, so comparing them as text gives their order in
// time.
Row archive(const char* location, const char* name, const char* date, bool automatic = false, quint64 size = 0)
{
    Row row;
    row.archive = true;
    row.location = QString::fromUtf8(location);
    row.name = QString::fromUtf8(name);
    row.date = QString::fromLatin1(date);
    row.automatic = automatic;
    row.size = size;
    row.status = QStringLiteral("%s Normal end");
    return row;
}

TEST(BackupRows, TheNewestArchiveOfEachSourceIsMarked)
{
    // Location and name together make the source. For /h/a the newest date stands at indexes 1 and
    // 3 and index 3 wins; /h/b gives 2 and /other/a gives 4.
    std::vector<Row> rows = {
        archive("/h/", "a", "2026/01/01 00:00:00"),
        archive("/h/", "a", "2026/01/03 00:00:00", true),
        archive("/h/", "b", "2026/01/02 00:00:00"),
        archive("/h/", "a", "2026/01/03 00:00:00"),
        archive("/other/", "a", "2026/01/01 00:00:00"),
    };
    // Later than the others but not an archive: it must neither be marked itself nor take the mark
    // from index 3.
    Row pending = archive("/h/", "a", "2027/01/01 00:00:00");
    pending.archive = false;
    rows.push_back(pending);
    // Among equal newest dates the one nearest the end.
    EXPECT_EQ(NewestArchives(rows), (std::vector<size_t>{2, 3, 4}));
}

TEST(BackupRows, ColumnsOrderRowsBothWays)
{
    const Row small = archive("/b/", "beta", "2026/01/02 00:00:00", false, 10);
    const Row big = archive("/a/", "Alpha", "2026/01/01 00:00:00", true, 5ULL << 30);
    // Differs from `big` in the case of its name, in date and in size, so a column that ignores
    // all three has to call the two equal.
    const Row bigger = archive("/a/", "alpha", "2026/01/03 00:00:00", true, 6ULL << 30);
    struct Case {
        int column;
        bool ascending;
        const Row& first;
        const Row& second;
    };
    // Columns are given by number. In column 5, for example, the sizes are 10 bytes, 5 GiB and 6
    // GiB, so ascending puts small before big and big before bigger.
    const Case cases[] = {
        {0, true, big, small},   {0, false, small, big},   {1, true, small, big},  {1, false, big, small},
        {4, true, big, small},   {4, false, small, big},   {5, true, small, big},  {5, false, bigger, big},
        {5, true, big, bigger},  {3, true, big, bigger},   {3, false, bigger, big},
    };
    for (const Case& c : cases) {
        EXPECT_LT(CompareRows(c.first, c.second, c.column, c.ascending, false), 0) << c.column << c.ascending;
        // Swapping the two rows must flip the sign; a comparison that does not do so cannot be
        // used for sorting.
        EXPECT_GT(CompareRows(c.second, c.first, c.column, c.ascending, false), 0) << c.column << c.ascending;
    }
    // Descending by name only: equal names (ignoring case) compare equal.
    EXPECT_EQ(CompareRows(big, bigger, 0, false, false), 0);
    // Newest marks first when the History column is sorted descending.
    Row marked = small;
    // The copy differs from `small` by its mark alone. In column 2 the mark puts it first when
    // descending and last when ascending.
    marked.newest = true;
    EXPECT_LT(CompareRows(marked, big, 2, false, true), 0);
    EXPECT_GT(CompareRows(marked, big, 2, true, false), 0);
    // A column number that is not in the table compares as equal, so it gives no order.
    EXPECT_EQ(CompareRows(big, small, 9, true, false), 0);
}

} // namespace
