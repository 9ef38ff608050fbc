#include "core/actions/RestoreRecord.h"

#include "core/actions/TvnSyncLocal.h"
#include "core/foundation/DataFolderBookkeeping.h"
#include "core/foundation/FWLog.h"
#include "platform/Clock.h"
#include "platform/FolderWalk.h"
#include "platform/Paths.h"
#include "platform/StoppableThread.h"
#include "platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr char RecordSuffix[] = ".record";
// The record of the folders a restore made at its start above where it writes
// (RestoreRecord::BeginMade): a name of its own, which the cleanup of an earlier
// release passes over (it takes only ".record" and ".new" names).
constexpr char MadeSuffix[] = ".made";
// A record under way to its name (Begin): removed by a cleanup, which never runs
// while one is made.
constexpr char MakingSuffix[] = ".new";
// A record is a few lines a folder; anything larger is no record of ours (and a
// restore writes no line past it).
constexpr qint64 MaxRecord = qint64(16) << 20;
// A folder among the records, renamed so that no cleanup looks at it again.
constexpr char AsideSuffix[] = ".aside";
// Records and work folders alike.
constexpr char Prefix[] = "restore-";

QString recordFolder()
{
    const QString data = platform::Paths::dataDir();
    if (data.isEmpty())
        return {};
    const QString folder = data + QLatin1Char('/') + QLatin1String(DataFolderBookkeeping::kRestoreRecords);
    return platform::Paths::ensurePrivateDir(folder) ? folder : QString();
}

// A path as one word of a line: its bytes percent-encoded, '/' kept.
QByteArray word(const QByteArray& path)
{
    return path.toPercentEncoding("/");
}

QString pathOf(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QString systemReason(int error = errno)
{
    return qt_error_string(error);
}

// How a wait for a lock ended; Refused: the system gave another answer (errno).
enum class Locked { Taken, Stopped, OutOfTime, Refused };

// Takes the lock `operation` (LOCK_SH, LOCK_EX) of `fd`, waiting while another
// process holds it: at most the clock's time-out of the bound, and no longer once
// `stopped` or the calling thread's stop says so.
Locked waitForLock(int fd, int operation, const std::function<bool()>& stopped)
{
    constexpr std::chrono::milliseconds Pause{50};
    platform::Clock& clock = platform::Clock::instance();
    const std::int64_t deadline = clock.ticks() + clock.timeout(RestoreRecord::WaitBound).count();
    const platform::StopToken stop = platform::StoppableThread::current();
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return Locked::Taken;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Locked::Refused;
        if (clock.ticks() >= deadline)
            return Locked::OutOfTime;
        if (!clock.sleep(Pause, stop, stopped))
            return Locked::Stopped;
    }
}

// Logs how a restore's wait for the lock of the records folder `folder` ended
// without it; errno says so too (ECANCELED for its stop, EWOULDBLOCK for the bound).
RestoreRecord::Wait waitEnded(const QString& folder, Locked locked)
{
    if (locked == Locked::Stopped) {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: the restore was stopped while it waited for \"%1\"")
                                      .arg(folder));
        errno = ECANCELED;
        return RestoreRecord::Wait::Stopped;
    }
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("RestoreRecord: another process held \"%1\" for %2 seconds; the restore "
                                              "stops")
                                   .arg(folder)
                                   .arg(qint64(RestoreRecord::WaitBound.count())));
    errno = EWOULDBLOCK;
    return RestoreRecord::Wait::OutOfTime;
}

// Set by tests: the file system is taken to keep no birth time.
std::atomic<bool> g_noBirthTime{false};

// What tells one file or folder from every other, the one put in its place later
// included (a freed inode number is soon given again): device, inode and, where
// the file system keeps it, the birth time. Written as
// "<device>:<inode>:<seconds>.<nanoseconds>", "-" for the birth time where none.
using Identity = platform::ItemId;

QByteArray textOf(const Identity& id)
{
    return QByteArray::number(id.device) + ':' + QByteArray::number(id.inode) + ':'
           + (id.birth ? QByteArray::number(id.birth->seconds) + '.' + QByteArray::number(id.birth->nanoseconds)
                       : QByteArray("-"));
}

std::optional<Identity> identityOf(const QByteArray& text)
{
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 3 || parts.at(2).isEmpty())
        return std::nullopt;
    Identity id;
    bool deviceOk = false;
    bool inodeOk = false;
    id.device = parts.at(0).toULongLong(&deviceOk);
    id.inode = parts.at(1).toULongLong(&inodeOk);
    if (parts.at(2) != "-") {
        const QList<QByteArray> birth = parts.at(2).split('.');
        bool secondsOk = false;
        bool nanosecondsOk = false;
        if (birth.size() != 2)
            return std::nullopt;
        id.birth = platform::BirthTime{birth.at(0).toLongLong(&secondsOk), birth.at(1).toLongLong(&nanosecondsOk)};
        if (!secondsOk || !nanosecondsOk)
            return std::nullopt;
    }
    return deviceOk && inodeOk ? std::optional(id) : std::nullopt;
}

