/*
 * Checks which processes are asked to end, which are killed, and how long is waited in between.
 * Apart from one test with real processes and one of the text parsers, the tests build a folder of
 * fake process entries with FakeProc and pass its path and signal double through config() to the
 * terminator. The double records each signal and rewrites the entry's stat file, which is how the
 * terminator learns that a process has ended. A manual clock counts the waits, so five seconds
 * cost no real time.
 */
#include "platform/Clock.h"
#include "updater/ProcessTerminator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <set>

#include <unistd.h>

namespace {

// Both the default owner of a fake process and the user in config(), so an entry belongs to the
// user unless a test says otherwise.
constexpr uid_t kUser = 1000;

// A /proc of made-up processes. The signal double ends a process (its state
// becomes a zombie) unless told otherwise: `ignoresTerm` stay on SIGTERM,
// `stayAlive` stay on any signal.
class FakeProc {
public:
    struct Process {
        uid_t uid = kUser;
        QString exe;        // empty: no readable exe link
        QByteArray maps;    // empty: no maps file
        bool unreadableMaps = false;
    };

    QString root() const { return m_dir.path(); }

    void add(pid_t pid, const Process& p)
    {
        const QString dir = QStringLiteral("%1/%2").arg(root()).arg(pid);
        QDir().mkpath(dir);
        // The four ids are the real, effective, saved and file system user, all equal here;
        // IsOwnedBy refuses a line in which they differ.
        write(dir + "/status", QStringLiteral("Name:\tx\nUid:\t%1\t%1\t%1\t%1\n").arg(p.uid).toUtf8());
        // The name contains spaces and parentheses, so the state letter can be found only by
        // looking after the last closing parenthesis.
        write(dir + "/stat", QByteArray::number(pid) + " (some (odd) name) S 1 2 3\n");
        if (!p.exe.isEmpty())
            QFile::link(p.exe, dir + "/exe");
        if (p.unreadableMaps)
            QDir().mkpath(dir + "/maps"); // reading a folder fails, whoever reads
        else if (!p.maps.isEmpty())
            write(dir + "/maps", p.maps);
    }

    // The returned function keeps a pointer to this object, so the FakeProc must outlive the
    // terminator that uses it. It answers with 0 or an errno value, not with -1 as kill does.
    ProcessTerminator::SignalFunction signal()
    {
        return [this](pid_t pid, int sig) {
            sent.emplace_back(pid, sig);
            // A preset answer returns before the stat file is touched, so such a process still
            // looks alive afterwards.
            const auto answer = answers.find(pid);
            if (answer != answers.end())
                return answer->second;
            // Overwriting the stat file with state Z makes the next look at the process see it as
            // ended.
            if (!stayAlive.count(pid) && !(sig == SIGTERM && ignoresTerm.count(pid)))
                write(QStringLiteral("%1/%2/stat").arg(root()).arg(pid), QByteArray::number(pid) + " (x) Z 1\n");
            return 0;
        };
    }

    std::vector<std::pair<pid_t, int>> sent;
    std::map<pid_t, int> answers; // an errno for the kill of that pid
    std::set<pid_t> stayAlive;
    std::set<pid_t> ignoresTerm;

private:
    static void write(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }

