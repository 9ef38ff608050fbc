// The progress window: its operations on the GUI thread, Stop and Esc, placement,
// and the proxy that worker threads drive it through.
#include "support/TestHelpers.h"

#include "core/actions/TvnComnManager.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgProgress.h"
#include "core/windows/ProgressProxy.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using testsupport::pumpEvents;

namespace {

// Counts the Stop clicks that reach it.
class CountingProvider : public ITvnComnManagerProvider {
public:
    // The window asks its provider for the manager when it has something to stop, so the number of
    // calls is the number of stops. The manager returned is a member and lives as long as the
    // provider.
    CTvnComnManager* GetTvnComnManager() override
    {
        ++calls;
        return &manager;
    }
    int calls = 0;
    CTvnComnManager manager;
};

// Each test gets a fresh window that has been created but not shown. The provider is declared
// before the dialog because members are initialised in that order and the dialog is given its
// address.
class ProgressWindow : public ::testing::Test {
protected:
    ProgressWindow() { dialog->create(); }
    // QPointer does not own the dialog, so it is deleted here. If a test has already deleted it,
    // the pointer has become null and this does nothing.
    ~ProgressWindow() override { delete dialog.data(); }

    CountingProvider provider;
    QPointer<CDlgProgress> dialog = new CDlgProgress(nullptr, &provider, nullptr);
};

} // namespace

TEST_F(ProgressWindow, ANonCancellableShowRunsTheBusyBarUntilTheFirstPosition)
{
    dialog->show(false);
    EXPECT_TRUE(dialog->IsIndefinite());
    // A QProgressBar whose minimum and maximum are both 0 shows Qt's busy animation.
    EXPECT_EQ(dialog->Bar()->maximum(), 0);
    EXPECT_FALSE(dialog->StopButton()->isEnabled());

    dialog->setMaxOfSingle(100);
    // A negative position does not count as the first one: the bar stays busy and Stop stays
    // disabled.
    dialog->setPosOfSingle(-1); // position only
    EXPECT_TRUE(dialog->IsIndefinite());
    EXPECT_FALSE(dialog->StopButton()->isEnabled());

    // Position 0 is enough to leave the busy state. It also makes Stop available, and the maximum
    // of 100 given while the bar was busy now applies.
    dialog->setPosOfSingle(0);
    EXPECT_FALSE(dialog->IsIndefinite());
    EXPECT_TRUE(dialog->StopButton()->isEnabled());
    EXPECT_EQ(dialog->Bar()->maximum(), 100);
    dialog->setPosOfSingle(40);
    EXPECT_EQ(dialog->Bar()->value(), 40);

    // Showing a window that is already up starts it afresh: the bar goes from 40 back to 0, and
    // Stop is live at once because the argument is true.
    dialog->show(true);
    EXPECT_FALSE(dialog->IsIndefinite());
    EXPECT_TRUE(dialog->StopButton()->isEnabled());
    EXPECT_EQ(dialog->Bar()->value(), 0);
}

TEST_F(ProgressWindow, CaptionIsTheTitleAndTheRatio)
{
    dialog->setTitle(QStringLiteral("T"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("T"));
    dialog->setRatio(QStringLiteral("2/5"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("T 2/5"));
    // Title() returns the title alone, without the ratio that the caption appends.
    EXPECT_EQ(dialog->Title(), QStringLiteral("T"));
    dialog->setSpeed(QStringLiteral("1.5 MB/s"));
    dialog->show(true);
    // A show clears the ratio and the speed but keeps the title. The blank before the now empty
    // ratio stays, unlike in the caption before any ratio was set.
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("T "));
    EXPECT_EQ(dialog->SpeedText(), QString());

    // The batch counters never change what is shown.
    dialog->setPosOfSingle(10);
    dialog->setMaxOfAmount(9);
    dialog->setPosOfAmount(3);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("T "));
    EXPECT_EQ(dialog->Bar()->value(), 10);
}