struct Item {
    Identity id;
    mode_t mode = 0;
};

// The item `name` of `dirFd` (itself with ""), not followed when a link.
std::optional<Item> itemAt(int dirFd, const char* name)
{
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, name, flags, STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME, &sx) != 0)
        return std::nullopt;
    Item item;
    item.id = platform::IdOfStatx(sx);
    if (g_noBirthTime.load(std::memory_order_relaxed))
        item.id.birth.reset();
    item.mode = sx.stx_mode;
    return item;
}

// A path from the base as its names; empty when it would leave the base.
QStringList levelsOf(const QString& relative)
{
    const QStringList levels = relative.split(QLatin1Char('/'));
    for (const QString& level : levels) {
        if (level.isEmpty() || level == "." || level == "..")
            return {};
    }
    return levels;
}

// What a record says.
struct Recorded {
    qint64 pid = 0;
    QString base;
    Identity baseId;
    struct Below {
        QString path; // from the base
        Identity id;
        unsigned earlier = 0; // a widened folder's mode before
    };
    std::vector<Below> partials;
    std::vector<Below> widened;
    std::vector<Below> made; // folders made at the start, the shallowest first
    struct Copy {
        QString path; // absolute
        Identity id;
        Identity folderId; // of the folder that holds it
    };
    std::vector<Copy> copies;
};

// The record's lines; false with the reason when it is none a restore writes (a
// restore writes its first two lines before the record takes its name).
bool parse(const QByteArray& text, Recorded& recorded, QString& reason)
{
    // A line cut by the end of its writer is no line.
    const qsizetype whole = text.lastIndexOf('\n') + 1;
    const QList<QByteArray> lines = text.left(whole).split('\n');
    const QList<QByteArray> pid = lines.value(0).split(' ');
    const QList<QByteArray> base = lines.value(1).split(' ');
    bool pidOk = false;
    recorded.pid = pid.value(1).toLongLong(&pidOk);
    const std::optional<Identity> baseId = identityOf(base.value(1));
    if (text.isEmpty()) {
        reason = QStringLiteral("it is empty");
        return false;
    }
    if (pid.size() != 2 || pid.at(0) != "pid" || !pidOk || recorded.pid <= 0 || base.size() != 3
        || base.at(0) != "base" || !baseId || !base.at(2).startsWith('/')) {
        reason = QStringLiteral("it does not start as a record does");
        return false;
    }
    recorded.base = pathOf(QByteArray::fromPercentEncoding(base.at(2)));
    recorded.baseId = *baseId;
    for (qsizetype k = 2; k < lines.size(); ++k) {
        const QList<QByteArray> words = lines.at(k).split(' ');
        const QByteArray kind = words.value(0);
        if (kind.isEmpty() && words.size() == 1)
            continue;
        if (kind == "copy") {
            const std::optional<Identity> id = identityOf(words.value(1));
            const std::optional<Identity> folderId = identityOf(words.value(2));
            const QString path = pathOf(QByteArray::fromPercentEncoding(words.value(3)));
            if (words.size() != 4 || !id || !folderId || !path.startsWith(QLatin1Char('/'))
                || QDir::cleanPath(path) != path || path == QLatin1String("/")) {
                reason = QStringLiteral("line %1 is none a restore writes").arg(k + 1);
                return false;
            }
            recorded.copies.push_back({path, *id, *folderId});
            continue;
        }
        Recorded::Below below;
        bool ok = false;
        const qsizetype at = kind == "widened" ? 2 : 1;
        const bool named = kind == "partial" || kind == "made";
        if ((kind == "widened" && words.size() == 4) || (named && words.size() == 3)) {
            const std::optional<Identity> id = identityOf(words.at(at));
            below.path = pathOf(QByteArray::fromPercentEncoding(words.at(at + 1)));
            below.earlier = kind == "widened" ? words.at(1).toUInt(&ok, 8) : 0;
            ok = id && !levelsOf(below.path).isEmpty() && (named || (ok && below.earlier <= 07777));
            if (id)
                below.id = *id;
        }
        if (!ok) {
            reason = QStringLiteral("line %1 is none a restore writes").arg(k + 1);
            return false;
        }
        if (kind == "partial")
            recorded.partials.push_back(below);
        else if (kind == "made")
            recorded.made.push_back(below);
        else
            recorded.widened.push_back(below);
    }
    return true;
}

QString walkReason(const platform::WalkedFolder& walked)
{
    using Result = platform::WalkedFolder::Result;
    if (walked.result == Result::Missing || walked.error == ENOENT)
        return QStringLiteral("it was moved or removed since");
    return walked.result == Result::Link || walked.result == Result::NotAFolder
               ? QStringLiteral("a level of its path is a link or no folder now")
               : systemReason(walked.error);
}

