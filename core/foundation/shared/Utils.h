#pragma once

// Text, encoding and checksum helpers used by every layer to put text on the wire
// and into the database. Stateless and lock-free: callable from any thread.
// Compiled into several deliverables; not exported from the core library.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

namespace Utils {

// Percent-encodes the UTF-8 form of `text`. Copies '.', '/', '0'-'9', ':', ';', '<',
// '>', '?', '@', 'A'-'Z', '[', '\', ']', '^', '_', '`' and 'a'-'z'; writes every other
// byte (blank, '-', '=', '{', '|', '}', '~', controls, 0x7F and up) as "%XX" with
// upper-case digits. Byte-exact: database columns and form bodies depend on it.
QString UrlEncode(const QString& text);

// For encoded text that goes into a URL: writes the characters UrlEncode keeps but a
// URL cannot carry raw ('?', '<', '>', '[', '\', ']', '^', '`') as "%XX". Leaves '%'
// and everything else alone, so it is safe to apply to any UrlEncode output.
QString UrlSafe(const QString& encoded);

// Reverses UrlEncode (and form encoding): "%XX" becomes the byte 0xXX (a non-hex
// digit counts 0; values 0-9 are dropped), '+' becomes a blank, a '%' with fewer than
// two characters after it is kept as it is; the bytes are then read as UTF-8.
QString UrlDecode(const QString& text);
// The value of one hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char16_t c);

// UTF-16 <-> UTF-8 over the whole length, embedded NULs included. Invalid UTF-8
// becomes U+FFFD.
QByteArray Utf16ToUtf8(const QString& text);
QString Utf8ToUtf16(const QByteArray& utf8);

// Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
QByteArray Base64Encode(QByteArrayView data);
// Skips characters outside the alphabet and stops at the first '='. A trailing group
// of 2 or 3 characters gives 1 or 2 bytes; a lone trailing character gives nothing.
QByteArray Base64Decode(QByteArrayView text);

// MD5 of the UTF-8 form of `text` as 32 lower-case hex digits.
QString GetMd5HexOfText(const QString& text);

// "WIN" + the code as "0X..." (upper-case hex) + local hour, minute, second (2 digits
// each) and millisecond (4 digits), e.g. "WIN0X1A1405090042".
QString CreateRequestId(quint32 code);

// `name` with each of  " \ / : * ? < > |  replaced by '_'.
QString MakeValidFileName(const QString& name);

// Reads a local date text ("2014/03/27 10:00:00", "2014-03-27T10:00:00",
// "27 Mar 2014 10:00:00", a date alone, ...) and returns that moment in the service's
// zone (UTC+9): the result's date() and time() are the service's wall clock. The
// local offset is the one in force at that date. A null QDateTime when the text does
// not read as a date, its year is after 2038, or the result lies before 1900.
QDateTime ParseDateString(const QString& text);

// The service's own zone, UTC+9 all year: a time a server writes without a zone is
// a time there.
QTimeZone ServiceTimeZone();

// The one rule for times read from servers: `date` and `time` as a server wrote
// them, UTC when the text said "GMT" (`gmt`), else the service's zone, whatever
// the local zone is. Returns that moment in the installed local zone (daylight
// saving as in force at that date); invalid when the date or time is.
QDateTime ServerTimeToLocal(const QDate& date, const QTime& time, bool gmt);

// The moment an HTTP `Date` header names (RFC 9110: the IMF-fixdate form
// "Sun, 06 Nov 1994 08:49:37 GMT", or the obsolete RFC 850 and asctime forms), as
// UTC; invalid when the text is none of them.
QDateTime ParseHttpDate(QByteArrayView text);

} // namespace Utils
