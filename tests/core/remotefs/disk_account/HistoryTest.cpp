/*
 * Checks the calls that list, restore and delete earlier versions of a file, and those that read
 * and set a path's history number. Versions are seeded in the fake with addVersion(), or whole
 * replies are scripted where the shape of the JSON matters. A listing fills the list held by the
 * disk object; restore and delete take a CTvnHistory, either from that list or built by hand, and
 * use its path and key. The list call takes the path raw, while the history number calls are given
 * it already encoded.
 */
#include "AccountFixture.h"

#include "core/foundation/shared/Utils.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace accounttest;
using testsupport::FakeDiskAccount;
using testsupport::FakeDiskFiles;
using testsupport::FakeResponse;

namespace {

using Version = FakeDiskAccount::Version;

// The default date is in the ISO form with dashes and a 'T', so the conversion done by the listing
// is visible. Members not set here, such as the source, keep the defaults of the fake.
Version version(const QString& key, quint64 size, const QString& date = QStringLiteral("2024-05-06T07:08:09"))
{
    Version v;
    v.historyKey = key;
    v.size = size;
    v.updateDate = date;
    return v;
}

} // namespace

class HistoryTest : public AccountFixture {};

TEST_F(HistoryTest, ListReadsVersionsOfTheRawPath)
{
    // Contains '&', a space and '#', which the listing itself has to encode. The check of the sent
    // path further down expects exactly this text after decoding.
    const QString path = QStringLiteral("/docs/a&b #1.txt");
    account.addVersion(login(), path, version(QStringLiteral("H1"), 10));
    account.addVersion(login(), path, version(QStringLiteral("H2"), 6000000000ULL, QStringLiteral("2024/05/06 07:08")));

    ASSERT_EQ(disk._HISTORY_LIST(path, login(), password()), 200);
    ASSERT_EQ(disk.GetHistoryCount(), 2);
    const CTvnHistory* first = disk.GetHistoryAt(0);
    EXPECT_EQ(first->getFilePath(), path);
    EXPECT_EQ(first->getHistoryKey(), QStringLiteral("H1"));
    // Dashes become slashes and the 'T' a space: "2024-05-06T07:08:09" turns into "2024/05/06
    // 07:08:09". The second version's date has no seconds and is passed through.
    EXPECT_EQ(first->getUpdateDate(), QStringLiteral("2024/05/06 07:08:09"));
    EXPECT_EQ(first->getFileSize(), 10u);
    EXPECT_EQ(first->getOpeSrc(), QStringLiteral("PC1"));
    EXPECT_EQ(disk.GetHistoryAt(1)->getUpdateDate(), QStringLiteral("2024/05/06 07:08")); // too short: unchanged
    // A size above 32 bits must not be cut.
    EXPECT_EQ(disk.GetHistoryAt(1)->getFileSize(), 6000000000ULL);

    const auto sent = requestsTo(FakeDiskAccount::HistoryListPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("path")), path);
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(HistoryTest, ListSkipsEntriesWithoutKeyAndReadsSizesLeniently)
{
    account.script(FakeDiskAccount::HistoryListPath,
                   {FakeDiskAccount::success(
                       {{QStringLiteral("resultDatas"),
                         QJsonArray{QJsonObject{{QStringLiteral("historyKey"), QString()}, {QStringLiteral("fileSize"), 1}},
                                    QJsonObject{{QStringLiteral("historyKey"), QStringLiteral("A")},
                                                {QStringLiteral("fileSize"), QStringLiteral("123")}},
                                    QJsonObject{{QStringLiteral("historyKey"), QStringLiteral("B")},
                                                {QStringLiteral("fileSize"), 123}},
                                    QJsonObject{{QStringLiteral("historyKey"), QStringLiteral("C")},
                                                {QStringLiteral("fileSize"), QStringLiteral("12x4")}},
                                    QJsonObject{{QStringLiteral("fileSize"), 5}},
                                    QJsonObject{{QStringLiteral("historyKey"), QStringLiteral("D")}}}}})});
    ASSERT_EQ(disk._HISTORY_LIST(QStringLiteral("/f.txt"), login(), password()), 200);
    // Six entries give four: the one with an empty key and the one without a key are left out,
    // since a version without a key could not be restored.
    ASSERT_EQ(disk.GetHistoryCount(), 4);
    EXPECT_EQ(disk.GetHistoryAt(0)->getFileSize(), 123u);
    EXPECT_EQ(disk.GetHistoryAt(1)->getFileSize(), 123u);
    // The text "12x4" is read up to its first non-digit, giving 12. A missing size, as in the next
    // entry, counts as 0 and does not drop the version.
    EXPECT_EQ(disk.GetHistoryAt(2)->getFileSize(), 12u);
    EXPECT_EQ(disk.GetHistoryAt(3)->getFileSize(), 0u);
    EXPECT_TRUE(disk.GetHistoryAt(3)->getUpdateDate().isEmpty());
}

