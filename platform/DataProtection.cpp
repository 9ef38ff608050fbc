/*
 * Seals byte strings with AES-256-GCM and computes HMAC-SHA256 digests, both under one 32-byte
 * random key kept in a file in the configuration directory. Each call loads the key again through
 * loadKey() into a Key that is wiped on return, so the key file is the only state calls and
 * processes share. protect() and keyedDigest() create a missing key file; unprotect() does not. A
 * sealed value is a version prefix followed by base64 text, and unprotect() hands back unprefixed
 * input unchanged.
 */
#include "platform/DataProtection.h"

#include "platform/Diagnostics.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr char Magic[] = "VLMP";
constexpr char CurrentPrefix[] = "VLMP1:";
// Authenticated with every value but not stored in it: both directions must feed the same bytes,
// so changing them makes existing values fail the tag check.
constexpr char AssociatedData[] = "VLMP1";
constexpr int KeySize = 32;
// Sealed bytes are nonce, cipher text, tag. Five plain bytes give 12 + 5 + 16 = 33 bytes, 44
// base64 characters, 50 with the prefix.
constexpr int NonceSize = 12;
constexpr int TagSize = 16;

// Key bytes, wiped when dropped.
class Key {
public:
    Key() : m_bytes(KeySize, '\0') {}
    ~Key() { OPENSSL_cleanse(m_bytes.data(), size_t(m_bytes.size())); }
    // QByteArray shares its buffer between copies, and data() detaches a shared one first, so the
    // destructor of a copied key would wipe a new buffer instead of the shared one.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    unsigned char* data() { return reinterpret_cast<unsigned char*>(m_bytes.data()); }

private:
    QByteArray m_bytes;
};

// Only Missing lets loadKey() create a key. An existing but Unusable file is left in place, since
// replacing it would make values sealed under it unreadable.
enum class KeyState { Ok, Missing, Unusable };

