// The host as a program: it loads the module from its own folder and uploads to the
// fake service's sample disk what a generated entry, a service menu run through
// GLib's launcher, or a node shortcut hands it; a later host hands its request to
// the first; the copy-hook form answers and tells the main program's frame.
#include "SampleService.h"
#include "SampleServiceProcess.h"

#include "app/application/AppMessages.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/shared/CopyHookRecord.h"
#include "core/foundation/shared/DesktopEntry.h"
#include "core/transfer/TvnFileTransferService.h"
#include "core/windows/AutoBackupMessages.h"
#include "platform/LocalChannel.h"
#include "platform/SharedMemory.h"
#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"
#include "shellext/Registration.h"
#include "shellext/TvnExtRequest.h"
#include "support/FakeServer.h"
#include "support/RecordingWindow.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::SampleServiceProcess;

namespace {

// Names the sample disk on the host's command line and inside shortcuts: "DISK_" followed by the
// sample login. It goes as it stands to --upload-key, and with ":/Documents/" behind it when a
// shortcut points at a folder.
const QString kDiskKey = QStringLiteral("DISK_") + QString::fromUtf8(sample::Login);

// Fixture that runs the real executables as child processes against one sample service shared by
// the whole suite, while each test gets an empty folder of its own. Registration writes below the
// user's real home, so what one test registers is still there for the next; tests that need the
// entries therefore register again at their start instead of counting on test order.
class HostProcess : public ::testing::Test {
protected:
    // Runs once, before the suite's first test. The || stops at a failed start, so the seeder runs
    // only against a service that is up. A failure is kept in s_error instead of being asserted
    // here, and SetUp reports it for the tests.
    static void SetUpTestSuite()
    {
        s_service = new SampleServiceProcess;
        QString error;
        if (!s_service->start(error) || s_service->seed() != 0)
            s_error = error + QString::fromLocal8Bit(s_service->seederOutput());
    }
    static void TearDownTestSuite()
    {
        s_service->stop();
        delete s_service;
        s_service = nullptr;
    }
    void SetUp() override
    {
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test goes on to
        // run programs against a service that could not be started.
        ASSERT_TRUE(s_error.isEmpty()) << s_error.toStdString();
        ASSERT_TRUE(work.isValid());
    }

    // Outcome of one finished program. The code stays -1 when the program did not start, ran out
    // of time or ended by a crash, which no expected exit code here equals; in the first two cases
    // out and err stay empty as well.
    struct Result {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs a program to its end and collects exit code and output. It blocks without running the
    // test's event loop, so a test that must itself receive messages while the program runs starts
    // its own QProcess instead.
    Result run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        // The test's folder is the current one for the program, so a bare file name made with
        // local() can be passed as an argument and is resolved there.
        process.setWorkingDirectory(work.path());
        // Programs a launcher starts keep its output: files outlive it, pipes do not.
        process.setStandardOutputFile(work.filePath(QStringLiteral("out.txt")));
        // QProcess truncates a redirection file by default, so a second run in the same test does
        // not see the text of the first.
        process.setStandardErrorFile(work.filePath(QStringLiteral("err.txt")));
        process.start(program, arguments);
        Result result;
        // Two minutes at most. On a timeout the early return destroys the QProcess, which kills
        // the child and waits for it, so nothing started directly here outlives the call.
        if (!process.waitForFinished(120000))
            return result;
        for (auto [name, text] : {std::pair{"out.txt", &result.out}, std::pair{"err.txt", &result.err}}) {
            QFile file(work.filePath(QLatin1String(name)));
            if (file.open(QIODevice::ReadOnly))
                *text = file.readAll();
        }
        // The exit code means nothing after a crash, so a crash is turned into -1 and cannot pass
        // for a real code such as 0.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return result;
    }
    Result host(const QStringList& arguments) { return run(SampleServiceProcess::bin(QStringLiteral("VelmoraExtHost")), arguments); }

