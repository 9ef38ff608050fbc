// Opening files with their default program, proxy look-up, adapter address and
// special-folder names.
#include "SystemTestSupport.h"
#include "support/StubProgram.h"

#include "core/res/CoreStrings.h"
#include "foundation/shared/SystemUtils.h"
#include "platform/Clock.h"
#include "platform/Processes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

using namespace systemtest;
using testsupport::argvDumpProgram;
using testsupport::waitForExit;

namespace {

// Registers a desktop entry for a helper program that writes its arguments to a file, so a test
// can see exactly what a started program received. SetUp creates the entry, a test opens the file
// from hostileFile(), and expectSingleArgument() then checks the dump.
class OpenFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QFileInfo(argvDumpProgram()).isExecutable()) << "build the ArgvDump target";
        m_dump = m_dir.path() + "/argv.txt";
        // The started program inherits this variable and learns from it where to write. The
        // optional lets the setting begin once m_dump is known and last until the fixture is
        // destroyed.
        m_dumpEnv.emplace("VELMORA_ARGV_DUMP", QFile::encodeName(m_dump));
        m_applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        m_entry = m_applications + "/velmora-argvdump.desktop";
        // The second group has an Exec line of its own. If it were taken instead of the first,
        // /bin/false would run and no dump would appear.
        ASSERT_TRUE(writeFile(m_entry, "[Desktop Entry]\nType=Application\nName=Argv dump\n"
                                       "Exec=" + QFile::encodeName(argvDumpProgram()) + " %f\n"
                                       "[Desktop Action other]\nExec=/bin/false\n"));
    }
    void TearDown() override
    {
        // The entry lies in the applications folder and not in m_dir, so it is not removed with
        // the temporary folder and could influence later tests.
        QFile::remove(m_entry);
        if (!m_mimeApps.isEmpty())
            QFile::remove(m_mimeApps);
    }

    // A file whose name would run a command if it ever reached a shell.
    QString hostileFile() const
    {
        // The name holds a blank, both kinds of quotes, a command substitution and a semicolon, so
        // splitting or unquoted use in a shell changes the result visibly.
        const QString file = m_dir.path() + "/a b\"$(touch PWNED);'.txt";
        writeFile(file, "text\n");
        return file;
    }

    // Waits for the program to end before reading, since it writes the dump on its own time. The
    // dump must be the path and one line break, so a path that was split or altered fails. PWNED
    // is looked for in both folders because touch with a relative name creates it wherever the
    // command happens to run.
    void expectSingleArgument(qint64 pid, const QString& file)
    {
        EXPECT_GT(pid, 0);
        ASSERT_TRUE(waitForExit(pid));
        EXPECT_EQ(QString::fromUtf8(readFile(m_dump)), file + "\n");
        EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/PWNED"));
        EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/PWNED"));
    }

    QTemporaryDir m_dir;
    QString m_dump;
    std::optional<ScopedEnv> m_dumpEnv;
    QString m_applications;
    QString m_entry;
    // Stays empty unless a test writes mimeapps.list, and TearDown removes that file only when a
    // path is set here.
    QString m_mimeApps;
};

TEST_F(OpenFileTest, DefaultProgramGetsThePathAsOneArgument)
{
    Utils::SystemSources sources;
    QString askedType;
    // Stands in for the system's look-up and records the type it is asked for, which is text/plain
    // for this .txt file.
    sources.desktopEntryForMimeType = [&](const QString& type) { askedType = type; return m_entry; };
    Utils::ScopedSystemSources scoped(sources);

    const QString file = hostileFile();
    qint64 pid = -1;
    ASSERT_TRUE(Utils::CreateProcessCommand(file, &pid));
    EXPECT_EQ(askedType, "text/plain");
    expectSingleArgument(pid, file);
}

TEST_F(OpenFileTest, DefaultProgramFromMimeAppsList)
{
    // This test leaves the look-up hook alone, so the default program is found through the real
    // xdg-mime.
    if (QStandardPaths::findExecutable("xdg-mime").isEmpty())
        GTEST_SKIP() << "xdg-mime is not installed (scripts/setup.sh installs xdg-utils)";
    // The xdg tools choose their method by the running desktop. With both variables unset, the
    // result does not depend on their values in the session that runs the tests.
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
    ScopedEnv session("DESKTOP_SESSION", std::nullopt);
    m_mimeApps = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/mimeapps.list";
    ASSERT_TRUE(writeFile(m_mimeApps, "[Default Applications]\ntext/plain=velmora-argvdump.desktop\n"));

    const QString file = hostileFile();
    qint64 pid = -1;
    ASSERT_TRUE(Utils::CreateProcessCommand(file, &pid));
    expectSingleArgument(pid, file);
}

