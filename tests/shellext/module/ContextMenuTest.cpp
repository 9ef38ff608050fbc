// The context menu and search entry, driven as a file manager drives them.
#include "ExtTestSupport.h"

#include "core/windows/NodeSelectBox.h"
#include "shellext/res/ShellExtStrings.h"

#include <QDir>

#include <cstring>

using namespace exttest;

namespace {

// Plays the file manager's part against the context menu extension: it creates the object through
// COM, hands it a selection, lets it fill a Menu and then asks for help texts, commands and owner
// drawing. Most tests add the four sample nodes first and then go through open(), which makes the
// calls in the order the extension needs: Initialize, QueryInterface, QueryContextMenu. Menu items
// carry absolute ids, while GetCommandString and InvokeCommand take offsets from the first id, so
// with first = 100 the item 106 is offset 6. Commands are checked after sendPostedEvents. Only one
// extension object is active at a time, so a test must drop one menu before opening the next.
class ContextMenuTest : public ExtFixture {
protected:
    // Holds the references that keep the extension object alive, and with it the one active place.
    // Destroy it before the next open(), whose Initialize would otherwise fail with E_INVALIDARG.
    struct Opened {
        ComPtr<IShellExtInit> init;
        ComPtr<IContextMenu3> menu;
        Menu shell;
        HRESULT result = E_FAIL;
        // Finds the root as the first item with a popup, which skips the separators around it. It
        // is null when the menu has no such item; sub(), enabled() and titles() dereference it
        // unchecked.
        const MenuItem* root() const
        {
            for (const MenuItem& item : shell.items())
                if (item.popup)
                    return &item;
            return nullptr;
        }
        // Position 0 is the upload list and 1 the backup list.
        Menu& sub(int position) const { return *root()->popup->at(position)->popup; }
        bool enabled(int position) const { return root()->popup->at(position)->enabled(); }
        QStringList titles(int position) const
        {
            QStringList out;
            for (const MenuItem& item : sub(position).items())
                out << item.text;
            return out;
        }
    };

    // The menu for a selection, with ids from `first` to `last`.
    std::unique_ptr<Opened> open(const QStringList& paths, unsigned first = 100, unsigned last = 0x7FFF)
    {
        auto opened = std::make_unique<Opened>();
        // EXPECT instead of ASSERT, since a fatal assertion needs a function returning void.
        EXPECT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IShellExtInit, opened->init));
        // Lives only until open() returns, so later commands have to work with what the extension
        // took from it during these calls.
        FileListDataObject data(paths);
        EXPECT_EQ(opened->init->Initialize(nullptr, &data, nullptr), S_OK);
        EXPECT_EQ(opened->init->QueryInterface(IID_IContextMenu3, opened->menu.out()), S_OK);
        opened->result = opened->menu->QueryContextMenu(&opened->shell, 0, first, last, CMF_NORMAL);
        return opened;
    }

    // Two of the four nodes are devices, so uploads list four and backups two. With the root at id
    // 100, uploads get 101 to 104 and backups 105 and 106. A fatal failure in here leaves only
    // this helper, not the calling test.
    void addSampleNodes()
    {
        // Titles sort: the list's own order is by title.
        ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, 0, QStringLiteral("A share"), QStringLiteral("sh"), QString()));
        ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("B disk"), QString(),
                            QStringLiteral("ann@example.com")));
        ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("C ticket"),
                            QString(), QStringLiteral("C0DE")));
        ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, QStringLiteral("D pc"),
                            QStringLiteral("pc"), QString()));
    }

    QString helpText(IContextMenu* menu, unsigned offset)
    {
        // Zeroed, so an answer of S_OK that writes nothing reads as an empty text and stays
        // distinct from "<failed>".
        char16_t buffer[64] = {};
        if (menu->GetCommandString(offset, GCS_HELPTEXTW, nullptr, buffer, 64) != S_OK)
            return QStringLiteral("<failed>");
        return QString::fromUtf16(buffer);
    }

    void SetUp() override
    {
        ExtFixture::SetUp();
        QDir().mkpath(source);
    }

    // Set while the fixture is constructed, after ExtFixture's constructor but before any SetUp
    // runs.
    const QString source = QDir::home().filePath(QStringLiteral("Backup source"));
};

