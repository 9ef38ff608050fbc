#pragma once

#include "platform/Export.h"
#include "platform/NamedMutex.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One result row: column name -> value text (SQL NULL reads as an empty text).
using CSQLiteRow = QMap<QString, QString>;
using CSQLiteRows = QList<CSQLiteRow>;
// The same with both sides as the stored UTF-8 bytes, unconverted.
using CSQLiteRawRow = QMap<QByteArray, QByteArray>;
using CSQLiteRawRows = QList<CSQLiteRawRow>;

// A value bound to a numbered parameter (?1, ?2 ...) of a statement. Texts are
// bound as UTF-8 text, integers as 64-bit integers, monostate as NULL.
using CSQLiteValue = std::variant<std::monostate, qint64, QString>;
using CSQLiteParams = std::vector<CSQLiteValue>;

// One result row while a visiting query stands on it (see CSQLiteBase::ExecQueryEach);
// valid only during the visit.
class VELMORA_CORE_EXPORT CSQLiteRowView {
public:
    int Columns() const { return m_columns; }
    // The column's text as UTF-16, without a copy (SQL NULL reads empty). Valid while
    // the visit stands on this row and until this column is read by Value (reading
    // the other columns leaves it alone).
    QStringView Text(int column) const;
    qint64 Integer(int column) const;
    // True when the column holds an integer (its text is then that number's
    // decimal digits, with '-' when below zero).
    bool IsInteger(int column) const;
    // The column's value as ExecQuery would collect it.
    QString Value(int column) const;

private:
    friend class CSQLiteBase;
    using Collector = void (*)(CSQLiteRows&, int, const char* const*, const char* const*);
    CSQLiteRowView(sqlite3_stmt* statement, int columns, Collector collector)
        : m_statement(statement), m_columns(columns), m_collector(collector)
    {
    }
    sqlite3_stmt* m_statement;
    int m_columns;
    Collector m_collector;
};

// Holds a database's named mutex for a scope. A null mutex is not waited for.
// locked() is false when the wait timed out; then nothing is released.
class VELMORA_CORE_EXPORT CSQLiteLock {
public:
    explicit CSQLiteLock(platform::NamedMutex* mutex,
                         std::chrono::milliseconds timeout = platform::NamedMutex::Infinite);
    ~CSQLiteLock();
    CSQLiteLock(const CSQLiteLock&) = delete;
    CSQLiteLock& operator=(const CSQLiteLock&) = delete;

    bool locked() const { return m_locked; }

private:
    platform::NamedMutex* m_mutex;
    bool m_locked;
};

class CSQLiteCommitGroup;

// One SQLite connection guarded by one named mutex shared by every thread and
// process that uses the same name. Each statement runs under the mutex; a
// transaction holds it from its beginning to its end on the thread that began it,
// so no other thread's statement runs inside it. Nested transactions of that
// thread become savepoints. A transaction the database ended itself (a write that
// failed for want of room, by an I/O error or an interrupt undoes all of it) runs
// no further statement: each fails until the transaction's own end, so nothing of
// it is committed alone.
class VELMORA_CORE_EXPORT CSQLiteBase {
public:
    // Turns one result row into an entry of `rows`; `values` holds UTF-8 texts
    // (nullptr for NULL), `names` the column names.
    using RowCallback = void (*)(CSQLiteRows& rows, int columns, const char* const* values, const char* const* names);

    virtual ~CSQLiteBase();
    CSQLiteBase(const CSQLiteBase&) = delete;
    CSQLiteBase& operator=(const CSQLiteBase&) = delete;

    // BEGIN / COMMIT / ROLLBACK. A transaction keeps the named mutex until it ends.
    // A COMMIT that fails rolls the transaction back (and returns false). Commit and
    // rollback without an open transaction of this thread return false.
    bool TransactionBegin();
    bool TransactionCommit();
    bool TransactionRollback();

    // True while this thread has a transaction open (another thread's statements
    // wait for its end).
    bool OwnsTransaction() const;

    bool IsOpen() const;
    // Opens the database when it is not open (again after an opening that failed);
    // true when open.
    bool EnsureOpen();

protected:
    CSQLiteBase(const QString& mutexName, const QString& databasePath, RowCallback callback);

    // Opens the database path (UTF-16 open, read-write, created when missing with
    // mode 0600) with a busy time-out of 5000 ms (a design duration); true when open.
    // Takes no mutex.
    virtual bool OpenDB();
    // Closes the connection under the mutex.
    virtual void CloseDB();

