#pragma once

// Local file helpers of the backup tests.
#include "core/actions/TvnBackupArchive.h"
#include "core/actions/XZip.h"
#include "support/TestHelpers.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <unzip.h>
#include <zip.h>

#include <climits>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace archivetest {

// Why a backup of `path` (a file, or a folder with its '/') cannot be made here,
// empty when it can: an archive is named after what it holds (the path in
// Base64), and below a deep temporary folder that name passes the 255 bytes a file
// name may have.
inline std::string tooDeepForAnArchiveName(const QString& path)
{
    QString named = path;
    const QString name = TvnBackupArchive::ComposeArchiveFileName(named, QDateTime::currentDateTime(), QStringLiteral("data"));
    if (QFile::encodeName(name).size() <= NAME_MAX)
        return {};
    return "the archive of \"" + path.toStdString() + "\" would be named beyond 255 bytes: the temporary folder is too deep";
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Every item below `root`: relative path -> content ("<dir>" for folders, "<link>"
// for links, "<missing>" for what cannot be read).
inline std::map<QString, QByteArray> treeOf(const QString& root)
{
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        tree[QDir(root).relativeFilePath(path)] =
            info.isSymLink() ? QByteArray("<link>") : info.isDir() ? QByteArray("<dir>") : testsupport::readFile(path);
    }
    return tree;
}

// An archive written entry by entry, as a hostile or foreign tool might.
struct RawEntry {
    QByteArray name;
    QByteArray content;
    uLong unixMode = 0; // 0: no Unix attributes recorded
    // The size the entry declares instead of its content's (its CRC is that of the
    // content's first bytes up to that size).
    std::optional<quint64> declaredSize = std::nullopt;
    // With a declared size: the CRC stored does not match the bytes.
    bool wrongCrc = false;
};

// `content` deflated without header, as an entry stores it.
inline QByteArray rawDeflate(const QByteArray& content)
{
    z_stream stream {};
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(content.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.constData()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}
inline void writeRawArchive(const QString& path, const std::vector<RawEntry>& entries)
{
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(archive, nullptr);
    for (const RawEntry& e : entries) {
        zip_fileinfo info {};
        info.tmz_date.tm_year = 2020;
        info.tmz_date.tm_mday = 1;
        info.external_fa = e.unixMode << 16;
        const bool raw = e.declaredSize.has_value();
        ASSERT_EQ(zipOpenNewFileInZip4_64(archive, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                          Z_DEFAULT_STRATEGY, nullptr, 0, e.unixMode ? (3u << 8) | 20u : 20u, 0,
                                          raw ? 1 : 0),
                  ZIP_OK);
        const QByteArray stored = raw ? rawDeflate(e.content) : e.content;
        if (!stored.isEmpty())
            zipWriteInFileInZip(archive, stored.constData(), static_cast<unsigned>(stored.size()));
        if (raw) {
            const QByteArray counted =
                e.content.left(static_cast<qsizetype>(std::min<quint64>(*e.declaredSize, quint64(e.content.size()))));
            const uLong crc =
                crc32(0, reinterpret_cast<const Bytef*>(counted.constData()), static_cast<uInt>(counted.size()));
            zipCloseFileInZipRaw64(archive, *e.declaredSize, e.wrongCrc ? crc ^ 1 : crc);
        } else {
            zipCloseFileInZip(archive);
        }
    }
    ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

// An entry of an archive built byte by byte, stored without compression. With
// `headerAt` its central record names that offset and no local header of its own
// is written (it points into another entry's bytes). With `runOn` its sizes and
// CRC also count that many of the bytes that follow its data (the central
// directory's first records for the last entry, which must not hold its own).
struct StoredEntry {
    QByteArray name;
    QByteArray data;
    std::optional<quint32> headerAt = std::nullopt;
    quint32 runOn = 0;
};

inline QByteArray le16(quint16 v)
{
    const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
    return QByteArray(bytes, 2);
}
inline QByteArray le32(quint32 v)
{
    return le16(quint16(v & 0xFFFF)) + le16(quint16(v >> 16));
}
inline quint32 crcOf(const QByteArray& data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}
// A stored entry's local header, with the sizes and CRC of `counted`, and `data`.
inline QByteArray localRecord(const QByteArray& name, const QByteArray& data, const QByteArray& counted)
{
    return le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crcOf(counted))
           + le32(quint32(counted.size())) + le32(quint32(counted.size())) + le16(quint16(name.size())) + le16(0)
           + name + data;
}
inline QByteArray localRecord(const QByteArray& name, const QByteArray& data)
{
    return localRecord(name, data, data);
}
inline QByteArray storedArchive(const std::vector<StoredEntry>& entries)
{
    // The bytes an entry counts past its data are known once the archive is laid
    // out: a second pass writes them into its sizes and CRC.
    std::vector<QByteArray> counted;
    for (const StoredEntry& e : entries)
        counted.push_back(e.data);
    QByteArray whole;
    for (int pass = 0; pass < 2; ++pass) {
        QByteArray bytes;
        QByteArray directory;
        std::vector<qsizetype> dataEnds;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const StoredEntry& e = entries[i];
            const quint32 offset = e.headerAt.value_or(quint32(bytes.size()));
            if (!e.headerAt)
                bytes += localRecord(e.name, e.data, counted[i]);
            dataEnds.push_back(bytes.size());
            directory += le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21)
                         + le32(crcOf(counted[i])) + le32(quint32(counted[i].size()))
                         + le32(quint32(counted[i].size())) + le16(quint16(e.name.size())) + le16(0) + le16(0)
                         + le16(0) + le16(0) + le32(0) + le32(offset) + e.name;
        }
        const quint16 count = quint16(entries.size());
        whole = bytes + directory + le32(0x06054b50) + le16(0) + le16(0) + le16(count) + le16(count)
                + le32(quint32(directory.size())) + le32(quint32(bytes.size())) + le16(0);
        for (std::size_t i = 0; i < entries.size(); ++i)
            counted[i] = entries[i].data + whole.mid(dataEnds[i], entries[i].runOn);
    }
    return whole;
}