TEST_F(ContextMenuTest, WithoutNodesBothSubMenusAreGreyedAndTheRootIsStillThere)
{
    auto opened = open({QStringLiteral("/tmp/a")});
    ASSERT_NE(opened->root(), nullptr);
    EXPECT_EQ(opened->root()->text, QStringLiteral("Velmora"));
    EXPECT_EQ(opened->root()->id, 100u);
    EXPECT_EQ(opened->root()->icon, 0);
    EXPECT_FALSE(opened->enabled(0));
    EXPECT_FALSE(opened->enabled(1));
    // Separator, root, separator; 2 + 0 + 1 + 0 + 2.
    EXPECT_EQ(opened->shell.count(), 3);
    EXPECT_TRUE(opened->shell.at(0)->separator && opened->shell.at(2)->separator);
    // The count tells the file manager where ids are free again: the next entry would start at
    // 105, although only 100 is in use here.
    EXPECT_EQ(opened->result, MakeSuccess(5));
}

TEST_F(ContextMenuTest, UploadListsEveryNodeBackupTheAccountsDevicesForOneItem)
{
    addSampleNodes();
    auto one = open({QStringLiteral("/tmp/a")});
    EXPECT_EQ(one->titles(0), (QStringList{"A share", "B disk", "C ticket", "D pc"}));
    // The share and the ticket are left out: only device nodes take a backup.
    EXPECT_EQ(one->titles(1), (QStringList{"B disk", "D pc"}));
    EXPECT_TRUE(one->enabled(0));
    EXPECT_TRUE(one->enabled(1));
    // Ids run on from the root; the count is never below the ids used.
    const std::vector<MenuItem>& uploads = one->sub(0).items();
    const std::vector<MenuItem>& backups = one->sub(1).items();
    EXPECT_EQ(uploads.front().id, 101u);
    // Four uploads end at 104, so the two backups are 105 and 106.
    EXPECT_EQ(backups.back().id, 106u);
    // The highest offset is 6, so at least 7 ids must be reported; fewer would let the file
    // manager give 106 to another entry.
    EXPECT_GE(unsigned(one->result), 106u - 100u + 1u);
    // Icons: the node chooser's images by node and device type.
    EXPECT_EQ(uploads[0].icon, 1);
    EXPECT_EQ(uploads[1].icon, CTvnNode::TVN_DEVICE_TYPE_DISK + 2);
    EXPECT_EQ(uploads[2].icon, 2);
    EXPECT_EQ(uploads[3].icon, CNodeSelectBox::ImageIndex(1, CTvnNode::TVN_DEVICE_TYPE_PC));
    // Frees the active place for the next open(). The two item references above dangle from here
    // on.
    one.reset();

    auto two = open({QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b")});
    EXPECT_TRUE(two->enabled(0));
    EXPECT_FALSE(two->enabled(1)) << "a backup takes one item";
}

TEST_F(ContextMenuTest, HelpTextsAndCommandsFindTheNodeOfTheirItem)
{
    addSampleNodes();
    auto opened = open({source});
    IContextMenu3* menu = opened->menu.get();
    EXPECT_EQ(helpText(menu, 1), QStringLiteral("Upload to A share"));
    EXPECT_EQ(helpText(menu, 4), QStringLiteral("Upload to D pc"));
    EXPECT_EQ(helpText(menu, 5), QStringLiteral("Backup to B disk"));
    EXPECT_EQ(helpText(menu, 6), QStringLiteral("Backup to D pc"));
    // The root answers without a text; unknown ids and plain verb requests fail.
    char16_t untouched[4] = {u'x', 0, 0, 0};
    EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTW, nullptr, untouched, 4), S_OK);
    EXPECT_EQ(untouched[0], u'x');
    // Offset 7 is the first one past the last backup item.
    EXPECT_EQ(menu->GetCommandString(7, GCS_HELPTEXTW, nullptr, untouched, 4), E_INVALIDARG);
    EXPECT_EQ(menu->GetCommandString(1, GCS_VALIDATEA, nullptr, untouched, 4), E_INVALIDARG);
    // Buffers: cut and terminated; UTF-8 never cut inside a character.
    char16_t small[6] = {};
    // The size counts the terminator: 6 units hold the five characters "Uploa" and a zero.
    EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTW, nullptr, small, 6), S_OK);
    EXPECT_EQ(QString::fromUtf16(small), QStringLiteral("Uploa"));
    platform::StringTable::setLocale(QLocale(QLocale::Japanese));
    char bytes[4] = {};
    EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, bytes, 4), S_OK);
    EXPECT_EQ(QByteArray(bytes), QByteArray("A s"));
    char cut[10] = {};
    // "A share " takes 8 of the 9 bytes left beside the terminator. The Japanese character after
    // it needs three, so it is dropped as a whole instead of leaving a broken byte.
    EXPECT_EQ(menu->GetCommandString(1, GCS_HELPTEXTA, nullptr, cut, 10), S_OK);
    EXPECT_EQ(QByteArray(cut), QByteArray("A share ")) << "whole characters only";

    // The second backup item backs up to its own node, though uploads list others first.
    EXPECT_EQ(menu->InvokeCommand(InvokeCommandInfo{false, {}, 6}), S_OK);
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(backup, nullptr);
    // The node is chosen before the backup starts, and the folder arrives with a trailing slash.
    EXPECT_EQ(backup->frame->calls, (QStringList{QStringLiteral("node:D pc"), QStringLiteral("backup:") + source + "/"}));
    EXPECT_EQ(app->BackupFrameCount(), 1) << "shown: it counts until closed";
    // Texts, the root and ids outside the menu are no commands.
    EXPECT_EQ(menu->InvokeCommand(InvokeCommandInfo{true, QStringLiteral("open"), 0}), E_INVALIDARG);
    EXPECT_EQ(menu->InvokeCommand(InvokeCommandInfo{false, {}, 0}), E_INVALIDARG);
    EXPECT_EQ(menu->InvokeCommand(InvokeCommandInfo{false, {}, 7}), E_INVALIDARG);
}

