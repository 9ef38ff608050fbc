/*
 * Reads and writes single entries of an INI file through a QSettings object made for each call, so
 * the object itself holds just the path. Names are checked and joined to a "section/entry" key
 * first; writes and removals then share one routine that syncs and reports the outcome. An empty
 * path makes reads give the default and writes fail.
 */
#include "platform/Profile.h"

#include "platform/Paths.h"

#include <QSettings>
#include <QStringList>

#include <optional>

namespace platform {
namespace {

// QSettings separates groups with '/' and treats '\' as a separator too, so either would change
// which group the key falls in.
bool isName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// QSettings' key for the entry, or nullopt for a refused name.
std::optional<QString> keyOf(const QString& section, const QString& entry)
{
    if (!isName(section) || !isName(entry))
        return std::nullopt;
    return section + QLatin1Char('/') + entry;
}

// Sets the key, or removes it when `value` is an invalid QVariant.
bool store(const QString& filePath, const QString& key, const QVariant& value)
{
    if (filePath.isEmpty())
        return false;
    QSettings file(filePath, QSettings::IniFormat);
    if (value.isValid())
        file.setValue(key, value);
    else
        file.remove(key);
    // Writes now, so that status() covers this change; otherwise the write would wait for the
    // destructor and its failure go unseen.
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace

// The path is settled here, so a later change of the environment does not move this object.
Profile::Profile() : m_filePath(defaultFilePath()) {}

Profile::Profile(QString filePath) : m_filePath(std::move(filePath)) {}

QString Profile::defaultFilePath()
{
    const QString dir = Paths::configDir();
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/profile.ini");
}

QString Profile::getString(const QString& section, const QString& entry, const QString& defaultValue) const
{
    const auto key = keyOf(section, entry);
    if (!key || m_filePath.isEmpty())
        return defaultValue;
    const QVariant stored = QSettings(m_filePath, QSettings::IniFormat).value(*key);
    if (!stored.isValid())
        return defaultValue;
    // A hand-written value with unquoted commas reads back as a list.
    if (stored.metaType().id() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}

int Profile::getInt(const QString& section, const QString& entry, int defaultValue) const
{
    // A missing entry comes back as empty text, which toInt() rejects, as it does "12abc"; both
    // end in the default.
    const QString text = getString(section, entry).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : defaultValue;
}

bool Profile::writeString(const QString& section, const QString& entry, const QString& value)
{
    const auto key = keyOf(section, entry);
    return key && store(m_filePath, *key, value);
}

bool Profile::writeInt(const QString& section, const QString& entry, int value)
{
    return writeString(section, entry, QString::number(value));
}

bool Profile::remove(const QString& section, const QString& entry)
{
    // The bare section name serves as the key: QSettings removes a group with everything below it.
    if (entry.isEmpty())
        return isName(section) && store(m_filePath, section, QVariant());
    const auto key = keyOf(section, entry);
    return key && store(m_filePath, *key, QVariant());
}

} // namespace platform