    QTemporaryDir m_dir;
};

// Builds one line in the format of /proc/<pid>/maps. An "x" in the permissions is what makes the
// path count as loaded code.
QByteArray mapping(const char* perms, const QByteArray& path)
{
    return QByteArray("7f0000000000-7f0000001000 ") + perms + " 00000000 08:01 1234                       " + path + "\n";
}

ProcessTerminator::Config config(FakeProc& proc)
{
    ProcessTerminator::Config c;
    c.procRoot = proc.root();
    c.stem = QStringLiteral("Velmora");
    c.programFolders = {QStringLiteral("/opt/v")};
    c.ownPid = 50;
    c.ownFileName = QStringLiteral("VelmoraUpdater");
    c.uid = kUser;
    c.signal = proc.signal();
    return c;
}

// Keeps the order in which the signals were sent, so comparisons with its result also check that
// order.
std::vector<pid_t> signalled(const FakeProc& proc, int signal)
{
    std::vector<pid_t> pids;
    for (const auto& [pid, sig] : proc.sent) {
        if (sig == signal)
            pids.push_back(pid);
    }
    return pids;
}

TEST(ProcessTerminator, EndsOnlyTheUsersOwnProcessesOfThisInstallation)
{
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    // A process qualifies when it is the user's and either its program or an executable mapping is
    // a file under /opt/v with the stem in its name. The updater's own pid and file name are
    // excepted.
    FakeProc proc;
    const QByteArray libc = mapping("r-xp", "/usr/lib/x86_64-linux-gnu/libc.so.6");
    proc.add(10, {kUser, "/opt/v/current/Velmora", libc});                                        // the main program
    proc.add(11, {kUser, "/usr/bin/nautilus", libc + mapping("r-xp", "/opt/v/libVelmoraCore.so")}); // loaded the library
    proc.add(12, {kUser, "/usr/bin/evince", libc + mapping("r--p", "/opt/v/Velmora notes.pdf")});  // only reads a file
    proc.add(13, {kUser, "/usr/bin/bash", libc});                                                 // nothing of ours
    proc.add(14, {kUser + 1, "/opt/v/current/Velmora", libc});                                    // another user's
    proc.add(15, {kUser, "", {}, true});                                                          // cannot be read
    // Folder and stem both match here; only the comparison with ownFileName keeps this process
    // out.
    proc.add(16, {kUser, "/opt/v/current/VelmoraUpdater", libc});                                 // another updater
    proc.add(50, {kUser, "/opt/v/current/Velmora", libc});                                        // the updater itself
    proc.add(17, {kUser, "/opt/v/old/Velmora (deleted)", libc});                                  // replaced program file
    // Without an exe link the mappings alone must decide, and the name has to match despite its
    // space and the " (deleted)" ending.
    proc.add(18, {kUser, "", mapping("r-xp", "/opt/v/Velmora Ext (deleted)")});                  // only maps readable
    proc.add(19, {kUser, "/opt/v/velmora-helper", libc});                                         // the stem's case differs
    proc.add(20, {kUser, "/home/u/build/bin/Velmora", libc});                                     // a development build
    proc.add(21, {kUser, "/usr/bin/dolphin", libc + mapping("r-xp", "/srv/other/libVelmoraCore.so")}); // another installation
    // "/opt/v" is a textual prefix of this path, so the folder must be compared up to a path
    // separator.
    proc.add(22, {kUser, "/opt/v2/Velmora", libc});                                               // a folder beside it
    proc.add(23, {kUser, "/tmp/Velmora", libc + mapping("r-xp", "/opt/v/x/VelmoraExt.so")});      // loaded our module

    ProcessTerminator terminator(config(proc));
    // Process 15, whose files cannot be read, is passed over and does not turn the result into a
    // failure.
    EXPECT_TRUE(terminator.Run());
    EXPECT_EQ(signalled(proc, SIGTERM), (std::vector<pid_t>{10, 11, 17, 18, 23}));
    EXPECT_EQ(signalled(proc, SIGKILL), std::vector<pid_t>{});
    EXPECT_EQ(terminator.Ended(), (QList<pid_t>{10, 11, 17, 18, 23}));
}

// SIGTERM to all, SIGKILL to what is still there after 5000 ms of the clock.
TEST(ProcessTerminator, WhatIgnoresTheRequestIsKilledAfterFiveSeconds)
{
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    FakeProc proc;
    proc.add(30, {kUser, "/opt/v/Velmora", {}});
    proc.add(31, {kUser, "/opt/v/VelmoraExtHost", {}});
    proc.add(32, {kUser, "/opt/v/Velmora", {}});
    // The other two become zombies on SIGTERM, so only 31 may receive the SIGKILL.
    proc.ignoresTerm = {31};
    ProcessTerminator terminator(config(proc));
    EXPECT_TRUE(terminator.Run());
    EXPECT_EQ(proc.sent, (std::vector<std::pair<pid_t, int>>{{30, SIGTERM}, {31, SIGTERM}, {32, SIGTERM}, {31, SIGKILL}}));
    // The full grace period passes because 31 stays alive. The upper bound leaves less than 100 ms
    // for everything after the SIGKILL, so the second wait must stop as soon as the process has
    // ended.
    EXPECT_GE(clock.slept().count(), 5000);
    EXPECT_LT(clock.slept().count(), 5100);
    EXPECT_EQ(terminator.Ended(), (QList<pid_t>{30, 31, 32}));
}

TEST(ProcessTerminator, AFailedSignalOrAProcessThatStaysFails)
{
    struct Case {
        const char* name;
        int answer;     // errno of the kill of pid 20
        bool stays;     // pid 20 does not end
        bool result;
        std::vector<pid_t> signalled;
    };
    // After EPERM process 21 is still signalled, but the run fails and 20 gets no SIGKILL. ESRCH
    // counts as success although the fake stat file still shows a living process. In the last row
    // the third signal is the SIGKILL to 20.
    const Case cases[] = {
        {"refused", EPERM, false, false, {20, 21}},
        {"gone already", ESRCH, false, true, {20, 21}},
        {"does not end", 0, true, false, {20, 21, 20}},
    };
    for (const Case& c : cases) {
        platform::ManualClock clock;
        platform::ScopedClock scoped(clock);
        FakeProc proc;
        proc.add(20, {kUser, "/opt/v/Velmora", {}});
        proc.add(21, {kUser, "/opt/v/Velmora", {}});
        if (c.answer)
            proc.answers[20] = c.answer;
        if (c.stays)
            proc.stayAlive.insert(20);
        EXPECT_EQ(ProcessTerminator(config(proc)).Run(), c.result) << c.name;
        std::vector<pid_t> pids;
        for (const auto& s : proc.sent)
            pids.push_back(s.first);
        EXPECT_EQ(pids, c.signalled) << c.name;
        if (c.stays) { // waited the whole 5000 ms through the clock, twice
            EXPECT_GE(clock.slept().count(), 10000) << c.name;
        }
    }
}

// Real processes: the same program copied into this installation and into another
// folder (a second installation); only the first is ended, by SIGTERM.
TEST(ProcessTerminator, ASecondInstallationSurvives)
{
    QTemporaryDir root;
    const QString ours = root.filePath("opt/current/Velmora");
    const QString other = root.filePath("elsewhere/current/Velmora");
    for (const QString& program : {ours, other}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(program).absolutePath()));
        ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    }
    QProcess mine, second;
    // The copied program sleeps for 600 seconds, long enough not to end by itself during the test.
    mine.start(ours, {"600"});
    second.start(other, {"600"});
    ASSERT_TRUE(mine.waitForStarted());
    ASSERT_TRUE(second.waitForStarted());
    const pid_t minePid = pid_t(mine.processId());

    ProcessTerminator::Config c;
    c.stem = QStringLiteral("Velmora");
    // The exe links in /proc hold resolved paths, so a temporary folder reached through a symbolic
    // link would not match without this.
    c.programFolders = {QFileInfo(root.filePath("opt")).canonicalFilePath()};
    c.ownPid = ::getpid();
    c.ownFileName = QStringLiteral("VelmoraUpdater");
    c.uid = ::getuid();
    std::vector<std::pair<pid_t, int>> sent;
    // Turns kill's -1 into the errno value the terminator expects, with errno read directly after
    // the call.
    c.signal = [&sent](pid_t pid, int sig) {
        sent.emplace_back(pid, sig);
        return ::kill(pid, sig) == 0 ? 0 : errno;
    };
    ProcessTerminator terminator(c);
    // The process is a child of this test and can remain a zombie until QProcess collects it, so a
    // zombie has to count as ended here as well.
    EXPECT_TRUE(terminator.Run());
    EXPECT_EQ(terminator.Ended(), QList<pid_t>{minePid});
    ASSERT_TRUE(mine.waitForFinished(60000));
    // Qt reports CrashExit for a process ended by a signal, which shows that the program did not
    // return by itself.
    EXPECT_EQ(mine.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(sent, (std::vector<std::pair<pid_t, int>>{{minePid, SIGTERM}}));
    EXPECT_EQ(second.state(), QProcess::Running);
    second.kill();
    second.waitForFinished();
}

