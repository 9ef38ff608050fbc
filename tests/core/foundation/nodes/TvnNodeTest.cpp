/*
 * Covers CTvnNode in two halves. Tests without a database check its static mappings: the back end
 * for a pair of types, view styles, device words and display names. The database tests insert rows
 * through m_other, build a node with the same title, and check what its setters and its destructor
 * write back. A node saves at once when a setter is called and again on destruction if it is
 * marked dirty, unless MarkAsDeleted has cut it off from its rows.
 */
#include "NodeDbFixture.h"

#include "core/foundation/TvnNode.h"
#include "core/foundation/FWLog.h"
#include "core/res/CoreStrings.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using BackEnd = CTvnNode::BackEnd;

// A pair of types, the WebDAV flag computed from it, and the back end that follows from all three.
struct BackEndCase {
    int nodeType;
    int deviceType;
    bool webDav;
    BackEnd backEnd;
};

class BackEndTest : public ::testing::TestWithParam<BackEndCase> {};

TEST_P(BackEndTest, WebDavFlagAndBackEnd)
{
    const BackEndCase& c = GetParam();
    EXPECT_EQ(CTvnNode::ComputeWebDavFlag(c.nodeType, c.deviceType), c.webDav) << c.nodeType << "," << c.deviceType;
    // Takes the flag from the table and not the computed one, so an error in ComputeWebDavFlag
    // does not spoil this check as well.
    EXPECT_EQ(CTvnNode::BackEndFor(c.nodeType, c.deviceType, c.webDav), c.backEnd)
        << c.nodeType << "," << c.deviceType;
}

// In these rows node type 3 leads to TheaterApi whatever the device type, and device type 9 leads
// to DiskApi for node types 1 and 2. The last two rows show that the flag alone is not enough:
// device type 6 sets it, yet node types 4 and 0 get no back end.
INSTANTIATE_TEST_SUITE_P(Table, BackEndTest,
                         ::testing::Values(BackEndCase{1, 6, true, BackEnd::WebDav},
                                           BackEndCase{1, 4, true, BackEnd::WebDav},
                                           BackEndCase{1, 9, false, BackEnd::DiskApi},
                                           BackEndCase{2, 9, false, BackEnd::DiskApi},
                                           BackEndCase{1, 10, false, BackEnd::ServerApi},
                                           BackEndCase{1, 11, false, BackEnd::ServerApi},
                                           BackEndCase{2, 0, false, BackEnd::ServerApi},
                                           BackEndCase{3, 0, false, BackEnd::TheaterApi},
                                           BackEndCase{3, 9, false, BackEnd::TheaterApi},
                                           BackEndCase{4, 6, true, BackEnd::None},
                                           BackEndCase{0, 6, true, BackEnd::None}));

TEST(ViewStyleTest, MapsBothWays)
{
    struct Case {
        int stored;
        quint32 listView;
    };
    // The two directions undo each other for 0 to 4, but the numbers differ: stored 1 is 2 in the
    // list view, and stored 3 is 1.
    const Case cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 1}, {4, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        EXPECT_EQ(CTvnNode::ListViewStyleFromViewStyle(c.stored), c.listView) << c.stored;
        EXPECT_EQ(CTvnNode::ViewStyleFromListViewStyle(c.listView), c.stored) << c.listView;
    }
    // Unknown values fall back differently in each direction. An unknown list view style becomes
    // stored 0, while a stored value out of range gives 0xFFFFFFFF, the same result as stored 4.
    EXPECT_EQ(CTvnNode::ViewStyleFromListViewStyle(7), 0);
    EXPECT_EQ(CTvnNode::ListViewStyleFromViewStyle(65535), 0xFFFFFFFFu);
    EXPECT_EQ(CTvnNode::ListViewStyleFromViewStyle(-1), 0xFFFFFFFFu);
}

