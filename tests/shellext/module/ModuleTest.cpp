// The component layer, the module's lifetime rules and the application object.
#include "ExtTestSupport.h"

#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/MainProgramRequest.h"
#include "platform/LocalChannel.h"
#include "platform/Processes.h"
#include "shellext/TorvaneShellExtWnd.h"
#include "shellext/TvnExtRequest.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>

using namespace exttest;

namespace {

using ModuleTest = ExtFixture;

// The answer to CanUnloadNow() is checked after each step: it must be S_OK exactly when no class
// object, no created object and no server lock is left.
TEST_F(ModuleTest, ClassObjectsCreateTheClassesAndHoldTheModule)
{
    EXPECT_EQ(api::CanUnloadNow(), S_OK);
    // Starts as a non-null value so that the null check below proves the failing call cleared it.
    void* object = reinterpret_cast<void*>(1);
    const Guid unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(api::GetClassObject(&unknown, &IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // A known class with an interface its class object lacks gives a different error from an
    // unknown class, and a null class id is reported before anything is looked up for it.
    EXPECT_EQ(api::GetClassObject(&CLSID_TvnShellCopyHookExt, &IID_IContextMenu, &object), E_NOINTERFACE);
    EXPECT_EQ(api::GetClassObject(nullptr, &IID_IClassFactory, &object), E_POINTER);

    for (const Guid& classId : {CLSID_TvnShellContextMenuExt, CLSID_TvnShellCopyHookExt, CLSID_TvnShellDropHandlerExt,
                                CLSID_TvnShellIconOverlayExt}) {
        SCOPED_TRACE(classId.toString().toStdString());
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(api::GetClassObject(&classId, &IID_IClassFactory, factory.out()), S_OK);
        EXPECT_EQ(api::CanUnloadNow(), S_FALSE) << "a held class object keeps the module";
        // No aggregation; an unknown interface leaves nothing behind.
        ComPtr<IUnknown> unknownObject;
        // Any non-null outer object would do here; the factory is only a handy valid pointer.
        EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), IID_IUnknown, unknownObject.out()),
                  CLASS_E_NOAGGREGATION);
        EXPECT_FALSE(unknownObject);
        // The created object is not itself a factory, so this query fails after the class was
        // accepted. The object made on the way must be gone again, or the last check of the loop
        // would see it.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, unknownObject.out()), E_NOINTERFACE);
        EXPECT_FALSE(unknownObject);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, unknownObject.out()), S_OK);
        // With the class object released first, only the created object can be what keeps the
        // module on the next line.
        factory.reset();
        EXPECT_EQ(api::CanUnloadNow(), S_FALSE) << "a live object keeps the module";
        unknownObject.reset();
        EXPECT_EQ(api::CanUnloadNow(), S_OK);
    }
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(api::GetClassObject(&CLSID_TvnShellIconOverlayExt, &IID_IUnknown, factory.out()), S_OK);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    // The lock must outlive the factory it was taken through. It is released below through another
    // factory, which works only if the lock count belongs to the module and not to one class
    // object.
    factory.reset();
    EXPECT_EQ(api::CanUnloadNow(), S_FALSE);
    ASSERT_EQ(api::GetClassObject(&CLSID_TvnShellIconOverlayExt, &IID_IClassFactory, factory.out()), S_OK);
    EXPECT_EQ(factory->LockServer(false), S_OK);
    factory.reset();
    EXPECT_EQ(api::CanUnloadNow(), S_OK);

    // The overlay shows nothing.
    ComPtr<IShellIconOverlayIdentifier> overlay;
    ASSERT_TRUE(create(CLSID_TvnShellIconOverlayExt, IID_IShellIconOverlayIdentifier, overlay));
    int priority = 0;
    QString file;
    // S_FALSE is a success code in COM, so the file manager gets a plain "no" and not an error.
    EXPECT_EQ(overlay->IsMemberOf(QStringLiteral("/tmp"), 0), S_FALSE);
    EXPECT_EQ(overlay->GetOverlayInfo(file, &priority, nullptr), S_FALSE);
    EXPECT_EQ(overlay->GetPriority(&priority), S_FALSE);
}

TEST_F(ModuleTest, OnlyTheFileManagersHostGetsTheWork)
{
    // Registration binds nothing; anyone else is refused.
    EXPECT_EQ(api::InitInstance(HostRegistration), 1);
    EXPECT_EQ(api::InitInstance("gedit"), 0);
    EXPECT_EQ(api::InitInstance(nullptr), 0);
    EXPECT_EQ(api::InitInstance("velmoraexthost"), 1) << "the name in any case";
    // Neither the refused names nor the repeated binding may undo the one made for the suite.
    EXPECT_TRUE(app->IsBound());
}

