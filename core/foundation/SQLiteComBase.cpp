#include "SQLiteComBase.h"

#include "platform/Clock.h"

#include <QFile>

#include <sqlite3.h>

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

CSQLiteLock::CSQLiteLock(platform::NamedMutex* mutex, std::chrono::milliseconds timeout)
    : m_mutex(mutex), m_locked(mutex != nullptr && mutex->lock(timeout))
{
}

CSQLiteLock::~CSQLiteLock()
{
    if (m_locked)
        m_mutex->unlock();
}

namespace {

// How long a statement waits for another connection's lock before it fails.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

const QString kMemoryPath = QStringLiteral(":memory:");

// Creates a missing database file empty and private (SQLite itself would create it
// readable by everyone); an existing file is left as it is.
void createPrivateFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Collects a row with plain UTF-8 -> UTF-16 conversion; a repeated column name
// keeps its first value.
void plainCollector(CSQLiteRows& rows, int columns, const char* const* values, const char* const* names)
{
    CSQLiteRow row;
    for (int i = 0; i < columns; ++i) {
        const QString name = QString::fromUtf8(names[i]);
        if (!row.contains(name))
            row.insert(name, values[i] ? QString::fromUtf8(values[i]) : QString());
    }
    rows.append(row);
}

// How many prepared statements a connection keeps for reuse.
constexpr size_t kKeptStatements = 64;

bool onlyBlanks(const char* from, const char* end)
{
    for (; from < end; ++from)
        if (*from != ' ' && *from != '\t' && *from != '\n' && *from != '\r')
            return false;
    return true;
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Binds `params` to the numbered parameters (?N) of the statement; an unnumbered
// '?' takes the value of its position.
bool bindParams(sqlite3_stmt* statement, const CSQLiteParams& params)
{
    const int count = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement, i);
        long index = i;
        if (name != nullptr) {
            if (name[0] != '?')
                return false;
            index = std::strtol(name + 1, nullptr, 10);
        }
        if (index < 1 || static_cast<size_t>(index) > params.size())
            return false;
        const CSQLiteValue& value = params[static_cast<size_t>(index - 1)];
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<qint64>(&value)) {
            rc = sqlite3_bind_int64(statement, i, *number);
        } else if (const auto* text = std::get_if<QString>(&value)) {
            const QByteArray utf8 = text->toUtf8();
            rc = sqlite3_bind_text(statement, i, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(statement, i);
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

} // namespace

CSQLiteBase::CSQLiteBase(const QString& mutexName, const QString& databasePath, RowCallback callback)
    : m_mutex(std::make_unique<platform::NamedMutex>(mutexName)),
      m_path(databasePath),
      m_callback(callback ? callback : &plainCollector)
{
}

CSQLiteBase::~CSQLiteBase()
{
    ConnectionLock lock(*this);
    DropStatements();
    if (sqlite3* db = m_db.exchange(nullptr))
        sqlite3_close_v2(db);
}

bool CSQLiteBase::IsOpen() const
{
    return m_db != nullptr;
}

bool CSQLiteBase::OpenDB()
{
    if (m_db != nullptr)
        return true;
    if (m_path != kMemoryPath)
        createPrivateFile(m_path);
    sqlite3* db = nullptr;
    // The UTF-16 open call: a file it creates stores its text as UTF-16.
    const int rc = sqlite3_open16(m_path.utf16(), &db);
    if (rc != SQLITE_OK) {
        m_lastError = db ? sqlite3_errcode(db) : rc;
        sqlite3_close(db);
        return false;
    }
    // A statement that meets another process's lock waits for it a while instead of
    // failing at once (the caller would report a lost write).
    sqlite3_busy_timeout(db, int(platform::Clock::instance().timeout(kBusyTimeout).count()));
    m_db = db;
    return true;
}

bool CSQLiteBase::EnsureOpen()
{
    return IsOpen() || OpenDB();
}

void CSQLiteBase::CloseDB()
{
    ConnectionLock lock(*this);
    DropStatements();
    if (sqlite3* db = m_db.exchange(nullptr))
        sqlite3_close_v2(db);
}

bool CSQLiteBase::ExecQuery(const QString& sql, const CSQLiteParams& params, CSQLiteRows* rows)
{
    return Run(sql, params, rows, nullptr);
}

bool CSQLiteBase::ExecQueryRaw(const QString& sql, const CSQLiteParams& params, CSQLiteRawRows& rows)
{
    return Run(sql, params, nullptr, &rows);
}

bool CSQLiteBase::ExecQueryEach(const QString& sql, const CSQLiteParams& params, const RowVisitor& each)
{
    return Run(sql, params, nullptr, nullptr, &each);
}

bool CSQLiteBase::Run(const QString& sql, const CSQLiteParams& params, CSQLiteRows* rows, CSQLiteRawRows* rawRows,
                      const RowVisitor* each)
{
    // Without the lock file (no usable runtime folder) statements still run, one
    // thread at a time; SQLite's own file locks keep the file consistent.
    ConnectionLock lock(*this);
    sqlite3* const db = m_db;
    if (db == nullptr) {
        m_lastError = SQLITE_MISUSE;
        return false;
    }
    if (!m_ending && OwnsTransaction() && sqlite3_get_autocommit(db)) {
        m_lastError = SQLITE_ABORT; // see the class
        return false;
    }
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = utf8.constData();
    const char* const end = tail + utf8.size();
    std::vector<const char*> values;
    std::vector<const char*> names;
    while (tail < end) {
        // A text that is one statement is prepared once and kept; a statement in use
        // is taken out of the cache, so a run inside a run prepares its own.
        Statement statement;
        bool whole = false;
        int rc = SQLITE_OK;
        if (tail == utf8.constData()) {
            if (const auto it = m_statements.find(utf8); it != m_statements.end()) {
                statement.reset(it->second);
                m_statements.erase(it);
                whole = true;
                tail = end;
            }
        }
        if (!statement) {
            sqlite3_stmt* prepared = nullptr;
            const char* next = nullptr;
            rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &prepared, &next);
            statement.reset(prepared);
            if (rc != SQLITE_OK) {
                m_lastError = sqlite3_errcode(db);
                return false;
            }
            whole = tail == utf8.constData() && onlyBlanks(next, end);
            tail = next;
        }
        if (!statement) // blanks or a comment
            continue;
        if (!bindParams(statement.get(), params)) {
            m_lastError = SQLITE_RANGE;
            return false;
        }
        for (;;) {
            rc = sqlite3_step(statement.get());
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                m_lastError = sqlite3_errcode(db);
                return false;
            }
            const int columns = sqlite3_column_count(statement.get());
            if (each != nullptr) {
                (*each)(CSQLiteRowView(statement.get(), columns, m_callback));
            } else if (rawRows != nullptr) {
                CSQLiteRawRow row;
                for (int i = 0; i < columns; ++i) {
                    const QByteArray name(sqlite3_column_name(statement.get(), i));
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
                    const int bytes = sqlite3_column_bytes(statement.get(), i);
                    if (!row.contains(name))
                        row.insert(name, text ? QByteArray(text, bytes) : QByteArray());
                }
                rawRows->append(row);
            } else if (rows != nullptr) {
                values.assign(static_cast<size_t>(columns), nullptr);
                names.assign(static_cast<size_t>(columns), nullptr);
                for (int i = 0; i < columns; ++i) {
                    values[static_cast<size_t>(i)] = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
                    names[static_cast<size_t>(i)] = sqlite3_column_name(statement.get(), i);
                }
                m_callback(*rows, columns, values.data(), names.data());
            }
        }
        // Kept reset (it holds no lock) and unbound, unless the text already has one.
        if (whole && m_statements.size() < kKeptStatements && m_statements.count(utf8) == 0
            && sqlite3_reset(statement.get()) == SQLITE_OK && sqlite3_clear_bindings(statement.get()) == SQLITE_OK)
            m_statements.emplace(utf8, statement.release());
    }
    return true;
}

