/*
 * Keeps two caches for a remote file system: folder listings as rows in the SQLite database, and
 * copies of remote files in numbered folders under the temporary directory. A row is found by node
 * title and remote folder path, and its local_dir_name column names the folder that holds the file
 * copies, so file operations look up the row first and build the local path from it. Incoming
 * replies are stored for the listing remembered beforehand with SetRememberedListing; without one
 * they are dropped. The folder lock guards that remembered pair, the update lock serialises
 * stores, and the root mutex guards the cache root.
 */
#include "core/remotefs/TvnFileSystemCache.h"
#include <QTemporaryFile>
#include <QBuffer>

#include "core/foundation/SQLiteCom.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <list>

namespace fs = std::filesystem;

namespace {

// Gives folder paths the one spelling used as database key: "/a" and "/a/" both become "/a/", and
// an empty path becomes "/". A query that skipped this step would miss rows stored through Store.
QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Accepts ASCII digits only, where QChar::isDigit would also take digits of other scripts.
// LocalFolderPath relies on this to refuse "..", "a/b" or an empty name read from the database,
// which would otherwise lead outside the cache root or to the root itself.
bool allDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A name from a server may only ever name a file inside its local folder.
bool isSafeName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

fs::path toPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

struct LocalFile {
    QString path;
    qint64 accessTime; // seconds
    quint64 size;
};

// Regular files directly inside `folder`, sorted by name; false on an enumeration error.
bool listFiles(const QString& folder, std::vector<LocalFile>& files)
{
    std::error_code error;
    fs::directory_iterator it(toPath(folder), error);
    if (error)
        return false;
    // Results are collected here first, so a failure halfway through the folder leaves the
    // caller's `files` as it was.
    std::vector<LocalFile> found;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        struct stat info {};
        const std::string native = it->path().string();
        // lstat looks at the entry itself, so symbolic links are skipped along with folders. An
        // entry that vanished after it was enumerated is skipped too and does not fail the whole
        // listing.
        if (::lstat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        found.push_back({QFile::decodeName(QByteArray::fromStdString(native)), qint64(info.st_atim.tv_sec),
                         quint64(info.st_size)});
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own test can see the error. This check tells that apart from a normal end.
    if (error)
        return false;
    std::sort(found.begin(), found.end(), [](const LocalFile& a, const LocalFile& b) { return a.path < b.path; });
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

// A symbolic link to a directory does not count, because lstat does not follow a link named by the
// last part of the path. The callers thus create, empty or remove only real folders.
bool isDirectory(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The files of every folder in `folders`, folder by folder; false on an enumeration error.
bool listFilesIn(const QStringList& folders, std::vector<LocalFile>& files)
{
    for (const QString& folder : folders) {
        if (!listFiles(folder, files))
            return false;
    }
    return true;
}

// The only row of the folder of the node; false when there is none or more than one.
bool selectOnlyRow(const QString& folder, const QString& title, CSQLiteRow& row)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return false;
    CSQLiteRows rows;
    // Several matching rows count as a failure, since nothing here could tell which of them holds
    // the right local folder or listing.
    if (!db->SelectOfflineCacheRecord(rows, withSlash(folder), title) || rows.size() != 1)
        return false;
    row = rows.front();
    return true;
}

// `column` of every row `select` finds for the folder and the node; true when any.
template <class Select>
bool collectColumn(const QString& folder, const QString& title, const QString& column, QStringList& out,
                   Select select)
{
    out.clear();
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return false;
    CSQLiteRows rows;
    if (!select(*db, rows, withSlash(folder), title))
        return false;
    for (const CSQLiteRow& row : rows)
        out.append(row.value(column));
    return !rows.isEmpty();
}

// As with isDirectory, a symbolic link is refused. `out` is written only on success, so a caller
// must not use it after false.
bool isRegularFile(const QString& path, struct stat* out = nullptr)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (out)
        *out = info;
    return true;
}

} // namespace

CTvnFileSystemCache::CTvnFileSystemCache()
{
    // No lock is needed while the object is still being built. A failure leaves m_root empty, and
    // EnsureRoot tries again later.
    CreateOfflineCachePath(m_root);
}

CTvnFileSystemCache::~CTvnFileSystemCache() = default;

// ---- listing cache ----

void CTvnFileSystemCache::OnTvnFsResponseRecv(const QString& text, quint32 format)
{
    // The lock is held until the store has finished, so the remembered pair cannot be switched
    // between the test and the write. It is taken before m_updateLock, which Store locks; code
    // that needs both must keep this order or risk a deadlock.
    std::lock_guard lock(m_folderLock);
    if (!m_rememberedTitle.isEmpty() && !m_rememberedFolder.isEmpty())
        OfflineCacheUpdate(m_rememberedFolder, m_rememberedTitle, text, format);
}

bool CTvnFileSystemCache::OfflineCacheUpdate(const QString& folder, const QString& title, const QString& text,
                                             quint32 format)
{
    QByteArray bytes = text.toUtf8();
    // QBuffer works on `bytes` without owning it, so the array has to outlive the buffer;
    // declaring it first ensures that.
    QBuffer reply(&bytes);
    return reply.open(QIODevice::ReadOnly) && OfflineCacheStore(folder, title, reply, format);
}

bool CTvnFileSystemCache::OfflineCacheStore(const QString& folder, const QString& title, QIODevice& reply,
                                            quint32 format)
{
    return Store(folder, [&](CSQLiteCom& db, const QString& path) {
        return db.StoreOfflineCacheContent(path, title, reply, int(format));
    });
}

// Takes text that already has its stored form, as CacheRecord produces it piece by piece, while
// OfflineCacheStore takes the reply itself. Passing one kind to the other method would store the
// wrong form.
bool CTvnFileSystemCache::OfflineCacheStoreText(const QString& folder, const QString& title, QIODevice& text,
                                                quint32 format)
{
    return Store(folder, [&](CSQLiteCom& db, const QString& path) {
        return db.StoreOfflineCacheText(path, title, text, int(format));
    });
}

// The common frame of both store methods: it finds the database, takes m_updateLock and hands the
// callback the path with its closing slash. Callbacks should use that path and not the caller's
// `folder`, or the row would get a key that the look-ups do not ask for.
bool CTvnFileSystemCache::Store(const QString& folder, const std::function<bool(CSQLiteCom&, const QString&)>& store)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return false;
    std::lock_guard lock(m_updateLock);
    // One transaction that holds the database's named mutex, so no other thread or
    // process inserts the same folder between the look-up and the insert.
    return store(*db, withSlash(folder));
}

