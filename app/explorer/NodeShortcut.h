#pragma once

#include <QString>
#include <QStringList>

class CTvnNode;

// Node shortcuts: desktop-entry files (".desktop") that start the main program
// with the node command line, e.g.
//   Exec="/usr/bin/Velmora" /tvnnode /shortcut "DISK_ann@example.com:/Photos/"
// Quoting follows the desktop-entry rules, so a name or path with '"', '$', '%',
// '\' or '`' reaches the program as the one argument it was.
namespace NodeShortcut {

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

// One argument quoted for an Exec line (before the value escapes): always in double
// quotes, with '"', '`', '$' and '\' escaped and '%' doubled. Empty (refused) for a
// text with a newline or other control character.
QString QuoteExecArgument(const QString& argument);
// A desktop-entry string value: '\' doubled, newline "\n", tab "\t", CR "\r".
QString EscapeValue(const QString& value);

struct Entry {
    QString name;
    QString comment;
    QString program;    // absolute path of the main program
    QString kindSwitch; // "/tvnnode", "/shfolder", "/acsticket"
    QString address;    // "KEY:PATH"
    QString icon;
};

// The file's text.
QByteArray Render(const Entry& entry);

// Writes `<folder>/<name>.desktop` (then "<name> (2).desktop", " (3)" ... while
// taken) atomically and user-executable. Returns the path written, or empty (with
// `error` set) when the name is no file name, a text cannot be written, or the file
// cannot be saved.
QString Write(const QString& folder, const Entry& entry, QString* error = nullptr);

// Reads a node shortcut back: the program's arguments after the program itself
// (e.g. {"/tvnnode", "/shortcut", "KEY:PATH"}). False when the file is no desktop
// entry or its Exec line does not parse.
bool ReadArguments(const QString& path, QStringList& arguments);
// The argument list of an Exec value (value escapes already removed).
bool SplitExec(const QString& exec, QStringList& arguments);
// Removes the value escapes of a desktop-entry string.
QString UnescapeValue(const QString& value);

} // namespace NodeShortcut
