// Drag and drop and the clipboard of the folder view: the effect matrix (as a pure
// table and through the view's drag events), the data source and its lazy URL list,
// the copy-hook record, cut/copy/paste, and the "&&&" folders.
#include "app/explorer/CopyHookStore.h"
#include "app/explorer/DropRules.h"
#include "app/explorer/FWDataSource.h"
#include "app/explorer/TransferData.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnProviders.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"
#include "support/FakeShellViewHost.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace DropRules;
using testsupport::FakeShellViewHost;

namespace {

// The effects as plain ints: what Effect returns, what PasteRoute takes and what a clipboard's
// preferred effect reads as. NONE means the drop is refused.
constexpr int NONE = 0;
constexpr int COPY = 1;
constexpr int MOVE = 2;

// ---- the effect matrix as a table ----

struct MatrixCase {
    DataKind data;
    Source source;
    // Whether source and target view show the same node. For remote data with no key held it
    // decides between the two effects: from another view onto a folder, false gives COPY and true
    // gives MOVE.
    bool sameNode;
    Target target;
    bool shift;
    bool ctrl;
    // What RootRule answers for the target's path. It counts for drops Elsewhere; over a folder
    // item local files are copied either way, as the last row of the first block shows.
    bool rootRule;
    int effect;
};

} // namespace

// Over a folder, Shift with Ctrl refuses, Shift alone moves and Ctrl alone copies. Without keys
// local files are copied, and remote ones are moved within a node and copied between nodes. The
// trash takes just remote data of its own node, and as a move: with Ctrl held, this view's data
// over the trash still gives MOVE. A view's own background refuses its data, and so does any
// target once the source view is gone.
TEST(DropRules, EffectMatrix)
{
    const DataKind L = DataKind::Local, R = DataKind::Remote, N = DataKind::None;
    const Source THIS = Source::ThisView, OTHER = Source::OtherView, GONE = Source::Gone;
    const Target F = Target::Folder, T = Target::Trash, E = Target::Elsewhere;
    const MatrixCase cases[] = {
        // Over a folder item: local files.
        {L, GONE, false, F, true, true, true, NONE},
        {L, GONE, false, F, true, false, true, MOVE},
        {L, GONE, false, F, false, true, true, COPY},
        {L, GONE, false, F, false, false, true, COPY},
        {L, GONE, false, F, false, false, false, COPY}, // the item rows apply in any folder
        // Over a folder item: remote from this view.
        {R, THIS, true, F, true, true, true, NONE},
        {R, THIS, true, F, true, false, true, MOVE},
        {R, THIS, true, F, false, true, true, COPY},
        {R, THIS, true, F, false, false, true, MOVE},
        // Over a folder item: remote from another view.
        {R, OTHER, true, F, true, true, true, NONE},
        {R, OTHER, false, F, true, false, true, MOVE},
        {R, OTHER, true, F, false, true, true, COPY},
        {R, OTHER, true, F, false, false, true, MOVE},
        {R, OTHER, false, F, false, false, true, COPY},
        {R, GONE, true, F, false, false, true, NONE},
        // Over the trash item.
        {L, GONE, false, T, false, false, true, NONE},
        {R, THIS, true, T, false, true, true, MOVE},
        {R, OTHER, true, T, false, false, true, MOVE},
        {R, OTHER, false, T, false, false, true, NONE},
        {R, GONE, false, T, false, false, true, NONE},
        // Elsewhere, root rule holds.
        {L, GONE, false, E, false, false, true, COPY},
        {L, GONE, false, E, true, false, true, MOVE},
        {R, THIS, true, E, false, false, true, NONE},
        {R, OTHER, true, E, false, false, true, MOVE},
        {R, OTHER, false, E, false, false, true, COPY},
        {R, OTHER, false, E, true, true, true, NONE},
        {R, GONE, false, E, false, false, true, NONE},
        // Elsewhere, root rule fails.
        {L, GONE, false, E, false, false, false, NONE},
        {R, OTHER, true, E, false, false, false, NONE},
        // Nothing we take.
        {N, OTHER, true, F, false, false, true, NONE},
    };
    int i = 0;
    for (const MatrixCase& c : cases) {
        DragState s;
        s.data = c.data;
        s.source = c.source;
        s.sameNode = c.sameNode;
        s.target = c.target;
        s.shift = c.shift;
        s.ctrl = c.ctrl;
        s.rootRule = c.rootRule;
        EXPECT_EQ(Effect(s), c.effect) << "case " << i;
        ++i;
    }
}

// DropRoute takes the data kind, whether source and target are the same node, and whether the
// target is the trash. The trash is open just to remote data of its own node, as InnerTrash; local
// files and another node's data have no route there.
TEST(DropRules, RoutesOfDropsAndPastes)
{
    EXPECT_EQ(DropRoute(DataKind::Remote, false, false), Route::TvnToTvn);
    EXPECT_EQ(DropRoute(DataKind::Remote, false, true), Route::None);
    EXPECT_EQ(DropRoute(DataKind::Remote, true, true), Route::InnerTrash);
    EXPECT_EQ(DropRoute(DataKind::Remote, true, false), Route::InnerTvn);
    EXPECT_EQ(DropRoute(DataKind::Local, false, false), Route::WinToTvn);
    EXPECT_EQ(DropRoute(DataKind::Local, false, true), Route::None);
    EXPECT_EQ(DropRoute(DataKind::None, true, false), Route::None);

    // For a paste the third argument says whether the target is the folder the data came from. It
    // makes a difference for a move within the node: a cut pasted where it was taken has nothing
    // to move, so ClearCutMarks just removes the marks, while a copy there still runs as InnerTvn.
    EXPECT_EQ(PasteRoute(DataKind::Remote, false, true, MOVE), Route::TvnToTvn);
    EXPECT_EQ(PasteRoute(DataKind::Remote, true, false, MOVE), Route::InnerTvn);
    EXPECT_EQ(PasteRoute(DataKind::Remote, true, true, COPY), Route::InnerTvn);
    EXPECT_EQ(PasteRoute(DataKind::Remote, true, true, MOVE), Route::ClearCutMarks);
    EXPECT_EQ(PasteRoute(DataKind::Local, false, false, MOVE), Route::WinToTvn);
    EXPECT_EQ(PasteRoute(DataKind::None, false, false, COPY), Route::None);
}

