// The access-ticket publishing dialogs: the password and limit rules, the links
// they hand on, and creating and changing tickets on the fake service.
#include "SecondaryFixture.h"

#include "app/dialogs/DlgPublishFileTicket.h"
#include "app/dialogs/DlgPublishFolderTicket.h"
#include "core/foundation/TvnRecords.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "support/StubProgram.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

using secondarytest::SecondaryFixture;
using testsupport::FakeDiskAccount;

namespace {

// Reads the fake's request log, which still holds earlier calls, so a test that means "nothing
// sent from here on" has to clear the log first.
int releases(const testsupport::FakeServer& server)
{
    int count = 0;
    for (const testsupport::FakeRequest& request : server.requests())
        if (request.path == FakeDiskAccount::TicketReleasePath)
            ++count;
    return count;
}

class PublishTicket : public SecondaryFixture {
protected:
    // The fatal assert matters here: when SetUp fails, gtest skips the test body, so no dialog is
    // built on a null node.
    void SetUp() override
    {
        SecondaryFixture::SetUp();
        node = addDisk(QStringLiteral("ticket disk"));
        ASSERT_TRUE(node);
    }
    // Runs OK and waits until the ticket action's answer arrived.
    bool okAndWait(CDlgPublishTicket& dialog)
    {
        // The wait depends on OnOK disabling the button before it returns; if it stayed enabled,
        // the condition would hold at once. The button comes back after a refusal as well, so true
        // says that the action ended, not that it succeeded. Tests look at the messages or the
        // mode for the outcome.
        dialog.OnOK();
        return pumpUntil([&] { return dialog.OkButton()->isEnabled(); });
    }
    // Routes the dialog's messages into the fixture's list, keeping the id and dropping the second
    // argument. The sink holds the fixture's address, which is fine for dialogs local to a test
    // body. Tests call this before they touch a dialog's widgets.
    template <class Dialog>
    void watch(Dialog& dialog)
    {
        dialog.SetMessageSink([this](int id, int) { messages.push_back(id); });
        dialog.CreateModeless();
    }

    std::shared_ptr<CTvnNode> node;
    // Ids in the order they were reported, from whichever dialogs the test watches. Tests clear it
    // between steps so that a comparison with a one-element vector also proves nothing else was
    // reported.
    std::vector<int> messages;
};

} // namespace

TEST(PublishTicketRules, Passwords)
{
    const QString mask = CDlgPublishTicket::PasswordMask;
    // "abcdef123456" has 12 characters and passes; a thirteenth gives 976, while a hyphen, an
    // umlaut or a space gives 978. Empty text is accepted either way, but only a ticket that
    // already has a password asks for the mask to be put back. The untouched mask yields an empty
    // value, so it can't be taken for a new password.
    const struct {
        QString text;
        bool hasPassword;
        bool accepted;
        int errorId;
        QString value;
        bool showMask;
    } cases[] = {
        {QStringLiteral("abcdef123456"), false, true, 0, QStringLiteral("abcdef123456"), false},
        {QStringLiteral("abcdef1234567"), false, false, 976, {}, false},
        {QStringLiteral("pass-word"), false, false, 978, {}, false},
        {QStringLiteral("pässword"), false, false, 978, {}, false},
        {QStringLiteral("pass word"), false, false, 978, {}, false},
        {QString(), false, true, 0, {}, false},
        {QString(), true, true, 0, {}, true},
        // The mask keeps the password as it is.
        {mask, true, true, 0, {}, false},
    };
    for (const auto& c : cases) {
        const CDlgPublishTicket::PasswordCheck check = CDlgPublishTicket::CheckPasswordText(c.text, c.hasPassword);
        EXPECT_EQ(check.accepted, c.accepted) << c.text.toStdString();
        EXPECT_EQ(check.errorId, c.errorId) << c.text.toStdString();
        EXPECT_EQ(check.value, c.value) << c.text.toStdString();
        EXPECT_EQ(check.showMask, c.showMask) << c.text.toStdString();
    }
}

