#include "core/foundation/FWLog.h"

#include "core/foundation/LogRedaction.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKeptLogFiles = 7;

const char* const kLevelWords[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

// The log's process-wide state. The named mutex serialises processes and threads;
// the local mutex keeps this state consistent even if the named mutex's lock file
// cannot be used.
struct LogState {
    platform::NamedMutex mutex{QStringLiteral("VelmoraSessionLogMutex")};
    std::recursive_mutex local;
    CFWLog::LogLevel level = CFWLog::DEBUG;
    bool initialized = false;
    int fd = -1;
    QString fileName; // blanks replaced by '_'
    QString date;     // "yyyyMMdd" of the open file

    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// The lowest level written, readable without the lock: a line below it (every line
// before Initialize) is dropped without taking the machine-wide mutex, so hot
// loops that report at DEBUG cost nothing when DEBUG is off.
std::atomic<int> g_lowestWritten{CFWLog::FATAL + 1};

void publishLevel(const LogState& s)
{
    g_lowestWritten.store(s.fileName.isEmpty() ? CFWLog::FATAL + 1 : int(s.level), std::memory_order_relaxed);
}

LogState& state()
{
    // Never destroyed: threads and static destructors may still log while the
    // process exits; the kernel closes the file (writes are unbuffered).
    static LogState* const s = new LogState;
    return *s;
}

// Takes the named mutex (when it can) and then the local one.
class LogLock {
public:
    LogLock() : m_named(state().mutex), m_local(state().local) {}

private:
    platform::NamedMutexLocker m_named;
    std::lock_guard<std::recursive_mutex> m_local;
};

void splitName(const QString& name, QString& base, QString& extension)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        base.clear();
        extension = name;
    } else {
        base = name.left(dot);
        extension = name.mid(dot);
    }
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Control characters as visible escapes: "\r", "\n", "\t", else "\xHH" ("\x00" for
// a NUL) and "\u2028"/"\u2029" for the Unicode line and paragraph separators.
void escapeControls(QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); }))
        return;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : std::as_const(text)) {
        const char16_t u = c.unicode();
        if (!isControl(u)) {
            out += c;
        } else if (u == u'\r') {
            out += QLatin1String("\\r");
        } else if (u == u'\n') {
            out += QLatin1String("\\n");
        } else if (u == u'\t') {
            out += QLatin1String("\\t");
        } else if (u <= 0xFF) {
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        } else {
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        }
    }
    text = out;
}

// One CR-LF per line: CR-LF pairs inside the text are dropped (header dumps become
// one line) and a final line feed ends the line; every other control character is
// written escaped, so a name or reply text from a server can never start a line of
// its own, and a NUL shows. The line then ends with CR-LF.
QString terminateLine(QString text)
{
    text.remove(QStringLiteral("\r\n"));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    escapeControls(text);
    text += QStringLiteral("\r\n");
    return text;
}

void writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // the line is lost; the file stays open
        }
        data += n;
        left -= n;
    }
}

} // namespace

void CFWLog::Initialize(const QString& fileName, LogLevel level)
{
    // What the platform layer reports goes into this log from now on.
    platform::Diagnostics::setSink([](platform::Diagnostics::Level platformLevel, const QString& line) {
        switch (platformLevel) {
        case platform::Diagnostics::Level::Info:
            Log(INFO, line);
            break;
        case platform::Diagnostics::Level::Warning:
            Log(WARNING, line);
            break;
        case platform::Diagnostics::Level::Error:
            Log(ERROR, line);
            break;
        }
    });
    LogLock lock;
    LogState& s = state();
    if (s.initialized)
        return;

    const QString folder = platform::Paths::dataDir();
    if (folder.isEmpty())
        return;

    s.fileName = fileName;
    s.fileName.replace(QLatin1Char(' '), QLatin1Char('_'));
    publishLevel(s);
    s.date = platform::LocalZone::now().toString(QStringLiteral("yyyyMMdd"));

    QString base;
    QString extension;
    splitName(s.fileName, base, extension);
    const QString path = folder + QLatin1Char('/') + base + s.date + extension;

    s.closeFile();
    s.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (s.fd < 0)
        return;

    DeleteLog(folder, base, extension);

    s.level = level;
    s.initialized = true;
    publishLevel(s);
}

