// The copy hook over the main program's copy-hook record, and the drop handler of
// node shortcuts.
#include "ExtTestSupport.h"

#include "core/foundation/shared/CopyHookRecord.h"
#include "core/foundation/shared/DesktopEntry.h"
#include "platform/Clock.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"
#include "shellext/TvnShellCopyHookExt.h"
#include "shellext/TvnShellDropHandlerExt.h"
#include "support/RecordingWindow.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <sys/wait.h>

using namespace exttest;
using TransferData::CopyHookRecord;

namespace {

using Frame = testsupport::RecordingWindow;

// Tests the copy hook and the drop handler against the shared memory record that the main program
// writes for a drag. record() writes that record, call() runs a fresh hook on one file operation,
// and current() decodes what the hook left behind. IDYES lets the file manager carry on by itself;
// IDNO stops it, after the hook has sent a message to a main window and, for a copy or move,
// filled in destination and flag. DropHandlerTest builds on the same fixture: it writes node
// shortcuts, loads them and drags data over them, with the record telling whether the dragged
// folder is a placeholder.
class CopyHookTest : public ExtFixture {
protected:
    void SetUp() override
    {
        ExtFixture::SetUp();
        // Numbered, so each test has a folder of its own: "&&&hook1", then "&&&hook2". The "&&&"
        // is what makes the name a candidate for the hook.
        placeholder = QDir::temp().filePath(QStringLiteral("&&&hook%1").arg(++serial));
        QDir().mkpath(placeholder);
    }
    void TearDown() override
    {
        QDir(placeholder).removeRecursively();
        // The mapping is released before its name is removed. A segment left behind would look
        // like a running main program to the next test, and the first one counts on there being
        // none.
        memory.reset();
        platform::SharedMemory::remove(QString::fromLatin1(TransferData::CopyHookMemoryName));
        ExtFixture::TearDown();
    }

    // The main program's record, as it writes it for a drag.
    void record(qint32 state = 0, quint64 window = 0)
    {
        // The assignment destroys the former segment object before create() runs, so a test may
        // call this twice to replace the record.
        memory = std::make_unique<platform::SharedMemory>(QString::fromLatin1(TransferData::CopyHookMemoryName));
        ASSERT_TRUE(memory->create(TransferData::CopyHookRecordSize));
        CopyHookRecord r;
        r.state = state;
        r.placeholder = placeholder;
        // With 0 no particular window is recorded, and the hook turns to a registered main frame.
        r.window = window;
        r.mode = TransferData::CopyHookModeDrag;
        // An arbitrary marker, compared later to show that the hook leaves this field alone.
        r.dataObject = 42;
        ASSERT_TRUE(memory->write(0, *TransferData::EncodeCopyHookRecord(r)));
    }
    // Needs record() first, as it dereferences both the memory and the decoded result.
    CopyHookRecord current() const { return *TransferData::DecodeCopyHookRecord(memory->read(0, 1072)); }

    // Creates and releases a hook for each call, so nothing carries over between calls except the
    // shared record. A failed creation gives 0, which is neither IDYES nor IDNO and so fails the
    // caller's comparison as well.
    unsigned call(unsigned operation, const QString& folder, const QString& destination)
    {
        ComPtr<ICopyHookW> hook;
        EXPECT_TRUE(create(CLSID_TvnShellCopyHookExt, IID_ICopyHookW, hook));
        return hook ? hook->CopyCallback(nullptr, operation, 0, folder, 0x10, destination, 0x10) : 0;
    }