TEST(PublishTicketRules, TheLimitBoxTakesOnlyNumbersUpTo100)
{
    // The texts compared below, such as "No Limit", depend on the language, so the test fixes it
    // and resets it at the end to leave later tests unaffected.
    CoreStrings::setLocale(QLocale(QLocale::English));
    // A dropped letter reports 972 and keeps the digits: "1a2" becomes "12". A number over 100 is
    // lowered to "100" without an error. "007" loses its leading zeros, while "000" stays as typed
    // and selects No Limit. The twenty nines don't fit in 64 bits: a plain conversion that gives 0
    // on overflow would turn a huge limit into none.
    const struct {
        const char* typed;
        const char* text;
        int errorId;
        bool noLimit;
    } cases[] = {
        {"1a2", "12", 972, false},  {"12", "12", 0, false},   {"250", "100", 0, false},
        {"000", "000", 0, true},    {"007", "7", 0, false},   {"100", "100", 0, false},
        {"99999999999999999999", "100", 0, false},            {"5x", "5", 972, false},
    };
    for (const auto& c : cases) {
        const CDlgPublishTicket::LimitEdit edit = CDlgPublishTicket::CleanLimitText(QString::fromLatin1(c.typed));
        EXPECT_EQ(edit.text, QString::fromLatin1(c.text)) << c.typed;
        EXPECT_EQ(edit.errorId, c.errorId) << c.typed;
        EXPECT_EQ(edit.selectNoLimit, c.noLimit) << c.typed;
    }
    // Zero stands for no limit, and text that isn't a number gives zero too: "x3" is not read as
    // 3.
    EXPECT_EQ(CDlgPublishTicket::LimitNumber(QStringLiteral("No Limit")), 0);
    EXPECT_EQ(CDlgPublishTicket::LimitNumber(QString()), 0);
    EXPECT_EQ(CDlgPublishTicket::LimitNumber(QStringLiteral("30")), 30);
    EXPECT_EQ(CDlgPublishTicket::LimitNumber(QStringLiteral("x3")), 0);
    CoreStrings::resetLocale();
}

TEST(PublishTicketRules, LinksCarryTheUrlAsOneValue)
{
    CoreStrings::setLocale(QLocale(QLocale::English));
    // Holds the characters that would break a link if left unescaped: "&" starts another query
    // item and "#" starts a fragment.
    const QString url = QStringLiteral("https://share.example/t?a=1&b=2#x");
    const QUrl mail = CDlgPublishTicket::MailtoUrl(url);
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    const QUrlQuery query(mail);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // An unescaped "&b=2" would show up here as a third item. The check is fatal because the next
    // lines index the list.
    ASSERT_EQ(items.size(), 2) << mail.toString().toStdString();
    EXPECT_EQ(items[0].first, QStringLiteral("subject"));
    EXPECT_EQ(items[1].first, QStringLiteral("body"));
    EXPECT_TRUE(items[1].second.endsWith(QStringLiteral("\r\n") + url)) << items[1].second.toStdString();
    // With a bare "#", the body would end before it and "x" would land in the fragment.
    EXPECT_TRUE(mail.fragment().isEmpty());

    const QString status = CDlgPublishTicket::StatusUrl(QStringLiteral("https://status.example/"), url);
    // The base address already ends in a slash, and "home/" has to follow it without a second one.
    EXPECT_TRUE(status.startsWith(QStringLiteral("https://status.example/home/?status=Let%27s%20share"))) << status.toStdString();
    // Strict mode rejects a raw space or a stray character that the default tolerant mode would
    // quietly repair, so the escaping itself is tested.
    const QUrl parsed(status, QUrl::StrictMode);
    ASSERT_TRUE(parsed.isValid());
    EXPECT_EQ(QUrlQuery(parsed).queryItems().size(), 1);
    EXPECT_TRUE(QUrlQuery(parsed).queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded).endsWith(QStringLiteral("URL. ") + url))
        << "the URL stands apart from the sentence";
    CoreStrings::resetLocale();
}

