#include "core/actions/XZip.h"

#include "core/foundation/FWLog.h"
#include "core/actions/OrderedWork.h"
#include "core/actions/RestoreRecord.h"
#include "core/actions/ZipArchiveReader.h"
#include "core/actions/ZipArchiveWriter.h"
#include "core/transfer/PartialFile.h"
#include "platform/Clock.h"
#include "platform/FolderWalk.h"
#include "platform/WriteAll.h"

#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {


std::mutex g_questionMutex;
QString g_question;

std::mutex g_beforeOpenMutex;
std::function<void(const QString&)> g_beforeOpen;

std::mutex g_seamMutex;
std::function<CXZip::Room(const platform::ItemId&)> g_roomQuery;
std::function<int(const QString&)> g_beforeWrite;
std::function<void(const QString&)> g_beforeCreate;

// A copy of a test's hook, taken under its lock.
template <typename Hook>
Hook hookOf(std::mutex& mutex, const Hook& hook)
{
    std::lock_guard lock(mutex);
    return hook;
}

// The error number a test makes the next write of `path` fail with; 0 for none.
int beforeWrite(const QString& path)
{
    const auto hook = hookOf(g_seamMutex, g_beforeWrite);
    return hook ? hook(path) : 0;
}

void beforeCreate(const QString& path)
{
    if (const auto hook = hookOf(g_seamMutex, g_beforeCreate))
        hook(path);
}

void beforeOpen(const QString& path)
{
    if (const auto hook = hookOf(g_beforeOpenMutex, g_beforeOpen))
        hook(path);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString joinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

enum class AddResult { Added, Unreadable, BecameLink, ArchiveFailed };

// Why `name` of the folder `dirFd` could not be opened: a link now stands there,
// or it cannot be read.
AddResult openFailure(int dirFd, const QByteArray& name)
{
    struct stat now {};
    return ::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode)
               ? AddResult::BecameLink
               : AddResult::Unreadable;
}

void warnUnreadable(const QString& path)
{
    CFWLog::Log(CFWLog::WARNING,
                QStringLiteral("CXZip::AddFolderToArchive(): cannot read \"%1\"; it is left out of the archive").arg(path));
}

void refuseLink(const QString& path)
{
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip::AddFolderToArchive(): \"%1\" became a link while it was "
                                                "backed up; left out: a backup follows no link")
                                     .arg(path));
}

// Logs a file or folder left out; false when the archive cannot go on.
bool reportAdded(AddResult result, const QString& path)
{
    switch (result) {
    case AddResult::Added: return true;
    case AddResult::Unreadable: warnUnreadable(path); return true;
    case AddResult::BecameLink: refuseLink(path); return true;
    case AddResult::ArchiveFailed: return false;
    }
    return false;
}

AddResult addedAs(bool written, CZipArchiveWriter::Deflated::Read read)
{
    if (!written)
        return AddResult::ArchiveFailed;
    return read == CZipArchiveWriter::Deflated::Read::Unreadable ? AddResult::Unreadable : AddResult::Added;
}

// A backup under way. This thread walks the tree and opens each file; the files'
// bytes are read and deflated on the pool, and every entry is written (and what
// was left out logged) on this thread in the walk's order. A file this large or
// larger is read and deflated here instead, once the entries before it are
// written: what is in flight stays a few small files a processor.
class Backup {
public:
    static constexpr qint64 LargeFile = 1 << 20;

    Backup(CZipArchiveWriter& writer, std::function<bool()> stopped) : m_writer(writer), m_stopped(std::move(stopped))
    {
    }

    // False once the archive cannot go on or the backup was stopped.
    bool Going()
    {
        if (!m_failed && !m_halted && m_stopped && m_stopped()) {
            m_halted = true;
            m_ending = true;
        }
        return !m_failed && !m_halted;
    }
    bool Failed() const { return m_failed; }
    bool Halted() const { return m_halted; }
    // Something was left out (logged).
    bool LeftOut() const { return m_leftOut; }

    void Folder(const QString& name, const struct stat& st)
    {
        m_work.Add({}, [this, name, st] {
            if (!m_failed && !m_halted)
                end(m_writer.AddFolder(name, st));
        });
    }
    // Logged in the walk's order.
    void Report(AddResult result, const QString& path)
    {
        m_work.Add({}, [this, result, path] {
            if (!m_failed && !m_halted)
                told(result, path);
        });
    }
    // The regular file open as `fd` (`st` read from it) as the entry `name`.
    void File(platform::FileDescriptor fd, const struct stat& st, const QString& name, const QString& path)
    {
        if (st.st_size >= LargeFile) {
            m_work.Finish();
            if (!Going())
                return;
            CZipArchiveWriter::Deflated::Read read = CZipArchiveWriter::Deflated::Read::Whole;
            const bool written = m_writer.AddStreamed(name, st, fd.get(), [this] { return stopping(); }, read);
            follow(written, read, path);
            return;
        }
        struct Piece {
            platform::FileDescriptor fd;
            CZipArchiveWriter::Deflated deflated;
        };
        auto piece = std::make_shared<Piece>();
        piece->fd = std::move(fd);
        m_work.Add(
            [this, piece] {
                if (!m_ending)
                    piece->deflated = CZipArchiveWriter::Deflate(piece->fd.get(), [this] { return stopping(); });
                piece->fd = platform::FileDescriptor();
            },
            [this, piece, st, name, path] {
                if (!m_failed && !m_halted)
                    follow(m_writer.AddDeflated(name, st, piece->deflated), piece->deflated.read, path);
                piece->deflated = {};
            });
    }
    // Every entry given is written (or the backup ends).
    void Finish() { m_work.Finish(); }

private:
    bool stopping() const { return m_ending || (m_stopped && m_stopped()); }
    void end(bool written)
    {
        if (!written) {
            m_failed = true;
            m_ending = true;
        }
    }
    void follow(bool written, CZipArchiveWriter::Deflated::Read read, const QString& path)
    {
        if (written && read == CZipArchiveWriter::Deflated::Read::Stopped) {
            m_halted = true;
            m_ending = true;
            return;
        }
        told(addedAs(written, read), path);
    }
    void told(AddResult result, const QString& path)
    {
        m_leftOut = m_leftOut || result == AddResult::Unreadable || result == AddResult::BecameLink;
        end(reportAdded(result, path));
    }

