/*
 * Checks how TvnDiskOemInfoParse turns a record's JSON text into switches, a reset link and a list
 * of extra links, all written into the same record. The result is 200 for JSON that could be read,
 * even if it holds nothing useful, and -1 for a null record or a text that is not JSON. Most cases
 * start from a record that is already filled, because a parse changes just what the text mentions.
 * Links are appended, so a caller that reuses a record must clear the list first.
 */
#include "core/foundation/TvnDiskOemInfo.h"

#include <gtest/gtest.h>

namespace {

CTvnDiskOemInfo withText(const char* json)
{
    CTvnDiskOemInfo info;
    info.m_strOemInfo = QString::fromUtf8(json);
    return info;
}

// A record with every value set, to see what a parse leaves alone.
CTvnDiskOemInfo preset(const char* json)
{
    CTvnDiskOemInfo info = withText(json);
    info.m_bEnableAccountNameChange = true;
    info.m_bEnablePasswordChange = true;
    info.m_bEnablePlanChange = true;
    info.m_bEnablePasswordReset = true;
    info.m_strPasswordResetLink = QStringLiteral("https://old/");
    info.m_additionalLinks.emplace_back(QStringLiteral("Old"), QStringLiteral("https://old/l"));
    return info;
}

// Compares with the values that preset sets, so it is meaningful just for records made there. The
// one old link must still be alone in the list.
void expectUnchanged(const CTvnDiskOemInfo& info)
{
    EXPECT_TRUE(info.m_bEnableAccountNameChange);
    EXPECT_TRUE(info.m_bEnablePasswordChange);
    EXPECT_TRUE(info.m_bEnablePlanChange);
    EXPECT_TRUE(info.m_bEnablePasswordReset);
    EXPECT_EQ(info.m_strPasswordResetLink, QStringLiteral("https://old/"));
    ASSERT_EQ(info.m_additionalLinks.size(), 1u);
}

TEST(DiskOemInfoParseTest, GoodText)
{
    CTvnDiskOemInfo info = withText(R"({"resultCode":0,"status":{"statusCode":200},
        "uielements":{"changeAccountName":true,"changePass":false,"changePlan":true,"showResetPassLink":true,
        "urlResetPass":"https://example.test/reset",
        "extensions":[{"title":"Hilfe \u00fc","url":"https://example.test/help"},{"title":"Blog","url":"http://b/"}]}})");
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    EXPECT_TRUE(info.m_bEnableAccountNameChange);
    EXPECT_FALSE(info.m_bEnablePasswordChange);
    EXPECT_TRUE(info.m_bEnablePlanChange);
    EXPECT_TRUE(info.m_bEnablePasswordReset);
    EXPECT_EQ(info.m_strPasswordResetLink, QStringLiteral("https://example.test/reset"));
    ASSERT_EQ(info.m_additionalLinks.size(), 2u);
    // Inside the raw string the escape reaches the JSON reader as six characters; in the literal
    // here the compiler resolves it. Both must end as the same letter.
    EXPECT_EQ(info.m_additionalLinks[0].first, QStringLiteral("Hilfe \u00fc"));
    EXPECT_EQ(info.m_additionalLinks[0].second, QStringLiteral("https://example.test/help"));
    EXPECT_EQ(info.m_additionalLinks[1].first, QStringLiteral("Blog"));

    // Deep copy.
    const CTvnDiskOemInfo copy = info;
    info.m_additionalLinks.clear();
    EXPECT_EQ(copy.m_additionalLinks.size(), 2u);
}

TEST(DiskOemInfoParseTest, SwitchesOfOtherKindsAreOffAndMissingOnesStay)
{
    CTvnDiskOemInfo info = preset(R"({"uielements":{"changePass":true,"changePlan":"yes"}})");
    // Turned off by hand so that the true in the text is seen to arrive; preset had it on already.
    info.m_bEnablePasswordChange = false;
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    EXPECT_TRUE(info.m_bEnablePasswordChange);
    // The string "yes" is not a JSON boolean, so the switch goes off instead of keeping its preset
    // true.
    EXPECT_FALSE(info.m_bEnablePlanChange);
    EXPECT_TRUE(info.m_bEnableAccountNameChange);
    EXPECT_TRUE(info.m_bEnablePasswordReset);
}