TEST_F(PublishTicket, ANewFileTicketIsCreatedAndItsLinkIsTheServicesOne)
{
    QObject parentFrame;
    // Built from a path instead of a ticket record, the dialog starts in edit mode with nothing to
    // view yet.
    CDlgPublishFileTicket dialog(QStringLiteral("/docs/report.pdf"), node, nullptr, &host);
    watch(dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Velmora - Create File Access Ticket"));
    EXPECT_TRUE(dialog.IsEditMode());
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("Create"));
    dialog.PasswordEdit()->setText(QStringLiteral("abc123"));
    dialog.ConfirmEdit()->setText(QStringLiteral("abc123"));
    dialog.LimitBox()->setCurrentIndex(3); // 3 downloads
    ASSERT_TRUE(okAndWait(dialog));
    EXPECT_TRUE(messages.empty());
    // Success turns the same dialog from editing to viewing; it does not close.
    EXPECT_FALSE(dialog.IsEditMode());
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("New access ticket created successfully."));

    const auto tickets = account.tickets(login());
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].filePath, QStringLiteral("/docs/report.pdf"));
    EXPECT_EQ(tickets[0].accessPassword, QStringLiteral("abc123"));
    EXPECT_EQ(tickets[0].accessCountLimit, 3);
    EXPECT_TRUE(tickets[0].accessDateLimit.isEmpty()) << "the picker was not ticked";
    // The access code comes from the fake's stored ticket, so the link can match only if the
    // dialog took it from the answer.
    EXPECT_EQ(dialog.AccessUrl(), QStringLiteral("https://share.example/") + tickets[0].accessCode);
    EXPECT_EQ(dialog.ShownPassword()->text(), CDlgPublishTicket::PasswordMask) << "never the password itself";

    dialog.CopyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), dialog.AccessUrl());
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