    CZipArchiveWriter& m_writer;
    std::function<bool()> m_stopped;
    std::atomic<bool> m_ending{false}; // read by the pool: nothing more is deflated
    bool m_failed = false;
    bool m_halted = false;
    bool m_leftOut = false;
    OrderedWork m_work;
};

// Adds the regular file `name` of the folder `dirFd` (a path, with AT_FDCWD) as
// `entryName`; a name that became a link is never read through.
void addFileEntry(Backup& backup, int dirFd, const QByteArray& name, const QString& entryName, const QString& path)
{
    // O_NONBLOCK: something that turned into a FIFO since it was listed never blocks.
    platform::FileDescriptor fd(::openat(dirFd, name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.valid())
        return backup.Report(openFailure(dirFd, name), path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return backup.Report(AddResult::Unreadable, path);
    backup.File(std::move(fd), st, entryName, path);
}

bool addFolderContents(Backup& backup, int dirFd, const QString& folderPath, const QString& relativeName);

// Adds the folder `name` of `parentFd` (at `path`) as the entry `relativeName`, and
// everything below it. It is opened without following a link, and everything below
// is opened through it, so nothing that became a link on the way is read through.
// `listed` gives what it was when listed, when its own cannot be read.
AddResult addFolderAt(Backup& backup, int parentFd, const QByteArray& name, const std::function<struct stat()>& listed,
                      const QString& path, const QString& relativeName)
{
    beforeOpen(path);
    const platform::WalkedFolder folder = platform::OpenFolderAt(parentFd, name);
    if (folder.result == platform::WalkedFolder::Result::Link)
        return AddResult::BecameLink;
    struct stat st {};
    if (!folder.opened() || ::fstat(folder.fd.get(), &st) != 0)
        st = listed();
    backup.Folder(relativeName, st);
    if (!folder.opened())
        return AddResult::Unreadable; // nothing to list: the folder stays empty in the archive
    return addFolderContents(backup, folder.fd.get(), path, relativeName) ? AddResult::Added : AddResult::ArchiveFailed;
}

// Adds everything in the open folder `dirFd` at `folderPath`, whose entry is
// `relativeName` ("" for none).
bool addFolderContents(Backup& backup, int dirFd, const QString& folderPath, const QString& relativeName)
{
    // The listing reads through a descriptor of its own.
    const int listed = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        warnUnreadable(folderPath);
        return true; // nothing to list: the folder stays empty in the archive
    }
    // Sorted, so the same tree always gives the same archive (an unchanged backup
    // is recognised by the archive's CRC). The listing's type of each entry spares
    // a look at it where the file system gives one.
    std::vector<std::pair<QByteArray, unsigned char>> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name, entry->d_type);
        errno = 0;
    }
    const bool listedAll = errno == 0;
    std::sort(names.begin(), names.end());

    // Joined as the stored layout has it: "Docs/" + "/" + "a.txt" = "Docs//a.txt".
    const QString prefix = relativeName.isEmpty() ? QString() : relativeName + QLatin1Char('/');
    const int fd = ::dirfd(dir);
    for (const auto& [rawName, type] : names) {
        if (!backup.Going())
            break;
        const QString name = QFile::decodeName(rawName);
        const QString path = joinPath(folderPath, name);
        struct stat link {};
        const auto look = [&] { return ::fstatat(fd, rawName.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0; };
        mode_t kind = type == DT_DIR ? S_IFDIR : type == DT_REG ? S_IFREG : type == DT_LNK ? S_IFLNK : 0;
        if (type == DT_UNKNOWN) {
            if (!look()) {
                backup.Report(AddResult::Unreadable, path);
                continue;
            }
            kind = link.st_mode & S_IFMT;
        }
        if (kind == S_IFDIR) {
            const auto listedAs = [&] {
                if (!look())
                    link.st_mode = S_IFDIR | 0755;
                return link;
            };
            backup.Report(addFolderAt(backup, fd, rawName, listedAs, path, prefix + name), path);
        } else if (kind == S_IFLNK) {
            // What a link points to may lie anywhere (a key, another user's file):
            // never carried to the service.
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::AddFolderToArchive(): link \"%1\" left out; a backup "
                                                     "follows no link")
                                          .arg(path));
        } else if (kind != S_IFREG) {
            // A FIFO would block the read for good; sockets and devices hold no file.
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::AddFolderToArchive(): \"%1\" is not a regular file; "
                                                     "left out")
                                          .arg(path));
        } else if (!name.endsWith(QLatin1String(".lnk"))) {
            beforeOpen(path);
            addFileEntry(backup, fd, rawName, prefix + name, path);
        }
    }
    ::closedir(dir);
    if (!backup.Going())
        return false;
    if (!listedAll)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::AddFolderToArchive(): listing \"%1\" failed").arg(folderPath));
    return listedAll;
}

