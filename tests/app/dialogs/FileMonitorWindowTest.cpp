// The opened-files window: one row per watched file with its state texts, the
// selection kept across refreshes, refreshing only while shown, and a double click
// reaching only a file still open, without the window waiting for its program.
#include "app/dialogs/FileMonitorFrame.h"
#include "app/dialogs/FileMonitorView.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/LocalFileOpener.h"
#include "support/LongOpenWait.h"
#include "support/StubProgram.h"
#include "support/TestHelpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A watched file whose state the test sets.
class ScriptedMonitor : public CTvnFileMonitor {
public:
    // The last test passes the same null and zero to a real CTvnFileMonitor. Here the base's own
    // state does not matter, because GetLastState is overridden.
    ScriptedMonitor(const QString& local, const QString& remote)
        : CTvnFileMonitor(local, remote, nullptr, 0)
    {
    }
    // The stored int is cast back to the enum, so whatever a test writes to `state` is what the
    // view reads next.
    TvnFmState GetLastState() const override { return TvnFmState(state.load()); }
    // Counts the call instead of starting a program. The double-click test compares this count per
    // file to see which monitor was reached.
    void ActivateApp() override { ++activations; }
    std::atomic<int> state{TVN_FM_STATE_OPENED};
    std::atomic<int> activations{0};
};

class FileMonitorWindow : public ::testing::Test {
protected:
    // The rows are compared with English words such as "Opened" and "No", so the locale is fixed
    // before a view is built.
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    void TearDown() override { CoreStrings::resetLocale(); }

    // Registers the monitor and hands back the same object. A test changes `state` through the
    // returned pointer, and the view sees it at the next RefreshList.
    std::shared_ptr<ScriptedMonitor> watch(const char* local, const char* remote)
    {
        auto monitor = std::make_shared<ScriptedMonitor>(QString::fromUtf8(local), QString::fromUtf8(remote));
        monitors.RegisterFileMonitor(monitor);
        return monitor;
    }
    // Collects the four columns in order: file name, state, modified, remote folder.
    QStringList row(const CFileMonitorView& view, int index) const
    {
        QStringList texts;
        for (int column = 0; column < 4; ++column)
            texts << view.GetItemText(index, column);
        return texts;
    }

    // Views and frames get this by address. As a fixture member it outlives the ones a test body
    // creates.
    CTvnFileMonitorManager monitors;
};

} // namespace

TEST(FileMonitorRules, StatesAndRemoteFolders)
{
    // The two columns vary independently: 10 and 100 share state text 2105 but differ in 2102 and
    // 2103, and 1000 and 10000 repeat that pair under 2104. The last two states give 0 for both.
    const struct {
        int state, stateText, modifiedText;
    } cases[] = {{10, 2105, 2102}, {100, 2105, 2103}, {1000, 2104, 2102}, {10000, 2104, 2103}, {100000, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CFileMonitorView::StateTextId(c.state), c.stateText) << c.state;
        EXPECT_EQ(CFileMonitorView::ModifiedTextId(c.state), c.modifiedText) << c.state;
    }
    // The folder is everything up to and including the last slash, so "/docs/a.txt" gives "/docs/"
    // and "/a.txt" gives "/". Without a slash there is no folder to show.
    EXPECT_EQ(CFileMonitorView::RemoteFolderOf(QStringLiteral("/docs/a.txt")), QStringLiteral("/docs/"));
    EXPECT_EQ(CFileMonitorView::RemoteFolderOf(QStringLiteral("/a.txt")), QStringLiteral("/"));
    EXPECT_TRUE(CFileMonitorView::RemoteFolderOf(QStringLiteral("a.txt")).isEmpty());
}

TEST_F(FileMonitorWindow, AWatchedFileIsFollowedFromOpenedToModifiedToUploaded)
{
    auto report = watch("/home/ann/.cache/Velmora/tmp/report.odt", "/Documents/report.odt");
    CFileMonitorView view(&monitors);
    // No RefreshList has run yet: the constructor has to fill the list itself.
    ASSERT_EQ(view.GetItemCount(), 1);
    EXPECT_EQ(row(view, 0), (QStringList{QStringLiteral("report.odt"), QStringLiteral("Opened"), QStringLiteral("No"),
                                         QStringLiteral("/Documents/")}));
    report->state = CTvnFileMonitor::TVN_FM_STATE_MODIFIED;
    view.RefreshList();
    EXPECT_EQ(view.GetItemText(0, 1), QStringLiteral("Opened"));
    EXPECT_EQ(view.GetItemText(0, 2), QStringLiteral("Yes"));
    report->state = CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED;
    view.RefreshList();
    EXPECT_EQ(view.GetItemText(0, 1), QStringLiteral("Closed"));
    EXPECT_EQ(view.GetItemText(0, 2), QStringLiteral("Yes"));
    // Uploaded again: the host is done with it.
    report->state = CTvnFileMonitor::TVN_FM_STATE_RELEASED;
    // The monitor is still registered at this point. Its state alone empties both columns.
    view.RefreshList();
    EXPECT_TRUE(view.GetItemText(0, 1).isEmpty());
    EXPECT_TRUE(view.GetItemText(0, 2).isEmpty());
}

