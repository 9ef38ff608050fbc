#include "app/application/FWUpdater.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/shared/ReleaseSignature.h"
#include "core/foundation/shared/WHXClient.h"
#include "core/transfer/PartialFile.h"
#include "core/transfer/TvnFileTransferInterface.h"
#include "platform/Clock.h"
#include "platform/FolderWalk.h"
#include "platform/HttpRequest.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Settings.h"
#include "updater/FolderCopy.h"
#include "updater/PackageArchive.h"
#include "updater/UpdaterStrings.h"
#include "updater/shared/TreeCopy.h"
#include "platform/FileDescriptor.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/ReleaseVersion.h"
#include "updater/shared/SetupLeftovers.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <vector>

using std::chrono::milliseconds;

const QString CFWUpdater::kUserAgent = QStringLiteral("Velmora@Windows Updater");

namespace {

constexpr milliseconds kTimeout{60000};
// More than a signature is no signature; a little room shows the excess.
constexpr qint64 kSignatureLimit = 4 * ReleaseSignature::kSignatureSize;

void LogError(const QString& text)
{
    CFWLog::Log(CFWLog::ERROR, text);
}

void LogInfo(const QString& text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

QString ProductFileStem()
{
    return QString::fromLatin1(platform::Paths::ProductName).replace(QLatin1Char(' '), QLatin1Char('_'));
}

QString WithSlash(QString folder)
{
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// A downloaded package or program and its signature, which are not to be left
// lying about for anyone to start: removed through the held folder `folder` they
// were downloaded into, by name (a link there removed as itself), when `path` lies
// in that very folder; what lies elsewhere is the user's, whatever its name.
void RemoveWithSignature(int folder, const QString& path)
{
    const QByteArray name = NameInHeldFolder(folder, path);
    if (name.isEmpty())
        return;
    for (const QByteArray& each : {name, QByteArray(name + ReleaseSignature::kSuffix)}) {
        if (::unlinkat(folder, each.constData(), 0) != 0 && errno != ENOENT)
            LogError(QStringLiteral("CFWUpdater: cannot remove \"%1\": %2")
                         .arg(QFileInfo(path).absolutePath() + QLatin1Char('/') + QFile::decodeName(each),
                              QString::fromLocal8Bit(std::strerror(errno))));
    }
}

// The download at `path`, removed as the entry of its name in the temporary folder
// held at `folder` (a link there removed as itself).
void RemoveDownload(int folder, const QString& path)
{
    if (::unlinkat(folder, QFile::encodeName(QFileInfo(path).fileName()).constData(), 0) != 0 && errno != ENOENT)
        LogError(QStringLiteral("CFWUpdater: cannot remove \"%1\": %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// The regular file `name` of the folder held at `folder`, opened for reading
// (never through a link, never waiting on a pipe); invalid, with errno, otherwise.
platform::FileDescriptor OpenIn(int folder, const QString& name)
{
    platform::FileDescriptor file(
        ::openat(folder, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.valid() && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        file = platform::FileDescriptor();
        errno = EINVAL;
    }
    return file;
}

// True once the download was to stop: `cancel` set (the dialog's Abort), its
// thread's stop asked for, or the process ending (a termination signal included).
// A download ended so is a stop, not a failure.
bool StopAsked(const std::atomic<bool>* cancel)
{
    return (cancel && cancel->load()) || platform::HttpCancel::stopReached();
}

// The update record open at `fd`, read from its start (at most a profile's size).
QByteArray ReadUpdateRecord(int fd)
{
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0))
        return {};
    return file.read(PrivateProfileFile::kMaxFileSize);
}

// The update record of the data folder held at `dataFolder` (at `path`, said in
// the log), opened (never through a link), when its update has ended: locked, or,
// when something else holds its lock (a helper its installer left, a user's
// flock), unlocked. Invalid when there is none, or when the update is being
// installed: then `held` is set. That update is the one of the updater, the
// installer bootstrap or the setup the record names while one of them runs (by id
// and start time: nothing else that shares their process group); a record that
// names none (an older updater's) is being installed while its lock is held.
platform::FileDescriptor LockUpdateRecord(int dataFolder, const QString& path, bool& held)
{
    held = false;
    platform::FileDescriptor record(
        ::openat(dataFolder, install::kUpdateRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!record.valid())
        return {};
    const bool locked = ::flock(record.get(), LOCK_EX | LOCK_NB) == 0;
    const bool busy = !locked && errno == EWOULDBLOCK;
    if (!locked && !busy)
        return {};
    const std::optional<bool> runs = install::UpdateRunsIn(record.get());
    held = runs.value_or(busy);
    if (held)
        return {};
    if (busy)
        LogInfo(QStringLiteral("CFWUpdater: the update record is locked by a process that is no updater's; "
                               "its update has ended: \"%1\"").arg(path));
    return record;
}

// The data folder at `path` held as an update holds it (judged from "/" down);
// invalid, and said in the log as `caller`'s, when another user could change it
// or it cannot be held: nothing is read from it then.
platform::FileDescriptor HoldDataFolder(const QString& path, const char* caller)
{
    platform::HeldFolder held = path.isEmpty() ? platform::HeldFolder() : platform::Paths::holdPrivateFolder(path);
    if (held.exposed)
        LogError(QStringLiteral("%1: the data folder may not be used: %2")
                     .arg(QLatin1String(caller), UpdaterStrings::ExposedFolderText(*held.exposed)));
    return held.exposed ? platform::FileDescriptor() : std::move(held.fd);
}

} // namespace

CFWUpdater::CFWUpdater() = default;
CFWUpdater::~CFWUpdater() = default;

QString CFWUpdater::LocalProfileName()
{
    return QStringLiteral("%1Version.ini").arg(ProductFileStem());
}

QString CFWUpdater::DownloadedProfileName()
{
    return QStringLiteral("New%1Version.ini").arg(ProductFileStem());
}

bool CFWUpdater::CreateIniFilepath(QString& folder) const
{
    folder = m_programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : m_programFolder;
    if (folder.isEmpty()) {
        LogError(QStringLiteral("CFWUpdater::CreateIniFilepath(): GetModuleFileName() failed!"));
        return false;
    }
    folder = WithSlash(folder);
    return true;
}

bool CFWUpdater::CreateTmpFilepath(QString& folder) const
{
    folder = m_tempFolder.isEmpty() ? platform::Paths::tempDir() : m_tempFolder;
    if (folder.isEmpty()) {
        LogError(QStringLiteral("CFWUpdater::CreateTmpFilepath(): GetTempPath() failed!"));
        return false;
    }
    if (!QFileInfo(folder).isDir()) {
        LogError(QStringLiteral("CFWUpdater::CreateTmpFilepath(): PathFileExists() failed!"));
        folder.clear();
        return false;
    }
    folder = WithSlash(folder);
    return true;
}

QString CFWUpdater::FileNameOfUrl(const QString& url)
{
    int scheme = 0;
    QString host, object;
    uint16_t port = 0;
    if (!WhxParseURL(url, scheme, host, object, port))
        return {};
    // The path alone: a query or fragment never shapes the local name.
    const qsizetype end = object.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    const QString path = end < 0 ? object : object.left(end);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // A name stays a plain file of the download folder: no separators (the
    // backslash is one elsewhere), no "." or "..", no control characters, not too
    // long for the file system.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('\\')) || QFile::encodeName(name).size() > 200)
        return {};
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    }
    return name;
}

bool CFWUpdater::CreateTmpFilepath(QString& path, const QString& url) const
{
    path.clear();
    QString folder;
    if (!CreateTmpFilepath(folder)) {
        LogError(QStringLiteral("CFWUpdater::CreateTmpFilepath(): CreateTmpFilepath() failed!"));
        return false;
    }
    if (url.isEmpty()) {
        path = folder;
        return true;
    }
    int scheme = 0;
    QString host, object;
    uint16_t port = 0;
    if (!WhxParseURL(url, scheme, host, object, port)) {
        LogError(QStringLiteral("CFWUpdater::CreateTmpFilepath(): WhxParseURL() failed!"));
        return false;
    }
    const QString name = FileNameOfUrl(url);
    if (name.isEmpty()) {
        LogError(QStringLiteral("CFWUpdater::CreateTmpFilepath(): no usable file name in: \"%1\"").arg(url));
        return false;
    }
    path = folder + name;
    return true;
}

void CFWUpdater::LoadUpdateProfile(const QString& path, std::unique_ptr<CFWUpdateProfile>& slot)
{
    auto profile = std::make_unique<CFWUpdateProfile>(path);
    profile->ReadProfile();
    slot = std::move(profile);
}

bool CFWUpdater::DownloadFile(const QString& localPath, const QString& url, qint64 limit)
{
    // Once stopped, nothing more is asked for (the stop was told with the download it ended).
    if (IsStopped())
        return false;
    if (!CGetFile::DownloadFile(localPath, url, m_progress, &m_abort, limit, &m_noRoomReason, m_folders.temp.get())) {
        if (!IsStopped())
            LogError(QStringLiteral("CFWUpdater::DownloadFile(): CFWUpdater::CGetFile::DownloadFile() failed!"));
        return false;
    }
    return true;
}

bool CFWUpdater::IsStopped() const
{
    return StopAsked(&m_abort);
}

bool CFWUpdater::IsOlderVersion(const QString& local, const QString& server)
{
    // Code unit by code unit, no numeric reading.
    return QString::compare(local, server, Qt::CaseSensitive) < 0;
}

QString CFWUpdater::ApplyUpdateHost(const QString& url)
{
    const QString host =
        platform::Settings::value(QString::fromLatin1(platform::Settings::UpdateHost), QString()).trimmed();
    if (host.isEmpty())
        return url;
    // A host with an optional port, nothing that could reshape the address.
    static const QRegularExpression hostForm(QStringLiteral("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?$"));
    if (!hostForm.match(host).hasMatch()) {
        LogError(QStringLiteral("CFWUpdater::ApplyUpdateHost(): UpdateHost is not a host: \"%1\"").arg(host));
        return url;
    }
    const qsizetype start = url.indexOf(QStringLiteral("://"));
    if (start < 0)
        return url;
    qsizetype end = url.indexOf(QLatin1Char('/'), start + 3);
    if (end < 0)
        end = url.size();
    return url.left(start + 3) + host + url.mid(end);
}

QString CFWUpdater::DataFolder() const
{
    return m_dataFolder.isEmpty() ? platform::Paths::dataPath() : m_dataFolder;
}

bool CFWUpdater::HoldUpdateFolders(const char* caller)
{
    m_folders = UpdateFolders::Hold(m_tempFolder, DataFolder(), m_installRoot);
    m_refusalReason = m_folders.Refusal();
    if (m_refusalReason.isEmpty())
        return true;
    m_refusal = Refusal::Folder;
    LogError(QStringLiteral("%1: a folder of the update may not be used: %2").arg(QLatin1String(caller), m_refusalReason));
    return false;
}

bool CFWUpdater::UpdateBeingInstalled(const char* caller)
{
    LockUpdateRecord(m_folders.data.get(), WithSlash(m_folders.dataPath) + QLatin1String(install::kUpdateRecord),
                     m_updateBeingInstalled);
    if (m_updateBeingInstalled)
        LogInfo(QStringLiteral("%1: an update is being installed; nothing done").arg(QLatin1String(caller)));
    return m_updateBeingInstalled;
}

bool CFWUpdater::CheckNewerVersion()
{
    LogInfo(QStringLiteral("CFWUpdater::CheckNewerVersion() invoked..."));
    m_refusal = Refusal::None;
    m_refusalReason.clear();
    // The update's first step is its profile's download into the temporary folder;
    // its record is read through the data folder held.
    if (!HoldUpdateFolders("CFWUpdater::CheckNewerVersion()"))
        return false;
    // The release an updater installs is not offered again beside it.
    if (UpdateBeingInstalled("CFWUpdater::CheckNewerVersion()"))
        return false;
    QString programFolder;
    if (!CreateIniFilepath(programFolder)) {
        LogError(QStringLiteral("CFWUpdater::CheckNewerVersion(): CreateIniFilepath() failed!"));
        return false;
    }
    LoadUpdateProfile(programFolder + LocalProfileName(), m_pCurrentProfile);
    if (m_pCurrentProfile->GetCurrentVersion().isEmpty() || m_pCurrentProfile->GetVersionUrl().isEmpty()) {
        LogError(QStringLiteral("CFWUpdater::CheckNewerVersion(): lacking current version info!"));
        return false;
    }

    QString folder;
    if (!CreateTmpFilepath(folder)) {
        LogError(QStringLiteral("CFWUpdater::CheckNewerVersion(): CreateTmpFilepath() failed!"));
        return false;
    }
    const QString downloaded = folder + DownloadedProfileName();
    // A profile is small: a longer answer is not one (and never fills the disk).
    if (!DownloadFile(downloaded, ApplyUpdateHost(m_pCurrentProfile->GetVersionUrl()), PrivateProfileFile::kMaxFileSize)) {
        if (!IsStopped())
            LogError(QStringLiteral("CFWUpdater::CheckNewerVersion(): DownloadFile() failed!"));
        return false;
    }

    LoadUpdateProfile(downloaded, m_pNewProfile);
    const QString offered = m_pNewProfile->GetCurrentVersion();
    // A profile that offers nothing newer need not name an installer: that is no fault.
    const bool newer = !offered.isEmpty() && IsOlderVersion(m_pCurrentProfile->GetCurrentVersion(), offered);
    if (offered.isEmpty() || (newer && m_pNewProfile->GetInstallerUrl().isEmpty())) {
        LogError(QStringLiteral("CFWUpdater::CheckNewerVersion(): lacking current version info!"));
        RemoveDownload(m_folders.temp.get(), downloaded);
        return false;
    }
    LogInfo(QStringLiteral("CFWUpdater::CheckNewerVersion(): this version \"%1\", the server's \"%2\"")
                .arg(m_pCurrentProfile->GetCurrentVersion(), offered));
    if (newer) {
        LogInfo(QStringLiteral("CFWUpdater::CheckNewerVersion(): current version needs updating!"));
        return true;
    }
    LogInfo(QStringLiteral("CFWUpdater::CheckNewerVersion(): current version is up to date!"));
    RemoveDownload(m_folders.temp.get(), downloaded);
    return false;
}

void CFWUpdater::DownloadSignature(const QString& path, const QString& url)
{
    const QString signaturePath = path + QLatin1String(ReleaseSignature::kSuffix);
    // A signature left from an earlier download never vouches for this one.
    RemoveDownload(m_folders.temp.get(), signaturePath);
    if (!DownloadFile(signaturePath, url + QLatin1String(ReleaseSignature::kSuffix), kSignatureLimit) && !IsStopped())
        LogError(QStringLiteral("CFWUpdater::DownloadNewerVersion(): no signature downloaded for: \"%1\"").arg(url));
}

bool CFWUpdater::DownloadNewerVersion()
{
    LogInfo(QStringLiteral("CFWUpdater::DownloadNewerVersion() invoked..."));
    m_strInstallerPath.clear();
    m_strUpdaterPath.clear();
    m_noRoomReason.clear();
    if (!m_pNewProfile || m_pNewProfile->GetInstallerUrl().isEmpty())
        return false;
    // Nothing is downloaded over the package an updater installs from.
    if ((!m_folders.data.valid() && !HoldUpdateFolders("CFWUpdater::DownloadNewerVersion()")) ||
        UpdateBeingInstalled("CFWUpdater::DownloadNewerVersion()"))
        return false;

    if (!DownloadProgram(m_pNewProfile->GetInstallerUrl(), m_strInstallerPath))
        return false;
    const QString updaterUrl = m_pNewProfile->GetUpdaterUrl();
    return updaterUrl.isEmpty() || DownloadProgram(updaterUrl, m_strUpdaterPath);
}

bool CFWUpdater::DownloadProgram(const QString& url, QString& path)
{
    QString local;
    if (!CreateTmpFilepath(local, url)) {
        LogError(QStringLiteral("CFWUpdater::DownloadNewerVersion(): CreateTmpFilepath() failed!"));
        return false;
    }
    if (local == m_strInstallerPath || local == m_strUpdaterPath) {
        // One file cannot be both programs: the second download would replace the first.
        LogError(QStringLiteral("CFWUpdater::DownloadNewerVersion(): updater and installer share the name: \"%1\"")
                     .arg(local));
        return false;
    }
    if (!DownloadFile(local, url)) {
        if (!IsStopped())
            LogError(QStringLiteral("CFWUpdater::DownloadNewerVersion(): DownloadFile() failed!"));
        return false;
    }
    path = local;
    DownloadSignature(local, url);
    return true;
}

bool CFWUpdater::VerifyProgram(const QString& path, int file, int folder)
{
    QString reason;
    const QString key = m_publicKey.isEmpty() ? ReleaseSignature::ConfiguredPublicKey() : m_publicKey;
    const platform::FileDescriptor signature =
        OpenIn(folder, QFileInfo(path).fileName() + QLatin1String(ReleaseSignature::kSuffix));
    if (file < 0)
        reason = QStringLiteral("cannot open the file");
    else if (!signature.valid())
        reason = QStringLiteral("no signature: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (reason.isEmpty() && ReleaseSignature::VerifyDescriptors(file, signature.get(), key, &reason)) {
        LogInfo(QStringLiteral("CFWUpdater::InstallNewerVersion(): signature verified: \"%1\"").arg(path));
        return true;
    }
    LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): ReleaseSignature::VerifyFile() failed with arg: \"%1\": %2")
                 .arg(path, reason));
    m_refusal = Refusal::Signature;
    return false;
}

QString CFWUpdater::GetOfferedVersion() const
{
    return m_pNewProfile ? m_pNewProfile->GetCurrentVersion() : QString();
}

bool CFWUpdater::PackageHoldsOfferedRelease(int package)
{
    m_packageVersion.clear();
    QByteArray profile;
    QString reason;
    if (PackageArchive::ReadFile(package, LocalProfileName(), PrivateProfileFile::kMaxFileSize, profile,
                                 &reason)) {
        PrivateProfileFile file;
        file.Parse(QString::fromUtf8(profile));
        m_packageVersion = file.GetString(QStringLiteral("VersionInfo"), QStringLiteral("CurrentVersion"),
                                          CFWUpdateProfile::kVersionBuffer);
    }
    const QString offered = GetOfferedVersion();
    if (!offered.isEmpty() && m_packageVersion == offered)
        return true;
    // A package whose profile cannot be read was cut or damaged on its way.
    m_refusal = m_packageVersion.isEmpty() ? Refusal::Damaged : Refusal::Version;
    LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): the package holds release \"%1\", not the offered \"%2\"%3")
                 .arg(m_packageVersion, offered, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    return false;
}

