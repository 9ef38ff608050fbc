// The action manager over its real engine thread: batches, results, drops, stops,
// registrations during a batch, the progress window it drives, and the pool.
#include "ActionFixture.h"

#include "support/TestHelpers.h"

#include "core/actions/TvnComnManagerPool.h"
#include "core/windows/DlgProgress.h"
#include "core/windows/ProgressProxy.h"

#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <set>

using namespace std::chrono_literals;
using actiontest::ActionFixture;
using testsupport::ActionGate;
using testsupport::ActionScript;
using testsupport::ScriptedAction;
using testsupport::ScriptedProgressAction;

namespace {

// Each test hands scripted actions to the manager, whose engine thread runs them and writes what
// happens into the shared journal. The test thread waits for an entry and then compares the whole
// sequence, so the order of entries is what gets checked.
class ManagerTest : public ActionFixture {
protected:
    // The callbacks are set before the engine starts, since the setters have no effect while a
    // batch runs.
    ManagerTest()
    {
        manager.SetActionCallback(&callbacks);
        manager.SetAsyncCallback(&callbacks);
    }
    // The engine is stopped here, before the members go, because it calls into `callbacks` and
    // works on `manager`. A test that has already stopped the manager itself comes through here a
    // second time.
    ~ManagerTest() override { manager.StopComnManager(5000ms); }

    // Started once a test has queued its first batch, so the batch is whole.
    void start() { manager.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor()); }

    // The raw pointer passes to the manager on registration, and a "deleted:" entry in the journal
    // shows when the action is gone. A plain action does not count in the progress window's title;
    // result 0 stands for success.
    ScriptedAction* plain(const QString& name, int result = 0)
    {
        return new ScriptedAction(ActionScript{name, result}, journal);
    }
    ScriptedProgressAction* progress(const QString& name, int result = 0)
    {
        return new ScriptedProgressAction(ActionScript{name, result}, journal);
    }
    // The action enters the gate and stays there until the test releases it or, if `honourAbort`
    // is set, until a stop aborts it. With false it ignores the stop, which is how a test gets an
    // engine that does not end in time. Test and action share the gate, so it lives as long as
    // either needs it.
    ScriptedProgressAction* gated(const QString& name, const std::shared_ptr<ActionGate>& gate, bool honourAbort = true)
    {
        ActionScript script{name};
        script.gate = gate;
        script.honourAbort = honourAbort;
        return new ScriptedProgressAction(script, journal);
    }

    // Starts a batch of `first` (held at its gate, aborted by a stop when it honours
    // that) and then a progress action `second`; returns once `first` waits.
    std::shared_ptr<ActionGate> startHeldBatch(const QString& first, const QString& second, bool honourAbort = true)
    {
        auto gate = std::make_shared<ActionGate>();
        // Both actions are queued before the start, so they form one batch and `second` is still
        // waiting in it while `first` is held.
        manager.RegisterComnAction(gated(first, gate, honourAbort));
        manager.RegisterComnAction(progress(second));
        start();
        // An ASSERT macro returns without a value and cannot be used in a function that returns
        // one, so a failure is recorded here and the helper goes on.
        EXPECT_TRUE(gate->waitEntered());
        // Lets the window catch up with the held action, so that a test finds it shown and its
        // stop button usable.
        pump();
        return gate;
    }

    // The journal without the deletions, which are checked as a set.
    QStringList events() const
    {
        QStringList out;
        for (const QString& e : journal->entries())
            if (!e.startsWith(QLatin1String("deleted:")))
                out << e;
        return out;
    }
    // Cuts the eight characters of "deleted:" off each entry, so "deleted:a" gives "a". A set is
    // used because the order in which a batch is deleted is not part of what the tests check.
    std::set<QString> deleted() const
    {
        std::set<QString> out;
        for (const QString& e : journal->entries())
            if (e.startsWith(QLatin1String("deleted:")))
                out.insert(e.mid(8));
        return out;
    }
    // Lets the GUI thread run what the engine posted to the window.
    static void pump() { testsupport::pumpEvents(); }

    // Declared before `manager` so that it is built earlier and destroyed later: the manager holds
    // a pointer to it.
    testsupport::RecordingManagerCallbacks callbacks{journal};
    CTvnComnManager manager;
};

