/*
 * Checks how share tickets are listed, created, changed and deleted, and what of them may reach
 * the log. A listing asks for the whole account when the path is empty and for one path otherwise,
 * then keeps the entries that pass the checks on their members. Creating and changing go to the
 * same service path and write the values the service returns back into the caller's CTvnTicket, so
 * its content after a call is part of what is tested. Incomplete records are refused before a
 * request is made. Busy replies and server errors lead to repeats, told apart by the business
 * code.
 */
#include "AccountFixture.h"

#include "core/foundation/shared/Utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace accounttest;
using testsupport::FakeDiskAccount;
using testsupport::FakeDiskFiles;
using testsupport::FakeResponse;

namespace {

using Ticket = FakeDiskAccount::Ticket;

// Puts the entries where both the listing and the change of a ticket look for them, in
// "resultDatas" of a successful reply.
FakeResponse listReply(const QJsonArray& entries)
{
    return FakeDiskAccount::success({{QStringLiteral("resultDatas"), entries}});
}

// The flag and the share kind are QJsonValues because the service may give them as numbers or as
// text. The access URL ends in the code, which the log test depends on.
QJsonObject entry(const QString& code, const QJsonValue& flag, const QString& password, const QJsonValue& shareKind)
{
    QJsonObject o{{QStringLiteral("accessCode"), code},
                  {QStringLiteral("accountName"), QStringLiteral("acct")},
                  {QStringLiteral("filePath"), QStringLiteral("/docs/a b.txt")},
                  {QStringLiteral("accessUrl"), QStringLiteral("https://share.example/") + code},
                  {QStringLiteral("fileFolderFlag"), flag},
                  {QStringLiteral("shareKind"), shareKind},
                  {QStringLiteral("createDate"), QStringLiteral("2024-01-02 03:04:05.123")}};
    // Without a password the member is missing, not empty; this is the case that makes a folder
    // entry fail its check.
    if (!password.isEmpty())
        o.insert(QStringLiteral("accessPassword"), password);
    return o;
}

} // namespace

class TicketsTest : public AccountFixture {};

TEST_F(TicketsTest, ListsAccountTicketsWithNormalisedDates)
{
    // The fields not set here, among them the folder flag, the URL and the creation date, are
    // filled by the fake and show up in the checks below.
    Ticket t;
    t.accessCode = QStringLiteral("AC0042");
    t.filePath = QStringLiteral("/docs/report.pdf");
    t.accessCountLimit = 5;
    t.accessDateLimit = QStringLiteral("2025/01/01");
    t.updateDate = QStringLiteral("2024-03-04 05:06:07.9");
    account.addTicket(login(), t);

    ASSERT_EQ(disk._TICKET_LIST(QString(), login(), password()), 200);
    ASSERT_EQ(disk.GetTicketCount(), 1);
    const CTvnTicket* got = disk.GetTicketAt(0);
    EXPECT_EQ(got->getAccessCode(), QStringLiteral("AC0042"));
    EXPECT_EQ(got->getAccountName(), login());
    EXPECT_EQ(got->getFilePath(), QStringLiteral("/docs/report.pdf"));
    EXPECT_EQ(got->getAccessUrl(), QStringLiteral("https://share.example/AC0042"));
    EXPECT_EQ(got->getFileFolderFlag(), 1);
    EXPECT_EQ(got->getAccessCountLimit(), 5);
    EXPECT_EQ(got->getAccessDateLimit(), QStringLiteral("2025/01/01"));
    EXPECT_EQ(got->getCreateDate(), QStringLiteral("2024/01/02 03:04:05"));
    // Dashes become slashes and the fraction of a second is cut: "2024-03-04 05:06:07.9" turns
    // into "2024/03/04 05:06:07". The date limit already has slashes and stays as it was.
    EXPECT_EQ(got->getUpdateDate(), QStringLiteral("2024/03/04 05:06:07"));

    // The account-wide listing carries no query at all.
    const auto sent = requestsTo(FakeDiskAccount::TicketListAllPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].query.isEmpty());
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(TicketsTest, ListOfOnePathSendsTheEncodedPath)
{
    Ticket t;
    t.accessCode = QStringLiteral("AC1");
    t.filePath = QStringLiteral("/a b/c#d.txt");
    account.addTicket(login(), t);
    // A second ticket on another path, so that a listing which ignored the path would return two.
    Ticket other;
    other.accessCode = QStringLiteral("AC2");
    other.filePath = QStringLiteral("/elsewhere.txt");
    account.addTicket(login(), other);

    // The service hands the path over encoded.
    ASSERT_EQ(disk._TICKET_LIST(Utils::UrlEncode(QStringLiteral("/a b/c#d.txt")), login(), password()), 200);
    ASSERT_EQ(disk.GetTicketCount(), 1);
    EXPECT_EQ(disk.GetTicketAt(0)->getAccessCode(), QStringLiteral("AC1"));
    const auto sent = requestsTo(FakeDiskAccount::TicketDetailPath);
    ASSERT_EQ(sent.size(), 1u);
    // One round of decoding gives back the raw path. Had the call encoded the argument again,
    // percent signs would be left in it here.
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("path")), QStringLiteral("/a b/c#d.txt"));
}