bool CFWUpdater::PackageIsNotOlder()
{
    const std::optional<std::string> profile =
        m_pCurrentProfile ? std::optional<std::string>(m_pCurrentProfile->GetCurrentVersion().toStdString()) : std::nullopt;
    m_ownVersion = QString::fromStdString(install::InstalledRelease(profile));
    const std::string package = m_packageVersion.toStdString();
    if (!install::IsOrderedRelease(package))
        m_refusal = Refusal::Unordered;
    else if (install::IsEarlierRelease(package, m_ownVersion.toStdString()))
        m_refusal = Refusal::Older;
    else
        return true;
    LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): the package holds release \"%1\", %2 this release \"%3\"")
                 .arg(m_packageVersion,
                      m_refusal == Refusal::Older ? QStringLiteral("older than") : QStringLiteral("not to be ordered against"),
                      m_ownVersion));
    return false;
}

QString CFWUpdater::LeaveUpdateRecord()
{
    const QString path = WithSlash(m_folders.dataPath) + QLatin1String(install::kUpdateRecord);
    // The record replaced stays locked until its replacement is in place, so no
    // updater takes it meanwhile; one an updater holds is that update's.
    const platform::FileDescriptor replaced = LockUpdateRecord(m_folders.data.get(), path, m_updateBeingInstalled);
    if (m_updateBeingInstalled) {
        LogInfo(QStringLiteral("CFWUpdater::InstallNewerVersion(): an update is being installed; nothing done"));
        m_refusal = Refusal::UpdateBeingInstalled;
        return {};
    }
    QByteArray text = "[Update]\nRelease=" + m_packageVersion.toUtf8() + "\nPackage=" + m_strInstallerPath.toUtf8() + "\n";
    if (!m_strUpdaterPath.isEmpty())
        text += "Updater=" + m_strUpdaterPath.toUtf8() + "\n";
    if (install::WriteFileAt(m_folders.data.get(), install::kUpdateRecord, text.toStdString(), 0600))
        return path;
    // No record, no update: an updater started without one would be taken for
    // started by hand, and nothing would tell what became of it.
    m_refusal = Refusal::Record;
    m_refusalReason = UpdaterStrings::text(UpdaterStrings::IDS_NOT_WRITTEN)
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): cannot leave the update record: %1").arg(m_refusalReason));
    return {};
}