// Adds the folder entry `relativeName` (a folder's name in `baseFolder`, with its
// trailing '/'; "" for what `baseFolder` holds, without an entry) and everything
// below it. Folders above it may be links; from it on, everything is opened
// through its open folder without following a link. False when the archive could
// not be written, a listing failed partway or the folder itself became a link.
bool addFolderToArchive(Backup& backup, const QString& baseFolder, const QString& relativeName)
{
    if (relativeName.isEmpty()) {
        const platform::FileDescriptor fd(::open(native(baseFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) {
            warnUnreadable(baseFolder);
            return true;
        }
        return addFolderContents(backup, fd.get(), baseFolder, relativeName);
    }
    QString name = relativeName;
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const QString path = joinPath(baseFolder, name);
    const QString parent = QFileInfo(path).path();
    const platform::FileDescriptor parentFd(::open(native(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid()) {
        warnUnreadable(path);
        return false;
    }
    const QByteArray rawName = native(QFileInfo(path).fileName());
    const auto listed = [&] {
        struct stat st {};
        if (::fstatat(parentFd.get(), rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            st.st_mode = S_IFDIR | 0755;
        return st;
    };
    const AddResult result = addFolderAt(backup, parentFd.get(), rawName, listed, path, relativeName);
    backup.Report(result, path);
    return result != AddResult::BecameLink && result != AddResult::ArchiveFailed;
}

bool isDriveName(const QString& segment)
{
    return segment.size() == 2 && segment.at(1) == QLatin1Char(':') && segment.at(0).isLetter()
           && segment.at(0).unicode() < 128;
}

// The entry's name as text; false when the bytes are not UTF-8.
bool decodeEntryName(const QByteArray& raw, QString& name)
{
    name = QString::fromUtf8(raw);
    return name.toUtf8() == raw && !raw.contains('\0');
}

// The Unix file type of an entry written on a Unix host (0 when none is recorded).
mode_t entryMode(const CZipArchiveReader::Entry& entry)
{
    return (entry.versionMadeBy >> 8) == 3 ? static_cast<mode_t>(entry.externalAttributes >> 16) : 0;
}

// The permissions an entry was archived with, without set-id bits, when the
// archive recorded a Unix mode (written on a Unix host, with its file type: a
// mode of 000 is a recorded one); nothing otherwise.
std::optional<mode_t> recordedPermissions(const CZipArchiveReader::Entry& info)
{
    const mode_t mode = entryMode(info);
    if (mode == 0)
        return std::nullopt;
    return mode & 0777;
}

// What the file system of the folder held as `fd` has free for this user, through
// that descriptor: wherever the folder lies now, whatever stands at its path.
CXZip::Room roomOf(int fd)
{
    std::function<CXZip::Room(const platform::ItemId&)> query;
    {
        std::lock_guard lock(g_seamMutex);
        query = g_roomQuery;
    }
    if (query) {
        const std::optional<platform::ItemId> id = platform::IdOf(fd);
        return id ? query(*id) : CXZip::Room{};
    }
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return {};
    CXZip::Room room;
    room.blockSize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    room.freeBytes = quint64(fs.f_bavail) * room.blockSize;
    // A file system that does not count its files says it has none.
    if (fs.f_files != 0)
        room.freeFiles = fs.f_favail;
    return room;
}

quint64 addBounded(quint64 total, quint64 more)
{
    return more > std::numeric_limits<quint64>::max() - total ? std::numeric_limits<quint64>::max() : total + more;
}

// What `size` bytes take in whole blocks of `block`; a size past the last whole
// block a 64-bit count can hold takes the largest count (it fits nowhere).
quint64 inWholeBlocks(quint64 size, quint64 block)
{
    return size % block ? addBounded(size / block * block, block) : size;
}

// A folder entry: its name ends in a separator, or its recorded type says so.
bool isFolderEntry(const QString& name, const CZipArchiveReader::Entry& info)
{
    return name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) || (entryMode(info) & S_IFMT) == S_IFDIR;
}

bool refusedKind(const CZipArchiveReader::Entry& info, QString* reason)
{
    const mode_t type = entryMode(info) & S_IFMT;
    if (type == 0 || type == S_IFREG || type == S_IFDIR)
        return false;
    if (reason)
        *reason = type == S_IFLNK ? QStringLiteral("a link") : QStringLiteral("not a file or folder");
    return true;
}

// The item `path`, which lies below the folder `base` held as `baseFd`, opened for
// its path only from `baseFd` level by level without following a link (wherever
// that folder lies now); invalid with errno set.
platform::FileDescriptor openBelow(int baseFd, const QString& base, const QString& path)
{
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    QStringList levels =
        path.startsWith(prefix) ? path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts) : QStringList();
    if (levels.isEmpty()) {
        errno = EINVAL;
        return {};
    }
    const QByteArray name = native(levels.takeLast());
    return platform::OpenItemBelow(baseFd, levels, name, O_PATH);
}

// The modification time an entry records (its DOS time: local time in 2-second
// steps), in seconds since 1970; none where its DOS date is no date.
std::optional<qint64> recordedTime(const CZipArchiveReader::Entry& info)
{
    const QDate date(1980 + (info.dosDate >> 9), (info.dosDate >> 5) & 0xF, info.dosDate & 0x1F);
    const QTime time(info.dosTime >> 11, (info.dosTime >> 5) & 0x3F, (info.dosTime & 0x1F) * 2);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, platform::LocalZone::zone()).toSecsSinceEpoch();
}

// Folders (with their modes) in the order their modes are set: the deepest first,
// so a folder closed to its owner is closed after what lies in it.
void deepestFirst(std::vector<std::pair<QString, unsigned>>& folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
    });
}

QString systemReason(int error)
{
    return qt_error_string(error);
}

// Notes in `noRoom` (when given) a failure for want of room: a full disk or quota.
void noteNoRoom(int error, bool* noRoom)
{
    if (noRoom && (error == ENOSPC || error == EDQUOT))
        *noRoom = true;
}

// Logs a failed step of an extraction with the path and the system's reason, and
// notes a full disk; false.
bool extractionFailed(const QString& what, const QString& path, int error, bool* noRoom)
{
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::ExtractArchiveEntry(): %1 \"%2\" failed: %3")
                                   .arg(what, path, systemReason(error)));
    noteNoRoom(error, noRoom);
    return false;
}