void CSQLiteBase::DropStatements()
{
    for (const auto& [sql, statement] : m_statements)
        sqlite3_finalize(statement);
    m_statements.clear();
}

QStringView CSQLiteRowView::Text(int column) const
{
    // Native-order UTF-16: no conversion at all when the file stores UTF-16.
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(m_statement, column));
    if (text == nullptr)
        return {};
    return QStringView(text, sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(char16_t)));
}

qint64 CSQLiteRowView::Integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

bool CSQLiteRowView::IsInteger(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_INTEGER;
}

QString CSQLiteRowView::Value(int column) const
{
    CSQLiteRows rows;
    const char* value = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    const char* name = sqlite3_column_name(m_statement, column);
    m_collector(rows, 1, &value, &name);
    return rows.isEmpty() ? QString() : rows.first().value(QString::fromUtf8(name));
}

bool CSQLiteBase::OwnsTransaction() const
{
    return m_txOwner.load() == std::this_thread::get_id() && m_txDepth > 0;
}

bool CSQLiteBase::BeginTransaction(const char* statement)
{
    // Held until the transaction ends, so other threads' statements wait outside it.
    m_connection.lock();
    const bool locked = m_mutex->lock();
    const bool nested = OwnsTransaction();
    const QString sql = nested ? QStringLiteral("SAVEPOINT velmora_tx%1;").arg(m_txDepth)
                               : QString::fromLatin1(statement);
    if (!Run(sql, {}, nullptr, nullptr)) {
        if (locked)
            m_mutex->unlock();
        m_connection.unlock();
        return false;
    }
    if (!nested)
        m_txOwner = std::this_thread::get_id();
    m_txLocks.push_back(locked);
    ++m_txDepth;
    return true;
}

