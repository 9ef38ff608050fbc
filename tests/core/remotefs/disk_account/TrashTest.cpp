/*
 * Runs the trash calls of a disk account (list, delete, restore) against fake account and file
 * services, and checks three things: the number returned, the list left in disk, and the state or
 * requests the fakes recorded. A test either seeds the fake trash with addTrashItem or queues
 * ready-made replies with script. Queued replies are used up first, one per request, and after
 * that the fake answers from its own state again. So a script is queued right before the call it
 * is for, and the number of replies in it fixes how many attempts that call may make.
 */
#include "AccountFixture.h"

#include "core/foundation/shared/Utils.h"
#include "support/TestHelpers.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace accounttest;
using testsupport::FakeDiskAccount;
using testsupport::FakeDiskFiles;
using testsupport::FakeResponse;

namespace {

using TrashItem = FakeDiskAccount::TrashItem;

// Defaults give a 12-byte file without a key. A null key matters: it is how a test gets an item
// whose delete request has no fileKey parameter.
TrashItem item(const QString& path, const QString& key = {}, bool folder = false, quint64 size = 12)
{
    TrashItem t;
    t.path = path;
    t.fileKey = key;
    t.folder = folder;
    t.size = size;
    return t;
}

// Puts prop in unchanged, so a test can send entries with missing or wrongly typed members.
QJsonObject rawEntry(const QString& href, const QJsonObject& prop)
{
    return QJsonObject{{QStringLiteral("href"), href}, {QStringLiteral("prop"), prop}};
}

// A property set the listing accepts, as /good.txt shows. Sizes travel as strings here. Tests take
// a copy and spoil one member, so that a skipped entry has one cause.
QJsonObject fullProp()
{
    return QJsonObject{{QStringLiteral("actualsize"), QStringLiteral("5")},
                       {QStringLiteral("contenttype"), QStringLiteral("text/plain")},
                       {QStringLiteral("datetime"), QStringLiteral("2024/12/14 13:03:00")}};
}

} // namespace

class TrashTest : public AccountFixture {};

TEST_F(TrashTest, ListKeepsNamesKeysAndMarksFolders)
{
    // 5000000000 is above 4294967296, the range of 32 bits, so a size cut to 32 bits on the way
    // would come out as 705032704.
    account.addTrashItem(login(), item(QStringLiteral("/docs/a b.txt"), QStringLiteral("k 1/ä"), false, 5000000000ULL));
    account.addTrashItem(login(), item(QStringLiteral("/写真"), QString(), true));

    ASSERT_EQ(disk._TRASH_LIST(login(), password()), 200);
    ASSERT_EQ(disk.GetFileCount(), 2);
    const CTvnFile* file = disk.GetFileAt(0);
    // The href is held decoded while the key stays encoded. A caller must therefore encode the
    // href before handing it back to delete or restore, and must pass the key as it is.
    EXPECT_EQ(file->getHref(), QStringLiteral("/docs/a b.txt"));
    EXPECT_EQ(file->getFileKey(), Utils::UrlEncode(QStringLiteral("k 1/ä"))); // kept encoded
    EXPECT_FALSE(file->getIsDirectory());
    EXPECT_EQ(file->getContentLen(), 5000000000ULL);
    // A trash entry has one date. It becomes the modify time, and the create time stays null.
    ASSERT_NE(file->getModifyTime(), nullptr);
    EXPECT_EQ(file->getCreateTime(), nullptr);
    const CTvnFile* folder = disk.GetFileAt(1);
    // Seeded without a final slash, listed with one.
    EXPECT_EQ(folder->getHref(), QStringLiteral("/写真/"));
    EXPECT_TRUE(folder->getIsDirectory());

    const auto sent = requestsTo(FakeDiskAccount::TrashListPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].query.isEmpty());
}

