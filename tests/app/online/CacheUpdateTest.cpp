// The background cache update over the fake Disk API: every folder of the node is
// listed again, folders only, and cached folders that vanished are forgotten.
#include "app/application/TvnOnlineAction.h"
#include "app/application/TvnOnlineManager.h"
#include "core/actions/ActionFixture.h"
#include "core/foundation/TvnNodeList.h"
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <thread>

namespace {

using namespace std::chrono_literals;

class Finishes : public CTvnOnlineActionUpdateOfflineCache::ICallback {
public:
    QStringList seen;
    void OnUpdateOfflineCacheActionStart(QString title) override { seen << QStringLiteral("start:") + title; }
    void OnUpdateOfflineCacheActionFinish(QString title, int result) override
    {
        seen << QStringLiteral("finish:%1=%2").arg(title).arg(result);
    }
};

class CacheUpdate : public actiontest::ActionFixture {
protected:
    // The Disk node in `nodes` (added unless the program's database holds it from an
    // earlier case), with the online `folders`, whose "/a/" the server never lists.
    CTvnNodeList::NodePtr nodeStalledInA(CTvnNodeList& nodes, std::initializer_list<const char*> folders)
    {
        auto& tree = files.tree(QString::fromLatin1(Login));
        for (const char* folder : folders)
            tree.addFolder(QString::fromLatin1(folder));
        files.scriptListing(QStringLiteral("/a/"), {testsupport::FakeResponse::stalled()});
        std::shared_ptr<CTvnNode> made(diskNode());
        const CTvnNodeList::NodePtr stored = nodes.LookupNode(made->GetTitle());
        return stored ? stored : nodes.AddNode(made);
    }
};

TEST_F(CacheUpdate, WalksFoldersAndForgetsVanishedOnes)
{
    auto& tree = files.tree(QString::fromLatin1(Login));
    tree.addFolder(QStringLiteral("/a/b"));
    tree.addFolder(QStringLiteral("/gone"));
    tree.addFile(QStringLiteral("/f.txt"));
    tree.addFile(QStringLiteral("/a/g.txt"));

    CTvnNodeList nodes(true);
    const CTvnNodeList::NodePtr node = nodes.AddNode(std::shared_ptr<CTvnNode>(diskNode()));
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->GetEnableBkgdCacheUpdate());
    const QString title = node->GetTitle();

    // Earlier listings left "/gone/" in the cache; then it went away remotely.
    CTvnFileSystemService service;
    ASSERT_EQ(service._LIST(QStringLiteral("/"), node.get(), true), 200);
    ASSERT_EQ(service._LIST(QStringLiteral("/gone/"), node.get(), true), 200);
    QStringList cached;
    service.OfflineCacheLookupFoldersRegexp(QStringLiteral("/"), title, cached);
    ASSERT_TRUE(cached.contains(QStringLiteral("/gone/"))) << cached.join(',').toStdString();
    ASSERT_EQ(tree.remove(QStringLiteral("/gone")), 204);

    Finishes callback;
    CTvnOnlineActionUpdateOfflineCache update(title, &callback);
    EXPECT_EQ(update.Run(), 0);
    EXPECT_EQ(callback.seen, (QStringList{QStringLiteral("start:") + title, QStringLiteral("finish:%1=0").arg(title)}));

    cached.clear();
    service.OfflineCacheLookupFoldersRegexp(QStringLiteral("/"), title, cached);
    EXPECT_FALSE(cached.contains(QStringLiteral("/gone/"))) << cached.join(',').toStdString();
    EXPECT_TRUE(cached.contains(QStringLiteral("/"))) << "the folder itself stays";
    EXPECT_TRUE(cached.contains(QStringLiteral("/a/"))) << cached.join(',').toStdString();
    cached.clear();
    service.OfflineCacheLookupFoldersRegexp(QStringLiteral("/a/"), title, cached);
    EXPECT_TRUE(cached.contains(QStringLiteral("/a/b/"))) << "listed depth first: " << cached.join(',').toStdString();
    EXPECT_FALSE(cached.contains(QStringLiteral("/a/g.txt/"))) << "files are never descended into";
}

// The engine's stop, whoever asks for it, ends the walk on the engine's thread in
// the listing it waits for: the engine ends within the stop, and no further folder
// is listed. The stop here is the one the process's end makes: the engine thread's
// stop request alone, without the manager's Stop().
TEST_F(CacheUpdate, TheEnginesStopAbandonsTheWalksListing)
{
    // The stop's and the listing's design waits unshortened: the listing alone would
    // outlast the stop.
    platform::ManualClock unshortened;
    platform::ScopedClock scoped(unshortened);
    CTvnNodeList nodes(true);
    const CTvnNodeList::NodePtr node = nodeStalledInA(nodes, {"/a", "/z"});
    ASSERT_TRUE(node);

    struct Walk : CTvnOnlineActionUpdateOfflineCache {
        using CTvnOnlineActionUpdateOfflineCache::CTvnOnlineActionUpdateOfflineCache;
        ~Walk() override { deleted->set(); }
        std::shared_ptr<platform::Event> deleted = std::make_shared<platform::Event>(platform::Event::ManualReset);
    };
    Finishes callback;
    auto walk = std::make_unique<Walk>(node->GetTitle(), &callback);
    const std::shared_ptr<platform::Event> deleted = walk->deleted;
    const auto listed = [&](const char* folder) {
        for (const testsupport::FakeRequest& request : server.requests()) {
            if (request.path == testsupport::FakeDiskFiles::ListPath
                && testsupport::FakeWebApi::queryItems(request).value(QStringLiteral("path")) == QLatin1String(folder))
                return true;
        }
        return false;
    };
    CTvnOnlineManager manager;
    manager.Start();
    manager.AddAction(std::move(walk));
    ASSERT_TRUE(testsupport::eventually([&] { return listed("/a/"); }, 60s));
    manager.RequestEngineStopForTesting();
    EXPECT_TRUE(deleted->wait(platform::StoppableThread::DefaultStopTimeout)) << "the engine was left in the listing";
    EXPECT_FALSE(listed("/z/"));
    manager.Stop();
}

// A stop that comes after the walk looked at its mark and before its next listing
// starts is not lost in that listing: the listing begins aborted and ends at once,
// not when the server answers.
TEST_F(CacheUpdate, AListingTheWalkStartsAfterItsAbortEndsAtOnce)
{
    platform::ManualClock unshortened;
    platform::ScopedClock scoped(unshortened);
    CTvnNodeList nodes(true);
    const CTvnNodeList::NodePtr node = nodeStalledInA(nodes, {"/a"});
    ASSERT_TRUE(node);

    struct Walk : CTvnOnlineActionUpdateOfflineCache {
        using CTvnOnlineActionUpdateOfflineCache::CTvnOnlineActionUpdateOfflineCache;
        using CTvnOnlineActionUpdateOfflineCache::Service;
    };
    Finishes callback;
    Walk walk(node->GetTitle(), &callback);
    walk.Abort();
    // The walk lists on the online engine's thread.
    std::atomic<int> status{-1};
    std::thread engine([&] { status = walk.Service()._LIST(QStringLiteral("/a/"), node.get(), true); });
    const bool ended = testsupport::eventually([&] { return status.load() != -1; }, 60s);
    if (!ended)
        walk.Service()._LIST_ABORT(node.get()); // lets the thread end
    engine.join();
    EXPECT_TRUE(ended) << "the listing waited for the server";
    EXPECT_NE(status.load(), 200);
}

} // namespace
