// The property dialogs of nodes, files and folders and their pages, over the fake
// service: loads on the pages' own threads, changes through the dialog's action
// queue with their reports, closing when idle, and the pages' rules.
#include "SecondaryFixture.h"

#include "app/dialogs/DlgAddDiskSize.h"
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/DlgNodeProperty.h"
#include "app/dialogs/DlgPropertyDiskSize.h"
#include "app/dialogs/DlgPropertyFileCache.h"
#include "app/dialogs/DlgPropertyFileDetail.h"
#include "app/dialogs/DlgPropertyHistory.h"
#include "app/dialogs/DlgPropertyHistoryList.h"
#include "app/dialogs/DlgPropertySync.h"
#include "app/dialogs/DlgPropertyTicketList.h"
#include "app/dialogs/PlansListCtrl.h"
#include "app/dialogs/SecondaryText.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/TvnShellSettings.h"
#include "support/FakeServer.h"
#include "support/FakeWebApi.h"
#include "support/SessionLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTemporaryDir>
#include <QTreeWidget>

using secondarytest::SecondaryFixture;
using testsupport::FakeDiskAccount;
using testsupport::FakeDiskFiles;
using testsupport::FakeWebApi;
using testsupport::GiB;

namespace {

// The explorer frame as a property dialog sees it.
class PropertyHost : public QObject, public IPropertyDialogHost {
public:
    // The frame is its own message target, so what a dialog posts arrives in event() below once
    // the test pumps the event loop.
    QObject* PropertyFrameWindow() override { return this; }
    bool IsTransferInProgress() override { return transfers; }
    bool IsSyncInProgress() override { return false; }
    // No sync manager stands behind this frame; a change of the sync mode is observed through
    // UpdateSyncFolderLink and the node's sync root instead.
    CTvnSyncManager* GetSyncManager() override { return nullptr; }
    // Notes the new login and puts it on the node at once. Returning true lets the dialog go on to
    // report success, which NoAccountChangeWhileTransfersRun waits for.
    bool ChangeNodeLogin(const std::shared_ptr<CTvnNode>& node, const QString& login) override
    {
        logins << login;
        node->SetLogin(login);
        return true;
    }
    void UpdateTvnNodeStorageSize(const QString& title) override { storageChecks << title; }
    bool CancelPendingOnlineChecks() override { return false; }
    void UpdateSyncFolderLink(const std::shared_ptr<CTvnNode>& node) override { syncLinks << node->GetTitle(); }
    // Sorts posted events into the two records the tests read: a message's text payload goes to
    // closed, a command's id to commands. Both kinds are consumed here; other events must still
    // reach QObject for its own handling.
    bool event(QEvent* event) override
    {
        if (platform::MessageEvent* message = platform::MessageEvent::from(event)) {
            // The payload is the key the dialog was constructed with, such as "property disk:0". A
            // message holding another type yields null here and is consumed without a record.
            if (const QString* key = message->message().value<QString>())
                closed << *key;
            return true;
        }
        if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
            commands.push_back(command->id());
            return true;
        }
        return QObject::event(event);
    }

    // Read at the moment a dialog asks, so a test can switch it while the dialog is already open.
    bool transfers = false;
    QStringList logins;
    QStringList storageChecks;
    QStringList syncLinks;
    // Keys of the dialogs that announced their end, in order of arrival. Tests pump until this is
    // no longer empty, since the notice comes through the event loop and not from the closing call
    // itself.
    QStringList closed;
    std::vector<int> commands;
};

// Fixture with one disk on the fake service and a recording frame. Dialogs are locals of the test
// bodies, so they are destroyed before the frame, node and records their hooks point to; keep it
// that way when adding a dialog.
class PropertyDialogs : public SecondaryFixture {
protected:
    void SetUp() override
    {
        // The base comes first because addDisk relies on what it sets up. A failed ASSERT in SetUp
        // makes googletest skip the test body, so the tests may use node without checking it.
        SecondaryFixture::SetUp();
        node = addDisk(QStringLiteral("property disk"));
        ASSERT_TRUE(node);
    }
    // Every page's loader has ended.
    bool idle(const CDlgProperty& dialog)
    {
        // Pages finish in no fixed order, so the whole set is checked again on each turn. False
        // means the wait ran out, which is why callers wrap this in ASSERT_TRUE before they read
        // page contents.
        return pumpUntil([&] {
            for (int i = 0; i < dialog.PageCount(); ++i)
                if (!dialog.Page(i)->IsIdle())
                    return false;
            return true;
        });
    }
    // The dialog reports, and message boxes answered; the confirmation answered with
    // the node's password.
    template <class Dialog>
    void script(Dialog& dialog, int answer = CDlgProperty::ANSWER_YES)
    {
        // Questions and plain reports both come through this hook and land in shown in the order
        // they appear. A test whose action asks first therefore finds the question at index 0 and
        // the result at index 1.
        dialog.SetAskHook([this, answer](const QString& text, int, int) {
            shown << text;
            return answer;
        });
        // Stands in for running a child dialog modally: the hook fills it in, ends it and returns
        // its result, so no nested event loop blocks the test. Children other than the account
        // dialog go to childResult, or count as result 0 when a test sets none.
        dialog.SetChildHook([this](QDialog* child) {
            ++children;
            if (auto* account = qobject_cast<CDlgChangeAccOrPass*>(child)) {
                // A message from the account dialog, such as the one for a wrong password, is
                // answered with cancel. Without that answer the dialog would stay open for another
                // try and the test could not see it given up.
                account->SetMessageSink([](int, const QString&, bool) { return CDlgModalNativeDialog::IDCANCEL; });
                // The same three inputs are filled whatever the dialog's mode: confirmWith in the
                // first, newText in the other two so that they agree. The values are read when the
                // child opens, so a test may set them after openNode().
                account->Input(0)->setText(confirmWith);
                account->Input(1)->setText(newText);
                account->Input(2)->setText(newText);
                account->accept();
                return account->result();
            }
            return childResult ? childResult(child) : 0;
        });
    }
    std::unique_ptr<CDlgNodeProperty> openNode()
    {
        // The key "property disk:0" is what later shows up in frame.closed.
        auto dialog = std::make_unique<CDlgNodeProperty>(QStringLiteral("property disk:0"), node, nullptr, &frame, &host);
        // The hooks go in before Open(), which starts the page loads, so that nothing can ask or
        // report without them.
        script(*dialog);
        dialog->Open();
        return dialog;
    }
    std::unique_ptr<CDlgFileProperty> openFile(const PropertyItem& item, const QString& folder)
    {
        auto dialog = std::make_unique<CDlgFileProperty>(item, folder, QStringLiteral("file:0"), node, nullptr, &frame, &host);
        script(*dialog);
        dialog->Open();
        return dialog;
    }