// A bad entry costs only itself: the call still returns 200 and keeps the good one. The five bad
// ones lack the date, lack prop, lack href, have a number as size, or have a path without a
// leading slash.
TEST_F(TrashTest, ListSkipsIncompleteEntries)
{
    QJsonObject noDate = fullProp();
    noDate.remove(QStringLiteral("datetime"));
    QJsonObject numericSize = fullProp();
    // Replaces the string "5" by the JSON number 5, which is not converted but makes the entry
    // unusable.
    numericSize.insert(QStringLiteral("actualsize"), 5);
    account.script(FakeDiskAccount::TrashListPath,
                   {FakeDiskAccount::success(
                       {{QStringLiteral("items"),
                         QJsonArray{rawEntry(QStringLiteral("/nodate.txt"), noDate),
                                    QJsonObject{{QStringLiteral("href"), QStringLiteral("/noprop.txt")}},
                                    QJsonObject{{QStringLiteral("prop"), fullProp()}},
                                    rawEntry(QStringLiteral("/numeric.txt"), numericSize),
                                    rawEntry(QStringLiteral("relative.txt"), fullProp()),
                                    rawEntry(QStringLiteral("/good.txt"), fullProp())}}})});
    ASSERT_EQ(disk._TRASH_LIST(login(), password()), 200);
    ASSERT_EQ(disk.GetFileCount(), 1);
    EXPECT_EQ(disk.GetFileAt(0)->getHref(), QStringLiteral("/good.txt"));
    EXPECT_EQ(disk.GetFileAt(0)->getTicketCount(), 0u);
}

// A reply that is JSON but lacks the expected result code counts as a failure, just like broken
// JSON: both give -1. A refusal keeps its own number, here 403.
TEST_F(TrashTest, ListNeedsResultCode100)
{
    disktest::ReplyCase cases[] = {
        {"resultCode 200", FakeDiskFiles::ok(), -1},
        {"no resultCode", testsupport::FakeWebApi::statusReply(200), -1},
        {"status refusal", FakeDiskAccount::refusal(403), 403},
        {"not JSON", FakeResponse::json("{\"status\":"), -1},
    };
    for (auto& c : cases) {
        // One more item is added on each pass, so the check below asks for more than zero and not
        // for an exact count.
        account.addTrashItem(login(), item(QStringLiteral("/x.txt")));
        ASSERT_EQ(disk._TRASH_LIST(login(), password()), 200) << c.what; // fills the provider
        ASSERT_GT(disk.GetFileCount(), 0) << c.what;
        // Queued only after the good listing, which would otherwise use it up.
        account.script(FakeDiskAccount::TrashListPath, {c.reply});
        EXPECT_EQ(disk._TRASH_LIST(login(), password()), c.expected) << c.what;
        // The list was filled just before, so zero shows that a failed listing clears old entries
        // and does not leave them to be taken for current ones.
        EXPECT_EQ(disk.GetFileCount(), 0) << c.what;
    }
}

TEST_F(TrashTest, DeleteSendsTheKeyOnlyWhenThereIsOne)
{
    // Two items share one path and differ only in the key. Deleting with K2 has to leave K1, which
    // a delete by path alone could not promise.
    account.addTrashItem(login(), item(QStringLiteral("/a.txt"), QStringLiteral("K1")));
    account.addTrashItem(login(), item(QStringLiteral("/a.txt"), QStringLiteral("K2")));
    account.addTrashItem(login(), item(QStringLiteral("/b c.txt")));

    // Paths and keys arrive encoded, as the trash list holds them.
    EXPECT_EQ(disk._TRASH_DELETE(Utils::UrlEncode(QStringLiteral("/a.txt")), QStringLiteral("K2"), login(), password()), 200);
    EXPECT_EQ(disk._TRASH_DELETE(Utils::UrlEncode(QStringLiteral("/b c.txt")), QString(), login(), password()), 200);
    const auto left = account.trash(login());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].fileKey, QStringLiteral("K1"));

    const auto sent = requestsTo(FakeDiskAccount::TrashDeletePath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("fileKey")), QStringLiteral("K2"));
    // A null key leaves the parameter out altogether; it is not sent empty.
    EXPECT_FALSE(hasKey(sent[1], QStringLiteral("fileKey")));
    // The value compared here is decoded once. A path encoded a second time on its way out would
    // still show %20.
    EXPECT_EQ(queryValue(sent[1], QStringLiteral("path")), QStringLiteral("/b c.txt"));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();

    // Kept last, since one more delete request would upset the count of two above.
    EXPECT_EQ(disk._TRASH_DELETE(Utils::UrlEncode(QStringLiteral("/gone.txt")), QString(), login(), password()), 404);
}

