#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The bytes of a download on their way: written to ".<hash>.velmora-part" in the
// destination's folder, the hash taken of the destination's name, so the partial's
// name has one length whatever the destination's (every name that fits in its
// folder can be downloaded). It is renamed over the destination only when the whole
// reply arrived, so a failed or aborted download leaves whatever was there
// untouched.
//
// Everything happens in one open folder: the one the caller holds, or the
// destination's folder opened by its path when the partial is opened. A new
// partial is made exclusively there (never through a link or a file planted at its
// name), and the commit renames it within that folder, whatever the folder's path
// names meanwhile.
//
// While open, the partial is held with an exclusive lock (flock): a second
// download onto the same destination, in this process or another, finds it Busy
// and leaves it alone, and each download commits or removes only the partial it
// holds. A fresh partial is removed unless committed; a resumable one (the Disk
// back end's, which carries the version stamp of its bytes) is kept for the next
// attempt.
class VELMORA_CORE_EXPORT PartialFile {
public:
    static const QString Suffix; // ".velmora-part"
    // "<dir>/.<hash of the name>.velmora-part" for a destination path.
    static QString PathFor(const QString& destination);
    // True for every partial's file name (and only a name, not a path).
    static bool IsPartialName(const QString& name);

    enum class Opened {
        Ok,
        Busy,   // another download holds the destination's partial
        Failed, // it cannot be created or opened (see error())
    };

    // `destination` is the entry of its last component in the open folder
    // `folderFd` (not owned: held by the caller while the partial lives), its path
    // naming it in messages only; -1: in the destination's folder as its path names
    // it when the partial is opened.
    explicit PartialFile(const QString& destination, int folderFd = -1);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // A fresh, empty file of our own, made exclusively: a leftover partial (or a
    // link or anything else planted in its place) is removed, never written through.
    Opened open();
    // The partial as it is when it is a file of this user's with no other name
    // (else a fresh one), kept when not committed.
    Opened openForResume();

    const QString& path() const { return m_pathText; }
    // The open partial's descriptor (-1 when none is open).
    int descriptor() const { return m_fd; }
    // Bytes the partial holds; -1 on error.
    qint64 size() const;
    // Empties the partial (a new version starts from byte 0).
    bool truncate();
    // Appends at the end of what the partial holds.
    bool write(const char* data, std::size_t count);
    // Renames the partial over the destination, in the partial's folder; the
    // destination keeps the permissions it had, writable for its owner.
    bool commit();
    // Tests: every commit asks `refuse` first (the destination); a non-zero answer
    // is the errno its rename fails with. An empty function ends it.
    static void SetCommitRefusalForTesting(std::function<int(const QString& destination)> refuse);
    // Releases the partial; removes it unless it is resumable or committed.
    void discard();
    // Releases and removes the partial whatever its mode.
    void remove();

    const QString& error() const { return m_error; }
    // The system's error number of the last failure (0 for the others).
    int errorNumber() const { return m_errorNumber; }

private:
    Opened acquire(bool fresh);
    // The folder the partial lives in (opened by its path unless held); -1 with
    // errno set when it cannot be opened.
    int folder();
    // The open partial `fd`, locked: Ok, Busy, or Failed (errno kept).
    Opened lock(int fd);
    bool stillNamed() const;
    void fail();

    QString m_destinationText;
    QString m_pathText;
    QByteArray m_name;     // the destination's entry
    QByteArray m_partName; // the partial's entry
    int m_heldFolder;
    platform::FileDescriptor m_ownFolder;
    int m_fd = -1;
    bool m_keep = false;
    QString m_error;
    int m_errorNumber = 0;
};
