/*
 * Decides which entries of a folder listing may be kept and turns their addresses into comparable
 * paths. ResolveHref checks an href against the origin that SplitUrl took from the request's URL
 * and yields a raw path; Children then compares the decoded segments with the listed folder and
 * tests the last one with NameProblem. Paths are split at '/' before percent-decoding, so an
 * encoded slash stays inside its segment and is rejected there. A Children object carries state
 * through one listing, so the order of entries matters: the first of two equal names wins.
 */
#include "core/remotefs/TvnFsListFilter.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/shared/Utils.h"

#include <algorithm>

namespace TvnFsListFilter {

namespace {

// Valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF) without C0,
// DEL or C1 control characters.
QString utf8Problem(const QByteArray& bytes)
{
    // Read as unsigned, since bytes from 0x80 up would compare as negative where char is signed.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                return QStringLiteral("a control character");
            ++i;
            continue;
        }
        int length = 0;
        quint32 code = 0;
        // 0xC0 and 0xC1 could only begin overlong forms of ASCII, and 0xF5 and above would pass
        // U+10FFFF, so neither is accepted as a lead byte.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return QStringLiteral("invalid UTF-8");
        }
        // Must come before the loop below, which reads up to p[i + length - 1].
        if (i + length > n)
            return QStringLiteral("invalid UTF-8");
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return QStringLiteral("invalid UTF-8");
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            code = (code << 6) | (p[i + k] & 0x3F);
        }
        // The lead byte alone can't rule these out: E0 80 AF would give 0x2F, an overlong '/', and
        // F4 90 80 80 would give 0x110000.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return QStringLiteral("invalid UTF-8");
        // C1 controls take two bytes in UTF-8 (C2 85 is U+0085), so the single-byte test above
        // can't catch them.
        if (code >= 0x80 && code <= 0x9F)
            return QStringLiteral("a control character");
        i += length;
    }
    return {};
}

// Decoded segments of an absolute path; a trailing '/' adds none. False for a
// path that is not absolute or does not decode.
bool decodeSegments(const QByteArray& rawPath, QList<QByteArray>& segments)
{
    segments.clear();
    if (!rawPath.startsWith('/'))
        return false;
    // "/a%20b/c/" becomes "a%20b/c" and then the segments "a b" and "c".
    QByteArray body = rawPath.mid(1);
    if (body.endsWith('/'))
        body.chop(1);
    // The root has no segments. Without this return, split() would give one empty segment and the
    // root's children would seem to lie a level too deep.
    if (body.isEmpty())
        return true;
    // A doubled slash inside the path leaves an empty segment, so "/a//b" never equals "/a/b".
    for (const QByteArray& raw : body.split('/')) {
        QByteArray decoded;
        if (!PercentDecode(raw, decoded))
            return false;
        segments.append(decoded);
    }
    return true;
}

bool isSchemeChar(char c, bool first)
{
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Host and port of an authority ("user@host:port", "[::1]:8080"); false when malformed.
bool splitAuthority(QByteArray authority, const QByteArray& scheme, QByteArray& host, int& port)
{
    // User information is dropped and takes no part in comparing origins. The last '@' counts, so
    // an earlier one stays in the dropped part.
    const qsizetype at = authority.lastIndexOf('@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return false;
        // The brackets stay part of the host, and the colons inside them are not taken for the
        // port's.
        host = authority.left(close + 1);
        const QByteArray rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return false;
            portText = rest.mid(1);
        }
    } else {
        // With a second colon, as in "h:80:90", the port text is "80:90", which fails the number
        // check below.
        const qsizetype colon = authority.indexOf(':');
        host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0)
            portText = authority.mid(colon + 1);
    }
    if (host.isEmpty())
        return false;
    // ResolveHref compares hosts byte by byte, so they must be in one case.
    host = host.toLower();
    // "host:" with nothing after the colon counts as no port. A scheme other than http and https
    // gets 0, still a success; `scheme` must be lower-case here.
    if (portText.isEmpty()) {
        port = scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
        return true;
    }
    bool ok = false;
    port = portText.toInt(&ok);
    return ok && port > 0 && port < 65536;
}

// Path of `rest` (what follows the authority or begins with '/'), cut at '?' or '#'.
void takePath(const QByteArray& rest, UrlParts& parts)
{
    // The flag is only ever set here, never cleared, so a caller that reuses `parts` must reset it
    // first. For "?x" the cut is at 0 and the path becomes "/".
    qsizetype end = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') {
            end = i;
            parts.hasQueryOrFragment = true;
            break;
        }
    }
    parts.path = rest.left(end);
    if (parts.path.isEmpty())
        parts.path = "/";
}

