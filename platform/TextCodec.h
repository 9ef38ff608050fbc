#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Text decoding for what servers send: any charset glibc's iconv knows
// (Shift_JIS, EUC-JP, GB18030, ISO-8859-x, windows-125x, UTF-16...).
class VELMORA_CORE_EXPORT TextCodec {
public:
    // `bytes` decoded from `charset` (an IANA name, any case); invalid sequences
    // become U+FFFD. nullopt when the charset is unknown.
    static std::optional<QString> decode(const QByteArray& bytes, const QByteArray& charset);

    // The charset parameter of a Content-Type value, unquoted; empty when none.
    static QByteArray charsetOf(const QByteArray& contentType);

    // Reply text: a byte-order mark wins, then `charset`, else UTF-8. An unknown
    // charset is read as UTF-8.
    static QString decodeText(const QByteArray& bytes, const QByteArray& charset);
};

} // namespace platform
