#pragma once

#include "core/actions/TvnComnAction.h"
#include "core/actions/TvnComnProgressAction.h"
#include "platform/Export.h"

#include <memory>

class CTvnFileSystemCache;
class CTvnHistory;
class CTvnTicket;

// The remote operations that are one call of the file-system service, and their
// cached variants that keep the offline file cache in step. Results: 200 -> 0,
// 401 -> 10, anything else 3 (the password change also 400 -> 11).

// Removes the local copies of a deleted or moved remote path under a node title:
// the file copy when the path does not end in '/', then the folder (path + '/').
VELMORA_CORE_EXPORT void CleanUpOfflineCache(CTvnFileSystemCache& cache, const QString& path, const QString& title);

// Deletes a remote file or folder (source path, source node) through the action's
// own service, which its Abort reaches.
class VELMORA_CORE_EXPORT CTvnComnActionDelete : public CTvnComnAction {
public:
    CTvnComnActionDelete(const QString& remotePath, const CTvnNode* node);
    TvnCaResult RunMainAction() override;

protected:
    TvnCaResult RunDelete();
};

// The delete, then the offline-cache clean-up of the path.
class VELMORA_CORE_EXPORT CTvnComnActionCachedDelete : public CTvnComnActionDelete {
public:
    CTvnComnActionCachedDelete(const QString& remotePath, const CTvnNode* node);
    TvnCaResult RunMainAction() override;
};

// The cached delete shown in the progress window.
class VELMORA_CORE_EXPORT CTvnComnActionCachedDeleteProg : public CTvnComnProgressAction {
public:
    CTvnComnActionCachedDeleteProg(const QString& displayText, const QString& remotePath, const CTvnNode* node);
    TvnCaResult RunMainAction() override;
};

// What the copy and the move within one node share. Constructed (display text,
// destination path, node, source path, node); the base keeps the destination as its
// source and the source as its destination. The operation runs through the action's
// own service; the cached variants keep the offline file cache in step.
class VELMORA_CORE_EXPORT CTvnComnActionWithinNode : public CTvnComnProgressAction {
public:
    const QString& From() const { return m_destinationPath; }
    const QString& To() const { return m_sourcePath; }

protected:
    enum class Op { Copy, Move };
    CTvnComnActionWithinNode(Op op, TvnCaType type, const QString& displayText, const QString& destinationPath,
                             const CTvnNode* destinationNode, const QString& sourcePath, const CTvnNode* sourceNode);
    // Logs the class's entry line, runs the copy or move and, when `cached` and it
    // succeeded, updates the offline cache: a copied file is copied there; a moved
    // file is moved there and the old path's cached folder forgotten.
    TvnCaResult RunWithinNode(const char* className, bool cached);

private:
    Op m_op;
};

// Copies a remote item to another path of the same node.
class VELMORA_CORE_EXPORT CTvnComnActionCopyWithinNode : public CTvnComnActionWithinNode {
public:
    CTvnComnActionCopyWithinNode(const QString& displayText, const QString& destinationPath,
                                 const CTvnNode* destinationNode, const QString& sourcePath, const CTvnNode* sourceNode);
    TvnCaResult RunMainAction() override;
};

// The copy, and a copied file (a source not ending in '/') copied in the offline cache.
class VELMORA_CORE_EXPORT CTvnComnActionCachedCopyWithinNode : public CTvnComnActionCopyWithinNode {
public:
    CTvnComnActionCachedCopyWithinNode(const QString& displayText, const QString& destinationPath,
                                       const CTvnNode* destinationNode, const QString& sourcePath,
                                       const CTvnNode* sourceNode);
    TvnCaResult RunMainAction() override;
};

// Moves (or renames) a remote item within its node.
class VELMORA_CORE_EXPORT CTvnComnActionMoveWithinNode : public CTvnComnActionWithinNode {
public:
    CTvnComnActionMoveWithinNode(const QString& displayText, const QString& destinationPath,
                                 const CTvnNode* destinationNode, const QString& sourcePath, const CTvnNode* sourceNode);
    TvnCaResult RunMainAction() override;
};

// The move; a moved file is moved in the offline cache, and the cached folder of the
// old path is forgotten.
class VELMORA_CORE_EXPORT CTvnComnActionCachedMoveWithinNode : public CTvnComnActionMoveWithinNode {
public:
    CTvnComnActionCachedMoveWithinNode(const QString& displayText, const QString& destinationPath,
                                       const CTvnNode* destinationNode, const QString& sourcePath,
                                       const CTvnNode* sourceNode);
    TvnCaResult RunMainAction() override;
};

