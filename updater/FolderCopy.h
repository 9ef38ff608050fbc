#pragma once

#include <QString>

// CopyFolderContents (destination, source): copies what the folder `source` holds
// into `destination`, made afresh (an earlier copy there is removed first, so no
// file of an older state mixes in): folders 0700, regular files 0600. The
// updater's own files in the data folder (its record and note) are left out. Symbolic
// links and special files inside are left out, never followed. False when the
// source is no folder or any step fails, with the system's reason in `reason`
// when given (e.g. "No space left on device"); a copy that failed part-way is
// removed. The copy is made in `destination`.partial and renamed to `destination`
// once whole, so a copy ended by a kill is never found under that name.
bool CopyFolderContents(const QString& destination, const QString& source, QString* reason = nullptr);
