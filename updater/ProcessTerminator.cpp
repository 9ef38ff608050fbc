/*
 * Finds processes through their /proc entries and ends them in two rounds, SIGTERM first and
 * SIGKILL for those that stay. Run() lists the numeric entries, ModulePaths() gathers the files
 * each process runs or maps, and Matches() decides from those paths alone. Each round sends its
 * signals to all its targets before a shared wait, so the waits don't add up per process.
 * Processes come and go meanwhile, so a vanished entry counts as ended and not as an error. The
 * parsing of /proc texts is kept in static functions that need no running process.
 */
#include "ProcessTerminator.h"

#include "platform/Clock.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using std::chrono::milliseconds;

namespace {

// Applies to each of the two rounds separately, so a run can wait for about twice this long.
constexpr milliseconds kEndWait{5000};
constexpr milliseconds kPoll{10};
// /proc files report no size: read until the end, but never without bound.
constexpr qint64 kMaxProcFile = 64 * 1024 * 1024;

// An empty file gives an empty text, while nullopt means it could not be opened, failed during
// reading or passed the bound; ModulePaths() and HasEnded() depend on that difference.
std::optional<QByteArray> ReadProcFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    QByteArray text;
    char block[16384];
    for (;;) {
        const qint64 n = file.read(block, sizeof block);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        text.append(block, n);
        if (text.size() > kMaxProcFile)
            return std::nullopt;
    }
    return text;
}

std::optional<QString> ReadLink(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(native.constData(), target.data(), std::size_t(target.size()));
    // readlink() cuts a long target without saying so and adds no NUL. A result that fills all
    // 4096 bytes may be cut, so it is refused.
    if (n <= 0 || n >= target.size())
        return std::nullopt;
    target.truncate(n);
    return QFile::decodeName(target);
}

int KillProcess(pid_t pid, int signal)
{
    return ::kill(pid, signal) == 0 ? 0 : errno;
}

} // namespace

ProcessTerminator::ProcessTerminator(Config config) : m_config(std::move(config))
{
    if (!m_config.signal)
        m_config.signal = KillProcess;
}

QString ProcessTerminator::ProcPath(pid_t pid, const char* entry) const
{
    return QStringLiteral("%1/%2/%3").arg(m_config.procRoot).arg(pid).arg(QLatin1String(entry));
}

// A set-user-ID program shows different values, such as "Uid: 1000 0 0 0", and is not taken as
// owned by 1000. A text without a Uid line, or with unreadable numbers, gives false.
bool ProcessTerminator::IsOwnedBy(const QByteArray& status, uid_t uid)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // Real, effective, saved and file-system uid: the first two must be the user's.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        if (fields.size() < 2)
            return false;
        bool realOk = false, effectiveOk = false;
        const qulonglong real = fields[0].toULongLong(&realOk);
        const qulonglong effective = fields[1].toULongLong(&effectiveOk);
        return realOk && effectiveOk && real == uid && effective == uid;
    }
    return false;
}

QString ProcessTerminator::PathOf(const QString& shown)
{
    // Linux adds this mark once the file behind a running program is removed or replaced. Without
    // taking it off, a process still running a replaced file would carry a wrong file name.
    static const QLatin1String deleted(" (deleted)");
    return shown.endsWith(deleted) ? shown.chopped(deleted.size()) : shown;
}

