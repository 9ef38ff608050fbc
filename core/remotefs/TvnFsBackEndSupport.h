#pragma once

// Request helpers shared by the server-API, WebDAV and Theater back ends. Internal
// to the core library.

#include "core/foundation/Network.h"

#include <QString>

#include <initializer_list>

namespace TvnFsBackEndSupport {

// Runs a blocking request by the shared conventions and hands every reply status
// back to the caller, which judges it (no status is mapped or logged here).
// Returns the HTTP status, or -1 when the request object raised an error (logged).
int SendBlocking(TvnHttpRequest request, TvnHttpResponse& response);

// SendBlocking, then judges the status: one of `success` gives 200, a failed
// request -1, any other status is logged (LogFailedStatus) and returned as it is.
int JudgeBlocking(TvnHttpRequest request, TvnHttpResponse& response, std::initializer_list<int> success);

// "<logName>(): IServerXMLHTTPRequest2Ptr::send() failed with status: "<status>"
// with response headers:\n<headers>" at ERROR (headers redacted).
void LogFailedStatus(const QString& logName, int status, const QString& allHeaders);

// "<logName>() with arg: "<arg>" invoked..." at INFO (redacted).
void LogEntry(const QString& logName, const QString& arg);

inline bool IsOneOf(int status, std::initializer_list<int> accepted)
{
    for (const int value : accepted) {
        if (status == value)
            return true;
    }
    return false;
}

} // namespace TvnFsBackEndSupport
