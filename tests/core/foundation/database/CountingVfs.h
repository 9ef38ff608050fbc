#pragma once

// The system's file layer for SQLite with counters: every connection opened while a
// CountingVfs lives goes through it (it is the default), and its reads and flushes
// of the database file and of its journal or log are counted. What it counts is
// what the database asks of the disk, whatever the machine's load.
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace dbtest {

class CountingVfs {
public:
    CountingVfs()
    {
        s_self = this;
        m_real = sqlite3_vfs_find(nullptr);
        m_vfs = *m_real;
        m_vfs.zName = "velmora-counting";
        m_vfs.szOsFile = int(sizeof(File)) + m_real->szOsFile;
        m_vfs.xOpen = &CountingVfs::open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~CountingVfs()
    {
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_real, 1);
        s_self = nullptr;
    }
    CountingVfs(const CountingVfs&) = delete;
    CountingVfs& operator=(const CountingVfs&) = delete;

    // Reads of the main database file (each at most a page).
    int databaseReads() const { return m_databaseReads; }
    // Flushes (fsync/fdatasync) of any file: database, journal, log.
    int syncs() const { return m_syncs; }
    void reset()
    {
        m_databaseReads = 0;
        m_syncs = 0;
    }

private:
    struct File {
        sqlite3_file base;
        bool mainDb;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
    {
        File* own = file(f);
        std::memset(own, 0, sizeof(File));
        const int rc = s_self->m_real->xOpen(s_self->m_real, name, own->real(), flags, outFlags);
        if (rc != SQLITE_OK || own->real()->pMethods == nullptr)
            return rc;
        own->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        own->base.pMethods = methods(own->real()->pMethods);
        return rc;
    }

    // The real file's methods with reads and flushes counted: the same members as
    // the real table (its version and what it offers), each passing the call on to
    // the real file.
    static const sqlite3_io_methods* methods(const sqlite3_io_methods* real)
    {
        static std::mutex mutex;
        static std::map<const sqlite3_io_methods*, sqlite3_io_methods> tables;
        std::lock_guard lock(mutex);
        if (const auto it = tables.find(real); it != tables.end())
            return &it->second;
        sqlite3_io_methods m = *real;
#define VELMORA_FORWARD(member, ...) file(f)->real()->pMethods->member(file(f)->real() __VA_OPT__(,) __VA_ARGS__)
        m.xClose = [](sqlite3_file* f) {
            const int rc = VELMORA_FORWARD(xClose);
            f->pMethods = nullptr;
            return rc;
        };
        m.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
            if (file(f)->mainDb)
                ++s_self->m_databaseReads;
            return VELMORA_FORWARD(xRead, out, amount, offset);
        };
        m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
            return VELMORA_FORWARD(xWrite, data, amount, offset);
        };
        m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return VELMORA_FORWARD(xTruncate, size); };
        m.xSync = [](sqlite3_file* f, int flags) {
            ++s_self->m_syncs;
            return VELMORA_FORWARD(xSync, flags);
        };
        m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return VELMORA_FORWARD(xFileSize, size); };
        m.xLock = [](sqlite3_file* f, int level) { return VELMORA_FORWARD(xLock, level); };
        m.xUnlock = [](sqlite3_file* f, int level) { return VELMORA_FORWARD(xUnlock, level); };
        m.xCheckReservedLock = [](sqlite3_file* f, int* out) { return VELMORA_FORWARD(xCheckReservedLock, out); };
        m.xFileControl = [](sqlite3_file* f, int op, void* arg) { return VELMORA_FORWARD(xFileControl, op, arg); };
        m.xSectorSize = [](sqlite3_file* f) { return VELMORA_FORWARD(xSectorSize); };
        m.xDeviceCharacteristics = [](sqlite3_file* f) { return VELMORA_FORWARD(xDeviceCharacteristics); };
        if (real->iVersion >= 2) {
            m.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return VELMORA_FORWARD(xShmMap, page, size, extend, out);
            };
            m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return VELMORA_FORWARD(xShmLock, offset, n, flags);
            };
            m.xShmBarrier = [](sqlite3_file* f) { VELMORA_FORWARD(xShmBarrier); };
            m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) { return VELMORA_FORWARD(xShmUnmap, deleteFlag); };
        }
        if (real->iVersion >= 3) {
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
                return VELMORA_FORWARD(xFetch, offset, amount, out);
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
                return VELMORA_FORWARD(xUnfetch, offset, page);
            };
        }
#undef VELMORA_FORWARD
        return &tables.emplace(real, m).first->second;
    }

    static inline CountingVfs* s_self = nullptr;
    sqlite3_vfs* m_real = nullptr;
    sqlite3_vfs m_vfs{};
    std::atomic<int> m_databaseReads{0};
    std::atomic<int> m_syncs{0};
};

} // namespace dbtest