// Gives the folder `fd` (at `folder`) of this user u+rwx when its owner cannot
// pass, read or write into it, and notes its earlier mode for ApplyModes (and in
// the restore's record). False when nothing was opened: no folder named (the
// extraction's own folder is left as it is), a folder of another user, one open
// already, or the mode could not be changed (logged).
bool openToOwner(int fd, const QString& folder, CXZip::RecordedModes& modes)
{
    struct stat st {};
    if (folder.isEmpty() || ::geteuid() == 0 || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()
        || (st.st_mode & S_IRWXU) == S_IRWXU)
        return false;
    const mode_t earlier = st.st_mode & 07777;
    // Recorded first: a restore killed right after leaves it recorded.
    if (modes.record)
        modes.record->Widened(folder, earlier, fd);
    if (!platform::SetModeOf(fd, earlier | S_IRWXU))
        return extractionFailed(QStringLiteral("opening to its owner"), folder, errno, nullptr);
    modes.widened.emplace_back(folder, earlier);
    return true;
}

// Runs `step` (a system call answering -1 on failure) in the folder `fd` at
// `folder`; refused for want of permission, once more after the folder has been
// opened to its owner.
template <typename Step>
auto inFolder(int fd, const QString& folder, CXZip::RecordedModes& modes, Step step)
{
    auto result = step();
    if (result < 0 && errno == EACCES && openToOwner(fd, folder, modes))
        result = step();
    return result;
}

// Opens, making what is missing, the folder `segments` below the extraction's
// folder `targetFd` (at `target`) level by level without following a link; the
// last level is made with `lastMode`, the others 0777 (less the umask). A level it
// cannot pass or make something in is opened to its owner.
platform::WalkedFolder makeFolders(int targetFd, const QString& target, const QStringList& segments, mode_t lastMode,
                                   CXZip::RecordedModes& modes)
{
    platform::WalkedFolder at;
    int dirFd = targetFd;
    QString running; // the path of `dirFd`, "" for the extraction's folder (never opened to its owner)
    for (qsizetype k = 0; k < segments.size(); ++k) {
        const QByteArray name = native(segments.at(k));
        const platform::FolderWalkMode mode{true, k + 1 == segments.size() ? lastMode : mode_t(0777)};
        platform::WalkedFolder next = platform::OpenFolderAt(dirFd, name, mode);
        if (!next.opened() && next.error == EACCES && openToOwner(dirFd, running, modes))
            next = platform::OpenFolderAt(dirFd, name, mode);
        if (!next.opened()) {
            next.level = k;
            return next;
        }
        at = std::move(next);
        dirFd = at.fd.get();
        running = joinPath(running.isEmpty() ? target : running, segments.at(k));
    }
    return at;
}

void logRefused(const QString& name, const QString& reason)
{
    QString shown = name;
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    CFWLog::Log(CFWLog::ERROR,
                QStringLiteral("CXZip::Unzip(): entry \"%1\" refused: %2").arg(shown, reason));
}

} // namespace

void CXZip::SetBeforeOpenForTesting(std::function<void(const QString& path)> hook)
{
    std::lock_guard lock(g_beforeOpenMutex);
    g_beforeOpen = std::move(hook);
}

void CXZip::SetRoomQueryForTesting(std::function<Room(const platform::ItemId& folder)> query)
{
    std::lock_guard lock(g_seamMutex);
    g_roomQuery = std::move(query);
}

void CXZip::SetBeforeWriteForTesting(std::function<int(const QString& path)> hook)
{
    std::lock_guard lock(g_seamMutex);
    g_beforeWrite = std::move(hook);
}

void CXZip::SetBeforeCreateForTesting(std::function<void(const QString& path)> hook)
{
    std::lock_guard lock(g_seamMutex);
    g_beforeCreate = std::move(hook);
}

void CXZip::RemoveLeftoversOfEndedRestores()
{
    RestoreWorkFolder::RemoveEnded();
    RestoreRecord::UndoEnded();
}

void CXZip::SetInUseQuestion(const QString& text)
{
    std::lock_guard lock(g_questionMutex);
    g_question = text;
}

QString CXZip::InUseQuestion()
{
    std::lock_guard lock(g_questionMutex);
    return g_question;
}

