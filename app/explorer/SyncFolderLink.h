#pragma once

#include <QString>

// The "Sync" link of an online-disk node: a line in the desktop's bookmarks file
// ($XDG_CONFIG_HOME/gtk-3.0/bookmarks, which GTK file choosers and the file
// managers of the GNOME family show in their side bar): the file URI of the node's
// local sync folder, a blank and the label "<title> Sync". The file is rewritten
// atomically, every other line kept as it stands. GUI thread.
namespace SyncFolderLink {

QString BookmarksFile();
// The link's label for a node title (string 871).
QString Label(const QString& title);
// Adds the link of `folder` with `label`, in place of a line for the same folder;
// false when the file cannot be written.
bool Add(const QString& folder, const QString& label);
// Whether a link with `label` leads to `below` or a folder inside it.
bool Exists(const QString& below, const QString& label);
// Removes every such link; false when the file cannot be written.
bool Remove(const QString& below, const QString& label);

} // namespace SyncFolderLink
