/*
 * Exercises the helper functions of Utils: version texts, temporary files, desktop shortcuts,
 * program starts and the clipboard. The shortcut tests build on each other, first the quoting of
 * an Exec value there and back, then whole .desktop files written and read again. File tests work
 * on real files, while program starts go to a recording spawner, so nothing is launched.
 */
#include "support/TestHelpers.h"

#include "app/application/AppUtils.h"
#include "platform/Paths.h"
#include "platform/Processes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QClipboard>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

TEST(AppUtils, ProductVersionTable)
{
    EXPECT_EQ(Utils::ShownProductVersion(QStringLiteral("1.2.3.4")), QStringLiteral("1.2.3"));
    EXPECT_EQ(Utils::ShownProductVersion(QStringLiteral("1.2.34.5")), QStringLiteral("1.2.34.5"));
    EXPECT_EQ(Utils::ShownProductVersion(QStringLiteral("1.2.3")), QStringLiteral("1.2.3"));
    QString text;
    EXPECT_TRUE(Utils::GetProductName(text));
    EXPECT_EQ(text, QStringLiteral("Velmora"));
    EXPECT_TRUE(Utils::GetProductVersion(text));
    // Only checked for being there, so that a new version number does not break the test.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(Utils::GetLegalCopyright(text));
    EXPECT_TRUE(Utils::GetComments(text));
    // The program names no trademark: the query says so rather than giving a text.
    EXPECT_FALSE(Utils::GetLegalTrademarks(text));
}

TEST(AppUtils, DeleteTempBackupArchivesTouchesOnlyOurRegularFiles)
{
    // This is the folder the function itself cleans, so the count expected below holds only if no
    // other matching archive lies in it.
    const QDir temp(platform::Paths::tempDir());
    ASSERT_TRUE(temp.exists());
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString foreign = QDir(outside.path()).filePath(QStringLiteral("x_data_victim.zip"));
    auto touch = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("z") == 1;
    };
    // Only this entry meets every condition. The others each miss one: no "_data_" in the name,
    // another extension, a folder instead of a file, a link instead of a regular file.
    ASSERT_TRUE(touch(temp.filePath(QStringLiteral("20240101000000_data_abc.zip"))));
    ASSERT_TRUE(touch(temp.filePath(QStringLiteral("data.zip"))));
    ASSERT_TRUE(touch(temp.filePath(QStringLiteral("x_data_y.txt"))));
    ASSERT_TRUE(temp.mkpath(QStringLiteral("x_data_y.zip")));
    ASSERT_TRUE(touch(foreign));
    ASSERT_TRUE(QFile::link(foreign, temp.filePath(QStringLiteral("link_data_1.zip"))));

    // One of five entries goes. The link matches by name but stays, and so does the file it points
    // to outside the folder.
    EXPECT_EQ(Utils::DeleteTempBackupArchives(), 1);
    EXPECT_FALSE(temp.exists(QStringLiteral("20240101000000_data_abc.zip")));
    EXPECT_TRUE(temp.exists(QStringLiteral("data.zip")));
    EXPECT_TRUE(temp.exists(QStringLiteral("x_data_y.txt")));
    EXPECT_TRUE(QFileInfo(temp.filePath(QStringLiteral("x_data_y.zip"))).isDir());
    EXPECT_TRUE(QFileInfo(temp.filePath(QStringLiteral("link_data_1.zip"))).isSymLink());
    EXPECT_TRUE(QFile::exists(foreign));
}

TEST(AppUtils, PlaceholderTempFileIsPrivate)
{
    // The call creates the file and does not merely pick a name, so the caller has to remove it.
    const QString path = Utils::CreatePlaceholderTempFileName();
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo info(path);
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("&&&")));
    EXPECT_EQ(info.absolutePath(), QDir(platform::Paths::tempDir()).absolutePath());
    EXPECT_EQ(info.size(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits of st_mode; what remains must be read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile::remove(path);
}

TEST(AppUtils, ExecValueRoundTripTable)
{
    // The space in the path makes the program itself need quoting, not just its arguments.
    const QString program = QStringLiteral("/opt/Velmora App/bin/Velmora");
    // The cases cover what an Exec value treats specially: spaces, double quotes, "$" and
    // backticks, "%" and backslash, an empty argument that must not vanish, and line breaks and
    // tabs.
    const std::vector<QStringList> cases = {
        {QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), QStringLiteral("DISK_ann:/Docs/")},
        {QStringLiteral("/shfolder"), QStringLiteral("/shortcut"), QStringLiteral("My share:/a b/c d/")},
        {QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), QStringLiteral("Pc \"quoted\":/$HOME/`x`/")},
        {QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), QStringLiteral("Pc:/100% done\\back/")},
        {QStringLiteral("/acsticket"), QStringLiteral("/shortcut"), QStringLiteral("C0DE:")},
        {QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), QStringLiteral("")},
        {QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), QStringLiteral("line\nbreak:/tab\there/")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char('|')).toStdString());
        const QString exec = Utils::DesktopExecValue(program, arguments);
        // A desktop file holds one key per line, so a raw line break would cut the value short and
        // turn the rest into a line of its own.
        EXPECT_FALSE(exec.contains(QLatin1Char('\n')));
        QStringList argv;
        ASSERT_TRUE(Utils::ParseDesktopExecValue(exec, argv));
        EXPECT_EQ(argv, QStringList{program} + arguments);
    }
    QStringList argv;
    // Text without special characters stays unquoted.
    EXPECT_EQ(Utils::DesktopExecValue(QStringLiteral("/usr/bin/velmora"), {QStringLiteral("/silent")}),
              QStringLiteral("/usr/bin/velmora /silent"));
    // A field code standing alone is the launcher's; inside an argument it is no shortcut.
    ASSERT_TRUE(Utils::ParseDesktopExecValue(QStringLiteral("prog /a %k %F"), argv));
    // Four words give two arguments: %k and %F are left out, not passed on as text.
    EXPECT_EQ(argv, (QStringList{QStringLiteral("prog"), QStringLiteral("/a")}));
    // Parsing fails as a whole for a field code within a word or in quotes, a lone "%", an
    // unclosed quote and an empty value, so callers must check the result before using argv.
    EXPECT_FALSE(Utils::ParseDesktopExecValue(QStringLiteral("prog x%f"), argv));
    EXPECT_FALSE(Utils::ParseDesktopExecValue(QStringLiteral("prog \"%f\""), argv));
    EXPECT_FALSE(Utils::ParseDesktopExecValue(QStringLiteral("prog %"), argv));
    EXPECT_FALSE(Utils::ParseDesktopExecValue(QStringLiteral("prog \"open"), argv));
    EXPECT_FALSE(Utils::ParseDesktopExecValue(QString(), argv));
}

