#pragma once

#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"
#include "updater/FWUpdaterCommandLineInfo.h"
#include "updater/ProcessTerminator.h"
#include "updater/UpdateFolders.h"
#include "updater/shared/InstallLayout.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the updater and its waits watch for a request to stop.
struct StopWatch {
    // Readable once a stop was asked for (it stays readable); -1: none is watched.
    int wakeDescriptor = -1;
    // The signal that asked to stop; 0 while none did (set before the descriptor
    // becomes readable).
    std::function<int()> signal;

    // This process's own: the stop signals it catches (install::CatchStopSignals).
    static StopWatch OfThisProcess();
};

// The updater: installs a downloaded update package. Started by the main program
// with "/install <package> /backupdir <data folder>", it first holds the folders
// of the update (the data folder, the private temporary folder and the
// installation folder), each walked from "/" through descriptors and judged as
// OpenSSH's StrictModes judges the folders above a key (platform::HoldFolder): a
// folder of the product's own left open to others is closed through its
// descriptor; any other folder another user could change ends the update before
// anything is read from it, told with what to do (the data folder's before its
// locks are taken, the others' as the reason the note gives), and the installed
// version is started again unless its own folder is that folder. It checks the package's
// detached signature (<package>.sig) against the release key, unpacks it into a
// private folder and refuses a package whose release is older than the installed
// one or cannot be ordered; then it closes the main program's frames, ends the
// user's remaining processes of the system, copies the data folder into
// "VelmoraBackup" of the private temporary folder, runs the package's installer
// bootstrap and waits for it and for everything it started, and afterwards starts
// the main program again from the installation's current version: the new one
// after a success; the one still installed after any failure, with a note in the
// data folder saying why the update was not installed (the program tells it
// once at its next start, and only the start this updater made says that this
// version was started again). A main program that still runs 60 s after a failure
// (started by hand meanwhile) is not started again; the note is left all the
// same. Whether the update was installed is what the installation's current
// release says, whatever the installer's code. A package (and its signature) in
// the private temporary folder, where the main program downloads it, is removed
// after the installation or the refusal, and so is this program (with its
// signature) when it was downloaded there; each only while its name still holds
// the file this updater checked (or runs as). While it runs it holds the lock on
// the main program's update record, which it removes when it ends, and names
// itself and its installer bootstrap there (the bootstrap names its setup; what
// the installer starts inherits no lock of it), and the lock only updaters take
// (the data folder's), under which it judges a record another process locks
// stale and claims it; a second
// updater of that update, which finds either lock held for long or the record
// gone once it has them, ends without doing anything. When the record's name no
// longer holds its record once the installer has ended (another update began
// meanwhile), that update is left alone: the record stays, nothing is started,
// no note is left, and an installation of the package's release counts as this
// update's only while the record is its own. SIGTERM, SIGINT
// and SIGHUP end it through its failure path (once caught, see
// install::CatchStopSignals), whichever wait they find it in: what it started is
// ended with the same signal, what still runs 10 s later is killed, what left its
// group and still holds the installer's output 10 s after that is no longer
// waited for; then, however the wait ended, what the installer left (its group,
// and what this process took over as subreaper since the installer started, a
// child that daemonized too) gets SIGTERM, SIGKILL 10 s later, and what SIGKILL
// has not ended 10 s after that is given up and told. The failure path still
// waits for the main program to end. It ends with the installer's exit code (0
// when the new release is installed), or 1603 when there is nothing verified to
// run or it was stopped. No window, no log file, no network; what goes wrong is
// told on standard error, with the system's reason.
class CFenwoldUpdaterApp {
public:
    // How the installer ended.
    struct InstallerEnd {
        int exitCode = 0;   // 1603 for a death by a signal
        QString endedBy;    // "signal 9 (Killed)" when a signal ended it
        QString lastLine;   // its last line on standard error
    };
    // Told the process group the installer leads once it runs.
    using Started = std::function<void(pid_t group)>;
    // Runs `program` without arguments, handing down the folder `folder` (the
    // unpacked package, held) it runs from, and waits for it and for what it
    // started; nullopt when it could not start. What they wrote on standard error is passed
    // on. A stop signal is passed on to them. `record` (when not empty) names the
    // update record to it (install::RecordReference), where it names its setup.
    using RunAndWait = std::function<std::optional<InstallerEnd>(const QString& program, int folder,
                                                                 const Started& started, const std::string& record)>;
    // What the name `name` of the open folder `folder` holds (a link taken as
    // itself); tests give a new file an old file's number with it, as a file
    // system that reuses numbers does.
    using NameId = std::function<std::optional<platform::ItemId>(int folder, const QByteArray& name)>;
    // Starts `program` without arguments and without waiting, in a session of its
    // own; `startedAgain`: the installed version after an update that was not
    // installed, which its environment tells it (install::kStartedAgainVariable).
    // False when it could not.
    using Start = std::function<bool(const QString& program, bool startedAgain)>;
    // Takes an exclusive lock on `fd` without waiting (default: flock); 0, or -1
    // with errno set (EWOULDBLOCK while another holds it).
    using Lock = std::function<int(int fd)>;
    // Tells what went wrong (default: standard error).
    using Tell = std::function<void(const QString& text)>;
    // Asked before each file the updater makes or writes in the data folder, with
    // its name: a non-zero answer is the errno that write fails with (tests: a data
    // folder the person may not write into, which root could).
    using DataWrite = std::function<int(const QByteArray& name)>;