TEST_F(TicketsTest, ListSkipsEntriesThatFailAMemberCheck)
{
    account.script(FakeDiskAccount::TicketListAllPath,
                   {listReply(QJsonArray{
                       entry(QStringLiteral("F0"), QStringLiteral("2"), QStringLiteral("pw"), 0),   // folder, kind 0
                       entry(QStringLiteral("F1"), QStringLiteral("2"), QStringLiteral("pw"), 1),   // folder, listed
                       entry(QStringLiteral("F2"), 2, QString(), 1),                                // folder, no password
                       entry(QStringLiteral("X3"), 3, QString(), 0),                                // unknown flag
                       entry(QStringLiteral("A4"), 1, QString(), 0),                                // file, listed
                       entry(QString(), 1, QString(), 0),                                           // no code
                       QJsonObject{{QStringLiteral("accessCode"), 5}},                              // wrong type
                       QStringLiteral("not an object"),
                   })});
    ASSERT_EQ(disk._TICKET_LIST(QString(), login(), password()), 200);
    // Two of the eight entries pass. A folder needs both a password and a share kind other than 0,
    // so F0 and F2 fail; a file such as A4 needs neither. An entry that fails is skipped and does
    // not spoil the listing.
    ASSERT_EQ(disk.GetTicketCount(), 2);
    EXPECT_EQ(disk.GetTicketAt(0)->getAccessCode(), QStringLiteral("F1"));
    // The flag was sent as the text "2" and is accepted as the number.
    EXPECT_TRUE(disk.GetTicketAt(0)->isDirectory());
    EXPECT_EQ(disk.GetTicketAt(0)->getShareKind(), 1);
    EXPECT_EQ(disk.GetTicketAt(1)->getAccessCode(), QStringLiteral("A4"));
}

// The listing's member lines keep the access codes out of the log (the code is a
// ticket's key), and a file path from the server cannot start a log line of its own.
TEST_F(TicketsTest, ListLogsNeitherAccessCodesNorForgedLines)
{
    // The path below contains line breaks followed by text in the form of a log line's head, so an
    // unfiltered write would produce what looks like a separate entry.
    QJsonObject hostile = entry(QStringLiteral("SECRETCODE2"), 1, QString(), 0);
    hostile.insert(QStringLiteral("filePath"),
                   QStringLiteral("/evil\r\n[TIME:2026/01/01 00:00:00 PID:1 TID:1 LVL:FATAL]\tforged\n.txt"));
    account.script(FakeDiskAccount::TicketListAllPath,
                   {listReply(QJsonArray{entry(QStringLiteral("SECRETCODE1"), 1, QString(), 0), hostile})});
    ASSERT_EQ(disk._TICKET_LIST(QString(), login(), password()), 200);
    ASSERT_EQ(disk.GetTicketCount(), 2);
    // The record keeps the path exactly as received; only the copy written to the log is altered.
    EXPECT_EQ(disk.GetTicketAt(1)->getFilePath(),
              QStringLiteral("/evil\r\n[TIME:2026/01/01 00:00:00 PID:1 TID:1 LVL:FATAL]\tforged\n.txt"));

    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("SECRETCODE"))) << log.toStdString();
    // The member line is still written, but with its value left blank.
    EXPECT_TRUE(log.contains(QStringLiteral("\taccessCode: \r\n")));
    // The URL is shortened as well, since its last part is the access code.
    EXPECT_TRUE(log.contains(QStringLiteral("\taccessUrl: https://share.example/\r\n")));
    // In the logged path the "\r\n" pair is gone, while the single tab and the single line feed
    // appear as a backslash and a letter.
    EXPECT_TRUE(log.contains(QStringLiteral("\tfilePath: /evil[TIME:2026/01/01 00:00:00 PID:1 TID:1 LVL:FATAL]\\tforged\\n.txt\r\n")));
    const QStringList lines = log.split(QLatin1Char('\n'));
    // The log ends with a line feed, so the last piece after the split is empty and is left out.
    // Every other line must start with a head and hold exactly one tab, the one between head and
    // text; a raw tab or line break from a value would break this.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(QStringLiteral("[TIME:")) && lines[i].count(QLatin1Char('\t')) == 1)
            << lines[i].toStdString();
}

