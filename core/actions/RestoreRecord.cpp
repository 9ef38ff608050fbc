#include "core/actions/RestoreRecord.h"

#include "core/actions/TvnSyncLocal.h"
#include "core/foundation/FWLog.h"
#include "platform/Paths.h"
#include "platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <vector>

#include <dirent.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char RecordSuffix[] = ".record";
// A record is a few lines; anything far larger is no record of ours.
constexpr qint64 MaxRecord = 1 << 20;
constexpr char WorkPrefix[] = "restore-";
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString recordFolder()
{
    const QString data = platform::Paths::dataDir();
    if (data.isEmpty())
        return {};
    const QString folder = data + QStringLiteral("/restores");
    return platform::Paths::ensurePrivateDir(folder) ? folder : QString();
}

// A path as one word of a line: its bytes percent-encoded, '/' kept.
QByteArray word(const QString& path)
{
    return QFile::encodeName(path).toPercentEncoding("/");
}

QString pathOf(const QByteArray& word)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(word));
}

QString systemReason()
{
    return qt_error_string(errno);
}

// The pid a record's name carries ("restore-<pid>-XXXXXX.record"); 0 when none.
qint64 pidInName(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('-'));
    return parts.size() == 3 ? parts.at(1).toLongLong() : 0;
}

bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The record's lines; `complete` when it names its process (its header was written).
RestoreRecord::Ended parse(const QByteArray& text, bool& complete)
{
    RestoreRecord::Ended ended;
    complete = false;
    // A line cut by the end of its writer is no line.
    const qsizetype whole = text.lastIndexOf('\n') + 1;
    for (const QByteArray& line : text.left(whole).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray kind = words.value(0);
        if (kind == "pid" && words.size() == 2) {
            ended.pid = words.at(1).toLongLong();
            complete = ended.pid > 0;
        } else if (kind == "base" && words.size() == 2) {
            ended.base = pathOf(words.at(1));
        } else if (kind == "partial" && words.size() == 2) {
            ended.partial = pathOf(words.at(1));
        } else if (kind == "widened" && words.size() == 3) {
            bool ok = false;
            const unsigned mode = words.at(1).toUInt(&ok, 8);
            if (ok && mode <= 07777)
                ended.widened.emplace_back(pathOf(words.at(2)), mode);
        }
    }
    return ended;
}

// Removes the tree of the work folder `name` of `parentFd` (at `path`), locked
// through `fd`, while the name still gives that folder (not one put in its place).
bool removeLocked(int parentFd, const QByteArray& name, int fd, const QString& path)
{
    if (!SyncLocal::IsSameItem(SyncLocal::StatAt(parentFd, name.constData()), SyncLocal::StatOf(fd)))
        return false;
    QStringList kept;
    if (SyncLocal::RemoveTreeExcept(parentFd, name, path, {}, kept))
        return true;
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreWorkFolder: \"%1\" could not be removed whole").arg(path));
    return false;
}

} // namespace

RestoreRecord::RestoreRecord(platform::FileDescriptor fd, QString path, qint64 end)
    : m_fd(std::move(fd)), m_path(std::move(path)), m_end(end)
{
}

RestoreRecord::~RestoreRecord()
{
    // Removed before its lock goes, so no cleanup ever takes it for a leftover.
    ::unlink(QFile::encodeName(m_path).constData());
}

std::shared_ptr<RestoreRecord> RestoreRecord::Begin(const QString& base)
{
    const auto none = [](const QString& why) {
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("RestoreRecord::Begin(): the restore runs without a record: %1").arg(why));
        return std::shared_ptr<RestoreRecord>();
    };
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return none(QStringLiteral("the data folder cannot be used"));
    QByteArray pattern =
        QFile::encodeName(folder + QStringLiteral("/restore-%1-XXXXXX").arg(::getpid())) + RecordSuffix;
    platform::FileDescriptor fd(::mkostemps(pattern.data(), int(sizeof RecordSuffix - 1), O_CLOEXEC));
    if (!fd.valid())
        return none(systemReason());
    const QString path = QFile::decodeName(pattern);
    // Locked before anything is in it: a record whose lock is free and that does not
    // name its process yet is one being made, or one whose process died making it.
    const QByteArray header = "pid " + QByteArray::number(::getpid()) + "\nbase " + word(base) + '\n';
    if (::flock(fd.get(), LOCK_EX) != 0 || !platform::WriteAll(fd.get(), header.constData(), std::size_t(header.size()))) {
        const QString why = systemReason();
        ::unlink(pattern.constData());
        return none(why);
    }
    return std::shared_ptr<RestoreRecord>(new RestoreRecord(std::move(fd), path, header.size()));
}

void RestoreRecord::write(const QByteArray& line, qint64 at)
{
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::pwrite(m_fd.get(), line.constData() + done, std::size_t(line.size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            CFWLog::Log(CFWLog::WARNING,
                        QStringLiteral("RestoreRecord: cannot write \"%1\": %2").arg(m_path, systemReason()));
            return;
        }
        done += n;
    }
}

