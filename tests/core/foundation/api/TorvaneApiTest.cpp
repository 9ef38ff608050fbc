// The account-server client over the fake service.
#include "ApiTestSupport.h"

#include "core/foundation/TorvaneApi.h"
#include "core/foundation/TvnNode.h"
#include "platform/Clock.h"
#include "platform/StoppableThread.h"

#include <functional>
#include <future>

using apitest::ApiFixture;
using testsupport::FakeResponse;
using testsupport::FakeServer;
using testsupport::FakeWebApi;

namespace {

// Three of the five records become nodes. The pda type is skipped, and the last record lacks the
// line feed that ends a record. The tablet's final 0 leaves its node without a password.
const QByteArray kNodeList = "Office pc,alice-pc,pc,10.0.0.5:8080,1\n"
                             "alice-disk,alice,disk,disk.example,1\n"
                             "Old pda,p1,pda,addr,1\n"
                             "Tablet,t1,tablet,addr2,0\n"
                             "Trailing,x1,pc,addr3,1";

// An empty `location` leaves the header out altogether, so that case stands for a missing header,
// not for one with an empty value.
FakeResponse redirect(int status, const QByteArray& location)
{
    FakeResponse response;
    response.status = status;
    if (!location.isEmpty())
        response.headers.emplace_back("Location", location);
    return response;
}

} // namespace

