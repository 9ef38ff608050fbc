#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// A test CA with a server certificate for 127.0.0.1 and localhost, plus a
// self-signed certificate nobody trusts. Made once per test process with OpenSSL
// (EC P-256 keys) and written as PEM files into the test sandbox.
struct TestCertificates {
    QByteArray caCertPem;
    QByteArray caKeyPem;
    QByteArray leafCertPem;      // signed by the CA; SAN IP:127.0.0.1, DNS:localhost
    QByteArray leafKeyPem;
    QByteArray untrustedCertPem; // self-signed, same names
    QByteArray untrustedKeyPem;

    QString caFile;              // the CA certificate (what the CaFile setting names)
    QString leafCertFile;
    QString leafKeyFile;
    QString untrustedCertFile;
    QString untrustedKeyFile;

    static const TestCertificates& instance();
};

// Points the CaFile setting (VELMORA_CA_FILE) at the test CA for the scope.
class ScopedTestCa {
public:
    ScopedTestCa();
    ~ScopedTestCa();
    ScopedTestCa(const ScopedTestCa&) = delete;
    ScopedTestCa& operator=(const ScopedTestCa&) = delete;

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

} // namespace testsupport
