/*
 * Carries out remote operations as one service call each and turns the returned status into an
 * action result. The constructors hand paths and nodes to the base class and record the action
 * type, while RunMainAction logs the class name and then makes the call. The cached variants add
 * an offline-cache step, which they skip unless the call gave success. Delete, copy and move go
 * through m_ownService; tickets, versions, account settings and trash go through Service().
 */
#include "core/actions/TvnComnActionRemote.h"

#include "core/actions/TvnComnActionResults.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFileSystemCache.h"

namespace {

// Judges by the text alone: "/a/b/" is a folder, while "/a/b" and an empty path are not, whatever
// the remote item really is.
bool namesFolder(const QString& path)
{
    return path.endsWith(QLatin1Char('/'));
}

// Adds the slash only where it is missing, so "/a/b" and "/a/b/" both give "/a/b/" and the cache
// sees one spelling of a folder.
QString asFolder(const QString& path)
{
    return namesFolder(path) ? path : path + QLatin1Char('/');
}

} // namespace

void CleanUpOfflineCache(CTvnFileSystemCache& cache, const QString& path, const QString& title)
{
    if (!namesFolder(path))
        cache.RemoveFileFromOfflineCache(path, title);
    // Has no condition, because a path without a final slash may still name a folder: "/a/b" drops
    // the cached file "/a/b" and then the folder "/a/b/", whereas "/a/b/" drops the folder only.
    cache.RemoveFolderFromOfflineCache(asFolder(path), title);
}

// ---- delete ----

CTvnComnActionDelete::CTvnComnActionDelete(const QString& remotePath, const CTvnNode* node)
    : CTvnComnAction(remotePath, node, QString(), nullptr)
{
    SetComnActionType(TVN_CA_TYPE_DELETE);
}

CTvnComnAction::TvnCaResult CTvnComnActionDelete::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionDelete");
    return RunDelete();
}

// Kept apart from RunMainAction so that the cached delete can make the same call under its own log
// line, without logging the base class's name as well.
CTvnComnAction::TvnCaResult CTvnComnActionDelete::RunDelete()
{
    return TvnCaMap::FromStatus(m_ownService._DELETE(m_sourcePath, &m_sourceNode, false));
}

CTvnComnActionCachedDelete::CTvnComnActionCachedDelete(const QString& remotePath, const CTvnNode* node)
    : CTvnComnActionDelete(remotePath, node)
{
    // Runs after the base constructor has set TVN_CA_TYPE_DELETE, so the cached type is the one
    // set last.
    SetComnActionType(TVN_CA_TYPE_CACHED_DELETE);
}

CTvnComnAction::TvnCaResult CTvnComnActionCachedDelete::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionCachedDelete");
    const TvnCaResult result = RunDelete();
    // After a 401 or another failure the remote item may still exist, so its local copies are left
    // alone.
    if (result == TVN_CA_RESULT_SUCCESS)
        CleanUpOfflineCache(m_ownService, m_sourcePath, m_sourceNode.GetTitle());
    // The clean-up returns nothing, so the result reports the remote delete alone.
    return result;
}

CTvnComnActionCachedDeleteProg::CTvnComnActionCachedDeleteProg(const QString& displayText, const QString& remotePath,
                                                               const CTvnNode* node)
    : CTvnComnProgressAction(displayText, remotePath, node, QString(), nullptr)
{
    SetComnActionType(TVN_CA_TYPE_CACHED_DELETE_PROG);
}

// Repeats the steps of CTvnComnActionCachedDelete, because this class derives from the progress
// action and has no RunDelete to call. A change to the order or condition in one belongs in the
// other too.
CTvnComnAction::TvnCaResult CTvnComnActionCachedDeleteProg::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionCachedDeleteProg");
    const TvnCaResult result = TvnCaMap::FromStatus(m_ownService._DELETE(m_sourcePath, &m_sourceNode, false));
    if (result == TVN_CA_RESULT_SUCCESS)
        CleanUpOfflineCache(m_ownService, m_sourcePath, m_sourceNode.GetTitle());
    return result;
}

// ---- copy and move within a node ----

CTvnComnActionWithinNode::CTvnComnActionWithinNode(Op op, TvnCaType type, const QString& displayText,
                                                   const QString& destinationPath, const CTvnNode* destinationNode,
                                                   const QString& sourcePath, const CTvnNode* sourceNode)
    : CTvnComnProgressAction(displayText, destinationPath, destinationNode, sourcePath, sourceNode), m_op(op)
{
    // The type is a parameter because this one class serves both copy and move; the cached
    // subclasses then set their own type over it.
    SetComnActionType(type);
}