TEST_F(HistoryTest, ListFailuresLeaveAnEmptyList)
{
    account.addVersion(login(), QStringLiteral("/f.txt"), version(QStringLiteral("H1"), 1));
    // Puts one version into the list first, so that the zero count after the refusal proves the
    // list was cleared and not merely never filled.
    ASSERT_EQ(disk._HISTORY_LIST(QStringLiteral("/f.txt"), login(), password()), 200);
    account.script(FakeDiskAccount::HistoryListPath, {FakeDiskAccount::refusal(404)});
    EXPECT_EQ(disk._HISTORY_LIST(QStringLiteral("/f.txt"), login(), password()), 404);
    EXPECT_EQ(disk.GetHistoryCount(), 0);
    account.script(FakeDiskAccount::HistoryListPath, {FakeResponse::json("[1,2]")});
    // The reply is valid JSON but an array, not an object with a status, so there is no code to
    // pass on and the result is -1.
    EXPECT_EQ(disk._HISTORY_LIST(QStringLiteral("/f.txt"), login(), password()), -1);
}

TEST_F(HistoryTest, RewindMakesTheVersionCurrent)
{
    files.tree(login()).addFolder(QStringLiteral("/docs"));
    // The file starts with size 99, which neither version has; when it is 42 afterwards, that can
    // only come from the first version.
    files.tree(login()).addFile(QStringLiteral("/docs/f.txt"), 99);
    account.addVersion(login(), QStringLiteral("/docs/f.txt"), version(QStringLiteral("K+1/="), 42));
    account.addVersion(login(), QStringLiteral("/docs/f.txt"), version(QStringLiteral("K2"), 43));

    ASSERT_EQ(disk._HISTORY_LIST(QStringLiteral("/docs/f.txt"), login(), password()), 200);
    ASSERT_EQ(disk.GetHistoryCount(), 2);
    // Passes the record straight from the list, which is how its key and path reach the request.
    // The order of the list is the order in which the versions were added.
    EXPECT_EQ(disk._HISTORY_REWIND(disk.GetHistoryAt(0), login(), password()), 200);
    EXPECT_EQ(files.tree(login()).entry(QStringLiteral("/docs/f.txt"))->size, 42u);

    const auto sent = requestsTo(FakeDiskAccount::HistoryRewindPath);
    ASSERT_EQ(sent.size(), 1u);
    // The key contains '+', '/' and '='. An unencoded '+' can be read as a space when the query is
    // decoded, and the service would then not find the version.
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("historyKey")), QStringLiteral("K+1/=")); // encoded on the wire
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();

    CTvnHistory unknown(QStringLiteral("/docs/f.txt"), QStringLiteral("nope"), QString(), 0, QString());
    // The record has a path and a key, so the request is sent, and the 404 is the service's answer
    // to a key it does not know.
    EXPECT_EQ(disk._HISTORY_REWIND(&unknown, login(), password()), 404);
}

TEST_F(HistoryTest, DeleteByKeyOrByPathAlone)
{
    account.addVersion(login(), QStringLiteral("/f.txt"), version(QStringLiteral("K1"), 1));
    account.addVersion(login(), QStringLiteral("/f.txt"), version(QStringLiteral("K2"), 2));

    // With a key only that version goes, so K2 is left. The dates, size and source are left blank
    // because deleting needs just the path and the key.
    CTvnHistory one(QStringLiteral("/f.txt"), QStringLiteral("K1"), QString(), 0, QString());
    EXPECT_EQ(disk._HISTORY_DELETE(&one, login(), password()), 200);
    ASSERT_EQ(account.versions(login(), QStringLiteral("/f.txt")).size(), 1u);

    // An empty key widens the deletion to every version of the path. The parameter is then left
    // out of the request, not sent empty, as the check on sent[1] shows.
    CTvnHistory all(QStringLiteral("/f.txt"), QString(), QString(), 0, QString());
    EXPECT_EQ(disk._HISTORY_DELETE(&all, login(), password()), 200);
    EXPECT_TRUE(account.versions(login(), QStringLiteral("/f.txt")).empty());

    const auto sent = requestsTo(FakeDiskAccount::HistoryDeletePath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("historyKey")), QStringLiteral("K1"));
    EXPECT_FALSE(hasKey(sent[1], QStringLiteral("historyKey")));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();

    // A record without a path is refused before anything is sent, and so is a null record. The
    // count of requests at the end is therefore still the 2 from above.
    CTvnHistory noPath(QString(), QStringLiteral("K"), QString(), 0, QString());
    EXPECT_EQ(disk._HISTORY_DELETE(&noPath, login(), password()), -1);
    EXPECT_EQ(disk._HISTORY_REWIND(nullptr, login(), password()), -1);
    EXPECT_EQ(requestsTo(FakeDiskAccount::HistoryDeletePath).size(), 2u);
}

