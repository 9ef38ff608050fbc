/*
 * Writes desktop entries and reads their command lines back. CreateShortcut quotes the command
 * line, collects the lines in a KeyFileWriter and saves them through a temporary file that is
 * renamed into place; ReadShortcut undoes the quoting through ParseDesktopExecValue. An Exec value
 * carries two layers, argument quoting inside and key-file escaping outside, and reading must take
 * them off in the reverse order. A bad key or value only marks the writer as spoiled, and save
 * then refuses to write.
 */
#include "core/foundation/shared/DesktopEntry.h"

#include "core/foundation/shared/SystemUtils.h"

#include "platform/WriteAll.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Utils {

namespace {

// Characters that make an Exec argument need quotes (desktop-entry rules).
bool needsQuotes(const QString& argument)
{
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument) {
        if (QStringLiteral(" \t\n\"'\\><~|&;$*?#()`%").contains(c))
            return true;
    }
    return false;
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

mode_t modeOf(QFileDevice::Permissions permissions)
{
    // Qt keeps each class in one hexadecimal digit: owner in bits 12 to 14, group in 4 to 6,
    // others in 0 to 2. So 0x7044 becomes 0744; the digit for the current user is left out.
    const auto bits = uint(permissions.toInt());
    return mode_t(((bits >> 12) & 07) << 6 | ((bits >> 4) & 07) << 3 | (bits & 07));
}

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

} // namespace

QString EscapeDesktopString(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case ' ': out += i == 0 ? QStringLiteral("\\s") : QStringLiteral(" "); break;
        default: out += c; break;
        }
    }
    return out;
}

QString DesktopExecArgument(const QString& argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (QStringLiteral("\"`$\\").contains(c))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Doubled so that a launcher does not take it for a field code: 100% becomes "100%%", with
    // quotes because the argument holds a '%'.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return needsQuotes(argument) ? QLatin1Char('"') + quoted + QLatin1Char('"') : quoted;
}

QString DesktopExecValue(const QString& target, const QStringList& arguments, const QStringList& fieldCodes)
{
    QStringList parts;
    for (const QString& argument : QStringList{target} + arguments)
        parts << DesktopExecArgument(argument);
    // Added without DesktopExecArgument, which would turn %F into a quoted %%F, plain text to a
    // launcher.
    parts << fieldCodes;
    return EscapeDesktopString(parts.join(QLatin1Char(' ')));
}

bool ParseDesktopExecValue(const QString& rawValue, QStringList& argv)
{
    argv.clear();
    const QString value = UnescapeDesktopString(rawValue);
    QString current;
    // Tells an empty quoted argument from no argument at all: a "" b gives three arguments, the
    // middle one empty.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('%')) {
            if (i + 1 >= value.size())
                return false;
            const QChar code = value.at(i + 1);
            ++i;
            if (code == QLatin1Char('%')) {
                current += QLatin1Char('%');
                inArgument = true;
                continue;
            }
            // A field code as an argument of its own is the launcher's business.
            const bool alone = !quoted && !inArgument && (i + 1 >= value.size() || isBlank(value.at(i + 1)));
            // So %F between blanks is dropped, while x%F, "%F" and %1 fail.
            if (!alone || !code.isLetter())
                return false;
        } else if (quoted) {
            // Inside quotes a backslash is dropped only before '"', '`', '$' or another backslash;
            // before anything else it stays as text.
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < value.size() && QStringLiteral("\"`$\\").contains(value.at(i + 1)))
                current += value.at(++i);
            else
                current += c;
        } else if (isBlank(c)) {
            if (inArgument)
                argv << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return false;
    if (inArgument)
        argv << current;
    // On success the list has at least one element, so a caller may take the first as the program.
    return !argv.isEmpty() && !argv.first().isEmpty();
}

QString ShellQuote(const QString& text)
{
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting opened again: it's becomes 'it'\''s'.
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\''))
            out += QStringLiteral("'\\''");
        else
            out += c;
    }
    return out + QLatin1Char('\'');
}

void KeyFileWriter::group(const QString& name)
{
    // Brackets would garble the group header and a line break would split it. The text is still
    // added, but save will refuse it.
    if (name.contains(QLatin1Char('[')) || name.contains(QLatin1Char(']')) || hasControlCharacter(name))
        m_ok = false;
    if (!m_text.isEmpty())
        m_text += QLatin1Char('\n');
    m_text += QLatin1Char('[') + name + QStringLiteral("]\n");
}

