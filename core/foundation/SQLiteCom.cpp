// Opening of the local database: restore from the updater's copy, recognition of
// the file's layout, creation and upgrade to version 6, the "regexp" function and
// the row collector.
#include "SQLiteCom.h"

#include "DataFolderBookkeeping.h"
#include "FWLog.h"
#include "SQLiteComSchema.h"
#include "shared/Utils.h"

#include "platform/AtlRegExp.h"
#include "platform/Clock.h"
#include "platform/DataProtection.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "platform/TestHook.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<CSQLiteCom> g_instance;

void logError(const QString& text)
{
    CFWLog::Log(CFWLog::ERROR, text);
}

// Columns that hold percent-encoded text and are decoded when read.
bool isEncodedColumn(const char* name)
{
    static const char* const columns[] = {"disk_oem_info", "sync_root_dir", "title_name",
                                          "file_name",     "remote_dir_path", "remote_dir_content"};
    for (const char* column : columns)
        if (qstrcmp(name, column) == 0)
            return true;
    return false;
}

// The plain password of a stored `password` value: protected values are
// unprotected; a value stored before protection is taken as it is.
QString plainPassword(const char* stored)
{
    const QByteArray bytes(stored);
    if (!platform::DataProtection::isProtected(bytes))
        return QString::fromUtf8(bytes);
    if (const auto plain = platform::DataProtection::unprotect(bytes))
        return QString::fromUtf8(*plain);
    // Never hand the protected form out as if it were the password.
    logError(QStringLiteral("CSQLiteCom::CallbackFunc(): DataProtection::unprotect() failed!"));
    return QString();
}

QString timeSuffix()
{
    return platform::LocalZone::now().toString(QStringLiteral("yyyyMMddHHmmss"));
}

// A free name "<path>.unrecognised-<time>[-n]" beside the database.
QString asideName(const QString& path)
{
    const QString base = path + QStringLiteral(".unrecognised-") + timeSuffix();
    QString name = base;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

// Copies a regular file so that the destination is either complete or absent.
bool copyFileAtomically(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return false;
    // Copies of the database are as private as the database.
    target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = source.read(buffer, sizeof buffer);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (target.write(buffer, got) != got)
            return false;
    }
    return target.commit();
}

// The file systems whose clients cannot keep the write-ahead log's shared memory
// right (the database's pages are shared with other computers): network and
// cluster file systems, by the type fstatfs gives.
bool isNetworkFileSystem(long type)
{
    static constexpr unsigned long kNetwork[] = {
        0x6969,     // NFS
        0x517B,     // SMB
        0xFF534D42, // CIFS
        0xFE534D42, // SMB2
        0x5346414F, // AFS
        0x6B414653, // kAFS
        0x73757245, // Coda
        0x564C,     // NCP
        0x01021997, // 9P
        0x00C36400, // Ceph
        0x7461636F, // OCFS2
        0x01161970, // GFS2
        0x0BD00BD0, // Lustre
        0x47504653, // GPFS
    };
    for (const unsigned long network : kNetwork)
        if (static_cast<unsigned long>(type) == network)
            return true;
    return false;
}

platform::TestHook<long(const QString& folder)> g_fileSystemType;

// The type of the file system that holds `folder` (statfs's f_type); 0 when it
// cannot be read.
long fileSystemType(const QString& folder)
{
    if (g_fileSystemType.isSet())
        return g_fileSystemType.ask(folder);
    const platform::FileDescriptor fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs info {};
    if (!fd.valid() || ::fstatfs(fd.get(), &info) != 0)
        return 0;
    return long(info.f_type);
}

// The database file's companion with `suffix` (SQLiteComFiles).
QString companion(const QString& database, const char* suffix)
{
    return database + QLatin1String(suffix);
}

} // namespace

void CSQLiteCom::SetFileSystemTypeForTesting(std::function<long(const QString& folder)> type)
{
    g_fileSystemType.set(std::move(type));
}

// ---------------------------------------------------------------------------

CSQLiteCom* CSQLiteCom::GetInstance()
{
    std::lock_guard guard(g_instanceMutex);
    if (!g_instance) {
        const QString folder = platform::Paths::dataDir();
        if (folder.isEmpty()) {
            logError(QStringLiteral("CSQLiteCom::GetInstance(): Paths::dataDir() failed!"));
            return nullptr; // tried again at the next call
        }
        g_instance.reset(new CSQLiteCom(QString::fromLatin1(DB_MUTEX_NAME),
                                        folder + QLatin1Char('/') + QLatin1String(DB_FILE_NAME)));
    }
    // A database that could not be opened (locked, folder not writable yet) is
    // tried again at every call until it opens.
    return g_instance->EnsureOpen() ? g_instance.get() : nullptr;
}

