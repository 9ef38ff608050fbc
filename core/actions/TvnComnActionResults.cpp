/*
 * Turns the numbers returned by service, transfer, upload and session calls into action results,
 * and writes the entry log line. The mappings are layered: FromUpload picks out 207 and hands the
 * rest to FromTransfer, which handles 0 and local failures and leaves the rest to FromStatus. The
 * caller must pick the mapping that fits the number's origin, since 0 means aborted in
 * FromTransfer and FromSession but a general error in FromStatus.
 */
#include "core/actions/TvnComnActionResults.h"

#include "core/foundation/FWLog.h"

namespace TvnCaMap {

CTvnComnAction::TvnCaResult FromStatus(int status)
{
    switch (status) {
    case 200:
        return CTvnComnAction::TVN_CA_RESULT_SUCCESS;
    case 401:
        return CTvnComnAction::TVN_CA_RESULT_UNAUTHORIZED;
    default:
        return CTvnComnAction::TVN_CA_RESULT_ERROR;
    }
}

CTvnComnAction::TvnCaResult FromPasswordStatus(int status)
{
    return status == 400 ? CTvnComnAction::TVN_CA_RESULT_REFUSED : FromStatus(status);
}

CTvnComnAction::TvnCaResult FromTransfer(int result)
{
    switch (result) {
    case 0:
        return CTvnComnAction::TVN_CA_RESULT_ABORTED;
    case -1:
        return CTvnComnAction::TVN_CA_RESULT_LOCAL_OPEN;
    case -2:
        return CTvnComnAction::TVN_CA_RESULT_LOCAL_READ;
    case -3:
    case -5: // the destination is busy: the download action tells it apart
        return CTvnComnAction::TVN_CA_RESULT_LOCAL_WRITE;
    // HTTP statuses arrive here, and so does -4, which FromStatus turns into the general error.
    default:
        return FromStatus(result);
    }
}

CTvnComnAction::TvnCaResult FromUpload(int result)
{
    return result == 207 ? CTvnComnAction::TVN_CA_RESULT_OVERSIZE : FromTransfer(result);
}

CTvnComnAction::TvnCaResult FromSession(int status)
{
    return status == 0 ? CTvnComnAction::TVN_CA_RESULT_ABORTED : FromStatus(status);
}

void LogMainInvoked(const char* className)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1::RunMainAction(): invoked...").arg(QLatin1String(className)));
}

} // namespace TvnCaMap