QStringList list(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out << QString::fromLatin1(item);
    return out;
}

} // namespace

// Action b returns 7, which is told to the localopen slot and becomes the result of the batch.
// Action c does not run, but it must still be deleted, and by the time "finish:7" has been seen,
// as no further wait comes before the check.
TEST_F(ManagerTest, ResultsArriveInOrderAndAnErrorDropsTheRestOfTheBatch)
{
    manager.RegisterComnAction(progress(QStringLiteral("a"), 0));
    manager.RegisterComnAction(progress(QStringLiteral("b"), 7));
    manager.RegisterComnAction(progress(QStringLiteral("c"), 0));
    start();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:7")));
    EXPECT_EQ(events(), list({"start", "run:a", "success:a", "run:b", "localopen:b", "finish:7"}));
    EXPECT_EQ(deleted(), (std::set<QString>{"a", "b", "c"}));
    pump();
    EXPECT_FALSE(manager.ProgressWindow()->isVisible());
    EXPECT_FALSE(manager.ProgressDialog()->QWidget::isVisible());

    // The next batch runs as usual.
    manager.RegisterComnAction(progress(QStringLiteral("d"), 0));
    // The first batch ended with 7, so "finish:0" can come from the second one alone; the six
    // entries skipped below are those of the first batch.
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    EXPECT_EQ(events().mid(6), list({"start", "run:d", "success:d", "finish:0"}));
}

TEST_F(ManagerTest, EveryResultGoesToItsSlot)
{
    // Results 1 and 11 are left out because they call no slot; WhichResultsLetTheBatchGoOn covers
    // them.
    const std::pair<int, const char*> resultSlots[] = {
        {0, "success"},   {2, "aborted"},    {3, "error"},     {4, "oversize"},   {5, "localfull"},
        {6, "remotefull"}, {7, "localopen"}, {8, "localread"}, {9, "localwrite"}, {10, "unauthorized"},
    };
    start();
    for (const auto& [result, slot] : resultSlots) {
        SCOPED_TRACE(slot);
        const QString name = QStringLiteral("r%1").arg(result);
        manager.RegisterComnAction(plain(name, result));
        // Waiting for the deletion before the next action is registered keeps the errors apart: a
        // failing action cannot drop the one after it. The slot is called while the action still
        // exists, so its entry is already there, for example "error:r3" for result 3.
        ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:") + name));
        EXPECT_TRUE(journal->contains(QString::fromLatin1(slot) + QLatin1Char(':') + name));
    }
}

// Every case gets its own journal, callbacks and manager, so neither entries nor the last result
// carry over. The result of a batch is that of the last action run: 0, 1, 11 finishes with 11,
// while 2 followed by 0 finishes with 0.
TEST(ManagerBatches, WhichResultsLetTheBatchGoOn)
{
    // `events` leaves out the deletions and must end with the "finish:" entry, because the loop
    // waits for its last element. `last` is the number in that entry, read back from the manager.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> actions;
        QStringList events;
        int last;
    };
    const Case cases[] = {
        {"aborted without a stop goes on", {{"a", 2}, {"b", 0}},
         list({"start", "run:a", "aborted:a", "run:b", "success:b", "finish:0"}), 0},
        {"more data and refused call no slot and go on", {{"a", 0}, {"b", 1}, {"c", 11}},
         list({"start", "run:a", "success:a", "run:b", "run:c", "finish:11"}), 11},
        {"an error drops the rest", {{"a", 0}, {"b", 9}, {"c", 0}},
         list({"start", "run:a", "success:a", "run:b", "localwrite:b", "finish:9"}), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto journal = std::make_shared<testsupport::Journal>();
        testsupport::RecordingManagerCallbacks callbacks(journal);
        CTvnComnManager manager;
        manager.SetActionCallback(&callbacks);
        manager.SetAsyncCallback(&callbacks);
        for (const auto& [name, result] : c.actions)
            manager.RegisterComnAction(new ScriptedAction(ActionScript{QString::fromLatin1(name), result}, journal));
        manager.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
        ASSERT_TRUE(journal->waitFor(c.events.last()));
        // The last action is deleted whether it ran or was dropped, so this wait works for every
        // case. Together with the wait above it assumes no order between the finish and that
        // deletion.
        ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:") + QString::fromLatin1(c.actions.back().first)));
        // The journal and the result are read after the engine has ended, when nothing can add to
        // them.
        manager.StopComnManager(5000ms);
        QStringList seen;
        for (const QString& e : journal->entries())
            if (!e.startsWith(QLatin1String("deleted:")))
                seen << e;
        EXPECT_EQ(seen, c.events);
        EXPECT_EQ(manager.GetTvnCaResult(), c.last);
    }
}

