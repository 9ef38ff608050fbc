#pragma once

#include "shellext/ShellExtCom.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

class CTvnNodeList;

// The extension's registration: our own registration file (the application and
// class identifiers, the approved classes, the handlers) and the file managers'
// menu entries for the current nodes:
//  - GNOME Files and Caja: sh scripts in a "Velmora" folder of their script folders,
//    named after their menu label;
//  - Dolphin: service menus; Nemo: actions; each named by the node's key;
//  - an application-menu launcher for the search.
// Every entry names its node by its stable key (an access ticket by a digest of its
// code, which opens nothing; TvnNodeKey::EntryKey); a title appears only in labels
// (key-file escaped) and script file names (made safe), never in a command. Files
// are written atomically, carry a marker line, and only files carrying it are ever
// replaced or removed.
namespace shellext::Registration {

struct Locations {
    QString configFile;      // $XDG_CONFIG_HOME/Velmora/shellext.ini
    QString nautilusScripts; // $XDG_DATA_HOME/nautilus/scripts/Velmora
    QString cajaScripts;     // $XDG_CONFIG_HOME/caja/scripts/Velmora
    QString serviceMenus;    // $XDG_DATA_HOME/kio/servicemenus
    QString nemoActions;     // $XDG_DATA_HOME/nemo/actions
    QString applications;    // $XDG_DATA_HOME/applications
    QString hostProgram;     // VelmoraExtHost, beside the module
    QString moduleFile;      // the module itself
};
// From the XDG variables (nothing is created) and the module's own folder.
Locations DefaultLocations();

// A node as the entries name it.
struct NodeEntry {
    QString title;
    int kind = 0;  // 1 device, 2 shared folder, 3 access ticket
    QString key;   // TvnNodeKey::EntryKey: never an access ticket's code
    bool account = false; // a device of the account: it gets "Backup to" too
};
std::vector<NodeEntry> NodesOf(const CTvnNodeList& nodes);
// The nodes and the node table's stamp read from the database, which is never
// created here (none: no nodes, stamp 0).
std::vector<NodeEntry> CurrentNodes(quint64& stamp);

// One file of the entries.
struct EntryFile {
    QString path;
    QString text;
    bool executable = false;
};
// Every file for these nodes (labels in the current language); nodes whose key
// holds a control character get none.
std::vector<EntryFile> Entries(const Locations& where, const std::vector<NodeEntry>& nodes);

// The pieces, for tests.
// A script's file name from its label: '/' and control characters become '_', as
// does a leading '.'; cut to 248 bytes (a replacing write needs a temporary name
// 7 bytes longer beside it); empty for "." and "..".
QString ScriptName(const QString& label);
// `name` when it is not taken, else the first of "<name> (2)", "<name> (3)" ...
// that is not, the name cut so the number fits within the limit; empty when the
// numbers run out (or for an empty name).
QString UniqueScriptName(const QString& name, const QSet<QString>& taken);
// A file name part from the node's kind and key: letters, digits, '.', '-' and '@'
// kept, every other byte "_XX"; a hash of the key when that grows too long.
QString SafeKeyName(int kind, const QString& key);
// The host's arguments for an entry ("--upload-key" or "--backup-key", the kind
// word, the key, "--").
QStringList HostArguments(bool backup, int kind, const QString& key);
QString ScriptText(const QString& host, bool backup, int kind, const QString& key);
// An Exec value for Nemo: each argument quoted for GLib's shell-style parser, '%'
// doubled, then " %F", key-file escaped.
QString NemoExec(const QString& host, const QStringList& arguments);

// Writes the registration file and the entries, and removes our entries of nodes
// that are gone. E_ACCESSDENIED, with nothing written, when a target folder runs
// through a file or the approved classes cannot be written; E_FAIL when an entry
// could not be written (the others are).
HRESULT Register(const Locations& where, const std::vector<NodeEntry>& nodes, quint64 stamp);
// Removes what Register wrote (whatever of it exists) and nothing else.
HRESULT Unregister(const Locations& where);
// True when the entries were written for this node stamp, host and language.
bool IsCurrent(const Locations& where, quint64 stamp);

// The marker line every generated file holds.
inline constexpr char Marker[] = "Velmora-Generated-Entry";

} // namespace shellext::Registration
