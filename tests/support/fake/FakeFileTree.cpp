/*
 * Keeps a folder tree as one sorted map from normalized path to entry, with no links between
 * nodes: parents, children and subtrees are found by comparing path strings. Public operations
 * normalize their paths and take the mutex once, then work through the helpers ending in Locked,
 * which expect it to be held already. The set-up calls addFolder and addFile leave the times of
 * existing folders alone, whereas putFile, mkdir, remove, copy and move finish by stamping the
 * affected folders up to the root from the clock.
 */
#include "support/fake/FakeFileTree.h"

#include <QDateTime>
#include <QTimeZone>

namespace testsupport {

namespace {

// The slash added to the folder keeps siblings apart: "/ab" is not below "/a", but "/a/b" is. A
// path is not below itself.
bool isBelow(const QString& path, const QString& folder)
{
    // Adding a slash to the root would give "//", which no normalized child starts with, so the
    // root needs its own test.
    if (folder == QLatin1String("/"))
        return path != folder;
    return path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

FakeFileTree::FakeFileTree()
{
    FakeEntry root;
    root.folder = true;
    root.contentType = "httpd/unix-directory";
    m_entries.emplace(QStringLiteral("/"), root);
}

QString FakeFileTree::normalize(const QString& path)
{
    // Only the two ends are repaired: "a/b//" becomes "/a/b", while a doubled slash in the middle
    // stays and makes a different key.
    QString result = path;
    if (!result.startsWith(QLatin1Char('/')))
        result.prepend(QLatin1Char('/'));
    while (result.size() > 1 && result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString FakeFileTree::parentOf(const QString& normalized)
{
    const qsizetype slash = normalized.lastIndexOf(QLatin1Char('/'));
    // The slash is at 0 for "/a" as well as for "/" itself, so both give "/". As the root is its
    // own parent, loops that climb must stop at it explicitly.
    return slash <= 0 ? QStringLiteral("/") : normalized.left(slash);
}

QString FakeFileTree::nameOf(const QString& normalized)
{
    return normalized.mid(normalized.lastIndexOf(QLatin1Char('/')) + 1);
}

void FakeFileTree::addParentsLocked(const QString& normalized)
{
    // Climbs from the nearest parent and stops at the first one present, whose own parents were
    // created with it. Folders made here keep the default time of FakeEntry, not the clock's.
    QString parent = parentOf(normalized);
    while (parent != QLatin1String("/") && !m_entries.count(parent)) {
        FakeEntry folder;
        folder.folder = true;
        folder.contentType = "httpd/unix-directory";
        m_entries[parent] = folder;
        parent = parentOf(parent);
    }
}

void FakeFileTree::addFolder(const QString& path)
{
    const QString key = normalize(path);
    std::lock_guard lock(m_mutex);
    addParentsLocked(key);
    FakeEntry folder;
    folder.folder = true;
    folder.contentType = "httpd/unix-directory";
    // Assignment replaces an entry already stored under this path, so adding an existing folder
    // again puts its time back to the default; its children are separate entries and stay.
    m_entries[key] = folder;
}

void FakeFileTree::addFile(const QString& path, quint64 size, const QByteArray& contentType, const QByteArray& datetime)
{
    std::lock_guard lock(m_mutex);
    putFileLocked(normalize(path), size, contentType, datetime);
}

// Expects a normalized key and the mutex held. It leaves folder times alone, which is what
// separates addFile from putFile.
void FakeFileTree::putFileLocked(const QString& key, quint64 size, const QByteArray& contentType, const QByteArray& datetime)
{
    addParentsLocked(key);
    FakeEntry file;
    file.size = size;
    file.contentType = contentType;
    file.datetime = datetime;
    m_entries[key] = file;
}

void FakeFileTree::putFile(const QString& path, quint64 size, const QByteArray& contentType, const QByteArray& datetime)
{
    const QString key = normalize(path);
    std::lock_guard lock(m_mutex);
    // nowLocked() is needed here because now() would lock the same non-recursive mutex a second
    // time.
    putFileLocked(key, size, contentType, datetime.isEmpty() ? nowLocked() : datetime);
    touchLocked(parentOf(key));
}

// The function given runs while the tree's mutex is held, so it must not call back into this tree.
// An empty function brings back the real time.
void FakeFileTree::setClock(std::function<QByteArray()> now)
{
    std::lock_guard lock(m_mutex);
    m_clock = std::move(now);
}

QByteArray FakeFileTree::now() const
{
    std::lock_guard lock(m_mutex);
    return nowLocked();
}

QByteArray FakeFileTree::nowLocked() const
{
    if (m_clock)
        return m_clock();
    // The offset is 9 * 3600 = 32400 seconds, so 20:00:00 UTC is written as 05:00:00 of the next
    // day.
    return QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1();
}

void FakeFileTree::touchLocked(const QString& folder)
{
    // Read once, so that all folders touched by one change carry the same time even if the clock
    // moves on.
    const QByteArray time = nowLocked();
    // For "/a/b" this visits "/a/b", "/a" and "/". The test for the root comes after the update,
    // so the root is stamped too.
    for (QString f = folder;; f = parentOf(f)) {
        const auto it = m_entries.find(f);
        // Looking up with find() avoids creating entries for absent paths, and files are skipped.
        if (it != m_entries.end() && it->second.folder)
            it->second.datetime = time;
        if (f == QLatin1String("/"))
            break;
    }
}

bool FakeFileTree::exists(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    return m_entries.count(normalize(path)) != 0;
}

bool FakeFileTree::isFolder(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(normalize(path));
    return it != m_entries.end() && it->second.folder;
}

std::optional<FakeEntry> FakeFileTree::entry(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(normalize(path));
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

std::vector<QString> FakeFileTree::paths() const
{
    std::lock_guard lock(m_mutex);
    std::vector<QString> result;
    for (const auto& [path, entry] : m_entries) {
        if (path != QLatin1String("/"))
            result.push_back(path);
    }
    return result;
}

std::optional<std::vector<std::pair<QString, FakeEntry>>> FakeFileTree::list(const QString& path) const
{
    const QString key = normalize(path);
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(key);
    if (it == m_entries.end() || !it->second.folder)
        return std::nullopt;
    std::vector<std::pair<QString, FakeEntry>> children;
    for (const auto& [child, entry] : m_entries) {
        // Only direct children match: for "/a", "/a/b" is listed and "/a/b/c" is not. The first
        // test matters for the root, which is its own parent and would otherwise list itself.
        if (child != key && parentOf(child) == key)
            children.emplace_back(nameOf(child), entry);
    }
    return children;
}

int FakeFileTree::mkdir(const QString& path)
{
    const QString key = normalize(path);
    std::lock_guard lock(m_mutex);
    // Checked before the parent, so an existing path answers 405 whatever its parent is; that
    // includes the root.
    if (m_entries.count(key))
        return 405;
    const auto parent = m_entries.find(parentOf(key));
    if (parent == m_entries.end() || !parent->second.folder)
        return 409;
    FakeEntry folder;
    folder.folder = true;
    folder.contentType = "httpd/unix-directory";
    folder.datetime = nowLocked();
    m_entries[key] = folder;
    touchLocked(parentOf(key));
    return 201;
}

int FakeFileTree::remove(const QString& path)
{
    const QString key = normalize(path);
    std::lock_guard lock(m_mutex);
    if (key == QLatin1String("/"))
        return 403;
    if (!m_entries.count(key))
        return 404;
    // The whole map is scanned because a subtree need not be contiguous in it: "/a-b" sorts
    // between "/a" and "/a/b", since '-' comes before '/'.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->first == key || isBelow(it->first, key))
            it = m_entries.erase(it);
        else
            ++it;
    }
    touchLocked(parentOf(key));
    return 204;
}

int FakeFileTree::copy(const QString& source, const QString& destination)
{
    return copyOrMove(source, destination, false);
}

int FakeFileTree::move(const QString& source, const QString& destination)
{
    return copyOrMove(source, destination, true);
}

int FakeFileTree::copyOrMove(const QString& source, const QString& destination, bool move)
{
    const QString from = normalize(source);
    const QString to = normalize(destination);
    std::lock_guard lock(m_mutex);
    if (!m_entries.count(from))
        return 404;
    // A destination inside the source is refused, since the copy would have to contain itself. The
    // reverse, copying "/a/b" onto "/a", is allowed.
    if (from == QLatin1String("/") || from == to || isBelow(to, from))
        return 403;
    const auto parent = m_entries.find(parentOf(to));
    if (parent == m_entries.end() || !parent->second.folder)
        return 409;
    // Must be read before the erase below, which removes the old destination.
    const bool replaced = m_entries.count(to) != 0;

    // The source entries are copied out before anything is erased, because the source may lie
    // inside the destination being replaced and would be lost with it.
    std::vector<std::pair<QString, FakeEntry>> moving;
    for (const auto& [path, entry] : m_entries) {
        // The part after the source path is kept: with "/a" copied to "/b", "/a/x" becomes "/b" +
        // "/x". Entries keep their own times; only the folders above are stamped.
        if (path == from || isBelow(path, from))
            moving.emplace_back(to + path.mid(from.size()), entry);
    }
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // The old destination goes with everything below it, so folders are replaced and not
        // merged. The source subtree goes only for a move.
        const bool drop = it->first == to || isBelow(it->first, to) || (move && (it->first == from || isBelow(it->first, from)));
        it = drop ? m_entries.erase(it) : std::next(it);
    }
    for (auto& [path, entry] : moving)
        m_entries[path] = entry;
    touchLocked(parentOf(to));
    if (move)
        touchLocked(parentOf(from));
    return replaced ? 204 : 201;
}

} // namespace testsupport
