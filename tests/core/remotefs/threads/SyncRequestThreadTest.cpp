// Synchronous requests of every back end, made from every kind of thread the
// project runs them on: the GUI thread, a QThread with its event loop, a
// StoppableThread and a bare std::thread (no Qt event dispatcher at all).
#include "core/foundation/TvnProviders.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "core/remotefs/TvnFsTheaterApi.h"
#include "core/remotefs/TvnFsTvnApi.h"
#include "core/remotefs/TvnFsWebDav.h"
#include "platform/Clock.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/FakeTheaterApi.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/ThreadKinds.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeServerApi.h"
#include "support/fake/FakeTheaterFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::FakeResponse;
using testsupport::FakeServer;
using testsupport::ThreadKind;

namespace {

// Records the listing replies handed to the cache and the thread they came on.
class ThreadRecordingCache : public ITvnFsRequestInternalCallback {
public:
    // Each call appends one entry to both lists under the same lock, so index i in one belongs to
    // index i in the other. The text is ignored: the tests compare only the format and the calling
    // thread.
    void OnTvnFsResponseRecv(const QString&, quint32 format) override
    {
        std::lock_guard lock(m_mutex);
        m_formats.push_back(format);
        m_threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so the caller can compare it while a late reply could
    // still be appending.
    std::vector<quint32> formats() const
    {
        std::lock_guard lock(m_mutex);
        return m_formats;
    }
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<quint32> m_formats;
    std::vector<std::thread::id> m_threads;
};

// Scans the whole provider and compares hrefs exactly, case included. The position of the child is
// not fixed, because a listing may also hold the folder's own entry, as the WebDAV reply below
// does.
bool holdsHref(const CTvnFileProvider& provider, const QString& href)
{
    for (int i = 0; i < provider.GetFileCount(); ++i) {
        if (provider.GetFileAt(i)->getHref() == href)
            return true;
    }
    return false;
}

// One back end against its fake, with a folder that holds the file "a.txt".
class BackEndEnv {
public:
    // The test holds each environment as a unique_ptr to this base, so the destructor has to be
    // virtual for the derived one, which may have to stop a server, to run.
    virtual ~BackEndEnv() = default;
    // The synchronous listing of that folder.
    virtual int list(ITvnFsRequestInternalCallback* cache) = 0;
    // The implementations return the back end itself, which is also the provider that list()
    // fills, so read it only after list() has returned.
    virtual const CTvnFileProvider& provider() const = 0;
    virtual QString childHref() const = 0;
    // The format number the cache is expected to receive with this back end's reply.
    virtual quint32 format() const = 0;
};

// The host of the Disk and Theater fakes: HTTPS with the test CA, the DiskApiHost
// setting pointed at it.
struct WebApiHost {
    testsupport::ScopedTestCa ca;
    // Declaration order matters here: the host value below reads server.port(), so the server has
    // to be constructed first.
    FakeServer server{FakeServer::Tls::TestCa};
    testsupport::ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
};

// The WebApiHost base is complete before the members below are built, which is what lets api take
// the server in its initialiser. In turn files takes api, so these two must keep their order as
// well.
class DiskEnv : public BackEndEnv, public WebApiHost {
public:
    // The server sits in a base class and would outlive the members, so without this call it could
    // still be running while api and files are destroyed.
    ~DiskEnv() override { server.stop(); } // before the fakes go
    DiskEnv()
    {
        api.addAccount(login, password);
        tree().addFolder(QStringLiteral("/docs"));
        // The constructor body runs after all members are initialised, so login and the fakes are
        // ready although they are declared further down.
        tree().addFile(QStringLiteral("/docs/a.txt"), 12);
    }
    int list(ITvnFsRequestInternalCallback* cache) override
    {
        // The folder is named with a trailing slash, while the child comes back as a full path:
        // listing "/docs/" gives "/docs/a.txt".
        return disk._LIST(QStringLiteral("/docs/"), login, password, cache);
    }
    const CTvnFileProvider& provider() const override { return disk; }
    QString childHref() const override { return QStringLiteral("/docs/a.txt"); }
    quint32 format() const override { return CTvnFileSystemInterface::TVN_FS_CACHE_RECORD_FORMAT_DISK_API_JSON; }
    testsupport::FakeFileTree& tree() { return files.tree(login); }