// Removes the partial file `name` of `folderFd` (at `path`) of identity `id` while
// its lock can be taken: a restore that runs holds the lock of each partial its
// record names, and where no birth time tells files apart, its new partial may
// have the identity a killed restore recorded.
template <typename Leave>
void removePartial(int folderFd, const QByteArray& name, const Identity& id, const QString& path, const QString& by,
                   const Leave& leave)
{
    const platform::FileDescriptor fd(
        ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT)
            leave(path, systemReason());
        return;
    }
    const std::optional<Item> opened = itemAt(fd.get(), "");
    if (!opened || opened->id != id || !S_ISREG(opened->mode))
        leave(path, opened ? QStringLiteral("it is not the partial file the restore made") : systemReason());
    else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        leave(path, errno == EWOULDBLOCK ? QStringLiteral("a restore that runs writes it") : systemReason());
    else if (itemAt(folderFd, name.constData()).value_or(Item()).id != id)
        leave(path, QStringLiteral("it is not the partial file the restore made"));
    else if (::unlinkat(folderFd, name.constData(), 0) != 0)
        leave(path, systemReason());
    else
        CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: removed the partial file \"%1\" %2").arg(path, by));
}

// Removes the private folder of the copy `copy` that a restore did not finish, told
// once, while it is the very folder recorded in the very folder that held it; gone
// already (removed, or the whole copy took its name) it is left as it is.
template <typename Leave>
void removeCopy(const Recorded::Copy& copy, const QString& by, const Leave& leave)
{
    const QFileInfo info(copy.path);
    constexpr platform::FolderWalkMode PathOnly{true, std::nullopt};
    const platform::WalkedFolder in = platform::OpenFolderBelow(info.path(), {}, PathOnly);
    const std::optional<Item> inItem = in.opened() ? itemAt(in.fd.get(), "") : std::nullopt;
    if (!inItem || inItem->id != copy.folderId) {
        // The folder the copy was made in was moved or removed since: the copy, if
        // it is still there, lies in that folder wherever it is now, under its name.
        if (inItem || in.error == ENOENT || in.error == ENOTDIR)
            leave(copy.path, QStringLiteral("the folder it was made in is no longer at \"%1\"; if that folder was "
                                            "moved, the unfinished copy lies in it as \"%2\"")
                                 .arg(info.path(), info.fileName()));
        else
            leave(info.path(), systemReason(in.opened() ? errno : in.error));
        return;
    }
    const QByteArray name = QFile::encodeName(info.fileName());
    const platform::WalkedFolder folder = platform::OpenFolderAt(in.fd.get(), name);
    const std::optional<Item> now = folder.opened() ? itemAt(folder.fd.get(), "") : std::nullopt;
    if (!folder.opened() && folder.error == ENOENT)
        return;
    if (!now || now->id != copy.id) {
        leave(copy.path, now || folder.opened() ? QStringLiteral("it is not the folder the copy was made in")
                                                : walkReason(folder));
        return;
    }
    QStringList failed;
    bool exposed = false;
    bool removed = platform::RemoveCopyFolder(
        in.fd.get(), name, copy.path, folder.fd.get(),
        [&failed](const QString& path, int error) { failed << path + QStringLiteral(": ") + systemReason(error); },
        {}, [&](const platform::LeftFolder& left) {
            exposed = left.how == platform::MadeFolderRemoval::Exposed;
            if (!exposed)
                failed << LeftFolderReason(left);
        });
    if (exposed && !(removed = platform::RemoveExposedCopyFolder(in.fd.get(), name, folder.fd.get())))
        failed << platform::ExposedCopyFolderReason(errno);
    if (removed)
        CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: removed \"%1\", the unfinished copy of a restored item "
                                                 "%2")
                                      .arg(copy.path, by));
    else
        leave(copy.path, failed.isEmpty() ? QStringLiteral("it cannot be removed whole") : failed.join(QStringLiteral("; ")));
}

