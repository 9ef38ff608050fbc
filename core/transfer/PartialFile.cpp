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

PartialFile::PartialFile(const QString& destination)
    : m_destination(QFile::encodeName(destination)),
      m_pathText(PathFor(destination)),
      m_path(QFile::encodeName(m_pathText))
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

bool PartialFile::stillNamed() const
{
    struct stat held {};
    struct stat named {};
    return ::fstat(m_fd, &held) == 0 && ::lstat(m_path.constData(), &named) == 0 && held.st_dev == named.st_dev
        && held.st_ino == named.st_ino;
}

PartialFile::Opened PartialFile::acquire(bool fresh)
{
    discard();
    m_keep = !fresh;
    for (int attempt = 0; attempt < kAcquireAttempts; ++attempt) {
        // Anything but a plain file in the partial's place (a link, a pipe, a
        // device) is not ours: it goes before it could be opened or written through.
        struct stat named {};
        if (::lstat(m_path.constData(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode))
            ::unlink(m_path.constData());
        const int fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ELOOP && ::unlink(m_path.constData()) == 0)
                continue;
            fail();
            return Opened::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            fail();
            ::close(fd);
            if (busy)
                m_error = QStringLiteral("the partial file is held by another download");
            return busy ? Opened::Busy : Opened::Failed;
        }
        m_fd = fd;
        // The one that held it may have renamed or removed it before our lock.
        if (!stillNamed()) {
            ::close(m_fd);
            m_fd = -1;
            continue;
        }
        struct stat held {};
        ::fstat(m_fd, &held);
        // A second name for the file (a hard link) would let us write into
        // someone else's file: start a file of our own.
        if (!S_ISREG(held.st_mode) || held.st_nlink != 1) {
            ::unlink(m_path.constData());
            ::close(m_fd);
            m_fd = -1;
            continue;
        }
        if ((fresh && ::ftruncate(m_fd, 0) != 0) || ::lseek(m_fd, 0, SEEK_END) < 0) {
            fail();
            remove();
            return Opened::Failed;
        }
        return Opened::Ok;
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
    struct stat existing {};
    if (::stat(m_destination.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(m_fd, (existing.st_mode & 07777) | S_IWUSR);
    // Renamed while the lock is held, so no other download has the file by then.
    const int refused = g_commitRefusal.isSet() ? g_commitRefusal.ask(QFile::decodeName(m_destination)) : 0;
    if (refused || ::rename(m_path.constData(), m_destination.constData()) != 0) {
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
        ::unlink(m_path.constData());
    ::close(m_fd);
    m_fd = -1;
}

void PartialFile::remove()
{
    m_keep = false;
    discard();
}
