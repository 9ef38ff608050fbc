/*
 * Starts a local HTTPS server with one account and three entries, points the program to it through
 * an environment variable, and creates a frame through the factory. The constructor prepares the
 * server, SetUp adds the node and opens the frame, and the destructor takes all of it down. A test
 * starts on the node list, calls ShowNodeFolder and waits with listed() before it reads rows.
 */
#pragma once

// An explorer frame over the fake Disk web API with one online-disk node: the
// fixture of the frame's tests.
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "support/FakeDiskApi.h"
#include "support/FakeFrameApp.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskFiles.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace frametest {

inline QStringList labels(const CTvnShellView& view)
{
    QStringList out;
    for (int row = 0; row < view.GetItemCount(); ++row)
        out << view.GetItemText(row, 0);
    return out;
}

class ShellFrameTest : public ::testing::Test {
protected:
    static constexpr const char* Login = "ann@example.com";
    static constexpr const char* Password = "secret-pass1";

    ShellFrameTest()
    {
        qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port()));
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
        testsupport::FakeFileTree& tree = files.tree(QString::fromLatin1(Login));
        tree.addFolder(QStringLiteral("/Photos"));
        tree.addFile(QStringLiteral("/keep.txt"), 1200);
        tree.addFile(QStringLiteral("/旅行のメモ.txt"), 300);
    }
    // The frame goes first, while the server, the application and the node list still exist. The
    // QPointer is null if a test has already closed the frame, and deleting null does nothing.
    ~ShellFrameTest() override
    {
        delete frame.data();
        server.stop();
        qunsetenv("VELMORA_DISK_API_HOST");
        CoreStrings::resetLocale();
    }
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        // Counts over the whole run, so each test's node has a title of its own.
        static int serial = 0;
        title = QStringLiteral("Frame disk %1").arg(++serial);
        node = nodes.AddNode(std::make_shared<CTvnNode>(1, 9, QStringLiteral("https://disk"), QString(),
                                                        QString::fromLatin1(Login), QString::fromLatin1(Password),
                                                        QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 0, 48,
                                                        48, 0, 0, 0, 0));
        ASSERT_TRUE(node);
        frame = factory.CreateFrame();
        ASSERT_TRUE(frame);
    }
    // True at once when no listing runs, so start the listing before calling it.
    bool listed()
    {
        return testsupport::pumpUntil(
            [this] { return frame->FolderView() && !frame->FolderView()->IsNavigating(); });
    }

    // The order matters: members are built from top to bottom, and the later ones take references
    // or pointers to earlier ones.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    CTvnNodeList nodes;
    std::shared_ptr<CTvnNode> node;
    QString title;
    testsupport::FakeFrameApp app{&nodes};
    CTvnShellFrameFactory factory{app};
    QPointer<CTvnShellFrame> frame;
};

} // namespace frametest
