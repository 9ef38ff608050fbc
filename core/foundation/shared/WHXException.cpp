#include "WHXException.h"

QString CWHXInternetException::ErrorText(uint32_t error)
{
    switch (error) {
    case WHX_ERROR_INVALID_HANDLE:
        return QStringLiteral("The handle is invalid.");
    case WHX_ERROR_NOT_ENOUGH_MEMORY:
        return QStringLiteral("Not enough memory is available to complete the operation.");
    case WHX_ERROR_INVALID_PARAMETER:
        return QStringLiteral("The parameter is incorrect.");
    case WHX_ERROR_TIMEOUT:
        return QStringLiteral("The operation timed out.");
    case WHX_ERROR_INTERNAL_ERROR:
        return QStringLiteral("An internal error occurred.");
    case WHX_ERROR_INVALID_URL:
        return QStringLiteral("The URL is invalid.");
    case WHX_ERROR_NAME_NOT_RESOLVED:
        return QStringLiteral("The server name or address could not be resolved.");
    case WHX_ERROR_OPERATION_CANCELLED:
        return QStringLiteral("The operation was canceled.");
    case WHX_ERROR_CANNOT_CONNECT:
        return QStringLiteral("A connection with the server could not be established.");
    case WHX_ERROR_CONNECTION_ERROR:
        return QStringLiteral("The connection with the server was reset or terminated.");
    case WHX_ERROR_INVALID_SERVER_RESPONSE:
        return QStringLiteral("The server returned an invalid or unrecognized response.");
    case WHX_ERROR_SECURE_FAILURE:
        return QStringLiteral("A security error occurred: the server's certificate could not be verified.");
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
    throw CWHXInternetException(error, context);
}
