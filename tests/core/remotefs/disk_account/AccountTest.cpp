/*
 * Drives the account calls of CTvnFsDiskApi (rename, password change, plan list, plan choice)
 * against the fixture's fake account service. A test either lets the fake act on its own state or
 * queues replies with script(), which answer the next requests to that path before the fake's own
 * handling resumes. It then compares the return value with the recorded requests, the fake's state
 * and the session log. In these tests 200 means the service confirmed the action, -1 that a reply
 * came without the needed confirmation, and other values are the status the service gave.
 */
#include "AccountFixture.h"

#include "core/res/CoreStrings.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace accounttest;
using testsupport::FakeDiskAccount;
using testsupport::FakeDiskFiles;
using testsupport::FakeResponse;

namespace {

using Plan = FakeDiskAccount::Plan;

// The name is derived from the code, so "P1" becomes "P1 plan" and a test can tell the two fields
// apart. The currency matters to the expected price text: the default JPY takes the resource
// string, while USD ends up as a bare number in parentheses.
Plan plan(const QString& code, quint64 capacity, quint32 price, const QString& currency = QStringLiteral("JPY"))
{
    Plan p;
    p.code = code;
    p.name = code + QStringLiteral(" plan");
    p.capacity = capacity;
    p.price = price;
    p.currency = currency;
    return p;
}

// A changed result, but with resultCode 200 instead of 100.
FakeResponse okWithChangeButResult200()
{
    // The changeResult here is the one a successful change carries, so a failure on this reply can
    // come only from the resultCode check.
    return testsupport::FakeWebApi::statusReply(200, QStringLiteral("OK"),
                                                {{QStringLiteral("resultCode"), 200},
                                                 {QStringLiteral("changeResult"), QStringLiteral("OK")}});
}

} // namespace

class AccountTest : public AccountFixture {};

// The new name holds '&', '+' and '#', which would split or cut the query string if they went out
// unencoded. The fake still finds the account by its login after the rename, so the later calls
// keep the same credentials.
TEST_F(AccountTest, RenameSendsBothNamesIntact)
{
    EXPECT_EQ(disk._CONFIG_SET_ACCOUNT_NAME(QStringLiteral("a&b+c#d"), login(), password()), 200);
    EXPECT_EQ(account.accountName(login()), QStringLiteral("a&b+c#d"));
    const auto sent = requestsTo(FakeDiskAccount::AccountNamePath);
    // Fatal, because the next lines index sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("oldAccountName")), login()); // '+' of the login kept
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("newAccountName")), QStringLiteral("a&b+c#d"));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();

    // One queued reply overrides the fake for one request. A plain ok() has resultCode 200, which
    // the rename does not accept as a confirmation, whereas a refusal's status 400 is returned as
    // it is.
    account.script(FakeDiskAccount::AccountNamePath, {FakeDiskFiles::ok()});
    EXPECT_EQ(disk._CONFIG_SET_ACCOUNT_NAME(QStringLiteral("x"), login(), password()), -1); // resultCode 200
    account.script(FakeDiskAccount::AccountNamePath, {FakeDiskAccount::refusal(400)});
    EXPECT_EQ(disk._CONFIG_SET_ACCOUNT_NAME(QStringLiteral("x"), login(), password()), 400);
}

TEST_F(AccountTest, PasswordChangeKeepsThePasswordOutOfTheLog)
{
    const QString newPassword = QStringLiteral("N3w&p#ss=wd");
    // The change is made by the fake itself, not scripted, so its stored password really moves on.
    // The rename that follows logs in with the new one and would get 401 if the change had not
    // been stored.
    EXPECT_EQ(disk._CONFIG_SET_PASSWORD(newPassword, login(), password()), 200);
    // The service now takes the new password.
    EXPECT_EQ(disk._CONFIG_SET_ACCOUNT_NAME(QStringLiteral("n"), login(), newPassword), 200);

    const auto sent = requestsTo(FakeDiskAccount::PasswordPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("password")), newPassword);
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();

    // Read after both calls, so the checks below cover the password as a new value and also as the
    // credential of the rename.
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("CTvnFsDiskApi::_CONFIG_SET_PASSWORD() with arg:")));
    EXPECT_TRUE(log.contains(QStringLiteral("changeResult = \"OK\"")));
    // The search uses only the leading letters, which percent-encoding leaves alone: "N3w&p#ss=wd"
    // would be found raw and also as "N3w%26...".
    EXPECT_FALSE(log.contains(QStringLiteral("N3w")));
    EXPECT_FALSE(log.contains(QStringLiteral("pa:ss")));
}