TEST_F(HistoryTest, DeleteRepeatsOnTimeoutsAndServerErrors)
{
    account.addVersion(login(), QStringLiteral("/f.txt"), version(QStringLiteral("K1"), 1));
    // A server error, then a busy reply, then success.
    account.script(FakeDiskAccount::HistoryDeletePath, {FakeDiskFiles::serverError(900), FakeDiskFiles::busy()});
    // Two replies are queued and the third request reaches the fake itself, which removes the
    // version.
    CTvnHistory one(QStringLiteral("/f.txt"), QStringLiteral("K1"), QString(), 0, QString());
    EXPECT_EQ(disk._HISTORY_DELETE(&one, login(), password()), 200);
    const auto sent = requestsTo(FakeDiskAccount::HistoryDeletePath);
    ASSERT_EQ(sent.size(), 3u);
    // The two kinds of repeat differ. After the server error the call starts over with a new
    // business code and no retry mark; after the busy reply it sends the same code again with
    // retry=true. The codes of requests 1, 2 and 3 are thus A, B, B, and they can differ because
    // each reading of the fixture's clock is one millisecond later.
    EXPECT_NE(queryValue(sent[0], QStringLiteral("businessCode")), queryValue(sent[1], QStringLiteral("businessCode")));
    EXPECT_EQ(queryValue(sent[1], QStringLiteral("businessCode")), queryValue(sent[2], QStringLiteral("businessCode")));
    EXPECT_FALSE(hasKey(sent[1], QStringLiteral("retry")));
    EXPECT_EQ(queryValue(sent[2], QStringLiteral("retry")), QStringLiteral("true"));
}

TEST_F(HistoryTest, HistoryNumberGetAndSet)
{
    // The caller encodes this path. The service must still see "/photo album" after decoding once,
    // so the call may not encode it a second time.
    const QString encoded = Utils::UrlEncode(QStringLiteral("/photo album"));
    // An arbitrary start value that the service never sends, so an untouched output can be
    // recognised.
    int number = 7;
    // Never set: resultCode 100 without "historyNumber" leaves the int alone.
    EXPECT_EQ(disk._CONFIG_GET_HISTORY_NUM(encoded, number, login(), password()), 200);
    EXPECT_EQ(number, 7);

    EXPECT_EQ(disk._CONFIG_SET_HISTORY_NUM(encoded, 12, login(), password()), 200);
    // The value is looked up under the decoded path, which shows that the service stored it for
    // the right one.
    EXPECT_EQ(account.historyNumber(login(), QStringLiteral("/photo album")), 12);
    EXPECT_EQ(disk._CONFIG_GET_HISTORY_NUM(encoded, number, login(), password()), 200);
    EXPECT_EQ(number, 12);

    const auto set = requestsTo(FakeDiskAccount::HistorySetNumberPath);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(queryValue(set[0], QStringLiteral("path")), QStringLiteral("/photo album"));
    EXPECT_EQ(queryValue(set[0], QStringLiteral("historyNumber")), QStringLiteral("12"));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(HistoryTest, HistoryNumberReplies)
{
    // The last member is the number expected afterwards. Each round starts with 1, so a 1 in the
    // table means the output was left alone; only the first row, whose number comes as the text
    // "15", changes it.
    struct Case {
        const char* what;
        FakeResponse reply;
        int expected;
        int number;
    } cases[] = {
        {"text number", FakeDiskAccount::success({{QStringLiteral("historyNumber"), QStringLiteral("15")}}), 200, 15},
        {"resultCode 200", FakeDiskFiles::ok(), -1, 1},
        {"status refusal", FakeDiskAccount::refusal(404), 404, 1},
        {"number of a wrong type", FakeDiskAccount::success({{QStringLiteral("historyNumber"), QJsonArray{1}}}), -1, 1},
    };
    for (auto& c : cases) {
        // A missing number is no error, as the test above shows, but one of a wrong type, here an
        // array, makes the call fail with -1.
        account.script(FakeDiskAccount::HistoryNumberPath, {c.reply});
        int number = 1;
        EXPECT_EQ(disk._CONFIG_GET_HISTORY_NUM(QStringLiteral("/f"), number, login(), password()), c.expected) << c.what;
        EXPECT_EQ(number, c.number) << c.what;
    }
    // Setting follows the same rule as reading: resultCode 200 does not count as success.
    account.script(FakeDiskAccount::HistorySetNumberPath, {FakeDiskFiles::ok()});
    EXPECT_EQ(disk._CONFIG_SET_HISTORY_NUM(QStringLiteral("/f"), 3, login(), password()), -1);
}
