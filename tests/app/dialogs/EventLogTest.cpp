// The event-log window over the fake service: one group per online-disk node,
// entries in the user's local time, placeholders, sorting and the Open rules.
#include "SecondaryFixture.h"

#include "app/dialogs/EventLogFormView.h"
#include "app/dialogs/EventLogFrame.h"
#include "app/dialogs/GroupedList.h"
#include "app/res/AppStrings.h"
#include "core/foundation/TvnRecords.h"
#include "core/windows/NodeSelectBox.h"
#include "platform/Clock.h"

#include <QJsonArray>
#include <QJsonObject>

using secondarytest::SecondaryFixture;
using testsupport::FakeDiskAccount;

namespace {

// Builds one log record in the form the fake service sends. The size travels as a decimal string
// and the folder flag as a word, so the client's parsing of both is exercised. The source, user
// and file date are the same for every record.
QJsonObject logItem(int number, int operation, const char* name, const char* path, const char* date,
                    qint64 size = 0, bool folder = false)
{
    return QJsonObject{{QStringLiteral("no"), number},
                       {QStringLiteral("operation"), operation},
                       {QStringLiteral("filename"), QString::fromUtf8(name)},
                       {QStringLiteral("filepath"), QString::fromUtf8(path)},
                       {QStringLiteral("filesize"), QString::number(size)},
                       {QStringLiteral("opedate"), QString::fromLatin1(date)},
                       {QStringLiteral("opesrc"), QStringLiteral("LAPTOP")},
                       {QStringLiteral("filefolderflag"), folder ? QStringLiteral("Folder") : QStringLiteral("File")},
                       {QStringLiteral("opeuser"), QStringLiteral("ann")},
                       {QStringLiteral("filedate"), QStringLiteral("2014/04/01 10:00:00")}};
}

// Makes an entry directly, without service or JSON, for the tests of plain rules. The date is
// passed through as text, which is why some of them can use "x".
CTvnEventLog entry(int code, const char* name, quint64 size, const char* date, bool folder = false)
{
    return CTvnEventLog(1, code, QString::fromUtf8(name), QStringLiteral("/docs/"), size, QString::fromLatin1(date),
                        QStringLiteral("PC"), folder, QStringLiteral("ann"), QString());
}

// Sets up two disks on two accounts, one with three log records and one with none, so that a load
// of all nodes meets both a filled and an empty group.
class EventLogWindow : public SecondaryFixture {
protected:
    static constexpr const char* Other = "bob@example.com";

    void SetUp() override
    {
        // The base fixture goes first, as the calls after it use what it sets up.
        SecondaryFixture::SetUp();
        api.addAccount(QString::fromLatin1(Other), QStringLiteral("bob-pass1"));
        ASSERT_TRUE(addDisk(QStringLiteral("Ann's disk")));
        ASSERT_TRUE(addDisk(QStringLiteral("Bob's disk"), QString::fromLatin1(Other), QStringLiteral("bob-pass1")));
        // The records are given oldest first, so the newest-first order of the window cannot come
        // about by merely keeping the order of arrival.
        account.setOperationLog(login(), QJsonArray{logItem(1, 1, "report.pdf", "/docs/", "2014/05/01 09:00:00", 2048),
                                                    logItem(2, 6, "old.txt", "/docs/", "2014/05/02 09:00:00"),
                                                    logItem(3, 402, "", "/", "2014/05/03 09:00:00")});
        account.setOperationLog(QString::fromLatin1(Other), QJsonArray{});
    }
    // Runs the event loop until the load is over. True means only that it ended: a refused load
    // ends too, so the tests still have to look at the rows.
    bool loaded(CEventLogFrame& frame)
    {
        return pumpUntil([&] { return !frame.View()->IsLoading(); });
    }
    // Counts only operation-log requests, so other traffic of the accounts does not disturb the
    // numbers.
    int logRequests() const
    {
        int count = 0;
        for (const testsupport::FakeRequest& request : server.requests())
            count += request.path == FakeDiskAccount::OperationLogPath ? 1 : 0;
        return count;
    }
};

} // namespace

