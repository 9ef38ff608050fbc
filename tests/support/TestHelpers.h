#pragma once

// Small helpers shared by test programs.

#include "support/EventWait.h"

#include "platform/Processes.h"
#include "platform/SocketAddress.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, std::optional<QByteArray> value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvVar()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Makes `folder` the working folder for the scope (valid() says whether it could).
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const QString& folder) : m_before(QDir::currentPath()), m_valid(QDir::setCurrent(folder)) {}
    ~ScopedWorkingFolder() { QDir::setCurrent(m_before); }
    ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
    ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;
    bool valid() const { return m_valid; }

private:
    QString m_before;
    bool m_valid;
};

// Waits (really) until `condition` holds, at most `limit`. The pause between two
// looks doubles from 1 ms up to 16 ms: a condition that soon holds is seen at once,
// and a long wait leaves the processor to the process or thread it waits on (many
// conditions read a log or a folder at each look).
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = kEventWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
    return true;
}

// Like eventually(), while handling the calling thread's events (posted calls to
// its windows, replies delivered to it).
template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds limit = kEventWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

constexpr quint64 GiB = quint64(1) << 30;

// Handles what the event loop holds now, and what that posts in turn.
inline void pumpEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// A file's bytes, or "<missing>" when it cannot be read.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Writes `content` to `path`, making its folder first; false when it cannot.
inline bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A socket file bound at `path`, reached as the program reaches sockets (through
// its folder's descriptor where the path is longer than a socket address holds):
// the socket's descriptor, or -1 when it could not be made.
inline int bindSocketFile(const QString& path)
{
    const platform::SocketAddress where(path);
    sockaddr_un address {};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (!where.fill(address) || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The helper program that writes its arguments out (built beside the test programs).
inline QString argvDumpProgram()
{
    const QString bin = qEnvironmentVariable("VELMORA_TEST_BIN", QCoreApplication::applicationDirPath());
    return bin + "/ArgvDump";
}

// Waits for a started program to end (a tiny program; not a design time-out).
inline bool waitForExit(qint64 pid)
{
    QDeadlineTimer deadline(20000);
    while (platform::Processes::isRunning(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Forks a child process that runs `take` (taking a lock, creating a shared block),
// reports through a pipe, then waits to be killed, or exits at once holding what it
// took when `exitAfter`. Returns the child's id once it reported, or -1 when `take`
// failed.
inline pid_t forkHolder(const std::function<bool()>& take, bool exitAfter = false)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (!take())
            ::_exit(3);
        const char byte = 'x';
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(4);
        if (exitAfter)
            ::_exit(0);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool ok = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!ok && pid > 0) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// A child process of the test's (a holder, a sleeper), killed and collected with
// the scope.
class KilledAtEnd {
public:
    explicit KilledAtEnd(pid_t pid) : m_pid(pid) {}
    ~KilledAtEnd()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    KilledAtEnd(const KilledAtEnd&) = delete;
    KilledAtEnd& operator=(const KilledAtEnd&) = delete;

    pid_t pid() const { return m_pid; }

private:
    const pid_t m_pid;
};

} // namespace testsupport