TEST_F(TrashTest, RestorePutsTheItemBack)
{
    // The parent folder has to exist first; without it a restore ends in 409, as the next test
    // shows.
    files.tree(login()).addFolder(QStringLiteral("/docs"));
    // An unencoded question mark would end the path and start a query. The size 33 differs from
    // the default 12, so the entry found afterwards must be this one.
    account.addTrashItem(login(), item(QStringLiteral("/docs/r?x.txt"), QStringLiteral("K9"), false, 33));

    ASSERT_EQ(disk._TRASH_LIST(login(), password()), 200);
    ASSERT_EQ(disk.GetFileCount(), 1);
    const CTvnFile* trashed = disk.GetFileAt(0);
    // Takes path and key from the listing, the way a caller would: the decoded href is encoded
    // again, the key goes through untouched.
    EXPECT_EQ(disk._TRASH_RESTORE(Utils::UrlEncode(trashed->getHref()), trashed->getFileKey(), login(), password()), 200);
    EXPECT_TRUE(files.tree(login()).exists(QStringLiteral("/docs/r?x.txt")));
    EXPECT_EQ(files.tree(login()).entry(QStringLiteral("/docs/r?x.txt"))->size, 33u);
    EXPECT_TRUE(account.trash(login()).empty());
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(TrashTest, RestoreOfAFileWhoseFolderIsGoneFails)
{
    account.addTrashItem(login(), item(QStringLiteral("/removed/f.txt"), QStringLiteral("K1")));
    const int result = disk._TRASH_RESTORE(Utils::UrlEncode(QStringLiteral("/removed/f.txt")), QStringLiteral("K1"),
                                           login(), password());
    // The missing folder is not created on the way. The conflict is handed to the caller and
    // nothing moves, so the restore can be tried again later.
    EXPECT_EQ(result, 409);
    EXPECT_FALSE(files.tree(login()).exists(QStringLiteral("/removed/f.txt")));
    EXPECT_EQ(account.trash(login()).size(), 1u); // still in the trash
}

TEST_F(TrashTest, RestoreRepeatsWhileBusyAndReportsTheLastRefusal)
{
    files.tree(login()).addFolder(QStringLiteral("/docs"));
    account.addTrashItem(login(), item(QStringLiteral("/docs/f.txt")));
    // One busy reply, then the fake's normal answer: the caller sees only the final 200.
    account.script(FakeDiskAccount::TrashRestorePath, {FakeDiskFiles::busy()});
    EXPECT_EQ(disk._TRASH_RESTORE(Utils::UrlEncode(QStringLiteral("/docs/f.txt")), QString(), login(), password()), 200);
    const auto sent = requestsTo(FakeDiskAccount::TrashRestorePath);
    ASSERT_EQ(sent.size(), 2u);
    // The repeat is marked with retry and carries the businessCode of the first request. A code
    // made anew for each attempt would fail the next check.
    EXPECT_EQ(queryValue(sent[1], QStringLiteral("retry")), QStringLiteral("true"));
    EXPECT_EQ(queryValue(sent[0], QStringLiteral("businessCode")), queryValue(sent[1], QStringLiteral("businessCode")));

    // Busy without end: 19 requests, then the busy result.
    std::vector<FakeResponse> busy(19, FakeDiskFiles::busy());
    // Exactly as many replies as attempts. A twentieth request would get the fake's normal answer,
    // and the result would no longer be 203.
    account.script(FakeDiskAccount::TrashDeletePath, busy);
    EXPECT_EQ(disk._TRASH_DELETE(Utils::UrlEncode(QStringLiteral("/docs/f.txt")), QString(), login(), password()), 203);
    EXPECT_EQ(requestsTo(FakeDiskAccount::TrashDeletePath).size(), 19u);
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(TrashTest, NoReplyIsATimeoutNeverASuccess)
{
    account.addTrashItem(login(), item(QStringLiteral("/x.txt")));
    ASSERT_EQ(disk._TRASH_LIST(login(), password()), 200);
    // Set after the first listing, which keeps its full time-out. From here a wait of 60 s would
    // last 300 ms, so three silent attempts in a row stay short.
    clock.setTimeoutDivisor(200);

    // Three silent replies in a row: the listing gives up with 408 and an empty list.
    account.script(FakeDiskAccount::TrashListPath,
                   {FakeResponse::stalled(), FakeResponse::stalled(), FakeResponse::stalled()});
    // A fourth attempt would reach the fake's normal answer and return 200, so 408 also proves
    // that the call stops after three.
    EXPECT_EQ(disk._TRASH_LIST(login(), password()), 408);
    EXPECT_EQ(disk.GetFileCount(), 0);

    // A blocking change likewise, and the item stays in the trash.
    account.script(FakeDiskAccount::TrashDeletePath,
                   {FakeResponse::stalled(), FakeResponse::stalled(), FakeResponse::stalled()});
    EXPECT_EQ(disk._TRASH_DELETE(Utils::UrlEncode(QStringLiteral("/x.txt")), QString(), login(), password()), 408);
    EXPECT_EQ(account.trash(login()).size(), 1u);
}

TEST_F(TrashTest, ListKeepsOnlyPathsThatCanBeRestored)
{
    // 256 and 255 characters lie on either side of the limit for one name: the first is dropped,
    // the second kept.
    const QString longName(256, QLatin1Char('x'));
    const QString longestName(255, QLatin1Char('y'));
    std::vector<QString> hrefs{QStringLiteral("/../escape.txt"), QStringLiteral("/a/../../outside.txt"),
                               QStringLiteral("/a/./b.txt"), QStringLiteral("/a//b.txt"), QStringLiteral("//b.txt"),
                               QStringLiteral("/") + QString(5000, QLatin1Char('n')), QStringLiteral("/") + longName,
                               QStringLiteral("/tab\tname.txt"), QStringLiteral("/bad\uFFFD.txt"), QStringLiteral("/"),
                               QStringLiteral("/ok/") + longestName, QStringLiteral("/folder/")};
    // All entries share the same good properties, so the href alone decides. Nine of the twelve
    // are dropped: parent and dot steps, empty names, names that are too long, a control character
    // and the bare root.
    QJsonArray entries;
    for (const QString& href : hrefs)
        entries.append(rawEntry(href, fullProp()));
    account.script(FakeDiskAccount::TrashListPath, {FakeDiskAccount::success({{QStringLiteral("items"), entries}})});
    ASSERT_EQ(disk._TRASH_LIST(login(), password()), 200);
    // U+FFFD is a character like any other when the server wrote it.
    ASSERT_EQ(disk.GetFileCount(), 3);
    EXPECT_EQ(disk.GetFileAt(0)->getHref(), QStringLiteral("/bad\uFFFD.txt"));
    EXPECT_EQ(disk.GetFileAt(1)->getHref(), QStringLiteral("/ok/") + longestName);
    // A final slash marks a folder and is not taken for an empty name, unlike the double slash in
    // the middle of a path.
    EXPECT_EQ(disk.GetFileAt(2)->getHref(), QStringLiteral("/folder/"));
}

TEST_F(TrashTest, ListReplyIsBoundedByTheSetting)
{
    testsupport::ScopedEnvVar limit("VELMORA_LISTING_REPLY_LIMIT", QByteArray("1024"));
    account.addTrashItem(login(), item(QStringLiteral("/x.txt")));
    // An ordinary small listing still fits under the limit of 1024 bytes.
    ASSERT_EQ(disk._TRASH_LIST(login(), password()), 200);
    FakeResponse big = FakeResponse::pattern(100000, false);
    // The reply stalls after 4000 bytes, past the limit but far from its end. A client that read
    // on for the whole body would wait for its time-out and return a different number.
    big.stallAfter = 4000;
    server.reply("GET", FakeDiskAccount::TrashListPath, big);
    EXPECT_EQ(disk._TRASH_LIST(login(), password()), CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE);
    EXPECT_EQ(disk.GetFileCount(), 0);
}
