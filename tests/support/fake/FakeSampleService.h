#pragma once

#include "support/FakeServer.h"
#include "support/FakeTheaterApi.h"
#include "support/fake/FakeDiskAccount.h"
#include "support/fake/FakeServerApi.h"
#include "support/fake/FakeTheaterFiles.h"

namespace testsupport {

class FakeDiskApi;
class FakeDiskFiles;
class FakeDiskTransfer;

// The sample account and content of the standalone fake service's --sample (names
// from SampleService.h, so the nodes VelmoraSeedNodes writes reach it): the Disk
// web API's account with folders and files of non-ASCII names, versions, a trash
// and a ticket on `server`; the Theater API with the ticket's share (listings and
// downloads) on the same server; the server API's shared folder (listings and
// downloads) on a plain-HTTP server of its own.
class FakeSampleService {
public:
    FakeSampleService(FakeServer& server, FakeDiskApi& api, FakeDiskFiles& files, FakeDiskTransfer& transfer);

    // "127.0.0.1:<port>" of the server API (its ServerApiHost setting).
    QByteArray serverApiHost() const { return "127.0.0.1:" + QByteArray::number(serverApiServer.port()); }

    FakeDiskAccount account;
    FakeTheaterApi theater;
    FakeTheaterFiles theaterFiles;
    FakeServerApi serverApi;
    FakeServer serverApiServer{FakeServer::Tls::None, 0};
};

} // namespace testsupport
