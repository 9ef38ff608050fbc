// The ATL pattern subset and the database's "regexp" function.
#include "DatabaseTestSupport.h"

#include "platform/AtlRegExp.h"

using namespace dbtest;
using platform::AtlRegExp;

namespace {

// Both strings are read as UTF-8. The expected result is that of a search anywhere in the subject,
// so "a.c" is found in "xxabcxx" while "^a.c" is not found in "xxabc".
struct MatchCase {
    const char* pattern;
    const char* subject;
    bool match;
};

TEST(AtlRegExpTest, MatchesThePatternShapesOfTheSystem)
{
    // In the folder pattern the starred group takes characters up to the next slash and the
    // optional group takes one slash. For "/a/b/c" they consume "b" and "/", and the leftover "c"
    // stands where "$" needs the end, so a grandchild is not a child. "/a/" passes because both
    // groups may be empty.
    const MatchCase cases[] = {
        // The children of a folder.
        {"^/a/([^/])*(/)?$", "/a/", true},
        {"^/a/([^/])*(/)?$", "/a/b", true},
        {"^/a/([^/])*(/)?$", "/a/b/", true},
        {"^/a/([^/])*(/)?$", "/a/b/c", false},
        {"^/a/([^/])*(/)?$", "/ab/", false},
        {"^/a/([^/])*(/)?$", "/A/b", false},
        {"^/a/([^/])*(/)?$", "x/a/b", false},
        // Escaped metacharacters are literal.
        {"^/a\\.b/([^/])*(/)?$", "/a.b/x", true},
        {"^/a\\.b/([^/])*(/)?$", "/axb/x", false},
        {"^/\\[1\\]\\?\\\\/$", "/[1]?\\/", true},
        {"^/\\[1\\]\\?\\\\/$", "/1/", false},
        // The rest of the subset.
        {"a.c", "xxabcxx", true},
        {"^a.c", "xxabc", false},
        {"ab+c", "abbbc", true},
        {"ab+c", "ac", false},
        {"ab*?c", "ac", true},
        {"^[a-c]+$", "abcabc", true},
        {"^[a-c]+$", "abd", false},
        {"^[^0-9]*$", "abc", true},
        {"^[^0-9]*$", "ab1", false},
        {"^{x}?y$", "y", true},
        {"^a-b$", "a-b", true},
        {"", "anything", true},
        // Groups of several items, nested, quantified, empty.
        {"(ab)c", "xabcx", true},
        {"(ab)c", "acb", false},
        {"^(ab)?c$", "c", true},
        {"^(ab)?c$", "abc", true},
        {"^(ab)?c$", "abac", false},
        {"^(ab)*c$", "ababc", true},
        {"^(ab)+c$", "c", false},
        {"^(ab)+c$", "ababc", true},
        {"^((a)b(c.*?))$", "abcxyz", true},
        {"^{a(b)}c$", "abc", true},
        {"^a()b$", "ab", true},
        {"^(a*)*b$", "aaab", true},
        {"file(1)", "file1.txt", true},
        {"file(1)", "file(1).txt", false},
        {"colou?r", "color", true},
        {".*?\\.txt", "a.txt.bak", true},
    };
    for (const MatchCase& c : cases) {
        // A new object for each pair keeps one pattern's result from leaking into the next. Parse
        // is asserted first because a false from Match would otherwise also pass for a pattern
        // that was refused.
        AtlRegExp re;
        ASSERT_TRUE(re.Parse(QString::fromUtf8(c.pattern))) << c.pattern;
        EXPECT_EQ(re.Match(QString::fromUtf8(c.subject)), c.match) << c.pattern << " ~ " << c.subject;
    }
}

TEST(AtlRegExpTest, RefusesWhatItDoesNotSupport)
{
    for (const char* pattern : {"a|b", "(a|b)", "[abc", "[]", "\\d+", "!a", "a$b", "*a", "a\\", "x(", "[z-a]",
                                "a)", "(a}", "{a)", "(?=a)", "a**", "(ab", "file("}) {
        AtlRegExp re;
        EXPECT_FALSE(re.Parse(QString::fromUtf8(pattern))) << pattern;
        // A refused pattern leaves the object matching nothing, so a caller that overlooks Parse's
        // result gets no hits.
        EXPECT_FALSE(re.Match(QStringLiteral("a")));
    }
}

TEST(AtlRegExpTest, EscapedTextMatchesOnlyItself)
{
    // The text mixes pattern metacharacters with ordinary and non-ASCII characters. Escape must
    // neutralise the first kind without changing the meaning of the others.
    const QString literal = QStringLiteral("a\\.b[c]d(e)f{g}h!i^j$k*l+m?n|o-p ü%");
    AtlRegExp re;
    ASSERT_TRUE(re.Parse(QStringLiteral("^") + AtlRegExp::Escape(literal) + QStringLiteral("$")));
    EXPECT_TRUE(re.Match(literal));
    EXPECT_FALSE(re.Match(literal + QLatin1Char('x')));
    // This subject has "x" where the literal has its dot. It would match if Escape left the dot as
    // a wildcard.
    EXPECT_FALSE(re.Match(QStringLiteral("a\\xb[c]d(e)f{g}h!i^j$k*l+m?n|o-p ü%")));
}

TEST(AtlRegExpTest, CaseInsensitiveMatching)
{
    AtlRegExp re;
    // Passing false ignores case for single characters and for ranges alike: "AB" meets "ab", and
    // "D" falls in "[c-d]".
    ASSERT_TRUE(re.Parse(QStringLiteral("^ab[c-d]$"), false));
    EXPECT_TRUE(re.Match(QStringLiteral("ABD")));
}

TEST(AtlRegExpTest, LongSubjectsTakeLinearTime)
{
    AtlRegExp re;
    // The subject has no "b", so the match must fail after every way of sharing the letters among
    // the groups is ruled out. A matcher that tries those splits one by one would practically hang
    // here; no time limit is asserted.
    ASSERT_TRUE(re.Parse(QStringLiteral("^(a)*(a)*(a)*(a)*(a)*b$")));
    EXPECT_FALSE(re.Match(QString(20000, QLatin1Char('a'))));
    ASSERT_TRUE(re.Parse(QStringLiteral("^((a*)*(a.*?)*)*b$")));
    EXPECT_FALSE(re.Match(QString(20000, QLatin1Char('a'))));
}

TEST(AtlRegExpTest, DeeplyNestedGroupsNeitherOverflowNorMatchWrongly)
{
    // One level of recursion for each bracket could exhaust the stack at this depth, in parsing,
    // matching or destruction.
    const int depth = 100000;
    const QString nested = QString(depth, QLatin1Char('(')) + QLatin1Char('x') + QString(depth, QLatin1Char(')'));
    AtlRegExp re;
    ASSERT_TRUE(re.Parse(nested));
    EXPECT_TRUE(re.Match(QStringLiteral("axb")));
    EXPECT_FALSE(re.Match(QStringLiteral("ab")));
    // The same depth without closing brackets must be refused in an orderly way too.
    EXPECT_FALSE(re.Parse(QString(depth, QLatin1Char('(')) + QLatin1Char('x')));
}

class RegexpFunctionTest : public DatabaseTest {};

TEST_F(RegexpFunctionTest, AnswersOneZeroOrNull)
{
    makeDataDir();
    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    CSQLiteRows rows;
    // SQLite turns "X REGEXP Y" into regexp(Y, X), so the pattern is the function's first
    // argument. The direct calls cover a numeric pattern, a missing argument and a NULL; they must
    // give NULL and not make the statement fail.
    ASSERT_TRUE(db.ExecQuery(QStringLiteral("SELECT ?1 REGEXP ?2 AS hit, ?3 REGEXP ?2 AS miss, 'a' REGEXP 'a|b' AS other,"
                                            " regexp(1, 'x') AS number, regexp('x') AS one, regexp(NULL, 'x') AS nul"),
                             {QStringLiteral("/a/b"), QStringLiteral("^/a/([^/])*(/)?$"), QStringLiteral("/a/b/c")},
                             &rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("hit")), QStringLiteral("1"));
    EXPECT_EQ(rows[0].value(QStringLiteral("miss")), QStringLiteral("0"));
    // A null QString equals an empty one, so the value alone cannot tell NULL from empty text. The
    // typeof query below settles that for the unsupported pattern.
    for (const char* column : {"other", "number", "one", "nul"}) {
        EXPECT_TRUE(rows[0].contains(QLatin1String(column)));
        EXPECT_EQ(rows[0].value(QLatin1String(column)), QString()) << column; // NULL
    }
    // The raw form shows the NULL as no bytes at all.
    CSQLiteRows nulls;
    ASSERT_TRUE(db.ExecQuery(QStringLiteral("SELECT typeof('a' REGEXP 'a|b') AS t;"), &nulls));
    EXPECT_EQ(nulls[0].value(QStringLiteral("t")), QStringLiteral("null"));
}

} // namespace
