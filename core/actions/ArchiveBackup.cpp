#include "core/actions/ArchiveBackup.h"

#include "core/foundation/FWLog.h"
#include "platform/FolderWalk.h"
#include "platform/TestHook.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Asked from the threads that open, one at a time.
platform::TestHook<void(const QString&)> g_beforeOpen;

void warnUnreadable(const QString& path)
{
    CFWLog::Log(CFWLog::WARNING,
                QStringLiteral("CXZip::AddFolderToArchive(): cannot read \"%1\"; it is left out of the archive").arg(path));
}

void refuseLink(const QString& path)
{
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip::AddFolderToArchive(): \"%1\" became a link while it was "
                                                "backed up; left out: a backup follows no link")
                                     .arg(path));
}

} // namespace

ArchiveBackup::ArchiveBackup(CZipArchiveWriter& writer, std::function<bool()> stopped, std::size_t threads)
    : Ending(std::move(stopped))
    , m_writer(writer)
    , m_batches(
          threads, [this](std::vector<Step>& batch) { readBatch(batch); }, [this](Step& step) { follow(step); })
{
}

void ArchiveBackup::SetBeforeOpenForTesting(std::function<void(const QString& path)> hook)
{
    g_beforeOpen.set(std::move(hook));
}

bool ArchiveBackup::AddTree(const QString& baseFolder, const QString& relativeName)
{
    QString name = relativeName;
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const QString path = ArchiveWork::JoinPath(baseFolder, name);
    const QString parent = QFileInfo(path).path();
    const platform::FileDescriptor parentFd(
        ::open(QFile::encodeName(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid()) {
        warnUnreadable(path);
        return false;
    }
    const QByteArray rawName = QFile::encodeName(QFileInfo(path).fileName());
    const auto listed = [&] {
        struct stat st {};
        if (::fstatat(parentFd.get(), rawName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            st.st_mode = S_IFDIR | 0755;
        return st;
    };
    const AddResult result = addFolderAt(parentFd.get(), rawName, listed, path, relativeName);
    giveReport(result, path);
    return result != AddResult::BecameLink && result != AddResult::ArchiveFailed;
}

void ArchiveBackup::AddFile(const QString& baseFolder, const QString& name, qint64 size, const QString& path)
{
    const auto in = std::make_shared<platform::FileDescriptor>(
        ::open(QFile::encodeName(baseFolder.isEmpty() ? QStringLiteral("/") : baseFolder).constData(),
               O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (in->valid())
        giveFile(in, QFile::encodeName(name), size, name, path);
    else
        giveReport(AddResult::Unreadable, path);
}

// Adds the folder `name` of `parentFd` (at `path`) as the entry `relativeName`, and
// everything below it. It is opened without following a link, and everything below
// is opened through it, so nothing that became a link on the way is read through.
// `listed` gives what it was when listed, when its own cannot be read.
ArchiveBackup::AddResult ArchiveBackup::addFolderAt(int parentFd, const QByteArray& name,
                                                    const std::function<struct stat()>& listed, const QString& path,
                                                    const QString& relativeName)
{
    g_beforeOpen.ask(path);
    platform::WalkedFolder opened = platform::OpenFolderAt(parentFd, name);
    if (opened.result == platform::WalkedFolder::Result::Link)
        return AddResult::BecameLink;
    struct stat st {};
    if (!opened.opened() || ::fstat(opened.fd.get(), &st) != 0)
        st = listed();
    giveFolder(relativeName, st);
    if (!opened.opened())
        return AddResult::Unreadable; // nothing to list: the folder stays empty in the archive
    const auto held = std::make_shared<platform::FileDescriptor>(std::move(opened.fd));
    return addFolderContents(held, path, relativeName) ? AddResult::Added : AddResult::ArchiveFailed;
}

// Adds everything in the open folder `folder` at `folderPath`, whose entry is
// `relativeName`.
bool ArchiveBackup::addFolderContents(const std::shared_ptr<platform::FileDescriptor>& folder,
                                      const QString& folderPath, const QString& relativeName)
{
    // The listing reads through a descriptor of its own.
    DIR* dir = platform::OpenListing(folder->get());
    if (!dir) {
        warnUnreadable(folderPath);
        return true; // nothing to list: the folder stays empty in the archive
    }
    // Sorted, so the same tree always gives the same archive (an unchanged backup
    // is recognised by the archive's CRC). The listing's type of each entry spares
    // a look at a folder or a link where the file system gives one.
    std::vector<std::pair<QByteArray, unsigned char>> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name, entry->d_type);
        errno = 0;
    }
    const bool listedAll = errno == 0;
    std::sort(names.begin(), names.end());

    // Joined as the stored layout has it: "Docs/" + "/" + "a.txt" = "Docs//a.txt".
    const QString prefix = relativeName + QLatin1Char('/');
    const int fd = ::dirfd(dir);
    for (const auto& [rawName, type] : names) {
        if (!Going())
            break;
        const QString name = QFile::decodeName(rawName);
        const QString path = ArchiveWork::JoinPath(folderPath, name);
        struct stat link {};
        const auto look = [&] { return ::fstatat(fd, rawName.constData(), &link, AT_SYMLINK_NOFOLLOW) == 0; };
        mode_t kind = type == DT_DIR ? S_IFDIR : type == DT_REG ? S_IFREG : type == DT_LNK ? S_IFLNK : 0;
        if (type == DT_UNKNOWN) {
            if (!look()) {
                giveReport(AddResult::Unreadable, path);
                continue;
            }
            kind = link.st_mode & S_IFMT;
        }
        if (kind == S_IFDIR) {
            const auto listedAs = [&] {
                if (!look())
                    link.st_mode = S_IFDIR | 0755;
                return link;
            };
            giveReport(addFolderAt(fd, rawName, listedAs, path, prefix + name), path);
        } else if (kind == S_IFLNK) {
            // What a link points to may lie anywhere (a key, another user's file):
            // never carried to the service.
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::AddFolderToArchive(): link \"%1\" left out; a backup "
                                                     "follows no link")
                                          .arg(path));
        } else if (kind != S_IFREG) {
            // A FIFO would block the read for good; sockets and devices hold no file.
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::AddFolderToArchive(): \"%1\" is not a regular file; "
                                                     "left out")
                                          .arg(path));
        } else if (!name.endsWith(QLatin1String(".lnk"))) {
            // Its size decides whether it is read here or on the pool.
            if (type != DT_UNKNOWN && !look()) {
                giveReport(AddResult::Unreadable, path);
                continue;
            }
            giveFile(folder, rawName, qint64(link.st_size), prefix + name, path);
        }
    }
    ::closedir(dir);
    if (!Going())
        return false;
    if (!listedAll)
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::AddFolderToArchive(): listing \"%1\" failed").arg(folderPath));
    return listedAll;
}

