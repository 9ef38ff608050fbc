#pragma once

// The fake Disk web API inside a benchmark's own process, for the benchmarks that
// link the fakes of the service.

#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskFiles.h"

#include <QByteArray>
#include <QString>

namespace bench {

// The fake Disk web API over HTTPS on loopback (in this process, under a test CA)
// with the account `login`, and this process's client pointed at it.
struct FakeDiskService {
    FakeDiskService()
    {
        api.addAccount(login, password);
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
    }
    testsupport::FakeFileTree& tree() { return files.tree(login); }

    const QString login = QStringLiteral("bench");
    const QString password = QStringLiteral("secret");
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
};

} // namespace bench