std::optional<QString> CXZip::FolderMoved(const QString& path, int fd)
{
    const platform::FileDescriptor atPath(::open(native(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<platform::ItemId> there = atPath.valid() ? platform::IdOf(atPath.get()) : std::nullopt;
    // A path that cannot be looked at for another reason says nothing of a move.
    if (!atPath.valid() && errno != ENOENT && errno != ENOTDIR)
        return std::nullopt;
    if (there && there == platform::IdOf(fd))
        return std::nullopt;
    const QString now = platform::PathOf(fd);
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip: \"%1\" was moved during the restore; the restore is finished "
                                                "where that folder now lies, \"%2\"")
                                     .arg(path, now));
    return now;
}

bool CXZip::SplitEntryName(const QString& entryName, QStringList& segments, QString* reason)
{
    segments.clear();
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        segments.clear();
        return false;
    };
    if (entryName.isEmpty())
        return refuse(QStringLiteral("an empty name"));
    if (entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\')))
        return refuse(QStringLiteral("an absolute name"));
    // Archives written elsewhere may separate with '\'; both count.
    QString unified = entryName;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString& segment : unified.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".."))
            return refuse(QStringLiteral("a \"..\" segment"));
        if (isDriveName(segment))
            return refuse(QStringLiteral("a drive name"));
        if (segment == QLatin1String("."))
            continue;
        segments.append(segment);
    }
    if (segments.isEmpty())
        return refuse(QStringLiteral("no name"));
    return true;
}

int CXZip::Zip(const QString& sourcePath, const QString& archivePath, const std::function<bool()>& stopped)
{
    // The base folder is everything before the last '/' (a trailing one aside);
    // the entry name is the rest, a folder's with its trailing '/'.
    QString path = sourcePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    struct stat source {};
    if (sourcePath.isEmpty() || ::lstat(native(path).constData(), &source) != 0)
        return -6;
    if (S_ISLNK(source.st_mode)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::Zip(): \"%1\" is a link; a backup follows no link").arg(path));
        return ZIP_SOURCE_IS_LINK;
    }
    const bool folder = S_ISDIR(source.st_mode);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return -7;
    const QString base = path.left(slash);
    QString entryName = path.mid(slash + 1);
    if (entryName.isEmpty())
        return -7; // the root folder itself has no name to restore under
    if (folder)
        entryName += QLatin1Char('/');

    CZipArchiveWriter writer;
    if (!writer.Create(archivePath))
        return -2;
    bool added = false;
    bool halted = false;
    {
        Backup backup(writer, stopped);
        if (folder) {
            added = addFolderToArchive(backup, base, entryName);
        } else {
            beforeOpen(sourcePath);
            addFileEntry(backup, AT_FDCWD, native(sourcePath), entryName, sourcePath);
        }
        backup.Finish();
        halted = backup.Halted();
        added = !backup.Failed() && !halted && (folder ? added : !backup.LeftOut());
    }
    const bool closed = writer.Close();
    if (halted) {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::Zip(): the backup of \"%1\" was stopped").arg(path));
        return ZIP_STOPPED;
    }
    return added && closed ? 0 : -1;
}

