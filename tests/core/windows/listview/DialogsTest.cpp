/*
 * Drives the exit confirmation and the activity indicator through real windows and events, with
 * English strings set for each test. The exit tests fill the dialog from rows or from file
 * monitors, then read its list or run exec() with the closing action queued beforehand, since
 * exec() blocks. One of them starts a separate program with stubbed desktop tools and checks that
 * it ends in time. The indicator tests lay the panel over a list of 30 files in a main window and
 * check the callback order, placement, painting and where clicks go.
 */
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgActivityIndicator.h"
#include "core/windows/DlgConfirmExit.h"
#include "core/windows/SListView.h"
#include "platform/WindowMessage.h"
#include "support/StubProgram.h"
#include "support/TestHelpers.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMetaObject>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <memory>

namespace {

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override { CoreStrings::setLocale(QLocale(QLocale::English)); }
    // Runs after a failed ASSERT too, so a test that switched to Japanese or Chinese does not pass
    // that language on.
    void TearDown() override { CoreStrings::resetLocale(); }

    // Path, device name, monitor state and monitor id. The states 100, 10 and 0 give the three
    // possible texts of the Modified column: Yes, No and blank. The ids start at 11 so that an id
    // cannot be mistaken for a row number.
    static std::vector<CDlgConfirmExit::Row> threeRows()
    {
        return {
            {QStringLiteral("/home/u/.cache/Velmora/tmp/Quarterly report.docx"), QStringLiteral("Disk"), 100, 11},
            {QStringLiteral("/home/u/.cache/Velmora/tmp/holiday.jpg"), QStringLiteral("Desktop"), 10, 12},
            {QStringLiteral("/home/u/.cache/Velmora/tmp/notes.txt"), QStringLiteral("NAS"), 0, 13},
        };
    }
};

TEST_F(Dialogs, ModifiedColumnByMonitorState)
{
    struct Case {
        int state;
        const char* text;
    };
    // 100 and 10000 count as modified, 10 and 1000 as unmodified. The other values tried,
    // including -1, leave the cell blank.
    const Case cases[] = {{0, ""}, {10, "No"}, {1000, "No"}, {100, "Yes"}, {10000, "Yes"}, {100000, ""}, {-1, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(CDlgConfirmExit::ModifiedText(c.state), QString::fromUtf8(c.text)) << c.state;
    EXPECT_EQ(CDlgConfirmExit::DeviceText(QStringLiteral("Disk")), QStringLiteral("@Disk"));
    EXPECT_EQ(CDlgConfirmExit::FileNameText(QStringLiteral("/a/b/c d.txt")), QStringLiteral("c d.txt"));
    CoreStrings::setLocale(QLocale(QLocale::Japanese));
    // The text is looked up at the time of the call, so the new language applies without a new
    // dialog.
    EXPECT_EQ(CDlgConfirmExit::ModifiedText(100), QStringLiteral("はい"));
}

TEST_F(Dialogs, ExitConfirmationListsItsRows)
{
    CDlgConfirmExit dialog;
    dialog.SetRows(threeRows());
    SListView* list = dialog.List();
    ASSERT_EQ(list->GetColumnCount(), 3);
    EXPECT_EQ(list->Model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File Name"));
    EXPECT_EQ(list->Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Device"));
    EXPECT_EQ(list->Model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Modified"));
    EXPECT_EQ(list->GetColumnWidth(0), 170);
    EXPECT_EQ(list->GetColumnWidth(1), 100);
    EXPECT_EQ(list->GetViewStyle(), SListView::VIEW_REPORT);

    ASSERT_EQ(list->GetItemCount(), 3);
    // What the cells make of threeRows(): the path cut down to its file name, the device behind an
    // "@", and the text for the state.
    const char* expected[3][3] = {{"Quarterly report.docx", "@Disk", "Yes"},
                                  {"holiday.jpg", "@Desktop", "No"},
                                  {"notes.txt", "@NAS", ""}};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(list->GetItemText(row, column), QString::fromUtf8(expected[row][column])) << row << "," << column;
        // The item data carries the monitor id, which ties a row to its monitor whatever the row
        // shows.
        EXPECT_EQ(list->GetItemData(row), 11 + row);
        EXPECT_FALSE(list->Model()->data(list->Model()->index(row, 0), Qt::DecorationRole).value<QIcon>().isNull());
    }
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Velmora"));

    // Given again, the rows replace the earlier ones.
    dialog.SetRows({threeRows()[2]});
    // Appended rows would make 4. The list pointer taken before the second call stays in use, so
    // SetRows has to refill the same list.
    EXPECT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("notes.txt"));
}

TEST_F(Dialogs, ExitConfirmationResults)
{
    enum class How { Yes, No, Escape, Close, Message8, Message1 };
    struct Case {
        How how;
        int result;
    };
    // Yes gives 1; No, Escape and closing the window give 2. A posted close message ends the
    // dialog with the number it carries.
    const Case cases[] = {{How::Yes, 1}, {How::No, 2}, {How::Escape, 2}, {How::Close, 2},
                          {How::Message8, 8}, {How::Message1, 1}};
    for (const Case& c : cases) {
        // A new dialog for each case, so that no result or pending event carries over from the one
        // before.
        CDlgConfirmExit dialog;
        dialog.SetRows(threeRows());
        switch (c.how) {
        case How::Yes:
            // Queued, because exec() has not started yet: the click waits in the event queue and
            // runs inside the dialog's own loop. A direct call would come before there is a loop
            // to end.
            QMetaObject::invokeMethod(dialog.YesButton(), "click", Qt::QueuedConnection);
            break;
        case How::No:
            QMetaObject::invokeMethod(dialog.NoButton(), "click", Qt::QueuedConnection);
            break;
        case How::Escape:
            // The lambda holds the dialog by reference, which is sound because the queued call
            // runs inside exec(), while the dialog still exists.
            QMetaObject::invokeMethod(&dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }, Qt::QueuedConnection);
            break;
        case How::Close:
            QMetaObject::invokeMethod(&dialog, "close", Qt::QueuedConnection);
            break;
        case How::Message8:
            // Posted before the dialog runs: delivered by its own modal loop.
            ASSERT_TRUE(platform::postMessage(&dialog, platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8)));
            break;
        case How::Message1:
            // The first number, 1, is the result; the 77 after it must not influence it.
            ASSERT_TRUE(platform::postMessage(&dialog, platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 1, 77)));
            break;
        }
        EXPECT_EQ(dialog.exec(), c.result) << static_cast<int>(c.how);
    }
}

