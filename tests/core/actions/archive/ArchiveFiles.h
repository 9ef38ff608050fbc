#pragma once

// Local file helpers of the backup tests.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <unzip.h>
#include <zip.h>

#include <map>
#include <vector>

namespace archivetest {

inline void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// Relative path -> content ("<dir>" for folders) of everything below `root`.
inline std::map<QString, QByteArray> treeOf(const QString& root)
{
    std::map<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        tree[QDir(root).relativeFilePath(path)] =
            QFileInfo(path).isDir() ? QByteArray("<dir>") : (file.open(QIODevice::ReadOnly) ? file.readAll() : "?");
    }
    return tree;
}

// An archive written entry by entry, as a hostile or foreign tool might.
struct RawEntry {
    QByteArray name;
    QByteArray content;
    uLong unixMode = 0; // 0: no Unix attributes recorded
};
inline void writeRawArchive(const QString& path, const std::vector<RawEntry>& entries)
{
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    ASSERT_NE(archive, nullptr);
    for (const RawEntry& e : entries) {
        zip_fileinfo info {};
        info.tmz_date.tm_year = 2020;
        info.tmz_date.tm_mday = 1;
        info.external_fa = e.unixMode << 16;
        ASSERT_EQ(zipOpenNewFileInZip4_64(archive, e.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                          Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                          Z_DEFAULT_STRATEGY, nullptr, 0, e.unixMode ? (3u << 8) | 20u : 20u, 0, 0),
                  ZIP_OK);
        if (!e.content.isEmpty())
            zipWriteInFileInZip(archive, e.content.constData(), static_cast<unsigned>(e.content.size()));
        zipCloseFileInZip(archive);
    }
    ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
}

} // namespace archivetest
