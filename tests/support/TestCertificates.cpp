/*
 * Builds three P-256 key pairs and their certificates in memory: a CA, a server certificate signed
 * by it, and a self-signed one with the same server names. make() turns them into PEM bytes and
 * files, and instance() keeps that one result for the whole process. ScopedTestCa triggers this on
 * first use, points VELMORA_CA_FILE at the CA file and puts the old value back at the end of its
 * scope. Failures caught by check() surface as std::runtime_error.
 */
#include "TestCertificates.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace testsupport {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database is attached, so `value` must be complete in itself and cannot
    // refer to a configuration section.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    // X509_add_ext stores a copy (-1 appends it), so the local extension still has to be freed
    // here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `subjectKey` named `commonName`, signed by `issuerKey` as
// `issuer` (itself when null). `ca` makes a CA; otherwise a server certificate for
// 127.0.0.1 and localhost.
Cert makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial)
{
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509* c = cert.get();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Valid from 86,400 seconds (one day) ago, so a clock slightly behind still accepts it, until
    // 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(c), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 3600);
    X509_set_pubkey(c, subjectKey);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Velmora Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // A self-signed certificate is its own signer. Its subject name must be filled in before this
    // point, because it is copied as the issuer name next.
    X509* signer = issuer ? issuer : c;
    X509_set_issuer_name(c, X509_get_subject_name(signer));

    // The subject key identifier has to come first: "keyid:always" takes the signer's identifier,
    // and for a self-signed certificate that is the one just added here.
    addExtension(c, signer, NID_subject_key_identifier, "hash");
    addExtension(c, signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(c, signer, NID_ext_key_usage, "serverAuth");
        // Clients that connect by address match the IP entry, not the DNS entry or the common
        // name, so both forms are listed.
        addExtension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers all the fields above; a later change would
    // invalidate it. X509_sign returns the signature size, or 0 on failure.
    check(X509_sign(c, issuerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

QByteArray certPem(X509* cert)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the returned QByteArray must copy it before the
    // BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QByteArray keyPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // Without a cipher the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, size);
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile file(path);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "cannot write a certificate file");
    file.write(content);
    return path;
}

TestCertificates make()
{
    TestCertificates out;
    Key caKey = newKey();
    Cert ca = makeCertificate(caKey.get(), "Velmora Test CA", nullptr, caKey.get(), true, 1);
    Key leafKey = newKey();
    Cert leaf = makeCertificate(leafKey.get(), "127.0.0.1", ca.get(), caKey.get(), false, 2);
    Key strangerKey = newKey();
    // Has the server's common name and alternative names but its own key as issuer, so a client
    // trusting only the test CA rejects it for its issuer, not its name.
    Cert stranger = makeCertificate(strangerKey.get(), "127.0.0.1", nullptr, strangerKey.get(), false, 3);

    out.caCertPem = certPem(ca.get());
    out.caKeyPem = keyPem(caKey.get());
    out.leafCertPem = certPem(leaf.get());
    out.leafKeyPem = keyPem(leafKey.get());
    out.untrustedCertPem = certPem(stranger.get());
    out.untrustedKeyPem = keyPem(strangerKey.get());

    const char* sandbox = std::getenv("VELMORA_TEST_SANDBOX");
    // An unset and an empty variable both fall back to the temporary folder. With "/tmp/box" the
    // CA lands in "/tmp/box/test-certificates/ca.pem".
    const QString base = sandbox && *sandbox ? QString::fromLocal8Bit(sandbox) : platform::Paths::tempDir();
    const QString dir = base + QStringLiteral("/test-certificates");
    check(QDir().mkpath(dir), "cannot create the certificate folder");
    out.caFile = writeFile(dir, QStringLiteral("ca.pem"), out.caCertPem);
    out.leafCertFile = writeFile(dir, QStringLiteral("server.pem"), out.leafCertPem);
    out.leafKeyFile = writeFile(dir, QStringLiteral("server.key"), out.leafKeyPem);
    out.untrustedCertFile = writeFile(dir, QStringLiteral("untrusted.pem"), out.untrustedCertPem);
    out.untrustedKeyFile = writeFile(dir, QStringLiteral("untrusted.key"), out.untrustedKeyPem);
    return out;
}

} // namespace

const TestCertificates& TestCertificates::instance()
{
    // Concurrent first callers wait for one initialisation. If make() throws, nothing is kept and
    // the next call tries again.
    static const TestCertificates certificates = make();
    return certificates;
}

ScopedTestCa::ScopedTestCa()
{
    const char* previous = std::getenv("VELMORA_CA_FILE");
    // Kept apart from the value so that a variable set to an empty string is restored as empty
    // rather than removed.
    m_hadPrevious = previous != nullptr;
    m_previous = previous ? QByteArray(previous) : QByteArray();
    setenv("VELMORA_CA_FILE", TestCertificates::instance().caFile.toLocal8Bit().constData(), 1);
}

ScopedTestCa::~ScopedTestCa()
{
    if (m_hadPrevious)
        setenv("VELMORA_CA_FILE", m_previous.constData(), 1);
    else
        unsetenv("VELMORA_CA_FILE");
}

} // namespace testsupport
