// The search window over the fake Disk web API: searches of several nodes, their
// tabs, information lines and status bar, stopping, offline nodes, and opening
// results; the result list's own rules.
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/FileSearchFormView.h"
#include "core/windows/FileSearchFrame.h"
#include "core/windows/FileSearchResultView.h"
#include "core/windows/LocalFileOpener.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/TvnFileSearch.h"
#include "platform/Clock.h"
#include "platform/StoppableThread.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/SessionLog.h"
#include "support/StubProgram.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace std::chrono_literals;

namespace {

using Found = std::set<std::pair<QString, QString>>; // node title, path

// Calls `seen` as each event of `type` is about to reach `target`.
class EventTap : public QObject {
public:
    EventTap(QObject* target, QEvent::Type type, std::function<void()> seen)
        : m_type(type), m_seen(std::move(seen))
    {
        // Qt shows an event to the filter before the target handles it. State read in the callback
        // is therefore the state before that event took effect.
        target->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            m_seen();
        // False lets the event travel on to the target; true would swallow it, and the window
        // would never get its results.
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

// The whole window against a local server: three accounts with known files, one node for each, and
// a frame that is already shown. Message boxes are answered by a hook and collected, so no test
// stops at a dialog.
class SearchWindowTest : public ::testing::Test {
protected:
    static constexpr const char* Password = "pw";

    SearchWindowTest()
    {
        // The tests compare displayed texts word for word, so the language must not depend on the
        // machine.
        CoreStrings::setLocale(QLocale(QLocale::English));
        host.setFileMonitorManager(testsupport::placeholderFileMonitor());
        host.setNodeList(&nodes);
        // The host is given its monitor and node list before its configuration is taken and handed
        // to the library.
        const CTvnShellCoreConf conf = host.conf();
        InitTorvaneShellCoreLib(&conf);
        CoreMessageBox::SetHook([this](const CoreMessageBox::Request& request) {
            boxes << request.text;
            return int(CoreMessageBox::AnswerOk);
        });
        // Accounts and nodes come before the frame, which reads the node list when it is made.
        // Nodes added later need ReloadNodeList.
        addAccount("Alpha", "a@example.com", {"/Docs/report.txt", "/Docs/notes.md", "/Photos/img1.jpg",
                                              "/Photos/img2.jpg", "/readme.txt", "/日本語/テスト.txt"});
        addAccount("Bravo", "b@example.com", {"/report.txt", "/Work/Report 2026.doc", "/empty/"});
        addAccount("Charlie", "c@example.com", {"/x/y/z/deep-report.txt", "/x/readme"});
        frame = std::make_unique<CFileSearchFrame>();
        frame->show();
    }
    ~SearchWindowTest() override
    {
        // The window goes first, while the nodes, the server and the host it works with are still
        // there.
        frame.reset();
        for (const auto& [title, node] : nodes.GetNodes())
            nodes.RemoveNode(title);
        server.stop();
        // The hook captured this fixture, so it must not stay installed beyond the fixture's life.
        CoreMessageBox::SetHook({});
        // A default configuration takes the place of the one made from this test's host, so the
        // library does not go on with a host that is about to go.
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
        CoreStrings::resetLocale();
    }

    // Creates the account, its files and the node that logs in to it. A path ending in a slash
    // makes an empty folder. It is a void function because ASSERT_TRUE returns from where it
    // stands, which a constructor does not allow.
    void addAccount(const char* title, const char* login, std::initializer_list<const char*> paths)
    {
        api.addAccount(QString::fromUtf8(login), QString::fromLatin1(Password));
        for (const char* path : paths) {
            const QString p = QString::fromUtf8(path);
            if (p.endsWith('/'))
                files.tree(QString::fromUtf8(login)).addFolder(p);
            else
                files.tree(QString::fromUtf8(login)).addFile(p, 1234);
        }
        ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(
            1, 9, QStringLiteral("https://disk"), QString(), QString::fromUtf8(login), QString::fromLatin1(Password),
            QStringLiteral("/"), QStringLiteral("/Sync/"), QString::fromUtf8(title), 0, 4, 48, 48, 0, 0, 0, 0)));
    }

    CFileSearchFormView* form() { return frame->FormView(); }

    // Starts a search of `query` on the chooser's entry `title` ("" all nodes) and
    // waits for its end.
    void search(const QString& query, const QString& title = {})
    {
        frame->SetSearchNode(title);
        frame->SetSearchQuery(query);
        // A failed assertion here leaves only this helper; the calling test runs on and fails at
        // its own expectations.
        ASSERT_TRUE(frame->StartSearch());
        // The wait has to keep this thread's events moving, as results reach the window through
        // queued calls to it.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return !frame->IsSerchInProgress(); }, 60s));
    }