TEST(DiskOemInfoParseTest, ResetLinkOfAnotherKindClearsTheSwitch)
{
    CTvnDiskOemInfo info = preset(R"({"uielements":{"urlResetPass":5}})");
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    EXPECT_FALSE(info.m_bEnablePasswordReset);
    // The old link stays although the switch was cleared, so a filled link does not mean that the
    // reset is enabled.
    EXPECT_EQ(info.m_strPasswordResetLink, QStringLiteral("https://old/"));
}

TEST(DiskOemInfoParseTest, ExtensionElements)
{
    CTvnDiskOemInfo info = withText(R"({"uielements":{"extensions":[
        {"title":"Help"}, {"title":5,"url":"Help"}, {"title":"A","url":null}, 7, "x", {}]}})");
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    // The first element gives Help with an empty address. The other five yield a single link with
    // both halves empty: neither the title A nor the url Help reaches the list.
    ASSERT_EQ(info.m_additionalLinks.size(), 2u);
    EXPECT_EQ(info.m_additionalLinks[0], CTvnDiskOemInfo::Link(QStringLiteral("Help"), QString()));
    EXPECT_EQ(info.m_additionalLinks[1], CTvnDiskOemInfo::Link(QString(), QString()));

    // An object of elements is walked in key order; links are appended.
    info.m_strOemInfo = QStringLiteral(R"({"uielements":{"extensions":{"b":{"title":"B"},"a":{"title":"A"}}}})");
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    ASSERT_EQ(info.m_additionalLinks.size(), 4u);
    // The list already held two links, so the new ones start at index 2. A precedes B although b
    // is written first in the text.
    EXPECT_EQ(info.m_additionalLinks[2].first, QStringLiteral("A"));
    EXPECT_EQ(info.m_additionalLinks[3].first, QStringLiteral("B"));

    // A parse without a reset adds the links again.
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    EXPECT_EQ(info.m_additionalLinks.size(), 6u);

    CTvnDiskOemInfo scalar = preset(R"({"uielements":{"extensions":"none"}})");
    ASSERT_EQ(TvnDiskOemInfoParse(&scalar), 200);
    expectUnchanged(scalar);
}

struct TextCase {
    const char* text;
    int result;
};

class DiskOemInfoTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DiskOemInfoTextTest, LeavesTheRecordAsItWas)
{
    // The record starts full, so a parse that reset or half filled it would show, whether the
    // result is 200 or -1.
    CTvnDiskOemInfo info = preset(GetParam().text);
    EXPECT_EQ(TvnDiskOemInfoParse(&info), GetParam().result) << GetParam().text;
    expectUnchanged(info);
    EXPECT_EQ(info.m_strOemInfo, QString::fromUtf8(GetParam().text));
}

// An array around a good object is not searched: its changePass false would otherwise switch off
// the preset true. A resultCode that is text or too large for an integer does not fail the parse,
// while characters after a complete object do.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskOemInfoTextTest,
    ::testing::Values(
        // The database column's default and texts with nothing to read.
        TextCase{"{}", 200}, TextCase{"[]", 200}, TextCase{"5", 200}, TextCase{"\"text\"", 200},
        TextCase{"null", 200}, TextCase{R"({"uielements":[]})", 200}, TextCase{R"({"uielements":"x"})", 200},
        TextCase{R"({"uielements":{}})", 200}, TextCase{R"({"resultCode":"abc"})", 200},
        TextCase{R"({"resultCode":1e40})", 200}, TextCase{R"([{"uielements":{"changePass":false}}])", 200},
        // Not JSON.
        TextCase{"not json", -1}, TextCase{"", -1}, TextCase{"{\"uielements\":", -1}, TextCase{"{} trailing", -1}));

TEST(DiskOemInfoParseTest, NullRecord)
{
    EXPECT_EQ(TvnDiskOemInfoParse(nullptr), -1);
}

} // namespace
