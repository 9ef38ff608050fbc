// The file managers' entries: written, rewritten, removed; and each run the way its
// file manager runs it (sh, GLib's launcher, Nemo through GLib's shell-style parser)
// against a recording stand-in for the host, with hostile titles and keys.
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/shared/DesktopEntry.h"
#include "core/res/CoreStrings.h"
#include "shellext/Registration.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace shellext;
using namespace shellext::Registration;

namespace {

// The folder with the helper programs comes from the environment, so the tests have to be started
// with VELMORA_TEST_BIN set.
QString bin(const QString& name)
{
    return qEnvironmentVariable("VELMORA_TEST_BIN") + QLatin1Char('/') + name;
}

// Every file below `root` with its content.
std::map<QString, QByteArray> filesBelow(const QString& root)
{
    // A map keeps the paths sorted, which lets a test compare the whole set with a list in a fixed
    // order.
    std::map<QString, QByteArray> files;
    // Hidden and system entries are included so that leftovers such as temporary files or broken
    // links are seen too.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Only the root is cut off, so each key starts with a slash, as in "/data/nemo".
        files[path.mid(root.size())] = testsupport::readFile(path);
    }
    return files;
}

// Hostile texts: quotes, substitutions, separators, field codes, a path.
const QString kHostile = QStringLiteral("a'b\"c $(touch PWNED) `touch PWNED` ; touch PWNED %f %F %% \\ ../x");

// Each test registers into a temporary tree of its own through the paths in the locations, so the
// user's real menus are never touched. Entries are then run by real launchers, and the host
// program is replaced by one that writes its arguments to a file.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        ASSERT_TRUE(root.isValid());
        where.configFile = root.filePath(QStringLiteral("config/Velmora/shellext.ini"));
        where.nautilusScripts = root.filePath(QStringLiteral("data/nautilus/scripts/Velmora"));
        where.cajaScripts = root.filePath(QStringLiteral("config/caja/scripts/Velmora"));
        where.serviceMenus = root.filePath(QStringLiteral("data/kio/servicemenus"));
        where.nemoActions = root.filePath(QStringLiteral("data/nemo/actions"));
        where.applications = root.filePath(QStringLiteral("data/applications"));
        // The recording stand-in for the host: it writes the arguments it got.
        where.hostProgram = bin(QStringLiteral("ArgvDump"));
        where.moduleFile = bin(QStringLiteral("VelmoraExt.so"));
        dump = root.filePath(QStringLiteral("argv.txt"));
        // The space in the folder's name would split any path that an entry forgets to quote.
        work = root.filePath(QStringLiteral("work dir"));
        QDir().mkpath(work);
    }
    void TearDown() override { CoreStrings::resetLocale(); }

    // The flag at the end says whether a node also gets a backup entry; here only the first one
    // does.
    static std::vector<NodeEntry> sampleNodes()
    {
        return {
            {QStringLiteral("Disk"), CTvnNode::TVN_NODE_TYPE_DEVICE, QStringLiteral("DISK_ann@example.com"), true},
            {QStringLiteral("Team share"), CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, QStringLiteral("share"), false},
            {QStringLiteral("Ticket"), CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, QStringLiteral("C0DE"), false},
        };
    }

    // The arguments the stand-in received, or {"<none>"} when it did not run.
    QStringList recorded()
    {
        QFile file(dump);
        // A file that is not there means the host program was not run, which must differ from a
        // run without arguments.
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<none>")};
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        // Removed after reading, so a later run that does nothing cannot be mistaken for this one.
        QFile::remove(dump);
        // Each argument is on a line of its own. Only the last line's end is dropped, so an empty
        // argument at the end would still show.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text.split(QLatin1Char('\n'));
    }

    // Gives the exit code, or -1 when the program crashed, could not be started or took longer
    // than 60 seconds.
    int run(const QString& program, const QStringList& arguments,
            const std::vector<std::pair<QString, QString>>& environment = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_ARGV_DUMP"), dump);
        // A test run started from such a script would inherit these, and the entry would then use
        // a selection the test did not give; they are removed before the caller's own values go
        // in.
        env.remove(QStringLiteral("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"));
        env.remove(QStringLiteral("CAJA_SCRIPT_SELECTED_FILE_PATHS"));
        for (const auto& [name, value] : environment)
            env.insert(name, value);
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work);
        // Programs a launcher starts keep its output: the null device outlives it.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForFinished(60000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Launches a key file's Exec (of its main group) through GLib's launcher.
    int gioLaunch(const QString& desktopFile, const QStringList& files)
    {
        // The launcher may return before the program it started has written anything, so callers
        // wait for the dump file before they read it.
        return run(QStringLiteral("gio"), QStringList{QStringLiteral("launch"), desktopFile} + files);
    }

    // A Dolphin action's Exec, as it stands in the file, in an entry GLib can launch.
    QString launchableCopy(const QString& serviceMenu)
    {
        QString exec;
        // The value is taken byte for byte, without undoing any escapes, so GLib parses exactly
        // what the registration wrote. Cutting five characters removes "Exec=".
        for (const QByteArray& line : testsupport::readFile(serviceMenu).split('\n'))
            if (line.startsWith("Exec="))
                exec = QString::fromUtf8(line.mid(5));
        const QString copy = root.filePath(QStringLiteral("launch.desktop"));
        EXPECT_TRUE(testsupport::writeFile(copy, "[Desktop Entry]\nType=Application\nName=x\nExec=" + exec.toUtf8() + "\n"));
        return copy;
    }

    QString entryOf(const QString& folder, const QString& action, int kind, const QString& key, const char* suffix)
    {
        // For upload, kind 2, key "share" and ".desktop" this gives
        // "velmora-upload-shfolder-share.desktop". Passing all three values to one arg() call
        // replaces them in a single pass, so a percent sign in a value is not taken for a
        // placeholder.
        return folder + QStringLiteral("/velmora-%1-%2%3").arg(action, SafeKeyName(kind, key), QLatin1String(suffix));
    }

    QTemporaryDir root;
    Locations where;
    QString dump;
    QString work;
};