int CXZip::Unzip(const QString& targetFolder, const QString& archivePath, IArchiveInUseQuestion* question,
                 const QString& itemName, const std::vector<HeldFolder>& roomIn, RecordedModes* deferred,
                 const std::function<bool()>& stopped, int heldTarget)
{
    if (archivePath.isEmpty() || !QFileInfo(archivePath).isFile())
        return -6;
    // Extraction never depends on the process's current folder.
    if (!QFileInfo(targetFolder).isAbsolute() || (heldTarget < 0 && !QDir().mkpath(targetFolder)))
        return -6;
    CZipArchiveReader archive;
    switch (archive.Open(QFileInfo(archivePath).absoluteFilePath())) {
    case CZipArchiveReader::OpenResult::Opened: break;
    case CZipArchiveReader::OpenResult::NotOpened:
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CXZip::Unzip(): \"%1\" is no ZIP archive: %2").arg(archivePath, archive.OpenError()));
        return -3;
    case CZipArchiveReader::OpenResult::NotListed:
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::Unzip(): the list of entries of \"%1\" is cut or malformed: %2")
                                       .arg(archivePath, archive.OpenError()));
        return -4;
    }

    // Every entry is checked before anything is written: an archive with one entry
    // that would leave the target, or the restored item, restores nothing.
    QSet<QString> files;   // the paths files take
    QSet<QString> folders; // the paths folders take (named, or needed above an entry)
    std::vector<quint64> sizes; // the bytes each file says it holds
    for (const CZipArchiveReader::Entry& info : archive.Entries()) {
        QString name;
        QString reason;
        QStringList segments;
        bool refused = !decodeEntryName(info.name, name);
        if (refused)
            reason = QStringLiteral("the name is not UTF-8");
        refused = refused || !SplitEntryName(name, segments, &reason) || refusedKind(info, &reason);
        if (!refused && !info.fault.isEmpty()) {
            refused = true;
            reason = info.fault;
        }
        if (!refused && !itemName.isEmpty() && segments.first() != itemName) {
            refused = true;
            reason = QStringLiteral("outside the restored \"%1\"").arg(itemName);
        }
        if (!refused) {
            const bool folderEntry = isFolderEntry(name, info);
            QString path;
            for (qsizetype k = 0; k < segments.size(); ++k) {
                path += QLatin1Char('/') + segments.at(k);
                const bool last = k + 1 == segments.size();
                if (last && !folderEntry) {
                    if (folders.contains(path) || files.contains(path)) {
                        refused = true;
                        reason = QStringLiteral("its name is taken by another entry");
                    }
                    files.insert(path);
                } else if (files.contains(path)) {
                    refused = true;
                    reason = QStringLiteral("\"%1\" is a file of the archive").arg(path.mid(1));
                } else {
                    folders.insert(path);
                }
            }
        }
        if (refused) {
            logRefused(name, reason);
            return -5;
        }
        if (!isFolderEntry(name, info))
            sizes.push_back(info.size);
    }
    // An archive of a few megabytes may declare gigabytes, or thousands of tiny
    // files that each take a block: it must fit before any of it is written (each
    // entry is then held to what it declared). The extraction's folder is opened
    // once, before its room is measured, by its path (the folders above it may be
    // links) unless the caller holds it already: the whole restore, its modes at
    // the end too, is done in the folder opened here, wherever it is moved meanwhile.
    RecordedModes written;
    written.base = targetFolder;
    written.baseFd = std::make_shared<platform::FileDescriptor>(
        heldTarget >= 0 ? ::fcntl(heldTarget, F_DUPFD_CLOEXEC, 0)
                        : ::open(native(targetFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!written.baseFd->valid()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::Unzip(): opening the folder \"%1\" failed: %2")
                                       .arg(targetFolder, systemReason(errno)));
        return -6;
    }
    const quint64 items = quint64(files.size()) + quint64(folders.size());
    // Measured through the folders' descriptors: the room is that of the folders
    // written into, wherever they lie, never of what stands at their paths now.
    std::vector<HeldFolder> measured{{written.baseFd->get(), targetFolder}};
    measured.insert(measured.end(), roomIn.begin(), roomIn.end());
    for (const auto& [fd, folder] : measured) {
        const Room room = roomOf(fd);
        const quint64 block = std::max<quint64>(room.blockSize, 1);
        quint64 needed = 0;
        for (const quint64 size : sizes)
            needed = addBounded(needed, inWholeBlocks(size, block));
        needed = addBounded(needed, quint64(folders.size()) * block);
        const bool bytesFit = needed <= room.freeBytes;
        if (bytesFit && (!room.freeFiles || items <= *room.freeFiles))
            continue;
        CFWLog::Log(CFWLog::ERROR,
                    bytesFit ? QStringLiteral("CXZip::Unzip(): the archive holds %1 files and folders; \"%2\" has room "
                                              "for %3 more")
                                   .arg(items)
                                   .arg(folder)
                                   .arg(*room.freeFiles)
                             : QStringLiteral("CXZip::Unzip(): the archive takes %1 bytes in blocks of %2; \"%3\" has "
                                              "%4 free")
                                   .arg(needed)
                                   .arg(block)
                                   .arg(folder)
                                   .arg(room.freeBytes));
        return UNZIP_NO_ROOM;
    }

    RestoreRecord::Wait wait = RestoreRecord::Wait::Taken;
    written.record = RestoreRecord::Begin(targetFolder, written.baseFd->get(), stopped, wait);
    bool extracted = wait == RestoreRecord::Wait::Taken;
    bool noRoom = false;
    const auto halted = [&] { return stopped && stopped(); };
    bool stoppedHere = false;
    for (const CZipArchiveReader::Entry& info : archive.Entries()) {
        if (!extracted)
            break;
        if ((stoppedHere = halted()))
            break;
        QString name;
        extracted = decodeEntryName(info.name, name)
                    && ExtractArchiveEntry(archive, name, targetFolder, written, question, &noRoom, halted);
    }
    // An entry cut short by the stop counts as stopped, not failed.
    stoppedHere = stoppedHere || (!extracted && halted());
    if (stoppedHere) {
        extracted = false;
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::Unzip(): the extraction into \"%1\" was stopped")
                                      .arg(targetFolder));
    }
    if (written.record)
        wait = written.record->Waited();
    const int failed = stoppedHere || wait == RestoreRecord::Wait::Stopped ? UNZIP_STOPPED
                       : wait == RestoreRecord::Wait::OutOfTime          ? UNZIP_RECORDS_HELD
                       : noRoom                                          ? UNZIP_NO_ROOM
                                                                         : -5;
    if (deferred) {
        *deferred = std::move(written);
        return extracted ? 0 : failed;
    }
    const std::vector<ModeNotSet> notSet = ApplyModes(written);
    const bool moded = std::none_of(notSet.begin(), notSet.end(), [](const ModeNotSet& one) { return !one.time; });
    FolderMoved(targetFolder, written.baseFd->get());
    if (!extracted)
        return failed;
    return moded ? 0 : -5;
}