namespace {

// What an updater that did not end left in the temporary and installation folders:
// the package and the release's own updater it ran from there, among the rest.
void RemoveUpdaterLeftovers(int temp, const QString& tempFolder, int installation, const QStringList& downloads)
{
    for (const QString& download : downloads)
        RemoveWithSignature(temp, download);
    // The data folder's copy the updater was making, removed through the held
    // folder (a link at its name stays, not followed).
    const QByteArray partial = QByteArray(install::kBackupFolder) + install::kPartialCopySuffix;
    struct stat info {};
    if (temp >= 0 && ::fstatat(temp, partial.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        platform::TreeRemoval how;
        how.failed = [](const QString& item, int error) {
            LogError(QStringLiteral("CFWUpdater::TakeUpdateOutcome(): cannot remove \"%1\": %2")
                         .arg(item, QString::fromLocal8Bit(std::strerror(error))));
        };
        platform::RemoveTree(temp, partial, tempFolder + QLatin1Char('/') + QFile::decodeName(partial), how);
    }
    if (installation >= 0)
        install::RemoveAbandonedSetupFiles(installation);
}

// The release the installation held at `installation` now names: its current
// version's profile, reached through the installation's own link.
std::optional<std::string> CurrentRelease(int installation)
{
    const platform::FileDescriptor current(
        installation < 0 ? -1 : ::openat(installation, install::kCurrentLink, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return current.valid() ? install::ReadVersionAt(current.get(), install::kVersionProfile) : std::nullopt;
}

// The note the updater left in the data folder held at `dataFolder` (at `path`),
// taken as CFWUpdater::TakeNotInstalledNote takes it.
std::optional<QString> TakeNoteAt(int dataFolder, const QString& path)
{
    // Small, the updater's own: never followed through a link, never read whole
    // when it is not what the updater writes.
    constexpr qint64 kNoteLimit = 16 * 1024;
    const int fd = ::openat(dataFolder, install::kUpdateNotInstalledNote, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    QByteArray text;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        text = file.read(kNoteLimit);
    else
        ::close(fd);
    if (::unlinkat(dataFolder, install::kUpdateNotInstalledNote, 0) != 0) {
        LogError(QStringLiteral("CFWUpdater::TakeNotInstalledNote(): cannot remove \"%1\"").arg(path));
        return std::nullopt;
    }
    return QString::fromUtf8(text).trimmed();
}

} // namespace

std::optional<CFWUpdater::UpdateOutcome> CFWUpdater::TakeUpdateOutcome(const QString& dataFolder,
                                                                      const QString& tempFolder,
                                                                      const QString& installRoot)
{
    const bool startedAgain = qEnvironmentVariable(install::kStartedAgainVariable) == QLatin1String("1");
    qunsetenv(install::kStartedAgainVariable);
    // The record and the note are read through the data folder held as an update
    // holds it: nothing is taken from one another user could change.
    const platform::FileDescriptor data = HoldDataFolder(dataFolder, "CFWUpdater::TakeUpdateOutcome()");
    const QString path = WithSlash(dataFolder) + QLatin1String(install::kUpdateRecord);
    const QString notePath = WithSlash(dataFolder) + QLatin1String(install::kUpdateNotInstalledNote);
    bool held = false;
    const platform::FileDescriptor record = LockUpdateRecord(data.get(), path, held);
    // What updaters that are gone unpacked, whether or not they left a record; the
    // packages another updater still unpacks or installs from stay.
    // The temporary folder held as an update holds it: nothing is removed from one
    // another user could change.
    platform::HeldFolder tempHeld =
        tempFolder.isEmpty() ? platform::HeldFolder() : platform::Paths::holdPrivateFolder(tempFolder);
    const platform::FileDescriptor temp = tempHeld.exposed ? platform::FileDescriptor() : std::move(tempHeld.fd);
    if (temp.valid()) {
        install::RemoveAbandonedPackages(temp.get(), held, [&](int folder, const std::string& name, int package) {
            RemoveUnpackedPackage(folder, QByteArray::fromStdString(name),
                                  tempFolder + QLatin1Char('/') + QFile::decodeName(QByteArray::fromStdString(name)),
                                  package, [](const QString& text) {
                                      LogError(QStringLiteral("CFWUpdater::TakeUpdateOutcome(): %1").arg(text));
                                  });
        });
    }
    // The updater, or a setup it started, still runs: it is told once they end.
    if (held)
        return std::nullopt;
    if (!record.valid()) {
        const std::optional<QString> reason = data.valid() ? TakeNoteAt(data.get(), notePath) : std::nullopt;
        return reason ? std::optional<UpdateOutcome>(UpdateOutcome{false, {}, *reason, startedAgain}) : std::nullopt;
    }
    PrivateProfileFile profile;
    profile.Parse(QString::fromUtf8(ReadUpdateRecord(record.get())));
    const QString section = QStringLiteral("Update");
    const QString release = profile.GetString(section, QStringLiteral("Release"), CFWUpdateProfile::kVersionBuffer);
    const QString package = profile.GetString(section, QStringLiteral("Package"), CFWUpdateProfile::kUrlBuffer);
    const QString updater = profile.GetString(section, QStringLiteral("Updater"), CFWUpdateProfile::kUrlBuffer);
    LogInfo(QStringLiteral("CFWUpdater::TakeUpdateOutcome(): the updater for release \"%1\" ended without removing its record")
                .arg(release));

    const platform::FileDescriptor installation =
        installRoot.isEmpty() ? platform::FileDescriptor() : UpdateFolders::HoldInstallation(installRoot);
    RemoveUpdaterLeftovers(temp.get(), tempFolder, installation.get(), {package, updater});
    if (::unlinkat(data.get(), install::kUpdateRecord, 0) != 0) {
        LogError(QStringLiteral("CFWUpdater::TakeUpdateOutcome(): cannot remove \"%1\"").arg(path));
        return std::nullopt;
    }
    const std::optional<QString> note = TakeNoteAt(data.get(), notePath);
    // The release the installation now names tells, not the folder it lies in.
    const std::optional<std::string> current = CurrentRelease(installation.get());
    if (!release.isEmpty() && current && QString::fromStdString(*current) == release)
        return UpdateOutcome{true, release, {}};
    return UpdateOutcome{false, release, note ? *note : QString(), startedAgain};
}

std::optional<QString> CFWUpdater::TakeNotInstalledNote(const QString& dataFolder)
{
    const platform::FileDescriptor data = HoldDataFolder(dataFolder, "CFWUpdater::TakeNotInstalledNote()");
    return data.valid() ? TakeNoteAt(data.get(), WithSlash(dataFolder) + QLatin1String(install::kUpdateNotInstalledNote))
                        : std::nullopt;
}

QStringList CFWUpdater::UpdaterArguments(const QString& installer, const QString& backupFolder)
{
    QStringList arguments{QStringLiteral("/install"), installer};
    if (!backupFolder.isEmpty())
        arguments << QStringLiteral("/backupdir") << backupFolder;
    return arguments;
}

QString CFWUpdater::InstalledUpdaterPath() const
{
    QString folder;
    if (!CreateIniFilepath(folder))
        return {};
    const QString path = folder + QLatin1String(kUpdaterProgramName);
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? path : QString();
}

bool CFWUpdater::InstallNewerVersion()
{
    LogInfo(QStringLiteral("CFWUpdater::InstallNewerVersion() invoked..."));
    m_refusal = Refusal::None;
    m_refusalReason.clear();
    m_updateBeingInstalled = false;
    const bool haveUpdater = !m_strUpdaterPath.isEmpty() && QFileInfo(m_strUpdaterPath).isFile();
    const bool haveInstaller = !m_strInstallerPath.isEmpty() && QFileInfo(m_strInstallerPath).isFile();
    if (!haveUpdater && !haveInstaller) {
        LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): neither Updater nor Installer found!"));
        return false;
    }
    if (!haveInstaller) {
        LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): no package to install!"));
        return false;
    }

    // The package is opened by the updater only: the release's own when it names
    // one, else the one installed beside this program. Both must be ours.
    // The downloads are reached through the temporary folder, held and judged as
    // every folder of the update is: what is checked is what is started, whatever
    // is put at the folder's name meanwhile.
    if (!HoldUpdateFolders("CFWUpdater::InstallNewerVersion()"))
        return false;
    const platform::FileDescriptor& folder = m_folders.temp;
    if (NameInHeldFolder(folder.get(), m_strInstallerPath).isEmpty() ||
        (haveUpdater && NameInHeldFolder(folder.get(), m_strUpdaterPath).isEmpty())) {
        LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): the downloads are not in the temporary folder: \"%1\"")
                     .arg(QFileInfo(m_strInstallerPath).absolutePath()));
        return false;
    }
    // What is refused, or cannot be started, goes whole, the release's own updater
    // with its package: a program nobody vouches for, or a release not to be
    // installed, is not left lying about for anyone to start.
    const auto refuse = [this, &folder] {
        RemoveWithSignature(folder.get(), m_strInstallerPath);
        RemoveWithSignature(folder.get(), m_strUpdaterPath);
        return false;
    };
    const platform::FileDescriptor package = OpenIn(folder.get(), QFileInfo(m_strInstallerPath).fileName());
    QString program = m_strUpdaterPath;
    if (haveUpdater) {
        const QString name = QFileInfo(m_strUpdaterPath).fileName();
        const platform::FileDescriptor own = OpenIn(folder.get(), name);
        if (!VerifyProgram(m_strUpdaterPath, own.get(), folder.get()))
            return refuse();
        // Downloaded files are not executable; the checked one becomes so, for its
        // owner, and is started through the held folder.
        if (::fchmod(own.get(), S_IRUSR | S_IWUSR | S_IXUSR) != 0) {
            LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): cannot make the updater executable: \"%1\"")
                         .arg(m_strUpdaterPath));
            return false;
        }
        program = QString::fromStdString(install::PathThrough(folder.get(), QFile::encodeName(name).toStdString()));
    } else {
        program = InstalledUpdaterPath();
        if (program.isEmpty()) {
            LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): no updater beside the program to install \"%1\"")
                         .arg(m_strInstallerPath));
            return refuse();
        }
    }
    if (!VerifyProgram(m_strInstallerPath, package.get(), folder.get()) || !PackageHoldsOfferedRelease(package.get()) ||
        !PackageIsNotOlder())
        return refuse();

    const QStringList arguments = UpdaterArguments(m_strInstallerPath, WithSlash(DataFolder()));
    // Whatever ends the updater, the next start finds this and tells what became of the update.
    const QString record = LeaveUpdateRecord();
    if (record.isEmpty())
        return refuse();
    if (!platform::Processes::spawn(program, arguments)) {
        ::unlinkat(m_folders.data.get(), install::kUpdateRecord, 0);
        LogError(QStringLiteral("CFWUpdater::InstallNewerVersion(): Utils::ShellExecuteCommand() failed with arg: \"%1\"")
                     .arg(program));
        return refuse();
    }
    LogInfo(QStringLiteral("CFWUpdater::InstallNewerVersion(): started: \"%1\" %2")
                .arg(haveUpdater ? m_strUpdaterPath : program, arguments.join(QLatin1Char(' '))));
    return true;
}

