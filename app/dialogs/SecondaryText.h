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

} // namespace SecondaryText
