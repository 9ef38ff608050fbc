#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QTimeZone>
#include <QHash>

#include <cerrno>
#include <dirent.h>
#include <sys/types.h>

#include <mutex>
#include <utility>

#include <functional>
#include <string>
#include <optional>
#include <vector>

// Local-disk helpers of the sync engine: file times at one-second resolution, the
// checks that keep remote names inside the local sync root, the conflict copy and
// the careful folder delete. Plain functions, callable from any thread.
namespace SyncLocal {

// What the sync reads of a local entry.
struct VELMORA_CORE_EXPORT Stat {
    bool exists = false;
    bool isDirectory = false;
    bool isRegular = false;           // a regular file (not a link, device, socket ...)
    quint64 size = 0;
    qint64 mtime = 0;                 // seconds since the epoch (last write)
    qint64 mtimeNsec = 0;             // and the nanoseconds within that second
    platform::ItemId id;              // which file or folder it is (its birth time where kept)
    int error = 0;                    // why it could not be read (not `exists`)
    // Known to be gone: only a missing entry (or a level on its way that is no
    // folder) is; any other error the system gave leaves it unknown.
    bool gone() const { return !exists && (error == ENOENT || error == ENOTDIR); }
    // Neither there nor known to be gone: the system refused to say (`error`).
    bool unknown() const { return !exists && !gone(); }
};

// Both name one and the same file or folder.
inline bool IsSameItem(const Stat& a, const Stat& b)
{
    return a.exists && b.exists && a.id.device == b.id.device && a.id.inode == b.id.inode;
}

// lstat/statx of `path` (symbolic links are not followed).
VELMORA_CORE_EXPORT Stat StatPath(const QString& path);
// The same for `name` in the open folder `dirFd` (a folder being read): no walk
// down the whole path again.
VELMORA_CORE_EXPORT Stat StatAt(int dirFd, const char* name);
// The same for an open file or folder.
VELMORA_CORE_EXPORT Stat StatOf(int fd);
// Tests: every StatAt of a name in an open folder asks `refuse` first (the folder
// and the name); a non-zero answer is the errno it fails with. `refuse` may call
// StatOf. An empty function ends it.
using StatRefusal = std::function<int(int dirFd, const char* name)>;
VELMORA_CORE_EXPORT void SetStatRefusalForTesting(StatRefusal refuse);

using Fd = platform::FileDescriptor;

// The local sync root as a sync batch found it: the levels from `base` down to it
// and which folder it was. A batch opens the root through these levels, each in the
// one above without following a link (`base` and the folders above it are the
// user's and may be links, as a linked home is), and only while it is still that
// folder.
struct VELMORA_CORE_EXPORT RootPin {
    QString base;
    QStringList levels; // the names from `base` down to the root
    quint64 device = 0;
    quint64 inode = 0;
    QString title; // the node whose sync root it is
};

// A folder of the sync, opened from the local sync root when it is used: the root
// on its own name without following a link (or through its pin), every level below
// it without following a link either. Whatever is put in a level's place meanwhile
// (a link to another folder) is never walked into, and everything done inside goes
// through `fd`.
struct VELMORA_CORE_EXPORT SyncFolder {
    enum class Result {
        Opened,
        Missing,        // a level below the root is not there
        NotAFolder,     // a level below the root is a link (or anything but a folder)
        RootNotAFolder, // the root, or a level of its pin, is a link (or no folder)
        Failed,         // not below the root, or the system refused
        RootMissing,    // the root (or a level of its pin) is not there
        RootMoved,      // the root is another folder than the pinned one
        OtherNode,      // the pin is the sync root of another node than the one opening
    };
    Result result = Result::Failed;
    Fd fd;
    QString blocker; // the level that is missing, not a folder or refused (no trailing '/')
    int error = 0;   // the system's errno where it refused (Failed); 0 for a path not below the root
    bool opened() const { return result == Result::Opened; }
    // The sync root itself is not the folder the sync works in.
    bool rootLost() const
    {
        return result == Result::RootMissing || result == Result::RootNotAFolder || result == Result::RootMoved;
    }
};
// The root `base`/`levels` pinned as it is now; nullopt when a level is missing, a
// link, no folder or refused (`failed` receives where and why).
VELMORA_CORE_EXPORT std::optional<RootPin> PinRoot(const QString& base, const QStringList& levels,
                                                   SyncFolder* failed = nullptr);
// `folder` is `root` or a folder path below it (a trailing '/' of either ignored).
// `create`: each missing level below the root is made on the way (never the root:
// a root that vanished is not made again). `pin`: the root's pin (`root` is the path
// it names), opened for the node titled `node`: the pin of another node's root
// opens nothing (OtherNode).
VELMORA_CORE_EXPORT SyncFolder OpenSyncFolder(const QString& root, const QString& folder, bool create = false,
                                              const RootPin* pin = nullptr, const QString& node = QString());
// The folder holding `path` (strictly below `root`; a trailing '/' ignored) and
// the path's last name.
VELMORA_CORE_EXPORT SyncFolder OpenSyncParent(const QString& root, const QString& path, QByteArray& name,
                                              const RootPin* pin = nullptr, const QString& node = QString());
// `name` of the open folder `dirFd` (at `path`) opened as one level of the sync's
// walk: never through a link; `blocker` and `error` say why it did not open.
VELMORA_CORE_EXPORT SyncFolder OpenFolderAt(int dirFd, const QByteArray& name, const QString& path);
// The file `name` of the open folder `dirFd` opened (or made, with O_CREAT) with
// `flags`, never through a link (O_NOFOLLOW and O_CLOEXEC added); errno set when
// it did not open.
VELMORA_CORE_EXPORT Fd OpenFileAt(int dirFd, const char* name, int flags, mode_t mode = 0600);
// Tests: every open of a folder below the sync root and of a file in one asks
// `refuse` first (the open folder and the name); a non-zero answer is the errno the
// open fails with. An empty function ends it.
using OpenRefusal = std::function<int(int dirFd, const char* name)>;
VELMORA_CORE_EXPORT void SetOpenRefusalForTesting(OpenRefusal refuse);
// Whether the levels below the root are opened in one resolution that refuses links
// (where the system offers it) or one at a time: both refuse a link. Tests take
// the second way to check it.
VELMORA_CORE_EXPORT void SetOneStepOpen(bool use);
// unlinkat() and renameat() of the sync's own writes in a folder it opened; errno
// set when false.
VELMORA_CORE_EXPORT bool RemoveAt(int dirFd, const char* name, int flags);
VELMORA_CORE_EXPORT bool RenameAt(int fromFd, const char* from, int toFd, const char* to);
// Tests: every RemoveAt, RenameAt and SetModifyTime* asks `refuse` first (the
// folder, the name removed, renamed or given its time, with an empty name for an
// open file or folder, and which write it is); a non-zero answer is the errno it
// fails with. An empty function ends it.
enum class Write { Remove, Rename, SetTime };
using WriteRefusal = std::function<int(int dirFd, const char* name, Write what)>;
VELMORA_CORE_EXPORT void SetWriteRefusalForTesting(WriteRefusal refuse);
// platform::ReadFolder of a listing the sync reads (its test's refusal heard).
VELMORA_CORE_EXPORT int ReadFolder(DIR* dir, const std::function<int(const char* name)>& each);
// 0 when the open folder `dirFd` is read whole: listed to its end, and the system
// says what each entry is (StatAt); else the errno that stopped it (a folder listed
// but not searched, say).
VELMORA_CORE_EXPORT int ReadWhole(int dirFd);
// Tests: every read of a listing the sync reads past a folder's first entry asks
// `refuse` first (the folder's descriptor); a non-zero answer is the errno the read
// fails with. An empty function ends it.
using ReadRefusal = platform::ReadHook;
VELMORA_CORE_EXPORT void SetReadRefusalForTesting(ReadRefusal refuse);
// `name` of the open folder `dirFd` as a path the transfers can take (the folder
// itself, wherever it is now, through the process's descriptor table). A descriptor
// alone gives the open file itself.
VELMORA_CORE_EXPORT QString DescriptorPath(int dirFd, const QByteArray& name = QByteArray());

// A folder's entries as a walk read them: their names kept in one text, so a walk
// over many entries makes no string for each. In the order they were added.
class VELMORA_CORE_EXPORT FolderEntries {
public:
    void Add(QStringView name, const Stat& st);
    size_t Size() const { return m_entries.size(); }
    QStringView Name(size_t i) const
    {
        return QStringView(m_names.data() + m_entries[i].at, m_entries[i].size);
    }
    const Stat& StatOf(size_t i) const { return m_entries[i].st; }

private:
    struct Entry {
        size_t at;
        size_t size;
        Stat st;
    };
    std::u16string m_names;
    std::vector<Entry> m_entries;
};

// The folders a sync batch's whole-tree walk read, for the batch's later
// comparisons of those folders: each listing is taken once, and only while the
// folder is still the one the walk read and its own time is still what the walk saw
// (an entry made, removed or renamed since moves it). Any thread.
class VELMORA_CORE_EXPORT FolderListings {
public:
    struct Listing {
        qint64 mtime = 0;
        qint64 mtimeNsec = 0;
        quint64 device = 0;
        quint64 inode = 0;
        FolderEntries entries;
        QStringList partials;
    };
    void Put(const QString& folder, Listing listing);
    // `now`: the folder as it is open now.
    std::optional<Listing> Take(const QString& folder, const Stat& now);
    void Clear();

private:
    std::mutex m_mutex;
    QHash<QString, Listing> m_listings;
};

// Sets the last-write time (whole seconds) of a file or folder, keeping its access
// time; links are not followed. False when it could not be set.
VELMORA_CORE_EXPORT bool SetModifyTime(const QString& path, qint64 seconds);
// The same for `name` in the open folder `dirFd`, and for an open file or folder.
VELMORA_CORE_EXPORT bool SetModifyTimeAt(int dirFd, const char* name, qint64 seconds);
VELMORA_CORE_EXPORT bool SetModifyTimeOf(int fd, qint64 seconds);

// "yyyy/MM/dd HH:mm:ss" of a moment in the installed local zone, and back (the
// local zone's rules at that date; a wall time skipped by a daylight-saving change
// reads with the standard offset). Empty / nullopt for invalid input.
VELMORA_CORE_EXPORT QString LocalTimeText(qint64 seconds);
VELMORA_CORE_EXPORT QString LocalTimeText(const QDateTime& moment);
VELMORA_CORE_EXPORT std::optional<qint64> ParseLocalTimeText(const QString& text);

// The texts and moments of LocalTimeText and ParseLocalTimeText, exactly, for
// passes over many items: the zone is read once, when the object is made, and its
// offset is kept for each stretch between two of its transitions, so a conversion
// is plain arithmetic. Wall times within two days of a transition (skipped or
// repeated ones among them), years outside 1900-9999 and texts not written exactly
// as "yyyy/MM/dd HH:mm:ss" take the functions above. One thread at a time.
class VELMORA_CORE_EXPORT LocalTimes {
public:
    LocalTimes();
    explicit LocalTimes(const QTimeZone& zone);