// Once made, the ticket's URL is shown in a field it can be selected from; the
// title follows the mode (creating, then checking and updating) and Close ends
// the dialog in either mode.
TEST_F(PublishTicket, TheDialogShowsTheTicketItMade)
{
    CDlgPublishFolderTicket dialog(QStringLiteral("/Photos/"), node, nullptr, &host);
    watch(dialog);
    // A child widget counts as visible only while its window is shown, so the visibility checks
    // below need this.
    dialog.show();
    EXPECT_FALSE(dialog.UrlEdit()->isVisible()) << "no ticket, no URL";
    EXPECT_TRUE(dialog.CloseButton()->isVisible());
    EXPECT_EQ(dialog.CloseButton()->text(), QStringLiteral("&Close"));
    dialog.PasswordEdit()->setText(QStringLiteral("pw1"));
    dialog.ConfirmEdit()->setText(QStringLiteral("pw1"));
    ASSERT_TRUE(okAndWait(dialog));
    ASSERT_FALSE(dialog.AccessUrl().isEmpty());

    // The pointer is kept across the mode changes: the field is hidden and shown again, not
    // rebuilt.
    QLineEdit* url = dialog.UrlEdit();
    EXPECT_TRUE(url->isVisible());
    EXPECT_EQ(url->text(), dialog.AccessUrl());
    EXPECT_TRUE(url->isReadOnly());
    url->selectAll();
    EXPECT_EQ(url->selectedText(), dialog.AccessUrl());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Velmora - Check and Update Folder Access Ticket"));

    dialog.OnOK(); // Modify
    ASSERT_TRUE(dialog.IsEditMode());
    // The title depends on whether a ticket exists, not on edit mode, so it stays the same after
    // Modify.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Velmora - Check and Update Folder Access Ticket"));
    EXPECT_FALSE(url->isVisible());
    // Close ends the dialog even in the middle of an edit, unlike reject(), which in edit mode
    // only drops the edit.
    dialog.CloseButton()->click();
    EXPECT_EQ(dialog.result(), CDlgModalNativeDialog::IDCANCEL);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(PublishTicket, AChangedTicketIsSentAndAnUnchangedOneIsNot)
{
    // The ticket exists twice: as the service's copy and as the caller's record below. Both start
    // with the same code, path, password and limit, so a later difference comes from the dialog.
    FakeDiskAccount::Ticket stored;
    stored.accessCode = QStringLiteral("T1");
    stored.filePath = QStringLiteral("/docs/a.txt");
    stored.accessPassword = QStringLiteral("keepme");
    stored.accessCountLimit = 5;
    account.addTicket(login(), stored);
    auto ticket = std::make_shared<CTvnTicket>(QStringLiteral("T1"), login(), QStringLiteral("/docs/a.txt"),
                                               QStringLiteral("keepme"), QStringLiteral("https://share.example/T1"), 1, 0,
                                               5, QString(), 0, QStringLiteral("2024/01/02 03:04:05"), QString());
    CDlgPublishFileTicket dialog(ticket, node, nullptr, &host);
    watch(dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Velmora - Check and Update File Access Ticket"));
    EXPECT_FALSE(dialog.IsEditMode());
    EXPECT_EQ(dialog.ShownLimit()->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog.ShownExpiry()->text(), QStringLiteral("No Date Limit"));

    // Modify, then Apply without a change: nothing goes to the service.
    dialog.OnOK();
    ASSERT_TRUE(dialog.IsEditMode());
    EXPECT_EQ(dialog.PasswordEdit()->text(), CDlgPublishTicket::PasswordMask);
    // Puts the release count back to zero, so that the check below covers just this Apply.
    server.clearRequests();
    // With nothing to send, the dialog returns to viewing within the call, so no wait is needed.
    dialog.OnOK();
    EXPECT_FALSE(dialog.IsEditMode());
    EXPECT_TRUE(dialog.StatusText().isEmpty());
    EXPECT_EQ(releases(server), 0);

    // A new limit and an expiry are sent; the masked password stays.
    dialog.OnOK();
    // The index is not the number here: entries 1 to 3 match their limits, but entry 11 stands for
    // 20.
    dialog.LimitBox()->setCurrentIndex(11); // 20
    dialog.ExpiryCheck()->setChecked(true);
    // Read from the picker, which has its own default date, so the test needs no date arithmetic
    // of its own.
    const QDate expiry = dialog.ExpiryEdit()->date();
    ASSERT_TRUE(okAndWait(dialog));
    EXPECT_EQ(dialog.StatusText(), QStringLiteral("Access ticket modified successfully."));
    const auto tickets = account.tickets(login());
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].accessCountLimit, 20);
    EXPECT_EQ(tickets[0].accessDateLimit, expiry.toString(QStringLiteral("yyyy/MM/dd")));
    // The field held only the mask, and the mask must not reach the service as a password.
    EXPECT_EQ(tickets[0].accessPassword, QStringLiteral("keepme"));
    EXPECT_EQ(ticket->getAccessCountLimit(), 20) << "the caller's record follows the change";
    EXPECT_EQ(dialog.ShownLimit()->text(), QStringLiteral("20"));
}

