#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// CopyFolderContents (destination, source): copies what the folder `source` holds
// into the folder `name` of the open folder `destination` (the private temporary
// folder, held), made afresh (an earlier copy there is removed first, so no file
// of an older state mixes in): folders 0700, regular files 0600, each made in the
// copy's folder above it, never through a name of the path. The programs'
// bookkeeping in the data folder (DataFolderBookkeeping) is left out. The source
// is held from "/" down (platform::HoldFolder): one another user could change is
// not read at all. Symbolic links and special files inside are left out, never
// followed. False when the source is no folder, may be changed by another user,
// or any step fails, with the reason in `reason` when given (the system's, e.g.
// "No space left on device"); a copy that failed part-way is removed. The copy is
// made at `name`.partial and renamed to `name` once whole, so a copy ended by a
// kill is never found under that name. The copy is made under the local
// database's lock (its file and write-ahead log as one state); a lock another
// program holds past a few seconds leaves it unmade.
bool CopyFolderContents(int destination, const QString& name, const QString& source, QString* reason = nullptr);

// Removes the unpacked package `name` of the held temporary folder `tempFolder`
// (at `path`), itself held as `package`, through the descriptors: what it holds
// that is this user's, wherever it lies now, and the folder while it is still at
// its name (platform::RemoveCopyFolder). `tell` hears, in words, each item that
// could not be removed and where the folder stays.
void RemoveUnpackedPackage(int tempFolder, const QByteArray& name, const QString& path, int package,
                           const std::function<void(const QString& text)>& tell);

// The name the absolute `path` gives its item within the held folder `folder` (the
// private temporary folder): its last component, when the folder the rest of the
// path names, as the system resolves it (links and ".." included), is that very
// folder by device and inode; empty otherwise. What is done with the item then
// goes through `folder` by that name, never through the path again.
QByteArray NameInHeldFolder(int folder, const QString& path);