TEST_F(RegistrationTest, RegisteringTwiceGivesTheSameFiles)
{
    // The number is a stamp stored with the registration; IsCurrent() at the end compares it.
    ASSERT_EQ(Register(where, sampleNodes(), 7), S_OK);
    const auto first = filesBelow(root.path());
    ASSERT_EQ(Register(where, sampleNodes(), 7), S_OK);
    // Compares paths and contents, so a duplicate entry, a temporary file left behind or a
    // reordered line would all fail here.
    EXPECT_EQ(filesBelow(root.path()), first);
    // Upload for each node, backup for the account's device only, in four formats,
    // and the search launcher.
    QStringList names;
    for (const auto& [path, content] : first)
        names << path;
    // Three uploads and one backup make four entries, times four formats is sixteen; the search
    // launcher and the configuration file bring it to eighteen. In entry names the underscore of
    // "DISK_ann" appears as "_5F", its character code in hex, while "@" and "." stay as they are.
    const QStringList expected{
        "/config/Velmora/shellext.ini",
        "/config/caja/scripts/Velmora/Backup to Disk",
        "/config/caja/scripts/Velmora/Upload to Disk",
        "/config/caja/scripts/Velmora/Upload to Team share",
        "/config/caja/scripts/Velmora/Upload to Ticket",
        "/data/applications/velmora-search.desktop",
        "/data/kio/servicemenus/velmora-backup-tvnnode-DISK_5Fann@example.com.desktop",
        "/data/kio/servicemenus/velmora-upload-acsticket-C0DE.desktop",
        "/data/kio/servicemenus/velmora-upload-shfolder-share.desktop",
        "/data/kio/servicemenus/velmora-upload-tvnnode-DISK_5Fann@example.com.desktop",
        "/data/nautilus/scripts/Velmora/Backup to Disk",
        "/data/nautilus/scripts/Velmora/Upload to Disk",
        "/data/nautilus/scripts/Velmora/Upload to Team share",
        "/data/nautilus/scripts/Velmora/Upload to Ticket",
        "/data/nemo/actions/velmora-backup-tvnnode-DISK_5Fann@example.com.nemo_action",
        "/data/nemo/actions/velmora-upload-acsticket-C0DE.nemo_action",
        "/data/nemo/actions/velmora-upload-shfolder-share.nemo_action",
        "/data/nemo/actions/velmora-upload-tvnnode-DISK_5Fann@example.com.nemo_action",
    };
    EXPECT_EQ(names, expected);
    // Scripts and service menus may be run; the private configuration is private.
    EXPECT_TRUE(QFileInfo(where.nautilusScripts + QStringLiteral("/Upload to Disk")).isExecutable());
    EXPECT_TRUE(QFileInfo(entryOf(where.serviceMenus, "upload", 2, "share", ".desktop")).isExecutable());
    // The folder is checked, not just the file: without read permission for group and others they
    // cannot even list it.
    EXPECT_EQ(QFileInfo(QFileInfo(where.configFile).absolutePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFileDevice::Permissions());
    // Dolphin reads the new folder only; backup takes one file.
    const QByteArray backup = testsupport::readFile(entryOf(where.serviceMenus, "backup", 1, "DISK_ann@example.com", ".desktop"));
    // The line end is part of each text, so a longer value such as a limit of 10 instead of 1 does
    // not match.
    for (const char* line : {"Type=Service\n", "MimeType=all/all;\n", "Actions=backup\n", "X-KDE-Submenu=Velmora\n",
                             "X-KDE-MaxNumberOfUrls=1\n"})
        EXPECT_TRUE(backup.contains(line)) << line;
    // Nemo has no limit by number here; "Selection=s" is its way to ask for a single selected
    // item.
    const QByteArray nemo = testsupport::readFile(entryOf(where.nemoActions, "backup", 1, "DISK_ann@example.com", ".nemo_action"));
    for (const char* line : {"[Nemo Action]\n", "Name=Backup to Disk\n", "Selection=s\n", "Extensions=any;\n"})
        EXPECT_TRUE(nemo.contains(line)) << line;
    EXPECT_TRUE(IsCurrent(where, 7));
    // The stamp has to match exactly, so any other number makes the registration count as
    // outdated.
    EXPECT_FALSE(IsCurrent(where, 8));
}

// Titles as long as names allow: every later registration rewrites the scripts too.
TEST_F(RegistrationTest, LongTitlesRegisterAgainAndAgain)
{
    // With the ten characters of "Upload to " in front, the labels take 260, 370 and 256 bytes, as
    // U+3042 needs three bytes in UTF-8. All are above the limit of 248 and have to be cut.
    for (const QString& title : {QString(250, QLatin1Char('t')), QString(120, QChar(0x3042)), QString(246, QLatin1Char('u'))}) {
        SCOPED_TRACE(title.size());
        const std::vector<NodeEntry> nodes{{title, CTvnNode::TVN_NODE_TYPE_DEVICE, QStringLiteral("pc"), true}};
        // The first round creates the files, the later ones replace existing files, which needs
        // room for a temporary name beside each.
        for (int round = 0; round < 3; ++round)
            ASSERT_EQ(Register(where, nodes, 1), S_OK) << round;
        const QStringList scripts = QDir(where.nautilusScripts).entryList(QDir::Files);
        // One upload and one backup script: a name cut differently in a later round would leave a
        // third file.
        EXPECT_EQ(scripts.size(), 2);
        for (const QString& name : scripts)
            EXPECT_LE(name.toUtf8().size(), 248);
    }
}

// Titles whose labels share the bytes a script name keeps: the numbered names fit
// within the limit and differ, so the numbering ends (it once ran for ever).
TEST_F(RegistrationTest, TitlesThatShareTheKeptBytesGetNumberedNamesThatFit)
{
    // Both labels are 260 bytes long and differ only in the last one, beyond the 248 that are
    // kept, so both are cut to the same name.
    const std::vector<NodeEntry> nodes{
        {QString(250, QLatin1Char('L')), CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, QStringLiteral("one"), false},
        {QString(249, QLatin1Char('L')) + QLatin1Char('Z'), CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, QStringLiteral("two"),
         false},
    };
    // On a thread of its own: a numbering that never ends fails the program, not hangs it.
    auto done = std::make_shared<std::promise<std::vector<EntryFile>>>();
    // Taken before the thread starts, and the promise is shared with it, so either side may finish
    // first.
    std::future<std::vector<EntryFile>> entries = done->get_future();
    // Detached and given copies of everything it uses, so it never refers to this function's
    // variables.
    std::thread([where = where, nodes, done] { done->set_value(Entries(where, nodes)); }).detach();
    // A running thread cannot be stopped from outside, so the program is ended at once, without
    // waiting or running destructors.
    if (entries.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "Entries() did not end within 60 s: the script numbering runs for ever\n");
        std::_Exit(1);
    }
    // A set merges equal names, so its size of two proves that the names differ.
    QSet<QString> scripts;
    for (const EntryFile& file : entries.get()) {
        if (file.path.startsWith(where.nautilusScripts + QLatin1Char('/')))
            scripts.insert(QFileInfo(file.path).fileName());
    }
    ASSERT_EQ(scripts.size(), 2);
    // The first to come keeps the plain cut name; only the other gets a number.
    EXPECT_TRUE(scripts.contains(ScriptName(QStringLiteral("Upload to ") + nodes[0].title)));
    for (const QString& name : scripts)
        EXPECT_LE(name.toUtf8().size(), 248) << name.toStdString();

    // Past the last number a script is left out; the others keep theirs.
    QSet<QString> taken;
    const QString name = ScriptName(QStringLiteral("Upload to ") + nodes[0].title);
    // The first round returns the plain name, the other 98 return the numbers 2 to 99, so 99 names
    // are given out in total.
    for (int i = 1; i <= 99; ++i) {
        const QString unique = UniqueScriptName(name, taken);
        ASSERT_FALSE(unique.isEmpty()) << i;
        ASSERT_LE(unique.toUtf8().size(), 248);
        taken.insert(unique);
    }
    // The suffix " (99)" is five bytes long, so the name gives up its last five and ends at
    // exactly 248 again. The name is plain ASCII here, which makes characters and bytes the same.
    EXPECT_TRUE(taken.contains(name.left(248 - 5) + QStringLiteral(" (99)")));
    // Empty is the sign for "no name left", and callers have to leave the script out.
    EXPECT_TRUE(UniqueScriptName(name, taken).isEmpty());
}

