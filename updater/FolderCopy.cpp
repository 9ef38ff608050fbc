#include "FolderCopy.h"

#include "core/foundation/DataFolderBookkeeping.h"
#include "core/foundation/SQLiteComFiles.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "updater/UpdaterStrings.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/TreeCopy.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFolderMode = fs::perms::owner_all;
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;
// How long the copy waits for the database's lock (a statement or a group of them
// holds it for moments).
constexpr std::chrono::milliseconds kDatabaseWait{5000};

// Removes what is at `name` of the open folder `folder`: a folder with its
// contents, anything else (a link too, never followed) as it is. 0, or the errno.
int RemoveAt(int folder, const QByteArray& name)
{
    if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
        return 0;
    if (errno != EISDIR)
        return errno;
    int failure = 0;
    platform::TreeRemoval how;
    how.failed = [&failure](const QString&, int error) { failure = failure ? failure : error; };
    return platform::RemoveTree(folder, name, QFile::decodeName(name), how) ? 0 : (failure ? failure : EIO);
}

int CopyInto(int destination, const QByteArray& name, const QString& source, QString& exposed)
{
    if (source.isEmpty() || name.isEmpty())
        return ENOTDIR;
    // Held from "/" down: nothing is read from a folder another user could change.
    platform::HoldRequest request;
    request.base =
        QFile::encodeName(QDir::isAbsolutePath(source) ? source : QDir::currentPath() + QLatin1Char('/') + source)
            .toStdString();
    request.makeLevels = false;
    request.stopWhereExposed = true;
    platform::HeldFolder held = platform::HoldFolder(request);
    if (held.exposed) {
        exposed = UpdaterStrings::ExposedFolderText(*held.exposed);
        return EPERM;
    }
    // Nothing there, or no folder, is "not a folder"; any other failure (a folder
    // that may not be read) keeps its own reason.
    if (!held.held())
        return held.error == ENOENT ? ENOTDIR : held.error;
    const platform::FileDescriptor from(std::move(held.fd));
    // The copy is made under a name of its own and takes the destination's name
    // only when whole: whatever ends it part-way (a full disk, a kill) never leaves
    // a cut copy under the name a restore reads.
    const QByteArray partial = name + install::kPartialCopySuffix;

    // An earlier copy goes first; a link in its place is removed, not followed.
    int removed = RemoveAt(destination, name);
    if (removed == 0)
        removed = RemoveAt(destination, partial);
    if (removed != 0)
        return removed;
    const platform::WalkedFolder copy = platform::MakeFolderAt(destination, partial, 0700);
    if (!copy.opened())
        return copy.error ? copy.error : EEXIST;
    // The copy must not copy itself when it lies inside the source.
    struct stat own {};
    if (::fstat(copy.fd.get(), &own) != 0)
        return errno;
    // The programs' bookkeeping is not the user's data: a restore from this copy
    // must never bring back an update or a restore that has ended, nor write over
    // the logs of the day.
    const install::TreeCopyRules rules{.folderMode = kFolderMode,
                                       .fileMode = kFileMode,
                                       .executableMode = kFileMode,
                                       .skip = std::pair(own.st_dev, own.st_ino),
                                       .leaveOut = DataFolderBookkeeping::IsBookkeeping};
    std::error_code error;
    if (install::CopyTree(from.get(), copy.fd.get(), rules, error) &&
        ::renameat(destination, partial.constData(), destination, name.constData()) == 0)
        return 0;
    const int failure = error ? error.value() : errno;
    // A copy cut short (a full disk) is no copy to restore from, and it holds the
    // room that is missing.
    RemoveAt(destination, partial);
    return failure;
}

} // namespace

bool CopyFolderContents(int destination, const QString& name, const QString& source, QString* reason)
{
    // The database and its write-ahead log are copied under the database's lock: no
    // program writes either meanwhile, so the copy holds every commit, as one state
    // of the file. A lock held by a program that writes on is no moment to copy
    // (without a runtime folder there is no lock to wait for).
    platform::NamedMutex database(QLatin1String(SQLiteComFiles::kMutex));
    const platform::NamedMutexLocker held(database, platform::Clock::instance().timeout(kDatabaseWait));
    const bool inUse = !held.locked() && !platform::Paths::runtimeDir().isEmpty();
    QString exposed;
    const int error = inUse ? EBUSY : CopyInto(destination, QFile::encodeName(name), source, exposed);
    if (error != 0 && reason)
        *reason = !exposed.isEmpty() ? exposed
            : error == ENOTDIR       ? QStringLiteral("not a folder")
            : inUse                  ? QStringLiteral("the database is in use")
                                     : QString::fromLocal8Bit(std::strerror(error));
    return error == 0;
}

void RemoveUnpackedPackage(int tempFolder, const QByteArray& name, const QString& path, int package,
                           const std::function<void(const QString& text)>& tell)
{
    const auto failed = [&](const QString& item, int error) {
        tell(QStringLiteral("cannot remove %1 (%2)").arg(item, QString::fromLocal8Bit(std::strerror(error))));
    };
    const auto left = [&](const platform::LeftFolder& folder) {
        tell(QStringLiteral("the unpacked package %1 stays at %2")
                 .arg(folder.path, folder.at.isEmpty() ? folder.path : folder.at));
    };
    platform::RemoveCopyFolder(tempFolder, name, path, package, failed, {}, left);
}

QByteArray NameInHeldFolder(int folder, const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const qsizetype slash = native.lastIndexOf('/');
    if (!native.startsWith('/'))
        return {};
    const QByteArray name = native.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return {};
    // The path's own spelling of its folder, which the system resolves as it would
    // for the whole path; only its identity is read.
    const QByteArray parent = slash == 0 ? QByteArray("/") : native.left(slash);
    const platform::FileDescriptor there(::open(parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<platform::ItemId> id = there.valid() ? platform::IdOf(there.get()) : std::nullopt;
    const std::optional<platform::ItemId> held = platform::IdOf(folder);
    return id && held && *id == *held ? name : QByteArray();
}
