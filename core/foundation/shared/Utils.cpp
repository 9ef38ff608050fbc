/*
 * Turns text into the forms used on the wire and in the database and back again: percent-encoding,
 * Base64, MD5, request ids, file names and dates. The encoders and decoders work on UTF-8 bytes,
 * so a character outside ASCII passes through as several bytes. Date texts are first split into
 * plain numbers, then checked by QDate and QTime, and only then tied to a zone. Failures are
 * reported by return value, as a null date or an empty text. The shared tables are constant and
 * the regular expressions are per thread, so calls need no order.
 */
#include "Utils.h"

#include "platform/Clock.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <array>
#include <iterator>
#include <string>

namespace Utils {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Takes an unsigned byte because both halves index the digit table: a signed char of 0x80 or above
// would shift to a negative index. Byte 0xE9 gives "%E9".
void appendPercent(QByteArray& out, unsigned char byte)
{
    out.append('%');
    out.append(kHexUpper[byte >> 4]);
    out.append(kHexUpper[byte & 0x0F]);
}

// A non-hex character counts 0, as the encoded columns have always been read.
int hexValue(QChar c)
{
    return std::max(0, Utils::HexDigitValue(c.unicode()));
}

// Builds the reverse alphabet at compile time. The element type is signed so that -1 can mark the
// bytes outside the alphabet; 'A' maps to 0 and '/' to 63.
constexpr std::array<qint8, 256> makeBase64Table()
{
    std::array<qint8, 256> table{};
    for (auto& v : table)
        v = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Stops at 64 because the array also holds the literal's terminating NUL, which must stay -1.
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
}

constexpr auto kBase64Table = makeBase64Table();

// --- Date texts -------------------------------------------------------------------

int monthFromName(const QString& name)
{
    static const char* const months[] = {"january", "february", "march",     "april",   "may",      "june",
                                         "july",    "august",   "september", "october", "november", "december"};
    const QString lower = name.toLower();
    for (int i = 0; i < 12; ++i) {
        const QLatin1StringView full(months[i]);
        if (lower == full || lower == full.left(3))
            return i + 1;
    }
    return 0;
}

// The zero month and day are no valid date, so a form must fill them; the zero time is midnight,
// which a text without a time of day keeps.
struct DateFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The date forms the system meets: its own "%Y/%m/%d %H:%M:%S" (also with '-' or '.'
// and ISO 'T'), HTTP dates without their zone ("15 Nov 1994 08:12:31", an optional
// leading weekday) and "Nov 15, 1994"; the time of day is optional, seconds too.
bool readDateText(const QString& input, DateFields& f)
{
#define VELMORA_TIME_RE R"((\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d{1,9})?)?)"
    // Per thread: the helpers are called from any thread.
    thread_local const QRegularExpression weekday(R"(^(?:mon|tue|wed|thu|fri|sat|sun)[a-z]*\.?\s*,?\s*)",
                                            QRegularExpression::CaseInsensitiveOption);
    // The \2 demands the same separator twice, so "2014/03-27" does not match. The separator takes
    // a group of its own, which moves the time groups here to 5, 6 and 7, against 4, 5 and 6 in
    // the next two patterns.
    thread_local const QRegularExpression numeric(R"(^(\d{4})([/.-])(\d{1,2})\2(\d{1,2})(?:(?:T|\s+))" VELMORA_TIME_RE R"()?$)");
    thread_local const QRegularExpression dayMonth(R"(^(\d{1,2})[\s-]+([A-Za-z]+)\.?[\s-]+(\d{4})(?:\s+)" VELMORA_TIME_RE R"()?$)");
    thread_local const QRegularExpression monthDay(R"(^([A-Za-z]+)\.?\s+(\d{1,2}),?\s+(\d{4})(?:\s+)" VELMORA_TIME_RE R"()?$)");
#undef VELMORA_TIME_RE

    QString text = input.trimmed();
    // No English month name starts like one of these weekdays, so this cannot eat the month of
    // "Nov 15, 1994".
    if (const auto m = weekday.match(text); m.hasMatch())
        text = text.mid(m.capturedLength());

    int timeGroup = 0;
    QRegularExpressionMatch m = numeric.match(text);
    if (m.hasMatch()) {
        f.year = m.captured(1).toInt();
        f.month = m.captured(3).toInt();
        f.day = m.captured(4).toInt();
        timeGroup = 5;
    } else if (m = dayMonth.match(text); m.hasMatch()) {
        f.day = m.captured(1).toInt();
        f.month = monthFromName(m.captured(2));
        f.year = m.captured(3).toInt();
        timeGroup = 4;
    } else if (m = monthDay.match(text); m.hasMatch()) {
        f.month = monthFromName(m.captured(1));
        f.day = m.captured(2).toInt();
        f.year = m.captured(3).toInt();
        timeGroup = 4;
    } else {
        return false;
    }
    // The patterns take any word as a month and do not check ranges: an unknown word ends here,
    // while day 31 of February or hour 25 is left to the caller's validity checks.
    if (f.month == 0)
        return false;
    // "2014/03/27 10:05" captures groups 5 and 6 but not 7, giving 10:05:00. A fraction of a
    // second is matched but never stored.
    if (m.hasCaptured(timeGroup)) {
        f.hour = m.captured(timeGroup).toInt();
        f.minute = m.captured(timeGroup + 1).toInt();
        f.second = m.hasCaptured(timeGroup + 2) ? m.captured(timeGroup + 2).toInt() : 0;
    }
    return true;
}

} // namespace

QString UrlEncode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        // These two lie below '0' and would otherwise be encoded by the next test. '%' and '+' lie
        // there too and do get encoded, as "%25" and "%2B", which lets UrlDecode tell them from
        // its own markers.
        if (byte == '.' || byte == '/')
            out.append(ch);
        else if (byte < '0' || byte > 'z' || byte == '=')
            appendPercent(out, byte);
        else
            out.append(ch);
    }
    return QString::fromLatin1(out);
}