    // Creates a file in the test's folder and returns its absolute path. The QFile closes as it
    // goes out of scope, so the content is on disk before a program is given the path. The open is
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    QString local(const QString& name, const QByteArray& content)
    {
        const QString path = work.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Looks the sample disk up in a list built anew on each call. The shared pointer keeps the
    // node alive after the list is gone; callers that pass disk().get() rely on the temporary
    // living until the end of the full call expression.
    static std::shared_ptr<CTvnNode> disk()
    {
        CTvnNodeList nodes(true);
        return nodes.LookupNode(QString::fromUtf8(sample::DiskTitle));
    }
    // The remote file, downloaded again; "<missing>" while it is not there.
    QByteArray remote(const QString& path)
    {
        CTvnFileTransferService transfer;
        const QString copy = work.filePath(QStringLiteral("downloaded"));
        // All downloads of a test use the same local name. Removing the earlier copy first ensures
        // that old bytes cannot be taken for the result of this download.
        QFile::remove(copy);
        if (transfer._DOWNLOAD(path, copy, disk().get(), 0) != 200)
            return "<missing>";
        QFile file(copy);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Waits for a host started elsewhere to have uploaded `path` (asked every 200 ms).
    bool arrives(const QString& path)
    {
        // 450 rounds of 200 ms give about 90 seconds, plus the time the requests themselves take.
        // This is needed after a launcher, whose own exit does not tell that the program it
        // started has finished uploading.
        for (int i = 0; i < 450; ++i) {
            if (CTvnFileTransferService()._EXIST(path, disk().get()) == 200)
                return true;
            QThread::msleep(200);
        }
        // Reached only when the file never came. The last 6000 bytes of each session log go to the
        // error output, because the host was started by another program and the test has no exit
        // code of it to show.
        QDir logs(QDir::home().filePath(QStringLiteral(".local/share/Velmora")));
        for (const QString& name : logs.entryList({QStringLiteral("VelmoraExtSessionLog*")})) {
            QFile log(logs.filePath(name));
            log.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "%s\n", log.readAll().right(6000).constData());
        }
        return false;
    }

    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static SampleServiceProcess* s_service;
    // Empty when the service came up and was seeded; otherwise the text with which SetUp fails.
    static QString s_error;
    // Deleted with everything in it when the fixture object goes, which GoogleTest builds afresh
    // for each test. Downloads and redirected output land here too.
    QTemporaryDir work;
};

SampleServiceProcess* HostProcess::s_service = nullptr;
QString HostProcess::s_error;

TEST_F(HostProcess, RegistrationWritesEntriesForTheSampleNodesAndUnregistrationRemovesThem)
{
    ASSERT_EQ(host({QStringLiteral("--register")}).code, 0);
    const shellext::Registration::Locations where = shellext::Registration::DefaultLocations();
    const QString scripts = QDir::home().filePath(QStringLiteral(".local/share/nautilus/scripts/Velmora"));
    QStringList names = QDir(scripts).entryList(QDir::Files);
    // Sorted so that the comparison does not hang on the order in which the folder is listed; the
    // expected names below stand in that same order. The disk has both a backup and an upload
    // script, the share and the ticket an upload script each.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Backup to ") + sample::DiskTitle, QStringLiteral("Upload to ") + sample::DiskTitle,
                                  QStringLiteral("Upload to ") + sample::ShareTitle,
                                  QStringLiteral("Upload to ") + sample::TicketTitle}));
    EXPECT_TRUE(QFileInfo::exists(QDir::home().filePath(QStringLiteral(".config/Velmora/shellext.ini"))));
    ASSERT_EQ(host({QStringLiteral("--unregister")}).code, 0);
    // The folder itself must be gone, not merely be empty.
    EXPECT_FALSE(QFileInfo::exists(scripts));
    EXPECT_FALSE(QFileInfo::exists(QDir::home().filePath(QStringLiteral(".config/Velmora/shellext.ini"))));
    Q_UNUSED(where);
}