TEST_F(FileMonitorWindow, TheSelectionStaysByIndexAndADoubleClickReachesOnlyOpenFiles)
{
    auto a = watch("/tmp/x/a.txt", "/a.txt");
    // Monitors take their id from the clock's milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    auto b = watch("/tmp/x/b.txt", "/b.txt");
    // The activation counts below can tell the two files apart only if each has its own id, so the
    // test stops here otherwise.
    ASSERT_NE(a->GetUniqueId(), b->GetUniqueId());
    CFileMonitorView view(&monitors);
    // The second row is chosen because a refresh that fell back to the first row would then be
    // noticed.
    view.SetSelectedItem(1);
    view.RefreshList();
    EXPECT_EQ(view.GetSelectedItem(), 1);

    view.ActivateRow(1);
    // Events are pumped until the count arrives, so the activation may happen after ActivateRow
    // has returned.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return b->activations == 1; }));
    // No refresh follows, so the row still has its old texts. ActivateRow has to go by the
    // monitor's current state.
    b->state = CTvnFileMonitor::TVN_FM_STATE_CLOSED;
    view.ActivateRow(1);
    EXPECT_EQ(b->activations, 1) << "a closed file has no program to bring up";
    EXPECT_EQ(a->activations, 0);
}

TEST_F(FileMonitorWindow, TheListRefreshesOnlyWhileShown)
{
    CFileMonitorFrame frame(&monitors);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Velmora - Opened Files List"));
    EXPECT_FALSE(frame.IsRefreshing());
    frame.show();
    EXPECT_TRUE(frame.IsRefreshing());
    frame.close(); // only hides
    EXPECT_FALSE(frame.isVisible());
    EXPECT_FALSE(frame.IsRefreshing());
}

// A file no program of its own opens goes to the desktop's opener, which may stay
// in front for as long as its program runs: the window answers meanwhile, and a
// file no program takes is told over the window, while the window still exists.
TEST_F(FileMonitorWindow, AFileOpensAgainWhileTheWindowKeepsAnswering)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile copy(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    // A real monitor this time, since its own opening of the file and its ActivationFailed are
    // under test. It must start as opened, because ActivateRow does not activate a closed file.
    auto monitor = std::make_shared<CTvnFileMonitor>(copy.fileName(), QStringLiteral("/notes.txt"), nullptr, 0);
    ASSERT_EQ(monitor->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    monitors.RegisterFileMonitor(monitor);
    // Held by pointer so that the last block can destroy the view while an opener is still
    // running.
    auto view = std::make_unique<CFileMonitorView>(&monitors);
    ASSERT_EQ(view->GetItemCount(), 1);

    testsupport::StubProgram types(QStringLiteral("xdg-mime"), 1);
    testsupport::ScopedLongOpenWait wait;
    std::vector<CoreMessageBox::Request> boxes;
    // Requests are recorded and answered with OK, so no real box waits for a person.
    CoreMessageBox::SetHook([&](const CoreMessageBox::Request& box) {
        boxes.push_back(box);
        return int(CoreMessageBox::AnswerOk);
    });
    {
        // The opener's program stays 30 s; the window is back long before.
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 0, 30);
        const auto start = std::chrono::steady_clock::now();
        view->ActivateRow(0);
        // Had ActivateRow waited for the opener, at least 30 seconds would have passed, well over
        // the limit of 10.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        ASSERT_TRUE(testsupport::pumpUntil([&] { return opener.ran(); }, std::chrono::seconds(60)));
        EXPECT_EQ(opener.arguments(), QStringList{copy.fileName()});
    }
    {
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 4);
        view->ActivateRow(0);
        // The request arrives through the event loop once the opener has ended with its failure
        // code, so it is waited for rather than expected straight after ActivateRow.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return !boxes.empty(); }, std::chrono::seconds(60)));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, view->window());
        EXPECT_EQ(boxes[0].text, LocalFileOpener::NoProgramText(copy.fileName()));
        EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("\"notes.txt\""))) << boxes[0].text.toStdString();
    }
    {
        // The window closed before the opener gave up: nothing is shown.
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 4, 1);
        view->ActivateRow(0);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return opener.ran(); }, std::chrono::seconds(60)));
        // The opener has started but stays for a second, so the view goes away while the result is
        // still outstanding.
        view.reset();
        // The test still holds the monitor, which makes it the place to learn that the opening
        // failed now that the view is gone.
        ASSERT_TRUE(testsupport::pumpUntil([&] { return monitor->ActivationFailed(); }, std::chrono::seconds(60)));
        // The condition is never true, so this simply runs events for 200 ms. A late box would be
        // recorded in that time, and the count must remain the 1 from the block before.
        testsupport::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(boxes.size(), 1u);
    }
    // The hook refers to the local `boxes`, so it is removed before that vector goes away.
    CoreMessageBox::SetHook({});
}
