#pragma once

// Helpers shared by the benchmarks: a private sandbox, the fake service in its own
// process, a stopwatch, a source file of random bytes, its CRC, peak memory of
// a process, the median of timed rounds, timing a program started without a shell
// (wall and processor time), and a child process's one transfer through a back end.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include <malloc.h>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

// The fake service (VelmoraFakeService) in its own process: started with its
// options, its announcements (printed before it listens) read from its output.
class FakeService {
public:
    bool start(const QString& program, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        while (origin.isEmpty() || caFile.isEmpty()) {
            const QString line = nextLine(60000);
            if (line.isNull())
                return false;
            announced << line;
            if (line.startsWith(QLatin1String("VelmoraFakeService listening on ")))
                origin = line.section(QLatin1Char(' '), 3);
            else if (line.startsWith(QLatin1String("CA certificate: ")))
                caFile = line.mid(16);
        }
        return true;
    }
    void stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    quint16 port() const { return quint16(origin.section(QLatin1Char(':'), 2).toUInt()); }
    qint64 pid() const { return m_process.processId(); }
    // Points this process's client, and the programs it starts, at the service
    // through the settings' environment overrides.
    void pointClientsHere() const
    {
        qputenv("VELMORA_DISK_API_HOST", QStringLiteral("127.0.0.1:%1").arg(port()).toUtf8());
        qputenv("VELMORA_CA_FILE", caFile.toUtf8());
    }
    // The next line of output, or null after `timeoutMs` without one.
    QString nextLine(int timeoutMs)
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(timeoutMs))
                return QString();
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QString origin;
    QString caFile;
    QStringList announced;

private:
    QProcess m_process;
};

// Points HOME and the XDG folders of this process (and the programs it starts) at
// `sandbox`, without a runtime folder or a proxy, so a benchmark touches none of
// the user's settings, certificates or logs.
inline void useSandbox(const QString& sandbox)
{
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, sandbox.toLocal8Bit());
    qunsetenv("XDG_RUNTIME_DIR");
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

// A temporary folder that HOME and the XDG folders point at (useSandbox) while it
// lives; made before the application object.
class Sandbox {
public:
    Sandbox()
    {
        if (m_dir.isValid())
            useSandbox(m_dir.path());
    }
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

struct Result {
    explicit Result(const char* n) : name(n) {}
    const char* name;
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the process, once it ended
    qint64 bytes = 0;
    long peakKiB = 0; // peak resident set of the process that moved the bytes
    bool ok = false;
    QString note;
};

// A "VmXXX:  123 kB" line of a process's status; 0 when it cannot be read.
inline long statusKiB(const char* key, const QString& pid = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Peak resident set (VmHWM) of a process; 0 when it cannot be read. Not getrusage for
// children: a spawned child's figure starts from the parent's.
inline long peakKiB(const QString& pid = QStringLiteral("self"))
{
    return statusKiB("VmHWM:", pid);
}

// Resets this process's peak resident set (VmHWM) to the current one (Linux 4.0 and
// later); resetPeak() first hands memory that earlier rounds freed back to the
// system, so each round's figure is its own (and the next round starts cold).
inline void resetPeakKeepHeap()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}
inline void resetPeak()
{
    malloc_trim(0);
    resetPeakKeepHeap();
}

// Wall time since it was made. round() starts one after resetPeak(), so the
// peak memory read at its end is the round's own.
class Stopwatch {
public:
    Stopwatch() { m_timer.start(); }
    static Stopwatch round()
    {
        resetPeak();
        return Stopwatch();
    }
    double seconds() const { return double(m_timer.nsecsElapsed()) / 1e9; }
    double ms() const { return double(m_timer.nsecsElapsed()) / 1e6; }

private:
    QElapsedTimer m_timer;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

inline bool makeSourceFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::mt19937_64 random(42);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size;) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (std::size_t i = 0; i < std::size_t(block.size()) / sizeof(quint64); ++i)
            words[i] = random();
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        written += n;
    }
    return true;
}