TEST_F(Dialogs, ExitConfirmationYesIsTheDefaultAndDoubleClickActivatesTheRowsMonitor)
{
    CDlgConfirmExit dialog;
    dialog.SetRows(threeRows());
    EXPECT_TRUE(dialog.YesButton()->isDefault());
    EXPECT_EQ(dialog.YesButton()->text(), QStringLiteral("&Yes"));
    std::vector<quint64> activated;
    // Records the ids instead of showing a file, so the rows need no real monitors behind them.
    dialog.SetActivateHandler([&](quint64 id) { activated.push_back(id); });
    dialog.show();
    QTreeView* view = dialog.List()->ReportView();
    const QRect cell = view->visualRect(dialog.List()->Model()->index(1, 0));
    // The event goes to the window, and Qt finds the widget under the point as it does for a real
    // mouse. The cell's rectangle is in viewport coordinates and has to be mapped to the dialog
    // first.
    QTest::mouseDClick(dialog.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       view->viewport()->mapTo(&dialog, cell.center()));
    EXPECT_EQ(activated, std::vector<quint64>{12});
    // Enter in the dialog means Yes.
    QMetaObject::invokeMethod(&dialog, [&] { QTest::keyClick(dialog.YesButton(), Qt::Key_Return); }, Qt::QueuedConnection);
    // The double-click left the dialog open, so exec() can still run it and deliver the queued
    // key.
    EXPECT_EQ(dialog.exec(), 1);
}

// A watched copy whose showing again is recorded.
class ShownMonitor : public CTvnFileMonitor {
public:
    using CTvnFileMonitor::CTvnFileMonitor;
    // Takes the place of really opening the file: the test needs to know only that the call came,
    // and how often.
    void ActivateApp() override { ++shown; }
    // Atomic, so that a call from another thread would be counted correctly as well.
    std::atomic<int> shown{0};
};

