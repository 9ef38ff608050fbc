#include "core/actions/TvnFileMonitor.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "platform/Clock.h"
#include "platform/Processes.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t nanoseconds(const struct statx_timestamp& t)
{
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether the copy could be taken for exclusive use now: it exists, opens for
// reading and writing, and no process (this one included) holds it open.
bool copyIsFree(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    ::close(fd);
    return platform::Processes::holdersOf(path).empty();
}

} // namespace

CTvnFileMonitor::CTvnFileMonitor(const QString& localFile, const QString& remoteFile, const CTvnNode* node,
                                 qint64 pid)
    // The design's id is the 32-bit tick count at creation.
    : m_uniqueId(static_cast<quint32>(platform::Clock::instance().ticks()))
    , m_node(std::make_unique<CTvnNode>(node))
    , m_localFile(localFile)
    , m_remoteFile(remoteFile)
    , m_pid(pid > 0 ? pid : 0)
{
    if (m_pid)
        m_pidStartTime = platform::Processes::startTime(m_pid);
    const bool statusRead = GetFileStatus(m_localFile, m_startStatus);
    m_lastState = statusRead && m_pid ? TVN_FM_STATE_OPENED : TVN_FM_STATE_NONE;
}

CTvnFileMonitor::~CTvnFileMonitor() = default;

void CTvnFileMonitor::Abort()
{
    m_abort = true;
}

void CTvnFileMonitor::Release()
{
    m_lastState = TVN_FM_STATE_RELEASED;
}

void CTvnFileMonitor::ActivateApp()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnFileMonitor::ActivateApp(): raising another program's window is "
                                             "not supported here (process %1)")
                                  .arg(m_pid));
}

const CTvnNode* CTvnFileMonitor::GetSrcNode() const
{
    return m_node.get();
}

QString CTvnFileMonitor::GetDstFile() const
{
    return m_localFile;
}

QString CTvnFileMonitor::GetSrcFile() const
{
    return m_remoteFile;
}

quint32 CTvnFileMonitor::GetUniqueId() const
{
    return m_uniqueId;
}

CTvnFileMonitor::TvnFmState CTvnFileMonitor::GetLastState() const
{
    return static_cast<TvnFmState>(m_lastState.load());
}

bool CTvnFileMonitor::ProcessEnded()
{
    if (m_ended)
        return true;
    int status = 0;
    const pid_t waited = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    if (waited == static_cast<pid_t>(m_pid)) {
        m_ended = true; // our own child, now reaped: its id may be reused from here on
    } else if (waited == 0) {
        return false; // our own child, still running
    } else {
        // Not our child (programs are started detached): ask /proc, and take a
        // process that started at another time for another program.
        m_ended = !platform::Processes::isRunning(m_pid)
                  || platform::Processes::startTime(m_pid) != m_pidStartTime;
    }
    return m_ended;
}

CTvnFileMonitor::TvnFmState CTvnFileMonitor::CheckState()
{
    const int before = m_lastState.load();
    if (before >= TVN_FM_STATE_CLOSED)
        return static_cast<TvnFmState>(before);

    int state = TVN_FM_STATE_OPENED;
    FileStatus current;
    if (!GetFileStatus(m_localFile, current) || !m_pid) {
        state = TVN_FM_STATE_CLOSED;
    } else {
        bool changed = current.modified != m_startStatus.modified;
        if (current.created && m_startStatus.created)
            changed = changed || *current.created != *m_startStatus.created;
        // The program has let go of the copy when it ended and no process (a
        // handler it passed the file on to, say) still has the copy open.
        const bool closed = ProcessEnded() && copyIsFree(m_localFile);
        if (changed)
            state = closed ? TVN_FM_STATE_CLOSED_MODIFIED : TVN_FM_STATE_MODIFIED;
        else
            state = closed ? TVN_FM_STATE_CLOSED : TVN_FM_STATE_OPENED;
    }
    // A Release() from another thread meanwhile wins over this result.
    int expected = before;
    if (!m_lastState.compare_exchange_strong(expected, state))
        return static_cast<TvnFmState>(expected);
    return static_cast<TvnFmState>(state);
}

bool CTvnFileMonitor::GetFileStatus(const QString& path, FileStatus& status)
{
    struct statx info {};
    if (path.isEmpty()
        || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0,
                   STATX_MTIME | STATX_BTIME | STATX_SIZE, &info) != 0
        || !(info.stx_mask & STATX_MTIME)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFileMonitor::GetFileStatus(): CFile::GetStatus() failed with arg: \"%1\"")
                        .arg(path));
        return false;
    }
    status.modified = nanoseconds(info.stx_mtime);
    status.created.reset();
    if (info.stx_mask & STATX_BTIME)
        status.created = nanoseconds(info.stx_btime);
    status.size = static_cast<qint64>(info.stx_size);
    status.name = QFileInfo(path).fileName();
    return true;
}

FileMonitorPayload::~FileMonitorPayload()
{
    if (m_monitor)
        m_monitor->Release();
}
