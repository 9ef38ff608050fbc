#pragma once

#include "platform/Export.h"

#include <QString>

namespace platform {
class NamedMutex;
}

// The session log of the process: one dated file per day in the data folder,
// "<base><yyyymmdd><ext>", of which the 7 newest are kept. Every operation runs
// under the machine-wide mutex "VelmoraSessionLogMutex", so lines of all threads
// and processes never interleave. Lines logged before Initialize are dropped.
class VELMORA_CORE_EXPORT CFWLog {
public:
    enum LogLevel : int {
        DEBUG = 0,
        INFO = 1,
        WARNING = 2,
        ERROR = 3,
        FATAL = 4,
    };

    CFWLog() = delete;

    // Opens this process's log under `fileName` (blanks become '_', the date goes
    // before the extension); lines below `level` are dropped. Ignored when the log
    // is already open. What the platform layer reports (platform::Diagnostics) is
    // written into this log from the first call on.
    static void Initialize(const QString& fileName, LogLevel level);
    // Closes the file; the name and date stay remembered (a later line of a new
    // day opens the next file).
    static void Uninitialize();

    // Writes one line; never fails towards the caller. Secrets are redacted; CR-LF
    // pairs are dropped and other control characters written escaped ("\n", "\x00"),
    // so text from servers can be logged as it is.
    static void Log(LogLevel level, const QString& text);
    static void Log(LogLevel level, const char16_t* text);
    static void Log(LogLevel level, const wchar_t* text);

    // While it lives, the lines this thread logs name `path` where they would name
    // `alias` (not followed by a digit): a file or folder reached through its
    // descriptor is named where it is.
    class VELMORA_CORE_EXPORT PathName {
    public:
        PathName(QString alias, QString path);
        ~PathName();
        PathName(const PathName&) = delete;
        PathName& operator=(const PathName&) = delete;
    };

    // Debug traces are compiled out: writes nothing.
    template <typename... Args>
    static void Debug(Args&&...) {}

    // Whether `path` names the very file this process's log writes to (a link
    // not followed).
    static bool WritesTo(const QString& path);

    // The log's named mutex, re-entrant for its owner thread. Code that must keep
    // its lines together with other work may hold it around both.
    static platform::NamedMutex& LogMutex();

    // Tests only: closes the file and forgets the remembered name, date and level,
    // as in a freshly started process.
    static void ResetForTesting();

private:
    static void DeleteLog(const QString& folder, const QString& baseName, const QString& extension);
};