// Here result 2 comes from a stop, so the batch ends with it and c is dropped. An action that
// returns 2 without a stop lets the batch go on, as the first case of WhichResultsLetTheBatchGoOn
// shows.
TEST_F(ManagerTest, StopTransferDuringTheSecondOfThreeActions)
{
    auto gate = std::make_shared<ActionGate>();
    manager.RegisterComnAction(progress(QStringLiteral("a")));
    manager.RegisterComnAction(gated(QStringLiteral("b"), gate));
    manager.RegisterComnAction(progress(QStringLiteral("c")));
    start();
    // Once b has entered its gate, a is done and c not begun, so the stop surely falls in the
    // second action.
    ASSERT_TRUE(gate->waitEntered());
    pump();
    EXPECT_TRUE(manager.ProgressDialog()->QWidget::isVisible());

    manager.StopTransfer();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:2")));
    EXPECT_EQ(events(), list({"start", "run:a", "success:a", "run:b", "aborted:b", "finish:2"}));
    EXPECT_EQ(deleted(), (std::set<QString>{"a", "b", "c"}));
    pump();
    EXPECT_FALSE(manager.ProgressDialog()->QWidget::isVisible());
}

// The button must have the same effect as StopTransfer(): the held action ends with 2 and the next
// one is dropped. The gate is not released, so the abort alone gets the action out of it.
TEST_F(ManagerTest, TheWindowsStopButtonAbortsTheRunningBatch)
{
    auto gate = startHeldBatch(QStringLiteral("a"), QStringLiteral("b"));
    CDlgProgress* dialog = manager.ProgressDialog();
    ASSERT_TRUE(dialog->StopButton()->isEnabled());
    dialog->StopButton()->click();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:2")));
    EXPECT_EQ(events(), list({"start", "run:a", "aborted:a", "finish:2"}));
    EXPECT_TRUE(journal->contains(QStringLiteral("deleted:b")));
}

