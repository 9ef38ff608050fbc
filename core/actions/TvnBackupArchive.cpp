/*
 * Names, builds and places backup archives. For a backup, the time, a tag and the source path are
 * packed into the archive's file name, and the zip made in the temporary folder is dropped in
 * favour of an earlier one with the same content. For a restore, the name is unpacked again,
 * PlaceRestore chooses between extracting in place and extracting aside, HeldTargetFolder opens or
 * makes the target's folder and keeps it by descriptor, and FinishRestore moves an item extracted
 * aside to its target. The held descriptors let later steps work on the same folder even if its
 * path changes meanwhile.
 */
#include "core/actions/TvnBackupArchive.h"

#include "core/actions/RestoreRecord.h"
#include "core/actions/XZip.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "foundation/shared/Crc32.h"
#include "foundation/shared/SystemUtils.h"
#include "foundation/shared/Utils.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace TvnBackupArchive {

namespace {

const QString ZipSuffix = QStringLiteral(".zip");
// What follows this marker identifies the source; the time stamp before it differs from backup to
// backup.
const QString DataMarker = QStringLiteral("_data_");

// Reads `digits` decimal digits at `at`; -1 when any is not a digit.
int number(const QString& text, int at, int digits)
{
    // The caller makes sure that `at + digits` lies within the text. "07" gives 0, then 0 * 10 + 7
    // = 7.
    int value = 0;
    for (int i = at; i < at + digits; ++i) {
        const QChar c = text.at(i);
        // Compared with the ASCII digits only, so digits of other scripts are refused too.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

// The decoded source path decides where a restore writes: only a plain path counts.
bool plainPath(const QByteArray& utf8, QString& path)
{
    // A NUL inside would cut the path short in the system calls.
    if (utf8.isEmpty() || utf8.contains('\0'))
        return false;
    // fromUtf8 replaces bytes it can't decode, so encoding the result again gives other bytes than
    // the input when the input was malformed.
    path = QString::fromUtf8(utf8);
    if (path.toUtf8() != utf8)
        return false; // not UTF-8
    // Only whole segments count: "/a/../b" is refused, "/a/..b" passes. The empty segments from a
    // leading or trailing '/' pass as well.
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QString withoutTrailingSlash(QString path)
{
    // The size check keeps the root: "/a//" becomes "/a", but "/" stays "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString lastName(const QString& path)
{
    // Without a '/' the index is -1 and the whole text is returned. A path ending in '/' gives an
    // empty name, so callers strip it first.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A folder the restore made and left (`what` it is), logged once with where it lies.
void tellLeft(const platform::LeftFolder& left, const QString& what)
{
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): \"%1\", %2, is left: %3")
                                     .arg(left.path, what, LeftFolderReason(left)));
}

// A copy's private folder, held as the move made it.
struct PrivateFolder {
    // Borrowed, not owned: it must stay open as long as this struct is used. `fd` below is the
    // struct's own.
    int parentFd = -1;
    QByteArray name;
    QString path;
    platform::FileDescriptor fd;

    // What the person is told when it is still there: where it lies and why it
    // stays; empty when it is gone (or there was none).
    QString LeftText() const
    {
        // An open descriptor keeps a removed folder alive, but its link count is then 0; that
        // tells "gone" from "still somewhere".
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_nlink == 0)
            return {};
        // The folder counts as moved when its name leads nowhere or to another item than the one
        // held.
        const std::optional<platform::ItemId> there = platform::IdAt(parentFd, name);
        const bool moved = !there || there != platform::IdOf(fd.get());
        int error = 0;
        if (!moved) {
            // Looked into only while it is in its place. An entry makes the callback answer
            // ENOTEMPTY; a listing that can't be opened gives its errno instead.
            DIR* dir = platform::OpenListing(fd.get());
            error = dir ? platform::ReadFolder(dir, [](const char*) { return ENOTEMPTY; }) : errno;
            if (dir)
                ::closedir(dir);
        }
        return PrivateFolderLeftText(moved ? platform::PathOf(fd.get()) : path, moved, error);
    }
};

// The private folder the move left for others' renames only (Exposed), removed
// while it is this user's and empty; what `left` says of it then follows.
void removeExposed(const PrivateFolder& aside, std::vector<platform::LeftFolder>& left)
{
    // The entry must match both the path and the Exposed outcome; folders left for other reasons
    // stay in the list to be logged by the caller.
    for (auto one = left.begin(); one != left.end(); ++one) {
        if (!aside.fd.valid() || one->path != aside.path || one->how != platform::MadeFolderRemoval::Exposed)
            continue;
        if (!platform::RemoveExposedCopyFolder(aside.parentFd, aside.name, aside.fd.get()))
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): \"%1\", the "
                                                        "private folder of its copy, is left: %2")
                                             .arg(aside.path, platform::ExposedCopyFolderReason(errno)));
        // Dropped whether or not the removal worked, since a failure was just logged here. The
        // erase invalidates the iterator, hence the return right after it.
        left.erase(one);
        return;
    }
}

