#pragma once

#include "core/actions/ArchiveWork.h"
#include "core/actions/ZipArchiveWriter.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>

#include <sys/stat.h>

// A backup under way (CXZip::Zip): the archive of a file or of a folder tree,
// written by `writer`. This thread walks the tree; the files are opened, read and
// deflated on the pool, a batch of small ones at a time, and every entry is written
// (and what was left out logged) on this thread in the walk's order. A large file
// is read and deflated here instead, once the entries before it are written: what
// is in flight stays a few batches a processor. From the chosen folder on,
// everything is opened through its open folder without following a link.
class ArchiveBackup : public ArchiveWork::Ending {
public:
    // A file this large is read as its entry is written.
    static constexpr qint64 LargeFile = 1 << 20;

    // `threads` 0: one for each processor this process may run on.
    ArchiveBackup(CZipArchiveWriter& writer, std::function<bool()> stopped, std::size_t threads);

    // The folder entry `relativeName` (a folder's name in `baseFolder`, with its
    // trailing '/') and everything below it. The folders above it may be links.
    // False when the archive could not be written, a listing failed partway or the
    // folder itself became a link.
    bool AddTree(const QString& baseFolder, const QString& relativeName);
    // The file `name` of `baseFolder` (listed with `size` bytes), at `path`, as the
    // entry `name`. The folders above it may be links; the file itself is never followed.
    void AddFile(const QString& baseFolder, const QString& name, qint64 size, const QString& path);
    // Every entry given is written (or the backup ends).
    void Finish() { m_batches.Finish(); }
    // Something was left out (logged).
    bool LeftOut() const { return m_leftOut; }

    // Called with the path of each item of a backed-up folder after the walk has
    // decided what it is and before it opens it (tests); an empty hook removes it.
    static void SetBeforeOpenForTesting(std::function<void(const QString& path)> hook);

private:
    enum class AddResult { Added, Unreadable, BecameLink, ArchiveFailed };
    struct Step {
        enum class Kind { Folder, Report, File };
        Kind kind = Kind::File;
        QString name; // the entry's
        QString path;
        struct stat st {};
        AddResult result = AddResult::Added;
        std::shared_ptr<platform::FileDescriptor> folder;
        QByteArray rawName;
        platform::FileDescriptor fd; // a file that grew large: read as it is written
        CZipArchiveWriter::LocalTime time;
        CZipArchiveWriter::Deflated deflated;
    };

    // The walk (this thread's).
    AddResult addFolderAt(int parentFd, const QByteArray& name, const std::function<struct stat()>& listed,
                          const QString& path, const QString& relativeName);
    bool addFolderContents(const std::shared_ptr<platform::FileDescriptor>& folder, const QString& folderPath,
                           const QString& relativeName);
    void giveFolder(const QString& name, const struct stat& st);
    void giveReport(AddResult result, const QString& path);
    void giveFile(const std::shared_ptr<platform::FileDescriptor>& folder, const QByteArray& rawName, qint64 size,
              const QString& name, const QString& path);

    // The pool's: each file of a batch opened, read and deflated.
    void readBatch(std::vector<Step>& batch);
    static void open(Step& step, int folder, const QByteArray& rawName);
    bool stopping() const { return stopHeard(); }

    // The steps written (this thread's, in the walk's order).
    void follow(Step& step);
    void end(bool written);
    void told(AddResult result, const QString& path);
    static AddResult openFailure(int dirFd, const QByteArray& name);
    static AddResult addedAs(bool written, CZipArchiveWriter::Deflated::Read read);
    static bool reportAdded(AddResult result, const QString& path);

    CZipArchiveWriter& m_writer;
    bool m_leftOut = false;
    // Last: ended first, waiting for the work begun, which reads the steps.
    ArchiveWork::Batches<Step> m_batches;
};