bool CTvnFileSystemCache::OfflineCacheRead(const QString& folder, const QString& title,
                                           CSQLiteCom::OfflineCacheContent& content,
                                           const std::function<bool(const CSQLiteCom::ContentSource&)>& consume)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->ReadOfflineCacheContent(withSlash(folder), title, content, consume);
}

namespace {

// A remembered reply on its way: its stored form in a private temporary file,
// made while the reply arrives (on the transfer's thread, beside the network), and
// stored for the folder remembered at the commit.
class CacheRecord : public ITvnFsRequestInternalCallback::Record {
public:
    // The record keeps a reference to the cache, so the cache must outlive it. QTemporaryFile
    // replaces the XXXXXX with a unique suffix and deletes the file when the record is destroyed,
    // whether or not it was committed.
    CacheRecord(CTvnFileSystemCache& cache, quint32 format)
        : m_cache(cache), m_format(format), m_file(platform::Paths::tempDir() + QStringLiteral("/listing-XXXXXX"))
    {
        m_ok = m_file.open();
    }
    void Append(const char* data, qsizetype size) override
    {
        if (!m_ok)
            return;
        m_text.resize(0); // keeps its room for the next piece
        CSQLiteCom::AppendOfflineCacheText(data, size, m_text);
        // A short write clears m_ok for good: later pieces are ignored and Commit stores nothing,
        // so a listing with a gap never reaches the database.
        m_ok = m_file.write(m_text) == m_text.size();
    }
    void Commit() override
    {
        // Writes are buffered, so a full disk may show up only at the flush. A failure here drops
        // the record and leaves the existing row alone.
        if (!m_ok || !m_file.flush())
            return;
        // Held across both reads and the store, so title and folder belong to the same remembered
        // listing and stay current until the row is written.
        std::lock_guard lock(m_cache.FolderLock());
        const QString title = m_cache.RememberedTitle();
        const QString folder = m_cache.RememberedFolder();
        if (!title.isEmpty() && !folder.isEmpty())
            m_cache.OfflineCacheStoreText(folder, title, m_file, m_format);
    }

private:
    CTvnFileSystemCache& m_cache;
    quint32 m_format;
    QTemporaryFile m_file;
    QByteArray m_text; // one piece's stored form
    bool m_ok = false;
};

} // namespace

