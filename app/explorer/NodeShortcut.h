#pragma once

#include <QString>
#include <QStringList>

class CTvnNode;

// Node shortcuts: desktop entries (".desktop") that start the main program with
// the node command line, e.g.
//   Exec=/usr/bin/Velmora /tvnnode /shortcut "DISK_ann@example.com:/Photos/" %F
// written and read through the shortcut helpers (Utils::CreateShortcut,
// Utils::ReadShortcut), whose desktop-entry quoting brings a name or path with '"',
// '$', '%', '\' or '`' to the program as the one argument it was. The launcher puts
// the shortcut's own path (%k) and the files dropped on it (%F) after the address;
// the program hands such files to the file-manager extension's host for upload.
namespace NodeShortcut {

// The field code after the node command line: the dropped files.
inline QStringList FieldCodes()
{
    return {QStringLiteral("%F")};
}

// The node-kind switch ("/tvnnode", "/shfolder", "/acsticket") and the address
// "KEY:PATH" of a shortcut to `remotePath` of the node; false for node types that
// get no shortcut.
bool Arguments(const CTvnNode& node, const QString& remotePath, QString& kindSwitch, QString& address);

// Icon name (an installed theme icon of the program) by node and device type;
// empty for node types that get no shortcut.
QString IconName(const CTvnNode& node);

// True when `name` can be a file name: one segment, not "." or "..", no '/', no
// control character.
bool IsValidName(const QString& name);

struct Entry {
    QString name;
    QString comment;
    QString program;    // absolute path of the main program
    QString kindSwitch; // "/tvnnode", "/shfolder", "/acsticket"
    QString address;    // "KEY:PATH"
    QString icon;
};

// Writes `<folder>/<name>.desktop` (then "<name> (2).desktop", " (3)" ... while
// taken) atomically and user-executable; an access ticket's (its address holds
// the code) is its owner's alone from its creation on. Returns the path written,
// or empty (with `error` set) when the name is no file name, the address holds a
// control character, or the file cannot be saved (`error` is then the system's
// reason, such as a full disk).
QString Write(const QString& folder, const Entry& entry, QString* error = nullptr);

// The program's arguments of a shortcut (e.g. {"/tvnnode", "/shortcut",
// "KEY:PATH"}); false when the file is no desktop entry or its Exec line does not
// parse.
bool ReadArguments(const QString& path, QStringList& arguments);

} // namespace NodeShortcut
