// Uploads from the file manager: the extension window's requests, the upload thread
// and the action manager against Apache's WebDAV (a PC node, root "/MyStorage/").
#include "ExtTestSupport.h"

#include "shellext/TorvaneShellExtWnd.h"
#include "shellext/TvnExtRequest.h"
#include "shellext/res/ShellExtStrings.h"
#include "support/ApacheDav.h"
#include "support/TestHelpers.h"
#include "support/FakeServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace exttest;
using namespace std::chrono_literals;

namespace {

// The same seed and size give the same bytes, so a test writes bytes(1, 70000) and later compares
// with a second call instead of keeping the data.
QByteArray bytes(int seed, int size)
{
    return testsupport::patternBytes(qint64(seed) * 7919, size);
}

// One server serves the whole suite, while its folder, the node and the local files are made anew
// for each test.
class UploadTest : public ExtFixture {
protected:
    static void SetUpTestSuite()
    {
        ExtFixture::SetUpTestSuite();
        // Null when the server cannot be started here; SetUp() then skips each test.
        s_dav = ApacheDav::startIfAvailable();
    }
    static void TearDownTestSuite()
    {
        // The server is stopped explicitly, before the module is unbound, and not left to static
        // destruction at program end.
        s_dav.reset();
        ExtFixture::TearDownTestSuite();
    }

    void SetUp() override
    {
        // Must come before the skip: gtest runs TearDown() for a skipped test too, and that uses
        // the application object set here.
        ExtFixture::SetUp();
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        QDir served(s_dav->nodeDir(QStringLiteral("dav")));
        // Clears what the test before uploaded, so a file found later can only come from this
        // test.
        served.removeRecursively();
        QDir().mkpath(served.filePath(QStringLiteral("MyStorage")));
        s_dav->shareWithServer();
        ASSERT_TRUE(local.isValid());
        node = addNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, QStringLiteral("Home pc"),
                       QStringLiteral("dav"), s_dav->user(), s_dav->baseUrl());
        ASSERT_TRUE(node);
    }

    // Maps a path on the device to the served folder on disk; the path has to begin with a slash.
    static QString served(const QString& path) { return s_dav->nodeDir(QStringLiteral("dav")) + path; }

    // Posts the request as the context menu or the drop handler does, and waits until
    // its thread and its batch are done.
    void upload(int kind, const QStringList& paths, const QString& folder = QStringLiteral("/"),
                const QString& title = QStringLiteral("Home pc"))
    {
        CTorvaneShellExtWnd* window = app->GetTvnExtWnd();
        ASSERT_NE(window, nullptr);
        CTvnExtRequest request;
        request.kind = kind;
        request.nodeTitle = title;
        request.remoteFolder = folder;
        request.localPaths = paths;
        window->PostRequest(WM_TVN_EXT_UPLOAD, std::move(request));
        // Checked before any event is delivered, when the request exists only as a posted message.
        EXPECT_EQ(api::CanUnloadNow(), S_FALSE) << "a request on its way keeps the module";
        // Delivers the request, which must have happened before WaitForUploads() has a thread to
        // wait for.
        QCoreApplication::sendPostedEvents();
        app->WaitForUploads();
        // Until the batch is over the host must not let the module go, also between
        // the thread's end and the batch's start.
        bool goneEarly = false;
        ASSERT_TRUE(testsupport::pumpUntil(
            [&] {
                // Both must hold: the pool can be idle before the batch has reached it, and the
                // window count covers that gap.
                const bool done = window->GetTvnComnManagerPool()->BusyCount() == 0 && app->ExtWndCount() == 0;
                // Remembers a single early S_OK even if later rounds are right again. Rounds that
                // are already done do not count, as unloading is allowed then.
                goneEarly = goneEarly || (!done && api::CanUnloadNow() == S_OK);
                return done;
            },
            120s))
            << "busy " << window->GetTvnComnManagerPool()->BusyCount() << ", count " << app->ExtWndCount();
        EXPECT_FALSE(goneEarly);
    }

    // A folder with a file and a subfolder holding another: b/f.txt and
    // b/sub/g.txt.
    QString tree()
    {
        const QString b = local.filePath(QStringLiteral("b"));
        EXPECT_TRUE(testsupport::writeFile(b + QStringLiteral("/f.txt"), bytes(1, 70000)));
        EXPECT_TRUE(testsupport::writeFile(b + QStringLiteral("/sub/g.txt"), bytes(2, 300)));
        return b;
    }

    static std::unique_ptr<ApacheDav> s_dav;
    std::shared_ptr<CTvnNode> node;
    // Deleted together with the fixture, so local files never pass from one test to the next.
    QTemporaryDir local;
};

std::unique_ptr<ApacheDav> UploadTest::s_dav;

TEST_F(UploadTest, AFolderFromTheContextMenuGoesToTheRootOfTheDevice)
{
    const QString b = tree();
    // The default folder is "/", which lies outside this device's area, so the files are expected
    // below "/MyStorage/".
    upload(CTvnExtRequest::KIND_COPY, {b});
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/b/f.txt"))), bytes(1, 70000));
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/b/sub/g.txt"))), bytes(2, 300));
    EXPECT_TRUE(QFileInfo::exists(b + QStringLiteral("/sub/g.txt"))) << "a copy keeps the local files";
    EXPECT_TRUE(takeBoxes().isEmpty());
    EXPECT_EQ(api::CanUnloadNow(), S_OK) << "done: the module may go";
}

