#pragma once

#include "platform/Export.h"

#include <QString>

#include <vector>

namespace platform {

// The subset of the ATL regular-expression syntax that the system's patterns use:
// literal characters, '\' escapes of single characters, '.', bracket classes
// ("[a-z]", "[^/]"), a group "( )" or "{ }" around one such item, the quantifiers
// '*', '+' and '?' (a following '?' makes them lazy, which does not change whether
// a text matches), '^' at the start and '$' at the end. Anything else (alternation,
// '!', multi-item groups, the ATL abbreviations such as "\d") is refused by Parse.
// Matching runs in time proportional to pattern length times subject length.
class VELMORA_CORE_EXPORT AtlRegExp {
public:
    // False (and nothing matches) when the pattern is malformed or outside the subset.
    bool Parse(const QString& pattern, bool caseSensitive = true);
    bool IsValid() const { return m_valid; }
    // Whether `subject` holds a match: anywhere, or at the start/end where the
    // pattern is anchored.
    bool Match(const QString& subject) const;

    // `literal` with every metacharacter of the syntax escaped, so a pattern built
    // from it matches exactly that text.
    static QString Escape(const QString& literal);

private:
    struct Item {
        enum Kind { Char, Any, Set } kind = Char;
        QChar ch;
        std::vector<std::pair<char16_t, char16_t>> ranges; // Set members
        bool negated = false;
        bool optional = false; // minimum 0
        bool repeated = false; // no maximum
    };
    bool Matches(const Item& item, QChar c) const;

    std::vector<Item> m_items;
    bool m_anchorStart = false;
    bool m_anchorEnd = false;
    bool m_caseSensitive = true;
    bool m_valid = false;
};

} // namespace platform
