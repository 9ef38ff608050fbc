/*
 * Gives tests the cleaned home path from HOME and whole-file write and read helpers. A failed or
 * short write returns false, while a file that cannot be opened reads as empty bytes, just like an
 * empty file.
 */
#pragma once

#include "support/TestHelpers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <optional>

namespace systemtest {

inline QString home()
{
    return QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HOME")));
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    // Opening a file for writing does not create missing directories, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using ScopedEnv = testsupport::ScopedEnvVar;

} // namespace systemtest
