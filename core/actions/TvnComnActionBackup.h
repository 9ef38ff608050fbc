#pragma once

#include "core/actions/TvnComnAction.h"
#include "platform/Export.h"

#include <QString>

// Deletes a backup archive from its node for good (not into the trash).
class VELMORA_CORE_EXPORT CTvnComnActionBackupDelete : public CTvnComnAction {
public:
    // `archivePath`: the remote archive's full path on `node`.
    CTvnComnActionBackupDelete(const QString& archivePath, const CTvnNode* node);
    ~CTvnComnActionBackupDelete() override;

    // 200 -> 0, 401 -> 10, anything else 3.
    TvnCaResult RunMainAction() override;
};
