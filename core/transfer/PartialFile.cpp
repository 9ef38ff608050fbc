#include "core/transfer/PartialFile.h"

#include "platform/TestHook.h"
#include "platform/WriteAll.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Attempts to take a partial that changed hands while we opened it (committed,
// removed or replaced by the download that held it).
constexpr int kAcquireAttempts = 8;

// The tests' refusal of commits (none in the product): the errno the commit onto
// the destination fails with; 0 to rename.
platform::TestHook<int(const QString&)> g_commitRefusal;

} // namespace

void PartialFile::SetCommitRefusalForTesting(std::function<int(const QString& destination)> refuse)
{
    g_commitRefusal.set(std::move(refuse));
}

const QString PartialFile::Suffix = QStringLiteral(".velmora-part");

QString PartialFile::PathFor(const QString& destination)
{
    const QFileInfo info(destination);
    // 128 bits of SHA-256 over the name's bytes on disk: 32 hex digits.
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(info.fileName()), QCryptographicHash::Sha256)
                                .left(16)
                                .toHex();
    return info.dir().filePath(QLatin1Char('.') + QLatin1String(hash) + Suffix);
}

bool PartialFile::IsPartialName(const QString& name)
{
    return name.endsWith(Suffix);
}

PartialFile::PartialFile(const QString& destination, int folderFd)
    : m_destinationText(destination),
      m_pathText(PathFor(destination)),
      m_name(QFile::encodeName(QFileInfo(destination).fileName())),
      m_partName(QFile::encodeName(QFileInfo(m_pathText).fileName())),
      m_heldFolder(folderFd)
{
}

PartialFile::~PartialFile()
{
    discard();
}

void PartialFile::fail()
{
    m_errorNumber = errno;
    m_error = QString::fromLocal8Bit(std::strerror(m_errorNumber));
}

int PartialFile::folder()
{
    if (m_heldFolder >= 0)
        return m_heldFolder;
    if (!m_ownFolder.valid()) {
        const QByteArray path = QFile::encodeName(QFileInfo(m_destinationText).path());
        m_ownFolder = platform::FileDescriptor(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    return m_ownFolder.get();
}

bool PartialFile::stillNamed() const
{
    const int dir = m_heldFolder >= 0 ? m_heldFolder : m_ownFolder.get();
    struct stat held {};
    struct stat named {};
    return m_fd >= 0 && ::fstat(m_fd, &held) == 0
        && ::fstatat(dir, m_partName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

PartialFile::Opened PartialFile::lock(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Opened::Ok;
    const bool busy = errno == EWOULDBLOCK;
    fail();
    if (busy)
        m_error = QStringLiteral("the partial file is held by another download");
    return busy ? Opened::Busy : Opened::Failed;
}

PartialFile::Opened PartialFile::acquire(bool fresh)
{
    discard();
    m_keep = !fresh;
    if (m_heldFolder < 0)
        m_ownFolder = platform::FileDescriptor(); // the folder its path names now
    const int dir = folder();
    if (dir < 0) {
        fail();
        return Opened::Failed;
    }
    const char* part = m_partName.constData();
    const auto letGo = [this] {
        ::close(m_fd);
        m_fd = -1;
    };
    for (int attempt = 0; attempt < kAcquireAttempts; ++attempt) {
        struct stat named {};
        if (::fstatat(dir, part, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                fail();
                return Opened::Failed;
            }
            platform::FileDescriptor made(
                ::openat(dir, part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!made.valid()) {
                if (errno == EEXIST)
                    continue; // another download made it meanwhile
                fail();
                return Opened::Failed;
            }
            if (const Opened locked = lock(made.get()); locked != Opened::Ok)
                return locked;
            m_fd = made.release();
            if (stillNamed())
                return Opened::Ok;
            letGo();
            continue;
        }
        if (S_ISDIR(named.st_mode)) {
            errno = EISDIR;
            fail();
            return Opened::Failed;
        }
        if (S_ISREG(named.st_mode)) {
            platform::FileDescriptor held(::openat(dir, part, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (held.valid()) {
                if (const Opened locked = lock(held.get()); locked != Opened::Ok)
                    return locked;
                m_fd = held.release();
                // The one that held it may have renamed or removed it before our lock.
                if (!stillNamed()) {
                    letGo();
                    continue;
                }
                struct stat own {};
                if (!fresh && ::fstat(m_fd, &own) == 0 && own.st_uid == ::geteuid() && own.st_nlink == 1) {
                    if (::lseek(m_fd, 0, SEEK_END) >= 0)
                        return Opened::Ok;
                    fail();
                    remove();
                    return Opened::Failed;
                }
            } else if (errno == ENOENT || errno == ELOOP || errno == ENXIO) {
                continue; // replaced since it was looked at
            } else if (errno != EACCES && errno != EPERM) {
                fail();
                return Opened::Failed;
            }
        }
        // A leftover to start afresh, another user's file or a second name of some
        // file (writing it would write theirs), a link, a pipe, a device: removed
        // (under its lock where it could be taken), never written through.
        if (::unlinkat(dir, part, 0) != 0 && errno != ENOENT) {
            fail();
            if (m_fd >= 0)
                letGo();
            return Opened::Failed;
        }
        if (m_fd >= 0)
            letGo();
    }
    m_error = QStringLiteral("the partial file keeps changing");
    m_errorNumber = 0;
    return Opened::Failed;
}

PartialFile::Opened PartialFile::open()
{
    return acquire(true);
}

PartialFile::Opened PartialFile::openForResume()
{
    return acquire(false);
}

qint64 PartialFile::size() const
{
    struct stat info {};
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 ? qint64(info.st_size) : -1;
}

bool PartialFile::truncate()
{
    if (m_fd >= 0 && ::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0)
        return true;
    fail();
    return false;
}

bool PartialFile::write(const char* data, std::size_t count)
{
    if (m_fd < 0) {
        m_error = QStringLiteral("the partial file is not open");
        m_errorNumber = 0;
        return false;
    }
    if (!platform::WriteAll(m_fd, data, count)) {
        fail();
        return false;
    }
    return true;
}

bool PartialFile::commit()
{
    if (m_fd < 0 || !stillNamed()) {
        m_error = QStringLiteral("the partial file is no longer ours");
        m_errorNumber = 0;
        return false;
    }
    const int dir = folder();
    struct stat existing {};
    if (::fstatat(dir, m_name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(m_fd, (existing.st_mode & 07777) | S_IWUSR);
    // Renamed while the lock is held, so no other download has the file by then.
    const int refused = g_commitRefusal.isSet() ? g_commitRefusal.ask(m_destinationText) : 0;
    if (refused || ::renameat(dir, m_partName.constData(), dir, m_name.constData()) != 0) {
        if (refused)
            errno = refused;
        fail();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        fail();
        return false;
    }
    return true;
}

void PartialFile::discard()
{
    if (m_fd < 0)
        return;
    // Removed before the lock goes, so it is never another download's file.
    if (!m_keep && stillNamed())
        ::unlinkat(folder(), m_partName.constData(), 0);
    ::close(m_fd);
    m_fd = -1;
}

void PartialFile::remove()
{
    m_keep = false;
    discard();
}