// Two titles whose labels share the bytes a script name keeps: the registration
// ends (it once numbered for ever) with a script of its own for each.
TEST_F(HostProcess, RegistrationEndsWithTwoTitlesThatShareTheirFirstBytes)
{
    // Both titles are 250 characters long and differ in the last one only. With "Upload to " in
    // front, 10 bytes, the labels first differ at byte 260, beyond the 248 bytes allowed to a
    // script name below, so cutting alone would give both the same name.
    const QString titles[] = {QString(250, QLatin1Char('L')), QString(249, QLatin1Char('L')) + QLatin1Char('Z')};
    {
        // The braces end the list's life before the host starts and reads the nodes for itself.
        CTvnNodeList nodes(true);
        for (const QString& title : titles) {
            // The position in the array, 0 or 1, from the distance between the two addresses; it
            // makes the node names "long-0" and "long-1". This works only because the loop
            // variable is a reference into the array.
            const int n = int(&title - titles);
            ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(
                CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_NONE, QStringLiteral("http://127.0.0.1:9"),
                QStringLiteral("long-%1").arg(n), QString::fromUtf8(sample::Login), QString(), QStringLiteral("/"),
                QString(), title, CTvnNode::DEFAULT_SORT_STYLE, CTvnNode::DEFAULT_VIEW_STYLE, CTvnNode::DEFAULT_THUMB_SIZE,
                CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0)));
        }
    }
    const Result result = host({QStringLiteral("--register")});
    {
        // The nodes are taken out before the result is asserted: a failed ASSERT leaves the test
        // at once and would otherwise leave two extra nodes to the tests that follow.
        CTvnNodeList nodes(true);
        for (const QString& title : titles)
            nodes.RemoveNode(title);
    }
    ASSERT_EQ(result.code, 0) << result.err.constData();
    const QStringList scripts =
        QDir(shellext::Registration::DefaultLocations().nautilusScripts).entryList({QStringLiteral("Upload to LLL*")}, QDir::Files);
    EXPECT_EQ(scripts.size(), 2) << scripts.join(QLatin1Char('\n')).toStdString();
    // Counted in UTF-8 bytes, not in characters, as file systems on Linux limit names by bytes.
    for (const QString& name : scripts)
        EXPECT_LE(name.toUtf8().size(), 248) << name.toStdString();
    // Registers once more now that the two long nodes are gone, so the state left behind is made
    // from the sample nodes.
    ASSERT_EQ(host({QStringLiteral("--register")}).code, 0);
}