// A refused change keeps the record, and OK sends it again. Also when the refusal
// reaches the dialog while the engine that reported it has not gone on yet (held in
// the report until the dialog has sent again): the change sent at once is not
// dropped with the failed batch, and its end enables OK again.
TEST_F(PublishTicket, AFailedChangeKeepsTheRecordSoItCanBeSentAgain)
{
    // Makes the overlap repeatable: the engine's thread can be stopped inside its error report
    // while the test's thread goes on to send the change again.
    struct Dialog : CDlgPublishFileTicket {
        using CDlgPublishFileTicket::CDlgPublishFileTicket;
        // Runs before the base destructor, so a test that leaves early on a failed assert doesn't
        // keep the engine waiting until the timeout while the dialog is torn down.
        ~Dialog() override { sentAgain.set(); }
        void OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action) override
        {
            // The base handler goes first so that the dialog learns of the refusal; waiting before
            // it would keep OK disabled and the second send could never start.
            CDlgPublishFileTicket::OnComnActionError(manager, action);
            if (holdTheEngine)
                sentAgain.wait(testsupport::kEventWait);
        }
        bool holdTheEngine = false;
        // Manual reset keeps the event set once signalled, so a signal that comes before the wait
        // is not lost and a later report would not block again.
        platform::Event sentAgain{platform::Event::ManualReset};
    };
    // Both rounds use the same account, so each has its own access code, and the list's last
    // ticket is the current round's.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the engine held in the refusal's report" : "the engine going on");
        FakeDiskAccount::Ticket stored;
        stored.accessCode = held ? QStringLiteral("T4") : QStringLiteral("T2");
        stored.filePath = QLatin1Char('/') + stored.accessCode + QStringLiteral(".txt");
        account.addTicket(login(), stored);
        auto ticket = std::make_shared<CTvnTicket>(stored.accessCode, login(), stored.filePath, QString(),
                                                   QStringLiteral("https://share.example/") + stored.accessCode, 1, 0, 0,
                                                   QString(), 0, QStringLiteral("2024/01/02 03:04:05"), QString());
        Dialog dialog(ticket, node, nullptr, &host);
        // Set before anything is sent, so the engine's thread finds the value already in place.
        dialog.holdTheEngine = held;
        watch(dialog);
        messages.clear();
        // One scripted answer: the first release request is refused and the second gets the fake's
        // normal reply.
        account.script(FakeDiskAccount::TicketReleasePath, {FakeDiskAccount::refusal(404)});
        // The first OK only switches from viewing to editing; the one in okAndWait sends the
        // change.
        dialog.OnOK();
        dialog.LimitBox()->setCurrentIndex(2);
        ASSERT_TRUE(okAndWait(dialog));
        // A refused change reports 987, whereas a refused creation reports 974.
        EXPECT_EQ(messages, std::vector<int>{987});
        EXPECT_TRUE(dialog.IsEditMode());
        EXPECT_EQ(ticket->getAccessCountLimit(), 0) << "unchanged until the service has it";
        // In the held round the engine is still inside the first report at this point, which is
        // the overlap being tested.
        dialog.OnOK();
        EXPECT_FALSE(dialog.OkButton()->isEnabled()) << "the change is on its way";
        // Releases the engine only after the second send has begun; set any earlier, the two would
        // no longer overlap.
        dialog.sentAgain.set();
        ASSERT_TRUE(pumpUntil([&] { return dialog.OkButton()->isEnabled(); })) << "the change sent again never ended";
        // Still the single message from the first attempt: the second change was not reported as
        // failed along with it.
        EXPECT_EQ(messages, std::vector<int>{987});
        EXPECT_EQ(account.tickets(login()).back().accessCountLimit, 2);
        EXPECT_EQ(ticket->getAccessCountLimit(), 2);
    }
}

TEST_F(PublishTicket, RefusedInputSendsNothing)
{
    CDlgPublishFolderTicket folder(QStringLiteral("/Photos/"), node, nullptr, &host);
    watch(folder);
    EXPECT_EQ(folder.windowTitle(), QStringLiteral("Velmora - Create Folder Access Ticket"));
    // Input checks answer within OnOK, before anything is sent, so this test calls it directly and
    // doesn't pump.
    folder.OnOK();
    EXPECT_EQ(messages, std::vector<int>{977}) << "a new folder ticket needs a password";
    EXPECT_TRUE(folder.IsEditMode());

    messages.clear();
    folder.PasswordEdit()->setText(QStringLiteral("abc123"));
    folder.ConfirmEdit()->setText(QStringLiteral("abc124"));
    folder.OnOK();
    EXPECT_EQ(messages, std::vector<int>{975});

    messages.clear();
    // Sixteen characters, and the confirm field is never given the same text. The answer is still
    // 976 and not 975, so the length is judged before the two fields are compared.
    folder.PasswordEdit()->setText(QStringLiteral("toolongpassword1"));
    folder.OnOK();
    EXPECT_EQ(messages, std::vector<int>{976});
    EXPECT_TRUE(folder.PasswordEdit()->text().isEmpty()) << "the refused input is cleared";

    CDlgPublishFileTicket file(QStringLiteral("/a.txt"), node, nullptr, &host);
    watch(file);
    messages.clear();
    // Typed text, not a chosen entry: a typed 0 is not silently taken as unlimited but reported,
    // and the box moves to No Limit for the user to confirm.
    file.LimitBox()->setEditText(QStringLiteral("0"));
    file.OnOK();
    EXPECT_EQ(messages, std::vector<int>{973});
    EXPECT_EQ(file.LimitBox()->currentIndex(), 0) << "No Limit chosen; OK again sends it";
    // The log was never cleared, so this covers the attempts of both dialogs.
    EXPECT_EQ(releases(server), 0);
    EXPECT_TRUE(account.tickets(login()).empty());
}

