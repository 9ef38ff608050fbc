// The manager's array, lookups and engine, with a real program holding a copy.
#include "MonitorTestSupport.h"

#include "core/actions/TvnFileMonitorManager.h"
#include "platform/Clock.h"
#include "support/MonitorPassClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace monitortest;
using MonitorPtr = CTvnFileMonitorManager::MonitorPtr;
using State = CTvnFileMonitor::TvnFmState;

namespace {

// Records every report, in order, with the monitor it was about.
class RecordingCallback : public IMonitorManagerFileStatusCallback {
public:
    // The monitor is kept as a plain address, so a recorded report adds no reference that would
    // keep the monitor alive. Tests compare this pointer and never follow it, since the monitor
    // may be gone by then.
    struct Report {
        State state;
        CTvnFileMonitor* monitor;
    };
    void OnFileStatusNone(const MonitorPtr& m) override { add(CTvnFileMonitor::TVN_FM_STATE_NONE, m); }
    void OnFileStatusOpened(const MonitorPtr& m) override { add(CTvnFileMonitor::TVN_FM_STATE_OPENED, m); }
    void OnFileStatusModified(const MonitorPtr& m) override { add(CTvnFileMonitor::TVN_FM_STATE_MODIFIED, m); }
    // The report is recorded before the monitor is released, and add() has let go of its lock by
    // the time Release() runs.
    void OnFileStatusClosed(const MonitorPtr& m) override
    {
        add(CTvnFileMonitor::TVN_FM_STATE_CLOSED, m);
        if (releaseClosed)
            m->Release();
    }
    void OnFileStatusClosedModified(const MonitorPtr& m) override
    {
        add(CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED, m);
        if (releaseClosed)
            m->Release();
    }

    // Returns a copy made under the lock, so callers can walk it while further reports are being
    // added.
    std::vector<Report> reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    // The states reported for `monitor`, each run of repeats once.
    std::vector<State> statesOf(const CTvnFileMonitor* monitor) const
    {
        // Reports about other monitors do not break a run, but a return to an earlier state is
        // kept: OPENED, OPENED, MODIFIED, OPENED gives OPENED, MODIFIED, OPENED.
        std::vector<State> states;
        for (const Report& r : reports()) {
            if (r.monitor == monitor && (states.empty() || states.back() != r.state))
                states.push_back(r.state);
        }
        return states;
    }
    // Counts reports, not changes of state: a copy reported as OPENED in four passes counts four.
    // The total covers the callback's whole life, so a test that waits for a new report compares
    // against an earlier count.
    int count(const CTvnFileMonitor* monitor, State state) const
    {
        int n = 0;
        for (const Report& r : reports())
            n += r.monitor == monitor && r.state == state;
        return n;
    }
    // When true, the callback plays a host that is done with the copy as soon as it closes. When
    // false, a closed monitor stays registered until the test answers. The flag is not covered by
    // the mutex, so set it before the engine starts.
    bool releaseClosed = false;

private:
    void add(State state, const MonitorPtr& m)
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back({state, m.get()});
    }
    // Mutable because the const readers lock it too.
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
};

class FileMonitorManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_node = makeNode(CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("disk"), QStringLiteral("user"));
    }
    // A repeated name rewrites the same path, so two monitors made for one name watch one local
    // copy.
    QString file(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        writeOldFile(path, "content\n");
        return path;
    }
    // The remote path is the name with a slash in front, so "x" is watched as "/x". Without a node
    // the fixture's disk node is used.
    MonitorPtr monitor(const QString& name, qint64 pid, const CTvnNode* node = nullptr)
    {
        return std::make_shared<CTvnFileMonitor>(file(name), QStringLiteral("/") + name, node ? node : m_node.get(),
                                                 pid);
    }

    // A copy that is gone: its monitor closes unchanged.
    MonitorPtr goneCopy(const QString& name)
    {
        // The monitor has to be built while the file still exists, because it reads its start
        // status then. A copy missing from the start would begin as NONE instead of OPENED.
        MonitorPtr gone = monitor(name, ::getpid());
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
        EXPECT_TRUE(QFile::remove(gone->GetDstFile()));
        return gone;
    }
    // Declared before the scoped clock that refers to it: members are built in this order and
    // destroyed in reverse, so the clock outlives its use.
    testsupport::MonitorPassClock m_clock;
    platform::ScopedClock m_scopedClock{m_clock};
    QTemporaryDir m_dir;
    std::unique_ptr<CTvnNode> m_node;
};

} // namespace

