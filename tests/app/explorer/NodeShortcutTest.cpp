// Node shortcuts as desktop entries: what they point at, how their command line
// is quoted, and that the program reads back exactly the argument written.
#include "app/explorer/NodeShortcut.h"
#include "core/foundation/TvnNode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The default node name and login differ on purpose: an address built from the wrong one of the
// two then fails the comparison instead of matching by accident.
std::unique_ptr<CTvnNode> node(int nodeType, int deviceType, const QString& nodeName = QStringLiteral("my pc"),
                               const QString& login = QStringLiteral("ann@example.com"))
{
    return std::make_unique<CTvnNode>(nodeType, deviceType, QStringLiteral("https://h"), nodeName, login,
                                      QStringLiteral("secret"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                      QStringLiteral("shortcut node"), 0, 4, 48, 48, 0, 0, 0, 0);
}

} // namespace

TEST(NodeShortcut, EachNodeKindGetsItsSwitchKeyAndIcon)
{
    struct Case {
        int nodeType;
        int deviceType;
        const char* kindSwitch; // nullptr: no shortcut
        const char* address;
        // Checked for every row, even where no shortcut is made; such a node yields an empty icon
        // name.
        const char* icon;
    };
    // Device type matters only within node type 1 here: with 9 the address starts with "DISK_"
    // plus the login, with the others it starts with the node name. The unlisted device type 77
    // still gets a shortcut, with the plain "velmora" icon. Node type 3 is addressed by the bare
    // login.
    const Case cases[] = {
        {1, 9, "/tvnnode", "DISK_ann@example.com:/Photos/", "velmora-disk"},
        {1, 6, "/tvnnode", "my pc:/Photos/", "velmora-pc"},
        {1, 4, "/tvnnode", "my pc:/Photos/", "velmora-nas"},
        {1, 77, "/tvnnode", "my pc:/Photos/", "velmora"},
        {2, 0, "/shfolder", "my pc:/Photos/", "velmora-shared-folder"},
        {3, 0, "/acsticket", "ann@example.com:/Photos/", "velmora-access-ticket"},
        {4, 0, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nodeType << "/" << c.deviceType);
        auto n = node(c.nodeType, c.deviceType);
        QString kindSwitch, address;
        const bool made = NodeShortcut::Arguments(*n, QStringLiteral("/Photos/"), kindSwitch, address);
        EXPECT_EQ(made, c.kindSwitch != nullptr);
        // A refused node has null expectations in the table, so its switch and address are not
        // compared.
        if (made) {
            EXPECT_EQ(kindSwitch, QString::fromUtf8(c.kindSwitch));
            EXPECT_EQ(address, QString::fromUtf8(c.address));
        }
        EXPECT_EQ(NodeShortcut::IconName(*n), QString::fromUtf8(c.icon));
    }
}

TEST(NodeShortcut, AwkwardNamesAndPathsReachTheProgramAsOneArgument)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each address strains a different part of the quoting: double quotes, shell expansion
    // characters, percent signs that a desktop entry's command line reads as field codes,
    // backslashes, runs of blanks, non-ASCII text and command separators. "%%u" has to come back
    // with both percent signs, so undoing the escape once too often shows up as well.
    const QString awkward[] = {
        QStringLiteral("DISK_a@b.c:/say \"hi\"/"),  QStringLiteral("k:/$HOME/`id`/"),
        QStringLiteral("k:/100% sure/%%u/"),         QStringLiteral("k:/back\\slash\\\\/"),
        QStringLiteral("k:/  blanks  around /"),     QStringLiteral("k:/写真/フォルダー/"),
        QStringLiteral("k:/semi;colon & amp/"),
    };
    for (const QString& address : awkward) {
        SCOPED_TRACE(address.toStdString());
        NodeShortcut::Entry entry;
        // Quotes, "$" and "%" are acceptable in a name; compare the names refused in the next
        // test.
        entry.name = QStringLiteral("Photos (my \"disk\" $x %y)");
        entry.comment = QStringLiteral("Folder Name:/a\\b/\nUser Name:ann");
        entry.program = QStringLiteral("/opt/Velmora dir/bin/Velmora");
        entry.kindSwitch = QStringLiteral("/tvnnode");
        entry.address = address;
        entry.icon = QStringLiteral("velmora-disk");
        const QString path = NodeShortcut::Write(dir.path(), entry);
        ASSERT_FALSE(path.isEmpty());
        QStringList arguments;
        ASSERT_TRUE(NodeShortcut::ReadArguments(path, arguments));
        // The program path is not part of the list, and "/shortcut" stands between the switch and
        // the address although no field of the entry holds it. An address split at a blank would
        // make the list longer than three.
        EXPECT_EQ(arguments, (QStringList{QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), address}));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.startsWith(QLatin1String("[Desktop Entry]\nType=Application\n")));
        // In the file the backslash is doubled and the line break becomes the two characters \n,
        // so the comment stays on one line and its second half can't be taken for a key of its
        // own.
        EXPECT_TRUE(text.contains(QLatin1String("Comment=Folder Name:/a\\\\b/\\nUser Name:ann\n"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("Icon=velmora-disk\n")));
        EXPECT_TRUE(text.contains(QLatin1String("Terminal=false\n")));
        EXPECT_TRUE(QFileInfo(path).permissions() & QFileDevice::ExeOwner);
        // All passes use the same name; with the file gone, the next one starts from an unnumbered
        // name again.
        QFile::remove(path);
    }
}

