// The node add and edit dialogs through their own logic: required inputs, the
// address split, the shared folder's base address and port fallback on the fake
// service and on Apache, access tickets by URL or code, unique titles, edits in
// place, the save-armed OK and the dialog language.
#include "app/dialogs/DlgNewAccessTicket.h"
#include "app/dialogs/DlgNewNode.h"
#include "app/dialogs/DlgNewSharedFolder.h"
#include "app/explorer/ExplorerText.h"
#include "app/explorer/TvnShellViewNode.h"
#include "core/foundation/SQLiteCom.h"
#include "platform/Paths.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/TvnFsWebDav.h"
#include "core/res/CoreStrings.h"
#include "support/ApacheDav.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/FakeShellViewHost.h"
#include "support/FakeTheaterApi.h"
#include "support/RefusingAnchors.h"
#include "support/SessionLog.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The one login that serveFolder accepts. The log test also searches for this password to show
// that it is not written out.
const QByteArray kUser = "tester";
const QByteArray kPassword = "secret";

// Builds the value of a Basic Authorization header: user and password joined by a colon, then
// base64. User "a" with password "b" gives "Basic YTpi".
QByteArray basic(const QByteArray& user, const QByteArray& password)
{
    return "Basic " + (user + ':' + password).toBase64();
}

// A WebDAV folder on a fake server: a Depth-0 PROPFIND of `path` with the right
// credentials answers 207, other paths 404, wrong credentials 401.
void serveFolder(FakeServer& server, const QByteArray& path)
{
    // The path is captured by value because the handler runs long after this function has
    // returned.
    server.setCatchAll([path](const FakeRequest& request) {
        // Credentials are checked before the path, so a wrong password answers 401 even for a
        // folder that does not exist.
        if (request.header("Authorization") != basic(kUser, kPassword))
            return FakeResponse::text(401, "no");
        // The path must match exactly, including the closing slash: with "/share/folder/" served,
        // a request for "/share/folder" gets 404.
        if (request.method != "PROPFIND" || request.path != path || request.header("Depth") != "0")
            return FakeResponse::text(404, "missing");
        // An empty multistatus is enough for the folder check, which looks for the folder's
        // existence and not its contents. VerifyFolder reports this 207 as 200.
        return FakeResponse::text(207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>",
                                  "application/xml; charset=utf-8");
    });
}

// A second connection to the program's database, to make it refuse changes.
class DatabaseRefusal : public CSQLiteCom {
public:
    // Opens the same file under the same mutex name as the program's own connection, so a trigger
    // created here also acts on the program's writes.
    DatabaseRefusal()
        : CSQLiteCom(QString::fromLatin1(DB_MUTEX_NAME),
                     platform::Paths::dataDir() + QLatin1Char('/') + QLatin1String(DB_FILE_NAME))
    {
    }
    // Makes the base's ExecQuery callable from a test and passes on its result, so that a
    // statement which did not run can be asserted on.
    bool Exec(const QString& sql) { return ExecQuery(sql, nullptr); }
};

class NodeDialogs : public ::testing::Test {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    // Nodes are also written to the database, which outlives the fixture. Left there, a "New
    // Shared Folder" from one test would turn the next test's default title into a numbered one.
    void TearDown() override
    {
        for (const auto& entry : nodes.GetNodes())
            nodes.RemoveNode(entry.first);
        CoreStrings::resetLocale();
    }

    // Records the dialog's alerts and messages by number.
    template <class Dialog>
    void record(Dialog& dialog)
    {
        // The sink takes the place of message boxes. It appends to the shared `messages`, so a
        // test that runs several dialogs clears the vector between them. It captures the fixture,
        // which therefore has to outlive the dialog.
        dialog.SetMessageSink([this](int id, const QString& text) {
            messages.push_back(id);
            EXPECT_FALSE(text.isEmpty()) << id;
        });
    }
    // Stores a node directly, without a dialog or a server check, as the starting point for edits.
    // The title comes early here but late in the CTvnNode constructor. The result is null if the
    // list refuses the node.
    std::shared_ptr<CTvnNode> addNode(int type, int device, const QString& title, const QString& base,
                                      const QString& nodeName, const QString& login, const QString& password,
                                      const QString& root = QStringLiteral("/"))
    {
        return nodes.AddNode(std::make_shared<CTvnNode>(type, device, base, nodeName, login, password, root, QString(),
                                                        title, 0, 4, 48, 48, 0, 0, 0, 0));
    }

    // Dialogs receive this list by address and add their result to it. TearDown empties it.
    CTvnNodeList nodes;
    // Ids in the order they were raised. Tests compare the whole vector, so an additional message
    // fails them just as a missing one does.
    std::vector<int> messages;
};

// ---- plain rules ----

TEST(DialogLanguage, JapaneseAndChineseKeepTheirCodesEveryOtherLanguageIsEnglish)
{
    // German and French stand for the languages without pages of their own and must fall back to
    // "en".
    const struct {
        QLocale::Language language;
        const char* code;
    } cases[] = {{QLocale::Japanese, "ja"}, {QLocale::Chinese, "zh"}, {QLocale::German, "en"},
                 {QLocale::English, "en"}, {QLocale::French, "en"}};
    for (const auto& c : cases)
        EXPECT_EQ(CDlgModalHtmlDialog::LanguageCode(QLocale(c.language)), QLatin1String(c.code)) << c.code;
}

TEST_F(NodeDialogs, TheDialogsPagesSpeakTheProgramsLanguage)
{
    for (const auto& [language, code, finish] :
         {std::tuple{QLocale::Japanese, "ja", u"設定を保存しました。"}, std::tuple{QLocale::Chinese, "zh", u"配置已成功保存。"},
          std::tuple{QLocale::German, "en", u"Configuration successfully saved."}}) {
        // The locale is switched before the dialog is built, and each round builds a new one, so
        // both the code and the page text must come from the language just set.
        CoreStrings::setLocale(QLocale(language));
        CDlgNewSharedFolder dialog(nullptr, &nodes);
        EXPECT_EQ(dialog.GetLanguageCode(), QLatin1String(code));
        // Text 8714 is the line that reports a saved configuration, so a real translated text is
        // compared and not just the language code.
        EXPECT_EQ(dialog.PageText(8714), QString::fromUtf16(finish));
    }
}