// Undoes what the restore of `recorded` left; false when its folders are left open
// until no other restore runs (`narrow` false), so its record must stay.
bool undo(const Recorded& recorded, bool narrow)
{
    const QString by = QStringLiteral("left by the restore of process %1").arg(recorded.pid);
    const auto leave = [&](const QString& path, const QString& why) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: \"%1\", %2, is left alone: %3").arg(path, by, why));
    };
    // A copy lies beside the restored item's target, whatever became of the base.
    for (const Recorded::Copy& copy : recorded.copies)
        removeCopy(copy, by, leave);
    // The folders above the base may be links (a home reached through one); the
    // base itself must be the folder the restore wrote in.
    constexpr platform::FolderWalkMode PathOnly{true, std::nullopt};
    const platform::WalkedFolder base = platform::OpenFolderBelow(recorded.base, {}, PathOnly);
    const std::optional<Item> baseItem = base.opened() ? itemAt(base.fd.get(), "") : std::nullopt;
    const auto full = [&](const QString& path) { return recorded.base + QLatin1Char('/') + path; };
    if (!baseItem || baseItem->id != recorded.baseId) {
        if (!recorded.partials.empty() || !recorded.widened.empty())
            leave(recorded.base, baseItem        ? QStringLiteral("it is no longer the folder the restore wrote in")
                                 : base.opened() ? systemReason()
                                                 : walkReason(base));
        // The folders made there went with that folder, wherever it lies now.
        if (!recorded.made.empty())
            leave(full(recorded.made.front().path),
                  QStringLiteral("\"%1\" was moved or removed since; the empty folders the restore made lie in it "
                                 "wherever it is now, from \"%2\" down")
                      .arg(recorded.base, recorded.made.front().path));
        return true;
    }
    // The folders made at the restore's start, deepest first, each only as the very
    // folder made and while it is empty: one that holds something (the restored
    // item, placed just before the kill) stays.
    for (auto made = recorded.made.rbegin(); made != recorded.made.rend(); ++made) {
        const QString path = full(made->path);
        QStringList levels = levelsOf(made->path);
        const QByteArray name = QFile::encodeName(levels.takeLast());
        const platform::WalkedFolder folder = platform::OpenFolderBelow(base.fd.get(), levels, PathOnly);
        const platform::WalkedFolder held =
            folder.opened() ? platform::OpenFolderAt(folder.fd.get(), name, PathOnly) : platform::WalkedFolder();
        const std::optional<Item> now = held.opened() ? itemAt(held.fd.get(), "") : std::nullopt;
        using Result = platform::WalkedFolder::Result;
        if (!folder.opened() || !held.opened()) {
            // Gone already: nothing to undo.
            const platform::WalkedFolder& stopped = folder.opened() ? held : folder;
            if (stopped.result != Result::Missing && stopped.error != ENOENT)
                leave(path, walkReason(stopped));
            continue;
        }
        if (!now || now->id != made->id) {
            leave(path, now ? QStringLiteral("it is not the folder the restore made") : systemReason());
            continue;
        }
        std::optional<platform::LeftFolder> left;
        if (platform::RemoveMadeFolder(folder.fd.get(), name, path, held.fd.get(), &left)
            == platform::MadeFolderRemoval::Removed)
            CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: removed the empty folder \"%1\" made at the start of a restore, %2")
                                          .arg(path, by));
        // One that holds something at its name holds what was restored or put into it since.
        else if (left && !(left->at == path && (left->error == ENOTEMPTY || left->error == EEXIST)))
            leave(path, LeftFolderReason(*left));
    }
    for (const Recorded::Below& partial : recorded.partials) {
        const QString path = full(partial.path);
        QStringList levels = levelsOf(partial.path);
        const QByteArray name = QFile::encodeName(levels.takeLast());
        const platform::WalkedFolder folder = platform::OpenFolderBelow(base.fd.get(), levels, PathOnly);
        const std::optional<Item> now = folder.opened() ? itemAt(folder.fd.get(), name.constData()) : std::nullopt;
        // A partial (or its folder) no longer there went with its item.
        if (!folder.opened() && folder.result != platform::WalkedFolder::Result::Missing)
            leave(path, walkReason(folder));
        else if (folder.opened() && !now && errno != ENOENT)
            leave(path, systemReason());
        else if (now && (now->id != partial.id || !S_ISREG(now->mode)))
            leave(path, QStringLiteral("it is not the partial file the restore made"));
        else if (now)
            removePartial(folder.fd.get(), name, partial.id, path, by, leave);
    }
    if (recorded.widened.empty())
        return true;
    if (!narrow) {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: the folders opened by the restore of process %1 below "
                                                 "\"%2\" are closed again once no other restore runs")
                                      .arg(recorded.pid)
                                      .arg(recorded.base));
        return false;
    }
    // Deepest first, as ApplyModes closes them.
    std::vector<Recorded::Below> widened = recorded.widened;
    std::stable_sort(widened.begin(), widened.end(), [](const auto& a, const auto& b) {
        return a.path.count(QLatin1Char('/')) > b.path.count(QLatin1Char('/'));
    });
    for (const Recorded::Below& folder : widened) {
        const QString path = full(folder.path);
        const platform::WalkedFolder walked = platform::OpenFolderBelow(base.fd.get(), levelsOf(folder.path), PathOnly);
        const std::optional<Item> now = walked.opened() ? itemAt(walked.fd.get(), "") : std::nullopt;
        if (!walked.opened())
            leave(path, walkReason(walked));
        else if (!now)
            leave(path, systemReason());
        else if (now->id != folder.id)
            leave(path, QStringLiteral("it is not the folder the restore opened"));
        else if ((now->mode & 07777) != (folder.earlier | S_IRWXU))
            // Changed since: the user's.
            leave(path, QStringLiteral("its mode changed since, to %1").arg(QString::number(now->mode & 07777, 8)));
        else if (platform::SetModeOf(walked.fd.get(), static_cast<mode_t>(folder.earlier)))
            CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: closed \"%1\" again to mode %2, %3")
                                          .arg(path, QString::number(folder.earlier, 8), by));
        else
            CFWLog::Log(CFWLog::ERROR,
                        QStringLiteral("RestoreRecord: cannot close \"%1\" again, %2: %3").arg(path, by, systemReason()));
    }
    return true;
}