TEST(EventLogRules, OperationsTheirNamesAndWhatOpens)
{
    // These rule tests use no fixture, so the locale is set here and must be reset at the end.
    CoreStrings::setLocale(QLocale(QLocale::English));
    // Opening and opening the folder are separate rules: a deleted file (6) can no longer be
    // opened, but the folder it was in can. An unknown code such as 999 is named "Other" and opens
    // nothing.
    const struct {
        int code;
        const char* name;
        bool open, folder;
    } cases[] = {
        {1, "Upload", true, true},      {5, "Move", true, true},          {6, "Delete", false, true},
        {101, "Create Ticket", false, false}, {203, "Rewind History", false, false}, {401, "Change Config", false, false},
        {302, "Restore", false, false}, {999, "Other", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppStrings::text(CEventLogFormView::OperationTextId(c.code)), QString::fromLatin1(c.name)) << c.code;
        EXPECT_EQ(CEventLogFormView::CanOpen(c.code), c.open) << c.code;
        EXPECT_EQ(CEventLogFormView::CanOpenFolder(c.code), c.folder) << c.code;
    }
    // The whole trash: "All files" in "Trash"; account changes by their own names.
    const CEventLogFormView::Shown all = CEventLogFormView::ShownOf(entry(301, "", 0, "2014/05/01 09:00:00"));
    EXPECT_EQ(all.name, QStringLiteral("All files"));
    EXPECT_EQ(all.path, QStringLiteral("Trash"));
    EXPECT_TRUE(all.infoImage);
    // A name in the entry is kept; only an entry without one, such as 402 in the next line, is
    // shown under a name made from its operation.
    EXPECT_EQ(CEventLogFormView::ShownOf(entry(302, "a.txt", 0, "x")).name, QStringLiteral("a.txt"));
    EXPECT_EQ(CEventLogFormView::ShownOf(entry(402, "", 0, "x")).name, QStringLiteral("Change Plan"));
    // A size only where something was moved: not for folders, not for deletions.
    EXPECT_EQ(CEventLogFormView::RowTexts(entry(2, "a.txt", 2048, "x"))[1], QStringLiteral("2 KB"));
    // Index 1 is the size text. The size is 2048 in each case, so the empty results come from the
    // operation or the folder flag and not from a missing value.
    EXPECT_TRUE(CEventLogFormView::RowTexts(entry(6, "a.txt", 2048, "x"))[1].isEmpty());
    EXPECT_TRUE(CEventLogFormView::RowTexts(entry(1, "dir", 2048, "x", true))[1].isEmpty());
    CoreStrings::resetLocale();
}

TEST(EventLogRules, RowsSortByTheirColumnThenTheDate)
{
    // Rows a and b share the size 10 and differ in date, while c is the smallest and the newest;
    // each comparison can thus be decided by one known column.
    const EventLogRow a(EventLogRow::ENTRY, nullptr, std::make_unique<CTvnEventLog>(entry(1, "b", 10, "2014/05/01")));
    const EventLogRow b(EventLogRow::ENTRY, nullptr, std::make_unique<CTvnEventLog>(entry(1, "a", 10, "2014/05/02")));
    const EventLogRow c(EventLogRow::ENTRY, nullptr, std::make_unique<CTvnEventLog>(entry(1, "c", 5, "2014/05/03")));
    // Placeholder rows carry no log entry, so a comparison has to settle them by their state
    // before it reads any entry.
    const EventLogRow loading(EventLogRow::LOADING, nullptr);
    const EventLogRow failed(EventLogRow::FAILED, nullptr);
    using View = CEventLogFormView;
    // Size: numbers; equal sizes follow the date, and descending reverses that too.
    EXPECT_LT(View::CompareRows(c, a, View::COL_SIZE, true), 0);
    // The sizes are equal, so the earlier date, 05/01 against 05/02, puts a first.
    EXPECT_LT(View::CompareRows(a, b, View::COL_SIZE, true), 0);
    EXPECT_GT(View::CompareRows(a, b, View::COL_SIZE, false), 0);
    EXPECT_LT(View::CompareRows(b, a, View::COL_NAME, true), 0);
    // Placeholders first, the higher state first, in either order.
    for (bool ascending : {true, false}) {
        // The direction must not turn these round: a load or failure notice stays at the top of
        // its group whichever way the user sorts.
        EXPECT_LT(View::CompareRows(loading, a, View::COL_DATE, ascending), 0);
        EXPECT_LT(View::CompareRows(failed, loading, View::COL_DATE, ascending), 0);
    }
}

TEST_F(EventLogWindow, EachNodeIsAGroupAndAnEmptyOneSaysSo)
{
    CEventLogFrame frame(&host);
    frame.show();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Velmora - Event Log"));
    ASSERT_EQ(frame.View()->NodeBox()->count(), 3) << "All nodes and the two accounts";
    EXPECT_EQ(frame.View()->NodeBox()->currentIndex(), 0);
    // Two nodes are shown, so one load makes two requests. Had the second call started another
    // load, there would be four.
    frame.View()->ReloadEventLog();
    frame.View()->ReloadEventLog(); // a second load while one runs is ignored
    ASSERT_TRUE(loaded(frame));
    EXPECT_EQ(logRequests(), 2);

    CGroupedList* list = frame.View()->List();
    ASSERT_EQ(list->GroupCount(), 2);
    EXPECT_EQ(list->GroupTitle(0), QStringLiteral("Ann's disk"));
    // The row counts are asserted because the lines below use rows by index.
    ASSERT_EQ(list->RowCount(0), 3);
    ASSERT_EQ(list->RowCount(1), 1);
    EXPECT_EQ(list->Row(1, 0)->text(0), QStringLiteral("Event Logs not found."));
    // The group of Bob's disk has a row too, but it is a placeholder and is not counted, neither
    // here nor in the status text.
    EXPECT_EQ(frame.View()->TotalEntries(), 3);
    EXPECT_EQ(frame.StatusText(1), QStringLiteral("3 Event Log(s)"));
    EXPECT_EQ(frame.StatusText(0), QStringLiteral("A menu opens by clicking the right button..."));
    // Newest first (the date column, descending).
    EXPECT_EQ(list->Row(0, 0)->text(0), QStringLiteral("Change Plan"));
    // The dates run from 05/03 down to 05/01, so the upload, sent first by the service, ends up in
    // the last row.
    EXPECT_EQ(list->Row(0, 2)->text(0), QStringLiteral("report.pdf"));

    // Open and Open Containing Folder follow the operation.
    list->Row(0, 2)->setSelected(true);
    // The pair is Open, then Open Containing Folder. An upload allows both.
    EXPECT_EQ(frame.View()->MenuState(), std::make_pair(true, true));
    // Cleared because selecting a row adds to the selection, as the two-row case below makes use
    // of.
    list->clearSelection();
    list->Row(0, 1)->setSelected(true);
    EXPECT_EQ(frame.View()->MenuState(), std::make_pair(false, true));
    list->Row(0, 0)->setSelected(true);
    EXPECT_EQ(frame.View()->MenuState(), std::make_pair(false, false)) << "two rows";
    // Called directly, the command still runs although the menu would not offer it for two rows,
    // and exactly one folder is opened.
    frame.View()->OnOpenFolder();
    EXPECT_EQ(host.openedFolders().size(), 1u);
}

