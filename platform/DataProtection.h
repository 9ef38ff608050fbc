#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Protects secrets stored on disk (node passwords) with AES-256-GCM under a random
// per-user key kept in "<configuration folder>/protection.key" (mode 0600, outside
// the data folder, created on first use). The stored form is text-safe:
// "VLMP1:" + Base64(12-byte nonce + ciphertext + 16-byte tag).
class VELMORA_CORE_EXPORT DataProtection {
public:
    static constexpr const char* KeyFileName = "protection.key";

    // The protected form of `plain`; empty when no key can be had (nothing is ever
    // returned in the clear).
    static QByteArray protect(const QByteArray& plain);
    // True when `stored` carries the protected-value prefix (of any version).
    static bool isProtected(const QByteArray& stored);
    // The plain bytes. Input without the prefix is plain text and comes back
    // unchanged; protected input that is damaged, truncated, of an unknown version
    // or under another key is an error (nullopt).
    static std::optional<QByteArray> unprotect(const QByteArray& stored);

    // A keyed digest of `data` under the per-user key (HMAC-SHA-256, in hex): a
    // name for a secret that reveals nothing of it to anyone without the key.
    // Empty when no key can be had.
    static QString keyedDigest(const QByteArray& data);
    // Full path of the key file for the current configuration folder.
    static QString keyFilePath();
};

} // namespace platform