TEST_F(AccountTest, PasswordChangeRefusals)
{
    // The service's own refusal (too short) and the scripted cases.
    EXPECT_EQ(disk._CONFIG_SET_PASSWORD(QStringLiteral("ab"), login(), password()), -1);
    // Success needs both resultCode 100 and changeResult "OK". The first three rows each break one
    // of these and give -1; the last fails at the status, so its own code 401 comes back.
    disktest::ReplyCase cases[] = {
        {"NG", FakeDiskAccount::success({{QStringLiteral("changeResult"), QStringLiteral("NG")}}), -1},
        {"no changeResult", FakeDiskAccount::success(), -1},
        {"resultCode 200 with OK", okWithChangeButResult200(), -1},
        {"status refusal", FakeDiskAccount::refusal(401), 401},
    };
    for (auto& c : cases) {
        // Queues a single reply per round, so each call uses up its own and nothing is left over
        // for the next case.
        account.script(FakeDiskAccount::PasswordPath, {c.reply});
        EXPECT_EQ(disk._CONFIG_SET_PASSWORD(QStringLiteral("long enough"), login(), password()), c.expected) << c.what;
    }
    // The text stems from the unscripted "ab" call at the top. The log keeps everything since the
    // fixture was built, so it can still be checked after the loop.
    EXPECT_TRUE(logText().contains(QStringLiteral("Failed. notes = \"password too short\"")));
}

