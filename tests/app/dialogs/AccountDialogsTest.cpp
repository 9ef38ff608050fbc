// The About box, the disk-size upgrade, the account dialog's four modes and the
// used-space bar: their rules as plain functions and their widgets offscreen.
#include "app/application/AppUtils.h"
#include "app/dialogs/DlgAbout.h"
#include "app/dialogs/DlgAddDiskSize.h"
#include "app/dialogs/DlgChangeAccOrPass.h"
#include "app/dialogs/DlgUsedDiskSpace.h"
#include "app/dialogs/PlansListCtrl.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnProviders.h"
#include "app/res/AppStrings.h"
#include "core/res/CoreStrings.h"
#include "support/TestHelpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

using testsupport::GiB;

namespace {

// Taken from the dialog's own constants, so the case tables below follow the dialog if its mode
// numbers change.
constexpr int MODE_PASSWORD = CDlgChangeAccOrPass::MODE_PASSWORD;
constexpr int MODE_ACCOUNT = CDlgChangeAccOrPass::MODE_ACCOUNT_NAME;
constexpr int MODE_RELOGIN = CDlgChangeAccOrPass::MODE_RELOGIN;
constexpr int MODE_CONFIRM = CDlgChangeAccOrPass::MODE_CONFIRM;

// The tests compare captions and messages word for word, so the locale is pinned to English before
// each one. TearDown undoes this, and also any locale a test sets itself, so that no language
// leaks into the next test. The node is a member and so is built anew for each test.
class AccountDialogs : public ::testing::Test {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    void TearDown() override { CoreStrings::resetLocale(); }

