#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// The copy-hook record: 1072 bytes in the shared block "VelmoraCopyHookExMMF" under
// the named mutex "VelmoraCopyHookExMutex". The main program writes it when remote
// items leave an explorer window; the file-manager extension reads the placeholder
// and writes the destination back. Little-endian, UTF-16 paths of 260 units.
namespace TransferData {

inline constexpr char CopyHookMemoryName[] = "VelmoraCopyHookExMMF";
inline constexpr char CopyHookMutexName[] = "VelmoraCopyHookExMutex";
// The explorer frames' class, under which they receive the copy-hook messages
// (no parameters: the record says what to do): the placeholder was copied or moved
// / deleted.
inline constexpr char MainFrameClassName[] = "VelmoraMainFrameClass";
inline constexpr uint WM_TVN_COPYHOOK_TRANSFER = 0x8000 + 2040;
inline constexpr uint WM_TVN_COPYHOOK_DELETE = 0x8000 + 2041;

inline constexpr int CopyHookRecordSize = 1072;
inline constexpr int CopyHookPathChars = 260;
inline constexpr int CopyHookModeDrag = 1;
inline constexpr int CopyHookModeClipboard = 2;
namespace CopyHookOffset {
inline constexpr int State = 0;
inline constexpr int MoveFlag = 4;
inline constexpr int Placeholder = 8;
inline constexpr int Destination = 528;
inline constexpr int Window = 1048;
inline constexpr int Mode = 1056;
inline constexpr int Reserved = 1060;
inline constexpr int DataObject = 1064;
} // namespace CopyHookOffset
struct CopyHookRecord {
    qint32 state = 0;
    quint32 moveFlag = 0;
    QString placeholder;
    QString destination;
    quint64 window = 0;     // the owning frame's channel id (WindowRegistry::channelId)
    quint32 mode = 0;       // 1 drag, 2 clipboard
    quint64 dataObject = 0; // generation number of the data source, never a pointer
    bool operator==(const CopyHookRecord&) const = default;
};
// nullopt when a path is over 259 UTF-16 units or holds a NUL.
std::optional<QByteArray> EncodeCopyHookRecord(const CopyHookRecord& record);
// nullopt when the block is shorter than 1072 bytes or a path field is not NUL-ended.
std::optional<CopyHookRecord> DecodeCopyHookRecord(const QByteArray& block);
// One path field (520 bytes, NUL-ended); nullopt when the path does not fit or holds
// a NUL.
std::optional<QByteArray> EncodeCopyHookPath(const QString& path);

} // namespace TransferData