quint32 archiveCrc(const QString& path)
{
    // 0 stands for "could not be read", so PrepareArchive never treats it as a match, even for a
    // file whose sum really is 0.
    quint32 crc = 0;
    if (CCrc32::FileCrc32Assembly(path, crc) != 0) {
        CFWLog::Log(CFWLog::ERROR, u"CTvnComnActionBackupCreate::RunMainAction(): CCrc32::FileCrc32Assembly() failed!");
        return 0;
    }
    return crc;
}

} // namespace

QString PrivateFolderLeftText(const QString& lies, bool moved, int error)
{
    // Moved outranks the error, which was not looked for in that case. An error of 0 means the
    // folder is still there though empty and readable, and is worded as EPERM.
    const QString why = moved                ? CoreStrings::text(3085)
                        : error == ENOTEMPTY ? CoreStrings::text(3084)
                                             : ReasonInWords(error ? error : EPERM);
    return CoreStrings::Format(3083, {lies, why});
}

// `sourcePath` is changed for the caller too: an existing folder gets its trailing '/'. The folder
// "/a" with the tag "data" at noon on 31 January 2024 gives "20240131120000_data_L2Ev.zip". The
// tag must hold no '_', because DecomposeArchiveFileName ends it at the next one.
QString ComposeArchiveFileName(QString& sourcePath, const QDateTime& time, const QString& tag)
{
    const QString stamp = platform::LocalZone::toLocal(time).toString(QStringLiteral("yyyyMMddHHmmss"));
    if (!sourcePath.endsWith(QLatin1Char('/')) && QFileInfo(sourcePath).isDir())
        sourcePath += QLatin1Char('/');
    // Paths here are UTF-8: every character has its bytes, nothing is replaced.
    QString encoded = QString::fromLatin1(Utils::Base64Encode(sourcePath.toUtf8()));
    // Base64 uses '/', which a file name can't hold, but not '&', so the exchange can be undone
    // exactly: "/a?" encodes to "L2E/" and is stored as "L2E&".
    encoded.replace(QLatin1Char('/'), QLatin1Char('&'));
    return stamp + QLatin1Char('_') + tag + QLatin1Char('_') + encoded + ZipSuffix;
}

