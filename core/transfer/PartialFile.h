#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a download on their way: written to "<dir>/.<name>.velmora-part" and
// renamed over the destination only when the whole reply arrived, so a failed or
// aborted download leaves whatever was there untouched. A fresh partial is removed
// unless committed; a resumable one (the Disk back end's, which carries the
// version stamp of its bytes) is kept for the next attempt.
class PartialFile {
public:
    explicit PartialFile(const QString& destination);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // A fresh, empty file of our own: a leftover partial (or a link planted in its
    // place) is removed, never written through.
    bool open();
    // The partial as it is (created empty when missing), kept when not committed.
    // Anything but a regular file in its place is removed first.
    bool openForResume();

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
    // Closes; removes the partial unless it is resumable or committed.
    void discard();
    // Closes and removes the partial whatever its mode.
    void remove();

    const QString& error() const { return m_error; }

private:
    void fail();

    QByteArray m_destination;
    QByteArray m_path;
    QString m_pathText;
    int m_fd = -1;
    bool m_committed = false;
    bool m_keep = false;
    QString m_error;
};
