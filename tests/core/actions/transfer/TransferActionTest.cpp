// Downloads, cached downloads and uploads through a real action manager over the
// fake Disk web API: results in order, the option bits each class keeps and the
// steps they run, remote names that must stay inside their local folder, aborts.
#include "TransferActionFixture.h"

#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/TvnComnActionCreate.h"
#include "core/actions/TvnComnActionResults.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/PartialFile.h"
#include "support/RefusingAnchors.h"
#include "platform/CurlCommon.h"
#include "platform/Paths.h"
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>

using namespace transfertest;
using Action = CTvnComnAction;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Local files go to a temporary folder of the test's own. The actions hold the raw node pointer,
// and node and folder are destroyed before the base destructor stops the manager, so a batch must
// have ended before its test returns.
class TransferActionTest : public TransferActionFixture {
protected:
    QString local(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    // The application's temporary folder, where a download with an empty target puts its file,
    // unlike local().
    QString temp(const QString& name) const { return platform::Paths::tempDir() + QLatin1Char('/') + name; }

    QTemporaryDir dir;
    std::unique_ptr<CTvnNode> node = diskNode();
};

} // namespace

TEST_F(TransferActionTest, BatchReportsEachResultInOrderAndAnErrorDropsTheRest)
{
    addRemote("/Docs/a.txt", "alpha");
    addRemote("/Docs/b.txt", "bravo");
    ASSERT_TRUE(writeFile(local("up.txt"), "uploaded"));

    // Downloads and an upload are mixed to show that the order of registration holds across kinds.
    // The fourth action asks for a file that does not exist and fails, so the fifth, which could
    // have succeeded, leaves no entry in the journal and no file.
    const QStringList first = runBatch({
        new CTvnComnActionDownload("dl a", local("a.txt"), "/Docs/a.txt", node.get(), 0),
        new CTvnComnActionUpload("up", "/Docs/up.txt", node.get(), local("up.txt")),
        new CTvnComnActionDownload("dl b", local("b.txt"), "/Docs/b.txt", node.get(), 0),
        new CTvnComnActionDownload("dl missing", local("m.txt"), "/Docs/missing.txt", node.get(), 0),
        new CTvnComnActionDownload("dl dropped", local("a2.txt"), "/Docs/a.txt", node.get(), 0),
    });
    EXPECT_EQ(first, (QStringList{"start", "success:dl a", "success:up", "success:dl b", "error:dl missing", "finish"}));
    EXPECT_EQ(readFile(local("a.txt")), "alpha");
    EXPECT_EQ(readFile(local("b.txt")), "bravo");
    EXPECT_EQ(remoteBytes("/Docs/up.txt"), "uploaded");
    EXPECT_FALSE(QFileInfo::exists(local("m.txt")));
    EXPECT_FALSE(QFileInfo::exists(local("a2.txt"))) << "the action after the error is dropped";

    // Refused credentials are their own result; a local file that cannot be read
    // is the upload's.
    auto wrong = diskNode(QStringLiteral("wrong"));
    // An error ends its batch but not the manager: this batch runs on the manager started above.
    EXPECT_EQ(runBatch({new CTvnComnActionDownload("dl 401", local("c.txt"), "/Docs/a.txt", wrong.get(), 0)}),
              (QStringList{"start", "unauthorized:dl 401", "finish"}));
    EXPECT_EQ(runBatch({new CTvnComnActionUpload("up missing", "/Docs/x.txt", node.get(), local("none.txt"))}),
              (QStringList{"start", "localopen:up missing", "finish"}));
}

TEST_F(TransferActionTest, TransferResultsBecomeActionResults)
{
    // Each row holds a status, whether it comes from an upload, and the expected result. The
    // direction matters for 207, which gives 4 through FromUpload and 3 through FromTransfer. Two
    // statuses may share a result, as -3 and -5 do with 9, and 400, 404, 500 and -4 all end as the
    // general 3.
    const std::vector<std::tuple<int, bool, int>> table = {
        {200, false, 0}, {0, false, 2}, {401, false, 10}, {-1, false, 7}, {-2, false, 8},  {-3, false, 9},
        {-5, false, 9},
        {207, true, 4},  {207, false, 3}, {400, false, 3}, {404, true, 3}, {-4, false, 3}, {500, true, 3},
    };
    for (const auto& [status, upload, expected] : table)
        EXPECT_EQ(upload ? TvnCaMap::FromUpload(status) : TvnCaMap::FromTransfer(status), expected)
            << status << " upload " << upload;
}