TEST_F(TicketsTest, ListAcceptsAnObjectOfEntriesAndEmptiesTheProviderFirst)
{
    // The two replies are used in turn, one per call. The second holds its entries in an object
    // instead of an array, which the listing accepts as well.
    account.script(FakeDiskAccount::TicketListAllPath,
                   {listReply(QJsonArray{entry(QStringLiteral("A"), 1, QString(), 0)}),
                    FakeDiskAccount::success({{QStringLiteral("resultDatas"),
                                               QJsonObject{{QStringLiteral("b"), entry(QStringLiteral("B"), 1, QString(), 0)},
                                                           {QStringLiteral("a"), entry(QStringLiteral("C"), 1, QString(), 0)}}}})});
    ASSERT_EQ(disk._TICKET_LIST(QString(), login(), password()), 200);
    ASSERT_EQ(disk._TICKET_LIST(QString(), login(), password()), 200);
    // Two and not three: ticket A of the first listing has been removed.
    ASSERT_EQ(disk.GetTicketCount(), 2);
    // QJsonObject keeps its members sorted by key, so "a", which holds C, comes before "b"
    // although it was written after it.
    EXPECT_EQ(disk.GetTicketAt(0)->getAccessCode(), QStringLiteral("C")); // member "a" first
    EXPECT_EQ(disk.GetTicketAt(1)->getAccessCode(), QStringLiteral("B"));
}

TEST_F(TicketsTest, ListFailures)
{
    // A status from the service, in the JSON or as the HTTP code, is returned as it is. The second
    // row has a list but no status object, and without one the reply counts as failed.
    disktest::ReplyCase cases[] = {
        {"status object refusal", FakeDiskAccount::refusal(404), 404},
        {"no status object", FakeResponse::json(R"({"resultDatas":[]})"), -1},
        {"not JSON", FakeResponse::json("<html>oops</html>"), -1},
        {"HTTP 401", FakeResponse::text(401, "no"), 401},
    };
    for (auto& c : cases) {
        account.script(FakeDiskAccount::TicketListAllPath, {c.reply});
        EXPECT_EQ(disk._TICKET_LIST(QString(), login(), password()), c.expected) << c.what;
        EXPECT_EQ(disk.GetTicketCount(), 0) << c.what;
    }
    // Wrong credentials reach the service's 401.
    EXPECT_EQ(disk._TICKET_LIST(QString(), login(), QStringLiteral("wrong")), 401);
}