std::vector<CXZip::ModeNotSet> CXZip::ApplyModes(const RecordedModes& modes, const QString& movedFrom,
                                                 const QString& movedTo, int movedItem)
{
    const auto placed = [&](const QString& path) {
        if (!movedFrom.isEmpty() && (path == movedFrom || path.startsWith(movedFrom + QLatin1Char('/'))))
            return movedTo + path.mid(movedFrom.size());
        return path;
    };
    std::vector<std::pair<QString, unsigned>> folders;
    QSet<QString> recordedFolders;
    for (const auto& [path, mode] : modes.folders) {
        folders.emplace_back(placed(path), mode);
        recordedFolders.insert(path);
    }
    for (const auto& [path, mode] : modes.widened) {
        if (!recordedFolders.contains(path))
            folders.emplace_back(placed(path), mode);
    }
    deepestFirst(folders);
    // A moved item's modes go through the item the move handed over, the others
    // below the extraction's folder: each as held since the restore began, so
    // nothing else put at a name meanwhile gets them.
    const int baseFd = modes.baseFd ? modes.baseFd->get() : -1;
    const auto set = [&](const QString& path, const std::function<bool(int fd)>& change) {
        if (!movedTo.isEmpty() && path == movedTo)
            return change(movedItem);
        const bool below = !movedTo.isEmpty() && path.startsWith(movedTo + QLatin1Char('/'));
        const platform::FileDescriptor fd =
            below ? openBelow(movedItem, movedTo, path) : openBelow(baseFd, modes.base, path);
        return fd.valid() && change(fd.get());
    };
    std::vector<ModeNotSet> notSet;
    for (const auto& [path, seconds] : modes.folderTimes) {
        const struct timespec time {seconds, 0};
        if (set(placed(path), [&](int fd) { return platform::SetModifiedTimeOf(fd, time); }))
            continue;
        notSet.push_back({placed(path), 0, errno, true});
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip::ApplyModes(): cannot set the time of \"%1\": %2")
                                         .arg(placed(path), systemReason(errno)));
    }
    const auto apply = [&](const QString& path, unsigned mode) {
        if (set(path, [mode](int fd) { return platform::SetModeOf(fd, static_cast<mode_t>(mode)); }))
            return;
        notSet.push_back({path, mode, errno});
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::ApplyModes(): cannot set the mode of \"%1\": %2")
                                       .arg(path, systemReason(errno)));
    };
    for (const auto& [path, mode] : modes.files)
        apply(placed(path), mode);
    for (const auto& [path, mode] : folders)
        apply(path, mode);
    return notSet;
}