TEST_F(OpenFileTest, NoDefaultProgramFallsBackToXdgOpenWhoseStatusCounts)
{
    Utils::SystemSources sources;
    // An empty entry path means that no default program is known for the type.
    sources.desktopEntryForMimeType = [](const QString&) { return QString(); };
    Utils::ScopedSystemSources scoped(sources);
    bool spawned = false;
    // Notes any start through the spawner and claims success. It must stay unused, because the
    // fallback to xdg-open takes another route.
    platform::ScopedSpawner spawner([&](const QString&, const QStringList&, qint64*) { return spawned = true; });
    const QString file = hostileFile();
    qint64 pid = -1;
    {
        // Each block has its own stub, so its exit status and recorded arguments apply to that
        // block only.
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 0);
        EXPECT_TRUE(Utils::CreateProcessCommand(file, &pid));
        EXPECT_EQ(opener.arguments(), QStringList{file});
    }
    // No process id is available on this route, so success comes with 0. The start value -1 shows
    // that the call really set it.
    EXPECT_EQ(pid, 0);
    EXPECT_FALSE(spawned);
    {
        // No program takes the file: the open did not start.
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 3);
        EXPECT_FALSE(Utils::CreateProcessCommand(file, &pid));
        EXPECT_FALSE(Utils::ShellExecuteCommand(file, &pid));
        // Both calls reached the stub, and each passed the path as a single argument.
        EXPECT_EQ(opener.arguments(), (QStringList{file, file}));
        // A missing file is never handed over.
        EXPECT_FALSE(Utils::ShellExecuteCommand(file + QStringLiteral(".gone")));
    }
    {
        // A handler that stays in front holds xdg-open: that is a started program.
        platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 100);
        platform::ScopedClock scopedClock(clock);
        // The clock's second argument speeds up time, so at 100 the stub's 5 seconds count as 500.
        // The call must stop waiting before the stub ends and report success without having seen
        // an exit status.
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 0, 5);
        EXPECT_TRUE(Utils::ShellExecuteCommand(file));
    }
    {
        // A handler that fails after 12 s has still not opened the file (durations
        // a quarter of their length).
        platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 4);
        platform::ScopedClock scopedClock(clock);
        // At a factor of 4 the stub's 12 / 4 = 3 real seconds count as 12. The wait has to last
        // longer than that, otherwise status 4 would be missed and the open reported as started.
        testsupport::StubProgram opener(QStringLiteral("xdg-open"), 4, 12 / 4);
        EXPECT_FALSE(Utils::ShellExecuteCommand(file));
    }
}

TEST_F(OpenFileTest, SpawnFailureIsReported)
{
    Utils::SystemSources sources;
    sources.desktopEntryForMimeType = [&](const QString&) { return m_entry; };
    Utils::ScopedSystemSources scoped(sources);
    QStringList seen;
    // Records the program and its arguments and then refuses to start anything, as a failed launch
    // would.
    platform::ScopedSpawner spawner([&](const QString& program, const QStringList& args, qint64*) {
        seen = QStringList{program} + args;
        return false;
    });
    qint64 pid = -1;
    const QString file = hostileFile();
    EXPECT_FALSE(Utils::CreateProcessCommand(file, &pid));
    // A failed start resets the id to 0, so the -1 from before the call does not survive.
    EXPECT_EQ(pid, 0);
    // The spawner receives a finished argument list with the path as one element, not a command
    // line that would still need splitting.
    EXPECT_EQ(seen, (QStringList{argvDumpProgram(), file}));
}