// Access tickets. The ticket record is shared with the dialog that made it (the
// action may outlive the dialog; the service writes results into the record).
class VELMORA_CORE_EXPORT CTvnComnActionTicket : public CTvnComnAction {
public:
    enum class Op { Create, Modify, Delete };
    CTvnComnActionTicket(Op op, const QString& remotePath, const CTvnNode* node, std::shared_ptr<CTvnTicket> ticket);
    TvnCaResult RunMainAction() override;
    const std::shared_ptr<CTvnTicket>& Ticket() const { return m_ticket; }

private:
    Op m_op;
    std::shared_ptr<CTvnTicket> m_ticket;
};

class VELMORA_CORE_EXPORT CTvnComnActionTicketCreate : public CTvnComnActionTicket {
public:
    CTvnComnActionTicketCreate(const QString& remotePath, const CTvnNode* node, std::shared_ptr<CTvnTicket> ticket);
};
class VELMORA_CORE_EXPORT CTvnComnActionTicketModify : public CTvnComnActionTicket {
public:
    CTvnComnActionTicketModify(const QString& remotePath, const CTvnNode* node, std::shared_ptr<CTvnTicket> ticket);
};
class VELMORA_CORE_EXPORT CTvnComnActionTicketDelete : public CTvnComnActionTicket {
public:
    CTvnComnActionTicketDelete(const QString& remotePath, const CTvnNode* node, std::shared_ptr<CTvnTicket> ticket);
};

// File versions: rewind to a stored version, or delete one (record shared as above).
class VELMORA_CORE_EXPORT CTvnComnActionHistory : public CTvnComnAction {
public:
    enum class Op { Rewind, Delete };
    CTvnComnActionHistory(Op op, const QString& remotePath, const CTvnNode* node,
                          std::shared_ptr<CTvnHistory> history);
    TvnCaResult RunMainAction() override;
    const std::shared_ptr<CTvnHistory>& History() const { return m_history; }

private:
    Op m_op;
    std::shared_ptr<CTvnHistory> m_history;
};

class VELMORA_CORE_EXPORT CTvnComnActionHistoryRewind : public CTvnComnActionHistory {
public:
    CTvnComnActionHistoryRewind(const QString& remotePath, const CTvnNode* node, std::shared_ptr<CTvnHistory> history);
};
class VELMORA_CORE_EXPORT CTvnComnActionHistoryDelete : public CTvnComnActionHistory {
public:
    CTvnComnActionHistoryDelete(const QString& remotePath, const CTvnNode* node, std::shared_ptr<CTvnHistory> history);
};

// Account settings of a node.
class VELMORA_CORE_EXPORT CTvnComnActionConfigSetAccountName : public CTvnComnAction {
public:
    CTvnComnActionConfigSetAccountName(const QString& accountName, const CTvnNode* node);
    TvnCaResult RunMainAction() override;

private:
    QString m_accountName;
};

// The new password is kept only in the action and sent only to the node's own
// service; it is never logged. 400 (refused) gives 11.
class VELMORA_CORE_EXPORT CTvnComnActionConfigSetPassword : public CTvnComnAction {
public:
    CTvnComnActionConfigSetPassword(const QString& password, const CTvnNode* node);
    ~CTvnComnActionConfigSetPassword() override;
    TvnCaResult RunMainAction() override;

private:
    QString m_password;
};

class VELMORA_CORE_EXPORT CTvnComnActionConfigSetHistoryNum : public CTvnComnAction {
public:
    CTvnComnActionConfigSetHistoryNum(const QString& remotePath, int count, const CTvnNode* node);
    TvnCaResult RunMainAction() override;

private:
    int m_count;
};

class VELMORA_CORE_EXPORT CTvnComnActionConfigSetNewPlan : public CTvnComnAction {
public:
    CTvnComnActionConfigSetNewPlan(QString planCode, const CTvnNode* node);
    TvnCaResult RunMainAction() override;

private:
    QString m_plan;
};

// The remote trash: delete an item for good, or restore it (trash key in the extra
// key). Emptying the trash passes the node's root folder and an empty key.
class VELMORA_CORE_EXPORT CTvnComnActionTrashDelete : public CTvnComnProgressAction {
public:
    CTvnComnActionTrashDelete(const QString& displayText, const QString& remotePath, const QString& trashKey,
                              const CTvnNode* node);
    TvnCaResult RunMainAction() override;
    const QString& TrashKey() const { return m_extraKey; }
};

class VELMORA_CORE_EXPORT CTvnComnActionTrashRestore : public CTvnComnProgressAction {
public:
    CTvnComnActionTrashRestore(const QString& displayText, const QString& remotePath, const QString& trashKey,
                               const CTvnNode* node);
    TvnCaResult RunMainAction() override;
    const QString& TrashKey() const { return m_extraKey; }
};
