#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

#include "core/foundation/shared/CopyHookRecord.h"

class QMimeData;

// The blocks remote items travel in between folder views (drag and drop, the
// clipboard) and, through the copy-hook record, to the extension's host. Their
// byte layouts are fixed (little-endian, UTF-16 texts), so a value that does not
// fit a fixed-size field is refused, never cut: a cut path names another folder.
namespace TransferData {

// The program's private MIME types.
inline constexpr char MimeTransferFile[] = "application/x-velmora-transferfile";
inline constexpr char MimeTransferSourceInfo[] = "application/x-velmora-transfersourceinfo";
inline constexpr char MimePreferredDropEffect[] = "application/x-velmora-preferred-dropeffect";
// What file managers put on the clipboard for a cut.
inline constexpr char MimeGnomeCopiedFiles[] = "x-special/gnome-copied-files";
inline constexpr char MimeKdeCutSelection[] = "application/x-kde-cutselection";

inline constexpr int DropEffectNone = 0;
inline constexpr int DropEffectCopy = 1;
inline constexpr int DropEffectMove = 2;

// File-drop block: a 20-byte header (offset of the list 20, drop point 0/0,
// non-client flag 0, wide flag 1), then each name in UTF-16 ended by a NUL, and one
// more NUL. An empty list is 22 bytes.
inline constexpr int DropFilesHeaderSize = 20;
QByteArray EncodeDropFiles(const QStringList& names);
// The names of a block; nullopt when the header is wrong, the block is not wide or
// the list is not ended by an empty name.
std::optional<QStringList> DecodeDropFiles(const QByteArray& block);

// True for a name a transfer block may carry: one segment, optionally ended by "/"
// (a folder), not empty, ".", "..", and without NUL.
bool IsTransferName(const QString& name);

// The source record: node title (260 UTF-16 units with its NUL) and source folder
// (1040 units with its NUL), 2600 bytes.
inline constexpr int SourceInfoSize = 2600;
inline constexpr int SourceInfoTitleChars = 260;
inline constexpr int SourceInfoFolderChars = 1040;
struct CTvnTransferSourceInfo {
    QString title;
    QString folder;
    bool operator==(const CTvnTransferSourceInfo&) const = default;
};
// nullopt when the title is over 259 or the folder over 1039 UTF-16 units, or
// either holds a NUL.
std::optional<QByteArray> EncodeSourceInfo(const CTvnTransferSourceInfo& info);
// nullopt when the block is shorter than 2600 bytes or a field is not NUL-ended.
std::optional<CTvnTransferSourceInfo> DecodeSourceInfo(const QByteArray& block);
// The source record of a data object (read from the private type only).
std::optional<CTvnTransferSourceInfo> ReadTransferSourceInfo(const QMimeData* data);

// Names of the transfer-file block; nullopt when missing, malformed, or any name is
// not IsTransferName (then nothing at all is transferred).
std::optional<QStringList> ReadTransferFileNames(const QMimeData* data);

// The preferred drop effect (4 little-endian bytes); 0 when missing or shorter than
// 4 bytes.
int ReadPreferredDropEffect(const QMimeData* data);
// The effect of a paste: move when the preferred effect is exactly 2 or a file
// manager marked its files cut; copy otherwise.
int PasteEffect(const QMimeData* data);
// The preferred-effect block for `effect`.
QByteArray EncodePreferredDropEffect(int effect);

// The local files another program offers: its "text/uri-list", or where it has
// none the URIs of a GNOME-family file manager's "x-special/gnome-copied-files"
// (the lines after its "copy" or "cut"). Only file: URLs are kept.
QList<QUrl> LocalFileUrls(const QMimeData* data);

} // namespace TransferData
