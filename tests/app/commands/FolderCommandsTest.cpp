// The folder view's command decisions: new names, label checks, update rules, the
// plans of open, create, rename, delete and empty trash, sync-copy paths, Copy URL,
// and the context menus built for a file, a folder, the background, the trash item
// and the node list.
#include "app/explorer/ExplorerMenus.h"
#include "app/explorer/FolderCommands.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/res/AppStrings.h"
#include "core/actions/TvnComnAction.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using namespace FolderCommands;
using namespace ExplorerCommand;
using Kind = PlannedAction::Kind;

namespace {

// One-letter names for the row kinds let a selection be written as short brace lists such as {F,
// 0, false}. In those lists the second value is a number that marks special folders and the third
// says whether the row is cached.
constexpr int F = ListItemFolderView::KIND_FILE;
constexpr int D = ListItemFolderView::KIND_FOLDER;
constexpr int P = ListItemFolderView::KIND_PARENT;
constexpr int T = ListItemFolderView::KIND_TRASH;

// Menu texts and new item names depend on the current locale, so tests that compare English text
// run inside this fixture. The reset afterwards matters because the locale is process-wide and
// would otherwise carry over into tests that run later. Tests that compare only ids, paths and
// flags use plain TEST.
class EnglishTexts : public ::testing::Test {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    void TearDown() override { CoreStrings::resetLocale(); }
};

// The baseline for nearly all rule and menu cases: a node is present, it is the online disk, and
// nothing else is set. Tests change single fields from here, so a changed result can be traced to
// the changed field.
Snapshot diskSnapshot(std::vector<Snapshot::Item> selected = {})
{
    Snapshot s;
    s.hasNode = true;
    s.onlineDisk = true;
    // The online disk carries the device node type too; only onlineDisk separates it from an
    // ordinary device. That is why some tests below clear just that flag to get a device.
    s.nodeType = CTvnNode::TVN_NODE_TYPE_DEVICE;
    s.selected = std::move(selected);
    return s;
}

// Gives false both for a disabled command and for one the menu doesn't hold. A false result alone
// therefore doesn't prove the entry is there; tests that care about presence use FindAction or
// TopLevelIds.
bool isEnabled(const QMenu* menu, int id)
{
    const QAction* action = ExplorerMenus::FindAction(menu, id);
    return action && action->isEnabled();
}

// As with isEnabled, a command absent from the menu counts as unchecked.
bool isChecked(const QMenu* menu, int id)
{
    const QAction* action = ExplorerMenus::FindAction(menu, id);
    return action && action->isChecked();
}

// The enabled commands of a menu among `ids`.
std::vector<int> enabledOf(const QMenu* menu, std::initializer_list<int> ids)
{
    // The result follows the order of `ids`, not the order in the menu, so expected lists must be
    // written in the order of the id list. Menu order is checked separately through TopLevelIds.
    std::vector<int> out;
    for (int id : ids)
        if (isEnabled(menu, id))
            out.push_back(id);
    return out;
}

// Clear Cache and the shortcut popup are not in this list, so enabledOf says nothing about them;
// the popup is checked by position instead. The array behind a namespace-scope initializer_list
// lives as long as the list itself, so copies passed to enabledOf stay valid.
const std::initializer_list<int> kItemIds = {OPEN,         COPY_URL,   CUT,    COPY,       FILE_HISTORY,
                                             TICKET_LIST,  NEW_TICKET, RENAME, PROPERTIES, DELETE_ITEMS};

} // namespace

// The bare name is tried first and numbering starts at 2, so a lone "New Folder (2)" still yields
// "New Folder". For a file the number goes before the extension: with the bare name and "(2)"
// taken, the result is "New Text Document (3).txt".
TEST_F(EnglishTexts, NewNamesTakeTheFirstFreeNumber)
{
    const struct {
        bool folder;
        QStringList taken;
        const char* name;
    } cases[] = {
        {true, {}, "New Folder"},
        {true, {"New Folder"}, "New Folder (2)"},
        {true, {"New Folder", "New Folder (2)"}, "New Folder (3)"},
        // The scan compares exactly: another case does not take the name.
        {true, {"new folder", "NEW FOLDER (2)"}, "New Folder"},
        {true, {"New Folder (2)"}, "New Folder"},
        {false, {"New Text Document.txt"}, "New Text Document (2).txt"},
        {false, {"New Text Document.txt", "New Text Document (2).txt", "New Folder"}, "New Text Document (3).txt"},
    };
    // The taken names are printed on failure, since the expected name alone would not identify the
    // row.
    for (const auto& c : cases)
        EXPECT_EQ(NewItemName(c.folder, c.taken), QString::fromUtf8(c.name)) << c.taken.join(u'|').toStdString();
}