    // Static, since each test gets a new fixture object and a plain member would start from 0
    // again.
    static inline int serial = 0;
    QString placeholder;
    std::unique_ptr<platform::SharedMemory> memory;
};

TEST_F(CopyHookTest, OnlyTheRecordedPlaceholderIsTakenFromTheFileManager)
{
    Frame frame;
    // Registered under the class name by which the hook finds the main window when the record
    // holds none.
    ASSERT_TRUE(platform::WindowRegistry::registerWindow(&frame, QStringLiteral("VelmoraMainFrameClass")));
    // The main program is not running: copied as it is.
    EXPECT_EQ(call(FO_COPY, placeholder, QStringLiteral("/home/u/dest")), IDYES);
    record();
    // The raw bytes, so the comparison after the three refused calls catches a change in any
    // field.
    const QByteArray before = memory->read(0, 1072);
    // Not a placeholder name, or another "&&&" folder: untouched.
    EXPECT_EQ(call(FO_COPY, QStringLiteral("/home/u/folder"), QStringLiteral("/home/u/dest")), IDYES);
    // The whole path has to match; a folder that merely begins with the placeholder's name is
    // someone else's.
    EXPECT_EQ(call(FO_COPY, placeholder + QStringLiteral("x"), QStringLiteral("/home/u/dest")), IDYES);
    // Renames are never examined.
    EXPECT_EQ(call(FO_RENAME, placeholder, QStringLiteral("/home/u/dest")), IDYES);
    EXPECT_EQ(memory->read(0, 1072), before);

    // A copy, with or without a trailing '/': destination and flag written, the frame told.
    EXPECT_EQ(call(FO_COPY, placeholder + QLatin1Char('/'), QStringLiteral("/home/u/dest/&&&hook")), IDNO);
    EXPECT_EQ(current().destination, QStringLiteral("/home/u/dest/&&&hook"));
    EXPECT_EQ(current().moveFlag, 0u);
    EXPECT_EQ(call(FO_MOVE, placeholder, QStringLiteral("/home/u/other")), IDNO);
    // The second call overwrites the first destination, and the flag goes from 0 for a copy to 1
    // for a move.
    EXPECT_EQ(current().destination, QStringLiteral("/home/u/other"));
    EXPECT_EQ(current().moveFlag, 1u);
    // A delete writes nothing.
    EXPECT_EQ(call(FO_DELETE, placeholder, QString()), IDNO);
    // Still the values of the move before it: a delete has no destination and only sends its
    // message.
    EXPECT_EQ(current().destination, QStringLiteral("/home/u/other"));
    EXPECT_EQ(current().moveFlag, 1u);
    // Messages arrive through the event loop, so they are waited for. Exactly three, in call
    // order, also shows that the calls answered with IDYES sent none.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return frame.received.size() == 3; }));
    EXPECT_EQ(frame.received, (std::vector<uint>{TransferData::WM_TVN_COPYHOOK_TRANSFER,
                                                 TransferData::WM_TVN_COPYHOOK_TRANSFER,
                                                 TransferData::WM_TVN_COPYHOOK_DELETE}));
    // Everything else of the record is the main program's.
    EXPECT_EQ(current().dataObject, 42u);
    EXPECT_EQ(current().placeholder, placeholder);
}

TEST_F(CopyHookTest, ANegativeStateOrADestinationThatDoesNotFitLetsTheFileManagerCopy)
{
    // A negative state alone makes the hook step aside, though the placeholder matches.
    record(-1);
    EXPECT_EQ(call(FO_COPY, placeholder, QStringLiteral("/home/u/dest")), IDYES);
    // Back to a valid state, so the next refusal can only come from the length.
    record(0);
    const QByteArray before = memory->read(0, 1072);
    // 8 + 260 = 268 characters, more than the record's destination can hold.
    const QString tooLong = QStringLiteral("/home/u/") + QString(260, QLatin1Char('d'));
    EXPECT_EQ(call(FO_COPY, placeholder, tooLong), IDYES);
    EXPECT_EQ(memory->read(0, 1072), before) << "a cut destination would name another folder";
}

TEST_F(CopyHookTest, TheRecordedFrameGetsTheMessageAndAnotherOneWhenItIsGone)
{
    Frame first;
    auto recorded = std::make_unique<Frame>();
    ASSERT_TRUE(platform::WindowRegistry::registerWindow(&first, QStringLiteral("VelmoraMainFrameClass")));
    // Registered second, so a message arriving here shows that the recorded channel id decides and
    // not the order of registration.
    ASSERT_TRUE(platform::WindowRegistry::registerWindow(recorded.get(), QStringLiteral("VelmoraMainFrameClass")));
    record(0, platform::WindowRegistry::channelId(recorded.get()));
    EXPECT_EQ(call(FO_COPY, placeholder, QStringLiteral("/home/u/dest")), IDNO);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return recorded->received.size() == 1; }));
    EXPECT_TRUE(first.received.empty());
    // The record keeps the id of the destroyed window, which forces the hook to look for another
    // frame.
    recorded.reset();
    EXPECT_EQ(call(FO_COPY, placeholder, QStringLiteral("/home/u/dest")), IDNO);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return first.received.size() == 1; }));
}