TEST_F(ContextMenuTest, ABackupRunningGreysBackupAndARefusedSourceIsTold)
{
    addSampleNodes();
    {
        // The inner scope releases this object before the second menu is opened. Its command has
        // already been handed over by then and still takes effect when the posted events run.
        auto opened = open({QStringLiteral("/")});
        ASSERT_EQ(opened->menu->InvokeCommand(InvokeCommandInfo{false, {}, 5}), S_OK);
    }
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(backup, nullptr);
    // A refused source leaves the window untouched: not even its node is set.
    EXPECT_TRUE(backup->frame->calls.isEmpty());
    EXPECT_EQ(takeBoxes(), QStringList{CoreStrings::text(2410)});
    backup->backingUp = true;
    // Opened after the flag is set, because the greying is decided while the menu is built.
    auto opened = open({source});
    EXPECT_FALSE(opened->enabled(1));
}

TEST_F(ContextMenuTest, TooFewIdsStopTheListsEarlyAndTheMenuStaysConsistent)
{
    addSampleNodes();
    // Ids 100 (root) to 103: two upload items, then the lists stop.
    auto opened = open({QStringLiteral("/tmp/a")}, 100, 103);
    // Root 100 and uploads 101 and 102. Id 103 lies within the range but is not given out, which
    // is why offset 3 fails below.
    EXPECT_EQ(opened->titles(0), (QStringList{"A share", "B disk"}));
    EXPECT_TRUE(opened->titles(1).isEmpty());
    EXPECT_FALSE(opened->enabled(1));
    EXPECT_EQ(helpText(opened->menu.get(), 2), QStringLiteral("Upload to B disk"));
    EXPECT_EQ(helpText(opened->menu.get(), 3), QStringLiteral("<failed>"));
    // Offsets 0 to 2 are in use, so the count has to be at least 3.
    EXPECT_GE(unsigned(opened->result), 3u);
}