    // The login and password matter most here: the login ends up in the captions and is the
    // fallback name of a re-login, and "old-pass1" is the current password that the inputs are
    // checked against.
    CTvnNode node{1, 9, QStringLiteral("https://h"), QString(), QStringLiteral("ann@example.com"),
                  QStringLiteral("old-pass1"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                  QStringLiteral("account dialog node"), 0, 4, 48, 48, 10 * GiB, 0, 0, 0};
};

// Uses the code for both text arguments, since the tests only need to tell plans apart by it.
// Returning a unique_ptr lets the call sit directly inside AddPlan, which takes over the
// ownership.
std::unique_ptr<CTvnPlan> plan(const char* code, quint64 size, quint32 price)
{
    return std::make_unique<CTvnPlan>(QString::fromLatin1(code), QString::fromLatin1(code), size, price,
                                      QStringLiteral("JPY"));
}

} // namespace

TEST_F(AccountDialogs, EachModeChecksItsRulesInOrder)
{
    const QString stored = QStringLiteral("old-pass1");
    // The three texts stand for the input rows from top to bottom, and textId is the message
    // expected, 0 meaning accepted. Some rows fix the order of the checks: an empty new password
    // gives 977 and not the length message 1012, and " old-pass1" gives 212 for its blank before
    // the mismatch 1111 is looked at. "Old-pass1" shows that case counts.
    const struct {
        int mode;
        const char *first, *second, *third;
        int textId;
    } cases[] = {
        // New password: the current one must match, then length 6 to 16.
        {MODE_PASSWORD, "old-pass1", "abcde", "abcde", 1012},
        {MODE_PASSWORD, "old-pass1", "abcdefghijklmnop", "abcdefghijklmnop", 0},
        {MODE_PASSWORD, "old-pass1", "abcdefghijklmnopq", "abcdefghijklmnopq", 1012},
        {MODE_PASSWORD, "wrong", "abcdef", "abcdef", 1111},
        {MODE_PASSWORD, "Old-pass1", "abcdef", "abcdef", 1111},
        {MODE_PASSWORD, "old-pass1", "abcdef", "abcdeg", 975},
        {MODE_PASSWORD, "old-pass1", "", "", 977},
        {MODE_PASSWORD, " old-pass1", "abcdef", "abcdef", 212},
        {MODE_PASSWORD, "old-pass1", "abcdef ", "abcdef ", 212},
        // New account name: an e-mail with a dot after the '@'.
        {MODE_ACCOUNT, "old-pass1", "bob@example.com", "bob@example.com", 0},
        {MODE_ACCOUNT, "old-pass1", "bob@example", "bob@example", 1013},
        {MODE_ACCOUNT, "old-pass1", "bob@a@b.c", "bob@a@b.c", 1013},
        {MODE_ACCOUNT, "old-pass1", "bob@example.com", "bob@example.org", 1010},
        {MODE_ACCOUNT, "old-pass1", "", "", 1011},
        {MODE_ACCOUNT, "old-pass1", " bob@example.com", " bob@example.com", 204},
        {MODE_ACCOUNT, "bad", "bob@example.com", "bob@example.com", 1111},
        // Re-login: no stored password to compare; blanks in the name give 204.
        {MODE_RELOGIN, "ann ", "secret1", "secret1", 204},
        {MODE_RELOGIN, "", "secret1", "secret1", 0},
        // Confirmation: only the current password counts.
        {MODE_CONFIRM, "old-pass1", "", "", 0},
        {MODE_CONFIRM, "old-pass", "", "", 1111},
        {MODE_CONFIRM, "", "", "", 1111},
    };
    // Validate gets the stored password as an argument and needs no dialog, so a rule can be
    // checked from its inputs alone. The length limits are met from both sides: 16 letters pass
    // with 0, while 5 or 17 give 1012. The streamed inputs identify the failing row, as many rows
    // expect the same id.
    for (const auto& c : cases)
        EXPECT_EQ(CDlgChangeAccOrPass::Validate(c.mode, stored, QString::fromUtf8(c.first), QString::fromUtf8(c.second),
                                                QString::fromUtf8(c.third))
                      .textId,
                  c.textId)
            << c.mode << " " << c.first << "/" << c.second << "/" << c.third;
}

TEST_F(AccountDialogs, EachModeShowsItsRowsAndHandsBackItsTexts)
{
    // What is masked depends on the mode: changing the account name shows the two new names in
    // clear but hides the current password, while a re-login shows the name in row 0 and hides the
    // other two.
    const struct {
        int mode;
        const char* caption;
        bool rowsShown[3];
        QLineEdit::EchoMode echo[3];
    } cases[] = {
        {MODE_PASSWORD, "Change Password - ann@example.com", {true, true, true},
         {QLineEdit::Password, QLineEdit::Password, QLineEdit::Password}},
        {MODE_ACCOUNT, "Change Account Name - ann@example.com", {true, true, true},
         {QLineEdit::Password, QLineEdit::Normal, QLineEdit::Normal}},
        {MODE_RELOGIN, "Update Login Info - ann@example.com", {true, true, true},
         {QLineEdit::Normal, QLineEdit::Password, QLineEdit::Password}},
        {MODE_CONFIRM, "Confirm Password - ann@example.com", {true, false, false},
         {QLineEdit::Password, QLineEdit::Password, QLineEdit::Password}},
    };
    for (const auto& c : cases) {
        CDlgChangeAccOrPass dialog(&node, nullptr, c.mode);
        // Without show() every input would report isVisible() as false, because a child is only
        // visible once its window is.
        dialog.show();
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(c.caption));
        for (int row = 0; row < 3; ++row) {
            EXPECT_EQ(dialog.Input(row)->isVisible(), c.rowsShown[row]) << c.mode << " row " << row;
            // The echo mode of a hidden row is not compared, so the last two echo values of the
            // confirmation case are mere fillers.
            if (c.rowsShown[row]) {
                EXPECT_EQ(dialog.Input(row)->echoMode(), c.echo[row]) << c.mode << " row " << row;
            }
        }
    }
    using Texts = std::pair<QString, QString>;
    const QString login = QStringLiteral("ann@example.com");
    // The pair is the password first, then the account name. Each mode fills only what it changes
    // and leaves the other empty, so a caller can tell from an empty text that this part stays as
    // it was.
    EXPECT_EQ(CDlgChangeAccOrPass::Results(MODE_PASSWORD, "old", "newpass", login), Texts("newpass", ""));
    EXPECT_EQ(CDlgChangeAccOrPass::Results(MODE_ACCOUNT, "old", "bob@x.y", login), Texts("", "bob@x.y"));
    // An empty name at re-login falls back to the known login. This goes with the rule above that
    // accepts an empty name in this mode; a typed name such as "carl" wins over the login.
    EXPECT_EQ(CDlgChangeAccOrPass::Results(MODE_RELOGIN, "", "pw1234", login), Texts("pw1234", login));
    EXPECT_EQ(CDlgChangeAccOrPass::Results(MODE_RELOGIN, "carl", "pw1234", login), Texts("pw1234", "carl"));
    // A confirmation changes nothing, so both texts come back empty. QString compares a null and
    // an empty string as equal, so either would pass.
    EXPECT_EQ(CDlgChangeAccOrPass::Results(MODE_CONFIRM, "old-pass1", "", login), Texts());
}

