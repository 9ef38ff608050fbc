/*
 * Keeps the machine's identity and the service's client options in memory, with the database as
 * their lasting store. Loading reads the saved text, parses it into a separate record and swaps
 * that in only on success. Saving writes back just the text, from which the next load rebuilds the
 * options. Readers get copies made under the object's recursive mutex, so no reference to shared
 * data leaves the class.
 */
#include "core/foundation/TvnShellSettings.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/shared/SystemUtils.h"

#include <QUrl>
#include <QSysInfo>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void logError(const char* text)
{
    CFWLog::Log(CFWLog::ERROR, QString::fromLatin1(text));
}

} // namespace

CTvnShellSettings::CTvnShellSettings(bool load)
    : m_computerName(ReadComputerName())
{
    // On failure the address is cleared, so callers see an empty string and never a partly filled
    // one.
    if (!Utils::GetMacAddress(m_macAddress))
        m_macAddress.clear();
    // The result is not checked: if loading fails, the object is still usable with default
    // options.
    if (load)
        LoadDiskOemInfoFromDB();
}

QString CTvnShellSettings::ReadComputerName()
{
    // The whole first label: host names are often longer than 15 characters, and
    // cutting them would make different machines share one name.
    const QString host = QSysInfo::machineHostName();
    // A host name "desk.example.org" gives "desk"; a name without a dot is returned whole.
    return host.section(QLatin1Char('.'), 0, 0);
}

QString CTvnShellSettings::GetComputerNameW() const
{
    Lock l(m_mutex);
    return m_computerName;
}

QString CTvnShellSettings::GetMacAddress() const
{
    Lock l(m_mutex);
    return m_macAddress;
}

void CTvnShellSettings::SetMacAddress(const QString& macAddress)
{
    Lock l(m_mutex);
    m_macAddress = macAddress;
}

template <class T>
T CTvnShellSettings::readOption(T CTvnDiskOemInfo::*member) const
{
    Lock l(m_mutex);
    // The return value is copied before the lock guard is destroyed, so strings and lists are also
    // read completely under the lock.
    return m_diskOemInfo.*member;
}

bool CTvnShellSettings::GetEnableAccountNameChange() const
{
    return readOption(&CTvnDiskOemInfo::m_bEnableAccountNameChange);
}

bool CTvnShellSettings::GetEnablePasswordChange() const
{
    return readOption(&CTvnDiskOemInfo::m_bEnablePasswordChange);
}

bool CTvnShellSettings::GetEnablePlanChange() const
{
    return readOption(&CTvnDiskOemInfo::m_bEnablePlanChange);
}

bool CTvnShellSettings::GetEnablePasswordReset() const
{
    // Only a web address is ever opened: a reset link of another kind offers nothing.
    Lock l(m_mutex);
    if (!m_diskOemInfo.m_bEnablePasswordReset)
        return false;
    const QUrl link(m_diskOemInfo.m_strPasswordResetLink, QUrl::StrictMode);
    return link.isValid() && !link.host().isEmpty()
           && (link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"));
}

QString CTvnShellSettings::GetPasswordResetLink() const
{
    return readOption(&CTvnDiskOemInfo::m_strPasswordResetLink);
}

std::vector<CTvnDiskOemInfo::Link> CTvnShellSettings::GetAdditionalLinks() const
{
    return readOption(&CTvnDiskOemInfo::m_additionalLinks);
}

CTvnDiskOemInfo CTvnShellSettings::GetDiskOemInfo() const
{
    Lock l(m_mutex);
    return m_diskOemInfo;
}

bool CTvnShellSettings::LoadDiskOemInfoFromDB()
{
    Lock l(m_mutex);
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellSettings::LoadDiskOemInfoFromDB() invoked..."));
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db) {
        logError("CTvnShellSettings::LoadDiskOemInfoFromDB(): CSQLiteCom::GetInstance() returned NULL!");
        return false;
    }
    CSQLiteRows rows;
    // A query that succeeds but returns no row counts as a failure too, which keeps rows.first()
    // below from running on an empty list.
    if (!db->SelectClientFullInfo(rows) || rows.isEmpty()) {
        logError("CTvnShellSettings::LoadDiskOemInfoFromDB(): CSQLiteCom::SelectOemFullInfo() failed!");
        return false;
    }
    // Parse into a fresh record, so a second load does not add the links again and
    // a text that does not parse leaves the current options in place.
    CTvnDiskOemInfo loaded;
    loaded.m_strOemInfo = rows.first().value(QStringLiteral("disk_oem_info"));
    // The parser reports success as 200; any other value leaves the current options untouched.
    if (TvnDiskOemInfoParse(&loaded) != 200) {
        logError("CTvnShellSettings::LoadDiskOemInfoFromDB(): CTvnDiskApiBase::_PROPERTY_PARSE() failed!");
        return false;
    }
    // Done under the lock, so other threads see either the old record or the complete new one.
    m_diskOemInfo = std::move(loaded);
    return true;
}

bool CTvnShellSettings::SaveDiskOemInfoToDB()
{
    // SetDiskOemInfo calls this with the mutex already held, so the mutex has to be recursive.
    Lock l(m_mutex);
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db) {
        logError("CTvnShellSettings::SaveDiskOemInfoToDB(): CSQLiteCom::GetInstance() returned NULL!");
        return false;
    }
    // Only the text is stored. Option fields changed without changing the text are lost at the
    // next load.
    if (!db->UpdateDiskOemInfo(m_diskOemInfo.m_strOemInfo)) {
        logError("CTvnShellSettings::SaveDiskOemInfoToDB(): CSQLiteCom::UpdateOemFullInfo() failed!");
        return false;
    }
    return true;
}

bool CTvnShellSettings::SetDiskOemInfo(const CTvnDiskOemInfo* info)
{
    if (!info)
        return false;
    Lock l(m_mutex);
    // The text and the parsed fields are copied together, so the caller must pass a record in
    // which they match.
    m_diskOemInfo = *info;
    // If saving fails the result is false, but the new options stay active in memory.
    return SaveDiskOemInfoToDB();
}
