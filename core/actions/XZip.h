#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CZipArchiveReader;
class RestoreRecord;

// Asked when a restored file cannot replace the one already at its place.
class VELMORA_CORE_EXPORT IArchiveInUseQuestion {
public:
    enum Answer { Abort, Retry, Ignore };
    virtual ~IArchiveInUseQuestion() = default;
    // `text` is the process-wide question with the file's path filled in. Called on
    // the extracting thread; may block it until answered (Abort when stopped).
    virtual Answer Ask(const QString& text) = 0;
};

// Backup archives: one ZIP archive of a file or of a folder tree, and its restore.
// Entry names are UTF-8 (flagged so), relative to the folder holding the backed-up
// item; a folder's direct children follow a doubled '/' ("Docs/", "Docs//a.txt",
// "Docs//Sub/", "Docs//Sub/b.txt"), which extraction reads like a single one. The
// backup's walk and its work on the pool are ArchiveBackup's; the extraction's
// writing, ArchiveExtraction's; both write through CZipArchiveWriter and read
// through CZipArchiveReader.
class VELMORA_CORE_EXPORT CXZip {
public:
    static constexpr int ZIP_SOURCE_IS_LINK = -8;
    static constexpr int UNZIP_NO_ROOM = -8;
    // The restore's stop came while it waited for the restore records (RestoreRecord).
    static constexpr int UNZIP_STOPPED = -9;
    // Another process held the restore records past the wait's bound.
    static constexpr int UNZIP_RECORDS_HELD = -10;

    // The permissions an archive recorded for what an extraction wrote (paths as
    // written), set by ApplyModes once the items are in their place.
    // A file whose recorded mode lets its owner read it gets that mode before it
    // takes its place, and is not listed.
    struct RecordedModes {
        std::vector<std::pair<QString, unsigned>> files;
        std::vector<std::pair<QString, unsigned>> folders;
        // The modification times the archive recorded for the folders written
        // (seconds since 1970), set with the modes, once what they hold is in them.
        std::vector<std::pair<QString, qint64>> folderTimes;
        // Existing folders opened to their owner for the extraction, with their
        // earlier modes: set back where the archive records no mode of its own.
        std::vector<std::pair<QString, unsigned>> widened;
        // The folder the extraction wrote below: the folders above it may be links;
        // below it, no link is followed when a mode is set.
        QString base;
        // What the extraction has in hand (its partial, the folders it widened), kept
        // on disk while these modes are pending, so that the leftovers of a restore
        // that was killed are undone later (RemoveLeftoversOfEndedRestores).
        std::shared_ptr<RestoreRecord> record;
        // `base`, opened once for the extraction: each entry's folder is opened
        // below it, and each mode is set below it.
        std::shared_ptr<platform::FileDescriptor> baseFd;
    };

    // A recorded mode (or, with `time`, a folder's recorded modification time) that
    // could not be set, and why (the system's errno).
    struct ModeNotSet {
        QString path;
        unsigned mode = 0;
        int error = 0;
        bool time = false;
    };

    // What the room check reads of the file system of a folder.
    struct Room {
        quint64 freeBytes = 0; // free to this user
        quint64 blockSize = 0; // what a file or folder takes is counted in whole blocks
        std::optional<quint64> freeFiles; // files and folders that can still be made; none where not counted
    };

    // A folder the caller holds open: its descriptor, and the path it is named by in
    // what is logged.
    struct HeldFolder {
        int fd = -1;
        QString path;
    };

    // The backup's stop came while it wrote the archive.
    static constexpr int ZIP_STOPPED = -9;