TEST(DeviceWordTest, AccountServerWords)
{
    struct Case {
        const char* word;
        int deviceType; // 0: skipped
    };
    // Reading words is narrower than writing them: pda gives no type here, though type 2 turns
    // into pda below. PC in capitals is refused, so letter case counts.
    const Case cases[] = {{"phone", 1},  {"pda", 0},   {"mobile", 3},  {"nas", 4},        {"vserver", 5},
                          {"pc", 6},     {"tablet", 7}, {"frame", 8},  {"card", 0},       {"compact", 0},
                          {"disk", 9},   {"qmere_phone", 10},           {"qmere_desktop", 11},
                          {"PC", 0},     {"", 0},      {"laptop", 0}};
    for (const Case& c : cases) {
        const auto type = CTvnNode::DeviceTypeFromAccountWord(QString::fromLatin1(c.word));
        if (c.deviceType == 0)
            EXPECT_FALSE(type.has_value()) << c.word;
        else
            EXPECT_EQ(type.value_or(CTvnNode::TVN_DEVICE_TYPE_NONE), c.deviceType) << c.word;
    }
    EXPECT_EQ(CTvnNode::AccountWordFromDeviceType(2), QStringLiteral("pda"));
    EXPECT_EQ(CTvnNode::AccountWordFromDeviceType(11), QStringLiteral("qmere_desktop"));
    // 0 and 12 lie just outside the known types 1 to 11 and give an empty word.
    EXPECT_TRUE(CTvnNode::AccountWordFromDeviceType(0).isEmpty());
    EXPECT_TRUE(CTvnNode::AccountWordFromDeviceType(12).isEmpty());
    EXPECT_EQ(CTvnNode::DefaultSyncRootDir(9), QStringLiteral("/Sync/"));
    EXPECT_EQ(CTvnNode::DefaultSyncRootDir(10), QStringLiteral("/iCloud/Sync/"));
    EXPECT_EQ(CTvnNode::DefaultSyncRootDir(6), QStringLiteral("/MyStorage/Sync/"));
}

TEST(DeviceNameTest, DisplayNames)
{
    // Display names follow the locale, so it is fixed before they are compared. The reset at the
    // end keeps the choice from reaching later tests.
    CoreStrings::setLocale(QLocale(QLocale::English));
    EXPECT_EQ(CTvnNode::DeviceTypeName(1), QStringLiteral("Phone"));
    EXPECT_EQ(CTvnNode::DeviceTypeName(6), QStringLiteral("Desktop"));
    EXPECT_EQ(CTvnNode::DeviceTypeName(9), QStringLiteral("Disk"));
    EXPECT_EQ(CTvnNode::DeviceTypeName(11), QStringLiteral("Quillmere Desktop"));
    EXPECT_EQ(CTvnNode::DeviceTypeName(0), QStringLiteral("Unknown"));
    EXPECT_EQ(CTvnNode::DeviceTypeName(12), QStringLiteral("Unknown"));
    CoreStrings::setLocale(QLocale(QLocale::Japanese));
    EXPECT_EQ(CTvnNode::DeviceTypeName(1), QStringLiteral("電話"));
    EXPECT_EQ(CTvnNode::DeviceTypeName(4), QStringLiteral("NAS"));
    CoreStrings::resetLocale();
}

class TvnNodeDbTest : public NodeDbTest {};

TEST_F(TvnNodeDbTest, DefaultsWithoutCacheSettings)
{
    CoreStrings::setLocale(QLocale(QLocale::English));
    // Nothing is stored for this title, so the settings are computed defaults: background updates
    // are on for device type 9 here and off for the share of type 0 below. The size limit of
    // 1073741824 is 2 to the power of 30.
    auto disk = MakeNode(QStringLiteral("Disk"), 1, 9);
    EXPECT_TRUE(disk->GetEnableBkgdCacheUpdate());
    EXPECT_TRUE(disk->GetEnableFileCache());
    EXPECT_TRUE(disk->GetEnableCacheSizeLimit());
    EXPECT_EQ(disk->GetCacheSizeLimit(), 1073741824u);
    EXPECT_FALSE(disk->IsWebDav());
    EXPECT_EQ(disk->GetBackEnd(), BackEnd::DiskApi);
    EXPECT_EQ(disk->GetOnlineStatus(), QStringLiteral("Unknown"));
    disk->SetOnlineState(CTvnNode::TVN_ONLINE_ONLINE);
    EXPECT_EQ(disk->GetOnlineStatus(), QStringLiteral("Online"));
    disk->SetOnlineState(CTvnNode::TVN_ONLINE_OFFLINE);
    EXPECT_EQ(disk->GetOnlineStatus(), QStringLiteral("Offline"));

    auto shared = MakeNode(QStringLiteral("Shared"), 2, 0);
    EXPECT_FALSE(shared->GetEnableBkgdCacheUpdate());
    EXPECT_EQ(shared->GetDeviceName(), QStringLiteral("Unknown"));
    EXPECT_EQ(m_other->Count(QStringLiteral("offline_cache_conf_info")), 0); // defaults are not written
    CoreStrings::resetLocale();
}

TEST_F(TvnNodeDbTest, ReadsStoredCacheSettings)
{
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("Pc")));
    ASSERT_TRUE(m_other->InsertOfflineCacheDefaultConfigRecord(QStringLiteral("Pc"), true));
    // File cache off and a limit of 5000 both differ from the defaults, so getting them back shows
    // that the stored row was used.
    ASSERT_TRUE(m_other->UpdateOfflineCacheConfigRecord(1, 0, 1, 5000, QStringLiteral("Pc")));
    auto node = MakeNode(QStringLiteral("Pc"));
    EXPECT_TRUE(node->GetEnableBkgdCacheUpdate());
    EXPECT_FALSE(node->GetEnableFileCache());
    EXPECT_TRUE(node->GetEnableCacheSizeLimit());
    EXPECT_EQ(node->GetCacheSizeLimit(), 5000u);
    node->MarkAsDeleted();
}

