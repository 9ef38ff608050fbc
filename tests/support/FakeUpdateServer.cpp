/*
 * Serves bytes from a map of paths to GET requests and makes the signatures that go with them.
 * addProgram() stores a program and, beside it, a signature that is right, absent or wrong in a
 * chosen way, while addFile() stores text alone. answer() looks the path up at each request, so a
 * test can change what is served between two requests. Signing is finished before the mutex around
 * the map is taken.
 */
#include "FakeUpdateServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace testsupport {

// Keeps the OpenSSL types out of the header. The key is freed by the destructor of TestSigningKey,
// not by this struct.
struct TestSigningKey::Impl {
    EVP_PKEY* key = nullptr;
};

TestSigningKey::TestSigningKey() : d(std::make_unique<Impl>())
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                         &EVP_PKEY_CTX_free);
    // EVP_PKEY_keygen allocates the key itself because d->key starts out null. OpenSSL can report
    // failure with negative values as well as 0, hence the comparisons with 1.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &d->key) != 1)
        throw std::runtime_error("cannot make an Ed25519 key");
}

TestSigningKey::~TestSigningKey()
{
    EVP_PKEY_free(d->key);
}

QString TestSigningKey::publicKeyBase64() const
{
    unsigned char raw[32];
    // Goes in as the room in the buffer and comes back as the bytes written. A failure here gives
    // an empty string, where sign() throws.
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(d->key, raw, &size) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw), qsizetype(size)).toBase64());
}

QByteArray TestSigningKey::sign(const QByteArray& data) const
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    std::size_t size = std::size_t(signature.size());
    // Ed25519 does its own hashing, so no digest is named and the data has to be passed whole in a
    // single EVP_DigestSign call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, d->key) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.constData()), std::size_t(data.size())) != 1)
        throw std::runtime_error("cannot sign");
    signature.resize(qsizetype(size));
    return signature;
}

QByteArray TestSigningKey::privateKeyPem() const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // No cipher is given, so the PEM is written unencrypted and needs no passphrase to read.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), d->key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the key");
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the bytes must be copied before the BIO is
    // freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

FakeUpdateServer::FakeUpdateServer(FakeServer& server) : m_server(server)
{
    m_server.sendDate();
    // The handler holds this object's address, so the object must outlive the server's handling of
    // requests.
    m_server.setCatchAll([this](const FakeRequest& request) { return answer(request); });
}

void FakeUpdateServer::addFile(const QByteArray& path, const QByteArray& text)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = text;
}

void FakeUpdateServer::addProgram(const QByteArray& path, const QByteArray& content, Signature signature)
{
    QByteArray served = content;
    QByteArray sig;
    switch (signature) {
    case Signature::Valid:
        sig = m_key.sign(content);
        break;
    case Signature::Missing:
        break;
    case Signature::OtherKey:
        // The temporary key gives a signature of the right length and form that does not verify
        // with m_key.
        sig = TestSigningKey().sign(content);
        break;
    case Signature::Tampered:
        // Signing comes before the change: "abc" is served as "abc!" with the signature of "abc".
        sig = m_key.sign(content);
        served.append('!');
        break;
    case Signature::Short:
        sig = m_key.sign(content).left(63);
        break;
    }
    // Both entries change under one lock, so a lookup cannot find the new program beside an old
    // signature. For Missing, the erase clears a signature left by an earlier call for the same
    // path.
    std::lock_guard lock(m_mutex);
    m_files[path] = served;
    if (signature != Signature::Missing)
        m_files[path + ".sig"] = sig;
    else
        m_files.erase(path + ".sig");
}

QByteArray FakeUpdateServer::profileText(const QString& version, const QString& installerUrl, const QString& updaterUrl,
                                         const QString& confirmMessage, const QString& versionUrl)
{
    // Both section headings are written even when every key is left out. Values go in unescaped,
    // so a line break inside one would start a new profile line.
    QByteArray text = "; the release the server offers\r\n[VersionInfo]\r\n";
    if (!version.isEmpty())
        text += "CurrentVersion=" + version.toUtf8() + "\r\n";
    text += "[UpdateServerInfo]\r\n";
    if (!versionUrl.isEmpty())
        text += "VersionUrl=" + versionUrl.toUtf8() + "\r\n";
    if (!installerUrl.isEmpty())
        text += "InstallerUrl=" + installerUrl.toUtf8() + "\r\n";
    if (!updaterUrl.isEmpty())
        text += "UpdaterUrl=" + updaterUrl.toUtf8() + "\r\n";
    if (!confirmMessage.isEmpty())
        text += "ConfirmMessage=" + confirmMessage.toUtf8() + "\r\n";
    return text;
}

FakeResponse FakeUpdateServer::answer(const FakeRequest& request) const
{
    // The method is checked before the path, so a POST to an unknown path gets 405, not 404.
    if (request.method != "GET")
        return FakeResponse::text(405, "method not allowed\n");
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(request.path);
    if (it == m_files.end())
        return FakeResponse::text(404, "not found\n");
    return FakeResponse::text(200, it->second, "application/octet-stream");
}

} // namespace testsupport