TEST(FolderCommandDecisions, LabelChecks)
{
    // These are only the other rows. The item's own old name is not among them, so an Unchanged
    // result must come from comparing with the old name and not from the duplicate check.
    const QStringList others = {QStringLiteral("Report.txt"), QStringLiteral("Fotos")};
    // Duplicates are found without regard to case, unlike the exact scan for new names: "fotos"
    // collides with "Fotos" and "REPORT.TXT" with "Report.txt". CheckLabel gets this lookup from
    // its caller.
    auto taken = [&others](const QString& name) { return others.contains(name, Qt::CaseInsensitive); };
    // Text is trimmed before it is judged: three spaces are refused like an empty label, and
    // "a.txt " counts as unchanged from "a.txt". Extensions are compared without case, so "B.TXT"
    // for "a.txt" is accepted, while "b.doc" asks first. Losing the extension asks too, as "notes"
    // for "New Text Document.txt" shows.
    const struct {
        const char* text;
        const char* old;
        bool creating;
        bool file;
        LabelStep step;
        // Only a refusal carries a message: 242 for empty names, dot names and forbidden
        // punctuation, 9830 for control characters such as a tab. The other steps leave it at 0.
        int message;
    } cases[] = {
        {"", "a.txt", false, true, LabelStep::Refuse, 242},
        {"   ", "New Folder", true, false, LabelStep::Refuse, 242},
        {".", "a", false, false, LabelStep::Refuse, 242},
        {"..", "a", false, false, LabelStep::Refuse, 242},
        {"a\"b", "a", false, false, LabelStep::Refuse, 242},
        {"a\\b", "a", false, false, LabelStep::Refuse, 242},
        {"a/b", "a", false, false, LabelStep::Refuse, 242},
        {"a:b", "a", false, false, LabelStep::Refuse, 242},
        {"a*b", "a", false, false, LabelStep::Refuse, 242},
        {"a?b", "a", false, false, LabelStep::Refuse, 242},
        {"a<b", "a", false, false, LabelStep::Refuse, 242},
        {"a>b", "a", false, false, LabelStep::Refuse, 242},
        {"a|b", "a", false, false, LabelStep::Refuse, 242},
        {"a\tb", "a", false, false, LabelStep::Refuse, 9830},
        {"fotos", "New Folder", true, false, LabelStep::Duplicate, 0},
        {"REPORT.TXT", "a.txt", false, true, LabelStep::Duplicate, 0},
        {"b.doc", "a.txt", false, true, LabelStep::AskExtension, 0},
        {"notes", "New Text Document.txt", true, true, LabelStep::AskExtension, 0},
        {"B.TXT", "a.txt", false, true, LabelStep::Accept, 0},
        {"  Mein Ordner #1 %+ é  ", "New Folder", true, false, LabelStep::Accept, 0},
        {"New.Folder", "Folder", false, false, LabelStep::Accept, 0}, // folders have no extension rule
        // The same name in another case: nothing to do.
        {"A.TXT", "a.txt", false, true, LabelStep::Unchanged, 0},
        {"a.txt ", "a.txt", false, true, LabelStep::Unchanged, 0},
    };
    for (const auto& c : cases) {
        const LabelCheck check = CheckLabel(QString::fromUtf8(c.text), QString::fromUtf8(c.old), c.creating, c.file, taken);
        EXPECT_EQ(check.step, c.step) << c.text;
        EXPECT_EQ(check.messageId, c.message) << c.text;
    }
    // The table can't hold this case, because a NUL ends a plain C string and fromUtf8 would see
    // only "a". Inserting it at index 1 gives a three-character string with the NUL in the middle.
    QString nul = QStringLiteral("ab");
    nul.insert(1, QChar(0));
    EXPECT_EQ(CheckLabel(nul, QStringLiteral("x"), false, false, taken).messageId, 9830);
    // The returned name is the trimmed one, so callers should use check.name and not the raw text.
    // Spaces inside the name stay.
    EXPECT_EQ(CheckLabel(QStringLiteral("  x y  "), QStringLiteral("a"), false, false, taken).name, QStringLiteral("x y"));
    // An extension starts at the last dot, includes that dot and keeps its case. A space after the
    // dot means there is no extension, so a name like "a.b c" does not trigger the extension
    // question.
    EXPECT_EQ(FileExtension(QStringLiteral("a.b c")), QString());
    EXPECT_EQ(FileExtension(QStringLiteral("archive.tar.GZ")), QStringLiteral(".GZ"));
    EXPECT_EQ(FileExtension(QStringLiteral("README")), QString());
}