TEST(ProcessTerminator, ReadsProcTexts)
{
    EXPECT_TRUE(ProcessTerminator::IsOwnedBy("Name:\ta\nUid:\t1000\t1000\t1000\t1000\nGid:\t1\n", 1000));
    EXPECT_FALSE(ProcessTerminator::IsOwnedBy("Uid:\t1000\t0\t0\t0\n", 1000)); // set-uid: not the user's to end
    EXPECT_FALSE(ProcessTerminator::IsOwnedBy("Uid:\t0\t0\t0\t0\n", 1000));
    // Without a Uid line the answer is no even for user 0, so a missing value is not taken for
    // root.
    EXPECT_FALSE(ProcessTerminator::IsOwnedBy("Name:\ta\n", 0));

    // The first closing parenthesis belongs to the name; the state follows the last one. In the
    // next line the Z stands inside the name and must not count.
    EXPECT_TRUE(ProcessTerminator::HasEnded("12 (a) b) Z 1"));
    EXPECT_FALSE(ProcessTerminator::HasEnded("12 (a Z) S 1"));
    EXPECT_FALSE(ProcessTerminator::HasEnded("garbage"));

    // Of these six lines two paths remain: the repeated library is listed once, the data file is
    // not executable, and the lines with [vdso] or no path name no file. The " (deleted)" ending
    // is removed.
    const QByteArray maps = mapping("r-xp", "/a/lib one.so") + mapping("r-xp", "/a/lib one.so") +
                            mapping("rw-p", "/a/data.bin") + "7ffd0000-7ffd1000 r-xp 00000000 00:00 0  [vdso]\n" +
                            "7ffd0000-7ffd1000 r-xp 00000000 00:00 0\n" + mapping("r-xp", "/b/old.so (deleted)");
    EXPECT_EQ(ProcessTerminator::ExecutableMappings(maps), (QStringList{"/a/lib one.so", "/b/old.so"}));
}

} // namespace
