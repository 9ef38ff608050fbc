/*
 * Turns transfer error numbers into texts and throws them: GetErrorMessage returns what ErrorText
 * gives for the exception's own number, with fixed texts for the local failures and
 * platform::HttpError's wording for the network ones.
 */
#include "WHXException.h"

#include "platform/HttpRequest.h"

QString CWHXInternetException::ErrorText(uint32_t error)
{
    switch (error) {
    case WHX_ERROR_INVALID_HANDLE:
        return QStringLiteral("The handle is invalid");
    case WHX_ERROR_NOT_ENOUGH_MEMORY:
        return QStringLiteral("Not enough memory is available to complete the operation");
    case WHX_ERROR_INVALID_PARAMETER:
        return QStringLiteral("The parameter is incorrect");
    case WHX_ERROR_INTERNAL_ERROR:
        return QStringLiteral("An internal error occurred");
    case WHX_ERROR_OPERATION_CANCELLED:
        return QStringLiteral("The operation was canceled");
    case WHX_ERROR_TIMEOUT:
    case WHX_ERROR_INVALID_URL:
    case WHX_ERROR_NAME_NOT_RESOLVED:
    case WHX_ERROR_CANNOT_CONNECT:
    case WHX_ERROR_CONNECTION_ERROR:
    case WHX_ERROR_INVALID_SERVER_RESPONSE:
    case WHX_ERROR_SECURE_FAILURE:
        // The network failures read the same as the HTTP request's.
        return platform::HttpError::message(int(error));
    // GetErrorMessage takes an empty text as "unknown", so a new error number needs its own case
    // here.
    default:
        return {};
    }
}

bool CWHXInternetException::GetErrorMessage(QString& message) const
{
    message = ErrorText(m_dwError);
    return !message.isEmpty();
}

void WhxThrowInternetException(uintptr_t context, uint32_t error)
{
    // The constructor takes these two in the opposite order; both are integers, so a swap would
    // still compile.
    throw CWHXInternetException(error, context);
}
