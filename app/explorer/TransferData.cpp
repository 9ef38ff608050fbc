#include "app/explorer/TransferData.h"

#include <QMimeData>
#include <QtEndian>

namespace TransferData {

namespace {

void putU32(QByteArray& block, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, block.data() + offset);
}

void putU64(QByteArray& block, int offset, quint64 value)
{
    qToLittleEndian<quint64>(value, block.data() + offset);
}

quint32 getU32(const QByteArray& block, int offset)
{
    return qFromLittleEndian<quint32>(block.constData() + offset);
}

quint64 getU64(const QByteArray& block, int offset)
{
    return qFromLittleEndian<quint64>(block.constData() + offset);
}

void appendUtf16(QByteArray& block, const QString& text)
{
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<quint16>(c.unicode(), unit);
        block.append(unit, 2);
    }
}

// A text of at most `chars - 1` UTF-16 units without NUL, written NUL-ended into a
// zeroed field of `chars` units; false when it does not fit.
bool putField(QByteArray& block, int offset, int chars, const QString& text)
{
    if (text.size() >= chars || text.contains(QChar(0)))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), block.data() + offset + 2 * i);
    return true;
}

// The NUL-ended text of a field; nullopt when the field holds no NUL.
std::optional<QString> getField(const QByteArray& block, int offset, int chars)
{
    QString text;
    for (int i = 0; i < chars; ++i) {
        const quint16 unit = qFromLittleEndian<quint16>(block.constData() + offset + 2 * i);
        if (unit == 0)
            return text;
        text.append(QChar(unit));
    }
    return std::nullopt;
}

} // namespace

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
    if (block.size() < DropFilesHeaderSize + 2)
        return std::nullopt;
    const quint32 offset = getU32(block, 0);
    if (offset < quint32(DropFilesHeaderSize) || offset > quint32(block.size()) || getU32(block, 16) != 1)
        return std::nullopt;
    QStringList names;
    QString current;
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
    if (ReadPreferredDropEffect(data) == DropEffectMove)
        return DropEffectMove;
    // A file manager's cut: only read when the program's own types are absent.
    if (!data->hasFormat(QLatin1String(MimeTransferSourceInfo))) {
        if (data->hasFormat(QLatin1String(MimeGnomeCopiedFiles))) {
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

std::optional<QByteArray> EncodeCopyHookRecord(const CopyHookRecord& record)
{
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

} // namespace TransferData
