#include "updater/FenwoldUpdaterApp.h"

#include "core/foundation/MainProgramRequest.h"
#include "core/foundation/shared/ReleaseSignature.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"
#include "updater/FolderCopy.h"
#include "updater/PackageArchive.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/ReleaseVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// Each closing round waits this long for the frames to go.
constexpr milliseconds kCloseWait{5000};
constexpr milliseconds kClosePoll{50};
constexpr int kCloseRounds = 3;
// How long a main program still ending is waited for before it is started again.
constexpr milliseconds kEndWait{60000};
// The installer's output kept for its last line.
constexpr qsizetype kOutputKept = 4096;

void TellOnStandardError(const QString& text)
{
    std::fprintf(stderr, "VelmoraUpdater: %s\n", text.toLocal8Bit().constData());
}

QString OwnFileName()
{
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return ProcessTerminator::FileNameOf(exe);
}

// The last line of `output` that holds more than blanks.
QString LastLine(const QByteArray& output)
{
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (!line->trimmed().isEmpty())
            return QString::fromLocal8Bit(line->trimmed());
    }
    return {};
}

// The installer's standard error (and its setup program's) goes through a pipe:
// passed on to ours as it comes, its end kept for the reason of a failure.
std::optional<int> RunAndWaitReally(const QString& program, QString* lastLine)
{
    int pipe[2] = {-1, -1};
    const bool piped = ::pipe2(pipe, O_CLOEXEC) == 0;
    const std::optional<pid_t> pid =
        install::Spawn(QFile::encodeName(program).toStdString(), {}, false, piped ? pipe[1] : -1);
    if (piped)
        ::close(pipe[1]);
    QByteArray output;
    if (pid && piped) {
        char block[4096];
        for (;;) {
            const ssize_t n = ::read(pipe[0], block, sizeof block);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // every writer has ended
            std::fwrite(block, 1, std::size_t(n), stderr);
            output.append(block, n);
            if (output.size() > kOutputKept)
                output.remove(0, output.size() - kOutputKept);
        }
    }
    if (piped)
        ::close(pipe[0]);
    if (!pid)
        return std::nullopt;
    if (lastLine)
        *lastLine = LastLine(output);
    return install::WaitForExitCode(*pid).value_or(install::kInstallFailure);
}

bool StartReally(const QString& program)
{
    return install::Spawn(QFile::encodeName(program).toStdString(), {}, true).has_value();
}

} // namespace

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
    if (m_env.tempFolder.isEmpty())
        m_env.tempFolder = platform::Paths::tempDir();
    if (m_env.installRoot.isEmpty())
        m_env.installRoot = platform::Paths::homeDir() + QLatin1Char('/') + QLatin1String(install::kInstallRootBelowHome);
    if (m_env.publicKey.isEmpty())
        m_env.publicKey = ReleaseSignature::ConfiguredPublicKey();
    if (!m_env.runAndWait)
        m_env.runAndWait = RunAndWaitReally;
    if (!m_env.start)
        m_env.start = StartReally;
    if (!m_env.tell)
        m_env.tell = TellOnStandardError;
}

QString CFenwoldUpdaterApp::MainProgramPath() const
{
    return QStringLiteral("%1/%2/%3")
        .arg(m_env.installRoot, QLatin1String(install::kCurrentLink), QLatin1String(install::kMainProgram));
}

QString CFenwoldUpdaterApp::DataFolder() const
{
    return m_env.dataFolder.isEmpty() ? platform::Paths::dataDir() : m_env.dataFolder;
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
    m_installerSaid.clear();
    const std::optional<int> code = m_env.runAndWait(program, &m_installerSaid);
    if (!code)
        return false;
    exitCode = *code;
    return true;
}