bool KeyFileWriter::validKey(const QString& key) const
{
    // '=' would end the key early and a leading '[' would read as a group line; as '[' is refused
    // anywhere, localized keys such as Name[de] are too.
    return !key.isEmpty() && !key.contains(QLatin1Char('=')) && !key.contains(QLatin1Char('[')) &&
           !hasControlCharacter(key);
}

void KeyFileWriter::string(const QString& key, const QString& value)
{
    raw(key, EscapeDesktopString(value));
}

void KeyFileWriter::raw(const QString& key, const QString& value)
{
    // string() has already escaped line breaks, tabs and carriage returns, so for its values only
    // the other control characters spoil the writer.
    if (!validKey(key) || hasControlCharacter(value))
        m_ok = false;
    m_text += key + QLatin1Char('=') + value + QLatin1Char('\n');
}

bool KeyFileWriter::save(const QString& path, QFileDevice::Permissions permissions) const
{
    if (!m_ok) {
        errno = EINVAL;
        return false;
    }
    // Written beside the file, then renamed over it. The new file has its mode from
    // its creation on, never a wider one while its text is written (a shortcut may
    // carry a secret). The name's ".velmora-part" ending keeps watchers off it.
    const mode_t mode = modeOf(permissions);
    // The same folder keeps both names on one file system, which rename needs to replace the file
    // in one step.
    const QString folder = QFileInfo(path).absolutePath();
    QByteArray temporary;
    int fd = -1;
    // O_EXCL below refuses a name that exists; only that error is worth another random name, with
    // eight tries at most.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        const QByteArray random = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        temporary = QFile::encodeName(folder + QStringLiteral("/.") + QString::fromLatin1(random) +
                                      QStringLiteral(".velmora-part"));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    const QByteArray text = m_text.toUtf8();
    struct stat created {};
    // The umask may have taken bits the file needs (never given any beyond `mode`).
    bool ok = ::fstat(fd, &created) == 0 && ((created.st_mode & 07777) == mode || ::fchmod(fd, mode) == 0);
    ok = ok && platform::WriteAll(fd, text.constData(), size_t(text.size()));
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // empty file. fsync and close stand before ok so that they run even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    // The caller is told why through errno, not the clean-up's own outcome.
    const int why = errno;
    ::unlink(temporary.constData());
    errno = why;
    return false;
}

int CreateShortcut(const QString& shortcutPath, const QString& target, const QString& workingFolder,
                   const QStringList& arguments, const QString& description, const QString& iconFile, int iconIndex,
                   const QStringList& fieldCodes, ShortcutReaders readers)
{
    if (target.isEmpty())
        return S_FALSE;
    KeyFileWriter entry;
    entry.group(QStringLiteral("Desktop Entry"));
    entry.raw(QStringLiteral("Type"), QStringLiteral("Application"));
    entry.raw(QStringLiteral("Version"), QStringLiteral("1.0"));
    entry.string(QStringLiteral("Name"), QFileInfo(shortcutPath).completeBaseName());
    if (!description.isEmpty())
        entry.string(QStringLiteral("Comment"), description);
    // Already escaped, so it goes in raw; string() would double its backslashes.
    entry.raw(QStringLiteral("Exec"), DesktopExecValue(target, arguments, fieldCodes));
    if (!workingFolder.isEmpty())
        entry.string(QStringLiteral("Path"), workingFolder);
    if (!iconFile.isEmpty() && iconIndex >= 0)
        entry.string(QStringLiteral("Icon"), iconFile);
    entry.raw(QStringLiteral("Terminal"), QStringLiteral("false"));
    // Desktops start only entries whose file may be run.
    auto permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (readers == ShortcutReaders::Everyone)
        permissions |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
    return entry.save(shortcutPath, permissions) ? S_OK : E_FAIL;
}

int ReadShortcut(const QString& shortcutPath, QString& target, QStringList& arguments)
{
    target.clear();
    arguments.clear();
    const QString exec = ReadDesktopEntryExec(shortcutPath);
    // A local list, because parsing may fail halfway; target and arguments then stay empty.
    QStringList argv;
    if (exec.isEmpty() || !ParseDesktopExecValue(exec, argv))
        return E_FAIL;
    target = argv.takeFirst();
    arguments = argv;
    return S_OK;
}

QString FreeShortcutPath(const QString& folder, const QString& name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QDir dir(folder);
    QString path = dir.filePath(safe + QStringLiteral(".desktop"));
    // exists() follows links and is false for a dangling one, so links are asked for separately;
    // such a name counts as taken.
    for (int i = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++i)
        path = dir.filePath(QStringLiteral("%1 (%2).desktop").arg(safe).arg(i));
    return path;
}

} // namespace Utils
