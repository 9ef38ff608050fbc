// A drag out of a folder view to a file manager, end to end over Apache's WebDAV:
// the drop target asks the data source for "text/uri-list", the items are
// downloaded into a fresh "&&&" staging folder first, and the target copies the
// files the URLs name.
#include "app/explorer/CopyHookStore.h"
#include "app/explorer/FWDataSource.h"
#include "app/explorer/TransferData.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnProviders.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"
#include "support/ApacheDav.h"
#include "support/FakeServer.h"
#include "support/FakeShellViewHost.h"
#include "support/TestActions.h"
#include "support/TestHelpers.h"
#include "support/TransferTestSupport.h"

#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::FakeShellViewHost;

namespace {

// Runs a drag from a live folder view to files copied on disk, with Apache answering the
// downloads. The fixture builds a node, an action manager, a host and a view for a test, then
// fills the rows by hand, so the tests can select rows by fixed numbers. A test installs a lambda
// that runs in place of the drag and plays the drop target; OnLvnBegindrag calls it, and the
// captured results are checked afterwards. Apache is shared by the suite, and CopyHookStore is one
// instance for the whole process, so TearDown empties it.
const QString kFile = QStringLiteral("a b#%+ü.txt");
const QString kFolder = QStringLiteral("F #1 ç");
// The three names hold blanks, '#', '%', '+' and non-ASCII letters, which need care in URLs. A
// step that encodes them twice or not at all would miss the file on the server or on disk.
const QString kInner = QStringLiteral("in ner+%.bin");

// File contents that differ per seed.
QByteArray pattern(int seed, int size)
{
    // The seed is widened before the multiplication, so a large one does not overflow int; seed 2
    // gives 2000006.
    return testsupport::patternBytes(qint64(seed) * 1000003, size);
}

// What a file manager does with the URLs: copies the files and folders.
bool copyTree(const QString& from, const QString& to)
{
    // A folder is made first and its entries follow by recursion; all else goes to QFile::copy,
    // which refuses to overwrite. The first failure ends the walk and leaves what was copied so
    // far.
    const QFileInfo info(from);
    if (info.isDir()) {
        if (!QDir().mkpath(to))
            return false;
        // NoDotAndDotDot keeps the recursion from entering the folder itself or its parent without
        // end; Hidden adds entries that QDir leaves out by default.
        for (const QString& name : QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (!copyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name))
                return false;
        }
        return true;
    }
    return QFile::copy(from, to);
}

class DragOutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dav = ApacheDav::startIfAvailable();
    }
    static void TearDownTestSuite() { s_dav.reset(); }

    void SetUp() override
    {
        // The skip leaves SetUp before the node and view exist, but gtest still runs TearDown,
        // which therefore tests s_dav too.
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        CoreStrings::setLocale(QLocale(QLocale::English));
        static int serial = 0;
        node = nodes.AddNode(std::make_shared<CTvnNode>(
            CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, s_dav->baseUrl(), QStringLiteral("dav"),
            QStringLiteral("tester"), QStringLiteral("secret"), QStringLiteral("/"), QString(),
            QStringLiteral("drag-out pc %1").arg(++serial), 0, 4, 48, 48, 0, 0, 0, 0));
        ASSERT_TRUE(node);
        manager.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
        host.idleManager = [this] { return &manager; };
        host.currentNode = node;
        view = std::make_unique<CTvnShellViewFolder>(&host);
        view->resize(640, 400);
        view->SetViewMode(CTvnShellView::MODE_DETAILS);
        view->show();
        const QString path = QStringLiteral("/out/");
        CTvnFileProvider empty;
        // The provider is empty, so the rows come from the add calls below: 0 is the parent entry,
        // 1 the file, 2 the folder and 3 a file the server lacks. Their order fixes the numbers
        // the tests select.
        view->FillListItems(&path, &empty, false);
        add(ListItemFolderView::KIND_PARENT, QStringLiteral(".."));
        add(ListItemFolderView::KIND_FILE, kFile);
        add(ListItemFolderView::KIND_FOLDER, kFolder);
        add(ListItemFolderView::KIND_FILE, QStringLiteral("missing.txt"));
    }
    void TearDown() override
    {
        if (!s_dav)
            return;
        // Workers end first, while the manager and the view still exist; then the manager stops,
        // and the view goes last.
        view->WaitForTransferWorkers();
        manager.StopComnManager(5000ms);
        view.reset();
        CopyHookStore::Instance().ClearRecord(true);
        CopyHookStore::Instance().RemoveOwnFolders();
        CoreStrings::resetLocale();
    }

    void add(int kind, const QString& name)
    {
        auto item = std::make_unique<ListItemFolderView>(kind, 0);
        item->name = name;
        view->InsertListItem(view->GetItemCount(), name, -1, std::move(item));
    }
    static void serve(const QString& path, const QByteArray& content)
    {
        const QString file = s_dav->nodeDir(QStringLiteral("dav")) + path;
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        // Closing flushes the bytes to disk before the file is shared with the server.
        out.close();
        s_dav->shareWithServer();
    }

    static std::unique_ptr<ApacheDav> s_dav;
    CTvnNodeList nodes;
    FakeShellViewHost host{&nodes};
    CTvnComnManager manager;
    std::shared_ptr<CTvnNode> node;
    std::unique_ptr<CTvnShellViewFolder> view;
};