// Does the work of all four copy and move classes; they differ only in the operation fixed at
// construction, the name logged and the cached flag.
CTvnComnAction::TvnCaResult CTvnComnActionWithinNode::RunWithinNode(const char* className, bool cached)
{
    TvnCaMap::LogMainInvoked(className);
    // The base holds the pair reversed, so From() and To() put it right: copying "/a/x" to "/b/x"
    // leaves "/b/x" in m_sourcePath, yet the service gets "/a/x" first. The node passed is
    // likewise the one the constructor received as the source node.
    const int status = m_op == Op::Copy ? m_ownService._COPY(From(), To(), &m_destinationNode)
                                        : m_ownService._MOVE(From(), To(), &m_destinationNode);
    const TvnCaResult result = TvnCaMap::FromStatus(status);
    // A failed operation must not change the cache, and an uncached variant has nothing more to
    // do.
    if (result != TVN_CA_RESULT_SUCCESS || !cached)
        return result;
    // This is the node the constructor received as the destination. One title serves both paths
    // below, which holds only while both node arguments stand for the same node.
    const QString title = m_sourceNode.GetTitle();
    if (m_op == Op::Copy) {
        // Only a path without a final slash is copied in the cache; a copied folder gets no cache
        // step here.
        if (!namesFolder(From()))
            m_ownService.CopyFileWithinOfflineCache(From(), To(), title);
        return result;
    }
    // Carries the cached file over to the new path, as from "/a/x" to "/b/x"; a moved folder skips
    // this, so its cached content is not carried along.
    if (!namesFolder(From()))
        m_ownService.MoveFileWithinOfflineCache(From(), To(), title);
    // Runs for files too, since a path without a slash may name a folder: a move of "/a/x" also
    // forgets "/a/x/". Nothing is left cached as a folder under the old path.
    m_ownService.RemoveFolderFromOfflineCache(asFolder(From()), title);
    return result;
}

CTvnComnActionCopyWithinNode::CTvnComnActionCopyWithinNode(const QString& displayText, const QString& destinationPath,
                                                           const CTvnNode* destinationNode, const QString& sourcePath,
                                                           const CTvnNode* sourceNode)
    : CTvnComnActionWithinNode(Op::Copy, TVN_CA_TYPE_COPY_WITHIN_NODE, displayText, destinationPath, destinationNode,
                               sourcePath, sourceNode)
{
}

CTvnComnAction::TvnCaResult CTvnComnActionCopyWithinNode::RunMainAction()
{
    return RunWithinNode("CTvnComnActionCopyWithinNode", false);
}

CTvnComnActionCachedCopyWithinNode::CTvnComnActionCachedCopyWithinNode(const QString& displayText,
                                                                       const QString& destinationPath,
                                                                       const CTvnNode* destinationNode,
                                                                       const QString& sourcePath,
                                                                       const CTvnNode* sourceNode)
    : CTvnComnActionCopyWithinNode(displayText, destinationPath, destinationNode, sourcePath, sourceNode)
{
    SetComnActionType(TVN_CA_TYPE_CACHED_COPY_WITHIN_NODE);
}

CTvnComnAction::TvnCaResult CTvnComnActionCachedCopyWithinNode::RunMainAction()
{
    // Calls RunWithinNode directly, because the base's RunMainAction would log the other class
    // name and pass false, leaving out the cache step.
    return RunWithinNode("CTvnComnActionCachedCopyWithinNode", true);
}

CTvnComnActionMoveWithinNode::CTvnComnActionMoveWithinNode(const QString& displayText, const QString& destinationPath,
                                                           const CTvnNode* destinationNode, const QString& sourcePath,
                                                           const CTvnNode* sourceNode)
    : CTvnComnActionWithinNode(Op::Move, TVN_CA_TYPE_MOVE_WITHIN_NODE, displayText, destinationPath, destinationNode,
                               sourcePath, sourceNode)
{
}

CTvnComnAction::TvnCaResult CTvnComnActionMoveWithinNode::RunMainAction()
{
    return RunWithinNode("CTvnComnActionMoveWithinNode", false);
}

CTvnComnActionCachedMoveWithinNode::CTvnComnActionCachedMoveWithinNode(const QString& displayText,
                                                                       const QString& destinationPath,
                                                                       const CTvnNode* destinationNode,
                                                                       const QString& sourcePath,
                                                                       const CTvnNode* sourceNode)
    : CTvnComnActionMoveWithinNode(displayText, destinationPath, destinationNode, sourcePath, sourceNode)
{
    SetComnActionType(TVN_CA_TYPE_CACHED_MOVE_WITHIN_NODE);
}

CTvnComnAction::TvnCaResult CTvnComnActionCachedMoveWithinNode::RunMainAction()
{
    // As in the cached copy, the base's RunMainAction is bypassed to log this class's name and
    // turn the cache step on.
    return RunWithinNode("CTvnComnActionCachedMoveWithinNode", true);
}