TEST_F(TvnNodeDbTest, SettersWriteAtOnce)
{
    // Quotes and a percent sign, here and in the password below, catch SQL that is built without
    // escaping and text that is mistaken for a placeholder.
    const QString title = QStringLiteral("Pc 'one' 100%");
    ASSERT_TRUE(m_other->AddNode(title));
    ASSERT_TRUE(m_other->InsertOfflineCacheDefaultConfigRecord(title, false));
    auto node = MakeNode(title);

    node->SetLogin(QStringLiteral("new@example.test"));
    // Read on the other connection, which sees the value only once it has been committed.
    EXPECT_EQ(m_other->NodeRow(title).value(QStringLiteral("login")), QStringLiteral("new@example.test"));
    node->SetPassword(QStringLiteral("p'w%"));
    EXPECT_EQ(m_other->NodeRow(title).value(QStringLiteral("password")), QStringLiteral("p'w%"));
    node->SetSortStyle(5);
    node->SetViewStyle(2);
    node->SetThumbSize(96, 72);
    // 2 to the power of 40 does not fit in 32 bits, so a size narrowed on its way to the database
    // would show.
    node->SetStorageSizeMax(1ULL << 40);
    node->SetStorageSizeUsed(300);
    node->SetStorageSizeReal(200);
    node->SetStorageSizeTrash(50);
    // Read once after all the view and storage setters, so a later one that overwrote an earlier
    // column would show too.
    const CSQLiteRow row = m_other->NodeRow(title);
    EXPECT_EQ(row.value(QStringLiteral("sort_style")), QStringLiteral("5"));
    EXPECT_EQ(row.value(QStringLiteral("view_style")), QStringLiteral("2"));
    EXPECT_EQ(row.value(QStringLiteral("thumbnail_width")), QStringLiteral("96"));
    EXPECT_EQ(row.value(QStringLiteral("thumbnail_height")), QStringLiteral("72"));
    EXPECT_EQ(row.value(QStringLiteral("storage_max_size")), QString::number(1ULL << 40));
    EXPECT_EQ(row.value(QStringLiteral("storage_used_size")), QStringLiteral("300"));
    EXPECT_EQ(row.value(QStringLiteral("storage_real_size")), QStringLiteral("200"));
    EXPECT_EQ(row.value(QStringLiteral("storage_trash_size")), QStringLiteral("50"));

    // The call carries no background flag. The 0 checked for it below was stored when the row was
    // inserted with false, and must survive this save.
    node->SetCacheInfo(false, false, 123);
    CSQLiteRows conf;
    ASSERT_TRUE(m_other->SelectOfflineCacheConfigRecord(conf, title));
    ASSERT_EQ(conf.size(), 1);
    EXPECT_EQ(conf.first().value(QStringLiteral("enable_bkgd_cache_update")), QStringLiteral("0"));
    EXPECT_EQ(conf.first().value(QStringLiteral("enable_file_cache")), QStringLiteral("0"));
    EXPECT_EQ(conf.first().value(QStringLiteral("enable_cache_size_limit")), QStringLiteral("0"));
    EXPECT_EQ(conf.first().value(QStringLiteral("cache_size_limit")), QStringLiteral("123"));

    // Root "/" with sync root "/Sync/" is not its own sync root until set so.
    EXPECT_FALSE(node->IsRootSyncRoot());
    node->SetSyncRoot(QStringLiteral("/"));
    EXPECT_TRUE(node->IsRootSyncRoot());
    EXPECT_EQ(m_other->NodeRow(title).value(QStringLiteral("sync_root_dir")), QStringLiteral("/"));
}