TEST(DesktopExec, IconNameAndEntryCodesComeFromTheEntry)
{
    const QString p = QStringLiteral("/data/a b.txt");
    Utils::DesktopEntryFields entry;
    entry.icon = QStringLiteral("viewer");
    entry.name = QStringLiteral("Image Viewer");
    entry.file = QStringLiteral("/usr/share/applications/viewer.desktop");
    QStringList argv;
    // %i becomes two arguments, "--icon" and the icon name. %c is filled in where it stands, so
    // the blank in "Image Viewer" does not split "--title=Image Viewer".
    ASSERT_TRUE(Utils::SplitDesktopExec(QStringLiteral("prog %i --title=%c %k %f"), p, argv, entry));
    EXPECT_EQ(argv, (QStringList{"prog", "--icon", "viewer", "--title=Image Viewer",
                                 "/usr/share/applications/viewer.desktop", p}));
    // Without an icon %i expands to nothing; an empty name or file adds no argument.
    ASSERT_TRUE(Utils::SplitDesktopExec(QStringLiteral("prog %i %c %k %f"), p, argv, Utils::DesktopEntryFields()));
    EXPECT_EQ(argv, (QStringList{"prog", p}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = QDir(dir.path()).filePath(QStringLiteral("viewer.desktop"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The file contains my\sicon, where \s is the desktop entry escape for a blank. Name[xx] is a
    // translated key and must not replace the plain Name.
    out.write("[Desktop Entry]\nName=Viewer\nName[xx]=Other\nIcon=my\\sicon\nExec=viewer %i %f\n");
    // Closing flushes QFile's buffer; before that, the reader could find the file empty or cut
    // short.
    out.close();
    const Utils::DesktopEntryFields read = Utils::ReadDesktopEntry(file);
    EXPECT_EQ(read.exec, QStringLiteral("viewer %i %f"));
    EXPECT_EQ(read.icon, QStringLiteral("my icon"));
    EXPECT_EQ(read.name, QStringLiteral("Viewer"));
    EXPECT_EQ(read.file, file);
}

TEST(DesktopExec, SplitsIntoArguments)
{
    // The path contains blanks, quotes and $(x). It must come out unchanged as one argument,
    // without being split or unquoted again.
    const QString p = "/data/it's a \"file\" $(x).txt";
    // Escapes are resolved in two layers. The string layer comes first, so prog\sname splits into
    // two arguments, and a doubled backslash before a quote becomes one, which then escapes the
    // quote inside the quoted argument. If no file code was filled in, the path is appended at the
    // end, as for plain "prog". An unclosed quote, an empty line, a lone % and a file code in
    // place of the program are refused.
    const struct {
        QString exec;
        bool ok;
        QStringList argv;
    } cases[] = {
        {"prog %f", true, {"prog", p}},
        {"prog %F", true, {"prog", p}},
        {"prog %u", true, {"prog", p}},
        {"prog --open=%U --new", true, {"prog", "--open=" + p, "--new"}},
        {"prog  %i %c %k -x", true, {"prog", "-x", p}},        // nothing to fill in; file appended
        {"prog", true, {"prog", p}},
        {"prog 100%% %f", true, {"prog", "100%", p}},
        {"\"/opt/my app/prog\" %f", true, {"/opt/my app/prog", p}},
        {"sh -c \"cat %f\"", true, {"sh", "-c", "cat %f", p}},  // never inside a quoted command
        {"prog \"a \\\\\"q\\\\\" \\\\$x\" %f", true, {"prog", "a \"q\" $x", p}},
        {"prog \"\" %f", true, {"prog", "", p}},
        {"prog\\sname %f", true, {"prog", "name", p}},
        {"prog \"open", false, {}},
        {"", false, {}},
        {"%f", false, {}},                                     // the file itself is never the program
        {"%f --x", false, {}},
        {"prog %", false, {}},
    };
    for (const auto& c : cases) {
        QStringList argv;
        EXPECT_EQ(Utils::SplitDesktopExec(c.exec, p, argv), c.ok) << c.exec.toStdString();
        // The list is compared only on success, so its content after a refusal is left open.
        if (c.ok) {
            EXPECT_EQ(argv, c.argv) << c.exec.toStdString();
        }
    }
}

TEST(DesktopExec, ReadsTheMainGroupOnly)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/x.desktop";
    // The wrong Exec comes first and the translated one just before the right one, so taking the
    // first match or ignoring the [de] suffix would fail. Blanks around the equals sign and at the
    // line end are dropped.
    ASSERT_TRUE(writeFile(file, "# comment\n[Desktop Action new]\nExec=wrong\n[Desktop Entry]\n"
                                "Name=X\nExec[de]=localised\nExec = right %f \n"));
    EXPECT_EQ(Utils::ReadDesktopEntryExec(file), "right %f");
    EXPECT_EQ(Utils::ReadDesktopEntryExec(dir.path() + "/missing.desktop"), QString());
}

TEST(Proxy, FromTheEnvironment)
{
    // Both spellings are cleared, because a setting from the surrounding environment would
    // otherwise show up in the results.
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                           "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    // The vector keeps these settings in force until the test ends, so each block below sees only
    // the variables it sets itself.
    std::vector<std::unique_ptr<ScopedEnv>> cleared;
    for (const char* name : names)
        cleared.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));

    // Old text in both outputs shows that they are emptied even when nothing is found.
    QString proxy = "stale";
    QString bypass = "stale";
    EXPECT_FALSE(WhxGetProxyForUrl("https://api.example.com/x", proxy, bypass));
    EXPECT_TRUE(proxy.isEmpty());
    EXPECT_TRUE(bypass.isEmpty());

    {
        // The scheme of the address selects the variable, so the two requests get different
        // proxies.
        ScopedEnv http("http_proxy", "http://plain:3128");
        ScopedEnv https("https_proxy", "http://secure:3128");
        EXPECT_TRUE(WhxGetProxyForUrl("https://api.example.com/x", proxy, bypass));
        EXPECT_EQ(proxy, "http://secure:3128");
        EXPECT_TRUE(WhxGetProxyForUrl("http://api.example.com/x", proxy, bypass));
        EXPECT_EQ(proxy, "http://plain:3128");
        EXPECT_TRUE(bypass.isEmpty());
    }
    {
        // The upper-case name serves when the lower-case one is unset. For the http address no
        // variable of its own exists, so all_proxy steps in.
        ScopedEnv upper("HTTPS_PROXY", "http://upper:8080");
        ScopedEnv all("all_proxy", "socks5://all:1080");
        EXPECT_TRUE(WhxGetProxyForUrl("https://a.example/", proxy, bypass));
        EXPECT_EQ(proxy, "http://upper:8080");
        EXPECT_TRUE(WhxGetProxyForUrl("http://a.example/", proxy, bypass));
        EXPECT_EQ(proxy, "socks5://all:1080");
    }
    {
        // A bypass list alone is enough for true, so callers must still check whether the proxy
        // text is empty. The list is handed back as it stands.
        ScopedEnv noProxy("no_proxy", "localhost,.internal");
        EXPECT_TRUE(WhxGetProxyForUrl("https://a.example/", proxy, bypass));
        EXPECT_TRUE(proxy.isEmpty());
        EXPECT_EQ(bypass, "localhost,.internal");
    }
}

TEST(MacAddress, UpperCaseHexPairs)
{
    QString address = "unchanged";
    // Without a suitable adapter the call returns false and leaves the caller's text alone, so the
    // format can only be checked when one exists.
    if (!Utils::GetMacAddress(address)) {
        EXPECT_EQ(address, "unchanged");
        GTEST_SKIP() << "no network adapter with a hardware address";
    }
    EXPECT_TRUE(QRegularExpression("^([0-9A-F]{2}:){5}[0-9A-F]{2}$").match(address).hasMatch()) << address.toStdString();
    // An all-zero address fits the pattern too, but it identifies no adapter.
    EXPECT_NE(address, "00:00:00:00:00:00");
}

TEST(FolderNames, KindsAndSpecialFolders)
{
    CoreStrings::setLocale(QLocale(QLocale::English));
    // The position in this list is the kind number, from 0 for Computer to 7 for Desktop, so the
    // order matters. The calls with -1 and 8 test just outside both ends.
    const QStringList expected = {"Computer", "Documents", "Pictures", "Music",
                                  "Videos", "Favorites", "Contacts", "Desktop"};
    for (int kind = 0; kind < expected.size(); ++kind)
        EXPECT_EQ(Utils::GetShellFolderName(kind), expected.at(kind));
    EXPECT_EQ(Utils::GetShellFolderName(-1), QString());
    EXPECT_EQ(Utils::GetShellFolderName(8), QString());

    const QString h = home();
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Documents"), "Documents");
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Documents/"), "Documents");
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Pictures"), "Pictures");
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Music"), "Music");
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Videos"), "Videos");
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Desktop"), "Desktop");
    // The match respects case and covers only the folder itself: "documents" and "Documents/sub"
    // get no name, while a trailing slash makes no difference.
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/documents"), QString());
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Documents/sub"), QString());
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h), QString());
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(QString()), QString());

    CoreStrings::setLocale(QLocale(QLocale::Japanese));
    // The same folder now has its Japanese name, so names must follow the current locale and not
    // be kept from the calls above.
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h + "/Desktop"), QString::fromUtf8("デスクトップ"));
    // The locale is shared by the whole process and would otherwise stay Japanese for tests that
    // run later.
    CoreStrings::resetLocale();
    EXPECT_TRUE(Utils::IsOsVersionAbove52());
}

} // namespace

