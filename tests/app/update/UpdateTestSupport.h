#pragma once

#include "app/application/FWUpdater.h"
#include "support/FakeServer.h"
#include "support/FakeUpdateServer.h"
#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"
#include "updater/shared/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>

namespace updatetest {

// A sandbox of the updater's three folders, the fake update server and the local
// profile beside the "program".
struct UpdateSandbox {
    QTemporaryDir root;
    QString programDir = root.filePath(QStringLiteral("program"));
    QString tempDir = root.filePath(QStringLiteral("tmp"));
    QString dataDir = root.filePath(QStringLiteral("data"));
    testsupport::FakeServer server;
    testsupport::FakeUpdateServer update{server};

    UpdateSandbox()
    {
        QDir().mkpath(programDir);
        QDir().mkpath(tempDir);
        QDir().mkpath(dataDir);
    }

    std::unique_ptr<CFWUpdater> makeUpdater() const
    {
        auto updater = std::make_unique<CFWUpdater>();
        updater->SetProgramFolder(programDir);
        updater->SetTempFolder(tempDir);
        updater->SetDataFolder(dataDir);
        updater->SetPublicKey(update.publicKeyBase64());
        return updater;
    }

    void writeLocalProfile(const QString& version, const QString& versionUrl) const
    {
        QFile file(QDir(programDir).filePath(CFWUpdater::LocalProfileName()));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write("[VersionInfo]\nCurrentVersion=" + version.toUtf8() + "\n[UpdateServerInfo]\nVersionUrl=" +
                   versionUrl.toUtf8() + "\n");
    }

    // A release on the server: profile at /NewVelmoraVersion.ini naming the
    // installer (a package of the release `packageVersion`, the offered one when
    // empty) and the updater when given, and the local profile pointing there.
    void offerRelease(const QString& localVersion, const QString& serverVersion, bool withUpdater = true,
                      testsupport::FakeUpdateServer::Signature installerSig = testsupport::FakeUpdateServer::Signature::Valid,
                      testsupport::FakeUpdateServer::Signature updaterSig = testsupport::FakeUpdateServer::Signature::Valid,
                      const QString& confirm = {}, const QString& packageVersion = {})
    {
        update.addProgram("/release/VelmoraInstaller",
                          testsupport::releasePackage(packageVersion.isEmpty() ? serverVersion : packageVersion, 50000),
                          installerSig);
        if (withUpdater)
            update.addProgram("/release/VelmoraUpdater", QByteArray(30000, 'U'), updaterSig);
        offerProfile(update.url(QStringLiteral("/release/VelmoraInstaller")),
                     withUpdater ? update.url(QStringLiteral("/release/VelmoraUpdater")) : QString(), localVersion,
                     serverVersion, confirm);
    }

    // The server's profile at /NewVelmoraVersion.ini naming these addresses, and
    // the local profile pointing there.
    void offerProfile(const QString& installerUrl, const QString& updaterUrl, const QString& localVersion = QStringLiteral("1.0"),
                      const QString& serverVersion = QStringLiteral("2.0"), const QString& confirm = {})
    {
        update.addFile("/NewVelmoraVersion.ini", testsupport::FakeUpdateServer::profileText(serverVersion, installerUrl,
                                                                                            updaterUrl, confirm));
        writeLocalProfile(localVersion, update.url(QStringLiteral("/NewVelmoraVersion.ini")));
    }

    QStringList tempFiles() const { return QDir(tempDir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }
};

// The id of a process that has ended (0 when none could run).
inline qint64 goneProcessId()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    if (!ended.waitForStarted(60000))
        return 0;
    const qint64 pid = ended.processId();
    return ended.waitForFinished(60000) ? pid : 0;
}

// The update record in `dataDir`, written and held by another process, as an
// updater holds it while it runs its installer; held until the scope ends.
class HeldUpdateRecord {
public:
    explicit HeldUpdateRecord(const QString& dataDir)
        : path(dataDir + QLatin1Char('/') + QLatin1String(install::kUpdateRecord)), m_holder(hold(path, text))
    {
        EXPECT_GT(m_holder.pid(), 0);
    }

    const QByteArray text = "[Update]\nRelease=2.0\nPackage=the running update's package\n";
    const QString path;

private:
    static pid_t hold(const QString& path, const QByteArray& text)
    {
        if (!testsupport::writeFile(path, text))
            return -1;
        const QByteArray native = QFile::encodeName(path);
        return testsupport::forkHolder([native] {
            const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        });
    }

    const testsupport::KilledAtEnd m_holder;
};

} // namespace updatetest