TEST_F(AccountTest, PlanListBuildsPriceTextsAndSkipsIncompletePlans)
{
    // Four plans go in and two come out: P0 has no capacity and PF has no price. The sizes, 100 <<
    // 30 = 107374182400 and 1 << 40 = 1099511627776, do not fit in 32 bits, so a narrowed size
    // would show.
    account.setPlans({plan(QStringLiteral("P1"), 100ULL << 30, 500), plan(QStringLiteral("P2"), 1ULL << 40, 500, QStringLiteral("USD")),
                      plan(QStringLiteral("P0"), 0, 100), plan(QStringLiteral("PF"), 5, 0)},
                     QStringLiteral("OK"), QString(),
                     QJsonObject{{QStringLiteral("message"), QStringLiteral("Änderung möglich")},
                                 {QStringLiteral("url"), QStringLiteral("https://example.com/plans")}});
    ASSERT_EQ(disk._CONFIG_PLAN_LIST(login(), password()), 200);
    ASSERT_EQ(disk.GetPlanCount(), 2);
    const CTvnPlan* jpy = disk.GetPlanAt(0);
    EXPECT_EQ(jpy->getCode(), QStringLiteral("P1"));
    EXPECT_EQ(jpy->getName(), QStringLiteral("P1 plan"));
    EXPECT_EQ(jpy->getSize(), 100ULL << 30);
    // The expected text is built from the same string resource the program uses, with "%u"
    // replaced by 500, so the test does not depend on the wording of that resource.
    EXPECT_EQ(jpy->getPriceInfo(), CoreStrings::text(2064).replace(QStringLiteral("%u"), QStringLiteral("500")));
    EXPECT_EQ(disk.GetPlanAt(1)->getPriceInfo(), QStringLiteral("(500)"));
    EXPECT_EQ(disk.GetPlanAt(1)->getSize(), 1ULL << 40);
    // The umlauts check that the text survives the trip through JSON as UTF-8.
    EXPECT_EQ(disk.GetInfoMsg(), QStringLiteral("Änderung möglich"));
    EXPECT_EQ(disk.GetInfoUrl(), QStringLiteral("https://example.com/plans"));

    // The listing is a request with a business code and no source.
    const auto sent = requestsTo(FakeDiskAccount::PlanListPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(hasKey(sent[0], QStringLiteral("businessCode")));
    EXPECT_FALSE(hasKey(sent[0], QStringLiteral("opesrc")));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(AccountTest, PlanListEntryWithoutPriceIsSkipped)
{
    // Scripted by hand because the plan() helper fills in every member. A gives its price as the
    // text "300", which is accepted; B lacks the price and the third entry lacks the code, so one
    // of the three remains.
    account.script(FakeDiskAccount::PlanListPath,
                   {FakeDiskAccount::success(
                       {{QStringLiteral("plan"),
                         QJsonArray{QJsonObject{{QStringLiteral("planCode"), QStringLiteral("A")},
                                                {QStringLiteral("planCapacityInfo"), 10},
                                                {QStringLiteral("planPriceInfo"), QStringLiteral("300")}},
                                    QJsonObject{{QStringLiteral("planCode"), QStringLiteral("B")},
                                                {QStringLiteral("planCapacityInfo"), 10}},
                                    QJsonObject{{QStringLiteral("planCapacityInfo"), 10},
                                                {QStringLiteral("planPriceInfo"), 1}}}}})});
    ASSERT_EQ(disk._CONFIG_PLAN_LIST(login(), password()), 200);
    ASSERT_EQ(disk.GetPlanCount(), 1);
    EXPECT_EQ(disk.GetPlanAt(0)->getCode(), QStringLiteral("A"));
    EXPECT_EQ(disk.GetPlanAt(0)->getPriceInfo(), QStringLiteral("(300)")); // no currency
}

TEST_F(AccountTest, PlanListRefusal)
{
    // NG with plans still lists them.
    account.setPlans({plan(QStringLiteral("P1"), 10, 500)}, QStringLiteral("NG"), QStringLiteral("contract pending"));
    ASSERT_EQ(disk._CONFIG_PLAN_LIST(login(), password()), 200);
    EXPECT_EQ(disk.GetPlanCount(), 1);

    // NG with notes and no plans refuses; the info texts keep their earlier values.
    account.setPlans({plan(QStringLiteral("P1"), 10, 500)}, QStringLiteral("OK"), QString(),
                     QJsonObject{{QStringLiteral("message"), QStringLiteral("m1")}});
    ASSERT_EQ(disk._CONFIG_PLAN_LIST(login(), password()), 200);
    account.setPlans({}, QStringLiteral("NG"), QStringLiteral("contract pending"),
                     QJsonObject{{QStringLiteral("message"), QStringLiteral("m2")}});
    // The refusal carries the message "m2", yet "m1" from the listing before is what GetInfoMsg()
    // still returns. The plans behave differently: the one listed before is dropped although the
    // call fails.
    EXPECT_EQ(disk._CONFIG_PLAN_LIST(login(), password()), -1);
    EXPECT_EQ(disk.GetPlanCount(), 0);
    EXPECT_EQ(disk.GetInfoMsg(), QStringLiteral("m1"));
    EXPECT_TRUE(logText().contains(QStringLiteral("_CONFIG_PLAN_LIST(): NG. notes:contract pending")));

    // NG without notes is an empty list.
    account.setPlans({}, QStringLiteral("NG"));
    // With no plans, the notes decide: NG with notes is a refusal (-1), NG without them a valid
    // empty list (200).
    EXPECT_EQ(disk._CONFIG_PLAN_LIST(login(), password()), 200);
    EXPECT_EQ(disk.GetPlanCount(), 0);
}

TEST_F(AccountTest, NewPlan)
{
    // The '&' in the code must reach the service encoded, or it would see the plan "P" and refuse
    // it as unknown.
    account.setPlans({plan(QStringLiteral("P&1"), 10, 500)});
    EXPECT_EQ(disk._CONFIG_SET_NEW_PLAN(QStringLiteral("P&1"), login(), password()), 200);
    EXPECT_EQ(account.currentPlan(login()), QStringLiteral("P&1"));
    EXPECT_EQ(disk._CONFIG_SET_NEW_PLAN(QStringLiteral("unknown"), login(), password()), -1);
    EXPECT_TRUE(logText().contains(QStringLiteral("_CONFIG_SET_NEW_PLAN(): Failed. notes = \"unknown plan\"")));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();

    account.script(FakeDiskAccount::NewPlanPath, {FakeDiskFiles::serverError(502), FakeDiskFiles::serverError(502)});
    // Both 502 replies are needed, because a server error is tried once more with a new request.
    // With only one queued, the second attempt would reach the fake, which knows "P&1", and the
    // call would return 200.
    EXPECT_EQ(disk._CONFIG_SET_NEW_PLAN(QStringLiteral("P&1"), login(), password()), 502);
}