inline quint32 fileCrc(const QString& path)
{
    QFile file(path);
    uLong crc = crc32(0, nullptr, 0);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    std::vector<char> buffer(1024 * 1024);
    for (qint64 n; (n = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(n));
    return quint32(crc);
}

// One line of figures: wall time, rate, peak memory, outcome.
inline void print(const Result& r, qint64 size)
{
    const double mib = double(size) / (1024.0 * 1024.0);
    std::printf("%-24s %8.2f s %9.1f MiB/s %8.1f MiB peak RSS   %s%s\n", r.name, r.seconds,
                r.seconds > 0 ? mib / r.seconds : 0.0, double(r.peakKiB) / 1024.0, r.ok ? "" : "FAILED ",
                qPrintable(r.note));
}

// Starts `program` with `arguments` (no shell; its output into `outputFile` when one
// is named), samples its peak memory until it ends, and times it (wall and processor).
inline Result runProgram(const char* name, const QString& program, const QStringList& arguments,
                         const QString& outputFile = QString())
{
    Result result(name);
    std::vector<QByteArray> storage{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        storage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = QFile::encodeName(outputFile);
    if (!outputFile.isEmpty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const Stopwatch timer;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.note = QStringLiteral("cannot start %1").arg(program);
        return result;
    }
    int status = 0;
    struct rusage usage {};
    for (;;) {
        result.peakKiB = std::max(result.peakKiB, peakKiB(QString::number(pid)));
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid || ended < 0)
            break;
        usleep(5000);
    }
    result.seconds = timer.seconds();
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.note = QStringLiteral("exit %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return result;
}

// A child process's one transfer through a back end: `local` downloaded from
// `remote`, or uploaded to it. 0 on 200; else 1, with the result on stderr.
template <class BackEnd>
int transferOnce(bool download, const QString& remote, const QString& local, const QString& login,
                 const QString& password)
{
    BackEnd backEnd;
    const int result = download ? backEnd._DOWNLOAD(remote, local, login, password, 0)
                                : backEnd._UPLOAD(local, remote, login, password, nullptr);
    if (result != 200)
        std::fprintf(stderr, "transfer result %d\n", result);
    return result == 200 ? 0 : 1;
}

// Runs `ours` and `peer` in turn (A B A B ...) for `pairs` pairs, so both meet the
// same drift of a shared machine; `before` runs ahead of every single run (to drop
// what the previous one left).
struct Pairs {
    std::vector<Result> ours;
    std::vector<Result> peers;
    bool ok() const
    {
        bool all = !ours.empty();
        for (const Result& r : ours)
            all = all && r.ok;
        for (const Result& r : peers)
            all = all && r.ok;
        return all;
    }
};
inline Pairs alternate(int pairs, const std::function<Result()>& ours, const std::function<Result()>& peer,
                       const std::function<void()>& before = {})
{
    Pairs out;
    for (int i = 0; i < pairs; ++i) {
        if (before)
            before();
        out.ours.push_back(ours());
        if (before)
            before();
        out.peers.push_back(peer());
    }
    return out;
}

// "median m s (min-max)" of a list of seconds.
inline QString spread(std::vector<double> values, const char* unit)
{
    if (values.empty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    return QString::asprintf("median %.3f %s (%.3f-%.3f)", values[values.size() / 2], unit, values.front(),
                             values.back());
}

// Each side's wall time and peak memory, then the ratio ours/peer pair by pair:
// its median and its spread.
inline void printPairs(const char* what, const char* ourName, const char* peerName, const Pairs& p)
{
    std::vector<double> ours, peers, ratios;
    long ourPeak = 0, peerPeak = 0;
    for (std::size_t i = 0; i < p.ours.size(); ++i) {
        ours.push_back(p.ours[i].seconds);
        ourPeak = std::max(ourPeak, p.ours[i].peakKiB);
        if (i < p.peers.size()) {
            peers.push_back(p.peers[i].seconds);
            peerPeak = std::max(peerPeak, p.peers[i].peakKiB);
            if (p.peers[i].seconds > 0)
                ratios.push_back(p.ours[i].seconds / p.peers[i].seconds);
        }
    }
    std::printf("%s\n", what);
    std::printf("  %-26s %s, peak %.1f MiB\n", ourName, qPrintable(spread(ours, "s")), double(ourPeak) / 1024.0);
    std::printf("  %-26s %s, peak %.1f MiB\n", peerName, qPrintable(spread(peers, "s")), double(peerPeak) / 1024.0);
    std::printf("  %-26s %s over %zu pairs%s\n", "ratio", qPrintable(spread(ratios, "x")), ratios.size(),
                p.ok() ? "" : "  (FAILED runs among them)");
    for (const Result& r : p.ours)
        if (!r.ok)
            std::printf("  %s failed: %s\n", r.name, qPrintable(r.note));
    for (const Result& r : p.peers)
        if (!r.ok)
            std::printf("  %s failed: %s\n", r.name, qPrintable(r.note));
}

} // namespace bench