void ArchiveBackup::giveFolder(const QString& name, const struct stat& st)
{
    Step step;
    step.kind = Step::Kind::Folder;
    step.name = name;
    step.st = st;
    m_batches.Add(std::move(step), 0);
}

// Logged in the walk's order.
void ArchiveBackup::giveReport(AddResult result, const QString& path)
{
    Step step;
    step.kind = Step::Kind::Report;
    step.path = path;
    step.result = result;
    m_batches.Add(std::move(step), 0);
}

// The regular file `rawName` of the folder held as `folder` (listed with `size`
// bytes), as the entry `name`; a name that became a link is never read through.
void ArchiveBackup::giveFile(const std::shared_ptr<platform::FileDescriptor>& folder, const QByteArray& rawName,
                         qint64 size, const QString& name, const QString& path)
{
    Step step;
    step.name = name;
    step.path = path;
    if (size >= LargeFile) {
        m_batches.Finish();
        if (!Going())
            return;
        open(step, folder->get(), rawName);
        follow(step);
        return;
    }
    step.folder = folder;
    step.rawName = rawName;
    m_batches.Add(std::move(step), quint64(size));
}

void ArchiveBackup::readBatch(std::vector<Step>& batch)
{
    for (Step& step : batch) {
        if (step.kind != Step::Kind::File)
            continue;
        // Nothing more is opened once the backup ends.
        if (stopping()) {
            step.deflated.read = CZipArchiveWriter::Deflated::Read::Stopped;
            continue;
        }
        open(step, step.folder->get(), step.rawName);
        if (step.result == AddResult::Added && !step.fd.valid())
            continue;
        if (step.result == AddResult::Added && step.st.st_size < LargeFile) {
            step.time = CZipArchiveWriter::LocalTimeOf(step.st.st_mtime);
            step.deflated =
                CZipArchiveWriter::Deflate(step.fd.get(), qint64(step.st.st_size), [this] { return stopping(); });
            step.fd = platform::FileDescriptor();
        }
    }
}