TEST_F(CopyHookTest, ARecordLockedTooLongLetsTheFileManagerCopy)
{
    record();
    // Another process (the main program) holds the record's lock.
    const pid_t holder = testsupport::forkHolder([] {
        // Static, so the mutex outlives the lambda and the child holds the lock until it is
        // killed.
        static platform::NamedMutex mutex(QString::fromLatin1(TransferData::CopyHookMutexName));
        // No waiting: the lock must be free at this point, and the result reports whether the
        // child got it.
        return mutex.lock(std::chrono::milliseconds(0));
    });
    ASSERT_GT(holder, 0);
    platform::ScaledClock fast(20); // the 1000 ms wait takes 50 ms
    // In force until the end of the test; the hook's wait for the lock runs on this clock.
    platform::ScopedClock clock(fast);
    EXPECT_EQ(call(FO_COPY, placeholder, QStringLiteral("/home/u/dest")), IDYES);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The hook gave up without the lock, so the record still has the empty destination it was
    // created with.
    EXPECT_EQ(current().destination, QString());
}

TEST_F(CopyHookTest, AFailingConstructionDeletesTheHalfMadeObject)
{
    // No runtime folder: the record's lock cannot exist.
    const QString blocker = QDir::temp().filePath(QStringLiteral("velmora-runtime-file"));
    // A plain file where a folder is needed: nothing can be created below it, so both paths set
    // next are unusable.
    QFile(blocker).open(QIODevice::WriteOnly);
    testsupport::ScopedEnvVar runtime("XDG_RUNTIME_DIR", (blocker + QStringLiteral("/run")).toUtf8());
    testsupport::ScopedEnvVar cache("XDG_CACHE_HOME", (blocker + QStringLiteral("/cache")).toUtf8());
    // Goes through the factory itself to see the exact error code of the failed construction.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(api::GetClassObject(&CLSID_TvnShellCopyHookExt, &IID_IClassFactory, factory.out()), S_OK);
    ComPtr<ICopyHookW> hook;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICopyHookW, hook.out()), E_HANDLE);
    EXPECT_FALSE(hook);
    // The factory is released first, so that the answer below depends only on what the failed
    // object left behind.
    factory.reset();
    EXPECT_EQ(api::CanUnloadNow(), S_OK) << "nothing of the object is left";
    QFile::remove(blocker);
}

// ---- the drop handler ----

class DropHandlerTest : public CopyHookTest {
protected:
    // A node shortcut as the main program writes it (%F after the address).
    QString shortcut(const QString& name, const QStringList& arguments,
                     const QString& program = QStringLiteral("/usr/bin/Velmora"))
    {
        const QString path = QDir::home().filePath(name + QStringLiteral(".desktop"));
        EXPECT_EQ(Utils::CreateShortcut(path, program, QString(), arguments, QString(), QString(), -1,
                                        {QStringLiteral("%F")}),
                  Utils::S_OK);
        return path;
    }
    // Keeps the result of Load instead of checking it, because many cases are meant to fail. The
    // drop target is fetched even then, as the file manager may still drag over a shortcut that
    // did not load.
    struct Loaded {
        ComPtr<IPersistFile> file;
        ComPtr<IDropTarget> target;
        HRESULT result = E_FAIL;
    };
    std::unique_ptr<Loaded> load(const QString& path)
    {
        auto loaded = std::make_unique<Loaded>();
        EXPECT_TRUE(create(CLSID_TvnShellDropHandlerExt, IID_IPersistFile, loaded->file));
        loaded->result = loaded->file->Load(path, STGM_READ);
        EXPECT_EQ(loaded->file->QueryInterface(IID_IDropTarget, loaded->target.out()), S_OK);
        return loaded;
    }
    // The arguments of a node shortcut: the kind switch, "/shortcut", and an address made of key,
    // colon and remote path, as in "share:/".
    static QStringList line(const QString& kind, const QString& address)
    {
        return {kind, QStringLiteral("/shortcut"), address};
    }
};

