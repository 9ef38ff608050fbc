// The core's search and backup windows as the extension opens them from the file
// manager's entries: the search entry shows the search window for every node; a
// "Backup to" item backs the chosen file up to that node over the fake Disk web API
// and the backup window lists it.
#include "ExtTestSupport.h"

#include "core/actions/archive/ArchiveFiles.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/FileBackupFormView.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/FileSearchFormView.h"
#include "core/windows/FileSearchFrame.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/SListView.h"
#include "shellext/ExtCoreFrames.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace exttest;
using namespace std::chrono_literals;

namespace {

// Runs the extension with the core's own search and backup windows, over a fake Disk server on
// this machine. SetUp installs the window factory, answers message boxes through a hook and adds
// one disk node whose account the fake API knows. The search test opens the window through a bare
// context menu object, the backup test through invoke(), which picks a node's item from the filled
// menu. Both also follow how a visible window keeps the module loaded and how closing it lets the
// module go.
class CoreWindowsTest : public ExtFixture {
protected:
    static constexpr const char* Login = "ann@example.com";

    void SetUp() override
    {
        ExtFixture::SetUp();
        // Follows the base SetUp, so that the core's windows replace whatever frames the fixture
        // set up.
        app->SetCoreFrameFactory(CoreWindowFrames());
        // Answers at once, since a box waiting for a user would stall the test. The texts are kept
        // so that a failure can show them. The hook captures this and has to be removed before the
        // fixture goes.
        CoreMessageBox::SetHook([this](const CoreMessageBox::Request& request) {
            coreBoxes << request.text;
            return request.buttons == CoreMessageBox::YesNo ? CoreMessageBox::AnswerYes : CoreMessageBox::AnswerOk;
        });
        api.addAccount(QString::fromLatin1(Login), QStringLiteral("secret")); // the fixture's node password
        files.setStorage(QString::fromLatin1(Login), 10737418240ULL, 0, 0, 0);
        ASSERT_TRUE(addNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("Disk"), QString(),
                            QString::fromLatin1(Login), QStringLiteral("https://disk")));
    }
    void TearDown() override
    {
        // The base goes first, while hook and server are still in place for anything the windows
        // do as they end.
        ExtFixture::TearDown();
        CoreMessageBox::SetHook({});
        server.stop();
    }

    // The "Velmora" menu of a selection and the item of `title` in its sub-menu
    // `position` (0 upload, 1 backup), invoked as the file manager invokes it.
    HRESULT invoke(const QStringList& paths, int position, const QString& title)
    {
        // The object is released when invoke() returns, before the caller delivers the posted
        // events, so the command must not depend on it any longer.
        ComPtr<IShellExtInit> init;
        EXPECT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IShellExtInit, init));
        FileListDataObject data(paths);
        EXPECT_EQ(init->Initialize(nullptr, &data, nullptr), S_OK);
        ComPtr<IContextMenu> menu;
        EXPECT_EQ(init->QueryInterface(IID_IContextMenu, menu.out()), S_OK);
        Menu shell;
        menu->QueryContextMenu(&shell, 0, 100, 0x7FFF, CMF_NORMAL);
        for (const MenuItem& item : shell.items()) {
            // Skips separators and entries without the wanted sub-menu, so the root is found
            // wherever it stands.
            if (!item.popup || !item.popup->at(position) || !item.popup->at(position)->popup)
                continue;
            for (const MenuItem& node : item.popup->at(position)->popup->items())
                if (node.text == title && node.enabled())
                    return menu->InvokeCommand(InvokeCommandInfo{false, {}, node.id - 100});
        }
        // Reached when no item has the title or the matching one is greyed.
        return E_FAIL;
    }

    // The order of these members matters: each fake refers to one declared before it, and they are
    // destroyed in reverse.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    // Needs the port, so it must come after the server. It redirects the Disk API to the local
    // server from construction on, before SetUp runs.
    testsupport::ScopedEnvVar diskHost{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    QStringList coreBoxes;
};