// Authority and path after "//" (the scheme already known).
bool splitNetworkPath(const QByteArray& afterSlashes, UrlParts& parts)
{
    // The authority ends at the first of these marks: "h:8080/a?b" splits into "h:8080" and
    // "/a?b". On failure `parts` may be half filled and `valid` keeps its earlier value.
    qsizetype end = afterSlashes.size();
    for (qsizetype i = 0; i < afterSlashes.size(); ++i) {
        const char c = afterSlashes[i];
        if (c == '/' || c == '?' || c == '#') {
            end = i;
            break;
        }
    }
    if (!splitAuthority(afterSlashes.left(end), parts.scheme, parts.host, parts.port))
        return false;
    takePath(afterSlashes.mid(end), parts);
    parts.valid = true;
    return true;
}

qsizetype schemeLength(const QByteArray& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == ':')
            return i > 0 ? i : -1;
        if (!isSchemeChar(text[i], i == 0))
            return -1;
    }
    return -1;
}

} // namespace

// `raw` and `decoded` must be different objects, since the output is cleared first. On failure
// `decoded` holds the part read so far. The result is plain bytes; whether they form good UTF-8 is
// left to NameProblem.
bool PercentDecode(const QByteArray& raw, QByteArray& decoded)
{
    decoded.clear();
    decoded.reserve(raw.size());
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = raw[i];
        if (c != '%') {
            decoded.append(c);
            continue;
        }
        // Both digits must exist: in "%4" i + 2 equals the size, so it fails, while "%41" just
        // fits.
        if (i + 2 >= n)
            return false;
        const int high = Utils::HexDigitValue(raw[i + 1]);
        const int low = Utils::HexDigitValue(raw[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // "%C3" gives 12 * 16 + 3 = 195, one byte of what may be a longer character.
        decoded.append(char(high * 16 + low));
        i += 2;
    }
    return true;
}

// The first problem found is the one reported. The name must be decoded beforehand, because
// "%2E%2E" or "a%2Fb" would pass here in encoded form.
QString NameProblem(const QByteArray& name)
{
    if (name.isEmpty())
        return QStringLiteral("an empty name");
    if (name == "." || name == "..")
        return QStringLiteral("the name \"%1\"").arg(QString::fromLatin1(name));
    if (name.contains('/'))
        return QStringLiteral("a '/' inside the name");
    return utf8Problem(name);
}

QString TrashPathProblem(const QByteArray& href)
{
    if (!href.startsWith('/'))
        return QStringLiteral("not an absolute path");
    QByteArray body = href.mid(1);
    if (body.endsWith('/'))
        body.chop(1);
    // Here "/" alone is refused: its empty body splits into one empty segment, which NameProblem
    // reports. A doubled slash fails in the same way.
    for (const QByteArray& segment : body.split('/')) {
        const QString problem = NameProblem(segment);
        if (!problem.isEmpty())
            return problem;
        // A longer name can't be made on a Linux file system.
        if (segment.size() > 255)
            return QStringLiteral("a name longer than 255 bytes");
    }
    return {};
}

QString ForLog(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // A line feed becomes "\x0a", so a server's text can't break a log entry into several
        // lines.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F))
            result += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

Children::Children(const QString& logName, const QByteArray& folderPath, bool resourceOnly)
    : m_logName(logName)
    , m_resourceOnly(resourceOnly)
{
    // When this fails, judgePath skips every entry it is given.
    m_valid = decodeSegments(folderPath, m_folder);
    // "/a/b" and "/a/b/" both give "/a/b/". The closing slash keeps "/a/bc" from matching the
    // folder "/a/b".
    m_folderPrefix = folderPath.endsWith('/') ? folderPath : folderPath + '/';
    m_names.reserve(1024);
}

void Children::skip(const QByteArray& shown, const QString& reason) const
{
    // The three texts go into one arg() call, which replaces all markers at once, so a "%2" in the
    // entry's own text is not expanded.
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("%1(): entry \"%2\" skipped: %3.")
                                     .arg(m_logName, ForLog(QString::fromUtf8(shown)), reason));
}

Children::Verdict Children::judgePath(const QByteArray& rawPath, const QByteArray& shown)
{
    // The usual case first: the folder's own raw path, then one segment.
    if (m_valid && !m_resourceOnly && rawPath.size() > m_folderPrefix.size() && rawPath.startsWith(m_folderPrefix)) {
        // With the folder "/a/", the entry "/a/b%20c/" has its name from 3 to 8 and its next slash
        // at 8, which is `end`, so "b%20c" is a single segment. A slash any earlier means a deeper
        // path.
        qsizetype end = rawPath.size();
        if (rawPath.endsWith('/'))
            --end;
        const qsizetype from = m_folderPrefix.size();
        const qsizetype slash = rawPath.indexOf('/', from);
        if (end > from && (slash < 0 || slash == end)) {
            QByteArray name;
            // A name that fails to decode falls through to the full comparison below, which logs
            // it.
            if (PercentDecode(rawPath.mid(from, end - from), name))
                return judgeChild(name, shown);
        }
    }
    // Reached by the folder itself, by deeper or foreign paths, and by children whose parent is
    // encoded differently from the request, such as "/%61/b" under "/a/".
    QList<QByteArray> segments;
    if (!m_valid || !decodeSegments(rawPath, segments)) {
        skip(shown, QStringLiteral("its path does not decode"));
        return Verdict::Skip;
    }
    // Decoded segments are compared, so "/a", "/a/" and "/%61" all count as the same folder.
    if (segments == m_folder) {
        if (m_selfSeen) {
            skip(shown, QStringLiteral("the listed folder again"));
            return Verdict::Skip;
        }
        m_selfSeen = true;
        return Verdict::Self;
    }
    const qsizetype depth = m_folder.size();
    // The size test must come before std::equal, which reads `depth` elements of `segments`.
    if (m_resourceOnly || segments.size() != depth + 1
        || !std::equal(m_folder.cbegin(), m_folder.cend(), segments.cbegin())) {
        skip(shown, QStringLiteral("not inside the listed folder"));
        return Verdict::Skip;
    }
    return judgeChild(segments.last(), shown);
}

// Doesn't look at the folder or at isValid(); only the name and the names already taken count.
Children::Verdict Children::judgeName(const QByteArray& name, const QByteArray& shown)
{
    return judgeChild(name, shown);
}

Children::Verdict Children::judgeChild(const QByteArray& name, const QByteArray& shown)
{
    const QString problem = NameProblem(name);
    if (!problem.isEmpty()) {
        skip(shown, problem);
        return Verdict::Skip;
    }
    // Names are compared as decoded bytes, so "b%20c" and "b c" clash, while names differing in
    // case do not. Only accepted names are stored.
    if (m_names.contains(name)) {
        skip(shown, QStringLiteral("its name was listed already"));
        return Verdict::Skip;
    }
    m_names.insert(name);
    return Verdict::Child;
}

UrlParts SplitUrl(const QByteArray& url)
{
    UrlParts parts;
    const qsizetype length = schemeLength(url);
    if (length < 0 || url.mid(length, 3) != "://")
        return parts;
    parts.scheme = url.left(length).toLower();
    // Drops the half-filled parts, so a failed split returns just the defaults.
    if (!splitNetworkPath(url.mid(length + 3), parts))
        parts = UrlParts();
    return parts;
}

bool ResolveHref(const UrlParts& base, const QByteArray& href, QByteArray& rawPath, QString& error)
{
    rawPath.clear();
    error.clear();
    UrlParts target;
    // Must be tested before the single '/', which would match "//host/path" too and take the host
    // for a folder.
    if (href.startsWith("//")) {
        target.scheme = base.scheme;
        if (!splitNetworkPath(href.mid(2), target))
            error = QStringLiteral("a malformed address");
    } else if (href.startsWith('/')) {
        // Takes over scheme, host and port, so the origin check below passes. The request's own
        // query mustn't be blamed on the href, hence the cleared flag.
        target = base;
        target.hasQueryOrFragment = false;
        takePath(href, target);
    } else if (schemeLength(href) > 0) {
        target = SplitUrl(href);
        if (!target.valid)
            error = QStringLiteral("an address of another kind");
    } else {
        error = QStringLiteral("not an absolute path");
    }
    if (!error.isEmpty())
        return false;
    if (target.scheme != base.scheme || target.host != base.host || target.port != base.port) {
        error = QStringLiteral("an address of another server");
        return false;
    }
    if (target.hasQueryOrFragment) {
        error = QStringLiteral("an address with a query");
        return false;
    }
    rawPath = target.path;
    return true;
}

} // namespace TvnFsListFilter