void CSQLiteCom::ReleaseInstance()
{
    std::lock_guard guard(g_instanceMutex);
    g_instance.reset();
}

CSQLiteCom::CSQLiteCom(const QString& mutexName, const QString& databasePath, RowCallback callback)
    : CSQLiteBase(mutexName, databasePath, callback)
{
    OpenDB();
}

CSQLiteCom::~CSQLiteCom()
{
    // What the write-ahead log holds is written into the file before this process
    // lets go of it: a copy of the data folder made once the programs have ended
    // (the updater's) finds the file whole and the log empty.
    Checkpoint();
}

bool CSQLiteCom::Checkpoint()
{
    // (Nothing to do with the rollback journal.) The answer's "busy" is 1 when a
    // reader kept it from ending.
    CSQLiteRows rows;
    return ExecQuery(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"), &rows) && !rows.isEmpty()
        && rows.first().value(QStringLiteral("busy")) == QLatin1String("0");
}

void CSQLiteCom::CallbackFunc(CSQLiteRows& rows, int columns, const char* const* values, const char* const* names)
{
    CSQLiteRow row;
    for (int i = 0; i < columns; ++i) {
        const QString name = QString::fromUtf8(names[i]);
        if (row.contains(name))
            continue; // a join's second node_info_id
        QString value;
        if (values[i] != nullptr) {
            if (isEncodedColumn(names[i])) {
                value = Utils::UrlDecode(QString::fromUtf8(values[i]));
            } else if (qstrcmp(names[i], "password") == 0) {
                value = plainPassword(values[i]);
            } else if (qstrcmp(names[i], "event_log_no") == 0 && values[i][0] == '-') {
                // Stored as the bit pattern of an unsigned 64-bit number.
                value = QString::number(static_cast<quint64>(QByteArray(values[i]).toLongLong()));
            } else {
                value = QString::fromUtf8(values[i]);
            }
        }
        row.insert(name, value);
    }
    rows.append(row);
}

// ---------------------------------------------------------------------------
// Opening

bool CSQLiteCom::OpenDB()
{
    if (IsOpen())
        return true;
    // One step for every process: no other process sees a half-upgraded file.
    ConnectionLock lock(*this);
    if (!OpenAndUpgrade()) {
        CloseDB();
        return false;
    }
    return true;
}

bool CSQLiteCom::RegisterFunctions()
{
    const int rc = sqlite3_create_function_v2(Handle(), "regexp", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                              &CSQLiteCom::Regexp, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        logError(QStringLiteral("CSQLiteCom::OpenDB(): sqlite3_create_function_v2() failed!"));
        return false;
    }
    return true;
}

bool CSQLiteCom::OpenAndUpgrade()
{
    if (!QFileInfo::exists(DatabasePath()))
        RestoreDB();

    if (!CSQLiteBase::OpenDB()) {
        logError(QStringLiteral("CSQLiteCom::OpenDB(): sqlite3_open16() failed!"));
        return false;
    }
    if (!RegisterFunctions())
        return false;

    // A file that is no database at all is set aside and a new one begun.
    if (!ExecQuery(QStringLiteral("SELECT count(*) FROM sqlite_master;"))) {
        const int error = LastErrorCode();
        if (error != SQLITE_NOTADB && error != SQLITE_CORRUPT) {
            logError(QStringLiteral("CSQLiteCom::OpenDB(): reading the database failed!"));
            return false;
        }
        if (!SetAsideUnreadableFile())
            return false;
    }
    // Takes effect only for a file that has no table yet.
    if (!ExecQuery(QStringLiteral("PRAGMA encoding = 'UTF-16le';")))
        return false;

    if (!TransactionBeginImmediate()) {
        logError(QStringLiteral("CSQLiteCom::OpenDB(): BEGIN IMMEDIATE failed!"));
        return false;
    }
    Layout layout = Layout::New;
    // The sync cache and its marks are read by path and by folder, the listing cache
    // by folder; their indexes are made on every opening (older files have none, an
    // upgrade step that makes a table again drops its index; readers that do not
    // know them ignore them).
    if (!Recognise(layout) || !CreateAndUpgrade(layout)
        || !ExecQuery(QStringLiteral("CREATE INDEX IF NOT EXISTS sync_cache_file_name"
                                     " ON sync_cache_file_info (file_name);"
                                     "CREATE INDEX IF NOT EXISTS sync_status_file_name"
                                     " ON sync_status_file_info (file_name);"
                                     "CREATE INDEX IF NOT EXISTS offline_cache_remote_dir_path"
                                     " ON offline_cache_file_info (remote_dir_path);"))) {
        TransactionRollback();
        logError(QStringLiteral("CSQLiteCom::OpenDB(): creating or upgrading the database failed!"));
        return false;
    }
    if (!TransactionCommit()) {
        logError(QStringLiteral("CSQLiteCom::OpenDB(): COMMIT failed!"));
        return false;
    }
    // Only a file recognised (or made) as this schema's is switched: an older file
    // is upgraded, one that is not set aside, before it is changed at all.
    return ChooseJournal();
}

bool CSQLiteCom::ChooseJournal()
{
    // The journal belongs to the file: every process that opens it keeps the one
    // set here. The write-ahead log needs no flush at a commit (synchronous=NORMAL:
    // a killed process loses no commit, a power cut at most the last ones since a
    // checkpoint, never the file's consistency); its shared memory is kept right
    // only by processes of one computer, so a data folder on a network file system
    // keeps the rollback journal, flushed at every commit.
    const QString folder = QFileInfo(DatabasePath()).absolutePath();
    const bool network = isNetworkFileSystem(fileSystemType(folder));
    const QString wanted = network ? QStringLiteral("delete") : QStringLiteral("wal");
    CSQLiteRows rows;
    if (!ExecQuery(QStringLiteral("PRAGMA journal_mode = %1;").arg(wanted), &rows) || rows.isEmpty()) {
        rows.clear();
        if (!ExecQuery(QStringLiteral("PRAGMA journal_mode;"), &rows) || rows.isEmpty()) {
            logError(QStringLiteral("CSQLiteCom::OpenDB(): reading the journal mode failed!"));
            return false;
        }
    }
    const QString mode = rows.first().value(QStringLiteral("journal_mode")).toLower();
    if (mode != wanted)
        logError(QStringLiteral("CSQLiteCom::OpenDB(): the database keeps its %1 journal (%2 could not be set)")
                     .arg(mode, wanted));
    else if (network)
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CSQLiteCom::OpenDB(): %1 is on a network file system: the "
                                                 "database keeps the rollback journal")
                                      .arg(folder));
    return ExecQuery(mode == QLatin1String("wal") ? QStringLiteral("PRAGMA synchronous = NORMAL;")
                                                   : QStringLiteral("PRAGMA synchronous = FULL;"));
}