QString ProcessTerminator::FileNameOf(const QString& path)
{
    const QString clean = PathOf(path);
    // Without a slash lastIndexOf() gives -1, so the whole text is the name.
    return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

QStringList ProcessTerminator::ExecutableMappings(const QByteArray& maps)
{
    QStringList names;
    for (const QByteArray& line : maps.split('\n')) {
        // address perms offset device inode, then blanks and the path (which may
        // hold blanks itself).
        QByteArray perms;
        qsizetype pos = 0;
        // Steps over five blank-separated fields and keeps the second. In "7f00-7f10 r-xp 0 08:01
        // 42   /opt/a b/x.so" the permissions are "r-xp", and `pos` ends behind "42", so the path
        // keeps its inner blank.
        for (int field = 0; field < 5 && pos < line.size(); ++field) {
            while (pos < line.size() && line[pos] == ' ')
                ++pos;
            qsizetype blank = line.indexOf(' ', pos);
            if (blank < 0)
                blank = line.size();
            if (field == 1)
                perms = line.mid(pos, blank - pos);
            pos = blank;
        }
        if (perms.size() < 3 || perms[2] != 'x')
            continue;
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        const QByteArray path = line.mid(pos);
        if (!path.startsWith('/'))
            continue; // [vdso], [stack], anonymous memory
        const QString shown = PathOf(QFile::decodeName(path));
        if (!names.contains(shown))
            names << shown;
    }
    return names;
}

bool ProcessTerminator::HasEnded(const QByteArray& stat)
{
    // "pid (comm) S ...": the command may hold blanks and parentheses.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X' || state == 'x';
}

std::optional<QStringList> ProcessTerminator::ModulePaths(pid_t pid) const
{
    const std::optional<QByteArray> status = ReadProcFile(ProcPath(pid, "status"));
    // Ownership is settled before any path is read, so another user's process is never matched.
    if (!status || !IsOwnedBy(*status, m_config.uid))
        return std::nullopt;
    QStringList paths;
    const std::optional<QString> exe = ReadLink(ProcPath(pid, "exe"));
    if (exe)
        paths << PathOf(*exe);
    const std::optional<QByteArray> maps = ReadProcFile(ProcPath(pid, "maps"));
    if (maps)
        paths << ExecutableMappings(*maps);
    // Either source alone is enough to judge the process; it is skipped just when both are
    // unreadable.
    if (!exe && !maps)
        return std::nullopt;
    return paths;
}

// One and the same path has to meet all the conditions; the stem in one file and the folder in
// another don't add up. The updater's own file never counts, but another file of the same process
// still can.
bool ProcessTerminator::Matches(const QStringList& paths) const
{
    return std::any_of(paths.begin(), paths.end(), [this](const QString& path) {
        const QString name = FileNameOf(path);
        if (!name.contains(m_config.stem, Qt::CaseSensitive) || name == m_config.ownFileName)
            return false;
        return std::any_of(m_config.programFolders.begin(), m_config.programFolders.end(), [&path](const QString& folder) {
            // The added slash keeps "/opt/app" from covering "/opt/app2/x". An empty folder is
            // passed over, since it would turn into "/" and cover every absolute path.
            return !folder.isEmpty() && path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
        });
    });
}

bool ProcessTerminator::HasEnded(pid_t pid) const
{
    const std::optional<QByteArray> stat = ReadProcFile(ProcPath(pid, "stat"));
    // No readable stat entry is taken as gone. A zombie counts as ended too, because it stays
    // listed until its parent collects it, however long that takes.
    return !stat || HasEnded(*stat);
}

QList<pid_t> ProcessTerminator::WaitForEnd(QList<pid_t> pids) const
{
    platform::Clock& clock = platform::Clock::instance();
    const std::int64_t deadline = clock.ticks() + clock.timeout(kEndWait).count();
    for (;;) {
        // The check comes before the deadline test, so every pid is looked at at least once and an
        // empty list returns without sleeping.
        pids.removeIf([this](pid_t pid) { return HasEnded(pid); });
        if (pids.isEmpty() || clock.ticks() >= deadline)
            return pids;
        clock.sleep(kPoll);
    }
}

bool ProcessTerminator::Run()
{
    m_ended.clear();
    // Every name contains an empty stem, so one would match all programs in the folders; such a
    // configuration is refused before any process is looked at.
    if (m_config.stem.isEmpty() || m_config.programFolders.isEmpty())
        return false;
    QList<pid_t> pids;
    const QStringList entries = QDir(m_config.procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& entry : entries) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        // Only the plain decimal form passes, so "007" is no pid. Zero and negative numbers must
        // stay out because kill() takes them for process groups.
        if (ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() && QString::number(pid) == entry)
            pids << pid_t(pid);
    }
    std::sort(pids.begin(), pids.end());

    // Every match is asked to end first, so they all shut down side by side.
    bool ok = true;
    QList<pid_t> asked;
    for (const pid_t pid : pids) {
        if (pid == m_config.ownPid)
            continue;
        const std::optional<QStringList> paths = ModulePaths(pid);
        if (!paths || !Matches(*paths))
            continue;
        const int error = m_config.signal(pid, SIGTERM);
        if (error == ESRCH)
            continue; // it ended by itself meanwhile
        // A refused signal makes the result false, but the remaining processes are still asked to
        // end.
        if (error != 0) {
            ok = false;
            continue;
        }
        asked << pid;
    }
    const QList<pid_t> stayed = WaitForEnd(asked);
    QList<pid_t> killed;
    for (const pid_t pid : stayed) {
        const int error = m_config.signal(pid, SIGKILL);
        // ESRCH means it ended between the wait and this signal; it joins `killed` so that it is
        // counted as ended below.
        if (error != 0 && error != ESRCH)
            ok = false;
        else
            killed << pid;
    }
    const QList<pid_t> left = WaitForEnd(killed);
    for (const pid_t pid : asked) {
        // With 10, 20 and 30 asked, 20 and 30 staying and SIGKILL refused for 30, `killed` is just
        // 20; once that is gone, 10 and 20 are reported and the result is false.
        if (!left.contains(pid) && (!stayed.contains(pid) || killed.contains(pid)))
            m_ended << pid;
    }
    return ok && left.isEmpty();
}
