#pragma once

#include <QString>
#include <QStringList>

// What the main program asks of the file-manager extension's host (VelmoraExtHost,
// beside the program), always with an argument list.
namespace ShellExtHooks {

// The host's path beside the main program.
QString HostProgram();
// Files dropped on a node shortcut of `nodeKind` and `address` ("KEY:PATH"):
// `VelmoraExtHost --drop <shortcut> -- <files>`, with a node shortcut of that
// address in the private temporary folder (one file per address, rewritten each
// time). False when it cannot be written or the host cannot be started.
bool HandDrop(int nodeKind, const QString& address, const QStringList& files);
// The host writes the file managers' menus (`VelmoraExtHost --register`) once at
// the program's start and from now on after every change of the nodes, once per
// burst of changes.
void RegisterMenusOnNodeChanges();

} // namespace ShellExtHooks