TEST(NodeShortcut, TakenNamesAreNumberedAndBadNamesRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    NodeShortcut::Entry entry;
    entry.name = QStringLiteral("My Disk");
    entry.program = QStringLiteral("/usr/bin/Velmora");
    entry.kindSwitch = QStringLiteral("/tvnnode");
    entry.address = QStringLiteral("DISK_ann:/");
    // Writing the same entry again never replaces the earlier file: the first has no number and
    // counting starts at 2.
    EXPECT_EQ(QFileInfo(NodeShortcut::Write(dir.path(), entry)).fileName(), QStringLiteral("My Disk.desktop"));
    EXPECT_EQ(QFileInfo(NodeShortcut::Write(dir.path(), entry)).fileName(), QStringLiteral("My Disk (2).desktop"));
    EXPECT_EQ(QFileInfo(NodeShortcut::Write(dir.path(), entry)).fileName(), QStringLiteral("My Disk (3).desktop"));

    for (const QString& bad : {QStringLiteral("a/b"), QStringLiteral("line\nbreak"), QStringLiteral(".."),
                               QStringLiteral(".."), QString()}) {
        NodeShortcut::Entry refused = entry;
        refused.name = bad;
        QString error;
        // A refusal is an empty path plus a reason in the optional error argument, which the other
        // calls leave out.
        EXPECT_TRUE(NodeShortcut::Write(dir.path(), refused, &error).isEmpty()) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    NodeShortcut::Entry newline = entry;
    // A line break is refused in the address, whereas in the comment field it is escaped and
    // accepted.
    newline.address = QStringLiteral("k:/a\nb/");
    EXPECT_TRUE(NodeShortcut::Write(dir.path(), newline).isEmpty());
    // Only the three numbered writes left a file; the refused ones added none to the listing.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}

// A ticket's shortcut holds its access code: it is its owner's alone from its
// creation on, its mode never changed while or after its text is written (an
// IN_ATTRIB on any file of the folder would be such a change). Other shortcuts
// stay readable by everyone.
TEST(NodeShortcut, ATicketsShortcutIsItsOwnersAloneFromItsCreation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* kindSwitch;
        mode_t mode;
    };
    // The mode of a new file depends on the process's umask, so it is pinned to 022 for the
    // expected modes to hold on any machine. The old value is put back at the end.
    const mode_t umask = ::umask(022);
    for (const Case& c : {Case{"/acsticket", 0700}, Case{"/tvnnode", 0744}}) {
        SCOPED_TRACE(c.kindSwitch);
        // Non-blocking, so that the read loop below ends once the queue is empty instead of
        // waiting for further events.
        const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(events, 0);
        // The watch must be in place before Write runs, as inotify reports nothing that happened
        // earlier. Watching the folder covers files whose names aren't known yet, temporary ones
        // included.
        ASSERT_GE(::inotify_add_watch(events, QFile::encodeName(dir.path()).constData(), IN_CREATE | IN_ATTRIB), 0);
        NodeShortcut::Entry entry;
        entry.name = QStringLiteral("Holiday photos");
        entry.comment = QStringLiteral("Folder Name:/Photos/\nUser Name:C0DE-1234");
        entry.program = QStringLiteral("/usr/bin/Velmora");
        entry.kindSwitch = QString::fromLatin1(c.kindSwitch);
        entry.address = QStringLiteral("C0DE-1234:/Photos/");
        const QString path = NodeShortcut::Write(dir.path(), entry);
        ASSERT_FALSE(path.isEmpty());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray one of
        // those fails too.
        EXPECT_EQ(info.st_mode & 07777, c.mode);

        int created = 0, changed = 0;
        // Aligned because the bytes are read through an inotify_event pointer.
        alignas(inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                created += (event->mask & IN_CREATE) != 0;
                changed += (event->mask & IN_ATTRIB) != 0;
                // Records vary in size: the header is followed by len bytes of name, padding
                // included, so the step lands on the next header.
                at += sizeof(inotify_event) + event->len;
            }
        }
        ::close(events);
        // This also shows that the watch was working; without it, zero mode changes would prove
        // nothing.
        EXPECT_GE(created, 1);
        // Only the ticket must have its final mode from the start; the other kind may be adjusted
        // after creation.
        if (c.mode == 0700) {
            EXPECT_EQ(changed, 0);
        }
        QFile::remove(path);
    }
    ::umask(umask);
}
