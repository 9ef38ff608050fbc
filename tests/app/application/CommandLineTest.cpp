/*
 * Checks how arguments turn into a node kind, an address, a silent flag, a name and a list of
 * dropped files, how an address splits into key and path, and how a kind and key find a node's
 * title. The parsing and splitting tests loop over tables, with SCOPED_TRACE naming the row in a
 * failure. One test creates real files, because an existing path is told apart from a stray
 * argument. The title test fills a node list on the fixture's fresh data folder.
 */
#include "AppTestSupport.h"

#include "app/application/FenwoldCommandLineInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeKey.h"
#include "core/foundation/TvnNodeList.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One argument list and what the getters return after it. Refused lines are compared in full too,
// so a row also fixes what parsing leaves behind: "repeated kind" is invalid yet keeps kind 1 from
// its first switch.
struct LineCase {
    const char* name;
    QStringList arguments;
    bool invalid;
    int kind;
    QString address;
    bool silent;
    QString eai;
};

// Starts from a new object for each line, so nothing parsed in one row reaches the next; a refused
// line shows through IsInvalid().
CFenwoldCommandLineInfo parse(const QStringList& arguments)
{
    CFenwoldCommandLineInfo info;
    info.Parse(arguments);
    return info;
}

TEST(CommandLine, Table)
{
    // Longer than the 259 characters kept: both "cut" rows lose the last 41 and the line still
    // counts as valid.
    const QString s300(300, QLatin1Char('a'));
    const std::vector<LineCase> cases = {
        {"empty", {}, false, 0, {}, false, {}},
        {"node shortcut", {"/tvnnode", "/shortcut", "DISK_ann:/Docs/"}, false, 1, "DISK_ann:/Docs/", false, {}},
        {"dash switches", {"-shfolder", "-shortcut", "Share:/"}, false, 2, "Share:/", false, {}},
        {"ticket", {"/acsticket", "/shortcut", "CODE:"}, false, 3, "CODE:", false, {}},
        {"silent alone", {"/silent"}, false, 0, {}, true, {}},
        {"eai", {"/eai", "Block_1"}, false, 0, {}, false, "Block_1"},
        {"shortcut last", {"/tvnnode", "/shortcut"}, true, 1, {}, false, {}},
        {"eai last", {"/eai"}, true, 0, {}, false, {}},
        {"repeated kind", {"/tvnnode", "/shfolder"}, true, 1, {}, false, {}},
        {"repeated silent", {"/silent", "/silent"}, true, 0, {}, true, {}},
        {"stray plain argument", {"/home/ann/file.txt"}, true, 0, {}, false, {}},
        {"plain after address", {"/tvnnode", "/shortcut", "A:/", "extra"}, true, 1, "A:/", false, {}},
        {"shortcut without kind", {"/shortcut", "A:/"}, true, 0, "A:/", false, {}},
        // The kind and silent rules come first: the next plain argument is still the address.
        {"shortcut silent tvnnode ADDR", {"/shortcut", "/silent", "/tvnnode", "N:/p"}, false, 1, "N:/p", true, {}},
        // A switch that reaches the address rule ends the wait.
        {"shortcut eai NAME", {"/tvnnode", "/shortcut", "/eai", "Blk"}, false, 1, {}, false, "Blk"},
        {"case-sensitive", {"/TVNNODE"}, true, 0, {}, false, {}},
        {"unknown switch", {"/verbose"}, true, 0, {}, false, {}},
        {"address cut", {"/tvnnode", "/shortcut", s300}, false, 1, s300.left(259), false, {}},
        {"name cut", {"/eai", s300}, false, 0, {}, false, s300.left(259)},
        {"quoted address with blanks", {"/tvnnode", "/shortcut", "My pc:/a b/"}, false, 1, "My pc:/a b/", false, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CFenwoldCommandLineInfo info = parse(c.arguments);
        EXPECT_EQ(info.IsInvalid(), c.invalid);
        EXPECT_EQ(info.NodeKind(), c.kind);
        EXPECT_EQ(info.ShortcutAddress(), c.address);
        EXPECT_EQ(info.IsSilent(), c.silent);
        EXPECT_EQ(info.EaiName(), c.eai);
    }
}

// A path starts the dropped list only after the address and when it exists; otherwise it is a
// stray argument that makes the line invalid.
TEST(CommandLine, FilesDroppedOnANodeShortcutFollowTheAddress)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("a b.txt"));
    // An absolute path begins with '/', as a switch does, and this one ends in a switch's word as
    // well.
    const QString silent = dir.filePath(QStringLiteral("silent"));
    for (const QString& path : {a, silent}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case {
        const char* name;
        QStringList arguments;
        bool invalid;
        QStringList dropped;
    };
    // "/silent" straight after the address is a switch and the dropped list stays empty; after the
    // path `a` the same word is the second of four files.
    const std::vector<Case> cases = {
        {"started without files", {"/tvnnode", "/shortcut", "K:/a/"}, false, {}},
        // After the first existing path everything is a file, whatever it looks like.
        {"files", {"/tvnnode", "/shortcut", "K:/a/", a, "/silent", "-eai", silent}, false,
         {a, "/silent", "-eai", silent}},
        {"a switch after the address stays a switch", {"/tvnnode", "/shortcut", "K:/", "/silent"}, false, {}},
        {"before the address a path is no file", {a, "/tvnnode", "/shortcut", "K:/"}, true, {}},
        {"a missing path is no file", {"/tvnnode", "/shortcut", "K:/", dir.filePath("missing")}, true, {}},
        {"a relative name is no file", {"/tvnnode", "/shortcut", "K:/", "a b.txt"}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CFenwoldCommandLineInfo info = parse(c.arguments);
        EXPECT_EQ(info.IsInvalid(), c.invalid);
        EXPECT_EQ(info.DroppedFiles(), c.dropped);
    }
}

TEST(CommandLine, AddressSplitTable)
{
    struct Case {
        QString address;
        bool ok;
        QString key;
        QString path;
    };
    // The first colon splits, so "a:b:c" gives "a" and "b:c". An empty key is refused, an empty
    // path becomes "/", and a path without a leading slash is left as it is.
    const std::vector<Case> cases = {
        {"DISK_ann:/Docs/", true, "DISK_ann", "/Docs/"},
        {"key:", true, "key", "/"},
        {":x", false, {}, {}},
        {"x", false, {}, {}},
        {"", false, {}, {}},
        {"a:b:c", true, "a", "b:c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        QString key;
        QString path;
        EXPECT_EQ(SplitShortcutAddress(c.address, key, path), c.ok);
        // Key and path count only on success; what a refused address leaves in them is not fixed
        // here.
        if (c.ok) {
            EXPECT_EQ(key, c.key);
            EXPECT_EQ(path, c.path);
        }
    }
}

class ShortcutTitle : public apptest::DataFolderTest {};

TEST_F(ShortcutTitle, KeyToTitleByNodeKind)
{
    CTvnNodeList nodes;
    // A failed ASSERT returns from this lambda only; the test then goes on without the node.
    auto add = [&](int type, int device, const QString& name, const QString& login, const QString& title) {
        ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(type, device, QStringLiteral("https://h"), name, login,
                                                             QString(), QStringLiteral("/"), QStringLiteral("/"), title,
                                                             0, 4, 48, 48, CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0)));
    };
    // A node without a name is found by "DISK_" plus its login, hence "DISK_ann"; "Home pc" and
    // "Share" are found by name, the ticket by its login.
    add(1, 9, QString(), QStringLiteral("ann"), QStringLiteral("Ann's disk"));
    add(1, 6, QStringLiteral("DISK_pc"), QStringLiteral("x"), QStringLiteral("Odd pc"));
    add(1, 6, QStringLiteral("Home pc"), QStringLiteral("ann"), QStringLiteral("Home"));
    add(2, 0, QStringLiteral("Share"), QStringLiteral("u"), QStringLiteral("Team share"));
    add(3, 9, QString(), QStringLiteral("C0DE"), QStringLiteral("Ticket"));

    EXPECT_EQ(LookupShortcutTitle(nodes, 1, QStringLiteral("DISK_ann")), QStringLiteral("Ann's disk"));
    EXPECT_EQ(LookupShortcutTitle(nodes, 1, QStringLiteral("Home pc")), QStringLiteral("Home"));
    EXPECT_EQ(LookupShortcutTitle(nodes, 1, QStringLiteral("DISK_nobody")), QString());
    EXPECT_EQ(LookupShortcutTitle(nodes, 2, QStringLiteral("Share")), QStringLiteral("Team share"));
    // The key exists, but under kind 1: the kind has to match too.
    EXPECT_EQ(LookupShortcutTitle(nodes, 2, QStringLiteral("Home pc")), QString());
    EXPECT_EQ(LookupShortcutTitle(nodes, 3, QStringLiteral("C0DE")), QStringLiteral("Ticket"));
    EXPECT_EQ(LookupShortcutTitle(nodes, 3, QStringLiteral("c0de")), QString());
    // The entry key of a ticket (what the file-manager entries carry) finds it too;
    // it is no code, and other kinds keep their key.
    const QString entryKey = TvnNodeKey::EntryKey(3, QStringLiteral("C0DE"));
    ASSERT_FALSE(entryKey.isEmpty());
    EXPECT_NE(entryKey, QStringLiteral("C0DE"));
    EXPECT_EQ(LookupShortcutTitle(nodes, 3, entryKey), QStringLiteral("Ticket"));
    // One character of the code differs, so the derived key must find nothing.
    EXPECT_EQ(LookupShortcutTitle(nodes, 3, TvnNodeKey::EntryKey(3, QStringLiteral("C0DF"))), QString());
    EXPECT_EQ(TvnNodeKey::EntryKey(2, QStringLiteral("Share")), QStringLiteral("Share"));
    nodes.RemoveAllNodes();
}

} // namespace
