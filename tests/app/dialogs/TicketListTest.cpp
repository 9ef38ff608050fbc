// The access-ticket list window over the fake service: file and folder tickets in
// their lists grouped by node, placeholders, sorting, the menu, deletions counted
// by the frame, and the exit closing an open publishing dialog first.
#include "SecondaryFixture.h"

#include "app/dialogs/GroupedList.h"
#include "app/dialogs/TicketListFormView.h"
#include "app/dialogs/TicketListFrame.h"
#include "core/foundation/TvnRecords.h"
#include "core/windows/NodeSelectBox.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <memory>

using secondarytest::SecondaryFixture;
using testsupport::FakeDiskAccount;

namespace {

using View = CTicketListFormView;

// Builds a ticket for the fake service. Flag 2 makes a folder ticket, which gets share kind 2 and
// the password "pw" when none is passed; with flag 1 the share kind is 0 and the password stays as
// given. So "A3" for /Photos carries "pw", while "A1" has an empty password.
FakeDiskAccount::Ticket ticket(const char* code, const char* path, int flag, const char* update, int limit = 0,
                               const char* password = "")
{
    FakeDiskAccount::Ticket t;
    t.accessCode = QString::fromLatin1(code);
    t.filePath = QString::fromUtf8(path);
    t.fileFolderFlag = flag;
    t.shareKind = flag == 2 ? 2 : 0;
    t.accessPassword = flag == 2 && !*password ? QStringLiteral("pw") : QString::fromLatin1(password);
    t.accessCountLimit = limit;
    t.updateDate = QString::fromLatin1(update);
    return t;
}

// Builds a ticket for the comparison rules. Limit, password, update date and expiry are the
// caller's and the rest is constant, so a difference between two such rows can come from those
// four values alone.
CTvnTicket record(int limit, const char* password, const char* update, const char* expiry = "")
{
    return CTvnTicket(QStringLiteral("C"), QStringLiteral("a"), QStringLiteral("/f"), QString::fromLatin1(password),
                      QString(), 1, 0, limit, QString::fromLatin1(expiry), 0, QStringLiteral("2024/01/01 00:00:00"),
                      QString::fromLatin1(update));
}

// The list window over two nodes: Ann's with two file tickets and one folder ticket, Bob's with
// one folder ticket and no file ticket. The uneven split gives the tests both filled groups and a
// placeholder row.
class TicketListWindow : public SecondaryFixture {
protected:
    static constexpr const char* Other = "bob@example.com";

    void SetUp() override
    {
        SecondaryFixture::SetUp();
        api.addAccount(QString::fromLatin1(Other), QStringLiteral("bob-pass1"));
        ASSERT_TRUE(addDisk(QStringLiteral("Ann's disk")));
        ASSERT_TRUE(addDisk(QStringLiteral("Bob's disk"), QString::fromLatin1(Other), QStringLiteral("bob-pass1")));
        account.addTicket(login(), ticket("A1", "/report.pdf", 1, "2024-06-01 10:00:00", 5));
        account.addTicket(login(), ticket("A2", "/notes.txt", 1, "2024-06-02 10:00:00", 0, "pw1"));
        account.addTicket(login(), ticket("A3", "/Photos", 2, "2024-06-03 10:00:00"));
        account.addTicket(QString::fromLatin1(Other), ticket("B1", "/Team", 2, "2024-06-04 10:00:00"));
        frame = std::make_unique<CTicketListFrame>(&host);
        frame->SetAppCommandPoster([this](int id) { appCommands.push_back(id); });
        // Questions and messages of the view end up here. The text is recorded, a yes/no question
        // gets 6, which lets a deletion go ahead, and a plain message gets 1.
        frame->View()->SetAskHook([this](const QString& text, bool yesNo) {
            shown << text;
            return yesNo ? 6 : 1;
        });
        frame->show();
        // The tests read the lists right after SetUp without pumping events, so the lists have to
        // be filled when this call returns.
        frame->View()->ReloadTicketList();
    }
    // Column 0 of a group's rows from top to bottom, so the result shows the sort order as well. A
    // group without tickets gives one element, the placeholder's message.
    std::vector<QString> texts(int kind, int group) const
    {
        std::vector<QString> out;
        CGroupedList* list = frame->View()->List(kind);
        for (int row = 0; row < list->RowCount(group); ++row)
            out.push_back(list->Row(group, row)->text(0));
        return out;
    }

