#pragma once

#include "platform/Export.h"

#include <QString>

#include <vector>

namespace platform {

// The subset of the ATL regular-expression syntax that the system's patterns use:
// literal characters, '\' escapes of single characters, '.', bracket classes
// ("[a-z]", "[^/]"), groups "( )" and "{ }" around any sequence of items (nested,
// empty too), the quantifiers '*', '+' and '?' after a character, class or group
// (a following '?' makes them lazy, which does not change whether a text matches),
// '^' at the start and '$' at the end. Anything else (alternation '|', '!', the
// ATL abbreviations such as "\d", a quantifier with nothing to repeat, unbalanced
// brackets) is refused by Parse. Matching runs in time proportional to pattern
// length times subject length, whatever the pattern.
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
    // One state of the pattern's automaton: a step over one character (a literal,
    // any character, a class), a fork of two ways, or the accepting state.
    struct State {
        enum Kind { Char, Any, Set, Split, Accept } kind = Accept;
        QChar ch;
        std::vector<std::pair<char16_t, char16_t>> ranges; // Set members
        bool negated = false;
        int next = -1;  // the way on (Split: the first of two)
        int other = -1; // Split: the second way
    };
    class Parser;
    bool Steps(const State& state, QChar c) const;
    // Adds `state` and every state reachable from it without a character.
    void AddClosure(std::vector<int>& set, std::vector<int>& mark, int generation, int state) const;

    std::vector<State> m_states;
    int m_start = -1;
    bool m_anchorStart = false;
    bool m_anchorEnd = false;
    bool m_caseSensitive = true;
    bool m_valid = false;
};

} // namespace platform