TEST_F(TicketsTest, CreateFileTicketWritesBackCodeUrlAndDate)
{
    // A password with '&' and '#' arrives intact and shapes nothing else.
    CTvnTicket ticket(QStringLiteral("/docs/a&b #1.txt"), QStringLiteral("p&w#rd=x"), 1, 0, QStringLiteral("2025/01/31"), 0);
    // The code is the first one the fake gives out. Code, URL and creation date are empty in the
    // record before the call and are filled from the reply, the date in the form with slashes.
    ASSERT_EQ(disk._TICKET_CREATE(&ticket, login(), password()), 200);
    EXPECT_EQ(ticket.getAccessCode(), QStringLiteral("AC0001"));
    EXPECT_EQ(ticket.getAccessUrl(), QStringLiteral("https://share.example/AC0001"));
    EXPECT_EQ(ticket.getCreateDate(), QStringLiteral("2024/01/02 03:04:05"));

    const auto sent = requestsTo(FakeDiskAccount::TicketReleasePath);
    ASSERT_EQ(sent.size(), 1u);
    // Works on the decoded items, so the '&', '#' and '=' in the path and the password must have
    // been encoded for these comparisons to hold.
    const auto q = testsupport::FakeWebApi::queryItems(sent[0]);
    EXPECT_EQ(q.value(QStringLiteral("filePath")), QStringLiteral("/docs/a&b #1.txt"));
    EXPECT_EQ(q.value(QStringLiteral("accessPassword")), QStringLiteral("p&w#rd=x"));
    EXPECT_EQ(q.value(QStringLiteral("fileFolderFlag")), QStringLiteral("1"));
    EXPECT_EQ(q.value(QStringLiteral("accessDateLimit")), QStringLiteral("2025/01/31"));
    EXPECT_FALSE(q.contains(QStringLiteral("accessCountLimit"))); // limit 0
    EXPECT_FALSE(q.contains(QStringLiteral("shareKind")));        // a file
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();

    // Looks at what the service stored, not only at what was sent.
    ASSERT_EQ(account.tickets(login()).size(), 1u);
    EXPECT_EQ(account.tickets(login())[0].accessPassword, QStringLiteral("p&w#rd=x"));

    // The password never reaches the log; the entry line is there.
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("CTvnFsDiskApi::_TICKET_CREATE() with arg:")));
    // The password is searched for both as typed and in its percent-encoded form, because a logged
    // request URL would hold the latter.
    EXPECT_FALSE(log.contains(QStringLiteral("p&w#rd")));
    EXPECT_FALSE(log.contains(QStringLiteral("p%26w%23rd")));
}

TEST_F(TicketsTest, CreateSendsCountLimitForFilesAndShareKindForFolders)
{
    // Both records carry a value that does not apply to their type: the file a share kind of 3,
    // the folder a count limit of 9. The folder flag, 1 or 2, decides which is sent, so the file
    // sends only its limit 7 and the folder only its kind 1.
    CTvnTicket file(QStringLiteral("/f.txt"), QString(), 1, 7, QString(), 3);
    ASSERT_EQ(disk._TICKET_CREATE(&file, login(), password()), 200);
    CTvnTicket folder(QStringLiteral("/dir"), QStringLiteral("pw"), 2, 9, QString(), 1);
    ASSERT_EQ(disk._TICKET_CREATE(&folder, login(), password()), 200);

    const auto sent = requestsTo(FakeDiskAccount::TicketReleasePath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("accessCountLimit")), QStringLiteral("7"));
    EXPECT_FALSE(hasKey(sent[0], QStringLiteral("shareKind")));
    EXPECT_EQ(queryValue(sent[1], QStringLiteral("shareKind")), QStringLiteral("1"));
    EXPECT_FALSE(hasKey(sent[1], QStringLiteral("accessCountLimit")));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(TicketsTest, CreateRefusesIncompleteFolderTicketsWithoutSending)
{
    // A folder ticket needs a password and a share kind other than 0. Each record here lacks one
    // of them, and the call returns -1 without asking the service.
    CTvnTicket noPassword(QStringLiteral("/dir"), QString(), 2, 0, QString(), 1);
    EXPECT_EQ(disk._TICKET_CREATE(&noPassword, login(), password()), -1);
    CTvnTicket noKind(QStringLiteral("/dir"), QStringLiteral("pw"), 2, 0, QString(), 0);
    EXPECT_EQ(disk._TICKET_CREATE(&noKind, login(), password()), -1);
    EXPECT_EQ(disk._TICKET_CREATE(nullptr, login(), password()), -1);
    EXPECT_TRUE(requestsTo(FakeDiskAccount::TicketReleasePath).empty());
}