    static Found results(const CFileSearchResultView* view)
    {
        // A set, so the comparison ignores the order of rows. Tests that care about order read the
        // rows or lines themselves.
        Found found;
        for (int row = 0; row < view->GetItemCount(); ++row) {
            const CFileSearchResultView::Record* record = view->RecordAt(row);
            // Rows without a record and status lines such as "Node is offline..." are skipped;
            // files and folders remain.
            if (record && record->kind <= CFileSearchResultView::KIND_FOLDER)
                found.emplace(record->nodeTitle, record->path);
        }
        return found;
    }
    // The first column of each row from top to bottom, with group headings and status lines
    // included.
    static QStringList lines(const CFileSearchResultView* view)
    {
        QStringList texts;
        for (int row = 0; row < view->GetItemCount(); ++row)
            texts << view->GetItemText(row, 0);
        return texts;
    }

    // The order of these members matters: the server presents the test authority's certificate,
    // the API sits on the server, the files sit on the API, and the variable below needs the
    // server's port. They are destroyed in reverse.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    // Sends the disk client to the local server for the length of the test.
    testsupport::ScopedEnvVar diskHost{"VELMORA_DISK_API_HOST",
                                       QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    TestHost host;
    CTvnNodeList nodes{false};
    QStringList boxes;
    std::unique_ptr<CFileSearchFrame> frame;
};

TEST_F(SearchWindowTest, ThreeNodesSearchedWithWildcardsFindExactlyTheirItems)
{
    EXPECT_TRUE(form()->IsPlaceholder());
    EXPECT_EQ(form()->Tabs()->tabText(0), QStringLiteral("Files found"));
    EXPECT_FALSE(form()->CloseTabButton()->isVisibleTo(form()));

    search(QStringLiteral("*.TXT"));
    // Three names in Alpha and one each in Bravo and Charlie, which gives the five files in three
    // nodes of the information line. The pattern ignores case, while the tab shows the query as it
    // was typed.
    EXPECT_EQ(results(form()->ResultView(0)),
              (Found{{"Alpha", "/Docs/report.txt"}, {"Alpha", "/readme.txt"}, {"Alpha", "/日本語/テスト.txt"},
                     {"Bravo", "/report.txt"}, {"Charlie", "/x/y/z/deep-report.txt"}}));
    // The first search took over the placeholder tab.
    EXPECT_EQ(form()->TabCount(), 1);
    EXPECT_FALSE(form()->IsPlaceholder());
    EXPECT_EQ(form()->Tabs()->tabText(0), QStringLiteral("*.TXT"));
    EXPECT_EQ(form()->InfoLines(), (QStringList{"Search Query: *.TXT", "Search Nodes: All nodes",
                                                "5 files found in 3 nodes (0 nodes offline)."}));
    EXPECT_EQ(frame->StatusBarMessage(0), QStringLiteral("Finished..."));
    EXPECT_TRUE(form()->CloseTabButton()->isVisibleTo(form()));
    EXPECT_FALSE(frame->IsActivityIndicatorVisible());
    // Each node's results stand in its own group.
    const QStringList texts = lines(form()->ResultView(0));
    // Alpha's heading, its file and then Bravo's heading: a node's rows are not mixed with the
    // next node's.
    EXPECT_LT(texts.indexOf("Alpha"), texts.indexOf("readme.txt"));
    EXPECT_LT(texts.indexOf("readme.txt"), texts.indexOf("Bravo"));

    // A second search opens a tab at the left; one node by its title.
    search(QStringLiteral("img?.jpg"), QStringLiteral("Alpha"));
    EXPECT_EQ(form()->TabCount(), 2);
    EXPECT_EQ(form()->Tabs()->currentIndex(), 0);
    EXPECT_EQ(results(form()->ResultView(0)), (Found{{"Alpha", "/Photos/img1.jpg"}, {"Alpha", "/Photos/img2.jpg"}}));
    EXPECT_EQ(form()->InfoLines().at(1), QStringLiteral("Search Nodes: Alpha"));
    // The new tab stands at index 0, so the first search has moved to index 1 and keeps its five
    // files.
    EXPECT_EQ(form()->ResultView(1)->FilesFound(), 5);

    // Case and spaces; folders match too. Nothing matching: the node's own line.
    search(QStringLiteral("report"));
    EXPECT_EQ(results(form()->ResultView(0)),
              (Found{{"Alpha", "/Docs/report.txt"}, {"Bravo", "/report.txt"}, {"Bravo", "/Work/Report 2026.doc"},
                     {"Charlie", "/x/y/z/deep-report.txt"}}));
    search(QStringLiteral("no such name"), QStringLiteral("Bravo"));
    EXPECT_EQ(lines(form()->ResultView(0)),
              (QStringList{"Bravo", "No files matching the search query found."}));
    EXPECT_EQ(form()->InfoLines().at(2), QStringLiteral("No files found (0 nodes offline)."));
    // Queries that cannot form a pattern match nothing.
    search(QStringLiteral("file("));
    EXPECT_TRUE(results(form()->ResultView(0)).empty());
    // An invalid expression is not an error of the search: each of the three nodes is walked and
    // reports that nothing matched.
    EXPECT_EQ(form()->ResultView(0)->NodesNoMatch(), 3);
}

TEST_F(SearchWindowTest, TabsFollowTheirRules)
{
    search(QStringLiteral("*.jpg"), QStringLiteral("Alpha"));
    search(QStringLiteral("*.doc"), QStringLiteral("Bravo"));
    // New tabs open at the left, so "*.doc" is at index 0 and "*.jpg" at index 1.
    ASSERT_EQ(form()->TabCount(), 2);
    // Closing the selected tab shows the one to its left (or the first).
    form()->Tabs()->setCurrentIndex(1);
    form()->OnBnClickedCloseTab();
    ASSERT_EQ(form()->TabCount(), 1);
    // Index 1 was closed, so the "*.doc" tab remains.
    EXPECT_EQ(form()->Tabs()->tabText(0), QStringLiteral("*.doc"));
    // The last tab becomes the empty placeholder again.
    QTest::mouseClick(form()->CloseTabButton(), Qt::LeftButton);
    EXPECT_TRUE(form()->IsPlaceholder());
    EXPECT_EQ(form()->Tabs()->tabText(0), QStringLiteral("Files found"));
    EXPECT_EQ(form()->ResultView(0)->GetItemCount(), 0);
    EXPECT_FALSE(form()->CloseTabButton()->isVisibleTo(form()));
    // The placeholder cannot be closed: the call leaves the count at one.
    form()->OnBnClickedCloseTab();
    EXPECT_EQ(form()->TabCount(), 1);

    // An empty query or an unknown node starts nothing and gives the box the focus.
    frame->SetSearchQuery(QString());
    EXPECT_FALSE(frame->StartSearch());
    frame->SetSearchNode(QStringLiteral("nobody"));
    // An unknown title falls back to the first entry of the chooser.
    EXPECT_EQ(form()->NodeChooser()->currentIndex(), 0);
    frame->SetSearchNode(QStringLiteral("Charlie"));
    EXPECT_EQ(form()->NodeChooser()->currentText(), QStringLiteral("Charlie"));
}

TEST_F(SearchWindowTest, StopEndsASearchPromptlyAndTheRunningTabStaysOpen)
{
    // The second listing of Bravo never answers.
    frame->SetSearchQuery(QStringLiteral("*"));
    frame->SetSearchNode(QString());
    int listings = 0;
    server.on("GET", testsupport::FakeDiskFiles::ListPath,
              [&](const testsupport::FakeRequest&) {
                  ++listings;
                  return testsupport::FakeResponse::stalled();
              },
              testsupport::FakeServer::Match::Exact, 1);
    std::vector<uint> posted;
    ASSERT_TRUE(frame->StartSearch());
    // A second start during a search is refused and does not disturb the one that runs.
    EXPECT_FALSE(frame->StartSearch());
    EXPECT_TRUE(frame->IsSerchInProgress());
    EXPECT_EQ(form()->SearchButton()->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(form()->QueryEdit()->isEnabled());
    EXPECT_TRUE(frame->IsActivityIndicatorVisible());
    EXPECT_EQ(frame->StatusBarMessage(0), QStringLiteral("Searching..."));
    // The running tab has no close button and cannot be closed.
    EXPECT_FALSE(form()->CloseTabButton()->isVisibleTo(form()));
    // The button is hidden, but its handler can still be called, so the handler itself has to
    // refuse.
    form()->OnBnClickedCloseTab();
    EXPECT_EQ(form()->TabCount(), 1);
    // The stop is to meet a listing that is under way, so the test waits until the request has
    // reached the server.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return listings == 1; }, 60s));

    // While a search runs, the search button is the stop button, so the same click ends it.
    QTest::mouseClick(form()->SearchButton(), Qt::LeftButton);
    // The stalled listing never ends by itself: only the stop ends the search.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !frame->IsSerchInProgress(); }, 5s));
    EXPECT_EQ(frame->StatusBarMessage(0), QStringLiteral("Stopped..."));
    // The tab says the search stopped, not that it is still searching.
    EXPECT_TRUE(form()->InfoLines().at(2).startsWith(QStringLiteral("Search stopped: ")))
        << form()->InfoLines().at(2).toStdString();
    // So does the line of the node stopped before anything was listed.
    const QStringList texts = lines(form()->ResultView(0));
    EXPECT_TRUE(texts.contains(QStringLiteral("Search stopped before any matching file was found."))) << texts.join('|').toStdString();
    // A stopped node must not claim that nothing matches, since its files were never looked
    // through. The two texts exclude each other.
    EXPECT_FALSE(texts.contains(QStringLiteral("No files matching the search query found.")));
    EXPECT_EQ(form()->SearchButton()->text(), QStringLiteral("Search"));
    EXPECT_TRUE(form()->QueryEdit()->isEnabled());
    // The frames heard of the start and the end.
    for (const RecordingHost::Message& message : host.messages())
        posted.push_back(message.message);
    // One start and one finish, in this order: neither the refused second start nor the stop adds
    // a message.
    EXPECT_EQ(posted, (std::vector<uint>{WM_TVN_FILESEARCH_START, WM_TVN_FILESEARCH_FINISH}));
}

// Folders are listed several at a time, each once; the results still come in the
// walk's order: a folder's own entries, then its sub-folders' in listing order.
TEST_F(SearchWindowTest, EachFolderIsListedOnceAndResultsKeepTheWalksOrder)
{
    // Requests from before the search would spoil the counts.
    server.clearRequests();
    search(QStringLiteral("*"), QStringLiteral("Alpha"));
    // Keyed by the request's query string, which differs from folder to folder, so a folder listed
    // twice shows up as a count of two.
    std::map<QByteArray, int> listed;
    for (const testsupport::FakeRequest& request : server.requests())
        if (request.path == testsupport::FakeDiskFiles::ListPath)
            ++listed[request.query];
    // Alpha has four folders: the root, /Docs/, /Photos/ and /日本語/.
    EXPECT_EQ(listed.size(), 4u);
    for (const auto& [query, count] : listed)
        EXPECT_EQ(count, 1) << query.toStdString();
    const CFileSearchResultView* view = form()->ResultView(0);
    QStringList folders;
    for (int row = 0; row < view->GetItemCount(); ++row)
        if (const CFileSearchResultView::Record* record = view->RecordAt(row); record && record->kind <= 1)
            folders << CFileSearchResultView::ContainingFolder(record->path);
    // The root holds three folders and readme.txt, hence four rows from "/". Two files each from
    // /Docs/ and /Photos/ and one from /日本語/ follow, nine rows in all. Listings may finish in
    // another order, but the rows may not.
    EXPECT_EQ(folders, (QStringList{"/", "/", "/", "/", "/Docs/", "/Docs/", "/Photos/", "/Photos/", "/日本語/"}));
}

// However many results wait, one delivery keeps the GUI thread no longer than its
// slice: the clock seam moves on a millisecond for every line the list receives,
// and no delivery (one queued call to the window) adds more lines than the slice
// has milliseconds.
TEST_F(SearchWindowTest, EachDeliveryOfResultsKeepsToItsTimeSlice)
{
    constexpr int Files = 800;
    // Built without addAccount, which takes a fixed list of paths and not a loop.
    api.addAccount(QStringLiteral("e@example.com"), QString::fromLatin1(Password));
    for (int i = 0; i < Files; ++i)
        files.tree(QStringLiteral("e@example.com")).addFile(QStringLiteral("/many/file %1.txt").arg(i), 10);
    ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(
        1, 9, QStringLiteral("https://disk"), QString(), QStringLiteral("e@example.com"),
        QString::fromLatin1(Password), QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("Echo"), 0, 4, 48,
        48, 0, 0, 0, 0)));
    // The frame read the node list before Echo was added, so the chooser has to load it again.
    form()->ReloadNodeList();
    // This clock stands still unless the test moves it, so the slice is measured in added lines
    // and not in the speed of the machine.
    platform::ManualClock clock;
    const platform::ScopedClock scoped(clock);