TEST(FolderCommandDecisions, UpdateRules)
{
    // Rows differ only in what the rules look at: the kind, the number (7 marks the sync folder, 3
    // Documents, 0 a plain row) and the cached flag. No names are needed, because CommandRule
    // decides without them.
    const Snapshot::Item file{F, 0, false}, cachedFile{F, 0, true}, folder{D, 0, false}, sync{D, 7, false},
        docs{D, 3, false}, parent{P, 0, false}, trash{T, 0, false};
    // A command without a rule falls back to a default CommandState here, so the table can't tell
    // "no rule" from that default. The REFRESH check at the end looks at the optional itself for
    // this reason.
    auto rule = [](int id, const Snapshot& s) { return CommandRule(id, s).value_or(CommandState{}).enabled; };

    Snapshot none = diskSnapshot();
    Snapshot device = diskSnapshot({file});
    device.onlineDisk = false;
    // Copied from the device, so one file is still selected. Rename and delete are then refused
    // although the selection by itself would allow them.
    Snapshot root = device;
    root.deviceRoot = true;
    Snapshot shared = diskSnapshot({file});
    shared.onlineDisk = false;
    shared.nodeType = CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
    Snapshot editing = diskSnapshot({file});
    editing.editing = true;
    Snapshot inSync = diskSnapshot();
    inSync.withinSyncFolder = true;
    // The sync snapshots build on each other by copying. atSyncFolder starts from inSync and not
    // from this one, so no sync is running in it and a refusal there comes from isSyncFolder.
    Snapshot syncing = inSync;
    syncing.syncRunning = true;
    Snapshot atSyncFolder = inSync;
    atSyncFolder.isSyncFolder = true;
    // Left at its defaults, without the node that diskSnapshot sets. New Folder is refused on it,
    // yet Select All stays enabled.
    Snapshot noNode;

    // Each row pairs one command with one situation, and neighbouring rows differ in as little as
    // possible. Snapshots are held by value, so the inline lambdas can alter a copy without
    // touching the shared ones.
    const struct {
        const char* what;
        int id;
        Snapshot s;
        // Delete is judged by the first row only: {docs, file} is refused and {file, docs}
        // allowed, with PlanDelete dropping protected rows later. Clear Cache looks further and is
        // enabled if the second row is cached. Cut on the parent row is refused, but allowed
        // during label editing, when it is no longer about the row. Paste needs a clipboard and is
        // refused with a file selected.
        bool enabled;
    } cases[] = {
        {"open nothing", OPEN, none, false},
        {"open one", OPEN, diskSnapshot({file}), true},
        {"new folder", NEW_FOLDER, none, true},
        {"new folder at a device root", NEW_FOLDER, root, false},
        {"new file while editing", NEW_TEXT_FILE, editing, false},
        {"new without node", NEW_FOLDER, noNode, false},
        {"rename one file", RENAME, diskSnapshot({file}), true},
        {"rename two", RENAME, diskSnapshot({file, folder}), false},
        {"rename parent", RENAME, diskSnapshot({parent}), false},
        {"rename at a device root", RENAME, root, false},
        {"delete file", DELETE_ITEMS, diskSnapshot({file}), true},
        {"delete Documents first", DELETE_ITEMS, diskSnapshot({docs, file}), false},
        {"delete sync folder", DELETE_ITEMS, diskSnapshot({sync}), false},
        {"delete with trash first", DELETE_ITEMS, diskSnapshot({trash, file}), false},
        {"delete file then Documents", DELETE_ITEMS, diskSnapshot({file, docs}), true},
        {"delete at device root", DELETE_ITEMS, root, false},
        {"empty trash", EMPTY_TRASH, diskSnapshot({trash}), true},
        {"empty trash on a file", EMPTY_TRASH, diskSnapshot({file}), false},
        {"clear cache uncached", CLEAR_CACHE, diskSnapshot({file}), false},
        {"clear cache cached second", CLEAR_CACHE, diskSnapshot({file, cachedFile}), true},
        {"copy url disk", COPY_URL, diskSnapshot({file}), false},
        {"copy url shared one", COPY_URL, shared, true},
        {"copy url shared none", COPY_URL, [&] { Snapshot s = shared; s.selected.clear(); return s; }(), true},
        {"shortcut none", SHORTCUT_DESKTOP, none, true},
        {"shortcut folder", SHORTCUT_CUSTOM, diskSnapshot({folder}), true},
        {"shortcut file", SHORTCUT_DOCUMENTS, diskSnapshot({file}), false},
        {"shortcut two folders", SHORTCUT_DESKTOP, diskSnapshot({folder, folder}), false},
        {"history file on disk", FILE_HISTORY, diskSnapshot({file}), true},
        {"history folder", FILE_HISTORY, diskSnapshot({folder}), false},
        {"history file on device", FILE_HISTORY, device, false},
        {"ticket list folder", TICKET_LIST, diskSnapshot({folder}), true},
        {"properties folder", PROPERTIES, diskSnapshot({folder}), true},
        {"properties trash", PROPERTIES, diskSnapshot({trash}), false},
        {"local sync folder on disk", OPEN_LOCAL_SYNC_FOLDER, none, true},
        {"local sync folder on a device", OPEN_LOCAL_SYNC_FOLDER, device, false},
        {"sync inside", SYNCHRONIZE, inSync, true},
        {"sync while running", SYNCHRONIZE, syncing, false},
        {"sync outside", SYNCHRONIZE, none, false},
        {"sync the sync folder row", SYNCHRONIZE, diskSnapshot({sync}), true},
        {"sync this folder inside", SYNCHRONIZE_FOLDER, inSync, true},
        {"sync this folder at the sync folder", SYNCHRONIZE_FOLDER, atSyncFolder, false},
        {"sync this folder, a folder selected", SYNCHRONIZE_FOLDER,
         [&] { Snapshot s = atSyncFolder; s.selected = {folder}; return s; }(), true},
        {"cut file", CUT, diskSnapshot({file}), true},
        {"cut parent", CUT, diskSnapshot({parent}), false},
        {"cut while editing", CUT, [&] { Snapshot s = editing; s.selected = {parent}; return s; }(), true},
        {"paste without clipboard", PASTE, none, false},
        {"paste", PASTE, [&] { Snapshot s = none; s.clipboard = true; return s; }(), true},
        {"paste with a selection", PASTE, [&] { Snapshot s = diskSnapshot({file}); s.clipboard = true; return s; }(),
         false},
        {"undo without history", UNDO, editing, false},
        {"undo", UNDO, [&] { Snapshot s = editing; s.editCanUndo = true; return s; }(), true},
        {"select all", SELECT_ALL, noNode, true},
        {"arrange", ARRANGE_DATE, none, true},
    };
    // The text in `what` is the only thing that identifies a failing row, so keep it distinct when
    // adding cases.
    for (const auto& c : cases)
        EXPECT_EQ(rule(c.id, c.s), c.enabled) << c.what;
    // The optional must be empty, which is different from a rule that says disabled: the caller
    // then has to fall back to the base view.
    EXPECT_FALSE(CommandRule(REFRESH, none)) << "the base view's rule";
}

