#include "shellext/Registration.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeKey.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/shared/DesktopEntry.h"
#include "platform/Paths.h"
#include "platform/StringTable.h"
#include "shellext/res/ShellExtStrings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QSettings>

#include <dlfcn.h>

namespace shellext::Registration {

namespace {

constexpr auto kScriptPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther;
constexpr auto kFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// A file name's limit, less the room QSaveFile needs for its temporary name beside
// the file (".XXXXXX"), which it uses whenever the file exists already.
constexpr int kMaxName = 255 - 7;

// Script names that clash get " (2)", " (3)" ... up to this number; past it the
// entry is left out.
constexpr int kMaxScriptNumber = 99;

// The text cut to at most `bytes` bytes of UTF-8, never inside a character.
QString cutToBytes(const QString& text, int bytes)
{
    // A character takes one byte at least: start from as many.
    QString cut = text.left(bytes);
    if (cut.size() < text.size() && !cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    while (cut.toUtf8().size() > bytes)
        cut.chop(cut.size() >= 2 && cut.back().isLowSurrogate() ? 2 : 1);
    return cut;
}

const QString& productName()
{
    static const QString name = QString::fromLatin1(platform::Paths::ProductName);
    return name;
}

// $VAR, or $HOME + fallback when it is unset or not absolute (the XDG rule).
QString xdgHome(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1String(fallback));
}

bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

// A label as key files can hold it: the writer escapes line breaks and tabs; any
// other control character shows as U+FFFD.
QString labelText(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\t') && c != QLatin1Char('\r')) ||
            c.unicode() == 0x7f)
            c = QChar(0xFFFD);
    }
    return out;
}

QString label(bool backup, const QString& title)
{
    QString text = ShellExtStrings::text(backup ? 211 : 210);
    const qsizetype at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, title);
    return text;
}

// The folder can be made: its first existing ancestor is a folder.
bool usableFolder(const QString& folder)
{
    QFileInfo info(folder);
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        if (parent == info.absoluteFilePath())
            return false;
        info = QFileInfo(parent);
    }
    return info.isDir();
}

// A regular file (never a link) of ours: it holds the marker near its start.
bool isOurs(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(4096).contains(Marker);
}

bool writeFile(const EntryFile& entry)
{
    if (!platform::Paths::makePath(QFileInfo(entry.path).absolutePath()))
        return false;
    QSaveFile file(entry.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.text.toUtf8()) < 0)
        return false;
    file.setPermissions(entry.executable ? kScriptPermissions : kFilePermissions);
    return file.commit();
}

// Our files in the entry folders: everything marked in our script folders,
// "velmora-" files marked in the shared ones.
QStringList ourFiles(const Locations& where)
{
    QStringList files;
    for (const QString& folder : {where.nautilusScripts, where.cajaScripts}) {
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
            if (isOurs(info.absoluteFilePath()))
                files << info.absoluteFilePath();
    }
    for (const QString& folder : {where.serviceMenus, where.nemoActions, where.applications}) {
        for (const QFileInfo& info :
             QDir(folder).entryInfoList({QStringLiteral("velmora-*")}, QDir::Files | QDir::Hidden | QDir::System))
            if (isOurs(info.absoluteFilePath()))
                files << info.absoluteFilePath();
    }
    return files;
}

// Removes the files; false when one of them stayed.
bool removeFiles(const QStringList& files)
{
    bool ok = true;
    for (const QString& file : files) {
        if (!QFile::remove(file)) {
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("Registration: \"%1\" could not be removed").arg(file));
            ok = false;
        }
    }
    return ok;
}

void removeEmptyScriptFolders(const Locations& where)
{
    for (const QString& folder : {where.nautilusScripts, where.cajaScripts})
        QDir().rmdir(folder); // only when empty
}

QString hostCommand(bool backup)
{
    return backup ? QStringLiteral("--backup-key") : QStringLiteral("--upload-key");
}

