#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The bytes of a download on their way: written to "<dir>/.<hash>.velmora-part",
// the hash taken of the destination's name, so the partial's name has one length
// whatever the destination's (every name that fits in its folder can be
// downloaded). It is renamed over the destination only when the whole reply
// arrived, so a failed or aborted download leaves whatever was there untouched.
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

    explicit PartialFile(const QString& destination);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // A fresh, empty file of our own: a leftover partial is emptied, and a link or
    // anything else planted in its place is removed, never written through.
    Opened open();
    // The partial as it is (created empty when missing), kept when not committed.
    Opened openForResume();

    const QString& path() const { return m_pathText; }
    // Bytes the partial holds; -1 on error.
    qint64 size() const;
    // Empties the partial (a new version starts from byte 0).
    bool truncate();
    // Appends at the end of what the partial holds.
    bool write(const char* data, std::size_t count);
    // Renames the partial over the destination; the destination keeps the
    // permissions it had, writable for its owner.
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
    bool stillNamed() const;
    void fail();

    QByteArray m_destination;
    QString m_pathText;
    QByteArray m_path;
    int m_fd = -1;
    bool m_keep = false;
    QString m_error;
    int m_errorNumber = 0;
};
