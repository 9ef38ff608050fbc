/*
 * Turns raw inotify events into a flat list of changes for one folder or a whole tree. watch()
 * sets the root's watch and then those of the folders below it; after that wait() polls the
 * inotify descriptor together with an eventfd that wake() and the stop token write to, and
 * readEvents() translates what arrived. Two maps, watch to folder and folder to watch, are updated
 * together as folders come and go, because an event names its folder by watch number. m_pending
 * carries a Rescan from watch() over to the next wait().
 */
#include "platform/DirectoryWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdint>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::uint32_t EventMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
    | IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;

// One read takes an eventfd's whole count and resets it to zero, so three wakes before a wait
// count as one.
void drain(int fd)
{
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

} // namespace

DirectoryWatcher::DirectoryWatcher()
    : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

DirectoryWatcher::~DirectoryWatcher()
{
    unwatch();
    if (m_wake >= 0)
        ::close(m_wake);
}

bool DirectoryWatcher::isIgnoredName(const QString& name)
{
    return name.endsWith(QLatin1String(PartialSuffix));
}

bool DirectoryWatcher::watch(const QString& root, Depth depth)
{
    unwatch();
    m_subtree = depth == Depth::Subtree;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0)
        return false;
    m_root = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    m_rootWatch = addWatch(m_root, true);
    if (m_rootWatch < 0) {
        unwatch();
        return false;
    }
    // The root is watched before it is scanned, so a folder made meanwhile is met by the scan, an
    // event or both. The null list keeps existing entries from being reported.
    if (m_subtree)
        addTree(m_root, nullptr);
    return true;
}

void DirectoryWatcher::unwatch()
{
    if (m_inotify >= 0)
        ::close(m_inotify); // drops every watch
    m_inotify = -1;
    m_rootWatch = -1;
    m_root.clear();
    m_paths.clear();
    m_watches.clear();
    m_pending.clear();
}

void DirectoryWatcher::wake()
{
    const std::uint64_t one = 1;
    if (m_wake >= 0) {
        // A full counter (EAGAIN) is still a pending wake.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

// Adds the watch of one folder; -1 when it cannot be watched (a Rescan is queued
// when the reason is a lack of watches).
int DirectoryWatcher::addWatch(const QString& path, bool followLink)
{
    // The root counts towards the limit: at 3, the root and two sub-folders fit, and a third is
    // refused. A path already watched passes, since it needs no further watch.
    if (m_watchLimit > 0 && watchCount() >= m_watchLimit && !m_watches.count(path)) {
        rescan(m_pending);
        return -1;
    }
    const QByteArray native = QFile::encodeName(path);
    const std::uint32_t mask = EventMask | IN_ONLYDIR | (followLink ? 0 : IN_DONT_FOLLOW);
    const int wd = ::inotify_add_watch(m_inotify, native.constData(), mask);
    if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM)
            rescan(m_pending);
        return -1;
    }
    // The same watch may come back for a folder renamed while it was watched.
    const auto known = m_paths.find(wd);
    if (known != m_paths.end())
        m_watches.erase(known->second);
    m_paths[wd] = path;
    m_watches[path] = wd;
    return wd;
}