// The title is the base text plus position and total of the progress actions. Of the three actions
// one is plain and not counted, so second.txt is shown as 2/2, not 3/3.
TEST_F(ManagerTest, TheEngineDrivesTheProgressWindow)
{
    auto gate = std::make_shared<ActionGate>();
    manager.RegisterComnAction(progress(QStringLiteral("first.txt")));
    manager.RegisterComnAction(plain(QStringLiteral("not shown")));
    manager.RegisterComnAction(gated(QStringLiteral("second.txt"), gate));
    start();
    // Before this thread handles what the engine posted.
    QStringList captions;
    CDlgProgress* dialog = manager.ProgressDialog();
    // By the time the window is checked it already shows 2/2. The step 1/2 can be seen only in the
    // signals, so the connection and the base title must be in place before the events are
    // handled.
    QObject::connect(dialog, &QWidget::windowTitleChanged, [&](const QString& t) { captions << t; });
    dialog->setTitle(QStringLiteral("Uploading..."));
    ASSERT_TRUE(gate->waitEntered());
    pump();
    EXPECT_TRUE(dialog->QWidget::isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Uploading... 2/2"));
    EXPECT_EQ(dialog->ItemText(), QStringLiteral("second.txt"));
    EXPECT_TRUE(dialog->IsCancelEnabled());
    EXPECT_TRUE(captions.contains(QStringLiteral("Uploading... 1/2")));

    gate->release();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    pump();
    EXPECT_FALSE(dialog->QWidget::isVisible());
}

// The explicit total of 5 replaces the size of the batch, and the count is not reset between
// batches: the first gives 1/5 and 2/5, the second goes on with 3/5 and 4/5.
TEST_F(ManagerTest, ExplicitAmountCountsAcrossBatches)
{
    manager.SetExplicitAmount(true, 5);
    manager.RegisterComnAction(progress(QStringLiteral("p0a")));
    manager.RegisterComnAction(progress(QStringLiteral("p0b")));
    start();
    QStringList captions;
    CDlgProgress* dialog = manager.ProgressDialog();
    QObject::connect(dialog, &QWidget::windowTitleChanged, [&](const QString& t) { captions << t; });
    dialog->setTitle(QStringLiteral("T"));
    // The first batch must be over before p1a is registered, or p1a would join it and nothing
    // would be counted across batches.
    ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:p0b")));
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    manager.RegisterComnAction(progress(QStringLiteral("p1a")));
    manager.RegisterComnAction(progress(QStringLiteral("p1b")));
    ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:p1b")));
    pump();
    QStringList ratios;
    // Drops the bare "T", one character long, that setTitle() reports; a caption with a ratio such
    // as "T 1/5" has five.
    for (const QString& c : captions)
        if (c.size() > 2)
            ratios << c;
    EXPECT_EQ(ratios, list({"T 1/5", "T 2/5", "T 3/5", "T 4/5"}));
}

TEST_F(ManagerTest, ActionsRegisteredDuringABatchJoinItAndLaterOnesStartTheNext)
{
    // From inside a running action: joins the batch.
    ActionScript script{QStringLiteral("a")};
    // The body runs on the engine thread while its own action is running, so the batch is still
    // open when the new action arrives. The returned 0 is the result of the action.
    script.body = [this](CTvnComnAction&) {
        manager.RegisterComnAction(plain(QStringLiteral("joined")));
        return 0;
    };
    manager.RegisterComnAction(new ScriptedAction(script, journal));
    start();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    EXPECT_EQ(events(), list({"start", "run:a", "success:a", "run:joined", "success:joined", "finish:0"}));

    // From the batch-finished callback: the batch has closed, so a new one starts.
    manager.StopComnManager(5000ms);
    // The first journal already holds a "finish:0", which would upset the count of finishes below.
    auto journal2 = std::make_shared<testsupport::Journal>();
    // Records the finish first and then runs `onFinish`, so that what the hook registers comes
    // after the "finish:" entry in the journal.
    struct Chaining : testsupport::RecordingManagerCallbacks {
        using RecordingManagerCallbacks::RecordingManagerCallbacks;
        std::function<void(CTvnComnManager*)> onFinish;
        void OnAsyncOperationFinish(CTvnComnManager* m, long l, unsigned long u) override
        {
            RecordingManagerCallbacks::OnAsyncOperationFinish(m, l, u);
            // The hook is emptied before it is called and so runs once. Otherwise the finish of
            // "next" would register another "next", and so on without end.
            if (onFinish)
                std::exchange(onFinish, nullptr)(m);
        }
    } chaining(journal2);
    CTvnComnManager second;
    second.SetActionCallback(&chaining);
    second.SetAsyncCallback(&chaining);
    second.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
    // Set while the engine has nothing queued. No batch can finish before "first" is registered,
    // so the engine does not read the hook while it is being assigned.
    chaining.onFinish = [&](CTvnComnManager* m) {
        m->RegisterComnAction(new ScriptedAction(ActionScript{QStringLiteral("next")}, journal2));
    };
    second.RegisterComnAction(new ScriptedAction(ActionScript{QStringLiteral("first")}, journal2));
    // Waiting for the entry itself would already succeed with the first batch, so the finishes are
    // counted.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return journal2->entries().count(QStringLiteral("finish:0")) == 2; }));
    second.StopComnManager(5000ms);
    QStringList seen;
    for (const QString& e : journal2->entries())
        if (!e.startsWith(QLatin1String("deleted:")))
            seen << e;
    EXPECT_EQ(seen, list({"start", "run:first", "success:first", "finish:0", "start", "run:next", "success:next",
                          "finish:0"}));
}

// On a running engine, actions registered one by one may be split, as the first can finish before
// the second arrives. Handing them over in one call must give a single start and a single finish.
TEST_F(ManagerTest, ActionsRegisteredTogetherRunAsOneBatchOnARunningEngine)
{
    start();
    pump();
    std::vector<std::unique_ptr<CTvnComnAction>> actions;
    for (const char* name : {"a", "b", "c"})
        actions.emplace_back(plain(QLatin1String(name)));
    actions.emplace_back(nullptr); // ignored
    manager.RegisterComnActions(std::move(actions));
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    EXPECT_EQ(events(), list({"start", "run:a", "success:a", "run:b", "success:b", "run:c", "success:c", "finish:0"}));
}

// What a failure drops is what was queued when it came; an action registered once
// the failure is told (by its callback here, as by a window that heard of it and
// sends again) is never lost with it: it starts the next batch.
TEST_F(ManagerTest, ActionsRegisteredWhenTheBatchFailsAreDroppedWithItAndLaterOnesStartTheNext)
{
    callbacks.onResult = [this](CTvnComnManager* m, CTvnComnAction* a) {
        // The name is checked because the callback also runs for the result of "again", which
        // would otherwise register itself anew each time.
        if (testsupport::ScriptedSteps::nameOf(a) == QLatin1String("bad"))
            m->RegisterComnAction(plain(QStringLiteral("again")));
    };
    manager.RegisterComnAction(plain(QStringLiteral("bad"), 3));
    manager.RegisterComnAction(plain(QStringLiteral("queued")));
    start();
    // The failed batch finishes with 3, so this waits for the second batch.
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    EXPECT_EQ(events(), list({"start", "run:bad", "error:bad", "finish:3", "start", "run:again", "success:again",
                              "finish:0"}));
    EXPECT_EQ(deleted(), (std::set<QString>{"bad", "queued", "again"}));
}

// The calls are made while a is held at its gate. Had the null callbacks been taken, the entries
// from "success:a" on would be missing; b is registered after the calls to show that they do not
// reach later actions of the same batch either.
TEST_F(ManagerTest, SettersAreIgnoredWhileABatchRuns)
{
    auto gate = std::make_shared<ActionGate>();
    manager.RegisterComnAction(gated(QStringLiteral("a"), gate));
    start();
    ASSERT_TRUE(gate->waitEntered());
    manager.SetActionCallback(nullptr);
    manager.SetAsyncCallback(nullptr);
    manager.SetSilentMode(true);
    manager.SetManualHide(true);
    manager.RegisterComnAction(progress(QStringLiteral("b")));
    gate->release();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    EXPECT_EQ(events(), list({"start", "run:a", "success:a", "run:b", "success:b", "finish:0"}));
    pump();
    EXPECT_FALSE(manager.ProgressDialog()->QWidget::isVisible()); // manual hide was not taken either

    // Between batches they apply.
    manager.SetSilentMode(true);
    manager.SetActionCallback(nullptr);
    manager.RegisterComnAction(progress(QStringLiteral("quiet")));
    // Without an action callback there is no result entry to wait for, so the deletion marks the
    // end of the action.
    ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:quiet")));
    EXPECT_FALSE(journal->contains(QStringLiteral("success:quiet")));
    pump();
    EXPECT_FALSE(manager.ProgressDialog()->QWidget::isVisible());
}

// The storage is set to 1000 and 400, a difference of 600. An upload of 100 passes, but one of
// exactly 600 is refused with 6, which drops the third action. Two storage requests show that each
// action that ran asked the server once and the dropped one did not.
TEST_F(ManagerTest, ActionsUseTheManagersServiceAgainstTheService)
{
    files.setStorage(QString::fromLatin1(Login), 1000, 400, 0, 0);
    const auto node = diskNode();
    const auto upload = [&](const QString& name, quint64 size) {
        ActionScript script{name};
        // `size` is copied because the body runs long after this call has returned; `node` belongs
        // to the test and can be captured by reference. What CanUploadFile() returns becomes the
        // result of the action.
        script.body = [size, &node](CTvnComnAction& self) {
            return int(static_cast<CTvnComnProgressAction&>(self).CanUploadFile(QString(), QString(), node.get(), size));
        };
        return new ScriptedProgressAction(script, journal, node.get());
    };
    manager.RegisterComnAction(upload(QStringLiteral("fits"), 100));
    manager.RegisterComnAction(upload(QStringLiteral("too big"), 600));
    manager.RegisterComnAction(upload(QStringLiteral("never"), 1));
    start();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:6")));
    EXPECT_EQ(events(), list({"start", "run:fits", "success:fits", "run:too big", "remotefull:too big", "finish:6"}));
    int storageRequests = 0;
    for (const auto& r : server.requests())
        storageRequests += r.path == testsupport::FakeDiskFiles::StoragePath;
    EXPECT_EQ(storageRequests, 2);
}

// The gate stays closed, so the stop has to abort the held action. When the call returns, both
// actions are deleted and the dialog is gone.
TEST_F(ManagerTest, StopComnManagerDuringABlockingActionEndsTheEngine)
{
    auto gate = startHeldBatch(QStringLiteral("a"), QStringLiteral("b"));
    manager.StopComnManager(5000ms);
    const QStringList atReturn = events();
    EXPECT_EQ(deleted(), (std::set<QString>{"a", "b"}));
    EXPECT_EQ(manager.ProgressDialog(), nullptr);
    // The result of the aborted action may have been reported before the return;
    // nothing comes after it.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events(), atReturn);
    EXPECT_FALSE(atReturn.contains(QStringLiteral("run:b")));
}

// The held action ignores the abort, so StopComnManager() runs out of time, logs it and returns
// while the engine thread still sits at the gate.
TEST_F(ManagerTest, AnEngineThatDoesNotEndIsLeftRunningAndCallsNothingMore)
{
    auto gate = startHeldBatch(QStringLiteral("stuck"), QStringLiteral("b"), false);
    manager.StopComnManager(5000ms); // 100 ms on the test clock
    EXPECT_TRUE(logText().contains(QStringLiteral("CTvnComnManager::StopComnManager(): the engine did not end")));
    const QStringList atReturn = events();

    // The detached engine finishes its action, deletes its batch and ends without
    // a callback and without touching the manager or the destroyed window.
    gate->release();
    // b is deleted without having run: the events must be the same as at the return of the stop.
    ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:stuck")));
    ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:b")));
    pump();
    EXPECT_EQ(events(), atReturn);
}

TEST_F(ManagerTest, AProgressWindowDestroyedMidBatchIsNoLongerDriven)
{
    auto gate = startHeldBatch(QStringLiteral("a"), QStringLiteral("b"));
    // The manager still hands out its window object afterwards, which then reports that no window
    // is behind it. Both actions are progress actions, so the engine gets through the rest of the
    // held one and the whole of b without a dialog.
    delete manager.ProgressDialog(); // e.g. with its parent window
    EXPECT_FALSE(manager.ProgressWindow()->isWindow());
    gate->release();
    ASSERT_TRUE(journal->waitFor(QStringLiteral("finish:0")));
    pump();
    EXPECT_EQ(events(), list({"start", "run:a", "success:a", "run:b", "success:b", "finish:0"}));
}

// The pool starts with two managers and grows by two. The third request finds none idle and brings
// the count to 4: three handed out and one idle.
TEST(ManagerPool, HandsOutTheLastIdleManagerAndGrows)
{
    CTvnComnManagerPool pool;
    EXPECT_EQ(pool.GetIdleTvnComnManager(true), nullptr); // not initialised
    pool.PoolInitialize(2, 2, CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
    EXPECT_EQ(pool.ManagerCount(), 2);
    CTvnComnManager* second = pool.GetIdleTvnComnManager(true);
    CTvnComnManager* first = pool.GetIdleTvnComnManager(true);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->IsStarted());
    EXPECT_NE(first->ProgressWindow(), nullptr);
    // With false the pool does not grow, so with both managers handed out there is nothing to
    // return.
    EXPECT_EQ(pool.GetIdleTvnComnManager(false), nullptr);
    CTvnComnManager* third = pool.GetIdleTvnComnManager(true);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(pool.ManagerCount(), 4);
    EXPECT_EQ(pool.IdleCount(), 1u);
    EXPECT_EQ(pool.BusyCount(), 3u);

    // A returned manager is handed out again; returning it twice changes nothing.
    pool.ReturnTvnComnManagerToIdlePool(second);
    pool.ReturnTvnComnManagerToIdlePool(second);
    EXPECT_EQ(pool.IdleCount(), 2u);
    // Two managers are idle now, and the one returned last is handed out first.
    EXPECT_EQ(pool.GetIdleTvnComnManager(false), second);

    // A manager from outside is taken in.
    auto* foreign = new CTvnComnManager;
    // The test does not delete this manager: it becomes the fifth of the pool and, as the last one
    // returned, the next to be handed out.
    foreign->StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
    pool.ReturnTvnComnManagerToIdlePool(foreign);
    EXPECT_EQ(pool.ManagerCount(), 5);
    EXPECT_EQ(pool.GetIdleTvnComnManager(false), foreign);
}

// A wait of 0 ms closes the pool to new requests but leaves both managers in their lists, one idle
// and one busy. A second call with a real wait is needed to empty them.
TEST(ManagerPool, UninitialiseWithoutWaitOnlyTellsTheManagers)
{
    auto journal = std::make_shared<testsupport::Journal>();
    CTvnComnManagerPool pool;
    pool.PoolInitialize(2, 2, CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
    CTvnComnManager* busy = pool.GetIdleTvnComnManager(false);
    busy->RegisterComnAction(new ScriptedAction(ActionScript{QStringLiteral("a")}, journal));
    // The action is finished here, yet the manager still counts as busy: that depends on its being
    // handed out and not returned, not on whether it is running something.
    ASSERT_TRUE(journal->waitFor(QStringLiteral("deleted:a")));
    pool.PoolUninitialize(0ms);
    EXPECT_FALSE(pool.IsInitialized());
    EXPECT_EQ(pool.IdleCount(), 1u);
    EXPECT_EQ(pool.BusyCount(), 1u);
    EXPECT_EQ(pool.GetIdleTvnComnManager(true), nullptr);
    pool.PoolUninitialize(5000ms);
    EXPECT_EQ(pool.IdleCount(), 0u);
    EXPECT_EQ(pool.BusyCount(), 0u);
}

// The same visible window is left alone by HideIdleProgressWindows() while its manager is handed
// out, and hidden once the manager is back in the pool.
TEST(ManagerPool, HideAndFocusReachTheRightWindows)
{
    CTvnComnManagerPool pool;
    pool.PoolInitialize(2, 1, CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
    CTvnComnManager* busy = pool.GetIdleTvnComnManager(false);
    busy->ShowProgressWindow(true, true);
    pool.HideIdleProgressWindows();
    EXPECT_TRUE(busy->ProgressWindow()->isVisible());
    pool.FocusVisibleProgressWindows();
    pool.ReturnTvnComnManagerToIdlePool(busy);
    pool.HideIdleProgressWindows();
    EXPECT_FALSE(busy->ProgressWindow()->isVisible());
    QCoreApplication::processEvents();
}

// One thread keeps calling StopTransfer() while the engine meets failing actions, so two reasons
// to drop the queue compete. Whichever comes first, all 300 actions must be deleted exactly once.
TEST(ManagerStress, StopTransferAgainstFailingActionsLosesAndFreesNothing)
{
    auto journal = std::make_shared<testsupport::Journal>();
    testsupport::RecordingManagerCallbacks callbacks(journal);
    CTvnComnManager manager;
    manager.SetActionCallback(&callbacks);
    manager.SetAsyncCallback(&callbacks);
    // Registered before the start: the engine finds them at once.
    constexpr int Count = 300;
    // Every third action fails: a0, a3, a6 and so on return 3, the others 0.
    for (int i = 0; i < Count; ++i)
        manager.RegisterComnAction(
            new ScriptedProgressAction(ActionScript{QStringLiteral("a%1").arg(i), i % 3 == 0 ? 3 : 0}, journal));
    std::atomic<bool> done{false};
    // Runs before the engine is started, so stops also arrive before and during the start.
    std::thread stopper([&] {
        while (!done) {
            manager.StopTransfer();
            std::this_thread::yield();
        }
    });
    manager.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
    // The outcome is kept and checked after the join. An ASSERT here could leave the test with
    // `stopper` still joinable, and destroying such a std::thread ends the program.
    const bool allGone = testsupport::pumpUntil([&] {
        return journal->contains(QStringLiteral("deleted:a%1").arg(Count - 1));
    });
    done = true;
    stopper.join();
    manager.StopComnManager(5000ms);
    EXPECT_TRUE(allGone);
    // Counted instead of gathered in a set, so that a second deletion of the same action would
    // show: a total below 300 means a lost action, one above it a double deletion.
    int deletions = 0;
    for (const QString& e : journal->entries())
        deletions += e.startsWith(QLatin1String("deleted:"));
    EXPECT_EQ(deletions, Count);
}