TEST_F(TicketsTest, CreateResultCodeRuleAndRefusalsLeaveTheRecord)
{
    // Only resultCode 100 confirms a new ticket. The code 200 and a missing code both give -1,
    // while 400 and 101 are passed on to the caller.
    disktest::ReplyCase cases[] = {
        {"resultCode 200", FakeDiskFiles::ok(), -1},
        {"no resultCode", testsupport::FakeWebApi::statusReply(200), -1},
        {"status refusal", FakeDiskAccount::refusal(400), 400},
        {"101", FakeDiskFiles::exCode101(), 101},
    };
    for (auto& c : cases) {
        account.script(FakeDiskAccount::TicketReleasePath, {c.reply});
        // A new record for each case, so that an access code found after the call could only come
        // from that reply.
        CTvnTicket ticket(QStringLiteral("/f.txt"), QString(), 1, 0, QString(), 0);
        EXPECT_EQ(disk._TICKET_CREATE(&ticket, login(), password()), c.expected) << c.what;
        EXPECT_TRUE(ticket.getAccessCode().isEmpty()) << c.what;
    }
}

TEST_F(TicketsTest, CreateRepeatsWhileBusyWithOneBusinessCode)
{
    // The two busy replies are used up first; the third request reaches the fake, which creates
    // the ticket. The pauses in between pass at once on the fixture's clock and are only added up.
    account.script(FakeDiskAccount::TicketReleasePath, {FakeDiskFiles::busy(), FakeDiskFiles::busy()});
    CTvnTicket ticket(QStringLiteral("/f.txt"), QString(), 1, 0, QString(), 0);
    ASSERT_EQ(disk._TICKET_CREATE(&ticket, login(), password()), 200);
    EXPECT_EQ(ticket.getAccessCode(), QStringLiteral("AC0001"));

    const auto sent = requestsTo(FakeDiskAccount::TicketReleasePath);
    ASSERT_EQ(sent.size(), 3u);
    // All three requests must carry this code, as they are repeats of one action, and the repeats
    // are marked with retry=true. A server error is handled differently, with a new code.
    const QString code = queryValue(sent[0], QStringLiteral("businessCode"));
    EXPECT_FALSE(hasKey(sent[0], QStringLiteral("retry")));
    for (size_t i = 1; i < sent.size(); ++i) {
        EXPECT_EQ(queryValue(sent[i], QStringLiteral("businessCode")), code);
        EXPECT_EQ(queryValue(sent[i], QStringLiteral("retry")), QStringLiteral("true"));
    }
    EXPECT_EQ(clock.sleptMs(), 20000); // two 10-second pauses through the clock seam
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(TicketsTest, ModifyWritesConfirmedValuesBack)
{
    // The stored ticket has been used 4 times, while the record passed in below says 0. The call
    // has to replace that 0 with the service's count.
    Ticket t;
    t.accessCode = QStringLiteral("AC#9");
    t.filePath = QStringLiteral("/docs/f.txt");
    t.accessCount = 4;
    account.addTicket(login(), t);

    CTvnTicket ticket(QStringLiteral("AC#9"), QStringLiteral("acct"), QStringLiteral("/docs/f.txt"), QStringLiteral("n&w#"),
                      QString(), 1, 0, 3, QStringLiteral("2025/02/01"), 0, QString(), QString());
    ASSERT_EQ(disk._TICKET_MODIFY(&ticket, login(), password()), 200);
    // The values come from the service's reply: the count and the update date are new to the
    // record, and the two limits confirm what was sent.
    EXPECT_EQ(ticket.getAccessCount(), 4);
    EXPECT_EQ(ticket.getAccessCountLimit(), 3);
    EXPECT_EQ(ticket.getAccessDateLimit(), QStringLiteral("2025/02/01"));
    EXPECT_EQ(ticket.getUpdateDate(), QStringLiteral("2024/06/07 08:09:10"));

    const auto stored = account.tickets(login());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].accessPassword, QStringLiteral("n&w#"));
    EXPECT_EQ(stored[0].accessCountLimit, 3);

    // The access code is encoded like any other value.
    const auto sent = requestsTo(FakeDiskAccount::TicketReleasePath);
    // Changing uses the same service path as creating; the access code names the ticket to change.
    // Its '#' would cut off the rest of the query if it were not encoded.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("accessCode")), QStringLiteral("AC#9"));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
    EXPECT_FALSE(logText().contains(QStringLiteral("n&w#")));
}