TEST_F(ContextMenuTest, OwnerDrawnItemsTellTheirImage)
{
    addSampleNodes();
    auto opened = open({QStringLiteral("/tmp/a")});
    IContextMenu3* menu = opened->menu.get();
    for (const auto& [id, image] : std::vector<std::pair<unsigned, int>>{
             {100, 0}, {101, 1}, {102, CTvnNode::TVN_DEVICE_TYPE_DISK + 2}, {103, 2}, {106, CTvnNode::TVN_DEVICE_TYPE_PC + 2}}) {
        SCOPED_TRACE(id);
        // The extension finds the item by its absolute id and writes the size back into this
        // struct: 40 by 10 becomes 56 by 16.
        MeasureItem measure{id, 40, 10};
        std::intptr_t result = 0;
        EXPECT_EQ(menu->HandleMenuMsg2(WM_MEASUREITEM, 0, reinterpret_cast<std::intptr_t>(&measure), &result), S_OK);
        // A result of 1 marks the message as handled; for an id of another entry it stays 0,
        // though the call still returns S_OK.
        EXPECT_EQ(result, 1);
        EXPECT_EQ(measure.width, 56);
        EXPECT_EQ(measure.height, 16);
        DrawItem draw{id, 20, 24};
        EXPECT_EQ(menu->HandleMenuMsg(WM_DRAWITEM, 0, reinterpret_cast<std::intptr_t>(&draw)), S_OK);
        EXPECT_EQ(draw.image, image);
        EXPECT_EQ(draw.y, 24);
    }
    // Other items and messages are left alone; no result pointer is needed.
    MeasureItem other{500, 40, 10};
    std::intptr_t result = 0;
    EXPECT_EQ(menu->HandleMenuMsg2(WM_MEASUREITEM, 0, reinterpret_cast<std::intptr_t>(&other), &result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(other.width, 40);
    EXPECT_EQ(menu->HandleMenuMsg2(0x0100, 0, 0, nullptr), S_OK);
}

TEST_F(ContextMenuTest, TheSearchEntryOpensTheSearchWindowWithoutANode)
{
    addSampleNodes();
    ComPtr<IContextMenu> entry;
    ASSERT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IContextMenu, entry));
    Menu shell;
    // Without Initialize there is no selection, so the object adds nothing and reports no ids.
    EXPECT_EQ(entry->QueryContextMenu(&shell, 0, 1, 100, CMF_NORMAL), MakeSuccess(0));
    EXPECT_EQ(shell.count(), 0);
    // The offset does not matter without a selection: 3 belongs to no item and still opens the
    // search.
    EXPECT_EQ(entry->InvokeCommand(InvokeCommandInfo{false, {}, 3}), S_OK);
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->frame->calls, QStringList{QStringLiteral("node:")});
    EXPECT_TRUE(search->frame->isVisible());
    EXPECT_EQ(app->SearchFrameCount(), 1);
    EXPECT_EQ(api::CanUnloadNow(), S_FALSE) << "a shown search window keeps the module";
    // Closing the window (it hides) lets the module go again.
    app->OnFrameWindowClosed(search->Frame());
    // The window's count and this reference each hold the module, so both have to go before it may
    // unload.
    entry.reset();
    EXPECT_EQ(api::CanUnloadNow(), S_OK);
}

TEST_F(ContextMenuTest, OnlyOneObjectIsActiveAndAnInactiveOneTouchesNothing)
{
    addSampleNodes();
    ComPtr<IShellExtInit> first;
    ComPtr<IShellExtInit> second;
    ASSERT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IShellExtInit, first));
    ASSERT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IShellExtInit, second));
    FileListDataObject data({QStringLiteral("/tmp/a")});
    // The data is valid; the refusal comes from the first object being active. The third object
    // accepts the same data at the end.
    EXPECT_EQ(second->Initialize(nullptr, &data, nullptr), E_INVALIDARG);
    ComPtr<IContextMenu> inactive;
    ASSERT_EQ(second->QueryInterface(IID_IContextMenu, inactive.out()), S_OK);
    Menu shell;
    EXPECT_EQ(inactive->QueryContextMenu(&shell, 0, 1, 100, CMF_NORMAL), MakeSuccess(0));
    // An active object without a selection would open the search window here; an inactive one must
    // not.
    EXPECT_EQ(inactive->InvokeCommand(InvokeCommandInfo{}), E_INVALIDARG);
    // Nothing without a selection or a file list.
    EXPECT_EQ(first->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    // This one offers no file list at all, while the next offers a list without entries. Both are
    // refused.
    FileListDataObject none;
    EXPECT_EQ(first->Initialize(nullptr, &none, nullptr), E_INVALIDARG);
    FileListDataObject empty(QStringList{});
    EXPECT_EQ(first->Initialize(nullptr, &empty, nullptr), E_INVALIDARG);
    // Once the active one goes, the next object is active.
    first.reset();
    inactive.reset();
    second.reset();
    ComPtr<IShellExtInit> third;
    ASSERT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IShellExtInit, third));
    EXPECT_EQ(third->Initialize(nullptr, &data, nullptr), S_OK);
}

TEST_F(ContextMenuTest, ANodeListChangedElsewhereShowsInTheNextMenu)
{
    addSampleNodes();
    // The temporary dies with this statement, which frees the active place for the second menu.
    EXPECT_EQ(open({QStringLiteral("/tmp/a")})->titles(0).size(), 4);
    // Another process (the main program) renames and removes nodes.
    {
        // A list object of its own makes the change and is gone before the next menu is built.
        CTvnNodeList nodes(true);
        ASSERT_TRUE(nodes.RenameNode(QStringLiteral("A share"), QStringLiteral("Z share")));
        ASSERT_TRUE(nodes.RemoveNode(QStringLiteral("C ticket")));
    }
    EXPECT_EQ(open({QStringLiteral("/tmp/a")})->titles(0), (QStringList{"B disk", "D pc", "Z share"}));
}

} // namespace
