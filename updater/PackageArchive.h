#pragma once

#include <QByteArray>
#include <QString>

// The update package: a gzip-compressed tar archive (POSIX ustar) of the program
// tree, with the installer bootstrap and the setup program at its top. Only its
// verified copy is ever unpacked; even so every entry stays inside the target:
// names are relative without "." or ".." parts, only regular files, folders and
// relative links that never climb are taken, links are made last (nothing is
// written through one), and no file is written twice.
namespace PackageArchive {

// Unpacks the package open at `package` (from its start, whatever its name holds
// meanwhile: the file whose signature was checked) into the open folder
// `destination`: every entry is made in the folder above it, opened in turn from
// `destination` without following a link. Files keep only
// whether they are executable (0755, else 0644); folders are 0755. False with the
// reason in `error` (when given) on anything unreadable, malformed or refused;
// what was written stays for the caller to remove.
bool Unpack(int package, int destination, QString* error = nullptr);

// Reads the regular file `name` at the top of the package open at `package` (from
// its start) (the update profile) into
// `content`, unpacking nothing. False with the reason in `error` (when given) when
// the package is unreadable or malformed before it, holds no such file, or the
// file is longer than `limit` bytes.
bool ReadFile(int package, const QString& name, qint64 limit, QByteArray& content, QString* error = nullptr);

} // namespace PackageArchive
