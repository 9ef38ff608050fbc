#pragma once

#include "platform/Export.h"

#include <QString>
#include <QStringList>

class CTvnNode;

// How the entries of a listing name themselves: the back ends give hrefs in more
// than one form (with or without the node's name in front, percent-encoded or
// plain), so a listed entry's own name is read against every form of the listed
// folder. Used by every window that walks remote folders.
namespace TvnListedName {

// The name of a listed entry: only when `href` lies directly inside the listed
// folder (`folderRemotePath`, ending with '/'): the rest is one segment (an ending
// '/' allowed), not empty, ".", "..", and without control characters. Empty
// otherwise (the folder itself included).
VELMORA_CORE_EXPORT QString RemoteChildName(const QString& href, const QString& folderRemotePath);
// The same where `href` may be in the back end's percent-encoded form: tried
// against the folder's plain path, then against its encoded path (the name then
// decoded and checked again).
VELMORA_CORE_EXPORT QString ListedChildName(const QString& href, const QString& folderRemotePath);
// The forms a listed folder's hrefs start with: "/" + node name + path where the
// node has a name and is neither the online disk nor an access ticket, and the
// path alone (back ends such as the Disk web API give bare paths).
VELMORA_CORE_EXPORT QStringList FolderForms(const CTvnNode& node, const QString& path);
// The node's own path of a listed entry's (decoded) href: on a node the server API
// serves, without the node's name in front ("/name/Docs/" is "/Docs/", "/name/" is
// "/"); any other href as it is.
VELMORA_CORE_EXPORT QString NodePath(const CTvnNode& node, const QString& href);
// True when `href` is the listed folder itself (plain or encoded, with or without
// its ending '/'), under that form or under any of the forms.
VELMORA_CORE_EXPORT bool IsListedFolder(const QString& href, const QString& folderRemotePath);
VELMORA_CORE_EXPORT bool IsListedFolder(const QString& href, const QStringList& folderForms);
// ListedChildName over every form; empty when `href` is no child of the folder, and
// for the folder's own entry under any form (a named node's own folder "/name/" is
// no child "name" of its bare path "/").
VELMORA_CORE_EXPORT QString ListedChildName(const QString& href, const QStringList& folderForms);
// True when the text holds a control character (C0 or DEL).
VELMORA_CORE_EXPORT bool HasControlCharacter(const QString& text);

} // namespace TvnListedName