TEST_F(ModuleTest, CountersFollowTheirWindowAndKeepTheModule)
{
    CTorvaneShellExtWnd* window = app->GetTvnExtWnd();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(app->GetTvnExtWnd(), window) << "one window per process";
    // An object that is not the extension's window, or null, must not be counted: nothing would
    // ever count it down, and the module could not be unloaded again.
    QObject stranger;
    app->RegisterActiveTransferWindow(&stranger);
    app->RegisterActiveTransferWindow(nullptr);
    EXPECT_EQ(app->ExtWndCount(), 0);
    EXPECT_EQ(api::CanUnloadNow(), S_OK);
    app->RegisterActiveTransferWindow(window);
    EXPECT_EQ(app->ExtWndCount(), 1);
    EXPECT_EQ(api::CanUnloadNow(), S_FALSE);
    // A counted window refuses closing in the same way as it refuses unloading, so the two answers
    // are checked side by side.
    EXPECT_FALSE(app->CanCloseExplorerWindow(false));
    app->UnregisterActiveTransferWindow(window);
    EXPECT_EQ(api::CanUnloadNow(), S_OK);
    EXPECT_TRUE(app->CanCloseExplorerWindow(false));
    EXPECT_TRUE(app->CanCloseExplorerWindow(true)) << "no file open: nothing to ask";
    // A watched file (held open here, as by a local program) keeps the module too.
    CTvnFileMonitorManager* monitors = app->GetTvnFileMonitorManager();
    // Stays open until the test returns, so the process id given to the monitor is that of a
    // process which really has the file open.
    QFile copy(QDir::home().filePath(QStringLiteral("copy.txt")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    // The monitor is given the raw pointer, so this shared pointer has to keep the node alive
    // through the checks.
    auto node = addNode(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, 0, QStringLiteral("Share"), QStringLiteral("s"), QString());
    monitors->RegisterFileMonitor(
        std::make_shared<CTvnFileMonitor>(copy.fileName(), QStringLiteral("/a.txt"), node.get(), QCoreApplication::applicationPid()));
    EXPECT_EQ(api::CanUnloadNow(), S_FALSE);
    EXPECT_FALSE(app->CanCloseExplorerWindow(false));
}

TEST_F(ModuleTest, AWindowThatGoesHasTheMonitorReplacedAtItsNextUse)
{
    CTvnFileMonitorManager* before = app->GetTvnFileMonitorManager();
    ASSERT_NE(app->GetTvnExtWnd(), nullptr);
    // Called directly to play the destruction of the window; the manager is then replaced lazily,
    // by the next GetTvnFileMonitorManager().
    app->GetTvnExtWnd()->OnDestroy();
    CTvnFileMonitorManager* after = app->GetTvnFileMonitorManager();
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->IsEngineRunning());
    EXPECT_EQ(app->GetTvnFileMonitorManager(), after) << "replaced once";
    // Comparing the old pointer with the new one would prove nothing, since a new manager may be
    // allocated at the address the old one had.
    Q_UNUSED(before);
}

TEST_F(ModuleTest, AFileChangedAndClosedIsOnlyOfferedWithASearchWindow)
{
    auto node = addNode(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, 0, QStringLiteral("Share"), QStringLiteral("s"), QString());
    const QString copy = QDir::home().filePath(QStringLiteral("changed.txt"));
    auto monitor = std::make_shared<CTvnFileMonitor>(copy, QStringLiteral("/a/changed.txt"), node.get(), 0);
    // No search window exists yet, so the changed copy is released without a question and without
    // an upload.
    app->OnFileStatusClosedModified(monitor);
    EXPECT_TRUE(takeBoxes().isEmpty());
    EXPECT_EQ(monitor->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);

    // With the search window: asked once; No uploads nothing.
    app->OpenSearchWindow(CTvnExtRequest{});
    ASSERT_NE(search, nullptr);
    answers = {IDNO};
    // A fresh monitor is needed: the first is already in the released state, so the final check
    // would pass on it without any work being done.
    auto second = std::make_shared<CTvnFileMonitor>(copy, QStringLiteral("/a/changed.txt"), node.get(), 0);
    app->OnFileStatusClosedModified(second);
    const QStringList asked = takeBoxes();
    // Stops the test here when no box was shown, because first() must not be called on an empty
    // list.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().contains(QStringLiteral("/a/changed.txt")));
    EXPECT_EQ(second->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);
}

TEST_F(ModuleTest, TheMainProgramGetsTheFolderOverTheLocalChannelNeverInItsArguments)
{
    struct Case {
        int type;
        int device;
        QString name;
        QString login;
        QString address; // empty: nothing is asked
        int kind;
    };
    // Spaces, quotes and a part that looks like an option would be split or misread on a command
    // line, so the path must arrive through the channel unchanged.
    const QString path = QStringLiteral("/a \"b\" /eai x/");
    // The type, and for type 1 also the device, decide what goes before the colon. Type 1 with
    // device 9 takes the login behind "DISK_", device 6 takes the name, type 2 takes the name and
    // type 3 the login. Type 4 yields no request at all. The request's kind equals the node's
    // type.
    const std::vector<Case> cases = {
        {1, 9, {}, QStringLiteral("ann@example.com"), "DISK_ann@example.com:" + path, 1},
        {1, 6, QStringLiteral("pc"), {}, "pc:" + path, 1},
        {2, 0, QStringLiteral("share"), {}, "share:" + path, 2},
        {3, 9, {}, QStringLiteral("C0DE"), "C0DE:" + path, 3},
        {4, 0, QStringLiteral("odd"), {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const CTvnNode node(c.type, c.device, QString(), c.name, c.login, QString(), QStringLiteral("/"), QString(),
                            QStringLiteral("t"), 0, 0, 48, 48, 0, 0, 0, 0);
        const auto request = CTorvaneShellExtApp::OpenFolderRequest(node, path);
        ASSERT_EQ(request.has_value(), !c.address.isEmpty());
        if (request) {
            EXPECT_EQ(request->command, MainProgramRequest::OpenShortcut);
            EXPECT_EQ(request->address, c.address);
            EXPECT_EQ(request->nodeKind, c.kind);
        }
    }
    // No main program runs: it is started beside the core library without any
    // argument, and the request follows once it listens.
    addNode(3, 9, QStringLiteral("Ticket"), QString(), QStringLiteral("C0DE"));
    std::vector<QStringList> started;
    // Replaces process creation while it is in scope: the call is noted and reported as
    // successful, and no program runs.
    platform::ScopedSpawner spawner([&](const QString& program, const QStringList& arguments, qint64*) {
        started.push_back(QStringList{program} + arguments);
        return true;
    });
    app->OpenNewFolder(QStringLiteral("Ticket"), path);
    // No node has this title, so the call must start nothing; the count of one below belongs to
    // the first call alone.
    app->OpenNewFolder(QStringLiteral("Nobody"), path);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].first().endsWith(QStringLiteral("/Velmora")));
    EXPECT_EQ(started[0].mid(1), QStringList{});
    EXPECT_EQ(app->DllCanUnloadNow(), S_FALSE) << "the host stays until the request is handed over";

    std::vector<platform::ChannelMessage> received;
    platform::LocalChannel program;
    // Connected before listening starts, so that no message can arrive unheard.
    QObject::connect(&program, &platform::LocalChannel::messageReceived,
                     [&](const platform::ChannelMessage& message) { received.push_back(message); });
    // The test now plays the main program. The request was made before anyone listened, so it has
    // to have been kept and sent again.
    ASSERT_TRUE(program.listen(QLatin1String(MainProgramRequest::Receiver)));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !received.empty(); }));
    const auto request = MainProgramRequest::Decode(received[0]);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->address, "C0DE:" + path);
    EXPECT_EQ(request->nodeKind, 3);
    // The module becomes free only some time after the message arrived, hence the pumping instead
    // of a single check.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return app->DllCanUnloadNow() == S_OK; }));

    // A running program gets it at once: nothing is started.
    app->OpenNewFolder(QStringLiteral("Ticket"), QStringLiteral("/x/"));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(MainProgramRequest::Decode(received[1])->address, QStringLiteral("C0DE:/x/"));
}

