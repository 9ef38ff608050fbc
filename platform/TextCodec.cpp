/*
 * Turns bytes in a named charset into a QString. decodeText() picks the encoding, from a
 * byte-order mark first, and relies on decode() for everything but plain UTF-8; decode() runs
 * iconv in a loop over a fixed buffer and replaces what it cannot convert. charsetOf() gets the
 * charset name out of a header value for the caller to pass on.
 */
#include "platform/TextCodec.h"

#include <QList>

#include <cerrno>
#include <iconv.h>

namespace platform {

std::optional<QString> TextCodec::decode(const QByteArray& bytes, const QByteArray& charset)
{
    const QByteArray name = charset.trimmed().toUpper();
    if (name.isEmpty())
        return std::nullopt;
    if (name == "UTF-8" || name == "UTF8")
        return QString::fromUtf8(bytes);

    // UTF-16 in host order out of iconv, so the result goes straight into a QString.
    const char* target = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = iconv_open(target, name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;

    QString result;
    result.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char16_t buffer[4096];
    while (true) {
        char* out = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof buffer;
        const size_t rc = inLeft ? iconv(cd, &in, &inLeft, &out, &outLeft)
                                 : iconv(cd, nullptr, nullptr, &out, &outLeft); // flush shift state
        // Saved at once, since the append below may allocate and change errno.
        const int error = errno;
        result.append(QStringView(buffer, qsizetype((sizeof buffer - outLeft) / sizeof(char16_t))));
        if (rc != size_t(-1)) {
            // Input used up: go on flushing until nothing more comes out.
            if (inLeft == 0 && out == reinterpret_cast<char*>(buffer))
                break;
            continue;
        }
        // The buffer was full: its contents are appended above and `in` has moved on, so the next
        // round resumes there. 5000 ASCII bytes come out as 4096 units, then 904.
        if (error == E2BIG)
            continue;
        // EILSEQ: an invalid sequence; EINVAL: truncated at the end. Skip one byte.
        result.append(QChar::ReplacementCharacter);
        if (inLeft == 0)
            break;
        // Stepping a single byte lets decoding pick up again at the next valid sequence; one bad
        // sequence may thus give several replacement characters.
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return result;
}

QByteArray TextCodec::charsetOf(const QByteArray& contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type. For `text/html; Charset="EUC-JP"`, part 1 splits at '=' and yields
    // EUC-JP without its quotes.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        const qsizetype eq = part.indexOf('=');
        if (eq < 0 || part.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.trimmed();
    }
    return {};
}

QString TextCodec::decodeText(const QByteArray& bytes, const QByteArray& charset)
{
    // The mark itself is cut off, so it does not show up as U+FEFF at the start of the text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE"))
        return decode(bytes.mid(2), "UTF-16LE").value_or(QString());
    if (bytes.startsWith("\xFE\xFF"))
        return decode(bytes.mid(2), "UTF-16BE").value_or(QString());
    if (!charset.isEmpty()) {
        if (std::optional<QString> text = decode(bytes, charset))
            return *text;
    }
    return QString::fromUtf8(bytes);
}

} // namespace platform