std::unique_ptr<ITvnFsRequestInternalCallback::Record> CTvnFileSystemCache::BeginRecord(quint32 format)
{
    return std::make_unique<CacheRecord>(*this, format);
}

// Succeeds only when the row holds both a listing and its format; a row with an empty listing
// counts as not cached. On failure `text` is empty but the other outputs keep their old values, so
// callers must test the result before using them.
bool CTvnFileSystemCache::OfflineCacheLookup(const QString& folder, const QString& title, QString& text,
                                             quint32& format, int& sortStyle, int& viewStyle, int& thumbWidth,
                                             int& thumbHeight)
{
    text.clear();
    CSQLiteRow row;
    if (!selectOnlyRow(folder, title, row))
        return false;
    const QString content = row.value(QStringLiteral("remote_dir_content"));
    const QString formatText = row.value(QStringLiteral("remote_dir_content_enc"));
    if (content.isEmpty() || formatText.isEmpty())
        return false;
    text = content;
    format = formatText.toUInt();
    sortStyle = row.value(QStringLiteral("remote_dir_sort_style")).toInt();
    viewStyle = row.value(QStringLiteral("remote_dir_view_style")).toInt();
    thumbWidth = row.value(QStringLiteral("remote_dir_thumb_width")).toInt();
    thumbHeight = row.value(QStringLiteral("remote_dir_thumb_height")).toInt();
    return true;
}

bool CTvnFileSystemCache::OfflineCacheLookup(const QString& folder, const QString& title, QString& localDirName)
{
    localDirName.clear();
    CSQLiteRow row;
    if (!selectOnlyRow(folder, title, row))
        return false;
    localDirName = row.value(QStringLiteral("local_dir_name"));
    return true;
}

bool CTvnFileSystemCache::OfflineCacheLookupFolders(const QString& folder, const QString& title,
                                                    QStringList& localDirNames)
{
    return collectColumn(folder, title, QStringLiteral("local_dir_name"), localDirNames,
                         [](CSQLiteCom& db, CSQLiteRows& rows, const QString& path, const QString& node) {
                             return db.SelectOfflineCacheRecordFolder(rows, path, node);
                         });
}

// Unlike OfflineCacheLookupFolders, this yields remote paths and not local folder names, so its
// results must not go to LocalFolderPath.
bool CTvnFileSystemCache::OfflineCacheLookupFoldersRegexp(const QString& folder, const QString& title,
                                                          QStringList& folders)
{
    return collectColumn(folder, title, QStringLiteral("remote_dir_path"), folders,
                         [](CSQLiteCom& db, CSQLiteRows& rows, const QString& path, const QString& node) {
                             return db.SelectOfflineCacheRecordFolderRegexp(rows, path, node);
                         });
}

bool CTvnFileSystemCache::OfflineCacheSortStyleUpdate(const QString& folder, const QString& title, int sortStyle)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->UpdateOfflineCacheSortStyleRecord(sortStyle, withSlash(folder), title);
}

