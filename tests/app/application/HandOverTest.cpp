/*
 * Follows an account hand-over from the shared memory block to the node list. The first tests
 * check the address rule and the reading of the record on their own. The HandOverImport tests then
 * run the import against a local TLS account server, with environment variables steering the
 * requests there. The log is part of what is checked: it tells why an import failed, and after
 * each of these tests it is searched for the password.
 */
#include "AppTestSupport.h"
#include "HandOverRecord.h"
#include "support/FakeAccountServer.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"

#include "app/application/ExchangeAccountInfo.h"
#include "app/application/FenwoldApp.h"
#include "app/explorer/ExplorerText.h"
#include "core/res/CoreStrings.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kMail = QStringLiteral("ann@example.org");
// Distinctive on purpose, so that finding it in the log can only mean that it leaked.
const QString kPassword = QStringLiteral("H4nd-0ver-Secret");

using apptest::writeHandOverRecord;

TEST(HandOver, BaseAddressTable)
{
    testsupport::ScopedEnvVar disk("VELMORA_DISK_API_HOST", QByteArray("disk.example"));
    testsupport::ScopedEnvVar server("VELMORA_SERVER_API_HOST", QByteArray("srv.example"));
    struct Case {
        int device;
        QString address;
        QString expected;
    };
    const std::vector<Case> cases = {
        {9, "", "https://disk.example"},
        {6, "", "http://srv.example:8081"},
        {6, "host", "http://host:8081"},
        {6, "host:1", "http://host:1"},
        {9, "h", "https://h"},
        {4, "10.0.0.5", "http://10.0.0.5:8081"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(HandOverBaseAddress(c.device, c.address), c.expected);
    }
}

TEST(HandOver, RecordIsReadOnlyFromAPrivateBlockOfOneFileName)
{
    platform::SharedMemory block(QStringLiteral("CExchangeAccountInfo_MMF_1"));
    ASSERT_TRUE(writeHandOverRecord(block, kMail, kPassword));
    QString mail;
    QString password;
    ASSERT_TRUE(CExchangeAccountInfo::GetExchangeAccountInfo(block.name(), mail, password));
    EXPECT_EQ(mail, kMail);
    EXPECT_EQ(password, kPassword);
    // Read once: the block is gone from disk and the writer's mapping holds zeros.
    EXPECT_FALSE(QFile::exists(platform::SharedMemory::filePath(block.name())));
    // The writer still has the block mapped after the file is gone. It reads zeros there, so the
    // reader has wiped the record and not merely removed its name.
    EXPECT_EQ(block.read(0, CExchangeAccountInfo::RecordSize), QByteArray(int(CExchangeAccountInfo::RecordSize), '\0'));
    EXPECT_FALSE(CExchangeAccountInfo::GetExchangeAccountInfo(block.name(), mail, password));
    // The old mapping is closed before the same object creates a block of that name again.
    block.close();
    ASSERT_TRUE(writeHandOverRecord(block, kMail, kPassword));

    // A valid block exists again at this point. A name with "../" in front would find it if the
    // reader cut off the path, so it has to be refused as it stands.
    for (const QString& bad : {QStringLiteral("../CExchangeAccountInfo_MMF_1"), QStringLiteral("."),
                               QStringLiteral(".."), QStringLiteral("a/b"), QString(), QStringLiteral("missing")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(CExchangeAccountInfo::GetExchangeAccountInfo(bad, mail, password));
        // A failed read must not leave a password from an earlier one in the caller's variable.
        EXPECT_TRUE(password.isEmpty());
    }

    // Open to others: refused (it holds a password in clear).
    const QByteArray path = QFile::encodeName(platform::SharedMemory::filePath(block.name()));
    // The mode 0644 lets the group and others read the file. That this call succeeds also shows
    // that the refused names above did not use up the block.
    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    EXPECT_FALSE(CExchangeAccountInfo::GetExchangeAccountInfo(block.name(), mail, password));
    block.close();
    platform::SharedMemory::remove(block.name());

    // Too small for the record.
    platform::SharedMemory small(QStringLiteral("CExchangeAccountInfo_MMF_2"));
    // With 600 bytes the helper writes the mail alone, as the password at offset 520 would need
    // the block to reach 1040.
    ASSERT_TRUE(writeHandOverRecord(small, kMail, kPassword, 600));
    EXPECT_FALSE(CExchangeAccountInfo::GetExchangeAccountInfo(small.name(), mail, password));
}

TEST(HandOver, FieldsWithoutTerminatorStopAt260Characters)
{
    platform::SharedMemory block(QStringLiteral("CExchangeAccountInfo_MMF_3"));
    ASSERT_TRUE(block.create(CExchangeAccountInfo::RecordSize));
    // 260 characters of two bytes fill the 520 bytes of the first field completely, with no room
    // for a terminator. The second field starts right behind them and was not written, so it reads
    // as empty.
    const QString full(260, QLatin1Char('m'));
    ASSERT_TRUE(block.write(0, QByteArray(reinterpret_cast<const char*>(full.utf16()), 520)));
    QString mail;
    QString password;
    ASSERT_TRUE(CExchangeAccountInfo::GetExchangeAccountInfo(block.name(), mail, password));
    EXPECT_EQ(mail, full);
    EXPECT_TRUE(password.isEmpty());
}

class HandOverImport : public apptest::DataFolderTest {
protected:
    // The log is started at DEBUG level so that the password check in TearDown sees as much as
    // possible. The server comes before the environment variable that names it, because its port
    // is known only once it exists.
    void SetUp() override
    {
        apptest::DataFolderTest::SetUp();
        CFWLog::ResetForTesting();
        CFWLog::Initialize(QStringLiteral("VelmoraHandOverLog.txt"), CFWLog::DEBUG);
        server = std::make_unique<testsupport::FakeServer>(testsupport::FakeServer::Tls::TestCa);
        accounts.installAccountHandlers(*server);
        host = std::make_unique<testsupport::ScopedEnvVar>(
            "VELMORA_ACCOUNT_HOST", "127.0.0.1:" + QByteArray::number(server->port()));
        serverApi = std::make_unique<testsupport::ScopedEnvVar>("VELMORA_SERVER_API_HOST", QByteArray("srv.example"));
    }
    void TearDown() override
    {
        nodes.RemoveAllNodes();
        // The log is closed before it is read, so the check covers all that was written during the
        // test.
        CFWLog::Uninitialize();
        const QByteArray log = readLog();
        EXPECT_FALSE(log.contains(kPassword.toUtf8())) << "the hand-over password reached the log";
        host.reset();
        serverApi.reset();
        server.reset();
        apptest::DataFolderTest::TearDown();
    }
    // The node list is the text the server answers with, one device per line: name, login, kind,
    // address and a last field.
    void addAccount(const QByteArray& nodeList)
    {
        testsupport::FakeAccountServer::Account account;
        account.password = kPassword;
        account.nodeList = nodeList;
        accounts.addAccount(kMail, account);
    }
    // The old base address and the password given here let a test see whether an import changed
    // the node or left it alone.
    std::shared_ptr<CTvnNode> addNode(int type, int device, const QString& name, const QString& login,
                                      const QString& title, const QString& password = {})
    {
        return nodes.AddNode(std::make_shared<CTvnNode>(type, device, QStringLiteral("http://old:8081"), name, login,
                                                        password, QStringLiteral("/"), QStringLiteral("/"), title, 0, 4,
                                                        48, 48, CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0));
    }

    testsupport::ScopedTestCa ca;
    std::unique_ptr<testsupport::FakeServer> server;
    testsupport::FakeAccountServer accounts;
    std::unique_ptr<testsupport::ScopedEnvVar> host;
    std::unique_ptr<testsupport::ScopedEnvVar> serverApi;
    CTvnNodeList nodes;
};

TEST_F(HandOverImport, DevicesAreAddedUnderFreeTitlesAndPasswordsUpdated)
{
    addAccount("Home pc,ann,pc,10.0.0.5,1\n"
               "ann,ann,disk,disk.example,1\n"
               "Nas,ann,nas,nas.local:9000,0\n");
    // "Home pc" and "Home pc (2)" are taken by shared folders: the device becomes "Home pc (3)".
    ASSERT_TRUE(addNode(2, 0, QStringLiteral("Share1"), QStringLiteral("u"), QStringLiteral("Home pc")));
    ASSERT_TRUE(addNode(2, 0, QStringLiteral("Share2"), QStringLiteral("u"), QStringLiteral("Home pc (2)")));
    // The online disk is registered already under an old password.
    ASSERT_TRUE(addNode(1, 9, QString(), QStringLiteral("ann"), QStringLiteral("My disk"), QStringLiteral("old")));

    ASSERT_TRUE(ImportHandedOverAccounts(nodes, kMail, kPassword));

    // The titles are tried in turn: "Home pc" and "Home pc (2)" are taken, the third is free. Only
    // the title gets the suffix; the node name stays as the server gave it.
    const auto pc = nodes.LookupNode(QStringLiteral("Home pc (3)"));
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->GetNodeName(), QStringLiteral("Home pc"));
    EXPECT_EQ(pc->GetBaseAddress(), QStringLiteral("http://10.0.0.5:8081"));
    EXPECT_EQ(pc->GetPassword(), kPassword);
    const auto nas = nodes.LookupNode(QStringLiteral("Nas"));
    ASSERT_TRUE(nas);
    EXPECT_EQ(nas->GetBaseAddress(), QStringLiteral("http://nas.local:9000"));
    // The registered disk is recognised although its title differs from the name in the answer,
    // and only its password is replaced.
    EXPECT_EQ(nodes.LookupNode(QStringLiteral("My disk"))->GetPassword(), kPassword);
    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("ann"))); // no second online disk
    // Three nodes were there and two were added, which makes 5.
    EXPECT_EQ(nodes.GetNodeCount(), 5);

    // The same hand-over again adds nothing.
    ASSERT_TRUE(ImportHandedOverAccounts(nodes, kMail, kPassword));
    // The computer is now recognised under its changed title. A comparison by title alone would
    // have added a fourth "Home pc".
    EXPECT_EQ(nodes.GetNodeCount(), 5);

    // The failed attempt with the second title shows that a free title is found by trying to add
    // the node. The quotes may be escaped in the log or not, and both forms are accepted.
    const QByteArray log = readLog();
    EXPECT_TRUE(log.contains("CTvnNodeList::addNode() failed with arg: \\\"Home pc (2)\\\"")
                || log.contains("CTvnNodeList::addNode() failed with arg: \"Home pc (2)\""));
}