bool CSQLiteCom::SetAsideUnreadableFile()
{
    CloseDB();
    const QString aside = asideName(DatabasePath());
    if (!QFile::rename(DatabasePath(), aside)) {
        logError(QStringLiteral("CSQLiteCom::OpenDB(): the unreadable database could not be moved to %1!").arg(aside));
        return false;
    }
    // Its log and journal go with it (they belong to that file, never to the new one).
    for (const char* suffix : {SQLiteComFiles::kWalSuffix, SQLiteComFiles::kJournalSuffix})
        if (QFileInfo::exists(companion(DatabasePath(), suffix)))
            QFile::rename(companion(DatabasePath(), suffix), companion(aside, suffix));
    QFile::remove(companion(DatabasePath(), SQLiteComFiles::kShmSuffix));
    logError(QStringLiteral("CSQLiteCom::OpenDB(): the database file is not readable; kept as %1, creating a new one")
                 .arg(aside));
    if (!CSQLiteBase::OpenDB()) {
        logError(QStringLiteral("CSQLiteCom::OpenDB(): sqlite3_open16() failed!"));
        return false;
    }
    return RegisterFunctions();
}

bool CSQLiteCom::Recognise(Layout& layout)
{
    layout = Layout::New;
    int version = 0;
    CSQLiteRows rows;
    const bool hasClientRow = ExecQuery(QStringLiteral("SELECT * FROM client_info;"), &rows) && !rows.isEmpty();
    if (hasClientRow)
        version = rows.first().value(QStringLiteral("local_db_version")).toInt();

    rows.clear();
    if (!ExecQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table';"), &rows))
        return false;
    // Only the schema's own tables count: a table someone else added does not make
    // a good file unrecognisable.
    int tables = 0;
    for (const CSQLiteRow& row : rows)
        if (SQLiteComSchema::TableNames().contains(row.value(QStringLiteral("name"))))
            ++tables;

    if (hasClientRow) {
        if (version == 2 && tables == 4)
            layout = Layout::Version2;
        else if (version == 3 && tables == 8)
            layout = Layout::Version3;
        else if (version == 4 && (tables == 9 || tables == 10))
            layout = Layout::Version4;
        else if (version == 5 && tables == 10)
            layout = Layout::Version5;
        else if (version == 6 && tables == 11)
            layout = Layout::Version6;
    }
    // A file with tables that is rebuilt is kept first, byte for byte.
    if (layout == Layout::New && !rows.isEmpty())
        return CopyAsideUnrecognised(hasClientRow ? version : -1, tables);
    return true;
}

bool CSQLiteCom::CopyAsideUnrecognised(int version, int tables)
{
    const QString aside = asideName(DatabasePath());
    // With its log: what is committed but not yet written into the file. (The
    // write lock held keeps both as they are.)
    const QString wal = companion(DatabasePath(), SQLiteComFiles::kWalSuffix);
    if ((QFileInfo(wal).size() > 0 && !copyFileAtomically(wal, companion(aside, SQLiteComFiles::kWalSuffix)))
        || !copyFileAtomically(DatabasePath(), aside)) {
        logError(QStringLiteral("CSQLiteCom::OpenDB(): the unrecognised database could not be copied to %1!").arg(aside));
        return false;
    }
    logError(QStringLiteral("CSQLiteCom::OpenDB(): unrecognised database (version %1, %2 tables) copied to %3; "
                            "creating a new one")
                 .arg(version)
                 .arg(tables)
                 .arg(aside));
    return true;
}

bool CSQLiteCom::CreateAndUpgrade(Layout layout)
{
    const bool isNew = layout == Layout::New;
    // The first upgrade step the file needs: A (from 2) ... D (from 5); 5 = none.
    int step = 5;
    switch (layout) {
    case Layout::New: step = 0; break;
    case Layout::Version2: step = 1; break;
    case Layout::Version3: step = 2; break;
    case Layout::Version4: step = 3; break;
    case Layout::Version5: step = 4; break;
    case Layout::Version6: step = 5; break;
    }

    if (isNew && !ExecQuery(SQLiteComSchema::Group1()))
        return false;
    if (step <= 1 && (!ExecQuery(SQLiteComSchema::Group2()) || !UpdateFromVersion2ToVersion3()))
        return false;
    if (step <= 2 && !ExecQuery(SQLiteComSchema::Group3()))
        return false;
    if (step <= 3 && !ExecQuery(SQLiteComSchema::Group4()))
        return false;
    if (step <= 4 && !ExecQuery(SQLiteComSchema::Group5()))
        return false;
    if (isNew) {
        if (!InsertClientFullInfo(DB_VERSION, QStringLiteral("{}"), 0))
            return false;
    } else if (step <= 4 && !UpdateDbVersionInfo(DB_VERSION)) {
        return false;
    }
    // Files made before the listing cache's content column moved to the end of its
    // row are rebuilt once, every row and local folder number kept (see
    // SQLiteComSchema::OfflineCacheFileInfo).
    const auto contentLast = [this] {
        CSQLiteRows columns;
        if (!ExecQuery(QStringLiteral("PRAGMA table_info(offline_cache_file_info);"), {}, &columns) || columns.isEmpty())
            return false;
        if (columns.last().value(QStringLiteral("name")) == QLatin1String("remote_dir_content"))
            return true;
        const QString names = QStringLiteral(
            "node_info_id, remote_dir_path, remote_dir_content_enc, local_dir_name, remote_dir_sort_style,"
            " remote_dir_view_style, remote_dir_thumb_width, remote_dir_thumb_height, remote_dir_content");
        return ExecQuery(QStringLiteral("ALTER TABLE offline_cache_file_info RENAME TO offline_cache_file_info_earlier;"))
            && ExecQuery(SQLiteComSchema::OfflineCacheFileInfo())
            && ExecQuery(QStringLiteral("INSERT INTO offline_cache_file_info (%1) SELECT %1 FROM offline_cache_file_info_earlier;")
                             .arg(names))
            // The numbers given so far stay given (a local folder is never named twice).
            && ExecQuery(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = 'offline_cache_file_info';"
                                        "UPDATE sqlite_sequence SET name = 'offline_cache_file_info'"
                                        " WHERE name = 'offline_cache_file_info_earlier';"))
            && ExecQuery(QStringLiteral("DROP TABLE offline_cache_file_info_earlier;"));
    };
    return ExtendClientInfoWithDiskOemInfo() && ExtendClientInfoWithNodeInfoTimestamp()
        && ExtendNodeViewInfoWithStorageSize() && ExtendNodeInfoWithSyncRootDir() && contentLast();
}