TEST(AppUtils, ShortcutWriteReadAndNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Spaces and both kinds of quotes are kept in the file name. The call only finds a free path;
    // the file does not exist until CreateShortcut() succeeds.
    const QString path = Utils::FreeShortcutPath(dir.path(), QStringLiteral("Ann's \"disk\""));
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Ann's \"disk\".desktop"));

    // No target: nothing written.
    EXPECT_EQ(Utils::CreateShortcut(path, QString(), QString(), {}, QString(), QString(), 0), Utils::S_FALSE);
    EXPECT_FALSE(QFile::exists(path));

    // The address holds quotes and spaces, so it comes back whole only if writing and reading
    // agree on the quoting.
    const QStringList arguments{QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"),
                                QStringLiteral("DISK_ann:/My \"docs\"/a b/")};
    ASSERT_EQ(Utils::CreateShortcut(path, QStringLiteral("/usr/bin/Velmora"), QString(), arguments,
                                    QStringLiteral("Opens the node"), QStringLiteral("velmora"), 0),
              Utils::S_OK);
    QString target;
    QStringList read;
    ASSERT_EQ(Utils::ReadShortcut(path, target, read), Utils::S_OK);
    EXPECT_EQ(target, QStringLiteral("/usr/bin/Velmora"));
    // ReadShortcut() splits the Exec value: the program goes to `target`, and only what follows it
    // to `read`.
    EXPECT_EQ(read, arguments);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n"));

    // Taken names get a number; a '/' never reaches into another folder.
    EXPECT_EQ(QFileInfo(Utils::FreeShortcutPath(dir.path(), QStringLiteral("Ann's \"disk\""))).fileName(),
              QStringLiteral("Ann's \"disk\" (2).desktop"));
    // The "/" becomes "_", so "../x" ends up as ".._x.desktop" inside the given folder.
    EXPECT_EQ(QFileInfo(Utils::FreeShortcutPath(dir.path(), QStringLiteral("../x"))).fileName(),
              QStringLiteral(".._x.desktop"));
    EXPECT_EQ(Utils::ReadShortcut(QDir(dir.path()).filePath(QStringLiteral("missing.desktop")), target, read),
              Utils::E_FAIL);
}

TEST(AppUtils, ShellExecuteStartsProgramsWithArgumentLists)
{
    std::vector<QStringList> started;
    platform::ScopedSpawner spawner([&](const QString& program, const QStringList& arguments, qint64* pid) {
        started.push_back(QStringList{program} + arguments);
        // The pid pointer is optional and may be null, so it is written only when the caller
        // passed one.
        if (pid)
            *pid = 1;
        return true;
    });
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString updater = QDir(dir.path()).filePath(QStringLiteral("Velmora Updater"));
    // An empty file is enough: the target has to exist, but the spawner above takes the start, so
    // it is never run.
    QFile file(updater);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The quotes and the semicolon must arrive as one unchanged argument, which shows that no
    // shell takes the command line apart.
    EXPECT_TRUE(Utils::ShellExecuteCommand(updater, {QStringLiteral("/install"), QStringLiteral("a \"b\"; rm -rf")}));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (QStringList{updater, QStringLiteral("/install"), QStringLiteral("a \"b\"; rm -rf")}));
    // A missing file starts nothing.
    EXPECT_FALSE(Utils::ShellExecuteCommand(updater + QStringLiteral(".gone"), {QStringLiteral("/x")}));
    EXPECT_FALSE(Utils::ShellExecuteCommand(updater + QStringLiteral(".gone"), {}));
    // An address of a web page given together with arguments is refused as well and reaches no
    // spawner.
    EXPECT_FALSE(Utils::ShellExecuteCommand(QStringLiteral("https://example.org/"), {QStringLiteral("/x")}));
    EXPECT_EQ(started.size(), 1u);
}

TEST(AppUtils, ClipboardText)
{
    // The "%20" has to come back as written: the text is copied as it is, without decoding.
    ASSERT_TRUE(Utils::CopyTextToClipboard(QStringLiteral("https://example.org/a%20b")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.org/a%20b"));
}

} // namespace