TEST_F(CoreWindowsTest, TheSearchEntryShowsTheSearchWindowForEveryNodeUntilItIsClosed)
{
    ComPtr<IContextMenu> entry;
    ASSERT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IContextMenu, entry));
    // No Initialize came before this, which is what makes it the search entry.
    ASSERT_EQ(entry->InvokeCommand(InvokeCommandInfo{false, {}, 0}), S_OK);
    QCoreApplication::sendPostedEvents();
    CFileSearchFrame* frame = CFileSearchFrame::ExistingInstance();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->FormView()->NodeChooser()->currentText(), CoreStrings::text(CNodeSelectBox::IDS_ALL_NODES));
    EXPECT_EQ(app->SearchFrameCount(), 1);
    // With the object gone, the visible window is all that still holds the module.
    entry.reset();
    EXPECT_EQ(api::CanUnloadNow(), S_FALSE) << "a shown search window keeps the host";
    // Closing only hides it; the host may go, and the next search shows the same window.
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(app->SearchFrameCount(), 0);
    EXPECT_EQ(api::CanUnloadNow(), S_OK);
    ASSERT_TRUE(create(CLSID_TvnShellContextMenuExt, IID_IContextMenu, entry));
    ASSERT_EQ(entry->InvokeCommand(InvokeCommandInfo{false, {}, 0}), S_OK);
    QCoreApplication::sendPostedEvents();
    // The same pointer shows that closing kept the window and the second search reused it.
    EXPECT_EQ(CFileSearchFrame::ExistingInstance(), frame);
    EXPECT_TRUE(frame->isVisible());
    // The host's end takes the window with it.
    entry.reset();
    // Destroys the window, so frame must not be used after this.
    api::ExitInstance();
    EXPECT_EQ(CFileSearchFrame::ExistingInstance(), nullptr);
    // Started again so that the test leaves a running module for TearDown.
    ASSERT_EQ(api::InitInstance(HostFileManager), 1);
}

TEST_F(CoreWindowsTest, ABackupFromTheMenuRunsInTheBackupWindowAndIsListedThere)
{
    QTemporaryDir home;
    // The non-ASCII letter has to survive the menu, the upload and the listing.
    const QString source = home.filePath(QStringLiteral("Report ä.txt"));
    // An empty reason means the path fits into an archive name; a deep temporary folder skips the
    // test instead of failing it.
    if (const std::string why = archivetest::tooDeepForAnArchiveName(source); !why.empty())
        GTEST_SKIP() << why;
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("the report");
    file.close();

    ASSERT_EQ(invoke({source}, 1, QStringLiteral("Disk")), S_OK);
    QCoreApplication::sendPostedEvents();
    CFileBackupFrame* frame = CFileBackupFrame::ExistingInstance();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->FormView()->NodeChooser()->currentText(), QStringLiteral("Disk"));
    EXPECT_EQ(app->BackupFrameCount(), 1);
    // The backup runs on the window's managers, the listing follows.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            const SListView* list = frame->FormView()->List();
            // The row alone is not enough: waiting until neither backup nor listing is running
            // keeps the checks and the close below from meeting unfinished work.
            for (int row = 0; row < list->GetItemCount(); ++row)
                if (list->GetItemText(row, CFileBackupFormView::COL_NAME) == QStringLiteral("Report ä.txt") &&
                    !frame->FormView()->IsBackingup() && !frame->FormView()->IsBrowsing())
                    return true;
            return false;
        },
        60s))
        << coreBoxes.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(coreBoxes.isEmpty()) << coreBoxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(api::CanUnloadNow(), S_FALSE) << "the shown window keeps the host";
    frame->close();
    // Waited for instead of checked at once, since the module may be held a little longer than the
    // window is visible.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return api::CanUnloadNow() == S_OK; }, 60s));
}

} // namespace
