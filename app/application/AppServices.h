#pragma once

#include <QString>

#include <functional>

class CTvnNode;
class QObject;

// The online-status engine as the application queues work on it.
class IAppOnlineQueue {
public:
    // An online check of every node (dropped when one is queued already).
    virtual void AddCheckOnlineOnce() = 0;
    virtual void AddUpdateOfflineCache(const QString& nodeTitle) = 0;
    virtual void AddCheckStorage(const QString& nodeTitle) = 0;
    virtual void AddCheckOemInfo(int delayMs) = 0;

protected:
    ~IAppOnlineQueue() = default;
};

// The sync manager as the application starts synchronisations on it.
class IAppSyncControl {
public:
    virtual bool SyncInProgress() const = 0;
    // Whether the node's local sync root exists (never creates it).
    virtual bool HasLocalSyncRoot(const CTvnNode& node) const = 0;
    // Drops the node's sync cache, creates its local sync root and starts its monitors.
    virtual bool RepairLocalSyncRoot(const CTvnNode& node) = 0;
    // The repair question for the node's lost local sync root, asked by `ask` unless
    // it is open, or was answered for this loss already and `again` (the user's own
    // command) is not set: true when asked now and answered Yes.
    virtual bool AskRepairQuestion(const CTvnNode&, const std::function<bool()>& ask, bool /*again*/) { return ask(); }
    // Before a start while none runs: the application's callbacks, the control
    // window, and the progress window titled `progressTitle` (none when empty).
    virtual void PrepareSync(QObject* controlWindow, const QString& progressTitle) = 0;
    virtual bool StartSync(const CTvnNode& node, const QString& subPath, bool force) = 0;
    // The node's sync folder when it is a link (never followed), the refusal logged;
    // empty when it is none. `callerTells`: the caller tells the user; otherwise the
    // user is told here, once until the folder is found a folder again.
    virtual QString RefuseLinkedSyncFolder(const CTvnNode& node, bool callerTells) = 0;

protected:
    ~IAppSyncControl() = default;
};