TEST_F(TransferActionTest, EachClassKeepsItsOwnOptionBits)
{
    struct Case {
        const char* what;
        // A function rather than a ready action, so that each case starts from a fresh object and
        // bits kept by an earlier case cannot influence the next.
        std::function<std::unique_ptr<Action>()> make;
        quint32 given;
        quint32 kept;
    };
    auto download = [&] { return std::make_unique<CTvnComnActionDownload>("d", "", "/Docs/a.txt", node.get(), 0); };
    auto cached = [&] {
        return std::make_unique<CTvnComnActionCachedDownload>("c", "/Docs/a.txt", node.get(), QDateTime(), 0);
    };
    auto upload = [&] { return std::make_unique<CTvnComnActionUpload>("u", "/Docs/a.txt", node.get(), local("a")); };
    auto remove = [&] { return std::make_unique<CTvnComnActionBackupDelete>("/Docs/a.txt", node.get()); };
    // For a download the bits 0x01, 0x02 and 0x04 exclude each other and the lowest one wins,
    // while 0x10 stays beside them. So 0x3F becomes 0x11: 0x01 beats 0x02 and 0x04, 0x10 is kept,
    // 0x08 and 0x20 are dropped. The cached download keeps 0x20 as well, turning 0x2A into 0x22.
    // The upload keeps 0x08, but 0x18 leaves it with nothing, and the delete action keeps no bit.
    const std::vector<Case> cases = {
        {"download 0x05", download, 0x05, 0x01}, {"download 0x06", download, 0x06, 0x02},
        {"download 0x14", download, 0x14, 0x14}, {"download 0x08", download, 0x08, 0x00},
        {"download 0x20", download, 0x20, 0x00}, {"download 0x3F", download, 0x3F, 0x11},
        {"cached 0x24", cached, 0x24, 0x24},     {"cached 0x2A", cached, 0x2A, 0x22},
        {"cached 0x08", cached, 0x08, 0x00},     {"upload 0x08", upload, 0x08, 0x08},
        {"upload 0x18", upload, 0x18, 0x00},     {"upload 0x01", upload, 0x01, 0x00},
        {"delete 0x3F", remove, 0x3F, 0x00},     {"delete 0x08", remove, 0x08, 0x00},
    };
    for (const Case& c : cases) {
        auto action = c.make();
        action->SetOtherAction(c.given);
        EXPECT_EQ(action->GetOtherAction(), c.kept) << c.what;
    }
    EXPECT_EQ(download()->GetComnActionType(), Action::TVN_CA_TYPE_DOWNLOAD);
    EXPECT_EQ(cached()->GetComnActionType(), Action::TVN_CA_TYPE_CACHED_DOWNLOAD);
    EXPECT_EQ(upload()->GetComnActionType(), Action::TVN_CA_TYPE_UPLOAD);
}

