/*
 * Produces update packages for tests by two routes: a signed one, by running the project's package
 * script over a tree on disk, and an unsigned one returned as bytes, by running tar over a
 * temporary tree. A tree from writeMinimalTree can feed the script, and cutPackage derives a
 * truncated but validly signed package from a finished one. Failures come back as false or empty
 * bytes, and files written before a failing step are not rolled back, except in the temporary
 * tree.
 */
#include "UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace testsupport {

QByteArray readFileOrEmpty(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned fileMode(const QString& path)
{
    struct stat info {};
    // The mask drops the file type and keeps setuid, setgid and sticky: 0100755 gives 0755. A
    // failed lstat also gives 0, the same as a file with no permissions.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool writeExecutable(const QString& path, const QByteArray& content)
{
    // The bits add up to 0755 and are set explicitly, so the umask does not alter them.
    return writeFile(path, content) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther);
}

bool makeUpdatePackage(const QString& tree, const TestSigningKey& key, const QString& package, QString* output)
{
    const QString keyPath = package + QStringLiteral(".key.pem");
    if (!writeFile(keyPath, key.privateKeyPem()))
        return false;
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Test trees are made to be thrown away: speed over size.
    environment.insert(QStringLiteral("VELMORA_PACKAGE_GZIP_LEVEL"), QStringLiteral("1"));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral(VELMORA_SOURCE_DIR "/scripts/package.sh"), {tree, keyPath, package});
    const bool finished = script.waitForFinished(300000);
    // The private key lies on disk only for the script's run and goes whether or not it succeeded.
    QFile::remove(keyPath);
    if (output)
        *output = QString::fromLocal8Bit(script.readAll());
    // An exit code means something only after a normal exit, so a crash or time-out is ruled out
    // first.
    return finished && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

bool writeMinimalTree(const QString& tree, const QByteArray& installerScript, const QString& version)
{
    return writeFile(tree + QStringLiteral("/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=" + version.toUtf8() + "\n") &&
           writeExecutable(tree + QStringLiteral("/VelmoraInstaller"), installerScript) &&
           writeExecutable(tree + QStringLiteral("/setupX64"), "#!/bin/sh\nexit 0\n") &&
           writeExecutable(tree + QStringLiteral("/Velmora"), "#!/bin/sh\nexit 0\n") &&
           writeExecutable(tree + QStringLiteral("/VelmoraUpdater"), "#!/bin/sh\nexit 0\n");
}

bool cutPackage(const QString& package, const TestSigningKey& key, const QString& cut)
{
    const QByteArray whole = readFileOrEmpty(package);
    // Rounds down: 5 bytes leave 2. A missing, empty or one-byte package leaves none, which is
    // reported as failure.
    const QByteArray half = whole.left(whole.size() / 2);
    return !half.isEmpty() && writeFile(cut, half) && writeFile(cut + QStringLiteral(".sig"), key.sign(half));
}

QByteArray releasePackage(const QString& version, qsizetype fillerSize)
{
    QTemporaryDir folder;
    QByteArray filler(fillerSize, Qt::Uninitialized);
    for (char& byte : filler)
        byte = char(QRandomGenerator::global()->bounded(256));
    if (!writeFile(folder.filePath(QStringLiteral("tree/VelmoraVersion.ini")),
                   "[VersionInfo]\nCurrentVersion=" + version.toUtf8() + "\n") ||
        !writeFile(folder.filePath(QStringLiteral("tree/filler")), filler))
        return {};
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("--format=ustar"), QStringLiteral("-czf"),
                                      folder.filePath(QStringLiteral("package.tar.gz")), QStringLiteral("-C"),
                                      folder.filePath(QStringLiteral("tree")), QStringLiteral(".")});
    if (!tar.waitForFinished(60000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return {};
    // Read before `folder` goes out of scope, which deletes the archive.
    return readFileOrEmpty(folder.filePath(QStringLiteral("package.tar.gz")));
}

} // namespace testsupport