// An access ticket's code opens its folder to whoever knows it: no entry file, Exec
// line or script holds it, nor the host's arguments while it runs; the entry's key
// is resolved from the database.
TEST_F(HostProcess, ATicketsCodeStaysOutOfTheEntriesAndTheHostsArguments)
{
    ASSERT_EQ(host({QStringLiteral("--register")}).code, 0);
    const shellext::Registration::Locations where = shellext::Registration::DefaultLocations();
    int files = 0;
    for (const QString& folder : {where.nautilusScripts, where.cajaScripts, where.serviceMenus, where.nemoActions,
                                  where.applications}) {
        // Hidden files are asked for as well, so a name with a leading dot does not escape the
        // search. Subfolders are not entered; the five folders are listed one by one instead.
        QDirIterator it(folder, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            const QString path = it.next();
            ++files;
            // The name is checked as well as the content, since entry names are built from keys
            // and titles.
            EXPECT_FALSE(path.contains(QLatin1String(sample::TicketCode))) << path.toStdString();
            EXPECT_FALSE(testsupport::readFile(path).contains(sample::TicketCode)) << path.toStdString();
        }
    }
    // Guards the loop above: with empty or wrong folders it would find no code and pass without
    // having looked at anything.
    EXPECT_GE(files, 10);

    const QString script = where.nautilusScripts + QStringLiteral("/Upload to ") + sample::TicketTitle;
    const QString path = local(QStringLiteral("for the ticket.txt"), "ticket");
    // Started by hand rather than through run(), because the arguments have to be read while the
    // process is still alive.
    QProcess process;
    process.setWorkingDirectory(work.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(work.filePath(QStringLiteral("err.txt")));
    // The script replaces itself with the host: the same process.
    process.start(script, {path});
    ASSERT_TRUE(process.waitForStarted());
    // Linux shows a process's arguments here, separated by zero bytes. The process id stays right
    // when the script's shell is replaced by the host.
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(process.processId());
    QByteArray arguments;
    // At first the file still shows the shell running the script, so it is read again until the
    // host's name appears. The second condition ends the wait early if the process is already
    // over; the checks below then judge the last text read.
    ASSERT_TRUE(testsupport::eventually([&] {
        arguments = testsupport::readFile(cmdline);
        return arguments.contains("VelmoraExtHost") || process.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60)));
    // Shows that the host's own arguments were caught, with the kind of node in them. Without
    // this, the next check would also pass on an empty text.
    EXPECT_TRUE(arguments.contains("acsticket")) << arguments.constData();
    EXPECT_FALSE(arguments.contains(sample::TicketCode)) << arguments.constData();
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << testsupport::readFile(work.filePath(QStringLiteral("err.txt"))).constData();
}

TEST_F(HostProcess, FilesSelectedThroughTheGeneratedScriptArriveByteExact)
{
    ASSERT_EQ(host({QStringLiteral("--register")}).code, 0);
    const QByteArray content = testsupport::patternBytes(11, 300000);
    // The name holds a space, a letter outside ASCII and a "#", which must survive the shell, the
    // host's arguments and the remote path unchanged.
    local(QStringLiteral("script ü #1.bin"), content);
    const QString script =
        QDir::home().filePath(QStringLiteral(".local/share/nautilus/scripts/Velmora/Upload to ") + sample::DiskTitle);
    // The file manager runs the script in the current folder with the selected names.
    const Result result = run(QStringLiteral("sh"), {script, QStringLiteral("script ü #1.bin")});
    ASSERT_EQ(result.code, 0) << result.err.toStdString();
    EXPECT_EQ(remote(QStringLiteral("/script ü #1.bin")), content);
}

TEST_F(HostProcess, AServiceMenuExpandedByGlibUploads)
{
    ASSERT_EQ(host({QStringLiteral("--register")}).code, 0);
    // The menu's file name is derived from the node's key by the same function the registration
    // offers, so the test need not repeat its rules for characters.
    const QString menu = QDir::home().filePath(QStringLiteral(".local/share/kio/servicemenus/velmora-upload-") +
                                               shellext::Registration::SafeKeyName(1, kDiskKey) + QStringLiteral(".desktop"));
    QFile file(menu);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray exec;
    // Keeps the last line that starts with "Exec="; if there were none, exec would stay empty and
    // the launch below would have no command.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Exec="))
            exec = line;
    const QString launchable = work.filePath(QStringLiteral("menu.desktop"));
    QFile copy(launchable);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    // GLib launches entries of Type=Application, so the Exec line is carried unchanged into a
    // minimal entry of that type. What is tested is the quoting and the file placeholder of that
    // line as GLib expands them.
    copy.write("[Desktop Entry]\nType=Application\nName=x\n" + exec + "\n");
    // Closing flushes the entry to disk; gio would otherwise be able to read an unfinished file.
    copy.close();
    const QByteArray content = testsupport::patternBytes(12, 200000);
    // The space, the "$x" and the single quotes would change the name if a shell expanded the line
    // anywhere on its way.
    const QString path = local(QStringLiteral("menu $x 'y'.bin"), content);
    // A zero code here says only that the launch worked. The upload goes on in another process,
    // hence the wait with arrives() before the content is compared.
    ASSERT_EQ(run(QStringLiteral("gio"), {QStringLiteral("launch"), launchable, path}).code, 0);
    ASSERT_TRUE(arrives(QStringLiteral("/menu $x 'y'.bin")));
    EXPECT_EQ(remote(QStringLiteral("/menu $x 'y'.bin")), content);
}

TEST_F(HostProcess, FilesDroppedOnANodeShortcutArriveThroughTheMainProgram)
{
    // A node shortcut as the program writes it, started by GLib's launcher with a file.
    const QString shortcut = work.filePath(QStringLiteral("Documents on the disk.desktop"));
    // The shortcut's target is the key, a colon and the remote folder. "%F" is the desktop entry
    // code for the list of files and is passed apart from the ordinary arguments, as it must reach
    // the entry as a code for the launcher to replace.
    ASSERT_EQ(Utils::CreateShortcut(shortcut, SampleServiceProcess::bin(QStringLiteral("Velmora")), QString(),
                                    {QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), kDiskKey + QStringLiteral(":/Documents/")},
                                    QString(), QString(), -1, {QStringLiteral("%F")}),
              Utils::S_OK);
    const QByteArray content = testsupport::patternBytes(13, 150000);
    const QString path = local(QStringLiteral("dropped 'here' & $x.bin"), content);
    ASSERT_EQ(run(QStringLiteral("gio"), {QStringLiteral("launch"), shortcut, path}).code, 0);
    ASSERT_TRUE(arrives(QStringLiteral("/Documents/dropped 'here' & $x.bin")));
    EXPECT_EQ(remote(QStringLiteral("/Documents/dropped 'here' & $x.bin")), content);
    // The same drop through the host's own form, as a move.
    const QString moved = local(QStringLiteral("moved.bin"), "moved");
    // Here the host is run directly and has finished when host() returns, so the remote file is
    // read without waiting. The "--" separates the options from the paths.
    ASSERT_EQ(host({QStringLiteral("--drop"), shortcut, QStringLiteral("--move"), QStringLiteral("--"), moved}).code, 0);
    EXPECT_EQ(remote(QStringLiteral("/Documents/moved.bin")), "moved");
    // A move also removes the local file, which the copy above does not check.
    EXPECT_FALSE(QFileInfo::exists(moved));
}

