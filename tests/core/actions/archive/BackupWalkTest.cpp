// The backup's walk of a folder tree: the archive an unchanged tree gives, and
// names that turn into links between the listing and the open.
#include "ArchiveFiles.h"
#include "core/actions/XZip.h"
#include "platform/Clock.h"
#include "support/SessionLog.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

using archivetest::writeFile;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Calls `visit` with each entry of the archive in archive order, its name and
// record; nothing when there is no archive.
void forEachEntry(const QString& archivePath,
                  const std::function<void(unzFile, const char* name, const unz_file_info64&)>& visit)
{
    unzFile archive = unzOpen64(native(archivePath).constData());
    if (!archive)
        return;
    for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
        unz_file_info64 info {};
        char name[1024] = {};
        unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        visit(archive, name, info);
    }
    unzClose(archive);
}

// Every entry's central-directory record as one line, in archive order: what an
// unchanged backup's CRC depends on besides the compressed bytes.
std::vector<std::string> recordsOf(const QString& archivePath)
{
    std::vector<std::string> records;
    forEachEntry(archivePath, [&](unzFile, const char* name, const unz_file_info64& info) {
        records.push_back(QStringLiteral("%1 made=%2 need=%3 flag=%4 method=%5 dos=%6 crc=%7 size=%8 attr=%9 in=%10")
                              .arg(QString::fromUtf8(name))
                              .arg(info.version, 0, 16)
                              .arg(info.version_needed, 0, 16)
                              .arg(info.flag, 0, 16)
                              .arg(info.compression_method)
                              .arg(info.dosDate, 8, 16, QLatin1Char('0'))
                              .arg(info.crc, 8, 16, QLatin1Char('0'))
                              .arg(info.uncompressed_size)
                              .arg(info.external_fa, 8, 16, QLatin1Char('0'))
                              .arg(info.internal_fa)
                              .toStdString());
    });
    return records;
}

// Entry name -> content.
std::map<std::string, std::string> contentsOf(const QString& archivePath)
{
    std::map<std::string, std::string> contents;
    forEachEntry(archivePath, [&](unzFile archive, const char* name, const unz_file_info64&) {
        std::string content;
        if (unzOpenCurrentFile(archive) == UNZ_OK) {
            char buffer[4096];
            for (int got; (got = unzReadCurrentFile(archive, buffer, sizeof buffer)) > 0;)
                content.append(buffer, size_t(got));
            unzCloseCurrentFile(archive);
        }
        contents[name] = content;
    });
    return contents;
}

void setModeAndTime(const QString& path, mode_t mode, qint64 seconds)
{
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0) << path.toStdString();
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, 0), 0) << path.toStdString();
}

class BackupWalkTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

    QTemporaryDir m_dir;
};

} // namespace

// An unchanged backup is recognised by its archive's CRC, so a tree gives the
// archive it always gave: these records (names, order, modes, times, contents) were
// taken from the archive an earlier version wrote of this tree, whose bytes the
// archive still matches.
TEST_F(BackupWalkTest, AnUnchangedTreeGivesTheArchiveItAlwaysGave)
{
    const platform::ScopedLocalZone zone("Asia/Tokyo");
    const QString source = path("src/Bericht ä");
    const qint64 t = 1714979290; // 2024-05-06 07:08:10 UTC
    writeFile(source + "/a.txt", "alpha");
    writeFile(source + "/.hidden", "h");
    writeFile(source + "/空.bin", "");
    writeFile(source + "/Sub/b.bin", QByteArray(70000, 'b') + "end");
    writeFile(source + "/Sub/Deeper/c.txt", "gamma");
    writeFile(source + "/Only read.txt", "read");
    ASSERT_TRUE(QDir().mkpath(source + "/Empty"));
    setModeAndTime(source + "/a.txt", 0644, t);
    setModeAndTime(source + "/.hidden", 0600, t + 2);
    setModeAndTime(source + "/空.bin", 0640, t + 4);
    setModeAndTime(source + "/Sub/b.bin", 0755, t + 6);
    setModeAndTime(source + "/Sub/Deeper/c.txt", 0664, t + 8);
    setModeAndTime(source + "/Only read.txt", 0444, t + 10);
    setModeAndTime(source + "/Sub/Deeper", 0700, t + 12);
    setModeAndTime(source + "/Sub", 0750, t + 14);
    setModeAndTime(source + "/Empty", 0711, t + 16);
    setModeAndTime(source, 0755, t + 18);

    ASSERT_EQ(CXZip::Zip(source + "/", path("out.zip")), 0);
    const std::vector<std::string> expected{
        "Bericht ä/ made=314 need=14 flag=800 method=8 dos=58a6810e crc=00000000 size=0 attr=41ed0010 in=0",
        "Bericht ä//.hidden made=314 need=14 flag=800 method=8 dos=58a68106 crc=916b06e7 size=1 attr=81800000 in=1",
        "Bericht ä//Empty/ made=314 need=14 flag=800 method=8 dos=58a6810d crc=00000000 size=0 attr=41c90010 in=0",
        "Bericht ä//Only read.txt made=314 need=14 flag=800 method=8 dos=58a6810a crc=98574167 size=4 attr=81240000 in=1",
        "Bericht ä//Sub/ made=314 need=14 flag=800 method=8 dos=58a6810c crc=00000000 size=0 attr=41e80010 in=0",
        "Bericht ä//Sub/Deeper/ made=314 need=14 flag=800 method=8 dos=58a6810b crc=00000000 size=0 attr=41c00010 in=0",
        "Bericht ä//Sub/Deeper/c.txt made=314 need=14 flag=800 method=8 dos=58a68109 crc=c443d071 size=5 attr=81b40000 in=1",
        "Bericht ä//Sub/b.bin made=314 need=14 flag=800 method=8 dos=58a68108 crc=0468f2a9 size=70003 attr=81ed0000 in=1",
        "Bericht ä//a.txt made=314 need=14 flag=800 method=8 dos=58a68105 crc=d0e0396a size=5 attr=81a40000 in=1",
        "Bericht ä//空.bin made=314 need=14 flag=800 method=8 dos=58a68107 crc=00000000 size=0 attr=81a00000 in=0",
    };
    EXPECT_EQ(recordsOf(path("out.zip")), expected);
}