std::unique_ptr<ApacheDav> DragOutTest::s_dav;

} // namespace

TEST_F(DragOutTest, AFileManagerDropGetsByteExactCopiesOfTheDraggedItems)
{
    serve(QStringLiteral("/out/") + kFile, pattern(1, 70000));
    serve(QStringLiteral("/out/") + kFolder + QLatin1Char('/') + kInner, pattern(2, 3000));
    QTemporaryDir desktop;
    ASSERT_TRUE(desktop.isValid());
    view->SelectRow(1, true);
    view->SelectRow(2, true);

    QList<QUrl> first;
    QList<QUrl> second;
    QByteArray uriList;
    int downloads = -1;
    QStringList names;
    view->DropSource().SetExec([&](QDrag& drag) {
        auto* data = qobject_cast<CFWDataSource*>(drag.mimeData());
        EXPECT_TRUE(data);
        // ASSERT_TRUE cannot be used here, as it returns nothing and the lambda must return a drop
        // action; hence the expectation and this early return.
        if (!data)
            return Qt::IgnoreAction;
        // The drop target: asks for the URL list (the download runs now), twice.
        first = data->urls();
        // The second request must give the same URLs without another download, which the count of
        // 1 checks below.
        second = data->urls();
        uriList = data->data(QStringLiteral("text/uri-list"));
        downloads = data->DownloadCount();
        for (const QUrl& url : std::as_const(first))
            names << url.fileName();
        for (const QUrl& url : std::as_const(first))
            EXPECT_TRUE(copyTree(url.toLocalFile(), desktop.filePath(url.fileName())));
        return Qt::CopyAction;
    });
    view->OnLvnBegindrag(false);

    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(second, first);
    EXPECT_EQ(downloads, 1);
    // Each URL is in encoded form and ends in CR LF, the last one included.
    EXPECT_EQ(uriList, first[0].toEncoded() + "\r\n" + first[1].toEncoded() + "\r\n");
    // The order is that of the rows. QUrl::fileName() is empty for a path ending in a slash, so
    // the folder's URL must come without one.
    EXPECT_EQ(names, (QStringList{kFile, kFolder}));
    // The staging folder is a fresh "&&&" folder of the private temporary folder.
    const QFileInfo staged(first[0].toLocalFile());
    // The first absolutePath() gives the staging folder that holds the file, the second the folder
    // above it.
    EXPECT_EQ(QFileInfo(staged.absolutePath()).absolutePath(), platform::Paths::tempDir());
    EXPECT_TRUE(QFileInfo(staged.absolutePath()).fileName().startsWith(QLatin1String("&&&")));
    EXPECT_EQ(testsupport::readLocal(desktop.filePath(kFile)), pattern(1, 70000));
    EXPECT_EQ(testsupport::readLocal(desktop.filePath(kFolder + QLatin1Char('/') + kInner)), pattern(2, 3000));
    // The data stays recorded after the drop; the staging folder goes at exit.
    EXPECT_NE(CopyHookStore::Instance().CurrentDataObject(), nullptr);
    EXPECT_TRUE(CopyHookStore::Instance().OwnFolders().contains(staged.absolutePath()));
    CopyHookStore::Instance().RemoveOwnFolders();
    // This is the first exists() call on staged. QFileInfo caches what it reads, so an earlier
    // call could leave a stale answer here.
    EXPECT_FALSE(staged.exists());
}

TEST_F(DragOutTest, AFailedDownloadGivesTheTargetNoUrls)
{
    view->SelectRow(3, true); // not on the server
    // The list starts with one entry, so finding it empty later proves that the lambda ran and got
    // no URLs.
    QList<QUrl> urls{QUrl(QStringLiteral("file:///placeholder"))};
    view->DropSource().SetExec([&](QDrag& drag) {
        urls = drag.mimeData()->urls();
        return urls.isEmpty() ? Qt::IgnoreAction : Qt::CopyAction;
    });
    view->OnLvnBegindrag(false);
    EXPECT_TRUE(urls.isEmpty());
    // No drop: nothing stays recorded.
    TransferData::CopyHookRecord record;
    ASSERT_TRUE(view->ReadCopyHookRecord(record));
    EXPECT_EQ(record, TransferData::CopyHookRecord{});
}
