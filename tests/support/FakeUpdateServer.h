#pragma once

#include "FakeServer.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>

namespace testsupport {

// An Ed25519 key pair made at test time (OpenSSL), standing in for the release key.
class TestSigningKey {
public:
    TestSigningKey();
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // Base64 of the 32 raw public-key bytes (the ReleasePublicKey form).
    QString publicKeyBase64() const;
    // The 64-byte detached signature of `data`.
    QByteArray sign(const QByteArray& data) const;
    // The private key in PEM (PKCS#8), as scripts/package.sh takes it.
    QByteArray privateKeyPem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The update server on a FakeServer: an update profile and the programs it names,
// each with its detached signature at the program's address plus ".sig", signed
// by the server's own test key. GET only; anything else of its paths is 404.
class FakeUpdateServer {
public:
    // How a program's signature is served.
    enum class Signature {
        Valid,      // signed by this server's key
        Missing,    // ".sig" answers 404
        OtherKey,   // a valid signature by another key
        Tampered,   // the program's bytes changed after signing
        Short,      // 63 bytes
    };

    explicit FakeUpdateServer(FakeServer& server);
    FakeUpdateServer(const FakeUpdateServer&) = delete;
    FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

    const TestSigningKey& key() const { return m_key; }
    QString publicKeyBase64() const { return m_key.publicKeyBase64(); }
    // The full address of `path` on the server.
    QString url(const QString& path) const { return m_server.url(path); }

    // Serves `content` at `path` (and its signature as asked).
    void addProgram(const QByteArray& path, const QByteArray& content, Signature signature = Signature::Valid);
    // Serves `text` verbatim at `path` (a profile).
    void addFile(const QByteArray& path, const QByteArray& text);
    // A profile naming this server's programs; empty values leave the key out.
    static QByteArray profileText(const QString& version, const QString& installerUrl, const QString& updaterUrl = {},
                                  const QString& confirmMessage = {}, const QString& versionUrl = {});

private:
    FakeResponse answer(const FakeRequest& request) const;

    FakeServer& m_server;
    TestSigningKey m_key;
    mutable std::mutex m_mutex;
    std::map<QByteArray, QByteArray> m_files; // path -> bytes
};

} // namespace testsupport
