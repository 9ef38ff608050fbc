#pragma once

#include "core/remotefs/TvnFileSystemService.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class CTvnNode;
struct CTvnStorageInfo;
struct CTvnDiskOemInfo;

// Lets a stopping manager close the door on reports: once closed, no report runs,
// and closing waits for one that is running (reports only post, so that is short).
class CTvnOnlineReportGate {
public:
    // Runs `report` unless the gate is closed; false when closed.
    bool run(const std::function<void()>& report);
    void close();

private:
    std::mutex m_mutex;
    bool m_closed = false;
};

// The reachability probe of one node (the transfer service's _CHECK_ONLINE): 200
// when the node answers. Abort() comes from another thread and ends a running probe.
class ITvnOnlineProbe {
public:
    virtual ~ITvnOnlineProbe() = default;
    virtual int CheckOnline(const CTvnNode& node) = 0;
    virtual void Abort() = 0;
};
using TvnOnlineProbeFactory = std::function<std::shared_ptr<ITvnOnlineProbe>()>;

// One piece of background work of the online-status manager: it runs once on the
// manager's engine thread and reports to the application through its kind's
// callback interface. Abort() may come from any thread.
class CTvnOnlineAction {
public:
    // Base of the four kinds' callback interfaces; the action reaches its own
    // kind's interface by a checked down-cast when it reports.
    class ICallback {
    public:
        virtual ~ICallback() = default;
    };

    enum Kind : int {
        KIND_CHECK_ONLINE = 1,
        KIND_UPDATE_OFFLINE_CACHE = 2,
        KIND_CHECK_STORAGE = 3,
        KIND_CHECK_OEM_INFO = 4,
    };
    // Run results.
    enum Result : int { RESULT_DONE = 0, RESULT_FAILED = 10, RESULT_ABORTED = 100 };

    virtual ~CTvnOnlineAction();
    CTvnOnlineAction(const CTvnOnlineAction&) = delete;
    CTvnOnlineAction& operator=(const CTvnOnlineAction&) = delete;

    virtual int Run() = 0;
    // Sets the abort flag and aborts the running request (a listing included).
    virtual void Abort();

    bool IsAborted() const { return m_abort.load(std::memory_order_acquire); }
    int GetKind() const { return m_kind; }
    // Milliseconds after queueing before the action may run.
    quint32 GetDelay() const { return m_delay; }
    void SetDelay(quint32 milliseconds) { m_delay = milliseconds; }
    // The low 32 bits of the clock's tick count when queued (set by the manager).
    quint32 GetEnqueueTick() const { return m_enqueueTick; }
    void SetEnqueueTick(quint32 tick) { m_enqueueTick = tick; }
    // Set by the manager when the action is queued.
    void SetReportGate(std::shared_ptr<CTvnOnlineReportGate> gate) { m_gate = std::move(gate); }

protected:
    CTvnOnlineAction(int kind, ICallback* callback);

    // Calls `report` with the callback as interface I, when it is one, unless the
    // manager has stopped.
    template <class I, class F>
    void Report(F&& report)
    {
        I* callback = dynamic_cast<I*>(m_callback);
        if (!callback)
            return;
        m_gate->run([&] { report(*callback); });
    }

    CTvnFileSystemService& Service() { return *m_service; }

private:
    ICallback* m_callback;
    std::atomic<bool> m_abort{false};
    const int m_kind;
    quint32 m_enqueueTick = 0;
    quint32 m_delay = 0;
    std::shared_ptr<CTvnOnlineReportGate> m_gate;
    std::unique_ptr<CTvnFileSystemService> m_service;
};

// Probes every node of the database and reports online (2) or offline (1).
class CTvnOnlineActionCheckOnline : public CTvnOnlineAction {
public:
    class ICallback : public virtual CTvnOnlineAction::ICallback {
    public:
        virtual void OnTvnNodeOnlineStatusChanged(const QString& title, int state) = 0;
    };
    static constexpr int STATE_ONLINE = 2;
    static constexpr int STATE_OFFLINE = 1;

    // `probes` makes one probe per node (the transfer service's reachability test).
    CTvnOnlineActionCheckOnline(CTvnOnlineAction::ICallback* callback, TvnOnlineProbeFactory probes);
    int Run() override;
    void Abort() override;

private:
    TvnOnlineProbeFactory m_probes;
    std::mutex m_probeMutex; // guards m_probe against Abort from another thread
    std::shared_ptr<ITvnOnlineProbe> m_probe;
};

// Lists every folder of a node below its root again, keeping the listing cache
// current and removing cached folders that vanished.
class CTvnOnlineActionUpdateOfflineCache : public CTvnOnlineAction {
public:
    class ICallback : public virtual CTvnOnlineAction::ICallback {
    public:
        virtual void OnUpdateOfflineCacheActionStart(QString title) = 0;
        virtual void OnUpdateOfflineCacheActionFinish(QString title, int result) = 0;
    };

    CTvnOnlineActionUpdateOfflineCache(const QString& title, CTvnOnlineAction::ICallback* callback);
    ~CTvnOnlineActionUpdateOfflineCache() override;
    int Run() override;

private:
    int RefreshFolder(QString path, bool recursive);

    QString m_title;
    QString m_startFolder;
    std::unique_ptr<CTvnNode> m_node;
};

// Asks the node's storage use.
class CTvnOnlineActionCheckStorage : public CTvnOnlineAction {
public:
    class ICallback : public virtual CTvnOnlineAction::ICallback {
    public:
        virtual void OnTvnNodeCheckStorage(const QString& title, const CTvnStorageInfo* info) = 0;
    };

    CTvnOnlineActionCheckStorage(const QString& title, CTvnOnlineAction::ICallback* callback);
    ~CTvnOnlineActionCheckStorage() override;
    int Run() override;

private:
    QString m_title;
    std::unique_ptr<CTvnNode> m_node;
};

// Asks the Disk service's client options.
class CTvnOnlineActionCheckOemInfo : public CTvnOnlineAction {
public:
    class ICallback : public virtual CTvnOnlineAction::ICallback {
    public:
        virtual void OnTvnNodeCheckOemInfo(const CTvnDiskOemInfo* info) = 0;
    };

    explicit CTvnOnlineActionCheckOemInfo(CTvnOnlineAction::ICallback* callback);
    int Run() override;
};