QString CFWUpdater::GetConfirmMessage() const
{
    return m_pNewProfile ? m_pNewProfile->GetConfirmMessage() : QString();
}

// ---- CGetFile ----

bool CFWUpdater::CGetFile::DownloadFile(const QString& localPath, const QString& url, const ProgressSink& bar,
                                        const std::atomic<bool>* cancel, qint64 limit, QString* noRoom, int folder)
{
    LogInfo(QStringLiteral("CFWUpdater::CGetFile::DownloadFile() with src arg: \"%1\", with dst arg: \"%2\" invoked...")
                .arg(url, localPath));
    int scheme = 0;
    QString host, object;
    uint16_t port = 0;
    if (url.isEmpty() || !WhxParseURL(url, scheme, host, object, port)) {
        LogError(QStringLiteral("CFWUpdater::CGetFile::DownloadFile(): WhxParseURL() failed with arg: \"%1\"").arg(url));
        return false;
    }

    // The bytes go to a partial file beside the target, renamed over it only when
    // the whole answer arrived; anything less leaves nothing behind.
    PartialFile file(localPath, folder);
    struct stat there {};
    const bool folderThere = folder < 0 ? QFileInfo(localPath).isDir()
                                        : ::fstatat(folder, QFile::encodeName(QFileInfo(localPath).fileName()).constData(),
                                                    &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                                              S_ISDIR(there.st_mode);
    if (localPath.isEmpty() || folderThere || file.open() != PartialFile::Opened::Ok) {
        LogError(QStringLiteral("CFWUpdater::CGetFile::DownloadFile(): CFile::Open() failed with arg: \"%1\"")
                     .arg(localPath));
        return false;
    }
    // A file that could not be written: the system's reason, kept when it is want of room.
    const auto writeFailed = [&] {
        LogError(QStringLiteral("CFWUpdater::CGetFile::DownloadFile() failed with error msg: \"%1\"").arg(file.error()));
        if (noRoom && (file.errorNumber() == ENOSPC || file.errorNumber() == EDQUOT))
            *noRoom = file.error();
        return false;
    };

    int shown = -1;
    auto show = [&](int percent) {
        if (bar && percent != shown) {
            shown = percent;
            bar(percent);
        }
    };

    try {
        CWHXInternetSession session(kUserAgent);
        std::unique_ptr<CWHXHttpConnection> connection = session.GetHttpConnection(host, port);
        std::unique_ptr<CWHXHttpFile> request = connection->OpenRequest(
            CWHXHttpConnection::HTTP_VERB_GET, object, scheme == WHX_SCHEME_HTTPS ? WHX_FLAG_SECURE : 0);
        platform::Clock& clock = platform::Clock::instance();
        const milliseconds timeout = clock.timeout(kTimeout);
        request->SetTimeouts(timeout, timeout, timeout, timeout);
        request->SetCancelFlag(cancel);
        request->AddRequestHeaders(QStringLiteral("Connection: close\r\nCache-Control: no-cache\r\n"));
        request->SendRequest();
        request->ReceiveResponse();

        uint32_t status = 0;
        request->QueryInfoStatusCode(status);
        QString lengthText;
        bool announced = request->QueryContentLength(lengthText);
        const qint64 length = announced ? lengthText.trimmed().toLongLong(&announced) : 0;
        if (status != 200) {
            LogError(QStringLiteral("CFWUpdater::CGetFile::DownloadFile(): CHttpFile::SendRequest() failed with error: \"%1\"")
                         .arg(status));
            return false;
        }

        const auto tooLong = [&](qint64 size) {
            if (limit < 0 || size <= limit)
                return false;
            LogError(QStringLiteral("CFWUpdater::CGetFile::DownloadFile(): the answer exceeds %1 bytes: \"%2\"")
                         .arg(limit)
                         .arg(url));
            return true;
        };
        if (announced && tooLong(length))
            return false;
        show(0);
        std::vector<char> block(kBlockSize);
        qint64 total = 0;
        qint64 intervalBytes = 0;
        std::int64_t intervalStart = clock.ticks();
        for (;;) {
            const std::size_t n = request->Read(block.data(), block.size());
            if (n > 0 && !file.write(block.data(), n))
                return writeFailed();
            total += qint64(n);
            if (tooLong(total))
                return false;
            intervalBytes += qint64(n);
            const std::int64_t now = clock.ticks();
            const std::int64_t elapsed = now - intervalStart;
            const float rate = elapsed > 0 ? float(intervalBytes) * 1000.0f / float(elapsed) : 0.0f;
            CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CFWUpdater::CGetFile::DownloadFile(): Downloaded: %1 / %2 Speed: %3")
                                           .arg(total)
                                           .arg(length)
                                           .arg(CTvnFileTransferInterface::ConvertSpeedToString(rate)));
            if (elapsed > 999) {
                intervalStart = now;
                intervalBytes = 0;
            }
            if (announced && length > 0)
                show(int(std::min<qint64>(total, length) * 100 / length));
            if (n < block.size())
                break;
        }
        // The body ended cleanly only when the connection did and the announced
        // length arrived; a cut answer is a failure, whatever its size.
        request->Read(block.data(), 1);
        if (announced && total != length)
            throw CWHXInternetException(WHX_ERROR_CONNECTION_ERROR);
        return file.commit() || writeFailed();
    } catch (const CWHXInternetException& error) {
        if (StopAsked(cancel)) {
            LogInfo(QStringLiteral("CFWUpdater::CGetFile::DownloadFile(): stopped: \"%1\"").arg(url));
            return false;
        }
        QString message;
        error.GetErrorMessage(message);
        LogError(QStringLiteral("CFWUpdater::CGetFile::DownloadFile() failed with error code: %1 and error msg: \"%2\"")
                     .arg(error.GetErrorCode())
                     .arg(message));
        return false;
    }
}