    std::unique_ptr<CTicketListFrame> frame;
    QStringList shown;
    std::vector<int> appCommands;
};

} // namespace

// Modify and Copy URL need exactly one selected ticket, Delete at least one, and Delete All
// depends on the second argument alone. The vectors are compared element by element, so the menu
// order counts too.
TEST(TicketListRules, MenuItemsFollowTheSelection)
{
    using Items = std::vector<int>;
    EXPECT_EQ(View::MenuItems(1, true), (Items{View::ID_MODIFY, View::ID_COPY_URL, View::ID_DELETE, View::ID_DELETE_ALL,
                                              View::ID_RELOAD}));
    EXPECT_EQ(View::MenuItems(2, true), (Items{View::ID_DELETE, View::ID_DELETE_ALL, View::ID_RELOAD}));
    EXPECT_EQ(View::MenuItems(0, true), (Items{View::ID_DELETE_ALL, View::ID_RELOAD}));
    EXPECT_EQ(View::MenuItems(0, false), (Items{View::ID_RELOAD}));
}

// A negative result puts the first row above the second; the third argument is the column and the
// fourth the ascending flag. A limit of 0 means no limit and ranks above the numbers: 5 against 0
// is negative ascending and positive descending.
TEST(TicketListRules, RowsSortWithNoLimitLastAndNoPasswordFirst)
{
    const TicketRow limited(TicketRow::TICKET, QString(), std::make_unique<CTvnTicket>(record(5, "", "2024/01/02")));
    const TicketRow unlimited(TicketRow::TICKET, QString(), std::make_unique<CTvnTicket>(record(0, "", "2024/01/01")));
    const TicketRow secret(TicketRow::TICKET, QString(), std::make_unique<CTvnTicket>(record(9, "pw", "2024/01/03")));
    const TicketRow loading(TicketRow::LOADING, QString());
    EXPECT_LT(View::CompareRows(limited, unlimited, 3, true, false), 0);
    EXPECT_GT(View::CompareRows(limited, unlimited, 3, false, false), 0);
    EXPECT_LT(View::CompareRows(limited, secret, 4, true, false), 0);
    EXPECT_LT(View::CompareRows(unlimited, limited, 5, true, false), 0) << "by the update date";
    // An expiry sorts before none; placeholders first in either order.
    const TicketRow dated(TicketRow::TICKET, QString(), std::make_unique<CTvnTicket>(record(0, "", "2024/01/05", "2030/01/01")));
    EXPECT_LT(View::CompareRows(dated, limited, 1, true, false), 0);
    for (bool ascending : {true, false})
        EXPECT_LT(View::CompareRows(loading, limited, 0, ascending, false), 0);
}

TEST_F(TicketListWindow, TicketsStandInTheirKindsListUnderTheirNode)
{
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora - File Access Ticket List"));
    CGroupedList* files = frame->View()->List(View::KIND_FILE);
    // A node has its group even when it has no ticket of this kind, group 0 for Ann and 1 for Bob,
    // as the nodes were added. This is an ASSERT because the row lookups below need both groups.
    ASSERT_EQ(files->GroupCount(), 2);
    EXPECT_EQ(texts(View::KIND_FILE, 0), (std::vector<QString>{QStringLiteral("/notes.txt"), QStringLiteral("/report.pdf")}));
    // Bob has only folder tickets: his file list says so.
    EXPECT_EQ(texts(View::KIND_FILE, 1), std::vector<QString>{QStringLiteral("Access tickets not found.")});
    EXPECT_EQ(texts(View::KIND_FOLDER, 0), std::vector<QString>{QStringLiteral("/Photos")});
    EXPECT_EQ(texts(View::KIND_FOLDER, 1), std::vector<QString>{QStringLiteral("/Team")});
    EXPECT_EQ(files->Row(0, 1)->text(3), QStringLiteral("5"));
    EXPECT_EQ(files->Row(0, 0)->text(3), QStringLiteral("No Limit"));
    EXPECT_EQ(files->Row(0, 0)->text(4), QStringLiteral("********")) << "never the password itself";

    // Sorted by the download limit, ascending: no limit last.
    frame->View()->SortByColumn(3);
    EXPECT_EQ(texts(View::KIND_FILE, 0), (std::vector<QString>{QStringLiteral("/report.pdf"), QStringLiteral("/notes.txt")}));

    // The folder kind: another title, its own list.
    frame->View()->KindBox()->setCurrentIndex(View::KIND_FOLDER);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Velmora - Folder Access Ticket List"));
    EXPECT_EQ(frame->View()->VisibleList(), frame->View()->List(View::KIND_FOLDER));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return frame->View()->List(View::KIND_FOLDER)->GroupCount() == 2; }));
}

