#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/types.h>

// Ends the user's own processes that run this installation's files: every process
// under the /proc root whose executable, or one of whose executable mappings, lies
// under one of the installation's program folders and has a file name (without
// folder) containing the stem, case-sensitive (the main program, the file-manager
// extension's host, anything that loaded the core library). A second installation,
// a development build or a test run elsewhere is left alone. The updater's own
// process and its own file are spared; other users' processes and processes that
// cannot be read are skipped. Every one found gets SIGTERM; what is still there
// after 5000 ms (through the clock seam) gets SIGKILL and is waited for as long.
class ProcessTerminator {
public:
    // Sends `signal` to `pid`: 0, or the errno of the failure.
    using SignalFunction = std::function<int(pid_t pid, int signal)>;

    struct Config {
        QString procRoot = QStringLiteral("/proc");
        QString stem;
        // The installation's program folders (absolute, as /proc shows paths).
        QStringList programFolders;
        pid_t ownPid = 0;
        // The file name of the updater's own program, spared in every process.
        QString ownFileName;
        uid_t uid = 0;
        SignalFunction signal; // empty: kill(2)
    };

    explicit ProcessTerminator(Config config);

    // True when every match ended (a signal refused or a process still there after
    // SIGKILL: false).
    bool Run();
    // The pids ended by the last Run(), in order.
    const QList<pid_t>& Ended() const { return m_ended; }

    // True when the real and effective uid a /proc/<pid>/status text names are `uid`.
    static bool IsOwnedBy(const QByteArray& status, uid_t uid);
    // The paths of the mapped files a /proc/<pid>/maps text shows as executable,
    // each once. A mapping of a deleted file counts under its old path.
    static QStringList ExecutableMappings(const QByteArray& maps);
    // True when the state letter of a /proc/<pid>/stat text shows a process that has
    // ended (a zombie, or dead).
    static bool HasEnded(const QByteArray& stat);
    // A path /proc shows, without a " (deleted)" mark.
    static QString PathOf(const QString& shown);
    // The file name part of a path /proc shows, without a " (deleted)" mark.
    static QString FileNameOf(const QString& path);

private:
    // The paths that decide about `pid`; nullopt when the process cannot be read
    // or is not the user's.
    std::optional<QStringList> ModulePaths(pid_t pid) const;
    bool Matches(const QStringList& paths) const;
    bool HasEnded(pid_t pid) const;
    // Waits (up to 5000 ms) until every one of `pids` ended; the ones still there.
    QList<pid_t> WaitForEnd(QList<pid_t> pids) const;
    QString ProcPath(pid_t pid, const char* entry) const;

    Config m_config;
    QList<pid_t> m_ended;
};
