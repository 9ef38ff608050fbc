// The background cache update over the fake Disk API: every folder of the node is
// listed again, folders only, and cached folders that vanished are forgotten.
#include "app/application/TvnOnlineAction.h"
#include "core/actions/ActionFixture.h"
#include "core/foundation/TvnNodeList.h"

#include <gtest/gtest.h>

namespace {

class Finishes : public CTvnOnlineActionUpdateOfflineCache::ICallback {
public:
    QStringList seen;
    void OnUpdateOfflineCacheActionStart(QString title) override { seen << QStringLiteral("start:") + title; }
    void OnUpdateOfflineCacheActionFinish(QString title, int result) override
    {
        seen << QStringLiteral("finish:%1=%2").arg(title).arg(result);
    }
};

class CacheUpdate : public actiontest::ActionFixture {};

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

} // namespace