bool CSQLiteCom::UpdateFromVersion2ToVersion3()
{
    // The default cache configuration of every node that has its view row.
    return ExecQuery(QStringLiteral(
        "INSERT INTO offline_cache_conf_info"
        " (node_info_id, enable_bkgd_cache_update, enable_file_cache, enable_cache_size_limit, cache_size_limit)"
        " SELECT ni.node_info_id, CASE WHEN ni.node_type = 1 AND ni.device_type = 9 THEN 1 ELSE 0 END, 1, 1, 1073741824"
        " FROM node_info AS ni, node_view_info AS nvi WHERE nvi.node_info_id = ni.node_info_id"
        " ORDER BY ni.node_info_id;"));
}

bool CSQLiteCom::ExtendClientInfoWithDiskOemInfo()
{
    if (ExecQuery(QStringLiteral("SELECT disk_oem_info  FROM client_info;")))
        return true;
    return ExecQuery(QStringLiteral("ALTER TABLE client_info ADD COLUMN disk_oem_info TEXT DEFAULT '{}' NOT NULL;"));
}

bool CSQLiteCom::ExtendClientInfoWithNodeInfoTimestamp()
{
    if (ExecQuery(QStringLiteral("SELECT node_info_timestamp  FROM client_info;")))
        return true;
    return ExecQuery(
        QStringLiteral("ALTER TABLE client_info ADD COLUMN node_info_timestamp INTEGER DEFAULT 0 NOT NULL;"));
}