TEST_F(ModuleTest, TheTargetFolderStaysInsideTheNodesArea)
{
    struct Case {
        int type;
        int device;
        QString root;
        QString target;
        QString expected;
    };
    // A path outside the area falls back to its root, and so does one with "..", "." or an empty
    // segment: "/MyStorage/./x/" becomes "/MyStorage/", not "/MyStorage/x/". Letter case is
    // ignored when the root is compared but kept in the result, and a missing final slash is
    // added, as "/mystorage/b" shows. Device 9 has "/" as its area and type 2 its own root, so
    // "/other/" ends in "/base/".
    const std::vector<Case> cases = {
        {1, 6, "/", "/", "/MyStorage/"},
        {1, 6, "/", "/MyStorage/b/", "/MyStorage/b/"},
        {1, 6, "/", "/mystorage/b", "/mystorage/b/"},
        {1, 6, "/", "/MyStorage/../Other/", "/MyStorage/"},
        {1, 6, "/", "/MyStorage/./x/", "/MyStorage/"},
        {1, 6, "/", "/MyStorage//x/", "/MyStorage/"},
        {1, 6, "/", "/Other/", "/MyStorage/"},
        {1, 10, "/", "/Other/", "/iCloud/"},
        {1, 11, "/", "/iCloud/x/", "/iCloud/x/"},
        {1, 9, "/", "/Photos/", "/Photos/"},
        {1, 9, "/", "relative/", "/"},
        {2, 0, "/base/", "/other/", "/base/"},
        {3, 9, "/", "/in/..", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.target + " on " + QString::number(c.device)).toStdString());
        const CTvnNode node(c.type, c.device, QString(), QStringLiteral("n"), QStringLiteral("l"), QString(), c.root,
                            QString(), QStringLiteral("t"), 0, 0, 48, 48, 0, 0, 0, 0);
        EXPECT_EQ(CTorvaneShellExtApp::ConfineTargetFolder(node, c.target), c.expected);
    }
}