void CSQLiteBase::EndTransactionLevel()
{
    --m_txDepth;
    const bool locked = m_txLocks.back();
    m_txLocks.pop_back();
    if (m_txDepth == 0)
        m_txOwner = std::thread::id();
    if (locked)
        m_mutex->unlock();
    m_connection.unlock();
}

bool CSQLiteBase::TransactionBegin()
{
    return BeginTransaction("BEGIN;");
}

bool CSQLiteBase::TransactionBeginImmediate()
{
    return BeginTransaction("BEGIN IMMEDIATE;");
}

bool CSQLiteBase::RunEnd(const QString& sql)
{
    m_ending = true;
    const bool ok = Run(sql, {}, nullptr, nullptr);
    m_ending = false;
    return ok;
}

bool CSQLiteBase::TransactionCommit()
{
    if (!OwnsTransaction())
        return false;
    const int level = m_txDepth - 1;
    bool ok = true;
    if (level == 0) {
        if (!RunEnd(QStringLiteral("COMMIT;"))) {
            ok = false;
            if (sqlite3* db = m_db; db != nullptr && !sqlite3_get_autocommit(db))
                RunEnd(QStringLiteral("ROLLBACK;"));
        }
    } else if (!RunEnd(QStringLiteral("RELEASE velmora_tx%1;").arg(level))) {
        ok = false;
        RunEnd(QStringLiteral("ROLLBACK TO velmora_tx%1; RELEASE velmora_tx%1;").arg(level));
    }
    EndTransactionLevel();
    return ok;
}

bool CSQLiteBase::TransactionRollback()
{
    if (!OwnsTransaction())
        return false;
    const int level = m_txDepth - 1;
    bool ok = RunEnd(level == 0 ? QStringLiteral("ROLLBACK;")
                                : QStringLiteral("ROLLBACK TO velmora_tx%1; RELEASE velmora_tx%1;").arg(level));
    // SQLite may have ended the transaction itself (after an I/O or busy error):
    // nothing of it is left to undo.
    if (sqlite3* db = m_db; !ok && db != nullptr && sqlite3_get_autocommit(db))
        ok = true;
    EndTransactionLevel();
    return ok;
}

// ---------------------------------------------------------------------------

CSQLiteCommitGroup::CSQLiteCommitGroup(CSQLiteBase& db) : m_db(db)
{
    Begin();
}

CSQLiteCommitGroup::~CSQLiteCommitGroup()
{
    End();
}

bool CSQLiteCommitGroup::Begin()
{
    // IMMEDIATE: the group writes, and takes the file's write lock at once rather
    // than at its first write, when another connection's commit may have moved on.
    m_open = m_db.BeginTransaction("BEGIN IMMEDIATE;");
    m_level = m_db.m_txDepth;
    m_openedAt = platform::Clock::instance().ticks();
    return m_open;
}

bool CSQLiteCommitGroup::CommitLevel()
{
    if (!m_open)
        return true;
    m_open = false;
    // A transaction begun inside the group and still open is its own to end.
    return m_db.OwnsTransaction() && m_db.m_txDepth == m_level && m_db.TransactionCommit();
}

bool CSQLiteCommitGroup::End()
{
    if (m_ended)
        return true;
    m_ended = true;
    return CommitLevel();
}

bool CSQLiteCommitGroup::Commit()
{
    if (m_ended)
        return true;
    const bool committed = CommitLevel();
    Begin();
    return committed;
}

bool CSQLiteCommitGroup::CommitIfDue(std::chrono::milliseconds span)
{
    if (m_ended || platform::Clock::instance().ticks() - m_openedAt < span.count())
        return true;
    return Commit();
}
