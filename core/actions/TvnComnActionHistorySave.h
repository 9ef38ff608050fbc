#pragma once

#include "core/actions/TvnActionTransfer.h"
#include "core/actions/TvnComnProgressAction.h"
#include "platform/Export.h"

#include <memory>

// Saves a stored version of a remote file (destination path and node, version key)
// into a local file (source path) chosen by the user, shown in the progress window.
class VELMORA_CORE_EXPORT CTvnComnActionHistorySave : public CTvnComnProgressAction {
public:
    CTvnComnActionHistorySave(const QString& displayText, const QString& localPath, const QString& remotePath,
                              const CTvnNode* node, const QString& historyKey);
    ~CTvnComnActionHistorySave() override;
    TvnCaResult RunMainAction() override;
    void Abort() override;

private:
    std::unique_ptr<ITvnActionTransfer> m_transfer;
    QString m_historyKey;
};