TEST_F(RegistrationTest, ANodeThatWentLosesItsEntriesAndForeignFilesStay)
{
    // The user's own script and service menu beside ours, and a file of theirs at a
    // name we would use.
    const QString ownScript = where.nautilusScripts + QStringLiteral("/My own script");
    // Shares the "velmora-" prefix with the generated menus, so removal may not go by the file
    // name alone.
    const QString ownMenu = where.serviceMenus + QStringLiteral("/velmora-mine.desktop");
    const QString taken = where.nautilusScripts + QStringLiteral("/Upload to Ticket");
    ASSERT_TRUE(testsupport::writeFile(ownScript, "#!/bin/sh\necho mine\n"));
    ASSERT_TRUE(testsupport::writeFile(ownMenu, "[Desktop Entry]\nType=Service\n"));
    ASSERT_TRUE(testsupport::writeFile(taken, "#!/bin/sh\necho also mine\n"));
    ASSERT_EQ(Register(where, sampleNodes(), 1), S_OK);
    // The occupied name is passed over and registration still succeeds; the file is neither
    // replaced nor a reason to fail.
    EXPECT_EQ(testsupport::readFile(taken), "#!/bin/sh\necho also mine\n");

    std::vector<NodeEntry> fewer = sampleNodes();
    fewer.erase(fewer.begin()); // the disk is gone
    // Registering again with fewer nodes also removes what the earlier call wrote for the missing
    // one, without an Unregister() in between.
    ASSERT_EQ(Register(where, fewer, 2), S_OK);
    EXPECT_FALSE(QFile::exists(where.nautilusScripts + QStringLiteral("/Upload to Disk")));
    EXPECT_FALSE(QFile::exists(where.cajaScripts + QStringLiteral("/Backup to Disk")));
    EXPECT_FALSE(QFile::exists(entryOf(where.nemoActions, "upload", 1, "DISK_ann@example.com", ".nemo_action")));
    EXPECT_TRUE(QFile::exists(where.nautilusScripts + QStringLiteral("/Upload to Team share")));

    ASSERT_EQ(Unregister(where), S_OK);
    EXPECT_EQ(testsupport::readFile(ownScript), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(testsupport::readFile(ownMenu), "[Desktop Entry]\nType=Service\n");
    EXPECT_EQ(testsupport::readFile(taken), "#!/bin/sh\necho also mine\n");
    EXPECT_FALSE(QFile::exists(where.configFile));
    const auto left = filesBelow(root.path());
    // Exactly the two files of the user and the one at the occupied name are left.
    EXPECT_EQ(left.size(), 3u);
}

TEST_F(RegistrationTest, UnregisteringAfterAPartialRegistrationRemovesWhatExists)
{
    ASSERT_EQ(Register(where, sampleNodes(), 1), S_OK);
    // Half of it gone (as if registration had stopped half-way), the approved list too.
    QFile::remove(where.nautilusScripts + QStringLiteral("/Upload to Disk"));
    // A whole target folder is missing now, which removal has to accept as already done.
    QDir(where.nemoActions).removeRecursively();
    // The temporary settings object writes its change when it is destroyed at the end of this
    // statement, so the list is gone from disk before Unregister() runs.
    QSettings(where.configFile, QSettings::IniFormat).remove(QStringLiteral("Approved"));
    ASSERT_EQ(Unregister(where), S_OK);
    EXPECT_TRUE(filesBelow(root.path()).empty());
    // The scripts' own folder goes as well once it is empty, since it would otherwise stay as an
    // empty submenu.
    EXPECT_FALSE(QFileInfo::exists(where.nautilusScripts));
    // Nothing registered at all: still no failure.
    EXPECT_EQ(Unregister(where), S_OK);
}

TEST_F(RegistrationTest, AFolderThatRunsThroughAFileFailsBeforeAnythingIsWritten)
{
    // A plain file sits where the parent of the actions folder belongs, so that folder cannot be
    // created.
    const QString blocker = root.filePath(QStringLiteral("data/nemo"));
    ASSERT_TRUE(testsupport::writeFile(blocker, "a file where a folder should be"));
    EXPECT_EQ(Register(where, sampleNodes(), 1), E_ACCESSDENIED);
    // The blocking file alone remains. The scripts and menus of the other file managers could have
    // been written, so their absence shows that all folders are checked first.
    const auto left = filesBelow(root.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->first, QStringLiteral("/data/nemo"));
    EXPECT_FALSE(QFileInfo::exists(where.configFile));

    QFile::remove(blocker);
    // Now the configuration's own folder is blocked while all the others are free, and again
    // nothing may be written.
    ASSERT_TRUE(testsupport::writeFile(root.filePath(QStringLiteral("config/Velmora")), "a file"));
    EXPECT_EQ(Register(where, sampleNodes(), 1), E_ACCESSDENIED);
    EXPECT_EQ(filesBelow(root.path()).size(), 1u);
}

TEST_F(RegistrationTest, NamesOfScriptsAndEntries)
{
    // A slash would point into another folder and a line break would spoil a list of names, so
    // each becomes an underscore. A leading dot is replaced too, as it would hide the script.
    EXPECT_EQ(ScriptName(QStringLiteral("Upload to a/b")), QStringLiteral("Upload to a_b"));
    EXPECT_EQ(ScriptName(QStringLiteral("Upload to x\ny\tz")), QStringLiteral("Upload to x_y_z"));
    EXPECT_EQ(ScriptName(QStringLiteral(".hidden")), QStringLiteral("_hidden"));
    EXPECT_EQ(ScriptName(QStringLiteral(".")), QStringLiteral("_"));
    // No label gives no name; the empty result stays empty and does not become an underscore.
    EXPECT_TRUE(ScriptName(QString()).isEmpty());
    // Room is left for the temporary name a replacing write makes beside the file.
    EXPECT_LE(ScriptName(QStringLiteral("Upload to ") + QString(300, QChar(0x3042))).toUtf8().size(), 248);
    // Different keys never share an entry name; long ones get a hash.
    EXPECT_NE(SafeKeyName(1, QStringLiteral("a/b")), SafeKeyName(1, QStringLiteral("a_2Fb")));
    // The kind is part of the name, so a device and a shared folder with the same key do not
    // overwrite each other's entry.
    EXPECT_NE(SafeKeyName(1, QStringLiteral("x")), SafeKeyName(2, QStringLiteral("x")));
    // The space becomes "_20", its code in hex, behind the prefix for kind 2. Escaping the
    // underscore itself in the same way keeps "a/b" and "a_2Fb" apart.
    EXPECT_EQ(SafeKeyName(2, QStringLiteral("my share")), QStringLiteral("shfolder-my_20share"));
    EXPECT_LE(SafeKeyName(1, QString(400, QLatin1Char('k'))).size(), 60);
    // Titles that make the same script name get numbered names.
    std::vector<NodeEntry> nodes{{QStringLiteral("a/b"), 2, QStringLiteral("one"), false},
                                 {QStringLiteral("a_b"), 2, QStringLiteral("two"), false}};
    // Both titles turn into "Upload to a_b", yet each node must keep a script of its own.
    ASSERT_EQ(Register(where, nodes, 1), S_OK);
    EXPECT_TRUE(QFile::exists(where.nautilusScripts + QStringLiteral("/Upload to a_b")));
    EXPECT_TRUE(QFile::exists(where.nautilusScripts + QStringLiteral("/Upload to a_b (2)")));
}

// ---- running the entries as the file managers do ----

class HostileEntryTest : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        // A failed assertion leaves only the base SetUp(), not this one, so it has to be checked
        // before going on with half-made state.
        if (HasFatalFailure())
            return;
        // A hostile title with a line break, and a hostile key (a node name).
        nodes = {{QStringLiteral("x\n[Desktop Entry]\nExec=touch PWNED\n") + kHostile, CTvnNode::TVN_NODE_TYPE_DEVICE,
                  kHostile, true}};
        ASSERT_EQ(Register(where, nodes, 1), S_OK);
        // One name has a space, the other quotes, a backtick and a command substitution, so the
        // selected files test the quoting as well as the title and key do.
        selected = {QDir(work).filePath(QStringLiteral("a file.txt")), QDir(work).filePath(QStringLiteral("$(x)'\"`"))};
        for (const QString& path : selected)
            ASSERT_TRUE(testsupport::writeFile(path, "x"));
    }
    // The entries run with the work folder as their current folder, so a "touch PWNED" that got
    // through would leave its file exactly there.
    void TearDown() override
    {
        // No command of the title or key ran anywhere.
        EXPECT_FALSE(QFileInfo::exists(QDir(work).filePath(QStringLiteral("PWNED"))));
        RegistrationTest::TearDown();
    }
    // The whole key has to arrive as one argument. The "--" ends the options, so a selected file
    // whose name starts with a dash is still taken as a file; the tests append the selection after
    // it.
    QStringList expected(bool backup) const
    {
        return QStringList{backup ? QStringLiteral("--backup-key") : QStringLiteral("--upload-key"),
                           QStringLiteral("tvnnode"), kHostile, QStringLiteral("--")};
    }
    std::vector<NodeEntry> nodes;
    QStringList selected;
};