TEST(FolderCommandDecisions, OpenFilePlans)
{
    const QDateTime time(QDate(2026, 12, 14), QTime(13, 3));
    const struct {
        // Only both flags together change the options: 0x24 is 0x04 plus 0x20. Without the cache
        // the limit makes no difference, and both rows give a plain Download with 0x04.
        bool cache, limit;
        Kind kind;
        quint32 options;
    } cases[] = {
        {true, true, Kind::CachedDownload, 0x24},
        {true, false, Kind::CachedDownload, 0x04},
        {false, true, Kind::Download, 0x04},
        {false, false, Kind::Download, 0x04},
    };
    for (const auto& c : cases) {
        // The folder path ends in a slash and the name is simply appended, giving "/a b/Bericht
        // #1.txt". Space and "#" stay raw, because this is a disk path and not a URL.
        const ActionPlan plan = PlanOpenFile(QStringLiteral("/a b/"), QStringLiteral("Bericht #1.txt"), c.cache, c.limit,
                                             time, 1234);
        // An ASSERT, because the lines below index into the list and would read past its end if
        // the plan were shorter.
        ASSERT_EQ(plan.actions.size(), 2u);
        EXPECT_EQ(plan.actions[0].kind, c.kind);
        EXPECT_EQ(plan.actions[0].options, c.options);
        // Quotes belong to the display text only; the path must stay unquoted.
        EXPECT_EQ(plan.actions[0].displayText, QStringLiteral("\"Bericht #1.txt\""));
        EXPECT_EQ(plan.actions[0].path, QStringLiteral("/a b/Bericht #1.txt"));
        // Time and size are handed through from the caller unchanged.
        EXPECT_EQ(plan.actions[0].modifyTime, time);
        EXPECT_EQ(plan.actions[0].size, 1234u);
        EXPECT_EQ(plan.actions[1].kind, Kind::Refresh);
        EXPECT_EQ(plan.progressTitleId, 2075);
        EXPECT_FALSE(plan.silent);
    }
}

TEST(FolderCommandDecisions, LocalSyncCopies)
{
    const QString root = QStringLiteral("/home/u/Velmora/disk/");
    // The sync folder prefix is cut off and the rest appended to the local root: "/Sync/a b/ü
    // #.txt" leaves "a b/ü #.txt", which goes below disk/.
    EXPECT_EQ(LocalSyncCopyPath(root, QStringLiteral("/Sync/"), QStringLiteral("/Sync/a b/ü #.txt")),
              QStringLiteral("/home/u/Velmora/disk/a b/ü #.txt"));
    // An empty result means there is no local copy, so callers must test for it before using the
    // path.
    EXPECT_EQ(LocalSyncCopyPath(root, QStringLiteral("/Sync/"), QStringLiteral("/Other/x.txt")), QString());
    // This passes the prefix test, but the ".." would lead out of the local root to a file one
    // level above disk/. Such paths are turned down as a whole, not normalised.
    EXPECT_EQ(LocalSyncCopyPath(root, QStringLiteral("/Sync/"), QStringLiteral("/Sync/../x.txt")), QString());
    EXPECT_EQ(LocalSyncCopyPath(root, QStringLiteral("/Sync/"), QStringLiteral("/Sync/a//x.txt")), QString());
    // Without a local root the result would be the relative path "x.txt", resolved against the
    // working directory, so it is refused as well.
    EXPECT_EQ(LocalSyncCopyPath(QString(), QStringLiteral("/Sync/"), QStringLiteral("/Sync/x.txt")), QString());
}

