#pragma once

#include "app/application/FWUpdateProfile.h"
#include "updater/UpdateFolders.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The update check: compares the local update profile (beside the program) with
// the one on the update server, downloads the installer (the signed update
// package) and, when the release names one, the updater, with their detached
// signatures, into the program's private temporary folder, and checks the
// signatures before anything downloaded may start. The updater installs the
// package; the program then closes itself.
//
// The check and download run on a worker thread; Abort() may come from any other
// thread and ends a running download at its next wait.
class CFWUpdater {
public:
    // Receives the progress bar's position (0..100) from the downloading thread;
    // called only when the position changes.
    using ProgressSink = std::function<void(int percent)>;

    CFWUpdater();
    ~CFWUpdater();
    CFWUpdater(const CFWUpdater&) = delete;
    CFWUpdater& operator=(const CFWUpdater&) = delete;

    // The updater program's file name.
    static constexpr const char* kUpdaterProgramName = "VelmoraUpdater";
    // The user agent of the update download's sessions.
    static const QString kUserAgent; // "Velmora@Windows Updater"
    // "VelmoraVersion.ini" and "NewVelmoraVersion.ini" (from the product name,
    // blanks made '_').
    static QString LocalProfileName();
    static QString DownloadedProfileName();

    // The progress bar to drive (empty: none).
    void SetProgressBar(ProgressSink sink) { m_progress = std::move(sink); }
    // Ends a running or later download (from any thread); never cleared.
    void Abort() { m_abort.store(true); }
    bool IsAborted() const { return m_abort.load(); }
    // Aborted, or the calling thread's stop asked for: a download ended so is told
    // once, at INFO, as stopped, not as a failure.
    bool IsStopped() const;

    // Folders (tests point them at a sandbox). Defaults: the running program's
    // folder, the private temporary folder and the data folder.
    void SetProgramFolder(const QString& folder) { m_programFolder = folder; }
    void SetTempFolder(const QString& folder) { m_tempFolder = folder; }
    void SetDataFolder(const QString& folder) { m_dataFolder = folder; }
    // The installation folder (default: $HOME/.local/opt/Velmora).
    void SetInstallRoot(const QString& folder) { m_installRoot = folder; }
    // The key downloaded programs must be signed with (default: the
    // ReleasePublicKey setting).
    void SetPublicKey(const QString& base64) { m_publicKey = base64; }

    // The program's folder with a trailing '/'.
    bool CreateIniFilepath(QString& folder) const;
    // The program's temporary folder with a trailing '/'.
    bool CreateTmpFilepath(QString& folder) const;
    // The temporary folder followed by the last segment of the address's path (the
    // folder alone for an empty address). Fails for an address that is not http or
    // https, and for a last segment that could not stay a plain file of that folder.
    bool CreateTmpFilepath(QString& path, const QString& url) const;
    // Replaces `slot` by a new profile read from `path`.
    static void LoadUpdateProfile(const QString& path, std::unique_ptr<CFWUpdateProfile>& slot);
    // Downloads `url` into `localPath` with the progress bar and abort flag (an
    // answer over `limit` bytes fails when the limit is not negative), through the
    // temporary folder held once the update's folders are.
    bool DownloadFile(const QString& localPath, const QString& url, qint64 limit = -1);

    // True when the server names a newer release (its profile is kept downloaded).
    // False without asking the server while an update is being installed, and
    // when a folder of the update may not be used (the refusal Folder): the update
    // takes no step before its folders are held and judged as the updater judges
    // them (UpdateFolders).
    bool CheckNewerVersion();
    // Downloads the installer and, when the release names one, the updater, each
    // with its signature. True when the programs arrived; false without a download
    // while an update is being installed.
    bool DownloadNewerVersion();
    // Checks the signatures of the downloaded package (and updater), that the
    // package holds the release the server's profile offered and that this release
    // is not older than this program's by the release order (the updater's, see
    // install::IsEarlierRelease), then leaves the update record in the data folder
    // and starts the updater on the package: the downloaded updater when the
    // release names one, else the one beside this program. A downloaded updater is
    // the offered release's own, so this program's order check is the one that
    // holds. A record an updater holds is never replaced: that update is being
    // installed, and this one is refused; a record that cannot be left refuses
    // this one too (Record). The update's folders are held and judged again first
    // (Folder): the downloads are checked and started only through the temporary
    // folder held. A refusal, or an updater that cannot be started, removes what
    // was downloaded, the package and the release's updater, with their signatures
    // (through a temporary folder that may be used).
    bool InstallNewerVersion();

    // True when the last check, download or installation found an update being
    // installed (an updater holds the update record) and did nothing.
    bool FoundUpdateBeingInstalled() const { return m_updateBeingInstalled; }

    // Why the last InstallNewerVersion refused what was downloaded: its signature;
    // another release than offered; an older release than this program's, or one
    // that cannot be ordered against it; a package whose profile cannot be read; an
    // update being installed; a folder of the update that may not be used (also
    // from CheckNewerVersion); an update record that could not be left.
    enum class Refusal { None, Signature, Version, Older, Unordered, Damaged, UpdateBeingInstalled, Folder, Record };
    Refusal GetRefusal() const { return m_refusal; }
    // The words of a Folder or Record refusal: the folder or file, the reason and
    // what is to be done, as the updater says them (UpdaterStrings).
    const QString& GetRefusalReason() const { return m_refusalReason; }
    // The release the downloaded profile offers, the one the package holds (empty
    // when it names none) and this program's (set by InstallNewerVersion).
    QString GetOfferedVersion() const;
    const QString& GetPackageVersion() const { return m_packageVersion; }
    const QString& GetOwnVersion() const { return m_ownVersion; }