    // The view can be fetched before the search because the first search takes over the
    // placeholder's tab and does not open a new one.
    CFileSearchResultView* view = form()->ResultView(0);
    // Rows 3 to 5 inserted at once move the clock by 5 - 3 + 1 = 3 milliseconds, one for each
    // line.
    QObject::connect(view->Model(), &QAbstractItemModel::rowsInserted, view,
                     [&](const QModelIndex&, int first, int last) { clock.advance(std::chrono::milliseconds(last - first + 1)); });
    std::vector<int> deliveries;
    int counted = 0;
    // The tap runs before the queued call does its work. The growth it sees therefore belongs to
    // the call before, and the new count is the base for the next one.
    const EventTap calls(form(), QEvent::MetaCall, [&] {
        deliveries.push_back(view->GetItemCount() - counted);
        counted = view->GetItemCount();
    });
    search(QStringLiteral("file"), QStringLiteral("Echo"));
    // No tap follows the last delivery, so its lines are added by hand; otherwise the largest one
    // could be missed.
    deliveries.push_back(view->GetItemCount() - counted);

    // The folder "/many/" does not contain "file", so the 800 files are the matches.
    EXPECT_EQ(view->FilesFound(), Files);
    EXPECT_LE(*std::max_element(deliveries.begin(), deliveries.end()), CFileSearchFormView::DELIVERY_SLICE_MS);
}

TEST_F(SearchWindowTest, AFailingListingMakesItsNodeOfflineAndTheSearchGoesOn)
{
    // The account exists with the password "other", while the node below logs in with "wrong".
    api.addAccount(QStringLiteral("d@example.com"), QStringLiteral("other"));
    // Delta's password is wrong: its start folder cannot be listed.
    ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(),
                                                         QStringLiteral("d@example.com"), QStringLiteral("wrong"),
                                                         QStringLiteral("/"), QStringLiteral("/Sync/"),
                                                         QStringLiteral("Delta"), 0, 4, 48, 48, 0, 0, 0, 0)));
    frame->FormView()->ReloadNodeList();
    search(QStringLiteral("*.txt"));
    const CFileSearchResultView* view = form()->ResultView(0);
    const QStringList texts = lines(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Node is offline..."))) << texts.join('|').toStdString();
    EXPECT_EQ(view->NodesOffline(), 1);
    // The other three nodes still give their five files.
    EXPECT_EQ(view->FilesFound(), 5);
    // The line counts the nodes with matches, so it says three, although four were searched.
    EXPECT_EQ(form()->InfoLines().at(2), QStringLiteral("5 files found in 3 nodes (1 node offline)."));
}