// Moves exactly `size` bytes with `io` (read or write), resuming after short
// transfers and interruptions; false on an error or an early end.
template <typename Buffer, typename Io>
bool transferAll(int fd, Buffer* buffer, size_t size, Io io)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = io(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero from read is the end of the file, so a key cut short counts as a failure.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool readAll(int fd, unsigned char* buffer, size_t size)
{
    return transferAll(fd, buffer, size, ::read);
}

bool writeAll(int fd, const unsigned char* buffer, size_t size)
{
    return transferAll(fd, buffer, size, ::write);
}

KeyState readKey(const QByteArray& path, Key& key)
{
    // With O_NOFOLLOW a symbolic link at this path fails with ELOOP, which makes it Unusable, not
    // Missing.
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? KeyState::Missing : KeyState::Unusable;
    struct stat info {};
    // Checked on the open descriptor, not the path, so the file examined is the file read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || info.st_size != KeySize)
        return KeyState::Unusable;
    // Keep the key private even if its mode was widened by hand, and say so: others
    // may have read it meanwhile.
    if ((info.st_mode & 0077) != 0) {
        if (::fchmod(fd.get(), 0600) != 0)
            return KeyState::Unusable;
        Diagnostics::warning(QStringLiteral("DataProtection: the key file %1 had mode %2; tightened to 0600")
                                 .arg(QFile::decodeName(path))
                                 .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    return readAll(fd.get(), key.data(), KeySize) ? KeyState::Ok : KeyState::Unusable;
}

// Writes a new random key beside `path` and links it into place; when another
// process got there first its key wins. Either way the file is then read back.
bool createKey(const QString& dir, const QByteArray& path, Key& key)
{
    // The temporary file sits in the same directory because a hard link cannot cross file systems;
    // mkostemp fills in the XXXXXX in place.
    QByteArray temp = QFile::encodeName(dir + QStringLiteral("/.protection.key.XXXXXX"));
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC)); // mode 0600
    if (fd.get() < 0)
        return false;
    Key fresh;
    // The key is complete and synced before it gets its final name, so another process never reads
    // a partial one.
    const bool written = RAND_bytes(fresh.data(), KeySize) == 1 && ::fchmod(fd.get(), 0600) == 0
        && writeAll(fd.get(), fresh.data(), KeySize) && ::fsync(fd.get()) == 0;
    // Unlike a rename, link refuses to replace an existing file. EEXIST therefore counts as
    // success: the other key stays, and `fresh` is discarded.
    const bool linked = written && (::link(temp.constData(), path.constData()) == 0 || errno == EEXIST);
    ::unlink(temp.constData());
    return linked && readKey(path, key) == KeyState::Ok;
}

bool loadKey(Key& key, bool create)
{
    const QString dir = Paths::configDir();
    if (dir.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(DataProtection::KeyFileName));
    switch (readKey(path, key)) {
    case KeyState::Ok:
        return true;
    case KeyState::Missing:
        return create && createKey(dir, path, key);
    case KeyState::Unusable:
        break;
    }
    return false;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

// Length of the "VLMP<digits>:" prefix, or 0 when there is none.
qsizetype prefixLength(const QByteArray& stored)
{
    const qsizetype magic = qsizetype(sizeof(Magic) - 1);
    if (!stored.startsWith(Magic))
        return 0;
    qsizetype i = magic;
    while (i < stored.size() && stored.at(i) >= '0' && stored.at(i) <= '9')
        ++i;
    // At least one digit and the colon are required: "VLMP1:abc" gives 6, "VLMP12:" gives 7,
    // "VLMP:" and "VLMP1" give 0.
    return (i > magic && i < stored.size() && stored.at(i) == ':') ? i + 1 : 0;
}

} // namespace

QString DataProtection::keyFilePath()
{
    const QString dir = Paths::configDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + QLatin1String(KeyFileName);
}

QByteArray DataProtection::protect(const QByteArray& plain)
{
    // OpenSSL takes lengths as int. An empty result means failure, as even empty input seals to 46
    // characters.
    if (plain.size() > INT_MAX - TagSize)
        return {};
    Key key;
    if (!loadKey(key, true))
        return {};

    QByteArray sealed(NonceSize + plain.size() + TagSize, '\0');
    unsigned char* nonce = bytes(sealed);
    unsigned char* cipherText = nonce + NonceSize;
    unsigned char* tag = cipherText + plain.size();
    // GCM breaks down if a nonce repeats under one key, so each call draws a new one; equal inputs
    // thus give different results.
    if (RAND_bytes(nonce, NonceSize) != 1)
        return {};

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The order matters: cipher, nonce length, then key and nonce. A null output pointer marks
    // associated data, and the tag exists only after the final step.
    if (!context
        || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1
        || EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(AssociatedData),
                             int(sizeof(AssociatedData) - 1)) != 1
        || EVP_EncryptUpdate(context.get(), cipherText, &length, bytes(plain), int(plain.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) != 1)
        return {};

    return QByteArray(CurrentPrefix) + sealed.toBase64();
}

// Equal data gives the same 64 hex characters as long as the key file stays the same; empty on
// failure.
QString DataProtection::keyedDigest(const QByteArray& data)
{
    Key key;
    if (!loadKey(key, true))
        return {};
    // The label keeps these digests apart from any other use of the key.
    const QByteArray labelled = QByteArrayLiteral("VLMD1:") + data;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), KeySize, bytes(labelled), size_t(labelled.size()), digest, &length))
        return {};
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
    OPENSSL_cleanse(digest, sizeof digest);
    return hex;
}

bool DataProtection::isProtected(const QByteArray& stored)
{
    // Looks at the prefix only, so a version unprotect() refuses still counts as protected.
    return prefixLength(stored) > 0;
}

std::optional<QByteArray> DataProtection::unprotect(const QByteArray& stored)
{
    const qsizetype prefix = prefixLength(stored);
    if (prefix == 0)
        return stored;
    if (!stored.startsWith(CurrentPrefix))
        return std::nullopt; // a version this build does not know

    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(prefix), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray& sealed = decoded.decoded;
    // Exactly 28 bytes is valid and opens to an empty array; the upper bound keeps the int casts
    // below from overflowing.
    if (sealed.size() < NonceSize + TagSize || sealed.size() > INT_MAX)
        return std::nullopt;

    Key key;
    // A newly created key could not open an existing value, so none is made here.
    if (!loadKey(key, false))
        return std::nullopt;

    const int cipherLength = int(sealed.size() - NonceSize - TagSize);
    const unsigned char* nonce = bytes(sealed);
    const unsigned char* cipherText = nonce + NonceSize;
    QByteArray tag = sealed.right(TagSize);
    QByteArray plain(cipherLength, '\0');

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // DecryptUpdate writes plain text before anything is verified; only DecryptFinal compares the
    // tag, which must be set by then.
    const bool ok = context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1
        && EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(AssociatedData),
                             int(sizeof(AssociatedData) - 1)) == 1
        && EVP_DecryptUpdate(context.get(), bytes(plain), &length, cipherText, cipherLength) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, bytes(tag)) == 1
        && EVP_DecryptFinal_ex(context.get(), bytes(plain) + length, &finalLength) == 1;
    if (!ok) {
        // These bytes failed authentication or are incomplete, so they are wiped and not returned.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}

} // namespace platform
