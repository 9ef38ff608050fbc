/*
 * Turns the transfer blocks of the clipboard and of drag and drop into bytes and back, and reads
 * what other programs offer there. The Encode and Decode functions work on plain byte blocks,
 * while the functions that take a QMimeData fetch the right format and pass it to them. Decoders
 * check sizes and offsets before they read, and report a bad block as nullopt or 0 rather than
 * returning part of it. Nothing is stored between calls.
 */
#include "app/explorer/TransferData.h"

#include "core/foundation/shared/FixedBlock.h"

#include <QMimeData>
#include <QtEndian>

namespace TransferData {

using namespace FixedBlock;

namespace {

// Units are written low byte first whatever the machine's own byte order; a character outside the
// basic plane takes two units, as in QString.
void appendUtf16(QByteArray& block, const QString& text)
{
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<quint16>(c.unicode(), unit);
        block.append(unit, 2);
    }
}

} // namespace

// The single name "a/" takes 20 header bytes, 4 for its two units, 2 for its NUL and 2 for the
// closing NUL, 28 in all. Names must not be empty: DecodeDropFiles would take an empty one for the
// end of the list and lose those after it.
QByteArray EncodeDropFiles(const QStringList& names)
{
    QByteArray block(DropFilesHeaderSize, '\0');
    putU32(block, 0, DropFilesHeaderSize);
    putU32(block, 16, 1); // wide characters
    for (const QString& name : names) {
        appendUtf16(block, name);
        block.append(2, '\0');
    }
    block.append(2, '\0');
    return block;
}

std::optional<QStringList> DecodeDropFiles(const QByteArray& block)
{
    // The smallest valid block is a header and the closing NUL, 22 bytes. This also guarantees
    // that the header reads below stay inside the block.
    if (block.size() < DropFilesHeaderSize + 2)
        return std::nullopt;
    const quint32 offset = getU32(block, 0);
    // The list starts where the block says, which may lie beyond the header but neither within it
    // nor past the end.
    if (offset < quint32(DropFilesHeaderSize) || offset > quint32(block.size()) || getU32(block, 16) != 1)
        return std::nullopt;
    QStringList names;
    QString current;
    // Testing at + 1 keeps the two-byte read inside the block, so an odd last byte is ignored.
    for (qsizetype at = offset; at + 1 < block.size(); at += 2) {
        const quint16 unit = qFromLittleEndian<quint16>(block.constData() + at);
        if (unit != 0) {
            current.append(QChar(unit));
            continue;
        }
        if (current.isEmpty())
            return names; // the empty name ends the list
        names.append(current);
        current.clear();
    }
    return std::nullopt; // no terminating empty name
}

// Only one closing slash is taken off, so "Photos/" passes, while "Photos//" still holds a slash
// and fails. "/" becomes empty and "../" becomes "..", and both are refused.
bool IsTransferName(const QString& name)
{
    QString segment = name;
    if (segment.endsWith(QLatin1Char('/')))
        segment.chop(1);
    return !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..") &&
           !segment.contains(QLatin1Char('/')) && !segment.contains(QChar(0));
}

std::optional<QByteArray> EncodeSourceInfo(const CTvnTransferSourceInfo& info)
{
    QByteArray block(SourceInfoSize, '\0');
    // Offsets are in bytes and field sizes in two-byte units: the title fills bytes 0 to 519, and
    // the folder starts at 520 and fills the remaining 2080.
    if (!putField(block, 0, SourceInfoTitleChars, info.title) ||
        !putField(block, 2 * SourceInfoTitleChars, SourceInfoFolderChars, info.folder))
        return std::nullopt;
    return block;
}

std::optional<CTvnTransferSourceInfo> DecodeSourceInfo(const QByteArray& block)
{
    if (block.size() < SourceInfoSize)
        return std::nullopt;
    const auto title = getField(block, 0, SourceInfoTitleChars);
    const auto folder = getField(block, 2 * SourceInfoTitleChars, SourceInfoFolderChars);
    if (!title || !folder)
        return std::nullopt;
    return CTvnTransferSourceInfo{*title, *folder};
}

std::optional<CTvnTransferSourceInfo> ReadTransferSourceInfo(const QMimeData* data)
{
    if (!data || !data->hasFormat(QLatin1String(MimeTransferSourceInfo)))
        return std::nullopt;
    return DecodeSourceInfo(data->data(QLatin1String(MimeTransferSourceInfo)));
}

std::optional<QStringList> ReadTransferFileNames(const QMimeData* data)
{
    if (!data || !data->hasFormat(QLatin1String(MimeTransferFile)))
        return std::nullopt;
    auto names = DecodeDropFiles(data->data(QLatin1String(MimeTransferFile)));
    if (!names)
        return std::nullopt;
    for (const QString& name : *names) {
        if (!IsTransferName(name))
            return std::nullopt;
    }
    return names;
}

int ReadPreferredDropEffect(const QMimeData* data)
{
    if (!data || !data->hasFormat(QLatin1String(MimePreferredDropEffect)))
        return 0;
    const QByteArray block = data->data(QLatin1String(MimePreferredDropEffect));
    if (block.size() < 4)
        return 0;
    return int(getU32(block, 0));
}

int PasteEffect(const QMimeData* data)
{
    if (!data)
        return DropEffectCopy;
    // The comparison is for exactly 2: a value of 3, copy and move together, is no clear wish to
    // move and falls through to the checks below.
    if (ReadPreferredDropEffect(data) == DropEffectMove)
        return DropEffectMove;
    // A file manager's cut: only read when the program's own types are absent.
    if (!data->hasFormat(QLatin1String(MimeTransferSourceInfo))) {
        if (data->hasFormat(QLatin1String(MimeGnomeCopiedFiles))) {
            // The first line of this format names the operation and the URIs follow; value(0)
            // gives an empty array when there is none, which counts as a copy.
            const QByteArray first = data->data(QLatin1String(MimeGnomeCopiedFiles)).split('\n').value(0).trimmed();
            if (first == "cut")
                return DropEffectMove;
        }
        if (data->hasFormat(QLatin1String(MimeKdeCutSelection)) &&
            data->data(QLatin1String(MimeKdeCutSelection)).trimmed() == "1")
            return DropEffectMove;
    }
    return DropEffectCopy;
}

QList<QUrl> LocalFileUrls(const QMimeData* data)
{
    QList<QUrl> urls;
    if (!data)
        return urls;
    QList<QUrl> offered;
    // The formats are alternatives and never merged. A file manager usually offers the same files
    // in both, so reading both would list them twice.
    if (data->hasUrls()) {
        offered = data->urls();
    } else if (data->hasFormat(QLatin1String(MimeGnomeCopiedFiles))) {
        const QList<QByteArray> lines = data->data(QLatin1String(MimeGnomeCopiedFiles)).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Some writers end the block with a NUL character or a CR.
            const QByteArray line = QByteArray(lines.at(i)).replace('\0', QByteArray()).trimmed();
            if (!line.isEmpty())
                offered << QUrl(QString::fromUtf8(line), QUrl::StrictMode);
        }
    }
    // URLs are filtered one by one, so a web link among files drops out alone, unlike the names of
    // a transfer block, where one bad name refuses them all.
    for (const QUrl& url : std::as_const(offered))
        if (url.isValid() && url.isLocalFile() && !url.toLocalFile().isEmpty())
            urls << url;
    return urls;
}

QByteArray EncodePreferredDropEffect(int effect)
{
    QByteArray block(4, '\0');
    putU32(block, 0, quint32(effect));
    return block;
}

} // namespace TransferData