TEST_F(HostProcess, ALaterHostHandsItsRequestToTheFirst)
{
    // This test stands for the first host: it holds the receiver.
    platform::LocalChannel first;
    // The name must be taken before the other host starts; that host then finds a receiver and
    // passes its request on.
    ASSERT_TRUE(first.listen(QString::fromLatin1(shellext::ExtChannelName)));
    std::vector<platform::ChannelMessage> received;
    QObject::connect(&first, &platform::LocalChannel::messageReceived,
                     [&](const platform::ChannelMessage& message) { received.push_back(message); });
    const QString path = local(QStringLiteral("handed over.txt"), "x");
    // The receiving channel lives in this process and needs its event loop, so the child is
    // watched with pumpUntil; run() would block the very loop that has to take the message.
    QProcess later;
    later.setWorkingDirectory(work.path());
    later.start(SampleServiceProcess::bin(QStringLiteral("VelmoraExtHost")),
                {QStringLiteral("--upload-key"), QStringLiteral("tvnnode"), kDiskKey, QStringLiteral("--"),
                 QStringLiteral("handed over.txt")});
    ASSERT_TRUE(testsupport::pumpUntil([&] { return later.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(later.exitCode(), 0) << later.readAllStandardError().toStdString();
    // The sender may have ended before its message is delivered here, so the arrival is waited for
    // separately from the exit.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, shellext::WM_TVN_EXT_UPLOAD);
    // Decoding yields nothing for data that is no valid request, which is why it is asserted
    // before its fields are read.
    const auto request = shellext::CTvnExtRequest::decode(received[0].data);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, shellext::CTvnExtRequest::KIND_COPY);
    EXPECT_EQ(request->nodeTitle, QString::fromUtf8(sample::DiskTitle));
    EXPECT_EQ(request->remoteFolder, QStringLiteral("/"));
    // The later host was given a bare name relative to its own folder; the request carries the
    // absolute path, since the receiver may run in a different folder.
    EXPECT_EQ(request->localPaths, QStringList{path});
}

using Frame = testsupport::RecordingWindow;

TEST_F(HostProcess, TheCopyHookFormAnswersAndTellsTheFrame)
{
    Frame frame;
    // Registered under the main frame's class name, the recording window takes the place of the
    // program's frame for the host process.
    ASSERT_TRUE(platform::WindowRegistry::registerWindow(&frame, QString::fromLatin1(TransferData::MainFrameClassName)));
    const QString placeholder = work.filePath(QStringLiteral("&&&placeholder"));
    QDir().mkpath(placeholder);
    platform::SharedMemory memory(QString::fromLatin1(TransferData::CopyHookMemoryName));
    // The block must exist and hold the record before the host starts: it carries the
    // placeholder's path, against which the host compares the folder it is asked about, and the
    // window to tell.
    ASSERT_TRUE(memory.create(TransferData::CopyHookRecordSize));
    TransferData::CopyHookRecord record;
    record.placeholder = placeholder;
    record.window = platform::WindowRegistry::channelId(&frame);
    ASSERT_TRUE(memory.write(0, *TransferData::EncodeCopyHookRecord(record)));

    const QString destination = work.filePath(QStringLiteral("into here/&&&placeholder"));
    Result result = host({QStringLiteral("--copyhook"), QStringLiteral("move"), placeholder, destination});
    ASSERT_EQ(result.code, 0) << result.err.toStdString();
    // IDNO keeps the file manager from copying the placeholder folder itself; the frame is told of
    // the drop instead.
    EXPECT_EQ(result.out, "IDNO\n");
    ASSERT_TRUE(testsupport::pumpUntil([&] { return frame.received.size() == 1; }));
    EXPECT_EQ(frame.received[0], TransferData::WM_TVN_COPYHOOK_TRANSFER);
    // The host answers through the same shared block: it fills in where the placeholder was
    // dropped and sets the flag to 1 for "move".
    const auto written = TransferData::DecodeCopyHookRecord(memory.read(0, TransferData::CopyHookRecordSize));
    EXPECT_EQ(written->destination, destination);
    EXPECT_EQ(written->moveFlag, 1u);
    // Any other folder is the file manager's to copy.
    result = host({QStringLiteral("--copyhook"), QStringLiteral("copy"), work.path(), destination});
    EXPECT_EQ(result.out, "IDYES\n");
    memory.close();
    // Closing gives up this process's hold; the name is removed as well so that the block does not
    // stay behind for a later program.
    platform::SharedMemory::remove(QString::fromLatin1(TransferData::CopyHookMemoryName));
}

// The program starts the registration unseen: on a platform that shows boxes a
// failed one still shows none (a box would hold the host here for good); the
// failure goes to the error output and the log.
TEST_F(HostProcess, AFailedRegistrationShowsNoBoxAndIsLogged)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("minimal"));
    // Data, configuration and cache folders are moved into the test's folder through XDG_DATA_HOME
    // and its two siblings. The user's real entries are thus left alone, and the log is found
    // below data/Velmora.
    for (const char* folder : {"data", "config", "cache"}) {
        ASSERT_TRUE(QDir().mkpath(work.filePath(QLatin1String(folder))));
        env.insert(QStringLiteral("XDG_%1_HOME").arg(QString::fromLatin1(folder).toUpper()), work.filePath(QLatin1String(folder)));
    }
    // A plain file named "nautilus" stands where a folder is needed, so creating the scripts'
    // folder beneath it fails whatever the user's rights are.
    local(QStringLiteral("data/nautilus"), "a file where the scripts' folder goes");
    const Result result = run(SampleServiceProcess::bin(QStringLiteral("VelmoraExtHost")), {QStringLiteral("--register")}, env);
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.contains("could not be written")) << result.err.toStdString();
    QByteArray log;
    const QDir logs(work.filePath(QStringLiteral("data/Velmora")));
    // There may be several session logs, so all of them are joined and searched as one text.
    for (const QString& name : logs.entryList({QStringLiteral("VelmoraExtSessionLog*")}))
        log += testsupport::readFile(logs.filePath(name));
    EXPECT_TRUE(log.contains("cannot be made")) << log.constData();
    EXPECT_TRUE(log.contains("VelmoraExtHost: ")) << log.constData();
}

