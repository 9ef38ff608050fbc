// The folder view's listing: cached listing at once, then the fresh reply with
// selection kept; failures with their text and retry; the re-login; view modes.
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/actions/TvnComnActionNodeToNode.h"
#include "core/actions/TvnComnActionTransfer.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "core/res/CoreStrings.h"
#include "support/FakeShellViewHost.h"
#include "support/ReLoginResponder.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TestHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTimer>
#include <QScopeGuard>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using testsupport::FakeShellViewHost;
using testsupport::answerReLogin;
using testsupport::pumpUntil;
using testsupport::ScriptedHttpTransport;
using ErrorStep = FolderListing::ErrorStep;

namespace {

// Drives the folder view and its helper functions with answers scripted in memory, so no network
// is used. A test sets the reply in ListingServer, calls Navigate and then runs the event loop
// until the view stops navigating, because the request is answered on another thread and its
// result comes back as an event. The replies are JSON texts built here. The fake host stands for
// the frame: it records the status texts, messages and refreshes the view asks for, which the
// tests compare. The tests of FolderListing and the login dialog need no view.
QByteArray diskListing(const QStringList& files, const QStringList& folders)
{
    QByteArray items;
    auto add = [&items](const QString& name, const char* type, int size) {
        if (!items.isEmpty())
            items += ',';
        // The name goes into the JSON text as it is, so test names must not contain quotes or
        // backslashes. The size is a quoted string and not a number.
        items += R"({"name":")" + name.toUtf8() + R"(","prop":{"actualsize":")" + QByteArray::number(size) +
                 R"(","contenttype":")" + type + R"(","datetime":"2026/12/14 13:03:00"},"ticketcount":0})";
    };
    // Folders come first and are told apart by their content type alone. Files all get 1200 bytes,
    // the size that the remote tree test expects back.
    for (const QString& f : folders)
        add(f, "httpd/unix-directory", 0);
    for (const QString& f : files)
        add(f, "text/plain", 1200);
    return R"({"response":{"items":[)" + items + "]}}";
}

// Serves the Disk listing the test sets (any thread may ask).
class ListingServer {
public:
    // Status and body change together under the lock, so a request on another thread cannot get
    // the new status with the old body.
    void set(int status, QByteArray body)
    {
        std::lock_guard lock(m_mutex);
        m_status = status;
        m_body = std::move(body);
    }
    // Listings get no answer until release(): a server that accepts and never answers.
    void stall()
    {
        std::lock_guard lock(m_mutex);
        m_stalled = true;
    }
    // Listings fail as a request that met `local` on this computer (12175: its trust anchors).
    void failLocally(platform::LocalFailure local)
    {
        std::lock_guard lock(m_mutex);
        m_local = std::move(local);
    }
    void release()
    {
        {
            // The flag changes under the lock, which the inner block gives up before notify_all,
            // so a woken request can take the mutex at once. Calling this with nothing stalled
            // does no harm, and TearDown relies on that.
            std::lock_guard lock(m_mutex);
            m_stalled = false;
        }
        m_released.notify_all();
    }
    // Requests other than listings get a plain success, so they do not disturb what a test counts.
    // For a listing, a local failure set by failLocally comes before the stall and the status, and
    // it stays in force until another one replaces it.
    platform::HttpExchangeResult answer(const platform::HttpExchange& exchange)
    {
        std::unique_lock lock(m_mutex);
        platform::HttpExchangeResult result;
        if (exchange.url.contains(QLatin1String("/getList/")) && m_local) {
            ++m_listings;
            result.error = 12175;
            result.localFailure = m_local;
        } else if (exchange.url.contains(QLatin1String("/getList/"))) {
            // Counted before the wait, so a test can see that a stalled request has arrived.
            ++m_listings;
            // The wait gives up the mutex, so set(), release() and listings() still work during a
            // stall. Status and body are read after it: a set() made in the meantime decides what
            // the late answer says.
            m_released.wait(lock, [this] { return !m_stalled; });
            result.status = m_status;
            result.body = m_body;
        } else {
            result.status = 200;
            result.body = R"({"status":{"statusCode":200,"message":"OK"},"resultCode":200})";
        }
        return result;
    }
    int listings()
    {
        std::lock_guard lock(m_mutex);
        return m_listings;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_stalled = false;
    int m_status = 200;
    QByteArray m_body;
    // Tested as a condition in answer(); the default-constructed value means no failure.
    platform::LocalFailure m_local;
    int m_listings = 0;
};

// Gives the first column's texts from the top row down, so comparing the list checks both the
// content and the sort order.
QStringList labels(const CTvnShellView& view)
{
    QStringList out;
    for (int row = 0; row < view.GetItemCount(); ++row)
        out << view.GetItemText(row, 0);
    return out;
}

// Gives each test a new view on a node whose requests go to ListingServer through the scoped
// transport. The window is shown because some tests check visibility and geometry. The view is not
// listed yet: a test sets the server's answer first and then navigates.
class FolderViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        transport->setHandler([this](const platform::HttpExchange& e) { return server.answer(e); });
        // The counter is static and goes on from test to test, so each node gets its own title:
        // "Folder view disk 1", then "Folder view disk 2".
        static int serial = 0;
        const QString title = QStringLiteral("Folder view disk %1").arg(++serial);
        node = nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://h"), QString(),
                                                        QStringLiteral("ann@example.com"), QStringLiteral("secret1"),
                                                        QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48,
                                                        48, 0, 0, 0, 0));
        ASSERT_TRUE(node);
        host.currentNode = node;
        view = std::make_unique<CTvnShellViewFolder>(&host);
        view->resize(640, 400);
        view->show();
        // A refresh that the view asks of its frame becomes a new navigation to the same path.
        // Without this handler the host only counts refreshes, which the missing-folder test makes
        // use of.
        host.onRefresh = [this] { view->Navigate(view->GetCurrentPath()); };
    }
    void TearDown() override
    {
        // Comes before the view goes: a request still stalled would otherwise stay blocked in
        // answer().
        server.release();
        view.reset();
        CoreStrings::resetLocale();
    }
    // Runs the event loop until the listing has ended, well or badly, so a true result says
    // nothing about success. False means that it did not end in the time pumpUntil allows.
    bool listed() { return pumpUntil([this] { return !view->IsNavigating(); }); }

    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    platform::ScopedHttpTransport scope{transport};
    ListingServer server;
    CTvnNodeList nodes;
    std::shared_ptr<CTvnNode> node;
    FakeShellViewHost host{&nodes};
    // Declared last and so destroyed first, before the host it points to; TearDown resets it
    // earlier still.
    std::unique_ptr<CTvnShellViewFolder> view;
};

} // namespace

