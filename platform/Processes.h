#pragma once

#include "platform/Export.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

namespace platform {

// Starting programs (always with an argument list, never through a shell) and
// looking at running processes through /proc.
class VELMORA_CORE_EXPORT Processes {
public:
    // Starts `program` (absolute, or looked up in PATH) with `arguments`, detached
    // from this process. On success returns true and stores the new process id in
    // `pid` when given; on failure returns false and stores 0.
    static bool spawn(const QString& program, const QStringList& arguments,
                      qint64* pid = nullptr, const QString& workingDirectory = {});

    // Replaces the real start for tests (an empty function restores it). The double
    // receives the program and arguments spawn() was given and returns the result.
    using Spawner = std::function<bool(const QString& program, const QStringList& arguments,
                                       qint64* pid)>;
    static void setSpawner(Spawner spawner);

    // Runs `program` (absolute, or looked up in PATH) with `arguments` and waits up
    // to `wait` for it to end, for callers that need its exit status (never the
    // GUI thread: a program may take that long). Exited: `exitCode` gets its exit
    // status (-1 when a signal ended it). Running: it was still running when the
    // wait ended and runs on (it is reaped when it ends). NotStarted: it could not
    // be started. Standard input is /dev/null.
    enum class RunOutcome { NotStarted, Exited, Running };
    static RunOutcome run(const QString& program, const QStringList& arguments, std::chrono::milliseconds wait,
                          int* exitCode = nullptr);

    struct Info {
        qint64 pid = 0;
        QString name;        // the kernel's short name (comm)
        QString executable;  // resolved /proc/<pid>/exe, empty when not readable
    };
    // Every process this user may look at.
    static std::vector<Info> list();
    // Files the process has open or mapped (loaded libraries included), each once;
    // empty when the process is gone or not readable.
    static QStringList openFiles(qint64 pid);
    // True while a process with this id exists (and is not a zombie).
    static bool isRunning(qint64 pid);
    // The process's start time in clock ticks since boot (field 22 of
    // /proc/<pid>/stat); 0 when the process is gone. With the id it names one
    // process exactly, even after the id is reused.
    static quint64 startTime(qint64 pid);
    // The processes (this one included) holding a descriptor open on the file at
    // `path`, compared by device and inode, so another name of the same file
    // counts too. Empty when the file does not exist.
    static std::vector<qint64> holdersOf(const QString& path);
};

// Installs a spawn double for the lifetime of the scope.
class VELMORA_CORE_EXPORT ScopedSpawner {
public:
    explicit ScopedSpawner(Processes::Spawner spawner) { Processes::setSpawner(std::move(spawner)); }
    ~ScopedSpawner() { Processes::setSpawner({}); }
    ScopedSpawner(const ScopedSpawner&) = delete;
    ScopedSpawner& operator=(const ScopedSpawner&) = delete;
};

} // namespace platform