    const QString login = QStringLiteral("user@example.com");
    const QString password = QStringLiteral("secret");
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    CTvnFsDiskApi disk;
};

// Uses a server without the test CA. The host setting is declared after the server, whose port it
// reads, and before the back end, so it is in place when the back end is constructed.
class ServerApiEnv : public BackEndEnv {
public:
    ServerApiEnv()
    {
        api.attach(server);
        // The file is stored relative to its tree. "/a.txt" in tree "N" is requested through
        // "N:/N/" and comes back as "/N/a.txt", the value of childHref().
        api.tree(QStringLiteral("N")).addFile(QStringLiteral("/a.txt"), 12);
    }
    int list(ITvnFsRequestInternalCallback* cache) override
    {
        return backEnd._LIST(QStringLiteral("N:/N/"), QStringLiteral("tester"), QStringLiteral("secret"), cache);
    }
    const CTvnFileProvider& provider() const override { return backEnd; }
    QString childHref() const override { return QStringLiteral("/N/a.txt"); }
    quint32 format() const override { return CTvnFileSystemInterface::TVN_FS_CACHE_RECORD_FORMAT_TVN_API_JSON; }

    FakeServer server;
    testsupport::FakeServerApi api;
    testsupport::ScopedEnvVar host{"VELMORA_SERVER_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    CTvnFsTvnApi backEnd;
};

// Needs no host setting, since a WebDAV request is given its complete address. The canned reply
// has two responses, the folder itself and then "a.txt", so the provider holds more than the
// child.
class WebDavEnv : public BackEndEnv {
public:
    WebDavEnv()
    {
        server.reply("PROPFIND", "/dav/f/",
                     FakeResponse::text(207, R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:">
<D:response><D:href>/dav/f/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>
 <D:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</D:getlastmodified></D:prop>
 <D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
<D:response><D:href>/dav/f/a.txt</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>12</D:getcontentlength>
 <D:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</D:getlastmodified></D:prop>
 <D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>
</D:multistatus>)",
                                        "application/xml; charset=utf-8"));
    }
    int list(ITvnFsRequestInternalCallback* cache) override
    {
        return backEnd._LIST(server.origin() + QStringLiteral("/dav/f/"), QStringLiteral("tester"),
                             QStringLiteral("secret"), cache);
    }
    const CTvnFileProvider& provider() const override { return backEnd; }
    QString childHref() const override { return QStringLiteral("/dav/f/a.txt"); }
    quint32 format() const override { return CTvnFileSystemInterface::TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML; }

    FakeServer server;
    CTvnFsWebDav backEnd;
};

// The Theater back end with its token cache reachable, so each run starts without
// a token and fetches one from the thread under test.
class TheaterBackEnd : public CTvnFsTheaterApi {
public:
    // Forgetting is done by storing a null string as the token for that code.
    void forgetToken(const QString& code) { SetAccessTokenForAccessCode(code, QString()); }
};

class TheaterEnv : public BackEndEnv, public WebApiHost {
public:
    TheaterEnv()
    {
        api.addTicket(code, testsupport::FakeTheaterApi::Ticket{password, {}});
        files.tree(code).addFile(QStringLiteral("/a.txt"), 12);
        // Every run uses the same access code, so a token left from an earlier run has to go
        // before the listing, or the thread under test would not have to fetch one.
        backEnd.forgetToken(code);
    }
    ~TheaterEnv() override
    {
        server.stop(); // before the fakes go
        // Leaves no token behind for whatever uses the same code next.
        backEnd.forgetToken(code);
    }
    int list(ITvnFsRequestInternalCallback* cache) override { return backEnd._LIST(QStringLiteral("/"), code, password, cache); }
    const CTvnFileProvider& provider() const override { return backEnd; }
    QString childHref() const override { return QStringLiteral("/a.txt"); }
    quint32 format() const override { return CTvnFileSystemInterface::TVN_FS_CACHE_RECORD_FORMAT_THEATER_API_JSON; }