TEST(AccountRecords, FieldsAreSplitAtCommasOnly)
{
    const QString pw = QStringLiteral("pw");
    const struct {
        const char* line;
        int deviceType;       // 0: no node
        const char* name;
        const char* title;
        const char* address;
        // True when the node must carry the password passed in. The record's last field decides: 1
        // and 2 give it, while 0 and the non-number `x` leave it empty.
        bool password;
        const char* syncRoot;
    } cases[] = {
        {"Office pc,u1,pc,addr,1", 6, "Office pc", "Office pc", "addr", true, "/MyStorage/Sync/"},
        {"My phone,phone,pc,addr,1", 6, "My phone", "My phone", "addr", true, "/MyStorage/Sync/"},
        {"pc1,u1,pc,addr,0", 6, "pc1", "pc1", "addr", false, "/MyStorage/Sync/"},
        {"pc1,u1,pc,addr,x", 6, "pc1", "pc1", "addr", false, "/MyStorage/Sync/"},
        {" pc1 , u1 , pc , addr , 2 \r", 6, "pc1", "pc1", "addr", true, "/MyStorage/Sync/"},
        {"disk1,login9,disk,addr,1", 9, "", "login9", "addr", true, "/Sync/"},
        {"q,u,qmere_phone,addr,1", 10, "q", "q", "addr", true, "/iCloud/Sync/"},
        {"n,u,nas,addr,1", 4, "n", "n", "addr", true, "/MyStorage/Sync/"},
        {"n,u,pda,addr,1", 0, "", "", "", false, ""},
        {"n,u,card,addr,1", 0, "", "", "", false, ""},
        {"n,u,compact,addr,1", 0, "", "", "", false, ""},
        {"n,u,toaster,addr,1", 0, "", "", "", false, ""},
        {"n,u,pc,addr", 0, "", "", "", false, ""},
        {"n,,u,pc,,addr,1", 6, "n", "n", "addr", true, "/MyStorage/Sync/"},
        {"", 0, "", "", "", false, ""},
    };
    // The table fixes the parsing rules. Spaces inside a field stay and those around it go. A run
    // of commas separates once, so `n,,u,pc,,addr,1` reads as `n,u,pc,addr,1`. Type words must
    // match as a whole: `compact` is not taken for `pc`. A disk record takes its title from the
    // second field and has no node name.
    for (const auto& c : cases) {
        const auto node = CTorvaneApi::NodeFromRecord(QString::fromUtf8(c.line), pw);
        if (c.deviceType == 0) {
            EXPECT_EQ(node, nullptr) << c.line;
            continue;
        }
        // Stops the test here, since the checks below dereference the node.
        ASSERT_NE(node, nullptr) << c.line;
        EXPECT_EQ(node->GetNodeType(), CTvnNode::TVN_NODE_TYPE_DEVICE);
        EXPECT_EQ(node->GetDeviceType(), c.deviceType) << c.line;
        EXPECT_EQ(node->GetNodeName(), QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(node->GetTitle(), QString::fromUtf8(c.title)) << c.line;
        EXPECT_EQ(node->GetBaseAddress(), QString::fromUtf8(c.address)) << c.line;
        EXPECT_EQ(node->GetPassword(), c.password ? pw : QString()) << c.line;
        EXPECT_EQ(node->GetSyncRootDir(), QString::fromUtf8(c.syncRoot)) << c.line;
        EXPECT_EQ(node->GetRootDir(), QStringLiteral("/"));
        EXPECT_EQ(node->GetViewStyle(), 4);
        EXPECT_EQ(node->GetThumbWidth(), 48u);
        // 10737418240 bytes are 10 * 1024 * 1024 * 1024, or 10 GiB.
        EXPECT_EQ(node->GetStorageSizeMax(), 10737418240ULL);
        node->MarkAsDeleted();
    }
}

// Gives the tests one account on the fake service, with a device list and lookup replies for two
// device types. Tests read what was sent from `accounts` and what the service recorded from
// `accountState`.
class AccountServer : public ApiFixture {
protected:
    void SetUp() override
    {
        ApiFixture::SetUp();
        testsupport::FakeAccountServer::Account account;
        account.password = apitest::kPassword;
        account.nodeList = kNodeList;
        // A complete lookup reply: seven `name=value` lines, each ended by a line feed.
        account.egid[QStringLiteral("pc")] = "egid=E-1\npassword=" + apitest::kEgidPassword.toUtf8() +
                                             "\nvqhost=vq.example\nbrk=b1\nproxy=p.example:80\nlocation=jp\nredirect=r1\n";
        // Has no `redirect` line, so a lookup for the phone gets an HTTP success that can't be
        // read in full.
        account.egid[QStringLiteral("phone")] = "egid=E-2\npassword=x\nvqhost=v\nbrk=b\nproxy=p\nlocation=l\n";
        accountState->addAccount(apitest::kMail, account);
    }

    // Dereferences each entry, so the vector must hold no null pointers when it is passed in.
    static void drop(std::vector<std::shared_ptr<CTvnNode>>& nodes)
    {
        for (const auto& node : nodes)
            node->MarkAsDeleted();
    }
};

TEST_F(AccountServer, DeviceListBecomesNodes)
{
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    // The result is the HTTP status when the server answers; the nodes come back through the
    // vector.
    ASSERT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, apitest::kPassword, nodes), 200);
    ASSERT_EQ(nodes.size(), 3u); // pda skipped; the record after the last line feed is not read
    EXPECT_EQ(nodes[0]->GetTitle(), QStringLiteral("Office pc"));
    EXPECT_EQ(nodes[0]->GetPassword(), apitest::kPassword);
    // The record `alice-disk,alice,disk,...` shows the disk rule over the network: the title is
    // the login `alice`, and the node name stays empty.
    EXPECT_EQ(nodes[1]->GetTitle(), QStringLiteral("alice"));
    EXPECT_EQ(nodes[1]->GetNodeName(), QString());
    EXPECT_EQ(nodes[2]->GetDeviceType(), CTvnNode::TVN_DEVICE_TYPE_TABLET);
    EXPECT_EQ(nodes[2]->GetPassword(), QString());

    const auto request = accounts->lastRequest();
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/vq/vqnode/api/getnode2.jsp");
    // The hyphens of the password are sent as `%2D`, while the `@` of the mail address goes out
    // unencoded. The comparison is on the raw bytes, so a change of encoder shows here.
    EXPECT_EQ(request.body, "mail_addr=alice@example.org&password=Pw%2DSecr3t%2DAlice");
    ASSERT_GE(request.headers.size(), 4u);
    EXPECT_EQ(request.header("Content-Length"), QByteArray::number(request.body.size()));
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Connection"), "close");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    drop(nodes);

    // The caller's vector is emptied first.
    nodes.push_back(nullptr);
    EXPECT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, QStringLiteral("wrong-Pw-1"), nodes), 401);
    EXPECT_TRUE(nodes.empty());
    extraSecrets << QStringLiteral("wrong-Pw-1");
}