// Two ways to end with nothing, told apart by their log lines: a wrong password makes the request
// fail, while the right one gives an answer with no device that can be used.
TEST_F(HandOverImport, RefusedOrEmptyAccountsImportNothing)
{
    addAccount("Card,ann,card,,1\n");
    EXPECT_FALSE(ImportHandedOverAccounts(nodes, kMail, QStringLiteral("wrong")));
    EXPECT_FALSE(ImportHandedOverAccounts(nodes, kMail, kPassword)); // only a skipped device
    EXPECT_EQ(nodes.GetNodeCount(), 0);
    const QByteArray log = readLog();
    EXPECT_TRUE(log.contains("CTorvaneApi::GetElAccounts() failed!"));
    EXPECT_TRUE(log.contains("no accounts found for a given e-mail/password combination!"));
}

TEST_F(HandOverImport, ApplicationReadsTheNamedBlock)
{
    addAccount("Home pc,ann,pc,10.0.0.5,1\n");
    platform::SharedMemory block(QStringLiteral("CExchangeAccountInfo_MMF_77"));
    ASSERT_TRUE(writeHandOverRecord(block, kMail, kPassword));
    CFenwoldApp app;
    app.SetNodeList(&nodes);
    // A name that does not exist fails before the server is asked, and leaves the other block
    // untouched for the next call.
    EXPECT_FALSE(app.LoadAccountInfoFromShmem(QStringLiteral("CExchangeAccountInfo_MMF_78")));
    EXPECT_TRUE(readLog().contains("CExchangeAccountInfo::GetExchangeAccountInfo() failed with arg"));
    ASSERT_TRUE(app.LoadAccountInfoFromShmem(block.name()));
    EXPECT_TRUE(nodes.LookupNode(QStringLiteral("Home pc")));
    const testsupport::FakeRequest request = server->lastRequest();
    EXPECT_EQ(request.path, QByteArray("/vq/vqnode/api/getnode2.jsp"));
}