// The application and classes as the registration file holds them.
struct ClassRecord {
    Guid id;
    const char* name;
};
constexpr ClassRecord kClasses[] = {
    {CLSID_TvnShellCopyHookExt, "TvnShellCopyHookExt"},
    {CLSID_TvnShellContextMenuExt, "TvnShellContextMenuExt"},
    {CLSID_TvnShellDropHandlerExt, "TvnShellDropHandlerExt"},
    {CLSID_TvnShellIconOverlayExt, "TvnShellIconOverlayExt"},
};

QString approvedKey(const Guid& id)
{
    return QStringLiteral("Approved/") + id.toString();
}

void writeClasses(QSettings& ini, const Locations& where)
{
    const QString appId = APPID_VelmoraExt.toString();
    ini.setValue(QStringLiteral("AppID/%1/Default").arg(appId), QStringLiteral("VelmoraExt"));
    ini.setValue(QStringLiteral("AppID/VelmoraExt.so/AppID"), appId);
    for (const ClassRecord& c : kClasses) {
        const QString group = QStringLiteral("CLSID/") + c.id.toString();
        ini.setValue(group + QStringLiteral("/Default"),
                     QStringLiteral("%1 Class (%2)").arg(QLatin1String(c.name), productName()));
        ini.setValue(group + QStringLiteral("/InprocServer32"), where.moduleFile);
        ini.setValue(group + QStringLiteral("/ThreadingModel"), QStringLiteral("Apartment"));
        ini.setValue(group + QStringLiteral("/AppID"), appId);
    }
    // The handlers: the copy hook on folders, the context menu on files and folders,
    // the drop handler on node shortcuts only, the search entry (no overlay).
    ini.setValue(QStringLiteral("Handlers/CopyHook/Directory"), CLSID_TvnShellCopyHookExt.toString());
    ini.setValue(QStringLiteral("Handlers/ContextMenu/AllFilesystemObjects"), CLSID_TvnShellContextMenuExt.toString());
    ini.setValue(QStringLiteral("Handlers/DropHandler/NodeShortcut"), CLSID_TvnShellDropHandlerExt.toString());
    ini.setValue(QStringLiteral("Handlers/Find/%1/Default").arg(productName()), CLSID_TvnShellContextMenuExt.toString());
    ini.setValue(QStringLiteral("Handlers/Find/%1/DefaultIcon").arg(productName()), where.moduleFile + QStringLiteral(",0"));
}

QString currentLanguage()
{
    return platform::StringTable::currentLocale().name();
}

} // namespace

Locations DefaultLocations()
{
    const QString data = xdgHome("XDG_DATA_HOME", "/.local/share");
    const QString config = xdgHome("XDG_CONFIG_HOME", "/.config");
    Locations where;
    where.configFile = config + QStringLiteral("/Velmora/shellext.ini");
    where.nautilusScripts = data + QStringLiteral("/nautilus/scripts/") + productName();
    where.cajaScripts = config + QStringLiteral("/caja/scripts/") + productName();
    where.serviceMenus = data + QStringLiteral("/kio/servicemenus");
    where.nemoActions = data + QStringLiteral("/nemo/actions");
    where.applications = data + QStringLiteral("/applications");
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&DefaultLocations), &info) != 0 && info.dli_fname) {
        where.moduleFile = QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
        where.hostProgram = QFileInfo(where.moduleFile).absoluteDir().filePath(QStringLiteral("VelmoraExtHost"));
    }
    return where;
}