    std::shared_ptr<CTvnNode> node;
    PropertyHost frame;
    // Texts of questions and reports in the order shown. Tests with a second step clear it first,
    // because they wait for it to become non-empty or to reach a size.
    QStringList shown;
    // Counts child dialogs of every kind, so a plan purchase gives 2: the plan dialog and then the
    // password.
    int children = 0;
    // Starts as the node's real password, so confirmations succeed unless a test changes it.
    QString confirmWith = QString::fromLatin1(Password);
    // New password or new account name, depending on which change the test triggers.
    QString newText;
    // Handles children that are not account dialogs; it must end the child itself and return the
    // result.
    std::function<int(QDialog*)> childResult;
};

} // namespace

TEST(PropertyRules, NumbersAreGroupedAndSizesCarryTheirBytes)
{
    // The locale outlives this test unless it is reset. The checks are EXPECTs, which do not leave
    // the function, so a failing one still reaches resetLocale() at the end.
    CoreStrings::setLocale(QLocale(QLocale::English));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(SecondaryText::FormatNumberWithSeparators(999, english), QStringLiteral("999"));
    EXPECT_EQ(SecondaryText::FormatNumberWithSeparators(1000, english), QStringLiteral("1,000"));
    // The largest 64-bit value, 2^64 - 1: a detour through a signed or floating type would show
    // here as a wrong sign or lost digits.
    EXPECT_EQ(SecondaryText::FormatNumberWithSeparators(~quint64(0), english), QStringLiteral("18,446,744,073,709,551,615"));
    // The C locale leaves out group separators by default, yet grouping is expected here too, with
    // a comma.
    EXPECT_EQ(SecondaryText::FormatNumberWithSeparators(1234, QLocale::c()), QStringLiteral("1,234"));
    // Up to 1,024 the size is given in bytes alone. One byte more switches to KB, rounded up: 1025
    // / 1024 is just above 1 and shows as 2 KB, with the exact count in brackets.
    EXPECT_EQ(SecondaryText::SizeWithBytes(1024, english), QStringLiteral("1,024 Bytes"));
    EXPECT_EQ(SecondaryText::SizeWithBytes(1025, english), QStringLiteral("2 KB (1,025 Bytes)"));
    CoreStrings::resetLocale();
}

TEST(PropertyRules, ThePieKeepsEverySliceVisible)
{
    using Page = CDlgPropertyDiskSize;
    // FiguresOf takes the maximum, the used total, the files and the trash. A maximum of 0 leaves
    // nothing to take a percentage of, so the result is empty and callers must not index into it.
    EXPECT_TRUE(Page::PieSlices(Page::FiguresOf(0, 5, 5, 0)).empty()) << "no maximum, no pie";

    // A trash of 0.4 percent is drawn as 1 percent.
    std::vector<Page::Slice> slices = Page::PieSlices(Page::FiguresOf(1000, 504, 500, 4));
    ASSERT_EQ(slices.size(), 4u);
    // Slices come in the order files, history, trash, available. Files are 500 of 1000, so 50
    // percent; history is 504 - 500 - 4 = 0 and is not drawn, though it keeps its place in the
    // vector.
    EXPECT_DOUBLE_EQ(slices[0].span, 50);
    EXPECT_FALSE(slices[1].drawn) << "no history";
    EXPECT_DOUBLE_EQ(slices[2].span, 1);
    EXPECT_TRUE(slices[2].drawn);
    // The available slice takes what is left of the circle and not its own share: it starts at 50
    // + 1 = 51 and spans 49, although 496 of 1000 would be 49.6.
    EXPECT_DOUBLE_EQ(slices[3].start, 51);
    EXPECT_DOUBLE_EQ(slices[3].span, 49);

    // Full: the running total stops at 97, 98 and 99, so each slice keeps 1 percent.
    slices = Page::PieSlices(Page::FiguresOf(100, 100, 99, 1));
    // Files would take 99 percent but are cut at 97. Trash then runs from 97 to 98, and the
    // available slice fills the remaining 2 percent even though no space is left.
    EXPECT_DOUBLE_EQ(slices[0].span, 97);
    EXPECT_DOUBLE_EQ(slices[2].start, 97);
    EXPECT_DOUBLE_EQ(slices[2].span, 1);
    EXPECT_DOUBLE_EQ(slices[3].span, 2);

    // Over quota or before the figures add up: nothing wraps around.
    const Page::Figures over = Page::FiguresOf(10 * GiB, 12 * GiB, 11 * GiB, 2 * GiB);
    // The figures are unsigned, so 10 - 12 GiB for the available space and 12 - 11 - 2 GiB for the
    // history would wrap to huge values; both are held at 0.
    EXPECT_EQ(over.available, 0u);
    EXPECT_EQ(over.history, 0u);
    const Page::Figures history = Page::FiguresOf(10 * GiB, 6 * GiB, 3 * GiB, 1 * GiB);
    // History is what the used total holds beyond files and trash: 6 - 3 - 1 = 2 GiB. The
    // available space is 10 - 6 = 4 GiB.
    EXPECT_EQ(history.history, 2 * GiB);
    EXPECT_EQ(history.available, 4 * GiB);

    EXPECT_EQ(CDlgPropertyHistory::ShownCount(25), 10);
    EXPECT_EQ(CDlgPropertyHistory::ShownCount(3), 3);
}