// Opens the file of `step` (its stat kept): Added with its descriptor, or why not.
void ArchiveBackup::open(Step& step, int folder, const QByteArray& rawName)
{
    g_beforeOpen.ask(step.path);
    // O_NONBLOCK: something that turned into a FIFO since it was listed never blocks.
    step.fd = platform::FileDescriptor(
        ::openat(folder, rawName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!step.fd.valid())
        step.result = openFailure(folder, rawName);
    else if (::fstat(step.fd.get(), &step.st) != 0 || !S_ISREG(step.st.st_mode))
        step.result = AddResult::Unreadable;
    if (step.result != AddResult::Added)
        step.fd = platform::FileDescriptor();
}

void ArchiveBackup::follow(Step& step)
{
    if (m_failed || m_halted)
        return;
    switch (step.kind) {
    case Step::Kind::Folder: end(m_writer.AddFolder(step.name, step.st)); return;
    case Step::Kind::Report: told(step.result, step.path); return;
    case Step::Kind::File: break;
    }
    if (step.result != AddResult::Added)
        return told(step.result, step.path);
    CZipArchiveWriter::Deflated::Read read = step.deflated.read;
    bool written = false;
    if (step.fd.valid())
        written = m_writer.AddStreamed(step.name, step.st, step.fd.get(), [this] { return stopping(); }, read);
    else if (read == CZipArchiveWriter::Deflated::Read::Stopped || m_ending)
        read = CZipArchiveWriter::Deflated::Read::Stopped;
    else
        written = m_writer.AddDeflated(step.name, step.st, step.time, step.deflated);
    step.deflated = {};
    step.fd = platform::FileDescriptor();
    if (read == CZipArchiveWriter::Deflated::Read::Stopped)
        return halt();
    told(addedAs(written, read), step.path);
}

void ArchiveBackup::end(bool written)
{
    if (!written) {
        m_failed = true;
        m_ending = true;
    }
}

void ArchiveBackup::told(AddResult result, const QString& path)
{
    m_leftOut = m_leftOut || result == AddResult::Unreadable || result == AddResult::BecameLink;
    end(reportAdded(result, path));
}

// Why `name` of the folder `dirFd` could not be opened: a link now stands there,
// or it cannot be read.
ArchiveBackup::AddResult ArchiveBackup::openFailure(int dirFd, const QByteArray& name)
{
    struct stat now {};
    return ::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode)
               ? AddResult::BecameLink
               : AddResult::Unreadable;
}

ArchiveBackup::AddResult ArchiveBackup::addedAs(bool written, CZipArchiveWriter::Deflated::Read read)
{
    if (!written)
        return AddResult::ArchiveFailed;
    return read == CZipArchiveWriter::Deflated::Read::Unreadable ? AddResult::Unreadable : AddResult::Added;
}

// Logs a file or folder left out; false when the archive cannot go on.
bool ArchiveBackup::reportAdded(AddResult result, const QString& path)
{
    switch (result) {
    case AddResult::Added: return true;
    case AddResult::Unreadable: warnUnreadable(path); return true;
    case AddResult::BecameLink: refuseLink(path); return true;
    case AddResult::ArchiveFailed: return false;
    }
    return false;
}