bool CTvnFileSystemCache::OfflineCacheViewStyleUpdate(const QString& folder, const QString& title, int viewStyle)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->UpdateOfflineCacheViewStyleRecord(viewStyle, withSlash(folder), title);
}

bool CTvnFileSystemCache::OfflineCacheThumbSizeUpdate(const QString& folder, const QString& title, int width,
                                                      int height)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->UpdateOfflineCacheThumbSizeRecord(width, height, withSlash(folder), title);
}

bool CTvnFileSystemCache::OfflineCacheClearFolder(const QString& folder, const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->DeleteOfflineCacheRecordFolder(withSlash(folder), title);
}

bool CTvnFileSystemCache::OfflineCacheClear(const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->DeleteOfflineCacheRecordAll(title);
}

// Splits at the last slash and leaves the slash on the folder: "/a/b.txt" gives "/a/" and "b.txt",
// and "/x" gives "/" and "x". A path without a slash, or one that ends in it such as "/a/", names
// no file; it gives false and leaves both outputs untouched.
bool CTvnFileSystemCache::SplitRemotePath(const QString& path, QString& folder, QString& name)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == path.size() - 1)
        return false;
    folder = path.left(slash + 1);
    name = path.mid(slash + 1);
    return true;
}

// ---- remembered listing ----

void CTvnFileSystemCache::SetRememberedListing(const QString& title, const QString& folder)
{
    // Both values change under one lock, so a reply being stored at the same time sees either the
    // old pair or the new one, never the title of one listing with the folder of another.
    std::lock_guard lock(m_folderLock);
    m_rememberedTitle = title;
    m_rememberedFolder = folder;
}

void CTvnFileSystemCache::ClearRememberedListing()
{
    std::lock_guard lock(m_folderLock);
    m_rememberedTitle.clear();
    m_rememberedFolder.clear();
}

QString CTvnFileSystemCache::RememberedTitle() const
{
    std::lock_guard lock(m_folderLock);
    return m_rememberedTitle;
}

QString CTvnFileSystemCache::RememberedFolder() const
{
    std::lock_guard lock(m_folderLock);
    return m_rememberedFolder;
}

// ---- offline file cache ----

