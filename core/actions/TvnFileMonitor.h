#pragma once

#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class CTvnNode;

// Watches one local copy of a remote file that a local program has opened: whether
// it was changed since it was opened and whether any program still holds it. The
// manager's engine checks it; any thread may read its state, release or abort it.
// Monitors are shared (std::shared_ptr): the manager's array, lookups and posted
// messages each keep the one they hold alive.
//
// On this system the program started on the copy says little: many hand the file to
// an instance already running and end at once, and the desktop's opener gives no
// process at all. So the watch does not end with that process: a copy counts as
// closed after a change once it was written and then, for QuietAfterWrite, no
// process held it open. The watch ends when the host releases it (the user answered
// the upload offer, or removed it from the opened-files list) or the copy is gone;
// a declined offer (ContinueWatching) watches for the next change.
class VELMORA_CORE_EXPORT CTvnFileMonitor {
public:
    enum TvnFmState : int {
        TVN_FM_STATE_NONE = 0,                 // status unreadable at creation, or no process
        TVN_FM_STATE_OPENED = 10,              // open, unchanged
        TVN_FM_STATE_MODIFIED = 100,           // open, changed
        TVN_FM_STATE_CLOSED = 1000,            // closed unchanged (also: unreadable, no process)
        TVN_FM_STATE_CLOSED_MODIFIED = 10000,  // closed after a change
        TVN_FM_STATE_RELEASED = 100000,        // the host is done with it
    };

    // What is compared to tell a change: modification time, birth time where the
    // file system keeps one, and the size (kept for the lists, not compared).
    struct FileStatus {
        std::int64_t modified = 0;              // ns since the epoch
        std::optional<std::int64_t> created;    // ns since the epoch, when known
        qint64 size = 0;
        QString name;
    };

    // How long a written copy must stay free of every process before it counts as
    // closed after the change (through the clock seam).
    static constexpr std::chrono::milliseconds QuietAfterWrite{2000};

    // `pid` is the program that opened the copy (0: none known). The node is copied.
    CTvnFileMonitor(const QString& localFile, const QString& remoteFile, const CTvnNode* node, qint64 pid);
    virtual ~CTvnFileMonitor();
    CTvnFileMonitor(const CTvnFileMonitor&) = delete;
    CTvnFileMonitor& operator=(const CTvnFileMonitor&) = delete;

    virtual void Abort();
    // State := released; the engine drops the monitor on its next pass.
    virtual void Release();
    // Shows the copy again: hands it to the default program once more (no program
    // may raise another's window here). Nothing for a closed or released copy. It may
    // wait for the desktop's opener: windows call it through LocalFileOpener.
    virtual void ActivateApp();
    virtual const CTvnNode* GetSrcNode() const;
    virtual QString GetDstFile() const;
    virtual QString GetSrcFile() const;
    virtual quint32 GetUniqueId() const;
    virtual TvnFmState GetLastState() const;
    // One check of the copy; final states (1000 and above) are returned unchanged.
    virtual TvnFmState CheckState();

    // A write to the copy was seen now (the manager's folder watch). Any thread.
    void NoteWrite();
    // The user declined to upload the change: the copy as it is now becomes the
    // start, and a copy closed after a change is watched again (state 10). Any thread.
    void ContinueWatching();

    bool IsAborted() const { return m_abort.load(); }
    // Whether the last ActivateApp found no program for the copy. Any thread.
    bool ActivationFailed() const { return m_activationFailed.load(); }
    FileStatus GetStartStatus() const;
    qint64 GetProcessId() const { return m_pid; }

    // The status of `path` (statx); false with an ERROR line when unreadable.
    static bool GetFileStatus(const QString& path, FileStatus& status);

private:
    const quint32 m_uniqueId;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_activationFailed{false};
    std::atomic<int> m_lastState{TVN_FM_STATE_NONE};
    // Guards the statuses and the write time (the engine checks, the GUI thread may
    // start the watch again).
    mutable std::mutex m_statusMutex;
    FileStatus m_startStatus;
    std::optional<FileStatus> m_lastSeen;  // at the last check
    std::optional<std::int64_t> m_lastWrite; // clock ticks of the last write seen since the start
    std::unique_ptr<CTvnNode> m_node;
    const QString m_localFile;
    const QString m_remoteFile;
    const qint64 m_pid;
};

// What the engine tells the host about each checked monitor, on the engine's
// thread. The host posts to its windows from here; it never blocks.
class VELMORA_CORE_EXPORT IMonitorManagerFileStatusCallback {
public:
    IMonitorManagerFileStatusCallback() = default;
    IMonitorManagerFileStatusCallback(const IMonitorManagerFileStatusCallback&) = default;
    IMonitorManagerFileStatusCallback& operator=(const IMonitorManagerFileStatusCallback&) = default;
    virtual ~IMonitorManagerFileStatusCallback() = default;

    virtual void OnFileStatusNone(const std::shared_ptr<CTvnFileMonitor>& monitor) = 0;
    virtual void OnFileStatusOpened(const std::shared_ptr<CTvnFileMonitor>& monitor) = 0;
    virtual void OnFileStatusModified(const std::shared_ptr<CTvnFileMonitor>& monitor) = 0;
    virtual void OnFileStatusClosed(const std::shared_ptr<CTvnFileMonitor>& monitor) = 0;
    virtual void OnFileStatusClosedModified(const std::shared_ptr<CTvnFileMonitor>& monitor) = 0;
};

// A monitor travelling in a posted message (closed, or closed after a change) to
// the window that deals with it. The receiver take()s it and releases it when done;
// a message destroyed undelivered (window gone) releases it here, so the engine
// still drops it.
class VELMORA_CORE_EXPORT FileMonitorPayload : public platform::MessagePayload {
public:
    explicit FileMonitorPayload(std::shared_ptr<CTvnFileMonitor> monitor) : m_monitor(std::move(monitor)) {}
    ~FileMonitorPayload() override;
    std::shared_ptr<CTvnFileMonitor> take() { return std::move(m_monitor); }
    const std::shared_ptr<CTvnFileMonitor>& monitor() const { return m_monitor; }

private:
    std::shared_ptr<CTvnFileMonitor> m_monitor;
};
