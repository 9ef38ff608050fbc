#pragma once

#include <QString>
#include <QStringList>

// The updater's command line: "/install <package>" and "/backupdir <folder>"
// ('-' works as well as '/'), each at most once, in either order. A switch is
// one of those four words exactly (case-sensitive); every other argument is a
// value, which must follow its switch and must not begin with '-'. Anything
// else sets the error flag.
class CFWUpdaterCommandLineInfo {
public:
    // Reads the arguments (without the program name).
    void ParseCommandLine(const QStringList& arguments);
    // One argument: `isLast` when nothing follows it.
    void ParseParam(const QString& argument, bool isLast);

    bool HasError() const { return m_error; }
    bool HasInstallerPath() const { return m_installer.known; }
    bool HasBackupDir() const { return m_backupDir.known; }
    const QString& InstallerPath() const { return m_installer.value; }
    const QString& BackupDir() const { return m_backupDir.value; }

private:
    struct Slot {
        QString value;
        bool known = false;
        bool expecting = false;
    };
    Slot* SwitchSlot(const QString& argument);

    bool m_error = false;
    Slot m_installer;
    Slot m_backupDir;
};
