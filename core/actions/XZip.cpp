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

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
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
// Threads of a backup's or restore's pool (tests); 0 for the processors.
std::atomic<std::size_t> g_workThreads{0};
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
// Asked from the threads that write, one at a time.
int beforeWrite(const QString& path)
{
    const auto hook = hookOf(g_seamMutex, g_beforeWrite);
    if (!hook)
        return 0;
    static std::mutex asking;
    const std::lock_guard lock(asking);
    return hook(path);
}

void beforeCreate(const QString& path)
{
    if (const auto hook = hookOf(g_seamMutex, g_beforeCreate))
        hook(path);
}

// Asked from the threads that open, one at a time.
void beforeOpen(const QString& path)
{
    const auto hook = hookOf(g_beforeOpenMutex, g_beforeOpen);
    if (!hook)
        return;
    static std::mutex asking;
    const std::lock_guard lock(asking);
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

// How the work of a backup or a restore on the pool ends: failed, or its stop heard.
class WorkEnding {
public:
    explicit WorkEnding(std::function<bool()> stopped) : m_stopped(std::move(stopped)) {}

    // Not failed, and no stop heard (asked by the thread that gives the work).
    bool Going()
    {
        if (!m_failed && !m_halted && m_stopped && m_stopped())
            halt();
        return !m_failed && !m_halted;
    }
    bool Failed() const { return m_failed; }
    bool Halted() const { return m_halted; }

protected:
    void halt()
    {
        m_halted = true;
        m_ending = true;
    }
    // The stop heard, or work to end for another reason (`m_ending`): asked by any thread.
    bool stopHeard() const { return m_ending || (m_stopped && m_stopped()); }

    std::function<bool()> m_stopped;
    std::atomic<bool> m_ending{false};
    bool m_failed = false;
    bool m_halted = false;
};

// A backup under way. This thread walks the tree; the files are opened, read and
// deflated on the pool, a batch of small ones at a time, and every entry is
// written (and what was left out logged) on this thread in the walk's order. A
// large file is read and deflated here instead, once the entries before it are
// written: what is in flight stays a few batches a processor.
class Backup : public WorkEnding {
public:
    static constexpr qint64 LargeFile = 1 << 20;
    // A batch closes at this many listed bytes, or this many entries.
    static constexpr qint64 BatchBytes = 256 * 1024;
    static constexpr std::size_t BatchSteps = 64;

    Backup(CZipArchiveWriter& writer, std::function<bool()> stopped)
        : WorkEnding(std::move(stopped)), m_writer(writer), m_work(g_workThreads.load())
    {
    }

    // Something was left out (logged).
    bool LeftOut() const { return m_leftOut; }

    void Folder(const QString& name, const struct stat& st)
    {
        add(Step::Kind::Folder, name, QString()).st = st;
        added();
    }
    // Logged in the walk's order.
    void Report(AddResult result, const QString& path)
    {
        add(Step::Kind::Report, QString(), path).result = result;
        added();
    }
    // The regular file `rawName` of the folder held as `folder` (listed with `size`
    // bytes), as the entry `name`; a name that became a link is never read through.
    void File(const std::shared_ptr<platform::FileDescriptor>& folder, const QByteArray& rawName, qint64 size,
              const QString& name, const QString& path)
    {
        if (size >= LargeFile) {
            flush();
            m_work.Finish();
            if (!Going())
                return;
            Step step;
            step.name = name;
            step.path = path;
            open(step, folder->get(), rawName);
            follow(step);
            return;
        }
        Step& step = add(Step::Kind::File, name, path);
        step.folder = folder;
        step.rawName = rawName;
        m_batchBytes += size;
        added();
    }
    // Every entry given is written (or the backup ends).
    void Finish()
    {
        flush();
        m_work.Finish();
    }

private:
    struct Step {
        enum class Kind { Folder, Report, File };
        Kind kind = Kind::File;
        QString name; // the entry's
        QString path;
        struct stat st {};
        AddResult result = AddResult::Added;
        std::shared_ptr<platform::FileDescriptor> folder;
        QByteArray rawName;
        platform::FileDescriptor fd; // a file that grew large: read as it is written
        CZipArchiveWriter::LocalTime time;
        CZipArchiveWriter::Deflated deflated;
    };

    Step& add(Step::Kind kind, const QString& name, const QString& path)
    {
        if (!m_batch)
            m_batch = std::make_shared<std::vector<Step>>();
        Step& step = m_batch->emplace_back();
        step.kind = kind;
        step.name = name;
        step.path = path;
        return step;
    }
    // Gives the batch to the pool once it is full.
    void added()
    {
        if (m_batch->size() >= BatchSteps || m_batchBytes >= BatchBytes)
            flush();
    }
    void flush()
    {
        if (!m_batch)
            return;
        std::shared_ptr<std::vector<Step>> batch = std::move(m_batch);
        m_batch.reset();
        m_batchBytes = 0;
        m_work.Add(
            [this, batch] {
                for (Step& step : *batch) {
                    if (step.kind != Step::Kind::File)
                        continue;
                    // Nothing more is opened once the backup ends.
                    if (stopping()) {
                        step.deflated.read = CZipArchiveWriter::Deflated::Read::Stopped;
                        continue;
                    }
                    open(step, step.folder->get(), step.rawName);
                    if (step.result == AddResult::Added && !step.fd.valid())
                        continue;
                    if (step.result == AddResult::Added && step.st.st_size < LargeFile) {
                        step.time = CZipArchiveWriter::LocalTimeOf(step.st.st_mtime);
                        step.deflated = CZipArchiveWriter::Deflate(step.fd.get(), qint64(step.st.st_size),
                                                                   [this] { return stopping(); });
                        step.fd = platform::FileDescriptor();
                    }
                }
            },
            [this, batch] {
                for (Step& step : *batch)
                    follow(step);
            });
    }
    // Opens the file of `step` (its stat kept): Added with its descriptor, or why not.
    static void open(Step& step, int folder, const QByteArray& rawName)
    {
        beforeOpen(step.path);
        // O_NONBLOCK: something that turned into a FIFO since it was listed never blocks.
        step.fd = platform::FileDescriptor(
            ::openat(folder, rawName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        if (!step.fd.valid())
            step.result = openFailure(folder, rawName);
        else if (::fstat(step.fd.get(), &step.st) != 0 || !S_ISREG(step.st.st_mode))
            step.result = AddResult::Unreadable;
        if (step.result != AddResult::Added)
            step.fd = platform::FileDescriptor();
    }
    bool stopping() const { return stopHeard(); }
    void end(bool written)
    {
        if (!written) {
            m_failed = true;
            m_ending = true;
        }
    }
    // The step written (this thread's, in the walk's order).
    void follow(Step& step)
    {
        if (m_failed || m_halted)
            return;
        switch (step.kind) {
        case Step::Kind::Folder: end(m_writer.AddFolder(step.name, step.st)); return;
        case Step::Kind::Report: told(step.result, step.path); return;
        case Step::Kind::File: break;
        }
        if (step.result != AddResult::Added)
            return told(step.result, step.path);
        CZipArchiveWriter::Deflated::Read read = step.deflated.read;
        bool written = false;
        if (step.fd.valid())
            written = m_writer.AddStreamed(step.name, step.st, step.fd.get(), [this] { return stopping(); }, read);
        else if (read == CZipArchiveWriter::Deflated::Read::Stopped || m_ending)
            read = CZipArchiveWriter::Deflated::Read::Stopped;
        else
            written = m_writer.AddDeflated(step.name, step.st, step.time, step.deflated);
        step.deflated = {};
        step.fd = platform::FileDescriptor();
        if (read == CZipArchiveWriter::Deflated::Read::Stopped)
            return halt();
        told(addedAs(written, read), step.path);
    }
    void told(AddResult result, const QString& path)
    {
        m_leftOut = m_leftOut || result == AddResult::Unreadable || result == AddResult::BecameLink;
        end(reportAdded(result, path));
    }

    CZipArchiveWriter& m_writer;
    bool m_leftOut = false;
    std::shared_ptr<std::vector<Step>> m_batch; // given, not yet to the pool
    qint64 m_batchBytes = 0;
    OrderedWork m_work;
};

bool addFolderContents(Backup& backup, const std::shared_ptr<platform::FileDescriptor>& folder,
                       const QString& folderPath, const QString& relativeName);

// Adds the folder `name` of `parentFd` (at `path`) as the entry `relativeName`, and
// everything below it. It is opened without following a link, and everything below
// is opened through it, so nothing that became a link on the way is read through.
// `listed` gives what it was when listed, when its own cannot be read.
AddResult addFolderAt(Backup& backup, int parentFd, const QByteArray& name, const std::function<struct stat()>& listed,
                      const QString& path, const QString& relativeName)
{
    beforeOpen(path);
    platform::WalkedFolder folder = platform::OpenFolderAt(parentFd, name);
    if (folder.result == platform::WalkedFolder::Result::Link)
        return AddResult::BecameLink;
    struct stat st {};
    if (!folder.opened() || ::fstat(folder.fd.get(), &st) != 0)
        st = listed();
    backup.Folder(relativeName, st);
    if (!folder.opened())
        return AddResult::Unreadable; // nothing to list: the folder stays empty in the archive
    const auto held = std::make_shared<platform::FileDescriptor>(std::move(folder.fd));
    return addFolderContents(backup, held, path, relativeName) ? AddResult::Added : AddResult::ArchiveFailed;
}

// Adds everything in the open folder `dirFd` at `folderPath`, whose entry is
// `relativeName` ("" for none).
bool addFolderContents(Backup& backup, const std::shared_ptr<platform::FileDescriptor>& folder,
                       const QString& folderPath, const QString& relativeName)
{
    // The listing reads through a descriptor of its own.
    const int listed = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!dir) {
        if (listed >= 0)
            ::close(listed);
        warnUnreadable(folderPath);
        return true; // nothing to list: the folder stays empty in the archive
    }
    // Sorted, so the same tree always gives the same archive (an unchanged backup
    // is recognised by the archive's CRC). The listing's type of each entry spares
    // a look at a folder or a link where the file system gives one.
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
            // Its size decides whether it is read here or on the pool.
            if (type != DT_UNKNOWN && !look()) {
                backup.Report(AddResult::Unreadable, path);
                continue;
            }
            backup.File(folder, rawName, qint64(link.st_size), prefix + name, path);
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
        const auto fd = std::make_shared<platform::FileDescriptor>(
            ::open(native(baseFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd->valid()) {
            warnUnreadable(baseFolder);
            return true;
        }
        return addFolderContents(backup, fd, baseFolder, relativeName);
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

void CXZip::SetWorkThreadsForTesting(std::size_t threads)
{
    g_workThreads = threads;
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
            // The folders above it may be links; the file itself is never followed.
            const auto in = std::make_shared<platform::FileDescriptor>(
                ::open(native(base.isEmpty() ? QStringLiteral("/") : base).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (in->valid())
                backup.File(in, native(entryName), qint64(source.st_size), entryName, sourcePath);
            else
                backup.Report(AddResult::Unreadable, sourcePath);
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

namespace {

// The process's umask, as its status says (reading it with umask() would change it
// for every thread meanwhile); none when it cannot be read.
std::optional<mode_t> currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("Umask:")) {
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            return ok ? std::optional(mode_t(mask)) : std::nullopt;
        }
    }
    return std::nullopt;
}

// The files of one folder written one after another in the archive (a run): the
// folder is checked once the last of them to end has taken its place.
struct FolderRun {
    std::shared_ptr<platform::FileDescriptor> folder;
    QStringList segments; // below the extraction's folder
    std::atomic<int> pending{0}; // its files given and not ended
    std::atomic<bool> closed{false}; // its last file given
    // The check's outcome: the folder stands where it was opened.
    bool inPlace = true;
    int error = 0; // why it could not be looked at (0: it was replaced)
};

// One file of an extraction: worked out on the extracting thread (its folder held,
// its names), written on the pool, its outcome judged back on the extracting thread.
struct FileJob {
    std::size_t index = 0; // in the archive
    std::shared_ptr<FolderRun> run;
    const CZipArchiveReader::Entry* info = nullptr;
    QString entryName;
    QString path;
    QByteArray name;
    QByteArray partName;
    QString part;
    std::optional<mode_t> recorded;
    std::optional<qint64> time;
    bool named = false;   // the record names its partial (more than one write)
    bool lastOfRun = false;
    const char* stored = nullptr; // its stored bytes, read with its batch's
    // The outcome.
    bool written = false;
    bool stopped = false;
    bool noRoom = false;
    bool skipped = false; // not begun: the extraction had failed
};

// The extraction of an archive's entries below its folder, in the archive's order:
// each entry's folder opened (made where missing) here, level by level without
// following a link, and held for the files of that folder that follow; each file
// made, written, given its mode and time and renamed into its place in that
// folder's descriptor on the pool, a few files a processor in flight; a folder that
// was written into is checked once its files are in place to still stand where the
// extraction put it (one replaced meanwhile by a link, say, refuses its last file
// and ends the extraction).
class Extraction : public WorkEnding {
public:
    // `threads` 0: one for each processor this process may run on.
    Extraction(CZipArchiveReader& archive, const QString& target, CXZip::RecordedModes& modes,
               IArchiveInUseQuestion* question, std::function<bool()> stopped, std::size_t threads = 0)
        : WorkEnding(std::move(stopped))
        , m_archive(archive)
        , m_target(target)
        , m_modes(modes)
        , m_question(question)
        , m_umask(currentUmask())
        , m_work(threads ? threads : g_workThreads.load())
    {
    }

    bool NoRoom() const { return m_noRoom; }

    // The entry `index` of the archive, `info` (`entryName`); `nextFolder` the
    // folder's segments of the next file entry (none: nullptr).
    void Entry(std::size_t index, const CZipArchiveReader::Entry& info, const QString& entryName,
               const QStringList* nextFolder);
    void Finish()
    {
        flush();
        m_work.Finish();
    }

    // A batch closes at this many declared bytes, or this many files.
    static constexpr quint64 BatchBytes = 256 * 1024;
    static constexpr std::size_t BatchFiles = 64;
    // The stored bytes of a batch's files are read at once when they lie within this.
    static constexpr quint64 BatchSpan = 4 << 20;

private:
    using Batch = std::vector<std::shared_ptr<FileJob>>;
    // Gives the files given so far to the pool.
    void flush();
    void writeBatch(Batch& batch);
    // The extraction fails at the entry `index`: nothing after it is begun, and
    // what of it has begun stops before its next write.
    void failAt(std::size_t index)
    {
        std::size_t now = m_failedAt.load();
        while (index < now && !m_failedAt.compare_exchange_weak(now, index)) {
        }
    }
    bool fail(std::size_t index, bool noRoom = false)
    {
        failAt(index);
        m_failed = true;
        m_noRoom = m_noRoom || noRoom;
        return false;
    }
    bool after(std::size_t index) const { return index > m_failedAt.load(); }
    // The folder of `segments` below the extraction's folder, opened (made where
    // missing, the last level with `lastMode`): held for the files that follow.
    std::shared_ptr<platform::FileDescriptor> folderOf(const QStringList& segments, mode_t lastMode,
                                                       const QString& entryName, bool forFiles);
    bool stopping(const FileJob& job) const { return after(job.index) || stopHeard(); }
    void write(FileJob& job);
    // The folder of `run` still stands where it was opened.
    void check(FolderRun& run) const;
    void judge(const FileJob& job);

    CZipArchiveReader& m_archive;
    QString m_target;
    CXZip::RecordedModes& m_modes;
    IArchiveInUseQuestion* m_question;
    std::optional<mode_t> m_umask;
    // Read by the pool: the first entry the extraction failed at.
    std::atomic<std::size_t> m_failedAt{std::numeric_limits<std::size_t>::max()};
    bool m_noRoom = false;
    // The folder files were last written into.
    std::shared_ptr<FolderRun> m_run;
    std::shared_ptr<Batch> m_batch; // given, not yet to the pool
    quint64 m_batchBytes = 0;
    OrderedWork m_work;
};

// Serialises the in-use question: one box at a time.
std::mutex g_askMutex;

std::shared_ptr<platform::FileDescriptor> Extraction::folderOf(const QStringList& segments, mode_t lastMode,
                                                                const QString& entryName, bool forFiles)
{
    if (forFiles && m_run && segments == m_run->segments)
        return m_run->folder;
    if (segments.isEmpty())
        return m_modes.baseFd;
    platform::WalkedFolder entryFolder =
        platform::OpenFolderBelow(m_modes.baseFd->get(), segments, platform::FolderWalkMode{true, {}});
    if (entryFolder.result == platform::WalkedFolder::Result::Missing
        || entryFolder.result == platform::WalkedFolder::Result::Failed)
        entryFolder = makeFolders(m_modes.baseFd->get(), m_target, segments, lastMode, m_modes);
    if (!entryFolder.opened()) {
        const QString level = joinPath(m_target, segments.mid(0, entryFolder.level + 1).join(QLatin1Char('/')));
        switch (entryFolder.result) {
        case platform::WalkedFolder::Result::Link:
            logRefused(entryName, QStringLiteral("\"%1\" is a link, not a folder").arg(level));
            break;
        case platform::WalkedFolder::Result::NotAFolder:
            logRefused(entryName, QStringLiteral("\"%1\" is not a folder").arg(level));
            break;
        default:
            extractionFailed(entryFolder.making ? QStringLiteral("creating the folder") : QStringLiteral("opening the folder"),
                             level, entryFolder.error, &m_noRoom);
        }
        return nullptr;
    }
    auto held = std::make_shared<platform::FileDescriptor>(std::move(entryFolder.fd));
    if (forFiles) {
        // A folder of this user's that its owner cannot write into (or pass) is
        // opened to its owner before its files are made, and closed again at the end.
        struct stat st {};
        if (::fstat(held->get(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
            openToOwner(held->get(), joinPath(m_target, segments.join(QLatin1Char('/'))), m_modes);
        m_run = std::make_shared<FolderRun>();
        m_run->folder = held;
        m_run->segments = segments;
    }
    return held;
}

void Extraction::Entry(std::size_t index, const CZipArchiveReader::Entry& info, const QString& entryName,
                       const QStringList* nextFolder)
{
    QStringList segments;
    QString reason;
    if (!CXZip::SplitEntryName(entryName, segments, &reason) || refusedKind(info, &reason)) {
        logRefused(entryName, reason);
        fail(index);
        return;
    }
    const bool folderEntry = isFolderEntry(entryName, info);
    const QString fileName = folderEntry ? QString() : segments.takeLast();
    // Set once the item is in its place (ApplyModes); until then the owner may
    // write into it and read it.
    const std::optional<mode_t> recorded = recordedPermissions(info);
    const std::optional<qint64> time = recordedTime(info);
    const QString running = segments.isEmpty() ? m_target : joinPath(m_target, segments.join(QLatin1Char('/')));
    // The entry's own folder is never more open to others than recorded.
    const mode_t own = folderEntry && recorded ? (*recorded | S_IRWXU) : 0777;
    const std::shared_ptr<platform::FileDescriptor> folder = folderOf(segments, own, entryName, !folderEntry);
    if (!folder) {
        fail(index, m_noRoom);
        return;
    }
    if (folderEntry) {
        if (recorded)
            m_modes.folders.emplace_back(running, *recorded);
        if (time)
            m_modes.folderTimes.emplace_back(running, *time);
        return;
    }
    auto job = std::make_shared<FileJob>();
    job->index = index;
    job->info = &info;
    job->entryName = entryName;
    job->path = joinPath(running, fileName);
    job->name = native(fileName);
    if (job->path.toLower().contains(QLatin1String("desktop.ini"))) {
        struct stat existing {};
        if (::fstatat(folder->get(), job->name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(existing.st_mode))
            return; // kept as it is
    }
    beforeCreate(job->path);
    job->part = PartialFile::PathFor(job->path);
    job->partName = native(job->part.mid(job->part.lastIndexOf(QLatin1Char('/')) + 1));
    job->recorded = recorded;
    job->time = time;
    job->named = m_modes.record && !CZipArchiveReader::InOnePiece(info);
    // A file in the extraction's own folder needs no check: that folder is held.
    if (!segments.isEmpty()) {
        job->run = m_run;
        job->lastOfRun = !nextFolder || *nextFolder != segments;
        ++job->run->pending;
        if (job->lastOfRun)
            job->run->closed = true;
    } else {
        job->run = std::make_shared<FolderRun>();
        job->run->folder = m_modes.baseFd;
    }
    if (!m_batch)
        m_batch = std::make_shared<Batch>();
    m_batch->push_back(job);
    m_batchBytes += info.size;
    if (m_batch->size() >= BatchFiles || m_batchBytes >= BatchBytes)
        flush();
}

void Extraction::flush()
{
    if (!m_batch)
        return;
    std::shared_ptr<Batch> batch = std::move(m_batch);
    m_batch.reset();
    m_batchBytes = 0;
    m_work.Add([this, batch] { writeBatch(*batch); },
               [this, batch] {
                   for (const std::shared_ptr<FileJob>& job : *batch)
                       judge(*job);
               });
}

void Extraction::writeBatch(Batch& batch)
{
    // The batch's stored bytes in one read where they lie close together (as the
    // entries of an archive written in order do).
    thread_local std::vector<char> span;
    quint64 first = std::numeric_limits<quint64>::max();
    quint64 end = 0;
    for (const std::shared_ptr<FileJob>& job : batch) {
        if (!job->info->fault.isEmpty())
            continue;
        first = std::min(first, job->info->dataOffset);
        end = std::max(end, job->info->dataOffset + job->info->compressedSize);
    }
    if (first < end && end - first <= BatchSpan) {
        span.resize(std::size_t(end - first));
        if (m_archive.ReadAt(first, span.data(), span.size())) {
            for (const std::shared_ptr<FileJob>& job : batch) {
                if (job->info->fault.isEmpty())
                    job->stored = span.data() + (job->info->dataOffset - first);
            }
        }
    }
    for (const std::shared_ptr<FileJob>& job : batch) {
        write(*job);
        job->stored = nullptr;
        // The last file of its run to end checks the run's folder.
        FolderRun& run = *job->run;
        if (!run.segments.isEmpty() && --run.pending == 0 && run.closed)
            check(run);
    }
}

void Extraction::check(FolderRun& run) const
{
    // The files went into the folder held: it must still stand at its place below
    // the extraction's folder. Where a level was replaced meanwhile, they went into
    // the folder that was there, which now lies elsewhere.
    const platform::WalkedFolder now =
        platform::OpenFolderBelow(m_modes.baseFd->get(), run.segments, platform::FolderWalkMode{true, {}});
    run.inPlace = now.opened() && platform::IdOf(now.fd.get()) == platform::IdOf(run.folder->get());
    const bool replaced = now.opened() || now.result == platform::WalkedFolder::Result::Link
                          || now.result == platform::WalkedFolder::Result::NotAFolder
                          || now.result == platform::WalkedFolder::Result::Missing;
    run.error = run.inPlace || replaced ? 0 : now.error;
}

// Written beside the file first and renamed over it, so a failed extraction never
// costs the file that was there. (The pool's.)
void Extraction::write(FileJob& job)
{
    // Nothing after an entry the extraction failed at is begun; a stop is heard
    // before each write.
    if (after(job.index)) {
        job.skipped = true;
        return;
    }
    const int folder = job.run->folder->get();
    // Made with its recorded mode where that lets its owner read it (but no others
    // write it), else its owner's alone; without a recorded mode as any new file
    // (0666 less the umask).
    const bool modeNow = job.recorded && (*job.recorded & S_IRUSR);
    const mode_t made = !job.recorded ? 0666
                        : modeNow     ? ((*job.recorded & ~mode_t(S_IWGRP | S_IWOTH)) | S_IRUSR | S_IWUSR)
                                      : 0600;
    const auto create = [&] {
        const auto open = [&] {
            return ::openat(folder, job.partName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, made);
        };
        int fd = open();
        // A leftover of an earlier attempt (a link is removed, not followed).
        if (fd < 0 && errno == EEXIST) {
            if (::unlinkat(folder, job.partName.constData(), 0) == 0)
                return open();
            errno = EEXIST;
        }
        return fd;
    };
    RestoreRecord* record = m_modes.record.get();
    // The partial of a file that takes more than one write is named in the record
    // as it is written: it is made locked, and its lock held until it is renamed
    // or removed (a second descriptor keeps it past the first one's close).
    const int fd = job.named ? record->MakePartial(create) : create();
    if (fd < 0) {
        extractionFailed(QStringLiteral("creating the partial file of"), job.path, errno, &job.noRoom);
        failAt(job.index);
        return;
    }
    const platform::FileDescriptor locked(job.named ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
    const struct PartialDone {
        RestoreRecord* record;
        const QString& part;
        ~PartialDone()
        {
            if (record)
                record->PartialDone(part);
        }
    } partialDone{job.named ? record : nullptr, job.part};
    QString failure;
    int writeError = 0;
    int writes = 0;
    bool written = m_archive.Extract(
        *job.info,
        [&](const char* data, size_t size) {
            // Named in the record from its second write on: a file written in one
            // go costs the record nothing.
            if (++writes == 2 && job.named)
                record->Partial(job.part, fd);
            writeError = beforeWrite(job.path);
            if (writeError == 0 && stopping(job))
                writeError = ECANCELED;
            if (writeError == 0 && !platform::WriteAll(fd, data, size))
                writeError = errno;
            return writeError == 0;
        },
        failure, job.stored);
    if (writeError != 0)
        failure += QStringLiteral(": ") + systemReason(writeError);
    // A mode that leaves the file readable to its owner is set here, through the
    // descriptor, unless it was made with it; the others once the file is in its
    // place (ApplyModes).
    if (written && modeNow && !(m_umask && (made & ~*m_umask) == *job.recorded) && ::fchmod(fd, *job.recorded) != 0) {
        writeError = errno;
        failure = QStringLiteral("its mode could not be set: ") + systemReason(writeError);
        written = false;
    }
    // Its time is the last change to it: renamed into its place, it keeps it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {job.time.value_or(0), 0}};
    if (written && job.time && ::futimens(fd, times) != 0)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip::ExtractArchiveEntry(): cannot set the time of \"%1\": %2")
                                         .arg(job.path, systemReason(errno)));
    if (::close(fd) != 0 && written) {
        writeError = errno;
        failure = QStringLiteral("its bytes could not be written: ") + systemReason(writeError);
        written = false;
    }
    if (!written) {
        ::unlinkat(folder, job.partName.constData(), 0);
        job.stopped = writeError == ECANCELED;
        if (job.stopped)
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::ExtractArchiveEntry(): stopped while \"%1\" was extracted")
                                          .arg(job.path));
        else
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::ExtractArchiveEntry(): extracting \"%1\" failed: %2")
                                           .arg(job.path, failure.isEmpty() ? QStringLiteral("it could not be written")
                                                                            : failure));
        noteNoRoom(writeError, &job.noRoom);
        if (!job.stopped)
            failAt(job.index);
        return;
    }
    // What is in the way (a file some program holds, a folder of that name) is
    // the user's to settle: abort, retry once it is dealt with, or keep it.
    while (::renameat(folder, job.partName.constData(), folder, job.name.constData()) != 0) {
        const int renameError = errno;
        const QString text = CXZip::InUseQuestion();
        if (text.isEmpty() || !m_question) {
            ::unlinkat(folder, job.partName.constData(), 0);
            extractionFailed(QStringLiteral("replacing"), job.path, renameError, &job.noRoom);
            failAt(job.index);
            return;
        }
        QString filled = text;
        filled.replace(QStringLiteral("%s"), job.path);
        IArchiveInUseQuestion::Answer answer;
        {
            std::lock_guard asking(g_askMutex);
            answer = m_question->Ask(filled);
        }
        if (answer == IArchiveInUseQuestion::Retry)
            continue;
        ::unlinkat(folder, job.partName.constData(), 0);
        job.written = answer == IArchiveInUseQuestion::Ignore;
        if (!job.written)
            failAt(job.index);
        return;
    }
    job.written = true;
}

// (The extracting thread's, in the archive's order.)
void Extraction::judge(const FileJob& job)
{
    if (job.skipped || m_failed)
        return;
    if (!job.written) {
        if (job.stopped) {
            halt();
        } else {
            fail(job.index, job.noRoom);
        }
        return;
    }
    if (job.recorded && !(*job.recorded & S_IRUSR))
        m_modes.files.emplace_back(job.path, *job.recorded);
    if (!job.lastOfRun || job.run->inPlace)
        return;
    if (job.run->error == 0)
        logRefused(job.entryName, QStringLiteral("a folder of \"%1\" was replaced while it was restored; it was "
                                                 "written into the folder that was there")
                                      .arg(job.path));
    else
        extractionFailed(QStringLiteral("opening the folder of the restored"), job.path, job.run->error, nullptr);
    fail(job.index);
}

} // namespace

bool CXZip::ExtractArchiveEntry(CZipArchiveReader& archive, const QString& entryName, const QString& targetFolder,
                                RecordedModes& modes, IArchiveInUseQuestion* question, bool* noRoom,
                                const std::function<bool()>& stopped)
{
    const CZipArchiveReader::Entry* found = archive.Find(entryName.toUtf8());
    if (!found)
        return false;
    if (modes.base.isEmpty())
        modes.base = targetFolder;
    if (!modes.baseFd || modes.base != targetFolder) {
        modes.baseFd = std::make_shared<platform::FileDescriptor>(
            ::open(native(targetFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!modes.baseFd->valid())
            return extractionFailed(QStringLiteral("opening the folder"), targetFolder, errno, noRoom);
    }
    Extraction extraction(archive, targetFolder, modes, question, stopped, 1);
    extraction.Entry(0, *found, entryName, nullptr);
    extraction.Finish();
    if (noRoom && extraction.NoRoom())
        *noRoom = true;
    return !extraction.Failed() && !extraction.Halted();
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
    // Each entry's name and, for a file, its folder's segments.
    struct Parsed {
        QString name;
        QStringList segments;
        bool folder = false;
    };
    std::vector<Parsed> parsed;
    parsed.reserve(archive.Entries().size());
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
        const bool folderEntry = isFolderEntry(name, info);
        if (!folderEntry) {
            sizes.push_back(info.size);
            segments.removeLast();
        }
        parsed.push_back({name, segments, folderEntry});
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
    bool stoppedHere = false;
    if (extracted) {
        Extraction extraction(archive, targetFolder, written, question, stopped);
        const std::vector<CZipArchiveReader::Entry>& entries = archive.Entries();
        for (std::size_t k = 0; k < entries.size() && extraction.Going(); ++k) {
            // The folder of the next file entry: where the run of files in one folder ends.
            const QStringList* next = nullptr;
            for (std::size_t j = k + 1; j < entries.size() && !next; ++j) {
                if (!parsed[j].folder)
                    next = &parsed[j].segments;
            }
            extraction.Entry(k, entries[k], parsed[k].name, next);
        }
        extraction.Finish();
        extracted = !extraction.Failed() && !extraction.Halted();
        noRoom = extraction.NoRoom();
        // An entry cut short by the stop counts as stopped, not failed.
        stoppedHere = extraction.Halted() || (extraction.Failed() && stopped && stopped());
    }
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