    // Everything the updater takes from its surroundings; empty values take the
    // running system's (tests point them at a sandbox).
    struct Environment {
        QString procRoot = QStringLiteral("/proc");
        QString stem;        // empty: "Velmora"
        QString tempFolder;  // the private temporary folder (held from the start on)
        QString dataFolder;  // the data folder, the default of /backupdir, where a note is left
        QString installRoot; // $HOME/.local/opt/Velmora
        QString publicKey;   // the ReleasePublicKey setting
        StopWatch stop;      // no signal function: this process's (StopWatch::OfThisProcess)
        RunAndWait runAndWait; // empty: RunInstallerAndWait watching `stop`, telling through `tell`
        Start start;
        ProcessTerminator::SignalFunction signal;
        Tell tell;
        NameId nameId;
        Lock lock;
        DataWrite dataWrite;
        // Tests: runs once the package's signature checked out, before the folder
        // it is unpacked into is made (what is unpacked is the copy checked).
        std::function<void()> signatureChecked;
        // Tests: runs once a record that another process locks was found stale,
        // before it is claimed.
        std::function<void()> recordJudgedStale;
    };

    // The frame class of the main program's explorer windows.
    static constexpr const char* kMainFrameClass = "VelmoraMainFrameClass";
    // The backup copy's folder in the private temporary folder.
    static constexpr const char* kBackupFolderName = install::kBackupFolder;

    // The running system's environment. Two variables narrow it for tests that run
    // the real program: VELMORA_UPDATER_PROC_ROOT (an absolute folder read in place
    // of /proc) and VELMORA_UPDATER_STEM (a stem that holds "Velmora", so it can
    // only name fewer processes).
    static Environment FromProcessEnvironment();

    explicit CFenwoldUpdaterApp(Environment environment);

    // The whole run over the arguments (without the program name); the exit code.
    int Run(const QStringList& arguments);