// A name that turns into a link between the walk's listing and its open is never
// read through: a folder or file swapped for a link to an outside folder holding a
// key is refused and logged, and a file whose folder was swapped is read from the
// folder that was listed.
TEST_F(BackupWalkTest, ANameSwappedForALinkDuringTheWalkIsNotFollowed)
{
    struct Case {
        const char* openedAt; // the item about to be opened when the swap happens
        const char* swapped;  // what becomes a link
        const char* linkTo;
        int code;
        std::map<std::string, std::string> stored;
        const char* logged; // the refusal, "" when nothing is refused
    };
    const Case cases[] = {
        {"Docs/Sub", "Docs/Sub", "outside/keys", 0,
         {{"Docs/", ""}, {"Docs//a.txt", "alpha"}, {"Docs//z.txt", "zulu"}}, "Docs/Sub\" became a link"},
        {"Docs/Sub/b.txt", "Docs/Sub", "outside/keys", 0,
         {{"Docs/", ""}, {"Docs//Sub/", ""}, {"Docs//Sub/b.txt", "beta"}, {"Docs//a.txt", "alpha"},
          {"Docs//z.txt", "zulu"}},
         ""},
        {"Docs/a.txt", "Docs/a.txt", "outside/keys/b.txt", 0,
         {{"Docs/", ""}, {"Docs//Sub/", ""}, {"Docs//Sub/b.txt", "beta"}, {"Docs//z.txt", "zulu"}},
         "Docs/a.txt\" became a link"},
        {"Docs", "Docs", "outside/keys", -1, {}, "Docs\" became a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.openedAt);
        QTemporaryDir dir;
        const auto at = [&](const QString& relative) { return dir.path() + QLatin1Char('/') + relative; };
        writeFile(at("outside/keys/b.txt"), "SECRET KEY");
        writeFile(at("outside/keys/id_ed25519"), "SECRET KEY");
        writeFile(at("src/Docs/a.txt"), "alpha");
        writeFile(at("src/Docs/z.txt"), "zulu");
        writeFile(at("src/Docs/Sub/b.txt"), "beta");
        const QString swapped = at(QStringLiteral("src/") + c.swapped);
        bool swappedOnce = false;
        CXZip::SetBeforeOpenForTesting([&](const QString& opened) {
            if (swappedOnce || QDir::cleanPath(opened) != at(QStringLiteral("src/") + c.openedAt))
                return;
            swappedOnce = true;
            ASSERT_TRUE(QFile::rename(swapped, swapped + QStringLiteral(".moved")));
            ASSERT_TRUE(QFile::link(at(c.linkTo), swapped));
        });
        testsupport::ScopedSessionLog log(QStringLiteral("BackupWalkLog"));
        const int code = CXZip::Zip(at("src/Docs/"), at("out.zip"));
        CXZip::SetBeforeOpenForTesting({});
        EXPECT_TRUE(swappedOnce);
        EXPECT_EQ(code, c.code);
        const std::map<std::string, std::string> stored = contentsOf(at("out.zip"));
        for (const auto& [name, content] : stored)
            EXPECT_TRUE(content.find("SECRET") == std::string::npos && name.find("id_ed25519") == std::string::npos)
                << name;
        if (c.code == 0) {
            EXPECT_EQ(stored, c.stored);
        }
        if (*c.logged) {
            EXPECT_TRUE(log.text().contains(QString::fromUtf8(c.logged))) << log.text().toStdString();
        }
    }
}