// ---- tickets ----

CTvnComnActionTicket::CTvnComnActionTicket(Op op, const QString& remotePath, const CTvnNode* node,
                                           std::shared_ptr<CTvnTicket> ticket)
    : CTvnComnAction(remotePath, node, QString(), nullptr), m_op(op), m_ticket(std::move(ticket))
{
}

// Serves all three ticket subclasses, which add only their operation and action type.
CTvnComnAction::TvnCaResult CTvnComnActionTicket::RunMainAction()
{
    // Indexed by the value of Op, so the order must stay that of the enum: Create is 0, Modify 1
    // and Delete 2. A new operation needs a name here as well as a case below.
    static const char* const names[] = {"CTvnComnActionTicketCreate", "CTvnComnActionTicketModify",
                                        "CTvnComnActionTicketDelete"};
    TvnCaMap::LogMainInvoked(names[int(m_op)]);
    // Without a record the service is not called; the entry line has been logged by then, so the
    // log still shows the attempt.
    if (!m_ticket)
        return TVN_CA_RESULT_ERROR;
    switch (m_op) {
    case Op::Create:
        // The service gets a plain pointer; m_ticket keeps its share of the record during the
        // call, even if the dialog has let go of its own.
        return TvnCaMap::FromStatus(Service()._TICKET_CREATE(m_ticket.get(), &m_sourceNode));
    case Op::Modify:
        return TvnCaMap::FromStatus(Service()._TICKET_MODIFY(m_ticket.get(), &m_sourceNode));
    case Op::Delete:
        return TvnCaMap::FromStatus(Service()._TICKET_DELETE(m_ticket.get(), &m_sourceNode));
    }
    // Reached only if m_op holds a value that no case handles.
    return TVN_CA_RESULT_ERROR;
}

CTvnComnActionTicketCreate::CTvnComnActionTicketCreate(const QString& remotePath, const CTvnNode* node,
                                                       std::shared_ptr<CTvnTicket> ticket)
    : CTvnComnActionTicket(Op::Create, remotePath, node, std::move(ticket))
{
    // The ticket base class takes no type argument, so each ticket subclass sets its type here.
    SetComnActionType(TVN_CA_TYPE_TICKET_CREATE);
}

CTvnComnActionTicketModify::CTvnComnActionTicketModify(const QString& remotePath, const CTvnNode* node,
                                                       std::shared_ptr<CTvnTicket> ticket)
    : CTvnComnActionTicket(Op::Modify, remotePath, node, std::move(ticket))
{
    SetComnActionType(TVN_CA_TYPE_TICKET_MODIFY);
}

CTvnComnActionTicketDelete::CTvnComnActionTicketDelete(const QString& remotePath, const CTvnNode* node,
                                                       std::shared_ptr<CTvnTicket> ticket)
    : CTvnComnActionTicket(Op::Delete, remotePath, node, std::move(ticket))
{
    SetComnActionType(TVN_CA_TYPE_TICKET_DELETE);
}

// ---- file versions ----

CTvnComnActionHistory::CTvnComnActionHistory(Op op, const QString& remotePath, const CTvnNode* node,
                                             std::shared_ptr<CTvnHistory> history)
    : CTvnComnAction(remotePath, node, QString(), nullptr), m_op(op), m_history(std::move(history))
{
}

// Treats whatever is not Rewind as Delete, in the log name and in the call alike; a third
// operation would need both choices extended.
CTvnComnAction::TvnCaResult CTvnComnActionHistory::RunMainAction()
{
    TvnCaMap::LogMainInvoked(m_op == Op::Rewind ? "CTvnComnActionHistoryRewind" : "CTvnComnActionHistoryDelete");
    // A missing record ends with the general error before the service is reached.
    if (!m_history)
        return TVN_CA_RESULT_ERROR;
    const int status = m_op == Op::Rewind ? Service()._HISTORY_REWIND(m_history.get(), &m_sourceNode)
                                          : Service()._HISTORY_DELETE(m_history.get(), &m_sourceNode);
    return TvnCaMap::FromStatus(status);
}

CTvnComnActionHistoryRewind::CTvnComnActionHistoryRewind(const QString& remotePath, const CTvnNode* node,
                                                         std::shared_ptr<CTvnHistory> history)
    : CTvnComnActionHistory(Op::Rewind, remotePath, node, std::move(history))
{
    SetComnActionType(TVN_CA_TYPE_HISTORY_REWIND);
}

CTvnComnActionHistoryDelete::CTvnComnActionHistoryDelete(const QString& remotePath, const CTvnNode* node,
                                                         std::shared_ptr<CTvnHistory> history)
    : CTvnComnActionHistory(Op::Delete, remotePath, node, std::move(history))
{
    SetComnActionType(TVN_CA_TYPE_HISTORY_DELETE);
}

