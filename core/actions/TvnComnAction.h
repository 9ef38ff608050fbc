#pragma once

#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "platform/Export.h"

#include <QString>

#include <atomic>

class CTvnFileMonitorManager;

// One queued user operation (download, upload, create, delete, ... refresh). A
// window builds it, optionally sets its option bits, registers it with an action
// manager (CTvnComnManager) and forgets it: the manager's engine thread runs it
// once and deletes it when its batch ends. Abort() comes from another thread (the
// progress window's Stop) while the action runs; it only sets flags.
class VELMORA_CORE_EXPORT CTvnComnAction {
public:
    // The action type; the last-derived class decides it (24 and 35 are unused).
    enum TvnCaType : int {
        TVN_CA_TYPE_NONE = 0,
        TVN_CA_TYPE_DOWNLOAD = 1,
        TVN_CA_TYPE_CACHED_DOWNLOAD = 2,
        TVN_CA_TYPE_SESSION_DOWNLOAD = 3,
        TVN_CA_TYPE_CACHED_SESSION_DOWNLOAD = 4,
        TVN_CA_TYPE_UPLOAD = 5,
        TVN_CA_TYPE_CREATE = 6,
        TVN_CA_TYPE_CREATE_IF_NOT_EXIST = 7,
        TVN_CA_TYPE_CREATE_FILE = 8,
        TVN_CA_TYPE_CREATE_FILE_IF_NOT_EXIST = 9,
        TVN_CA_TYPE_CREATE_LOCAL_DIR = 10,
        TVN_CA_TYPE_DELETE = 11, // also the backup delete
        TVN_CA_TYPE_CACHED_DELETE = 12,
        TVN_CA_TYPE_CACHED_DELETE_PROG = 13,
        TVN_CA_TYPE_DEL_LOCAL_DIR = 14,
        TVN_CA_TYPE_COPY_WITHIN_NODE = 15,
        TVN_CA_TYPE_CACHED_COPY_WITHIN_NODE = 16,
        TVN_CA_TYPE_MOVE_WITHIN_NODE = 17,
        TVN_CA_TYPE_CACHED_MOVE_WITHIN_NODE = 18,
        TVN_CA_TYPE_COPY_NODE_TO_NODE = 19,
        TVN_CA_TYPE_MOVE_NODE_TO_NODE = 20,
        TVN_CA_TYPE_CACHED_MOVE_NODE_TO_NODE = 21,
        TVN_CA_TYPE_BACKUP_CREATE = 22,
        TVN_CA_TYPE_BACKUP_RESTORE = 23,
        TVN_CA_TYPE_TICKET_CREATE = 25,
        TVN_CA_TYPE_TICKET_MODIFY = 26,
        TVN_CA_TYPE_TICKET_DELETE = 27,
        TVN_CA_TYPE_HISTORY_SAVE = 28,
        TVN_CA_TYPE_HISTORY_REWIND = 29,
        TVN_CA_TYPE_HISTORY_DELETE = 30,
        TVN_CA_TYPE_CONFIG_SET_ACCOUNT_NAME = 31,
        TVN_CA_TYPE_CONFIG_SET_PASSWORD = 32,
        TVN_CA_TYPE_CONFIG_SET_HISTORY_NUM = 33,
        TVN_CA_TYPE_CONFIG_SET_NEW_PLAN = 34,
        TVN_CA_TYPE_TRASH_DELETE = 36,
        TVN_CA_TYPE_TRASH_RESTORE = 37,
        TVN_CA_TYPE_REFRESH = 101,
    };

    // Option bits: steps that run after a successful main step.
    enum TvnCaOther : quint32 {
        TVN_CA_OTHER_NONE = 0x00,
        TVN_CA_OTHER_VIEW = 0x01,                   // open the local file
        TVN_CA_OTHER_VIEW_READONLY = 0x02,          // clear read-only, then open it
        TVN_CA_OTHER_VIEW_MONITOR = 0x04,           // open it and watch it
        TVN_CA_OTHER_DELETE_LOCAL_SOURCE = 0x08,    // after an upload
        TVN_CA_OTHER_DELETE_REMOTE_SOURCE = 0x10,   // after a download
        TVN_CA_OTHER_CHECK_CACHE_SIZE_LIMIT = 0x20, // trim the offline cache
    };