bool CSQLiteCom::ExtendNodeViewInfoWithStorageSize()
{
    if (ExecQuery(QStringLiteral("SELECT storage_max_size  FROM node_view_info;")))
        return true;
    return ExecQuery(QStringLiteral(
        "ALTER TABLE node_view_info ADD COLUMN storage_max_size INTEGER DEFAULT 10737418240 NOT NULL;"
        "ALTER TABLE node_view_info ADD COLUMN storage_used_size INTEGER DEFAULT 0 NOT NULL;"
        "ALTER TABLE node_view_info ADD COLUMN storage_real_size INTEGER DEFAULT 0 NOT NULL;"
        "ALTER TABLE node_view_info ADD COLUMN storage_trash_size INTEGER DEFAULT 0 NOT NULL;"));
}

bool CSQLiteCom::ExtendNodeInfoWithSyncRootDir()
{
    if (ExecQuery(QStringLiteral("SELECT sync_root_dir  FROM node_info;")))
        return true;
    if (!ExecQuery(QStringLiteral("ALTER TABLE node_info ADD COLUMN sync_root_dir TEXT DEFAULT '' NOT NULL;")))
        return false;
    // Devices of the account get their sync folder by device type.
    return RunInTransaction(
        QStringLiteral("UPDATE node_info SET sync_root_dir ="
                       " CASE WHEN node_type = 1 THEN"
                       "  CASE WHEN device_type = 9 THEN ?1 WHEN device_type IN (10, 11) THEN ?2 ELSE ?3 END"
                       " ELSE ?4 END"
                       " WHERE node_info_id IN (SELECT node_info_id FROM node_view_info);"),
        {Utils::UrlEncode(QStringLiteral("/Sync/")), Utils::UrlEncode(QStringLiteral("/iCloud/Sync/")),
         Utils::UrlEncode(QStringLiteral("/MyStorage/Sync/")), QString()},
        true);
}

// ---------------------------------------------------------------------------
// Restore from the updater's copy