// The registration shows nothing, so it needs no display: one named but not there
// (or gone while the host starts) leaves it to do its work.
TEST_F(HostProcess, ARegistrationRunsWithoutTheDisplayItIsGiven)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The xcb platform normally gives up when it cannot reach its display, and the test counts on
    // no X server having the number 98765. Both forms must still end with 0.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":98765"));
    // Unregistering comes second, so it has the entries of the first run to remove.
    for (const QString& form : {QStringLiteral("--register"), QStringLiteral("--unregister")}) {
        const Result result = run(SampleServiceProcess::bin(QStringLiteral("VelmoraExtHost")), {form}, env);
        EXPECT_EQ(result.code, 0) << form.toStdString() << ": " << result.err.toStdString();
    }
}

// One signal ends the host, whatever window it shows (the search window counts as
// work that would otherwise keep it).
TEST_F(HostProcess, OneSignalEndsTheHostWithItsSearchWindowOpen)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess process;
        process.setWorkingDirectory(work.path());
        // The child's output goes straight to the test's own, so it can be read even when the host
        // hangs.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(SampleServiceProcess::bin(QStringLiteral("VelmoraExtHost")), {QStringLiteral("--search")});
        ASSERT_TRUE(process.waitForStarted());
        // The signal is held back until the window can be found from outside. Sent earlier, it
        // could hit the host while it is still starting and would say nothing about an open
        // window.
        ASSERT_TRUE(testsupport::eventually(
            [] { return !platform::WindowRegistry::findInOtherProcesses(QStringLiteral("VelmoraFileSearchFrameClass")).isEmpty(); },
            60s));
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(60000)) << "the host survived the signal";
        // Left to its default action, any of these signals would end the process as a crash in
        // QProcess's eyes. A normal exit with code 0 shows that the host caught the signal and
        // closed down by itself.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
}

