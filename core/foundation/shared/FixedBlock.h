#pragma once

// Little-endian fields of fixed-size byte records shared between processes (the
// drag-and-drop blocks, the copy-hook record). Callers check the block's size first.

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <optional>

namespace FixedBlock {

inline void putU32(QByteArray& block, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, block.data() + offset);
}

inline void putU64(QByteArray& block, int offset, quint64 value)
{
    qToLittleEndian<quint64>(value, block.data() + offset);
}

inline quint32 getU32(const QByteArray& block, int offset)
{
    return qFromLittleEndian<quint32>(block.constData() + offset);
}

inline quint64 getU64(const QByteArray& block, int offset)
{
    return qFromLittleEndian<quint64>(block.constData() + offset);
}

// A text of at most `chars - 1` UTF-16 units without NUL, written NUL-ended into a
// zeroed field of `chars` units; false when it does not fit.
inline bool putField(QByteArray& block, int offset, int chars, const QString& text)
{
    if (text.size() >= chars || text.contains(QChar(0)))
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), block.data() + offset + 2 * i);
    return true;
}

// The NUL-ended text of a field; nullopt when the field holds no NUL.
inline std::optional<QString> getField(const QByteArray& block, int offset, int chars)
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

} // namespace FixedBlock
