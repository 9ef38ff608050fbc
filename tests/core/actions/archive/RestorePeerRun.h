#pragma once

// The restore peer program (tests/support/programs/RestorePeer.cpp) run from the
// backup tests, and the folders it needs.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace archivetest {

// Starts the restore peer: as uid 65534 when the tests run as root, onto a tmpfs of
// its own at `mountPoint` ("-": none). Its HOME lies in `base`; `settings` are
// further "NAME=value" variables.
inline void startRestorePeer(QProcess& process, const QString& base, const QString& remote,
                             const QString& archiveName, const QString& mountPoint, const QString& target,
                             const QStringList& settings = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString peerHome = base + "/home";
    env.insert("HOME", peerHome);
    env.insert("XDG_DATA_HOME", peerHome + "/.local/share");
    env.insert("XDG_CONFIG_HOME", peerHome + "/.config");
    env.insert("XDG_CACHE_HOME", peerHome + "/.cache");
    for (const QString& setting : settings)
        env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("VELMORA_TEST_BIN") + "/RestorePeer", {mountPoint, remote, archiveName, target});
}

// Runs the restore peer to its end. Its lines: "result <n>", then the restored
// tree. With `killAt` ("<file name>[:<n>]") it kills itself as it writes that file
// (the n-th time); with `killAt` "copy:<n>" its move copies as to another file
// system and it kills itself as the copy comes to its n-th item.
inline QStringList runRestorePeer(const QString& base, const QString& remote, const QString& archiveName,
                                  const QString& mountPoint, const QString& target, int& exitCode,
                                  const QString& killAt = QString())
{
    QProcess process;
    const QString copy = QStringLiteral("copy:");
    startRestorePeer(process, base, remote, archiveName, mountPoint, target,
                     killAt.isEmpty()            ? QStringList()
                     : killAt.startsWith(copy) ? QStringList("VELMORA_RESTORE_PEER_COPY_KILL_AT=" + killAt.mid(copy.size()))
                                               : QStringList("VELMORA_RESTORE_PEER_KILL_AT=" + killAt));
    EXPECT_TRUE(process.waitForFinished(60000)) << "the restore program did not end";
    exitCode = process.exitCode();
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (!killAt.isEmpty()) {
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "not killed: " << errors.toStdString();
    } else if (exitCode != 77) {
        EXPECT_EQ(exitCode, 0) << errors.toStdString();
    }
    return QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The first folder at or above `folder` that other users cannot pass through;
// empty when there is none.
inline QString closedToOthers(const QString& folder)
{
    for (QString path = QDir::cleanPath(folder);; path = QFileInfo(path).path()) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            return path;
        if (path == QLatin1String("/"))
            return {};
    }
}

// A folder of the test's own for everything the restore peer uses. As root the
// peer is another user, who must pass through every folder above it: below the
// temporary folder when others can pass through it (a private TMPDIR is 0700),
// else below /tmp or /var/tmp. Null, with `blocked` naming the temporary folder's
// level in the way, when no such place is found.
inline std::unique_ptr<QTemporaryDir> peerBase(QString& blocked)
{
    blocked = ::geteuid() == 0 ? closedToOthers(QDir::tempPath()) : QString();
    if (blocked.isEmpty())
        return std::make_unique<QTemporaryDir>();
    for (const QString& shared : {QStringLiteral("/tmp"), QStringLiteral("/var/tmp")}) {
        if (closedToOthers(shared).isEmpty())
            return std::make_unique<QTemporaryDir>(shared + QStringLiteral("/velmora-peer-XXXXXX"));
    }
    return nullptr;
}

// Everything below `base` (and `base`) becomes uid 65534's, the restore peer's user
// when the tests run as root.
inline void handToThePeer(const QString& base)
{
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::lchown(QFile::encodeName(base).constData(), 65534, 65534), 0);
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), 65534, 65534), 0);
}

} // namespace archivetest