TEST(FolderCommandDecisions, CreateAndRenamePlans)
{
    // The new folder's path has no trailing slash, unlike the folder paths used as source of a
    // move or for a delete.
    const ActionPlan folder = PlanCreate(true, QStringLiteral("/a/"), QStringLiteral("Neu #1"));
    ASSERT_EQ(folder.actions.size(), 2u);
    EXPECT_EQ(folder.actions[0].kind, Kind::CreateIfNotExist);
    EXPECT_EQ(folder.actions[0].path, QStringLiteral("/a/Neu #1"));
    EXPECT_TRUE(folder.silent);
    // Creating a folder takes the transfer lock while creating a text file, checked below, does
    // not.
    EXPECT_TRUE(folder.takeTransferLock);
    const ActionPlan file = PlanCreate(false, QStringLiteral("/"), QStringLiteral("n.txt"));
    EXPECT_EQ(file.actions[0].kind, Kind::CreateFileIfNotExist);
    // For a file the source is the bare name, without the folder.
    EXPECT_EQ(file.actions[0].source, QStringLiteral("n.txt"));
    EXPECT_FALSE(file.takeTransferLock);

    // The move asks for a free name itself, on the engine thread.
    const ActionPlan move = PlanRename(true, QStringLiteral("/a/"), QStringLiteral("old"), QStringLiteral("new"));
    ASSERT_EQ(move.actions.size(), 2u);
    EXPECT_EQ(move.actions[0].kind, Kind::CachedMoveWhenFree);
    // The source of a folder move ends in a slash and the target does not. Keep this difference
    // when changing how the paths are joined.
    EXPECT_EQ(move.actions[0].source, QStringLiteral("/a/old/"));
    EXPECT_EQ(move.actions[0].path, QStringLiteral("/a/new"));
    EXPECT_EQ(move.actions[1].kind, Kind::Refresh);
    EXPECT_TRUE(move.takeTransferLock);
}

TEST(FolderCommandDecisions, DeletePlansSkipProtectedRowsAndKeepWholeNames)
{
    EXPECT_EQ(DeleteQuestion(true), 241);
    EXPECT_EQ(DeleteQuestion(false), 214);
    // 304 characters in all, to show that neither the path nor the display text is shortened.
    const QString longName = QString(300, u'x') + QStringLiteral(".txt");
    // Seven rows go in and three survive. The parent, the trash and the folders numbered 3 and 7
    // are skipped, while number 1 is not protected. The rest keep their order, and one Refresh
    // follows, which makes four actions.
    const ActionPlan plan = PlanDelete(QStringLiteral("/f/"), {{QStringLiteral(".."), {P, 0, false}},
                                                               {QStringLiteral("Trash"), {T, 0, false}},
                                                               {QStringLiteral("Documents"), {D, 3, false}},
                                                               {QStringLiteral("Sync"), {D, 7, false}},
                                                               {QStringLiteral("MyStorage"), {D, 1, false}},
                                                               {longName, {F, 0, false}},
                                                               {QStringLiteral("a b"), {D, 0, false}}});
    ASSERT_EQ(plan.actions.size(), 4u);
    // Folders are deleted with a trailing slash and files without one.
    EXPECT_EQ(plan.actions[0].path, QStringLiteral("/f/MyStorage/"));
    EXPECT_EQ(plan.actions[1].kind, Kind::CachedDeleteProg);
    EXPECT_EQ(plan.actions[1].path, QStringLiteral("/f/") + longName);
    EXPECT_EQ(plan.actions[1].displayText, u'"' + longName + u'"');
    EXPECT_EQ(plan.actions[2].path, QStringLiteral("/f/a b/"));
    EXPECT_EQ(plan.actions[3].kind, Kind::Refresh);
    EXPECT_EQ(plan.progressTitleId, 321);
    EXPECT_EQ(plan.progressTextId, 2006);
    EXPECT_TRUE(plan.showProgress && plan.cancelAllowed && plan.indefinite);

    // Emptying the trash is a single action on the folder path, with no list of rows. Unlike a
    // delete, it can't be cancelled once started.
    const ActionPlan empty = PlanEmptyTrash(QStringLiteral("/"));
    ASSERT_EQ(empty.actions.size(), 2u);
    EXPECT_EQ(empty.actions[0].kind, Kind::TrashDelete);
    EXPECT_EQ(empty.actions[0].path, QStringLiteral("/"));
    EXPECT_EQ(empty.progressTitleId, 323);
    EXPECT_FALSE(empty.cancelAllowed);
}

TEST(FolderCommandDecisions, CopyUrlStrings)
{
    const QString base = QStringLiteral("http://files.example:8080");
    const int shared = CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
    // The name gathers characters with a meaning in URLs. Left raw, "#" would start a fragment and
    // "%" an escape sequence.
    const NamedItem file{QStringLiteral("a b#1%+ü.txt"), {F, 0, false}};
    const NamedItem folder{QStringLiteral("Docs"), {D, 0, false}};
    // With nothing selected the address is that of the open folder itself and keeps its trailing
    // slash; a selected folder, as in the next check, gets none.
    EXPECT_EQ(FolderUrl(shared, base, QStringLiteral("team"), QStringLiteral("/in/"), {}),
              QStringLiteral("http://files.example:8080/team/in/"));
    EXPECT_EQ(FolderUrl(shared, base, QStringLiteral("team"), QStringLiteral("/in/"), {folder}),
              QStringLiteral("http://files.example:8080/team/in/Docs"));
    // Characters a URL cannot carry raw are encoded, so the address names this item.
    EXPECT_EQ(FolderUrl(shared, base, QStringLiteral("team"), QStringLiteral("/my docs/"), {file}),
              QStringLiteral("http://files.example:8080/team/my%20docs/a%20b%231%25%2B%C3%BC.txt"));
    // One address can name only one item, so two selected rows give an empty string. The parent
    // row and a node that is not a shared folder give the same.
    EXPECT_EQ(FolderUrl(shared, base, QStringLiteral("team"), QStringLiteral("/"), {file, folder}), QString());
    EXPECT_EQ(FolderUrl(shared, base, QStringLiteral("team"), QStringLiteral("/"), {{QStringLiteral(".."), {P, 0, false}}}),
              QString());
    EXPECT_EQ(FolderUrl(CTvnNode::TVN_NODE_TYPE_DEVICE, base, QStringLiteral("team"), QStringLiteral("/"), {}), QString());
}

