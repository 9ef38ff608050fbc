#pragma once

#include "platform/Export.h"

#include <QString>

// The backup window's database helper. It holds no data, so a caller may create
// one on the stack for a single call.
class VELMORA_CORE_EXPORT CDBFileBackupInfo {
public:
    // Deletes every backup record and the backup history setting of the node.
    // False when there is no database or the delete fails.
    bool DeleteBackupInfoByNode(const QString& title);
};