TEST_F(ProgressWindow, EscStopsAndHidesOnlyWhileStopIsLive)
{
    dialog->show(false);
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    EXPECT_EQ(provider.calls, 0);
    // Two different questions: the qualified call asks Qt whether the widget is really shown, the
    // other is the dialog's own answer, which follows show and hide requests.
    EXPECT_TRUE(dialog->QWidget::isVisible());
    EXPECT_TRUE(dialog->isVisible());
    dialog->close(); // the close box likewise
    EXPECT_EQ(provider.calls, 0);
    EXPECT_TRUE(dialog->QWidget::isVisible());

    dialog->enableCancel(true);
    dialog->StopButton()->click(); // Stop alone stops but does not hide
    EXPECT_EQ(provider.calls, 1);
    EXPECT_TRUE(dialog->QWidget::isVisible());

    // The count goes from 1 to 2: Esc does what the button does and then hides the window as well.
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    EXPECT_EQ(provider.calls, 2);
    EXPECT_FALSE(dialog->QWidget::isVisible());
    EXPECT_FALSE(dialog->isVisible());

    // Shown again with Stop live, so the close box now takes the same path as Esc.
    dialog->show(true);
    dialog->close();
    EXPECT_EQ(provider.calls, 3);
    EXPECT_FALSE(dialog->QWidget::isVisible());
    EXPECT_FALSE(dialog.isNull()); // closing never destroys it
}

