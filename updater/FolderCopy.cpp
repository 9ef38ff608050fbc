#include "FolderCopy.h"

#include "core/foundation/DataFolderBookkeeping.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/TreeCopy.h"

#include <QFile>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

fs::path NativePath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

constexpr fs::perms kFolderMode = fs::perms::owner_all;
constexpr fs::perms kFileMode = fs::perms::owner_read | fs::perms::owner_write;

// Removes what is at `path`: a folder with its contents, anything else (a link
// too, never followed) as it is.
bool RemoveAny(const fs::path& path, std::error_code& error)
{
    const fs::file_status status = fs::symlink_status(path, error);
    if (!fs::exists(status)) {
        error.clear();
        return true;
    }
    if (fs::is_directory(status))
        fs::remove_all(path, error);
    else
        fs::remove(path, error);
    return !error;
}

bool CopyInto(const QString& destination, const QString& source, std::error_code& error)
{
    const fs::path from = NativePath(source);
    fs::path to = NativePath(destination).lexically_normal();
    if (!to.has_filename())
        to = to.parent_path();
    if (source.isEmpty() || destination.isEmpty() || !fs::is_directory(from, error))
        return false;
    // The copy is made under a name of its own and takes the destination's name
    // only when whole: whatever ends it part-way (a full disk, a kill) never leaves
    // a cut copy under the name a restore reads.
    const fs::path partial = to.string() + install::kPartialCopySuffix;

    // An earlier copy goes first; a link in its place is removed, not followed.
    if (!RemoveAny(to, error) || !RemoveAny(partial, error))
        return false;
    if (!fs::create_directories(partial, error) || error)
        return false;
    fs::permissions(partial, kFolderMode, fs::perm_options::replace, error);
    // The copy must not copy itself when it lies inside the source.
    const fs::path target = error ? fs::path() : fs::canonical(partial, error);
    if (!error) {
        // The programs' bookkeeping is not the user's data: a restore from this
        // copy must never bring back an update or a restore that has ended, nor
        // write over the logs of the day.
        const install::TreeCopyRules rules{.folderMode = kFolderMode,
                                           .fileMode = kFileMode,
                                           .executableMode = kFileMode,
                                           .skip = target,
                                           .leaveOut = DataFolderBookkeeping::IsBookkeeping};
        if (install::CopyTree(from, partial, rules, error))
            fs::rename(partial, to, error);
        if (!error)
            return true;
    }
    // A copy cut short (a full disk) is no copy to restore from, and it holds the
    // room that is missing.
    std::error_code ignored;
    fs::remove_all(partial, ignored);
    return false;
}

} // namespace

bool CopyFolderContents(const QString& destination, const QString& source, QString* reason)
{
    std::error_code error;
    const bool copied = CopyInto(destination, source, error);
    if (!copied && reason)
        *reason = error ? QString::fromLocal8Bit(error.message().c_str()) : QStringLiteral("not a folder");
    return copied;
}