TEST_F(AccountDialogs, ARuleKeepsTheDialogOpenAndTheConfirmationMayBeGivenUp)
{
    struct Shown {
        int textId;
        bool okCancel;
    };
    std::vector<Shown> shown;
    // The sink captures this by reference, so assigning it later changes the reply to the next
    // message without installing a new sink.
    int answer = CDlgModalNativeDialog::IDOK;
    // Records each message and replies at once with the prepared answer, so no test waits for a
    // user. Both dialogs share it, hence the two accepted captions. What it captures is declared
    // before the dialogs and therefore outlives them.
    const auto sink = [&](int id, const QString& caption, bool okCancel) {
        EXPECT_TRUE(caption.startsWith(QStringLiteral("Change Password")) ||
                    caption.startsWith(QStringLiteral("Confirm Password")));
        shown.push_back({id, okCancel});
        return answer;
    };

    CDlgChangeAccOrPass change(&node, nullptr, MODE_PASSWORD);
    change.SetMessageSink(sink);
    change.Input(0)->setText(QStringLiteral("old-pass1"));
    change.Input(1)->setText(QStringLiteral("new-pass2"));
    // Only the repetition is wrong: the current password matches and "new-pass2" has 9 characters,
    // within 6 to 16, so 975 is the one rule left to fail.
    change.Input(2)->setText(QStringLiteral("new-pass3"));
    change.accept();
    // Fatal on purpose, since the next lines read shown[0] and must not do so on an empty vector.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].textId, 975);
    EXPECT_FALSE(shown[0].okCancel);
    EXPECT_EQ(change.result(), 0) << "still open";
    // The other two inputs keep their texts after the refusal, so correcting this one is enough
    // for the next accept() to succeed.
    change.Input(2)->setText(QStringLiteral("new-pass2"));
    change.accept();
    EXPECT_EQ(change.result(), CDlgModalNativeDialog::IDOK);
    EXPECT_EQ(change.GetPassword(), QStringLiteral("new-pass2"));
    EXPECT_TRUE(change.GetAccountName().isEmpty());
    // Applying the new password is left to the caller, who reads it with GetPassword() after IDOK.
    EXPECT_EQ(node.GetPassword(), QStringLiteral("old-pass1")) << "the dialog changes nothing itself";

    // Emptied so that index 0 and the size check refer to the second dialog's messages alone.
    shown.clear();
    CDlgChangeAccOrPass confirm(&node, nullptr, MODE_CONFIRM);
    confirm.SetMessageSink(sink);
    confirm.Input(0)->setText(QStringLiteral("not-it"));
    // The answer is still IDOK here, so the wrong password is reported and the dialog stays open
    // for another try.
    confirm.accept();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].textId, 1111);
    EXPECT_TRUE(shown[0].okCancel);
    EXPECT_EQ(confirm.result(), 0) << "OK on the message: try again";
    answer = CDlgModalNativeDialog::IDCANCEL;
    // Same wrong password, but the message is now answered with Cancel, and that ends the whole
    // dialog with IDCANCEL.
    confirm.accept();
    EXPECT_EQ(confirm.result(), CDlgModalNativeDialog::IDCANCEL);
}

TEST_F(AccountDialogs, PlansAreArrangedAroundTheCurrentSize)
{
    // Plans are added from small to large; the plan numbers checked below are positions in this
    // provider, counted from 0.
    CTvnPlanProvider plans;
    plans.AddPlan(plan("P5", 5 * GiB, 0));
    plans.AddPlan(plan("P10", 10 * GiB, 0));
    plans.AddPlan(plan("P50", 50 * GiB, 500));
    plans.AddPlan(plan("P100", 100 * GiB, 980));

    CDlgAddDiskSize::Arrangement a = CDlgAddDiskSize::Arrange(plans, 10 * GiB);
    EXPECT_EQ(a.current.size, QStringLiteral("10GB"));
    // 10 GiB matches P10 exactly, which sits at position 1 behind P5.
    EXPECT_EQ(a.current.plan, 1);
    ASSERT_EQ(a.offered.size(), 2u) << "the smaller plan is skipped";
    EXPECT_EQ(a.offered[0].size, QStringLiteral("50GB"));
    EXPECT_EQ(a.offered[0].price, plans.GetPlanAt(2)->getPriceInfo());
    // The second offer carries 3, the position of P100 in the provider, and not its position 1
    // among the offers. Code that looks the plan up again depends on this.
    EXPECT_EQ(a.offered[1].plan, 3);
    EXPECT_TRUE(a.note.isEmpty());

    // A maximum that is no plan's: shown in whole GiB, without a price.
    a = CDlgAddDiskSize::Arrange(plans, 20 * GiB + 12345);
    // The 12345 bytes above 20 GiB are dropped from the text.
    EXPECT_EQ(a.current.size, QStringLiteral("20GB"));
    EXPECT_TRUE(a.current.price.isEmpty());
    // -1 marks a current size that belongs to no plan, so this number must be checked before it is
    // used as an index. The offers are still those above the size, P50 and P100.
    EXPECT_EQ(a.current.plan, -1);
    EXPECT_EQ(a.offered.size(), 2u);

    // Nothing larger: the list's information message, or the program's note.
    a = CDlgAddDiskSize::Arrange(plans, 100 * GiB);
    // Only strictly larger plans are offered: P100 equals the current maximum and is left out,
    // which leaves the list empty and calls for a note.
    EXPECT_TRUE(a.offered.empty());
    EXPECT_EQ(a.note, QStringLiteral("Note: There is no additional disk size can be selected."));
    // The provider's own message takes precedence over the built-in note, so the built-in one has
    // to be checked before this call.
    plans.SetPlanInfo(QStringLiteral("Please contact us for larger plans."), QString());
    EXPECT_EQ(CDlgAddDiskSize::Arrange(plans, 100 * GiB).note, QStringLiteral("Please contact us for larger plans."));
}