// ---- account settings ----

CTvnComnActionConfigSetAccountName::CTvnComnActionConfigSetAccountName(const QString& accountName,
                                                                       const CTvnNode* node)
    : CTvnComnAction(QString(), node, QString(), nullptr), m_accountName(accountName)
{
    SetComnActionType(TVN_CA_TYPE_CONFIG_SET_ACCOUNT_NAME);
}

// The account is addressed by the node alone: the constructor gave the base an empty path, and
// none is passed on.
CTvnComnAction::TvnCaResult CTvnComnActionConfigSetAccountName::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionConfigSetAccountName");
    return TvnCaMap::FromStatus(Service()._CONFIG_SET_ACCOUNT_NAME(m_accountName, &m_sourceNode));
}

CTvnComnActionConfigSetPassword::CTvnComnActionConfigSetPassword(const QString& password, const CTvnNode* node)
    : CTvnComnAction(QString(), node, QString(), nullptr), m_password(password)
{
    SetComnActionType(TVN_CA_TYPE_CONFIG_SET_PASSWORD);
}

CTvnComnActionConfigSetPassword::~CTvnComnActionConfigSetPassword() = default;

CTvnComnAction::TvnCaResult CTvnComnActionConfigSetPassword::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionConfigSetPassword");
    // Uses the password mapping so that a 400 comes back as refused instead of the general error;
    // other statuses map as usual.
    return TvnCaMap::FromPasswordStatus(Service()._CONFIG_SET_PASSWORD(m_password, &m_sourceNode));
}

CTvnComnActionConfigSetHistoryNum::CTvnComnActionConfigSetHistoryNum(const QString& remotePath, int count,
                                                                     const CTvnNode* node)
    : CTvnComnAction(remotePath, node, QString(), nullptr), m_count(count)
{
    SetComnActionType(TVN_CA_TYPE_CONFIG_SET_HISTORY_NUM);
}

// Unlike the other settings here, this one also names a remote path, so the count is sent together
// with m_sourcePath.
CTvnComnAction::TvnCaResult CTvnComnActionConfigSetHistoryNum::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionConfigSetHistoryNum");
    return TvnCaMap::FromStatus(Service()._CONFIG_SET_HISTORY_NUM(m_sourcePath, m_count, &m_sourceNode));
}

CTvnComnActionConfigSetNewPlan::CTvnComnActionConfigSetNewPlan(QString planCode, const CTvnNode* node)
    : CTvnComnAction(QString(), node, QString(), nullptr), m_plan(std::move(planCode))
{
    // The plan code was taken by value and moved into m_plan, so planCode must not be read in this
    // body.
    SetComnActionType(TVN_CA_TYPE_CONFIG_SET_NEW_PLAN);
}

CTvnComnAction::TvnCaResult CTvnComnActionConfigSetNewPlan::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionConfigSetNewPlan");
    return TvnCaMap::FromStatus(Service()._CONFIG_SET_NEW_PLAN(m_plan, &m_sourceNode));
}

// ---- trash ----

CTvnComnActionTrashDelete::CTvnComnActionTrashDelete(const QString& displayText, const QString& remotePath,
                                                     const QString& trashKey, const CTvnNode* node)
    : CTvnComnProgressAction(displayText, remotePath, node, QString(), nullptr)
{
    // Assigned in the body because m_extraKey is inherited and cannot stand in this class's
    // initialiser list. TrashKey() and RunMainAction both read it from there.
    m_extraKey = trashKey;
    SetComnActionType(TVN_CA_TYPE_TRASH_DELETE);
}

// Path and key go to the service as they are, so emptying the trash, with the root folder and an
// empty key, takes the same way as deleting a single item.
CTvnComnAction::TvnCaResult CTvnComnActionTrashDelete::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionTrashDelete");
    return TvnCaMap::FromStatus(Service()._TRASH_DELETE(m_sourcePath, m_extraKey, &m_sourceNode));
}

CTvnComnActionTrashRestore::CTvnComnActionTrashRestore(const QString& displayText, const QString& remotePath,
                                                       const QString& trashKey, const CTvnNode* node)
    : CTvnComnProgressAction(displayText, remotePath, node, QString(), nullptr)
{
    // The key has to be in place before the action runs, as the restore call sends it along with
    // the path.
    m_extraKey = trashKey;
    SetComnActionType(TVN_CA_TYPE_TRASH_RESTORE);
}

CTvnComnAction::TvnCaResult CTvnComnActionTrashRestore::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionTrashRestore");
    return TvnCaMap::FromStatus(Service()._TRASH_RESTORE(m_sourcePath, m_extraKey, &m_sourceNode));
}
