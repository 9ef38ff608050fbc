#include "core/actions/TvnFileMonitor.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/SystemUtils.h"
#include "platform/Clock.h"
#include "platform/Processes.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::int64_t nanoseconds(const struct statx_timestamp& t)
{
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether no process (this one included) holds the copy open. Only looked at, never
// opened: an open for writing would itself count as a write to the folder watch.
bool copyIsFree(const QString& path)
{
    return platform::Processes::holdersOf(path).empty();
}

bool sameContent(const CTvnFileMonitor::FileStatus& a, const CTvnFileMonitor::FileStatus& b)
{
    if (a.modified != b.modified)
        return false;
    // A copy saved by writing a new file and renaming it over the old one.
    return !(a.created && b.created) || *a.created == *b.created;
}

std::int64_t nowTicks()
{
    return platform::Clock::instance().ticks();
}

// The tick count at creation, as the design has it, but never one given before:
// files opened within one tick would otherwise share an id, and a lookup by id
// (the exit confirmation's double-click, the opened-files window) would find the
// wrong one.
quint32 nextUniqueId()
{
    static std::atomic<quint32> last{0};
    const quint32 ticks = static_cast<quint32>(platform::Clock::instance().ticks());
    quint32 previous = last.load();
    quint32 id = 0;
    do {
        // Later than the last one given, also across the counter's wrap.
        id = qint32(ticks - previous) > 0 ? ticks : previous + 1;
    } while (!last.compare_exchange_weak(previous, id));
    return id;
}

} // namespace

CTvnFileMonitor::CTvnFileMonitor(const QString& localFile, const QString& remoteFile, const CTvnNode* node,
                                 qint64 pid)
    : m_uniqueId(nextUniqueId())
    , m_node(std::make_unique<CTvnNode>(node))
    , m_localFile(localFile)
    , m_remoteFile(remoteFile)
    , m_pid(pid > 0 ? pid : 0)
{
    // The program that opened it does not matter: the copy is watched in any case.
    m_lastState = GetFileStatus(m_localFile, m_startStatus) ? TVN_FM_STATE_OPENED : TVN_FM_STATE_NONE;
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
    m_activationFailed = false;
    if (GetLastState() >= TVN_FM_STATE_CLOSED)
        return;
    // No program may raise another's window here (Wayland forbids it), and the one
    // that opened the copy may be long gone: the copy is handed to the default
    // program again, which shows it (an editor already running comes forward with it).
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnFileMonitor::ActivateApp(): opening \"%1\" again").arg(m_localFile));
    if (Utils::CreateProcessCommand(m_localFile))
        return;
    m_activationFailed = true;
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnFileMonitor::ActivateApp(): Utils::CreateProcessCommand() failed "
                                              "with arg: \"%1\"")
                                   .arg(m_localFile));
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

CTvnFileMonitor::FileStatus CTvnFileMonitor::GetStartStatus() const
{
    std::lock_guard lock(m_statusMutex);
    return m_startStatus;
}

void CTvnFileMonitor::NoteWrite()
{
    std::lock_guard lock(m_statusMutex);
    m_lastWrite = nowTicks();
}

void CTvnFileMonitor::ContinueWatching()
{
    {
        std::lock_guard lock(m_statusMutex);
        FileStatus current;
        if (GetFileStatus(m_localFile, current))
            m_startStatus = current;
        m_lastSeen.reset();
        m_lastWrite.reset();
    }
    // Only a copy closed after a change opens again; a release stays.
    int expected = TVN_FM_STATE_CLOSED_MODIFIED;
    m_lastState.compare_exchange_strong(expected, TVN_FM_STATE_OPENED);
}

CTvnFileMonitor::TvnFmState CTvnFileMonitor::CheckState()
{
    const int before = m_lastState.load();
    if (before >= TVN_FM_STATE_CLOSED)
        return static_cast<TvnFmState>(before);

    int state = TVN_FM_STATE_OPENED;
    FileStatus current;
    if (!GetFileStatus(m_localFile, current)) {
        state = TVN_FM_STATE_CLOSED; // gone: nothing left to upload
    } else {
        std::lock_guard lock(m_statusMutex);
        // A write the folder watch did not report (or that came before it watched)
        // shows in the file's times; each one starts the quiet time again.
        if (!m_lastSeen || !sameContent(*m_lastSeen, current)) {
            if (!sameContent(m_startStatus, current))
                m_lastWrite = nowTicks();
        }
        m_lastSeen = current;
        if (m_lastWrite) {
            const bool quiet = nowTicks() - *m_lastWrite >= QuietAfterWrite.count();
            state = quiet && copyIsFree(m_localFile) ? TVN_FM_STATE_CLOSED_MODIFIED : TVN_FM_STATE_MODIFIED;
        }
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
