#include "core/foundation/LogRedaction.h"

#include <QRegularExpression>

namespace {

struct Patterns {
    // Header lines and "accessCode: " member lines: the name (not inside a longer
    // word; "Proxy-Authorization" and "Set-Cookie" qualify), a single colon, then the
    // value up to the line's end.
    QRegularExpression header{
        QStringLiteral(R"re((^|[^A-Za-z0-9])((?:Authorization|Set-Cookie|Cookie|accessCode)[ \t]*:(?!:)[ \t]*)[^\r\n]*)re"),
        QRegularExpression::CaseInsensitiveOption};
    // "accessUrl: " member lines: the URL ends in the access code, its last
    // non-empty segment (with a trailing '/', if any), which is dropped.
    QRegularExpression accessUrl{
        QStringLiteral(R"re((^|[^A-Za-z0-9])(accessUrl[ \t]*:(?!:)[ \t]*(?:[^\r\n]*/)?)[^/\r\n]+/?(?=[\r\n]|$))re"),
        QRegularExpression::CaseInsensitiveOption};
    // Query and form values.
    QRegularExpression query{
        QStringLiteral(R"re((^|[^A-Za-z0-9])(password|accessPassword|newPassword|apikey|token|accessCode)=[^&\s"']*)re"),
        QRegularExpression::CaseInsensitiveOption};
    // JSON string members (escaped quotes inside the value included). The access
    // URL holds the access code.
    QRegularExpression json{
        QStringLiteral(R"re(("(?:token|password|accessPassword|accessCode|accessUrl)"\s*:\s*")(?:[^"\\]|\\.)*("?))re"),
        QRegularExpression::CaseInsensitiveOption};
};

const Patterns& patterns()
{
    // One set per thread: matching never shares a pattern object between threads.
    thread_local const Patterns p;
    return p;
}

} // namespace

QString RedactSecrets(const QString& text)
{
    if (!text.contains(QLatin1Char(':')) && !text.contains(QLatin1Char('=')))
        return text;
    const Patterns& p = patterns();
    QString out = text;
    out.replace(p.json, QStringLiteral("\\1\\2"));
    out.replace(p.header, QStringLiteral("\\1\\2"));
    out.replace(p.accessUrl, QStringLiteral("\\1\\2"));
    out.replace(p.query, QStringLiteral("\\1\\2="));
    return out;
}
