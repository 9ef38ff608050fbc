/*
 * Starts programs and answers questions about running ones from /proc. A detached start first
 * consults a replaceable function kept in shared state behind a mutex; a waited start uses
 * posix_spawnp and hands the child to its own reaping thread, which reports back through a shared
 * state block. The queries keep nothing between calls: each reads /proc afresh, so a process may
 * end between two reads, and an entry that can't be opened is skipped or reported as gone.
 */
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace platform {

namespace {

// Guards g_spawner, and is held just long enough to copy or replace it.
std::mutex g_spawnerMutex;
Processes::Spawner g_spawner;

QString readLink(const QString& path)
{
    return QFile::symLinkTarget(path);
}

} // namespace

bool Processes::spawn(const QString& program, const QStringList& arguments, qint64* pid,
                      const QString& workingDirectory)
{
    if (pid)
        *pid = 0;
    // Works on a copy taken under the lock and calls it after the lock is released: a double that
    // itself calls spawn() or setSpawner() would otherwise deadlock on this non-recursive mutex.
    Spawner spawner;
    {
        std::lock_guard lock(g_spawnerMutex);
        spawner = g_spawner;
    }
    // The double is asked before the empty-program check, so it also sees an empty program; the
    // working directory is not passed on to it.
    if (spawner)
        return spawner(program, arguments, pid);
    if (program.isEmpty())
        return false;

    // QProcess execs the program directly with this argument vector: no shell is
    // involved, so nothing in an argument is ever interpreted.
    qint64 started = 0;
    if (!QProcess::startDetached(program, arguments, workingDirectory, &started))
        return false;
    if (pid)
        *pid = started;
    return true;
}

Processes::RunOutcome Processes::run(const QString& program, const QStringList& arguments,
                                     std::chrono::milliseconds wait, int* exitCode)
{
    // Set up front, so NotStarted and Running both leave -1 behind.
    if (exitCode)
        *exitCode = -1;
    if (program.isEmpty())
        return RunOutcome::NotStarted;
    // Owns the bytes that argv points into, so it must stay alive and unchanged until posix_spawnp
    // has returned.
    std::vector<QByteArray> encoded;
    encoded.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& item : encoded)
        argv.push_back(item.data());
    // The exec family finds the end of the vector by this null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened as descriptor 0 in the child, so a program that reads its input gets end of file
    // instead of sharing this process's standard input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // Reports failure by its return value, not through errno.
    const int error = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return RunOutcome::NotStarted;

    // A thread of its own reaps the child, so a program that runs on past the wait
    // never stays a zombie.
    struct State {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        int status = 0;
    };
    // Shared with the detached thread, which may outlive this call after a Running result; a state
    // on this stack would then be gone when the thread writes to it.
    auto state = std::make_shared<State>();
    std::thread([pid, state] {
        int status = 0;
        pid_t result;
        // A signal can interrupt waitpid before the child has ended; without the retry the child
        // would be reported as ended and stay unreaped.
        do {
            result = ::waitpid(pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        std::lock_guard lock(state->mutex);
        state->done = true;
        // -1 marks a failed waitpid; run() then still returns Exited, with an exit code of -1.
        state->status = result == pid ? status : -1;
        state->ended.notify_all();
    }).detach();

    std::unique_lock lock(state->mutex);
    // The predicate is tested before sleeping, so a child that ended before this point is not
    // missed, and a spurious wake-up does not count as the end.
    if (!state->ended.wait_for(lock, wait, [&state] { return state->done; }))
        return RunOutcome::Running;
    // The sign test keeps the -1 marker away from the wait macros. On Linux exit(3) arrives as
    // status 768 and yields 3; a kill by signal 9 arrives as 9, is no normal exit and yields -1.
    if (exitCode)
        *exitCode = state->status >= 0 && WIFEXITED(state->status) ? WEXITSTATUS(state->status) : -1;
    return RunOutcome::Exited;
}

void Processes::setSpawner(Spawner spawner)
{
    // A spawn() that has already taken its copy still runs the previous function.
    std::lock_guard lock(g_spawnerMutex);
    g_spawner = std::move(spawner);
}

std::vector<Processes::Info> Processes::list()
{
    std::vector<Info> result;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // /proc also holds folders such as "sys", whose names are no numbers.
        if (!ok || pid <= 0)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        Info info;
        info.pid = pid;
        // The kernel ends comm with a newline, which trimmed() takes off.
        info.name = QString::fromUtf8(comm.readAll()).trimmed();
        info.executable = readLink(QStringLiteral("/proc/%1/exe").arg(pid));
        result.push_back(std::move(info));
    }
    return result;
}

QStringList Processes::openFiles(qint64 pid)
{
    QStringList files;
    QSet<QString> seen;
    // Keeps the first sighting of a path, in the order found; a link that can't be read gives an
    // empty string and fails the '/' test.
    auto add = [&](const QString& path) {
        if (path.startsWith(QLatin1Char('/')) && !seen.contains(path)) {
            seen.insert(path);
            files.append(path);
        }
    };

    const QString base = QStringLiteral("/proc/%1").arg(pid);
    QDir fdDir(base + QStringLiteral("/fd"));
    // QDir leaves out links to devices, pipes and missing targets unless System is asked for.
    for (const QString& fd : fdDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        add(readLink(fdDir.filePath(fd)));

    // Loaded libraries and other mapped files hold no descriptor.
    QFile maps(base + QStringLiteral("/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        // /proc files report a size of 0: read to the end rather than test atEnd().
        const QList<QByteArray> lines = maps.readAll().split('\n');
        for (const QByteArray& line : lines) {
            // address perms offset dev inode path; the path starts after the fifth field.
            const int slash = line.indexOf('/');
            // Anonymous mappings and names such as [heap] have no slash.
            if (slash < 0)
                continue;
            QString path = QString::fromUtf8(line.mid(slash)).trimmed();
            // The kernel adds this suffix once the mapped file is unlinked, so the path no longer
            // names it.
            if (path.endsWith(QStringLiteral(" (deleted)")))
                continue;
            add(path);
        }
    }
    return files;
}

bool Processes::isRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // pid (comm) state ...: the state follows the last ')'.
    const QByteArray line = stat.readAll();
    // The name may itself hold ')': in "42 (a) b) S 1" the last one is at index 8, and the state S
    // at 8 + 2 = 10.
    const int close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    // Z is a zombie, ended but not yet reaped, and X a dead process; the other states count as
    // running.
    return state != 'Z' && state != 'X';
}

quint64 Processes::startTime(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The name in parentheses may hold blanks: count fields after the last ')'.
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Skips the ')' and the blank after it, so the state becomes fields[0].
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // fields[0] is field 3 (state); the start time is field 22.
    constexpr int startTimeIndex = 22 - 3;
    // Index 19 must exist, so a line with fewer than 20 fields from the state on gives 0.
    if (fields.size() <= startTimeIndex)
        return 0;
    return fields.at(startTimeIndex).toULongLong();
}

std::vector<qint64> Processes::holdersOf(const QString& path)
{
    std::vector<qint64> holders;
    struct stat target {};
    // stat() follows links, so a symbolic link given as `path` stands for the file it leads to.
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return holders;

    DIR* proc = ::opendir("/proc");
    if (!proc)
        return holders;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        // The whole name must be a number: "sys" parses as 0, and a number followed by other text
        // leaves `end` short of the terminator.
        if (pid <= 0 || !end || *end != '\0')
            continue;
        const QByteArray fdPath = "/proc/" + QByteArray::number(pid) + "/fd";
        DIR* fds = ::opendir(fdPath.constData());
        if (!fds)
            continue; // ended meanwhile, or not ours to look at
        bool holds = false;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            // stat() follows the descriptor's link to the open file itself.
            struct stat open {};
            const QByteArray link = fdPath + '/' + fd->d_name;
            // Both are compared because inode numbers are unique only within one device.
            if (::stat(link.constData(), &open) == 0 && open.st_dev == target.st_dev
                && open.st_ino == target.st_ino) {
                // One match is enough, so a process with several descriptors on the file is listed
                // once.
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (holds)
            holders.push_back(pid);
    }
    ::closedir(proc);
    return holders;
}

} // namespace platform
