#include "updater/FenwoldUpdaterApp.h"

#include "core/foundation/MainProgramRequest.h"
#include "core/foundation/shared/ReleaseSignature.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/WindowMessage.h"
#include "platform/WriteAll.h"
#include "platform/WindowRegistry.h"
#include "updater/FolderCopy.h"
#include "updater/InstallerRun.h"
#include "updater/PackageArchive.h"
#include "updater/UpdaterStrings.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/ReleaseVersion.h"
#include "updater/shared/SetupLeftovers.h"
#include "updater/shared/StopSignals.h"
#include "updater/shared/TreeCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// Each closing round waits this long for the frames to go.
constexpr milliseconds kCloseWait{5000};
constexpr milliseconds kClosePoll{50};
constexpr int kCloseRounds = 3;
// How long a main program still ending is waited for before it is started again.
constexpr milliseconds kEndWait{60000};

void TellOnStandardError(const QString& text)
{
    std::fprintf(stderr, "VelmoraUpdater: %s\n", text.toLocal8Bit().constData());
}

// The file this process runs as: its name (with " (deleted)" once none holds it).
QString OwnProgramPath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString OwnFileName()
{
    return ProcessTerminator::FileNameOf(OwnProgramPath());
}

// The regular file `name` of the folder held at `folder`, opened for reading (never
// through a link, never waiting on a pipe), only when it is the person's own with
// one link (no other name another user may reach it by); invalid, with errno
// (EINVAL, EPERM, EMLINK), otherwise.
platform::FileDescriptor OpenOwnFile(int folder, const QByteArray& name)
{
    platform::FileDescriptor file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid())
        return file;
    const int refused = ::fstat(file.get(), &info) != 0 ? errno
                        : !S_ISREG(info.st_mode)        ? EINVAL
                        : info.st_uid != ::geteuid()    ? EPERM
                        : info.st_nlink != 1            ? EMLINK
                                                        : 0;
    if (refused != 0) {
        file = platform::FileDescriptor();
        errno = refused;
    }
    return file;
}

// The file open at `file`, from its start, copied once into a memory file sealed
// against every change: what is checked is then what is unpacked, whatever is
// written to the file meanwhile. Invalid (errno set) when it cannot be made.
platform::FileDescriptor SealedCopy(int file)
{
    platform::FileDescriptor copy(::memfd_create("VelmoraPackage", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!copy.valid() || ::lseek(file, 0, SEEK_SET) != 0)
        return {};
    if (const int error = platform::CopyAll(file, copy.get(), [] { return install::StopSignal() != 0; })) {
        errno = error;
        return {};
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return {};
    return copy;
}

QString SystemReason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The reason the stop signal `signal` gives.
QString StopText(int signal)
{
    return UpdaterStrings::text(UpdaterStrings::IDS_UPDATER_ENDED_BY).arg(QString::fromStdString(install::SignalText(signal)));
}

bool StartReally(const QString& program, bool startedAgain)
{
    install::SpawnOptions options;
    options.newSession = true;
    if (startedAgain)
        options.environment.emplace_back(install::kStartedAgainVariable, "1");
    return install::Spawn(QFile::encodeName(program).toStdString(), {}, options).has_value();
}

} // namespace

StopWatch StopWatch::OfThisProcess()
{
    return {install::StopWakeDescriptor(), install::StopSignal};
}

CFenwoldUpdaterApp::Environment CFenwoldUpdaterApp::FromProcessEnvironment()
{
    Environment env;
    const QString procRoot = qEnvironmentVariable("VELMORA_UPDATER_PROC_ROOT");
    if (procRoot.startsWith(QLatin1Char('/')))
        env.procRoot = procRoot;
    const QString stem = qEnvironmentVariable("VELMORA_UPDATER_STEM");
    if (stem.contains(QLatin1String(install::kProductStem)))
        env.stem = stem;
    return env;
}

CFenwoldUpdaterApp::CFenwoldUpdaterApp(Environment environment) : m_env(std::move(environment))
{
    if (m_env.stem.isEmpty())
        m_env.stem = QLatin1String(install::kProductStem);
    // Held from their check on: everything the update does there goes through
    // these descriptors, whatever is put at the folders' names meanwhile.
    m_folders = UpdateFolders::Hold(m_env.tempFolder, m_env.dataFolder, m_env.installRoot);
    m_env.tempFolder = m_folders.tempPath;
    m_env.installRoot = m_folders.installPath;
    if (m_env.publicKey.isEmpty())
        m_env.publicKey = ReleaseSignature::ConfiguredPublicKey();
    if (!m_env.stop.signal)
        m_env.stop = StopWatch::OfThisProcess();
    if (!m_env.tell)
        m_env.tell = TellOnStandardError;
    if (!m_env.runAndWait)
        m_env.runAndWait = [stop = m_env.stop, tell = m_env.tell](const QString& program, int folder,
                                                                   const Started& started, const std::string& record) {
            return RunInstallerAndWait(program, stop, tell, {}, started, record, folder);
        };
    if (!m_env.nameId)
        m_env.nameId = platform::IdAt;
    if (!m_env.start)
        m_env.start = StartReally;
    if (!m_env.lock)
        m_env.lock = [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); };
}

