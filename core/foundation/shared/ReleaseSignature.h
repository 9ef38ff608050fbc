#pragma once

// Checks that a downloaded release program is ours: a detached Ed25519
// signature (64 raw bytes over the whole file), fetched from the program's
// address plus ".sig", verified against the release public key. Compiled into
// every deliverable that starts a downloaded program.

#include <QByteArray>
#include <QString>

namespace ReleaseSignature {

// Suffix of a signature's address and of its local copy beside the program.
inline constexpr const char* kSuffix = ".sig";
// Size of an Ed25519 signature and of a raw public key.
inline constexpr int kSignatureSize = 64;
inline constexpr int kPublicKeySize = 32;

// The project's own release key (Base64 of the 32 raw key bytes).
QString DefaultPublicKey();
// The ReleasePublicKey setting, or DefaultPublicKey() when it is not set.
QString ConfiguredPublicKey();

// True when `signature` is a valid Ed25519 signature of the file at `filePath`
// under `publicKeyBase64`. Otherwise false with the reason in `error` (when given):
// an unusable key, a signature of the wrong size, an unreadable file, or a
// signature that does not match.
bool VerifyFile(const QString& filePath, const QByteArray& signature, const QString& publicKeyBase64,
                QString* error = nullptr);

// VerifyFile with the signature read from `signaturePath` (at most a few bytes
// more than a signature are read; a missing file is an error).
bool VerifyFileWithSignatureFile(const QString& filePath, const QString& signaturePath, const QString& publicKeyBase64,
                                 QString* error = nullptr);

// VerifyFileWithSignatureFile of the files open at `fileFd` and `signatureFd`
// (read from their start, whatever their names hold meanwhile).
bool VerifyDescriptors(int fileFd, int signatureFd, const QString& publicKeyBase64, QString* error = nullptr);

} // namespace ReleaseSignature
