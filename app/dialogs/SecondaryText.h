#pragma once

#include <QLocale>
#include <QString>

// Texts the property dialogs and tool windows share.
namespace SecondaryText {

// A time as the service wrote it (its own zone, UTC+9, or "GMT"), shown in the
// user's local time as "yyyy/MM/dd HH:mm:ss"; the text as it came when it is no
// date.
QString ServerTimeText(const QString& serverText);

// The decimal digits of `value` grouped in threes by `locale` ("1,234,567").
QString FormatNumberWithSeparators(quint64 value, QLocale locale = QLocale::system());

// "<n> Bytes" up to 1024, else "<size text> (<n> Bytes)" with the grouped count.
QString SizeWithBytes(quint64 bytes, const QLocale& locale = QLocale::system());

// A folder ticket's permission: share kinds 1 to 3; empty for any other.
QString ShareKindText(int shareKind);
// A ticket's expiry, or "No Date Limit".
QString ExpiryText(const QString& accessDateLimit);
// A file ticket's download limit, or "No Limit" for 0.
QString LimitText(int accessCountLimit);

// -1, 0 or 1 by the sign of `value`.
inline int Sign(qint64 value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}
// Texts in the order of their character codes (case-sensitive): -1, 0 or 1.
inline int TextOrder(const QString& a, const QString& b)
{
    return Sign(a.compare(b));
}
// Expiry dates in that order, no date coming after every date.
inline int ExpiryOrder(const QString& a, const QString& b)
{
    if (a.isEmpty() != b.isEmpty())
        return a.isEmpty() ? 1 : -1;
    return TextOrder(a, b);
}

} // namespace SecondaryText