TEST(DropRules, RootRuleAndDataKinds)
{
    // Four nodes that differ in their first two arguments, to show which of them take drops at the
    // path "/": 1/9 and 3/6 do, 1/6 and 2/6 do not.
    const CTvnNode disk(1, 9, QStringLiteral("https://h"), QString(), QStringLiteral("a@b"), QString(),
                        QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("d"), 0, 4, 48, 48, 0, 0, 0, 0);
    const CTvnNode pc(1, 6, QStringLiteral("https://h"), QStringLiteral("pc"), QStringLiteral("a@b"), QString(),
                      QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("p"), 0, 4, 48, 48, 0, 0, 0, 0);
    const CTvnNode shared(2, 6, QStringLiteral("https://h"), QStringLiteral("s"), QStringLiteral("a"), QString(),
                          QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("s"), 0, 4, 48, 48, 0, 0, 0, 0);
    const CTvnNode ticket(3, 6, QStringLiteral("https://h"), QString(), QStringLiteral("code"), QString(),
                          QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("t"), 0, 4, 48, 48, 0, 0, 0, 0);
    // Without a node the rule fails even for a path below the root. For `pc` it is the path that
    // decides: "/" is refused and "/MyStorage/" passes.
    EXPECT_FALSE(RootRule(nullptr, QStringLiteral("/a/")));
    EXPECT_TRUE(RootRule(&disk, QStringLiteral("/")));
    EXPECT_TRUE(RootRule(&ticket, QStringLiteral("/")));
    EXPECT_FALSE(RootRule(&pc, QStringLiteral("/")));
    EXPECT_FALSE(RootRule(&shared, QStringLiteral("/")));
    EXPECT_TRUE(RootRule(&pc, QStringLiteral("/MyStorage/")));

    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    EXPECT_EQ(KindOf(&local), DataKind::Local);
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/x"))});
    EXPECT_EQ(KindOf(&web), DataKind::None);
    // Our own record wins over the URL list: this data also carries a local file URL, which alone
    // would make it Local.
    QMimeData remote;
    remote.setData(QLatin1String(TransferData::MimeTransferSourceInfo), QByteArray(2600, '\0'));
    remote.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x"))});
    EXPECT_EQ(KindOf(&remote), DataKind::Remote);
    EXPECT_EQ(KindOf(nullptr), DataKind::None);
    // A GNOME-family file manager's own type alone: its file URIs after "copy"/"cut".
    QMimeData gnome;
    // The first line is the verb, the rest are URIs, one to a line. Of the four lines after "copy"
    // the web address and the blank one are dropped, and %20 becomes a space, which leaves /tmp/a
    // b.txt and /tmp/c.txt.
    gnome.setData(QLatin1String(TransferData::MimeGnomeCopiedFiles),
                  "copy\nfile:///tmp/a%20b.txt\nhttps://example.com/x\n\nfile:///tmp/c.txt");
    EXPECT_EQ(KindOf(&gnome), DataKind::Local);
    EXPECT_EQ(TransferData::LocalFileUrls(&gnome),
              (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")), QUrl::fromLocalFile(QStringLiteral("/tmp/c.txt"))}));
    QMimeData gnomeWeb;
    gnomeWeb.setData(QLatin1String(TransferData::MimeGnomeCopiedFiles), "copy\nhttps://example.com/x");
    EXPECT_EQ(KindOf(&gnomeWeb), DataKind::None);
    // Our own data without its record is never asked for its URL list.
    CFWDataSource own;
    // Asking for the URLs would start the download, so KindOf has to recognise our own data source
    // and stop before that; the count of 0 shows that it did.
    own.SetDownload([] { return QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/x"))}; });
    EXPECT_EQ(KindOf(&own), DataKind::None);
    EXPECT_EQ(own.DownloadCount(), 0);
}

// ---- the data source ----

TEST(FWDataSource, UriListIsRenderedOnceAndOnlyForDrags)
{
    QTemporaryDir dir;
    // Space, #, % and Ä have to be encoded in a URL, so the name comes back unchanged just if it
    // is encoded and decoded correctly on the way.
    const QString file = dir.filePath(QStringLiteral("a b#%+Ä.txt"));
    int calls = 0;
    CFWDataSource source(7);
    EXPECT_EQ(source.Generation(), 7u);
    EXPECT_FALSE(source.formats().contains(QLatin1String("text/uri-list")));
    source.setData(QLatin1String(TransferData::MimeTransferFile), TransferData::EncodeDropFiles({QStringLiteral("x")}));
    source.SetDownload([&] {
        ++calls;
        return QList<QUrl>{QUrl::fromLocalFile(file), QUrl(QStringLiteral("https://not.local/x"))};
    });
    EXPECT_TRUE(source.formats().contains(QLatin1String("text/uri-list")));
    EXPECT_TRUE(source.hasUrls());
    EXPECT_EQ(calls, 0) << "asking for the type downloads nothing";
    // The first read runs the download and keeps its result. The https entry is dropped as it is
    // no local file, and data() below answers from the kept list with one URI and a CRLF, so
    // `calls` stays at 1.
    const QList<QUrl> urls = source.urls();
    ASSERT_EQ(urls.size(), 1);
    EXPECT_EQ(urls.first().toLocalFile(), file);
    EXPECT_EQ(source.data(QStringLiteral("text/uri-list")), QUrl::fromLocalFile(file).toEncoded() + "\r\n");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(source.GetAsyncMode());
    EXPECT_FALSE(source.InOperation());
    // What a drop target sets is kept and read back.
    source.setData(QStringLiteral("application/x-some-target"), "abc");
    EXPECT_EQ(source.data(QStringLiteral("application/x-some-target")), QByteArray("abc"));
    EXPECT_TRUE(source.formats().contains(QStringLiteral("application/x-some-target")));
}

TEST(FWDataSource, ACancelledDownloadGivesNoUrls)
{
    CFWDataSource source;
    int calls = 0;
    // An empty answer stands for a cancelled download and is kept like a full one: urls() runs the
    // callback, and data() does not run it a second time.
    source.SetDownload([&] {
        ++calls;
        return QList<QUrl>();
    });
    EXPECT_TRUE(source.urls().isEmpty());
    EXPECT_TRUE(source.data(QStringLiteral("text/uri-list")).isEmpty());
    EXPECT_EQ(calls, 1);
}

// ---- "&&&" folders ----

TEST(CopyHookStoreFolders, TempFoldersAndLeftovers)
{
    CopyHookStore store;
    QTemporaryDir dir;
    const QString a = store.MakeTempFolder(dir.path());
    ASSERT_FALSE(a.isEmpty());
    EXPECT_TRUE(QFileInfo(a).isDir());
    EXPECT_TRUE(QFileInfo(a).fileName().startsWith(QLatin1String("&&&")));
    // Three ampersands and six more characters, 3 + 6 = 9; RemoveLeftovers below goes by the same
    // shape.
    EXPECT_EQ(QFileInfo(a).fileName().size(), 9);
    const QString b = store.MakeTempFolder(dir.path());
    EXPECT_NE(a, b);
    // A file inside makes sure that the folder is removed with its contents. The 2 counts `a` and
    // `b`, the folders this store made.
    QFile(a + QStringLiteral("/f")).open(QIODevice::WriteOnly);
    EXPECT_EQ(store.RemoveOwnFolders(), 2);
    EXPECT_FALSE(QFileInfo::exists(a));
    // The default parent is the private temporary folder.
    const QString own = store.MakeTempFolder();
    EXPECT_EQ(QFileInfo(own).absolutePath(), platform::Paths::tempDir());
    store.RemoveOwnFolders();

    // Left-overs: only "&&&XXXXXX" folders, links not followed.
    QTemporaryDir outside;
    QFile(outside.filePath(QStringLiteral("keep.txt"))).open(QIODevice::WriteOnly);
    QDir d(dir.path());
    // Just "&&&abc123" is a real folder whose name is the prefix and six characters. The link and
    // the file have fitting names but are no folders, "&&&longer-name" is too long and
    // "other12345" lacks the prefix, so the count is 1.
    d.mkdir(QStringLiteral("&&&abc123"));
    // The folder to be deleted holds a link to the directory with keep.txt. Deleting has to remove
    // the link itself and not go through it, or files outside would be lost.
    QFile::link(outside.path(), d.filePath(QStringLiteral("&&&abc123/inner-link")));
    QFile::link(outside.path(), d.filePath(QStringLiteral("&&&link00")));
    d.mkdir(QStringLiteral("&&&longer-name"));
    d.mkdir(QStringLiteral("other12345"));
    QFile(d.filePath(QStringLiteral("&&&file01"))).open(QIODevice::WriteOnly);
    EXPECT_EQ(CopyHookStore::RemoveLeftovers(dir.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(d.filePath(QStringLiteral("&&&abc123"))));
    EXPECT_TRUE(QFileInfo(d.filePath(QStringLiteral("&&&link00"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(d.filePath(QStringLiteral("&&&longer-name"))));
    EXPECT_TRUE(QFileInfo::exists(d.filePath(QStringLiteral("other12345"))));
    EXPECT_TRUE(QFileInfo::exists(d.filePath(QStringLiteral("&&&file01"))));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath(QStringLiteral("keep.txt"))));
}

TEST(CopyHookStoreRecord, GenerationsNameOnlyTheCurrentSource)
{
    CopyHookStore store;
    auto* first = new CFWDataSource(store.NextGeneration());
    QObject parent;
    // `first` belongs to the drag once setMimeData is called. SetDataObjectOwner names the drag to
    // the store as the object that goes when the data is released.
    auto* drag = new QDrag(&parent);
    drag->setMimeData(first);
    int firstReleased = 0;
    QObject::connect(first, &QObject::destroyed, [&] { ++firstReleased; });
    store.SetDataObject(first->Generation(), first);
    store.SetDataObjectOwner(drag);
    EXPECT_EQ(store.DataObject(first->Generation()), first);
    // Just the current generation gives the pointer; a later number and 0 give null. A record
    // carries this number and not a pointer, so a record that is out of date finds nothing.
    EXPECT_EQ(store.DataObject(first->Generation() + 1), nullptr);
    EXPECT_EQ(store.DataObject(0), nullptr);

    TransferData::CopyHookRecord record;
    record.placeholder = QStringLiteral("/x/&&&abcdef");
    record.mode = 1;
    record.dataObject = first->Generation();
    ASSERT_TRUE(store.WriteRecord(record));
    TransferData::CopyHookRecord read;
    ASSERT_TRUE(store.ReadRecord(read));
    EXPECT_EQ(read, record);

    // A new source releases the old one once.
    auto second = std::make_unique<CFWDataSource>(store.NextGeneration());
    // Setting a new data object frees the old one at once, so the number still held in `record`
    // stops resolving. `second` stays with its unique_ptr and no owner is set for it, so the store
    // merely lets go of it in ReleaseDataObject.
    store.SetDataObject(second->Generation(), second.get());
    EXPECT_EQ(firstReleased, 1);
    EXPECT_EQ(store.DataObject(record.dataObject), nullptr);
    store.ReleaseDataObject();
    EXPECT_EQ(firstReleased, 1);

    // A path that does not fit leaves a zeroed record.
    record.placeholder = QString(260, QLatin1Char('p'));
    // Leaving the earlier record in place would let a reader act on the path and number of an
    // older data object, so a failed write wipes it.
    EXPECT_FALSE(store.WriteRecord(record));
    ASSERT_TRUE(store.ReadRecord(read));
    EXPECT_EQ(read, TransferData::CopyHookRecord{});
}

// ---- the view ----

namespace {

// Adds a node to `nodes` and returns what the list gives back. A type 1 node with device 9 gets an
// empty fourth argument, others get "pc1"; address, account and paths are the same throughout, so
// nodes are told apart by type, device and title.
std::shared_ptr<CTvnNode> makeNode(CTvnNodeList& nodes, int type, int device, const QString& title)
{
    return nodes.AddNode(std::make_shared<CTvnNode>(type, device, QStringLiteral("https://h"),
                                                    type == 1 && device == 9 ? QString() : QStringLiteral("pc1"),
                                                    QStringLiteral("ann@example.com"), QStringLiteral("secret1"),
                                                    QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48, 48,
                                                    0, 0, 0, 0));
}

// One call of the view's transfer starter, copied into plain values, so that a test can look at it
// after the call, when the data or the target item may be gone.
struct Started {
    Route route;
    int effect;
    int targetKind; // 0 without a target item
    QString targetName;
    QByteArray names;
};

// A folder view with rows: parent, trash, "Docs" (folder), "a b.txt" (file), "Pics" (folder).
struct ViewUnderTest {
    // Builds a view without a server: the host gets its node before the view is made, an empty
    // provider goes with the path, and the rows are added by hand. Their order must match enum
    // Row, by which the tests address them. The starter captures `this`, so the object has to stay
    // where it was built.
    ViewUnderTest(CTvnNodeList& nodes, std::shared_ptr<CTvnNode> node, const QString& path = QStringLiteral("/Docs/"))
        : host(&nodes)
    {
        host.currentNode = std::move(node);
        view = std::make_unique<CTvnShellViewFolder>(&host);
        view->resize(640, 400);
        view->SetViewMode(CTvnShellView::MODE_DETAILS);
        view->show();
        // The folder without a listing (nothing is asked of a server).
        CTvnFileProvider empty;
        view->FillListItems(&path, &empty, false);
        add(ListItemFolderView::KIND_PARENT, QStringLiteral(".."));
        add(ListItemFolderView::KIND_TRASH, QStringLiteral("Trash"));
        add(ListItemFolderView::KIND_FOLDER, QStringLiteral("Docs"));
        add(ListItemFolderView::KIND_FILE, QStringLiteral("a b.txt"));
        add(ListItemFolderView::KIND_FOLDER, QStringLiteral("Pics"));
        QCoreApplication::processEvents();
        // Takes the place of the real transfers: the request is recorded, and the answer is the
        // effect asked for or, from 0 up, the value in `result`. With `result` at 2 a copy is
        // answered as a move.
        view->SetTransferStarter([this](int route, const QMimeData* data, int effect, const ListItemFolderView* target) {
            started.push_back({Route(route), effect, target ? target->kind : 0, target ? target->name : QString(),
                               data ? data->data(QLatin1String(TransferData::MimeTransferFile)) : QByteArray()});
            return result < 0 ? effect : result;
        });
    }
    void add(int kind, const QString& name)
    {
        auto item = std::make_unique<ListItemFolderView>(kind, 0);
        item->name = name;
        view->InsertListItem(view->GetItemCount(), name, -1, std::move(item));
    }
    // Item views get their drag and drop events on the viewport, so events are sent there and
    // positions are in its coordinates.
    QWidget* viewport() const { return view->CurrentView()->viewport(); }
    QPoint rowPos(int row) const
    {
        return view->CurrentView()->visualRect(view->Model()->index(row, 0)).center();
    }
    // Five pixels in from the lower right corner, clear of the five rows in a 640 by 400 view, so
    // indexAt finds no row there.
    QPoint background() const { return QPoint(viewport()->width() - 5, viewport()->height() - 5); }
    void select(std::initializer_list<int> rows)
    {
        view->ClearSelection();
        for (int row : rows)
            view->SelectRow(row, true);
    }

    FakeShellViewHost host;
    std::unique_ptr<CTvnShellViewFolder> view;
    std::vector<Started> started;
    int result = -1; // the transfer's answer; -1: the effect asked for
};

// Row numbers in the order in which the constructor of ViewUnderTest adds the items; the two have
// to change together.
enum Row { PARENT = 0, TRASH = 1, DOCS = 2, FILE_ROW = 3, PICS = 4 };

// Three nodes for drags within one node, between nodes and onto a device. The copy-hook store is
// one instance for the whole process and the clipboard is shared as well, so both are emptied
// before and after each test.
class DragDropViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        static int serial = 0;
        // Gives the nodes of each test titles of their own, "Disk 1", then "Disk 2"; a data source
        // names its node by the title.
        ++serial;
        disk = makeNode(nodes, 1, 9, QStringLiteral("Disk %1").arg(serial));
        other = makeNode(nodes, 1, 9, QStringLiteral("Other disk %1").arg(serial));
        pc = makeNode(nodes, 1, 6, QStringLiteral("PC %1").arg(serial));
        ASSERT_TRUE(disk && other && pc);
        CopyHookStore::Instance().ClearRecord(true);
        CopyHookStore::Instance().SetTransferSourceView(nullptr);
        if (QGuiApplication::clipboard())
            QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        CopyHookStore::Instance().ClearRecord(true);
        CopyHookStore::Instance().SetTransferSourceView(nullptr);
        CopyHookStore::Instance().RemoveOwnFolders();
        if (QGuiApplication::clipboard())
            QGuiApplication::clipboard()->clear();
        CoreStrings::resetLocale();
    }
    // Data of a copy of `names` from `source` (kept by the store, like a drag's).
    CFWDataSource* dataFrom(ViewUnderTest& source, std::initializer_list<int> rows, int effect = 0)
    {
        // Builds the data as a drag of these rows would and names the view as the source, which
        // the rules compare with the target view. The pointer returned stays valid until the end
        // of the test because `owned` holds the data.
        source.select(rows);
        std::unique_ptr<CFWDataSource> data = source.view->CreateOleDataSource(1, effect);
        EXPECT_TRUE(data);
        owned.push_back(std::move(data));
        CopyHookStore::Instance().SetTransferSourceView(source.view.get());
        return owned.back().get();
    }
    // Sends enter + move at `pos` to the view; the move's (accepted, action).
    std::pair<bool, Qt::DropAction> dragOver(ViewUnderTest& target, const QMimeData* data, QPoint pos,
                                             Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        // Both actions are offered, so the answer shows the view's choice and not a limit of the
        // drag. The events say left button in any case; a right drag is announced through
        // CopyHookStore::SetDragging.
        QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(target.viewport(), &enter);
        QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(target.viewport(), &move);
        return {move.isAccepted(), move.dropAction()};
    }
    Qt::DropAction drop(ViewUnderTest& target, const QMimeData* data, QPoint pos,
                        Qt::KeyboardModifiers keys = Qt::NoModifier)
    {
        // A drop always follows an enter (Qt delivers no drop without one).
        dragOver(target, data, pos, keys);
        QDropEvent event(pos, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(target.viewport(), &event);
        return event.isAccepted() ? event.dropAction() : Qt::IgnoreAction;
    }

    CTvnNodeList nodes;
    std::shared_ptr<CTvnNode> disk, other, pc;
    std::vector<std::unique_ptr<CFWDataSource>> owned;
};

} // namespace

TEST_F(DragDropViewTest, TheDataSourceCarriesTheSelectionAndItsRecord)
{
    ViewUnderTest v(nodes, disk);
    // Parent and trash are selected along with the rest but are nothing to transfer, so two names
    // remain. A folder's name gets a trailing slash, by which a receiver can tell it from a file.
    CFWDataSource* data = dataFrom(v, {PARENT, DOCS, FILE_ROW, TRASH});
    EXPECT_EQ(TransferData::ReadTransferFileNames(data),
              (QStringList{QStringLiteral("Docs/"), QStringLiteral("a b.txt")}));
    const auto info = TransferData::ReadTransferSourceInfo(data);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->title, disk->GetTitle());
    EXPECT_EQ(info->folder, QStringLiteral("/Docs/"));
    // The effect argument 0 leaves out the preferred effect. Cut and Copy do set one, while a drag
    // takes its effect from the target and the keys.
    EXPECT_FALSE(data->hasFormat(QLatin1String(TransferData::MimePreferredDropEffect)));
    EXPECT_FALSE(data->hasFormat(QStringLiteral("text/uri-list")));

    TransferData::CopyHookRecord record;
    ASSERT_TRUE(v.view->ReadCopyHookRecord(record));
    // Mode 1 is the value passed to CreateOleDataSource and the one drags use; Copy to the
    // clipboard writes 2. The record points to the data by its generation, and its placeholder
    // folder exists by now.
    EXPECT_EQ(record.mode, 1u);
    EXPECT_EQ(record.state, 0);
    EXPECT_EQ(record.dataObject, data->Generation());
    EXPECT_TRUE(QFileInfo(record.placeholder).isDir());
    EXPECT_TRUE(QFileInfo(record.placeholder).fileName().startsWith(QLatin1String("&&&")));
    EXPECT_EQ(v.view->CopyHookDataObject(record.dataObject), data);
    EXPECT_EQ(v.view->CopyHookDataObject(record.dataObject + 1), nullptr);

    // Only the parent item: an empty list, 22 bytes.
    CFWDataSource* onlyParent = dataFrom(v, {PARENT});
    EXPECT_EQ(onlyParent->data(QLatin1String(TransferData::MimeTransferFile)).size(), 22);
    v.view->ClearCopyHookRecord();
    ASSERT_TRUE(v.view->ReadCopyHookRecord(record));
    EXPECT_EQ(record, TransferData::CopyHookRecord{});
}

TEST_F(DragDropViewTest, ATitleOrFolderThatDoesNotFitBuildsNothingAndClearsTheRecord)
{
    auto longTitle = makeNode(nodes, 1, 9, QString(260, QLatin1Char('t')));
    ASSERT_TRUE(longTitle);
    // Each pair is one character over: a title of 260, and a folder of 1 + 1038 + 1 = 1040 with
    // its slashes. The record has to stay zero as well, or it would point to data that was never
    // built.
    for (const auto& [node, path] : {std::pair{longTitle, QStringLiteral("/")},
                                     std::pair{disk, QLatin1Char('/') + QString(1038, QLatin1Char('f')) + QLatin1Char('/')}}) {
        ViewUnderTest v(nodes, node, path);
        v.select({FILE_ROW});
        EXPECT_EQ(v.view->CreateOleDataSource(1, 0), nullptr);
        TransferData::CopyHookRecord record;
        ASSERT_TRUE(v.view->ReadCopyHookRecord(record));
        EXPECT_EQ(record, TransferData::CopyHookRecord{});
        EXPECT_FALSE(v.view->DoEditCutCopyFiles(1));
    }
    // 259 and 1039 characters fit.
    auto fits = makeNode(nodes, 1, 9, QString(259, QLatin1Char('u')));
    ViewUnderTest v(nodes, fits, QLatin1Char('/') + QString(1037, QLatin1Char('f')) + QLatin1Char('/'));
    v.select({FILE_ROW});
    EXPECT_NE(v.view->CreateOleDataSource(1, 0), nullptr);
}

TEST_F(DragDropViewTest, EffectsThroughTheViewsDragEvents)
{
    ViewUnderTest source(nodes, disk);
    // The views stand for the cases of the matrix: `sameNode` shows another folder of the source's
    // node, `otherNode` another disk, and `pcRoot` a root path where RootRule fails.
    ViewUnderTest sameNode(nodes, disk, QStringLiteral("/Other/"));
    ViewUnderTest otherNode(nodes, other);
    ViewUnderTest pcRoot(nodes, pc, QStringLiteral("/"));
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/file.txt"))});
    CFWDataSource* remote = dataFrom(source, {FILE_ROW});

    struct Case {
        const char* what;
        ViewUnderTest* target;
        const QMimeData* data;
        int row; // -1: background
        Qt::KeyboardModifiers keys;
        Qt::DropAction action; // IgnoreAction: refused
    };
    // The effect matrix again, now with the state worked out by the view from events. On `pcRoot`
    // the background refuses local files since the root rule fails, while the folder Pics in it
    // takes them as a copy.
    const Case cases[] = {
        {"local on background", &sameNode, &local, -1, Qt::NoModifier, Qt::CopyAction},
        {"local with shift", &sameNode, &local, -1, Qt::ShiftModifier, Qt::MoveAction},
        {"local on trash", &sameNode, &local, TRASH, Qt::NoModifier, Qt::IgnoreAction},
        {"local on device root", &pcRoot, &local, -1, Qt::NoModifier, Qt::IgnoreAction},
        {"local on a folder of a device root", &pcRoot, &local, PICS, Qt::NoModifier, Qt::CopyAction},
        {"this view background", &source, remote, -1, Qt::NoModifier, Qt::IgnoreAction},
        {"this view folder", &source, remote, PICS, Qt::NoModifier, Qt::MoveAction},
        {"this view folder ctrl", &source, remote, PICS, Qt::ControlModifier, Qt::CopyAction},
        {"this view folder shift+ctrl", &source, remote, PICS, Qt::ShiftModifier | Qt::ControlModifier,
         Qt::IgnoreAction},
        {"this view trash", &source, remote, TRASH, Qt::NoModifier, Qt::MoveAction},
        {"same node background", &sameNode, remote, -1, Qt::NoModifier, Qt::MoveAction},
        {"same node trash", &sameNode, remote, TRASH, Qt::NoModifier, Qt::MoveAction},
        {"other node background", &otherNode, remote, -1, Qt::NoModifier, Qt::CopyAction},
        {"other node shift", &otherNode, remote, -1, Qt::ShiftModifier, Qt::MoveAction},
        {"other node trash", &otherNode, remote, TRASH, Qt::NoModifier, Qt::IgnoreAction},
        {"device root background", &pcRoot, remote, -1, Qt::NoModifier, Qt::IgnoreAction},
    };
    for (const Case& c : cases) {
        // A selected row is not taken as a target, so an old selection would spoil the folder and
        // trash cases.
        c.target->view->ClearSelection();
        const QPoint pos = c.row < 0 ? c.target->background() : c.target->rowPos(c.row);
        // Makes sure the point hits the row meant; an invalid index has row -1, the same value the
        // table uses for the background.
        ASSERT_EQ(c.target->view->CurrentView()->indexAt(pos).row(), c.row) << c.what;
        const auto [accepted, action] = dragOver(*c.target, c.data, pos, c.keys);
        if (c.action == Qt::IgnoreAction) {
            EXPECT_FALSE(accepted) << c.what;
        } else {
            EXPECT_TRUE(accepted) << c.what;
            EXPECT_EQ(action, c.action) << c.what;
        }
        // Leaving has to take back the highlight, or the next case would start with a target row
        // from this one.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(c.target->viewport(), &leave);
        EXPECT_EQ(c.target->view->DropTargetRow(), -1) << c.what;
    }
    // The source view gone: nothing anywhere.
    source.view.reset();
    // The data object lives on in `owned`, but with its view destroyed the source counts as gone,
    // and even a folder of the same node refuses it.
    EXPECT_FALSE(dragOver(sameNode, remote, sameNode.rowPos(PICS)).first);
    EXPECT_FALSE(remote->Downloaded()) << "in-program drags never ask for the URL list";
}

TEST_F(DragDropViewTest, TheHighlightFollowsFolderAndTrashItems)
{
    ViewUnderTest source(nodes, disk);
    ViewUnderTest target(nodes, disk, QStringLiteral("/Other/"));
    CFWDataSource* remote = dataFrom(source, {FILE_ROW});
    target.select({DOCS});
    const QString status = target.host.status[0];
    dragOver(target, remote, target.rowPos(PICS));
    EXPECT_EQ(target.view->DropTargetRow(), int(PICS));
    EXPECT_EQ(target.host.status[0], status) << "the highlight is not reported as a selection";
    EXPECT_TRUE(target.view->SelectedRows().contains(PICS));
    // A move without a new enter, as when the pointer goes from row to row: the trash becomes the
    // target and Pics loses the selection that the highlight gave it.
    QDragMoveEvent onTrash(target.rowPos(TRASH), Qt::CopyAction | Qt::MoveAction, remote, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target.viewport(), &onTrash);
    EXPECT_EQ(target.view->DropTargetRow(), int(TRASH));
    EXPECT_FALSE(target.view->SelectedRows().contains(PICS));
    // A selected item and a file are no targets.
    QDragMoveEvent onSelected(target.rowPos(DOCS), Qt::CopyAction | Qt::MoveAction, remote, Qt::LeftButton, Qt::NoModifier);
    // Docs is the selection from before the drag, so it is no target here even though it is a
    // folder.
    QCoreApplication::sendEvent(target.viewport(), &onSelected);
    EXPECT_EQ(target.view->DropTargetRow(), -1);
    QDragMoveEvent onFile(target.rowPos(FILE_ROW), Qt::CopyAction | Qt::MoveAction, remote, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target.viewport(), &onFile);
    EXPECT_EQ(target.view->DropTargetRow(), -1);
}

TEST_F(DragDropViewTest, DropsStartTheirTransfersAndNeverDownload)
{
    ViewUnderTest source(nodes, disk);
    ViewUnderTest sameNode(nodes, disk, QStringLiteral("/Other/"));
    ViewUnderTest otherNode(nodes, other);
    CFWDataSource* remote = dataFrom(source, {FILE_ROW, PICS});
    // A download is set so that an unwanted read of the URL list would be counted; the check at
    // the end expects 0.
    remote->SetDownload([] { return QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/x"))}; });

    EXPECT_EQ(drop(sameNode, remote, sameNode.background()), Qt::MoveAction);
    EXPECT_EQ(sameNode.host.mainFrameCalls, 1) << "a drop makes its frame the main frame";
    ASSERT_EQ(sameNode.started.size(), 1u);
    EXPECT_EQ(sameNode.started[0].route, Route::InnerTvn);
    EXPECT_EQ(sameNode.started[0].effect, MOVE);
    EXPECT_EQ(sameNode.started[0].targetKind, 0);
    EXPECT_EQ(TransferData::DecodeDropFiles(sameNode.started[0].names),
              (QStringList{QStringLiteral("a b.txt"), QStringLiteral("Pics/")}));

    // A drop on the node's own trash takes the InnerTrash route with the trash item as its target;
    // the same drop on the other node is refused further down and starts nothing.
    EXPECT_EQ(drop(sameNode, remote, sameNode.rowPos(TRASH)), Qt::MoveAction);
    EXPECT_EQ(sameNode.started[1].route, Route::InnerTrash);
    EXPECT_EQ(sameNode.started[1].targetKind, ListItemFolderView::KIND_TRASH);

    EXPECT_EQ(drop(sameNode, remote, sameNode.rowPos(DOCS), Qt::ControlModifier), Qt::CopyAction);
    EXPECT_EQ(sameNode.started[2].route, Route::InnerTvn);
    EXPECT_EQ(sameNode.started[2].effect, COPY);
    EXPECT_EQ(sameNode.started[2].targetName, QStringLiteral("Docs"));

    EXPECT_EQ(drop(otherNode, remote, otherNode.background()), Qt::CopyAction);
    EXPECT_EQ(otherNode.started[0].route, Route::TvnToTvn);
    EXPECT_EQ(drop(otherNode, remote, otherNode.rowPos(TRASH)), Qt::IgnoreAction);
    EXPECT_EQ(otherNode.started.size(), 1u);

    // The transfer's answer is the drop's effect.
    otherNode.result = 0;
    // The starter's answer replaces the effect that was asked for: 0 turns the copy into a refused
    // drop, and 2 below turns it into a move. Setting -1 goes back to echoing the effect.
    EXPECT_EQ(drop(otherNode, remote, otherNode.background()), Qt::IgnoreAction);
    otherNode.result = 2;
    EXPECT_EQ(drop(otherNode, remote, otherNode.background()), Qt::MoveAction);
    otherNode.result = -1;

    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/file.txt"))});
    EXPECT_EQ(drop(sameNode, &local, sameNode.background()), Qt::CopyAction);
    EXPECT_EQ(sameNode.started.back().route, Route::WinToTvn);
    EXPECT_EQ(drop(sameNode, &local, sameNode.rowPos(TRASH)), Qt::IgnoreAction);

    // Hostile names in a source record's company: the transfer side reads the names,
    // the codec refuses them (nothing to transfer).
    QMimeData hostile;
    // A name with "../" would lead out of the target folder. The reader then gives back no list at
    // all, not a list without the bad name.
    hostile.setData(QLatin1String(TransferData::MimeTransferFile), TransferData::EncodeDropFiles({QStringLiteral("../x")}));
    hostile.setData(QLatin1String(TransferData::MimeTransferSourceInfo),
                    *TransferData::EncodeSourceInfo({disk->GetTitle(), QStringLiteral("/Docs/")}));
    EXPECT_FALSE(TransferData::ReadTransferFileNames(&hostile).has_value());

    EXPECT_EQ(remote->DownloadCount(), 0);
}

TEST_F(DragDropViewTest, ARightDragAsksWithMenu145)
{
    ViewUnderTest source(nodes, disk);
    ViewUnderTest target(nodes, disk, QStringLiteral("/Other/"));
    CFWDataSource* remote = dataFrom(source, {FILE_ROW});
    bool copyEnabled = true;
    int answer = 32809;
    int asked = 0;
    // Called in place of showing the menu. The answer is the command of an item: 32809 copies,
    // 32810 moves and 32811 cancels.
    target.view->SetDropMenuChooser([&](QMenu& menu, const QPoint&) {
        ++asked;
        const QList<QAction*> actions = menu.actions();
        EXPECT_EQ(actions.size(), 4);
        copyEnabled = actions.value(0) && actions[0]->isEnabled();
        EXPECT_EQ(actions.value(0)->data().toInt(), 32809);
        EXPECT_EQ(actions.value(1)->data().toInt(), 32810);
        EXPECT_TRUE(actions.value(2)->isSeparator());
        EXPECT_EQ(actions.value(3)->data().toInt(), 32811);
        return answer;
    });
    // The events in dragOver and drop say left button, so the right button is reported to the
    // store for the time of one drop; clearing it afterwards keeps later drops from asking.
    auto rightDrop = [&](QPoint pos) {
        CopyHookStore::Instance().SetDragging(remote, true);
        dragOver(target, remote, pos);
        const Qt::DropAction action = drop(target, remote, pos);
        CopyHookStore::Instance().SetDragging(nullptr, false);
        return action;
    };
    EXPECT_EQ(rightDrop(target.background()), Qt::CopyAction);
    EXPECT_TRUE(copyEnabled);
    EXPECT_EQ(target.started.back().effect, COPY);
    answer = 32810;
    EXPECT_EQ(rightDrop(target.background()), Qt::MoveAction);
    EXPECT_EQ(target.started.back().effect, MOVE);
    // Over the trash: Copy is disabled; Cancel leaves no highlight and no transfer.
    answer = 32811;
    const size_t before = target.started.size();
    EXPECT_EQ(rightDrop(target.rowPos(TRASH)), Qt::IgnoreAction);
    EXPECT_FALSE(copyEnabled);
    EXPECT_EQ(target.view->DropTargetRow(), -1);
    EXPECT_FALSE(target.view->SelectedRows().contains(TRASH));
    EXPECT_EQ(target.started.size(), before);
    // Copy chosen over the trash anyway: nothing.
    answer = 32809;
    EXPECT_EQ(rightDrop(target.rowPos(TRASH)), Qt::IgnoreAction);
    // Two drops on the background and two on the trash; moving over the view asks nothing.
    EXPECT_EQ(asked, 4);
    // A drag of another program carries no button: no menu.
    QMimeData local;
    local.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/file.txt"))});
    dragOver(target, &local, target.background());
    EXPECT_EQ(drop(target, &local, target.background()), Qt::CopyAction);
    EXPECT_EQ(asked, 4);
}

TEST_F(DragDropViewTest, ADragWithoutADropLeavesNothingAndANewDragReleasesTheOldOnce)
{
    ViewUnderTest v(nodes, disk);
    ViewUnderTest target(nodes, disk, QStringLiteral("/Other/"));
    v.select({FILE_ROW});
    // Offscreen, a drag ends at once without a drop.
    v.view->OnLvnBegindrag(false);
    // Beginning a drag builds a data source and writes its record, so a drag that ends without a
    // drop has to clear both again.
    TransferData::CopyHookRecord record;
    ASSERT_TRUE(v.view->ReadCopyHookRecord(record));
    EXPECT_EQ(record, TransferData::CopyHookRecord{});
    EXPECT_EQ(CopyHookStore::Instance().CurrentDataObject(), nullptr);

    // A drag that drops (on another view of the node) keeps its data until the next.
    std::vector<QPointer<QMimeData>> dragged;
    int released = 0;
    // Runs in place of the drag's own loop: the data is moved over the other view and dropped
    // there within the call, and the drop's action is returned as the result of the drag. The
    // QPointer shows later whether the data was deleted.
    v.view->DropSource().SetExec([&](QDrag& drag) {
        QMimeData* data = drag.mimeData();
        dragged.emplace_back(data);
        QObject::connect(data, &QObject::destroyed, [&] { ++released; });
        dragOver(target, data, target.background());
        return drop(target, data, target.background());
    });
    v.view->OnLvnBegindrag(false);
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(target.started.size(), 1u);
    EXPECT_EQ(target.started[0].route, Route::InnerTvn);
    // After a drop, unlike after none, the record and the data stay: the generation still leads to
    // the dragged object and nothing was released.
    ASSERT_TRUE(v.view->ReadCopyHookRecord(record));
    EXPECT_EQ(record.mode, 1u);
    EXPECT_EQ(v.view->CopyHookDataObject(record.dataObject), dragged[0].data());
    EXPECT_EQ(released, 0);
    const quint64 firstGeneration = record.dataObject;

    // The next drag frees the data of the first exactly once and takes its place, so the first
    // generation leads nowhere any more.
    v.view->OnLvnBegindrag(false);
    ASSERT_EQ(dragged.size(), 2u);
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(dragged[0].isNull());
    EXPECT_FALSE(dragged[1].isNull());
    EXPECT_EQ(v.view->CopyHookDataObject(firstGeneration), nullptr);

    // Nothing selected, or a device root: no drag.
    v.view->ClearSelection();
    v.view->OnLvnBegindrag(false);
    EXPECT_EQ(dragged.size(), 2u);
    ViewUnderTest root(nodes, pc, QStringLiteral("/"));
    root.view->DropSource().SetExec([&](QDrag&) {
        ADD_FAILURE() << "no drag at a device root";
        return Qt::IgnoreAction;
    });
    root.select({DOCS});
    root.view->OnLvnBegindrag(false);
}

TEST_F(DragDropViewTest, DeleteThroughTheHostGoesToTheTrashOnlyForTheCurrentGeneration)
{
    ViewUnderTest v(nodes, disk);
    CFWDataSource* data = dataFrom(v, {FILE_ROW});
    // Looks up the data by the record's generation and starts a move with the view's own trash
    // item as target, though no drop named one.
    v.view->DeleteCopyHookSources();
    ASSERT_EQ(v.started.size(), 1u);
    EXPECT_EQ(v.started[0].route, Route::InnerTrash);
    EXPECT_EQ(v.started[0].effect, MOVE);
    EXPECT_EQ(v.started[0].targetKind, ListItemFolderView::KIND_TRASH);
    EXPECT_EQ(v.started[0].targetName, QStringLiteral("Trash"));

    // Another process wrote a stale generation: nothing happens.
    TransferData::CopyHookRecord record;
    ASSERT_TRUE(v.view->ReadCopyHookRecord(record));
    // A number 5 ahead names no data object, so nothing more is deleted. The same holds for the
    // cleared record below, whose generation is 0.
    record.dataObject = data->Generation() + 5;
    ASSERT_TRUE(CopyHookStore::Instance().WriteRecord(record));
    v.view->DeleteCopyHookSources();
    EXPECT_EQ(v.started.size(), 1u);
    v.view->ClearCopyHookRecord();
    v.view->DeleteCopyHookSources();
    EXPECT_EQ(v.started.size(), 1u);
}

TEST_F(DragDropViewTest, CutCopyAndPaste)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard);
    ViewUnderTest source(nodes, disk);
    ViewUnderTest sameNode(nodes, disk, QStringLiteral("/Other/"));
    ViewUnderTest otherNode(nodes, other);

    // Copy: only the private types, with the preferred effect 1.
    source.select({FILE_ROW, DOCS});
    CommandState state;
    // The return value says that the view handles the command, `state.enabled` whether it can be
    // used now. 33015 copies, 33014 cuts and 33016 pastes.
    ASSERT_TRUE(source.view->UpdateCommand(33015, state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(source.view->OnCommand(33015));
    const QMimeData* data = clipboard->mimeData();
    ASSERT_TRUE(data);
    // The three are the file names, the source record and the preferred effect.
    EXPECT_EQ(data->formats().size(), 3);
    EXPECT_FALSE(data->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_EQ(TransferData::ReadPreferredDropEffect(data), COPY);
    EXPECT_FALSE(source.view->IsCutItem(FILE_ROW));
    TransferData::CopyHookRecord record;
    ASSERT_TRUE(source.view->ReadCopyHookRecord(record));
    EXPECT_EQ(record.mode, 2u);

    // Paste is offered with nothing selected.
    otherNode.view->ClearSelection();
    ASSERT_TRUE(otherNode.view->UpdateCommand(33016, state));
    EXPECT_TRUE(state.enabled);
    otherNode.select({FILE_ROW});
    otherNode.view->UpdateCommand(33016, state);
    EXPECT_FALSE(state.enabled);
    otherNode.view->ClearSelection();
    otherNode.view->OnCommand(33016);
    EXPECT_EQ(otherNode.host.mainFrameCalls, 1) << "a paste makes its frame the main frame";
    ASSERT_EQ(otherNode.started.size(), 1u);
    EXPECT_EQ(otherNode.started[0].route, Route::TvnToTvn);
    EXPECT_EQ(otherNode.started[0].effect, COPY);
    // A copy stays on the clipboard; pasted into its own folder it makes copies.
    ASSERT_TRUE(clipboard->mimeData()->hasFormat(QLatin1String(TransferData::MimeTransferFile)));
    source.view->ClearSelection();
    source.view->OnCommand(33016);
    ASSERT_EQ(source.started.size(), 1u);
    EXPECT_EQ(source.started[0].route, Route::InnerTvn);

    // Cut: marks on the selected items; pasted into its own folder only the marks go.
    source.select({FILE_ROW, PARENT});
    ASSERT_TRUE(source.view->OnCommand(33014));
    EXPECT_TRUE(source.view->IsCutItem(FILE_ROW));
    EXPECT_FALSE(source.view->IsCutItem(PARENT));
    EXPECT_FALSE(source.view->IsCutItem(DOCS));
    EXPECT_EQ(TransferData::ReadPreferredDropEffect(clipboard->mimeData()), MOVE);
    source.view->ClearSelection();
    source.view->OnCommand(33016);
    // Still the one transfer from the copy above: a cut pasted into its own folder takes the
    // ClearCutMarks route, which starts none.
    EXPECT_EQ(source.started.size(), 1u);
    EXPECT_FALSE(source.view->IsCutItem(FILE_ROW));

    // Cut pasted elsewhere: moved once, then clipboard and record are empty.
    source.select({FILE_ROW});
    ASSERT_TRUE(source.view->OnCommand(33014));
    sameNode.view->ClearSelection();
    sameNode.view->OnCommand(33016);
    ASSERT_EQ(sameNode.started.size(), 1u);
    EXPECT_EQ(sameNode.started[0].route, Route::InnerTvn);
    EXPECT_EQ(sameNode.started[0].effect, MOVE);
    // An emptied clipboard may give null or data without formats, so both are accepted.
    EXPECT_TRUE(!clipboard->mimeData() || clipboard->mimeData()->formats().isEmpty());
    ASSERT_TRUE(source.view->ReadCopyHookRecord(record));
    EXPECT_EQ(record, TransferData::CopyHookRecord{});
    sameNode.view->OnCommand(33016);
    EXPECT_EQ(sameNode.started.size(), 1u);

    // Files a file manager cut: a move upload.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))});
    // The verb "cut" in the file manager's own type is what makes this a move; the URLs alone say
    // nothing of it. The clipboard takes ownership of the data.
    files->setData(QLatin1String(TransferData::MimeGnomeCopiedFiles), "cut\nfile:///tmp/a.txt");
    clipboard->setMimeData(files);
    sameNode.view->OnCommand(33016);
    ASSERT_EQ(sameNode.started.size(), 2u);
    EXPECT_EQ(sameNode.started[1].route, Route::WinToTvn);
    EXPECT_EQ(sameNode.started[1].effect, MOVE);

    // GNOME Files, Caja and Nemo may offer only their own type (xclip offers only
    // one): Paste is offered and the files go up as a move.
    auto* gnome = new QMimeData;
    // The length is given because the bytes end in a NUL that a plain C string would lose: 4 for
    // "cut" and its newline, 21 + 2 for the first URI with its CRLF, 17 for the second and 1 for
    // the NUL make 45. The reader has to cope with both the CRLF and the NUL.
    gnome->setData(QLatin1String(TransferData::MimeGnomeCopiedFiles), QByteArray("cut\nfile:///tmp/a%20b.txt\r\nfile:///tmp/c.txt\0", 45));
    clipboard->setMimeData(gnome);
    sameNode.view->UpdateCommand(33016, state);
    EXPECT_TRUE(state.enabled);
    sameNode.view->OnCommand(33016);
    ASSERT_EQ(sameNode.started.size(), 3u);
    EXPECT_EQ(sameNode.started[2].route, Route::WinToTvn);
    EXPECT_EQ(sameNode.started[2].effect, MOVE);

    // Parent or trash first, or a device root: no cut or copy.
    source.select({PARENT, FILE_ROW});
    source.view->UpdateCommand(33014, state);
    EXPECT_FALSE(state.enabled);
    ViewUnderTest root(nodes, pc, QStringLiteral("/"));
    // A device root refuses both ways: the command is disabled, and calling DoEditCutCopyFiles
    // directly fails too.
    root.select({DOCS});
    root.view->UpdateCommand(33015, state);
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(root.view->DoEditCutCopyFiles(1));
}