    // Runs the SQL text (one or more statements separated by ';') with the values
    // bound to its numbered parameters, appending rows to `rows` when given. The
    // first failing statement stops the rest. Runs under the named mutex.
    bool ExecQuery(const QString& sql, const CSQLiteParams& params = {}, CSQLiteRows* rows = nullptr);
    bool ExecQuery(const QString& sql, CSQLiteRows* rows) { return ExecQuery(sql, {}, rows); }
    // The same collecting raw UTF-8 rows.
    bool ExecQueryRaw(const QString& sql, const CSQLiteParams& params, CSQLiteRawRows& rows);
    // The same handing each row to `each` as it is read, nothing collected: for
    // passes over many rows. `each` runs under the mutex and must not use this
    // object.
    using RowVisitor = std::function<void(const CSQLiteRowView& row)>;
    bool ExecQueryEach(const QString& sql, const CSQLiteParams& params, const RowVisitor& each);

    // BEGIN IMMEDIATE: takes the file's write lock at once (opening and upgrade).
    bool TransactionBeginImmediate();

    // The SQLite error code of the last failed statement of this object.
    int LastErrorCode() const { return m_lastError.load(); }

    // Holds the connection for this thread: the object's own lock, then the named
    // mutex. The own lock still serialises the threads of this process when the
    // named mutex is not available.
    class ConnectionLock {
    public:
        explicit ConnectionLock(CSQLiteBase& base) : m_local(base.m_connection), m_named(base.m_mutex.get()) {}

    private:
        std::lock_guard<std::recursive_mutex> m_local;
        CSQLiteLock m_named;
    };

    sqlite3* Handle() const { return m_db.load(); }
    platform::NamedMutex* Mutex() const { return m_mutex.get(); }
    const QString& DatabasePath() const { return m_path; }

private:
    friend class CSQLiteCommitGroup;

    bool BeginTransaction(const char* statement);
    void EndTransactionLevel();
    bool Run(const QString& sql, const CSQLiteParams& params, CSQLiteRows* rows, CSQLiteRawRows* rawRows,
             const RowVisitor* each = nullptr);
    // Runs a statement that ends a transaction level (COMMIT, RELEASE, ROLLBACK),
    // also of a transaction the database has ended.
    bool RunEnd(const QString& sql);
    // Finalizes the kept statements (under the connection lock, before a close).
    void DropStatements();

    std::atomic<sqlite3*> m_db{nullptr}; // changed under the mutex, read anywhere
    std::recursive_mutex m_connection;    // taken before m_mutex
    std::unique_ptr<platform::NamedMutex> m_mutex;
    QString m_path;
    RowCallback m_callback;
    std::atomic<int> m_lastError{0};
    // The thread whose transaction is open and its nesting depth (only that thread,
    // holding the connection, changes the depth).
    std::atomic<std::thread::id> m_txOwner{};
    int m_txDepth = 0;
    std::vector<bool> m_txLocks; // per level: whether its lock was taken
    std::map<QByteArray, sqlite3_stmt*> m_statements; // prepared statements kept, by their text
    bool m_ending = false; // RunEnd's statement is running
};

// Several steps' writes committed as one: the calling thread's transaction from the
// group's opening to Commit, then again to the next Commit or the group's end,
// so the flush a commit costs (with the rollback journal; the write-ahead log needs
// none) is paid once for all of them. The statements and transactions of this
// thread inside it join it (a transaction becomes a savepoint: its failure undoes
// its own part only); a commit in the database's journal is what a killed process
// keeps, so a step whose records must be kept before something else happens is
// followed by Commit. Like any transaction it holds the database's lock while open:
// other threads' statements and other processes' wait for its end. So a group is
// never held across a wait for the network or another thread, and one held long is
// committed at the span its caller allows (CommitIfDue).
class VELMORA_CORE_EXPORT CSQLiteCommitGroup {
public:
    // Opens the group (its transaction begins at once). Should the beginning fail,
    // the writes in the group run each alone, as outside one.
    explicit CSQLiteCommitGroup(CSQLiteBase& db);
    // Commits what the group holds.
    ~CSQLiteCommitGroup();
    CSQLiteCommitGroup(const CSQLiteCommitGroup&) = delete;
    CSQLiteCommitGroup& operator=(const CSQLiteCommitGroup&) = delete;

    // Whether the group's transaction is open.
    bool IsOpen() const { return m_open; }
    // Commits the writes made since the group opened or last committed and opens
    // it again for the writes that follow. True when they are all in the database;
    // false when none of them is (the commit failed, or the database ended the
    // transaction: see CSQLiteBase), though each was told as done.
    bool Commit();
    // Commits when the transaction has been open at least `span` (the clock seam's
    // ticks); true when nothing was due.
    bool CommitIfDue(std::chrono::milliseconds span);
    // Commits and closes the group: what follows runs as outside it.
    bool End();

private:
    bool Begin();
    bool CommitLevel();

    CSQLiteBase& m_db;
    bool m_open = false;
    int m_level = 0; // the database's transaction depth with the group's open
    bool m_ended = false;
    std::int64_t m_openedAt = 0;
};
