#include "platform/AtlRegExp.h"

#include <utility>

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

// Builds the automaton (Thompson's construction) without recursion, so a deeply
// nested pattern cannot exhaust the stack.
class AtlRegExp::Parser {
public:
    Parser(const QString& pattern, std::vector<State>& states) : m_pattern(pattern), m_states(states) {}

    // The start state, or -1 when the pattern is refused.
    int Build(bool& anchorStart, bool& anchorEnd)
    {
        const qsizetype n = m_pattern.size();
        std::vector<Level> levels(1);
        Fragment pending;
        bool hasPending = false;
        auto flush = [&] {
            if (hasPending)
                Append(levels.back(), std::move(pending));
            hasPending = false;
        };

        qsizetype i = 0;
        if (i < n && m_pattern[i] == QLatin1Char('^')) {
            anchorStart = true;
            ++i;
        }
        while (i < n) {
            const QChar c = m_pattern[i];
            if (c == QLatin1Char('$') && i == n - 1 && levels.size() == 1) {
                anchorEnd = true;
                break;
            }
            if (c == QLatin1Char('*') || c == QLatin1Char('+') || c == QLatin1Char('?')) {
                if (!hasPending)
                    return -1; // nothing to repeat
                pending = Quantify(std::move(pending), c.toLatin1());
                flush();
                ++i;
                if (i < n && m_pattern[i] == QLatin1Char('?'))
                    ++i; // the lazy form
                continue;
            }
            flush();
            if (c == QLatin1Char('(') || c == QLatin1Char('{')) {
                levels.push_back(Level{{}, false, c == QLatin1Char('(') ? QLatin1Char(')') : QLatin1Char('}')});
                ++i;
                continue;
            }
            if (c == QLatin1Char(')') || c == QLatin1Char('}')) {
                if (levels.size() == 1 || levels.back().close != c)
                    return -1;
                pending = Finish(std::move(levels.back()));
                levels.pop_back();
                hasPending = true;
                ++i;
                continue;
            }
            if (!ParseAtom(i, pending))
                return -1;
            hasPending = true;
        }
        flush();
        if (levels.size() != 1)
            return -1;
        Fragment whole = Finish(std::move(levels.back()));
        const int accept = Add(State{});
        Patch(whole, accept);
        return whole.start;
    }

private:
    // A piece of the automaton: its entry and the ways out still to be connected
    // (state, second way of a fork).
    struct Fragment {
        int start = -1;
        std::vector<std::pair<int, bool>> outs;
    };
    // An open group (or the whole pattern): the items so far.
    struct Level {
        Fragment sequence;
        bool hasItems = false;
        QChar close;
    };

    int Add(State state)
    {
        m_states.push_back(std::move(state));
        return static_cast<int>(m_states.size()) - 1;
    }

    void Patch(const Fragment& fragment, int target)
    {
        for (const auto& [state, second] : fragment.outs)
            (second ? m_states[static_cast<size_t>(state)].other : m_states[static_cast<size_t>(state)].next) = target;
    }

    void Append(Level& level, Fragment item)
    {
        if (!level.hasItems) {
            level.sequence = std::move(item);
            level.hasItems = true;
            return;
        }
        Patch(level.sequence, item.start);
        level.sequence.outs = std::move(item.outs);
    }

    // A level's items as one fragment; an empty one passes through.
    Fragment Finish(Level level)
    {
        if (level.hasItems)
            return std::move(level.sequence);
        State pass;
        pass.kind = State::Split;
        const int state = Add(pass);
        return Fragment{state, {{state, false}}};
    }

    Fragment Quantify(Fragment item, char quantifier)
    {
        State fork;
        fork.kind = State::Split;
        fork.next = item.start;
        const int state = Add(fork);
        switch (quantifier) {
        case '?':
            item.outs.emplace_back(state, true);
            return Fragment{state, std::move(item.outs)};
        case '*':
            Patch(item, state);
            return Fragment{state, {{state, true}}};
        default: // '+'
            Patch(item, state);
            return Fragment{item.start, {{state, true}}};
        }
    }