TEST_F(AccountServer, FailuresOfTheAccountServer)
{
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    // The final 1 limits the prepared reply to one request, so each call below meets its own
    // failure. A connection dropped without a response has no status to return and gives -1,
    // unlike the 503, which is passed on.
    accounts->reply("POST", "/vq/vqnode/api/getnode2.jsp", FakeResponse::dropped(), FakeServer::Match::Exact, 1);
    EXPECT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, apitest::kPassword, nodes), -1);
    accounts->reply("POST", "/vq/vqnode/api/getnode2.jsp", FakeResponse::text(503, "busy"), FakeServer::Match::Exact, 1);
    EXPECT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, apitest::kPassword, nodes), 503);
    accounts->reply("POST", "/vq/vqnode/api/getnode2.jsp", FakeResponse::text(200, "garbage without line feed"),
                    FakeServer::Match::Exact, 1);
    // Without a line feed there is no complete record, so the call succeeds with an empty list
    // instead of reporting an error.
    EXPECT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, apitest::kPassword, nodes), 200);
    EXPECT_TRUE(nodes.empty());

    // A server that never answers: the design's time-out, passed at once while it holds its reply back.
    platform::ScaledClock clock(1);
    platform::ScopedClock scoped(clock);
    testsupport::ScopedStallJumps jumps(*accounts, [&clock](std::chrono::milliseconds d) { clock.jump(d); });
    accounts->reply("POST", "/vq/vqnode/api/getnode2.jsp", FakeResponse::stalled(), FakeServer::Match::Exact, 1);
    // A time-out gives the same -1 as a dropped connection; callers can't tell the two apart by
    // the result.
    EXPECT_EQ(CTorvaneApi::GetElAccounts(apitest::kMail, apitest::kPassword, nodes), -1);
}