// NewSyncRoot gets the base directory, the current sync root and the chosen mode: 0 syncs from the
// base itself, 1 from "Sync/" below it. An empty result means the choice matches the current root
// and nothing is to be changed.
TEST(PropertyRules, SyncModeChoices)
{
    EXPECT_EQ(CDlgNodeProperty::NewSyncRoot(QStringLiteral("/"), QStringLiteral("/"), 1), QStringLiteral("/Sync/"));
    EXPECT_TRUE(CDlgNodeProperty::NewSyncRoot(QStringLiteral("/"), QStringLiteral("/"), 0).isEmpty());
    EXPECT_EQ(CDlgNodeProperty::NewSyncRoot(QStringLiteral("/"), QStringLiteral("/Sync/"), 0), QStringLiteral("/"));
    EXPECT_TRUE(CDlgNodeProperty::NewSyncRoot(QStringLiteral("/"), QStringLiteral("/Sync/"), 1).isEmpty());
}

TEST(PropertyRules, TicketsSortByTheirColumns)
{
    // Builds tickets that differ just in the compared fields. An empty expiry means no date, a
    // limit of 0 means no limit and an empty password means none is set.
    auto ticket = [](const char* expiry, int limit, const char* password, const char* update) {
        return CTvnTicket(QStringLiteral("C"), QStringLiteral("a"), QStringLiteral("/f"), QString::fromLatin1(password),
                          QString(), 1, 0, limit, QString::fromLatin1(expiry), 0, QStringLiteral("2024/01/01 00:00:00"),
                          QString::fromLatin1(update));
    };
    const CTvnTicket dated = ticket("2030/01/01", 5, "", "2024/02/01 00:00:00");
    const CTvnTicket later = ticket("2031/01/01", 0, "pw", "2024/01/01 00:00:00");
    const CTvnTicket open = ticket("", 3, "", "2024/03/01 00:00:00");
    using Page = CDlgPropertyTicketList;
    // Expiry: dated ones first in ascending order, no date last.
    EXPECT_LT(Page::CompareTickets(dated, later, 0, false), 0);
    // A plain text comparison would put the empty expiry first; the rule places it after the dated
    // tickets.
    EXPECT_LT(Page::CompareTickets(later, open, 0, false), 0);
    EXPECT_GT(Page::CompareTickets(open, dated, 0, false), 0);
    // Limit: no limit last.
    EXPECT_LT(Page::CompareTickets(open, dated, 2, false), 0);
    // A limit of 0 counts as unlimited and sorts behind 3, not in front of it.
    EXPECT_GT(Page::CompareTickets(later, open, 2, false), 0);
    // Password: none first; ties go by the update date.
    EXPECT_LT(Page::CompareTickets(dated, later, 3, false), 0);
    // Neither ticket has a password, so the update date decides: 2024/02/01 comes before
    // 2024/03/01.
    EXPECT_LT(Page::CompareTickets(dated, open, 3, false), 0);
}

TEST_F(PropertyDialogs, OkWithoutAChangeClosesAtOnce)
{
    // Maximum, used, files and trash. The history is not handed over but follows from them: 12 -
    // 10 - 1 = 1 GiB, the value expected of the page below.
    files.setStorage(login(), 50 * GiB, 12 * GiB, 10 * GiB, 1 * GiB);
    account.setHistoryNumber(login(), QStringLiteral("/"), 3);
    auto dialog = openNode();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Property of < property disk >"));
    ASSERT_EQ(dialog->PageCount(), 4);
    ASSERT_TRUE(idle(*dialog));
    // The Disk Size page took the service's figures into the node.
    EXPECT_EQ(node->GetStorageSizeMax(), 50 * GiB);
    EXPECT_EQ(dialog->DiskSizePage()->Shown().history, 1 * GiB);
    EXPECT_EQ(dialog->DiskSizePage()->SizeText(4), QStringLiteral("50.00 GB"));
    EXPECT_FALSE(dialog->ApplyButton()->isEnabled());
    dialog->OnOK();
    // The close notice is posted to the frame, so it has to be waited for even when nothing is
    // left to do.
    EXPECT_TRUE(pumpUntil([&] { return !frame.closed.isEmpty(); }));
    EXPECT_EQ(frame.closed, QStringList{QStringLiteral("property disk:0")});
    // With no change there is neither a question nor a success report.
    EXPECT_TRUE(shown.isEmpty());
}

