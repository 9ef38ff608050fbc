// The opened-files window: one row per watched file with its state texts, the
// selection kept across refreshes, refreshing only while shown, and a double click
// reaching only a file still open.
#include "app/dialogs/FileMonitorFrame.h"
#include "app/dialogs/FileMonitorView.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A watched file whose state the test sets.
class ScriptedMonitor : public CTvnFileMonitor {
public:
    ScriptedMonitor(const QString& local, const QString& remote)
        : CTvnFileMonitor(local, remote, nullptr, 0)
    {
    }
    TvnFmState GetLastState() const override { return TvnFmState(state.load()); }
    void ActivateApp() override { ++activations; }
    std::atomic<int> state{TVN_FM_STATE_OPENED};
    int activations = 0;
};

class FileMonitorWindow : public ::testing::Test {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    void TearDown() override { CoreStrings::resetLocale(); }

    std::shared_ptr<ScriptedMonitor> watch(const char* local, const char* remote)
    {
        auto monitor = std::make_shared<ScriptedMonitor>(QString::fromUtf8(local), QString::fromUtf8(remote));
        monitors.RegisterFileMonitor(monitor);
        return monitor;
    }
    QStringList row(const CFileMonitorView& view, int index) const
    {
        QStringList texts;
        for (int column = 0; column < 4; ++column)
            texts << view.GetItemText(index, column);
        return texts;
    }

    CTvnFileMonitorManager monitors;
};

} // namespace

TEST(FileMonitorRules, StatesAndRemoteFolders)
{
    const struct {
        int state, stateText, modifiedText;
    } cases[] = {{10, 2105, 2102}, {100, 2105, 2103}, {1000, 2104, 2102}, {10000, 2104, 2103}, {100000, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CFileMonitorView::StateTextId(c.state), c.stateText) << c.state;
        EXPECT_EQ(CFileMonitorView::ModifiedTextId(c.state), c.modifiedText) << c.state;
    }
    EXPECT_EQ(CFileMonitorView::RemoteFolderOf(QStringLiteral("/docs/a.txt")), QStringLiteral("/docs/"));
    EXPECT_EQ(CFileMonitorView::RemoteFolderOf(QStringLiteral("/a.txt")), QStringLiteral("/"));
    EXPECT_TRUE(CFileMonitorView::RemoteFolderOf(QStringLiteral("a.txt")).isEmpty());
}

TEST_F(FileMonitorWindow, AWatchedFileIsFollowedFromOpenedToModifiedToUploaded)
{
    auto report = watch("/home/ann/.cache/Velmora/tmp/report.odt", "/Documents/report.odt");
    CFileMonitorView view(&monitors);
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
    ASSERT_NE(a->GetUniqueId(), b->GetUniqueId());
    CFileMonitorView view(&monitors);
    view.SetSelectedItem(1);
    view.RefreshList();
    EXPECT_EQ(view.GetSelectedItem(), 1);

    view.ActivateRow(1);
    EXPECT_EQ(b->activations, 1);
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
