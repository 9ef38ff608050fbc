#pragma once

#include "platform/LocalFailure.h"

#include <QString>

#include <cstdint>

// The error numbers the transfer code tests, kept as the Windows HTTP client
// numbers them so callers and logs read the same on every system.
enum : uint32_t {
    WHX_ERROR_INVALID_HANDLE = 6,           // wrong state: request not open / not sent
    WHX_ERROR_NOT_ENOUGH_MEMORY = 8,
    WHX_ERROR_INVALID_PARAMETER = 87,
    WHX_ERROR_TIMEOUT = 12002,
    WHX_ERROR_INTERNAL_ERROR = 12004,
    WHX_ERROR_INVALID_URL = 12005,
    WHX_ERROR_NAME_NOT_RESOLVED = 12007,
    WHX_ERROR_OPERATION_CANCELLED = 12017,
    WHX_ERROR_CANNOT_CONNECT = 12029,
    WHX_ERROR_CONNECTION_ERROR = 12030,     // send or receive failed, connection dropped
    WHX_ERROR_INVALID_SERVER_RESPONSE = 12152,
    WHX_ERROR_SECURE_FAILURE = 12175,       // TLS handshake or certificate check failed
};

// The failure of a CWHX... operation. Thrown by value and caught by the calling class.
class CWHXInternetException {
public:
    explicit CWHXInternetException(uint32_t error, uintptr_t context = 1, platform::LocalFailure local = {})
        : m_dwError(error), m_dwContext(context), m_local(std::move(local))
    {
    }

    uint32_t GetErrorCode() const { return m_dwError; }
    uintptr_t GetContext() const { return m_dwContext; }
    // What the failed request could not do on this computer (its trust anchors'
    // file, a socket), or the certificate its trust anchors refused; none else.
    const platform::LocalFailure& GetLocalFailure() const { return m_local; }

    // The text of the error number; false (and an empty text) for a number we have
    // no text for.
    bool GetErrorMessage(QString& message) const;
    // The text of `error`, empty when unknown.
    static QString ErrorText(uint32_t error);

    uint32_t m_dwError;
    uintptr_t m_dwContext;
    platform::LocalFailure m_local;
};

// Throws CWHXInternetException(error, context).
[[noreturn]] void WhxThrowInternetException(uintptr_t context, uint32_t error);
