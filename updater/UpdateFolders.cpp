#include "updater/UpdateFolders.h"

#include "platform/Paths.h"
#include "updater/UpdaterStrings.h"
#include "updater/shared/InstallLayout.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace {

// Why the update may not use the folder `held` (at `path`): another user could
// change it or one on the way, or it could not be held (`unusable`'s text, with
// the system's reason); empty when it may, and the folder is then `out`. A folder
// not there yet is no refusal where `missingIsNone`.
QString Take(platform::HeldFolder& held, const QString& path, int unusable, platform::FileDescriptor& out,
             bool missingIsNone = false)
{
    if (held.exposed)
        return UpdaterStrings::ExposedFolderText(*held.exposed);
    if (!held.held() && !(missingIsNone && held.error == ENOENT))
        return UpdaterStrings::text(unusable).arg(path, QString::fromLocal8Bit(std::strerror(held.error)));
    out = std::move(held.fd);
    return {};
}

platform::HeldFolder HoldInstallRoot(const QString& installRoot)
{
    return platform::HoldFolder(install::InstallRootRequest(QFile::encodeName(QDir::cleanPath(installRoot)).toStdString()));
}

} // namespace

UpdateFolders UpdateFolders::Hold(const QString& tempFolder, const QString& dataFolder, const QString& installRoot)
{
    UpdateFolders folders;
    platform::HeldFolder temp = tempFolder.isEmpty() ? platform::Paths::holdTempFolder()
                                                     : platform::Paths::holdPrivateFolder(tempFolder);
    folders.tempPath = tempFolder.isEmpty() ? platform::Paths::tempPath() : tempFolder;
    folders.tempRefusal = Take(temp, folders.tempPath, UpdaterStrings::IDS_TEMP_FOLDER_UNUSABLE, folders.temp);
    folders.dataPath = dataFolder.isEmpty() ? platform::Paths::dataPath() : dataFolder;
    platform::HeldFolder data = platform::Paths::holdPrivateFolder(folders.dataPath);
    folders.dataRefusal = Take(data, folders.dataPath, UpdaterStrings::IDS_DATA_FOLDER_UNUSABLE, folders.data);
    folders.installPath = installRoot.isEmpty() ? platform::Paths::homeDir() + QLatin1Char('/') +
                                                      QLatin1String(install::kInstallRootBelowHome)
                                                : installRoot;
    platform::HeldFolder installation = HoldInstallRoot(folders.installPath);
    folders.installRefusal =
        Take(installation, folders.installPath, UpdaterStrings::IDS_INSTALL_FOLDER_UNUSABLE, folders.install, true);
    return folders;
}

platform::FileDescriptor UpdateFolders::HoldInstallation(const QString& installRoot)
{
    platform::HeldFolder installation = HoldInstallRoot(installRoot);
    return installation.exposed ? platform::FileDescriptor() : std::move(installation.fd);
}

QString UpdateFolders::Refusal() const
{
    for (const QString* refusal : {&dataRefusal, &tempRefusal, &installRefusal}) {
        if (!refusal->isEmpty())
            return *refusal;
    }
    return {};
}