// The rows come from the host's monitors: the file, the device type of the node it
// came from (not the node's title) and whether it changed; a double-click shows
// that file again, while its monitor still watches.
TEST_F(Dialogs, ExitConfirmationListsTheWatchedFilesAndShowsOneAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only the device type and the title vary. The titles "My Disk" and "Home NAS" differ from the
    // device type names, so a column filled from the wrong one shows up.
    const auto node = [](int device, const char* title) {
        return CTvnNode(1, device, QStringLiteral("https://h"), QStringLiteral("name"), QStringLiteral("ann"),
                        QStringLiteral("pw"), QStringLiteral("/"), QStringLiteral("/Sync/"), QString::fromUtf8(title), 0, 4,
                        48, 48, 0, 0, 0, 0);
    };
    const CTvnNode disk = node(CTvnNode::TVN_DEVICE_TYPE_DISK, "My Disk");
    const CTvnNode nas = node(CTvnNode::TVN_DEVICE_TYPE_NAS, "Home NAS");
    // The test keeps its own shared pointers to read the counters later, even after a monitor has
    // been released.
    std::vector<std::shared_ptr<ShownMonitor>> watched;
    CTvnFileMonitorManager monitors;
    for (const auto& [name, source] : {std::pair{"report.txt", &disk}, std::pair{"photo.jpg", &nas}}) {
        // The files are created, empty, before their monitors are, so that there is something on
        // disk to watch.
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        watched.push_back(std::make_shared<ShownMonitor>(file.fileName(), QStringLiteral("/") + QString::fromUtf8(name),
                                                         source, 0));
        monitors.RegisterFileMonitor(watched.back());
    }
    CDlgConfirmExit dialog;
    // Builds the rows from the registered monitors, in the order of their registration here.
    dialog.SetMonitors(monitors);
    SListView* list = dialog.List();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItemText(0, 0), QStringLiteral("report.txt"));
    EXPECT_EQ(list->GetItemText(0, 1), QLatin1Char('@') + CTvnNode::DeviceTypeName(CTvnNode::TVN_DEVICE_TYPE_DISK));
    EXPECT_EQ(list->GetItemText(1, 1), QLatin1Char('@') + CTvnNode::DeviceTypeName(CTvnNode::TVN_DEVICE_TYPE_NAS));
    EXPECT_EQ(list->GetItemText(1, 2), QStringLiteral("No"));

    dialog.show();
    QTreeView* view = list->ReportView();
    const auto doubleClick = [&](int row) {
        const QRect cell = view->visualRect(list->Model()->index(row, 0));
        QTest::mouseDClick(dialog.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           view->viewport()->mapTo(&dialog, cell.center()));
    };
    doubleClick(1);
    // Pumps events until the count changes, as the file need not be shown before the click
    // returns.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return watched[1]->shown == 1; }));
    // Ends the watch while the row is still listed, so the next double-click meets a row whose
    // monitor is no longer active. The object itself lives on through the test's pointer.
    watched[0]->Release();
    doubleClick(0);
    EXPECT_EQ(watched[0]->shown, 0) << "released: nothing to show";
}