// Two rules in one request: a target that climbs out of the root is replaced by the root, and a
// link is followed for its content but never costs the user the file it points to.
TEST_F(UploadTest, AMoveOutsideTheRootLandsInTheRootAndALinkIsCopied)
{
    const QString b = tree();
    const QString kept = local.filePath(QStringLiteral("kept.txt"));
    ASSERT_TRUE(testsupport::writeFile(kept, "kept"));
    const QString link = local.filePath(QStringLiteral("link.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(kept).constData(), QFile::encodeName(link).constData()), 0);
    // A hand-edited shortcut's path leaving the node's root.
    upload(CTvnExtRequest::KIND_MOVE, {b, link}, QStringLiteral("/MyStorage/../Other/"));
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/b/sub/g.txt"))), bytes(2, 300));
    // The link arrives under the name of the file it points to, "kept.txt" and not "link.txt".
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/kept.txt"))), "kept");
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("/Other"))));
    // Moved: the files and folders are gone; the link's target stays.
    EXPECT_FALSE(QFileInfo::exists(b));
    EXPECT_EQ(testsupport::readFile(kept), "kept");
}

TEST_F(UploadTest, ItemsThatExistAreAskedAboutOnceAndNoUploadsTheRest)
{
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        ASSERT_TRUE(testsupport::writeFile(local.filePath(QLatin1String(name)), name));
    // Two of the three names exist on the server with other content, so an overwrite would be
    // visible in the bytes.
    ASSERT_TRUE(testsupport::writeFile(served(QStringLiteral("/MyStorage/one.txt")), "old one"));
    ASSERT_TRUE(testsupport::writeFile(served(QStringLiteral("/MyStorage/two.txt")), "old two"));
    s_dav->shareWithServer();
    // Only one answer is queued. A second question would get the cancelling default and add a
    // second text to the log, so asking once per item fails the check below.
    answers = {IDNO};
    upload(CTvnExtRequest::KIND_COPY,
           {local.filePath("one.txt"), local.filePath("two.txt"), local.filePath("three.txt")});
    EXPECT_EQ(takeBoxes(), QStringList{CoreStrings::text(2065)});
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/one.txt"))), "old one");
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/two.txt"))), "old two");
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/three.txt"))), "three.txt");

    // Cancel: nothing at all, and the window is free again.
    answers = {CTorvaneShellExtApp::IDCANCEL};
    ASSERT_TRUE(testsupport::writeFile(local.filePath("four.txt"), "four"));
    // "one.txt" still exists on the server from the first half and raises the question; "four.txt"
    // is new, yet cancelling has to hold it back as well.
    upload(CTvnExtRequest::KIND_COPY, {local.filePath("one.txt"), local.filePath("four.txt")});
    EXPECT_EQ(takeBoxes(), QStringList{CoreStrings::text(2065)});
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("/MyStorage/four.txt"))));
    EXPECT_EQ(api::CanUnloadNow(), S_OK);
}

TEST_F(UploadTest, WhatCannotBeUploadedIsNamedOnceAndTheRestGoes)
{
    ASSERT_TRUE(testsupport::writeFile(local.filePath("good.txt"), "good"));
    const QString fifo = local.filePath("pipe");
    // Opening a pipe for reading blocks until someone writes to it, so it has to be turned down by
    // its type before it is opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = local.filePath("dangling");
    ASSERT_EQ(::symlink("/nowhere/at/all", QFile::encodeName(dangling).constData()), 0);
    const QString broken = local.filePath("line\nbreak.txt");
    ASSERT_TRUE(testsupport::writeFile(broken, "x"));
    const QString loop = local.filePath("loop");
    QDir().mkpath(loop);
    // The folder contains a link to itself, so following links without a check would descend
    // through loop/again/again without end.
    ASSERT_EQ(::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop + "/again").constData()), 0);
    upload(CTvnExtRequest::KIND_COPY, {local.filePath("good.txt"), fifo, dangling, broken, loop});
    EXPECT_EQ(testsupport::readFile(served(QStringLiteral("/MyStorage/good.txt"))), "good");
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("/MyStorage/loop"))).isDir()) << "a link loop ends";
    const QStringList told = takeBoxes();
    // The three refused items share one box, shown once, and are not reported one at a time.
    ASSERT_EQ(told.size(), 1);
    for (const QString& item : {fifo, dangling, broken})
        EXPECT_TRUE(told.first().contains(item)) << item.toStdString();
    EXPECT_FALSE(told.first().contains(QStringLiteral("good.txt")));
}

TEST_F(UploadTest, ANodeRemovedMeanwhileUploadsNothingAndSaysSo)
{
    ASSERT_TRUE(testsupport::writeFile(local.filePath("a.txt"), "a"));
    // No node has the title "Gone", which is what the upload finds when a node is deleted after
    // its menu entry was chosen.
    upload(CTvnExtRequest::KIND_COPY, {local.filePath("a.txt")}, QStringLiteral("/"), QStringLiteral("Gone"));
    EXPECT_EQ(takeBoxes(), QStringList{ShellExtStrings::text(220)});
    EXPECT_FALSE(QFileInfo::exists(served(QStringLiteral("/MyStorage/a.txt"))));
    // The failing path must count down as well, or the module could never be unloaded after such a
    // request.
    EXPECT_EQ(app->ExtWndCount(), 0);
}

} // namespace