TEST_F(DropHandlerTest, NodeShortcutsNameTheirNodeByKeyAndOthersAreNot)
{
    ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("Disk"), QString(),
                        QStringLiteral("a@b")));
    // The title differs from the node name, so finding "Pc" shows that the lookup uses the name.
    // Quote, dollar and percent signs also have to survive quoting in the desktop file.
    ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, QStringLiteral("Pc"),
                        QStringLiteral("My \"pc\" $x %y"), QString()));
    ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, 0, QStringLiteral("Share"), QStringLiteral("share"),
                        QString()));
    ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("Ticket"),
                        QString(), QStringLiteral("C0DE")));
    struct Case {
        const char* name;
        QString path;
        QString title; // empty: not a node shortcut
        QString remote;
    };
    // The address splits into key and path: "DISK_a@b:/x/" gives the key "DISK_a@b" and the path
    // "/x/". Both parts and the colon are required, the key must belong to an existing node, and
    // the program must be the main program.
    const std::vector<Case> cases = {
        {"disk by login", shortcut("d", line("/tvnnode", "DISK_a@b:/x/")), "Disk", "/x/"},
        {"device by node name, awkward characters round trip",
         shortcut("p", line("/tvnnode", "My \"pc\" $x %y:/a b/%c/")), "Pc", "/a b/%c/"},
        {"shared folder", shortcut("s", line("/shfolder", "share:/")), "Share", "/"},
        {"access ticket", shortcut("t", line("/acsticket", "C0DE:/in/")), "Ticket", "/in/"},
        {"switches with '-'", shortcut("m", {"-tvnnode", "-shortcut", "DISK_a@b:/y/"}), "Disk", "/y/"},
        {"program with '_' for blanks", shortcut("u", line("/tvnnode", "DISK_a@b:/"), "/opt/velmora/VELMORA"), "Disk", "/"},
        {"no colon", shortcut("n1", line("/tvnnode", "DISK_a@b")), {}, {}},
        {"empty path", shortcut("n2", line("/tvnnode", "DISK_a@b:")), {}, {}},
        {"no kind switch", shortcut("n3", {"/shortcut", "share:/"}), {}, {}},
        {"removed node", shortcut("n4", line("/shfolder", "gone:/")), {}, {}},
        {"another program", shortcut("n5", line("/tvnnode", "DISK_a@b:/"), "/usr/bin/gedit"), {}, {}},
        {"no such file", QDir::home().filePath("missing.desktop"), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load(c.path);
        ComPtr<IDropTarget>& target = loaded->target;
        if (c.title.isEmpty()) {
            EXPECT_NE(loaded->result, S_OK);
            // Starts as a copy, so reading NONE afterwards proves that DragEnter wrote the effect
            // itself.
            unsigned effect = DROPEFFECT_COPY;
            FileListDataObject data({QStringLiteral("/tmp/x")});
            EXPECT_EQ(target->DragEnter(&data, MK_LBUTTON, Point{}, &effect), E_NOTIMPL);
            EXPECT_EQ(effect, DROPEFFECT_NONE);
            continue;
        }
        EXPECT_EQ(loaded->result, S_OK);
        // Borrowed from loaded->file without a reference of its own, so it is valid only as long
        // as loaded is.
        auto* handler = static_cast<CTvnShellDropHandlerExt*>(loaded->file.get());
        EXPECT_EQ(handler->NodeTitle(), c.title);
        EXPECT_EQ(handler->RemotePath(), c.remote);
    }
    // A hand-written file with an open quote is no node shortcut.
    const QString open = QDir::home().filePath(QStringLiteral("open.desktop"));
    QFile file(open);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The quote before DISK_ is never closed, so the Exec line cannot be split into arguments.
    file.write("[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/Velmora /tvnnode /shortcut \"DISK_a@b:/\n");
    file.close();
    EXPECT_NE(load(open)->result, S_OK);
    // A renamed disk is still found by its login.
    {
        CTvnNodeList nodes(true);
        ASSERT_TRUE(nodes.RenameNode(QStringLiteral("Disk"), QStringLiteral("Renamed disk")));
    }
    // Loads the first shortcut file again, unchanged. Its key holds the login and not the title,
    // so the new title comes from the node list.
    auto renamed = load(cases[0].path);
    EXPECT_EQ(static_cast<CTvnShellDropHandlerExt*>(renamed->file.get())->NodeTitle(), QStringLiteral("Renamed disk"));
}

