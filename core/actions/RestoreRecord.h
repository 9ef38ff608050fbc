#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The record of a restore under way: a file "restore-<pid>-XXXXXX.record" in the
// data folder's "restores" folder, held with an exclusive lock while its restore
// runs. It knows each item by device, inode and birth time, and each item below the
// base by its path from there: the folder the restore writes below, every folder it
// opened to its owner (with the folder's earlier mode), each partial file of a
// file that takes more than one write (while it is written, held locked: where no
// birth time tells files apart, a cleanup could otherwise take it for the partial
// of a killed restore that had its device and inode), and the private folder a copy
// of the restored item to another file system is made in (by its path, with the
// identity of the folder that holds it); the folders a restore made at its start,
// and the empty folder that claims its item's name where renames cannot refuse to
// replace, are named in a record of their own (BeginMade). The record goes when
// its restore ends; one whose lock can be taken was left by a restore that did not
// end (its process was killed), and its leftovers are undone by the next program
// start or restore. A record is made under another name and takes its own only
// once locked, so a record without its lock is never one being made.
class RestoreRecord {
public:
    // How a restore's wait for the records folder's lock ended: the lock taken (or
    // refused by the system: the restore then goes on without it, logged), the
    // restore's stop heard, or the bound passed while another process held it.
    enum class Wait { Taken, Stopped, OutOfTime };
    // The longest a restore waits for that lock (a time-out of the clock).
    static constexpr std::chrono::seconds WaitBound{60};
    // The records folder (made where missing); empty when the data folder cannot be used.
    static QString Folder();

    // A record for a restore writing below `base`, the folder it holds as `baseFd`;
    // null (logged) when none can be made: the restore then runs without one, unless
    // its wait for the records folder ended without the lock (`wait`, logged): the
    // restore then stops. `stopped` (or the calling thread's stop) ends that wait, and
    // the record's later ones (MakePartial).
    static std::shared_ptr<RestoreRecord> Begin(const QString& base, int baseFd, std::function<bool()> stopped,
                                                Wait& wait);
    // The record of the folders a restore makes at its start below `base` (the
    // deepest folder there, held as `baseFd`) before anything is downloaded: a
    // file of its own beside the records ("….made"), which the cleanup of a release
    // that knows no such folders passes over. Null (logged) when none can be made,
    // or when another process held the records folder past the bound.
    static std::shared_ptr<RestoreRecord> BeginMade(const QString& base, int baseFd);
    // The folder `folder` below the base, open as `fd`, just made (BeginMade): the
    // cleanup removes it while it is that folder and empty, or says where it is.
    void Made(const QString& folder, int fd);
    ~RestoreRecord();
    RestoreRecord(const RestoreRecord&) = delete;
    RestoreRecord& operator=(const RestoreRecord&) = delete;

    // Makes, through `make` (an open that creates the file: its descriptor, or -1
    // with errno set), the partial file of a file that takes more than one write,
    // and locks it (flock) under the records folder's shared lock: a cleanup, which
    // holds that folder alone, meets it locked or not at all, and never removes a
    // partial whose lock it cannot take. The lock goes with the file's last
    // descriptor. A file written in one go needs none (its partial is never named).
    // Nothing is made (-1) when the wait for that lock ends without it (Waited()
    // says how; errno ECANCELED or EWOULDBLOCK).
    int MakePartial(const std::function<int()>& make);
    Wait Waited() const { return m_wait.load(); }
    // The partial file `path` below the base, open as `fd`, that takes more than
    // one write (a file written in one go is not named: the partial a kill leaves
    // of it goes at the next restore of its item); PartialDone once it is renamed
    // or removed. Several may be named at once, each by a thread of its own.
    void Partial(const QString& path, int fd);
    void PartialDone(const QString& path);
    // The folder `folder` below the base, open as `fd`, about to be opened to its
    // owner from `earlierMode`.
    void Widened(const QString& folder, unsigned earlierMode, int fd);
    // The private folder `folder` (an absolute path), open as `fd`, of the folder open
    // as `inFd`, that a copy of the restored item fills before the item takes its
    // name: made, and nothing written into it yet.
    void Copy(const QString& folder, int inFd, int fd);

    // Undoes what each restore that did not end left, as its record says, and
    // removes the record: opened from its base level by level without following a
    // link, a partial file is removed and a folder closed again only while it is the
    // very item the restore recorded (a partial only while its lock can be taken);
    // a copy's private folder is removed whole (once told) while it is the very
    // folder recorded in the very folder that held it (reached by its path: the
    // folders above may be links), and told once with where it was left when that
    // folder is no longer there; a folder made at a restore's start is removed only
    // as itself and while empty (platform::RemoveMadeFolder), else said where it is;
    // anything else is logged and left alone. Folders are closed only while no
    // other restore runs (the record stays for a later cleanup until then). A file
    // or folder among the records that cannot be one is logged once and removed (a
    // folder that cannot be removed whole is set aside under a name no cleanup
    // looks at). Records of running restores are left alone.
    static void UndoEnded();

    // Items are known as on a file system that keeps no birth time (tests).
    VELMORA_CORE_EXPORT static void SetNoBirthTimeForTesting(bool none);

private:
    RestoreRecord(platform::FileDescriptor fd, platform::FileDescriptor records, QString path, QString base,
                  qint64 end, std::function<bool()> stopped);
    // A record named with `suffix` once locked.
    static std::shared_ptr<RestoreRecord> begin(const QString& base, int baseFd, std::function<bool()> stopped,
                                                Wait& wait, const char* suffix);
    void write(const QByteArray& line, qint64 at);
    // A line that stays, before the partials'.
    void append(const QByteArray& line);
    // Writes the partials' lines after those that stay (m_mutex held).
    void writePartials();
    // `path` from the base, as a word of a line; empty (logged) when not below it.
    QByteArray below(const QString& path) const;

    platform::FileDescriptor m_fd;
    platform::FileDescriptor m_records; // the records folder
    QString m_path;
    QString m_base;
    qint64 m_end;             // the end of what stays (the partial's line follows)
    // The lines of the partials named now, after the lines that stay (m_end), by
    // path; and the length they take there.
    std::map<QString, QByteArray> m_partials;
    qint64 m_partialLength = 0;
    std::mutex m_mutex;  // the record's lines
    std::mutex m_making; // MakePartial, one thread at a time
    std::function<bool()> m_stopped;
    std::atomic<Wait> m_wait{Wait::Taken};
};

// Why a folder a restore made stays (platform::RemoveMadeFolder), with where it lies
// when another program moved it: the words a log line gives after its path.
QString LeftFolderReason(const platform::LeftFolder& left);

// The folder a restore keeps its download and extraction in: "restore-XXXXXX" in
// the private temporary folder, held with an exclusive lock on its own descriptor
// while the restore runs and removed when it ends. A killed restore leaves it
// (with its archive) unlocked; RemoveEnded removes such folders.
class RestoreWorkFolder {
public:
    // A new folder in `temp`; null with `error` set when none can be made.
    static std::unique_ptr<RestoreWorkFolder> Make(const QString& temp, QString& error);
    ~RestoreWorkFolder();
    RestoreWorkFolder(const RestoreWorkFolder&) = delete;
    RestoreWorkFolder& operator=(const RestoreWorkFolder&) = delete;

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    // Removes every work folder in the temporary folder whose lock can be taken:
    // no restore of any process runs in it.
    static void RemoveEnded();

private:
    RestoreWorkFolder(platform::FileDescriptor fd, QString path);

    platform::FileDescriptor m_fd;
    QString m_path;
};