// Yes in the exit confirmation ends the program at once while a file it showed
// again is still with the desktop's opener, whose program stays 90 s.
TEST_F(Dialogs, ExitConfirmationEndsTheProgramWhileAFileShownAgainIsStillOpening)
{
    const QString peer = qEnvironmentVariable("VELMORA_TEST_BIN") + QStringLiteral("/ExitConfirmPeer");
    ASSERT_TRUE(QFileInfo(peer).isExecutable()) << "build the ExitConfirmPeer target";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile watched(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(watched.open(QIODevice::WriteOnly));
    watched.close();
    testsupport::StubProgram types(QStringLiteral("xdg-mime"), 1);
    // Created before the environment is copied below, so that what the stubs change there can
    // reach the started program.
    testsupport::StubProgram opener(QStringLiteral("xdg-open"), 0, 90);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the program run its dialog without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto start = std::chrono::steady_clock::now();
    // Gets the file to show again and the opener's mark, by which a run of the opener can be
    // recognized.
    program.start(peer, {watched.fileName(), opener.ranMark()});
    ASSERT_TRUE(program.waitForStarted(60000));
    // The limit of 60 s is shorter than the opener's 90 s, so a program that waited for the opener
    // would miss it.
    const bool ended = program.waitForFinished(60000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("the program ended %lld ms after its start\n", static_cast<long long>(took.count()));
    // Stops a program that hangs before the ASSERT below leaves the test.
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    ASSERT_TRUE(ended) << "the program waited for the opener";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Proves that the opener really ran and got just this file. Without it, a program that ended
    // early and opened nothing would pass as well.
    EXPECT_EQ(opener.arguments(), QStringList{watched.fileName()});
}

// Records the indicator's callbacks in order.
class RecordingIndicatorCallback : public IActivityIndicatorCallback {
public:
    std::vector<std::string> calls;
    // Written by both the shown and the hidden callback, so it holds the geometry of whichever
    // came last.
    QRect lastGeometry;
    void OnActivityIndicatorShow() override { calls.push_back("show"); }
    void OnActivityIndicatorWindowShown(const QRect& g) override
    {
        calls.push_back("shown");
        lastGeometry = g;
    }
    void OnActivityIndicatorHide() override { calls.push_back("hide"); }
    void OnActivityIndicatorWindowHidden(const QRect& g) override
    {
        calls.push_back("hidden");
        lastGeometry = g;
    }
};

// Shows `frame` with a list of 30 files as its view.
SListView* showListIn(QMainWindow& frame)
{
    frame.resize(600, 400);
    auto* list = new SListView;
    list->InsertColumn(0, QStringLiteral("Name"), 300);
    // Enough rows to reach behind the middle of the frame, so that a click there has an item
    // beneath it.
    for (int i = 0; i < 30; ++i)
        list->InsertItem(i, QStringLiteral("file %1.txt").arg(i));
    // The frame takes ownership of the list, so the returned pointer is valid only as long as the
    // frame.
    frame.setCentralWidget(list);
    frame.show();
    return list;
}

TEST_F(Dialogs, ActivityIndicatorShownOverAList)
{
    QMainWindow frame;
    SListView* list = showListIn(frame);

    auto* indicator = new CDlgActivityIndicator(&frame);
    RecordingIndicatorCallback callback;
    indicator->SetActivityIndicatorCallback(&callback);
    indicator->SetMouseEventWindow(list);
    EXPECT_EQ(indicator->Text(), QStringLiteral("Progress..."));
    EXPECT_FALSE(indicator->isVisible());
    indicator->CenterWindow(&frame);
    indicator->show();
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"show", "shown"}));
    EXPECT_EQ(callback.lastGeometry, indicator->geometry());

    // Centred over the list (the frame's view).
    const QRect over(list->mapTo(&frame, QPoint(0, 0)), list->size());
    // One pixel of tolerance, since centring an odd difference in size has to round.
    EXPECT_LE(std::abs(indicator->geometry().center().x() - over.center().x()), 1);
    EXPECT_LE(std::abs(indicator->geometry().center().y() - over.center().y()), 1);
    EXPECT_TRUE(over.contains(indicator->geometry()));

    // The look: the blue panel slightly transparent, white bold 20 px text, a busy bar.
    const QImage picture = frame.grab().toImage();
    const QColor panel = picture.pixelColor(indicator->geometry().topLeft() + QPoint(2, 2));
    // The panel's red of 71 at opacity 242 of 255 gives 67, and a white background shining through
    // adds 13. That makes 80, with 14 either way allowed.
    EXPECT_NEAR(panel.red(), 71 * 242 / 255 + 13, 14);
    EXPECT_NEAR(panel.blue(), 223, 14);
    EXPECT_TRUE(indicator->TextLabel()->font().bold());
    EXPECT_EQ(indicator->TextLabel()->font().pixelSize(), 20);
    EXPECT_EQ(indicator->TextLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
    // A progress bar whose minimum and maximum are both 0 shows Qt's busy animation instead of a
    // percentage.
    EXPECT_EQ(indicator->Bar()->maximum(), 0);

    CoreStrings::setLocale(QLocale(QLocale::Chinese));
    // Set again after the change of language, because the text is fetched for the id when it is
    // set.
    indicator->SetActivityIndicatorText(CDlgActivityIndicator::IDS_PLACEHOLDER);
    EXPECT_EQ(indicator->Text(), QStringLiteral("处理中..."));

    // A click on the indicator reaches the list beneath it, at the same point.
    QTreeView* view = list->ReportView();
    const QPoint center = indicator->geometry().center();
    // Worked out before the click, from the frame's coordinates to those of the viewport, so the
    // expected row does not depend on what the click does.
    const QModelIndex beneath = view->indexAt(view->viewport()->mapFrom(&frame, center));
    ASSERT_TRUE(beneath.isValid());
    QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, Qt::NoModifier, center);
    EXPECT_EQ(list->GetSelectedItem(), beneath.row());

    // Hiding and the frame being hidden and shown again report once each.
    frame.hide();
    frame.show();
    // Hiding the frame also hides the widgets in it, but nobody hid the indicator itself, so the
    // count stays at the first two calls.
    EXPECT_EQ(callback.calls.size(), 2u);
    indicator->hide();
    EXPECT_EQ(callback.calls, (std::vector<std::string>{"show", "shown", "hide", "hidden"}));
    indicator->show();
    EXPECT_EQ(callback.calls.size(), 6u);
    // Hidden and shown again while the frame is hidden: reported all the same.
    frame.hide();
    indicator->hide();
    // An explicit hide adds two calls even though nothing was on screen: 6 become 8, and the show
    // below makes 10. Showing the frame afterwards adds none.
    EXPECT_EQ(callback.calls.size(), 8u);
    indicator->show();
    EXPECT_EQ(callback.calls.size(), 10u);
    frame.show();
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(callback.calls.size(), 10u);
}