    const QString code = QStringLiteral("CODE1");
    const QString password = QStringLiteral("pw");
    testsupport::FakeTheaterApi api{server};
    testsupport::FakeTheaterFiles files{api};
    TheaterBackEnd backEnd;
};

class SyncRequestThreadTest : public ::testing::Test {
protected:
    // Real time, design limits a twentieth: a reply that never reaches the waiting
    // thread ends the wait in 3 s instead of 60 s.
    platform::ScaledClock clock{20};
    // Holds a reference to the clock above, so it must stay declared after it: it is then
    // destroyed first, while the clock still exists.
    platform::ScopedClock scopedClock{clock};
};

// Runs the full product of back ends and thread kinds, each pair with its own environment and
// cache, so no connection, token or recorded reply of one pair can make the next one succeed.
TEST_F(SyncRequestThreadTest, EveryBackEndListsSynchronouslyFromEveryKindOfThread)
{
    struct Case {
        const char* backEnd;
        // A factory and not a finished environment, because a new one is needed for each thread
        // kind.
        std::function<std::unique_ptr<BackEndEnv>()> make;
    };
    const Case cases[] = {
        {"Disk", [] { return std::make_unique<DiskEnv>(); }},
        {"server API", [] { return std::make_unique<ServerApiEnv>(); }},
        {"WebDAV", [] { return std::make_unique<WebDavEnv>(); }},
        {"Theater", [] { return std::make_unique<TheaterEnv>(); }},
    };
    for (const Case& c : cases) {
        for (const ThreadKind kind : testsupport::AllThreadKinds) {
            SCOPED_TRACE(std::string(c.backEnd) + " from a " + testsupport::threadKindName(kind));
            // The environment is built on the test's thread and only used on the other one, so the
            // back end also has to cope with being called away from the thread that created it.
            const std::unique_ptr<BackEndEnv> env = c.make();
            ThreadRecordingCache cache;
            int result = 0;
            std::thread::id caller;
            // The function writes to locals by reference, and they are read right after this call,
            // so runOnThread has to finish the function before it returns.
            testsupport::runOnThread(kind, [&] {
                caller = std::this_thread::get_id();
                result = env->list(&cache);
            });
            EXPECT_EQ(result, 200);
            EXPECT_TRUE(holdsHref(env->provider(), env->childHref()));
            // Comparing with a one-element list checks the count too: no reply, or the same reply
            // handed over twice, fails here.
            EXPECT_EQ(cache.formats(), std::vector<quint32>{env->format()});
            // The reply has to be handed over on the thread that called list(), even if another
            // thread did the transfer.
            EXPECT_EQ(cache.threads(), std::vector<std::thread::id>{caller});
        }
    }
}

TEST_F(SyncRequestThreadTest, DiskOperationsFromEveryKindOfThread)
{
    // Blocking (_CREATE), waiting in the file-operation rules (_CREATE_EX) and
    // waiting in the request core (_GET_FOLDER_MODIFYTIME).
    struct Case {
        // run returns the status of the operation, and done then looks at its effect, so a 200
        // without any change does not pass.
        const char* operation;
        std::function<int(DiskEnv&)> run;
        std::function<bool(DiskEnv&)> done;
    };
    // Shared by two lambdas: run writes the time and done reads it. run first resets it to an
    // invalid value, otherwise the time from the previous thread kind would satisfy done.
    auto folderTime = std::make_shared<QDateTime>();
    const Case cases[] = {
        {"_CREATE",
         [](DiskEnv& env) { return env.disk._CREATE(QStringLiteral("/docs/new"), env.login, env.password); },
         [](DiskEnv& env) { return env.tree().isFolder(QStringLiteral("/docs/new")); }},
        {"_CREATE_EX",
         [](DiskEnv& env) { return env.disk._CREATE_EX(QStringLiteral("/docs/new"), env.login, env.password); },
         [](DiskEnv& env) { return env.tree().isFolder(QStringLiteral("/docs/new")); }},
        {"_GET_FOLDER_MODIFYTIME",
         [folderTime](DiskEnv& env) {
             *folderTime = QDateTime();
             return env.disk._GET_FOLDER_MODIFYTIME(QStringLiteral("/docs"), env.login, env.password, folderTime.get());
         },
         [folderTime](DiskEnv&) { return folderTime->isValid(); }},
    };
    for (const Case& c : cases) {
        for (const ThreadKind kind : testsupport::AllThreadKinds) {
            SCOPED_TRACE(std::string(c.operation) + " from a " + testsupport::threadKindName(kind));
            // A new tree for each run. With a shared one "/docs/new" would exist after the first
            // pass, and done would be true without the operation doing anything.
            DiskEnv env;
            int result = 0;
            testsupport::runOnThread(kind, [&] { result = c.run(env); });
            EXPECT_EQ(result, 200);
            EXPECT_TRUE(c.done(env));
        }
    }
}

} // namespace