TEST_F(HostileEntryTest, ScriptsRunWithShPassTheKeyAndTheSelectionUnchanged)
{
    QStringList scripts = QDir(where.nautilusScripts).entryList(QDir::Files);
    ASSERT_EQ(scripts.size(), 2) << scripts.join(QLatin1Char('|')).toStdString();
    for (const QString& name : scripts) {
        SCOPED_TRACE(name.toStdString());
        // The title contains line breaks and a slash, neither of which may reach the file name.
        EXPECT_FALSE(name.contains(QLatin1Char('\n')));
        EXPECT_FALSE(name.contains(QLatin1Char('/')));
        const bool backup = name.startsWith(QLatin1String("Backup"));
        const QString script = where.nautilusScripts + QLatin1Char('/') + name;
        // The selection as arguments: names in the working folder.
        ASSERT_EQ(run(QStringLiteral("sh"), {script, QStringLiteral("a file.txt"), QStringLiteral("$(x)'\"`")}), 0);
        // The names come back relative and unchanged: nothing was expanded, split or made absolute
        // on the way.
        EXPECT_EQ(recorded(), expected(backup) + (QStringList{QStringLiteral("a file.txt"), QStringLiteral("$(x)'\"`")}));
        // Without arguments: the file manager's list of selected paths.
        ASSERT_EQ(run(QStringLiteral("sh"), {script},
                      {{QStringLiteral("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"), selected.join(QLatin1Char('\n')) + "\n"}}),
                  0);
        // The list ends with a line break, which must not turn into an empty last argument.
        EXPECT_EQ(recorded(), expected(backup) + selected);
        // The Caja script reads a variable of its own; the Nautilus one is not set in this run, so
        // mixing them up would pass no files.
        ASSERT_EQ(run(QStringLiteral("sh"), {where.cajaScripts + QLatin1Char('/') + name},
                      {{QStringLiteral("CAJA_SCRIPT_SELECTED_FILE_PATHS"), selected.first() + "\n"}}),
                  0);
        EXPECT_EQ(recorded(), expected(backup) + QStringList{selected.first()});
        // Run as the file manager does: the script itself, executable.
        ASSERT_EQ(run(script, {QStringLiteral("a file.txt")}), 0);
        EXPECT_EQ(recorded(), expected(backup) + QStringList{QStringLiteral("a file.txt")});
    }
}