// Watches every folder below `path` (whose own watch exists); with `found`, reports
// each entry met as Created, since it may have appeared before its folder's watch.
void DirectoryWatcher::addTree(const QString& path, std::vector<Change>* found)
{
    std::vector<QString> folders{path};
    while (!folders.empty()) {
        const QString folder = folders.back();
        folders.pop_back();
        const QByteArray native = QFile::encodeName(folder);
        DIR* dir = ::opendir(native.constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            const char* raw = entry->d_name;
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
                continue;
            bool isDirectory = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isDirectory = ::fstatat(::dirfd(dir), raw, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            const QString name = QFile::decodeName(raw);
            if (!isDirectory && isIgnoredName(name))
                continue;
            // An entry made after the folder's watch was set can also have an event waiting, so
            // receivers must accept Created twice for the same entry.
            if (found)
                found->push_back({Change::Created, folder, name, isDirectory});
            const QString child = folder + QLatin1Char('/') + name;
            if (isDirectory && addWatch(child, false) >= 0)
                folders.push_back(child);
        }
        ::closedir(dir);
    }
}

void DirectoryWatcher::dropTree(const QString& path)
{
    const QString below = path + QLatin1Char('/');
    auto it = m_watches.lower_bound(path);
    while (it != m_watches.end() && (it->first == path || it->first.startsWith(below))) {
        ::inotify_rm_watch(m_inotify, it->second);
        // With the watch gone from m_paths, events still queued for it, its closing IN_IGNORED
        // included, are skipped by readEvents().
        m_paths.erase(it->second);
        it = m_watches.erase(it);
    }
}

void DirectoryWatcher::rescan(std::vector<Change>& changes)
{
    for (const Change& change : changes) {
        if (change.kind == Change::Rescan)
            return;
    }
    changes.push_back({Change::Rescan, m_root, QString(), true});
}

void DirectoryWatcher::readEvents(std::vector<Change>& changes)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: all read
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Moves on before a continue below can skip the event. The header takes 16 bytes and
            // len includes the name's padding, so a name field of 16 bytes advances the offset by
            // 32.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);

            // An overflow belongs to no folder and carries watch -1, so it must be handled before
            // the lookup.
            if (event->mask & IN_Q_OVERFLOW) {
                rescan(changes);
                continue;
            }
            const auto known = m_paths.find(event->wd);
            if (known == m_paths.end())
                continue; // a watch dropped already
            // A copy, since the map entry may be erased or given another path before the folder's
            // name is last used.
            const QString folder = known->second;
            if (event->mask & IN_IGNORED) {
                // The folder's path may have a newer watch by now (a folder moved back).
                const auto current = m_watches.find(folder);
                if (current != m_watches.end() && current->second == event->wd)
                    m_watches.erase(current);
                m_paths.erase(known);
                if (event->wd == m_rootWatch)
                    m_rootWatch = -1;
                continue;
            }
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                // A sub-folder's own end is reported by its parent's event.
                if (event->wd == m_rootWatch) {
                    // Recorded before unwatch() clears m_root. The rest of the buffer is
                    // abandoned, as the watches it refers to no longer exist.
                    changes.push_back({Change::RootGone, m_root, QString(), true});
                    unwatch();
                    return;
                }
                continue;
            }
            const QString name = event->len ? QFile::decodeName(event->name) : QString();
            const bool isDirectory = event->mask & IN_ISDIR;
            if (name.isEmpty() || (!isDirectory && isIgnoredName(name)))
                continue;
            Change::Kind kind;
            if (event->mask & IN_CREATE)
                kind = Change::Created;
            else if (event->mask & IN_DELETE)
                kind = Change::Deleted;
            else if (event->mask & IN_MOVED_FROM)
                kind = Change::MovedFrom;
            else if (event->mask & IN_MOVED_TO)
                kind = Change::MovedTo;
            else
                kind = Change::Modified;
            // Goes in ahead of what addTree() finds, so a folder precedes its contents. Renaming a
            // to b within a watched subtree gives MovedFrom a, MovedTo b, then Created for the
            // entries found in b.
            changes.push_back({kind, folder, name, isDirectory});

            if (!isDirectory || !m_subtree)
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            if (kind == Change::Deleted || kind == Change::MovedFrom) {
                dropTree(path);
            } else if (kind == Change::Created || kind == Change::MovedTo) {
                if (addWatch(path, false) >= 0)
                    addTree(path, &changes);
            }
        }
        // Refusals met while adding watches for new folders.
        for (Change& change : m_pending) {
            if (change.kind == Change::Rescan)
                rescan(changes);
        }
        m_pending.clear();
    }
}

DirectoryWatcher::WaitResult DirectoryWatcher::wait(std::chrono::milliseconds timeout, std::vector<Change>& changes,
                                                    const StopToken& stop)
{
    // What watch() left over is handed out first, even ahead of a stop, which the next call then
    // reports.
    if (!m_pending.empty()) {
        changes.insert(changes.end(), m_pending.begin(), m_pending.end());
        m_pending.clear();
        return Changed;
    }
    using SteadyClock = std::chrono::steady_clock;
    const bool limited = timeout.count() >= 0;
    const auto deadline = SteadyClock::now() + timeout;
    // Runs at once if the stop was already requested, otherwise on the stopping thread; its write
    // to the eventfd is what ends a poll() that has no time limit.
    std::stop_callback onStop(stop.stopToken(), [this] { wake(); });
    const std::size_t before = changes.size();
    for (;;) {
        if (stop.isStopping()) {
            drain(m_wake);
            return Stopped;
        }
        int wait = -1;
        if (limited) {
            // Rounded up, so 0.4 ms left becomes a 1 ms poll instead of a zero one that would
            // report TimedOut early; a passed deadline becomes 0, which just tests.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
            wait = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), INT32_MAX)));
        }
        pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_inotify, POLLIN, 0}};
        const int ready = ::poll(fds, m_inotify >= 0 ? 2 : 1, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Failed;
        }
        if (ready == 0)
            return TimedOut;
        // A wake wins over changes that arrived with it; those stay in the kernel's queue for the
        // next wait().
        if (fds[0].revents) {
            drain(m_wake);
            return stop.isStopping() ? Stopped : Woken;
        }
        if (fds[1].revents & (POLLERR | POLLNVAL))
            return Failed;
        readEvents(changes);
        // Events may have yielded nothing to report, such as writes to an ignored file; the loop
        // then waits for what is left of the time.
        if (changes.size() > before)
            return Changed;
    }
}

} // namespace platform
