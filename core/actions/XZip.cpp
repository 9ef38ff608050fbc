#include "core/actions/XZip.h"

#include "core/actions/ArchiveBackup.h"
#include "core/actions/ArchiveExtraction.h"
#include "core/actions/RestoreRecord.h"
#include "core/actions/ZipArchiveReader.h"
#include "core/actions/ZipArchiveWriter.h"
#include "core/foundation/FWLog.h"
#include "platform/FolderWalk.h"
#include "platform/TestHook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

std::mutex g_questionMutex;
QString g_question;

// Threads of a backup's or restore's pool (tests); 0 for the processors.
std::atomic<std::size_t> g_workThreads{0};
platform::TestHook<CXZip::Room(const platform::ItemId&)> g_roomQuery;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isDriveName(const QString& segment)
{
    return segment.size() == 2 && segment.at(1) == QLatin1Char(':') && segment.at(0).isLetter()
           && segment.at(0).unicode() < 128;
}

// The entry's name as text; false when the bytes are not UTF-8.
bool decodeEntryName(const QByteArray& raw, QString& name)
{
    name = QString::fromUtf8(raw);
    return name.toUtf8() == raw && !raw.contains('\0');
}

// What the file system of the folder held as `fd` has free for this user, through
// that descriptor: wherever the folder lies now, whatever stands at its path.
CXZip::Room roomOf(int fd)
{
    if (g_roomQuery.isSet()) {
        const std::optional<platform::ItemId> id = platform::IdOf(fd);
        return id ? g_roomQuery.ask(*id) : CXZip::Room{};
    }
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0)
        return {};
    CXZip::Room room;
    room.blockSize = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    room.freeBytes = quint64(fs.f_bavail) * room.blockSize;
    // A file system that does not count its files says it has none.
    if (fs.f_files != 0)
        room.freeFiles = fs.f_favail;
    return room;
}

quint64 addBounded(quint64 total, quint64 more)
{
    return more > std::numeric_limits<quint64>::max() - total ? std::numeric_limits<quint64>::max() : total + more;
}

// What `size` bytes take in whole blocks of `block`; a size past the last whole
// block a 64-bit count can hold takes the largest count (it fits nowhere).
quint64 inWholeBlocks(quint64 size, quint64 block)
{
    return size % block ? addBounded(size / block * block, block) : size;
}

// The item `path`, which lies below the folder `base` held as `baseFd`, opened for
// its path only from `baseFd` level by level without following a link (wherever
// that folder lies now); invalid with errno set.
platform::FileDescriptor openBelow(int baseFd, const QString& base, const QString& path)
{
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    QStringList levels =
        path.startsWith(prefix) ? path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts) : QStringList();
    if (levels.isEmpty()) {
        errno = EINVAL;
        return {};
    }
    const QByteArray name = native(levels.takeLast());
    return platform::OpenItemBelow(baseFd, levels, name, O_PATH);
}

// Folders (with their modes) in the order their modes are set: the deepest first,
// so a folder closed to its owner is closed after what lies in it.
void deepestFirst(std::vector<std::pair<QString, unsigned>>& folders)
{
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        return a.first.count(QLatin1Char('/')) > b.first.count(QLatin1Char('/'));
    });
}

} // namespace

void CXZip::SetBeforeOpenForTesting(std::function<void(const QString& path)> hook)
{
    ArchiveBackup::SetBeforeOpenForTesting(std::move(hook));
}

void CXZip::SetRoomQueryForTesting(std::function<Room(const platform::ItemId& folder)> query)
{
    g_roomQuery.set(std::move(query));
}

void CXZip::SetWorkThreadsForTesting(std::size_t threads)
{
    g_workThreads = threads;
}

void CXZip::SetBeforeWriteForTesting(std::function<int(const QString& path)> hook)
{
    ArchiveExtraction::SetBeforeWriteForTesting(std::move(hook));
}

void CXZip::SetBeforeCreateForTesting(std::function<void(const QString& path)> hook)
{
    ArchiveExtraction::SetBeforeCreateForTesting(std::move(hook));
}

void CXZip::RemoveLeftoversOfEndedRestores()
{
    RestoreWorkFolder::RemoveEnded();
    RestoreRecord::UndoEnded();
}

void CXZip::SetInUseQuestion(const QString& text)
{
    std::lock_guard lock(g_questionMutex);
    g_question = text;
}

QString CXZip::InUseQuestion()
{
    std::lock_guard lock(g_questionMutex);
    return g_question;
}