// ---- built menus ----

TEST_F(EnglishTexts, MenusAsDataBuildWithTheirTexts)
{
    // Checks each built menu against the table it came from, so an entry added to a table is
    // covered without a new test.
    for (const ExplorerMenus::MenuData* data :
         {&ExplorerMenus::ItemMenu(), &ExplorerMenus::BackgroundMenu(), &ExplorerMenus::TrashItemMenu()}) {
        // The caller owns the built menu. Actions and submenus fetched from it are plain pointers
        // that must not be used after it is gone.
        const std::unique_ptr<QMenu> menu = ExplorerMenus::Build(*data);
        EXPECT_EQ(menu->objectName(), data->name);
        // Separators and submenus count as actions too, so the sizes must match exactly for the
        // position lookups below to hold.
        ASSERT_EQ(menu->actions().size(), static_cast<qsizetype>(data->items.size()));
        for (const ExplorerMenus::MenuEntry& entry : data->items) {
            QAction* action = ExplorerMenus::ActionAt(menu.get(), entry.position);
            ASSERT_TRUE(action);
            EXPECT_EQ(action->isSeparator(), entry.IsSeparator());
            if (!entry.IsSeparator()) {
                EXPECT_FALSE(action->text().isEmpty()) << entry.textId;
                // The English texts come from the fixture's locale. These two are passed
                // explicitly, so the current locale doesn't have to change.
                for (const QLocale& locale : {QLocale(QLocale::Japanese), QLocale(QLocale::Chinese)})
                    EXPECT_FALSE(AppStrings::text(entry.textId, locale).isEmpty()) << entry.textId;
            }
        }
    }
    const std::unique_ptr<QMenu> item = ExplorerMenus::Build(ExplorerMenus::ItemMenu());
    // A 0 stands for a separator or for a submenu, so this list can't tell the two apart. The
    // submenu is therefore fetched by its position below.
    EXPECT_EQ(ExplorerMenus::TopLevelIds(item.get()),
              (std::vector<int>{OPEN, 0, 0, COPY_URL, 0, CUT, COPY, 0, FILE_HISTORY, TICKET_LIST, NEW_TICKET, 0, RENAME,
                                PROPERTIES, DELETE_ITEMS}));
    // The ampersand marks the mnemonic and is part of the stored text, so comparisons must include
    // it.
    EXPECT_EQ(ExplorerMenus::FindAction(item.get(), OPEN)->text(), QStringLiteral("&Open"));
    QMenu* shortcut = ExplorerMenus::PopupAt(item.get(), ExplorerMenus::POS_ITEM_SHORTCUT_POPUP);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(ExplorerMenus::TopLevelIds(shortcut), (std::vector<int>{SHORTCUT_DESKTOP, SHORTCUT_DOCUMENTS, 0, SHORTCUT_CUSTOM}));
    const std::unique_ptr<QMenu> background = ExplorerMenus::Build(ExplorerMenus::BackgroundMenu());
    EXPECT_EQ(ExplorerMenus::TopLevelIds(background.get()),
              (std::vector<int>{0, 0, 0, REFRESH, 0, PASTE, 0, 0, 0, COPY_URL}));
    EXPECT_EQ(ExplorerMenus::TopLevelIds(ExplorerMenus::PopupAt(background.get(), ExplorerMenus::POS_BGD_CREATE_NEW_POPUP)),
              (std::vector<int>{NEW_FOLDER, NEW_TEXT_FILE}));
}