// A hand-over whose request its trust anchors refuse (their file missing) is told at
// the start as that, naming the file; nothing is imported.
TEST_F(HandOverImport, ARequestItsTrustAnchorsRefuseIsToldNamingTheFile)
{
    addAccount("Home pc,ann,pc,10.0.0.5,1\n");
    platform::SharedMemory block(QStringLiteral("CExchangeAccountInfo_MMF_79"));
    ASSERT_TRUE(writeHandOverRecord(block, kMail, kPassword));
    const QString missing = QDir(m_dir.path()).filePath(QStringLiteral("gone/ca.pem"));
    // Set only for this test and restored at its end; the folder of the named file does not exist
    // either.
    const testsupport::ScopedEnvVar anchors("VELMORA_CA_FILE", missing.toLocal8Bit());
    CFenwoldApp app;
    app.SetNodeList(&nodes);
    QStringList warned;
    app.SetWarningHook([&](const QString& text) { warned << text; });
    EXPECT_FALSE(app.LoadAccountInfoFromShmem(block.name()));
    // The warning is built from the inside out: the reason goes into the core message that names
    // the file, and that goes into the hand-over text.
    EXPECT_EQ(warned, QStringList{ExplorerText::Format(TEXT_HAND_OVER_FAILED_HERE,
                                                       {CoreStrings::Format(2523, {missing, CoreStrings::text(3016)})})});
    EXPECT_EQ(nodes.GetNodeCount(), 0);
    // The request was refused before anything reached the server, so neither mail nor password
    // left the program.
    EXPECT_EQ(server->requestCount(), 0);
}

} // namespace