// The Disk Size page shows each figure as the service gave it and "N/A" for one it
// did not: before its answer only what a storage check reported (the used and
// total sizes, no split of the used size), and the pie only from given figures.
TEST_F(PropertyDialogs, DiskSizeShowsTheServicesFiguresOrNone)
{
    constexpr quint64 MiB = 1ULL << 20;
    const quint64 used = 12 * GiB + 256 * MiB; // 12 GB of files, 240 MB of history, 16 MB of trash
    // The history of 240 MiB is left to be worked out: the 256 MiB beyond the files, less 16 MiB
    // of trash.
    files.setStorage(login(), 50 * GiB, used, 12 * GiB, 16 * MiB);
    const QString unknown = QStringLiteral("N/A");
    const auto size = [](quint64 bytes) { return CTvnFile::CreateContentLenString(bytes); };
    // Collects the page's five rows in their order: files, history, trash, available, total. The
    // flag picks the byte column, where an unknown figure reads "N/A"; in the size column it is an
    // empty string.
    const auto rows = [](const CDlgPropertyDiskSize& page, bool bytes) {
        QStringList texts;
        for (int row = 0; row < 5; ++row)
            texts << (bytes ? page.ByteText(row) : page.SizeText(row));
        return texts;
    };

    // No check has reported the node's sizes: nothing is known until the answer.
    auto first = openNode();
    // Must stay ahead of the first pump: once events run, the loader's answer may replace the
    // unknown figures.
    EXPECT_EQ(rows(*first->DiskSizePage(), true), QStringList(5, unknown));
    EXPECT_TRUE(CDlgPropertyDiskSize::PieSlices(first->DiskSizePage()->Shown()).empty());
    ASSERT_TRUE(idle(*first));
    // This dialog has taken the service's figures into the node it shares with the next one. It is
    // ended before the node is put back by hand to the state after a bare storage check.
    first.reset();

    // A check reported the used and total sizes: Used, History and Trash stay
    // unknown (not 0, nor the whole used size as history) until the answer.
    node->SetStorageSizeMax(50 * GiB);
    node->SetStorageSizeUsed(used);
    // The zeros stand for "not given". The page has to tell them from a real zero, or it would
    // show 0 bytes of files and the whole used size as history.
    node->SetStorageSizeReal(0);
    node->SetStorageSizeTrash(0);
    node->SetStorageReported(true);
    auto dialog = openNode();
    const CDlgPropertyDiskSize& page = *dialog->DiskSizePage();
    EXPECT_EQ(rows(page, true).mid(0, 3), QStringList(3, unknown));
    // Available and total are known from the check alone: 50 GiB less the used 12.25 GiB leaves
    // 37.75 GiB.
    EXPECT_EQ(rows(page, false), (QStringList{QString(), QString(), QString(), size(50 * GiB - used), size(50 * GiB)}));
    std::vector<CDlgPropertyDiskSize::Slice> slices = CDlgPropertyDiskSize::PieSlices(page.Shown());
    ASSERT_EQ(slices.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(slices[i].drawn) << i;
    EXPECT_TRUE(slices[3].drawn) << "the available share, after an empty used share";
    // The used part is left blank in the pie and not closed up, so the available slice starts at
    // 12.25 / 50 = 24.5 percent.
    EXPECT_DOUBLE_EQ(slices[3].start, double(used) * 100.0 / double(50 * GiB));

    // The service's split.
    ASSERT_TRUE(idle(*dialog));
    EXPECT_EQ(rows(page, false), (QStringList{size(12 * GiB), size(240 * MiB), size(16 * MiB), size(50 * GiB - used),
                                              size(50 * GiB)}));
    EXPECT_FALSE(rows(page, true).contains(unknown));
    slices = CDlgPropertyDiskSize::PieSlices(page.Shown());
    // The trash is drawn too, although 16 MiB of 50 GiB is only about 0.03 percent: a non-zero
    // share is raised to 1 percent.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(slices[i].drawn) << i;
    EXPECT_EQ(node->GetStorageSizeReal(), 12 * GiB);
    dialog.reset();

    // A reply without the split: only the figures it gave.
    files.script(FakeDiskFiles::StoragePath,
                 {FakeWebApi::statusReply(200, QStringLiteral("OK"),
                                          {{QStringLiteral("resultCode"), 0},
                                           {QStringLiteral("maxsize"), QString::number(20 * GiB)},
                                           {QStringLiteral("usesize"), QString::number(used)}})});
    // The assignment builds the new dialog before the old one is destroyed. The old one is already
    // gone here through reset(), so the two never overlap on the node.
    dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    const CDlgPropertyDiskSize& partial = *dialog->DiskSizePage();
    EXPECT_EQ(rows(partial, true).mid(0, 3), QStringList(3, unknown));
    EXPECT_EQ(partial.SizeText(4), size(20 * GiB));
    EXPECT_EQ(partial.SizeText(3), size(20 * GiB - used));
    // The node still holds the 12 GiB from the earlier full answer. The page does not fall back on
    // it and shows "N/A", since this reply gave no such figure.
    EXPECT_EQ(node->GetStorageSizeReal(), 12 * GiB) << "a figure not given is not stored";
    slices = CDlgPropertyDiskSize::PieSlices(partial.Shown());
    EXPECT_FALSE(slices[0].drawn || slices[1].drawn || slices[2].drawn);
    EXPECT_TRUE(slices[3].drawn);
}

TEST_F(PropertyDialogs, AHistoryLimitIsConfirmedSentAndThenTheDialogCloses)
{
    // Above the 10 that the box can show, so the shown choice and the stored limit differ from the
    // start.
    account.setHistoryNumber(login(), QStringLiteral("/"), 25);
    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    // The cast relies on the page order of a node dialog: disk size, history, sync, file cache.
    // Changing that order means changing these indexes.
    auto* history = static_cast<CDlgPropertyHistory*>(dialog->Page(1));
    EXPECT_EQ(history->CountBox()->currentIndex(), 10) << "more than 10 shows 10";
    EXPECT_TRUE(history->CountBox()->isEnabled());
    dialog->Tabs()->setCurrentIndex(1);
    // Index and number of versions are the same here, so index 4 must reach the service as a limit
    // of 4.
    history->CountBox()->setCurrentIndex(4);
    EXPECT_TRUE(dialog->ApplyButton()->isEnabled());
    dialog->OnOK();
    // Checked without pumping: the confirmation runs inside OnOK(), before the change is sent.
    EXPECT_EQ(children, 1) << "the password is asked first";
    // The closing waits for the change to be carried out, so the service already holds the new
    // limit when the notice arrives.
    EXPECT_TRUE(pumpUntil([&] { return !frame.closed.isEmpty(); }));
    EXPECT_EQ(account.historyNumber(login(), QStringLiteral("/")), 4);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Account Config changed successfully.")});
}

TEST_F(PropertyDialogs, AWrongConfirmationSendsNothingAndKeepsTheDialog)
{
    account.setHistoryNumber(login(), QStringLiteral("/"), 2);
    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    dialog->Tabs()->setCurrentIndex(1);
    static_cast<CDlgPropertyHistory*>(dialog->Page(1))->CountBox()->setCurrentIndex(7);
    // Replaced after the load, so just the confirmation sees the wrong password; the pages loaded
    // with the node's own.
    confirmWith = QStringLiteral("not-the-password");
    dialog->OnOK();
    EXPECT_EQ(children, 1);
    // Giving up the confirmation also takes back the wish to close, so the user can try again with
    // OK still enabled.
    EXPECT_FALSE(dialog->IsClosing()) << "the confirmation was given up";
    EXPECT_TRUE(dialog->OkButton()->isEnabled());
    EXPECT_EQ(account.historyNumber(login(), QStringLiteral("/")), 2);
    EXPECT_TRUE(frame.closed.isEmpty());
}

TEST_F(PropertyDialogs, CancelWhileALoaderRunsHidesAndClosesWhenItEnds)
{
    // One slow answer for the history page: 800 ms keeps its loader running well past the
    // CloseWhenIdle() call below.
    account.script(FakeDiskAccount::HistoryNumberPath, {[] {
                       testsupport::FakeResponse slow = FakeDiskAccount::success({{QStringLiteral("historyNumber"), 1}});
                       slow.delay = std::chrono::milliseconds(800);
                       return slow;
                   }()});
    auto dialog = openNode();
    // The test rests on this: with the loader already finished, the dialog could close straight
    // away and the wait would not be exercised.
    ASSERT_FALSE(dialog->Page(1)->IsIdle());
    // Hiding happens at once, while the notice to the frame is held back until the loader's thread
    // has ended, because that thread still works for the dialog.
    dialog->CloseWhenIdle();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(frame.closed.isEmpty()) << "not before the loader ended";
    EXPECT_TRUE(pumpUntil([&] { return !frame.closed.isEmpty(); }));
}

TEST_F(PropertyDialogs, ARefusedNewPasswordKeepsTheOldOne)
{
    // A single scripted refusal. It is used up by the first attempt, so the second one below gets
    // the fake's ordinary answer.
    account.script(FakeDiskAccount::PasswordPath, {FakeDiskAccount::refusal(400, QStringLiteral("weak"))});
    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    newText = QStringLiteral("newpass12");
    dialog->OnChangePassword();
    EXPECT_TRUE(pumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Invalid password. Please input a password again.")});
    // The node takes the new password just after the service accepts it; taking it earlier would
    // lock the node out with a password the service does not know.
    EXPECT_EQ(node->GetPassword(), QString::fromLatin1(Password));
    EXPECT_TRUE(dialog->OkButton()->isEnabled());

    // Accepted: the node takes the new password.
    shown.clear();
    // The inputs are the same as before: confirmWith is still right because the first attempt left
    // the old password in force.
    dialog->OnChangePassword();
    EXPECT_TRUE(pumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Account Password changed successfully.")});
    EXPECT_EQ(node->GetPassword(), QStringLiteral("newpass12"));
}

TEST_F(PropertyDialogs, ForgotPasswordInEveryAccountDialogGoesToTheFrame)
{
    // The client options offer the reset link (the stored ones come back afterwards).
    CTvnShellSettings stored(true);
    const CTvnDiskOemInfo before = stored.GetDiskOemInfo();
    // Used as a scope guard: a shared_ptr runs its deleter even for a null pointer, so the stored
    // options come back on leaving the test, also through a failed ASSERT. It is declared after
    // stored and before, which its deleter uses, and ahead of the dialog, which is therefore
    // destroyed first.
    const std::shared_ptr<void> restore(nullptr, [&](void*) { stored.SetDiskOemInfo(&before); });
    CTvnDiskOemInfo offer;
    offer.m_strOemInfo = QStringLiteral(R"({"uielements":{"showResetPassLink":true,"urlResetPass":"https://r/"}})");
    // Parsing fills the structure's fields from its JSON text, and 200 is its success value. It
    // has to come before SetDiskOemInfo(), which is given the structure.
    ASSERT_EQ(TvnDiskOemInfoParse(&offer), 200);
    ASSERT_TRUE(stored.SetDiskOemInfo(&offer));

    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    std::vector<int> modes;
    int clicked = 0;
    // Replaces the fixture's hook, so children is not counted and no input is filled in. Each
    // account dialog is shown, its link clicked, and cancel returned.
    dialog->SetChildHook([&](QDialog* child) {
        auto* account = qobject_cast<CDlgChangeAccOrPass*>(child);
        if (!account)
            return 0;
        modes.push_back(account->Mode());
        account->show();
        if (QLabel* link = account->ResetLink()) {
            QTest::mouseClick(link, Qt::LeftButton);
            ++clicked;
        }
        return int(CDlgModalNativeDialog::IDCANCEL);
    });
    dialog->OnChangePassword();
    dialog->OnChangeAccountName();
    // The cancel returned by the hook counts as not confirmed.
    EXPECT_FALSE(dialog->ConfirmPassword());
    EXPECT_EQ(modes, (std::vector<int>{CDlgChangeAccOrPass::MODE_PASSWORD, CDlgChangeAccOrPass::MODE_ACCOUNT_NAME,
                                       CDlgChangeAccOrPass::MODE_CONFIRM}));
    EXPECT_EQ(clicked, 3) << "the link is offered in every mode";
    // The frame passes the command on to the application, as for the login asked again.
    EXPECT_TRUE(pumpUntil([&] { return frame.commands.size() == 3; }));
    EXPECT_EQ(frame.commands, std::vector<int>(3, CDlgChangeAccOrPass::ID_RESET_PASSWORD));
}

TEST_F(PropertyDialogs, NoAccountChangeWhileTransfersRun)
{
    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    // The dialog asks the frame when the change is requested, so switching the flag after the load
    // is enough.
    frame.transfers = true;
    newText = QStringLiteral("bob@example.com");
    dialog->OnChangeAccountName();
    EXPECT_EQ(shown, QStringList{QStringLiteral("You can not change the account name when file transfer is in progress.")});
    // The refusal comes before anything is queued; a pending operation left here would stand in
    // the way of the second attempt.
    EXPECT_EQ(dialog->PendingOperation(), CDlgProperty::PENDING_NONE);
    frame.transfers = false;
    shown.clear();
    dialog->OnChangeAccountName();
    EXPECT_TRUE(pumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Account Name changed successfully.")});
    // The new login reaches the node through the frame's ChangeNodeLogin(), once the service has
    // accepted the name.
    EXPECT_EQ(frame.logins, QStringList{QStringLiteral("bob@example.com")});
    EXPECT_EQ(account.accountName(login()), QStringLiteral("bob@example.com"));
}

TEST_F(PropertyDialogs, TheSyncModeIsALocalChangeReportedAtOnce)
{
    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    auto* sync = static_cast<CDlgPropertySync*>(dialog->Page(2));
    EXPECT_EQ(sync->ModeBox()->currentIndex(), 0);
    dialog->Tabs()->setCurrentIndex(2);
    sync->ModeBox()->setCurrentIndex(1);
    // Nothing is pumped before the checks below: the sync root, the frame's link and the report
    // are all done when OnApply() returns.
    dialog->OnApply();
    EXPECT_EQ(node->GetSyncRootDir(), QStringLiteral("/Sync/"));
    EXPECT_EQ(frame.syncLinks, QStringList{node->GetTitle()});
    EXPECT_EQ(shown, QStringList{QStringLiteral("Account Config changed successfully.")});
    // The same choice again changes nothing but is still reported.
    shown.clear();
    // The root is already "/Sync/", so NewSyncRoot() gives an empty string for mode 1. The node
    // must keep its root and not take that empty string as the new one.
    dialog->ApplySyncMode(1);
    EXPECT_EQ(node->GetSyncRootDir(), QStringLiteral("/Sync/"));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Account Config changed successfully.")});
}

TEST_F(PropertyDialogs, UncheckingTheFileCacheAsksAndCancelKeepsIt)
{
    // 300 * 2^20 bytes; the page's input shows the limit in whole megabytes, hence "300".
    node->SetCacheInfo(true, true, 300ULL << 20);
    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    auto* cache = static_cast<CDlgPropertyFileCache*>(dialog->Page(3));
    EXPECT_EQ(cache->LimitInput()->text(), QStringLiteral("300"));
    dialog->SetAskHook([this](const QString& text, int, int) {
        shown << text;
        return CDlgProperty::ANSWER_CANCEL;
    });
    // click() has already cleared the box by the time the question is asked, so a cancel has to
    // set the check again.
    cache->UseCheck()->click();
    EXPECT_TRUE(cache->UseCheck()->isChecked());
    // One question for one click: setting the check back must not ask a second time.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("All file caches")));
    dialog->SetAskHook([this](const QString& text, int, int) {
        shown << text;
        return CDlgProperty::ANSWER_OK;
    });
    cache->UseCheck()->click();
    EXPECT_FALSE(cache->UseCheck()->isChecked());
    // The limit and the delete button belong to a cache in use and go off with the check, while
    // the change still waits for Apply.
    EXPECT_FALSE(cache->LimitInput()->isEnabled());
    EXPECT_FALSE(cache->DeleteButton()->isEnabled());
    EXPECT_TRUE(dialog->ApplyButton()->isEnabled());
}

TEST_F(PropertyDialogs, APlanIsChosenConfirmedAndSent)
{
    files.setStorage(login(), 10 * GiB, 1 * GiB, 1 * GiB, 0);
    // The disk's 10 GiB match the first plan. The new list therefore begins with P50, the plan
    // picked as item 0 below and found at the service in the end.
    account.setPlans({{QStringLiteral("P10"), QStringLiteral("10"), QStringLiteral("JPY"), 10 * GiB, 0},
                      {QStringLiteral("P50"), QStringLiteral("50"), QStringLiteral("JPY"), 50 * GiB, 500}});
    auto dialog = openNode();
    ASSERT_TRUE(idle(*dialog));
    // The plans come with the loads, so this holds after idle(). AddDiskSize() needs them for its
    // dialog.
    ASSERT_TRUE(dialog->DiskSizePage()->Plans());
    childResult = [](QDialog* child) {
        auto* plans = qobject_cast<CDlgAddDiskSize*>(child);
        plans->NewList()->item(0)->setSelected(true);
        // The plan dialog is accepted twice, for the choice and for its confirmation, before its
        // result is read.
        plans->accept();
        plans->accept();
        return plans->result();
    };
    dialog->AddDiskSize();
    EXPECT_EQ(children, 2) << "the plan dialog, then the password";
    EXPECT_TRUE(pumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(account.currentPlan(login()), QStringLiteral("P50"));
    // A bought plan changes the maximum size, so the frame is asked to check the disk's storage
    // again.
    EXPECT_EQ(frame.storageChecks, QStringList{node->GetTitle()});
}

TEST_F(PropertyDialogs, AFileShowsItsDetailsAndVersions)
{
    const QString path = QStringLiteral("/docs/report.txt");
    transfer.addFile(login(), path, testsupport::FakeDiskContent::pattern(1000));
    // Storing the same path again turns the first content into a version: 1000 bytes in the
    // history, 1500 bytes as the current file.
    transfer.addFile(login(), path, testsupport::FakeDiskContent::pattern(1500));
    const QString key = transfer.history(login(), path).at(0).historyKey;
    // The version list and the version's content come from two different fakes. The shared history
    // key ties them together, so the download finds the content of the listed entry.
    account.addVersion(login(), path, {key, QStringLiteral("2024-05-06T07:08:09"), 1000, QStringLiteral("PC-A")});
    // The detail page shows the size from this item, 1,025 bytes, and does not take it from the
    // 1500 bytes stored at the service.
    PropertyItem item{false, QStringLiteral("report.txt"), 1025, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC), 0};
    auto dialog = openFile(item, QStringLiteral("/docs/"));
    EXPECT_EQ(dialog->PageCount(), 3);
    EXPECT_TRUE(dialog->DetailPage()->SizeText().endsWith(QStringLiteral("(1,025 Bytes)")))
        << dialog->DetailPage()->SizeText().toStdString();
    EXPECT_EQ(dialog->DetailPage()->LocationText(), QStringLiteral("/docs/"));
    EXPECT_FALSE(dialog->DetailPage()->TimeText().isEmpty());
    QStringList labels;
    for (const QLabel* label : dialog->DetailPage()->findChildren<QLabel*>())
        labels << label->text().trimmed();
    EXPECT_TRUE(labels.contains(QStringLiteral("File Information"))) << labels.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("Update Time"))) << labels.join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(idle(*dialog));
    auto* versions = static_cast<CDlgPropertyHistoryList*>(dialog->Page(1));
    EXPECT_EQ(versions->List()->headerItem()->text(0), QStringLiteral("Update Time"));
    ASSERT_EQ(versions->List()->topLevelItemCount(), 1);
    EXPECT_EQ(versions->List()->topLevelItem(0)->text(2), QStringLiteral("PC-A"));
    EXPECT_FALSE(versions->Button(1)->isEnabled()) << "nothing selected";
    EXPECT_TRUE(versions->Button(4)->isEnabled());

    // Saved byte-exact into the chosen file.
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("old report.txt"));
    // Takes the place of the save dialog: the file's own name is proposed, and the returned path
    // is used as it is, space included.
    dialog->SetSavePathHook([&](const QString& proposed) {
        EXPECT_EQ(proposed, QStringLiteral("report.txt"));
        return target;
    });
    versions->List()->topLevelItem(0)->setSelected(true);
    versions->Button(1)->click();
    // The download runs through the dialog's action queue; its report marks the point from which
    // the file may be read.
    EXPECT_TRUE(pumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Download finished.")});
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The 1000 bytes of the old version, not the 1500 of the current file, show that the history
    // key was used.
    EXPECT_EQ(saved.readAll(), testsupport::patternBytes(0, 1000));
}

TEST_F(PropertyDialogs, ARewindIsSentAndAGoneVersionGivesTheServicesAnswer)
{
    const QString path = QStringLiteral("/a.txt");
    files.tree(login()).addFile(path, 10);
    // The version's size of 77 differs from the current 10, so the rollback can be seen in the
    // tree's entry.
    account.addVersion(login(), path, {QStringLiteral("K1"), QStringLiteral("2024-05-06T07:08:09"), 77});
    PropertyItem item{false, QStringLiteral("a.txt"), 10, std::nullopt, 0};
    auto dialog = openFile(item, QStringLiteral("/"));
    ASSERT_TRUE(idle(*dialog));
    auto* versions = static_cast<CDlgPropertyHistoryList*>(dialog->Page(1));
    ASSERT_EQ(versions->Versions().size(), 1u);
    dialog->RewindHistory(versions->Versions()[0]);
    // Two texts are awaited: the question, answered yes by the fixture's hook, and then the result
    // at index 1.
    EXPECT_TRUE(pumpUntil([&] { return shown.size() >= 2; }));
    EXPECT_EQ(shown.at(1), QStringLiteral("Rollback of files' history finished."));
    EXPECT_EQ(files.tree(login()).entry(path)->size, 77u);

    // The version gone meanwhile: the service's refusal, nothing else changes.
    shown.clear();
    // A history object made by hand with a key the account does not hold, as if the version had
    // vanished after the list was loaded.
    auto gone = std::make_shared<CTvnHistory>(path, QStringLiteral("GONE"), QString(), 5, QString());
    dialog->RewindHistory(gone);
    EXPECT_TRUE(pumpUntil([&] { return shown.size() >= 2; }));
    EXPECT_EQ(shown.at(1), QStringLiteral("Rollback of files' history failed."));
    EXPECT_EQ(files.tree(login()).entry(path)->size, 77u);
}

TEST_F(PropertyDialogs, DeletingTicketsCountsTheSuccessesAndADeclineSendsNothing)
{
    for (const char* code : {"T1", "T2", "T3"}) {
        FakeDiskAccount::Ticket ticket;
        ticket.accessCode = QString::fromLatin1(code);
        ticket.filePath = QStringLiteral("/shared.txt");
        // code[1] is the digit as a character, so "T1" gets 2024-06-01 and "T3" gets 2024-06-03.
        // Distinct dates keep the tickets apart in the update column.
        ticket.updateDate = QStringLiteral("2024-06-0%1 00:00:00").arg(code[1]);
        account.addTicket(login(), ticket);
    }
    PropertyItem item{false, QStringLiteral("shared.txt"), 10, std::nullopt, 3};
    auto dialog = openFile(item, QStringLiteral("/"));
    ASSERT_TRUE(idle(*dialog));
    auto* tickets = static_cast<CDlgPropertyTicketList*>(dialog->Page(2));
    ASSERT_EQ(tickets->Tickets().size(), 3u);
    EXPECT_EQ(tickets->SortColumn(), 0);
    EXPECT_FALSE(tickets->SortAscending());
    EXPECT_TRUE(tickets->Button(1)->isEnabled()) << "add is always offered";

    // Two rows selected: modify off, delete on.
    tickets->List()->topLevelItem(0)->setSelected(true);
    tickets->List()->topLevelItem(1)->setSelected(true);
    // Modify works on a single ticket, so it goes off with a second row selected, while delete
    // takes several.
    EXPECT_FALSE(tickets->Button(2)->isEnabled());
    EXPECT_TRUE(tickets->Button(3)->isEnabled());

    dialog->SetAskHook([this](const QString& text, int, int) {
        shown << text;
        return CDlgProperty::ANSWER_NO;
    });
    // Drops the requests of the page loads, so the loop below sees just what came after the
    // declined question.
    server.clearRequests();
    tickets->Button(4)->click();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Would you like to delete selected access tickets?")});
    // Waiting for the pages first gives a wrongly started removal time to reach the server before
    // its requests are looked at.
    ASSERT_TRUE(idle(*dialog));
    for (const testsupport::FakeRequest& request : server.requests())
        EXPECT_NE(request.path, QByteArray(FakeDiskAccount::TicketRemovePath));

    shown.clear();
    // Puts the yes answer back in place of the no hook above.
    script(*dialog);
    // Tickets are removed by one request each, answered in this order. The report counts
    // successes, so the refused reply adds nothing to the 2.
    account.script(FakeDiskAccount::TicketRemovePath,
                   {FakeDiskAccount::success(), FakeDiskAccount::success(), FakeDiskAccount::refusal(404)});
    tickets->Button(4)->click();
    EXPECT_TRUE(pumpUntil([&] { return shown.size() >= 2; }));
    EXPECT_EQ(shown.at(1), QStringLiteral("2 access ticket(s) deleted successfully."));
    // The refresh is posted to the frame: it arrives once the events run.
    EXPECT_TRUE(pumpUntil([&] { return frame.commands == std::vector<int>{34778}; })) << "the folder is listed again";
}

// Every column title shows whole, from its first letter: "Download Count" and the
// other right-aligned titles are never cut at their start.
TEST_F(PropertyDialogs, TheTicketColumnsShowTheirWholeTitles)
{
    // The account holds no tickets here, so the widths must come from the titles and not from the
    // rows' contents.
    PropertyItem item{false, QStringLiteral("shared.txt"), 10, std::nullopt, 3};
    auto dialog = openFile(item, QStringLiteral("/"));
    ASSERT_TRUE(idle(*dialog));
    const QTreeWidget* list = static_cast<CDlgPropertyTicketList*>(dialog->Page(2))->List();
    const QHeaderView* header = list->header();
    const QFontMetrics metrics(header->font());
    // A header section needs its margin on both sides of the text, hence twice the style's value;
    // both figures are taken from the live header so the check follows the platform's style and
    // font.
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int section = 0; section < header->count(); ++section) {
        const QString title = list->headerItem()->text(section);
        EXPECT_GE(header->sectionSize(section), metrics.horizontalAdvance(title) + margins) << title.toStdString();
    }
    EXPECT_EQ(header->textElideMode(), Qt::ElideRight) << "a column made narrower keeps its title's start";
}

TEST_F(PropertyDialogs, AFolderIsWalkedForItsSizeAndCountsAndTheWalkStopsOnCancel)
{
    testsupport::FakeFileTree& tree = files.tree(login());
    // Parents come before their children. "/box" is the item itself, so the walk counts the three
    // folders below it.
    for (const char* folder : {"/box", "/box/a", "/box/b", "/box/a/c"})
        tree.addFolder(QString::fromLatin1(folder));
    quint64 total = 0;
    // The files go round the four folders, f0, f4 and f8 into "/box" and so on, so a level left
    // out of the walk shows in the counts. Their sizes of 100 to 109 bytes add up to 1045.
    for (int i = 0; i < 10; ++i) {
        const char* folders[] = {"/box", "/box/a", "/box/b", "/box/a/c"};
        tree.addFile(QStringLiteral("%1/f%2.bin").arg(QString::fromLatin1(folders[i % 4])).arg(i), 100 + i);
        total += 100 + i;
    }
    // The item carries a size of 0: what the page shows must come from the walk.
    PropertyItem item{true, QStringLiteral("box"), 0, std::nullopt, 0};
    auto dialog = openFile(item, QStringLiteral("/"));
    EXPECT_EQ(dialog->PageCount(), 2) << "no versions page for a folder";
    ASSERT_TRUE(idle(*dialog));
    EXPECT_EQ(dialog->DetailPage()->ContentsText(), QStringLiteral("Files: 10, Folders: 3"));
    EXPECT_TRUE(dialog->DetailPage()->SizeText().contains(SecondaryText::FormatNumberWithSeparators(total)));

    // The walk ends at a stop request, whatever is still queued.
    CTvnFileSystemService service;
    int reports = 0;
    // The walk is called directly, without a dialog or thread, and its stop request depends on its
    // own reports: after the second one it must end.
    const CDlgPropertyFileDetail::WalkProgress progress = CDlgPropertyFileDetail::WalkFolder(
        service, *node, QStringLiteral("/box/"), 0, [&] { return reports >= 2; },
        [&](const CDlgPropertyFileDetail::WalkProgress&) { ++reports; });
    EXPECT_EQ(reports, 2);
    // Each report stands for one more entry, so two reports leave exactly two entries counted, far
    // from the 13 below "/box".
    EXPECT_EQ(progress.files + progress.folders, 2);
}

// A dialog that ends (as at the display's end) while a page waits for a silent
// service: the page's request ends at its thread's stop and says so at INFO; the
// page says nothing more (no line that its request failed).
TEST_F(PropertyDialogs, APageRequestTheStopEndedIsNoFailure)
{
    files.tree(login()).addFolder(QStringLiteral("/box"));
    files.tree(login()).addFile(QStringLiteral("/a.txt"), 10);
    using Open = std::function<std::unique_ptr<CDlgProperty>()>;
    // Gives back a function that opens the dialog later, since the stalled answer has to be
    // scripted before the page sends its request. The inner lambda copies folder and page because
    // it outlives this call.
    const auto filePage = [this](bool folder, int page) -> Open {
        return [this, folder, page] {
            auto dialog = openFile({folder, QString::fromLatin1(folder ? "box" : "a.txt"), 0, std::nullopt, 0},
                                   QStringLiteral("/"));
            dialog->ShowPage(page);
            return std::unique_ptr<CDlgProperty>(std::move(dialog));
        };
    };
    const struct {
        const char* path; // the request the page waits for
        Open open;
        // The name a failure line in the log would carry; the last check of the loop makes sure it
        // does not appear.
        const char* caller;
    } cases[] = {
        {FakeDiskFiles::ListPath, filePage(true, CDlgFileProperty::PAGE_DETAIL), "CDlgFileProperty::calcFileSizeThread()"},
        {FakeDiskAccount::TicketDetailPath, filePage(false, CDlgFileProperty::PAGE_TICKETS),
         "CDlgFileProperty::getTicketList()"},
        {FakeDiskAccount::HistoryListPath, filePage(false, CDlgFileProperty::PAGE_HISTORY),
         "CDlgFileProperty::getHistoryList()"},
        {FakeDiskAccount::PlanListPath, [this] { return std::unique_ptr<CDlgProperty>(openNode()); },
         "CDlgNodeProperty::getPlanList()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        // Started before the dialog opens and read after it has ended, so the lines written while
        // the threads stop are included. Each case gets its own log.
        const testsupport::ScopedSessionLog log(QStringLiteral("PropertyStopLog"));
        const auto asked = [&] {
            const std::vector<testsupport::FakeRequest> requests = server.requests();
            return std::count_if(requests.begin(), requests.end(),
                                 [&](const testsupport::FakeRequest& r) { return r.path == c.path; });
        };
        // The server's requests add up over the cases, and several dialogs load the same paths.
        // The count is therefore compared with its value before this dialog opened.
        const auto before = asked();
        // Listings are scripted by folder, the other services by path.
        if (qstrcmp(c.path, FakeDiskFiles::ListPath) == 0)
            files.scriptListing(QStringLiteral("/box/"), {testsupport::FakeResponse::stalled()});
        else
            account.script(c.path, {testsupport::FakeResponse::stalled()});
        {
            // The block ends the dialog while its request is still unanswered. The ASSERT before
            // that matters: without a request under way, stopping would have nothing to end and
            // the log would prove nothing.
            const std::unique_ptr<CDlgProperty> dialog = c.open();
            ASSERT_TRUE(pumpUntil([&] { return asked() == before + 1; }));
        }
        // Read after the block, when the dialog's destructor has stopped its page threads and
        // their last lines are written.
        const QString text = log.text();
        EXPECT_FALSE(text.contains(QLatin1String("LVL:ERROR"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("LVL:WARNING"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(" ended at the stop"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String(" failed"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String(c.caller))) << text.toStdString();
    }
}
