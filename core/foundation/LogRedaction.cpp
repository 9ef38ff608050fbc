#include "core/foundation/LogRedaction.h"

#include <QRegularExpression>

namespace {

struct Patterns {
    // Header lines: the name (not inside a longer word; "Proxy-Authorization" and
    // "Set-Cookie" qualify), a single colon, then the value up to the line's end.
    QRegularExpression header{
        QStringLiteral(R"re((^|[^A-Za-z0-9])((?:Authorization|Set-Cookie|Cookie)[ \t]*:(?!:)[ \t]*)[^\r\n]*)re"),
        QRegularExpression::CaseInsensitiveOption};
    // Query and form values.
    QRegularExpression query{
        QStringLiteral(R"re((^|[^A-Za-z0-9])(password|accessPassword|newPassword|apikey|token|accessCode)=[^&\s"']*)re"),
        QRegularExpression::CaseInsensitiveOption};
    // JSON string members (escaped quotes inside the value included).
    QRegularExpression json{
        QStringLiteral(R"re(("(?:token|password|accessPassword)"\s*:\s*")(?:[^"\\]|\\.)*("?))re"),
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
    out.replace(p.query, QStringLiteral("\\1\\2="));
    return out;
}