TEST_F(AccountServer, SingleDeviceLookup)
{
    CTorvaneApi::ElAccount out;
    EXPECT_EQ(CTorvaneApi::GetElAccount(apitest::kMail, apitest::kPassword, CTvnNode::TVN_DEVICE_TYPE_PC, out), 200);
    EXPECT_EQ(out.egid, QStringLiteral("E-1"));
    EXPECT_EQ(out.password, apitest::kEgidPassword);
    EXPECT_EQ(out.vqhost, QStringLiteral("vq.example"));
    EXPECT_EQ(out.brk, QStringLiteral("b1"));
    EXPECT_EQ(out.proxy, QStringLiteral("p.example:80"));
    EXPECT_EQ(out.location, QStringLiteral("jp"));
    EXPECT_EQ(out.redirect, QStringLiteral("r1"));
    // The device type travels as a word, here `pc`, which is also the key of the account's
    // prepared reply.
    EXPECT_EQ(FakeWebApi::formItems(accounts->lastRequest()).value(QStringLiteral("suffix")), QStringLiteral("pc"));

    // Six lines only.
    CTorvaneApi::ElAccount partial;
    // The server answered with a success status, but the result is -1 because all seven values
    // have to be read.
    EXPECT_EQ(CTorvaneApi::GetElAccount(apitest::kMail, apitest::kPassword, CTvnNode::TVN_DEVICE_TYPE_PHONE, partial), -1);
    EXPECT_TRUE(apitest::readLog().contains("CTorvaneApi::GetElAccount(): sscanf() failed!"));

    // Device types outside 1-11 send nothing.
    const int before = accounts->requestCount();
    EXPECT_EQ(CTorvaneApi::GetElAccount(apitest::kMail, apitest::kPassword, 0, partial), -1);
    EXPECT_EQ(CTorvaneApi::GetElAccount(apitest::kMail, apitest::kPassword, 12, partial), -1);
    EXPECT_EQ(accounts->requestCount(), before);

    // A value longer than 255 bytes does not read.
    accounts->reply("POST", "/vq/vqnode/api/getegid.jsp",
                    FakeResponse::text(200, "egid=" + QByteArray(256, 'e') + "\npassword=a\nvqhost=v\nbrk=b\nproxy=p\n"
                                            "location=l\nredirect=r\n"),
                    FakeServer::Match::Exact, 1);
    // The `egid` value has 256 bytes, one over the limit, and the six other values are well
    // formed, so its length alone makes the lookup fail.
    EXPECT_EQ(CTorvaneApi::GetElAccount(apitest::kMail, apitest::kPassword, 6, partial), -1);

    // Fields may share a line; the password is still kept out of the logged reply,
    // including the part after a '&' or quote.
    accounts->reply("POST", "/vq/vqnode/api/getegid.jsp",
                    FakeResponse::text(200, "egid=E-2 password=Zq&Tail\"Secret9 vqhost=v\nbrk=b proxy=p location=l\n"
                                            "redirect=r\n"),
                    FakeServer::Match::Exact, 1);
    CTorvaneApi::ElAccount oneLine;
    EXPECT_EQ(CTorvaneApi::GetElAccount(apitest::kMail, apitest::kPassword, 6, oneLine), 200);
    // A value ends at white space, not at `&` or a quote, so the whole password up to the blank
    // before `vqhost` is returned.
    EXPECT_EQ(oneLine.password, QStringLiteral("Zq&Tail\"Secret9"));
    EXPECT_EQ(oneLine.vqhost, QStringLiteral("v"));
    extraSecrets << QStringLiteral("Tail\"Secret9") << QStringLiteral("Secret9");
}

TEST_F(AccountServer, RedirectLookup)
{
    FakeServer share; // plain HTTP, as the shared-folder host speaks
    const QString longHost = QString(60, QLatin1Char('a')) + QLatin1Char('.') + QString(60, QLatin1Char('b')) +
                             QLatin1Char('.') + QString(60, QLatin1Char('c')) + QLatin1Char('.') +
                             QString(60, QLatin1Char('d')) + QLatin1Char('.') + QString(60, QLatin1Char('e'));
    // Only a 301 with an absolute http or https address counts, and the path is dropped from the
    // result. Port 80 is left out for http, but 443 is written out for https. A relative location,
    // a 302, a missing header and another scheme each give -1.
    const struct {
        FakeResponse reply;
        int expected;
        QString address;
    } cases[] = {
        {redirect(301, "https://h.example/x/y"), 200, QStringLiteral("https://h.example:443")},
        {redirect(301, "http://h.example:80/"), 200, QStringLiteral("http://h.example")},
        {redirect(301, "http://h.example:8080/"), 200, QStringLiteral("http://h.example:8080")},
        {redirect(301, "/same/origin"), -1, QString()},
        {redirect(302, "http://h.example/"), -1, QString()},
        {redirect(301, ""), -1, QString()},
        {redirect(301, "ftp://h.example/"), -1, QString()},
        {redirect(301, "http://" + longHost.toLatin1() + ":8080/"), 200,
         (QStringLiteral("http://") + longHost + QStringLiteral(":8080")).left(259)},
    };
    for (const auto& c : cases) {
        // The path is matched exactly in its encoded form, so decoding `%20` or encoding it a
        // second time would miss the prepared reply.
        share.reply("HEAD", "/folder/path%20x", c.reply, FakeServer::Match::Exact, 1);
        // A known text in the output shows that a failed lookup leaves the caller's address as it
        // was.
        QString address = QStringLiteral("unchanged");
        EXPECT_EQ(CTorvaneApi::GetElRedirect(share.url(QStringLiteral("/folder/path%20x")), address), c.expected)
            << c.reply.headers.size();
        if (c.expected == 200)
            EXPECT_EQ(address, c.address);
        else
            EXPECT_EQ(address, QStringLiteral("unchanged"));
    }
    const auto request = share.lastRequest();
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.header("Content-Type"), "text/plain");
    // One request for each case proves that redirects are reported and not followed: following
    // `/same/origin` would have sent another request to this server.
    EXPECT_EQ(share.requestCount(), int(std::size(cases)));
}

