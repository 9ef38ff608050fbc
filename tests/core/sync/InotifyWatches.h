#pragma once

// What the inotify instances of this process watch, for tests that wait until a
// root monitor watches its folders.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QString>

#include <filesystem>

namespace synctest {

// The fdinfo of each of this process's open inotify instances: one "inotify wd:"
// line per watch.
inline QList<QByteArray> inotifyInstances()
{
    QList<QByteArray> instances;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(fd.path(), error).string() != "anon_inode:inotify")
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + QString::fromStdString(fd.path().filename().string()));
        instances.append(info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray());
    }
    return instances;
}

inline int inotifyWatches()
{
    int count = 0;
    for (const QByteArray& info : inotifyInstances())
        count += int(info.count("inotify wd:"));
    return count;
}

// `folder` and the folders below it.
inline int foldersIn(const QString& folder)
{
    int count = 1;
    for (QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

} // namespace synctest