void CFWLog::Uninitialize()
{
    LogLock lock;
    LogState& s = state();
    s.closeFile();
    s.initialized = false;
}

namespace {

// The path names of this thread's live CFWLog::PathName objects, innermost last.
thread_local std::vector<std::pair<QString, QString>> t_pathNames;

QString withPathNames(const QString& text)
{
    QString out = text;
    for (const auto& [alias, path] : t_pathNames) {
        for (qsizetype at = out.indexOf(alias); at >= 0; at = out.indexOf(alias, at)) {
            const qsizetype end = at + alias.size();
            if (end < out.size() && out[end].isDigit()) {
                at = end;
                continue;
            }
            out.replace(at, alias.size(), path);
            at += path.size();
        }
    }
    return out;
}

} // namespace

CFWLog::PathName::PathName(QString alias, QString path)
{
    t_pathNames.emplace_back(std::move(alias), std::move(path));
}

CFWLog::PathName::~PathName()
{
    t_pathNames.pop_back();
}

void CFWLog::Log(LogLevel level, const QString& text)
{
    if (int(level) < g_lowestWritten.load(std::memory_order_relaxed))
        return;
    LogLock lock;
    LogState& s = state();
    if (s.fileName.isEmpty())
        return;
    if (static_cast<unsigned>(level) > static_cast<unsigned>(FATAL) || level < s.level)
        return;

    const QDateTime now = platform::LocalZone::now();
    const QString line = QStringLiteral("[TIME:") + now.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"))
        + QStringLiteral(" PID:") + QString::number(::getpid()) + QStringLiteral(" TID:") + QString::number(::gettid())
        + QStringLiteral(" LVL:") + QLatin1String(kLevelWords[level]) + QLatin1Char(']') + QLatin1Char('\t')
        + terminateLine(RedactSecrets(t_pathNames.empty() ? text : withPathNames(text)));

    const QString today = now.toString(QStringLiteral("yyyyMMdd"));
    if (today != s.date) {
        const QString name = s.fileName;
        const LogLevel keep = s.level;
        Uninitialize();
        Initialize(name, keep);
    }

    if (s.initialized && s.fd >= 0)
        writeAll(s.fd, line.toUtf8());
}

void CFWLog::Log(LogLevel level, const char16_t* text)
{
    Log(level, text != nullptr ? QString::fromUtf16(text) : QString());
}

void CFWLog::Log(LogLevel level, const wchar_t* text)
{
    Log(level, text != nullptr ? QString::fromWCharArray(text) : QString());
}

bool CFWLog::WritesTo(const QString& path)
{
    LogLock lock;
    const LogState& s = state();
    struct stat open {}, named {};
    return s.fd >= 0 && ::fstat(s.fd, &open) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

platform::NamedMutex& CFWLog::LogMutex()
{
    return state().mutex;
}

void CFWLog::ResetForTesting()
{
    LogLock lock;
    LogState& s = state();
    s.closeFile();
    s.initialized = false;
    s.level = DEBUG;
    s.fileName.clear();
    s.date.clear();
    publishLevel(s);
}

void CFWLog::DeleteLog(const QString& folder, const QString& baseName, const QString& extension)
{
    // Only this log's own files: exactly base + eight digits + extension, directly
    // in the data folder. Without a base name nothing tells our files apart.
    if (baseName.isEmpty())
        return;
    const QDir dir(folder);
    const QStringList candidates = dir.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    QStringList ours;
    for (const QString& name : candidates) {
        if (name.size() != baseName.size() + 8 + extension.size() || !name.startsWith(baseName)
            || !name.endsWith(extension))
            continue;
        const QStringView digits = QStringView(name).mid(baseName.size(), 8);
        if (std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            ours.append(name);
    }
    std::sort(ours.begin(), ours.end());
    for (qsizetype i = 0; i + kKeptLogFiles < ours.size(); ++i)
        QFile::remove(dir.filePath(ours.at(i)));
}