TEST_F(AccountServer, PushRegistration)
{
    const QString key = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    QString token;
    EXPECT_EQ(CTorvaneApi::RegisterNotification(apitest::kMail, apitest::kPassword, QStringLiteral("pc2"), key, token,
                                                260, true),
              200);
    // Must hold before the first registration is read below.
    ASSERT_EQ(accountState->registrations().size(), 1u);
    EXPECT_EQ(token, accountState->registrations()[0].token);
    EXPECT_TRUE(accountState->registrations()[0].notify);
    EXPECT_EQ(accounts->lastRequest().body, "user=alice@example.org&pass=Pw%2DSecr3t%2DAlice&dev=pc2&notify=1&dt=" +
                                                key.toLatin1());
    // The credentials travel in the form body only, not in an `Authorization` header as well.
    EXPECT_FALSE(accounts->lastRequest().hasHeader("Authorization"));

    // With an empty user and password and `notify` false, those three fields are left out of the
    // body instead of being sent empty.
    EXPECT_EQ(CTorvaneApi::RegisterNotification(QString(), QString(), QStringLiteral("pc2"), key, token, 260, false), 200);
    EXPECT_EQ(accounts->lastRequest().body, "dev=pc2&dt=" + key.toLatin1());

    // A 200 from the server is not enough; the body must start with lower-case `success`, then a
    // colon and a token. Blanks around the colon and the final line feed may be absent, and a
    // second colon ends the token, so `a:b` gives `a`. The length has to exceed the token's:
    // `abcd` fails with 4 and passes with 5.
    const struct {
        QByteArray reply;
        int expected;
        const char* token;
        uint32_t length;
    } cases[] = {
        {"success :\n", -1, "", 260},
        {"success : abcd\n", -1, "", 4},
        {"success : abcd\n", 200, "abcd", 5},
        {"error : hidden-tok-77\n", -1, "", 260},
        {"success : a:b\n", 200, "a", 260},
        {"success:token9", 200, "token9", 260},
        {"SUCCESS : t\n", -1, "", 260},
        {"", -1, "", 260},
    };
    for (const auto& c : cases) {
        accounts->reply("POST", "/register", FakeResponse::text(200, c.reply), FakeServer::Match::Exact, 1);
        // A fresh string for each case, so that the empty token expected after a failure can't be
        // hidden by an earlier success.
        QString received;
        EXPECT_EQ(CTorvaneApi::RegisterNotification(QString(), QString(), QStringLiteral("pc2"), key, received, c.length,
                                                    false),
                  c.expected)
            << c.reply.constData();
        EXPECT_EQ(received, QString::fromLatin1(c.token)) << c.reply.constData();
    }
    accounts->reply("POST", "/register", FakeResponse::text(500, "down"), FakeServer::Match::Exact, 1);
    // An HTTP error is returned as its own status, which keeps it apart from the -1 of a reply
    // that can't be used.
    EXPECT_EQ(CTorvaneApi::RegisterNotification(QString(), QString(), QStringLiteral("pc2"), key, token, 260, false), 500);
    extraSecrets << QStringLiteral("hidden-tok-77") << QStringLiteral("abcd") << QStringLiteral("token9");
}