bool DecomposeArchiveFileName(const QString& archiveName, QString& sourcePath, QDateTime& time, QString& tag)
{
    // A file name, never a path: the name decides where the archive is stored.
    if (!archiveName.endsWith(ZipSuffix) || archiveName.contains(QLatin1Char('/')))
        return false;
    const qsizetype first = archiveName.indexOf(QLatin1Char('_'));
    // The stamp has 4 + 5 * 2 = 14 digits. This check also keeps the fixed offsets read below
    // inside the name.
    if (first != 14)
        return false;
    const int year = number(archiveName, 0, 4);
    const int month = number(archiveName, 4, 2);
    const int day = number(archiveName, 6, 2);
    const int hour = number(archiveName, 8, 2);
    const int minute = number(archiveName, 10, 2);
    const int second = number(archiveName, 12, 2);
    // A part with a non-digit came back as -1 and fails its lower bound here.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0
        || minute > 59 || second < 0 || second > 59)
        return false;

    const qsizetype second_ = archiveName.indexOf(QLatin1Char('_'), first + 1);
    if (second_ < 0)
        return false;
    const QString parsedTag = archiveName.mid(first + 1, second_ - first - 1);
    if (parsedTag.isEmpty())
        return false;
    // The suffix holds no '_', so it lies wholly after the second one and the chop takes exactly
    // its four characters.
    QString encoded = archiveName.mid(second_ + 1);
    encoded.chop(ZipSuffix.size());
    if (encoded.isEmpty())
        return false;
    encoded.replace(QLatin1Char('&'), QLatin1Char('/'));
    QString decoded;
    // Decoded into a local first: the output parameters are set only once every check has passed,
    // so a refused name leaves them untouched.
    if (!plainPath(Utils::Base64Decode(encoded.toLatin1()), decoded))
        return false;

    // A day past the month's end runs on into the next month, as the time
    // conversion of the system always did.
    const QDate date = QDate(year, month, 1).addDays(day - 1);
    // "20230231" gives 1 February plus 30 days, 3 March 2023. The zone is the one
    // ComposeArchiveFileName wrote the stamp in.
    time = QDateTime(date, QTime(hour, minute, second), platform::LocalZone::zone());
    tag = parsedTag;
    sourcePath = decoded;
    return true;
}

QString BackupRootFolder(int deviceType)
{
    switch (deviceType) {
    case CTvnNode::TVN_DEVICE_TYPE_DISK: return QStringLiteral("/Backup/");
    case CTvnNode::TVN_DEVICE_TYPE_QMERE_PHONE:
    case CTvnNode::TVN_DEVICE_TYPE_QMERE_DESKTOP: return QStringLiteral("/Local/Backup/");
    default: return QStringLiteral("/MyStorage/Backup/");
    }
}

QStringList BackupRemoteFolders(int deviceType, const QString& computerName, bool automatic)
{
    // Each folder comes after its parent, so the list can be created in order. An automatic backup
    // of "PC1" on the disk type gives "/Backup/", "/Backup/Win/", "/Backup/Win/PC1/" and
    // "/Backup/Win/PC1/AutoBackup/". Otherwise the computer's folder is repeated, so the list
    // keeps four entries and its last is the deepest folder.
    const QString root = BackupRootFolder(deviceType);
    const QString win = root + QStringLiteral("Win/");
    const QString computer = win + (computerName.isEmpty() ? QStringLiteral("UNKNOWN PC") : computerName)
                             + QLatin1Char('/');
    return {root, win, computer, automatic ? computer + QStringLiteral("AutoBackup/") : computer};
}

QString FindEarlierArchive(const QString& tempFolder, const QString& archiveName)
{
    // Sorted by name, and the names begin with the time stamp, so of several matches the oldest is
    // found first.
    const QStringList files =
        QDir(tempFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& file : files) {
        const qsizetype marker = file.indexOf(DataMarker);
        if (marker < 0)
            continue;
        // For "20240131120000_data_L2Ev.zip" the tail is "_data_L2Ev.zip"; a new archive of the
        // same source ends in it whatever its stamp.
        const QString tail = file.mid(marker);
        if (tail.size() <= archiveName.size() && archiveName.endsWith(tail))
            return file;
    }
    return {};
}

