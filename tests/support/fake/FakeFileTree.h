#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

// One entry of a fake remote folder tree.
struct FakeEntry {
    bool folder = false;
    quint64 size = 0;
    QByteArray contentType = "text/plain";
    QByteArray datetime = "2024/12/14 13:03:00";
};

// A remote folder tree for the fake service's back ends. Paths are decoded,
// '/'-separated and absolute; a trailing '/' is ignored ("/" is the root, which
// always exists). The operations answer the HTTP status a file server would.
// Thread-safe: the fake's handlers change it on the server thread while a test
// reads it.
class FakeFileTree {
public:
    FakeFileTree();

    // Test set-up: creates missing parent folders.
    void addFolder(const QString& path);
    void addFile(const QString& path, quint64 size = 12, const QByteArray& contentType = "text/plain",
                 const QByteArray& datetime = "2024/12/14 13:03:00");

    // A change the service makes (an upload, another client's write): the file with
    // its own time, and the time of every folder above it moved to now().
    void putFile(const QString& path, quint64 size, const QByteArray& contentType, const QByteArray& datetime);

    // The service's clock for the times changes write: zoneless service time (UTC+9)
    // as "yyyy/MM/dd hh:mm:ss". Default: the real time in UTC+9. mkdir, remove, copy,
    // move and putFile set the changed folder's and its ancestors' time to it.
    void setClock(std::function<QByteArray()> now);
    QByteArray now() const;

    bool exists(const QString& path) const;
    bool isFolder(const QString& path) const;
    std::optional<FakeEntry> entry(const QString& path) const;
    // Every path in the tree, sorted (the root left out).
    std::vector<QString> paths() const;

    // The direct children of a folder as (name, entry), sorted by name; nothing when
    // `path` is no folder.
    std::optional<std::vector<std::pair<QString, FakeEntry>>> list(const QString& path) const;

    // 201 created; 405 the path exists; 409 the parent folder is missing.
    int mkdir(const QString& path);
    // 204 removed (a folder with everything below it); 404 no such path; 403 the root.
    int remove(const QString& path);
    // 201 created, 204 replaced; 404 no source; 409 no destination parent;
    // 403 source and destination the same, or the destination inside the source.
    int copy(const QString& source, const QString& destination);
    int move(const QString& source, const QString& destination);

    // "/a/b/" -> "/a/b"; "" and "/" -> "/".
    static QString normalize(const QString& path);
    static QString parentOf(const QString& normalized);
    static QString nameOf(const QString& normalized);

private:
    int copyOrMove(const QString& source, const QString& destination, bool move);
    void addParentsLocked(const QString& normalized);
    void putFileLocked(const QString& key, quint64 size, const QByteArray& contentType, const QByteArray& datetime);
    // Moves the time of `folder` and every folder above it to now().
    void touchLocked(const QString& folder);
    QByteArray nowLocked() const;

    mutable std::mutex m_mutex;
    std::map<QString, FakeEntry> m_entries; // normalized path -> entry
    std::function<QByteArray()> m_clock;
};

} // namespace testsupport