// Once what the window shows has ended (a restore's end, under its box), nothing is
// left to stop: its button offers Close, which, like Esc and the close box, only
// hides the window; told from the GUI thread and from a worker through the proxy.
// The next show brings Stop back.
TEST_F(ProgressWindow, AnEndedWindowOffersCloseWhichOnlyHides)
{
    ProgressProxy proxy(dialog.data());
    // Each case pairs one way of telling the window that its work has ended with one way of
    // closing it, so all three closings and both calling threads are covered.
    const struct {
        const char* name;
        std::function<void()> end;
        std::function<void(CDlgProgress&)> close;
    } cases[] = {
        {"its button", [&] { dialog->setEnded(); }, [](CDlgProgress& d) { d.StopButton()->click(); }},
        {"Esc, told by a worker", [&] { std::thread([&proxy] { proxy.setEnded(); }).join(); },
         [](CDlgProgress& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"the close box", [&] { dialog->setEnded(); }, [](CDlgProgress& d) { d.close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog->show(false); // a busy bar, Stop not live yet
        c.end();
        // In the worker's case the call is only queued when the thread has been joined. The window
        // changes state once the GUI thread handles its events.
        pumpEvents();
        EXPECT_TRUE(dialog->IsEnded());
        EXPECT_EQ(dialog->StopButton()->text(), CoreStrings::text(CDlgProgress::IDS_PROGRESS_CLOSE));
        EXPECT_TRUE(dialog->StopButton()->isEnabled());
        EXPECT_FALSE(dialog->IsIndefinite());
        c.close(*dialog);
        // The count is never reset between the cases, so 0 here also covers the earlier ones.
        EXPECT_EQ(provider.calls, 0) << "nothing stopped";
        EXPECT_FALSE(dialog->QWidget::isVisible());
        EXPECT_FALSE(dialog->isVisible());
        dialog->show(true);
        EXPECT_FALSE(dialog->IsEnded());
        EXPECT_EQ(dialog->StopButton()->text(), CoreStrings::text(CDlgProgress::IDS_PROGRESS_STOP));
        dialog->hide();
    }
}

TEST_F(ProgressWindow, StopIsReachableFromTheKeyboard)
{
    dialog->show(true);
    // Being the default button is what lets Return press it while the focus is elsewhere in the
    // window. Like a click, it stops without hiding.
    EXPECT_TRUE(dialog->StopButton()->isDefault());
    QTest::keyClick(dialog.data(), Qt::Key_Return);
    EXPECT_EQ(provider.calls, 1);
    EXPECT_TRUE(dialog->QWidget::isVisible());
}

TEST_F(ProgressWindow, VisibleIsWhatShowAndHideAskedFor)
{
    EXPECT_FALSE(dialog->isVisible());
    dialog->show(true);
    // The qualified call goes past the dialog's own hide(), so the requested state remains
    // "visible" although nothing is on screen.
    dialog->QWidget::hide(); // hidden by other means
    EXPECT_TRUE(dialog->isVisible());
    dialog->hide();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(dialog->isWindow());
}

TEST_F(ProgressWindow, ShownWindowsLandWithinTheSpreadAroundTheCentre)
{
    const QRect anchor(100, 100, 800, 600);
    const QSize size(300, 100);
    const QPoint centred(349, 349); // the anchor centre (499, 399) less half the size
    struct Case {
        int r1, r2;
        QPoint expected;
    };
    // Each offset is the number less 75, so 0 to 149 gives -75 to 74. The last case shows which
    // number moves which axis: r1 = 10 gives y - 65 and r2 = 140 gives x + 65.
    const Case cases[] = {
        {0, 0, centred + QPoint(-75, -75)},
        {149, 149, centred + QPoint(74, 74)},
        {75, 75, centred},
        {10, 140, centred + QPoint(65, -65)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDlgProgress::Placement(anchor, size, c.r1, c.r2), c.expected) << c.r1 << " " << c.r2;

    QWidget owner;
    owner.setGeometry(200, 200, 900, 700);
    dialog->SetCenterWindow(&owner);
    // The test does not know the offsets a real show uses, so it checks only their limits.
    for (int i = 0; i < 2; ++i) {
        dialog->show(true);
        const QPoint middle = owner.frameGeometry().center();
        const QPoint shown = dialog->frameGeometry().center();
        // 75 is the largest offset; the extra pixel allows for centres rounded to whole numbers.
        EXPECT_LE(std::abs(shown.x() - middle.x()), 76);
        EXPECT_LE(std::abs(shown.y() - middle.y()), 76);
    }
}

TEST_F(ProgressWindow, ALongItemLineIsCutWithAnEllipsis)
{
    // Twelve times 24 characters and the file name make 298 characters, too many for the line.
    const QString longName = QStringLiteral("a very long folder name/") .repeated(12) + QStringLiteral("report.pdf");
    dialog->setText(longName);
    dialog->show(true);
    pumpEvents();
    // The dialog keeps the full text; only the label is shortened, and its tooltip holds the rest.
    EXPECT_EQ(dialog->ItemText(), longName);
    const QString shown = dialog->ItemLabel()->text();
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_EQ(dialog->ItemLabel()->toolTip(), longName);
    EXPECT_LE(dialog->width(), 1000); // the window does not grow with the text
}

TEST_F(ProgressWindow, TextsComeFromTheStringTable)
{
    for (const char* language : {"en_US", "ja_JP", "zh_CN"}) {
        // The locale is set before the dialog is constructed, since the button is checked straight
        // after construction.
        CoreStrings::setLocale(QLocale(QString::fromLatin1(language)));
        CDlgProgress localised(nullptr, nullptr, nullptr);
        EXPECT_EQ(localised.StopButton()->text(), CoreStrings::text(CDlgProgress::IDS_PROGRESS_STOP)) << language;
        // Both sides of the comparison above come from the same table, so a text missing there
        // would still match. This check catches an empty one.
        EXPECT_FALSE(localised.StopButton()->text().isEmpty());
    }
    CoreStrings::resetLocale();
    CoreStrings::setLocale(QLocale(QStringLiteral("en_US")));
    // The ampersand marks the keyboard shortcut letter, as usual in Qt.
    EXPECT_EQ(CoreStrings::text(CDlgProgress::IDS_PROGRESS_STOP), QStringLiteral("&Cancel"));
    // The locale is shared by the whole program, so it is put back for the tests that follow.
    CoreStrings::resetLocale();
}

TEST_F(ProgressWindow, AWorkerDrivesItThroughTheProxy)
{
    ProgressProxy proxy(dialog.data());
    std::thread worker([&] {
        proxy.setTitle(QStringLiteral("Downloading..."));
        // Must come before the ratio and the speed, because the calls run in this order on the GUI
        // thread and a show clears both.
        proxy.show(true);
        EXPECT_TRUE(proxy.isVisible()); // at call time, before the GUI thread ran it
        proxy.setText(QStringLiteral("photo.jpg"));
        proxy.setRatio(QStringLiteral("1/3"));
        proxy.setMaxOfSingle(100);
        proxy.setPosOfSingle(25);
        proxy.setSpeed(QStringLiteral("512 KB/s"));
    });
    worker.join(); // the GUI thread may wait for a worker: nothing blocks it
    // The worker has finished, yet the window is still hidden: its calls wait in the event queue
    // until the GUI thread handles them below.
    EXPECT_FALSE(dialog->QWidget::isVisible());
    pumpEvents();
    EXPECT_TRUE(dialog->QWidget::isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Downloading... 1/3"));
    EXPECT_EQ(dialog->ItemText(), QStringLiteral("photo.jpg"));
    EXPECT_EQ(dialog->SpeedText(), QStringLiteral("512 KB/s"));
    EXPECT_EQ(dialog->Bar()->value(), 25);

    // Hide, show and hide are queued together. The last one wins, and the busy bar started by
    // show(false) must not be left running.
    std::thread([&] {
        proxy.hide();
        EXPECT_FALSE(proxy.isVisible());
        proxy.show(false);
        proxy.hide();
    }).join();
    pumpEvents();
    EXPECT_FALSE(dialog->QWidget::isVisible());
    EXPECT_FALSE(dialog->IsIndefinite());

    // Esc on the GUI thread is seen by the worker's next isVisible().
    proxy.show(true);
    pumpEvents();
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    EXPECT_FALSE(proxy.isVisible());
}

TEST_F(ProgressWindow, ADialogDestroyedWhileAWorkerReportsIsLeftAlone)
{
    // The worker's lambda holds its own copy of the shared pointer, so the proxy lives as long as
    // the thread uses it.
    auto proxy = std::make_shared<ProgressProxy>(dialog.data());
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread worker([proxy, &done, &rounds] {
        while (!done) {
            // The dialog can be deleted right after this answer, so each call in the branch must
            // cope with a window that has gone.
            if (proxy->isWindow()) {
                proxy->setText(QStringLiteral("item %1").arg(rounds.load()));
                proxy->setPosOfSingle(rounds % 100);
                proxy->setSpeed(QStringLiteral("1 KB/s"));
                proxy->show(true);
                proxy->setFocus();
                proxy->enableCancel(true);
                proxy->startIndefiniteProgress();
                proxy->stopIndefiniteProgress();
                proxy->hide();
            } else {
                proxy->setTitle(QStringLiteral("gone"));
                proxy->create();
            }
            ++rounds;
        }
    });
    // Handling events here lets the queued calls run while the worker adds more, until 200 rounds
    // are through and the deletion falls into the middle of the traffic.
    while (rounds < 200)
        QCoreApplication::processEvents();
    delete dialog.data();
    EXPECT_FALSE(proxy->isWindow());
    // Another 200 rounds run against the missing dialog, so the other branch of the worker is
    // exercised too.
    const int after = rounds + 200;
    while (rounds < after)
        QCoreApplication::processEvents();
    // Must be set before the join, as the worker leaves its loop only when it sees it.
    done = true;
    worker.join();
    // Handles whatever was still queued, which now has no dialog to act on.
    pumpEvents();
    EXPECT_FALSE(proxy->create());
}