TEST_F(AccountDialogs, APlanIsChosenInTwoSteps)
{
    CTvnPlanProvider plans;
    plans.AddPlan(plan("P10", 10 * GiB, 0));
    plans.AddPlan(plan("P50", 50 * GiB, 500));
    plans.AddPlan(plan("P100", 100 * GiB, 980));
    CDlgAddDiskSize dialog(&plans, QStringLiteral("ann@example.com"), 10 * GiB);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Upgrade Disk Size - ann@example.com"));
    // P10 is the current size and is not offered, so row 0 is P50 and row 1 is P100.
    EXPECT_EQ(dialog.NewList()->count(), 2);
    EXPECT_FALSE(dialog.OkButton()->isEnabled()) << "nothing selected yet";
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("Go to Confirm"));
    // Called directly, accept() does not depend on the button being enabled. Without a selection
    // it must not move on to the confirmation.
    dialog.accept();
    EXPECT_FALSE(dialog.IsConfirming());

    dialog.NewList()->item(1)->setSelected(true);
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    // The first accept() with a selection only switches the dialog to its confirming state; the
    // result is set by the second.
    dialog.accept();
    EXPECT_TRUE(dialog.IsConfirming());
    EXPECT_EQ(dialog.result(), 0) << "the first OK only asks";
    EXPECT_EQ(dialog.OkButton()->text(), QStringLiteral("BUY"));
    // The confirmation reuses the upper list: it held the current size before and now shows the
    // chosen plan, while the list of offers is hidden and its label carries the note.
    EXPECT_EQ(dialog.CurrentList()->SizeText(0), QStringLiteral("100GB"));
    // isHidden() is used because this dialog is never shown: isVisible() would be false for every
    // child and prove nothing.
    EXPECT_TRUE(dialog.NewList()->isHidden());
    EXPECT_EQ(dialog.NewLabel()->text(), QStringLiteral("Note: Will be reflected from the next month."));
    dialog.accept();
    EXPECT_EQ(dialog.result(), CDlgModalNativeDialog::IDOK);
    EXPECT_EQ(dialog.GetPlanCode(), QStringLiteral("P100"));
}