TEST_F(EnglishTexts, ContextMenuForAFileAndAFolder)
{
    // The item menu cases leave the view mode and sort column at their defaults; the background
    // test sets them.
    MenuContext context;
    // One file on the online disk.
    std::unique_ptr<QMenu> menu = BuildContextMenu(diskSnapshot({{F, 0, false}}), context);
    // The object name tells which of the menus was chosen, which the enabled commands alone would
    // not show.
    EXPECT_EQ(menu->objectName(), QStringLiteral("FW_RIGHTMENU_ONITEM"));
    EXPECT_EQ(enabledOf(menu.get(), kItemIds),
              (std::vector<int>{OPEN, CUT, COPY, FILE_HISTORY, TICKET_LIST, NEW_TICKET, RENAME, PROPERTIES, DELETE_ITEMS}));
    // The popup has no command id, so it is found by position. That works only while nothing has
    // been inserted above it; the sync entries further down would shift it.
    EXPECT_FALSE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_ITEM_SHORTCUT_POPUP)->isEnabled());

    // One folder of a shared folder node: Copy URL, shortcuts; no history or tickets.
    Snapshot shared = diskSnapshot({{D, 0, false}});
    shared.onlineDisk = false;
    shared.nodeType = CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
    // Assigning a new menu deletes the previous one, so no action pointer may be kept across these
    // lines.
    menu = BuildContextMenu(shared, context);
    EXPECT_EQ(enabledOf(menu.get(), kItemIds), (std::vector<int>{OPEN, COPY_URL, CUT, COPY, RENAME, DELETE_ITEMS}));
    EXPECT_TRUE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_ITEM_SHORTCUT_POPUP)->isEnabled());

    // Several rows, a protected folder first: no rename, URL, shortcuts or delete.
    menu = BuildContextMenu(diskSnapshot({{D, 3, false}, {F, 0, false}}), context);
    // Open, Cut and Copy still work on several rows even with Documents first. Rename, history,
    // tickets and properties are off as well.
    EXPECT_EQ(enabledOf(menu.get(), kItemIds), (std::vector<int>{OPEN, CUT, COPY}));

    // The parent item.
    menu = BuildContextMenu(diskSnapshot({{P, 0, false}}), context);
    EXPECT_EQ(enabledOf(menu.get(), kItemIds), (std::vector<int>{OPEN}));

    // A device root: no cut, copy, rename or delete.
    Snapshot root = diskSnapshot({{D, 1, false}});
    root.onlineDisk = false;
    root.deviceRoot = true;
    menu = BuildContextMenu(root, context);
    // Operation history, tickets and properties are missing too, as for the shared folder above:
    // this node is not the online disk.
    EXPECT_EQ(enabledOf(menu.get(), kItemIds), (std::vector<int>{OPEN}));

    // The sync folder row gets "Synchronize" on top; a folder inside the sync folder
    // "Synchronize This Folder"; both greyed while a sync runs.
    menu = BuildContextMenu(diskSnapshot({{D, 7, false}}), context);
    EXPECT_EQ(ExplorerMenus::TopLevelIds(menu.get()).front(), SYNCHRONIZE);
    EXPECT_EQ(ExplorerMenus::FindAction(menu.get(), SYNCHRONIZE)->text(), QStringLiteral("Synchroni&ze"));
    // The sync entry comes with its own separator, so all original entries move down by two and
    // the position constants no longer fit this menu.
    EXPECT_TRUE(ExplorerMenus::ActionAt(menu.get(), 1)->isSeparator());
    Snapshot inSync = diskSnapshot({{D, 0, false}});
    inSync.withinSyncFolder = true;
    inSync.syncRunning = true;
    menu = BuildContextMenu(inSync, context);
    // This check proves that the entry exists. Without it the next line would also pass if the
    // entry were simply missing.
    EXPECT_EQ(ExplorerMenus::TopLevelIds(menu.get()).front(), SYNCHRONIZE_FOLDER);
    EXPECT_FALSE(isEnabled(menu.get(), SYNCHRONIZE_FOLDER));

    // The trash item first: menu 290 as it is.
    menu = BuildContextMenu(diskSnapshot({{T, 0, false}, {F, 0, false}}), context);
    // The first row alone picks the menu: the file selected along with the trash does not bring
    // back the normal item menu.
    EXPECT_EQ(menu->objectName(), QStringLiteral("FW_RIGHTMENU_ONITEM_TRASH"));
    EXPECT_EQ(ExplorerMenus::TopLevelIds(menu.get()), (std::vector<int>{OPEN, 0, EMPTY_TRASH}));
    EXPECT_TRUE(isEnabled(menu.get(), EMPTY_TRASH));
}

TEST_F(EnglishTexts, ContextMenuForTheBackground)
{
    MenuContext context;
    // View mode 1 must check Details and sort column 3 must check the date entry. Both are plain
    // numbers in the context, mapped to commands while the menu is built.
    context.viewMode = 1; // details
    context.sortColumn = 3;
    Snapshot s = diskSnapshot();
    std::unique_ptr<QMenu> menu = BuildContextMenu(s, context);
    EXPECT_EQ(menu->objectName(), QStringLiteral("IDR_RIGHTMENU_ONBGD"));
    EXPECT_TRUE(isChecked(menu.get(), DETAILS));
    EXPECT_FALSE(isChecked(menu.get(), ICONS));
    EXPECT_TRUE(isChecked(menu.get(), ARRANGE_DATE));
    EXPECT_FALSE(isEnabled(menu.get(), PASTE)) << "nothing on the clipboard";
    EXPECT_FALSE(isEnabled(menu.get(), COPY_URL));
    EXPECT_TRUE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_BGD_CREATE_NEW_POPUP)->isEnabled());

    s.clipboard = true;
    s.withinSyncFolder = true;
    menu = BuildContextMenu(s, context);
    EXPECT_TRUE(isEnabled(menu.get(), PASTE));
    const std::vector<int> ids = ExplorerMenus::TopLevelIds(menu.get());
    // Two entries with a separator each go on top, so the original menu starts at index 4. The
    // slice of four is always available, as the plain background menu already has ten entries.
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 4), (std::vector<int>{SYNCHRONIZE_FOLDER, 0, SYNCHRONIZE, 0}));
    s.isSyncFolder = true;
    menu = BuildContextMenu(s, context);
    EXPECT_EQ(ExplorerMenus::TopLevelIds(menu.get()).front(), SYNCHRONIZE);
    // At the sync folder itself the entry is left out and not just greyed, hence the check for a
    // null action in place of isEnabled.
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), SYNCHRONIZE_FOLDER));

    // A device root: no paste, no Create New; a shared folder offers its URL.
    s = diskSnapshot();
    s.onlineDisk = false;
    s.nodeType = CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
    s.deviceRoot = true;
    // With the clipboard filled, a refused Paste must come from the node and not from an empty
    // clipboard.
    s.clipboard = true;
    menu = BuildContextMenu(s, context);
    EXPECT_FALSE(isEnabled(menu.get(), PASTE));
    EXPECT_FALSE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_BGD_CREATE_NEW_POPUP)->isEnabled());
    EXPECT_TRUE(isEnabled(menu.get(), COPY_URL));
}