TEST_F(TransferActionTest, OpenStepsRunAfterTheDownloadOnly)
{
    addRemote("/Docs/view.txt", "view");
    addRemote("/Docs/ro.txt", "read only");
    auto* view = new CTvnComnActionDownload("view", local("view.txt"), "/Docs/view.txt", node.get(), 0);
    view->SetOtherAction(0x01 | 0x04); // 0x01 wins: opened once, not watched
    // Placed last because its error ends the batch. It carries the open bit too, so the single
    // entry in the opener's list shows that a failed download opens nothing.
    auto* failed = new CTvnComnActionDownload("failed", local("gone.txt"), "/Docs/gone.txt", node.get(), 0);
    failed->SetOtherAction(0x01);
    EXPECT_EQ(runBatch({view, failed}), (QStringList{"start", "success:view", "error:failed", "finish"}));
    EXPECT_EQ(opened.paths(), QStringList{local("view.txt")});
    EXPECT_EQ(monitors.GetFileMonitorCount(), 0);

    // 0x02 makes a read-only copy writable before it is opened.
    CTvnComnActionDownload readOnly("ro", local("ro.txt"), "/Docs/ro.txt", node.get(), 0);
    // This action's steps are called one by one instead of through a batch, because the file has
    // to be made read-only between the download and the view step.
    readOnly.SetOtherAction(0x02);
    ASSERT_EQ(readOnly.RunMainAction(), Action::TVN_CA_RESULT_SUCCESS);
    ASSERT_EQ(::chmod(QFile::encodeName(local("ro.txt")).constData(), 0444), 0);
    EXPECT_EQ(readOnly.RunViewReadonlyAction(), Action::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(QFileInfo(local("ro.txt")).permissions() & QFileDevice::WriteOwner);
    // The opener's list still holds view.txt from the batch above, so just the last entry is
    // compared.
    EXPECT_EQ(opened.paths().last(), local("ro.txt"));
    // A copy that is gone cannot be opened.
    QFile::remove(local("ro.txt"));
    // The step fails while it changes the file's permissions, as the log line shows.
    EXPECT_EQ(readOnly.RunViewReadonlyAction(), Action::TVN_CA_RESULT_ERROR);
    EXPECT_TRUE(logText().contains("RunViewReadonlyAction(): SetFileAttributes() failed with arg:"));
}

TEST_F(TransferActionTest, SourcesAreDeletedOnlyAfterAWholeTransfer)
{
    addRemote("/Docs/move.txt", "moved down");
    addRemote("/Docs/keep.txt", "kept");
    ASSERT_TRUE(writeFile(local("up.txt"), "moved up"));
    ASSERT_TRUE(writeFile(local("up2.txt"), "kept up"));

    // Bit 0x10 on a download removes the remote file once the local copy is complete. Bit 0x08 on
    // an upload does the same to the local file.
    auto* down = new CTvnComnActionDownload("down", local("move.txt"), "/Docs/move.txt", node.get(), 0);
    down->SetOtherAction(0x10);
    auto* up = new CTvnComnActionUpload("up", "/Docs/up.txt", node.get(), local("up.txt"));
    up->SetOtherAction(0x08);
    auto* upBoth = new CTvnComnActionUpload("up both", "/Docs/up2.txt", node.get(), local("up2.txt"));
    upBoth->SetOtherAction(0x08 | 0x10); // no bits at all
    EXPECT_EQ(runBatch({down, up, upBoth}), (QStringList{"start", "success:down", "success:up", "success:up both", "finish"}));
    EXPECT_EQ(readFile(local("move.txt")), "moved down");
    EXPECT_FALSE(files.tree(login()).exists("/Docs/move.txt"));
    EXPECT_EQ(remoteBytes("/Docs/up.txt"), "moved up");
    EXPECT_FALSE(QFileInfo::exists(local("up.txt")));
    EXPECT_TRUE(QFileInfo::exists(local("up2.txt")));

    // A download that fails keeps the remote file (the batch ends there).
    transfer.script(testsupport::FakeDiskTransfer::Endpoint::FileKey,
                    {testsupport::FakeDiskTransfer::Action::refuse(testsupport::FakeDiskTransfer::serverError(500))});
    // The very first request of this download, for the file key, is answered with a server error.
    // The action asks for the remote file to be deleted, but the delete step must not act on a
    // transfer that did not complete.
    auto* broken = new CTvnComnActionDownload("broken", local("keep.txt"), "/Docs/keep.txt", node.get(), 0);
    broken->SetOtherAction(0x10);
    EXPECT_EQ(runBatch({broken}), (QStringList{"start", "error:broken", "finish"}));
    EXPECT_TRUE(files.tree(login()).exists("/Docs/keep.txt"));
    // Takes the scripted error away, so that it cannot answer a request of the steps below.
    transfer.clearScripts();

    // The delete steps called without a whole transfer before them delete nothing.
    CTvnComnActionDownload notRun("not run", local("keep.txt"), "/Docs/keep.txt", node.get(), 0);
    // The service is set by hand because this action is not registered with the manager.
    notRun.SetTvnFileSystemService(&manager.Service());
    // SUCCESS here means that nothing went wrong, not that something was deleted. With no
    // completed transfer before it, the step leaves the file alone.
    EXPECT_EQ(notRun.RunDeleteRemoteSourceAction(), Action::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(files.tree(login()).exists("/Docs/keep.txt"));
    ASSERT_TRUE(writeFile(local("never.txt"), "never sent"));
    CTvnComnActionUpload notSent("not sent", "/Docs/never.txt", node.get(), local("never.txt"));
    EXPECT_EQ(notSent.RunDeleteLocalSourceAction(), Action::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(QFileInfo::exists(local("never.txt")));
    // A folder is never deleted.
    QDir().mkpath(local("folder"));
    CTvnComnActionUpload folder("folder", "/Docs/folder", node.get(), local("folder"));
    EXPECT_EQ(folder.RunDeleteLocalSourceAction(), Action::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(QFileInfo(local("folder")).isDir());
}

// A 207 to an upload is read member by member: a failing member fails the upload,
// and a move (option 8) then keeps its local file. Through a WebDAV device (PUT)
// and a shared folder of the server API (form POST).
TEST_F(TransferActionTest, AnUploadAnsweredWithFailingMembersKeepsItsSource)
{
    // A second server for the two nodes built below, apart from the fixture's server, which plays
    // the Disk web API.
    testsupport::FakeServer device;
    const auto member = [](const char* status) {
        return QByteArray("<D:response><D:href>/dav/Docs/up.txt</D:href><D:status>HTTP/1.1 ") + status
            + "</D:status></D:response>";
    };
    const auto multistatus = [](const QByteArray& members) {
        testsupport::FakeResponse reply = testsupport::FakeResponse::text(
            207, "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + members + "</D:multistatus>",
            "application/xml; charset=utf-8");
        return reply;
    };
    struct Case {
        const char* name;
        testsupport::FakeResponse reply;
        // Whether the answer counts as a stored upload. It decides both the journal entry and
        // whether the local file may be deleted.
        bool stored;
        bool multistatus; // false: the server API passes the 207 on as it is ("too large")
    };
    // One failing member is enough: "403 after a 200" would pass if just the first member were
    // read. A 207 whose body lists no members proves nothing was stored and must not count as
    // success either.
    const std::vector<Case> cases{
        {"423", multistatus(member("423 Locked")), false, true},
        {"403 after a 200", multistatus(member("200 OK") + member("403 Forbidden")), false, true},
        {"507", multistatus(member("507 Insufficient Storage")), false, true},
        {"all members stored", multistatus(member("201 Created") + member("200 OK")), true, true},
        {"no multistatus", testsupport::FakeResponse::text(207, "stored, probably"), false, false},
        {"empty", testsupport::FakeResponse::text(207, ""), false, false},
    };
    const CTvnNode webDav(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, device.origin(),
                          QStringLiteral("dav"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("/"),
                          QStringLiteral("/MyStorage/Sync/"), QStringLiteral("Device"), 0, 4, 48, 48, 0, 0, 0, 0);
    // Differs from the node above in its type and title alone. The type decides whether IsWebDav()
    // holds, and with it whether the upload goes out as PUT or as a form POST.
    const CTvnNode shared(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_PC, device.origin(),
                          QStringLiteral("dav"), QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("/"),
                          QStringLiteral("/MyStorage/Sync/"), QStringLiteral("Shared"), 0, 4, 48, 48, 0, 0, 0, 0);
    ASSERT_TRUE(webDav.IsWebDav());
    ASSERT_FALSE(shared.IsWebDav());
    for (const CTvnNode* target : {&webDav, &shared}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (target == &webDav ? " (WebDAV)" : " (server API)"));
            // Removes the answers of the previous case. Both routes are then set for either node,
            // though an upload uses just the one that fits its node.
            device.clearRoutes();
            device.reply("PUT", "/dav/Docs/up.txt", c.reply);
            device.reply("POST", "/dav/Docs/", c.reply);
            // Written anew for each case, since a stored upload deletes it.
            ASSERT_TRUE(writeFile(local("up.txt"), "the only copy"));
            auto* up = new CTvnComnActionUpload("up", "/Docs/up.txt", target, local("up.txt"));
            up->SetOtherAction(0x08);
            const QStringList journal = runBatch({up});
            // The bare 207 is the one case where the two nodes differ. "no multistatus" through
            // the shared folder gives "oversize:up", through WebDAV "error:up". A 207 with a
            // failing member is "error:up" for both, and one with all members stored is
            // "success:up".
            const char* expected = c.stored ? "success:up"
                                   : (!c.multistatus && target == &shared) ? "oversize:up"
                                                                            : "error:up";
            // The batch has one action, so its result stands at index 1, between "start" and
            // "finish".
            EXPECT_EQ(journal.at(1), QString::fromLatin1(expected));
            EXPECT_EQ(QFileInfo::exists(local("up.txt")), !c.stored);
        }
    }
}

TEST_F(TransferActionTest, AFileChangedDuringItsUploadIsNotDeleted)
{
    ASSERT_TRUE(writeFile(local("busy.txt"), "first"));
    // Run step by step, so that the file can be changed in the gap between the upload and the
    // deletion of its source.
    CTvnComnActionUpload up("busy", "/Docs/busy.txt", node.get(), local("busy.txt"));
    up.SetOtherAction(0x08);
    ASSERT_EQ(up.RunMainAction(), Action::TVN_CA_RESULT_SUCCESS);
    // The new text has 14 bytes and the uploaded one 5, so the change is visible in the size even
    // if both writes fall into the same tick of the file's time.
    ASSERT_TRUE(writeFile(local("busy.txt"), "second, longer"));
    EXPECT_EQ(up.RunDeleteLocalSourceAction(), Action::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(readFile(local("busy.txt")), "second, longer");
}

TEST_F(TransferActionTest, RemoteNamesStayInsideTheirLocalFolder)
{
    // Each forbidden character turns into one underscore, so the length stays the same: the colon,
    // star, bar, angle brackets and quote of the eighth name become six underscores. Control
    // characters and 0x7f are treated alike. A name that is empty, "." or ".." yields an empty
    // string, which the callers refuse, while "..." is an ordinary name and stays.
    const std::vector<std::pair<QString, QString>> names = {
        {"a?b.txt", "a_b.txt"}, {"a\\b", "a_b"},   {"x\x01y", "x_y"},    {"..", ""},
        {".", ""},              {"", ""},          {"...", "..."},       {"a:b*c|d<e>\"", "a_b_c_d_e__"},
        {"日本.txt", "日本.txt"}, {"\x7f", "_"},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(CTvnComnActionDownload::LocalFileName(name), expected) << name.toStdString();

    // Into the temporary folder: a?b.txt becomes a_b.txt, then its unique variants.
    addRemote("/Docs/a?b.txt", "question");
    // Both downloads want a_b.txt. The first creates it, so the second, which has no replace flag,
    // takes a free name with the number before the extension: "a_b (2).txt".
    const QStringList result = runBatch({
        new CTvnComnActionDownload("first", "", "/Docs/a?b.txt", node.get(), 0),
        new CTvnComnActionDownload("second", "", "/Docs/a?b.txt", node.get(), 0),
    });
    EXPECT_EQ(result, (QStringList{"start", "success:first", "success:second", "finish"}));
    EXPECT_EQ(readFile(temp("a_b.txt")), "question");
    EXPECT_EQ(readFile(temp("a_b (2).txt")), "question");

    // Names that would leave the folder, or no name at all: nothing is requested.
    const int before = transferRequests();
    // The local name is taken from the part after the last slash. Here that part is "..", empty or
    // ".", or there is no slash at all, so no usable name is left.
    for (const QString& remote : {QStringLiteral("/Docs/.."), QStringLiteral("/Docs/"), QStringLiteral("noslash"),
                                  QStringLiteral("/Docs/.")}) {
        CTvnComnActionDownload toTemp("t", "", remote, node.get(), 0);
        EXPECT_EQ(toTemp.Run(), Action::TVN_CA_RESULT_ERROR) << remote.toStdString();
    }
    // A target chosen by the caller is checked as well: it must end in a real file name and must
    // not be a relative path.
    for (const QString& target : {local(".."), local(""), QStringLiteral("relative")}) {
        CTvnComnActionDownload chosen("c", target, "/Docs/a?b.txt", node.get(), 0);
        EXPECT_EQ(chosen.Run(), Action::TVN_CA_RESULT_ERROR) << target.toStdString();
    }
    CTvnComnActionCachedDownload cached("c", "/Docs/..", node.get(), QDateTime(), 0);
    EXPECT_EQ(cached.Run(), Action::TVN_CA_RESULT_ERROR);
    // The count from before the loops is unchanged, so all these actions were refused before they
    // asked the server for anything.
    EXPECT_EQ(transferRequests(), before);
    EXPECT_TRUE(logText().contains("CTvnComnActionDownload::RunMainAction(): invalid source file name!"));
    EXPECT_TRUE(logText().contains("CTvnComnActionCachedDownload::RunMainAction(): invalid source file name!"));
}

TEST_F(TransferActionTest, ADownloadNeverDestroysWhatWasThere)
{
    addRemote("/Docs/big.bin", QByteArray(3 * 1024 * 1024, 'n'));
    ASSERT_TRUE(writeFile(local("big.bin"), "old content"));
    // Replacing a folder is refused before any request.
    QDir().mkpath(local("folder.bin"));
    // The final 1 is the replace flag. It permits replacing a file, but not a folder.
    CTvnComnActionDownload onFolder("f", local("folder.bin"), "/Docs/big.bin", node.get(), 1);
    EXPECT_EQ(onFolder.Run(), Action::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(transferRequests(), 0);

    // Aborted halfway (the data reply is held back), the old copy is untouched.
    transfer.script(testsupport::FakeDiskTransfer::Endpoint::Data,
                    {testsupport::FakeDiskTransfer::Action::delayed(std::chrono::seconds(20))});
    // Registered and started by hand, because runBatch() would block until the end of the batch
    // and leave no chance to stop it.
    manager.RegisterComnAction(new CTvnComnActionDownload("aborted", local("big.bin"), "/Docs/big.bin", node.get(), 1));
    manager.StartComnManager(CoreModuleHandle(), nullptr, &monitors);
    // The stop must come while the data is on its way. The fake holds its reply back for 20
    // seconds, so once the data request has been counted the transfer is under way but not
    // complete.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return transfer.requestCount(testsupport::FakeDiskTransfer::Endpoint::Data) > 0; },
        std::chrono::seconds(60)));
    manager.StopTransfer();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return journal->contains("finish"); }, std::chrono::seconds(60)));
    EXPECT_EQ(journal->entries(), (QStringList{"start", "aborted:aborted", "finish"}));
    // The new bytes must not touch the target before the download is whole, so an abort leaves the
    // old file as it was.
    EXPECT_EQ(readFile(local("big.bin")), "old content");

    // With the replace flag and a whole download, the copy is replaced.
    transfer.clearScripts();
    EXPECT_EQ(runBatch({new CTvnComnActionDownload("whole", local("big.bin"), "/Docs/big.bin", node.get(), 1)}),
              (QStringList{"start", "success:whole", "finish"}));
    EXPECT_EQ(readFile(local("big.bin")), QByteArray(3 * 1024 * 1024, 'n'));
}

TEST_F(TransferActionTest, ADownloadOntoAFileAnotherDownloadIsWritingSaysSo)
{
    addRemote("/Docs/held.txt", "server bytes");
    ASSERT_TRUE(writeFile(local("held.txt"), "old content"));
    // Another download holds the file's partial, as every download does while it writes.
    PartialFile other(local("held.txt"));
    // As long as this object holds the partial file, a second download to the same target cannot
    // open its own.
    ASSERT_EQ(other.open(), PartialFile::Opened::Ok);
    QStringList told;
    // The text is asked for inside the callback, while the action still exists.
    results.onResult = [&](CTvnComnAction* action) {
        told << CTvnComnActionDownload::DestinationBusyText(action);
    };
    // The replace flag is set, so the refusal comes from the held partial file and not from the
    // existing target.
    EXPECT_EQ(runBatch({new CTvnComnActionDownload("held", local("held.txt"), "/Docs/held.txt", node.get(), 1)}),
              (QStringList{"start", "localwrite:held", "finish"}));
    EXPECT_EQ(readFile(local("held.txt")), "old content");
    // The message names the file without its folder.
    EXPECT_EQ(told, QStringList{CoreStrings::Format(CTvnComnActionDownload::TEXT_DESTINATION_BUSY, {"held.txt"})});
    EXPECT_EQ(CoreStrings::FillPlaceholders(
                  CoreStrings::text(CTvnComnActionDownload::TEXT_DESTINATION_BUSY, QLocale(QLocale::English)),
                  {"held.txt"}),
              "\"held.txt\" is not downloaded: another download is writing to it.\n"
              "Try again when that download has ended.");

    // Once the other download has ended, the same download goes through.
    other.discard();
    told.clear();
    EXPECT_EQ(runBatch({new CTvnComnActionDownload("again", local("held.txt"), "/Docs/held.txt", node.get(), 1)}),
              (QStringList{"start", "success:again", "finish"}));
    EXPECT_EQ(readFile(local("held.txt")), "server bytes");
    // The hook runs for successes too, so the list holds one empty text and is not itself empty.
    EXPECT_EQ(told, QStringList{QString()});
}

// A download, an upload or a creation whose trust anchors refuse the server's
// certificate, or whose trust anchors' file is missing, is told as that (naming the
// file, and the server, and why in the person's words), not as the general failure,
// and is sent once: nothing is sent again, nor the step after a refused check (one
// connection at the fake), the old copy stays as it was and nothing is stored.
TEST_F(TransferActionTest, ATransferItsTrustAnchorsRefuseIsToldAsThatAndSentOnce)
{
    addRemote("/Docs/held.txt", "server bytes");
    ASSERT_TRUE(writeFile(local("held.txt"), "old content"));
    ASSERT_TRUE(writeFile(local("up.txt"), "to upload"));
    const std::vector<testsupport::RefusingAnchors> anchors = testsupport::refusingAnchors(dir.path());
    // Each kind of action is tried with each set of anchors. A function makes a new action every
    // time, because an action is used up by its batch. The two creating actions are journalled
    // without a name, hence the bare "error:".
    const struct {
        const char* name;
        std::function<CTvnComnAction*()> make;
        QString journal;
        bool transferLine; // a transfer's request: its failure logged as this computer's
    } transfers[] = {
        {"download", [&] { return new CTvnComnActionDownload("held", local("held.txt"), "/Docs/held.txt", node.get(), 1); },
         "error:held", true},
        {"upload", [&] { return new CTvnComnActionUpload("up", "/Docs/up.txt", node.get(), local("up.txt")); }, "error:up",
         true},
        {"folder unless there", [&] { return new CTvnComnActionCreateIfNotExist("/Docs/New", node.get()); },
         "error:", false},
        {"file unless there",
         [&] { return new CTvnComnActionCreateFileIfNotExist("/Docs/up.txt", node.get(), QStringLiteral("up.txt")); },
         "error:", false},
    };
    for (const auto& t : transfers)
        for (const auto& c : anchors) {
            SCOPED_TRACE(std::string(t.name) + ", " + c.name);
            // Set for one turn of the loop and taken back at its end, so the next turn starts from
            // the original environment.
            const testsupport::ScopedEnvVar set("VELMORA_CA_FILE", c.file.toLocal8Bit());
            // The log and the connection count go on growing through the loops, so both are marked
            // here and just the growth is checked.
            const int logBefore = int(logText().size());
            const int connections = server.connectionCount();
            QStringList told;
            results.onResult = [&](CTvnComnAction* action) { told << CTvnComnAction::SetUpFailureText(action); };
            EXPECT_EQ(runBatch({t.make()}), (QStringList{"start", t.journal, "finish"}));
            // Exactly one text is expected, because the action reports one result. It contains the
            // reason that belongs to this set of anchors.
            EXPECT_EQ(told, QStringList{CoreStrings::Format(CTvnComnAction::TEXT_SET_UP_FAILED, {c.told})});
            const QString lines = logText().mid(logBefore);
            if (t.transferLine) {
                EXPECT_EQ(lines.count(QLatin1String("the request failed on this computer")), 1) << lines.toStdString();
            }
            // Waits until the server has counted one connection more than before, then demands
            // that it was just one. A repeated attempt or a following step would raise the
            // difference to 2.
            EXPECT_EQ(server.connectionsOnceAtLeast(connections + 1) - connections, 1);
            EXPECT_FALSE(lines.contains(QLatin1String("retransmitting"))) << lines.toStdString();
            EXPECT_FALSE(lines.contains(QLatin1String("__do_again"))) << lines.toStdString();
            // The server saw a connection but no request: the certificate is refused during the
            // handshake, before anything is sent over it.
            EXPECT_EQ(transferRequests(), 0);
            EXPECT_EQ(readFile(local("held.txt")), "old content");
            EXPECT_EQ(remoteBytes("/Docs/up.txt"), "<none>");
        }
}

// Each attempt of an operation tells its own result: a request whose socket this
// computer could not open (out of descriptors) is sent again, and when the server
// answers that attempt, its answer is the operation's, never the earlier attempt's
// failure: a download whose file-key request or data request met it and was then
// answered "not found" says the file was not found; an upload whose first request
// met it and was then refused is the general failure.
TEST_F(TransferActionTest, AnAttemptTheServerAnsweredIsToldByItsAnswer)
{
    using testsupport::FakeDiskTransfer;
    addRemote("/Docs/gone.txt", "server bytes");
    ASSERT_TRUE(writeFile(local("up.txt"), "to upload"));
    const FakeDiskTransfer::Action notFound = FakeDiskTransfer::Action::refuse(FakeDiskTransfer::httpStatus(404));
    const QString gone = CoreStrings::Format(CTvnComnActionDownload::TEXT_NOT_FOUND, {"gone.txt"});
    const struct {
        const char* name;
        // A download opens one socket for its file-key request and another for its data request,
        // so 1 hits the former and 2 the latter.
        int refusedSocket; // the socket refused, counted from the action's first
        FakeDiskTransfer::Endpoint answering;
        std::function<CTvnComnAction*()> make;
        QString journal;
        QString notFound;
    } cases[] = {
        {"a download's file-key request", 1, FakeDiskTransfer::Endpoint::FileKey,
         [&] { return new CTvnComnActionDownload("key", local("a.txt"), "/Docs/gone.txt", node.get(), 1); }, "error:key",
         gone},
        {"a download's data request", 2, FakeDiskTransfer::Endpoint::Data,
         [&] { return new CTvnComnActionDownload("data", local("b.txt"), "/Docs/gone.txt", node.get(), 1); },
         "error:data", gone},
        {"an upload's first request", 1, FakeDiskTransfer::Endpoint::UploadInitial,
         [&] { return new CTvnComnActionUpload("up", "/Docs/up.txt", node.get(), local("up.txt")); }, "error:up", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.clearScripts();
        // Every attempt that reaches the server is answered "not found".
        transfer.script(c.answering, std::vector<FakeDiskTransfer::Action>(8, notFound));
        // The counter is shared with the hook, which runs on the engine thread, and it is atomic
        // because the test reads it from its own.
        const auto sockets = std::make_shared<std::atomic<int>>(0);
        // Just sockets are counted, since the check of the kind stands before the increment. The
        // hook fails the one socket whose number matches and lets the rest through: with 2, the
        // first open returns 0, the second EMFILE and the third 0 again.
        platform::setSocketRefusalForTesting([sockets, refused = c.refusedSocket](platform::LocalOpen open) {
            return open == platform::LocalOpen::Socket && ++*sockets == refused ? EMFILE : 0;
        });
        const int logBefore = int(logText().size());
        QStringList told;
        results.onResult = [&](CTvnComnAction* action) {
            told << CTvnComnAction::SetUpFailureText(action) << CTvnComnActionDownload::NotFoundText(action);
        };
        EXPECT_EQ(runBatch({c.make()}), (QStringList{"start", c.journal, "finish"}));
        // Removed as soon as the batch is over, so that it refuses no socket of later code.
        platform::setSocketRefusalForTesting({});
        // At least one more socket must follow the refused one. For the data request that makes
        // three: the file key, the refused one and the repeated one.
        EXPECT_GE(*sockets, c.refusedSocket + 1) << "sent again after the refused socket";
        EXPECT_TRUE(logText().mid(logBefore).contains("the request failed on this computer"))
            << logText().mid(logBefore).toStdString();
        // The first text would blame this computer and must be empty, because a later attempt was
        // answered by the server. The second is filled for the downloads and empty for the upload,
        // which has no such message.
        EXPECT_EQ(told, (QStringList{QString(), c.notFound}));
        EXPECT_GE(transfer.requestCount(c.answering), 1);
    }
    EXPECT_EQ(CoreStrings::FillPlaceholders(
                  CoreStrings::text(CTvnComnActionDownload::TEXT_NOT_FOUND, QLocale(QLocale::English)), {"gone.txt"}),
              "\"gone.txt\" is not downloaded: the server did not find it. It may have been moved or deleted on the "
              "node; show its folder again to see what is there.");
}

TEST_F(TransferActionTest, CachedDownloadReusesAnUpToDateCopy)
{
    // A fixed time far in the past, so a copy that carries it cannot have got it from the moment
    // it was written.
    const QDateTime remoteTime = QDateTime::fromSecsSinceEpoch(1400000000);
    addRemote("/Docs/c.txt", "cached");
    const QString localDir = cacheFolder("/Docs/", *node);
    const QString copy = manager.Service().OfflineCacheFilePath(localDir, "c.txt");
    ASSERT_FALSE(copy.isEmpty());

    // Stale (missing): downloaded, with the remote time.
    EXPECT_EQ(runBatch({new CTvnComnActionCachedDownload("fetch", "/Docs/c.txt", node.get(), remoteTime, 6)}),
              (QStringList{"start", "success:fetch", "finish"}));
    EXPECT_EQ(readFile(copy), "cached");
    // The copy carries the remote file's time. The next call compares against it to decide whether
    // the copy is still current.
    EXPECT_EQ(QFileInfo(copy).lastModified().toSecsSinceEpoch(), remoteTime.toSecsSinceEpoch());
    const int requests = transferRequests();

    // Up to date: no request, only the access time moves.
    struct timespec old[2] = {{1000000000, 0}, {remoteTime.toSecsSinceEpoch(), 0}};
    // The first entry is the access time, the second the modification time. The access time is set
    // far back so that a move is visible, and the modification time is kept, since the copy would
    // count as stale without it.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), old, 0), 0);
    EXPECT_EQ(runBatch({new CTvnComnActionCachedDownload("reuse", "/Docs/c.txt", node.get(), remoteTime, 6)}),
              (QStringList{"start", "success:reuse", "finish"}));
    EXPECT_EQ(transferRequests(), requests);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
    // The reused copy gets a new access time, while its modification time must stay for later
    // comparisons. Trimming goes by the access time, so a copy in use does not look old.
    EXPECT_GT(info.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_sec, remoteTime.toSecsSinceEpoch());

    // Another size on the server: downloaded again.
    addRemote("/Docs/c.txt", "changed!");
    // Both the time and the size differ from the copy's: 60 seconds later, and 8 bytes instead of
    // 6.
    EXPECT_EQ(runBatch({new CTvnComnActionCachedDownload("again", "/Docs/c.txt", node.get(), remoteTime.addSecs(60), 8)}),
              (QStringList{"start", "success:again", "finish"}));
    EXPECT_EQ(readFile(copy), "changed!");
    EXPECT_GT(transferRequests(), requests);

    // A folder without a local folder: the cache root, never taken as up to date.
    addRemote("/Other/o.txt", "other");
    EXPECT_EQ(runBatch({new CTvnComnActionCachedDownload("root", "/Other/o.txt", node.get(), remoteTime, 5)}),
              (QStringList{"start", "success:root", "finish"}));
    // The root already ends in a slash, so the name is appended directly.
    const QString inRoot = manager.Service().GetOfflineCacheRoot() + "o.txt";
    EXPECT_EQ(readFile(inRoot), "other");
    EXPECT_EQ(QFileInfo(inRoot).lastModified().toSecsSinceEpoch(), remoteTime.toSecsSinceEpoch());
}

TEST_F(TransferActionTest, AWatchedCopyIsShownAgainNotDownloadedOverItsEdits)
{
    addRemote("/Docs/w.txt", "server version");
    const QString localDir = cacheFolder("/Docs/", *node);
    const QString copy = manager.Service().OfflineCacheFilePath(localDir, "w.txt");
    // Differs from the server's text, so the later check can tell whether the edits survived.
    ASSERT_TRUE(writeFile(copy, "the user's edits"));
    const qint64 editedAt = QFileInfo(copy).lastModified().toSecsSinceEpoch();
    // Ties the local copy to its remote path and node. The actions below find the copy through
    // this entry.
    monitors.RegisterFileMonitor(std::make_shared<CTvnFileMonitor>(copy, "/Docs/w.txt", node.get(), 0));
    // The desktop's default program for the copy (xdg-mime answered by a script
    // first in PATH), recorded instead of started.
    QTemporaryDir bin;
    testsupport::ScopedEnvVar path{"PATH", QFile::encodeName(bin.path()) + ":" + qgetenv("PATH")};
    const QString applications = platform::Paths::homeDir() + QStringLiteral("/.local/share/applications");
    ASSERT_TRUE(QDir().mkpath(applications));
    // The entry names a program that need not exist, because the spawner below takes the place of
    // the real start.
    ASSERT_TRUE(writeFile(applications + "/editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %f\n"));
    ASSERT_TRUE(writeFile(bin.filePath("xdg-mime"), "#!/bin/sh\necho editor.desktop\n"));
    QFile::setPermissions(bin.filePath("xdg-mime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList started;
    // Records program and arguments and returns true, so the action believes that the program has
    // started. No process is created and the pid, when asked for, is 0.
    platform::ScopedSpawner spawner([&started](const QString& program, const QStringList& arguments, qint64* pid) {
        started.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        if (pid)
            *pid = 0;
        return true;
    });

    // 0x04 (plain) and 0x24 (cached, from the explorer): no request, the copy and
    // its time stay; the view step finds the monitor and hands the copy (not a new
    // download) to the default program again, which shows it.
    auto* plain = new CTvnComnActionDownload("plain", "", "/Docs/w.txt", node.get(), 0);
    plain->SetOtherAction(0x04);
    // Without the monitor this copy would count as stale: its time is the present one instead of
    // the given one, and it has 16 bytes instead of 14. The download would then replace the user's
    // edits.
    auto* cached = new CTvnComnActionCachedDownload("cached", "/Docs/w.txt", node.get(), QDateTime::fromSecsSinceEpoch(1400000000), 14);
    cached->SetOtherAction(0x24);
    EXPECT_EQ(runBatch({plain, cached}), (QStringList{"start", "success:plain", "success:cached", "finish"}));
    EXPECT_EQ(transferRequests(), 0);
    EXPECT_EQ(readFile(copy), "the user's edits");
    EXPECT_EQ(QFileInfo(copy).lastModified().toSecsSinceEpoch(), editedAt);
    EXPECT_EQ(monitors.GetFileMonitorCount(), 1);
    EXPECT_TRUE(logText().contains("RunViewMonitorAction(): CTvnFileMonitorManager::GetFileMonitorByName returned TRUE!"));
    // Two entries, one for each action: the watched copy is handed over both times.
    EXPECT_EQ(started, QStringList(2, QStringLiteral("editor ") + QFileInfo(copy).absoluteFilePath()));

    // 0x14 downloads first (to a path of its own in the temporary folder).
    auto* again = new CTvnComnActionDownload("again", local("w.txt"), "/Docs/w.txt", node.get(), 0);
    // 0x14 is 0x04 with 0x10, which deletes the remote file afterwards. The server's version must
    // therefore be fetched even though a copy is being watched, or it would be lost.
    again->SetOtherAction(0x14);
    EXPECT_EQ(runBatch({again}), (QStringList{"start", "success:again", "finish"}));
    EXPECT_EQ(readFile(local("w.txt")), "server version");
    EXPECT_FALSE(files.tree(login()).exists("/Docs/w.txt"));
}

TEST_F(TransferActionTest, ACopyWatchedForAnotherRemoteFileIsNotReplaced)
{
    // Two folders without local folders share the cache root; the first copy is open.
    addRemote("/A/same.txt", "from A");
    addRemote("/B/same.txt", "from B");
    const QString root = manager.Service().GetOfflineCacheRoot();
    EXPECT_EQ(runBatch({new CTvnComnActionCachedDownload("A", "/A/same.txt", node.get(), QDateTime(), 6)}),
              (QStringList{"start", "success:A", "finish"}));
    // Registered for the file in /A/. When the download from /B/ finds its target watched, the
    // remote path tells it that the copy belongs to another file.
    monitors.RegisterFileMonitor(std::make_shared<CTvnFileMonitor>(root + "same.txt", "/A/same.txt", node.get(), 0));
    EXPECT_EQ(runBatch({new CTvnComnActionCachedDownload("B", "/B/same.txt", node.get(), QDateTime(), 6)}),
              (QStringList{"start", "success:B", "finish"}));
    // The watched copy is left as it is, and the second file gets the next free name beside it.
    EXPECT_EQ(readFile(root + "same.txt"), "from A");
    EXPECT_EQ(readFile(root + "same (2).txt"), "from B");
}

TEST_F(TransferActionTest, CacheTrimmingSparesOpenCopies)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1400000000);
    addRemote("/Docs/1.bin", QByteArray(1000, '1'));
    addRemote("/Docs/2.bin", QByteArray(1000, '2'));
    addRemote("/Docs/3.bin", QByteArray(1000, '3'));
    const QString localDir = cacheFolder("/Docs/", *node);
    auto path = [&](const char* name) { return manager.Service().OfflineCacheFilePath(localDir, name); };
    // Neither action carries bit 0x20, so nothing is trimmed yet and both copies are there when
    // the access times are set.
    EXPECT_EQ(runBatch({new CTvnComnActionCachedDownload("1", "/Docs/1.bin", node.get(), t, 1000),
                        new CTvnComnActionCachedDownload("2", "/Docs/2.bin", node.get(), t, 1000)}),
              (QStringList{"start", "success:1", "success:2", "finish"}));
    // 1.bin is the oldest and open in a program; 2.bin goes.
    struct timespec older[2] = {{1000000000, 0}, {t.toSecsSinceEpoch(), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path("1.bin")).constData(), older, 0);
    // Later than the access time of 1.bin, so by age alone 1.bin would go first. The modification
    // times keep the remote time.
    struct timespec old[2] = {{1100000000, 0}, {t.toSecsSinceEpoch(), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path("2.bin")).constData(), old, 0);
    // From here on 1.bin counts as open, which must outweigh its age.
    monitors.RegisterFileMonitor(std::make_shared<CTvnFileMonitor>(path("1.bin"), "/Docs/1.bin", node.get(), 0));

    // With the third file the cache holds 3000 bytes, over the limit of 2500. Removing one file
    // brings it to 2000, so exactly one has to go.
    node->SetCacheInfo(true, true, 2500);
    auto* third = new CTvnComnActionCachedDownload("3", "/Docs/3.bin", node.get(), t, 1000);
    // Bit 0x20 asks for the size check after the download.
    third->SetOtherAction(0x20);
    EXPECT_EQ(runBatch({third}), (QStringList{"start", "success:3", "finish"}));
    EXPECT_TRUE(QFileInfo::exists(path("1.bin")));
    // The oldest file is spared because it is watched and the newest has just been fetched, which
    // leaves 2.bin.
    EXPECT_FALSE(QFileInfo::exists(path("2.bin")));
    EXPECT_TRUE(QFileInfo::exists(path("3.bin")));

    // Without the limit switched on nothing is trimmed.
    node->SetCacheInfo(true, false, 1);
    // The limit was set to 1, which the files here exceed by far. They stay because the second
    // flag switches the limit off.
    CTvnComnActionCachedDownload off("off", "/Docs/3.bin", node.get(), t, 1000);
    off.SetTvnFileSystemService(&manager.Service());
    EXPECT_EQ(off.RunCheckCacheSizeLimitAction(), Action::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(QFileInfo::exists(path("3.bin")));
}
