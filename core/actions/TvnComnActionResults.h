#pragma once

#include "core/actions/TvnComnAction.h"
#include "platform/Export.h"

#include <QString>

// How remote statuses become action results.
namespace TvnCaMap {

// A remote operation's status: 200 -> 0, 401 -> 10, anything else 3.
VELMORA_CORE_EXPORT CTvnComnAction::TvnCaResult FromStatus(int status);
// The password change: as FromStatus, and 400 -> 11 (refused).
VELMORA_CORE_EXPORT CTvnComnAction::TvnCaResult FromPasswordStatus(int status);
// A transfer result: 200 -> 0, 0 -> 2, 401 -> 10, -1/-2/-3 -> 7/8/9,
// -5 (another download writes the local file) -> 9, anything else 3.
VELMORA_CORE_EXPORT CTvnComnAction::TvnCaResult FromTransfer(int result);
// An upload's transfer result: as FromTransfer, and 207 (too large for the node's
// back end) -> 4.
VELMORA_CORE_EXPORT CTvnComnAction::TvnCaResult FromUpload(int result);
// A streamed-session status: 200 -> 0 (go on), 0 -> 2, 401 -> 10, anything else 3.
VELMORA_CORE_EXPORT CTvnComnAction::TvnCaResult FromSession(int status);

// Logs "<className>::RunMainAction(): invoked..." at INFO.
VELMORA_CORE_EXPORT void LogMainInvoked(const char* className);

} // namespace TvnCaMap
