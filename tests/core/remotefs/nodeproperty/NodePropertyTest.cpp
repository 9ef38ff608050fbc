// Per-node and per-folder view settings of the node a window shows.
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeProperty.h"
#include "core/remotefs/TvnFileSystemCache.h"

#include <gtest/gtest.h>

namespace {

// Stores a row in the shared database and returns a node object built from the same values. The
// title has to be the test's own, because rows are looked up by it afterwards.
std::shared_ptr<CTvnNode> makeNode(const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    // A non-fatal check, because the fatal kind needs a function that returns void.
    EXPECT_TRUE(db && db->InsertNodeFullInfo(1, 9, QStringLiteral("l"), QStringLiteral("p"),
                                             QStringLiteral("https://h"), QStringLiteral("n"), QStringLiteral("/"),
                                             QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0));
    return std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://h"), QStringLiteral("n"), QStringLiteral("l"),
                                      QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4,
                                      48, 48, 0, 0, 0, 0);
}

} // namespace

// Without a node the getters answer with fixed values: 0xFFFFFFFF for no column or style, 1 for
// ascending and an empty size.
TEST(NodePropertyTest, WithoutANode)
{
    CTvnNodeProperty property;
    EXPECT_TRUE(property.IsTvnNodeNull());
    EXPECT_EQ(property.GetTvnNodeSortCloumn(), 0xFFFFFFFFu);
    EXPECT_EQ(property.GetTvnNodeSortOrder(), 1);
    EXPECT_EQ(property.GetTvnNodeThumbSize(), QSize(0, 0));
    EXPECT_EQ(property.GetTvnNodeViewStyle(), 0xFFFFFFFFu);
    property.SetTvnNodeSortStyle(1, true); // no node: nothing happens
    property.SetRemotePathSortStyle(QStringLiteral("/a/"), 1, true);
}

TEST(NodePropertyTest, SortStyle)
{
    CTvnNodeProperty property;
    auto node = makeNode(QStringLiteral("Sort node"));
    property.SetTvnNode(node);
    EXPECT_FALSE(property.IsTvnNodeNull());

    struct Case {
        int column;
        bool ascending;
        int stored;
        quint32 column_read;
        int order;
    };
    // Column and direction share one number: twice the column, plus one when descending. Column 2
    // descending is stored as 5 and read back as column 2, order 0. Columns outside 0 to 3 are
    // stored as 0, which drops the direction too.
    const Case cases[] = {
        {2, false, 5, 2, 0}, {0, true, 0, 0, 1}, {3, true, 6, 3, 1}, {4, false, 0, 0, 1}, {-1, true, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        property.SetTvnNodeSortStyle(c.column, c.ascending);
        EXPECT_EQ(node->GetSortStyle(), c.stored);
        EXPECT_EQ(property.GetTvnNodeSortCloumn(), c.column_read);
        EXPECT_EQ(property.GetTvnNodeSortOrder(), c.order);
    }
    // Set on the node directly, past the range check of the property. 9 would be column 4
    // descending, so reading gives no column and the ascending default.
    node->SetSortStyle(9);
    EXPECT_EQ(property.GetTvnNodeSortCloumn(), 0xFFFFFFFFu);
    EXPECT_EQ(property.GetTvnNodeSortOrder(), 1);

    property.SetTvnNodeNull();
    EXPECT_TRUE(property.IsTvnNodeNull());
}

TEST(NodePropertyTest, ViewStyleAndThumbSize)
{
    CTvnNodeProperty property;
    auto node = makeNode(QStringLiteral("View node"));
    property.SetTvnNode(node);
    // The stored numbers are not the list view's own: 1 is stored as 3, 2 as 1 and 3 as 2. The
    // unknown style 7 falls back to 0 and is the one value that does not survive the round trip.
    const std::pair<quint32, int> cases[] = {{0, 0}, {1, 3}, {2, 1}, {3, 2}, {0xFFFFFFFFu, 4}, {7, 0}};
    for (const auto& [listViewStyle, stored] : cases) {
        SCOPED_TRACE(listViewStyle);
        property.SetTvnNodeViewStyle(listViewStyle);
        EXPECT_EQ(node->GetViewStyle(), stored);
        EXPECT_EQ(property.GetTvnNodeViewStyle(), listViewStyle == 7 ? 0u : listViewStyle);
    }
    property.SetTvnNodeThumbSize(QSize(96, 72));
    EXPECT_EQ(property.GetTvnNodeThumbSize(), QSize(96, 72));

    // Saved at once.
    CSQLiteRows rows;
    ASSERT_TRUE(CSQLiteCom::GetInstance()->SelectNodeFullInfoByTitleName(rows, QStringLiteral("View node")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("thumbnail_width")), QStringLiteral("96"));
}

TEST(NodePropertyTest, PerFolderSettingsGoToTheFoldersCacheRow)
{
    CTvnNodeProperty property;
    const QString title = QStringLiteral("Folder node");
    property.SetTvnNode(makeNode(title));
    CTvnFileSystemCache cache;
    // The folder's row is made first, so the settings below have a row to go to.
    ASSERT_TRUE(cache.OfflineCacheUpdate(QStringLiteral("/docs/"), title, QStringLiteral("reply"), 2));

    // Given without the final slash, yet it reaches the row of /docs/.
    property.SetRemotePathSortStyle(QStringLiteral("/docs"), 3, false);
    property.SetRemotePathViewStyle(QStringLiteral("/docs/"), 1);
    property.SetRemotePathThumbSize(QStringLiteral("/docs/"), QSize(120, 90));
    // Style 2 would be stored as 1, so the 3 read below shows that this call left the row alone.
    property.SetRemotePathViewStyle(QString(), 2); // no folder: nothing

    QString text;
    quint32 format = 0;
    int sort = 0, view = 0, width = 0, height = 0;
    ASSERT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/docs/"), title, text, format, sort, view, width, height));
    // Same coding as for a node: column 3 descending is 3 * 2 + 1 = 7, and view style 1 is stored
    // as 3.
    EXPECT_EQ(sort, 7);
    EXPECT_EQ(view, 3);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 90);
    EXPECT_EQ(property.GetTvnNodeSortCloumn(), 0u); // the node's own setting is unchanged
}