// The backup window lists on the main thread; against a server that takes the
// connection and never answers, one signal still ends the host with its backup
// window, and the program with its own, in seconds (held by the listing, they ran
// on for minutes or for good). How long the same program takes to end with nothing
// waiting is printed beside: a busy machine slows both.
TEST_F(HostProcess, OneSignalEndsABackupListingThatWaitsForASilentServer)
{
    testsupport::FakeServer silent(testsupport::FakeServer::Tls::TestCa);
    silent.setCatchAll([](const testsupport::FakeRequest&) { return testsupport::FakeResponse::stalled(); });
    // A runtime folder of its own: no program or host of an earlier test takes the request.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Set in the test's own environment before the next line copies it. The plain runs below,
    // which are given no environment, inherit it too, so both runs and the window search use the
    // same runtime folder.
    testsupport::ScopedEnvVar runtimeVariable("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the copied environment points the disk's API at the silent server; the test process and
    // the plain runs keep the sample service.
    environment.insert(QStringLiteral("VELMORA_DISK_API_HOST"), QStringLiteral("127.0.0.1:%1").arg(silent.port()));
    const QString source = local(QStringLiteral("to back up.txt"), "kept");
    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        int signal;
    };
    // The host is led to the backup window by its arguments. The program starts with none and is
    // sent the menu command later, so its plain run is measured with the main window alone.
    const Case cases[] = {
        {"the host", QStringLiteral("VelmoraExtHost"),
         {QStringLiteral("--backup"), QString::fromUtf8(sample::DiskTitle), QStringLiteral("--"), source}, SIGTERM},
        {"the program", QStringLiteral("Velmora"), {}, SIGINT},
    };
    // Sends `signal` to the running `process`: the milliseconds until it ended.
    const auto endingTime = [](QProcess& process, int signal) {
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(process.processId()), signal);
        // EXPECT, as the lambda returns a value. A process that survives yields at least 60000 ms,
        // which also breaks the 30-second limit checked for the waiting run.
        EXPECT_TRUE(process.waitForFinished(60000)) << "the process survived the signal";
        return ending.elapsed();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same program with its window up and nothing waiting (the sample
        // service answers), ended by SIGINT.
        qint64 plain = -1;
        {
            QProcess process;
            process.setWorkingDirectory(work.path());
            process.setProcessChannelMode(QProcess::ForwardedChannels);
            process.start(SampleServiceProcess::bin(c.program), c.arguments);
            ASSERT_TRUE(process.waitForStarted());
            // The class to wait for depends on the program: the main frame for one, the backup
            // window for the other.
            const QString window = c.program == QLatin1String("Velmora")
                                       ? QStringLiteral("VelmoraMainFrameClass")
                                       : QString::fromLatin1(AutoBackupMessages::BACKUP_WINDOW_CLASS);
            ASSERT_TRUE(testsupport::eventually(
                [&] { return !platform::WindowRegistry::findInOtherProcesses(window).isEmpty(); }, 60s));
            plain = endingTime(process, SIGINT);
        }
        // Requests of the previous case must go, or the wait for the listing below would be
        // satisfied before this process has asked anything.
        silent.clearRequests();
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(SampleServiceProcess::bin(c.program), c.arguments);
        ASSERT_TRUE(process.waitForStarted());
        if (c.program == QLatin1String("Velmora")) {
            // The backup tool from the program's menu.
            ASSERT_TRUE(testsupport::eventually(
                [] { return !platform::WindowRegistry::findInOtherProcesses(QStringLiteral("VelmoraMainFrameClass")).isEmpty(); },
                60s));
            // Posted between processes like a choice from the menu; it returns without waiting for
            // the window to open, so the request seen by the server is the sign to go on.
            ASSERT_TRUE(platform::WindowRegistry::post(QStringLiteral("VelmoraMainFrameClass"), QString(),
                                                       platform::ChannelMessage{platform::WM_COMMAND, ID_BACKUP_TOOL, 0, {}}));
        }
        // The window lists the disk's backups and waits for the answer.
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                // Only this request proves that the listing is under way and hangs. Others may
                // reach the catch-all server first, and a signal sent then would miss the case
                // under test.
                for (const testsupport::FakeRequest& request : silent.requests())
                    if (request.path == "/tvapi/backup/getList/" && request.query.contains("Win"))
                        return true;
                return false;
            },
            60s));
        const qint64 waiting = endingTime(process, c.signal);
        std::printf("%s ended in %lld ms under the listing, in %lld ms with nothing waiting\n", c.name,
                    static_cast<long long>(waiting), static_cast<long long>(plain));
        // A fixed limit, well above a normal ending and below the 60 seconds endingTime waits; the
        // plain time is printed for comparison but is not part of the check.
        EXPECT_LT(waiting, 30000) << "the listing held the signal";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
    }
}

TEST_F(HostProcess, BadFormsAndUnknownKeysAreRefusedWithAMessage)
{
    Result result = host({});
    // A command line that cannot be understood ends with 2 and the usage text; well-formed
    // requests that cannot be carried out, as in the two cases after it, end with 1.
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(result.err.contains("Usage")) << result.err.toStdString();
    const QString path = local(QStringLiteral("a.txt"), "a");
    // The form is right and the key looks like a disk's, but no node belongs to it, so the lookup
    // is what fails.
    result = host({QStringLiteral("--upload-key"), QStringLiteral("tvnnode"), QStringLiteral("DISK_nobody@example.com"),
                   QStringLiteral("--"), path});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.contains("no longer exists")) << result.err.toStdString();
    // An ordinary text file is offered as the shortcut, so the refusal comes from reading its
    // content, not from a missing file.
    result = host({QStringLiteral("--drop"), path, QStringLiteral("--"), path});
    EXPECT_EQ(result.code, 1);
    EXPECT_TRUE(result.err.contains("is not a Velmora node shortcut")) << result.err.toStdString();
}

} // namespace