    // Writes `archivePath` from the file or folder `sourcePath` (absolute). 0, or:
    // -1 adding failed (the archive could not be written, or the source became a
    // link after it was checked), -2 the archive could not
    // be created, -6 no source, -7 the path has no '/' before its last name, -8 the
    // source is a link (a backup follows no link), -9 `stopped` said so (asked
    // between entries and between blocks of a file). Source files that cannot be
    // read are left out, each with a WARNING line, and so are links of every kind (a
    // backup follows none), FIFOs, sockets, devices and files ending in ".lnk". From
    // the chosen folder on, everything is opened through its open folder without
    // following a link. The files are read and deflated
    // on the processors this process may run on (a few files a processor in flight;
    // a large file here, once the entries before it are written); the entries are
    // written in the walk's order, each as minizip's own deflate writes it.
    static int Zip(const QString& sourcePath, const QString& archivePath, const std::function<bool()>& stopped = {});
    // Extracts every entry of `archivePath` below `targetFolder` (absolute; created
    // when missing). 0, or: -3 not opened (no ZIP archive), -4 its list of entries
    // is cut or malformed, -5 an entry not extracted or refused, -6 no archive or
    // the target folder not created, -8 the sizes the entries declare do not fit the
    // free space of `targetFolder` or of a folder of `roomIn` (where the restored
    // item goes next), each read through the folder's descriptor (the one written
    // into, wherever it lies now), counted in whole blocks (a block per folder), or the entries
    // outnumber the files the file system can still make; nothing is written then.
    // -8 also when the disk fills part-way (what was written stays, the partial of
    // the entry that failed does not). Archives of any size are read (Zip64
    // sizes and offsets); no entry writes more or less than it declares. Entries
    // that would land outside the target ("..", absolute names, drive names, links,
    // devices, names that are not UTF-8, folders that are links), outside the
    // restored item `itemName` (when given: the item itself or what lies below it),
    // that collide (a file where another entry needs a folder, one name twice), or
    // whose bytes are another entry's (a shared local header, overlapping data)
    // refuse the whole archive before anything is written, with an ERROR line
    // naming the entry; -3 and -4 are logged with their reason. The recorded modes
    // of what was written are set at the end (ApplyModes), after a failure too; with
    // `deferred` they are handed back there instead, for the caller to set where the
    // item ends up. `stopped` ends the extraction between two entries and within an
    // entry's bytes (the partial of the entry under way removed), and, as the
    // thread's stop does, while it waits for the restore records (RestoreRecord):
    // -9; another process holding those records past the wait's bound ends it too:
    // -10. With `heldTarget`, the caller's descriptor of `targetFolder` opened
    // earlier, the extraction writes into that folder, wherever it lies now (nothing
    // is made or opened by the path).
    // Each entry's folder is opened level by level below `targetFolder` without
    // following a link (made where missing; a folder it makes is no more open to
    // others than recorded) and held for the files of that folder that follow; a
    // level that is a link or not a folder refuses the entry. Its files are made,
    // written, renamed and removed in that folder's descriptor on the processors this
    // process may run on, a few files a processor in flight (`stopped`, the seams and
    // `question` are asked from those threads; one question at a time); the folder is
    // checked to stand where it was opened once its files are in place, and one
    // replaced meanwhile (by a link, say) refuses its last file. An existing
    // "desktop.ini" is kept; an existing file is replaced atomically (the new content
    // is written beside it first). A Unix mode the archive recorded (000 too) that
    // leaves the file readable to its owner is the new content's before it takes its
    // place; any other is set by ApplyModes: until then the file is its owner's
    // alone. Without a recorded mode a file gets the default of a new file. An
    // existing folder of this user it must pass or write into and cannot is opened to
    // its owner (closed again by ApplyModes). A file gets the modification time its
    // entry records before it takes its place. Every failed system call is logged
    // with its path and the system's reason.
    static int Unzip(const QString& targetFolder, const QString& archivePath,
                     IArchiveInUseQuestion* question = nullptr, const QString& itemName = QString(),
                     const std::vector<HeldFolder>& roomIn = {}, RecordedModes* deferred = nullptr,
                     const std::function<bool()>& stopped = {}, int heldTarget = -1);
    // Sets the recorded modification times of the folders, then the recorded modes:
    // the files' first, then the folders', deepest first (a folder closed to its
    // owner is closed last); a folder opened for the extraction without a recorded
    // mode gets its earlier one back. Paths below `movedFrom` are taken below
    // `movedTo`: the item moved there, held as `movedItem`, whose modes go through
    // that descriptor and what lies below it. Each is set through the item's
    // descriptor, opened level by level without following a link below `baseFd` (or
    // `movedItem`), never by the folder's path, so it is set where the folder now
    // lies. The modes and times that could not be set (each logged), in the order
    // they were met: the times first.
    static std::vector<ModeNotSet> ApplyModes(const RecordedModes& modes, const QString& movedFrom = QString(),
                                              const QString& movedTo = QString(), int movedItem = -1);
    // Where the folder held as `fd` lies now when `path` no longer leads to it
    // (renamed away, something else put at its name), logged: what a restore
    // finished in it lies there. None while it still stands at `path`.
    static std::optional<QString> FolderMoved(const QString& path, int fd);

    // Extracts the archive's entry `entryName` below `targetFolder` as Unzip
    // extracts each (its folders opened, or made, below `modes.base` when that is
    // `targetFolder`); the file's recorded mode that its owner could not read is
    // added to `modes`. `noRoom` is set when the failure was a full disk (or quota).
    static bool ExtractArchiveEntry(CZipArchiveReader& archive, const QString& entryName, const QString& targetFolder,
                                    RecordedModes& modes, IArchiveInUseQuestion* question = nullptr,
                                    bool* noRoom = nullptr, const std::function<bool()>& stopped = {});


    // Undoes what restores that ended without finishing (killed, or their process
    // gone) left, as their records say: their partial files are removed and the
    // folders they opened to their owner closed again, each only while it is the
    // very item the restore recorded, reached from the restore's folder without
    // following a link (anything else is logged and left alone), and the work
    // folders they left in the temporary folder (with their archives) are removed.
    // A record or work folder whose restore still runs is left alone, and no folder
    // is closed while another restore runs. Run at the program's start and before
    // every restore.
    static void RemoveLeftoversOfEndedRestores();

    // The folder names an entry name stands for, empty segments dropped; false with
    // the reason when the entry would leave its target.
    static bool SplitEntryName(const QString& entryName, QStringList& segments, QString* reason = nullptr);

    // Called with the path of each item of a backed-up folder after the walk has
    // decided what it is and before it opens it (tests change the tree there); an
    // empty hook removes it.
    static void SetBeforeOpenForTesting(std::function<void(const QString& path)> hook);

    // Replaces what the room check reads of a folder, asked with the identity of
    // the folder measured (tests); an empty one restores the file system's own answer.
    static void SetRoomQueryForTesting(std::function<Room(const platform::ItemId& folder)> query);
    // The threads a backup's or a restore's pool has (tests: 1 gives one file at a
    // time after another, in the archive's order); 0, the default, one for each
    // processor this process may run on.
    static void SetWorkThreadsForTesting(std::size_t threads);
    // Called before each write of an extracted file's bytes with the path the file
    // takes; a non-zero answer fails that write with that error number (tests). An
    // empty hook removes it.
    static void SetBeforeWriteForTesting(std::function<int(const QString& path)> hook);
    // Called with the path an extracted file takes once its folder is open, before
    // its partial file is made (tests change the tree there). An empty hook
    // removes it.
    static void SetBeforeCreateForTesting(std::function<void(const QString& path)> hook);

    // The process-wide question for files in use ("%s" stands for the path);
    // empty at start: a file that cannot be replaced then fails its extraction.
    static void SetInUseQuestion(const QString& text);
    static QString InUseQuestion();
};