QString CFenwoldUpdaterApp::MainProgramPath() const
{
    return QStringLiteral("%1/%2/%3")
        .arg(m_env.installRoot, QLatin1String(install::kCurrentLink), QLatin1String(install::kMainProgram));
}

QString CFenwoldUpdaterApp::DataFolder() const
{
    return m_folders.dataPath;
}

platform::FileDescriptor CFenwoldUpdaterApp::OpenInData(const QByteArray& name, int flags) const
{
    if (!m_folders.data.valid()) {
        errno = EBADF;
        return {};
    }
    const bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
    if (const int refused = writes && m_env.dataWrite ? m_env.dataWrite(name) : 0) {
        errno = refused;
        return {};
    }
    return platform::FileDescriptor(::openat(m_folders.data.get(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
}

std::optional<std::string> CFenwoldUpdaterApp::CurrentRelease() const
{
    if (!m_folders.install.valid())
        return std::nullopt;
    return install::ReadVersionAt(m_folders.install.get(),
                                  std::string(install::kCurrentLink) + "/" + install::kVersionProfile);
}

bool CFenwoldUpdaterApp::GetBackupDir(const CFWUpdaterCommandLineInfo& commandLine, QString& folder) const
{
    folder = commandLine.HasBackupDir() ? commandLine.BackupDir() : DataFolder();
    return !folder.isEmpty();
}

bool CFenwoldUpdaterApp::CloseMainFrames(const QString& className)
{
    platform::Clock& clock = platform::Clock::instance();
    for (int round = 0; round < kCloseRounds; ++round) {
        const QStringList receivers = platform::WindowRegistry::findInOtherProcesses(className);
        if (receivers.isEmpty())
            return true;
        platform::ChannelMessage close;
        close.message = platform::WM_CLOSE;
        for (const QString& receiver : receivers)
            platform::WindowRegistry::postToReceiver(receiver, close);
        const std::int64_t deadline = clock.ticks() + clock.timeout(kCloseWait).count();
        while (std::any_of(receivers.begin(), receivers.end(),
                           [](const QString& r) { return platform::LocalChannel::hasReceiver(r); }) &&
               clock.ticks() < deadline)
            clock.sleep(kClosePoll);
    }
    return platform::WindowRegistry::findInOtherProcesses(className).isEmpty();
}

bool CFenwoldUpdaterApp::TerminateProcessesByModuleName(const QString& stem)
{
    ProcessTerminator::Config config;
    config.procRoot = m_env.procRoot;
    config.stem = stem;
    // /proc shows resolved paths: the installation's folder as given and resolved.
    config.programFolders << QDir::cleanPath(m_env.installRoot);
    const QString resolved = QFileInfo(m_env.installRoot).canonicalFilePath();
    if (!resolved.isEmpty() && !config.programFolders.contains(resolved))
        config.programFolders << resolved;
    config.ownPid = ::getpid();
    config.ownFileName = OwnFileName();
    config.uid = ::getuid();
    config.signal = m_env.signal;
    return ProcessTerminator(std::move(config)).Run();
}

bool CFenwoldUpdaterApp::RunProgramAndWait(const QString& program, int& exitCode)
{
    exitCode = 0;
    m_installerEnd = {};
    // The installer inherits no lock, nor any descriptor of the record: the record
    // names the bootstrap (its process group's leader), and the bootstrap, told
    // the record's name and identity, names the setup it starts, so a start of the
    // main program takes a setup that outlives this process for running, and what
    // the setup leaves behind (a helper that daemonized) for none of the update's.
    const std::string record =
        install::RecordReference(m_record.get(), QFile::encodeName(RecordPath()).toStdString());
    const auto started = [this](pid_t group) {
        if (const std::optional<unsigned long long> start = install::StartOf(group))
            AddToRecord(QByteArray(install::kRecordInstallerGroup) + '=' + QByteArray::number(group) + '\n' +
                        install::kRecordInstallerStarted + '=' + QByteArray::number(*start) + '\n');
    };
    const std::optional<InstallerEnd> end = m_env.runAndWait(program, m_handedDown.get(), started, record);
    if (!end)
        return false;
    m_installerEnd = *end;
    exitCode = end->exitCode;
    return true;
}

QString CFenwoldUpdaterApp::PreparePackage(const QString& package)
{
    QString reason;
    // The package's folder held as the others are: the temporary folder when its
    // path leads there (whatever its spelling), else its own, judged on the way.
    // The package and its signature are opened there, once.
    const QByteArray native =
        QFile::encodeName(QDir::isAbsolutePath(package) ? package : QDir::currentPath() + QLatin1Char('/') + package);
    const qsizetype slash = native.lastIndexOf('/');
    m_packageName = native.mid(slash + 1);
    platform::HeldFolder packageFolder = platform::HoldFolder(
        {.base = slash <= 0 ? std::string("/") : native.left(slash).toStdString(),
         .levels = {},
         .makeBase = std::nullopt,
         .makeLevels = false,
         .stopWhereExposed = true,
         .judged = true});
    if (packageFolder.exposed) {
        Refuse(UpdaterStrings::ExposedFolderText(*packageFolder.exposed));
        return {};
    }
    const std::optional<platform::ItemId> there =
        packageFolder.held() ? platform::IdOf(packageFolder.fd.get()) : std::nullopt;
    m_packageInTemp = there && there == platform::IdOf(m_folders.temp.get());
    const int held = m_packageInTemp ? m_folders.temp.get() : packageFolder.fd.get();
    if (m_packageName.isEmpty() || !packageFolder.held()) {
        errno = packageFolder.held() ? EINVAL : packageFolder.error;
        Refuse(UpdaterStrings::text(UpdaterStrings::IDS_NO_PACKAGE).arg(package, SystemReason()));
        return {};
    }
    m_package = OpenOwnFile(held, m_packageName);
    if (!m_package.valid()) {
        Refuse(UpdaterStrings::text(UpdaterStrings::IDS_NO_PACKAGE).arg(package, SystemReason()));
        return {};
    }
    m_signature = OpenOwnFile(held, m_packageName + ReleaseSignature::kSuffix);
    if (!m_signature.valid())
        reason = UpdaterStrings::text(UpdaterStrings::IDS_NO_SIGNATURE).arg(SystemReason());
    // Read once: the copy is what is checked and unpacked, whatever is written to
    // the file afterwards.
    m_checked = m_signature.valid() ? SealedCopy(m_package.get()) : platform::FileDescriptor();
    if (m_signature.valid() && !m_checked.valid())
        reason = UpdaterStrings::text(UpdaterStrings::IDS_PACKAGE_UNREADABLE).arg(SystemReason());
    if (!m_checked.valid() ||
        !ReleaseSignature::VerifyDescriptors(m_checked.get(), m_signature.get(), m_env.publicKey, &reason)) {
        Refuse(UpdaterStrings::text(UpdaterStrings::IDS_SIGNATURE_FAILS).arg(reason, package));
        return {};
    }
    if (m_env.signatureChecked)
        m_env.signatureChecked();
    // Made in the folder held, named with this process's id and start time and
    // locked, so a start of the main program meanwhile leaves it alone (and the
    // installer while it runs a program from it).
    const std::string prefix = install::UnpackFolderPrefix();
    platform::WalkedFolder made;
    for (int attempt = 0; !prefix.empty() && attempt < 100 && !made.opened(); ++attempt) {
        m_unpackedName = QByteArray::fromStdString(prefix + install::RandomEnding());
        made = platform::MakeFolderAt(m_folders.temp.get(), m_unpackedName, 0700);
        if (!made.opened() && made.error != EEXIST)
            break;
    }
    if (!made.opened()) {
        Refuse(UpdaterStrings::text(UpdaterStrings::IDS_NO_UNPACK_FOLDER)
                   .arg(m_env.tempFolder, QString::fromLocal8Bit(std::strerror(prefix.empty() ? errno : made.error))));
        return {};
    }
    m_unpacked = std::move(made.fd);
    ::flock(m_unpacked.get(), LOCK_EX | LOCK_NB);
    const QString folder = m_env.tempFolder + QLatin1Char('/') + QFile::decodeName(m_unpackedName);
    // Nothing unpacked stays behind a refusal.
    const auto refuseUnpacked = [&](const QString& text) {
        Refuse(text);
        RemoveUnpacked();
        return QString();
    };
    if (!PackageArchive::Unpack(m_checked.get(), m_unpacked.get(), &reason))
        return refuseUnpacked(UpdaterStrings::text(UpdaterStrings::IDS_NOT_UNPACKED).arg(reason, package));
    struct stat installer {};
    if (::fstatat(m_unpacked.get(), install::kInstallerProgram, &installer, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(installer.st_mode))
        return refuseUnpacked(UpdaterStrings::text(UpdaterStrings::IDS_NO_INSTALLER).arg(QLatin1String(install::kInstallerProgram), package));
    // An older release is never put back over a newer one, whoever offers it: a
    // release that cannot be ordered could be either.
    const std::optional<std::string> offered = install::ReadVersionAt(m_unpacked.get(), install::kVersionProfile);
    const std::optional<std::string> before = CurrentRelease();
    if (before)
        m_releaseBefore = QString::fromStdString(*before);
    if (!offered || offered->empty())
        return refuseUnpacked(UpdaterStrings::text(UpdaterStrings::IDS_NO_RELEASE).arg(QLatin1String(install::kVersionProfile), package));
    m_packageRelease = QString::fromStdString(*offered);
    const std::string installed = install::InstalledRelease(before);
    const QString installedText = QString::fromStdString(installed);
    if (!install::IsOrderedRelease(*offered))
        return refuseUnpacked(UpdaterStrings::text(UpdaterStrings::IDS_UNORDERED_RELEASE)
                                  .arg(m_packageRelease, installedText, package));
    if (install::IsEarlierRelease(*offered, installed))
        return refuseUnpacked(UpdaterStrings::text(UpdaterStrings::IDS_OLDER_RELEASE)
                                  .arg(m_packageRelease, installedText, package));
    return folder;
}

void CFenwoldUpdaterApp::RemoveUnpacked()
{
    m_handedDown = platform::FileDescriptor();
    if (!m_unpacked.valid())
        return;
    const QString folder = m_env.tempFolder + QLatin1Char('/') + QFile::decodeName(m_unpackedName);
    RemoveUnpackedPackage(m_folders.temp.get(), m_unpackedName, folder, m_unpacked.get(), m_env.tell);
    m_unpacked = platform::FileDescriptor();
}

void CFenwoldUpdaterApp::RemoveDownloadedPackage(const QString& package) const
{
    // Only what lies in the temporary folder held: a package given by hand
    // elsewhere is the user's file, and so is an updater run from elsewhere.
    const QByteArray signature(ReleaseSignature::kSuffix);
    const QString signaturePath = QLatin1String(ReleaseSignature::kSuffix);
    if (m_packageInTemp) {
        RemoveIfStill(package, m_packageName, m_package);
        RemoveIfStill(package + signaturePath, m_packageName + signature, m_signature);
    }
    // The release's own updater, downloaded with its signature beside it.
    const QString self = OwnProgramPath();
    const QByteArray own = NameInHeldFolder(m_folders.temp.get(), self);
    if (!own.isEmpty() && RemoveIfStill(self, own, m_ownProgram))
        RemoveIfStill(self + signaturePath, own + signature, m_ownSignature);
}

bool CFenwoldUpdaterApp::RemoveIfStill(const QString& path, const QByteArray& name,
                                       const platform::FileDescriptor& held) const
{
    if (!held.valid())
        return false; // never opened: nothing of this update's is there
    const std::optional<platform::ItemId> there = m_env.nameId(m_folders.temp.get(), name);
    if (!there) {
        if (errno != ENOENT)
            m_env.tell(QStringLiteral("cannot remove %1 (%2)").arg(path, SystemReason()));
        return false;
    }
    // A file held open keeps its number, so only the held file can carry it; one
    // that no name holds any more is at none, whatever number the name shows.
    struct stat info {};
    const std::optional<platform::ItemId> own = platform::IdOf(held.get());
    if (!own || *there != *own || ::fstat(held.get(), &info) != 0 || info.st_nlink == 0) {
        m_env.tell(QStringLiteral("%1 is another file now: it is left in place").arg(path));
        return false;
    }
    if (::unlinkat(m_folders.temp.get(), name.constData(), 0) != 0 && errno != ENOENT) {
        m_env.tell(QStringLiteral("cannot remove %1 (%2)").arg(path, SystemReason()));
        return false;
    }
    return true;
}

void CFenwoldUpdaterApp::Refuse(const QString& text)
{
    m_env.tell(text);
    m_notInstalled = StopSignal() != 0 ? StopText(StopSignal()) : text;
}

bool CFenwoldUpdaterApp::Stopped()
{
    if (StopSignal() == 0)
        return false;
    Refuse(StopText(StopSignal()));
    return true;
}

int CFenwoldUpdaterApp::StopSignal() const
{
    return m_env.stop.signal();
}

bool CFenwoldUpdaterApp::PackageReleaseIsInstalled() const
{
    const std::optional<std::string> current = CurrentRelease();
    return current && QString::fromStdString(*current) == m_packageRelease && m_releaseBefore != m_packageRelease &&
           RecordIsItsOwn();
}

QString CFenwoldUpdaterApp::RecordPath() const
{
    return DataFolder() + QLatin1Char('/') + QLatin1String(install::kUpdateRecord);
}

bool CFenwoldUpdaterApp::RecordIsItsOwn() const
{
    if (!m_record.valid())
        return true;
    const std::optional<platform::ItemId> held = platform::IdOf(m_record.get());
    const std::optional<platform::ItemId> named = platform::IdAt(m_folders.data.get(), install::kUpdateRecord);
    return held && named && *held == *named;
}

CFenwoldUpdaterApp::RecordHold CFenwoldUpdaterApp::HoldUpdateRecord()
{
    const QByteArray recordName(install::kUpdateRecord);
    const QByteArray lockName(install::kUpdatersLock);
    const QString recordPath = RecordPath();
    const QString lockPath = DataFolder() + QLatin1Char('/') + QLatin1String(install::kUpdatersLock);
    // No lock, no update: one that ran without it would be taken for ended by the
    // next start of the main program, which removes what it uses. Only "held" is
    // another update's; any other reason ends this one through its failure path,
    // the reason told in its note.
    const auto cannotLock = [&](const QString& what, int error) {
        m_record = platform::FileDescriptor();
        m_updaters = platform::FileDescriptor();
        Refuse(UpdaterStrings::text(UpdaterStrings::IDS_NOT_LOCKED)
                   .arg(what, QString::fromLocal8Bit(std::strerror(error))));
        return RecordHold::Failed;
    };
    // Opened (through the data folder held) to add to its end the keys that name
    // this updater and its installer; read only where the folder refuses writes.
    m_record = OpenInData(recordName, O_RDWR | O_APPEND | O_NONBLOCK);
    if (!m_record.valid() && (errno == EACCES || errno == EROFS))
        m_record = OpenInData(recordName, O_RDONLY | O_NONBLOCK);
    if (!m_record.valid() && errno == ENOENT)
        return RecordHold::Held; // started without one (by hand)
    struct stat info {};
    if (m_record.valid() && ::fstat(m_record.get(), &info) == 0 && !S_ISREG(info.st_mode))
        return cannotLock(recordPath, EINVAL);
    if (!m_record.valid())
        return cannotLock(recordPath, errno);
    // A start of the main program holds it only while it looks; another updater of
    // the same update holds it while that update runs. Only updaters take the lock
    // of their own file in the data folder, each for as long as it runs: whether a
    // record that another process locks is stale, and this updater's claim on it,
    // are one step. Opened for writing, which an exclusive lock needs on NFS; an
    // existing one of the person's only for reading where the folder refuses writes.
    m_updaters = OpenInData(lockName, O_RDWR | O_CREAT | O_NONBLOCK);
    if (!m_updaters.valid() && (errno == EACCES || errno == EROFS)) {
        const int refused = errno;
        m_updaters = OpenInData(lockName, O_RDONLY | O_NONBLOCK);
        if (!m_updaters.valid())
            errno = refused;
        else if (::fstat(m_updaters.get(), &info) != 0 || info.st_uid != ::geteuid())
            return cannotLock(lockPath, EPERM);
    }
    if (!m_updaters.valid())
        return cannotLock(lockPath, errno);
    if (::fstat(m_updaters.get(), &info) == 0 && !S_ISREG(info.st_mode))
        return cannotLock(lockPath, EINVAL);
    platform::Clock& clock = platform::Clock::instance();
    const std::int64_t deadline = clock.ticks() + clock.timeout(kEndWait).count();
    for (;;) {
        if (m_env.lock(m_updaters.get()) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                return cannotLock(lockPath, errno);
        } else if (m_env.lock(m_record.get()) == 0) {
            break;
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            return cannotLock(recordPath, errno);
        } else if (!RecordIsItsOwn()) {
            break; // the update it named has ended meanwhile (told below)
        } else if (install::UpdateRunsIn(m_record.get()) == false) {
            // Held by what is no updater's, once the update the record names is
            // gone (a helper an installer left, a user's flock): nothing to wait for.
            if (m_env.recordJudgedStale)
                m_env.recordJudgedStale();
            m_env.tell(QStringLiteral("the update record is locked by a process that is no updater's: it is taken all the same"));
            break;
        }
        if (clock.ticks() >= deadline || StopSignal() != 0) {
            m_env.tell(StopSignal() != 0 ? StopText(StopSignal()) + QStringLiteral(" before it began: nothing done")
                                                  : QStringLiteral("another updater runs this update: nothing done"));
            m_record = platform::FileDescriptor();
            m_updaters = platform::FileDescriptor();
            return RecordHold::Busy;
        }
        clock.sleep(kClosePoll);
    }
    // The record gone (or another in its place) while this waited: the updater that
    // held it has ended that update.
    if (!RecordIsItsOwn()) {
        m_env.tell(QStringLiteral("the update record is gone: that update has ended; nothing done"));
        m_record = platform::FileDescriptor();
        m_updaters = platform::FileDescriptor();
        return RecordHold::Busy;
    }
    // The main program takes the update for running while this process does,
    // whoever else holds the lock.
    if (const std::optional<unsigned long long> started = install::StartOf(::getpid()))
        AddToRecord(QByteArray(install::kRecordUpdaterPid) + '=' + QByteArray::number(::getpid()) + '\n' +
                    install::kRecordUpdaterStarted + '=' + QByteArray::number(*started) + '\n');
    return RecordHold::Held;
}

void CFenwoldUpdaterApp::AddToRecord(const QByteArray& lines)
{
    // One write: a line cut short names no process (UpdateRuns reads none there).
    if (m_record.valid() && ::write(m_record.get(), lines.constData(), std::size_t(lines.size())) != lines.size())
        m_env.tell(QStringLiteral("cannot add to the update record (%1)").arg(SystemReason()));
}

bool CFenwoldUpdaterApp::RemoveUpdateRecord()
{
    if (!m_record.valid())
        return true;
    const bool own = RecordIsItsOwn();
    if (!own)
        m_env.tell(QStringLiteral("this update's record was replaced or removed: the update that did so is left alone, "
                                  "and nothing is started"));
    else if (::unlinkat(m_folders.data.get(), install::kUpdateRecord, 0) != 0 && errno != ENOENT)
        m_env.tell(QStringLiteral("cannot remove %1 (%2)").arg(RecordPath(), SystemReason()));
    m_record = platform::FileDescriptor();
    m_updaters = platform::FileDescriptor();
    return own;
}

bool CFenwoldUpdaterApp::WaitForMainProgramToEnd() const
{
    // Part of the failure path: a stop signal does not cut it short, as the
    // installed version must still be started again.
    const QByteArray lock = QFile::encodeName(MainProgramRequest::LockFilePath());
    platform::Clock& clock = platform::Clock::instance();
    const std::int64_t deadline = clock.ticks() + clock.timeout(kEndWait).count();
    for (;;) {
        const int fd = lock.isEmpty() ? -1 : ::open(lock.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return true; // no lock: no first instance
        // Only taken for a moment: a program starting meanwhile waits for it.
        const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        ::close(fd);
        if (free)
            return true;
        if (clock.ticks() >= deadline)
            return false;
        clock.sleep(kClosePoll);
    }
}

void CFenwoldUpdaterApp::StartAgainAfterFailure()
{
    // The program that started this one may still be ending; a second one started
    // meanwhile would hand its start to it and end.
    const bool ended = WaitForMainProgramToEnd();
    // Another update's outcome is that update's to tell, and its installer may run.
    if (!RemoveUpdateRecord())
        return;
    // The note is left whatever becomes of the start: a program that still runs
    // (started by hand during the update) took no outcome while the record was
    // held, so its next start tells it. It is left through the data folder held,
    // and in none another user could change (whose refusal was told).
    const QByteArray noteName(install::kUpdateNotInstalledNote);
    const int refused = m_env.dataWrite ? m_env.dataWrite(noteName) : 0;
    if (m_folders.data.valid() &&
        (refused != 0 ||
         !install::WriteFileAt(m_folders.data.get(), noteName.toStdString(), m_notInstalled.toStdString(), 0600)))
        m_env.tell(QStringLiteral("cannot leave a note in the data folder (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(refused != 0 ? refused : errno))));
    if (!ended) {
        m_env.tell(QStringLiteral("the main program still runs: it is not started again"));
        return;
    }
    // Nothing is started from an installation folder another user could change.
    if (!m_folders.installRefusal.isEmpty()) {
        m_env.tell(QStringLiteral("the installed version is not started again"));
        return;
    }
    StartMainProgram(true);
}

void CFenwoldUpdaterApp::StartMainProgram(bool startedAgain)
{
    if (!m_env.start(MainProgramPath(), startedAgain))
        m_env.tell(QStringLiteral("the main program could not start again: %1").arg(MainProgramPath()));
}

int CFenwoldUpdaterApp::Run(const QStringList& arguments)
{
    CFWUpdaterCommandLineInfo commandLine;
    commandLine.ParseCommandLine(arguments);
    if (commandLine.HasError() || !commandLine.HasInstallerPath()) {
        m_env.tell(QStringLiteral("usage: VelmoraUpdater /install <package> [/backupdir <folder>]"));
        return install::kInstallFailure;
    }
    // This program as it was started, and the signature downloaded beside it.
    m_ownProgram = platform::FileDescriptor(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
    if (const QByteArray own = NameInHeldFolder(m_folders.temp.get(), OwnProgramPath()); !own.isEmpty())
        m_ownSignature = OpenOwnFile(m_folders.temp.get(), own + ReleaseSignature::kSuffix);
    // The data folder's locks first, so that a second updater of this update does
    // nothing; a data folder another user could change is not used at all.
    if (!m_folders.dataRefusal.isEmpty()) {
        Refuse(m_folders.dataRefusal);
        StartAgainAfterFailure();
        return install::kInstallFailure;
    }
    switch (HoldUpdateRecord()) {
    case RecordHold::Busy:
        return install::kInstallFailure;
    case RecordHold::Failed:
        StartAgainAfterFailure();
        return install::kInstallFailure;
    case RecordHold::Held:
        break;
    }
    // Nothing is read from a folder another user could change.
    if (const QString refusal = m_folders.Refusal(); !refusal.isEmpty()) {
        Refuse(refusal);
        StartAgainAfterFailure();
        return install::kInstallFailure;
    }
    const int exitCode = Install(commandLine.InstallerPath(), commandLine);
    if (exitCode != 0) {
        StartAgainAfterFailure();
    } else if (RemoveUpdateRecord()) {
        StartMainProgram(false);
    }
    return exitCode;
}

int CFenwoldUpdaterApp::Install(const QString& package, const CFWUpdaterCommandLineInfo& commandLine)
{
    // Nothing of the running system is touched for a package that is not ours.
    const QString unpacked = PreparePackage(package);
    if (unpacked.isEmpty()) {
        RemoveDownloadedPackage(package);
        return install::kInstallFailure;
    }
    const auto finish = [&](int exitCode) {
        RemoveUnpacked();
        RemoveDownloadedPackage(package);
        return exitCode;
    };
    if (Stopped())
        return finish(install::kInstallFailure);
    // Started through the folder held, handed down to it as a descriptor of its
    // own (so that neither it nor what it leaves behind shares the lock held on
    // the folder): what was checked is what runs and what is installed.
    m_handedDown = platform::FileDescriptor(::openat(m_unpacked.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QString installer =
        QString::fromStdString(install::PathThrough(m_handedDown.get(), install::kInstallerProgram));

    // Closing, ending and copying may fail; the installation goes on regardless.
    if (!CloseMainFrames(QLatin1String(kMainFrameClass)))
        m_env.tell(QStringLiteral("some frames of the main program did not close"));
    if (!TerminateProcessesByModuleName(m_env.stem))
        m_env.tell(QStringLiteral("not every process of the system could be ended"));
    QString backupDir;
    if (StopSignal() == 0 && GetBackupDir(commandLine, backupDir)) {
        QString reason;
        if (!CopyFolderContents(m_folders.temp.get(), QLatin1String(kBackupFolderName), backupDir, &reason))
            m_env.tell(QStringLiteral("the data folder could not be copied (%1): %2").arg(reason, backupDir));
    }
    if (Stopped())
        return finish(install::kInstallFailure);

    int exitCode = install::kInstallFailure;
    const bool ran = RunProgramAndWait(installer, exitCode);
    // An installation folder the setup made meanwhile, held now and judged as before.
    if (!m_folders.install.valid())
        m_folders.install = UpdateFolders::HoldInstallation(m_env.installRoot);
    if (!ran) {
        Refuse(UpdaterStrings::text(UpdaterStrings::IDS_INSTALLER_NOT_RUN)
                   .arg(unpacked + QLatin1Char('/') + QLatin1String(install::kInstallerProgram)));
        exitCode = install::kInstallFailure;
    } else if (exitCode != 0) {
        const InstallerEnd& end = m_installerEnd;
        QString text = end.endedBy.isEmpty() ? UpdaterStrings::text(UpdaterStrings::IDS_INSTALLER_CODE).arg(exitCode)
                                             : UpdaterStrings::text(UpdaterStrings::IDS_INSTALLER_ENDED_BY).arg(end.endedBy);
        if (!end.lastLine.isEmpty())
            text += QStringLiteral(": ") + end.lastLine;
        // What it started may have finished the installation after all.
        if (PackageReleaseIsInstalled()) {
            m_env.tell(text + QStringLiteral("; release %1 is installed").arg(m_packageRelease));
            exitCode = 0;
        } else {
            Refuse(text);
        }
    }
    // A stop that came while what the installer left was waited for: nothing is
    // installed unless the installation says so.
    if (exitCode == 0 && StopSignal() != 0 && !PackageReleaseIsInstalled()) {
        Refuse(StopText(StopSignal()));
        exitCode = install::kInstallFailure;
    }
    // What a setup ended part-way left in the installation folder.
    if (m_folders.install.valid())
        install::RemoveAbandonedSetupFiles(m_folders.install.get());
    return finish(exitCode);
}
