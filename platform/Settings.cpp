/*
 * Looks up a setting in the environment first, then in settings.ini, and falls back to the
 * caller's default. The variable's name is derived from the setting's, so a new setting needs no
 * table entry here. Nothing is cached between calls.
 */
#include "platform/Settings.h"

#include "platform/Paths.h"

#include <QSettings>
#include <QStringList>

namespace platform {

QByteArray Settings::environmentName(const QString& name)
{
    QByteArray result("VELMORA_");
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (i > 0 && c.isUpper()) {
            const QChar before = name.at(i - 1);
            // The bounds test keeps a trailing acronym whole: "DiskID" gives DISK_ID.
            const bool nextIsLower = i + 1 < name.size() && name.at(i + 1).isLower();
            // A word starts at an upper-case letter after a lower-case one or a digit,
            // or at the last capital of an acronym ("CAFile" -> CA_FILE).
            if (before.isLower() || before.isDigit() || (before.isUpper() && nextIsLower))
                result += '_';
        }
        result += c.toUpper().toLatin1();
    }
    return result;
}

QString Settings::filePath()
{
    const QString dir = Paths::configDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/settings.ini");
}

QString Settings::value(const QString& name, const QString& defaultValue)
{
    return value(QStringLiteral("Service"), name, defaultValue);
}

QString Settings::value(const QString& section, const QString& name, const QString& defaultValue)
{
    const bool service = section == QLatin1String("Service");
    // Joined before splitting, so the section's end is found by its case change: "Sync" +
    // "Transfers" gives SYNC_TRANSFERS.
    const QByteArray variable = service ? environmentName(name) : environmentName(section + name);
    const QString fromEnvironment = qEnvironmentVariable(variable.constData());
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;

    const QString path = filePath();
    if (path.isEmpty())
        return defaultValue;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(section);
    const QVariant stored = file.value(name);
    // Tests presence, not content: an entry left empty in the file still wins over the default.
    if (!stored.isValid())
        return defaultValue;
    // An unquoted value with commas reads back as a list.
    if (stored.metaType().id() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}

} // namespace platform