std::optional<QString> CXZip::FolderMoved(const QString& path, int fd)
{
    const platform::FileDescriptor atPath(::open(native(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::optional<platform::ItemId> there = atPath.valid() ? platform::IdOf(atPath.get()) : std::nullopt;
    // A path that cannot be looked at for another reason says nothing of a move.
    if (!atPath.valid() && errno != ENOENT && errno != ENOTDIR)
        return std::nullopt;
    if (there && there == platform::IdOf(fd))
        return std::nullopt;
    const QString now = platform::PathOf(fd);
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip: \"%1\" was moved during the restore; the restore is finished "
                                                "where that folder now lies, \"%2\"")
                                     .arg(path, now));
    return now;
}

bool CXZip::SplitEntryName(const QString& entryName, QStringList& segments, QString* reason)
{
    segments.clear();
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        segments.clear();
        return false;
    };
    if (entryName.isEmpty())
        return refuse(QStringLiteral("an empty name"));
    if (entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\')))
        return refuse(QStringLiteral("an absolute name"));
    // Archives written elsewhere may separate with '\'; both count.
    QString unified = entryName;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString& segment : unified.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".."))
            return refuse(QStringLiteral("a \"..\" segment"));
        if (isDriveName(segment))
            return refuse(QStringLiteral("a drive name"));
        if (segment == QLatin1String("."))
            continue;
        segments.append(segment);
    }
    if (segments.isEmpty())
        return refuse(QStringLiteral("no name"));
    return true;
}

int CXZip::Zip(const QString& sourcePath, const QString& archivePath, const std::function<bool()>& stopped)
{
    // The base folder is everything before the last '/' (a trailing one aside);
    // the entry name is the rest, a folder's with its trailing '/'.
    QString path = sourcePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    struct stat source {};
    if (sourcePath.isEmpty() || ::lstat(native(path).constData(), &source) != 0)
        return -6;
    if (S_ISLNK(source.st_mode)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::Zip(): \"%1\" is a link; a backup follows no link").arg(path));
        return ZIP_SOURCE_IS_LINK;
    }
    const bool folder = S_ISDIR(source.st_mode);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return -7;
    const QString base = path.left(slash);
    QString entryName = path.mid(slash + 1);
    if (entryName.isEmpty())
        return -7; // the root folder itself has no name to restore under
    if (folder)
        entryName += QLatin1Char('/');

    CZipArchiveWriter writer;
    if (!writer.Create(archivePath))
        return -2;
    bool added = false;
    bool halted = false;
    {
        ArchiveBackup backup(writer, stopped, g_workThreads.load());
        if (folder)
            added = backup.AddTree(base, entryName);
        else
            backup.AddFile(base, entryName, qint64(source.st_size), sourcePath);
        backup.Finish();
        halted = backup.Halted();
        added = !backup.Failed() && !halted && (folder ? added : !backup.LeftOut());
    }
    const bool closed = writer.Close();
    if (halted) {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::Zip(): the backup of \"%1\" was stopped").arg(path));
        return ZIP_STOPPED;
    }
    return added && closed ? 0 : -1;
}