QString UrlSafe(const QString& encoded)
{
    static constexpr char16_t unsafe[] = u"?<>[\\]^`";
    QString out;
    out.reserve(encoded.size() + 16);
    for (const QChar c : encoded) {
        const char16_t u = c.unicode();
        // The length leaves out the terminating NUL, so U+0000 is not taken for an unsafe
        // character. Every listed character is below 0x80, which keeps both digit indexes within
        // the table.
        if (std::char_traits<char16_t>::find(unsafe, std::size(unsafe) - 1, u)) {
            out.append(u'%');
            out.append(QLatin1Char(kHexUpper[u >> 4]));
            out.append(QLatin1Char(kHexUpper[u & 0x0F]));
        } else {
            out.append(c);
        }
    }
    return out;
}

int HexDigitValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString UrlDecode(const QString& text)
{
    // Most texts hold nothing to decode and read back as they are (surrogates aside:
    // a lone one becomes U+FFFD on the way through UTF-8).
    const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'%' || c == u'+' || c.isSurrogate();
    });
    if (plain)
        return text;
    // Bytes are gathered first and read as UTF-8 only at the end, since one character may span
    // several escapes: "%C3%A9" is two bytes but one letter.
    QByteArray bytes;
    bytes.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype runStart = 0; // start of the pending run of characters copied as they are
    // Converts a whole run at once, so a surrogate pair is never split between two conversions.
    auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            bytes.append(QStringView(text).mid(runStart, end - runStart).toUtf8());
    };
    for (qsizetype i = 0; i < n;) {
        const QChar c = text.at(i);
        if (c == u'%' && n - i > 2) {
            flushRun(i);
            const int value = hexValue(text.at(i + 1)) * 16 + hexValue(text.at(i + 2));
            // The limit is decimal 10: "%0A" yields a line feed, while "%09" is consumed and
            // yields nothing.
            if (value >= 10)
                bytes.append(static_cast<char>(value));
            i += 3;
            runStart = i;
        } else if (c == u'+') {
            flushRun(i);
            bytes.append(' ');
            ++i;
            runStart = i;
        } else {
            ++i; // a lone '%' near the end is kept like any other character
        }
    }
    flushRun(n);
    return QString::fromUtf8(bytes);
}

QByteArray Utf16ToUtf8(const QString& text)
{
    return text.toUtf8();
}

QString Utf8ToUtf16(const QByteArray& utf8)
{
    return QString::fromUtf8(utf8);
}

QByteArray Base64Encode(QByteArrayView data)
{
    // Wraps the caller's bytes without copying them; the wrapper is gone by the end of the
    // statement, so the view need only stay valid during the call.
    return QByteArray::fromRawData(data.data(), data.size()).toBase64();
}

QByteArray Base64Decode(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4 + 3);
    quint32 group = 0;
    int count = 0;
    for (const char ch : text) {
        if (ch == '=')
            break;
        const int v = kBase64Table[static_cast<unsigned char>(ch)];
        if (v < 0)
            continue;
        // Each character adds six bits, so four fill 24 bits, written out as three bytes from the
        // top. The casts keep only the low eight bits of each shift.
        group = (group << 6) | static_cast<quint32>(v);
        if (++count == 4) {
            out.append(static_cast<char>(group >> 16));
            out.append(static_cast<char>(group >> 8));
            out.append(static_cast<char>(group));
            group = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, of which the low four are padding: "QQ==" gives 16 * 64 + 16 =
    // 1040, and 1040 >> 4 is 65, 'A'. Three hold 18 bits with two of padding, hence the shifts by
    // 10 and 2.
    if (count == 2) {
        out.append(static_cast<char>(group >> 4));
    } else if (count == 3) {
        out.append(static_cast<char>(group >> 10));
        out.append(static_cast<char>(group >> 2));
    }
    return out;
}

QString GetMd5HexOfText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; otherwise the caller gets an empty text, for example where
    // the OpenSSL configuration refuses MD5.
    if (EVP_Digest(utf8.constData(), static_cast<size_t>(utf8.size()), digest, &length, EVP_md5(), nullptr) != 1)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
}

