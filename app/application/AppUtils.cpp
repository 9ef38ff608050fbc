#include "app/application/AppUtils.h"

#include "app/application/AppVersion.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Shell.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QUrl>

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

QString escapeString(const QString& value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c; break;
        }
    }
    return out;
}

bool versionText(const char* value, QString& text)
{
    text = QString::fromUtf8(value);
    return !text.isEmpty();
}

} // namespace

bool CopyTextToClipboard(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return true;
}

bool ShellExecuteCommand(const QString& file, const QStringList& parameters)
{
    if (file.isEmpty())
        return false;
    const QUrl url(file);
    const bool web = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!web && !QFileInfo::exists(url.isLocalFile() ? url.toLocalFile() : file))
        return false;
    if (!parameters.isEmpty())
        return !web && platform::Processes::spawn(QFileInfo(file).absoluteFilePath(), parameters);
    return platform::Shell::open(file);
}

QString CreatePlaceholderTempFileName()
{
    return CreateTempFileName(QStringLiteral("&&&"));
}

QString DesktopExecValue(const QString& target, const QStringList& arguments)
{
    QStringList parts;
    for (const QString& argument : QStringList{target} + arguments) {
        QString quoted;
        for (const QChar c : argument) {
            if (QStringLiteral("\"`$\\").contains(c))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
        parts << (needsQuotes(argument) ? QLatin1Char('"') + quoted + QLatin1Char('"') : quoted);
    }
    return escapeString(parts.join(QLatin1Char(' ')));
}

bool ParseDesktopExecValue(const QString& rawValue, QStringList& argv)
{
    argv.clear();
    const QString value = UnescapeDesktopString(rawValue);
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('%')) {
            // Only "%%" is ours; a field code means the entry is not a plain shortcut.
            if (i + 1 >= value.size() || value.at(i + 1) != QLatin1Char('%'))
                return false;
            current += QLatin1Char('%');
            inArgument = true;
            ++i;
        } else if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else if (c == QLatin1Char('\\') && i + 1 < value.size() && QStringLiteral("\"`$\\").contains(value.at(i + 1)))
                current += value.at(++i);
            else
                current += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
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
    return !argv.isEmpty() && !argv.first().isEmpty();
}

int CreateShortcut(const QString& shortcutPath, const QString& target, const QString& workingFolder,
                   const QStringList& arguments, const QString& description, const QString& iconFile, int iconIndex)
{
    if (target.isEmpty())
        return S_FALSE;
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += QStringLiteral("Name=%1\n").arg(escapeString(QFileInfo(shortcutPath).completeBaseName()));
    if (!description.isEmpty())
        text += QStringLiteral("Comment=%1\n").arg(escapeString(description));
    text += QStringLiteral("Exec=%1\n").arg(DesktopExecValue(target, arguments));
    if (!workingFolder.isEmpty())
        text += QStringLiteral("Path=%1\n").arg(escapeString(workingFolder));
    if (!iconFile.isEmpty() && iconIndex >= 0)
        text += QStringLiteral("Icon=%1\n").arg(escapeString(iconFile));
    text += QStringLiteral("Terminal=false\n");
    QSaveFile file(shortcutPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return E_FAIL;
    // Desktops start only entries whose file may be run.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return file.commit() ? S_OK : E_FAIL;
}

int ReadShortcut(const QString& shortcutPath, QString& target, QStringList& arguments)
{
    target.clear();
    arguments.clear();
    const QString exec = ReadDesktopEntryExec(shortcutPath);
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
    for (int i = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++i)
        path = dir.filePath(QStringLiteral("%1 (%2).desktop").arg(safe).arg(i));
    return path;
}

int DeleteTempBackupArchives()
{
    const QString folder = platform::Paths::tempDir();
    if (folder.isEmpty())
        return 0;
    int deleted = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks)) {
        if (!name.contains(QLatin1String("_data_")) || !name.contains(QLatin1String(".zip")))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        // Regular files only; a symbolic link is never followed.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::unlink(path.constData()) == 0)
            ++deleted;
    }
    return deleted;
}

QString ShownProductVersion(const QString& version)
{
    return version.size() == 7 ? version.left(5) : version;
}

bool GetProductName(QString& text)
{
    return versionText(VELMORA_PRODUCT_NAME, text);
}

bool GetProductVersion(QString& text)
{
    if (!versionText(VELMORA_PRODUCT_VERSION, text))
        return false;
    text = ShownProductVersion(text);
    return true;
}

bool GetLegalCopyright(QString& text)
{
    return versionText(VELMORA_LEGAL_COPYRIGHT, text);
}

bool GetComments(QString& text)
{
    return versionText(VELMORA_COMMENTS, text);
}

bool GetLegalTrademarks(QString& text)
{
    return versionText(VELMORA_LEGAL_TRADEMARKS, text);
}

} // namespace Utils