// Renames the folder `name` of `folder` to the first free one of "<name>.aside",
// "<name>.2.aside", ... (one set aside earlier may still hold what could not be
// removed); the new name, or empty (errno set).
QByteArray renamedAside(int folder, const QByteArray& name)
{
    for (int k = 1; k <= 100; ++k) {
        const QByteArray aside = name + (k == 1 ? QByteArray() : '.' + QByteArray::number(k)) + AsideSuffix;
        if (::renameat(folder, name.constData(), folder, aside.constData()) == 0)
            return aside;
        if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOTDIR)
            return {};
    }
    return {};
}

// Removes `name` of `folder` (the records folder, at `path`), a file or folder
// among the records that cannot be one, with one WARNING line. A folder is first
// renamed to a name no cleanup looks at: what of it cannot be removed stays there,
// never met again.
void setAside(int folder, const QString& path, const QByteArray& name, const QString& why)
{
    QString done = QStringLiteral("removed");
    if (::unlinkat(folder, name.constData(), 0) != 0) {
        QByteArray aside;
        QStringList kept;
        if (errno != EISDIR)
            done = QStringLiteral("it cannot be removed: ") + systemReason();
        else if ((aside = renamedAside(folder, name)).isEmpty())
            done = QStringLiteral("it cannot be set aside: ") + systemReason();
        else if (!SyncLocal::RemoveTreeExcept(folder, aside, path + QLatin1Char('/') + QFile::decodeName(aside), {}, kept))
            done = QStringLiteral("set aside as \"%1\", which cannot be removed whole").arg(QFile::decodeName(aside));
    }
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: \"%1\" is no record of a restore (%2); %3")
                                     .arg(QFile::decodeName(name), why, done));
}

bool sameItem(const std::optional<platform::ItemId>& a, const std::optional<platform::ItemId>& b)
{
    return a && b && *a == *b;
}

// Removes the tree of the work folder `name` of `parentFd` (at `path`), locked
// through `fd`, while the name still gives that folder (not one put in its place).
bool removeLocked(int parentFd, const QByteArray& name, int fd, const QString& path)
{
    if (!sameItem(platform::IdAt(parentFd, name), platform::IdOf(fd)))
        return false;
    QStringList kept;
    if (SyncLocal::RemoveTreeExcept(parentFd, name, path, {}, kept))
        return true;
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreWorkFolder: \"%1\" could not be removed whole").arg(path));
    return false;
}

} // namespace

RestoreRecord::RestoreRecord(platform::FileDescriptor fd, platform::FileDescriptor records, QString path, QString base,
                             qint64 end, std::function<bool()> stopped)
    : m_fd(std::move(fd))
    , m_records(std::move(records))
    , m_path(std::move(path))
    , m_base(std::move(base))
    , m_end(end)
    , m_stopped(std::move(stopped))
{
}

RestoreRecord::~RestoreRecord()
{
    // Removed before its lock goes, so no cleanup ever takes it for a leftover.
    ::unlink(QFile::encodeName(m_path).constData());
}

QString RestoreRecord::Folder()
{
    return recordFolder();
}

std::shared_ptr<RestoreRecord> RestoreRecord::Begin(const QString& base, int baseFd, std::function<bool()> stopped,
                                                    Wait& wait)
{
    return begin(base, baseFd, std::move(stopped), wait, RecordSuffix);
}

std::shared_ptr<RestoreRecord> RestoreRecord::BeginMade(const QString& base, int baseFd)
{
    Wait wait = Wait::Taken;
    return begin(base, baseFd, {}, wait, MadeSuffix);
}

void RestoreRecord::Made(const QString& folder, int fd)
{
    const QByteArray relative = below(folder);
    const std::optional<Item> item = itemAt(fd, "");
    if (relative.isEmpty() || !item)
        return;
    append("made " + textOf(item->id) + ' ' + relative + '\n');
}

