// One backup restore by a user without root, for the restore tests. Started by
// root, it first mounts a file system of its own where asked (a tmpfs in a private
// mount namespace: nothing of it is seen outside this process) and then becomes
// uid and gid 65534; started by another user it stays that user.
//   RestorePeer <mount point, or -> <remote root> <archive name> <target>
// The archive is read from <remote root>/Backup/Win/PC-1/<archive name>, the
// node's backup folder of computer PC-1. The program prints "result <n>" (the
// restore's result), then one line per item at and below the target: its path
// from the target's folder, its permissions in octal and, for a file, its size.
// Exits 0 once the restore ran (whatever its result), 77 when the file system
// could not be mounted, 3 when the user could not be changed, 2 on a usage error.
// With the archive name "-" it restores nothing and only undoes what killed
// restores left, as the program's start does ("result 0"). With
// VELMORA_RESTORE_PEER_KILL_AT set to a file name, the process kills itself
// (SIGKILL) as it writes the first bytes of the file of that name ("<name>:<n>": as
// it writes them the n-th time). With VELMORA_RESTORE_PEER_PAUSE_AT set the same
// way (several places separated by ','), it prints "paused" at each and goes on once
// a line comes on its input. With VELMORA_RESTORE_PEER_COPY_KILL_AT set to a number
// n, the restore's move takes the copy made for another file system (its rename
// answers EXDEV), and the process kills itself as the copy is about to make its
// n-th item (the item itself is the first). With VELMORA_RESTORE_PEER_CLAIM_KILL
// set, its renames refuse to refuse a replace (EINVAL), as some file systems do, and
// the process kills itself once the empty folder that claims a folder's new name is
// made, before the rename over it. With VELMORA_RESTORE_PEER_ONE_THREAD set, its
// restore writes one file after another in the archive's order. Its log is
// "RestorePeer<date>.txt" in its data folder.
#include "core/actions/TvnComnActionBackup.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "platform/FolderWalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t Nobody = 65534;

// The node's files are those below a local folder.
class LocalArchives : public ITvnBackupTransfer {
public:
    explicit LocalArchives(const QString& root) : m_root(root) {}
    int Exist(const QString&, const CTvnNode*) override { return 200; }
    int Upload(const QString&, const QString&, const CTvnNode*) override { return 500; }
    int Download(const QString& remotePath, const QString& localPath, const CTvnNode*) override
    {
        return QFile::copy(m_root + remotePath, localPath) ? 200 : 404;
    }
    int Length(const QString& remotePath, const CTvnNode*, quint64& length) override
    {
        const QFileInfo file(m_root + remotePath);
        length = file.isFile() ? quint64(file.size()) : 0;
        return file.isFile() ? 200 : 404;
    }
    void SetProgressDialog(CTvnComnProgressDlg*) override {}
    void SetControlWindow(const platform::WindowHandle&) override {}
    void Abort() override {}

private:
    QString m_root;
};

bool mountOwnFileSystem(const char* where)
{
    // Private first, so the mount cannot spread to the namespace it came from.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
           && ::mount("velmora-test", where, "tmpfs", MS_NOSUID | MS_NODEV, "size=16m,mode=0700,uid=65534,gid=65534")
                  == 0;
}

bool becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        return false;
    // A changed user leaves the process undumpable, which the leak check at its
    // end cannot inspect.
    ::prctl(PR_SET_DUMPABLE, 1);
    return ::getuid() == Nobody && ::geteuid() == Nobody;
}