std::vector<NodeEntry> NodesOf(const CTvnNodeList& nodes)
{
    std::vector<NodeEntry> entries;
    for (const auto& [title, node] : nodes.GetNodes()) {
        NodeEntry entry;
        QString key;
        if (!node || !TvnNodeKey::Make(*node, entry.kind, key))
            continue;
        entry.key = TvnNodeKey::EntryKey(entry.kind, key);
        if (entry.key.isEmpty()) {
            CFWLog::Log(CFWLog::WARNING, u"Registration: no entry key could be made for an access ticket; it gets no entries");
            continue;
        }
        entry.title = title;
        entry.account = node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<NodeEntry> CurrentNodes(quint64& stamp)
{
    stamp = 0;
    const QString data = xdgHome("XDG_DATA_HOME", "/.local/share");
    if (!QFileInfo(data + QStringLiteral("/Velmora/") + QLatin1String(CSQLiteCom::DB_FILE_NAME)).isFile())
        return {};
    CTvnNodeList nodes(false);
    if (!nodes.LoadListFromDB())
        return {};
    stamp = nodes.GetNodeInfoTimestamp();
    return NodesOf(nodes);
}

QString ScriptName(const QString& labelText)
{
    QString name = labelText;
    for (QChar& c : name) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char('_');
    }
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    name = cutToBytes(name, kMaxName);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QString UniqueScriptName(const QString& name, const QSet<QString>& taken)
{
    if (name.isEmpty() || !taken.contains(name))
        return name;
    for (int i = 2; i <= kMaxScriptNumber; ++i) {
        // The number always fits: the name gives way to it.
        const QString suffix = QStringLiteral(" (%1)").arg(i);
        const QString numbered = cutToBytes(name, kMaxName - int(suffix.toUtf8().size())) + suffix;
        if (!taken.contains(numbered))
            return numbered;
    }
    return {};
}

QString SafeKeyName(int kind, const QString& key)
{
    QString safe = TvnNodeKey::KindWord(kind) + QLatin1Char('-');
    for (const char byte : key.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '@')
            safe += QLatin1Char(char(c));
        else
            safe += QStringLiteral("_%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
    }
    if (safe.size() > 160)
        safe = TvnNodeKey::KindWord(kind) + QLatin1Char('-') +
               QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return safe;
}

QStringList HostArguments(bool backup, int kind, const QString& key)
{
    return {hostCommand(backup), TvnNodeKey::KindWord(kind), key, QStringLiteral("--")};
}

QString ScriptText(const QString& host, bool backup, int kind, const QString& key)
{
    QString text = QStringLiteral("#!/bin/sh\n# %1: written by VelmoraExtHost --register, replaced when the nodes change.\n")
                       .arg(QLatin1String(Marker));
    text += QStringLiteral("host=%1\nkind=%2\nkey=%3\n")
                .arg(Utils::ShellQuote(host), Utils::ShellQuote(TvnNodeKey::KindWord(kind)), Utils::ShellQuote(key));
    // The selection is the arguments (names in the current folder); only without
    // any the file manager's list of selected paths, one a line.
    text += QStringLiteral("if [ \"$#\" -eq 0 ]; then\n"
                           "    selection=${NAUTILUS_SCRIPT_SELECTED_FILE_PATHS-${CAJA_SCRIPT_SELECTED_FILE_PATHS-}}\n"
                           "    IFS='\n'\n"
                           "    set -f\n"
                           "    set -- $selection\n"
                           "fi\n");
    text += QStringLiteral("exec \"$host\" %1 \"$kind\" \"$key\" -- \"$@\"\n").arg(hostCommand(backup));
    return text;
}

QString NemoExec(const QString& host, const QStringList& arguments)
{
    QStringList words;
    for (const QString& argument : QStringList{host} + arguments) {
        QString quoted = Utils::ShellQuote(argument);
        // Nemo replaces its own %-tokens anywhere in the line.
        quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
        words << quoted;
    }
    words << QStringLiteral("%F");
    return Utils::EscapeDesktopString(words.join(QLatin1Char(' ')));
}

std::vector<EntryFile> Entries(const Locations& where, const std::vector<NodeEntry>& nodes)
{
    std::vector<EntryFile> files;
    QSet<QString> scriptNames;
    const QString marker = QLatin1String(Marker);
    for (const NodeEntry& node : nodes) {
        if (hasControlCharacter(node.key) || node.key.isEmpty()) {
            CFWLog::Log(CFWLog::WARNING, u"Registration: a node whose key holds a control character gets no entries");
            continue;
        }
        for (const bool backup : {false, true}) {
            if (backup && !node.account)
                continue;
            const QString text = labelText(label(backup, node.title));
            const QString action = backup ? QStringLiteral("backup") : QStringLiteral("upload");

            // Scripts: the file name is the menu label.
            const QString name = ScriptName(text);
            const QString unique = UniqueScriptName(name, scriptNames);
            if (!name.isEmpty() && unique.isEmpty())
                CFWLog::Log(CFWLog::WARNING, QStringLiteral("Registration: more than %1 scripts would be named \"%2\"; "
                                                            "this one is left out")
                                                 .arg(kMaxScriptNumber)
                                                 .arg(name));
            if (!unique.isEmpty()) {
                scriptNames.insert(unique);
                const QString script = ScriptText(where.hostProgram, backup, node.kind, node.key);
                files.push_back({where.nautilusScripts + QLatin1Char('/') + unique, script, true});
                files.push_back({where.cajaScripts + QLatin1Char('/') + unique, script, true});
            }

            const QString base = QStringLiteral("velmora-%1-%2").arg(action, SafeKeyName(node.kind, node.key));
            const QStringList arguments = HostArguments(backup, node.kind, node.key);

            Utils::KeyFileWriter dolphin;
            dolphin.group(QStringLiteral("Desktop Entry"));
            dolphin.raw(QStringLiteral("Type"), QStringLiteral("Service"));
            dolphin.raw(QStringLiteral("MimeType"), QStringLiteral("all/all;"));
            dolphin.raw(QStringLiteral("X-KDE-Protocols"), QStringLiteral("file"));
            dolphin.raw(QStringLiteral("Actions"), action);
            dolphin.string(QStringLiteral("X-KDE-Submenu"), productName());
            if (backup) {
                dolphin.raw(QStringLiteral("X-KDE-MinNumberOfUrls"), QStringLiteral("1"));
                dolphin.raw(QStringLiteral("X-KDE-MaxNumberOfUrls"), QStringLiteral("1"));
            }
            dolphin.raw(QStringLiteral("X-") + marker, QStringLiteral("true"));
            dolphin.group(QStringLiteral("Desktop Action ") + action);
            dolphin.string(QStringLiteral("Name"), text);
            dolphin.raw(QStringLiteral("Icon"), QStringLiteral("velmora"));
            dolphin.raw(QStringLiteral("Exec"), Utils::DesktopExecValue(where.hostProgram, arguments, {QStringLiteral("%F")}));
            if (dolphin.ok())
                files.push_back({where.serviceMenus + QLatin1Char('/') + base + QStringLiteral(".desktop"), dolphin.text(),
                                 true});

            Utils::KeyFileWriter nemo;
            nemo.group(QStringLiteral("Nemo Action"));
            nemo.string(QStringLiteral("Name"), text);
            nemo.string(QStringLiteral("Comment"), text);
            nemo.raw(QStringLiteral("Exec"), NemoExec(where.hostProgram, arguments));
            nemo.raw(QStringLiteral("Icon-Name"), QStringLiteral("velmora"));
            nemo.raw(QStringLiteral("Selection"), backup ? QStringLiteral("s") : QStringLiteral("notnone"));
            nemo.raw(QStringLiteral("Extensions"), QStringLiteral("any;"));
            nemo.raw(QStringLiteral("Quote"), QStringLiteral("double"));
            nemo.raw(QStringLiteral("X-") + marker, QStringLiteral("true"));
            if (nemo.ok())
                files.push_back({where.nemoActions + QLatin1Char('/') + base + QStringLiteral(".nemo_action"), nemo.text(),
                                 false});
        }
    }
    // The search, from the desktop's application menu.
    Utils::KeyFileWriter search;
    search.group(QStringLiteral("Desktop Entry"));
    search.raw(QStringLiteral("Type"), QStringLiteral("Application"));
    search.string(QStringLiteral("Name"), productName());
    search.string(QStringLiteral("Comment"), ShellExtStrings::text(224));
    search.raw(QStringLiteral("Exec"), Utils::DesktopExecValue(where.hostProgram, {QStringLiteral("--search")}));
    search.raw(QStringLiteral("Icon"), QStringLiteral("velmora"));
    search.raw(QStringLiteral("Categories"), QStringLiteral("Utility;FileTools;"));
    search.raw(QStringLiteral("Terminal"), QStringLiteral("false"));
    search.raw(QStringLiteral("X-") + marker, QStringLiteral("true"));
    files.push_back({where.applications + QStringLiteral("/velmora-search.desktop"), search.text(), false});
    return files;
}

HRESULT Register(const Locations& where, const std::vector<NodeEntry>& nodes, quint64 stamp)
{
    // Nothing is written unless every folder can be.
    for (const QString& folder : {QFileInfo(where.configFile).absolutePath(), where.nautilusScripts, where.cajaScripts,
                                  where.serviceMenus, where.nemoActions, where.applications}) {
        if (!usableFolder(folder)) {
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("Registration: \"%1\" cannot be made").arg(folder));
            return E_ACCESSDENIED;
        }
    }
    // The configuration folder is private, as the program's other files there.
    if (!platform::Paths::ensurePrivateDir(QFileInfo(where.configFile).absolutePath()))
        return E_ACCESSDENIED;
    QSettings ini(where.configFile, QSettings::IniFormat);
    // The approved classes first; without them nothing else is written.
    for (const ClassRecord& c : kClasses)
        ini.setValue(approvedKey(c.id), QStringLiteral("%1 extension (%2)").arg(QLatin1String(c.name), productName()));
    ini.sync();
    if (ini.status() != QSettings::NoError)
        return E_ACCESSDENIED;
    writeClasses(ini, where);

    HRESULT result = S_OK;
    const std::vector<EntryFile> files = Entries(where, nodes);
    QStringList written;
    for (const EntryFile& file : files) {
        written << QFileInfo(file.path).absoluteFilePath();
        if (QFileInfo::exists(file.path) || QFileInfo(file.path).isSymLink()) {
            if (!isOurs(file.path)) {
                CFWLog::Log(CFWLog::WARNING, QStringLiteral("Registration: \"%1\" is not ours; left alone").arg(file.path));
                continue;
            }
        }
        if (!writeFile(file)) {
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("Registration: \"%1\" could not be written").arg(file.path));
            result = E_FAIL;
        }
    }
    // Entries of nodes that are gone.
    QStringList stale;
    for (const QString& file : ourFiles(where))
        if (!written.contains(file))
            stale << file;
    if (!removeFiles(stale))
        result = E_FAIL;
    removeEmptyScriptFolders(where);

    ini.setValue(QStringLiteral("Entries/NodeTimestamp"), QString::number(stamp));
    ini.setValue(QStringLiteral("Entries/Host"), where.hostProgram);
    ini.setValue(QStringLiteral("Entries/Language"), currentLanguage());
    ini.sync();
    if (ini.status() != QSettings::NoError)
        result = E_FAIL;
    return result;
}