// The registration ends at the stop of the thread that makes it; the call sent
// past that stop with its own limit (the unregistration) still goes out.
TEST_F(AccountServer, PushRegistrationEndsAtItsThreadsStopUnlessSentPastIt)
{
    const QString key = QStringLiteral("0cc175b9c0f1b6a831c399e269772661");
    // Runs the call on a thread of its own; `stopFirst`: once that thread's stop was asked.
    const auto onAThread = [&](bool stopFirst, int pastStopLimitMs, const std::function<void()>& whileItRuns) {
        // Shared with a thread a failing case leaves running.
        auto result = std::make_shared<std::promise<int>>();
        platform::StoppableThread thread(QStringLiteral("push"));
        // Captures by value, so a thread that outlives this helper works on its own copies and a
        // shared promise, not on locals that are gone.
        EXPECT_TRUE(thread.start([=](const platform::StopToken& stop) {
            // Waits in a loop because a wait can end without a stop, at the latest after its hour.
            // The call must not begin until the stop is really set, or the case would test
            // something else.
            while (stopFirst && !stop.isStopping())
                stop.waitForWake(std::chrono::hours(1));
            QString token;
            result->set_value(CTorvaneApi::RegisterNotification(apitest::kMail, apitest::kPassword,
                                                                QStringLiteral("pc2"), key, token, 260, false,
                                                                pastStopLimitMs));
        }));
        if (stopFirst)
            thread.requestStop();
        else
            whileItRuns();
        EXPECT_TRUE(thread.stop(std::chrono::minutes(1))) << "the call outlived its thread's stop";
        // The thread sets the value as its last step, so once it has ended the result is there and
        // `get()` does not wait.
        return result->get_future().get();
    };

    // Asked to stop before it began: nothing is registered.
    EXPECT_NE(onAThread(true, 0, {}), 200);
    EXPECT_TRUE(accountState->registrations().empty());
    // Sent past the stop on purpose: it reaches the server.
    EXPECT_EQ(onAThread(true, 60000, {}), 200);
    EXPECT_EQ(accountState->registrations().size(), 1u);

    // A stop while the server keeps the request waiting ends the call.
    accounts->reply("POST", "/register", FakeResponse::stalled());
    const int before = accounts->requestCount();
    // The stop is asked only after the server has counted the new request. Otherwise it could come
    // before the call was sent, which would repeat the first case instead of interrupting a
    // waiting one.
    EXPECT_NE(onAThread(false, 0, [&] { ASSERT_TRUE(accounts->waitForRequests(before + 1)); }), 200);
    // Still the single registration of the call sent past the stop; the interrupted one added
    // none.
    EXPECT_EQ(accountState->registrations().size(), 1u);
}

TEST_F(AccountServer, NotifyGoesOverTls)
{
    EXPECT_EQ(CTorvaneApi::NotifyTorvane(apitest::kMail, apitest::kPassword, QStringLiteral("Office pc")), 200);
    const auto request = accounts->lastRequest();
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.path, "/cgi-bin/torvane/apnsapi.cgi");
    // The service records each accepted notification as the mail address and the node name joined
    // by a comma.
    EXPECT_EQ(accountState->notifications(), QStringList{apitest::kMail + QStringLiteral(",Office pc")});
    EXPECT_EQ(CTorvaneApi::NotifyTorvane(apitest::kMail, QStringLiteral("wrong-Pw-2"), QStringLiteral("n")), 401);
    extraSecrets << QStringLiteral("wrong-Pw-2");

    // Without a port in the setting, the notification port is 8081.
    setenv("VELMORA_NOTIFY_HOST", "127.0.0.1", 1);
    FakeServer refused(FakeServer::Tls::None, 0);
    // Relies on no server answering at local port 8081. Without an HTTP status the result is -1,
    // and the reason is found only in the log.
    EXPECT_EQ(CTorvaneApi::NotifyTorvane(apitest::kMail, apitest::kPassword, QStringLiteral("n")), -1);
    EXPECT_TRUE(apitest::readLog().contains("CTorvaneApi::NotifyTorvane() failed with error:"));
}
