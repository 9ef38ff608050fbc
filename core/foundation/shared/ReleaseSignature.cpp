/*
 * Checks a file against a detached Ed25519 signature with OpenSSL. The callers differ only in how
 * they obtain the file and the signature bytes: a path plus bytes, two paths, or two open
 * descriptors. They all end in VerifyOpenFile, which decodes the key, checks sizes, maps the file
 * and runs the verification. The first failed step ends the check with false and a reason for the
 * caller.
 */
#include "ReleaseSignature.h"

#include "platform/Settings.h"

#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace ReleaseSignature {

namespace {

// Lets a failed check store its reason and return false in one statement; a null `error` just
// drops the reason.
bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

QString DefaultPublicKey()
{
    // Only the public half lives here; the private key signs releases elsewhere.
    return QStringLiteral("7dZ6C+kUIWdJe0mbDqmOK6oekxx7V06DFExnl2g0lO8=");
}

QString ConfiguredPublicKey()
{
    return platform::Settings::value(QString::fromLatin1(platform::Settings::ReleasePublicKey), DefaultPublicKey())
        .trimmed();
}

namespace {

// The check of the open `file` (see VerifyFile).
bool VerifyOpenFile(QFile& file, const QByteArray& signature, const QString& publicKeyBase64, QString* error)
{
    // Strict decoding turns a stray character into a failure instead of skipping it. The 32 key
    // bytes are 44 Base64 characters, the last one being '='.
    const auto decoded = QByteArray::fromBase64Encoding(publicKeyBase64.trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != kPublicKeySize)
        return fail(error, QStringLiteral("the release public key is not 32 bytes of Base64"));
    // Also catches the 65-byte reads of the callers below, so an overlong signature file is
    // refused rather than cut to fit.
    if (signature.size() != kSignatureSize)
        return fail(error, QStringLiteral("the signature is %1 bytes, not %2").arg(signature.size()).arg(kSignatureSize));

    // Ed25519 signs the whole message at once; mapping the file keeps it off the heap.
    const qint64 size = file.size();
    const uchar* data = nullptr;
    static const uchar empty = 0;
    if (size > 0) {
        // The mapping belongs to `file` and lasts until that object is destroyed, so it stays
        // valid through the verification.
        data = file.map(0, size);
        if (!data)
            return fail(error, QStringLiteral("cannot read the file: %1").arg(file.errorString()));
    } else {
        // An empty file cannot be mapped, yet it can be signed: a valid pointer with length 0
        // stands for it.
        data = &empty;
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(decoded.decoded.constData()), kPublicKeySize),
        &EVP_PKEY_free);
    if (!key)
        return fail(error, QStringLiteral("the release public key is not an Ed25519 key"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing; naming a digest makes
    // the initialisation fail.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return fail(error, QStringLiteral("the signature check cannot start"));
    // The result is 1 for a match, 0 for a mismatch and possibly negative for other errors, so
    // only a comparison with 1 is correct.
    const int verdict = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                         std::size_t(signature.size()), data, std::size_t(size));
    if (verdict != 1)
        return fail(error, QStringLiteral("the signature does not match the file"));
    return true;
}

} // namespace

bool VerifyFile(const QString& filePath, const QByteArray& signature, const QString& publicKeyBase64, QString* error)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot open the file: %1").arg(file.errorString()));
    return VerifyOpenFile(file, signature, publicKeyBase64, error);
}

bool VerifyFileWithSignatureFile(const QString& filePath, const QString& signaturePath, const QString& publicKeyBase64,
                                 QString* error)
{
    QFile file(signaturePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("no signature: %1").arg(file.errorString()));
    // One byte more than a signature shows a file that is too long.
    const QByteArray signature = file.read(kSignatureSize + 1);
    return VerifyFile(filePath, signature, publicKeyBase64, error);
}

bool VerifyDescriptors(int fileFd, int signatureFd, const QString& publicKeyBase64, QString* error)
{
    // One byte more than a signature shows a file that is too long.
    QByteArray signature(kSignatureSize + 1, Qt::Uninitialized);
    // Reading at offset 0 ignores the descriptor's current position and leaves it unchanged. A
    // read interrupted by a signal is repeated.
    ssize_t got = -1;
    do
        got = ::pread(signatureFd, signature.data(), std::size_t(signature.size()), 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return fail(error, QStringLiteral("no signature: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // Drops the uninitialized tail, so the size check sees the number of bytes really read.
    signature.truncate(got);
    QFile file;
    // The caller keeps ownership of `fileFd`: destroying `file` does not close it.
    if (!file.open(fileFd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return fail(error, QStringLiteral("cannot open the file: %1").arg(file.errorString()));
    return VerifyOpenFile(file, signature, publicKeyBase64, error);
}

} // namespace ReleaseSignature