std::shared_ptr<RestoreRecord> RestoreRecord::begin(const QString& base, int baseFd, std::function<bool()> stopped,
                                                    Wait& wait, const char* suffix)
{
    wait = Wait::Taken;
    const auto none = [](const QString& why) {
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("RestoreRecord::Begin(): the restore runs without a record: %1").arg(why));
        return std::shared_ptr<RestoreRecord>();
    };
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return none(QStringLiteral("the data folder cannot be used"));
    // Shared with other restores, never with a cleanup: a cleanup sees each record
    // whole and locked, and no restore starts while it closes folders.
    platform::FileDescriptor records(::open(QFile::encodeName(folder).constData(), platform::FolderOpenFlags()));
    if (!records.valid())
        return none(QStringLiteral("\"%1\" cannot be opened: %2").arg(folder, systemReason()));
    const Locked locked = waitForLock(records.get(), LOCK_SH, stopped);
    if (locked == Locked::Refused)
        return none(QStringLiteral("\"%1\" cannot be locked: %2").arg(folder, systemReason()));
    if (locked != Locked::Taken) {
        wait = waitEnded(folder, locked);
        return nullptr;
    }
    // Held for the restore's partials (MakePartial), locked only while one is made.
    const struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{records.get()};
    const std::optional<Item> baseItem = itemAt(baseFd, "");
    if (!baseItem)
        return none(QStringLiteral("\"%1\": %2").arg(base, systemReason()));
    const QString stem = folder + QStringLiteral("/%1%2-XXXXXX").arg(QLatin1String(Prefix)).arg(::getpid());
    QByteArray making = QFile::encodeName(stem) + MakingSuffix;
    platform::FileDescriptor fd(::mkostemps(making.data(), int(sizeof MakingSuffix - 1), O_CLOEXEC));
    if (!fd.valid())
        return none(systemReason());
    const QByteArray named = making.left(making.size() - qsizetype(sizeof MakingSuffix - 1)) + suffix;
    const QByteArray header = "pid " + QByteArray::number(::getpid()) + "\nbase " + textOf(baseItem->id) + ' '
                              + word(QFile::encodeName(QDir::cleanPath(base))) + '\n';
    // A new file no one else has opened: its lock is taken at once.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0
        || !platform::WriteAll(fd.get(), header.constData(), std::size_t(header.size()))
        || ::rename(making.constData(), named.constData()) != 0) {
        const QString why = systemReason();
        ::unlink(making.constData());
        return none(why);
    }
    return std::shared_ptr<RestoreRecord>(new RestoreRecord(std::move(fd), std::move(records), QFile::decodeName(named),
                                                            base, header.size(), std::move(stopped)));
}

QByteArray RestoreRecord::below(const QString& path) const
{
    const QString prefix = m_base.endsWith(QLatin1Char('/')) ? m_base : m_base + QLatin1Char('/');
    const QString relative = path.mid(prefix.size());
    if (path.startsWith(prefix) && !levelsOf(relative).isEmpty())
        return word(QFile::encodeName(relative));
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: \"%1\" is not below \"%2\", not recorded").arg(path, m_base));
    return {};
}

void RestoreRecord::write(const QByteArray& line, qint64 at)
{
    if (at + line.size() > MaxRecord) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: \"%1\" is full; \"%2\" is not recorded")
                                         .arg(m_path, QString::fromUtf8(line.trimmed())));
        return;
    }
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::pwrite(m_fd.get(), line.constData() + done, std::size_t(line.size() - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            CFWLog::Log(CFWLog::WARNING,
                        QStringLiteral("RestoreRecord: cannot write \"%1\": %2").arg(m_path, systemReason()));
            return;
        }
        done += n;
    }
}

void RestoreRecord::Partial(const QString& path, int fd)
{
    const QByteArray relative = below(path);
    const std::optional<Item> item = itemAt(fd, "");
    if (relative.isEmpty() || !item)
        return;
    const std::lock_guard lock(m_mutex);
    m_partials[path] = "partial " + textOf(item->id) + ' ' + relative + '\n';
    writePartials();
}

void RestoreRecord::PartialDone(const QString& path)
{
    const std::lock_guard lock(m_mutex);
    if (m_partials.erase(path) > 0)
        writePartials();
}

void RestoreRecord::writePartials()
{
    QByteArray lines;
    for (const auto& [path, line] : m_partials)
        lines += line;
    write(lines, m_end);
    if (m_partialLength > lines.size())
        ::ftruncate(m_fd.get(), m_end + lines.size());
    m_partialLength = lines.size();
}

int RestoreRecord::MakePartial(const std::function<int()>& make)
{
    // A cleanup holds the folder alone while it looks at partials: it meets this one
    // locked or not at all. (The lock is the descriptor's, shared by this record's
    // threads: one of them at a time holds it.)
    const std::lock_guard making(m_making);
    const Locked locked = waitForLock(m_records.get(), LOCK_SH, m_stopped);
    if (locked == Locked::Stopped || locked == Locked::OutOfTime) {
        m_wait.store(waitEnded(QFileInfo(m_path).path(), locked));
        return -1;
    }
    const bool held = locked == Locked::Taken;
    if (!held)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: the folder of \"%1\" cannot be locked: %2")
                                         .arg(m_path, systemReason()));
    const int fd = make();
    const int error = errno;
    // A file just made, which no one else has opened: its lock is taken at once.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: a partial file below \"%1\" cannot be locked: %2")
                                         .arg(m_base, systemReason()));
    if (held)
        ::flock(m_records.get(), LOCK_UN);
    errno = error;
    return fd;
}