bool CSQLiteCom::RestoreDB()
{
    namespace fs = std::filesystem;
    const QString temp = platform::Paths::tempDir();
    if (temp.isEmpty())
        return false;
    const QString backup = temp + QLatin1Char('/') + QLatin1String(BACKUP_DIR_NAME);
    const QByteArray backupNative = QFile::encodeName(backup);
    struct stat info {};
    if (::lstat(backupNative.constData(), &info) != 0)
        return false; // nothing to restore
    // Only a real folder of this user that no one else can write into: its files
    // become the user's nodes and their servers.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0022) != 0) {
        logError(QStringLiteral("CSQLiteCom::RestoreDB(): %1 is not a private folder of the user; not restored")
                     .arg(backup));
        return false;
    }

    const QString destination = QFileInfo(DatabasePath()).absolutePath();
    // What lies beside the missing database belongs to no database now: an older
    // log or journal would be played into the restored file.
    for (const char* suffix : {SQLiteComFiles::kWalSuffix, SQLiteComFiles::kJournalSuffix, SQLiteComFiles::kShmSuffix}) {
        const QString stale = companion(DatabasePath(), suffix);
        if (QFileInfo::exists(stale) && !QFile::remove(stale)) {
            logError(QStringLiteral("CSQLiteCom::RestoreDB(): %1 could not be removed; not restored").arg(stale));
            return false;
        }
    }
    // The database comes last, after its log and journal (written while it was
    // last used, part of its content): a restore cut short leaves it missing, and
    // the next opening restores again.
    const QString databaseName = QFileInfo(DatabasePath()).fileName();
    QStringList database; // the copy's own database file and companions, in that order
    std::error_code error;
    // error_code forms throughout: nothing may throw out of the opening.
    for (fs::directory_iterator it(fs::path(backupNative.constData()), error), end; !error && it != end;
         it.increment(error)) {
        const fs::directory_entry& entry = *it;
        const fs::file_status status = entry.symlink_status(error);
        if (error)
            break;
        const std::string rawName = entry.path().filename().native();
        const QString name = QFile::decodeName(QByteArray::fromStdString(rawName));
        const QString target = destination + QLatin1Char('/') + name;
        // The programs' bookkeeping in an older copy tells of updates and restores
        // that have ended by now, and today's logs hold lines written since; the log
        // this run writes keeps its lines whatever its name.
        if (DataFolderBookkeeping::IsBookkeeping(rawName) || CFWLog::WritesTo(target))
            continue;
        if (fs::is_regular_file(status) && name == databaseName) {
            database.prepend(name);
        } else if (fs::is_regular_file(status)
                   && (name == companion(databaseName, SQLiteComFiles::kWalSuffix)
                       || name == companion(databaseName, SQLiteComFiles::kJournalSuffix))) {
            database.append(name);
        } else if (fs::is_regular_file(status)) {
            if (!copyFileAtomically(QFile::decodeName(QByteArray::fromStdString(entry.path().native())), target)) {
                error = std::make_error_code(std::errc::io_error);
                break;
            }
        } else if (fs::is_directory(status)) {
            fs::copy(entry.path(), fs::path(QFile::encodeName(target).toStdString()),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing
                         | fs::copy_options::skip_symlinks,
                     error);
            if (error)
                break;
        }
        // Links and special files are not restored.
    }
    // A log or journal without its database is of no file.
    if (!database.isEmpty() && database.first() == databaseName) {
        for (qsizetype i = database.size() - 1; !error && i >= 0; --i)
            if (!copyFileAtomically(backup + QLatin1Char('/') + database[i], destination + QLatin1Char('/') + database[i]))
                error = std::make_error_code(std::errc::io_error);
    }
    if (error) {
        logError(QStringLiteral("CSQLiteCom::RestoreDB(): copying %1 failed!").arg(backup));
        return false; // the backup copy stays for another try
    }
    fs::remove_all(fs::path(backupNative.constData()), error);
    if (error)
        logError(QStringLiteral("CSQLiteCom::RestoreDB(): removing %1 failed!").arg(backup));
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CSQLiteCom::RestoreDB(): restored from %1").arg(backup));
    return true;
}

// ---------------------------------------------------------------------------
// "regexp"

void CSQLiteCom::Regexp(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc < 2 || sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT)
        return; // NULL
    auto* cached = static_cast<platform::AtlRegExp*>(sqlite3_get_auxdata(context, 0));
    std::unique_ptr<platform::AtlRegExp> parsed;
    if (cached == nullptr) {
        const auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        parsed = std::make_unique<platform::AtlRegExp>();
        if (!parsed->Parse(QString::fromUtf8(pattern, sqlite3_value_bytes(argv[0])), true))
            return; // NULL: selects nothing
        cached = parsed.get();
    }
    const auto* subject = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const bool match = cached->Match(QString::fromUtf8(subject, sqlite3_value_bytes(argv[1])));
    sqlite3_result_int(context, match ? 1 : 0);
    if (parsed) // kept for the next rows of the statement while the pattern stays the same
        sqlite3_set_auxdata(context, 0, parsed.release(),
                            [](void* p) { delete static_cast<platform::AtlRegExp*>(p); });
}