// The search thread's own stop (as the process's end stops every thread) while a
// listing waits for a silent service: the listing ends at the stop and says so once
// at INFO; the search says nothing more (no line that its listing failed).
TEST_F(SearchWindowTest, AListingTheStopEndedIsNoFailure)
{
    // Collects what is logged from here on, so the checks below see this search's lines.
    const testsupport::ScopedSessionLog log(QStringLiteral("SearchStopLog"));
    // Only /Docs/ stalls, and the search below starts right there, so its first listing is the one
    // that hangs.
    files.scriptListing(QStringLiteral("/Docs/"), {testsupport::FakeResponse::stalled()});
    const std::shared_ptr<CTvnNode> node = nodes.LookupNode(QStringLiteral("Alpha"));
    ASSERT_TRUE(node);
    const auto listings = [this] {
        const std::vector<testsupport::FakeRequest> requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [](const testsupport::FakeRequest& r) {
            return r.path == testsupport::FakeDiskFiles::ListPath;
        });
    };
    // The count so far is the base: one more listing request means that this search is waiting for
    // its answer.
    const auto before = listings();
    platform::StoppableThread thread(QStringLiteral("search"));
    // The node is captured by value, so the thread shares its ownership while the search holds a
    // plain pointer. The stop token is not passed on: the listing has to notice the stop of the
    // thread it runs on.
    ASSERT_TRUE(thread.start([node](const platform::StopToken&) {
        // No lister is given, so the search uses its own one against the fake server.
        CTvnFileSearch search({node.get()}, {QStringLiteral("/Docs/")}, QStringLiteral("*.txt"), false);
        search.Run();
    }));
    ASSERT_TRUE(testsupport::eventually([&] { return listings() == before + 1; }, 60s));
    // The server never answers, so the thread can end in time only if the stop breaks off the
    // waiting request.
    EXPECT_TRUE(thread.stop(60s)) << "the search outlived its thread's stop";
    const QString text = log.text();
    EXPECT_FALSE(text.contains(QLatin1String("LVL:ERROR"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("LVL:WARNING"))) << text.toStdString();
    // Exactly one line tells of the stop. The checks around it make sure that it is not logged as
    // a warning, an error or a failed listing too.
    EXPECT_EQ(text.count(QLatin1String(" ended at the stop")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String(" failed"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("CTvnFileSearch::SearchRemoteDir()"))) << text.toStdString();
}

TEST_F(SearchWindowTest, DestroyingTheWindowMidSearchReturnsAtOnce)
{
    server.on("GET", testsupport::FakeDiskFiles::ListPath,
              [](const testsupport::FakeRequest&) { return testsupport::FakeResponse::stalled(); });
    frame->SetSearchQuery(QStringLiteral("*"));
    ASSERT_TRUE(frame->StartSearch());
    // The window is to be destroyed while a listing hangs, so a request must have arrived first.
    testsupport::pumpUntil([&] { return server.requestCount() > 0; }, 60s);
    QElapsedTimer timer;
    timer.start();
    // Runs the frame's destructor here, under the timer. The fixture's own reset later finds
    // nothing left to do.
    frame.reset();
    // Well below the stop's five seconds a thread left behind would cost.
    EXPECT_LT(timer.elapsed(), 3000);
}

// ---- the result list's own rules ----

class ResultViewTest : public SearchWindowTest {
protected:
    // An entry with fixed size and date texts, so that tests vary only the path and the kind.
    CFileSearchResultView::FoundEntry entry(const char* path, bool folder = false)
    {
        CFileSearchResultView::FoundEntry e;
        e.path = QString::fromUtf8(path);
        e.isFolder = folder;
        e.size = 10;
        e.sizeText = QStringLiteral("10 B");
        e.modifyText = QStringLiteral("2026/01/02 03:04:05");
        return e;
    }
    CFileSearchResultView view;
};

TEST_F(ResultViewTest, LinesAndCountersFollowTheSearch)
{
    // The groups come first, one for each node: they fix the order of the nodes, and a result is
    // filed under the group of its title.
    view.InitializeGroups({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")});
    EXPECT_EQ(view.GetSearchResultString(), QStringLiteral("Searching for files... (0 nodes offline)."));
    view.AddStartNode(QStringLiteral("Alpha"));
    view.AddFileFound(QStringLiteral("Alpha"), entry("/a/b/c.txt"));
    EXPECT_EQ(view.GetSearchResultString(), QStringLiteral("1 file found in 1 node (0 nodes offline)."));
    // A folder is shown by its last name, "b", and its size column stays empty although the entry
    // carries "10 B".
    view.AddFileFound(QStringLiteral("Alpha"), entry("/a/b/", true));
    // Alpha already has results and gets "Node went offline..."; Charlie below has none and gets
    // "Node is offline...".
    view.AddOfflineNode(QStringLiteral("Alpha"));
    view.AddFinishNode(QStringLiteral("Alpha"));
    view.AddStartNode(QStringLiteral("Bravo"));
    view.AddNoMatchNode(QStringLiteral("Bravo"));
    view.AddStartNode(QStringLiteral("Charlie"));
    view.AddOfflineNode(QStringLiteral("Charlie"));
    // No group has this title, so the result is dropped: it makes no line.
    view.AddFileFound(QStringLiteral("Nobody"), entry("/x"));
    EXPECT_EQ(lines(&view), (QStringList{"Alpha", "c.txt", "b", "Node went offline...", "Bravo",
                                         "No files matching the search query found.", "Charlie",
                                         "Node is offline..."}));
    EXPECT_EQ(view.GetItemText(1, CFileSearchResultView::COL_FOLDER), QStringLiteral("/a/b/"));
    EXPECT_EQ(view.GetItemText(2, CFileSearchResultView::COL_SIZE), QString());
    EXPECT_EQ(view.GetItemText(1, CFileSearchResultView::COL_SIZE), QStringLiteral("10 B"));
    EXPECT_FALSE(view.IsFinished());
    view.AddFinishNode(QStringLiteral("Charlie"));
    // Bravo was never reported finished. The finish of Charlie, the last group, is enough.
    EXPECT_TRUE(view.IsFinished());
    // Alpha and Charlie count; that Alpha had found something before makes no difference.
    EXPECT_EQ(view.NodesOffline(), 2);

    // A search where nothing was found: offline counted once the nodes are done.
    CFileSearchResultView empty;
    empty.InitializeGroups({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    for (const char* node : {"A", "B", "C"})
        empty.AddStartNode(QString::fromLatin1(node));
    empty.AddOfflineNode(QStringLiteral("A"));
    empty.AddNoMatchNode(QStringLiteral("B"));
    empty.AddNoMatchNode(QStringLiteral("C"));
    for (const char* node : {"A", "B", "C"})
        empty.AddFinishNode(QString::fromLatin1(node));
    // All three nodes are finished and nothing was found, so the text changes from "Searching for
    // files..." to "No files found".
    EXPECT_EQ(empty.GetSearchResultString(), QStringLiteral("No files found (1 node offline)."));

    // A stopped search says so, with or without results.
    EXPECT_EQ(CFileSearchResultView::ResultLine(0, 0, 1, false, true),
              QStringLiteral("Search stopped: no files found (1 node offline)."));
    EXPECT_EQ(CFileSearchResultView::ResultLine(4, 2, 0, false, true),
              QStringLiteral("Search stopped: 4 files found in 2 nodes (0 nodes offline)."));
}

// A count of one takes the noun's singular form, in every count of the line; the
// other languages put the same counts into their own sentences.
TEST_F(ResultViewTest, ResultLinesCountInTheRightForm)
{
    // With files found, the finished flag does not change the sentence. With none, it chooses
    // between "Searching for files..." and "No files found". Each count picks its own form, so {1,
    // 3, 2} gives "1 file", "3 nodes" and "2 nodes".
    const struct {
        int files, matched, offline;
        bool finished, stopped;
        const char* line;
    } cases[] = {
        {1, 1, 1, true, false, "1 file found in 1 node (1 node offline)."},
        {2, 1, 0, false, false, "2 files found in 1 node (0 nodes offline)."},
        {1, 3, 2, true, false, "1 file found in 3 nodes (2 nodes offline)."},
        {1, 2, 1, false, true, "Search stopped: 1 file found in 2 nodes (1 node offline)."},
        {0, 0, 1, false, false, "Searching for files... (1 node offline)."},
        {0, 0, 2, true, false, "No files found (2 nodes offline)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFileSearchResultView::ResultLine(c.files, c.matched, c.offline, c.finished, c.stopped),
                  QString::fromUtf8(c.line));
    // The text is put together at each call, so the new language applies at once. The fixture's
    // destructor resets it.
    CoreStrings::setLocale(QLocale(QLocale::Japanese));
    EXPECT_EQ(CFileSearchResultView::ResultLine(1, 2, 1, true, false),
              QStringLiteral("1 個のファイルが 2 個のノードで見つかりました (オフライン: 1 個のノード)。"));
    CoreStrings::setLocale(QLocale(QLocale::Chinese));
    EXPECT_EQ(CFileSearchResultView::ResultLine(3, 1, 0, true, false),
              QStringLiteral("找到 3 个文件，位于 1 个节点中 (0 个节点离线)。"));
}

// Results come in runs: a run lays the list out once (when it is next shown), not
// once per line; only a status line, which reads across the columns, spans them.
TEST_F(ResultViewTest, ARunOfResultsLaysTheListOutOnce)
{
    view.resize(600, 400);
    // The list has to be visible, because the layout is done when it is shown.
    view.show();
    view.InitializeGroups({QStringLiteral("Alpha"), QStringLiteral("Bravo")});
    view.AddStartNode(QStringLiteral("Alpha"));
    view.AddStartNode(QStringLiteral("Bravo"));
    // Layouts still due from the groups and start lines are worked off first, so they do not count
    // against the run.
    QCoreApplication::processEvents();
    const int before = view.ReportLayouts();
    // Even numbers go to Bravo and odd ones to Alpha, so the run keeps changing groups and does
    // not just append to one.
    for (int i = 0; i < 400; ++i) {
        CFileSearchResultView::FoundEntry found = entry("/");
        found.path = QStringLiteral("/f%1.txt").arg(i);
        view.AddFileFound(i % 2 ? QStringLiteral("Alpha") : QStringLiteral("Bravo"), found);
    }
    view.AddOfflineNode(QStringLiteral("Bravo"));
    // Before events are handled, 401 added lines may have caused one layout at most; handling them
    // may add one more.
    EXPECT_LE(view.ReportLayouts() - before, 1);
    QCoreApplication::processEvents();
    EXPECT_LE(view.ReportLayouts() - before, 2);

    for (int row = 0; row < view.GetItemCount(); ++row) {
        const CFileSearchResultView::Record* record = view.RecordAt(row);
        // Headings and status lines are expected to span the columns. Results must not, or their
        // folder, size and date would be hidden.
        const bool spans = view.IsGroupHeading(row) || (record && record->kind >= CFileSearchResultView::KIND_OFFLINE);
        EXPECT_EQ(view.ReportView()->isFirstColumnSpanned(row, QModelIndex()), spans) << row;
    }
}

TEST_F(ResultViewTest, AfterASortTheFirstResultReplacesItsOwnNodesSearchingLine)
{
    view.InitializeGroups({QStringLiteral("Alpha"), QStringLiteral("Bravo")});
    view.AddStartNode(QStringLiteral("Alpha"));
    view.AddFileFound(QStringLiteral("Alpha"), entry("/zz.txt"));
    view.AddStartNode(QStringLiteral("Bravo"));
    // Sorting twice by the same column turns the order round. Rows may have moved, so Bravo's
    // first result has to find its node's searching line where it stands now.
    view.ItemSort(CFileSearchResultView::COL_NAME);
    view.ItemSort(CFileSearchResultView::COL_NAME);
    view.AddFileFound(QStringLiteral("Bravo"), entry("/aa.txt"));
    // "aa.txt" would come before "zz.txt" in one common list: sorting stays within a node's group.
    // Bravo's searching line is gone.
    EXPECT_EQ(lines(&view), (QStringList{"Alpha", "zz.txt", "Bravo", "aa.txt"}));
    // Size sorts by value, both ways.
    view.AddFileFound(QStringLiteral("Bravo"), entry("/big.bin"));
    // Rows are Alpha 0, zz.txt 1, Bravo 2, aa.txt 3 and big.bin 4. Both entries were added with
    // the size 10, so the text set here is what makes big.bin the larger one.
    view.SetItemText(4, CFileSearchResultView::COL_SIZE, QStringLiteral("2.00 GB"));
    EXPECT_TRUE(view.ItemSort(CFileSearchResultView::COL_SIZE));
    EXPECT_EQ(lines(&view).mid(2), (QStringList{"Bravo", "aa.txt", "big.bin"}));
    EXPECT_TRUE(view.ItemSort(CFileSearchResultView::COL_SIZE));
    EXPECT_EQ(lines(&view).mid(2), (QStringList{"Bravo", "big.bin", "aa.txt"}));
    // A column that the list does not have is refused.
    EXPECT_FALSE(view.ItemSort(7));
}

TEST_F(ResultViewTest, ContainingFoldersOpenInExplorerWindows)
{
    using R = CFileSearchResultView::Record;
    // The first field is 0 for a file and 1 for a folder; the flag asks for the containing folder.
    // A folder "/a/b" gives "/a/" with the flag and itself, with a slash added, without it. A file
    // in the root gives "/".
    EXPECT_EQ(CFileSearchResultView::FolderToOpen(R{0, 0, {}, "/a/b/c.txt", "n"}, true), QStringLiteral("/a/b/"));
    EXPECT_EQ(CFileSearchResultView::FolderToOpen(R{1, 0, {}, "/a/b", "n"}, true), QStringLiteral("/a/"));
    EXPECT_EQ(CFileSearchResultView::FolderToOpen(R{1, 0, {}, "/a/b", "n"}, false), QStringLiteral("/a/b/"));
    EXPECT_EQ(CFileSearchResultView::FolderToOpen(R{0, 0, {}, "/c.txt", "n"}, true), QStringLiteral("/"));

    view.InitializeGroups({QStringLiteral("Alpha")});
    view.AddFileFound(QStringLiteral("Alpha"), entry("/Docs/", true));
    view.AddFileFound(QStringLiteral("Alpha"), entry("/Docs/a.txt"));
    // Row 0 is the heading. Row 1 opens the folder itself, row 2 the folder that holds the file,
    // so both lead to "/Docs/".
    view.OpenItem(1, false);
    view.OpenItem(2, true);
    view.OpenItem(0, false); // the group heading
    const auto folders = host.openedFolders();
    // Two opened folders for three calls: the heading opened nothing.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].remoteFolderPath, QStringLiteral("/Docs/"));
    EXPECT_EQ(folders[1].remoteFolderPath, QStringLiteral("/Docs/"));
    EXPECT_EQ(folders[1].nodeTitle, QStringLiteral("Alpha"));
}

TEST_F(ResultViewTest, SyncCopiesOpenOnlyInsideTheSyncFolder)
{
    CTvnSyncManager sync;
    host.setSyncManager(&sync);
    view.SetFrame(frame.get());
    view.InitializeGroups({QStringLiteral("Alpha"), QStringLiteral("Gone")});
    view.AddFileFound(QStringLiteral("Alpha"), entry("/Sync/missing.txt"));
    // The path begins with the sync folder but climbs out of it by its dots. It must get the same
    // answer as a missing copy, and no file outside may be opened.
    view.AddFileFound(QStringLiteral("Alpha"), entry("/Sync/../../escape.txt"));
    view.AddFileFound(QStringLiteral("Gone"), entry("/a.txt"));
    // Base for the check that these attempts send no request to the server.
    const int before = server.requestCount();
    view.OpenItem(1, false);
    view.OpenItem(2, false);
    EXPECT_EQ(boxes, (QStringList{"Local file or folder does not exist.", "Local file or folder does not exist."}));
    // Row 3 is the heading of Gone and row 4 its file. Gone has a group in the list but no node in
    // the node list.
    view.OpenItem(4, false);
    EXPECT_EQ(boxes.last(), QStringLiteral("Specified node was not found!"));
    // A download begun in the background would need a moment to reach the server, so the count is
    // read after a short wait.
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), before); // nothing downloaded
    // The manager is a local of this test, so the host has to let go of it before it is destroyed.
    host.setSyncManager(nullptr);
}

TEST_F(ResultViewTest, ASyncCopyNoProgramTakesIsToldOverTheSearchWindow)
{
    CTvnSyncManager sync;
    host.setSyncManager(&sync);
    view.SetFrame(frame.get());
    const QString root = sync.GetLocalSyncRoot(nodes.LookupNode(QStringLiteral("Alpha")).get(), true);
    ASSERT_FALSE(root.isEmpty());
    // The root already ends with a separator, so the name is simply appended.
    const QString copy = root + QStringLiteral("notes.txt");
    ASSERT_TRUE(testsupport::writeFile(copy, "notes"));
    view.InitializeGroups({QStringLiteral("Alpha")});
    view.AddFileFound(QStringLiteral("Alpha"), entry("/Sync/notes.txt"));
    {
        // Stand in for the desktop's own programs within this block, so no real application is
        // started.
        testsupport::StubProgram types(QStringLiteral("xdg-mime"), 1);
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 4);
        view.OpenItem(1, false);
        // The message comes after OpenItem has returned, so the test waits for it with the stubs
        // still in place.
        EXPECT_TRUE(testsupport::pumpUntil([&] { return !boxes.isEmpty(); }, 60s));
        // The program was given the local copy's full path as its one argument.
        EXPECT_EQ(opener.arguments(), QStringList{copy});
    }
    EXPECT_EQ(boxes, QStringList{LocalFileOpener::NoProgramText(copy)});
    host.setSyncManager(nullptr);
    // The sync folder was made on the real disk, so the test takes it away again.
    QDir(root).removeRecursively();
}

} // namespace