void RestoreRecord::Widened(const QString& folder, unsigned earlierMode, int fd)
{
    const QByteArray relative = below(folder);
    const std::optional<Item> item = itemAt(fd, "");
    if (relative.isEmpty() || !item)
        return;
    append("widened " + QByteArray::number(earlierMode, 8) + ' ' + textOf(item->id) + ' ' + relative + '\n');
}

void RestoreRecord::append(const QByteArray& line)
{
    const std::lock_guard lock(m_mutex);
    write(line, m_end);
    m_end += line.size();
    if (m_partialLength > 0)
        writePartials();
}

void RestoreRecord::Copy(const QString& folder, int inFd, int fd)
{
    const std::optional<Item> item = itemAt(fd, "");
    const std::optional<Item> in = itemAt(inFd, "");
    if (!item || !in) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: \"%1\" is not recorded: %2").arg(folder, systemReason()));
        return;
    }
    append("copy " + textOf(item->id) + ' ' + textOf(in->id) + ' ' + word(QFile::encodeName(folder)) + '\n');
}

void RestoreRecord::SetNoBirthTimeForTesting(bool none)
{
    g_noBirthTime.store(none, std::memory_order_relaxed);
}

void RestoreRecord::UndoEnded()
{
    const QString folder = recordFolder();
    if (folder.isEmpty())
        return;
    // Held alone for the whole cleanup: no record is made meanwhile, and no restore
    // starts writing into a folder it closes. Never waited for: while another
    // process holds it (a restore making its record or a partial, another cleanup),
    // the leftovers wait for the next start or restore.
    const platform::FileDescriptor records(::open(QFile::encodeName(folder).constData(), platform::FolderOpenFlags()));
    if (!records.valid() || ::flock(records.get(), LOCK_EX | LOCK_NB) != 0) {
        if (records.valid() && errno == EWOULDBLOCK)
            CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: another process holds \"%1\"; the leftovers of "
                                                     "restores are undone later")
                                          .arg(folder));
        else
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: \"%1\" cannot be locked, no leftovers of "
                                                        "restores are undone: %2")
                                             .arg(folder, systemReason()));
        return;
    }
    DIR* dir = platform::OpenListing(records.get());
    if (!dir)
        return;
    std::vector<QByteArray> names;
    platform::ReadFolder(dir, [&names](const char* entry) {
        const QByteArray name(entry);
        if (name.startsWith(Prefix)
            && (name.endsWith(RecordSuffix) || name.endsWith(MadeSuffix) || name.endsWith(MakingSuffix)))
            names.push_back(name);
        return 0;
    });
    ::closedir(dir);
    struct Ended {
        QByteArray name;
        platform::FileDescriptor fd; // holds its lock
        Recorded recorded;
    };
    std::vector<Ended> ended;
    bool othersRun = false;
    for (const QByteArray& name : names) {
        if (name.endsWith(MakingSuffix)) {
            // Never one being made while the folder is held: its maker was killed.
            if (::unlinkat(records.get(), name.constData(), 0) == 0)
                CFWLog::Log(CFWLog::INFO, QStringLiteral("RestoreRecord: removed \"%1\", a record its restore did not "
                                                         "finish making")
                                              .arg(QFile::decodeName(name)));
            continue;
        }
        platform::FileDescriptor fd(::openat(records.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid()) {
            setAside(records.get(), folder, name, errno == ELOOP ? QStringLiteral("a link") : systemReason());
            continue;
        }
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            setAside(records.get(), folder, name, QStringLiteral("not a file"));
            continue;
        }
        // Its lock held: its restore still runs.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                othersRun = true;
            else
                CFWLog::Log(CFWLog::WARNING, QStringLiteral("RestoreRecord: \"%1\" cannot be locked, left alone: %2")
                                                 .arg(QFile::decodeName(name), systemReason()));
            continue;
        }
        if (st.st_size > MaxRecord) {
            setAside(records.get(), folder, name, QStringLiteral("%1 bytes, more than a record holds").arg(st.st_size));
            continue;
        }
        QByteArray text(qsizetype(st.st_size), '\0');
        const ssize_t got = ::pread(fd.get(), text.data(), std::size_t(text.size()), 0);
        Recorded recorded;
        QString why;
        const bool whole = got == text.size();
        if (!whole)
            why = got < 0 ? systemReason() : QStringLiteral("it cannot be read whole");
        if (!whole || !parse(text, recorded, why)) {
            setAside(records.get(), folder, name, why);
            continue;
        }
        ended.push_back({name, std::move(fd), std::move(recorded)});
    }
    // A restore's copy lies in the folders it made at its start: the copy's record is
    // undone first, so that those folders are empty when theirs is.
    std::stable_partition(ended.begin(), ended.end(),
                          [](const Ended& record) { return !record.name.endsWith(MadeSuffix); });
    for (const Ended& record : ended) {
        if (undo(record.recorded, !othersRun))
            ::unlinkat(records.get(), record.name.constData(), 0);
    }
}

