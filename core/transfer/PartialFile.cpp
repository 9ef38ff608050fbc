#include "core/transfer/PartialFile.h"

#include "core/transfer/TvnFileTransferInterface.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PartialFile::PartialFile(const QString& destination)
    : m_destination(QFile::encodeName(destination)),
      m_path(QFile::encodeName(CTvnFileTransferInterface::PartialPathFor(destination))),
      m_pathText(CTvnFileTransferInterface::PartialPathFor(destination))
{
}

PartialFile::~PartialFile()
{
    discard();
}

void PartialFile::fail()
{
    m_error = QString::fromLocal8Bit(std::strerror(errno));
}

bool PartialFile::open()
{
    ::unlink(m_path.constData());
    m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0)
        fail();
    return m_fd >= 0;
}

bool PartialFile::openForResume()
{
    m_keep = true;
    m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    struct stat info {};
    if (m_fd >= 0 && ::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode) && ::lseek(m_fd, 0, SEEK_END) >= 0)
        return true;
    // A link, a folder or some other thing in the partial's place is not ours.
    if (m_fd >= 0)
        ::close(m_fd);
    ::unlink(m_path.constData());
    m_fd = ::open(m_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0)
        fail();
    return m_fd >= 0;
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
    while (count > 0) {
        const ssize_t n = ::write(m_fd, data, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail();
            return false;
        }
        data += n;
        count -= std::size_t(n);
    }
    return true;
}

bool PartialFile::commit()
{
    struct stat existing {};
    if (::stat(m_destination.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(m_fd, (existing.st_mode & 07777) | S_IWUSR);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 || ::rename(m_path.constData(), m_destination.constData()) != 0) {
        fail();
        return false;
    }
    m_committed = true;
    return true;
}

void PartialFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_committed && !m_keep)
        ::unlink(m_path.constData());
    m_committed = true;
}

void PartialFile::remove()
{
    m_keep = false;
    m_committed = false;
    discard();
}