QString describe(const QString& path, const QString& name)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return name + QStringLiteral(" missing");
    const QString mode = QString::number(st.st_mode & 07777, 8);
    return S_ISREG(st.st_mode) ? QStringLiteral("%1 %2 %3").arg(name, mode).arg(st.st_size)
                               : QStringLiteral("%1 %2").arg(name, mode);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: RestorePeer <mount point or -> <remote root> <archive name> <target>\n", stderr);
        return 2;
    }
    if (::geteuid() == 0) {
        if (std::strcmp(argv[1], "-") != 0 && !mountOwnFileSystem(argv[1])) {
            std::perror("RestorePeer: mount");
            return 77;
        }
        if (!becomeNobody()) {
            std::perror("RestorePeer: setuid");
            return 3;
        }
    }
    QCoreApplication app(argc, argv);
    const QString target = QFile::decodeName(argv[4]);
    CFWLog::Initialize(QStringLiteral("RestorePeer.txt"), CFWLog::INFO);
    // Places "<name>" or "<name>:<n>" (the n-th write of the file of that name), as
    // "/<name>:<n>".
    const auto placesOf = [](const char* variable) {
        QStringList places;
        for (const QString& place : qEnvironmentVariable(variable).split(QLatin1Char(','), Qt::SkipEmptyParts))
            places << QLatin1Char('/') + (place.contains(QLatin1Char(':')) ? place : place + QStringLiteral(":1"));
        return places;
    };
    const QStringList killAt = placesOf("VELMORA_RESTORE_PEER_KILL_AT");
    const QStringList pauseAt = placesOf("VELMORA_RESTORE_PEER_PAUSE_AT");
    if (!killAt.isEmpty() || !pauseAt.isEmpty()) {
        // Shared by the copies of the hook each write takes.
        const auto writes = std::make_shared<std::map<QString, int>>();
        CXZip::SetBeforeWriteForTesting([=](const QString& path) {
            const QString place = QLatin1Char('/') + QFileInfo(path).fileName() + QLatin1Char(':')
                                  + QString::number(++(*writes)[path]);
            if (killAt.contains(place))
                ::kill(::getpid(), SIGKILL);
            if (pauseAt.contains(place)) {
                std::printf("paused\n");
                std::fflush(stdout);
                char line[16];
                std::fgets(line, sizeof line, stdin);
            }
            return 0;
        });
    }
    if (qEnvironmentVariableIsSet("VELMORA_RESTORE_PEER_ONE_THREAD"))
        CXZip::SetWorkThreadsForTesting(1);
    if (qEnvironmentVariableIsSet("VELMORA_RESTORE_PEER_CLAIM_KILL")) {
        platform::SetMoveHookForTesting([](platform::MoveStep step, const QString&) {
            if (step == platform::MoveStep::Claim)
                ::kill(::getpid(), SIGKILL);
            return step == platform::MoveStep::Rename || step == platform::MoveStep::Final ? EINVAL : 0;
        });
    }
    if (const int copyKillAt = qEnvironmentVariableIntValue("VELMORA_RESTORE_PEER_COPY_KILL_AT"); copyKillAt > 0) {
        platform::SetMoveHookForTesting([copyKillAt, items = 0](platform::MoveStep step, const QString&) mutable {
            if (step == platform::MoveStep::Rename)
                return EXDEV;
            if (step == platform::MoveStep::Copy && ++items == copyKillAt)
                ::kill(::getpid(), SIGKILL);
            return 0;
        });
    }
    const CTvnNode node(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK,
                        QStringLiteral("http://127.0.0.1:9"), QStringLiteral("my pc"), QStringLiteral("user"),
                        QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("node"), 0,
                        4, 48, 48, 0, 0, 0, 0);
    if (std::strcmp(argv[3], "-") == 0) {
        CXZip::RemoveLeftoversOfEndedRestores();
        std::printf("result 0\n");
    } else {
        CTvnComnActionBackupRestore restore(QStringLiteral("PC-1"), QStringLiteral("Restore"),
                                            QFile::decodeName(argv[3]), target, &node, 0,
                                            std::make_unique<LocalArchives>(QFile::decodeName(argv[2])));
        std::printf("result %d\n", static_cast<int>(restore.Run()));
    }

    const QDir folder = QFileInfo(target).dir();
    QStringList lines{describe(target, folder.relativeFilePath(target))};
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        lines << describe(path, folder.relativeFilePath(path));
    }
    lines.sort();
    for (const QString& line : lines)
        std::printf("%s\n", line.toUtf8().constData());
    return 0;
}
