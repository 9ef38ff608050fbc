#pragma once

#include "platform/Export.h"

#include <QString>

class CTvnNode;
class CTvnNodeList;

// The stable key by which node shortcuts, the main program's command line and the
// file-manager entries name a node (titles can change, keys don't): the node kind
// (1 device, 2 shared folder, 3 access ticket) with "DISK_" and the login for the
// online disk, the node name for other devices and shared folders, the access code
// for an access ticket.
namespace TvnNodeKey {

// The kind and key of `node`; false for node types that have none.
VELMORA_CORE_EXPORT bool Make(const CTvnNode& node, int& nodeKind, QString& key);
// The key by which the file-manager entries and the extension host's arguments
// name a node: an access ticket's code opens the ticket's folder to anyone who
// knows it, so those files and process arguments, readable by every local user,
// carry a keyed digest of it instead (a key that opens nothing); other kinds keep
// their key. Empty when no digest can be made.
VELMORA_CORE_EXPORT QString EntryKey(int nodeKind, const QString& key);
// The command-line word of a kind ("tvnnode", "shfolder", "acsticket"); empty for
// other numbers. KindOfWord is the reverse (0 for an unknown word).
VELMORA_CORE_EXPORT QString KindWord(int nodeKind);
VELMORA_CORE_EXPORT int KindOfWord(const QString& word);
// The title of the node the key names, empty when none: kind 1 with "DISK_" and a
// login finds the online disk, kind 3 the access ticket of that code or of that
// entry key, any other the node of that node name. A title change does not matter.
VELMORA_CORE_EXPORT QString LookupTitle(const CTvnNodeList& nodes, int nodeKind, const QString& key);
// An address "KEY:PATH" split at its first ':'; false without a colon or an empty key.
VELMORA_CORE_EXPORT bool SplitAddress(const QString& address, QString& key, QString& path);

} // namespace TvnNodeKey