TEST(SharedFolderAddress, SplitsIntoNodeNameAndFolderPath)
{
    // The first slash ends the node name and the rest is the path, closed with a slash if it has
    // none: "node/a b/c" gives "node" and "/a b/c/". No slash at all means the root "/". A leading
    // slash leaves no node name and is refused.
    const struct {
        const char* address;
        bool ok;
        const char* node;
        const char* path;
    } cases[] = {
        {"node/folder", true, "node", "/folder/"},
        {"node/folder/", true, "node", "/folder/"},
        {"node/a b/c", true, "node", "/a b/c/"},
        {"node", true, "node", "/"},
        {"/x", false, "", ""},
        {"/", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        // Both start empty in each round, so a refused address must not leave half a result in
        // either of them.
        QString node, path;
        EXPECT_EQ(CDlgNewSharedFolder::SplitAddress(QString::fromUtf8(c.address), node, path), c.ok) << c.address;
        EXPECT_EQ(node, QString::fromUtf8(c.node)) << c.address;
        EXPECT_EQ(path, QString::fromUtf8(c.path)) << c.address;
    }
}

TEST(WebDavPorts, DefaultsAreEightyAndEightyEightyOneAndSettingsReplaceThem)
{
    // An unset variable gives the default. So does a value that is no usable port: "0", "70000"
    // and "-1" lie outside the range of TCP ports and "http" is no number.
    const struct {
        std::optional<QByteArray> first, second;
        int expectedFirst, expectedSecond;
    } cases[] = {
        {std::nullopt, std::nullopt, 80, 8081},
        {QByteArray("8080"), QByteArray("9443"), 8080, 9443},
        {QByteArray("0"), QByteArray("70000"), 80, 8081},
        {QByteArray("http"), QByteArray("-1"), 80, 8081},
    };
    for (const auto& c : cases) {
        // Both variables last for one round, so no row sees the ports of the row before. The
        // expected values change with them, which means the ports are read anew on each call.
        ScopedEnvVar first("VELMORA_WEB_DAV_PORT", c.first);
        ScopedEnvVar second("VELMORA_WEB_DAV_ALT_PORT", c.second);
        EXPECT_EQ(CNetwork::WebDavPort(), c.expectedFirst);
        EXPECT_EQ(CNetwork::WebDavAltPort(), c.expectedSecond);
    }
}

TEST(AccessTicketAddress, AFullTicketUrlAndTheBareCodeGiveTheSameCode)
{
    // The code is what follows "ticketgate/", without the query: "AB12cd?x=1" gives "AB12cd". Text
    // without that part is taken as the code itself. An address that ends right after it gives an
    // empty code.
    const struct {
        const char* address;
        const char* code;
    } cases[] = {
        {"https://gate.example.com/ticketgate/AB12cd", "AB12cd"},
        {"http://gate.example.com/ticketgate/AB12cd", "AB12cd"},
        {"https://gate.example.com/ticketgate/AB12cd?x=1", "AB12cd"},
        {"AB12cd", "AB12cd"},
        {"ticketgate/AB12cd", "AB12cd"},
        {"https://gate.example.com/ticketgate/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDlgNewAccessTicket::AccessCodeFromAddress(QString::fromUtf8(c.address)), QString::fromUtf8(c.code))
            << c.address;
    // 401 has a message of its own. The other two statuses tried, 404 and 0, share 276.
    EXPECT_EQ(CDlgNewAccessTicket::MessageForStatus(401), 275);
    EXPECT_EQ(CDlgNewAccessTicket::MessageForStatus(404), 276);
    EXPECT_EQ(CDlgNewAccessTicket::MessageForStatus(0), 276);
}

TEST(AccountBlankCheck, RefusesEmptyAndOuterBlanksOnly)
{
    // Blanks inside the text are allowed, as in "an n". A space or tab at either end is refused,
    // and so is an empty text.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"ann@example.com", true}, {"", false},     {" ann", false}, {"ann ", false},
                 {"an n", true},            {"\tann", false}, {" ", false},    {"a b c", true}};
    for (const auto& c : cases)
        EXPECT_EQ(CDlgNewNode::PassesBlankCheck(QString::fromUtf8(c.text)), c.ok) << '"' << c.text << '"';
}

// ---- required inputs and the OK button ----

TEST_F(NodeDialogs, EmptyRequiredInputsRaiseTheirAlertAndSendNothing)
{
    FakeServer server;
    // Should a request slip out, it gets an answer at once and is counted, so the test fails on
    // the count and not on a timeout.
    server.setCatchAll([](const FakeRequest&) { return FakeResponse::text(500, "unexpected"); });
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    // The three variables lead the account, folder and ticket dialogs to the same server, so one
    // request count covers them all.
    ScopedEnvVar api("VELMORA_SERVER_API_HOST", host);
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", host);
    ScopedEnvVar disk("VELMORA_DISK_API_HOST", host);

    struct Case {
        const char* name;
        // The dialog is built inside the loop from a factory and returned as the common base,
        // which lets one loop body check three kinds of dialog.
        std::function<std::unique_ptr<CDlgNewItem>(CTvnNodeList*)> make;
        int alert;
    };
    // Returns a factory instead of a dialog. The captured pointers refer to string literals, so
    // they are still valid when the factory runs later.
    const auto account = [](const char* email, const char* password) {
        return [=](CTvnNodeList* list) {
            auto d = std::make_unique<CDlgNewNode>(nullptr, list);
            d->EmailInput()->setText(QString::fromUtf8(email));
            d->PasswordInput()->setText(QString::fromUtf8(password));
            return std::unique_ptr<CDlgNewItem>(std::move(d));
        };
    };
    const auto folder = [](const char* address, const char* login, const char* password) {
        return [=](CTvnNodeList* list) {
            auto d = std::make_unique<CDlgNewSharedFolder>(nullptr, list);
            d->AddressInput()->setText(QString::fromUtf8(address));
            d->LoginInput()->setText(QString::fromUtf8(login));
            d->PasswordInput()->setText(QString::fromUtf8(password));
            return std::unique_ptr<CDlgNewItem>(std::move(d));
        };
    };
    const auto ticket = [](const char* title, const char* address) {
        return [=](CTvnNodeList* list) {
            auto d = std::make_unique<CDlgNewAccessTicket>(nullptr, list);
            d->TitleInput()->setText(QString::fromUtf8(title));
            d->AddressInput()->setText(QString::fromUtf8(address));
            return std::unique_ptr<CDlgNewItem>(std::move(d));
        };
    };
    // In each row exactly one required input is empty, so the alert can be traced to that input. A
    // missing password gives 8704 for the account and for the folder alike.
    const Case cases[] = {
        {"account without e-mail", account("", "pw"), 8703},
        {"account without password", account("a@example.com", ""), 8704},
        {"folder without address", folder("", "u", "p"), 8707},
        {"folder without login", folder("n/f", "", "p"), 8708},
        {"folder without password", folder("n/f", "u", ""), 8704},
        {"ticket without title", ticket("", "CODE"), 8712},
        {"ticket without address", ticket("T", ""), 8713},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        std::unique_ptr<CDlgNewItem> dialog = c.make(&nodes);
        record(*dialog);
        dialog->accept(); // IDOK while armed: the save, which stops at the check
        EXPECT_EQ(messages, std::vector<int>{c.alert});
        EXPECT_EQ(dialog->GetFormValid(), 0);
        // The save stays armed after the alert, so the next OK tries to save again instead of
        // closing the dialog.
        EXPECT_EQ(dialog->GetSaveArmed(), 1);
        EXPECT_FALSE(dialog->IsFinishPageShown());
        EXPECT_EQ(dialog->result(), 0) << "the dialog did not end";
    }
    // Checked after the loop, so the zero covers all the cases together.
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(nodes.GetNodeCount(), 0);
}

TEST_F(NodeDialogs, AnAddressStartingWithASlashIsRefusedBeforeAnyRequest)
{
    FakeServer server;
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
    ScopedEnvVar api("VELMORA_SERVER_API_HOST", host);
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", host);
    CDlgNewSharedFolder dialog(nullptr, &nodes);
    record(dialog);
    // The address is not empty, so it passes the required-input check. It is refused later, when
    // the split finds no node name before the slash.
    dialog.AddressInput()->setText(QStringLiteral("/x"));
    dialog.LoginInput()->setText(QStringLiteral("u"));
    dialog.PasswordInput()->setText(QStringLiteral("p"));
    dialog.OnButtonSave();
    // 217 is also what a failed server check raises, so the request count below is what shows that
    // the refusal came earlier.
    EXPECT_EQ(messages, std::vector<int>{217});
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(dialog.GetSaveArmed(), 1);
}

TEST_F(NodeDialogs, ForgotPasswordPostsTheResetCommandAndFollowsTheClientOptions)
{
    std::vector<int> posted;
    // The last argument receives the ids of commands that the dialog posts to its owner.
    // Collecting them stands in for the owner.
    CDlgNewNode dialog(nullptr, &nodes, CDlgNewItem::MODE_CREATE, nullptr, [&](int id) { posted.push_back(id); });
    CTvnDiskOemInfo info;
    info.m_bEnablePasswordReset = true;
    // The options are handed in directly, so the link can be switched on and off without a server.
    dialog.ShowForgotPassword(info);
    QPushButton* link = nullptr;
    // The link is found by its caption, taken from the page texts, so the search does not depend
    // on the language.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == dialog.PageText(8702))
            link = button;
    ASSERT_NE(link, nullptr);
    // isHidden is asked rather than isVisible: this dialog is not shown, and in Qt a child of a
    // window that is not shown does not count as visible.
    EXPECT_FALSE(link->isHidden());
    link->click();
    EXPECT_EQ(posted, std::vector<int>{CDlgNewItem::ID_RESET_PASSWORD});
    info.m_bEnablePasswordReset = false;
    dialog.ShowForgotPassword(info);
    EXPECT_TRUE(link->isHidden());
}

// ---- shared folders on the fake service ----

class SharedFolderOnFake : public NodeDialogs {
protected:
    // Puts the one folder on `dav` and lets `lookup` answer 404, so a test has to set the shared
    // folder host to lead a save to `dav`.
    void SetUp() override
    {
        NodeDialogs::SetUp();
        serveFolder(dav, "/share/folder/");
        // The redirect lookup finds nothing by default: the default host is used.
        lookup.setCatchAll([](const FakeRequest&) { return FakeResponse::text(404, "none"); });
    }
    // The default address "share/folder" splits into "share" and "/folder/", which together make
    // the "/share/folder/" that SetUp serves. The title is left alone, so a saved node is called
    // "New Shared Folder".
    std::unique_ptr<CDlgNewSharedFolder> dialog(const char* address = "share/folder", const QByteArray& password = kPassword)
    {
        auto d = std::make_unique<CDlgNewSharedFolder>(nullptr, &nodes);
        record(*d);
        d->AddressInput()->setText(QString::fromUtf8(address));
        d->LoginInput()->setText(QString::fromLatin1(kUser));
        d->PasswordInput()->setText(QString::fromLatin1(password));
        return d;
    }
    static QByteArray port(const FakeServer& s) { return QByteArray::number(s.port()); }

    FakeServer dav;
    FakeServer lookup;
    // Its initial value needs the port of `lookup`, and members are built in the order they are
    // declared, so it has to stay below both servers.
    ScopedEnvVar api{"VELMORA_SERVER_API_HOST", "127.0.0.1:" + port(lookup)};
};

TEST_F(SharedFolderOnFake, ABaseWithoutAPortIsTriedOnTheWebDavPortThenTheAlternative)
{
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", QByteArray("127.0.0.1"));
    // A port that turns connections away makes a try fail quickly, without waiting for a timeout.
    const QString refused = QString::number(FakeServer::refusedPort());
    struct Case {
        const char* name;
        QByteArray first, second;
        QStringList tried;
        QString stored;
    };
    const QString davPort = QString::number(dav.port());
    // `tried` lists the addresses in the order they were asked. If the first port answers there is
    // one entry and the alternative is left alone. Otherwise there are two, and the port that
    // answered becomes part of the stored base.
    const Case cases[] = {
        {"the first port answers", port(dav), refused.toLatin1(),
         {QStringLiteral("http://127.0.0.1:%1/share/folder/").arg(davPort)},
         QStringLiteral("http://127.0.0.1:%1").arg(davPort)},
        {"only the alternative answers", refused.toLatin1(), port(dav),
         {QStringLiteral("http://127.0.0.1:%1/share/folder/").arg(refused),
          QStringLiteral("http://127.0.0.1:%1/share/folder/").arg(davPort)},
         QStringLiteral("http://127.0.0.1:%1").arg(davPort)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvVar first("VELMORA_WEB_DAV_PORT", c.first);
        ScopedEnvVar second("VELMORA_WEB_DAV_ALT_PORT", c.second);
        // The check is called without a dialog, so the list of tried addresses can be compared
        // directly.
        const auto verified = CDlgNewSharedFolder::VerifyFolder(QStringLiteral("http://127.0.0.1"), QStringLiteral("share"),
                                                                QStringLiteral("/folder/"), QString::fromLatin1(kUser),
                                                                QString::fromLatin1(kPassword));
        // The server's reply was 207. VerifyFolder turns a found folder into 200.
        EXPECT_EQ(verified.status, 200);
        EXPECT_EQ(verified.tried, c.tried);
        EXPECT_EQ(verified.baseAddress, c.stored);
    }
    // Through the dialog: the folder answers only on the alternative port, which
    // is stored with the base.
    ScopedEnvVar first("VELMORA_WEB_DAV_PORT", refused.toLatin1());
    ScopedEnvVar second("VELMORA_WEB_DAV_ALT_PORT", port(dav));
    auto d = dialog();
    d->OnButtonSave();
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(d->GetResultNode());
    // The node is looked up in the list rather than taken from the dialog, to show that the save
    // really added it.
    const auto node = nodes.LookupNode(QStringLiteral("New Shared Folder"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetBaseAddress(), QStringLiteral("http://127.0.0.1:%1").arg(davPort));
    EXPECT_EQ(node->GetNodeName(), QStringLiteral("share"));
    EXPECT_EQ(node->GetRootDir(), QStringLiteral("/folder/"));
    // A shared folder is stored without a sync root, while an account gets "/" for it.
    EXPECT_EQ(node->GetSyncRootDir(), QString());
    EXPECT_EQ(node->GetNodeType(), CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER);
    EXPECT_EQ(node->GetDeviceType(), 0);
    EXPECT_EQ(node->GetLogin(), QString::fromLatin1(kUser));
    // A successful save disarms the button, so the next OK on the finish page closes the dialog
    // instead of saving twice.
    EXPECT_EQ(d->GetSaveArmed(), 0);
    EXPECT_TRUE(d->IsFinishPageShown());
}

// A shared folder whose check its trust anchors refuse (the file missing) is told
// as that, naming the file, and the second port is not asked: the same anchors
// would answer it the same.
TEST_F(SharedFolderOnFake, ACheckItsTrustAnchorsRefuseAsksNoOtherPortAndNamesTheFile)
{
    // Two servers, one per port, so that a try on the alternative port would show up as a
    // connection of its own.
    FakeServer first{FakeServer::Tls::TestCa};
    FakeServer second{FakeServer::Tls::TestCa};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The folder "gone" is not created, so the file cannot be opened, while its full path is known
    // for the comparison below.
    const QString missing = folder.filePath(QStringLiteral("gone/ca.pem"));
    const ScopedEnvVar anchors("VELMORA_CA_FILE", missing.toLocal8Bit());
    const ScopedEnvVar firstPort("VELMORA_WEB_DAV_PORT", port(first));
    const ScopedEnvVar secondPort("VELMORA_WEB_DAV_ALT_PORT", port(second));
    const auto verified = CDlgNewSharedFolder::VerifyFolder(QStringLiteral("https://127.0.0.1"), QStringLiteral("share"),
                                                            QStringLiteral("/folder/"), QString::fromLatin1(kUser),
                                                            QString::fromLatin1(kPassword));
    EXPECT_NE(verified.status, 200);
    EXPECT_EQ(verified.tried.size(), 1);
    // Connections are counted, not requests: a TLS handshake that breaks off would leave the
    // request count at zero and hide the second try.
    EXPECT_EQ(second.connectionCount(), 0);
    // The expected text is nested. The file and text 3016 fill text 2523, and that result fills
    // the dialog's own sentence.
    EXPECT_EQ(CDlgNewItem::LocalCheckFailureText(CDlgNewSharedFolder::TEXT_CHECK_FAILED_HERE, verified.localFailure),
              ExplorerText::Format(CDlgNewSharedFolder::TEXT_CHECK_FAILED_HERE,
                                   {CoreStrings::Format(2523, {missing, CoreStrings::text(3016)})}));
    first.stop();
    second.stop();
}

// While the check waits for a silent service the dialog's events go on: a second
// Save sends nothing, and Cancel stops the check, which says so once; the dialog
// then says and asks nothing more (no box, no failure line, not the default host).
TEST_F(SharedFolderOnFake, WhileTheCheckWaitsASecondSaveSendsNothingAndCancelStopsIt)
{
    // The default host would answer this folder properly, so zero requests on `dav` at the end
    // prove that the cancelled check did not move on to it.
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", "127.0.0.1:" + port(dav));
    // The lookup accepts the request and does not finish its reply, which keeps the check waiting
    // until it is cancelled.
    lookup.setCatchAll([](const FakeRequest&) { return FakeResponse::stalled(); });
    const ScopedSessionLog log(QStringLiteral("NodeDialogsCancel"));
    auto d = dialog();
    // Starts as true, so the test fails unless the timer has really seen the Save button disabled.
    bool saveOffered = true;
    QTimer during;
    // This runs inside OnButtonSave, whose wait keeps handling events. That is the one way for the
    // test to act while the check is pending.
    QObject::connect(&during, &QTimer::timeout, [&] {
        // Nothing is done until the lookup has received its request. Acting earlier could cancel a
        // check that had not begun.
        if (lookup.requestCount() != 1)
            return;
        // Stopped first, so that the steps below run once even if they handle events themselves.
        during.stop();
        for (QPushButton* button : d->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("&Save"))
                saveOffered = button->isEnabled();
        }
        d->accept(); // Enter: a second Save
        d->reject(); // Cancel
    });
    // The timer has to be running before OnButtonSave is called, because that call returns only
    // when the check has ended.
    during.start(20);
    d->OnButtonSave();
    EXPECT_FALSE(saveOffered);
    EXPECT_EQ(d->result(), CDlgNewSharedFolder::IDCANCEL);
    // A second save that got through would have sent another lookup and made this 2.
    EXPECT_EQ(lookup.requestCount(), 1);
    EXPECT_EQ(dav.requestCount(), 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(d->GetResultNode());
    const QString text = log.text();
    EXPECT_EQ(text.count(QLatin1String(" ended at the stop")), 1) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("failed"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("LVL:ERROR"))) << text.toStdString();
}

TEST_F(SharedFolderOnFake, ABaseWithItsOwnPortIsAskedAsItIs)
{
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", "127.0.0.1:" + port(dav));
    // The configured port refuses connections. If it were put in place of the port in the base,
    // the save would fail.
    ScopedEnvVar first("VELMORA_WEB_DAV_PORT", QByteArray::number(FakeServer::refusedPort()));
    auto d = dialog();
    d->OnButtonSave();
    EXPECT_TRUE(messages.empty());
    const auto node = nodes.LookupNode(QStringLiteral("New Shared Folder"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetBaseAddress(), dav.origin());
    // One request in all: the address that carries a port is asked once, with no second try
    // elsewhere.
    ASSERT_EQ(dav.requestCount(), 1);
    const FakeRequest request = dav.lastRequest();
    EXPECT_EQ(request.method, "PROPFIND");
    EXPECT_EQ(request.header("Depth"), "0");
    EXPECT_EQ(request.header("Authorization"), basic(kUser, kPassword));
}

TEST_F(SharedFolderOnFake, AReplyWhoseStatusCannotBeReadIsNoAnswer)
{
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", "127.0.0.1:" + port(dav));
    // The reply is cut off after this many bytes. At 11 the code has two of its three digits, and
    // that "20" must not be taken for a status.
    for (const qint64 cut : {qint64(0), qint64(7), qint64(11)}) {
        SCOPED_TRACE(cut);
        dav.setCatchAll([cut](const FakeRequest&) {
            FakeResponse reply = FakeResponse::text(207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"/>");
            reply.closeAfter = cut; // nothing, "HTTP/1.", "HTTP/1.0 20"
            return reply;
        });
        messages.clear();
        auto d = dialog();
        d->OnButtonSave();
        // A broken reply is treated like a failed check: the same message 217, and no node.
        EXPECT_EQ(messages, std::vector<int>{217});
        EXPECT_FALSE(d->GetResultNode());
    }
}

TEST_F(SharedFolderOnFake, TheRedirectNamesTheServerOnlyWhenItIsAnHttpAddressWithAHost)
{
    // The default host refuses connections here, so a successful save can have come only through
    // the redirect.
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", "127.0.0.1:" + QByteArray::number(FakeServer::refusedPort()));
    lookup.clearRoutes();
    // Only the scheme, host and port of the target are used. "/elsewhere/" is dropped, since `dav`
    // answers for "/share/folder/" alone and the stored base is the bare origin.
    QByteArray location = "http://127.0.0.1:" + port(dav) + "/elsewhere/";
    // `location` is captured by reference, so the loop below can change the target without setting
    // a new handler.
    lookup.setCatchAll([&location](const FakeRequest&) {
        FakeResponse moved = FakeResponse::text(301, "");
        moved.headers.emplace_back("Location", location);
        return moved;
    });
    auto d = dialog("share/folder");
    d->OnButtonSave();
    EXPECT_TRUE(messages.empty());
    ASSERT_TRUE(d->GetResultNode());
    EXPECT_EQ(d->GetResultNode()->GetBaseAddress(), dav.origin());
    // The lookup: HEAD of the folder's public address on the server API host.
    ASSERT_GE(lookup.requestCount(), 1);
    // The first request is looked at because the lookup comes before the folder check.
    EXPECT_EQ(lookup.requests().front().method, "HEAD");
    EXPECT_EQ(lookup.requests().front().path, "/share/folder/");

    // A target that is not an http(s) address with a host: the default host, which
    // does not answer here.
    for (const QByteArray& bad : {QByteArray("ftp://127.0.0.1/x"), QByteArray("file:///etc/passwd"), QByteArray("http://")}) {
        SCOPED_TRACE(bad.constData());
        location = bad;
        messages.clear();
        // `dav` has already served the good redirect, so the count is compared with its value
        // before this round and not with zero.
        const int before = dav.requestCount();
        auto refused = dialog("share/folder");
        refused->OnButtonSave();
        EXPECT_EQ(messages, std::vector<int>{217});
        EXPECT_EQ(dav.requestCount(), before);
        EXPECT_FALSE(refused->GetResultNode());
    }
}

TEST_F(SharedFolderOnFake, AWrongPasswordOrFolderIsRefusedAndNoLogLineCarriesThePassword)
{
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", "127.0.0.1:" + port(dav));
    // Opened before the first save, so that the log lines of both refusals fall into it.
    ScopedSessionLog log(QStringLiteral("NodeDialogsPassword"));
    // The first pair has the right folder and a wrong password, which the server answers with 401.
    // The second has the right password and an unknown folder, answered with 404. The dialog gives
    // 217 for both.
    for (const auto& [address, password] : {std::pair{"share/folder", QByteArray("Wr0ngPassw0rd")},
                                            std::pair{"share/other", kPassword}}) {
        messages.clear();
        auto d = dialog(address, password);
        d->OnButtonSave();
        EXPECT_EQ(messages, std::vector<int>{217}) << address;
        EXPECT_EQ(d->GetSaveArmed(), 1);
        EXPECT_FALSE(d->IsFinishPageShown());
    }
    EXPECT_EQ(nodes.GetNodeCount(), 0);
    const QString text = log.text();
    // Shows that the failures did reach the log. Without this, an empty log would also pass the
    // two password checks that follow.
    EXPECT_TRUE(text.contains(QStringLiteral("CTvnFtWebDav::_EXIST() failed with arg")));
    EXPECT_FALSE(text.contains(QStringLiteral("Wr0ngPassw0rd")));
    EXPECT_FALSE(text.contains(QString::fromLatin1(kPassword)));
}

// ---- titles ----

TEST_F(NodeDialogs, ATakenTitleBecomesNumberedAndARefusalOfTheDatabaseEndsTheSave)
{
    // Builds a new object on each call, since an added node stays in the list and is given its
    // final title there.
    auto make = [](const QString& title) {
        return std::make_shared<CTvnNode>(2, 0, QStringLiteral("http://h"), QStringLiteral("n"), QStringLiteral("u"),
                                          QStringLiteral("p"), QStringLiteral("/"), QString(), title, 0, 4, 48, 48, 0,
                                          0, 0, 0);
    };
    // The same title is requested three times. The first add keeps "e", and the next two take the
    // first free number, starting at 2.
    for (const char* expected : {"e", "e (2)", "e (3)"}) {
        const auto added = CDlgNewItem::AddNodeWithUniqueTitle(nodes, make(QStringLiteral("e")), QStringLiteral("e"),
                                                               QStringLiteral("Test"));
        ASSERT_TRUE(added);
        EXPECT_EQ(added->GetTitle(), QLatin1String(expected));
    }
    // UniqueTitle only proposes a title and adds nothing. With "e", "e (2)" and "e (3)" taken, the
    // next one free is "e (4)".
    EXPECT_EQ(CDlgNewItem::UniqueTitle(nodes, QStringLiteral("e")), QStringLiteral("e (4)"));

    // Another list wrote "f" into the database: this list does not hold it, so the
    // refusal is not about a title it knows, and the save ends.
    CTvnNodeList other;
    ASSERT_TRUE(other.AddNode(make(QStringLiteral("f"))));
    EXPECT_FALSE(CDlgNewItem::AddNodeWithUniqueTitle(nodes, make(QStringLiteral("f")), QStringLiteral("f"),
                                                     QStringLiteral("Test")));
    // Shows that no numbered title was tried after the refusal. Numbering is for titles this list
    // itself holds.
    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("f (2)")));
    // TearDown removes the nodes of `nodes` only, so this one has to be taken out of the database
    // here.
    other.RemoveNode(QStringLiteral("f"));
}

// ---- the account and the access ticket on the fake web APIs ----

class WebApiDialogs : public NodeDialogs {
protected:
    // The handlers use `theater` and `disk`, which are declared after the server and so are
    // destroyed before it. Stopping the server in the destructor body ends the requests while both
    // still exist.
    ~WebApiDialogs() override { server.stop(); }
    void SetUp() override
    {
        NodeDialogs::SetUp();
        disk.addAccount(QStringLiteral("e@example.com"), QStringLiteral("pw 1"));
        // The check-only request of the root folder: 200 for an account's own
        // credentials, 401 otherwise.
        server.on("GET", FakeDiskTransfer::DownloadPath, [this](const FakeRequest& request) {
            if (disk.authorizedLogin(request).isEmpty())
                return FakeResponse::text(401, "unauthorized");
            // Accepts "path=/" alone or followed by further parameters, as in "path=/&x=1". A
            // query such as "path=/docs" gets 404.
            if (request.query != "path=/" && !request.query.startsWith("path=/&"))
                return FakeResponse::text(404, "only the root folder here");
            return FakeResponse::json("{\n\"resultCode\": 100,\n\"statusCode\": 200\n}");
        });
        // The one ticket the fake knows: code AB12cd with password "tpw". The ticket tests depart
        // from this pair to provoke refusals.
        theater.addTicket(QStringLiteral("AB12cd"), {QStringLiteral("tpw"), {}});
    }

    // Makes the test authority trusted for the length of the test, so that the https checks
    // against the server below can succeed.
    ScopedTestCa ca;
    FakeServer server{FakeServer::Tls::TestCa};
    // Needs the server's port, so it is declared after the server. The two fakes that follow
    // attach themselves to that same server.
    ScopedEnvVar host{"VELMORA_DISK_API_HOST", "127.0.0.1:" + QByteArray::number(server.port())};
    FakeTheaterApi theater{server};
    FakeDiskApi disk{server};
};

TEST_F(WebApiDialogs, AnAccountIsCheckedAndStoredUnderItsEMailNumberedWhenTaken)
{
    // The same account is saved three times. The title is numbered for each repeat, while the
    // login stays the plain e-mail.
    for (const char* expected : {"e@example.com", "e@example.com (2)", "e@example.com (3)"}) {
        CDlgNewNode dialog(nullptr, &nodes);
        record(dialog);
        dialog.EmailInput()->setText(QStringLiteral("e@example.com"));
        dialog.PasswordInput()->setText(QStringLiteral("pw 1"));
        dialog.accept(); // IDOK while armed saves
        // The text after the assertion is evaluated only when it fails, so front() is not called
        // on an empty vector.
        ASSERT_TRUE(messages.empty()) << messages.front() << " " << server.lastRequest().target.constData();
        ASSERT_TRUE(dialog.GetResultNode());
        EXPECT_EQ(dialog.GetResultNode()->GetTitle(), QLatin1String(expected));
        EXPECT_EQ(dialog.GetSaveArmed(), 0);
        EXPECT_TRUE(dialog.IsFinishPageShown());
        dialog.accept(); // Close on the finish page
        // The first accept saved and left the dialog open. Only the second one ends it with IDOK.
        EXPECT_EQ(dialog.result(), CDlgNewItem::IDOK);
    }
    const auto node = nodes.LookupNode(QStringLiteral("e@example.com"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetNodeType(), 1);
    EXPECT_EQ(node->GetDeviceType(), 9);
    // The base is formed from the configured API host, with https in front and the port kept.
    EXPECT_EQ(node->GetBaseAddress(), QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
    EXPECT_EQ(node->GetRootDir(), QStringLiteral("/"));
    EXPECT_EQ(node->GetSyncRootDir(), QStringLiteral("/"));
    EXPECT_EQ(node->GetStorageSizeMax(), CTvnNode::DEFAULT_STORAGE_MAX);

    // Refusals: outer blanks before any request, a wrong password after the check.
    const int before = server.requestCount();
    // The first row has a blank before the e-mail and gives 204. The second has one after the
    // password and gives 212. The two inputs are checked separately.
    for (const auto& [email, password, message] :
         {std::tuple{" e@example.com", "pw 1", 204}, std::tuple{"e@example.com", "pw1 ", 212}}) {
        messages.clear();
        CDlgNewNode dialog(nullptr, &nodes);
        record(dialog);
        dialog.EmailInput()->setText(QString::fromUtf8(email));
        dialog.PasswordInput()->setText(QString::fromUtf8(password));
        dialog.OnButtonSave();
        EXPECT_EQ(messages, std::vector<int>{message});
    }
    // Unchanged after both rounds, so the blanks were caught before anything was sent.
    EXPECT_EQ(server.requestCount(), before);
    messages.clear();
    CDlgNewNode wrong(nullptr, &nodes);
    record(wrong);
    wrong.EmailInput()->setText(QStringLiteral("e@example.com"));
    wrong.PasswordInput()->setText(QStringLiteral("nope"));
    wrong.OnButtonSave();
    // The blank check passes here and the server answers 401, so this message comes from the
    // reply.
    EXPECT_EQ(messages, std::vector<int>{201});
    EXPECT_EQ(wrong.GetSaveArmed(), 1);
    // The three nodes come from the loop at the top. None of the refused saves added one.
    EXPECT_EQ(nodes.GetNodeCount(), 3);
}

// The account's and the access ticket's checks refused on this computer (the trust
// anchors' file missing, or a bundle of another CA that refuses the server) are told
// as that, naming the file, never as the person's typing or network (201, 275,
// 276); each is sent once and the dialog stays on its input page.
TEST_F(WebApiDialogs, ACheckItsTrustAnchorsRefuseNamesTheFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Each entry pairs a dialog with the id of the sentence it must use. The inputs are ones the
    // fake server accepts, so the trust anchors are the only reason left for a refusal.
    const struct {
        const char* name;
        int told;
        std::function<std::unique_ptr<CDlgNewItem>()> make;
    } dialogs[] = {
        {"account", CDlgNewNode::TEXT_CHECK_FAILED_HERE,
         [this] {
             auto dialog = std::make_unique<CDlgNewNode>(nullptr, &nodes);
             dialog->EmailInput()->setText(QStringLiteral("e@example.com"));
             dialog->PasswordInput()->setText(QStringLiteral("pw 1"));
             return std::unique_ptr<CDlgNewItem>(std::move(dialog));
         }},
        {"access ticket", CDlgNewAccessTicket::TEXT_CHECK_FAILED_HERE,
         [this] {
             auto dialog = std::make_unique<CDlgNewAccessTicket>(nullptr, &nodes);
             dialog->AddressInput()->setText(QStringLiteral("AB12cd"));
             dialog->PasswordInput()->setText(QStringLiteral("tpw"));
             return std::unique_ptr<CDlgNewItem>(std::move(dialog));
         }},
    };
    // Each dialog is run against each way the anchors can refuse, so a failure in one combination
    // is named by the trace.
    for (const auto& d : dialogs)
        for (const RefusingAnchors& c : refusingAnchors(folder.path())) {
            SCOPED_TRACE(std::string(d.name) + ", " + c.name);
            // Replaces the anchors for this round only. It is set before the dialog is built and
            // saved.
            const ScopedEnvVar anchors("VELMORA_CA_FILE", c.file.toLocal8Bit());
            const int before = server.connectionCount();
            const std::unique_ptr<CDlgNewItem> dialog = d.make();
            // The full text is needed for the comparison, so this test uses a sink of its own in
            // place of `record`, which keeps just the id.
            std::vector<std::pair<int, QString>> shown;
            dialog->SetMessageSink([&](int id, const QString& text) { shown.emplace_back(id, text); });
            dialog->OnButtonSave();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown.front().first, d.told);
            EXPECT_EQ(shown.front().second, ExplorerText::Format(d.told, {c.told}));
            EXPECT_TRUE(shown.front().second.contains(c.file)) << shown.front().second.toStdString();
            // The server's count is taken relative to its value before this round. Exactly one
            // more connection means that the refused check was not repeated.
            EXPECT_EQ(server.connectionsOnceAtLeast(before + 1) - before, 1);
            EXPECT_EQ(dialog->GetSaveArmed(), 1);
            EXPECT_FALSE(dialog->GetResultNode());
        }
}

TEST_F(WebApiDialogs, AccountEditStartsFromTheLoginAndChangesItThroughTheLoginChange)
{
    // The second save below changes the login to this account, and the server has to accept it
    // before the node is touched.
    disk.addAccount(QStringLiteral("new@example.com"), QStringLiteral("pw 2"));
    // Type 1 and device 9 are what a saved account gets. The title "Cloud" differs from the login,
    // so the two can be told apart in the recorded changes.
    const auto node = addNode(1, 9, QStringLiteral("Cloud"), QStringLiteral("https://h"), QString(),
                              QStringLiteral("e@example.com"), QString());
    ASSERT_TRUE(node);
    CDlgNewNode dialog(nullptr, &nodes, CDlgNewItem::MODE_EDIT, node);
    record(dialog);
    EXPECT_EQ(dialog.GetStartPage(), QStringLiteral("edit"));
    EXPECT_EQ(dialog.EmailInput()->text(), QStringLiteral("e@example.com"));
    std::vector<std::pair<QString, QString>> changes;
    // Stands in for the program's login change. It notes the title and the new login, sets the
    // login on the node as the dialog expects, and reports success with true.
    dialog.SetLoginChanger([&](const std::shared_ptr<CTvnNode>& changed, const QString& login) {
        changes.emplace_back(changed->GetTitle(), login);
        changed->SetLogin(login);
        return true;
    });
    // The same login: only the password is set.
    dialog.PasswordInput()->setText(QStringLiteral("pw 1"));
    dialog.OnButtonSave();
    EXPECT_TRUE(messages.empty());
    // The e-mail was left as it was, so the changer is not called and the password is set directly
    // on the node.
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(node->GetPassword(), QStringLiteral("pw 1"));
    EXPECT_EQ(dialog.GetResultNode(), node);

    // A new dialog is needed because the first one has already saved and is on its finish page.
    // The node now holds "pw 1" from that save.
    CDlgNewNode second(nullptr, &nodes, CDlgNewItem::MODE_EDIT, node);
    record(second);
    second.SetLoginChanger([&](const std::shared_ptr<CTvnNode>& changed, const QString& login) {
        changes.emplace_back(changed->GetTitle(), login);
        changed->SetLogin(login);
        return true;
    });
    second.EmailInput()->setText(QStringLiteral("new@example.com"));
    second.PasswordInput()->setText(QStringLiteral("pw 2"));
    second.OnButtonSave();
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(changes.size(), 1u);
    // The change is asked for by node and new login. The title passed along is still "Cloud".
    EXPECT_EQ(changes[0], std::make_pair(QStringLiteral("Cloud"), QStringLiteral("new@example.com")));
    EXPECT_EQ(node->GetLogin(), QStringLiteral("new@example.com"));
    EXPECT_EQ(node->GetPassword(), QStringLiteral("pw 2"));
    EXPECT_EQ(nodes.GetNodeCount(), 1) << "an edit adds nothing";
}

TEST_F(WebApiDialogs, ATicketUrlAndItsBareCodeStoreTheSameLogin)
{
    CDlgNewAccessTicket first(nullptr, &nodes);
    record(first);
    // The dialog proposes a free title by itself. Nothing is stored under it until the save.
    EXPECT_EQ(first.TitleInput()->text(), QStringLiteral("New Access Ticket"));
    first.AddressInput()->setText(QStringLiteral("https://gate.example.com/ticketgate/AB12cd"));
    first.PasswordInput()->setText(QStringLiteral("tpw"));
    first.OnButtonSave();
    ASSERT_TRUE(messages.empty()) << messages.front() << " " << server.lastRequest().target.constData();

    // Built after the first save, so the proposed title finds "New Access Ticket" taken and
    // becomes "(2)".
    CDlgNewAccessTicket second(nullptr, &nodes);
    record(second);
    EXPECT_EQ(second.TitleInput()->text(), QStringLiteral("New Access Ticket (2)"));
    second.AddressInput()->setText(QStringLiteral("AB12cd"));
    second.PasswordInput()->setText(QStringLiteral("tpw"));
    second.OnButtonSave();
    ASSERT_TRUE(messages.empty()) << messages.front() << " " << server.lastRequest().target.constData();

    ASSERT_TRUE(first.GetResultNode() && second.GetResultNode());
    // Just the code is kept as the login, not the address it was typed in, so both forms lead to
    // equal nodes.
    EXPECT_EQ(first.GetResultNode()->GetLogin(), QStringLiteral("AB12cd"));
    EXPECT_EQ(second.GetResultNode()->GetLogin(), QStringLiteral("AB12cd"));
    EXPECT_EQ(second.GetResultNode()->GetNodeType(), 3);
    EXPECT_EQ(second.GetResultNode()->GetTitle(), QStringLiteral("New Access Ticket (2)"));

    // A wrong password (401) and an unknown code give their own messages.
    for (const auto& [address, password, message] :
         {std::tuple{"AB12cd", "bad", 275}, std::tuple{"ZZ99", "tpw", 276}, std::tuple{"https://g/ticketgate/", "tpw", 276}}) {
        messages.clear();
        CDlgNewAccessTicket refused(nullptr, &nodes);
        record(refused);
        refused.AddressInput()->setText(QString::fromUtf8(address));
        refused.PasswordInput()->setText(QString::fromUtf8(password));
        refused.OnButtonSave();
        EXPECT_EQ(messages, std::vector<int>{message}) << address;
        EXPECT_FALSE(refused.GetResultNode());
    }
    // The two tickets saved above. The three refused ones left nothing behind, even though the
    // last had an empty code.
    EXPECT_EQ(nodes.GetNodeCount(), 2);
}

TEST_F(WebApiDialogs, TheNodeListAddsAnAccountAndAsksForAMissingLoginThroughTheDialog)
{
    FakeShellViewHost host(&nodes);
    CTvnShellViewNode view(&host);
    // The runner captures both by reference. Changing them further down makes the same runner type
    // a different login the second time.
    QString email = QStringLiteral("e@example.com");
    QString password = QStringLiteral("pw 1");
    // Replaces the modal run of the dialog. It fills the inputs, saves, closes, and returns the
    // result the view would have got from a person.
    view.SetDialogRunner([&](CDlgNewItem& item) {
        // The cast is to a reference, so it throws if the view opens some other kind of dialog,
        // and the test fails there.
        auto& dialog = dynamic_cast<CDlgNewNode&>(item);
        record(dialog);
        dialog.EmailInput()->setText(email);
        dialog.PasswordInput()->setText(password);
        dialog.accept(); // Enter on the input page: the save
        dialog.accept(); // Enter on the finish page: Close
        return dialog.result();
    });
    ASSERT_TRUE(view.ResetForNode());
    EXPECT_EQ(view.AddNode(ListItemNodeView::KIND_ADD), CDlgNewItem::IDOK);
    EXPECT_TRUE(messages.empty());
    // The host is told the title of the new account once, and the node list is shown again once.
    EXPECT_EQ(host.addedAccounts, std::vector<QString>{QStringLiteral("e@example.com")});
    EXPECT_EQ(host.nodeListShown, 1);
    const auto node = nodes.LookupNode(QStringLiteral("e@example.com"));
    ASSERT_TRUE(node);

    // The node lost its password: opening it asks for the login, starting from the
    // node's e-mail; a new e-mail goes through the login change and, the node being
    // titled by its login, gives it the new title.
    disk.addAccount(QStringLiteral("new@example.com"), QStringLiteral("pw 2"));
    // An empty password makes CheckNodeLogin open the dialog. With a stored one there would be no
    // reason to ask.
    node->SetPassword(QString());
    email = QStringLiteral("new@example.com");
    password = QStringLiteral("pw 2");
    EXPECT_TRUE(view.CheckNodeLogin(QStringLiteral("e@example.com")));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(node->GetLogin(), QStringLiteral("new@example.com"));
    EXPECT_EQ(node->GetPassword(), QStringLiteral("pw 2"));
    // It is the same node object, now found under its new title and no longer under the old one.
    EXPECT_EQ(nodes.LookupNode(QStringLiteral("new@example.com")), node);
    EXPECT_FALSE(nodes.LookupNode(QStringLiteral("e@example.com")));
    EXPECT_EQ(host.addedAccounts.size(), 1u) << "an edit adds no account";
}

// ---- edits in place ----

TEST_F(SharedFolderOnFake, AnEditKeepsTheNodesRecordsAndAFailedEditChangesNothing)
{
    ScopedEnvVar share("VELMORA_SHARED_FOLDER_HOST", "127.0.0.1:" + port(dav));
    // Each value differs from what the edit will set, so an input that is not carried over would
    // be noticed.
    const auto node = addNode(2, 0, QStringLiteral("Team"), QStringLiteral("http://old.example"), QStringLiteral("old"),
                              QStringLiteral("olduser"), QStringLiteral("oldpass"), QStringLiteral("/old/"));
    ASSERT_TRUE(node);
    // These settings and the cached listing below are not part of the dialog. They are there to
    // show that saving an edit leaves them as they were.
    node->SetViewStyle(1);
    node->SetCacheInfo(false, true, 12345);
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_TRUE(db->InsertOfflineCacheRecord(QStringLiteral("/old/"), QStringLiteral("<cached/>"), 0, QStringLiteral("Team")));

    CDlgNewSharedFolder dialog(nullptr, &nodes, CDlgNewItem::MODE_EDIT, node);
    record(dialog);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Shared Folder Configuration"));
    // The address is put together again from the parts: node name "old" and root "/old/" give
    // "old/old/".
    EXPECT_EQ(dialog.AddressInput()->text(), QStringLiteral("old/old/"));
    dialog.AddressInput()->setText(QStringLiteral("share/folder"));
    dialog.LoginInput()->setText(QString::fromLatin1(kUser));
    dialog.PasswordInput()->setText(QString::fromLatin1(kPassword));
    dialog.OnButtonSave();
    ASSERT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(dialog.GetResultNode(), node) << "the same node, changed in place";
    EXPECT_EQ(nodes.LookupNode(QStringLiteral("Team")), node);
    EXPECT_EQ(node->GetBaseAddress(), dav.origin());
    EXPECT_EQ(node->GetNodeName(), QStringLiteral("share"));
    EXPECT_EQ(node->GetRootDir(), QStringLiteral("/folder/"));
    EXPECT_EQ(node->GetLogin(), QString::fromLatin1(kUser));

    // Stored: a fresh list reads the new values, the view and cache settings and
    // the cached listing are still there.
    CTvnNodeList reloaded(true);
    // Read through a separate list, so the values come from the database and not from the node
    // object held by the test.
    const auto stored = reloaded.LookupNode(QStringLiteral("Team"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetBaseAddress(), dav.origin());
    EXPECT_EQ(stored->GetRootDir(), QStringLiteral("/folder/"));
    EXPECT_EQ(stored->GetPassword(), QString::fromLatin1(kPassword));
    EXPECT_EQ(stored->GetViewStyle(), 1);
    EXPECT_EQ(stored->GetCacheSizeLimit(), 12345u);
    EXPECT_FALSE(stored->GetEnableFileCache());
    CSQLiteRows rows;
    // The listing was stored under the title and its old folder, and it is still found under both
    // after the edit moved the root to "/folder/".
    ASSERT_TRUE(db->SelectOfflineCacheRecord(rows, QStringLiteral("/old/"), QStringLiteral("Team")));
    EXPECT_EQ(rows.size(), 1);

    // The database refuses the change: the node keeps every old value and the
    // dialog stays on its input page.
    DatabaseRefusal refusal;
    // From here on, each UPDATE of a node_info row is aborted by SQLite, for the program's
    // connection as well. Reading and the server check are not affected.
    ASSERT_TRUE(refusal.Exec(QStringLiteral("CREATE TRIGGER refuse_edit BEFORE UPDATE ON node_info"
                                            " BEGIN SELECT RAISE(ABORT, 'refused'); END;")));
    messages.clear();
    CDlgNewSharedFolder failing(nullptr, &nodes, CDlgNewItem::MODE_EDIT, node);
    record(failing);
    // Replaces the folder served before, so that the check of the new address succeeds and the
    // refusal can only come from the database.
    serveFolder(dav, "/share/another/");
    // Login and password are not typed in. They start from the node being edited, and the server
    // accepts them.
    failing.AddressInput()->setText(QStringLiteral("share/another"));
    failing.OnButtonSave();
    // 2015 and not 217: the folder was found, and it was storing the change that failed.
    EXPECT_EQ(messages, std::vector<int>{2015});
    EXPECT_EQ(failing.GetSaveArmed(), 1);
    EXPECT_FALSE(failing.IsFinishPageShown());
    EXPECT_EQ(node->GetRootDir(), QStringLiteral("/folder/"));
    EXPECT_EQ(node->GetNodeName(), QStringLiteral("share"));
    EXPECT_EQ(nodes.LookupNode(QStringLiteral("Team")), node);
    // The trigger is stored in the database file and would make later updates fail too, so it is
    // dropped before the last checks.
    ASSERT_TRUE(refusal.Exec(QStringLiteral("DROP TRIGGER refuse_edit")));
    CTvnNodeList again(true);
    ASSERT_TRUE(again.LookupNode(QStringLiteral("Team")));
    // The old root is still in the database as well, so node and stored row agree after the
    // refused change.
    EXPECT_EQ(again.LookupNode(QStringLiteral("Team"))->GetRootDir(), QStringLiteral("/folder/"));
}

// ---- a WebDAV shared folder on Apache ----

class SharedFolderOnApache : public NodeDialogs {
protected:
    // One Apache serves the whole suite, which spares a start per test. The pointer stays null
    // where Apache cannot be started.
    static void SetUpTestSuite() { s_dav = ApacheDav::startIfAvailable(); }
    static void TearDownTestSuite() { s_dav.reset(); }
    // GTEST_SKIP leaves SetUp at once and the test body is not run, so nothing below it uses a
    // null server.
    void SetUp() override
    {
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        NodeDialogs::SetUp();
        const QString served = s_dav->nodeDir(QStringLiteral("dav"));
        // The space here and the "#" in the file name have to be escaped in a URL, so a missing
        // escape would show in the check or in the listing.
        ASSERT_TRUE(QDir(served).mkpath(QStringLiteral("Photos 2026/summer")));
        QFile file(served + QStringLiteral("/Photos 2026/beach #1.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sand");
        file.close();
        // Called last, once the folders and the file exist, so that the server can reach what was
        // just created.
        s_dav->shareWithServer();
    }
    // Unlike the helper for the fake, this one has no default address or password. The user name
    // comes from the running server.
    std::unique_ptr<CDlgNewSharedFolder> dialog(const QString& address, const QString& password)
    {
        auto d = std::make_unique<CDlgNewSharedFolder>(nullptr, &nodes);
        record(*d);
        d->AddressInput()->setText(address);
        d->LoginInput()->setText(s_dav->user());
        d->PasswordInput()->setText(password);
        return d;
    }

    static std::unique_ptr<ApacheDav> s_dav;
    // The redirect lookup reaches nothing; the default host is the Apache server.
    ScopedEnvVar api{"VELMORA_SERVER_API_HOST", "127.0.0.1:" + QByteArray::number(FakeServer::refusedPort())};
    // Fixture members are built before SetUp can skip, so this line also runs when there is no
    // server and must not use the null pointer.
    ScopedEnvVar share{"VELMORA_SHARED_FOLDER_HOST",
                       s_dav ? ("127.0.0.1:" + QByteArray::number(s_dav->port())) : QByteArray("127.0.0.1")};
};

std::unique_ptr<ApacheDav> SharedFolderOnApache::s_dav;

TEST_F(SharedFolderOnApache, AFolderIsAddedAndListedAndWrongInputIsRefused)
{
    // One thing is wrong in each row: the password, the folder, or the node name. Apache's
    // refusals all end in 217 and add no node.
    for (const auto& [address, password] : {std::pair{QStringLiteral("dav/Photos 2026"), QStringLiteral("wrong")},
                                            std::pair{QStringLiteral("dav/Nowhere"), s_dav->password()},
                                            std::pair{QStringLiteral("other/Photos 2026"), s_dav->password()}}) {
        messages.clear();
        auto refused = dialog(address, password);
        refused->OnButtonSave();
        EXPECT_EQ(messages, std::vector<int>{217}) << address.toStdString();
        EXPECT_FALSE(refused->GetResultNode());
    }
    EXPECT_EQ(nodes.GetNodeCount(), 0);

    messages.clear();
    auto added = dialog(QStringLiteral("dav/Photos 2026"), s_dav->password());
    added->OnButtonSave();
    // On failure the server's own error log is printed too, because the message id alone does not
    // tell why Apache refused.
    ASSERT_TRUE(messages.empty()) << messages.front() << s_dav->errorLog().toStdString();
    const auto node = nodes.LookupNode(QStringLiteral("New Shared Folder"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetBaseAddress(), s_dav->baseUrl());
    EXPECT_EQ(node->GetNodeName(), QStringLiteral("dav"));
    EXPECT_EQ(node->GetRootDir(), QStringLiteral("/Photos 2026/"));

    // The stored address and credentials list the folder on the server.
    CTvnFsWebDav webDav;
    // The address is built from the saved node alone, so this proves that the stored parts fit
    // together again and the stored login works.
    ASSERT_EQ(200, webDav._LIST(CTvnFileSystemService::WebDavAddress(node.get(), node->GetRootDir()), node->GetLogin(),
                                node->GetPassword(), nullptr));
    QStringList hrefs;
    for (int i = 0; i < webDav.GetFileCount(); ++i)
        hrefs << webDav.GetFileAt(i)->getHref();
    // A server may list entries in any order, so they are sorted before the comparison.
    hrefs.sort();
    // The listing includes the folder itself next to its two entries. The hrefs are compared in
    // readable form, with the space and the "#" unescaped.
    EXPECT_EQ(hrefs, (QStringList{QStringLiteral("/dav/Photos 2026/"), QStringLiteral("/dav/Photos 2026/beach #1.txt"),
                                  QStringLiteral("/dav/Photos 2026/summer/")}));
}

} // namespace
