/*
 * Small helpers around the desktop, the private temporary folder and the program's version
 * constants. They report failure through their return value, as false, an empty name or a count of
 * 0, and show no message themselves.
 */
#include "app/application/AppUtils.h"

#include "app/application/AppVersion.h"
#include "app/res/AppStrings.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Shell.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace Utils {

namespace {

// The caller's text is overwritten even when the result is false; a null value gives an empty text
// too.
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
    // A web address cannot take parameters, so that pair is refused. The absolute path makes a
    // bare name mean the file just checked in the current folder, not one from the search path.
    if (!parameters.isEmpty())
        return !web && platform::Processes::spawn(QFileInfo(file).absoluteFilePath(), parameters);
    return platform::Shell::open(file);
}

QString CreatePlaceholderTempFileName()
{
    return CreateTempFileName(QStringLiteral("&&&"));
}

int DeleteTempBackupArchives()
{
    const QString folder = platform::Paths::tempDir();
    // QDir takes an empty path as the current folder, so going on would delete matching files
    // there.
    if (folder.isEmpty())
        return 0;
    int deleted = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoSymLinks)) {
        // Both parts may stand anywhere and case counts: x_data_1.zip.tmp matches, X_DATA_1.ZIP
        // does not.
        if (!name.contains(QLatin1String("_data_")) || !name.contains(QLatin1String(".zip")))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        // Regular files only; a symbolic link is never followed.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A file that cannot be deleted is left uncounted and the loop goes on.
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
    // The program's description, in the user's language like the rest of its texts.
    text = AppStrings::text(COMMENTS_TEXT);
    return !text.isEmpty();
}

bool GetLegalTrademarks(QString& text)
{
    return versionText(VELMORA_LEGAL_TRADEMARKS, text);
}

} // namespace Utils