// The Cancel button looks like any button, above the panel, however its owner
// raises the indicator (the explorer raises it once more after showing it).
TEST_F(Dialogs, ActivityIndicatorCancelKeepsTheLookOfAButton)
{
    QMainWindow frame;
    SListView* list = showListIn(frame);
    auto* indicator = new CDlgActivityIndicator(&frame);
    indicator->SetMouseEventWindow(list);
    int cancelled = 0;
    indicator->SetCancelHandler([&] { ++cancelled; });
    indicator->show();
    indicator->CenterWindow(&frame);
    // Raising the panel again would put it over the button unless the indicator brings the button
    // back to the top.
    indicator->raise();
    QPushButton* cancel = indicator->CancelButton();
    ASSERT_TRUE(cancel && cancel->isVisible());
    // Read in the frame's coordinates, like the indicator's geometry, so it can be used for the
    // grab and the click as it stands.
    const QRect face = cancel->geometry();
    ASSERT_TRUE(indicator->geometry().contains(face));
    const QImage onScreen = frame.grab(face).toImage();
    const QImage button = cancel->grab().toImage();
    // Compares the button as it appears in the frame with the button drawn alone. A
    // half-transparent panel on top would tint the first picture and make the colours differ.
    for (const QPoint at : {QPoint(face.width() / 2, face.height() / 2), QPoint(face.width() / 4, face.height() / 2)})
        EXPECT_EQ(onScreen.pixelColor(at).rgb(), button.pixelColor(at).rgb()) << "no blue panel over the button";
    QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, Qt::NoModifier, face.center());
    EXPECT_EQ(cancelled, 1);
}

// Whatever it says, in each language, the text has the room it needs: the panel
// grows with it and is centred again by its owner.
TEST_F(Dialogs, ActivityIndicatorTextsAreNeverCut)
{
    QMainWindow frame;
    showListIn(frame);
    auto* indicator = new CDlgActivityIndicator(&frame);
    indicator->show();
    for (const QLocale::Language language : {QLocale::English, QLocale::Japanese, QLocale::Chinese}) {
        CoreStrings::setLocale(QLocale(language));
        for (const int id : {2011, 2078, CDlgActivityIndicator::IDS_PLACEHOLDER}) {
            indicator->SetActivityIndicatorText(id);
            // Applies the layout now. Otherwise the new sizes would wait for a layout event, and
            // the checks below would measure the old ones.
            indicator->layout()->activate();
            const QLabel* label = indicator->TextLabel();
            // The width the text takes on one line in the label's own font, which the label's
            // inner rectangle must at least match.
            const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
            EXPECT_GE(label->contentsRect().width(), needed) << id << " " << label->text().toStdString();
            EXPECT_TRUE(indicator->rect().contains(label->geometry())) << id;
        }
    }
    // Done after the last text, since growing changes the panel's size and centring it is left to
    // the owner.
    indicator->CenterWindow(&frame);
    EXPECT_TRUE(frame.rect().contains(indicator->geometry()));
}

TEST_F(Dialogs, ActivityIndicatorWithoutMouseWindowTakesTheClick)
{
    QMainWindow frame;
    SListView* list = showListIn(frame);
    auto* indicator = new CDlgActivityIndicator(&frame);
    indicator->CenterWindow(&frame);
    indicator->show();
    QTest::mouseClick(frame.windowHandle(), Qt::LeftButton, Qt::NoModifier, indicator->geometry().center());
    // No mouse window was set, so the click stops at the indicator and the list keeps no
    // selection.
    EXPECT_EQ(list->GetSelectedItem(), -1);
    // Half of the spare room is added to each origin: 10 + (200 - 50) / 2 = 85 and 20 + (100 - 40)
    // / 2 = 50.
    EXPECT_EQ(CDlgActivityIndicator::CenteredTopLeft(QRect(10, 20, 200, 100), QSize(50, 40)), QPoint(85, 50));
}

} // namespace
