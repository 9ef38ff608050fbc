#include "core/actions/TvnComnActionBackup.h"

#include "core/foundation/FWLog.h"

CTvnComnActionBackupDelete::CTvnComnActionBackupDelete(const QString& archivePath, const CTvnNode* node)
    : CTvnComnAction(archivePath, node, QString(), nullptr)
{
    SetComnActionType(TVN_CA_TYPE_DELETE);
}

CTvnComnActionBackupDelete::~CTvnComnActionBackupDelete() = default;

CTvnComnAction::TvnCaResult CTvnComnActionBackupDelete::RunMainAction()
{
    CFWLog::Log(CFWLog::INFO, u"CTvnComnActionBackupDelete::RunMainAction(): invoked...");
    // Permanently, not into the trash.
    const int status = Service()._DELETE(m_sourcePath, &m_sourceNode, true);
    if (status == 200)
        return TVN_CA_RESULT_SUCCESS;
    return status == 401 ? TVN_CA_RESULT_UNAUTHORIZED : TVN_CA_RESULT_ERROR;
}