PreparedArchive PrepareArchive(const QString& sourcePath, const QString& tempFolder, const QString& archiveName,
                               const std::function<int()>& canUpload, const std::function<bool()>& stopped)
{
    PreparedArchive prepared;
    prepared.archiveName = archiveName;
    const QString newPath = QDir(tempFolder).filePath(archiveName);
    // A leftover with this very name has to go before the search: it would be found as the earlier
    // archive, compared with itself and then deleted as the duplicate.
    QFile::remove(newPath);
    const QString earlier = FindEarlierArchive(tempFolder, archiveName);

    // Asked before the costly zip, and only without an earlier archive. Its non-zero answer
    // becomes the result as it is.
    if (earlier.isEmpty() && canUpload) {
        const int checked = canUpload();
        if (checked != 0) {
            QFile::remove(newPath);
            prepared.result = checked;
            return prepared;
        }
    }
    const int code = CXZip::Zip(sourcePath, newPath, stopped);
    // 2 reports a stop and 3 a failed zip. Both remove the partial file and leave an earlier
    // archive alone, which is touched only after a new one is complete.
    if (code == CXZip::ZIP_STOPPED) {
        QFile::remove(newPath);
        prepared.result = 2;
        return prepared;
    }
    if (code != 0) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnComnActionBackupCreate::RunMainAction(): CXZip::Zip() failed with error code: %1")
                        .arg(code));
        QFile::remove(newPath);
        prepared.result = 3;
        return prepared;
    }
    if (earlier.isEmpty())
        return prepared;

    const QString earlierPath = QDir(tempFolder).filePath(earlier);
    const quint32 earlierCrc = archiveCrc(earlierPath);
    const quint32 newCrc = archiveCrc(newPath);
    // Reused only when both sums were read: two failures would otherwise "match".
    if (earlierCrc != 0 && earlierCrc == newCrc) {
        QFile::remove(newPath);
        // The result now names the earlier file with its older stamp, so the caller must go on
        // with `prepared.archiveName` and not with the name it passed in.
        prepared.archiveName = earlier;
        prepared.reused = true;
    } else {
        // Also reached when a sum could not be read: the fresh archive is then the one kept.
        QFile::remove(earlierPath);
    }
    return prepared;
}

RestorePlacement PlaceRestore(const QString& sourcePath, const QString& target, const QString& tempFolder)
{
    RestorePlacement placement;
    const QString source = withoutTrailingSlash(sourcePath);
    const QString to = withoutTrailingSlash(target);
    // A relative target, the root as target and an empty source have no usable parent or name; the
    // placement goes back without being marked valid.
    if (!QFileInfo(to).isAbsolute() || to == QLatin1String("/") || source.isEmpty())
        return placement;
    const QString parent = to.left(to.lastIndexOf(QLatin1Char('/')) + 1);
    const QString targetName = lastName(to);
    const QString sourceName = lastName(source);
    if (sourceName.isEmpty())
        return placement;
    placement.valid = true;
    placement.itemName = sourceName;
    // The item is extracted under its own name, so a target of the same name needs no move: "Docs"
    // restored to "/mnt/x/Docs" is extracted straight into "/mnt/x/".
    if (to == source || targetName == sourceName) {
        placement.extractFolder = parent;
        return placement;
    }
    // With another name, such as "/mnt/x/Old" for "Docs", the item is extracted as "Docs" in the
    // temporary folder and moved from there.
    placement.extractFolder = tempFolder;
    placement.extractedItem = QDir(tempFolder).filePath(sourceName);
    placement.moveTarget = to;
    // lstat doesn't follow a link, so a dangling link at the target counts as taken as well.
    struct stat st {};
    placement.taken = ::lstat(QFile::encodeName(to).constData(), &st) == 0;
    return placement;
}