bool CTvnFileSystemCache::CreateOfflineCachePath(QString& path)
{
    path.clear();
    const QString temp = platform::Paths::tempDir();
    if (temp.isEmpty() || !isDirectory(temp))
        return false;
    const QString root = withSlash(temp) + QLatin1String(CACHE_DIR_NAME);
    // The folder is made for its owner only. A plain file or a symbolic link already standing
    // under this name is not accepted as the root: isDirectory refuses it and mkdir then fails.
    if (!isDirectory(root) && !QDir().mkdir(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    if (!isDirectory(root))
        return false;
    path = root + QLatin1Char('/');
    return true;
}

QString CTvnFileSystemCache::Root() const
{
    std::lock_guard lock(m_rootMutex);
    return m_root;
}

bool CTvnFileSystemCache::EnsureRoot()
{
    std::lock_guard lock(m_rootMutex);
    // Retries what the constructor could not do, for example when the temporary directory did not
    // exist yet. A root once found is kept and not checked again.
    if (m_root.isEmpty())
        CreateOfflineCachePath(m_root);
    return !m_root.isEmpty();
}

QString CTvnFileSystemCache::GetOfflineCacheRoot() const
{
    return Root();
}

// Returns an empty string when there is no root or the name is not all digits. Callers must test
// for that before touching the disk. The result has no closing slash: root "/t/c/" and name "12"
// give "/t/c/12".
QString CTvnFileSystemCache::LocalFolderPath(const QString& localDirName) const
{
    const QString root = Root();
    if (root.isEmpty() || !allDigits(localDirName))
        return {};
    return root + localDirName;
}

QString CTvnFileSystemCache::OfflineCacheFilePath(const QString& localDirName, const QString& name) const
{
    const QString folder = LocalFolderPath(localDirName);
    if (folder.isEmpty() || !isSafeName(name))
        return {};
    return folder + QLatin1Char('/') + name;
}

bool CTvnFileSystemCache::IsOfflineCacheFileUpToDate(const QString& localDirName, bool create, const QString& name,
                                                     const QDateTime* time, quint64 size, bool deleteStale)
{
    if (!EnsureRoot())
        return false;
    const QString folder = LocalFolderPath(localDirName);
    const QString file = OfflineCacheFilePath(localDirName, name);
    if (folder.isEmpty() || file.isEmpty())
        return false;
    if (!isDirectory(folder)) {
        // A folder that is missing holds no copy, so the answer is false even after it has been
        // created; `create` only prepares it for the file the caller is going to put there.
        if (create)
            QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return false;
    }
    struct stat info {};
    if (!isRegularFile(file, &info))
        return false;
    // The copy is current when size and modification time both match, the time in whole seconds:
    // 12:00:05.100 on disk equals 12:00:05.900 from the server. A null or invalid `time` never
    // matches, so with `deleteStale` set such a call removes the copy.
    if (time && time->isValid() && qint64(info.st_mtim.tv_sec) == time->toSecsSinceEpoch()
        && quint64(info.st_size) == size)
        return true;
    if (deleteStale)
        QFile::remove(file);
    return false;
}

void CTvnFileSystemCache::RemoveFileFromOfflineCache(const QString& remotePath, const QString& title)
{
    QString folder;
    QString name;
    if (!SplitRemotePath(remotePath, folder, name))
        return;
    QString localDirName;
    if (!OfflineCacheLookup(folder, title, localDirName) || localDirName.isEmpty())
        return;
    const QString file = OfflineCacheFilePath(localDirName, name);
    if (!file.isEmpty() && isRegularFile(file))
        QFile::remove(file);
}

// The local names have to be read before the rows are deleted, because the rows are the only link
// from a remote folder to its numbered local folder. In the reverse order the folders would stay
// on disk with nothing pointing to them.
void CTvnFileSystemCache::RemoveFolderFromOfflineCache(const QString& remoteFolder, const QString& title)
{
    QStringList localDirNames;
    if (!OfflineCacheLookupFolders(remoteFolder, title, localDirNames))
        return;
    OfflineCacheClearFolder(remoteFolder, title);
    for (const QString& localDirName : std::as_const(localDirNames)) {
        const QString folder = LocalFolderPath(localDirName);
        if (!folder.isEmpty() && isDirectory(folder))
            QDir(folder).removeRecursively();
    }
}

void CTvnFileSystemCache::CopyFileWithinOfflineCache(const QString& source, const QString& destination,
                                                     const QString& title)
{
    CopyOrMove(source, destination, title, false);
}

void CTvnFileSystemCache::MoveFileWithinOfflineCache(const QString& source, const QString& destination,
                                                     const QString& title)
{
    CopyOrMove(source, destination, title, true);
}

void CTvnFileSystemCache::CopyOrMove(const QString& source, const QString& destination, const QString& title,
                                     bool move)
{
    QString sourceFolder, sourceName, destFolder, destName;
    if (!SplitRemotePath(source, sourceFolder, sourceName) || !SplitRemotePath(destination, destFolder, destName))
        return;
    QString sourceDir, destDir;
    // The results can be ignored because a failed look-up leaves its name empty, and both names
    // are tested below.
    OfflineCacheLookup(sourceFolder, title, sourceDir);
    OfflineCacheLookup(destFolder, title, destDir);
    const QString sourceFile = OfflineCacheFilePath(sourceDir, sourceName);
    if (sourceDir.isEmpty() || sourceFile.isEmpty())
        return;
    if (destDir.isEmpty()) {
        // Its new folder has no local folder: the copy could never be found again.
        if (move && isRegularFile(sourceFile))
            QFile::remove(sourceFile);
        return;
    }
    const QString destFile = OfflineCacheFilePath(destDir, destName);
    // With equal paths the removal below would delete the very file that is to be copied.
    if (destFile.isEmpty() || destFile == sourceFile)
        return;
    // QFileInfo::exists follows links and says false for a dangling one, hence the separate
    // isSymLink test. The old entry must go first, as QFile::rename and QFile::copy do not
    // overwrite; for a link, only the link itself is removed.
    if (QFileInfo::exists(destFile) || QFileInfo(destFile).isSymLink()) {
        if (!isRegularFile(destFile) && !QFileInfo(destFile).isSymLink())
            return; // a folder of that name: leave it alone
        QFile::remove(destFile);
    } else if (!isDirectory(LocalFolderPath(destDir))) {
        QDir().mkdir(LocalFolderPath(destDir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Tested after the removal above, so an outdated copy at the destination disappears even when
    // the source was never cached.
    if (!isRegularFile(sourceFile))
        return;
    if (move) {
        // The source is deleted only once the fallback copy has succeeded, so a failed move leaves
        // the cached file where it was.
        if (!QFile::rename(sourceFile, destFile) && QFile::copy(sourceFile, destFile))
            QFile::remove(sourceFile);
    } else {
        QFile::copy(sourceFile, destFile);
    }
}

// Rows whose local folder does not exist are passed over, since that folder is made only on demand
// and listing a missing one would fail the whole call. False means that no row was found; true
// with an empty list means that rows exist but no folders do.
bool CTvnFileSystemCache::LocalFoldersOf(const QString& title, QStringList& folders)
{
    folders.clear();
    QStringList localDirNames;
    if (!OfflineCacheLookupFolders(QStringLiteral("/"), title, localDirNames))
        return false;
    for (const QString& localDirName : std::as_const(localDirNames)) {
        const QString folder = LocalFolderPath(localDirName);
        if (!folder.isEmpty() && isDirectory(folder))
            folders.append(folder);
    }
    return true;
}

bool CTvnFileSystemCache::GetOfflineCacheSize(const QString& title, quint64& size)
{
    size = 0;
    QStringList folders;
    std::vector<LocalFile> files;
    // A node with no cached rows also ends here, with false and a size of 0, so false does not
    // always mean a disk error. Only files directly inside the local folders are counted.
    if (!LocalFoldersOf(title, folders) || !listFilesIn(folders, files))
        return false;
    for (const LocalFile& file : files)
        size += file.size;
    return true;
}

bool CTvnFileSystemCache::ReduceOfflineCacheSize(const QString& title, quint64 limit, const QStringList& spared)
{
    QStringList folders;
    std::vector<LocalFile> files;
    if (!LocalFoldersOf(title, folders) || !listFilesIn(folders, files))
        return false;
    // Oldest access first; of equal times the one found later comes first.
    std::list<LocalFile> queue;
    quint64 total = 0;
    for (const LocalFile& file : files) {
        total += file.size;
        // Inserting before the first entry that is not older keeps the queue sorted: access times
        // 5, 3 and then another 5 give 3, the second 5, the first 5.
        auto at = std::find_if(queue.begin(), queue.end(),
                               [&](const LocalFile& other) { return other.accessTime >= file.accessTime; });
        queue.insert(at, file);
    }
    // Stops only once the total is below the limit. With files of 40, 30 and 50 bytes, oldest
    // first, and a limit of 80, removing the first leaves 80, which is still too much, so the
    // second goes as well and 50 remain. A limit of 0 removes every file that is not spared and
    // can be deleted.
    while (total >= limit && !queue.empty()) {
        const LocalFile file = queue.front();
        queue.pop_front();
        // Spared files still count in the total, so the others may all be removed without reaching
        // the limit; the method returns true even then.
        if (spared.contains(file.path))
            continue;
        struct stat info {};
        // The size is read again because the file may have changed since it was listed. The
        // std::min keeps the unsigned total from wrapping below zero if it has grown, which would
        // make the loop delete everything left. A file that cannot be removed stays in the total.
        if (isRegularFile(file.path, &info) && QFile::remove(file.path))
            total -= std::min<quint64>(total, quint64(info.st_size));
    }
    return true;
}