    // The note the updater leaves in the data folder when an update was not
    // installed: its text, taken once (the note is removed as it is read); nullopt
    // when there is none, or when it cannot be removed (so it is never told twice).
    static std::optional<QString> TakeNotInstalledNote(const QString& dataFolder);

    // What became of the last update, told once at the start.
    struct UpdateOutcome {
        bool installed = false;
        QString release; // the release the update was to install (empty when unknown)
        QString reason;  // why it was not installed, as the updater said (empty when it said nothing)
        // This program is the installed version the updater started again after it
        // (install::kStartedAgainVariable); a start by the user is not.
        bool startedAgain = false;
    };
    // The updater's record in the data folder (install::kUpdateRecord), when it
    // is there and no updater holds its lock any more: the update was installed when
    // the installation's current release (`installRoot`/current) is the recorded
    // one; the record is removed, with the updater's note and its leftovers in
    // `tempFolder` (the package and the release's own updater, each with its
    // signature, the unpacked packages no running updater holds, a partial copy of
    // the data folder) and in `installRoot` (what setups that are gone left).
    // Without a record, the updater's note alone. nullopt when there is nothing to
    // tell (yet). The updater's mark in this process's environment is taken (and
    // removed, so nothing this program starts inherits it) whatever there is.
    static std::optional<UpdateOutcome> TakeUpdateOutcome(const QString& dataFolder, const QString& tempFolder,
                                                          const QString& installRoot);

    // The system's reason ("No space left on device") when a download of the last
    // DownloadNewerVersion found no room; empty otherwise.
    const QString& GetNoRoomReason() const { return m_noRoomReason; }
    // The downloaded profile's question (empty without a downloaded profile).
    QString GetConfirmMessage() const;
    const QString& GetInstallerPath() const { return m_strInstallerPath; }
    const QString& GetUpdaterPath() const { return m_strUpdaterPath; }

    // True when the local version text sorts before the server's, compared as
    // plain text character by character ("1.9" is not older than "1.10").
    static bool IsOlderVersion(const QString& local, const QString& server);
    // The last segment of the address's path (query and fragment left out), or
    // empty when it is no name a file of the download folder may have.
    static QString FileNameOfUrl(const QString& url);
    // The updater's command line: {"/install", installer, "/backupdir", backup}
    // (without the backup folder when it is empty).
    static QStringList UpdaterArguments(const QString& installer, const QString& backupFolder);
    // The version address with its host (and port) replaced by the UpdateHost
    // setting when that is set; unchanged otherwise.
    static QString ApplyUpdateHost(const QString& url);

    // Downloads one file over the main program's HTTP client classes.
    class CGetFile {
    public:
        // Block size of the download loop.
        static constexpr int kBlockSize = 20000;
        // GET `url` into `localPath` (replaced only when the whole answer 200 came;
        // nothing is left behind otherwise). `bar` and `cancel` may be null; a
        // download ended by `cancel` or by its thread's stop is logged once, at
        // INFO, as stopped. An answer longer than `limit` bytes (when not
        // negative) fails. A file that cannot be written for want of room sets
        // `noRoom` (when given) to the system's reason ("No space left on device").
        // With `folder`, `localPath` is the entry of its last component in that open
        // folder (its path names it in the log only), whatever its path names.
        static bool DownloadFile(const QString& localPath, const QString& url, const ProgressSink& bar,
                                 const std::atomic<bool>* cancel, qint64 limit = -1, QString* noRoom = nullptr,
                                 int folder = -1);
    };

private:
    // True when the file `path` open at `file` checks out against the signature
    // beside it in the folder held at `folder`.
    bool VerifyProgram(const QString& path, int file, int folder);
    // True when the profile of the package open at `package` names the offered release.
    bool PackageHoldsOfferedRelease(int package);
    // True when the package's release is not older than this program's.
    bool PackageIsNotOlder();
    // The data folder (the one set, or the user's).
    QString DataFolder() const;
    // Holds the update's folders (m_folders); false, with the refusal Folder, when
    // one may not be used (logged as `caller`'s).
    bool HoldUpdateFolders(const char* caller);
    // True (and logged as `caller`'s) when an updater holds the update record.
    bool UpdateBeingInstalled(const char* caller);
    // Writes the update record for the updater about to start through the data
    // folder held, holding the lock of the record it replaces; its path, or empty
    // (nothing written: the refusal UpdateBeingInstalled when an updater holds that
    // record, else Record).
    QString LeaveUpdateRecord();
    // The updater installed beside this program (empty when there is none).
    QString InstalledUpdaterPath() const;
    // Downloads the program at `url` and its signature; `path` is set once it arrived.
    bool DownloadProgram(const QString& url, QString& path);
    // Downloads `url` + ".sig" beside `path`; a failure is only logged (the missing
    // signature stops the installation later, with its own message).
    void DownloadSignature(const QString& path, const QString& url);

    ProgressSink m_progress;
    std::atomic<bool> m_abort{false};
    QString m_programFolder;
    QString m_tempFolder;
    QString m_dataFolder;
    QString m_installRoot;
    QString m_publicKey;
    // The update's folders, held by the last check or installation.
    UpdateFolders m_folders;
    QString m_refusalReason;
    std::unique_ptr<CFWUpdateProfile> m_pCurrentProfile;
    std::unique_ptr<CFWUpdateProfile> m_pNewProfile;
    QString m_strUpdaterPath;
    QString m_strInstallerPath;
    QString m_noRoomReason;
    Refusal m_refusal = Refusal::None;
    bool m_updateBeingInstalled = false;
    QString m_packageVersion;
    QString m_ownVersion;
};
