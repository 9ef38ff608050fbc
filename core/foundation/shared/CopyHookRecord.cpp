/*
 * Turns a copy-hook record into its fixed byte layout and back. Encoding and decoding use the same
 * CopyHookOffset positions and the FixedBlock helpers, so a field added to one must be added to
 * the other.
 */
#include "core/foundation/shared/CopyHookRecord.h"

#include "core/foundation/shared/FixedBlock.h"

namespace TransferData {

using namespace FixedBlock;

std::optional<QByteArray> EncodeCopyHookRecord(const CopyHookRecord& record)
{
    // The zero fill ends both paths, since putField writes only the text's own units, and leaves
    // the reserved bytes 0.
    QByteArray block(CopyHookRecordSize, '\0');
    putU32(block, CopyHookOffset::State, quint32(record.state));
    putU32(block, CopyHookOffset::MoveFlag, record.moveFlag);
    if (!putField(block, CopyHookOffset::Placeholder, CopyHookPathChars, record.placeholder) ||
        !putField(block, CopyHookOffset::Destination, CopyHookPathChars, record.destination))
        return std::nullopt;
    putU64(block, CopyHookOffset::Window, record.window);
    putU32(block, CopyHookOffset::Mode, record.mode);
    putU64(block, CopyHookOffset::DataObject, record.dataObject);
    return block;
}

std::optional<CopyHookRecord> DecodeCopyHookRecord(const QByteArray& block)
{
    // Must come first, as the getters do not check bounds. A longer block is accepted and its tail
    // ignored.
    if (block.size() < CopyHookRecordSize)
        return std::nullopt;
    const auto placeholder = getField(block, CopyHookOffset::Placeholder, CopyHookPathChars);
    const auto destination = getField(block, CopyHookOffset::Destination, CopyHookPathChars);
    if (!placeholder || !destination)
        return std::nullopt;
    CopyHookRecord record;
    record.state = qint32(getU32(block, CopyHookOffset::State));
    record.moveFlag = getU32(block, CopyHookOffset::MoveFlag);
    record.placeholder = *placeholder;
    record.destination = *destination;
    record.window = getU64(block, CopyHookOffset::Window);
    record.mode = getU32(block, CopyHookOffset::Mode);
    record.dataObject = getU64(block, CopyHookOffset::DataObject);
    return record;
}

std::optional<QByteArray> EncodeCopyHookPath(const QString& path)
{
    // Two bytes per UTF-16 unit: 2 * 260 = 520, the room between Destination at 528 and Window at
    // 1048.
    QByteArray field(2 * CopyHookPathChars, '\0');
    if (!putField(field, 0, CopyHookPathChars, path))
        return std::nullopt;
    return field;
}

} // namespace TransferData
