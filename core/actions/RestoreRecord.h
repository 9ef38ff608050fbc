#pragma once

#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The record of a restore under way: a file "restore-<pid>-XXXXXX.record" in the
// data folder's "restores" folder, held with an exclusive lock while its restore
// runs, naming the process, the folder the restore writes below, the partial file
// it is writing (while it writes one) and every folder it opened to its owner,
// with the folder's earlier mode. The record goes when its restore ends; a record
// whose lock can be taken was left by a restore that did not end (its process was
// killed), and its leftovers are undone by the next program start or restore.
class RestoreRecord {
public:
    // A record for a restore writing below `base`; null (logged) when none can be
    // made: the restore then runs without one.
    static std::shared_ptr<RestoreRecord> Begin(const QString& base);
    ~RestoreRecord();
    RestoreRecord(const RestoreRecord&) = delete;
    RestoreRecord& operator=(const RestoreRecord&) = delete;

    // The partial file now being written; PartialDone once it is renamed or removed.
    void Partial(const QString& path);
    void PartialDone();
    void Widened(const QString& folder, unsigned earlierMode);

    // What a restore that did not end left.
    struct Ended {
        qint64 pid = 0;
        QString base;
        QString partial; // empty when it was between files
        std::vector<std::pair<QString, unsigned>> widened;
    };
    // Hands each record of a restore that did not end to `undo`, then removes the
    // record. Records of running restores (their lock held) are left alone.
    static void TakeEnded(const std::function<void(const Ended&)>& undo);

private:
    RestoreRecord(platform::FileDescriptor fd, QString path, qint64 end);
    void write(const QByteArray& line, qint64 at);

    platform::FileDescriptor m_fd;
    QString m_path;
    qint64 m_end;             // the end of what stays (the partial's line follows)
    qint64 m_partialLength = 0;
    QByteArray m_partialLine;
};

// The folder a restore keeps its download and extraction in: "restore-XXXXXX" in
// the private temporary folder, held with an exclusive lock on its own descriptor
// while the restore runs and removed when it ends. A killed restore leaves it
// (with its archive) unlocked; RemoveEnded removes such folders.
class RestoreWorkFolder {
public:
    // A new folder in `temp`; null with `error` set when none can be made.
    static std::unique_ptr<RestoreWorkFolder> Make(const QString& temp, QString& error);
    ~RestoreWorkFolder();
    RestoreWorkFolder(const RestoreWorkFolder&) = delete;
    RestoreWorkFolder& operator=(const RestoreWorkFolder&) = delete;

    const QString& path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

    // Removes every work folder in the temporary folder whose lock can be taken:
    // no restore of any process runs in it.
    static void RemoveEnded();

private:
    RestoreWorkFolder(platform::FileDescriptor fd, QString path);

    platform::FileDescriptor m_fd;
    QString m_path;
};
