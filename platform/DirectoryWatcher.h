#pragma once

#include "platform/Export.h"
#include "platform/StoppableThread.h"

#include <QString>

#include <chrono>
#include <map>
#include <unordered_map>
#include <vector>

namespace platform {

// Watches a folder and its whole subtree with inotify: one watch per folder, for
// entries created, deleted, written or moved in and out (attribute changes are not
// reported). Sub-folders that appear are watched at once and scanned, so entries
// made before their watch are reported too; the watches of folders deleted or moved
// away are dropped. Partial downloads (files named "*.velmora-part") are ignored.
//
// When the kernel's event queue overflowed, or a folder could not get a watch
// (the user's inotify watches are used up), the watcher reports Rescan: something
// changed somewhere below the root and only a full look tells what.
//
// watch(), unwatch() and wait() belong to one thread (typically a StoppableThread
// that loops on wait()); wake() may be called from any thread.
class VELMORA_CORE_EXPORT DirectoryWatcher {
public:
    static constexpr const char* PartialSuffix = ".velmora-part";

    struct Change {
        enum Kind {
            Created,   // an entry appeared (also each entry found in a new sub-folder)
            Deleted,
            Modified,  // a file was written to or closed after writing
            MovedFrom, // an entry was renamed away from `directory`
            MovedTo,   // an entry was renamed into `directory`
            Rescan,    // changes were lost: look at the whole tree (`directory` is the root)
            RootGone,  // the root itself was deleted or moved; nothing is watched any more
        };
        Kind kind = Created;
        QString directory;        // absolute path of the folder holding the entry
        QString name;             // the entry's name; empty for Rescan and RootGone
        bool isDirectory = false;

        QString path() const { return name.isEmpty() ? directory : directory + QLatin1Char('/') + name; }
    };

    enum WaitResult {
        Changed,  // changes were appended
        TimedOut, // nothing happened within the time-out
        Woken,    // wake() was called
        Stopped,  // the stop token was stopped
        Failed,   // the wait itself failed
    };

    // What watch() covers: the whole tree, or the root folder's own entries only.
    enum class Depth { Subtree, Folder };

    DirectoryWatcher();
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher&) = delete;
    DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

    // Watches `root` (a folder; a symbolic link to one is followed, links below it are
    // not) and everything below it (with Depth::Folder: its own entries only),
    // replacing what was watched before. False when the root cannot be watched.
    // Folders that cannot get a watch leave a Rescan for the next wait().
    bool watch(const QString& root, Depth depth = Depth::Subtree);
    void unwatch();
    bool isWatching() const { return m_inotify >= 0; }
    const QString& root() const { return m_root; }
    // Number of folders watched now.
    int watchCount() const { return static_cast<int>(m_paths.size()); }
    // At most this many folders get a watch (0: as many as the kernel allows); a
    // folder beyond the limit is handled as when the kernel refuses a watch.
    void setWatchLimit(int limit) { m_watchLimit = limit; }

    // Waits until changes arrive (appended to `changes`), `timeout` passes (negative:
    // no limit), wake() is called or `stop` is stopped. The calling StoppableThread's
    // token is used unless another is given.
    WaitResult wait(std::chrono::milliseconds timeout, std::vector<Change>& changes,
                    const StopToken& stop = StoppableThread::current());
    // Ends a wait() in progress (or the next one) with Woken. Any thread.
    void wake();

    // True for a file name the watcher never reports (partial downloads).
    static bool isIgnoredName(const QString& name);

private:
    void readEvents(std::vector<Change>& changes);
    void addTree(const QString& path, std::vector<Change>* found);
    int addWatch(const QString& path, bool followLink);
    void dropTree(const QString& path);
    void rescan(std::vector<Change>& changes);

    int m_wake = -1;    // eventfd
    int m_inotify = -1;
    int m_rootWatch = -1;
    int m_watchLimit = 0;
    bool m_subtree = true;
    QString m_root;
    std::unordered_map<int, QString> m_paths; // watch -> folder
    std::map<QString, int> m_watches;         // folder -> watch (ordered: subtrees are ranges)
    std::vector<Change> m_pending;            // reported by the next wait()
};

} // namespace platform
