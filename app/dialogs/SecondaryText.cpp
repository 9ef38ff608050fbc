/*
 * Turns times, byte counts and share kinds into display text; input it cannot convert comes back
 * unchanged or as empty text. SizeWithBytes builds on FormatNumberWithSeparators, so both group
 * their digits alike.
 */
#include "app/dialogs/SecondaryText.h"

#include "app/explorer/ExplorerText.h"
#include "core/foundation/TvnFile.h"

#include <QDateTime>

namespace SecondaryText {

QString ServerTimeText(const QString& serverText)
{
    QDateTime local;
    if (!CTvnFile::CreateDateTimeObject(serverText, local) || !local.isValid())
        return serverText;
    return CTvnFile::CreateDateTimeString(local);
}

QString FormatNumberWithSeparators(quint64 value, QLocale locale)
{
    // Grouping even where the locale leaves it out by default (the C locale).
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(static_cast<qulonglong>(value));
}

QString SizeWithBytes(quint64 bytes, const QLocale& locale)
{
    const QString count = FormatNumberWithSeparators(bytes, locale);
    // 1024 still shows just the count; from 1025 on, a size text comes first and the exact count
    // follows it.
    if (bytes < 1025)
        return ExplorerText::Format(15106, {count});
    return ExplorerText::Format(15107, {CTvnFile::CreateContentLenString(bytes), count});
}

QString ShareKindText(int shareKind)
{
    switch (shareKind) {
    case 1:
        return ExplorerText::Format(959);
    case 2:
        return ExplorerText::Format(960);
    case 3:
        return ExplorerText::Format(961);
    default:
        return {};
    }
}

} // namespace SecondaryText
