/*
 * Sends a blocking request through CNetwork and boils the outcome down to one int. SendBlocking
 * leaves every status to its caller; JudgeBlocking builds on it and logs a refused status through
 * LogFailedStatus.
 */
#include "core/remotefs/TvnFsBackEndSupport.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/LogRedaction.h"

#include <limits>

namespace TvnFsBackEndSupport {

int SendBlocking(TvnHttpRequest request, TvnHttpResponse& response)
{
    request.logEntry = false;
    request.acceptFrom = std::numeric_limits<int>::min();
    request.acceptTo = std::numeric_limits<int>::max();
    request.mapWinHttpStatus = false;
    request.transportFailureResult = -1;
    const int result = CNetwork::SendRequest(request, response);
    return response.transportFailed ? -1 : result;
}

int JudgeBlocking(TvnHttpRequest request, TvnHttpResponse& response, std::initializer_list<int> success)
{
    const int status = SendBlocking(request, response);
    // Tested before the list, so a request without a reply is neither matched against `success`
    // nor logged as a status. With {200, 201}, a 201 gives 200, while a 404 is logged and returned
    // as 404.
    if (response.transportFailed)
        return -1;
    if (IsOneOf(status, success))
        return 200;
    LogFailedStatus(request.logName, status, response.allHeaders);
    return status;
}

void LogFailedStatus(const QString& logName, int status, const QString& allHeaders)
{
    // The headers go in last because chained arg() calls rescan the text, and a "%2" inside them
    // would be taken for a marker.
    CFWLog::Log(CFWLog::ERROR, RedactSecrets(QStringLiteral("%1(): IServerXMLHTTPRequest2Ptr::send() failed with status: "
                                                            "\"%2\" with response headers:\n%3")
                                                 .arg(logName)
                                                 .arg(status)
                                                 .arg(allHeaders)));
}

void LogEntry(const QString& logName, const QString& arg)
{
    CFWLog::Log(CFWLog::INFO, RedactSecrets(QStringLiteral("%1() with arg: \"%2\" invoked...").arg(logName, arg)));
}

} // namespace TvnFsBackEndSupport