// Replaces what the room check reads, for one scope.
struct ScopedRoom {
    explicit ScopedRoom(std::function<CXZip::Room(const platform::ItemId&)> query)
    {
        CXZip::SetRoomQueryForTesting(std::move(query));
    }
    ~ScopedRoom() { CXZip::SetRoomQueryForTesting({}); }
};

// Fails the extraction's writes as `hook` says (an error number, 0 for none), for one scope.
struct ScopedBeforeWrite {
    explicit ScopedBeforeWrite(std::function<int(const QString&)> hook)
    {
        CXZip::SetBeforeWriteForTesting(std::move(hook));
    }
    ~ScopedBeforeWrite() { CXZip::SetBeforeWriteForTesting({}); }
};

// The permission bits of `path` (a link taken as itself); -1 when it is not there.
inline int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// One thread for the pools of backups and restores, for one scope: each file is
// done before the next begins, in the archive's order (what a test that acts at one
// file on what an earlier one did needs).
struct ScopedOneWorkThread {
    ScopedOneWorkThread() { CXZip::SetWorkThreadsForTesting(1); }
    ~ScopedOneWorkThread() { CXZip::SetWorkThreadsForTesting(0); }
};

// Runs `hook` with each extracted file's path before its partial is made, for one scope.
struct ScopedBeforeCreate {
    explicit ScopedBeforeCreate(std::function<void(const QString&)> hook)
    {
        CXZip::SetBeforeCreateForTesting(std::move(hook));
    }
    ~ScopedBeforeCreate() { CXZip::SetBeforeCreateForTesting({}); }
};

} // namespace archivetest