    // The result of a step, of Run() and of the size checks.
    enum TvnCaResult : int {
        TVN_CA_RESULT_SUCCESS = 0,
        TVN_CA_RESULT_MORE_DATA = 1, // a session download's read left bytes to come; no step returns it
        TVN_CA_RESULT_ABORTED = 2,
        TVN_CA_RESULT_ERROR = 3,
        TVN_CA_RESULT_OVERSIZE = 4,
        TVN_CA_RESULT_LOCAL_DISK_FULL = 5,
        TVN_CA_RESULT_REMOTE_DISK_FULL = 6,
        TVN_CA_RESULT_LOCAL_OPEN = 7,
        TVN_CA_RESULT_LOCAL_READ = 8,
        TVN_CA_RESULT_LOCAL_WRITE = 9,
        TVN_CA_RESULT_UNAUTHORIZED = 10,
        TVN_CA_RESULT_REFUSED = 11, // only the password change, on 400
    };

    // Any argument may be empty/null; the nodes are copied (null: an empty node).
    CTvnComnAction(const QString& sourcePath, const CTvnNode* sourceNode, const QString& destinationPath,
                   const CTvnNode* destinationNode);
    virtual ~CTvnComnAction();
    CTvnComnAction(const CTvnComnAction&) = delete;
    CTvnComnAction& operator=(const CTvnComnAction&) = delete;

    // Runs the main step, then the one view step of 0x01/0x02/0x04 (the first set
    // wins), then 0x08, 0x10 and 0x20, each only while everything before it gave 0.
    // Returns the first result that is not 0, or 0.
    TvnCaResult Run();

    TvnCaType GetComnActionType() const { return m_type; }
    quint32 GetOtherAction() const { return m_other; }
    bool IsAborted() const { return m_abort.load(std::memory_order_acquire); }

    // Set by the manager's engine before each run; not owned.
    void SetTvnFileSystemService(CTvnFileSystemService* service) { m_service = service; }
    void SetTvnFileMonitorManager(CTvnFileMonitorManager* monitor) { m_fileMonitor = monitor; }

    // The steps. Every concrete action implements the main step; the others answer
    // 3 (error) unless a class implements them.
    virtual TvnCaResult RunMainAction() = 0;
    virtual TvnCaResult RunViewAction();
    virtual TvnCaResult RunViewReadonlyAction();
    virtual TvnCaResult RunViewMonitorAction();
    virtual TvnCaResult RunDeleteLocalSourceAction();
    virtual TvnCaResult RunDeleteRemoteSourceAction();
    virtual TvnCaResult RunCheckCacheSizeLimitAction();
    // Which bits a class keeps; here none (the bits become 0 whatever is given).
    virtual void SetOtherAction(quint32 other);
    // Sets the abort flag (never cleared), then aborts the own service. Any thread.
    virtual void Abort();

    // What the last run's request met on this computer (the failure its own
    // transfer keeps); none for an action that makes no transfer.
    virtual platform::LocalFailure LastLocalFailure() const { return {}; }
    // When `action`'s request met a failure on this computer that is worded (its
    // trust anchors' file, a server certificate they refuse, a socket): the text
    // (core string TEXT_SET_UP_FAILED) that tells what and names the file; empty
    // otherwise.
    static constexpr int TEXT_SET_UP_FAILED = 2524;
    static QString SetUpFailureText(const CTvnComnAction* action);
    static QString SetUpFailureText(const platform::LocalFailure& failure);

protected:
    // Concrete constructors set their type after their base's.
    void SetComnActionType(TvnCaType type) { m_type = type; }
    void SetOtherBits(quint32 other) { m_other = other; }

    // The manager's service when one was handed in, else the action's own.
    CTvnFileSystemService& Service() { return m_service ? *m_service : m_ownService; }

    std::atomic<bool> m_abort{false};
    TvnCaType m_type = TVN_CA_TYPE_NONE;
    quint32 m_other = TVN_CA_OTHER_NONE;
    CTvnFileSystemService* m_service = nullptr;
    CTvnFileSystemService m_ownService;
    CTvnFileMonitorManager* m_fileMonitor = nullptr;
    CTvnNode m_sourceNode;
    CTvnNode m_destinationNode;
    QString m_sourcePath;
    QString m_destinationPath;
    QString m_extraKey; // the trash actions' trash key
};