TEST_F(TicketListWindow, ButtonsFollowTheSelectionAndTheUrlIsCopied)
{
    CGroupedList* files = frame->View()->List(View::KIND_FILE);
    EXPECT_FALSE(frame->View()->ModifyButton()->isEnabled());
    EXPECT_FALSE(frame->View()->DeleteButton()->isEnabled());
    // setSelected adds a row to the selection: one row enables both buttons, a second one disables
    // Modify again, since it works on a single ticket.
    files->Row(0, 0)->setSelected(true);
    EXPECT_TRUE(frame->View()->ModifyButton()->isEnabled());
    files->Row(0, 1)->setSelected(true);
    EXPECT_FALSE(frame->View()->ModifyButton()->isEnabled());
    EXPECT_TRUE(frame->View()->DeleteButton()->isEnabled());
    files->clearSelection();
    files->Row(0, 1)->setSelected(true);
    frame->View()->OnCopyUrl();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("https://share.example/A1"));
}

TEST_F(TicketListWindow, DeletionsAreCountedAndTheListReloads)
{
    CGroupedList* files = frame->View()->List(View::KIND_FILE);
    files->Row(0, 0)->setSelected(true);
    files->Row(0, 1)->setSelected(true);
    // One scripted reply for each selected ticket: one deletion succeeds and one is refused, so
    // the message counts 1. Which ticket meets which reply does not matter to the result.
    account.script(FakeDiskAccount::TicketRemovePath, {FakeDiskAccount::success(), FakeDiskAccount::refusal(404)});
    frame->View()->OnDelete();
    // Entry 0 of `shown` is the question and entry 1 the outcome, which arrives through the event
    // loop; hence the wait for two entries and the clear() before a further round.
    ASSERT_TRUE(pumpUntil([&] { return shown.size() >= 2; }));
    EXPECT_EQ(shown[0], QStringLiteral("Would you like to delete selected access tickets?"));
    EXPECT_EQ(shown[1], QStringLiteral("1 access ticket(s) deleted successfully."));

    shown.clear();
    files->Row(0, 0)->setSelected(true);
    account.script(FakeDiskAccount::TicketRemovePath, {FakeDiskAccount::refusal(404)});
    frame->View()->OnDelete();
    ASSERT_TRUE(pumpUntil([&] { return shown.size() >= 2; }));
    // With no success at all the view reports a failure instead of a count of 0.
    EXPECT_EQ(shown[1], QStringLiteral("Failed to delete the access ticket(s)."));

    // Every ticket of the shown nodes, file and folder tickets alike.
    shown.clear();
    frame->View()->OnDeleteAll();
    ASSERT_TRUE(pumpUntil([&] { return shown.size() >= 2; }));
    EXPECT_TRUE(account.tickets(login()).empty());
    EXPECT_TRUE(account.tickets(QString::fromLatin1(Other)).empty());
    EXPECT_EQ(texts(View::KIND_FILE, 0), std::vector<QString>{QStringLiteral("Access tickets not found.")});
}

