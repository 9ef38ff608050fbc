#include "core/actions/ArchiveExtraction.h"

#include "core/actions/RestoreRecord.h"
#include "core/foundation/FWLog.h"
#include "core/transfer/PartialFile.h"
#include "platform/Clock.h"
#include "platform/FolderWalk.h"
#include "platform/TestHook.h"
#include "platform/WriteAll.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Asked from the threads that write, one at a time.
platform::TestHook<int(const QString&)> g_beforeWrite;
platform::TestHook<void(const QString&)> g_beforeCreate;

// Serialises the in-use question: one box at a time.
std::mutex g_askMutex;

// Notes in `noRoom` (when given) a failure for want of room: a full disk or quota.
void noteNoRoom(int error, bool* noRoom)
{
    if (noRoom && (error == ENOSPC || error == EDQUOT))
        *noRoom = true;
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
        return ArchiveExtraction::LogFailure(QStringLiteral("opening to its owner"), folder, errno, nullptr);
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
        const QByteArray name = QFile::encodeName(segments.at(k));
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
        running = ArchiveWork::JoinPath(running.isEmpty() ? target : running, segments.at(k));
    }
    return at;
}

} // namespace

ArchiveExtraction::ArchiveExtraction(CZipArchiveReader& archive, const QString& target, CXZip::RecordedModes& modes,
                                     IArchiveInUseQuestion* question, std::function<bool()> stopped,
                                     std::size_t threads)
    : Ending(std::move(stopped))
    , m_archive(archive)
    , m_target(target)
    , m_modes(modes)
    , m_question(question)
    , m_umask(currentUmask())
    , m_batches(
          threads, [this](std::vector<FileJob>& batch) { writeBatch(batch); },
          [this](FileJob& job) { judge(job); })
{
}

void ArchiveExtraction::SetBeforeWriteForTesting(std::function<int(const QString& path)> hook)
{
    g_beforeWrite.set(std::move(hook));
}

void ArchiveExtraction::SetBeforeCreateForTesting(std::function<void(const QString& path)> hook)
{
    g_beforeCreate.set(std::move(hook));
}

bool ArchiveExtraction::IsFolderEntry(const QString& name, const CZipArchiveReader::Entry& info)
{
    return name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\')) || (entryMode(info) & S_IFMT) == S_IFDIR;
}

bool ArchiveExtraction::RefusedKind(const CZipArchiveReader::Entry& info, QString* reason)
{
    const mode_t type = entryMode(info) & S_IFMT;
    if (type == 0 || type == S_IFREG || type == S_IFDIR)
        return false;
    if (reason)
        *reason = type == S_IFLNK ? QStringLiteral("a link") : QStringLiteral("not a file or folder");
    return true;
}

void ArchiveExtraction::LogRefused(const QString& name, const QString& reason)
{
    QString shown = name;
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('?');
    }
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::Unzip(): entry \"%1\" refused: %2").arg(shown, reason));
}

bool ArchiveExtraction::LogFailure(const QString& what, const QString& path, int error, bool* noRoom)
{
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::ExtractArchiveEntry(): %1 \"%2\" failed: %3")
                                   .arg(what, path, qt_error_string(error)));
    noteNoRoom(error, noRoom);
    return false;
}

void ArchiveExtraction::failAt(std::size_t index)
{
    std::size_t now = m_failedAt.load();
    while (index < now && !m_failedAt.compare_exchange_weak(now, index)) {
    }
}

bool ArchiveExtraction::fail(std::size_t index, bool noRoom)
{
    failAt(index);
    m_failed = true;
    m_noRoom = m_noRoom || noRoom;
    return false;
}