HRESULT Unregister(const Locations& where)
{
    HRESULT result = S_OK;
    if (QFileInfo(where.configFile).isFile()) {
        QSettings ini(where.configFile, QSettings::IniFormat);
        for (const ClassRecord& c : kClasses)
            ini.remove(approvedKey(c.id)); // a missing value is no failure
        for (const char* group : {"AppID", "CLSID", "Handlers", "Entries"})
            ini.remove(QLatin1String(group));
        ini.sync();
        if (ini.status() != QSettings::NoError)
            result = E_FAIL;
        else if (ini.allKeys().isEmpty())
            QFile::remove(where.configFile);
    }
    if (!removeFiles(ourFiles(where)))
        result = E_FAIL;
    removeEmptyScriptFolders(where);
    return result;
}

bool IsCurrent(const Locations& where, quint64 stamp)
{
    if (!QFileInfo(where.configFile).isFile())
        return false;
    const QSettings ini(where.configFile, QSettings::IniFormat);
    return ini.value(QStringLiteral("Entries/NodeTimestamp")).toString() == QString::number(stamp) &&
           ini.value(QStringLiteral("Entries/Host")).toString() == where.hostProgram &&
           ini.value(QStringLiteral("Entries/Language")).toString() == currentLanguage();
}

} // namespace shellext::Registration