// For disks the login decides: "disk" of user a does not match "disk" of user b. For the other
// devices the name decides, and neither login nor kind counts: the PC "nas" of user q finds the
// monitor of the NAS "nas" of user a, while "nas2" of user a finds nothing. A disk never matches
// another device, even under the same name.
TEST_F(FileMonitorManagerTest, ByNameMatchesTheRemotePathOnTheSameNode)
{
    auto diskA = makeNode(CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("disk"), QStringLiteral("a"));
    auto diskB = makeNode(CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("disk"), QStringLiteral("b"));
    auto diskNamedNas = makeNode(CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("nas"), QStringLiteral("z"));
    auto nas = makeNode(CTvnNode::TVN_DEVICE_TYPE_NAS, QStringLiteral("nas"), QStringLiteral("a"));
    auto nasOther = makeNode(CTvnNode::TVN_DEVICE_TYPE_NAS, QStringLiteral("nas2"), QStringLiteral("a"));
    auto pc = makeNode(CTvnNode::TVN_DEVICE_TYPE_PC, QStringLiteral("nas"), QStringLiteral("q"));

    CTvnFileMonitorManager manager;
    auto onDisk = monitor(QStringLiteral("x"), ::getpid(), diskA.get());
    auto onNas = monitor(QStringLiteral("x"), ::getpid(), nas.get());
    auto closedFirst = monitor(QStringLiteral("y"), ::getpid(), nas.get());
    auto openSecond = monitor(QStringLiteral("y"), ::getpid(), nas.get());
    // Released before it is registered, so the array holds a closed "/y" ahead of an open one. The
    // lookup stops at the first match and answers null for it, without going on to the open one.
    closedFirst->Release();
    for (const auto& m : {onDisk, onNas, closedFirst, openSecond})
        manager.RegisterFileMonitor(m);

    struct Case {
        const char* name;
        QString remote;
        const CTvnNode* node;
        MonitorPtr expected;
    };
    const Case cases[] = {
        {"disk, same login", QStringLiteral("/x"), diskA.get(), onDisk},
        {"disk, other login", QStringLiteral("/x"), diskB.get(), nullptr},
        {"path case counts", QStringLiteral("/X"), diskA.get(), nullptr},
        {"other device, same name", QStringLiteral("/x"), nas.get(), onNas},
        {"another kind of device, same name", QStringLiteral("/x"), pc.get(), onNas},
        {"other device name", QStringLiteral("/x"), nasOther.get(), nullptr},
        {"disk named like the device", QStringLiteral("/x"), diskNamedNas.get(), nullptr},
        {"first match closed", QStringLiteral("/y"), nas.get(), nullptr},
        {"unknown path", QStringLiteral("/z"), nas.get(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The local path passed here belongs to no monitor, yet the matches are still found: the
        // remote path and the node alone decide.
        EXPECT_EQ(manager.GetFileMonitorByName(QStringLiteral("/ignored"), c.remote, c.node), c.expected);
    }
    EXPECT_EQ(manager.GetFileMonitorByName({}, QStringLiteral("/x"), nullptr), nullptr);
}

TEST_F(FileMonitorManagerTest, MonitorsOfOneMillisecondHaveIdsOfTheirOwn)
{
    platform::ManualClock still; // ticks stand still: ids must still differ
    // Replaces the fixture's clock until the end of this test. It is declared after the clock it
    // installs, so it is undone first.
    platform::ScopedClock scoped(still);
    CTvnFileMonitorManager manager;
    auto first = monitor(QStringLiteral("a"), ::getpid());
    auto second = monitor(QStringLiteral("b"), ::getpid());
    ASSERT_NE(first->GetUniqueId(), second->GetUniqueId());
    manager.RegisterFileMonitor(first);
    manager.RegisterFileMonitor(second);
    EXPECT_EQ(manager.GetFileMonitorById(first->GetUniqueId()), first);
    EXPECT_EQ(manager.GetFileMonitorById(second->GetUniqueId()), second);
    // No engine runs here, so the released monitor stays in the array; the lookup itself has to
    // skip it.
    first->Release();
    EXPECT_EQ(manager.GetFileMonitorById(first->GetUniqueId()), nullptr) << "the first is closed: no answer";
    EXPECT_EQ(manager.GetFileMonitorById(second->GetUniqueId()), second);
}

TEST_F(FileMonitorManagerTest, ArrayListsEveryMonitorInOrder)
{
    CTvnFileMonitorManager manager;
    auto a = monitor(QStringLiteral("a"), ::getpid());
    auto b = monitor(QStringLiteral("b"), GonePid);
    b->Release();
    manager.RegisterFileMonitor(a);
    manager.RegisterFileMonitor(b);
    // A null monitor is ignored, so the count stays at two and the list below needs no null check.
    manager.RegisterFileMonitor(nullptr);
    EXPECT_EQ(manager.GetFileMonitorCount(), 2);
    // The old entry shows that the list is replaced, not added to.
    std::vector<QString> files{QStringLiteral("stale")};
    manager.GetListOfOpenedLocalFiles(files);
    EXPECT_EQ(files, (std::vector<QString>{a->GetDstFile(), b->GetDstFile()})) << "released ones too";
    // This is a reference to the manager's own array, to be used only until ReleaseMonitorArray().
    // The checks in between are EXPECTs, so a failed one does not return early and leave the array
    // acquired.
    const auto& array = manager.AcquireMonitorArray();
    EXPECT_EQ(array.size(), 2u);
    EXPECT_EQ(array.front(), a);
    manager.ReleaseMonitorArray();
}

TEST_F(FileMonitorManagerTest, EngineWithoutCallbackReleasesAndDropsClosedCopies)
{
    CTvnFileMonitorManager manager;
    manager.StartMonitorManager();
    ASSERT_TRUE(manager.IsEngineRunning());
    auto open = monitor(QStringLiteral("open"), GonePid); // its program ended: still watched
    auto closed = goneCopy(QStringLiteral("closed"));
    auto changed = monitor(QStringLiteral("changed"), 0);
    // Touched after the monitor took its start status; touched earlier, the new time would be part
    // of the start and no change would be seen.
    touchNow(changed->GetDstFile());
    // This skip does not close the changed copy, because the quiet time runs from the moment the
    // change is noticed and nothing has checked the copy yet. The first pass still finds it
    // MODIFIED.
    m_clock.skip(CTvnFileMonitor::QuietAfterWrite);
    manager.RegisterFileMonitor(open);
    manager.RegisterFileMonitor(closed);
    manager.RegisterFileMonitor(changed);
    // Two things must have happened: the removed copy was dropped, leaving two monitors, and the
    // change was noticed. Only then does the next skip count as quiet time.
    ASSERT_TRUE(testsupport::eventually([&] {
        return manager.GetFileMonitorCount() == 2 && changed->GetLastState() == CTvnFileMonitor::TVN_FM_STATE_MODIFIED;
    }));
    m_clock.skip(CTvnFileMonitor::QuietAfterWrite);
    ASSERT_TRUE(testsupport::eventually([&] { return manager.GetFileMonitorCount() == 1; }));
    // With no callback there is no host to answer, so the engine releases closed copies itself.
    // The last state is therefore RELEASED, not CLOSED or CLOSED_MODIFIED.
    EXPECT_EQ(closed->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);
    EXPECT_EQ(changed->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);
    EXPECT_EQ(open->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    EXPECT_EQ(manager.GetFileMonitorById(open->GetUniqueId()), open);
    manager.StopMonitorManager(5000);
    EXPECT_FALSE(manager.IsEngineRunning());
    EXPECT_EQ(manager.GetFileMonitorCount(), 0) << "a stop drops every monitor";
    // Shows that the manager gave up its shared pointer and did not merely empty its count.
    EXPECT_EQ(open.use_count(), 1) << "the test's reference is the last one";
}

TEST_F(FileMonitorManagerTest, FinalStatesAreReportedOnce)
{
    RecordingCallback callback;
    CTvnFileMonitorManager manager;
    // Set before the engine starts, so the first pass already reports. The callback is declared
    // before the manager and so outlives it.
    manager.SetStatusCallback(&callback);
    manager.StartMonitorManager();
    auto open = monitor(QStringLiteral("open"), ::getpid());
    auto closed = goneCopy(QStringLiteral("closed"));
    // Registered ahead of the open copy, so by the time that one has been reported four times, the
    // closed one has been passed over repeatedly as well.
    manager.RegisterFileMonitor(closed);
    manager.RegisterFileMonitor(open);
    // Several passes after the close: the open copy is reported at each of them.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return callback.count(open.get(), CTvnFileMonitor::TVN_FM_STATE_OPENED) >= 4; }));
    EXPECT_EQ(callback.count(closed.get(), CTvnFileMonitor::TVN_FM_STATE_CLOSED), 1);
    EXPECT_EQ(closed->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED) << "the host releases it, not the engine";
    // A closed monitor keeps its place in the array until it is released; the release below is
    // what lets a later pass drop it.
    EXPECT_EQ(manager.GetFileMonitorCount(), 2);

    closed->Release();
    ASSERT_TRUE(testsupport::eventually([&] { return manager.GetFileMonitorCount() == 1; }));

    manager.StopMonitorManager(5000);
    const size_t reported = callback.reports().size();
    manager.RegisterFileMonitor(monitor(QStringLiteral("late"), ::getpid()));
    EXPECT_EQ(callback.reports().size(), reported) << "no report after the stop";
}

TEST_F(FileMonitorManagerTest, StopMonitorBetweenPassesDropsEveryMonitor)
{
    CTvnFileMonitorManager manager;
    manager.StartMonitorManager();
    auto open = monitor(QStringLiteral("open"), ::getpid());
    manager.RegisterFileMonitor(open);
    ASSERT_EQ(manager.GetFileMonitorCount(), 1);
    // Only empties the array, unlike StopMonitorManager(), which also ends the engine. The effect
    // is waited for, as it need not be there when the call returns.
    manager.StopMonitor();
    ASSERT_TRUE(testsupport::eventually([&] { return manager.GetFileMonitorCount() == 0; }));
    EXPECT_TRUE(manager.IsEngineRunning());
    // The manager keeps working afterwards.
    manager.RegisterFileMonitor(goneCopy(QStringLiteral("next")));
    ASSERT_TRUE(testsupport::eventually([&] { return manager.GetFileMonitorCount() == 0; }));
    manager.StopMonitorManager(5000);
}

TEST_F(FileMonitorManagerTest, RealProgramChangesTheCopyAndTheHostIsOfferedTheUpload)
{
    ASSERT_TRUE(QFileInfo(fileHolderProgram()).isExecutable()) << "build the FileHolder target";
    RecordingCallback callback;
    // Set before the start, so the first closing report already releases the monitor.
    callback.releaseClosed = true; // the host deals with it, then lets it go
    CTvnFileMonitorManager manager;
    manager.SetStatusCallback(&callback);
    manager.StartMonitorManager();

    const QString path = file(QStringLiteral("Notes é.txt"));
    Holder holder(path);
    ASSERT_TRUE(holder.started());
    // Wait until the program really has the copy open, or the monitor could start watching too
    // early.
    ASSERT_TRUE(holder.reached("opened"));
    // Built by hand because monitor() would write the file anew under the running program, and
    // because the remote path has a folder in it.
    auto watched = std::make_shared<CTvnFileMonitor>(path, QStringLiteral("/Docs/Notes é.txt"), m_node.get(),
                                                     holder.pid());
    const CTvnFileMonitor* raw = watched.get();
    manager.RegisterFileMonitor(watched);
    ASSERT_TRUE(testsupport::eventually(
        [&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_OPENED) > 0; }));
    EXPECT_EQ(manager.GetFileMonitorByName(path, QStringLiteral("/Docs/Notes é.txt"), m_node.get()), watched)
        << "opening it again finds the watched copy";

    holder.send("modify");
    ASSERT_TRUE(testsupport::eventually(
        [&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_MODIFIED) > 0; }, std::chrono::seconds(60)));
    holder.send("close");
    // The program must be gone before the clock skips: a copy that is still held stays MODIFIED
    // however much time passes.
    ASSERT_TRUE(testsupport::waitForExit(holder.pid()));
    m_clock.skip(CTvnFileMonitor::QuietAfterWrite);
    ASSERT_TRUE(testsupport::eventually(
        [&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED) > 0; },
        std::chrono::seconds(60)));
    // The callback has already released the monitor; this gives up the test's own reference. From
    // here on raw serves only as an address to compare.
    watched.reset();
    ASSERT_TRUE(testsupport::eventually([&] { return manager.GetFileMonitorCount() == 0; }))
        << "released by the host, dropped by the engine";

    EXPECT_EQ(callback.statesOf(raw),
              (std::vector<State>{CTvnFileMonitor::TVN_FM_STATE_OPENED, CTvnFileMonitor::TVN_FM_STATE_MODIFIED,
                                  CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED}));
    // Needed beside the sequence above, because statesOf() folds repeats and would hide a second
    // offer.
    EXPECT_EQ(callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED), 1);
    manager.StopMonitorManager(5000);
}