TEST_F(PublishTicket, ThePermissionsAreTheShareKindsInOrder)
{
    for (int index = 0; index < 3; ++index) {
        // A new dialog for each kind, because a successful creation leaves the old one viewing its
        // ticket. The numbered paths keep the three tickets apart.
        CDlgPublishFolderTicket dialog(QStringLiteral("/Share %1/").arg(index), node, nullptr, &host);
        watch(dialog);
        dialog.PasswordEdit()->setText(QStringLiteral("pw%1").arg(index));
        dialog.ConfirmEdit()->setText(QStringLiteral("pw%1").arg(index));
        dialog.PermissionBox()->setCurrentIndex(index);
        ASSERT_TRUE(okAndWait(dialog));
    }
    const auto tickets = account.tickets(login());
    ASSERT_EQ(tickets.size(), 3u);
    for (int index = 0; index < 3; ++index) {
        // The box counts from 0 and the share kinds from 1, so entry 0 is stored as 1 and entry 2
        // as 3. Reordering the entries would change the rights that are granted.
        EXPECT_EQ(tickets[size_t(index)].shareKind, index + 1);
        EXPECT_EQ(tickets[size_t(index)].fileFolderFlag, 2);
    }
}

TEST_F(PublishTicket, TheExpiryPickerOffersNoDayBeforeToday)
{
    CDlgPublishFileTicket dialog(QStringLiteral("/a.txt"), node, nullptr, &host);
    watch(dialog);
    const QDate today = platform::LocalZone::now().date();
    EXPECT_EQ(dialog.ExpiryEdit()->minimumDate(), today);
    EXPECT_FALSE(dialog.ExpiryCheck()->isChecked()) << "no date until ticked";
    // The picker already holds a date two weeks ahead while unticked, so its date alone doesn't
    // mean that an expiry was chosen.
    EXPECT_EQ(dialog.ExpiryEdit()->date(), today.addDays(14));
    // A date below the minimum is raised to it, not ignored: otherwise the picker would still show
    // the day two weeks ahead.
    dialog.ExpiryEdit()->setDate(today.addDays(-3));
    EXPECT_EQ(dialog.ExpiryEdit()->date(), today);
}

TEST_F(PublishTicket, ARetryAfterAFailedCreationSendsThePasswordTypedFirst)
{
    CDlgPublishFolderTicket dialog(QStringLiteral("/Team/"), node, nullptr, &host);
    watch(dialog);
    account.script(FakeDiskAccount::TicketReleasePath, {FakeDiskAccount::refusal(404)});
    dialog.PasswordEdit()->setText(QStringLiteral("first1"));
    dialog.ConfirmEdit()->setText(QStringLiteral("first1"));
    // True here means only that the refused attempt has ended.
    ASSERT_TRUE(okAndWait(dialog));
    EXPECT_EQ(messages, std::vector<int>{974});
    ASSERT_TRUE(dialog.IsEditMode());
    // The typed password is now held by the dialog and the field shows the mask, though no ticket
    // exists. The retry must resolve the mask to that password, not to an empty one.
    EXPECT_EQ(dialog.PasswordEdit()->text(), CDlgPublishTicket::PasswordMask);
    // OK again with the mask left in place.
    ASSERT_TRUE(okAndWait(dialog));
    const auto tickets = account.tickets(login());
    // Exactly one ticket: the refused attempt left nothing behind.
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].accessPassword, QStringLiteral("first1"));
}

