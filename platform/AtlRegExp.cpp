#include "platform/AtlRegExp.h"

namespace platform {
namespace {

// Characters with a meaning of their own in the ATL syntax.
const QString kMetaCharacters = QStringLiteral("\\.[](){}!^$*+?|-");
// Escaped letters that ATL reads as character-class abbreviations (\d, \w ...).
const QString kAbbreviations = QStringLiteral("abcdhnqwz");

} // namespace

QString AtlRegExp::Escape(const QString& literal)
{
    QString out;
    out.reserve(literal.size() * 2);
    for (const QChar c : literal) {
        if (kMetaCharacters.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

bool AtlRegExp::Parse(const QString& pattern, bool caseSensitive)
{
    m_items.clear();
    m_anchorStart = m_anchorEnd = false;
    m_caseSensitive = caseSensitive;
    m_valid = false;

    const qsizetype n = pattern.size();
    qsizetype i = 0;

    // One item at `i`: a character, an escape, '.' or a bracket class.
    auto parseAtom = [&](Item& item) -> bool {
        if (i >= n)
            return false;
        const QChar c = pattern[i];
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= n || kAbbreviations.contains(pattern[i + 1]))
                return false;
            item.kind = Item::Char;
            item.ch = pattern[i + 1];
            i += 2;
            return true;
        }
        if (c == QLatin1Char('.')) {
            item.kind = Item::Any;
            ++i;
            return true;
        }
        if (c == QLatin1Char('[')) {
            item.kind = Item::Set;
            ++i;
            if (i < n && pattern[i] == QLatin1Char('^')) {
                item.negated = true;
                ++i;
            }
            for (;;) {
                if (i >= n)
                    return false;
                QChar first = pattern[i];
                if (first == QLatin1Char(']')) {
                    ++i;
                    return !item.ranges.empty();
                }
                if (first == QLatin1Char('\\')) {
                    if (i + 1 >= n || kAbbreviations.contains(pattern[i + 1]))
                        return false;
                    first = pattern[++i];
                }
                ++i;
                QChar last = first;
                if (i + 1 < n && pattern[i] == QLatin1Char('-') && pattern[i + 1] != QLatin1Char(']')) {
                    last = pattern[i + 1];
                    if (last == QLatin1Char('\\')) {
                        if (i + 2 >= n || kAbbreviations.contains(pattern[i + 2]))
                            return false;
                        last = pattern[i + 2];
                        ++i;
                    }
                    i += 2;
                    if (last < first)
                        return false;
                }
                item.ranges.emplace_back(first.unicode(), last.unicode());
            }
        }
        // Metacharacters other than the ones handled here are outside the subset;
        // a plain '-' is an ordinary character.
        if (c != QLatin1Char('-') && kMetaCharacters.contains(c))
            return false;
        item.kind = Item::Char;
        item.ch = c;
        ++i;
        return true;
    };

    if (i < n && pattern[i] == QLatin1Char('^')) {
        m_anchorStart = true;
        ++i;
    }
    while (i < n) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('$') && i == n - 1) {
            m_anchorEnd = true;
            break;
        }
        Item item;
        if (c == QLatin1Char('(') || c == QLatin1Char('{')) {
            const QChar close = c == QLatin1Char('(') ? QLatin1Char(')') : QLatin1Char('}');
            ++i;
            if (!parseAtom(item) || i >= n || pattern[i] != close) {
                m_items.clear();
                return false;
            }
            ++i;
        } else if (!parseAtom(item)) {
            m_items.clear();
            return false;
        }
        if (i < n) {
            const QChar q = pattern[i];
            if (q == QLatin1Char('*') || q == QLatin1Char('+') || q == QLatin1Char('?')) {
                item.optional = q != QLatin1Char('+');
                item.repeated = q != QLatin1Char('?');
                ++i;
                if (i < n && pattern[i] == QLatin1Char('?'))
                    ++i; // lazy form
            }
        }
        m_items.push_back(std::move(item));
    }
    m_valid = true;
    return true;
}

bool AtlRegExp::Matches(const Item& item, QChar c) const
{
    switch (item.kind) {
    case Item::Any:
        return true;
    case Item::Char:
        return m_caseSensitive ? c == item.ch : c.toCaseFolded() == item.ch.toCaseFolded();
    case Item::Set: {
        bool in = false;
        for (const auto& [first, last] : item.ranges) {
            if (c.unicode() >= first && c.unicode() <= last) {
                in = true;
                break;
            }
            if (!m_caseSensitive) {
                const char16_t folded = c.toCaseFolded().unicode();
                const char16_t upper = c.toUpper().unicode();
                if ((folded >= first && folded <= last) || (upper >= first && upper <= last)) {
                    in = true;
                    break;
                }
            }
        }
        return in != item.negated;
    }
    }
    return false;
}

bool AtlRegExp::Match(const QString& subject) const
{
    if (!m_valid)
        return false;
    const qsizetype m = subject.size();
    // reach[j]: the items so far can have consumed the subject up to position j.
    std::vector<char> reach(m + 1, m_anchorStart ? 0 : 1);
    reach[0] = 1;
    std::vector<char> next(m + 1);
    for (const Item& item : m_items) {
        for (qsizetype j = 0; j <= m; ++j) {
            const bool step = j > 0 && Matches(item, subject[j - 1]);
            bool r = item.optional && reach[j];
            if (step) {
                if (reach[j - 1])
                    r = true;
                if (item.repeated && next[j - 1])
                    r = true;
            }
            next[j] = r;
        }
        reach.swap(next);
    }
    if (m_anchorEnd)
        return reach[m] != 0;
    for (const char r : reach)
        if (r)
            return true;
    return false;
}

} // namespace platform