TEST_F(HostileEntryTest, ServiceMenusAndTheSearchLauncherRunThroughGlibsLauncher)
{
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup);
        const QString menu =
            entryOf(where.serviceMenus, backup ? "backup" : "upload", CTvnNode::TVN_NODE_TYPE_DEVICE, kHostile, ".desktop");
        const QByteArray text = testsupport::readFile(menu);
        // The title is only a label: one Name line, escaped; the groups are ours.
        EXPECT_EQ(text.count("\n["), 1) << text.toStdString();
        // The main group opens the file and the count above allows one more, the action's. The
        // title holds "[Desktop Entry]" on a line of its own, so writing it unescaped would add a
        // third.
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
        EXPECT_EQ(text.count("\nName="), 1);
        // The title also carries an "Exec=" line; a second one here would be a command chosen by
        // the title.
        EXPECT_EQ(text.count("\nExec="), 1);
        ASSERT_EQ(gioLaunch(launchableCopy(menu), selected), 0);
        // The launched program runs on its own after gio has returned, so its file may appear
        // later.
        ASSERT_TRUE(testsupport::eventually([&] { return QFile::exists(dump); }, std::chrono::seconds(60)));
        EXPECT_EQ(recorded(), expected(backup) + selected);
    }
    ASSERT_EQ(gioLaunch(where.applications + QStringLiteral("/velmora-search.desktop"), {}), 0);
    ASSERT_TRUE(testsupport::eventually([&] { return QFile::exists(dump); }, std::chrono::seconds(60)));
    EXPECT_EQ(recorded(), QStringList{QStringLiteral("--search")});
}