TEST_F(EnglishTexts, NodeListContextMenu)
{
    using Snap = ExplorerMenus::NodeMenuSnapshot;
    // The online disk and the other device share the middle value 1; only the last value, 9 or 6,
    // tells them apart. The leading true marks the add entry, which is not a real node.
    const Snap::Item add{true, 0, 0}, disk{false, 1, 9}, pc{false, 1, 6}, shared{false, 2, 0}, ticket{false, 3, 0};
    // Unlike kItemIds this list includes Clear Cache, placed before Delete as in the menu.
    const std::initializer_list<int> ids = {OPEN,       COPY_URL, CUT,         COPY,        FILE_HISTORY, TICKET_LIST,
                                            NEW_TICKET, RENAME,   PROPERTIES, CLEAR_CACHE, DELETE_ITEMS};
    // An empty selection gives a null menu, so callers must check before showing it.
    EXPECT_FALSE(ExplorerMenus::BuildNodeMenu(Snap{}));

    std::unique_ptr<QMenu> menu = ExplorerMenus::BuildNodeMenu(Snap{{disk}, false});
    EXPECT_EQ(enabledOf(menu.get(), ids),
              (std::vector<int>{OPEN, FILE_HISTORY, TICKET_LIST, RENAME, PROPERTIES, DELETE_ITEMS}));
    // The same command id carries a different text in this menu than the id alone suggests, so the
    // node menu's wording is checked here.
    EXPECT_EQ(ExplorerMenus::FindAction(menu.get(), FILE_HISTORY)->text(), QStringLiteral("Operatio&n History"));
    EXPECT_FALSE(ExplorerMenus::FindAction(menu.get(), CLEAR_CACHE)) << "the online disk has no cache to clear";

    // Only the second snapshot value changes from the case above. Rename and Delete drop out,
    // while Open, history, tickets and properties stay.
    menu = ExplorerMenus::BuildNodeMenu(Snap{{disk}, true});
    EXPECT_EQ(enabledOf(menu.get(), ids), (std::vector<int>{OPEN, FILE_HISTORY, TICKET_LIST, PROPERTIES}));

    menu = ExplorerMenus::BuildNodeMenu(Snap{{pc}, true});
    // Clear Cache stays available although the flag is set; Delete does not.
    EXPECT_EQ(enabledOf(menu.get(), ids), (std::vector<int>{OPEN, CLEAR_CACHE}));
    // Clear Cache sits right before Delete.
    const std::vector<int> top = ExplorerMenus::TopLevelIds(menu.get());
    // Delete is disabled here but still present, which is why the ids are compared and not the
    // enabled commands.
    EXPECT_EQ(std::vector<int>(top.end() - 2, top.end()), (std::vector<int>{CLEAR_CACHE, DELETE_ITEMS}));

    menu = ExplorerMenus::BuildNodeMenu(Snap{{shared}, false});
    EXPECT_EQ(enabledOf(menu.get(), ids), (std::vector<int>{OPEN, COPY_URL, RENAME, PROPERTIES, CLEAR_CACHE, DELETE_ITEMS}));
    EXPECT_TRUE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_ITEM_SHORTCUT_POPUP)->isEnabled());

    // With two nodes, the commands about a single node go: no URL, rename, properties or
    // shortcuts, though the shared folder alone offers them all.
    menu = ExplorerMenus::BuildNodeMenu(Snap{{ticket, shared}, false});
    EXPECT_EQ(enabledOf(menu.get(), ids), (std::vector<int>{OPEN, CLEAR_CACHE, DELETE_ITEMS}));
    EXPECT_FALSE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_ITEM_SHORTCUT_POPUP)->isEnabled());

    // The add entry can be opened and nothing else; Delete and Clear Cache, which the real nodes
    // above keep, are off.
    menu = ExplorerMenus::BuildNodeMenu(Snap{{add}, false});
    EXPECT_EQ(enabledOf(menu.get(), ids), (std::vector<int>{OPEN}));
    EXPECT_FALSE(ExplorerMenus::ActionAt(menu.get(), ExplorerMenus::POS_ITEM_SHORTCUT_POPUP)->isEnabled());
}
