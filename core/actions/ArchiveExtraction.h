#pragma once

#include "core/actions/ArchiveWork.h"
#include "core/actions/XZip.h"
#include "core/actions/ZipArchiveReader.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

// The extraction of an archive's entries below its folder (CXZip::Unzip), in the
// archive's order: each entry's folder opened (made where missing) on this thread,
// level by level without following a link, and held for the files of that folder
// that follow; each file made, written, given its mode and time and renamed into
// its place in that folder's descriptor on the pool, a few files a processor in
// flight; a folder that was written into is checked once its files are in place to
// still stand where the extraction put it (one replaced meanwhile by a link, say,
// refuses its last file and ends the extraction).
class ArchiveExtraction : public ArchiveWork::Ending {
public:
    // Below `modes.base` (held as `modes.baseFd`), named `target`; what cannot be set
    // at once goes into `modes`. `threads` 0: one for each processor this process
    // may run on.
    ArchiveExtraction(CZipArchiveReader& archive, const QString& target, CXZip::RecordedModes& modes,
                      IArchiveInUseQuestion* question, std::function<bool()> stopped, std::size_t threads);

    // The entry `index` of the archive, `info` (`entryName`); `nextFolder` the
    // folder's segments of the next file entry (none: nullptr).
    void Entry(std::size_t index, const CZipArchiveReader::Entry& info, const QString& entryName,
               const QStringList* nextFolder);
    // Every file given has ended and been judged.
    void Finish() { m_batches.Finish(); }
    // The failure was a full disk (or quota).
    bool NoRoom() const { return m_noRoom; }

    // The stored bytes of a batch's files are read at once when they lie within this.
    static constexpr quint64 BatchSpan = 4 << 20;

    // A folder entry: its name ends in a separator, or its recorded type says so.
    static bool IsFolderEntry(const QString& name, const CZipArchiveReader::Entry& info);
    // An entry of a kind never extracted (a link, a device), and why.
    static bool RefusedKind(const CZipArchiveReader::Entry& info, QString* reason);
    // Logs the entry `name` refused, and why.
    static void LogRefused(const QString& name, const QString& reason);
    // Logs a failed step of an extraction with the path and the system's reason, and
    // notes a full disk in `noRoom` (when given); false.
    static bool LogFailure(const QString& what, const QString& path, int error, bool* noRoom);

    // Called before each write of an extracted file's bytes with the path the file
    // takes; a non-zero answer fails that write with that error number (tests).
    static void SetBeforeWriteForTesting(std::function<int(const QString& path)> hook);
    // Called with the path an extracted file takes once its folder is open, before
    // its partial file is made (tests).
    static void SetBeforeCreateForTesting(std::function<void(const QString& path)> hook);

private:
    // The files of one folder written one after another in the archive (a run): the
    // folder is checked once the last of them to end has taken its place.
    struct FolderRun {
        std::shared_ptr<platform::FileDescriptor> folder;
        QStringList segments; // below the extraction's folder
        std::atomic<int> pending{0}; // its files given and not ended
        std::atomic<bool> closed{false}; // its last file given
        // The check's outcome: the folder stands where it was opened.
        bool inPlace = true;
        int error = 0; // why it could not be looked at (0: it was replaced)
    };
    // One file of an extraction: worked out on the extracting thread (its folder
    // held, its names), written on the pool, its outcome judged back on the
    // extracting thread.
    struct FileJob {
        std::size_t index = 0; // in the archive
        std::shared_ptr<FolderRun> run;
        const CZipArchiveReader::Entry* info = nullptr;
        QString entryName;
        QString path;
        QByteArray name;
        QByteArray partName;
        QString part;
        std::optional<mode_t> recorded;
        std::optional<qint64> time;
        bool named = false; // the record names its partial (more than one write)
        bool lastOfRun = false;
        const char* stored = nullptr; // its stored bytes, read with its batch's
        // The outcome.
        bool written = false;
        bool stopped = false;
        bool noRoom = false;
        bool skipped = false; // not begun: the extraction had failed
    };

    // The extraction fails at the entry `index`: nothing after it is begun, and
    // what of it has begun stops before its next write.
    void failAt(std::size_t index);
    bool fail(std::size_t index, bool noRoom = false);
    bool after(std::size_t index) const { return index > m_failedAt.load(); }
    // The folder of `segments` below the extraction's folder, opened (made where
    // missing, the last level with `lastMode`): held for the files that follow.
    std::shared_ptr<platform::FileDescriptor> folderOf(const QStringList& segments, mode_t lastMode,
                                                       const QString& entryName, bool forFiles);
    bool stopping(const FileJob& job) const { return after(job.index) || stopHeard(); }
    // The pool's.
    void writeBatch(std::vector<FileJob>& batch);
    void write(FileJob& job);
    // The folder of `run` still stands where it was opened.
    void check(FolderRun& run) const;
    // The extracting thread's, in the archive's order.
    void judge(const FileJob& job);

    CZipArchiveReader& m_archive;
    QString m_target;
    CXZip::RecordedModes& m_modes;
    IArchiveInUseQuestion* m_question;
    std::optional<mode_t> m_umask;
    // Read by the pool: the first entry the extraction failed at.
    std::atomic<std::size_t> m_failedAt{std::numeric_limits<std::size_t>::max()};
    bool m_noRoom = false;
    // The folder files were last written into.
    std::shared_ptr<FolderRun> m_run;
    // Last: ended first, waiting for the work begun, which writes the files.
    ArchiveWork::Batches<FileJob> m_batches;
};