TEST_F(HostileEntryTest, NemoActionsRunThroughGlibsShellStyleParser)
{
    if (!QFileInfo(bin(QStringLiteral("NemoActionRun"))).isExecutable())
        GTEST_SKIP() << "NemoActionRun needs GLib's headers (scripts/setup.sh installs libglib2.0-dev)";
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup);
        const QString action = entryOf(where.nemoActions, backup ? "backup" : "upload", CTvnNode::TVN_NODE_TYPE_DEVICE,
                                       kHostile, ".nemo_action");
        const QByteArray text = testsupport::readFile(action);
        // The same rule as for the service menus: line breaks in the title stay escaped and cannot
        // add keys.
        EXPECT_EQ(text.count("\nName="), 1);
        EXPECT_EQ(text.count("\nExec="), 1);
        ASSERT_EQ(run(bin(QStringLiteral("NemoActionRun")), QStringList{action} + selected), 0);
        // Read without waiting, so this relies on NemoActionRun returning only after the command
        // it started has finished.
        EXPECT_EQ(recorded(), expected(backup) + selected);
    }
}

TEST_F(RegistrationTest, KeyFileLabelsKeepLineBreaksOnTheirLine)
{
    Utils::KeyFileWriter writer;
    writer.group(QStringLiteral("G"));
    writer.string(QStringLiteral("Name"), QStringLiteral(" lead\nExec=x\\y\tz"));
    EXPECT_TRUE(writer.ok());
    EXPECT_EQ(writer.text(), QStringLiteral("[G]\nName=\\slead\\nExec=x\\\\y\\tz\n"));
    // Raw values are written without escaping, so a line break cannot be kept and marks the writer
    // as failed instead.
    writer.raw(QStringLiteral("Exec"), QStringLiteral("a\nb"));
    EXPECT_FALSE(writer.ok()) << "a raw value never spans lines";
    // A new writer is needed, as the first one already reports failure and would hide the result
    // for the key.
    Utils::KeyFileWriter keys;
    // A key with an equals sign would be read back as key "A" with the value "B=c", so it is
    // refused.
    keys.raw(QStringLiteral("A=B"), QStringLiteral("c"));
    EXPECT_FALSE(keys.ok());
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote is
    // added and the quoting is opened again.
    EXPECT_EQ(Utils::ShellQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
}

} // namespace