std::shared_ptr<platform::FileDescriptor> ArchiveExtraction::folderOf(const QStringList& segments, mode_t lastMode,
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
        const QString level =
            ArchiveWork::JoinPath(m_target, segments.mid(0, entryFolder.level + 1).join(QLatin1Char('/')));
        switch (entryFolder.result) {
        case platform::WalkedFolder::Result::Link:
            LogRefused(entryName, QStringLiteral("\"%1\" is a link, not a folder").arg(level));
            break;
        case platform::WalkedFolder::Result::NotAFolder:
            LogRefused(entryName, QStringLiteral("\"%1\" is not a folder").arg(level));
            break;
        default:
            LogFailure(entryFolder.making ? QStringLiteral("creating the folder") : QStringLiteral("opening the folder"),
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
            openToOwner(held->get(), ArchiveWork::JoinPath(m_target, segments.join(QLatin1Char('/'))), m_modes);
        m_run = std::make_shared<FolderRun>();
        m_run->folder = held;
        m_run->segments = segments;
    }
    return held;
}

void ArchiveExtraction::Entry(std::size_t index, const CZipArchiveReader::Entry& info, const QString& entryName,
                              const QStringList* nextFolder)
{
    QStringList segments;
    QString reason;
    if (!CXZip::SplitEntryName(entryName, segments, &reason) || RefusedKind(info, &reason)) {
        LogRefused(entryName, reason);
        fail(index);
        return;
    }
    const bool folderEntry = IsFolderEntry(entryName, info);
    const QString fileName = folderEntry ? QString() : segments.takeLast();
    // Set once the item is in its place (ApplyModes); until then the owner may
    // write into it and read it.
    const std::optional<mode_t> recorded = recordedPermissions(info);
    const std::optional<qint64> time = recordedTime(info);
    const QString running =
        segments.isEmpty() ? m_target : ArchiveWork::JoinPath(m_target, segments.join(QLatin1Char('/')));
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
    FileJob job;
    job.index = index;
    job.info = &info;
    job.entryName = entryName;
    job.path = ArchiveWork::JoinPath(running, fileName);
    job.name = QFile::encodeName(fileName);
    if (job.path.toLower().contains(QLatin1String("desktop.ini"))) {
        struct stat existing {};
        if (::fstatat(folder->get(), job.name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(existing.st_mode))
            return; // kept as it is
    }
    g_beforeCreate.ask(job.path);
    job.part = PartialFile::PathFor(job.path);
    job.partName = QFile::encodeName(job.part.mid(job.part.lastIndexOf(QLatin1Char('/')) + 1));
    job.recorded = recorded;
    job.time = time;
    job.named = m_modes.record && !CZipArchiveReader::InOnePiece(info);
    // A file in the extraction's own folder needs no check: that folder is held.
    if (!segments.isEmpty()) {
        job.run = m_run;
        job.lastOfRun = !nextFolder || *nextFolder != segments;
        ++job.run->pending;
        if (job.lastOfRun)
            job.run->closed = true;
    } else {
        job.run = std::make_shared<FolderRun>();
        job.run->folder = m_modes.baseFd;
    }
    m_batches.Add(std::move(job), info.size);
}

void ArchiveExtraction::writeBatch(std::vector<FileJob>& batch)
{
    // The batch's stored bytes in one read where they lie close together (as the
    // entries of an archive written in order do).
    thread_local std::vector<char> span;
    quint64 first = std::numeric_limits<quint64>::max();
    quint64 end = 0;
    for (FileJob& job : batch) {
        if (!job.info->fault.isEmpty())
            continue;
        first = std::min(first, job.info->dataOffset);
        end = std::max(end, job.info->dataOffset + job.info->compressedSize);
    }
    if (first < end && end - first <= BatchSpan) {
        span.resize(std::size_t(end - first));
        if (m_archive.ReadAt(first, span.data(), span.size())) {
            for (FileJob& job : batch) {
                if (job.info->fault.isEmpty())
                    job.stored = span.data() + (job.info->dataOffset - first);
            }
        }
    }
    for (FileJob& job : batch) {
        write(job);
        job.stored = nullptr;
        // The last file of its run to end checks the run's folder.
        FolderRun& run = *job.run;
        if (!run.segments.isEmpty() && --run.pending == 0 && run.closed)
            check(run);
    }
}

void ArchiveExtraction::check(FolderRun& run) const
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
void ArchiveExtraction::write(FileJob& job)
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
        LogFailure(QStringLiteral("creating the partial file of"), job.path, errno, &job.noRoom);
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
            writeError = g_beforeWrite.ask(job.path);
            if (writeError == 0 && stopping(job))
                writeError = ECANCELED;
            if (writeError == 0 && !platform::WriteAll(fd, data, size))
                writeError = errno;
            return writeError == 0;
        },
        failure, job.stored);
    if (writeError != 0)
        failure += QStringLiteral(": ") + qt_error_string(writeError);
    // A mode that leaves the file readable to its owner is set here, through the
    // descriptor, unless it was made with it; the others once the file is in its
    // place (ApplyModes).
    if (written && modeNow && !(m_umask && (made & ~*m_umask) == *job.recorded) && ::fchmod(fd, *job.recorded) != 0) {
        writeError = errno;
        failure = QStringLiteral("its mode could not be set: ") + qt_error_string(writeError);
        written = false;
    }
    // Its time is the last change to it: renamed into its place, it keeps it.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {job.time.value_or(0), 0}};
    if (written && job.time && ::futimens(fd, times) != 0)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip::ExtractArchiveEntry(): cannot set the time of \"%1\": %2")
                                         .arg(job.path, qt_error_string(errno)));
    if (::close(fd) != 0 && written) {
        writeError = errno;
        failure = QStringLiteral("its bytes could not be written: ") + qt_error_string(writeError);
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
            LogFailure(QStringLiteral("replacing"), job.path, renameError, &job.noRoom);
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
void ArchiveExtraction::judge(const FileJob& job)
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
        LogRefused(job.entryName, QStringLiteral("a folder of \"%1\" was replaced while it was restored; it "
                                                 "was written into the folder that was there")
                                      .arg(job.path));
    else
        LogFailure(QStringLiteral("opening the folder of the restored"), job.path, job.run->error, nullptr);
    fail(job.index);
}
