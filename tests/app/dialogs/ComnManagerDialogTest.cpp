// The dialog base with its own action manager: batches reported against the parent
// frame, a close ordered by the program aborts the running action.
#include "app/dialogs/TvnComnManagerDialog.h"
#include "support/TestActions.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using testsupport::ActionScript;
using testsupport::Journal;
using testsupport::ScriptedAction;

// Holds what a dialog under test works with: the host that counts registered batches, the parent
// frame and the journal written by the scripted actions. The tests create their dialogs as locals,
// so these are gone before the host and the frame are.
class ComnManagerDialog : public ::testing::Test {
protected:
    void SetUp() override { host.setFileMonitorManager(testsupport::placeholderFileMonitor()); }
    static bool pumpUntil(const std::function<bool()>& done) { return testsupport::pumpUntil(done); }

    TestHost host;
    QWidget frame;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

TEST_F(ComnManagerDialog, BatchesRegisterTheParentFrame)
{
    CTvnComnManagerDialog dialog(100, &frame, &host);
    dialog.CreateModeless();
    // CreateModeless alone has to start the manager; actions are registered only after that.
    ASSERT_TRUE(dialog.GetTvnComnManager()->IsStarted());
    dialog.GetTvnComnManager()->SetAsyncCallback(&dialog);
    dialog.GetTvnComnManager()->SetSilentMode(true);
    dialog.GetTvnComnManager()->RegisterComnAction(new ScriptedAction(ActionScript(QStringLiteral("a")), journal));
    // Waits for the batch to leave the frame, by which time it must also have entered it, so the
    // count of registrations can be compared right after.
    ASSERT_TRUE(pumpUntil([&] { return host.counters().unregistered == 1; }));
    EXPECT_EQ(host.counters().registered, 1);
}

TEST_F(ComnManagerDialog, TheDialogHearsOfItsOwnBatchesFromTheStart)
{
    // No callback set by hand: the initialisation makes the dialog the manager's
    // batch and result callback, so every batch enters and leaves the parent frame.
    CTvnComnManagerDialog dialog(100, &frame, &host);
    dialog.CreateModeless();
    dialog.GetTvnComnManager()->SetSilentMode(true);
    for (const char* name : {"one", "two"}) {
        // Read before the action is registered, so that a quick batch cannot slip by unnoticed.
        // Waiting for each batch to end keeps the second action from joining the first one's
        // batch, which makes the final count 2.
        const int before = host.counters().unregistered;
        dialog.GetTvnComnManager()->RegisterComnAction(new ScriptedAction(ActionScript(QString::fromLatin1(name)), journal));
        ASSERT_TRUE(pumpUntil([&] { return host.counters().unregistered == before + 1; })) << name;
    }
    EXPECT_EQ(host.counters().registered, 2);
}

TEST_F(ComnManagerDialog, ProgramCloseAbortsTheRunningActionAndEndsWith8)
{
    CTvnComnManagerDialog dialog(100, &frame, &host);
    ActionScript script(QStringLiteral("slow"));
    script.gate = std::make_shared<testsupport::ActionGate>();
    // A second owner of the gate the action blocks on, used to learn when the action has entered
    // its step.
    auto gate = script.gate;
    int result = -1;
    // exec() blocks until the dialog closes, so the steps are queued beforehand and run inside its
    // event loop.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.GetTvnComnManager()->SetSilentMode(true);
        dialog.GetTvnComnManager()->RegisterComnAction(new ScriptedAction(script, journal));
        // The close must arrive while the action is inside its step; posted earlier, it might find
        // nothing to abort.
        ASSERT_TRUE(gate->waitEntered());
        // The 8 sent with the message comes back as the result of exec().
        platform::postMessage(&dialog, platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8));
    });
    result = dialog.exec();
    EXPECT_EQ(result, 8);
    // The gate was never released: only the abort ends the step.
    EXPECT_TRUE(journal->waitFor(QStringLiteral("deleted:slow"))) << journal->entries().join(',').toStdString();
}

TEST_F(ComnManagerDialog, DestroyStopsWithoutWaitingAndTheDestructorEnds)
{
    // Without a parent frame there is nothing to report batches to, so the counter stays at 0 even
    // though an action runs.
    auto dialog = std::make_unique<CTvnComnManagerDialog>(100, nullptr, &host);
    dialog->CreateModeless();
    ActionScript script(QStringLiteral("held"));
    script.gate = std::make_shared<testsupport::ActionGate>();
    dialog->GetTvnComnManager()->SetSilentMode(true);
    dialog->GetTvnComnManager()->RegisterComnAction(new ScriptedAction(script, journal));
    ASSERT_TRUE(script.gate->waitEntered());
    // Called while the action is still held at its gate, which this test never opens. The
    // destructor that follows has to finish the work.
    dialog->DestroyWindow();
    dialog.reset();
    // Checked without waiting: once the destructor has returned, the action must already be
    // deleted.
    EXPECT_TRUE(journal->contains(QStringLiteral("deleted:held"))) << journal->entries().join(',').toStdString();
    EXPECT_EQ(host.counters().registered, 0) << "no parent frame, nothing registered";
}

} // namespace