QString CreateRequestId(quint32 code)
{
    // The clock is read once, so all four time fields belong to the same moment.
    const QTime t = platform::LocalZone::now().time();
    return QStringLiteral("WIN") + (QStringLiteral("0x") + QString::number(code, 16)).toUpper()
        + QStringLiteral("%1%2%3%4")
              .arg(t.hour(), 2, 10, QLatin1Char('0'))
              .arg(t.minute(), 2, 10, QLatin1Char('0'))
              .arg(t.second(), 2, 10, QLatin1Char('0'))
              .arg(t.msec(), 4, 10, QLatin1Char('0'));
}

// Replaces one for one, so the length stays, but different names can meet: "a:b" and "a?b" both
// become "a_b".
QString MakeValidFileName(const QString& name)
{
    QString out = name;
    for (QChar& c : out) {
        switch (c.unicode()) {
        case u'"': case u'\\': case u'/': case u':': case u'*':
        case u'?': case u'<': case u'>': case u'|':
            c = u'_';
            break;
        default:
            break;
        }
    }
    return out;
}

QDateTime ParseDateString(const QString& text)
{
    DateFields f;
    if (!readDateText(text, f) || f.year > 2038)
        return QDateTime();
    const QDate date(f.year, f.month, f.day);
    const QTime time(f.hour, f.minute, f.second);
    if (!date.isValid() || !time.isValid())
        return QDateTime();

    // The local offset in force at that date (not today's), so a winter date read in
    // summer is not an hour off.
    const QTimeZone zone = platform::LocalZone::zone();
    QDateTime local(date, time, zone);
    // Falls back to the zone's standard offset: 02:30 in a gap, with standard time UTC+1, becomes
    // 01:30 UTC. The inner UTC value only tells which moment's offset to look up.
    if (!local.isValid()) // a wall time skipped by a daylight-saving change
        local = QDateTime(date, time, QTimeZone(zone.standardTimeOffset(QDateTime(date, time, QTimeZone::utc()))));
    // In a UTC+1 local zone, "2014/01/15 20:00:00" is 19:00 UTC and comes back as 04:00 on the
    // 16th. The lower year limit applies to this converted date, the upper one to the year as
    // written.
    const QDateTime service = local.toTimeZone(ServiceTimeZone());
    if (!service.isValid() || service.date().year() < 1900)
        return QDateTime();
    return service;
}

QTimeZone ServiceTimeZone()
{
    return QTimeZone(9 * 3600);
}

QDateTime ServerTimeToLocal(const QDate& date, const QTime& time, bool gmt)
{
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // A fixed offset has no daylight-saving gaps, so every server time is one moment.
    const QDateTime moment(date, time, gmt ? QTimeZone::utc() : ServiceTimeZone());
    return platform::LocalZone::toLocal(moment);
}

QDateTime ParseHttpDate(QByteArrayView text)
{
    // sscanf needs a terminated string, which a view does not promise.
    const std::string value(text.trimmed().data(), size_t(text.trimmed().size()));
    DateFields f;
    char month[4] = {};
    int end = 0;
    const char* at = value.c_str();
    // IMF-fixdate, then RFC 850 (a two-digit year: 1970-2069), then asctime.
    if (const char* comma = std::strchr(at, ',')) {
        // %n stores the position only once the literal "GMT" has matched, and it is not counted in
        // the 6. Without "GMT", `end` stays 0 and the length test at the end refuses the text.
        const bool fixdate = std::sscanf(comma + 1, " %2d %3s %4d %2d:%2d:%2d GMT%n", &f.day, month, &f.year, &f.hour,
                                         &f.minute, &f.second, &end) == 6;
        if (!fixdate) {
            end = 0;
            if (std::sscanf(comma + 1, " %2d-%3s-%2d %2d:%2d:%2d GMT%n", &f.day, month, &f.year, &f.hour, &f.minute,
                            &f.second, &end) != 6)
                return QDateTime();
            // Year 69 becomes 2069 and 70 becomes 1970.
            f.year += f.year < 70 ? 2000 : 1900;
        }
        // The scan began after the comma, so its position is shifted to count from the start of
        // the text.
        end += int(comma + 1 - at);
    } else if (std::sscanf(at, "%*3s %3s %2d %2d:%2d:%2d %4d%n", month, &f.day, &f.hour, &f.minute, &f.second, &f.year,
                           &end) != 6) {
        return QDateTime();
    }
    f.month = monthFromName(QString::fromLatin1(month));
    const QDate date(f.year, f.month, f.day);
    const QTime time(f.hour, f.minute, f.second);
    // The whole text must have been consumed, so anything trailing is refused. An unknown month
    // name gave 0 and fails as an invalid date.
    if (size_t(end) != value.size() || std::strlen(month) != 3 || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, QTimeZone::utc());
}

} // namespace Utils