bool CXZip::ExtractArchiveEntry(CZipArchiveReader& archive, const QString& entryName, const QString& targetFolder,
                                RecordedModes& modes, IArchiveInUseQuestion* question, bool* noRoom,
                                const std::function<bool()>& stopped)
{
    const CZipArchiveReader::Entry* found = archive.Find(entryName.toUtf8());
    if (!found)
        return false;
    if (modes.base.isEmpty())
        modes.base = targetFolder;
    const CZipArchiveReader::Entry& info = *found;
    QStringList segments;
    QString reason;
    if (!SplitEntryName(entryName, segments, &reason) || refusedKind(info, &reason)) {
        logRefused(entryName, reason);
        return false;
    }
    const bool folderEntry = isFolderEntry(entryName, info);
    const QString fileName = folderEntry ? QString() : segments.takeLast();
    // Set once the item is in its place (ApplyModes); until then the owner may
    // write into it and read it.
    const std::optional<mode_t> recorded = recordedPermissions(info);
    const std::optional<qint64> time = recordedTime(info);

    // The extraction's folder is opened once (by its path: the folders above it
    // may be links); below it each entry's folder is opened level by level without
    // following a link, made where missing, and everything of the file is done in
    // that folder's descriptor: whatever takes a folder's name meanwhile (a link
    // to elsewhere) carries nothing out of the restored tree.
    std::shared_ptr<platform::FileDescriptor> target = modes.base == targetFolder ? modes.baseFd : nullptr;
    if (!target) {
        target = std::make_shared<platform::FileDescriptor>(
            ::open(native(targetFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!target->valid())
            return extractionFailed(QStringLiteral("opening the folder"), targetFolder, errno, noRoom);
        if (modes.base == targetFolder)
            modes.baseFd = target;
    }
    const QString running = segments.isEmpty() ? targetFolder : joinPath(targetFolder, segments.join(QLatin1Char('/')));
    platform::WalkedFolder entryFolder;
    if (!segments.isEmpty()) {
        entryFolder = platform::OpenFolderBelow(target->get(), segments, platform::FolderWalkMode{true, {}});
        if (entryFolder.result == platform::WalkedFolder::Result::Missing
            || entryFolder.result == platform::WalkedFolder::Result::Failed) {
            // The entry's own folder is never more open to others than recorded.
            const mode_t own = folderEntry && recorded ? (*recorded | S_IRWXU) : 0777;
            entryFolder = makeFolders(target->get(), targetFolder, segments, own, modes);
        }
        if (!entryFolder.opened()) {
            const QString level = joinPath(targetFolder, segments.mid(0, entryFolder.level + 1).join(QLatin1Char('/')));
            switch (entryFolder.result) {
            case platform::WalkedFolder::Result::Link:
                logRefused(entryName, QStringLiteral("\"%1\" is a link, not a folder").arg(level));
                return false;
            case platform::WalkedFolder::Result::NotAFolder:
                logRefused(entryName, QStringLiteral("\"%1\" is not a folder").arg(level));
                return false;
            default:
                return extractionFailed(entryFolder.making ? QStringLiteral("creating the folder")
                                                           : QStringLiteral("opening the folder"),
                                        level, entryFolder.error, noRoom);
            }
        }
    }
    if (folderEntry) {
        if (recorded)
            modes.folders.emplace_back(running, *recorded);
        if (time)
            modes.folderTimes.emplace_back(running, *time);
        return true;
    }
    const int folder = entryFolder.opened() ? entryFolder.fd.get() : target->get();
    const QString widenable = segments.isEmpty() ? QString() : running; // the extraction's folder stays as it is

    const QString path = joinPath(running, fileName);
    const QByteArray name = native(fileName);
    if (path.toLower().contains(QLatin1String("desktop.ini"))) {
        struct stat existing {};
        if (::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(existing.st_mode))
            return true; // kept as it is
    }
    beforeCreate(path);

    // Written beside the file first and renamed over it, so a failed extraction
    // never costs the file that was there.
    const QString part = PartialFile::PathFor(path);
    const QByteArray partName = native(part.mid(part.lastIndexOf(QLatin1Char('/')) + 1));
    // A leftover of an earlier attempt (a link is removed, not followed).
    inFolder(folder, widenable, modes, [&] { return ::unlinkat(folder, partName.constData(), 0); });
    struct PartialDone {
        RestoreRecord* record;
        ~PartialDone()
        {
            if (record)
                record->PartialDone();
        }
    } partialDone{modes.record.get()};
    // Without a recorded mode the file gets the default of any new file (0666 less
    // the umask).
    const auto create = [&] {
        return inFolder(folder, widenable, modes, [&] {
            return ::openat(folder, partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            recorded ? 0600 : 0666);
        });
    };
    // The partial of a file that takes more than one write is named in the record
    // as it is written: it is made locked, and its lock held until it is renamed
    // or removed (a second descriptor keeps it past the first one's close).
    const bool named = modes.record && !CZipArchiveReader::InOnePiece(info);
    const int fd = named ? modes.record->MakePartial(create) : create();
    if (fd < 0)
        return extractionFailed(QStringLiteral("creating the partial file of"), path, errno, noRoom);
    const platform::FileDescriptor locked(named ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    QString failure;
    int writeError = 0;
    int writes = 0;
    bool written = archive.Extract(
        info,
        [&](const char* data, size_t size) {
            // Named in the record from its second write on: a file written in one
            // go costs the record nothing.
            if (++writes == 2 && modes.record)
                modes.record->Partial(part, fd);
            writeError = beforeWrite(path);
            if (writeError == 0 && stopped && stopped())
                writeError = ECANCELED;
            if (writeError == 0 && !platform::WriteAll(fd, data, size))
                writeError = errno;
            return writeError == 0;
        },
        failure);
    if (writeError != 0)
        failure += QStringLiteral(": ") + systemReason(writeError);
    // A mode that leaves the file readable to its owner is set here, through the
    // descriptor; the others once the file is in its place (ApplyModes).
    const bool modeNow = recorded && (*recorded & S_IRUSR);
    if (written && modeNow && ::fchmod(fd, *recorded) != 0) {
        writeError = errno;
        failure = QStringLiteral("its mode could not be set: ") + systemReason(writeError);
        written = false;
    }
    // Its time is the last change to it: renamed into its place, it keeps it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time.value_or(0), 0}};
    if (written && time && ::futimens(fd, times) != 0)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip::ExtractArchiveEntry(): cannot set the time of \"%1\": %2")
                                         .arg(path, systemReason(errno)));
    if (::close(fd) != 0 && written) {
        writeError = errno;
        failure = QStringLiteral("its bytes could not be written: ") + systemReason(writeError);
        written = false;
    }
    if (!written && writeError == ECANCELED) {
        ::unlinkat(folder, partName.constData(), 0);
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::ExtractArchiveEntry(): stopped while \"%1\" was extracted")
                                      .arg(path));
        return false;
    }
    if (!written) {
        ::unlinkat(folder, partName.constData(), 0);
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::ExtractArchiveEntry(): extracting \"%1\" failed: %2")
                                       .arg(path, failure.isEmpty() ? QStringLiteral("it could not be written") : failure));
        noteNoRoom(writeError, noRoom);
        return false;
    }

    // What is in the way (a file some program holds, a folder of that name) is
    // the user's to settle: abort, retry once it is dealt with, or keep it.
    while (::renameat(folder, partName.constData(), folder, name.constData()) != 0) {
        const int renameError = errno;
        const QString text = InUseQuestion();
        if (text.isEmpty() || !question) {
            ::unlinkat(folder, partName.constData(), 0);
            return extractionFailed(QStringLiteral("replacing"), path, renameError, noRoom);
        }
        QString filled = text;
        filled.replace(QStringLiteral("%s"), path);
        const IArchiveInUseQuestion::Answer answer = question->Ask(filled);
        if (answer == IArchiveInUseQuestion::Retry)
            continue;
        ::unlinkat(folder, partName.constData(), 0);
        return answer == IArchiveInUseQuestion::Ignore;
    }
    // The file must be found at its place below the extraction's folder: where a
    // level was replaced meanwhile, it went into the folder that was there, which
    // now lies elsewhere.
    const platform::FileDescriptor check =
        platform::OpenItemBelow(target->get(), segments, name, O_RDONLY | O_NONBLOCK);
    if (!check.valid() && (errno == ELOOP || errno == ENOTDIR)) {
        logRefused(entryName, QStringLiteral("a folder of \"%1\" was replaced while it was restored; it was written "
                                             "into the folder that was there")
                                  .arg(path));
        return false;
    }
    if (!check.valid())
        return extractionFailed(QStringLiteral("opening the restored"), path, errno, noRoom);
    if (recorded && !modeNow)
        modes.files.emplace_back(path, *recorded);
    return true;
}