TEST_F(TicketsTest, ModifyFailsWhenASentSettingIsNotConfirmed)
{
    // The echo lacks the date limit that was sent.
    account.script(FakeDiskAccount::TicketReleasePath,
                   {listReply(QJsonArray{QJsonObject{{QStringLiteral("accessCountLimit"), 3},
                                                     {QStringLiteral("accessCount"), 1}}}),
                    FakeDiskAccount::success()});
    // Sends a count limit of 3 and a date limit. The first reply confirms the 3 but not the date,
    // and the second confirms neither, so both calls return -1 although the service reported
    // success.
    CTvnTicket ticket(QStringLiteral("AC1"), QStringLiteral("acct"), QStringLiteral("/f.txt"), QString(), QString(), 1, 0, 3,
                      QStringLiteral("2025/02/01"), 0, QString(), QString());
    EXPECT_EQ(disk._TICKET_MODIFY(&ticket, login(), password()), -1);
    // A reply that confirms nothing at all is no success either.
    EXPECT_EQ(disk._TICKET_MODIFY(&ticket, login(), password()), -1);
}

TEST_F(TicketsTest, ModifyAndDeletePreconditionsSendNothing)
{
    // This shorter constructor takes no access code. Without one there is no ticket to name, so
    // neither a change nor a deletion is attempted.
    CTvnTicket noCode(QStringLiteral("/f.txt"), QString(), 1, 0, QString(), 0);
    EXPECT_EQ(disk._TICKET_MODIFY(&noCode, login(), password()), -1);
    EXPECT_EQ(disk._TICKET_MODIFY(nullptr, login(), password()), -1);
    // Has a code but an empty path, which a change needs as well.
    CTvnTicket noPath(QStringLiteral("AC1"), QString(), QString(), QString(), QString(), 1, 0, 0, QString(), 0, QString(),
                      QString());
    EXPECT_EQ(disk._TICKET_MODIFY(&noPath, login(), password()), -1);
    EXPECT_EQ(disk._TICKET_DELETE(&noCode, login(), password()), -1);
    EXPECT_EQ(disk._TICKET_DELETE(nullptr, login(), password()), -1);
    // Looks at requests to any path, so a call that went to the wrong place would be noticed too.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TicketsTest, DeleteRemovesTheTicketAndMapsErrors)
{
    Ticket t;
    t.accessCode = QStringLiteral("AC7");
    t.filePath = QStringLiteral("/f.txt");
    account.addTicket(login(), t);

    CTvnTicket ticket(QStringLiteral("AC7"), QString(), QStringLiteral("/f.txt"), QString(), QString(), 1, 0, 0, QString(), 0,
                      QString(), QString());
    // The record itself is not changed by the deletion, so the next call can send the same code
    // again and get the service's 404.
    EXPECT_EQ(disk._TICKET_DELETE(&ticket, login(), password()), 200);
    EXPECT_TRUE(account.tickets(login()).empty());
    EXPECT_EQ(disk._TICKET_DELETE(&ticket, login(), password()), 404); // gone already

    // A server error is tried once more with a new business code.
    account.script(FakeDiskAccount::TicketRemovePath, {FakeDiskFiles::serverError(503), FakeDiskFiles::serverError(500)});
    // The first error is 503 and the second 500; the result is the status of the last attempt.
    EXPECT_EQ(disk._TICKET_DELETE(&ticket, login(), password()), 500);
    const auto sent = requestsTo(FakeDiskAccount::TicketRemovePath);
    // One request for the deletion, one for the 404, which is not repeated, and two for the server
    // errors. The last pair, at index 2 and 3, is therefore the one whose business codes must
    // differ.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(queryValue(sent[2], QStringLiteral("businessCode")), queryValue(sent[3], QStringLiteral("businessCode")));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}
