/*
 * Keeps one main instance by an exclusive lock on a file, held until this object is destroyed. The
 * holder listens on a local channel and emits each decoded request as a signal; a later start
 * sends its request there instead. The lock has to be won before TrackFirstInstanceRunning can
 * listen.
 */
#include "app/application/InstanceChecker.h"

#include "app/application/AppMessages.h"
#include "core/foundation/FWLog.h"

#include <QFile>
#include <QThread>

#include <chrono>

// Requests are built here with the ID_ constants but encoded and decoded by MainProgramRequest, so
// the build stops if the two sets of numbers drift apart.
static_assert(MainProgramRequest::OpenNewWindow == ID_TVN_OPEN_NEW_WINDOW &&
              MainProgramRequest::OpenShortcut == ID_TVN_OPEN_SHORTCUT);

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CInstanceChecker::CInstanceChecker(QObject* parent) : QObject(parent) {}

CInstanceChecker::~CInstanceChecker()
{
    if (m_channel)
        m_channel->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

QString CInstanceChecker::LockFilePath()
{
    return MainProgramRequest::LockFilePath();
}

CInstanceChecker::Lock CInstanceChecker::tryLock()
{
    // A second open of the file would conflict with this process's own flock and report it as held
    // by another.
    if (m_lockFd >= 0)
        return Lock::Taken;
    const QString path = LockFilePath();
    if (path.isEmpty())
        return Lock::Unusable;
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
    // after this process ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Lock::Unusable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may overwrite it.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Lock::Held : Lock::Unusable;
    }
    m_lockFd = fd;
    return Lock::Taken;
}

bool CInstanceChecker::PreviousInstanceRunning()
{
    // Only a live holder of the lock counts; a lock file that cannot be used at all
    // lets this process run alone rather than not at all.
    return tryLock() == Lock::Held;
}

bool CInstanceChecker::TrackFirstInstanceRunning()
{
    if (!IsFirstInstance())
        return false;
    if (m_channel && m_channel->isListening())
        return true;
    // The channel is made and connected once, so a retry after a failed listen does not deliver
    // each request twice.
    if (!m_channel) {
        m_channel = new platform::LocalChannel(this);
        connect(m_channel, &platform::LocalChannel::messageReceived, this,
                [this](const platform::ChannelMessage& message) {
                    if (std::optional<Request> request = MainProgramRequest::Decode(message))
                        emit forwarded(*request);
                    else
                        CFWLog::Log(CFWLog::WARNING,
                                    QStringLiteral("CInstanceChecker::TrackFirstInstanceRunning(): a malformed request was ignored."));
                });
    }
    return m_channel->listen(QLatin1String(Name));
}

CInstanceChecker::Forward CInstanceChecker::ActivatePreviousInstance(const QString& address, int nodeKind,
                                                                     std::chrono::milliseconds patience)
{
    Request request;
    if (address.isEmpty()) {
        request.command = ID_TVN_OPEN_NEW_WINDOW;
    } else {
        request.command = ID_TVN_OPEN_SHORTCUT;
        request.address = address.left(MaxAddressLength);
        request.nodeKind = nodeKind;
    }
    const platform::ChannelMessage message = MainProgramRequest::Encode(request);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // A failed send can mean that the holder is not listening yet or has just ended; trying the
    // lock tells these apart, and winning it makes this process the first. The deadline is checked
    // last, so zero patience still gives one full attempt, and 50 ms gives tries at about 0, 20,
    // 40 and 60 ms.
    for (;;) {
        if (platform::LocalChannel::send(QLatin1String(Name), message))
            return Forward::Sent;
        if (tryLock() == Lock::Taken)
            return Forward::BecameFirst;
        if (std::chrono::steady_clock::now() >= deadline)
            return Forward::Failed;
        QThread::msleep(20);
    }
}