TEST_F(DropHandlerTest, TheEffectFollowsKeysAndButtonsAndRefusesThePlaceholder)
{
    struct Case {
        unsigned keys;
        unsigned effect;
    };
    // Left alone or with Ctrl copies, left with Shift moves; both keys together, or another
    // button, give no effect.
    for (const Case& c : {Case{MK_LBUTTON, DROPEFFECT_COPY}, Case{MK_LBUTTON | MK_CONTROL, DROPEFFECT_COPY},
                          Case{MK_LBUTTON | MK_SHIFT, DROPEFFECT_MOVE},
                          Case{MK_LBUTTON | MK_SHIFT | MK_CONTROL, DROPEFFECT_NONE}, Case{MK_RBUTTON, DROPEFFECT_NONE},
                          Case{MK_MBUTTON, DROPEFFECT_NONE}}) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(CTvnShellDropHandlerExt::DropEffect(c.keys, false), c.effect);
        // The second argument marks the placeholder and overrules every key combination in the
        // table.
        EXPECT_EQ(CTvnShellDropHandlerExt::DropEffect(c.keys, true), DROPEFFECT_NONE);
    }
    ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, 0, QStringLiteral("Share"), QStringLiteral("share"),
                        QString()));
    auto loaded = load(shortcut("s", line("/shfolder", "share:/")));
    ASSERT_EQ(loaded->result, S_OK);
    // Remote items dragged out of the main program onto the shortcut: no drop.
    record();
    const QByteArray before = memory->read(0, 1072);
    FileListDataObject placeholderData({placeholder});
    unsigned effect = DROPEFFECT_COPY;
    // Refusing is no error: the call succeeds and only the effect says that nothing may be
    // dropped.
    EXPECT_EQ(loaded->target->DragEnter(&placeholderData, MK_LBUTTON, Point{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    effect = DROPEFFECT_COPY;
    // Drop decides again by itself and does not rely on the effect DragEnter returned.
    EXPECT_EQ(loaded->target->Drop(&placeholderData, MK_LBUTTON, Point{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    EXPECT_EQ(memory->read(0, 1072), before) << "asking writes nothing to the record";
    EXPECT_EQ(app->ExtWndCount(), 0);
    // Other files may be dropped.
    FileListDataObject files({QDir::homePath()});
    EXPECT_EQ(loaded->target->DragEnter(&files, MK_LBUTTON | MK_SHIFT, Point{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_MOVE);
    // Comes without a data object, so it builds on what DragEnter learned. Shift is no longer
    // held, and the move turns into a copy.
    EXPECT_EQ(loaded->target->DragOver(MK_LBUTTON, Point{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_COPY);
    EXPECT_EQ(loaded->target->DragLeave(), S_OK);
    FileListDataObject noList;
    effect = DROPEFFECT_COPY;
    // Without a file list Drop fails outright, unlike the refused placeholder, which returns S_OK.
    EXPECT_EQ(loaded->target->Drop(&noList, MK_LBUTTON, Point{}, &effect), E_INVALIDARG);
}

} // namespace
