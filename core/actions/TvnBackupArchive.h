#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class RestoreRecord;

// The parts of a backup that need no transfer: the archive's name, the remote
// folders it goes to, building the archive in the temporary folder (reusing an
// unchanged earlier one) and where a restore extracts. The backup actions call
// these from their engine thread.
namespace TvnBackupArchive {

inline constexpr char16_t DataTag[] = u"data";

// "<local time %Y%m%d%H%M%S>_<tag>_<Base64 of the UTF-8 path, '/' written '&'>.zip".
// A folder path gets a trailing '/' (in `sourcePath` too, as its caller expects).
VELMORA_CORE_EXPORT QString ComposeArchiveFileName(QString& sourcePath, const QDateTime& time, const QString& tag);
// Reads such a name back; false when it is not one. The decoded path must be UTF-8
// without NUL and without "." or ".." segments.
VELMORA_CORE_EXPORT bool DecomposeArchiveFileName(const QString& archiveName, QString& sourcePath, QDateTime& time,
                                                  QString& tag);

// "/Backup/" (online disk), "/Local/Backup/" (device types 10, 11), "/MyStorage/Backup/".
VELMORA_CORE_EXPORT QString BackupRootFolder(int deviceType);
// The four folders from the root down to the archive's folder (the last):
// root, root + "Win/", that + computer name ("UNKNOWN PC" when empty) + '/', and
// that + "AutoBackup/" for automatic backups (else the third again).
VELMORA_CORE_EXPORT QStringList BackupRemoteFolders(int deviceType, const QString& computerName, bool automatic);

// The first file (by name) of `tempFolder` holding "_data_" whose part from that
// marker on equals the same-length end of `archiveName`: an earlier archive of the
// same source. Empty when none.
VELMORA_CORE_EXPORT QString FindEarlierArchive(const QString& tempFolder, const QString& archiveName);

struct PreparedArchive {
    int result = 0;        // action result: 0, 2 (stopped), 3 (archive not written) or the size check's
    QString archiveName;   // the archive to upload (the earlier one when unchanged)
    bool reused = false;   // the earlier archive is uploaded again (no size check was made)
};
// Writes the archive of `sourcePath` as tempFolder/archiveName. Without an earlier
// archive of the source, `canUpload` (the size check, 0 or an action result) runs
// first. An earlier archive with the same CRC-32 is kept instead of the new one;
// a changed one is deleted. `stopped` ends the writing (result 2, nothing of the new
// archive left).
VELMORA_CORE_EXPORT PreparedArchive PrepareArchive(const QString& sourcePath, const QString& tempFolder,
                                                   const QString& archiveName, const std::function<int()>& canUpload,
                                                   const std::function<bool()>& stopped = {});

struct RestorePlacement {
    bool valid = false;
    QString extractFolder; // where the archive is extracted
    QString itemName;      // the restored item's name: every entry lies in it
    QString extractedItem; // a move's source (empty when nothing moves)
    QString moveTarget;    // where it moves to (empty when nothing moves)
    bool taken = false;    // something (a folder, a file, a link) already has the name moved to
};
// Where an archive of `sourcePath` restored to `target` (absolute) is extracted:
// the target's parent when the target is the source or has the source's name (a
// restore in place); otherwise the temporary folder, followed by a move of the
// extracted item to the target, a new name, which must be free: whatever has it
// (`taken`) receives nothing.
VELMORA_CORE_EXPORT RestorePlacement PlaceRestore(const QString& sourcePath, const QString& target,
                                                  const QString& tempFolder);
// The folder a placement's item goes into (the folder it moves into, the target's
// parent; or the one it is extracted into in place), opened at the restore's start,
// before anything is downloaded, and held to its end: the extraction, the move and
// the modes go into the folder opened here, wherever it lies by then. The folders
// above the deepest one there are opened by their path (they may be links); the
// missing ones below it are made (mode 0777 less the umask) and opened one in the
// other, no link followed, and removed again at the end unless the item was placed
// (Placed()), each only as itself (platform::RemoveMadeFolder: left, and logged,
// where other users may rename what the folder above holds) and while it is empty;
// one left is logged with where it lies. They are named in a record
// (RestoreRecord::BeginMade) until then, so that the next start removes them after
// a kill.
class VELMORA_CORE_EXPORT HeldTargetFolder {
public:
    explicit HeldTargetFolder(const RestorePlacement& placement);
    ~HeldTargetFolder();
    HeldTargetFolder(const HeldTargetFolder&) = delete;
    HeldTargetFolder& operator=(const HeldTargetFolder&) = delete;

    // The folder, or invalid (error() says why) when it could not be opened or made.
    int fd() const { return m_levels.empty() ? m_base.get() : m_levels.back().fd.get(); }
    bool valid() const { return fd() >= 0; }
    int error() const { return m_error; }
    // Something (a link too) has the item's name in the held folder.
    bool Taken() const;
    // The item took its name: the folders made for it stay.
    void Placed() { m_placed = true; }
    // The held folder's path as the restore began.
    const QString& path() const { return m_path; }
    // The empty folder that claims the item's name for its copy (platform::MoveOptions):
    // named in the record of the folders made (begun by Claiming, before it is made),
    // so that the next start removes it should the restore be killed before the
    // item takes its place.
    void Claiming();
    void Claimed(const QString& path, int fd);

private:
    struct Made {
        int parentFd = -1;
        QByteArray name;
        QString path;
        platform::FileDescriptor fd;
    };
    QByteArray m_name; // the item's name there
    QString m_path;
    platform::FileDescriptor m_base;
    std::vector<Made> m_levels; // made here, each in the one before (the first in m_base)
    std::shared_ptr<RestoreRecord> m_made; // names them until the restore ends
    int m_error = 0;
    bool m_placed = false;
};
// The move of a placement that has one: a "desktop.ini" inside the extracted item
// goes to the trash, then the item moves (platform::MoveItem, with `options`) from
// the extraction's folder, held as `extractedIn`, into the folder held as
// `movedInto` (HeldTargetFolder) under the target's name, only while that name is
// free: a name taken by anything (a link, a file, a folder) receives nothing
// (EEXIST). Across file systems the item is copied into a private folder in the
// folder moved into and takes the target's name once whole; that private folder
// goes whenever it is this user's and empty, also where other users may rename
// what the folder moved into holds. What failed is logged, as is each folder the
// move made and left (with where it lies); `leftTold` gets what the person is told
// of the private folder when it stays (empty when it went).
VELMORA_CORE_EXPORT platform::MovedItem FinishRestore(const RestorePlacement& placement, int extractedIn,
                                                      int movedInto, const platform::MoveOptions& options = {},
                                                      QString* leftTold = nullptr);

// What the person is told of the private folder of a restore's copy that stays:
// where it lies (`lies`), and why: another program moved it there (`moved`),
// something was put into it (`error` ENOTEMPTY), or the system's reason for
// `error` (0: refused).
VELMORA_CORE_EXPORT QString PrivateFolderLeftText(const QString& lies, bool moved, int error);

} // namespace TvnBackupArchive