    // The steps, each true on success.
    bool CloseMainFrames(const QString& className);
    bool TerminateProcessesByModuleName(const QString& stem);
    bool RunProgramAndWait(const QString& program, int& exitCode);
    // The backup folder: the switch's value, or the data folder.
    bool GetBackupDir(const CFWUpdaterCommandLineInfo& commandLine, QString& folder) const;
    // The program the installation starts again.
    QString MainProgramPath() const;

private:
    // Everything from the package to the installer's end; the exit code.
    int Install(const QString& package, const CFWUpdaterCommandLineInfo& commandLine);
    // Opens the package and its signature in their folder held (the temporary
    // folder, or their own judged on the way), copies the package once into a
    // sealed memory file, checks the copy's signature and unpacks it into a new
    // private folder, which must then hold the installer bootstrap and a release
    // not older than the installed one; its path, or empty (the reason told and
    // kept).
    QString PreparePackage(const QString& package);
    // Tells `text` as the reason the update is not installed (once a stop signal
    // came, the stop is the reason).
    void Refuse(const QString& text);
    // True once a stop signal came, which is then the reason.
    bool Stopped();
    // The signal that asked to stop; 0 while none did.
    int StopSignal() const;
    // True when the installation's current release is the package's, was not
    // before the installer ran, and this update's record is still its own (else
    // another update may have installed it).
    bool PackageReleaseIsInstalled() const;
    // Takes the lock on the main program's update record, when there is one, and
    // the lock only updaters take (on their own file in the data folder), both
    // through the data folder held, whether or not it may be written into; a
    // record that another process locks is judged stale and claimed under the
    // latter. Held; Busy when the update it names is another updater's: it held the
    // lock for longer than a start of the main program does, or ended the update
    // (the record gone or replaced) while this waited (nothing is to be done then);
    // Failed when either cannot be taken for any reason but its being held (the
    // reason kept: the update ends through its failure path).
    enum class RecordHold { Held, Busy, Failed };
    RecordHold HoldUpdateRecord();
    // The main program's update record in the data folder.
    QString RecordPath() const;
    // True while the record's name still holds the record this updater holds (or
    // it holds none: started by hand, there is no other update to tell apart).
    bool RecordIsItsOwn() const;
    // Removes the record while its name still holds it, and lets its lock go.
    // False (and told) when the name holds another update's record, or none: that
    // update is left alone, its outcome is its own to tell.
    bool RemoveUpdateRecord();
    // After a failure: waits for the main program to end, leaves the note with the
    // reason and starts the installed version again, unless the main program still
    // runs (the note is left then too) or another user could change the
    // installation folder.
    void StartAgainAfterFailure();
    // Starts the installed version ("current"), telling when it cannot;
    // `startedAgain` after an update that was not installed.
    void StartMainProgram(bool startedAgain);
    // Waits (up to 60 s) until no first instance of the main program holds its lock.
    bool WaitForMainProgramToEnd() const;
    QString DataFolder() const;
    // Opens `name` of the data folder held with `flags` (O_CREAT: mode 0600), as
    // the data-write seam lets it; invalid with errno set.
    platform::FileDescriptor OpenInData(const QByteArray& name, int flags) const;
    // The release the installation's current version names (through the
    // installation folder held); none when it cannot be read.
    std::optional<std::string> CurrentRelease() const;
    // Removes the unpacked package's folder through its descriptor, and lets it go.
    void RemoveUnpacked();
    // Removes what the main program downloaded into the temporary folder: the
    // package and its signature (opened there), and this program with its
    // signature when it runs from there (its path leads into the folder held, by
    // device and inode); each through that folder, and while its name there holds
    // the file this updater checked (or runs as).
    void RemoveDownloadedPackage(const QString& package) const;
    // Removes `name` (`path`) from the temporary folder held while it holds the
    // file open at `held`; true when it did.
    bool RemoveIfStill(const QString& path, const QByteArray& name, const platform::FileDescriptor& held) const;
    // Adds `lines` ("Key=value\n") to the update record it holds.
    void AddToRecord(const QByteArray& lines);

    Environment m_env;
    // Why the update is not installed (the last refusal or failure told).
    QString m_notInstalled;
    // How the installer ended.
    InstallerEnd m_installerEnd;
    // The package's release, and the installed profile's before the installation.
    QString m_packageRelease;
    std::optional<QString> m_releaseBefore;
    // The main program's update record, locked while this runs.
    platform::FileDescriptor m_record;
    // The updaters' lock file in the data folder, locked (flock) while this runs.
    platform::FileDescriptor m_updaters;
    // The package and its signature, open from their check on in the folder held
    // (the temporary folder when `m_packageInTemp`, as `m_packageName`): what is
    // removed; and the package's sealed copy, what is checked and unpacked.
    platform::FileDescriptor m_package;
    platform::FileDescriptor m_signature;
    platform::FileDescriptor m_checked;
    QByteArray m_packageName;
    bool m_packageInTemp = false;
    // This program's file and, when it was downloaded, its signature, opened as it starts.
    platform::FileDescriptor m_ownProgram;
    platform::FileDescriptor m_ownSignature;
    // The folders of the update, held and judged from the start on: the private
    // temporary folder, the data folder and the installation folder (invalid while
    // there is none, which the setup makes), each with why it may not be used.
    UpdateFolders m_folders;
    // The unpacked package's folder, made in it as `m_unpackedName`, locked while it is used.
    platform::FileDescriptor m_unpacked;
    QByteArray m_unpackedName;
    // The same folder opened again, handed down to the installer.
    platform::FileDescriptor m_handedDown;
};
