/*
 * Checks URL escaping and its reverse, first with tables of exact results and then with round
 * trips, and the UTF-8 conversions beside them. UrlEncode escapes the UTF-8 bytes outside a fixed
 * ASCII set. UrlSafe runs on its output and escapes characters that set lets through, such as '?'
 * and '[', but leaves '%' alone so that existing escapes are not escaped twice. One UrlDecode
 * therefore undoes both steps.
 */
#include "foundation/shared/Utils.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    QString input;
    QString expected;
};

// Lets GoogleTest show a failing case as readable input and output.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << '"' << c.input.toStdString() << "\" -> \"" << c.expected.toStdString() << '"';
}

class UrlEncodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(UrlEncodeTable, EncodesExactly)
{
    EXPECT_EQ(Utils::UrlEncode(GetParam().input), GetParam().expected);
}

// Escapes are made per UTF-8 byte, so U+3042 becomes three of them and U+1F600 four.
INSTANTIATE_TEST_SUITE_P(Utils, UrlEncodeTable, ::testing::Values(
    Case{"a b-c=d.txt", "a%20b%2Dc%3Dd.txt"},
    Case{"/x/y/", "/x/y/"},
    Case{"-", "%2D"},
    Case{".", "."},
    Case{"/", "/"},
    Case{"0", "0"},
    Case{":", ":"},
    Case{"=", "%3D"},
    Case{"?", "?"},
    Case{"@", "@"},
    Case{"z", "z"},
    Case{"{", "%7B"},
    Case{"~", "%7E"},
    Case{QString(QChar(0x7F)), "%7F"},
    Case{QString(QChar(0x3042)), "%E3%81%82"},
    Case{QString::fromUtf8("\xF0\x9F\x98\x80"), "%F0%9F%98%80"}, // U+1F600, one astral character
    Case{"#", "%23"},
    Case{"%", "%25"},
    Case{"+", "%2B"},
    Case{"", ""},
    Case{QString(QChar(0)) + "a", "%00a"}));

// The whole ASCII range against the exact set of bytes that are copied.
TEST(UrlEncode, CopiesExactlyTheDocumentedSet)
{
    // This is the ASCII run from '.' to 'z' with '=' left out.
    const QByteArray copied = "./0123456789:;<>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz";
    // Stops at 127 because a character from 128 up takes more than one UTF-8 byte and so more than
    // one escape.
    for (int b = 0; b < 128; ++b) {
        const QString in(QChar(static_cast<char16_t>(b)));
        // For '-', value 0x2D, the pattern gives "%2d" and toUpper makes it "%2D"; the zero
        // padding turns 9 into "%09".
        const QString expected = copied.contains(static_cast<char>(b))
            ? in
            : QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        EXPECT_EQ(Utils::UrlEncode(in), expected) << "byte " << b;
    }
}

TEST(UrlSafe, EscapesWhatUrlsCannotCarryAndKeepsPercent)
{
    // The "%20" must survive: escaping its '%' again would give "%2520".
    EXPECT_EQ(Utils::UrlSafe("a?b[c\\d%20e"), "a%3Fb%5Bc%5Cd%20e");
    EXPECT_EQ(Utils::UrlSafe("?<>[\\]^`"), "%3F%3C%3E%5B%5C%5D%5E%60");
    EXPECT_EQ(Utils::UrlSafe("/plain/path%25x.txt"), "/plain/path%25x.txt");
    EXPECT_EQ(Utils::UrlSafe(""), "");
}

class UrlDecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(UrlDecodeTable, Decodes)
{
    EXPECT_EQ(Utils::UrlDecode(GetParam().input), GetParam().expected);
}

// The value of an escape decides whether it is kept: "%09" vanishes and "%0A" stays. Escaped bytes
// are read together as UTF-8, so "%E3%81%82" is one character, while "%C3" alone is an incomplete
// sequence and becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(Utils, UrlDecodeTable, ::testing::Values(
    Case{"/plain/d0001/f001.txt", "/plain/d0001/f001.txt"}, // nothing to decode
    Case{"%09", ""},          // values 0-9 are dropped
    Case{"%00x%01", "x"},
    Case{"%0A", "\n"},        // 10 and above are kept
    Case{"a+b", "a b"},
    Case{"%E3%81%82", QString(QChar(0x3042))},
    Case{"%e3%81%82", QString(QChar(0x3042))},
    Case{"%G1", ""},          // a non-hex digit counts 0: value 1, dropped
    Case{"%4G", "@"},         // 0x40
    Case{"%", "%"},           // fewer than two characters after '%': kept
    Case{"%4", "%4"},
    Case{"ab%", "ab%"},
    Case{"a%4", "a%4"},
    Case{"%41", "A"},
    Case{"%2B%25", "+%"},
    Case{"%C3", QString(QChar(0xFFFD))},
    Case{QString::fromUtf8("\xC3\xA9%20\xF0\x9F\x98\x80+x"), QString::fromUtf8("\xC3\xA9 \xF0\x9F\x98\x80 x")},
    Case{"", ""}));

// None of the paths holds a character with a value from 0 to 9, since the decoder drops those and
// they could not come back.
TEST(UrlCodec, RoundTripsPaths)
{
    const QString paths[] = {
        QString::fromUtf8("/\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80/a?b#c%d+e f.txt"),
        "/x/100% done+more/?q=1&r=2#frag",
        QString::fromUtf8("/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80/[a]^`b\\c<d>e"),
        "/a b/c-d=e~f/{g}|h;i:j@k_l",
        "%25%2B%",
    };
    for (const QString& path : paths) {
        const QString encoded = Utils::UrlEncode(path);
        // A literal '+' survives only because the encoder writes "%2B"; a bare one would decode to
        // a space.
        EXPECT_EQ(Utils::UrlDecode(encoded), path);

        const QString url = Utils::UrlSafe(encoded);
        for (const char c : QByteArray(" ?#[]\\^`<>+"))
            EXPECT_FALSE(url.contains(QLatin1Char(c))) << url.toStdString() << " carries " << c;
        EXPECT_EQ(Utils::UrlDecode(url), path);
    }
}

TEST(Utf, ConvertsWholeLengthIncludingNul)
{
    // Five UTF-16 units, the last two a surrogate pair, match nine UTF-8 bytes: 1 + 1 + 3 + 4.
    const QString wide = QString("a") + QChar(0) + QChar(0x3042) + QString::fromUtf8("\xF0\x9F\x98\x80");
    // The explicit length is needed because the array would otherwise end at the NUL after 'a'.
    const QByteArray utf8("a\0\xE3\x81\x82\xF0\x9F\x98\x80", 9);
    EXPECT_EQ(Utils::Utf16ToUtf8(wide), utf8);
    EXPECT_EQ(Utils::Utf8ToUtf16(utf8), wide);
    // The literal is split because "\xFFb" would be read as one hex escape. The invalid byte
    // becomes a single U+FFFD and the text after it is kept.
    EXPECT_EQ(Utils::Utf8ToUtf16(QByteArray("a\xFF" "b")), QString("a") + QChar(0xFFFD) + "b");
    EXPECT_TRUE(Utils::Utf16ToUtf8(QString()).isEmpty());
}

} // namespace