TEST_F(TvnNodeDbTest, FailedSavesAreLoggedAndKeepTheValueInMemory)
{
    const QDir dataDir(platform::Paths::dataDir());
    // Logging starts afresh under its own name prefix, so the files can be found in the data
    // folder afterwards.
    CFWLog::ResetForTesting();
    CFWLog::Initialize(QStringLiteral("VelmoraNodeTestLog.txt"), CFWLog::DEBUG);
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("A")));
    ASSERT_TRUE(m_other->InsertOfflineCacheDefaultConfigRecord(QStringLiteral("A"), false));
    // Only updates are refused, and the rows already exist, so each of the three save paths meets
    // a row it cannot change.
    for (const char* table : {"node_info", "node_view_info", "offline_cache_conf_info"})
        ASSERT_TRUE(m_other->Exec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE UPDATE ON %1"
                                                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                                      .arg(QLatin1String(table))));
    auto node = MakeNode(QStringLiteral("A"));
    node->SetLogin(QStringLiteral("changed"));
    node->SetViewStyle(1);
    node->SetCacheInfo(false, true, 5);
    EXPECT_FALSE(node->SaveNodeInfoToDB());
    EXPECT_EQ(node->GetLogin(), QStringLiteral("changed"));
    EXPECT_EQ(node->GetViewStyle(), 1);
    EXPECT_EQ(node->GetCacheSizeLimit(), 5u);
    // 4 is what AddNode stored; the 1 from SetViewStyle got no further than memory.
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("A")).value(QStringLiteral("view_style")), QStringLiteral("4"));
    // Stops the destructor from trying another save once logging has ended.
    node->MarkAsDeleted();
    CFWLog::Uninitialize();

    QByteArray log;
    // The wildcard gathers all files with the prefix, whatever their full names, and each is
    // removed once it has been read.
    for (const QString& name : dataDir.entryList({QStringLiteral("VelmoraNodeTestLog*")}, QDir::Files)) {
        QFile file(dataDir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            log += file.readAll();
        file.close();
        QFile::remove(file.fileName());
    }
    // Three saves, three lines: each names the method that tried and the database call that
    // failed.
    for (const char* line : {"CTvnNode::SaveNodeInfoToDB(): CSQLiteCom::UpdateNodeInfoByTitleName() failed!",
                             "CTvnNode::SaveViewInfoToDB(): CSQLiteCom::UpdateNodeViewInfoByTitleName() failed!",
                             "CTvnNode::SaveCacheInfoToDB(): CSQLiteCom::UpdateOfflineCacheConfigRecord() failed!"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(TvnNodeDbTest, DirtyNodeSavesOnDestructionUnlessDeleted)
{
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("A")));
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("B")));
    {
        // The inner scope ends the node's life before the rows are checked, as the save under test
        // happens in its destructor.
        auto a = MakeNode(QStringLiteral("A"));
        a->MarkViewInfoAsDirty();
        a->MarkNodeInfoAsDirty();
        // Someone else changes the rows meanwhile; the dirty node writes its own values back.
        ASSERT_TRUE(m_other->UpdateNodeViewInfoByTitleName(3, 3, 1, 1, 1, 1, 1, 1, QStringLiteral("A")));
        ASSERT_TRUE(m_other->UpdateNodeSyncRootByTitleName(QStringLiteral("/x/"), QStringLiteral("A")));
    }
    // 4 and /Sync/ are the node's own values; the other connection had left 3 and /x/ in the row.
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("A")).value(QStringLiteral("view_style")), QStringLiteral("4"));
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("A")).value(QStringLiteral("sync_root_dir")), QStringLiteral("/Sync/"));
    {
        auto b = MakeNode(QStringLiteral("B"));
        b->MarkViewInfoAsDirty();
        b->MarkNodeInfoAsDirty();
        b->MarkCacheInfoAsDirty();
        // The deleted mark outweighs all three dirty flags, so the row keeps the 3 written by the
        // other connection and the / that AddNode stored.
        b->MarkAsDeleted();
        ASSERT_TRUE(m_other->UpdateNodeViewInfoByTitleName(3, 3, 1, 1, 1, 1, 1, 1, QStringLiteral("B")));
    }
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("B")).value(QStringLiteral("view_style")), QStringLiteral("3"));
    EXPECT_EQ(m_other->NodeRow(QStringLiteral("B")).value(QStringLiteral("sync_root_dir")), QStringLiteral("/"));
}

TEST_F(TvnNodeDbTest, CopyStartsClean)
{
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("A")));
    auto a = MakeNode(QStringLiteral("A"));
    a->SetOnlineState(CTvnNode::TVN_ONLINE_ONLINE);
    // This mark must not pass to the copy, though the title, password and online state do.
    a->MarkAsDeleted();
    {
        CTvnNode copy(a.get());
        EXPECT_EQ(copy.GetTitle(), QStringLiteral("A"));
        EXPECT_EQ(copy.GetPassword(), QStringLiteral("secret"));
        EXPECT_EQ(copy.GetOnlineState(), CTvnNode::TVN_ONLINE_ONLINE);
        EXPECT_FALSE(copy.IsMarkedDeleted());
    }
    // Copying from null gives an empty node. The cast makes the argument a typed node pointer, so
    // the same constructor is chosen as for the copy above.
    CTvnNode empty(static_cast<const CTvnNode*>(nullptr));
    EXPECT_TRUE(empty.GetTitle().isEmpty());
    empty.MarkAsDeleted();
}

} // namespace