TEST_F(EventLogWindow, ServerTimesAreShownInTheUsersZone)
{
    // Both texts are the same instant: 09:00 in Tokyo is midnight UTC, and New York in May is four
    // hours behind that, which gives 20:00 on the previous day. The date must change along with
    // the hour.
    for (const auto& [zone, shown] : {std::pair<QByteArray, QString>{"America/New_York", QStringLiteral("2014/04/30 20:00:00")},
                                      {"Asia/Tokyo", QStringLiteral("2014/05/01 09:00:00")}}) {
        // Has to be in place before the window loads and until its rows are read; it ends with
        // each pass of the loop.
        platform::ScopedLocalZone local(zone);
        CEventLogFrame frame(&host);
        frame.show();
        // Selecting a single node limits the load to it, so the list has one group. Its row 2 is
        // the oldest record, the one dated 05/01.
        frame.View()->SelectNode(QStringLiteral("Ann's disk"));
        frame.View()->ReloadEventLog();
        ASSERT_TRUE(loaded(frame));
        CGroupedList* list = frame.View()->List();
        ASSERT_EQ(list->GroupCount(), 1);
        EXPECT_EQ(list->Row(0, 2)->text(CEventLogFormView::COL_DATE), shown) << zone.constData();
    }
}

TEST_F(EventLogWindow, APushReloadsOnlyAShownNode)
{
    CEventLogFrame frame(&host);
    frame.show();
    frame.View()->SelectNode(QStringLiteral("Bob's disk"));
    frame.View()->ReloadEventLog();
    ASSERT_TRUE(loaded(frame));
    // Forgets the first load, so the counts below belong to the pushes alone.
    server.clearRequests();
    frame.RefreshNode(QStringLiteral("Ann's disk"));
    // Not loading right after the push, and no request made, shows that a node outside the
    // selection is ignored.
    EXPECT_FALSE(frame.View()->IsLoading());
    EXPECT_EQ(logRequests(), 0);
    // Bob's disk is the selected node, so this push does start a load, and of that one node only.
    frame.RefreshNode(QStringLiteral("Bob's disk"));
    ASSERT_TRUE(loaded(frame));
    EXPECT_EQ(logRequests(), 1);
}

TEST_F(EventLogWindow, AFailedNodeSaysSoAndTheWindowMayGoWhileALoadRuns)
{
    // Scripted before the window loads, so that its log request is refused.
    account.script(FakeDiskAccount::OperationLogPath, {FakeDiskAccount::refusal(403)});
    {
        CEventLogFrame frame(&host);
        frame.show();
        frame.View()->SelectNode(QStringLiteral("Ann's disk"));
        frame.View()->ReloadEventLog();
        ASSERT_TRUE(loaded(frame));
        // The refusal leaves one placeholder row with a message, so the user can tell a failed
        // node from one without entries.
        ASSERT_EQ(frame.View()->List()->RowCount(0), 1);
        EXPECT_EQ(frame.View()->List()->Row(0, 0)->text(0), QStringLiteral("Failed to retrieve the list of Event Logs."));
    }
    testsupport::FakeResponse slow = FakeDiskAccount::success();
    // Long enough for the window to be destroyed while the answer is still on its way.
    slow.delay = std::chrono::milliseconds(1500);
    account.script(FakeDiskAccount::OperationLogPath, {slow});
    auto frame = std::make_unique<CEventLogFrame>(&host);
    frame->show();
    frame->View()->ReloadEventLog();
    // Makes sure the load is really running; otherwise the reset below would prove nothing.
    EXPECT_TRUE(frame->View()->IsLoading());
    frame.reset(); // the loader ends at its next step; nothing reaches the gone view
    // Gives events that are already queued the chance to run after the window is gone; one that
    // reached into the deleted view would show up here.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}