QString LeftFolderReason(const platform::LeftFolder& left)
{
    switch (left.how) {
    case platform::MadeFolderRemoval::Replaced:
        return QStringLiteral("another program moved it to \"%1\" and put another item at its name").arg(left.at);
    case platform::MadeFolderRemoval::Gone: return QStringLiteral("another program moved it to \"%1\"").arg(left.at);
    case platform::MadeFolderRemoval::Exposed:
        return QStringLiteral("other users may rename what its folder holds, so it cannot be removed as itself");
    case platform::MadeFolderRemoval::Failed:
    case platform::MadeFolderRemoval::Removed: break;
    }
    return left.error == ENOTEMPTY || left.error == EEXIST ? QStringLiteral("something was put into it")
                                                           : systemReason(left.error);
}

RestoreWorkFolder::RestoreWorkFolder(platform::FileDescriptor fd, QString path)
    : m_fd(std::move(fd)), m_path(std::move(path))
{
}

RestoreWorkFolder::~RestoreWorkFolder()
{
    // Removed before its lock goes, so no cleanup works in it meanwhile.
    const QFileInfo folder(m_path);
    const platform::FileDescriptor parent(::open(QFile::encodeName(folder.path()).constData(), platform::FolderOpenFlags()));
    if (parent.valid())
        removeLocked(parent.get(), QFile::encodeName(folder.fileName()), m_fd.get(), m_path);
}

std::unique_ptr<RestoreWorkFolder> RestoreWorkFolder::Make(const QString& temp, QString& error)
{
    // A cleanup may remove a new folder before its lock is taken (it is free until
    // then): another one is made.
    for (int attempt = 0; attempt < 5; ++attempt) {
        QByteArray pattern = QFile::encodeName(temp + QLatin1Char('/') + QLatin1String(Prefix)) + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            error = systemReason();
            return nullptr;
        }
        platform::FileDescriptor fd(::open(pattern.constData(), platform::FolderOpenFlags()));
        if (!fd.valid() && errno == ENOENT)
            continue;
        if (!fd.valid()) {
            error = systemReason();
            ::rmdir(pattern.constData()); // still empty
            return nullptr;
        }
        const QString path = QFile::decodeName(pattern);
        // A file system that locks no folder opened for reading (NFS) refuses the
        // cleanup's lock as well, which then leaves the folder alone.
        if (::flock(fd.get(), LOCK_EX) != 0)
            CFWLog::Log(CFWLog::WARNING,
                        QStringLiteral("RestoreWorkFolder: \"%1\" cannot be locked: %2").arg(path, systemReason()));
        if (sameItem(platform::IdAt(AT_FDCWD, pattern), platform::IdOf(fd.get())))
            return std::unique_ptr<RestoreWorkFolder>(new RestoreWorkFolder(std::move(fd), path));
    }
    error = QStringLiteral("each new folder was removed before it could be locked");
    return nullptr;
}

void RestoreWorkFolder::RemoveEnded()
{
    const QString temp = platform::Paths::tempDir();
    if (temp.isEmpty())
        return;
    const platform::FileDescriptor parent(::open(QFile::encodeName(temp).constData(), platform::FolderOpenFlags()));
    DIR* dir = parent.valid() ? platform::OpenListing(parent.get()) : nullptr;
    if (!dir)
        return;
    std::vector<QByteArray> names;
    platform::ReadFolder(dir, [&names](const char* entry) {
        const QByteArray name(entry);
        // Only names Make gives: the prefix and the six characters of mkdtemp.
        if (name.startsWith(Prefix) && name.size() == qsizetype(sizeof Prefix - 1 + 6))
            names.push_back(name);
        return 0;
    });
    ::closedir(dir);
    for (const QByteArray& name : names) {
        const platform::FileDescriptor fd(::openat(parent.get(), name.constData(), platform::FolderOpenFlags()));
        // A lock held: its restore still runs.
        if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const QString path = temp + QLatin1Char('/') + QFile::decodeName(name);
        if (removeLocked(parent.get(), name, fd.get(), path))
            CFWLog::Log(CFWLog::INFO,
                        QStringLiteral("RestoreWorkFolder: removed \"%1\", left by a restore that did not end").arg(path));
    }
}