bool CXZip::ExtractArchiveEntry(CZipArchiveReader& archive, const QString& entryName, const QString& targetFolder,
                                RecordedModes& modes, IArchiveInUseQuestion* question, bool* noRoom,
                                const std::function<bool()>& stopped)
{
    const CZipArchiveReader::Entry* found = archive.Find(entryName.toUtf8());
    if (!found)
        return false;
    if (modes.base.isEmpty())
        modes.base = targetFolder;
    if (!modes.baseFd || modes.base != targetFolder) {
        modes.baseFd = std::make_shared<platform::FileDescriptor>(
            ::open(native(targetFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!modes.baseFd->valid())
            return ArchiveExtraction::LogFailure(QStringLiteral("opening the folder"), targetFolder, errno, noRoom);
    }
    ArchiveExtraction extraction(archive, targetFolder, modes, question, stopped, 1);
    extraction.Entry(0, *found, entryName, nullptr);
    extraction.Finish();
    if (noRoom && extraction.NoRoom())
        *noRoom = true;
    return !extraction.Failed() && !extraction.Halted();
}

int CXZip::Unzip(const QString& targetFolder, const QString& archivePath, IArchiveInUseQuestion* question,
                 const QString& itemName, const std::vector<HeldFolder>& roomIn, RecordedModes* deferred,
                 const std::function<bool()>& stopped, int heldTarget)
{
    if (archivePath.isEmpty() || !QFileInfo(archivePath).isFile())
        return -6;
    // Extraction never depends on the process's current folder.
    if (!QFileInfo(targetFolder).isAbsolute() || (heldTarget < 0 && !QDir().mkpath(targetFolder)))
        return -6;
    CZipArchiveReader archive;
    switch (archive.Open(QFileInfo(archivePath).absoluteFilePath())) {
    case CZipArchiveReader::OpenResult::Opened: break;
    case CZipArchiveReader::OpenResult::NotOpened:
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CXZip::Unzip(): \"%1\" is no ZIP archive: %2").arg(archivePath, archive.OpenError()));
        return -3;
    case CZipArchiveReader::OpenResult::NotListed:
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::Unzip(): the list of entries of \"%1\" is cut or malformed: %2")
                                       .arg(archivePath, archive.OpenError()));
        return -4;
    }

    // Every entry is checked before anything is written: an archive with one entry
    // that would leave the target, or the restored item, restores nothing.
    QSet<QString> files;   // the paths files take
    QSet<QString> folders; // the paths folders take (named, or needed above an entry)
    std::vector<quint64> sizes; // the bytes each file says it holds
    // Each entry's name and, for a file, its folder's segments.
    struct Parsed {
        QString name;
        QStringList segments;
        bool folder = false;
    };
    std::vector<Parsed> parsed;
    parsed.reserve(archive.Entries().size());
    for (const CZipArchiveReader::Entry& info : archive.Entries()) {
        QString name;
        QString reason;
        QStringList segments;
        bool refused = !decodeEntryName(info.name, name);
        if (refused)
            reason = QStringLiteral("the name is not UTF-8");
        refused =
            refused || !SplitEntryName(name, segments, &reason) || ArchiveExtraction::RefusedKind(info, &reason);
        if (!refused && !info.fault.isEmpty()) {
            refused = true;
            reason = info.fault;
        }
        if (!refused && !itemName.isEmpty() && segments.first() != itemName) {
            refused = true;
            reason = QStringLiteral("outside the restored \"%1\"").arg(itemName);
        }
        if (!refused) {
            const bool folderEntry = ArchiveExtraction::IsFolderEntry(name, info);
            QString path;
            for (qsizetype k = 0; k < segments.size(); ++k) {
                path += QLatin1Char('/') + segments.at(k);
                const bool last = k + 1 == segments.size();
                if (last && !folderEntry) {
                    if (folders.contains(path) || files.contains(path)) {
                        refused = true;
                        reason = QStringLiteral("its name is taken by another entry");
                    }
                    files.insert(path);
                } else if (files.contains(path)) {
                    refused = true;
                    reason = QStringLiteral("\"%1\" is a file of the archive").arg(path.mid(1));
                } else {
                    folders.insert(path);
                }
            }
        }
        if (refused) {
            ArchiveExtraction::LogRefused(name, reason);
            return -5;
        }
        const bool folderEntry = ArchiveExtraction::IsFolderEntry(name, info);
        if (!folderEntry) {
            sizes.push_back(info.size);
            segments.removeLast();
        }
        parsed.push_back({name, segments, folderEntry});
    }
    // An archive of a few megabytes may declare gigabytes, or thousands of tiny
    // files that each take a block: it must fit before any of it is written (each
    // entry is then held to what it declared). The extraction's folder is opened
    // once, before its room is measured, by its path (the folders above it may be
    // links) unless the caller holds it already: the whole restore, its modes at
    // the end too, is done in the folder opened here, wherever it is moved meanwhile.
    RecordedModes written;
    written.base = targetFolder;
    written.baseFd = std::make_shared<platform::FileDescriptor>(
        heldTarget >= 0 ? ::fcntl(heldTarget, F_DUPFD_CLOEXEC, 0)
                        : ::open(native(targetFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!written.baseFd->valid()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::Unzip(): opening the folder \"%1\" failed: %2")
                                       .arg(targetFolder, qt_error_string(errno)));
        return -6;
    }
    const quint64 items = quint64(files.size()) + quint64(folders.size());
    // Measured through the folders' descriptors: the room is that of the folders
    // written into, wherever they lie, never of what stands at their paths now.
    std::vector<HeldFolder> measured{{written.baseFd->get(), targetFolder}};
    measured.insert(measured.end(), roomIn.begin(), roomIn.end());
    for (const auto& [fd, folder] : measured) {
        const Room room = roomOf(fd);
        const quint64 block = std::max<quint64>(room.blockSize, 1);
        quint64 needed = 0;
        for (const quint64 size : sizes)
            needed = addBounded(needed, inWholeBlocks(size, block));
        needed = addBounded(needed, quint64(folders.size()) * block);
        const bool bytesFit = needed <= room.freeBytes;
        if (bytesFit && (!room.freeFiles || items <= *room.freeFiles))
            continue;
        CFWLog::Log(CFWLog::ERROR,
                    bytesFit ? QStringLiteral("CXZip::Unzip(): the archive holds %1 files and folders; \"%2\" has room "
                                              "for %3 more")
                                   .arg(items)
                                   .arg(folder)
                                   .arg(*room.freeFiles)
                             : QStringLiteral("CXZip::Unzip(): the archive takes %1 bytes in blocks of %2; \"%3\" has "
                                              "%4 free")
                                   .arg(needed)
                                   .arg(block)
                                   .arg(folder)
                                   .arg(room.freeBytes));
        return UNZIP_NO_ROOM;
    }

    RestoreRecord::Wait wait = RestoreRecord::Wait::Taken;
    written.record = RestoreRecord::Begin(targetFolder, written.baseFd->get(), stopped, wait);
    bool extracted = wait == RestoreRecord::Wait::Taken;
    bool noRoom = false;
    bool stoppedHere = false;
    if (extracted) {
        ArchiveExtraction extraction(archive, targetFolder, written, question, stopped, g_workThreads.load());
        const std::vector<CZipArchiveReader::Entry>& entries = archive.Entries();
        for (std::size_t k = 0; k < entries.size() && extraction.Going(); ++k) {
            // The folder of the next file entry: where the run of files in one folder ends.
            const QStringList* next = nullptr;
            for (std::size_t j = k + 1; j < entries.size() && !next; ++j) {
                if (!parsed[j].folder)
                    next = &parsed[j].segments;
            }
            extraction.Entry(k, entries[k], parsed[k].name, next);
        }
        extraction.Finish();
        extracted = !extraction.Failed() && !extraction.Halted();
        noRoom = extraction.NoRoom();
        // An entry cut short by the stop counts as stopped, not failed.
        stoppedHere = extraction.Halted() || (extraction.Failed() && stopped && stopped());
    }
    if (stoppedHere) {
        extracted = false;
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CXZip::Unzip(): the extraction into \"%1\" was stopped")
                                      .arg(targetFolder));
    }
    if (written.record)
        wait = written.record->Waited();
    const int failed = stoppedHere || wait == RestoreRecord::Wait::Stopped ? UNZIP_STOPPED
                       : wait == RestoreRecord::Wait::OutOfTime          ? UNZIP_RECORDS_HELD
                       : noRoom                                          ? UNZIP_NO_ROOM
                                                                         : -5;
    if (deferred) {
        *deferred = std::move(written);
        return extracted ? 0 : failed;
    }
    const std::vector<ModeNotSet> notSet = ApplyModes(written);
    const bool moded = std::none_of(notSet.begin(), notSet.end(), [](const ModeNotSet& one) { return !one.time; });
    FolderMoved(targetFolder, written.baseFd->get());
    if (!extracted)
        return failed;
    return moded ? 0 : -5;
}