TEST_F(AccountDialogs, WithoutALargerPlanOnlyCancelIsUsable)
{
    CTvnPlanProvider plans;
    plans.AddPlan(plan("P10", 10 * GiB, 0));
    // The only plan equals the current size, so there is nothing to offer and the list gives way
    // to the note.
    CDlgAddDiskSize dialog(&plans, QStringLiteral("ann@example.com"), 10 * GiB);
    EXPECT_TRUE(dialog.NewList()->isHidden());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_EQ(dialog.NewLabel()->text(), QStringLiteral("Note: There is no additional disk size can be selected."));
    // The disabled button does not stop a direct call, so accept() itself has to leave the result
    // at 0.
    dialog.accept();
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(AccountDialogs, TheCapacityBarShowsTheUsedShare)
{
    // Positions are whole percents, rounded down: 999 of 1000 is 99.9 and gives 99, so the bar is
    // not full before the space is. A total of 0 gives "N/A" and position 0 instead of a division.
    // The largest 64-bit value guards against overflow, as multiplying it by 100 would wrap
    // around; its text is left unchecked with nullptr.
    const struct {
        quint64 used, total;
        int position;
        const char* text;
    } cases[] = {
        {0, 0, 0, "N/A"},
        {5 * GiB, 0, 0, "N/A"},
        {0, 10 * GiB, 0, "0 B / 10.00 GB"},
        {GiB, 4 * GiB, 25, "1.00 GB / 4.00 GB"},
        {999, 1000, 99, "999 B / 1000 B"},
        // Over quota the bar is full, never empty.
        {12 * GiB, 10 * GiB, 100, "12.00 GB / 10.00 GB"},
        {~quint64(0), 1, 100, nullptr},
    };
    for (const auto& c : cases) {
        const CDlgUsedDiskSpace::Display d = CDlgUsedDiskSpace::Describe(c.used, c.total);
        EXPECT_EQ(d.position, c.position) << c.used << "/" << c.total;
        if (c.text) {
            EXPECT_EQ(d.text, QString::fromUtf8(c.text)) << c.used << "/" << c.total;
        }
    }
    CDlgUsedDiskSpace bar;
    // The widget starts over quota and then gets an unknown total, which shows that the bar falls
    // back to 0 and keeps nothing of the earlier value.
    bar.SetDiskSpace(12 * GiB, 10 * GiB);
    EXPECT_EQ(bar.Bar()->value(), 100);
    bar.SetDiskSpace(0, 0);
    EXPECT_EQ(bar.Bar()->value(), 0);
    EXPECT_EQ(bar.SizeText(), QStringLiteral("N/A"));
}

TEST_F(AccountDialogs, TheAboutBoxShowsTheProgramsVersion)
{
    // Composing is kept apart from reading the program's texts, so the same function can be fed an
    // empty set below.
    const CDlgAbout::Shown own = CDlgAbout::Compose(CDlgAbout::ProgramVersionTexts());
    EXPECT_EQ(own.caption, QStringLiteral("About Velmora"));
    EXPECT_TRUE(own.version.startsWith(QStringLiteral("Velmora Version "))) << own.version.toStdString();
    // "Unknown" is the fallback of a missing version, so this proves that the program's own
    // version was really found.
    EXPECT_FALSE(own.version.endsWith(QStringLiteral("Unknown")));
    EXPECT_FALSE(own.copyright.isEmpty());

    // Texts the program lacks are replaced by fixed ones.
    const CDlgAbout::Shown bare = CDlgAbout::Compose({});
    EXPECT_EQ(bare.version, QStringLiteral("Velmora Version Unknown"));
    EXPECT_FALSE(bare.copyright.isEmpty());
    EXPECT_FALSE(bare.comments.isEmpty());
    EXPECT_TRUE(bare.trademarks.isEmpty());

    // Three lines: the version, the copyright and the comments; no fourth line that
    // only repeats the name.
    CDlgAbout dialog;
    // Needed before the lines are read, as isVisible() is false for all of them until the box is
    // shown.
    dialog.show();
    EXPECT_EQ(dialog.Line(0)->text(), own.version);
    QStringList shown;
    // Collects the visible lines from top to bottom, so one comparison checks which lines appear,
    // their texts and their order.
    for (int i = 0; i < 4; ++i)
        if (dialog.Line(i)->isVisible())
            shown << dialog.Line(i)->text();
    EXPECT_EQ(shown, (QStringList{own.version, own.copyright, own.comments}));
}

// The description line reads in the user's language, as the box around it does.
TEST_F(AccountDialogs, TheAboutBoxDescribesTheProgramInTheUsersLanguage)
{
    for (const QLocale::Language language : {QLocale::English, QLocale::Japanese, QLocale::Chinese}) {
        const QLocale locale(language);
        // Set before Compose, which takes no locale argument and follows the current one. The
        // fixture's TearDown resets it after the last language.
        CoreStrings::setLocale(locale);
        const CDlgAbout::Shown shown = CDlgAbout::Compose(CDlgAbout::ProgramVersionTexts());
        EXPECT_EQ(shown.comments, AppStrings::text(Utils::COMMENTS_TEXT, locale)) << locale.name().toStdString();
        // Equality alone would also hold if a language silently fell back to English on both
        // sides, so the translated text must differ from the English one.
        if (language != QLocale::English) {
            EXPECT_NE(shown.comments, AppStrings::text(Utils::COMMENTS_TEXT, QLocale(QLocale::English)))
                << locale.name().toStdString();
        }
    }
}