TEST(FolderListing, OnlyDirectChildrenOfTheListedFolderBecomeRows)
{
    // A name comes back only when the href is the folder plus one segment, with or without a slash
    // at the end. The folder itself, deeper paths, other folders, dot names and names with a line
    // break give an empty string. This function does not decode, so "a%20b.txt" stays as it is.
    const struct {
        const char* href;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/docs/a b.txt", "/docs/", "a b.txt"},
        {"/docs/sub/", "/docs/", "sub"},
        {"/docs/", "/docs/", ""},
        {"/docs/a/b.txt", "/docs/", ""},
        {"/other/a.txt", "/docs/", ""},
        {"/docs/..", "/docs/", ""},
        {"/docs/.", "/docs/", ""},
        {"/docs/x\ny", "/docs/", ""},
        {"/my pc/MyStorage/", "/my pc/", "MyStorage"},
        {"/docs/a%20b.txt", "/docs/", "a%20b.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderListing::RemoteChildName(QString::fromUtf8(c.href), QString::fromUtf8(c.folder)),
                  QString::fromUtf8(c.name))
            << c.href;
    // Encoded hrefs of a folder with a blank decode to their one-segment name, never to a path.
    EXPECT_EQ(FolderListing::ListedChildName(QStringLiteral("/a%20b/c%20d.txt"), QStringLiteral("/a b/")),
              QStringLiteral("c d.txt"));
    // The name is judged after decoding: "%2F" turns into a slash and "%2E%2E" on the next line
    // into "..", and both are refused though the encoded forms look like one segment.
    EXPECT_TRUE(FolderListing::ListedChildName(QStringLiteral("/a%20b/c%2Fd"), QStringLiteral("/a b/")).isEmpty());
    EXPECT_TRUE(FolderListing::ListedChildName(QStringLiteral("/a%20b/%2E%2E"), QStringLiteral("/a b/")).isEmpty());
    EXPECT_TRUE(FolderListing::IsListedFolder(QStringLiteral("/a%20b/"), QStringLiteral("/a b/")));

    // A named device's hrefs may carry its name or give the bare path.
    const CTvnNode device(1, 6, QStringLiteral("http://h"), QStringLiteral("my pc"), QStringLiteral("l"),
                          QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("forms"), 0,
                          4, 48, 48, 0, 0, 0, 0);
    // The form with the device's name comes first and the bare path second. A child is accepted
    // under either form, but not under another first segment such as "/other".
    const QStringList forms = FolderListing::FolderForms(device, QStringLiteral("/a/"));
    EXPECT_EQ(forms, (QStringList{QStringLiteral("/my pc/a/"), QStringLiteral("/a/")}));
    EXPECT_EQ(FolderListing::ListedChildName(QStringLiteral("/my pc/a/x.txt"), forms), QStringLiteral("x.txt"));
    EXPECT_EQ(FolderListing::ListedChildName(QStringLiteral("/a/y/"), forms), QStringLiteral("y"));
    // The listed folder is recognised without its closing slash too.
    EXPECT_TRUE(FolderListing::IsListedFolder(QStringLiteral("/my pc/a"), forms));
    EXPECT_TRUE(FolderListing::ListedChildName(QStringLiteral("/other/a/x.txt"), forms).isEmpty());
}

TEST(FolderListing, ErrorsLeadToTheirSteps)
{
    // The same status can lead to different steps: 404 below the root goes to the parent, but the
    // root has none, so there it leads to the node list. The statuses that end in Fail leave the
    // next move to the person.
    const struct {
        int status;
        bool atRoot;
        ErrorStep step;
    } cases[] = {
        {403, true, ErrorStep::NodeList}, {404, true, ErrorStep::NodeList}, {404, false, ErrorStep::Parent},
        {401, false, ErrorStep::ReLogin},
        // A time-out is shown with its Retry; nothing sends it again by itself.
        {408, false, ErrorStep::Fail},    {408, true, ErrorStep::Fail},     {500, false, ErrorStep::Fail},
        {12029, false, ErrorStep::Fail},  {CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE, true, ErrorStep::Fail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderListing::DecideError(c.status, c.atRoot), c.step) << c.status;
    // The result keeps its closing slash, so it can be used as a folder path again.
    EXPECT_EQ(FolderListing::ParentPath(QStringLiteral("/a/b/")), QStringLiteral("/a/"));
    EXPECT_EQ(FolderListing::ParentPath(QStringLiteral("/a/")), QStringLiteral("/"));
}

TEST(FolderListing, StoredStylesSelectSortAndMode)
{
    // The value 0xffff selects nothing and gives an empty optional, for the sort and for the mode.
    // Other values give a pair whose second number is 1 or -1, such as 6 for (3, -1).
    EXPECT_FALSE(FolderListing::SortFromStyle(0xffff));
    EXPECT_EQ(*FolderListing::SortFromStyle(3), std::make_pair(1, 1));
    EXPECT_EQ(*FolderListing::SortFromStyle(6), std::make_pair(3, -1));
    EXPECT_EQ(*FolderListing::SortFromStyle(42), std::make_pair(0, -1));
    EXPECT_FALSE(FolderListing::ModeFromViewStyle(0xffff));
    EXPECT_EQ(*FolderListing::ModeFromViewStyle(4), CTvnShellView::MODE_LARGE_ICONS);
    EXPECT_EQ(*FolderListing::ModeFromViewStyle(3), CTvnShellView::MODE_DETAILS);
    EXPECT_EQ(*FolderListing::ModeFromViewStyle(9), CTvnShellView::MODE_ICONS);
}

TEST_F(FolderViewTest, TheCachedListingShowsAtOnceThenTheFreshOneWithTheSelectionKept)
{
    server.set(200, diskListing({QStringLiteral("a.txt"), QStringLiteral("keep.txt")}, {QStringLiteral("Photos")}));
    // The 200 only says that the navigation was started; the server's own status arrives later
    // through the event loop.
    ASSERT_EQ(view->Navigate(QStringLiteral("/")), 200);
    // Never listed: only the trash item until the reply.
    EXPECT_EQ(labels(*view), QStringList{QStringLiteral("Trash")});
    ASSERT_TRUE(listed());
    // Folders and the trash item stand before the files, so a.txt is row 2 and keep.txt row 3.
    EXPECT_EQ(labels(*view), (QStringList{QStringLiteral("Photos"), QStringLiteral("Trash"), QStringLiteral("a.txt"),
                                          QStringLiteral("keep.txt")}));
    EXPECT_EQ(view->GetItemText(2, CTvnShellViewFolder::COL_SIZE).isEmpty(), false);
    EXPECT_FALSE(view->GetItemText(0, CTvnShellViewFolder::COL_TYPE).isEmpty());
    // With nothing selected the status text counts the rows, the trash item included: 1 folder,
    // the trash and 2 files.
    EXPECT_EQ(host.status[0], QStringLiteral("4 objects"));
    EXPECT_FALSE(host.reloadUnlisted);

    server.set(200, diskListing({QStringLiteral("b.txt"), QStringLiteral("keep.txt")}, {QStringLiteral("Photos")}));
    ASSERT_EQ(view->Navigate(QStringLiteral("/")), 200);
    // From the listing cache, before any reply.
    EXPECT_TRUE(view->IsNavigating());
    // No events have run since Navigate, so these rows cannot come from the new reply, which has
    // b.txt in place of a.txt.
    EXPECT_EQ(labels(*view), (QStringList{QStringLiteral("Photos"), QStringLiteral("Trash"), QStringLiteral("a.txt"),
                                          QStringLiteral("keep.txt")}));
    // Both rows are selected in the cached listing, before the fresh one replaces it.
    view->SelectRow(view->FindExactLabel(QStringLiteral("keep.txt")), true);
    view->SelectRow(view->FindExactLabel(QStringLiteral("a.txt")), true);
    ASSERT_TRUE(listed());
    // The new listing has b.txt at row 2, where the selected a.txt stood. Restoring the selection
    // by row number would select b.txt; the check below expects row 3 alone, so it must go by
    // name.
    EXPECT_EQ(labels(*view), (QStringList{QStringLiteral("Photos"), QStringLiteral("Trash"), QStringLiteral("b.txt"),
                                          QStringLiteral("keep.txt")}));
    // keep.txt is selected again; a.txt is gone.
    EXPECT_EQ(view->SelectedRows(), QList<int>{3});
    // With one row selected the status text describes that item and no longer counts the rows.
    EXPECT_TRUE(host.status[0].startsWith(QLatin1String("Type:")));
    // One start and one stop for each of the two navigations, so the indicator does not go on
    // turning.
    EXPECT_EQ(host.indicatorStarts, 2);
    EXPECT_EQ(host.indicatorStops, 2);
}

// Long type names are read whole in the details view, however the folder was
// listed; a column wide enough keeps its width.
TEST_F(FolderViewTest, TypeNamesShowWholeInTheDetailsView)
{
    server.set(200, diskListing({QStringLiteral("budget.xlsx"), QStringLiteral("slides.pptx"),
                                 QStringLiteral("notes.md"), QStringLiteral("a.txt")},
                                {QStringLiteral("Photos")}));
    // Taken before the first listing, to show later that the column did have to grow.
    const int given = view->GetColumnWidth(CTvnShellViewFolder::COL_TYPE);
    ASSERT_EQ(view->Navigate(QStringLiteral("/")), 200);
    ASSERT_TRUE(listed());
    // The mode is switched after the listing has come, so the fitting must work for rows that are
    // already there.
    view->SetViewMode(CTvnShellView::MODE_DETAILS);
    const QFontMetrics metrics(view->ReportView()->font());
    int widest = 0;
    for (int row = 0; row < view->GetItemCount(); ++row) {
        const QString type = view->GetItemText(row, CTvnShellViewFolder::COL_TYPE);
        widest = std::max(widest, metrics.horizontalAdvance(type));
        // The width must be greater than the text, not equal to it, since a cell needs some room
        // around its text.
        EXPECT_GT(view->GetColumnWidth(CTvnShellViewFolder::COL_TYPE), metrics.horizontalAdvance(type))
            << type.toStdString();
    }
    // If the first width were enough for every type name, the loop above would prove nothing, so
    // this stops the test.
    ASSERT_GT(widest, given) << "the sample needs a type name wider than the column's first width";

    // A listing of short names leaves the column as it is.
    const int fitted = view->GetColumnWidth(CTvnShellViewFolder::COL_TYPE);
    server.set(200, diskListing({QStringLiteral("a.txt")}, {}));
    ASSERT_EQ(view->Navigate(QStringLiteral("/")), 200);
    ASSERT_TRUE(listed());
    // The column does not shrink for shorter names: the width fitted to the longer ones stays.
    EXPECT_EQ(view->GetColumnWidth(CTvnShellViewFolder::COL_TYPE), fitted);
}

TEST_F(FolderViewTest, ALaterNavigationWinsOverAnEarlierOne)
{
    server.set(200, diskListing({QStringLiteral("x.txt")}, {}));
    view->Navigate(QStringLiteral("/"));
    // Started with no events run in between, so the first listing is still open. Both requests get
    // the same body, so it is the path and the absence of the trash item that show which
    // navigation won.
    view->Navigate(QStringLiteral("/Photos/"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(view->GetCurrentPath(), QStringLiteral("/Photos/"));
    EXPECT_EQ(labels(*view), QStringList{QStringLiteral("x.txt")}); // no trash item below the root
}

TEST_F(FolderViewTest, AFailedListingShowsItsErrorAndRetries)
{
    server.set(500, "{}");
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    EXPECT_TRUE(view->IsErrorShown());
    EXPECT_TRUE(view->GetErrorText().contains(QLatin1String("status 500"))) << view->GetErrorText().toStdString();
    // The flag tells the frame that the view has no current listing. It is set by a failure and
    // cleared by the next listing that succeeds.
    EXPECT_TRUE(host.reloadUnlisted);
    EXPECT_EQ(host.refreshes, 0);

    server.set(200, diskListing({QStringLiteral("back.txt")}, {}));
    // The click goes through the host's refresh handler, which navigates at once. That is why the
    // error is already gone on the next lines, before any reply.
    view->RetryButton()->click();
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_FALSE(view->IsErrorShown());
    ASSERT_TRUE(listed());
    EXPECT_EQ(labels(*view), (QStringList{QStringLiteral("Trash"), QStringLiteral("back.txt")}));
    EXPECT_FALSE(host.reloadUnlisted);
}

TEST_F(FolderViewTest, AListingThatNeverAnswersEndsOnEscapeAndOffersRetry)
{
    server.stall();
    view->Navigate(QStringLiteral("/"));
    // Waits until the request has reached the server, so that Escape meets a listing really under
    // way and not one still to be sent.
    ASSERT_TRUE(pumpUntil([this] { return server.listings() == 1; }));
    EXPECT_TRUE(view->IsNavigating());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The event is sent straight to the widget that shows the rows and is handled before sendEvent
    // returns, so the next line needs no waiting. The server is still stalled then: the view gives
    // up without an answer.
    QCoreApplication::sendEvent(view->CurrentView(), &escape);
    EXPECT_FALSE(view->IsNavigating());
    EXPECT_EQ(host.indicatorStops, host.indicatorStarts);
    EXPECT_TRUE(host.reloadUnlisted);
    // Status 0 stands here for a listing the person ended, and it has its own text.
    EXPECT_EQ(view->GetErrorText(), CTvnShellViewFolder::ErrorTextFor(0));
    EXPECT_TRUE(view->RetryButton()->isVisible());
    // The answer that comes after all changes nothing; nothing is sent again.
    server.set(200, diskListing({QStringLiteral("late.txt")}, {}));
    server.release();
    // Runs the event loop for 200 ms, so that a late reply wrongly taken in, or a request wrongly
    // repeated, has time to show.
    QTest::qWait(200);
    EXPECT_EQ(labels(*view), QStringList{QStringLiteral("Trash")});
    EXPECT_EQ(server.listings(), 1);
    EXPECT_EQ(host.refreshes, 0);

    // The server no longer stalls, so this second request is answered with the late.txt listing
    // set above.
    view->RetryButton()->click();
    ASSERT_TRUE(listed());
    EXPECT_EQ(labels(*view), (QStringList{QStringLiteral("Trash"), QStringLiteral("late.txt")}));
    EXPECT_FALSE(view->IsErrorShown());
}

TEST_F(FolderViewTest, ATimedOutListingShowsItsErrorAndIsNotSentAgain)
{
    server.set(408, "{}");
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(view->GetErrorText(), CTvnShellViewFolder::ErrorTextFor(408));
    // Gives an automatic retry time to happen; the counts below must still show no refresh and a
    // single request.
    QTest::qWait(200);
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(server.listings(), 1);
    EXPECT_FALSE(view->IsNavigating());
}

// A listing whose request's own set-up failed says what, not that the server could
// not be reached: a server certificate the trust anchors refuse (naming the server
// and the trust anchors' file), a trust anchors' file that could not be read
// (naming it). Nothing is sent again.
TEST_F(FolderViewTest, AListingItsTrustAnchorsRefusedSaysSoAndIsNotSentAgain)
{
    using Source = platform::LocalFailure::Source;
    const QString file = QStringLiteral("/etc/velmora/anchors.pem");
    const platform::LocalFailure cases[] = {
        {Source::RefusedCertificate, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, file, QStringLiteral("api.example")},
        {Source::TrustAnchors, ENOENT, file, {}},
    };
    // The same view and server serve both cases, so the request count is compared with its value
    // before the navigation and not with 1.
    for (const platform::LocalFailure& local : cases) {
        SCOPED_TRACE(local.ForLog().toStdString());
        server.failLocally(local);
        const int before = server.listings();
        view->Navigate(QStringLiteral("/"));
        ASSERT_TRUE(listed());
        const QString text = view->GetErrorText();
        // The reason in words is built from the failure and then put into text 9603. The checks
        // after it look for the names themselves, because an equal text alone would not show that
        // the names are in it.
        EXPECT_EQ(text, ExplorerText::Format(9603, {SetUpFailureInWords(local)}));
        EXPECT_TRUE(text.contains(file)) << text.toStdString();
        // Only a refused certificate has a server to name. In the second case the file could not
        // be read, so the server's name must not appear.
        EXPECT_EQ(text.contains(QLatin1String("api.example")), local.source == Source::RefusedCertificate) << text.toStdString();
        // The text for -2 is the general one for a server that could not be reached; showing it
        // here would send the person to the wrong cause.
        EXPECT_NE(text, CTvnShellViewFolder::ErrorTextFor(-2));
        QTest::qWait(200);
        EXPECT_EQ(server.listings(), before + 1);
        EXPECT_EQ(host.refreshes, 0);
    }
}

// A listing whose socket this computer could not open (out of descriptors) says
// so, in the person's words, not that the server could not be reached.
TEST_F(FolderViewTest, AListingRefusedAtItsSocketSaysTheLocalReason)
{
    const platform::LocalFailure local = platform::LocalFailure::socket(EMFILE);
    server.failLocally(local);
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    const QString text = view->GetErrorText();
    // The text is built in three layers: the error number in words, that reason inside text 3057,
    // and the result inside text 9603.
    EXPECT_EQ(text, ExplorerText::Format(9603, {CoreStrings::Format(3057, {ReasonInWords(EMFILE)})}));
    // Checks fixed words as well, since both sides of the comparison above come from the same
    // string functions and could be wrong together.
    EXPECT_TRUE(text.contains(QLatin1String("too many files open"))) << text.toStdString();
    EXPECT_NE(text, CTvnShellViewFolder::ErrorTextFor(-2));
}

// A refused server certificate is told in the person's language, why included:
// none of the TLS library's English words in the Japanese or Chinese bar (only the
// server's name, the file's and the setting's are Latin letters there).
TEST_F(FolderViewTest, ARefusedCertificateIsToldWhollyInThePersonsLanguage)
{
    using Source = platform::LocalFailure::Source;
    const QString file = QStringLiteral("/etc/velmora/anchors.pem");
    const QString serverName = QStringLiteral("api.example");
    const int results[] = {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT,
                           X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE,   X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT,
                           X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN,         X509_V_ERR_CERT_HAS_EXPIRED,
                           X509_V_ERR_CERT_NOT_YET_VALID,                X509_V_ERR_HOSTNAME_MISMATCH,
                           X509_V_ERR_CERT_REVOKED,                      X509_V_ERR_CERT_SIGNATURE_FAILURE,
                           X509_V_ERR_INVALID_PURPOSE};
    // Sets English again even when an ASSERT below leaves the test in the middle of the Japanese
    // or Chinese round.
    const auto english = qScopeGuard([] { CoreStrings::setLocale(QLocale(QLocale::English)); });
    for (const QLocale::Language language : {QLocale::Japanese, QLocale::Chinese}) {
        CoreStrings::setLocale(QLocale(language));
        for (const int result : results) {
            SCOPED_TRACE(std::to_string(int(language)) + ": " + X509_verify_cert_error_string(result));
            server.failLocally({Source::RefusedCertificate, result, file, serverName});
            view->Navigate(QStringLiteral("/"));
            ASSERT_TRUE(listed());
            QString text = view->GetErrorText();
            // The names are looked for before they are taken out below; after that they could no
            // longer be missed.
            EXPECT_TRUE(text.contains(file) && text.contains(serverName)) << text.toStdString();
            // What may stay in Latin letters is removed first: the file, the server's name and the
            // setting's name. Any letter from A to Z still left must be an untranslated word.
            text.remove(file).remove(serverName).remove(QLatin1String("CaFile"));
            EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) << text.toStdString();
        }
    }
}

TEST_F(FolderViewTest, AListingOverTheReplyLimitNamesTheSetting)
{
    // Set before the navigation and put back when the test ends, so the small limit does not reach
    // other tests. Each of the 40 entries takes more than 100 bytes of JSON, so the reply has over
    // 4000 bytes against a limit of 1024.
    testsupport::ScopedEnvVar limit("VELMORA_LISTING_REPLY_LIMIT", QByteArray("1KiB"));
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("file %1.txt").arg(i);
    server.set(200, diskListing(many, {}));
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    const QString text = view->GetErrorText();
    // The server answered 200; the view shows the text for the code that marks an oversized reply,
    // not one for the server's status.
    EXPECT_EQ(text, CTvnShellViewFolder::ErrorTextFor(CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE));
    EXPECT_TRUE(text.contains(QLatin1String("ListingReplyLimit"))) << text.toStdString() << " / " << host.reloadUnlisted;
    EXPECT_FALSE(text.contains(CTvnShellViewFolder::ErrorTextFor(-2))) << text.toStdString();
}

TEST_F(FolderViewTest, TheErrorNoticeStandsAboveTheFirstRow)
{
    server.set(500, "{}");
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    // The notice is reached through its Retry button, as the widget that holds it.
    QWidget* notice = view->RetryButton()->parentWidget();
    for (int mode : {ExplorerCommand::DETAILS, ExplorerCommand::LARGE_ICONS, ExplorerCommand::LIST}) {
        view->OnCommand(mode);
        // Lets the layout run after the change of mode; the geometry read next would otherwise
        // still be the old one.
        QCoreApplication::processEvents();
        const QRect list = view->CurrentView()->geometry();
        EXPECT_TRUE(notice->isVisible());
        EXPECT_LE(notice->geometry().bottom(), list.top()) << mode;
        EXPECT_GT(list.height(), 0);
    }
}

TEST_F(FolderViewTest, AMissingFolderGoesToItsParentAndAMissingRootToTheNodeList)
{
    server.set(404, "{}");
    // The refresh that follows the step to the parent is counted but not carried out. The server
    // answers 404 for every listing, so a real refresh would go on to the node list at once and
    // blur the two steps.
    host.onRefresh = nullptr;
    view->Navigate(QStringLiteral("/gone/"));
    ASSERT_TRUE(listed());
    ASSERT_EQ(host.asked.size(), 1u);
    // The person is told once, with text 205, before the address changes to the parent.
    EXPECT_EQ(host.asked[0].first, 205);
    EXPECT_EQ(host.address, QStringLiteral("/"));
    EXPECT_EQ(host.refreshes, 1);
    // The same 404 at the root has no parent to go to, so the frame is asked for its node list.
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(host.nodeListShown, 1);
}

TEST_F(FolderViewTest, ARefusedLoginAsksAgainAndListsWithTheNewPassword)
{
    server.set(401, "{}");
    // The server takes the login from the moment the dialog asks for it.
    answerReLogin(QString(), QStringLiteral("newpass1"), true,
                  [this] { server.set(200, diskListing({QStringLiteral("after.txt")}, {})); }, view.get());
    // The responder is installed first because the dialog opens while events run. Its callback
    // changes the server's answer from 401 to 200 when the dialog appears, so the listing after OK
    // succeeds and does not ask again.
    view->Navigate(QStringLiteral("/"));
    // OK: the password is set and the folder listed again.
    ASSERT_TRUE(pumpUntil([&] { return host.refreshes == 1 && !view->IsNavigating(); })) << view->GetErrorText().toStdString() << " navigating " << view->IsNavigating();
    // The account was left empty, so only the password changes and the node keeps its login; for
    // that reason no changed login is reported to the frame either.
    EXPECT_EQ(node->GetPassword(), QStringLiteral("newpass1"));
    EXPECT_EQ(node->GetLogin(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(host.changedLogins.empty());
    EXPECT_EQ(labels(*view), (QStringList{QStringLiteral("Trash"), QStringLiteral("after.txt")}));
    EXPECT_EQ(host.reLoginCancelled, 0);
}

TEST_F(FolderViewTest, ACancelledReLoginIsReportedToTheFrame)
{
    server.set(401, "{}");
    // False cancels the dialog. The password then stays as it was, nothing is listed again and the
    // error remains visible.
    answerReLogin(QString(), QString(), false);
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(pumpUntil([&] { return host.reLoginCancelled == 1; }));
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(node->GetPassword(), QStringLiteral("secret1"));
    EXPECT_TRUE(view->IsErrorShown());
}

TEST_F(FolderViewTest, ViewModesKeepTheSelection)
{
    server.set(200, diskListing({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}, {}));
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    // Row 0 is the trash item, so rows 1 and 3 are a.txt and c.txt. The gap between them would
    // show a selection carried over as one block.
    view->SelectRow(1, true);
    view->SelectRow(3, true);
    for (int command : {ExplorerCommand::DETAILS, ExplorerCommand::SMALL_ICONS, ExplorerCommand::LIST,
                        ExplorerCommand::ICONS, ExplorerCommand::LARGE_ICONS}) {
        ASSERT_TRUE(view->OnCommand(command));
        EXPECT_EQ(view->SelectedRows(), (QList<int>{1, 3})) << command;
        // Each mode's command must report itself as available and as the checked one after the
        // switch.
        CommandState state;
        ASSERT_TRUE(view->UpdateCommand(command, state));
        EXPECT_TRUE(state.enabled && state.checked) << command;
    }
    // Large icons stand last in the loop, so these checks depend on the order of that list.
    EXPECT_EQ(view->GetViewMode(), CTvnShellView::MODE_LARGE_ICONS);
    EXPECT_EQ(view->GetIconViewSize(), QSize(48, 48));
    EXPECT_EQ(host.viewModes.back(), CTvnShellView::MODE_LARGE_ICONS);
}

TEST(ReLoginDialog, ChecksItsInputInOrder)
{
    // The first rule that fails gives the text id, and 0 means accepted. Blanks at the edges of
    // the account give 204, of the password 212; a different repeat gives 975, an empty password
    // 977 and a wrong length 1012. A password of 5 characters is too short and one of 17 too long,
    // while 16 pass. Blanks inside are allowed, and an empty account passes.
    const struct {
        const char* account;
        const char* password;
        const char* check;
        int textId;
    } cases[] = {
        {" ann", "secret1", "secret1", 204}, {"ann", "secret1 ", "secret1 ", 212}, {"ann", "secret1", "secret2", 975},
        {"ann", "", "", 977},                {"ann", "short", "short", 1012},      {"", "sixteen-chars-ok", "sixteen-chars-ok", 0},
        {"a b", "12345678901234567", "12345678901234567", 1012}, {"ann", "a b cdef", "a b cdef", 0},
        // A blank at the end counts even after one inside.
        {"ab c ", "secret1", "secret1", 204}, {"ann", "sec ret1 ", "sec ret1 ", 212}, {"ann\t", "secret1", "secret1", 204},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDlgChangeAccOrPass::Validate(2, QString(), QString::fromUtf8(c.account), QString::fromUtf8(c.password),
                                                QString::fromUtf8(c.check))
                      .textId,
                  c.textId)
            << c.account << "/" << c.password;
}

TEST(ReLoginDialog, AnEmptyAccountKeepsTheNodesLoginAndRulesKeepItOpen)
{
    CTvnNode node(1, 9, QStringLiteral("https://h"), QString(), QStringLiteral("ann"), QStringLiteral("old"),
                  QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("dialog node"), 0, 4, 48, 48, 0, 0, 0, 0);
    CDlgChangeAccOrPass dialog(&node, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Update Login Info - ann"));
    EXPECT_EQ(dialog.Input(0)->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(dialog.Input(1)->echoMode(), QLineEdit::Password);
    std::vector<int> shown;
    // The sink records the text id and answers OK at once, so accept() does not open a message box
    // that would wait for a person.
    dialog.SetMessageSink([&shown](int id, const QString&, bool) {
        shown.push_back(id);
        return CDlgModalNativeDialog::IDOK;
    });
    dialog.Input(1)->setText(QStringLiteral("abc"));
    dialog.Input(2)->setText(QStringLiteral("abc"));
    dialog.accept();
    EXPECT_EQ(shown, std::vector<int>{1012});
    // Three characters break the length rule: the message was shown and the result is still 0, so
    // the dialog was not closed. The same object is then used again with six characters.
    EXPECT_EQ(dialog.result(), 0);
    dialog.Input(1)->setText(QStringLiteral("abcdef"));
    dialog.Input(2)->setText(QStringLiteral("abcdef"));
    dialog.accept();
    EXPECT_EQ(dialog.result(), CDlgModalNativeDialog::IDOK);
    // The account field was not touched, and the dialog still gives the node's login, so the
    // caller does not have to handle an empty account itself.
    EXPECT_EQ(dialog.GetAccountName(), QStringLiteral("ann"));
    EXPECT_EQ(dialog.GetPassword(), QStringLiteral("abcdef"));
}

TEST(FolderListing, LocalTreesSkipFolderLinksAndReportUnreadableFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // Makes sub and deeper in one call; the files below need their folders to exist.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("sub/deeper")));
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}) {
        QFile file(root + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Following this link would list everything in sub a second time, and a link to a folder above
    // it would never end. The link to a file, made next, is listed like a file.
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/sub"), root + QStringLiteral("/link-to-sub")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/link-to-a.txt")));

    QStringList folders, files;
    ASSERT_EQ(CTvnShellViewFolder::ListLocalDir(folders, files, root, true), 0);
    // The order in which a folder's entries come is not part of what is checked, so both lists are
    // sorted before they are compared.
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    // The starting folder is in the list itself, and the folder link is in neither list.
    EXPECT_EQ(folders, (QStringList{root, root + QStringLiteral("/sub"), root + QStringLiteral("/sub/deeper")}));
    EXPECT_EQ(files, (QStringList{root + QStringLiteral("/a.txt"), root + QStringLiteral("/link-to-a.txt"),
                                  root + QStringLiteral("/sub/b.txt"), root + QStringLiteral("/sub/deeper/c.txt")}));

    // Emptied so that the counts below belong to the second call alone.
    folders.clear();
    files.clear();
    ASSERT_EQ(CTvnShellViewFolder::ListLocalDir(folders, files, root, false), 0);
    // Without recursion only the starting folder is named. The two files are a.txt and the link to
    // it; sub and its link are not counted among them.
    EXPECT_EQ(folders, QStringList{root});
    EXPECT_EQ(files.size(), 2);

    // A folder that cannot be read is an error, never an empty folder.
    EXPECT_EQ(CTvnShellViewFolder::ListLocalDir(folders, files, root + QStringLiteral("/a.txt/x"), true), ENOTDIR);
}

TEST(FolderListing, RemoteTreesAreListedInPreOrderWithTheirSizes)
{
    auto transport = std::make_shared<ScriptedHttpTransport>();
    platform::ScopedHttpTransport scope{transport};
    // The requests are told apart by their path. The "&" after "/base/top/" ends the path, so this
    // test matches that folder alone and not the ones below it. Other paths, "gone" among them,
    // get 404.
    transport->setHandler([](const platform::HttpExchange& e) {
        platform::HttpExchangeResult result;
        result.status = 200;
        if (e.url.contains(QLatin1String("path=/base/top/sub/")))
            result.body = diskListing({QStringLiteral("deep.txt")}, {});
        else if (e.url.contains(QLatin1String("path=/base/top/&")))
            result.body = diskListing({QStringLiteral("one.txt")}, {QStringLiteral("sub"), QStringLiteral("gone")});
        else
            result.status = 404; // "gone" and anything else
        return result;
    });
    CTvnNode node(1, 9, QStringLiteral("https://h"), QString(), QStringLiteral("ann"), QStringLiteral("secret1"),
                  QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("remote tree node"), 0, 4, 48, 48, 0, 0,
                  0, 0);
    CTvnFileSystemService service;
    QStringList folders, files;
    QList<quint64> sizes;
    // The base is put in front of the path for the request but left out of the results:
    // "/base/top/" is asked for and "/top/" is listed. The start is given without its closing
    // slash and gets one.
    EXPECT_EQ(CTvnShellViewFolder::ListRemoteDir(folders, files, sizes, QStringLiteral("/top"), QStringLiteral("/base"),
                                                 &node, &service, false),
              200);
    EXPECT_EQ(folders, QStringList{QStringLiteral("/top/")});
    EXPECT_EQ(files, QStringList{QStringLiteral("/top/one.txt")});
    // The sizes run parallel to the files: the entry at one index belongs to the file at the same
    // index.
    EXPECT_EQ(sizes, QList<quint64>{1200});

    folders.clear();
    files.clear();
    sizes.clear();
    // "gone" answers 404: the walk stops with that status after listing "sub".
    EXPECT_NE(CTvnShellViewFolder::ListRemoteDir(folders, files, sizes, QStringLiteral("/top/"), QStringLiteral("/base"),
                                                 &node, &service, true),
              200);
    // A folder is recorded before its own listing is asked for, so "/top/gone/" is in the list
    // although its request failed. A caller must look at the status and not take these lists as
    // complete.
    EXPECT_EQ(folders, (QStringList{QStringLiteral("/top/"), QStringLiteral("/top/sub/"), QStringLiteral("/top/gone/")}));
    EXPECT_EQ(files, (QStringList{QStringLiteral("/top/one.txt"), QStringLiteral("/top/sub/deep.txt")}));
    // Without a node nothing can be asked, which gives -1, a value that is not an HTTP status.
    EXPECT_EQ(CTvnShellViewFolder::ListRemoteDir(folders, files, sizes, QStringLiteral("/"), QString(), nullptr,
                                                 &service, true),
              -1);
}

TEST_F(FolderViewTest, KeysOpenFoldersAndEscapeClearsTheSelection)
{
    server.set(200, diskListing({QStringLiteral("a.txt")}, {QStringLiteral("Projects")}));
    view->Navigate(QStringLiteral("/"));
    ASSERT_TRUE(listed());
    // A listed folder's listing is in the listing cache; the file has no local copy.
    auto* folderItem = static_cast<ListItemFolderView*>(view->GetListItem(view->FindExactLabel(QStringLiteral("Projects"))));
    ASSERT_TRUE(folderItem);
    // The root has been listed but this folder has not, so there is no cached listing for it yet.
    EXPECT_FALSE(folderItem->offlineCached);
    view->SelectRow(view->FindExactLabel(QStringLiteral("a.txt")), true);
    // No listing is under way now, so Escape clears the selection; during a listing the same key
    // ends that listing.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(view->CurrentView(), &escape);
    EXPECT_TRUE(view->SelectedRows().isEmpty());

    // Set before the key is sent, since Enter starts the navigation at once.
    server.set(200, diskListing({QStringLiteral("inside.txt")}, {}));
    view->SelectRow(view->FindExactLabel(QStringLiteral("Projects")), true);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(view->CurrentView(), &enter);
    EXPECT_EQ(host.address, QStringLiteral("/Projects/"));
    ASSERT_TRUE(listed());
    EXPECT_EQ(view->GetCurrentPath(), QStringLiteral("/Projects/"));
    EXPECT_EQ(labels(*view), QStringList{QStringLiteral("inside.txt")});

    // Back at the root, the folder's listing is now cached.
    view->Navigate(QStringLiteral("/"));
    // The item is looked up again because the earlier pointer belongs to rows that have been
    // replaced since. This happens before the reply, on the rows taken from the cache.
    folderItem = static_cast<ListItemFolderView*>(view->GetListItem(view->FindExactLabel(QStringLiteral("Projects"))));
    ASSERT_TRUE(folderItem);
    EXPECT_TRUE(folderItem->offlineCached);
    // Lets the last listing end before the test does.
    ASSERT_TRUE(listed());
}

TEST_F(FolderViewTest, ActionResultsFromAnEngineThreadAreToldOnTheGuiThread)
{
    // Each row pairs a slot with the text it must show. The slots are called with a null action,
    // so they have no file or reason to name and must fall back on the general text.
    const struct {
        void (CTvnShellView::*slot)(CTvnComnManager*, CTvnComnAction*);
        int textId; // 0: nothing told
    } cases[] = {
        {&CTvnShellView::OnComnActionSuccess, 0},
        {&CTvnShellView::OnComnActionAborted, 0},
        {&CTvnShellView::OnComnActionError, 2015},
        {&CTvnShellView::OnComnActionErrorOversize, 2008},
        {&CTvnShellView::OnComnActionErrorLocalDiskFull, 2009},
        {&CTvnShellView::OnComnActionErrorRemoteDiskFull, 2010},
        {&CTvnShellView::OnComnActionErrorLocalOpen, 2012},
        {&CTvnShellView::OnComnActionErrorLocalRead, 2013},
        {&CTvnShellView::OnComnActionErrorLocalWrite, 2014},
        {&CTvnShellView::OnComnActionErrorUnauthorized, 2002},
    };
    for (const auto& c : cases) {
        host.asked.clear();
        // Written by the engine thread and read by this one, hence atomic.
        std::atomic<bool> done{false};
        std::thread engine([&] {
            (view.get()->*c.slot)(nullptr, nullptr);
            done = true;
        });
        // This thread keeps running its events until the engine thread has finished, and joins
        // only then, as the messages have to be shown here.
        ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
        engine.join();
        if (c.textId) {
            ASSERT_EQ(host.asked.size(), 1u) << c.textId;
            EXPECT_EQ(host.asked[0].first, c.textId);
            EXPECT_EQ(host.asked[0].second, CoreStrings::text(c.textId));
            // For these four ids the text must not be empty either: the comparison above would
            // also pass with two empty strings.
            if (c.textId == 2002 || (c.textId >= 2008 && c.textId <= 2010)) {
                EXPECT_FALSE(host.asked[0].second.isEmpty()) << c.textId;
            }
        } else {
            EXPECT_TRUE(host.asked.empty());
        }
    }

    // A download refused because another download is writing its file is told by
    // the file's name; any other local write failure stays the general text.
    struct Download : CTvnComnActionDownload {
        // Puts the result straight into the action's fields, so a failed download can be shown
        // without running a transfer.
        Download(bool busy, bool notFound = false)
            : CTvnComnActionDownload("d", QStringLiteral("/tmp/a dir/held.txt"), "/Docs/held.txt", nullptr, 1)
        {
            m_destinationBusy = busy;
            m_notFound = notFound;
        }
    };
    for (const bool busy : {true, false}) {
        host.asked.clear();
        Download download(busy);
        std::thread engine([&] { view->OnComnActionErrorLocalWrite(nullptr, &download); });
        // Waits for the message itself and not for the end of the thread, because the message is
        // what the test reads next.
        ASSERT_TRUE(pumpUntil([&] { return !host.asked.empty(); }));
        engine.join();
        if (busy) {
            EXPECT_EQ(host.asked[0].first, CTvnComnActionDownload::TEXT_DESTINATION_BUSY);
            // The text names "held.txt" without its folder, although the action holds the full
            // local path.
            EXPECT_EQ(host.asked[0].second,
                      CoreStrings::Format(CTvnComnActionDownload::TEXT_DESTINATION_BUSY, {"held.txt"}));
        } else {
            EXPECT_EQ(host.asked[0].first, 2014);
        }
    }

    // A download the server answered "not found" (its last attempt's answer) is told
    // so by the remote file's name; any other failure stays the general text.
    for (const bool notFound : {true, false}) {
        host.asked.clear();
        Download download(false, notFound);
        std::thread engine([&] { view->OnComnActionError(nullptr, &download); });
        ASSERT_TRUE(pumpUntil([&] { return !host.asked.empty(); }));
        engine.join();
        EXPECT_EQ(host.asked[0].first, notFound ? CTvnComnActionDownload::TEXT_NOT_FOUND : 2015);
        if (notFound) {
            EXPECT_EQ(host.asked[0].second, CoreStrings::Format(CTvnComnActionDownload::TEXT_NOT_FOUND, {"held.txt"}));
        }
    }

    // A copy or move between nodes that knows why it failed is told with its reason.
    struct Move : CTvnComnActionMoveNodeToNode {
        // An error text of 0 stands for an unknown reason and gives the general message, 2015.
        Move(int text) : CTvnComnActionMoveNodeToNode("m", "/Docs/to.bin", nullptr, "/from.bin", nullptr)
        {
            m_errorText = text;
        }
    };
    for (const int text : {CTvnComnActionCopyNodeToNode::TEXT_HELD_BY_OTHER_UPLOAD,
                           CTvnComnActionCopyNodeToNode::TEXT_SOURCE_CHANGED, 0}) {
        host.asked.clear();
        Move move(text);
        std::thread engine([&] { view->OnComnActionError(nullptr, &move); });
        ASSERT_TRUE(pumpUntil([&] { return !host.asked.empty(); }));
        engine.join();
        EXPECT_EQ(host.asked[0].first, text ? text : 2015);
        if (text) {
            // The text names the file that the reason is about: the source "from.bin" when the
            // source changed, otherwise the destination "to.bin".
            EXPECT_EQ(host.asked[0].second,
                      CoreStrings::Format(text, {text == CTvnComnActionCopyNodeToNode::TEXT_SOURCE_CHANGED ? "from.bin"
                                                                                                         : "to.bin"}));
        }
    }

    // Batch start and end reach the frame on the GUI thread, with the manager.
    auto* manager = reinterpret_cast<CTvnComnManager*>(quintptr(0x1000));
    std::thread engine([&] {
        view->OnAsyncOperationStart(manager);
        view->OnAsyncOperationFinish(manager, 0, 0);
    });
    // Here the join comes before any events are run. Both calls must therefore return without
    // waiting for this thread, or the test would hang; their effect arrives with the events run
    // afterwards.
    engine.join();
    ASSERT_TRUE(pumpUntil([&] { return host.finishedManagers.size() == 1; }));
    EXPECT_EQ(host.batchesStarted, 1);
    // The manager's address is made up, so it may be passed on and compared but not read.
    EXPECT_EQ(host.finishedManagers[0], manager);
}

TEST_F(FolderViewTest, AViewOrFrameThatGoesAwayMidListingIsNeverCalledBack)
{
    server.set(200, diskListing({QStringLiteral("late.txt")}, {}));
    // The view goes first: its pending listing's completion finds nobody.
    view->Navigate(QStringLiteral("/"));
    // The request is still open when the view goes. It reaches the server all the same, as the
    // next line checks, and its completion must not touch the deleted view.
    view.reset();
    ASSERT_TRUE(pumpUntil([&] { return server.listings() == 1; }));
    // Several rounds of events, so that a completion already queued is delivered while there is no
    // view left to receive it.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    // The frame (and its service) goes first, then the view.
    auto frame = std::make_unique<FakeShellViewHost>(&nodes);
    frame->currentNode = node;
    auto orphan = std::make_unique<CTvnShellViewFolder>(frame.get());
    orphan->Navigate(QStringLiteral("/"));
    // The frame goes before the view that was given a pointer to it, so the view's destructor must
    // not call back into its host.
    frame.reset();
    orphan.reset();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // There is no value to compare: the test passes when it gets here without a crash.
    SUCCEED();
}