TEST_F(ModuleTest, RequestsTravelBetweenHostsOnlyWellFormed)
{
    CTvnExtRequest request;
    request.kind = CTvnExtRequest::KIND_MOVE;
    // A non-ASCII letter and quotes show that the title survives the encoding unchanged.
    request.nodeTitle = QStringLiteral("Tïtle \"x\"");
    request.remoteFolder = QStringLiteral("/a/");
    request.localPaths = {QStringLiteral("/home/u/a b"), QStringLiteral("/home/u/c")};
    const QByteArray bytes = request.encode();
    const auto back = CTvnExtRequest::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, request.kind);
    EXPECT_EQ(back->nodeTitle, request.nodeTitle);
    EXPECT_EQ(back->remoteFolder, request.remoteFolder);
    EXPECT_EQ(back->localPaths, request.localPaths);
    // Decoding must use up exactly the bytes it is given: one too few or one too many refuses the
    // whole request, never part of it.
    EXPECT_FALSE(CTvnExtRequest::decode(bytes.left(bytes.size() - 1)));
    EXPECT_FALSE(CTvnExtRequest::decode(bytes + "x"));
    EXPECT_FALSE(CTvnExtRequest::decode(QByteArray(40, '\x7f')));
    CTvnExtRequest badKind = request;
    // An unlisted kind must not come out of decode(), whatever encode() makes of it.
    badKind.kind = 7;
    EXPECT_FALSE(CTvnExtRequest::decode(badKind.encode()));
    CTvnExtRequest huge = request;
    // 2000 paths of 40 characters make 80,000 characters. The result is empty, not shortened, so a
    // receiver never acts on part of a selection.
    huge.localPaths = QStringList(2000, QString(40, QLatin1Char('p')));
    EXPECT_TRUE(huge.encode().isEmpty()) << "too large for a channel message";

    // The first window receives; a second host's window hands its requests over.
    CTorvaneShellExtWnd* receiver = app->GetTvnExtWnd();
    ASSERT_TRUE(receiver->IsReceiver());
    // A second window in this process takes the place of another host's: the receiver role is held
    // already, so it only forwards.
    CTorvaneShellExtWnd later(*app);
    EXPECT_FALSE(later.IsReceiver());
    later.PostRequest(WM_TVN_EXT_SEARCH, CTvnExtRequest{});
    // The request crosses the channel, so the event loop has to run until the receiver's side has
    // opened the search window.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return search != nullptr; }));
    EXPECT_EQ(search->frame->calls, QStringList{QStringLiteral("node:")});
    // Once the receiver stops, a later window handles its requests itself.
    receiver->StopReceiving();
    EXPECT_FALSE(receiver->IsReceiver());
    later.PostRequest(WM_TVN_EXT_SEARCH, CTvnExtRequest{});
    // No channel is involved any more, so delivering the posted events once is enough.
    QCoreApplication::sendPostedEvents();
    // Both calls are on one fake frame, so the second request reused the open search window; a new
    // window would have replaced the pointer and shown a single call.
    EXPECT_EQ(search->frame->calls.size(), 2);
}

} // namespace
