/*
 * Checks the lookup of message texts by number: the language follows the locale passed in, else
 * the pinned one, else Qt's default. Unknown numbers give an empty text. Pinned and default
 * locales are process-wide state, so tests that change them put them back.
 */
#include "core/res/CoreStrings.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QLocale locale;
    const char* text2003;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name for a parameter
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class CoreStringsTest : public ::testing::TestWithParam<Case> {
protected:
    // Without this the last pinned locale would outlive its case and decide the default-locale
    // test below.
    void TearDown() override { CoreStrings::resetLocale(); }
};

TEST_P(CoreStringsTest, LanguageComesFromTheLocaleWithEnglishAsFallback)
{
    const Case& c = GetParam();
    EXPECT_EQ(CoreStrings::text(2003, c.locale).toStdString(), std::string(c.text2003));
    CoreStrings::setLocale(c.locale);
    EXPECT_EQ(CoreStrings::text(2003).toStdString(), std::string(c.text2003));
}

// Language alone decides: zh_TW expects the same text as zh_CN, while de_DE and C fall back to
// English.
INSTANTIATE_TEST_SUITE_P(Languages, CoreStringsTest, ::testing::Values(
    Case{"en_US", QLocale(QLocale::English, QLocale::UnitedStates), "Windows Sockets initialization failed!"},
    Case{"ja_JP", QLocale(QLocale::Japanese, QLocale::Japan), "Windows ソケットの初期化に失敗しました。"},
    Case{"zh_CN", QLocale(QLocale::Chinese, QLocale::China), "Windows 套接字初始化失败！"},
    Case{"zh_TW", QLocale(QLocale::Chinese, QLocale::Taiwan), "Windows 套接字初始化失败！"},
    Case{"de_DE", QLocale(QLocale::German, QLocale::Germany), "Windows Sockets initialization failed!"},
    Case{"C", QLocale::c(), "Windows Sockets initialization failed!"}));

TEST(CoreStrings, OleFailureTextStaysInTheTable)
{
    EXPECT_EQ(CoreStrings::text(2004, QLocale(QLocale::English)), QStringLiteral("OLE Liblary support initialization failed!"));
}

TEST(CoreStrings, UnknownNumberGivesAnEmptyText)
{
    EXPECT_FALSE(CoreStrings::contains(1999));
    EXPECT_TRUE(CoreStrings::text(1999).isEmpty());
    EXPECT_TRUE(CoreStrings::text(-1, QLocale(QLocale::Japanese)).isEmpty());
    EXPECT_TRUE(CoreStrings::contains(2003));
}

TEST(CoreStrings, WithoutAPinnedLocaleTheDefaultLocaleDecides)
{
    // A default-constructed QLocale copies the current default, so it must be taken before
    // setDefault.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    const QString ja = CoreStrings::text(2003);
    QLocale::setDefault(saved);
    EXPECT_EQ(ja, QStringLiteral("Windows ソケットの初期化に失敗しました。"));
}

} // namespace