namespace {

// A title that is taken is answered by trying the next number. A database that cannot store
// anything would fail for each number, so this failure has to end the attempts for that device.
TEST_F(HandOverImport, DatabaseFailureSkipsTheDeviceInsteadOfRenamingForEver)
{
    addAccount("Home pc,ann,pc,10.0.0.5,1\n");
    // The database becomes unusable (its folder lies below a regular file).
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    QFile plain(QDir(m_dir.path()).filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The open database is let go, so that the next use has to open it at the new place. No folder
    // can be created below a regular file, so that opening fails.
    CSQLiteCom::ReleaseInstance();
    setenv("XDG_DATA_HOME", (plain.fileName() + QStringLiteral("/data")).toUtf8().constData(), 1);
    // The import still succeeds as a whole: a device that could not be stored is skipped and
    // logged.
    EXPECT_TRUE(ImportHandedOverAccounts(nodes, kMail, kPassword));
    // The old place is restored before the checks, and the instance is released once more so that
    // the unusable one is not used further.
    setenv("XDG_DATA_HOME", dataHome.constData(), 1);
    CSQLiteCom::ReleaseInstance();
    EXPECT_EQ(nodes.GetNodeCount(), 0);
    const QByteArray log = readLog();
    // Exactly one failed attempt: "Home pc (2)" was not tried.
    EXPECT_EQ(log.count("CTvnNodeList::addNode() failed with arg:"), 1);
    EXPECT_TRUE(log.contains("the device \"Home pc\" was not added."));
}

} // namespace