// The program started on the copy ended at once (it handed the file on, or none was
// known): the folder watch sees the writes, even one that leaves the file's times
// as they were, and each change is offered once; a declined offer watches on.
TEST_F(FileMonitorManagerTest, WritesAfterTheProgramEndedAreOfferedOnceEach)
{
    // releaseClosed stays false, so the offer remains open and the test can decline it.
    RecordingCallback callback;
    CTvnFileMonitorManager manager;
    manager.SetStatusCallback(&callback);
    manager.StartMonitorManager();
    auto watched = monitor(QStringLiteral("handed on.txt"), GonePid);
    const QString path = watched->GetDstFile();
    const CTvnFileMonitor* raw = watched.get();
    manager.RegisterFileMonitor(watched);
    // Twice: the folder is watched from the first pass on.
    ASSERT_TRUE(testsupport::eventually([&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_OPENED) >= 2; }));

    // Another program writes and puts the old times back.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    {
        // The inner block closes the file, which flushes the write. The old times must be put back
        // after that, or the late write would set new ones.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write("more\n");
    }
    // utimensat() expects the access time first, then the modification time.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_MODIFIED) > 0; }));
    EXPECT_EQ(callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED), 0) << "not before the quiet time";
    m_clock.skip(CTvnFileMonitor::QuietAfterWrite);
    ASSERT_TRUE(testsupport::eventually(
        [&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED) == 1; }));

    // No: watched again; the next change is offered once more.
    const int opened = callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_OPENED);
    // Declining makes the copy as it is now the new start, so the change already offered is not
    // offered again.
    watched->ContinueWatching();
    ASSERT_TRUE(testsupport::eventually([&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_OPENED) > opened; }));
    writeOldFile(path, "rewritten\n");
    ASSERT_TRUE(testsupport::eventually([&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_MODIFIED) > 1; }));
    m_clock.skip(CTvnFileMonitor::QuietAfterWrite);
    // Two in total: one offer from the first round and one for the rewrite.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return callback.count(raw, CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED) == 2; }));
    EXPECT_EQ(manager.GetFileMonitorCount(), 1) << "the host has not released it";
    manager.StopMonitorManager(5000);
}