TEST_F(PublishTicket, CancelDropsAnEditAndEndsTheViewAndTheProgramMayEndIt)
{
    // The ticket isn't added to the account, since this test sends no change for it.
    auto ticket = std::make_shared<CTvnTicket>(QStringLiteral("T3"), login(), QStringLiteral("/c.txt"), QString(),
                                               QStringLiteral("https://share.example/T3"), 1, 0, 7, QString(), 0,
                                               QStringLiteral("2024/01/02 03:04:05"), QString());
    CDlgPublishFileTicket dialog(ticket, node, nullptr, &host);
    watch(dialog);
    dialog.OnOK();
    dialog.LimitBox()->setCurrentIndex(1);
    // While editing, reject() goes back to viewing and restores the shown values; the pending
    // choice of entry 1 is lost and the limit reads 7 again.
    dialog.reject();
    EXPECT_FALSE(dialog.IsEditMode()) << "the edit is dropped, the dialog stays";
    EXPECT_EQ(dialog.ShownLimit()->text(), QStringLiteral("7"));
    // A result still at 0 shows that the dialog has not been ended.
    EXPECT_EQ(dialog.result(), 0);

    // exec() blocks, so the close message has to be posted from inside its event loop; the zero
    // timer fires once that loop runs.
    QTimer::singleShot(0, &dialog, [&] {
        platform::postMessage(&dialog, platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8));
    });
    // The value carried by the close message becomes the dialog's result.
    EXPECT_EQ(dialog.exec(), 8);
}

TEST_F(PublishTicket, ACreationAnsweredWithAnUnreadableReplyFailsAndKeepsTheInputs)
{
    CDlgPublishFileTicket dialog(QStringLiteral("/a.txt"), node, nullptr, &host);
    watch(dialog);
    testsupport::FakeResponse html;
    // A reply arrives, but not one the ticket answer can be read from. It has to end like a
    // refusal, with 974 and the inputs still open, instead of as a ticket without a link.
    html.body = "<html><body>maintenance</body></html>";
    account.script(FakeDiskAccount::TicketReleasePath, {html});
    ASSERT_TRUE(okAndWait(dialog));
    EXPECT_EQ(messages, std::vector<int>{974});
    EXPECT_TRUE(dialog.IsEditMode());
    EXPECT_TRUE(dialog.AccessUrl().isEmpty()) << "no link without the service's answer";
}

TEST_F(PublishTicket, ALinkNoProgramOpensIsToldWithItsAddress)
{
    CDlgPublishFileTicket dialog(QStringLiteral("/docs/report.pdf"), node, nullptr, &host);
    watch(dialog);
    dialog.show();
    // No password is set: a file ticket can do without one, while a new folder ticket is refused
    // with 977.
    ASSERT_TRUE(okAndWait(dialog));
    ASSERT_FALSE(dialog.AccessUrl().isEmpty());

    // Must be in place before the click, so that the mail link goes to this stub, which exits with
    // 3, and not to a real program.
    testsupport::StubProgram opener(QStringLiteral("xdg-open"), 3); // no mail program
    dialog.MailButton()->click();
    QDialog* failure = nullptr;
    // The failure is known only after the opener has exited, so the window appears some time after
    // the click and has to be polled for.
    ASSERT_TRUE(pumpUntil([&] {
        failure = dialog.findChild<QDialog*>(QStringLiteral("linkFailed"));
        return failure && failure->isVisible();
    }));
    // Fully encoded, as the opener receives it; a prettier form would decode some characters and
    // not match the argument.
    const QString mail = CDlgPublishTicket::MailtoUrl(dialog.AccessUrl()).toString(QUrl::FullyEncoded);
    EXPECT_EQ(opener.arguments(), QStringList{mail});
    auto* address = failure->findChild<QLineEdit*>(QStringLiteral("address"));
    ASSERT_TRUE(address);
    // The user is shown exactly the address that was handed to the opener, so it can still be
    // copied and used by hand.
    EXPECT_EQ(address->text(), mail);
    EXPECT_TRUE(address->isReadOnly());
}
