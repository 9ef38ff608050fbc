#include "FolderCopy.h"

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

bool CopyInto(const QString& destination, const QString& source, std::error_code& error)
{
    const fs::path from = NativePath(source);
    const fs::path to = NativePath(destination);
    if (source.isEmpty() || destination.isEmpty() || !fs::is_directory(from, error))
        return false;

    // An earlier copy goes first; a link in its place is removed, not followed.
    const fs::file_status old = fs::symlink_status(to, error);
    if (fs::exists(old)) {
        if (fs::is_directory(old))
            fs::remove_all(to, error);
        else
            fs::remove(to, error);
        if (error)
            return false;
    }
    if (!fs::create_directories(to, error) || error)
        return false;
    fs::permissions(to, kFolderMode, fs::perm_options::replace, error);
    if (error)
        return false;
    // The copy must not copy itself when it lies inside the source.
    const fs::path target = fs::canonical(to, error);
    if (error)
        return false;

    const install::TreeCopyRules rules{
        .folderMode = kFolderMode, .fileMode = kFileMode, .executableMode = kFileMode, .skip = target};
    if (install::CopyTree(from, to, rules, error))
        return true;
    // A copy cut short (a full disk) is no copy to restore from, and it holds the
    // room that is missing.
    std::error_code ignored;
    fs::remove_all(to, ignored);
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
