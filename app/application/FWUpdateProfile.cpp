/*
 * Reads an INI file into a map and picks the update settings from it. Load() checks the size,
 * decodes the bytes by their byte order mark and hands the text to Parse(), which fills the map
 * that GetString() searches. ReadProfile() runs this on a temporary reader and keeps just the five
 * values, so the getters return empty strings until it has succeeded.
 */
#include "app/application/FWUpdateProfile.h"

#include "core/foundation/FWLog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

QString Unquote(const QString& value)
{
    // Two characters are needed, or a lone quote would count as both ends. The quotes must match:
    // "abc" in double quotes loses them, while a value that opens with one kind and closes with
    // the other stays whole.
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

} // namespace

bool PrivateProfileFile::Load(const QString& path)
{
    // Cleared first, so a failed load does not leave the values of an earlier file.
    m_values.clear();
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > kMaxFileSize || !file.open(QIODevice::ReadOnly))
        return false;
    // Asks for one byte beyond the limit, so a file that grew after the size check is still
    // noticed and refused.
    const QByteArray bytes = file.read(kMaxFileSize + 1);
    if (bytes.size() > kMaxFileSize)
        return false;
    QString text;
    if (bytes.startsWith("\xFF\xFE"))
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    else if (bytes.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    else
        text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    Parse(text);
    return true;
}

void PrivateProfileFile::Parse(const QString& text)
{
    m_values.clear();
    QString section;
    bool inSection = false;
    for (QStringView raw : QStringView(text).split(u'\n')) {
        // Trimming also drops the carriage return that a Windows line ending leaves after the
        // split.
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.front() == u'[') {
            const qsizetype close = line.indexOf(u']');
            // For "[ Abc ]" the bracket is at 6, so five characters are taken and trimmed to
            // "abc". Without a closing bracket the rest of the line is the name.
            section = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed().toString().toLower();
            inSection = true;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Skips entries before the first section, lines without "=" (-1) and lines with nothing
        // before it (0). Only the first "=" splits: "a=b=c" gives "b=c".
        if (!inSection || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed().toString().toLower();
        // emplace keeps the first value of a name, as the classic reader does.
        m_values.emplace(std::make_pair(section, key), Unquote(line.mid(equals + 1).trimmed().toString()));
    }
}

QString PrivateProfileFile::GetString(const QString& section, const QString& key, int bufferSize) const
{
    const auto it = m_values.find({section.toLower(), key.toLower()});
    // A buffer of one character has room for the terminator only.
    if (it == m_values.end() || bufferSize <= 1)
        return {};
    return it->second.left(bufferSize - 1);
}

void CFWUpdateProfile::ReadProfile()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CFWUpdateProfile::ReadProfile() with arg: \"%1\" invoked...").arg(m_strPath));
    // Emptied before the file is looked at, so a repeated read that fails does not keep old
    // values.
    m_strCurrentVersion.clear();
    m_strVersionUrl.clear();
    m_strUpdaterUrl.clear();
    m_strInstallerUrl.clear();
    m_strConfirmMessage.clear();
    if (m_strPath.isEmpty() || !QFileInfo::exists(m_strPath)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CFWUpdateProfile::ReadProfile(): PathFileExists() failed!"));
        return;
    }
    PrivateProfileFile file;
    if (!file.Load(m_strPath)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CFWUpdateProfile::ReadProfile(): the profile cannot be read: \"%1\"")
                                       .arg(m_strPath));
        return;
    }
    const QString version = QStringLiteral("VersionInfo");
    const QString server = QStringLiteral("UpdateServerInfo");
    m_strCurrentVersion = file.GetString(version, QStringLiteral("CurrentVersion"), kVersionBuffer);
    m_strVersionUrl = file.GetString(server, QStringLiteral("VersionUrl"), kUrlBuffer);
    m_strUpdaterUrl = file.GetString(server, QStringLiteral("UpdaterUrl"), kUrlBuffer);
    m_strInstallerUrl = file.GetString(server, QStringLiteral("InstallerUrl"), kUrlBuffer);
    m_strConfirmMessage = file.GetString(server, QStringLiteral("ConfirmMessage"), kMessageBuffer);
}

QString CFWUpdateProfile::GetConfirmMessage() const
{
    QString message = m_strConfirmMessage;
    return message.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}