QString CFenwoldUpdaterApp::PreparePackage(const QString& package)
{
    QString reason;
    if (!QFileInfo(package).isFile()) {
        Refuse(QStringLiteral("no package at %1").arg(package));
        return {};
    }
    if (!ReleaseSignature::VerifyFileWithSignatureFile(package, package + QLatin1String(ReleaseSignature::kSuffix),
                                                       m_env.publicKey, &reason)) {
        Refuse(QStringLiteral("the package's signature does not check out (%1): %2").arg(reason, package));
        return {};
    }
    if (m_env.tempFolder.isEmpty()) {
        Refuse(QStringLiteral("no private temporary folder"));
        return {};
    }
    QByteArray pattern = QFile::encodeName(m_env.tempFolder + QStringLiteral("/VelmoraPackage.XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        Refuse(QStringLiteral("cannot make a folder to unpack into (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return {};
    }
    const QString folder = QFile::decodeName(pattern);
    // Nothing unpacked stays behind a refusal.
    const auto refuseUnpacked = [&](const QString& text) {
        Refuse(text);
        QDir(folder).removeRecursively();
        return QString();
    };
    if (!PackageArchive::Unpack(package, folder, &reason))
        return refuseUnpacked(QStringLiteral("cannot unpack the package (%1): %2").arg(reason, package));
    if (!QFileInfo(folder + QLatin1Char('/') + QLatin1String(install::kInstallerProgram)).isFile())
        return refuseUnpacked(QStringLiteral("the package holds no %1: %2").arg(QLatin1String(install::kInstallerProgram), package));
    // An older release is never put back over a newer one, whoever offers it.
    const auto versionOf = [](const QString& tree) {
        return install::ReadVersion(QFile::encodeName(tree + QLatin1Char('/') + QLatin1String(install::kVersionProfile))
                                        .toStdString());
    };
    const std::optional<std::string> offered = versionOf(folder);
    const std::optional<std::string> installed =
        versionOf(m_env.installRoot + QLatin1Char('/') + QLatin1String(install::kCurrentLink));
    if (!offered || offered->empty())
        return refuseUnpacked(QStringLiteral("the package names no release in %1: %2").arg(QLatin1String(install::kVersionProfile), package));
    if (installed && install::IsEarlierRelease(*offered, *installed))
        return refuseUnpacked(QStringLiteral("the package holds release %1, older than the installed release %2: %3")
                                  .arg(QString::fromStdString(*offered), QString::fromStdString(*installed), package));
    return folder;
}

void CFenwoldUpdaterApp::RemoveDownloadedPackage(const QString& package) const
{
    const QString folder = QFileInfo(m_env.tempFolder).canonicalFilePath();
    if (folder.isEmpty() || QFileInfo(QFileInfo(package).absolutePath()).canonicalFilePath() != folder)
        return; // a package given by hand elsewhere is the user's file
    for (const QString& file : {package, package + QLatin1String(ReleaseSignature::kSuffix)}) {
        if (QFileInfo::exists(file) && !QFile::remove(file))
            m_env.tell(QStringLiteral("cannot remove %1").arg(file));
    }
}

void CFenwoldUpdaterApp::Refuse(const QString& text)
{
    m_env.tell(text);
    m_notInstalled = text;
}

bool CFenwoldUpdaterApp::WaitForMainProgramToEnd() const
{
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
    if (!WaitForMainProgramToEnd()) {
        m_env.tell(QStringLiteral("the main program still runs: it is not started again"));
        return;
    }
    QSaveFile note(DataFolder() + QLatin1Char('/') + QLatin1String(install::kUpdateNotInstalledNote));
    if (!note.open(QIODevice::WriteOnly) || note.write(m_notInstalled.toUtf8()) < 0 || !note.commit())
        m_env.tell(QStringLiteral("cannot leave a note in the data folder (%1)").arg(note.errorString()));
    StartMainProgram();
}

void CFenwoldUpdaterApp::StartMainProgram()
{
    if (!m_env.start(MainProgramPath()))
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
    // Nothing of the running system is touched for a package that is not ours.
    const QString unpacked = PreparePackage(commandLine.InstallerPath());
    if (unpacked.isEmpty()) {
        RemoveDownloadedPackage(commandLine.InstallerPath());
        StartAgainAfterFailure();
        return install::kInstallFailure;
    }
    const QString installer = unpacked + QLatin1Char('/') + QLatin1String(install::kInstallerProgram);

    // Closing, ending and copying may fail; the installation goes on regardless.
    if (!CloseMainFrames(QLatin1String(kMainFrameClass)))
        m_env.tell(QStringLiteral("some frames of the main program did not close"));
    if (!TerminateProcessesByModuleName(m_env.stem))
        m_env.tell(QStringLiteral("not every process of the system could be ended"));
    QString backupDir;
    if (GetBackupDir(commandLine, backupDir) && !m_env.tempFolder.isEmpty()) {
        QString reason;
        if (!CopyFolderContents(m_env.tempFolder + QLatin1Char('/') + QLatin1String(kBackupFolderName), backupDir,
                                &reason))
            m_env.tell(QStringLiteral("the data folder could not be copied (%1): %2").arg(reason, backupDir));
    }

    int exitCode = install::kInstallFailure;
    if (!RunProgramAndWait(installer, exitCode)) {
        Refuse(QStringLiteral("the installer could not run: %1").arg(installer));
        exitCode = install::kInstallFailure;
    } else if (exitCode != 0) {
        Refuse(m_installerSaid.isEmpty() ? QStringLiteral("the installer ended with code %1").arg(exitCode)
                                         : QStringLiteral("the installer ended with code %1: %2").arg(exitCode).arg(m_installerSaid));
    }
    QDir(unpacked).removeRecursively();
    RemoveDownloadedPackage(commandLine.InstallerPath());
    if (exitCode != 0)
        StartAgainAfterFailure();
    else
        StartMainProgram();
    return exitCode;
}