std::vector<CXZip::ModeNotSet> CXZip::ApplyModes(const RecordedModes& modes, const QString& movedFrom,
                                                 const QString& movedTo, int movedItem)
{
    const auto placed = [&](const QString& path) {
        if (!movedFrom.isEmpty() && (path == movedFrom || path.startsWith(movedFrom + QLatin1Char('/'))))
            return movedTo + path.mid(movedFrom.size());
        return path;
    };
    std::vector<std::pair<QString, unsigned>> folders;
    QSet<QString> recordedFolders;
    for (const auto& [path, mode] : modes.folders) {
        folders.emplace_back(placed(path), mode);
        recordedFolders.insert(path);
    }
    for (const auto& [path, mode] : modes.widened) {
        if (!recordedFolders.contains(path))
            folders.emplace_back(placed(path), mode);
    }
    deepestFirst(folders);
    // A moved item's modes go through the item the move handed over, the others
    // below the extraction's folder: each as held since the restore began, so
    // nothing else put at a name meanwhile gets them.
    const int baseFd = modes.baseFd ? modes.baseFd->get() : -1;
    const auto set = [&](const QString& path, const std::function<bool(int fd)>& change) {
        if (!movedTo.isEmpty() && path == movedTo)
            return change(movedItem);
        const bool below = !movedTo.isEmpty() && path.startsWith(movedTo + QLatin1Char('/'));
        const platform::FileDescriptor fd =
            below ? openBelow(movedItem, movedTo, path) : openBelow(baseFd, modes.base, path);
        return fd.valid() && change(fd.get());
    };
    std::vector<ModeNotSet> notSet;
    for (const auto& [path, seconds] : modes.folderTimes) {
        const struct timespec time {seconds, 0};
        if (set(placed(path), [&](int fd) { return platform::SetModifiedTimeOf(fd, time); }))
            continue;
        notSet.push_back({placed(path), 0, errno, true});
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CXZip::ApplyModes(): cannot set the time of \"%1\": %2")
                                         .arg(placed(path), qt_error_string(errno)));
    }
    const auto apply = [&](const QString& path, unsigned mode) {
        if (set(path, [mode](int fd) { return platform::SetModeOf(fd, static_cast<mode_t>(mode)); }))
            return;
        notSet.push_back({path, mode, errno});
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CXZip::ApplyModes(): cannot set the mode of \"%1\": %2")
                                       .arg(path, qt_error_string(errno)));
    };
    for (const auto& [path, mode] : modes.files)
        apply(placed(path), mode);
    for (const auto& [path, mode] : folders)
        apply(path, mode);
    return notSet;
}
