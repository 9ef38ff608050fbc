#pragma once

// System helpers: proxy, adapter address, local accounts, the backup-source rule,
// opening files, folder dialogs, file operations, temporary files, folder sizes,
// special-folder names and the message pump. Stateless; callable from any thread
// except the dialogs (GUI thread).

#include <QString>

#include <chrono>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

// Proxy for `url` from the environment (https_proxy / http_proxy by scheme, either
// case, else all_proxy; no_proxy as the bypass list). Clears both outputs first;
// true when a proxy or a bypass list was found. No automatic discovery.
bool WhxGetProxyForUrl(const QString& url, QString& proxy, QString& bypass);

namespace Utils {

// Hardware address of the first network interface (by index) that is not the
// loopback and has a non-zero address, as "00:1A:2B:3C:4D:5E". False when none.
bool GetMacAddress(QString& address);

// Appends the names of the local user accounts: UID within UID_MIN..UID_MAX of
// login.defs (default 1000..60000) and a login shell.
void GetLocalUserAccounts(std::vector<QString>& accounts);

// True when the file or folder may be chosen as a backup source: the media folders
// (Documents, Pictures, Music, Videos) and below, folders inside home folders and
// on data disks; not system folders, home folders themselves, the desktop folder,
// network mounts, symbolic links or .desktop files.
bool IsBackupSourceAllowed(const QString& path);

// Opens the file with the desktop's handler. A local file goes to "xdg-open",
// whose exit status tells whether a program took it (false for a file no program
// opens, and for a missing file); this waits up to OPEN_WAIT for it, so never call
// it on the GUI thread. An http(s) URL goes to the desktop's browser. The process
// id is not known this way: `pid` (when given) is set to 0.
bool ShellExecuteCommand(const QString& path, qint64* pid = nullptr);
// How long "xdg-open" is watched for its status, for files and links alike
// (through the clock seam). A handler may take its time to fail (a browser that
// gives up after a while, a loaded machine), so the watch is long; one still
// running at its end has handed the file to a program that stays in front.
inline constexpr std::chrono::milliseconds OPEN_WAIT{60000};
// Starts the default program of the file's type (its desktop entry) with the file
// as one argument, and stores its process id in `pid` (0 on failure). Without a
// default program, falls back to ShellExecuteCommand.
bool CreateProcessCommand(const QString& path, qint64* pid = nullptr);

// Folder choice (files shown, only folders chosen). Empty text when cancelled.
QString BrowseForFolder(QWidget* owner, const QString& caption, const QString& title,
                        const QString& initialPath);
// Choice of a backup source (file or folder); OK is enabled only for items that
// pass IsBackupSourceAllowed. Empty text when cancelled.
QString BrowseForBackupSource(QWidget* owner, const QString& caption, const QString& title,
                              const QString& initialPath);

// Creates a new empty file with a unique name starting with `prefix` in the
// private temporary folder; its path, or an empty text on failure.
QString CreateTempFileName(const QString& prefix = QStringLiteral("Tvn"));

bool IsOsVersionAbove52();

// Display name of a folder kind: 0 computer, 1 documents, 2 pictures, 3 music,
// 4 videos, 5 favourites, 6 contacts, 7 desktop; empty for other kinds.
QString GetShellFolderName(int kind);
// Display name when `path` (a trailing '/' ignored) is the user's Documents,
// Pictures, Music, Videos or desktop folder; else an empty text.
QString GetSpecialFolderDisplayName(const QString& path);

// Copies a file or folder tree (an existing destination folder receives the item;
// existing files are replaced). Missing parents of the destination are created.
bool ShellCopy(const QString& from, const QString& to);
// Deletes a file or folder tree; with FOF_ALLOWUNDO in `flags` it goes to the trash.
constexpr quint16 FOF_ALLOWUNDO = 0x40;
bool ShellDelete(const QString& path, quint16 flags);
// Moves a file or folder tree, across file systems too (copy, then remove).
bool ShellMove(const QString& from, const QString& to);

// Total size of the regular files at or below `path`; symbolic links are not followed.
quint64 GetFolderSize(const QString& path);

// Handles the calling thread's waiting completions (asynchronous requests it sent)
// and, where it runs a Qt event loop, its waiting events. Any thread.
void PumpMessages();

// Where the helpers read the system's state; tests point them elsewhere.
struct SystemSources {
    QString passwdFile;                                  // empty: the account database (getpwent)
    QString loginDefsFile = QStringLiteral("/etc/login.defs");
    QString mountInfoFile = QStringLiteral("/proc/self/mountinfo");
    // Path of the default desktop entry for a MIME type; empty function: xdg-mime.
    std::function<QString(const QString& mimeType)> desktopEntryForMimeType;
};
SystemSources GetSystemSources();
void SetSystemSources(const SystemSources& sources);

class ScopedSystemSources {
public:
    explicit ScopedSystemSources(const SystemSources& sources) : m_saved(GetSystemSources()) { SetSystemSources(sources); }
    ~ScopedSystemSources() { SetSystemSources(m_saved); }
    ScopedSystemSources(const ScopedSystemSources&) = delete;
    ScopedSystemSources& operator=(const ScopedSystemSources&) = delete;

private:
    SystemSources m_saved;
};

// Desktop-entry helpers behind CreateProcessCommand.
// What a desktop entry file's [Desktop Entry] group says (texts unescaped except
// Exec, which SplitDesktopExec reads as it stands); empty fields when none.
struct DesktopEntryFields {
    QString exec;
    QString icon;
    QString name; // in the user's language where the entry has it
    QString file; // the entry file's absolute path
};
DesktopEntryFields ReadDesktopEntry(const QString& desktopFile);
// The Exec value of a desktop entry file's [Desktop Entry] group (empty when none).
QString ReadDesktopEntryExec(const QString& desktopFile);
// A desktop-entry string value with its escapes (\s \n \t \r \\) resolved.
QString UnescapeDesktopString(const QString& value);
// Splits an Exec value into program and arguments with `path` as the file: %f %F
// %u %U become `path` as one argument, %% a '%', %i "--icon" and the entry's icon
// as two arguments (nothing without one), %c the entry's name, %k the entry file;
// the deprecated codes are dropped; `path` is appended when no file code is
// present. False on a malformed value.
bool SplitDesktopExec(const QString& exec, const QString& path, QStringList& argv);
bool SplitDesktopExec(const QString& exec, const QString& path, QStringList& argv, const DesktopEntryFields& entry);

} // namespace Utils
