#pragma once

// Pieces shared by the Disk back end's test fixtures.

#include "support/FakeServer.h"
#include "support/FakeWebApi.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace disktest {

// Points the DiskApiHost setting at a loopback port while it lives.
class ScopedDiskApiHost {
public:
    explicit ScopedDiskApiHost(quint16 port)
        : m_hadHost(qEnvironmentVariableIsSet("VELMORA_DISK_API_HOST")), m_previousHost(qgetenv("VELMORA_DISK_API_HOST"))
    {
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(port));
    }
    ~ScopedDiskApiHost()
    {
        if (m_hadHost)
            qputenv("VELMORA_DISK_API_HOST", m_previousHost);
        else
            qunsetenv("VELMORA_DISK_API_HOST");
    }
    ScopedDiskApiHost(const ScopedDiskApiHost&) = delete;
    ScopedDiskApiHost& operator=(const ScopedDiskApiHost&) = delete;

private:
    bool m_hadHost;
    QByteArray m_previousHost;
};

// One row of a table of scripted replies and the result each must give.
struct ReplyCase {
    const char* what;
    testsupport::FakeResponse reply;
    int expected;
};

// The requests `server` recorded to `path`, in order.
inline std::vector<testsupport::FakeRequest> RequestsTo(const testsupport::FakeServer& server, const QByteArray& path)
{
    std::vector<testsupport::FakeRequest> out;
    for (const auto& r : server.requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

// Query lookups in recorded requests, for the fixtures to inherit.
class RequestLookups {
protected:
    static QString queryValue(const testsupport::FakeRequest& request, const QString& key)
    {
        return testsupport::FakeWebApi::queryItems(request).value(key);
    }
    static bool hasKey(const testsupport::FakeRequest& request, const QString& key)
    {
        return testsupport::FakeWebApi::queryItems(request).contains(key);
    }
};

} // namespace disktest