    QString Text(qint64 seconds);
    std::optional<qint64> Parse(QStringView text);

private:
    // [from, to) in seconds since the epoch, where the zone's offset stays `offset`.
    struct Span {
        qint64 from;
        qint64 to;
        int offset;
    };
    const Span* SpanAt(qint64 utc);

    QTimeZone m_zone;
    bool m_fixed = false;
    std::vector<Span> m_spans;
};

// True for a name the sync never takes over from either side: partial downloads
// (".<name>.velmora-part") and the engine's own temporary files.
VELMORA_CORE_EXPORT bool IsIgnoredName(QStringView name);
// True when the bytes of a local name are valid UTF-8 (the only names the sync can
// carry to the other side and back).
VELMORA_CORE_EXPORT bool IsValidUtf8(const char* name);

// Where a sync download makes its bytes whole beside `localPath` before they take
// its place: a name the sync ignores, the same for every attempt (so a partial the
// transfer keeps is resumed).
VELMORA_CORE_EXPORT QString StagedPathFor(const QString& localPath);
// Removes the partial download `name` left in the open folder `dirFd`, unless a
// download holds it (locked) right now; true when it is gone.
VELMORA_CORE_EXPORT bool RemoveUnlockedPartial(int dirFd, const QByteArray& name);
// True when the files `a` and `b` of the open folder `dirFd` (neither a link) hold
// the same bytes.
VELMORA_CORE_EXPORT bool SameContent(int dirFd, const QByteArray& a, const QByteArray& b);

// True for a name that is one path segment: not empty, not "." or "..", no '/',
// no NUL or other control character.
VELMORA_CORE_EXPORT bool IsSafeName(QStringView name);

// `path` ('/'-separated, absolute) lies strictly below `folder` (component-wise; a
// trailing '/' of either is ignored).
VELMORA_CORE_EXPORT bool IsStrictlyBelow(const QString& path, const QString& folder);

// The local path of `remotePath` below `remoteRoot`, in `localRoot` (both roots end
// with '/'): every segment below the remote root must be a safe name. nullopt when
// the remote path is not the remote root or below it, or a segment is unsafe. A
// folder path (trailing '/') gives a local path with a trailing '/'.
VELMORA_CORE_EXPORT std::optional<QString> LocalPathFor(const QString& localRoot, const QString& remoteRoot,
                                                        const QString& remotePath);

// The name of the conflict copy of `name`: "<stem> (<computer> <YYYY-MM-DD hhmmss>)<.ext>"
// with the local time of `when`, and " (n)" before the extension for the n-th name
// tried (n from 2). It fits a name's NAME_MAX bytes and, where it can, `maxUnits` UTF-16
// units (the longest name the online side's path leaves room for; -1: none): the
// stem is shortened at a character's boundary, never within one (the whole name
// where the extension leaves no room).
VELMORA_CORE_EXPORT QString ConflictCopyName(const QString& name, const QString& computer, const QDateTime& when,
                                             int n = 1, int maxUnits = -1);
// Renames `from` of the open folder `dirFd` (the item at `path`, or a download
// staged for it) to the first free conflict copy name of `path` there (see
// ConflictCopyName), never over anything: a name taken, also between two tries,
// takes the next. The new path, or empty (errno set) when the rename failed.
VELMORA_CORE_EXPORT QString MoveToConflictCopy(int dirFd, const QByteArray& from, const QString& path,
                                               const QString& computer, int maxUnits = -1);

// "a (2).txt", "a (3).txt" ... beside `path` until a name is free: only a name
// nothing is at (ENOENT) is; empty (errno set) when the system would not say.
VELMORA_CORE_EXPORT QString MakeUniqueName(const QString& path);

// Deletes the folder tree `name` of the open folder `parentFd` (at `folder`), except
// the entries and folders `keep` says to keep (with the folders that hold them; a
// kept folder is kept whole), each folder opened through the one above it; links
// are never followed (removed unless kept). A folder holding an entry the system
// says nothing of (one listed but not searched) is one item: it goes to `keep` once,
// with the stat's `error`, and nothing more of it is removed. `kept` receives the
// kept paths (folders with a trailing '/'). True when everything not kept is gone.
// `failed` hears each entry (or folder) that could not be read to its end or
// removed, with the system's errno.
using KeepTest = std::function<bool(const QString& path, const Stat& st)>;
using RemoveFailure = std::function<void(const QString& path, int error)>;
VELMORA_CORE_EXPORT bool RemoveTreeExcept(int parentFd, const QByteArray& name, const QString& folder,
                                          const KeepTest& keep, QStringList& kept, const RemoveFailure& failed = {});

} // namespace SyncLocal
