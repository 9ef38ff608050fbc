// The search engine: patterns made from queries, the walk's order and reports,
// failures and aborts, the manager's queue, and walks far deeper than any
// recursion could go.
#include "SearchFakes.h"

#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnListedName.h"
#include "core/windows/TvnFileSearch.h"
#include "core/windows/TvnFileSearchManager.h"
#include "support/TestHelpers.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace searchtest;

namespace {

// A query as it is typed and the exact regular expression text it must turn into.
struct PatternCase {
    const char* query;
    const char* pattern;
};

TEST(SearchPatternTest, QueriesBecomeTheirPatterns)
{
    // A star becomes a lazy run, a question mark one character, and a caret makes the character
    // after it optional: "colo^ur" gives "colou?r". The caret comes after escaping, so "a^.b"
    // gives "a\.?b", where the question mark covers the whole escaped dot. A caret with nothing
    // behind it disappears. Parentheses pass through unescaped, which is why "^(=a)" ends up as
    // the group opening "(?=a)".
    const PatternCase cases[] = {
        {"report", "report"},
        {"*.txt", ".*?\\.txt"},
        {"a?c", "a.c"},
        {"colo^ur", "colou?r"},
        {"abc^", "abc"},
        {"^abc", "a?bc"},
        {"50%+tax", "50%\\+tax"},
        {"a\\b", "a\\\\b"},
        {"a^.b", "a\\.?b"},
        {"a^\\b", "a\\\\?b"},
        {"[x]{y}$|!", "\\[x\\]\\{y\\}\\$\\|\\!"},
        {"file(1)", "file(1)"},
        {"^(=a)", "(?=a)"},
    };
    for (const PatternCase& c : cases)
        EXPECT_EQ(CTvnFileSearch::BuildPattern(QString::fromUtf8(c.query)), QString::fromUtf8(c.pattern)) << c.query;
}

// A query, a file name and whether the search is expected to report that name.
struct MatchCase {
    const char* query;
    const char* name;
    bool match;
};

TEST(SearchPatternTest, NamesMatchAnywhereIgnoringCase)
{
    // The pattern is not anchored, so "*.txt" also finds "a.txt.bak", but "a?c" misses "ac"
    // because the dot needs one character. Unescaped parentheses form a group: "file(1)" finds
    // "file1" and not the name with real parentheses. "file(" is no valid expression and has to
    // come back as no match, and so does the lookahead made from "^(=a)", even on a name that has
    // an a. An empty query matches every name.
    const MatchCase cases[] = {
        {"*.txt", "Notes.TXT", true},
        {"*.txt", "a.txt.bak", true},
        {"*.txt", "old.txt", true},
        {"*.txt", "atxt", false},
        {"a?c", "abc", true},
        {"a?c", "xabcx", true},
        {"a?c", "ac", false},
        {"colo^ur", "color", true},
        {"colo^ur", "colour", true},
        {"abc^", "xabcx", true},
        {"file(1)", "file1", true},
        {"file(1)", "file(1)", false},
        {"file(", "file(", false},
        {"^(=a)", "a", false},
        {"50%+tax", "50%+tax.xls", true},
        {"report", "Quarterly REPORT 2026.docx", true},
        {"ÄRGER*", "das ärgernis.txt", true},
        {"日本", "日本語.txt", true},
        {"[1]", "x[1]y", true},
        {"[1]", "x1y", false},
        {"", "anything", true},
    };
    for (const MatchCase& c : cases) {
        // Query and name are both lowered here, the query before its pattern is built, so "*.txt"
        // meets "notes.txt" where the name was "Notes.TXT". Umlauts go through the same lowering.
        const QString query = QString::fromUtf8(c.query).toLower();
        EXPECT_EQ(CTvnFileSearch::RegexMatch(CTvnFileSearch::BuildPattern(query), QString::fromUtf8(c.name).toLower(),
                                             false),
                  c.match)
            << c.query << " ~ " << c.name;
    }
}

// Runs `search` on the calling thread with a recording callback.
QStringList runSearch(CTvnFileSearch& search, bool keepChecks = true)
{
    // Run returns only when the walk is over, so the lines read afterwards are complete and no
    // waiting is needed.
    auto callback = std::make_shared<RecordingSearchCallback>(keepChecks);
    search.SetManagerCallback(callback);
    search.Run();
    return callback->lines();
}

std::shared_ptr<TreeLister::Tree> sampleTree()
{
    // Four folders, so a full walk makes four listings, and three names match "*.txt": /a.txt,
    // /b/b.txt and /b/d/deep.txt. The manager tests count on both numbers. Keys carry the trailing
    // slash, because the lister looks folders up by that exact text.
    auto tree = std::make_shared<TreeLister::Tree>();
    (*tree)["/"] = {200, {{"b", true}, {"a.txt", false}, {"c", true}}};
    (*tree)["/b/"] = {200, {{"d", true}, {"b.txt", false}}};
    (*tree)["/b/d/"] = {200, {{"deep.txt", false}}};
    (*tree)["/c/"] = {200, {{"notes", false}}};
    // Each call builds a new tree, so a test can change a status without touching another test's
    // tree.
    return tree;
}

TEST(SearchWalkTest, AFoldersEntriesComeBeforeItsSubFolders)
{
    // The search is handed a plain pointer, so the node is declared first and is destroyed after
    // the search.
    auto nodeA = makeNode("A");
    CTvnFileSearch search({nodeA.get()}, {QStringLiteral("/")}, QStringLiteral("*.TXT"), false,
                          std::make_unique<TreeLister>(sampleTree()));
    EXPECT_EQ(search.Query(), QStringLiteral("*.txt"));
    // The root's three entries are checked in listing order before /b/ is opened. Then the walk
    // goes down: /b/d/ is finished before /c/ is begun. Folders are checked with a trailing slash,
    // and a match follows directly on the check of the same entry.
    EXPECT_EQ(runSearch(search), (QStringList{
                                     "node:A",
                                     "check:A:/b/", "check:A:/a.txt", "match:A:/a.txt", "check:A:/c/",
                                     "check:A:/b/d/", "check:A:/b/b.txt", "match:A:/b/b.txt",
                                     "check:A:/b/d/deep.txt", "match:A:/b/d/deep.txt",
                                     "check:A:/c/notes",
                                     "done:A",
                                 }));
}

TEST(SearchWalkTest, ListedEntriesNameOnlyChildrenOfTheListedFolderInEveryForm)
{
    // A shared folder's hrefs carry its node name; its root's own entry is "/team/".
    const CTvnNode shared(2, 1, QStringLiteral("https://h"), QStringLiteral("team"), QStringLiteral("l"),
                          QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("Team"), 0,
                          4, 48, 48, 0, 0, 0, 0);
    // An empty name means that the entry is not a child of the listed folder: either the folder's
    // own entry or, as with "/team/Other/x" under "/Sub/", a path from elsewhere.
    const struct {
        const char* folder;
        const char* href;
        const char* name;
    } cases[] = {
        {"/", "/team/", ""},            // the listed folder itself, not a child "team"
        {"/", "/team", ""},
        {"/", "/team/a.txt", "a.txt"},
        {"/", "/team/Sub/", "Sub"},
        {"/", "/b.txt", "b.txt"},       // a bare href
        {"/Sub/", "/team/Sub/", ""},
        {"/Sub/", "/Sub/", ""},
        {"/Sub/", "/team/Sub/x", "x"},
        {"/a b/", "/team/a%20b/", ""},  // encoded self
        {"/a b/", "/team/a%20b/c%20d", "c d"},
        {"/Sub/", "/team/Other/x", ""},
    };
    for (const auto& c : cases) {
        // The forms are the spellings under which the listed folder may appear in an href, with
        // and without the node's name in front. They depend on the folder alone, so one set serves
        // for every entry of a listing.
        const QStringList forms = TvnListedName::FolderForms(shared, QString::fromUtf8(c.folder));
        EXPECT_EQ(TvnListedName::ListedChildName(QString::fromUtf8(c.href), forms), QString::fromUtf8(c.name))
            << c.folder << " " << c.href;
    }
}

// An entry's own path on its node: the server API's hrefs lose the node's name in
// front; the online disk's are its paths already, even where they begin with a
// folder of the node's name.
TEST(SearchWalkTest, ListedHrefsReadAsTheNodesOwnPaths)
{
    // Both nodes are called "dev" and differ in nothing but the device type, so a different result
    // for the same href comes from that type.
    const auto node = [](int deviceType) {
        return std::make_shared<CTvnNode>(1, deviceType, QString(), QStringLiteral("dev"), QStringLiteral("l"),
                                          QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                          QStringLiteral("Dev"), 0, 4, 48, 48, 0, 0, 0, 0);
    };
    const auto serverApi = node(CTvnNode::TVN_DEVICE_TYPE_QMERE_DESKTOP);
    const auto disk = node(CTvnNode::TVN_DEVICE_TYPE_DISK);
    // The node's name is taken off only as a whole path segment: "/dev/Sync/" becomes "/Sync/",
    // while "/device/x" merely starts with the same letters and stays. The disk keeps
    // "/dev/Sync/", since there "dev" is a real folder.
    const struct {
        const CTvnNode* node;
        const char* href;
        const char* path;
    } cases[] = {
        {serverApi.get(), "/dev/", "/"},
        {serverApi.get(), "/dev", "/"},
        {serverApi.get(), "/dev/Sync/", "/Sync/"},
        {serverApi.get(), "/dev/Sync/a b.txt", "/Sync/a b.txt"},
        {serverApi.get(), "/device/x", "/device/x"}, // another name's, as it is
        {disk.get(), "/dev/Sync/", "/dev/Sync/"},
        {disk.get(), "/Sync/", "/Sync/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TvnListedName::NodePath(*c.node, QString::fromUtf8(c.href)), QString::fromUtf8(c.path)) << c.href;
}

TEST(SearchWalkTest, FailuresAndAbortsEndTheNodeWithTheirReport)
{
    auto tree = sampleTree();
    (*tree)["/b/d/"].status = 500; // the third level
    // The tree is empty, so even the lookup of "/" misses.
    auto offline = std::make_shared<TreeLister::Tree>(); // the start folder fails (404)
    auto nodeA = makeNode("A");
    auto nodeB = makeNode("B");
    {
        CTvnFileSearch search({nodeA.get()}, {QStringLiteral("/")}, QStringLiteral("*.txt"), false,
                              std::make_unique<TreeLister>(offline));
        // Checks are recorded here, and none appears: nothing was listed. An offline node gets no
        // "nomatch" line beside its "offline" line, but it still gets its "done".
        EXPECT_EQ(runSearch(search), (QStringList{"node:A", "offline:A", "done:A"}));
    }
    {
        // Matches already reported stay; the rest of the tree is not walked.
        CTvnFileSearch search({nodeA.get(), nodeB.get()}, {QStringLiteral("/"), QStringLiteral("/c")},
                              QStringLiteral("*.txt"), false, std::make_unique<TreeLister>(tree));
        // On A the walk reports /a.txt and /b/b.txt, then /b/d/ fails and /c/ is never opened. B
        // is searched all the same. Its start folder is given as "/c", while the tree knows only
        // "/c/"; "nomatch" instead of "offline" shows that the slash is added before listing.
        const QStringList lines = runSearch(search, false);
        EXPECT_EQ(lines, (QStringList{"node:A", "match:A:/a.txt", "match:A:/b/b.txt", "offline:A", "done:A",
                                      "node:B", "nomatch:B", "done:B"}));
    }
    {
        // An abort during the walk: no match so far gives no-match; no further node.
        CTvnFileSearch* running = nullptr;
        // The second listing is /b/, so the abort falls in the middle of A's walk. It is called
        // from inside the listing, on the thread that runs the search.
        int listings = 0;
        CTvnFileSearch search({nodeA.get(), nodeB.get()}, {QStringLiteral("/"), QStringLiteral("/")},
                              QStringLiteral("nothing"), false,
                              std::make_unique<TreeLister>(sampleTree(), [&] {
                                  if (++listings == 2)
                                      running->Abort();
                              }));
        // The lister's lambda needs the search, which does not exist until its constructor is
        // done. The pointer therefore has to be set here, before Run makes the first listing.
        running = &search;
        EXPECT_EQ(runSearch(search, false), (QStringList{"node:A", "nomatch:A", "done:A"}));
    }
}

TEST(SearchWalkTest, MismatchedNodesAndFoldersGiveAnEmptySearch)
{
    auto nodeA = makeNode("A");
    CTvnFileSearch search({nodeA.get()}, {}, QStringLiteral("*"), false, std::make_unique<TreeLister>(sampleTree()));
    // Nodes and start folders belong together in pairs. One node with no folder leaves the search
    // without nodes, and Run then reports nothing, not even a node line.
    EXPECT_EQ(search.NodeCount(), 0u);
    EXPECT_TRUE(runSearch(search).isEmpty());
}

TEST(SearchWalkTest, AHundredThousandLevelChainIsWalkedToItsBottom)
{
    // The path at level n has 2n + 1 characters, so the deepest has 200001. Checks are therefore
    // counted and not written down as lines.
    constexpr int depth = 100000;
    auto listed = std::make_shared<std::atomic<int>>(0);
    auto nodeA = makeNode("A");
    CTvnFileSearch search({nodeA.get()}, {QStringLiteral("/")}, QStringLiteral("zzz"), false,
                          std::make_unique<ChainLister>(depth, std::chrono::microseconds(0), listed));
    auto callback = std::make_shared<RecordingSearchCallback>(false);
    search.SetManagerCallback(callback);
    search.Run();
    // Levels 0 to 100000 are each listed once, which makes depth + 1 listings. The last one is
    // empty, so there is one check fewer than there are listings.
    EXPECT_EQ(listed->load(), depth + 1);
    EXPECT_EQ(callback->checks.load(), depth);
    EXPECT_EQ(callback->lines(), (QStringList{"node:A", "nomatch:A", "done:A"}));
}

// ---- the manager ----

class SearchManagerTest : public ::testing::Test {
protected:
    // The engine is stopped in the destructor's body, while the nodes and the callback it uses
    // still exist; members are destroyed only after that.
    ~SearchManagerTest() override { manager.StopFileSearchManager(std::chrono::seconds(5)); }

    std::unique_ptr<CTvnFileSearch> search(const char* title, std::function<void()> onList = {})
    {
        // The fixture owns the node because the search holds just its address. The vector may grow
        // with later searches, but it then moves the owning pointers and the nodes stay where they
        // are.
        nodes.push_back(makeNode(QString::fromLatin1(title)));
        return std::make_unique<CTvnFileSearch>(std::vector<const CTvnNode*>{nodes.back().get()},
                                                std::vector<QString>{QStringLiteral("/")}, QStringLiteral("*.txt"),
                                                false, std::make_unique<TreeLister>(sampleTree(), std::move(onList)));
    }

    std::vector<std::unique_ptr<CTvnNode>> nodes;
    std::shared_ptr<RecordingSearchCallback> callback = std::make_shared<RecordingSearchCallback>(false);
    // Declared last, so it is destroyed first, before the nodes its searches point to.
    CTvnFileSearchManager manager;
};

TEST_F(SearchManagerTest, TwoQueuedSearchesRunInOnePass)
{
    manager.SetManagerCallback(callback);
    // Both searches are registered before the start, so the engine finds two in its queue when it
    // begins.
    manager.RegisterFileSearch(search("A"));
    manager.RegisterFileSearch(search("B"));
    manager.StartFileSearchManager();
    ASSERT_TRUE(testsupport::eventually([&] { return callback->finished(); }, std::chrono::seconds(60)));
    const QStringList lines = callback->lines();
    EXPECT_EQ(lines.first(), QStringLiteral("start"));
    EXPECT_EQ(lines.last(), QStringLiteral("finish"));
    EXPECT_EQ(lines.count(QStringLiteral("start")), 1);
    // The searches run one after the other: A is done before B's node is begun.
    EXPECT_LT(lines.indexOf(QStringLiteral("done:A")), lines.indexOf(QStringLiteral("node:B")));
    // Three matches in the sample tree for each of the two searches.
    EXPECT_EQ(callback->matches.load(), 6);
}

TEST_F(SearchManagerTest, StopDropsTheQueuedSearchAndTheEngineWaitsForMore)
{
    manager.SetManagerCallback(callback);
    std::atomic<int> listings{0};
    // The stop comes out of A's second listing, on the engine's own thread. It has to return
    // without waiting for the walk, which cannot go on before this call is over.
    manager.RegisterFileSearch(search("A", [&] {
        if (++listings == 2)
            manager.StopFileSearch();
    }));
    manager.RegisterFileSearch(search("B"));
    manager.StartFileSearchManager();
    ASSERT_TRUE(testsupport::eventually([&] { return callback->finished(); }, std::chrono::seconds(60)));
    const QStringList lines = callback->lines();
    EXPECT_FALSE(lines.contains(QStringLiteral("node:B")));
    // The search that was running still closes its node, although it was cut short.
    EXPECT_TRUE(lines.contains(QStringLiteral("done:A")));

    // The engine still takes searches.
    manager.RegisterFileSearch(search("C"));
    // The first pass has already left a "finish" line, so finished() would be true at once. C's
    // own "done" line is what shows that the later search ran.
    ASSERT_TRUE(testsupport::eventually([&] { return callback->lines().contains(QStringLiteral("done:C")); },
                                        std::chrono::seconds(60)));
    EXPECT_TRUE(manager.IsRunning());
}

TEST_F(SearchManagerTest, StoppingMidChainEndsPromptly)
{
    manager.SetManagerCallback(callback);
    auto listed = std::make_shared<std::atomic<int>>(0);
    nodes.push_back(makeNode(QStringLiteral("deep")));
    manager.RegisterFileSearch(std::make_unique<CTvnFileSearch>(
        std::vector<const CTvnNode*>{nodes.back().get()}, std::vector<QString>{QStringLiteral("/")},
        QStringLiteral("*"), false, std::make_unique<ChainLister>(1000000, std::chrono::microseconds(200), listed)));
    manager.StartFileSearchManager();
    // More than 200 listings put the stop well inside the chain, neither before its start nor near
    // its end.
    ASSERT_TRUE(testsupport::eventually([&] { return listed->load() > 200; }, std::chrono::seconds(60)));
    QElapsedTimer timer;
    timer.start();
    manager.StopFileSearch();
    ASSERT_TRUE(testsupport::eventually([&] { return callback->finished(); }, std::chrono::seconds(5)));
    EXPECT_LT(timer.elapsed(), 10000); // the chain alone lasts 200 s
    EXPECT_TRUE(callback->lines().contains(QStringLiteral("done:deep")));

    // Terminating during a chain ends the engine as quickly.
    manager.RegisterFileSearch(std::make_unique<CTvnFileSearch>(
        std::vector<const CTvnNode*>{nodes.back().get()}, std::vector<QString>{QStringLiteral("/")},
        QStringLiteral("*"), false, std::make_unique<ChainLister>(1000000, std::chrono::microseconds(200), listed)));
    // The counter is shared with the first chain and goes on from there, so progress of the second
    // one is measured from its present value.
    const int before = listed->load();
    ASSERT_TRUE(testsupport::eventually([&] { return listed->load() > before + 100; }, std::chrono::seconds(60)));
    timer.restart();
    EXPECT_TRUE(manager.StopFileSearchManager(std::chrono::seconds(60)));
    EXPECT_LT(timer.elapsed(), 10000); // the chain alone lasts 200 s
    EXPECT_FALSE(manager.IsRunning());
}

TEST_F(SearchManagerTest, ACallbackSetToNullHearsNothingMore)
{
    manager.SetManagerCallback(callback);
    std::atomic<int> listings{0};
    manager.RegisterFileSearch(search("A", [&] {
        // The callback is taken away during the first listing, when "start" and "node:A" have been
        // reported and no entry has been checked.
        if (++listings == 1)
            manager.SetManagerCallback(nullptr);
    }));
    manager.StartFileSearchManager();
    // Four listings are the whole sample tree: the walk goes on to its end with nobody listening.
    ASSERT_TRUE(testsupport::eventually([&] { return listings.load() == 4; }, std::chrono::seconds(60)));
    // The engine is ended before the lines are compared, so no late report can slip in afterwards,
    // and before the local counter goes that the lister's lambda refers to.
    EXPECT_TRUE(manager.StopFileSearchManager(std::chrono::seconds(60)));
    EXPECT_EQ(callback->lines(), (QStringList{"start", "node:A"}));
}

} // namespace