    // One character step at `i`: a character, an escape, '.' or a bracket class.
    bool ParseAtom(qsizetype& i, Fragment& out)
    {
        const qsizetype n = m_pattern.size();
        State item;
        const QChar c = m_pattern[i];
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= n || kAbbreviations.contains(m_pattern[i + 1]))
                return false;
            item.kind = State::Char;
            item.ch = m_pattern[i + 1];
            i += 2;
        } else if (c == QLatin1Char('.')) {
            item.kind = State::Any;
            ++i;
        } else if (c == QLatin1Char('[')) {
            if (!ParseSet(i, item))
                return false;
        } else {
            // Metacharacters other than the ones handled here are outside the
            // subset; a plain '-' is an ordinary character.
            if (c != QLatin1Char('-') && kMetaCharacters.contains(c))
                return false;
            item.kind = State::Char;
            item.ch = c;
            ++i;
        }
        const int state = Add(std::move(item));
        out = Fragment{state, {{state, false}}};
        return true;
    }

    bool ParseSet(qsizetype& i, State& item)
    {
        const qsizetype n = m_pattern.size();
        item.kind = State::Set;
        ++i;
        if (i < n && m_pattern[i] == QLatin1Char('^')) {
            item.negated = true;
            ++i;
        }
        for (;;) {
            if (i >= n)
                return false;
            QChar first = m_pattern[i];
            if (first == QLatin1Char(']')) {
                ++i;
                return !item.ranges.empty();
            }
            if (first == QLatin1Char('\\')) {
                if (i + 1 >= n || kAbbreviations.contains(m_pattern[i + 1]))
                    return false;
                first = m_pattern[++i];
            }
            ++i;
            QChar last = first;
            if (i + 1 < n && m_pattern[i] == QLatin1Char('-') && m_pattern[i + 1] != QLatin1Char(']')) {
                last = m_pattern[i + 1];
                if (last == QLatin1Char('\\')) {
                    if (i + 2 >= n || kAbbreviations.contains(m_pattern[i + 2]))
                        return false;
                    last = m_pattern[i + 2];
                    ++i;
                }
                i += 2;
                if (last < first)
                    return false;
            }
            item.ranges.emplace_back(first.unicode(), last.unicode());
        }
    }

    const QString& m_pattern;
    std::vector<State>& m_states;
};

bool AtlRegExp::Parse(const QString& pattern, bool caseSensitive)
{
    m_states.clear();
    m_anchorStart = m_anchorEnd = false;
    m_caseSensitive = caseSensitive;
    m_valid = false;
    m_start = Parser(pattern, m_states).Build(m_anchorStart, m_anchorEnd);
    if (m_start < 0) {
        m_states.clear();
        return false;
    }
    m_valid = true;
    return true;
}

bool AtlRegExp::Steps(const State& state, QChar c) const
{
    switch (state.kind) {
    case State::Any:
        return true;
    case State::Char:
        return m_caseSensitive ? c == state.ch : c.toCaseFolded() == state.ch.toCaseFolded();
    case State::Set: {
        bool in = false;
        for (const auto& [first, last] : state.ranges) {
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
        return in != state.negated;
    }
    case State::Split:
    case State::Accept:
        return false;
    }
    return false;
}

void AtlRegExp::AddClosure(std::vector<int>& set, std::vector<int>& mark, int generation, int state) const
{
    std::vector<int> todo{state};
    while (!todo.empty()) {
        const int s = todo.back();
        todo.pop_back();
        if (s < 0 || mark[static_cast<size_t>(s)] == generation)
            continue;
        mark[static_cast<size_t>(s)] = generation;
        const State& st = m_states[static_cast<size_t>(s)];
        if (st.kind == State::Split) {
            todo.push_back(st.other);
            todo.push_back(st.next);
        } else {
            set.push_back(s);
        }
    }
}

bool AtlRegExp::Match(const QString& subject) const
{
    if (!m_valid)
        return false;
    const qsizetype m = subject.size();
    std::vector<int> mark(m_states.size(), -1);
    int generation = 0;
    std::vector<int> current;
    std::vector<int> next;
    AddClosure(current, mark, generation, m_start);
    for (qsizetype j = 0;; ++j) {
        for (const int s : current) {
            if (m_states[static_cast<size_t>(s)].kind == State::Accept && (!m_anchorEnd || j == m))
                return true;
        }
        if (j == m)
            return false;
        ++generation;
        next.clear();
        const QChar c = subject[j];
        for (const int s : current) {
            const State& st = m_states[static_cast<size_t>(s)];
            if (Steps(st, c))
                AddClosure(next, mark, generation, st.next);
        }
        // Unanchored: a match may also begin after this character.
        if (!m_anchorStart)
            AddClosure(next, mark, generation, m_start);
        current.swap(next);
        if (current.empty() && m_anchorStart)
            return false;
    }
}

} // namespace platform
