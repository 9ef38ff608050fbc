// The host's command forms: parsed, and run against a recording module that stands
// for VelmoraExt, so each form is seen to reach the module's interfaces with the
// right arguments.
#include "shellext/host/ExtHostCommand.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace exthost;
using namespace shellext;

namespace {

// Global because the host creates the recording objects through the class factory, so a test never
// holds one itself. The log and the three answers below are shared by the whole process, and
// HostRun::SetUp puts them back before each of its tests.
QStringList g_calls; // what the recording module was asked, in order
bool g_backupGreyed = false;
unsigned g_copyAnswer = IDNO;
HRESULT g_loadResult = S_OK;

// The module's objects: one class answering every interface, recording each call.
class Recorder final : public IShellExtInit, public IContextMenu3, public ICopyHookW, public IPersistFile, public IDropTarget {
public:
    // Each interface is a separate base with its own address inside the object, so the pointer
    // must be cast to the requested one before it goes into a void*. The three context menu ids
    // share the IContextMenu3 pointer. An unknown id leaves the output untouched and takes no
    // reference.
    HRESULT QueryInterface(const Guid& iid, void** object) override
    {
        if (iid == IID_IShellExtInit)
            *object = static_cast<IShellExtInit*>(this);
        else if (iid == IID_IContextMenu || iid == IID_IContextMenu2 || iid == IID_IContextMenu3)
            *object = static_cast<IContextMenu3*>(this);
        else if (iid == IID_ICopyHookW)
            *object = static_cast<ICopyHookW*>(this);
        else if (iid == IID_IPersistFile)
            *object = static_cast<IPersistFile*>(this);
        else if (iid == IID_IDropTarget)
            *object = static_cast<IDropTarget*>(this);
        else
            return E_NOINTERFACE;
        // The reference belongs to the caller, who gives it back with Release.
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++m_refs; }
    std::uint32_t Release() override
    {
        // The new count is kept in a local because m_refs is gone once the object has deleted
        // itself.
        const std::uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT Initialize(const QString*, IDataObject* data, void*) override
    {
        QStringList paths;
        data->GetFileList(paths);
        // The paths are joined with '|' so that one log entry shows both their number and their
        // order, as in "Initialize /home/u/work/a|/b".
        g_calls << QStringLiteral("Initialize ") + paths.join(QLatin1Char('|'));
        return S_OK;
    }
    // Builds one "Velmora" entry with an upload and a backup submenu. The title "A" stands in
    // both, as first + 1 and as first + 3, so the host finds the right item only by searching the
    // submenu that fits the command. The quotes in the second upload title check that titles are
    // compared literally.
    HRESULT QueryContextMenu(Menu* menu, unsigned index, unsigned first, unsigned, unsigned) override
    {
        g_calls << QStringLiteral("QueryContextMenu");
        auto popup = std::make_shared<Menu>();
        auto upload = std::make_shared<Menu>();
        upload->insert(0, MenuItem{first + 1, QStringLiteral("A"), MFS_ENABLED, nullptr, 1, false});
        upload->insert(1, MenuItem{first + 2, QStringLiteral("B \"x\""), MFS_ENABLED, nullptr, 1, false});
        auto backup = std::make_shared<Menu>();
        backup->insert(0, MenuItem{first + 3, QStringLiteral("A"), MFS_ENABLED, nullptr, 3, false});
        popup->insert(0, MenuItem{0, QStringLiteral("Upload to..."), MFS_ENABLED, upload, -1, false});
        // Only the parent entry is greyed; item "A" inside stays enabled. A host that looked at
        // the item alone would invoke it all the same.
        popup->insert(1, MenuItem{0, QStringLiteral("Backup to..."), g_backupGreyed ? MFS_GRAYED : MFS_ENABLED, backup,
                                  -1, false});
        menu->insert(int(index), MenuItem{first, QStringLiteral("Velmora"), MFS_ENABLED, popup, 0, false});
        // Four ids are in use, first to first + 3, and a context menu reports that number in its
        // success code.
        return MakeSuccess(4);
    }
    HRESULT InvokeCommand(const InvokeCommandInfo& info) override
    {
        // The offset counts from the first id given to QueryContextMenu, so 0 is the top entry and
        // 2 the second upload item.
        g_calls << QStringLiteral("InvokeCommand %1").arg(info.offset);
        return S_OK;
    }
    HRESULT GetCommandString(std::uintptr_t, unsigned, unsigned*, void*, unsigned) override { return E_NOTIMPL; }
    HRESULT HandleMenuMsg(unsigned, std::uintptr_t, std::intptr_t) override { return S_OK; }
    HRESULT HandleMenuMsg2(unsigned, std::uintptr_t, std::intptr_t, std::intptr_t*) override { return S_OK; }

    unsigned CopyCallback(void*, unsigned operation, unsigned, const QString& source, unsigned, const QString& destination,
                          unsigned) override
    {
        // Source and destination are filled in by a single arg call, so a percent sign in the
        // source path is not taken for a placeholder.
        g_calls << QStringLiteral("CopyCallback %1 %2 %3").arg(operation).arg(source, destination);
        return g_copyAnswer;
    }

    HRESULT GetClassID(Guid*) override { return E_NOTIMPL; }
    HRESULT IsDirty() override { return E_NOTIMPL; }
    HRESULT Load(const QString& file, unsigned) override
    {
        g_calls << QStringLiteral("Load ") + file;
        // The outcome is set by the test, so a shortcut that cannot be loaded is tried without any
        // file on disk.
        return g_loadResult;
    }
    HRESULT Save(const QString&, bool) override { return E_NOTIMPL; }
    HRESULT SaveCompleted(const QString&) override { return E_NOTIMPL; }
    HRESULT GetCurFile(QString&) override { return E_NOTIMPL; }

    HRESULT DragEnter(IDataObject*, unsigned keys, Point, unsigned* effect) override
    {
        // The key state is logged because it is how the host passes on a move: with MK_SHIFT the
        // effect is a move, without it a copy.
        g_calls << QStringLiteral("DragEnter %1").arg(keys);
        *effect = (keys & MK_SHIFT) ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
        return S_OK;
    }
    HRESULT DragOver(unsigned, Point, unsigned*) override { return S_OK; }
    HRESULT DragLeave() override
    {
        g_calls << QStringLiteral("DragLeave");
        return S_OK;
    }
    HRESULT Drop(IDataObject* data, unsigned keys, Point, unsigned* effect) override
    {
        QStringList paths;
        data->GetFileList(paths);
        g_calls << QStringLiteral("Drop %1 ").arg(keys) + paths.join(QLatin1Char('|'));
        *effect = (keys & MK_SHIFT) ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
        return S_OK;
    }

private:
    // Private, so the object can be neither placed on the stack nor deleted from outside; Release
    // is the only way to end it. The count starts at 0, so whoever creates one must call AddRef
    // first.
    ~Recorder() = default;
    std::atomic<std::uint32_t> m_refs{0};
};

// The factories are static objects, so they are not really counted: AddRef and Release return
// fixed numbers and nothing is ever deleted.
class Factory : public IClassFactory {
public:
    explicit Factory(const Guid& id) : m_id(id) {}
    HRESULT QueryInterface(const Guid& iid, void** object) override
    {
        if (iid != IID_IClassFactory && iid != IID_IUnknown)
            return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    // The creator's own reference keeps the object alive during the query. On success the count
    // goes 1, 2, 1 and the caller holds the last reference. On a refused interface it goes 1, 0
    // and the object deletes itself.
    HRESULT CreateInstance(IUnknown*, const Guid& iid, void** object) override
    {
        g_calls << QStringLiteral("Create ") + m_id.toString();
        auto* made = new Recorder;
        made->AddRef();
        const HRESULT hr = made->QueryInterface(iid, object);
        made->Release();
        return hr;
    }
    HRESULT LockServer(bool) override { return S_OK; }

private:
    Guid m_id;
};

HRESULT getClassObject(const Guid* id, const Guid* iid, void** object)
{
    // Local statics, so the pointers handed out stay valid after the call returns. Each factory
    // carries its class id only to name it in the "Create" log entry.
    static Factory contextMenu(CLSID_TvnShellContextMenuExt), copyHook(CLSID_TvnShellCopyHookExt),
        dropHandler(CLSID_TvnShellDropHandlerExt);
    Factory* factory = *id == CLSID_TvnShellContextMenuExt ? &contextMenu
                       : *id == CLSID_TvnShellCopyHookExt  ? &copyHook
                       : *id == CLSID_TvnShellDropHandlerExt ? &dropHandler
                                                             : nullptr;
    return factory ? factory->QueryInterface(*iid, object) : CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT registerServer()
{
    g_calls << QStringLiteral("DllRegisterServer");
    return S_OK;
}

HRESULT unregisterServer()
{
    g_calls << QStringLiteral("DllUnregisterServer");
    return S_OK;
}

HRESULT updateRegistration()
{
    g_calls << QStringLiteral("UpdateRegistration");
    // S_FALSE is a success code other than S_OK. The runs below still expect exit code 0, so the
    // host must not take it for a failure.
    return S_FALSE;
}

ModuleApi recordingModule()
{
    ModuleApi api;
    api.getClassObject = getClassObject;
    api.registerServer = registerServer;
    api.unregisterServer = unregisterServer;
    api.updateRegistration = updateRegistration;
    return api;
}

const QString kWork = QStringLiteral("/home/u/work");

TEST(HostCommand, ParsesEveryFormAndRefusesTheRest)
{
    struct Case {
        QStringList arguments;
        HostCommand::Form form;
    };
    // The kind word is accepted bare, as "shfolder", or with a slash, as "/tvnnode"; a dash is
    // tried further down. "pc" is refused as an unknown kind, and an empty key or path is refused
    // too.
    const std::vector<Case> cases = {
        {{"--register"}, HostCommand::Register},
        {{"--unregister"}, HostCommand::Unregister},
        {{"--search"}, HostCommand::Search},
        {{"--upload", "T", "--", "a"}, HostCommand::Upload},
        {{"--upload-key", "/tvnnode", "DISK_a", "--", "a", "b"}, HostCommand::UploadKey},
        {{"--backup", "T", "--", "a"}, HostCommand::Backup},
        {{"--backup-key", "shfolder", "share", "--", "a"}, HostCommand::BackupKey},
        {{"--drop", "s.desktop", "--", "a"}, HostCommand::Drop},
        {{"--drop", "s.desktop", "--move", "--", "a"}, HostCommand::Drop},
        {{"--copyhook", "copy", "f"}, HostCommand::CopyHook},
        {{"--copyhook", "delete", "f", "d"}, HostCommand::CopyHook},
        // Refused: missing parts, unknown words, extra arguments, empty paths.
        {{}, HostCommand::Invalid},
        {{"--upload", "T", "a"}, HostCommand::Invalid},
        {{"--upload", "T", "--"}, HostCommand::Invalid},
        {{"--upload-key", "pc", "k", "--", "a"}, HostCommand::Invalid},
        {{"--upload-key", "tvnnode", "", "--", "a"}, HostCommand::Invalid},
        {{"--upload", "T", "--", ""}, HostCommand::Invalid},
        {{"--copyhook", "rename", "f"}, HostCommand::Invalid},
        {{"--copyhook", "copy"}, HostCommand::Invalid},
        {{"--search", "x"}, HostCommand::Invalid},
        {{"--register", "--unregister"}, HostCommand::Invalid},
        {{"--drop", "s.desktop", "--copy", "--", "a"}, HostCommand::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(ParseHostCommand(c.arguments, kWork).form, c.form);
    }
    // Paths are read against the working folder; whatever follows "--" is a path.
    const HostCommand upload =
        ParseHostCommand({"--upload-key", "-acsticket", "C0DE", "--", "rel/a", "/abs/b", "--move"}, kWork);
    // The kind word becomes a number: -acsticket gives 3, while tvnnode reaches the title lookup
    // in HostRun as 1.
    EXPECT_EQ(upload.kind, 3);
    EXPECT_EQ(upload.key, QStringLiteral("C0DE"));
    // The relative path is put under the working folder and the absolute one stays as it is.
    // "--move" after the separator is a file name here, not the option.
    EXPECT_EQ(upload.paths, (QStringList{"/home/u/work/rel/a", "/abs/b", "/home/u/work/--move"}));
    const HostCommand drop = ParseHostCommand({"--drop", "s.desktop", "--move", "--", "a"}, kWork);
    // The shortcut is resolved against the working folder just like the paths.
    EXPECT_EQ(drop.shortcut, QStringLiteral("/home/u/work/s.desktop"));
    EXPECT_TRUE(drop.move);
}

class HostRun : public ::testing::Test {
protected:
    // Without this, log entries and answers set by one test would leak into the next.
    void SetUp() override
    {
        g_calls.clear();
        g_backupGreyed = false;
        g_copyAnswer = IDNO;
        g_loadResult = S_OK;
    }
    // Sends the arguments through the real parser and then runs the result on the recording
    // module. What the host tells the user ends up in told, and a copy hook answer in answered;
    // the return value is the exit code.
    int run(const QStringList& arguments)
    {
        return RunHostCommand(
            ParseHostCommand(arguments, kWork), recordingModule(), [this](const QString& text) { told << text; },
            [](int kind, const QString& key) {
                // Stands in for the node list: only kind 1 with key DISK_a has a title. An empty
                // string means that no such node exists.
                return kind == 1 && key == QLatin1String("DISK_a") ? QStringLiteral("B \"x\"") : QString();
            },
            [this](const QString& text) { answered << text; });
    }
    QStringList told;
    QStringList answered;
};

TEST_F(HostRun, UploadAndBackupInvokeTheItemOfTheirNode)
{
    const QString menu = CLSID_TvnShellContextMenuExt.toString();
    EXPECT_EQ(run({"--upload", "B \"x\"", "--", "a", "/b"}), 0);
    // The whole order matters: registration is brought up to date, the object is created and given
    // its paths, and only then is the menu built and searched. Title B "x" has id first + 2, hence
    // offset 2.
    EXPECT_EQ(g_calls, (QStringList{"UpdateRegistration", "Create " + menu, "Initialize /home/u/work/a|/b",
                                    "QueryContextMenu", "InvokeCommand 2"}));
    g_calls.clear();
    // By key: the node's title now, then its item.
    EXPECT_EQ(run({"--upload-key", "tvnnode", "DISK_a", "--", "a"}), 0);
    // The key DISK_a is first turned into the title B "x", which leads to the same item as above.
    EXPECT_EQ(g_calls.last(), QStringLiteral("InvokeCommand 2"));
    g_calls.clear();
    EXPECT_EQ(run({"--backup", "A", "--", "a"}), 0);
    // "A" also exists under upload with offset 1; 3 shows that the backup submenu was searched.
    EXPECT_EQ(g_calls.last(), QStringLiteral("InvokeCommand 3"));
    EXPECT_TRUE(told.isEmpty());
}

TEST_F(HostRun, AGreyedItemOrAnUnknownNodeIsNotInvoked)
{
    g_backupGreyed = true;
    EXPECT_EQ(run({"--backup", "A", "--", "a", "b"}), 1);
    // The menu may well be built, since that is how the host learns the item is greyed, but
    // nothing is invoked after it.
    EXPECT_FALSE(g_calls.last().startsWith(QLatin1String("InvokeCommand")));
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(run({"--upload", "Nobody", "--", "a"}), 1);
    g_calls.clear();
    EXPECT_EQ(run({"--upload-key", "tvnnode", "DISK_gone", "--", "a"}), 1);
    // Neither "Create" nor "Initialize" shows up: the title lookup fails before an object is made.
    EXPECT_EQ(g_calls, QStringList{"UpdateRegistration"}) << "a key nobody has is refused before the menu";
    // Three refused runs, one message each.
    EXPECT_EQ(told.size(), 3);
}

TEST_F(HostRun, SearchDropCopyHookAndRegistrationReachTheirInterfaces)
{
    EXPECT_EQ(run({"--search"}), 0);
    // Searching needs no files and no menu: the new object gets command 0 straight away, with
    // neither Initialize nor QueryContextMenu before it.
    EXPECT_EQ(g_calls, (QStringList{"UpdateRegistration", "Create " + CLSID_TvnShellContextMenuExt.toString(),
                                    "InvokeCommand 0"}));
    g_calls.clear();
    EXPECT_EQ(run({"--drop", "/d/s.desktop", "--move", "--", "a", "b"}), 0);
    // The shortcut is loaded before the drag begins, since it is what tells the handler its
    // target. --move shows up as MK_SHIFT beside the mouse button, in DragEnter and in Drop alike.
    EXPECT_EQ(g_calls, (QStringList{"UpdateRegistration", "Create " + CLSID_TvnShellDropHandlerExt.toString(),
                                    "Load /d/s.desktop", QStringLiteral("DragEnter %1").arg(MK_LBUTTON | MK_SHIFT),
                                    QStringLiteral("Drop %1 /home/u/work/a|/home/u/work/b").arg(MK_LBUTTON | MK_SHIFT)}));
    g_calls.clear();
    EXPECT_EQ(run({"--drop", "/d/s.desktop", "--", "a"}), 0);
    // The space after the number matters: without it, a longer number beginning with the same
    // digit would pass as well.
    EXPECT_TRUE(g_calls.last().startsWith(QStringLiteral("Drop %1 ").arg(MK_LBUTTON)));
    g_loadResult = E_FAIL;
    g_calls.clear();
    EXPECT_EQ(run({"--drop", "/d/other.desktop", "--", "a"}), 1);
    // A failed Load is the last call, so no drag is started on a handler without a target.
    EXPECT_EQ(g_calls.last(), QStringLiteral("Load /d/other.desktop"));
    EXPECT_EQ(told.size(), 1);
    g_calls.clear();
    // The ampersands must arrive unchanged. The hook answers IDNO here and the exit code is still
    // 0, because the answer is passed on separately and is not a failure.
    EXPECT_EQ(run({"--copyhook", "move", "/tmp/&&&x", "/home/u/dest"}), 0);
    EXPECT_EQ(g_calls.last(), QStringLiteral("CopyCallback %1 /tmp/&&&x /home/u/dest").arg(FO_MOVE));
    g_copyAnswer = IDYES;
    EXPECT_EQ(run({"--copyhook", "delete", "/tmp/&&&x"}), 0);
    // The entry ends in a space because a delete has no destination and the last placeholder is
    // filled with empty text.
    EXPECT_EQ(g_calls.last(), QStringLiteral("CopyCallback %1 /tmp/&&&x ").arg(FO_DELETE));
    EXPECT_EQ(answered, (QStringList{"IDNO", "IDYES"}));
    g_calls.clear();
    EXPECT_EQ(run({"--register"}), 0);
    EXPECT_EQ(run({"--unregister"}), 0);
    // Both go directly to the module, without the UpdateRegistration that comes first in the other
    // forms checked here.
    EXPECT_EQ(g_calls, (QStringList{"DllRegisterServer", "DllUnregisterServer"}));
}

} // namespace