void RestoreRecord::Partial(const QString& path)
{
    m_partialLine = "partial " + word(path) + '\n';
    write(m_partialLine, m_end);
    if (m_partialLength > m_partialLine.size())
        ::ftruncate(m_fd.get(), m_end + m_partialLine.size());
    m_partialLength = m_partialLine.size();
}

void RestoreRecord::PartialDone()
{
    if (m_partialLength == 0)
        return;
    ::ftruncate(m_fd.get(), m_end);
    m_partialLength = 0;
    m_partialLine.clear();
}

void RestoreRecord::Widened(const QString& folder, unsigned earlierMode)
{
    const QByteArray line = "widened " + QByteArray::number(earlierMode, 8) + ' ' + word(folder) + '\n';
    write(line, m_end);
    m_end += line.size();
    if (m_partialLength > 0)
        write(m_partialLine, m_end);
}

void RestoreRecord::TakeEnded(const std::function<void(const Ended&)>& undo)
{
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return;
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("restore-*") + QLatin1String(RecordSuffix)}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(path);
        platform::FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // A lock held: its restore still runs.
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxRecord)
            continue;
        QByteArray text(qsizetype(st.st_size), '\0');
        if (::pread(fd.get(), text.data(), std::size_t(text.size()), 0) != text.size())
            continue;
        bool complete = false;
        const Ended ended = parse(text, complete);
        if (!complete) {
            // Being made right now, unless its process is gone.
            if (processGone(pidInName(name)))
                ::unlink(native.constData());
            continue;
        }
        undo(ended);
        ::unlink(native.constData());
    }
}

RestoreWorkFolder::RestoreWorkFolder(platform::FileDescriptor fd, QString path)
    : m_fd(std::move(fd)), m_path(std::move(path))
{
}

RestoreWorkFolder::~RestoreWorkFolder()
{
    // Removed before its lock goes, so no cleanup works in it meanwhile.
    const QFileInfo folder(m_path);
    const platform::FileDescriptor parent(::open(QFile::encodeName(folder.path()).constData(), FolderFlags));
    if (parent.valid())
        removeLocked(parent.get(), QFile::encodeName(folder.fileName()), m_fd.get(), m_path);
}

std::unique_ptr<RestoreWorkFolder> RestoreWorkFolder::Make(const QString& temp, QString& error)
{
    // A cleanup may remove a new folder before its lock is taken (it is free until
    // then): another one is made.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QByteArray pattern = QFile::encodeName(temp + QLatin1Char('/') + QLatin1String(WorkPrefix)) + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = systemReason();
            return nullptr;
        }
        platform::FileDescriptor fd(::open(pattern.constData(), FolderFlags));
        if (!fd.valid() && errno == ENOENT)
            continue;
        if (!fd.valid()) {
            error = systemReason();
            ::rmdir(pattern.constData()); // still empty
            return nullptr;
        }
        const QString path = QFile::decodeName(pattern);
        // A file system that locks no folder opened for reading (NFS) refuses the
        // cleanup's lock as well, which then leaves the folder alone.
        if (::flock(fd.get(), LOCK_EX) != 0)
            CFWLog::Log(CFWLog::WARNING,
                        QStringLiteral("RestoreWorkFolder: \"%1\" cannot be locked: %2").arg(path, systemReason()));
        if (SyncLocal::IsSameItem(SyncLocal::StatPath(path), SyncLocal::StatOf(fd.get())))
            return std::unique_ptr<RestoreWorkFolder>(new RestoreWorkFolder(std::move(fd), path));
    }
    error = QStringLiteral("each new folder was removed before it could be locked");
    return nullptr;
}

void RestoreWorkFolder::RemoveEnded()
{
    const QString temp = platform::Paths::tempDir();
    if (temp.isEmpty())
        return;
    const platform::FileDescriptor parent(::open(QFile::encodeName(temp).constData(), FolderFlags));
    DIR* dir = parent.valid() ? SyncLocal::ReadFolderOf(parent.get()) : nullptr;
    if (!dir)
        return;
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Only names Make gives: the prefix and the six characters of mkdtemp.
        if (name.startsWith(WorkPrefix) && name.size() == qsizetype(sizeof WorkPrefix - 1 + 6))
            names.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const platform::FileDescriptor fd(::openat(parent.get(), name.constData(), FolderFlags));
        // A lock held: its restore still runs.
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const QString path = temp + QLatin1Char('/') + QFile::decodeName(name);
        if (removeLocked(parent.get(), name, fd.get(), path))
            CFWLog::Log(CFWLog::INFO,
                        QStringLiteral("RestoreWorkFolder: removed \"%1\", left by a restore that did not end").arg(path));
    }
}