HeldTargetFolder::HeldTargetFolder(const RestorePlacement& placement)
{
    // A filled move target marks the second kind of placement; otherwise the item is extracted
    // directly and its own name is the one to watch.
    const bool moves = !placement.moveTarget.isEmpty();
    m_name = QFile::encodeName(moves ? lastName(placement.moveTarget) : placement.itemName);
    // The deepest folder there is, by its path; the missing ones below it are made.
    QString folder = moves ? QFileInfo(placement.moveTarget).path() : withoutTrailingSlash(placement.extractFolder);
    QStringList missing;
    for (;;) {
        // O_PATH needs no read permission on the folder itself. Only ENOENT climbs to the parent;
        // other errors, such as a file in the folder's place, end the search.
        m_base = platform::FileDescriptor(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (m_base.valid() || errno != ENOENT || folder == QLatin1String("/"))
            break;
        // Prepended because the walk goes upwards: with only "/mnt/x" there, "/mnt/x/a/b" leaves
        // "a", "b", the order they must be made in.
        missing.prepend(QFileInfo(folder).fileName());
        folder = QFileInfo(folder).path();
    }
    if (!m_base.valid()) {
        m_error = errno;
        return;
    }
    m_path = folder;
    // Named in a record of their own before any is made: should the restore be
    // killed, the next start removes them (RestoreRecord::UndoEnded).
    if (!missing.isEmpty())
        m_made = RestoreRecord::BeginMade(folder, m_base.get());
    for (const QString& level : missing) {
        // Asked anew on each pass, since the level held last is the parent of the next one.
        const int parent = fd();
        const QByteArray name = QFile::encodeName(level);
        folder += (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + level;
        platform::WalkedFolder made = platform::MakeFolderAt(parent, name, 0777);
        if (made.opened()) {
            if (m_made)
                m_made->Made(folder, made.fd.get());
            // The parent's descriptor is only borrowed here; it belongs to m_base or to the level
            // before, so the levels must be kept together.
            m_levels.push_back({parent, name, folder, std::move(made.fd)});
            m_path = folder;
            continue;
        }
        // Made by another program meanwhile: held as any other level, and never removed.
        platform::WalkedFolder there = made.making && made.error == EEXIST ? platform::OpenFolderAt(parent, name)
                                                                            : std::move(made);
        // A level that can be neither made nor opened leaves the object with the error and no
        // folder held.
        if (!there.opened()) {
            m_error = there.error;
            m_levels.clear();
            m_base = platform::FileDescriptor();
            return;
        }
        // The levels made above now contain another program's folder, so they are no longer ours
        // to remove. The clear closes their descriptors, which is why the new folder had to be
        // opened first.
        m_levels.clear();
        m_base = std::move(there.fd);
        m_path = folder;
    }
}

HeldTargetFolder::~HeldTargetFolder()
{
    // Once the item is in place the made folders are part of the result and stay.
    if (m_placed)
        return;
    // Deepest first, as a folder can be removed only when empty; when one stays, its parents can't
    // be empty either and the loop ends.
    for (auto level = m_levels.rbegin(); level != m_levels.rend(); ++level) {
        std::optional<platform::LeftFolder> left;
        const platform::MadeFolderRemoval removed =
            platform::RemoveMadeFolder(level->parentFd, level->name, level->path, level->fd.get(), &left);
        if (left)
            tellLeft(*left, QStringLiteral("a folder made for the restore"));
        if (removed != platform::MadeFolderRemoval::Removed)
            break;
    }
}

void HeldTargetFolder::Claiming()
{
    // The constructor has already begun a record when it had folders to make; that one is then
    // continued. Claimed adds to the record, so this must run first.
    if (!m_made)
        m_made = RestoreRecord::BeginMade(m_path, fd());
}

void HeldTargetFolder::Claimed(const QString& path, int fd)
{
    if (m_made)
        m_made->Made(path, fd);
}

bool HeldTargetFolder::Taken() const
{
    struct stat st {};
    // Asked through the held folder and without following a link. An error other than ENOENT
    // counts as taken, so a name that can't be checked is not treated as free.
    return ::fstatat(fd(), m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

platform::MovedItem FinishRestore(const RestorePlacement& placement, int extractedIn, int movedInto,
                                  const platform::MoveOptions& options, QString* leftTold)
{
    // Removed while the item still lies aside, so that it doesn't reach the target.
    const QString desktopIni = placement.extractedItem + QStringLiteral("/desktop.ini");
    if (QFileInfo(desktopIni).isFile())
        Utils::ShellDelete(desktopIni, Utils::FOF_ALLOWUNDO);
    // The private folder of a copy, held here too: the move leaves it where other
    // users may rename what the target's folder holds, and then it goes here.
    PrivateFolder aside;
    // A copy of the options, so that the hook set here can call the caller's own afterwards
    // instead of replacing it.
    platform::MoveOptions own = options;
    own.copying = [&](const platform::MoveEnd& folder, int fd) {
        // Duplicated because the descriptor passed in belongs to the move, while `aside` is still
        // needed after it. If the duplication fails, `aside` holds no valid descriptor and the
        // later steps skip it.
        aside = {folder.folderFd, folder.name, folder.path, platform::FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0))};
        if (options.copying)
            options.copying(folder, fd);
    };
    platform::MovedItem moved = platform::MoveItem(
        {extractedIn, QFile::encodeName(lastName(placement.extractedItem)), placement.extractedItem},
        {movedInto, QFile::encodeName(lastName(placement.moveTarget)), placement.moveTarget}, own);
    // Done before LeftText, so that a folder removed here reads as gone, and before `moved.left`
    // is logged below, so that it isn't reported twice.
    removeExposed(aside, moved.left);
    if (leftTold)
        *leftTold = aside.LeftText();
    const QString prefix = QStringLiteral("CTvnComnActionBackupRestore::RunMainAction(): ");
    for (const auto& [path, error] : moved.notRemoved)
        CFWLog::Log(CFWLog::WARNING,
                    prefix + QStringLiteral("\"%1\" could not be removed: %2").arg(path, qt_error_string(error)));
    // The mode is written in octal, as chmod takes it: 493 appears as 755.
    if (moved.modeError != 0)
        CFWLog::Log(CFWLog::ERROR, prefix + QStringLiteral("the mode %1 of \"%2\" could not be set back: %3")
                                                .arg(QString::number(moved.mode, 8), placement.moveTarget,
                                                     qt_error_string(moved.modeError)));
    // A left folder at the target's own path is the one that claimed the name; another path means
    // the copy's private folder.
    for (const platform::LeftFolder& left : moved.left)
        tellLeft(left, left.path == placement.moveTarget ? QStringLiteral("the empty folder that claimed the name")
                                                          : QStringLiteral("the private folder of its copy"));
    if (!moved.movedOn.isEmpty())
        CFWLog::Log(CFWLog::WARNING, prefix + QStringLiteral("\"%1\" was moved on by another program as soon as it "
                                                             "took its name; it lies at \"%2\"")
                                                  .arg(placement.moveTarget, moved.movedOn));
    // The messages above can accompany a successful move too; what follows explains a failure
    // only.
    if (moved.moved())
        return moved;
    // The order matters: a stop is logged as information and not as an error, and the particular
    // causes are told apart before the general message with the system's reason.
    if (moved.error == ECANCELED)
        CFWLog::Log(CFWLog::INFO, prefix + QStringLiteral("the move of \"%1\" to \"%2\" was stopped")
                                               .arg(placement.extractedItem, placement.moveTarget));
    else if (moved.taken)
        CFWLog::Log(CFWLog::ERROR, prefix + QStringLiteral("\"%1\" is taken: nothing is moved into it or through it")
                                                .arg(placement.moveTarget));
    else if (moved.copied && moved.error == EEXIST)
        CFWLog::Log(CFWLog::ERROR, prefix + QStringLiteral("the folder \"%1\" made for the copy was replaced by another "
                                                           "program's as it was made: nothing was written into it; the "
                                                           "empty folder made there was moved away by that program")
                                                .arg(moved.at));
    else
        CFWLog::Log(CFWLog::ERROR, prefix + QStringLiteral("moving \"%1\" to \"%2\"%3 failed at \"%4\": %5")
                                                .arg(placement.extractedItem, placement.moveTarget,
                                                     moved.copied ? QStringLiteral(" (a copy to another file system)")
                                                                  : QString(),
                                                     moved.at, qt_error_string(moved.error)));
    return moved;
}

} // namespace TvnBackupArchive
