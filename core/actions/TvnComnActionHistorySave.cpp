/*
 * Fetches one stored version of a remote file in a single call on a transfer the action owns, maps
 * the returned status to an action result, and passes an abort on to that transfer.
 */
#include "core/actions/TvnComnActionHistorySave.h"

#include "core/actions/TvnComnActionResults.h"

// The local file goes first and has no node; the remote file follows with its node, which is why
// RunMainAction passes the destination members as the remote side.
CTvnComnActionHistorySave::CTvnComnActionHistorySave(const QString& displayText, const QString& localPath,
                                                     const QString& remotePath, const CTvnNode* node,
                                                     const QString& historyKey)
    : CTvnComnProgressAction(displayText, localPath, nullptr, remotePath, node),
      m_transfer(CTvnActionTransfer::Create()),
      m_historyKey(historyKey)
{
    SetComnActionType(TVN_CA_TYPE_HISTORY_SAVE);
}

CTvnComnActionHistorySave::~CTvnComnActionHistorySave() = default;

CTvnComnAction::TvnCaResult CTvnComnActionHistorySave::RunMainAction()
{
    TvnCaMap::LogMainInvoked("CTvnComnActionHistorySave");
    m_transfer->SetProgressDialog(GetProgressDialog());
    return TvnCaMap::FromTransfer(
        m_transfer->_HISTORY_DOWNLOAD(m_destinationPath, m_sourcePath, &m_destinationNode, m_historyKey));
}

void CTvnComnActionHistorySave::Abort()
{
    // RunMainAction tests no abort flag around its one download call, so the transfer itself must
    // be told to stop.
    m_transfer->Abort();
    CTvnComnAction::Abort();
}
