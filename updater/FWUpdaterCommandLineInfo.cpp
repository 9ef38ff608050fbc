/*
 * Sorts the arguments one by one into two slots, remembering between calls which slot still waits
 * for its value; an error sticks while parsing goes on.
 */
#include "FWUpdaterCommandLineInfo.h"

void CFWUpdaterCommandLineInfo::ParseCommandLine(const QStringList& arguments)
{
    for (qsizetype i = 0; i < arguments.size(); ++i)
        ParseParam(arguments[i], i + 1 == arguments.size());
}

// The whole rest must match, so "/install" gives a slot, while "/home/a.pkg" gives null and is
// read as a value.
CFWUpdaterCommandLineInfo::Slot* CFWUpdaterCommandLineInfo::SwitchSlot(const QString& argument)
{
    if (argument.size() < 2 || (argument[0] != QLatin1Char('/') && argument[0] != QLatin1Char('-')))
        return nullptr;
    const QStringView name = QStringView(argument).mid(1);
    if (name == QLatin1String("install"))
        return &m_installer;
    if (name == QLatin1String("backupdir"))
        return &m_backupDir;
    return nullptr;
}

void CFWUpdaterCommandLineInfo::ParseParam(const QString& argument, bool isLast)
{
    // At most one slot waits at a time, since a switch is refused while either does.
    Slot* expecting = m_installer.expecting ? &m_installer : m_backupDir.expecting ? &m_backupDir : nullptr;
    if (Slot* slot = SwitchSlot(argument)) {
        // Once only, never last, and never where a value is due.
        if (slot->known || expecting || isLast) {
            m_error = true;
            return;
        }
        // Known before its value arrives: only without an error does it mean a non-empty value
        // followed.
        slot->known = true;
        slot->expecting = true;
        return;
    }
    // A value: absolute paths begin with '/', so only '-' marks a stray switch.
    if (!expecting || argument.isEmpty() || argument.startsWith(QLatin1Char('-'))) {
        m_error = true;
        return;
    }
    expecting->value = argument;
    expecting->expecting = false;
}
