#pragma once

#include "platform/Export.h"

#include <QDateTime>
#include <QString>

#include <vector>

// The backup window's decisions as plain functions: its rows, their order, the
// newest marks, which automatic archives go, and the names a restore proposes.
namespace FileBackupRows {

// A row of the backup window.
struct Row {
    enum Kind : int { KIND_BACKUP = 0, KIND_PLACEHOLDER = 1, KIND_OFFLINE = 2, KIND_NO_BACKUPS = 3,
                      KIND_COMPUTER = 4 };
    int kind = KIND_BACKUP;
    quint64 size = 0;
    QString path;     // archive path within the node, decoded ("" for other rows)
    QString location; // folder of the backed-up source, ending with '/'
    QString name;     // name of the source; the computer name on a heading row
    QString nodeTitle;
    QString computer;
    QString date;     // archive: its time text; setting: its start date; placeholder "-"
    QString status;   // archive: ArchiveStatus(); setting: its status text
    bool archive = false; // an archive (not a pending setting)
    bool newest = false;
    bool automatic = false;
};

// True for a row that is only a note on its node (being listed, offline, no
// backups, listing cancelled): its text is all it shows.
VELMORA_CORE_EXPORT bool IsNoteRow(int kind);

// The order of two rows of one computer sorted by `column`: the column's own key,
// then (ascending, and for the mark column by whether this is the first sort) the
// other columns' keys as ties fall; <0, 0 or >0. The heading rule and the order of
// computers are the caller's.
VELMORA_CORE_EXPORT int CompareRows(const Row& a, const Row& b, int column, bool ascending, bool firstSort);

// The rows (archives only) that get the newest mark: per source (location and
// name), the archive with the greatest time text (the last of equal ones).
VELMORA_CORE_EXPORT std::vector<size_t> NewestArchives(const std::vector<Row>& rows);

// The source path an archive of this program was made of, without a final '/'; ""
// for any other file (a foreign one, another kind of archive).
VELMORA_CORE_EXPORT QString ArchiveSourceKey(const QString& archiveName);
// One automatic archive of a listing: its source key and its time text.
struct PruneCandidate {
    QString key;
    QString time; // "%Y/%m/%d %H:%M:%S", so text order is time order
};
// The archives to delete so that per source only those with the `keep` newest
// times stay (equal times stay together). Candidates without a key (files this
// program did not write) are never chosen.
VELMORA_CORE_EXPORT std::vector<size_t> SelectOlderArchives(const std::vector<PruneCandidate>& candidates, int keep);

// The computer an archive at `path` belongs to: the folder before "/AutoBackup/"
// for an automatic one, else the folder that holds it. "" when there is none.
VELMORA_CORE_EXPORT QString ComputerOfArchive(const QString& path, bool automatic);
// A decoded source path as the rows show it: its name and its folder (with '/').
VELMORA_CORE_EXPORT void SplitSource(const QString& sourcePath, QString& location, QString& name);

// ---- the names a restore proposes ----
// "%Y-%m-%d.%H" of the archive's time.
VELMORA_CORE_EXPORT QString SaveAsTimeText(const QDateTime& time);
// The location, or its nearest existing parent, ending with '/'.
VELMORA_CORE_EXPORT QString SaveAsStartFolder(const QString& location);
// "<base>_<time><.ext>" in `folder`, or "<base>_<time>(n)<.ext>" with the first n
// from 1 whose name is free (the extension from the last '.').
VELMORA_CORE_EXPORT QString SaveAsFileName(const QString& folder, const QString& name, const QString& timeText);
// "<name>_<time>", or "<name>_<time>(n)", whichever is free in `folder`.
VELMORA_CORE_EXPORT QString SaveAsFolderName(const QString& folder, const QString& name, const QString& timeText);

// A backup source must not exceed 2 GiB (exactly 2 GiB is accepted).
inline constexpr quint64 MAX_SOURCE_SIZE = 2147483648ULL;
// Whether the chosen source itself (a folder's trailing '/' aside) is a link,
// which a backup refuses: it follows no link.
VELMORA_CORE_EXPORT bool IsLinkSource(const QString& path);

} // namespace FileBackupRows