// Delete All lists node after node: the count is told once, when every node's
// tickets are gone, however long a later node takes to list.
TEST_F(TicketListWindow, DeleteAllTellsItsCountOnceEveryNodesTicketsAreGone)
{
    // Bob's tickets are listed slowly: the deletions of Ann's could end meanwhile.
    const testsupport::FakeWebApi::Operation list = api.operation(FakeDiskAccount::TicketListAllPath);
    auto slow = std::make_shared<std::atomic<bool>>(true);
    // Wraps the normal listing: the reply is computed first and merely held back. The login is
    // tested before `exchange`, so Ann's requests leave the flag alone; Bob's first listing takes
    // it and waits 2 seconds, and his later ones go out at once.
    api.addOperation(FakeDiskAccount::TicketListAllPath, [this, list, slow](const testsupport::FakeRequest& request) {
        testsupport::FakeResponse reply = list(request);
        if (api.authorizedLogin(request) == QLatin1String(Other) && slow->exchange(false))
            reply.delay = std::chrono::seconds(2);
        return reply;
    });
    std::vector<size_t> ticketsLeft; // on the service when a result is told
    // Replaces the hook from SetUp. When a result comes, not the question, the tickets still on
    // the service are counted for both accounts, so a result told too early would leave a number
    // above 0 here.
    frame->View()->SetAskHook([&](const QString& text, bool yesNo) {
        shown << text;
        if (!yesNo)
            ticketsLeft.push_back(account.tickets(login()).size() + account.tickets(QString::fromLatin1(Other)).size());
        return yesNo ? 6 : 1;
    });
    frame->View()->OnDeleteAll();
    const std::vector<QString> none{QStringLiteral("Access tickets not found.")};
    ASSERT_TRUE(pumpUntil([&] {
        return !ticketsLeft.empty() && !frame->View()->IsReloading() && frame->View()->KindBox()->isEnabled() &&
               texts(View::KIND_FILE, 0) == none && texts(View::KIND_FOLDER, 1) == none;
    }));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Would you like to delete selected access tickets?"),
                                  QStringLiteral("4 access ticket(s) deleted successfully.")}))
        << shown.join(QLatin1Char('|')).toStdString();
    // One element of value 0: a single result was told, and no ticket was left at that moment. The
    // 4 in the message is Ann's three tickets plus Bob's one.
    EXPECT_EQ(ticketsLeft, std::vector<size_t>{0});
    api.addOperation(FakeDiskAccount::TicketListAllPath, list);
}

TEST_F(TicketListWindow, TheExitClosesAnOpenPublishingDialogFirst)
{
    frame->View()->List(View::KIND_FILE)->Row(0, 0)->setSelected(true);
    bool closed = false;
    // OnModify runs the modal dialog and returns when it is closed, so the closing has to be
    // queued beforehand; the timer fires inside the dialog's event loop.
    QTimer::singleShot(0, frame.get(), [&] {
        ASSERT_TRUE(frame->View()->OpenDialog());
        closed = frame->CloseModalDialog();
    });
    frame->View()->OnModify();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(frame->View()->OpenDialog());
    EXPECT_TRUE(pumpUntil([&] { return !appCommands.empty(); }));
    EXPECT_EQ(appCommands, std::vector<int>{CTicketListFrame::ID_EXIT_APPLICATION});
    EXPECT_FALSE(frame->CloseModalDialog()) << "no dialog open any more";
}

TEST_F(TicketListWindow, AReplyThatCannotBeReadIsAFailureNeverAnEmptyList)
{
    struct Case {
        const char* what;
        testsupport::FakeResponse reply;
    };
    // Two kinds of unreadable reply: a body in another format, and a success reply of which the
    // second half is chopped off.
    testsupport::FakeResponse html;
    html.body = "<html><body>maintenance</body></html>";
    testsupport::FakeResponse cut = FakeDiskAccount::success();
    cut.body.chop(cut.body.size() / 2);
    for (const Case& c : {Case{"html", html}, Case{"cut", cut}}) {
        SCOPED_TRACE(c.what);
        // Two replies, as the reload lists two nodes.
        account.script(FakeDiskAccount::TicketListAllPath, {c.reply, c.reply});
        frame->View()->ReloadTicketList();
        // Both lists must tell the failure; the "not found" placeholder would make a user take a
        // failed listing for an account without tickets.
        for (int kind : {View::KIND_FILE, View::KIND_FOLDER})
            EXPECT_EQ(texts(kind, 0), std::vector<QString>{QStringLiteral("Failed to retrieve the list of access tickets.")});
    }
}
