#include "app/res/AppStrings.h"
#include "core/res/CoreStrings.h"
#include "platform/StringTable.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

// The program's table answers in the pinned language, falls back to English and
// knows nothing of the core's numbers.
TEST(AppStrings, FollowsThePinnedLanguageAndStaysApartFromTheCoreTable)
{
    EXPECT_EQ(AppStrings::text(215, QLocale(QLocale::English)), QStringLiteral("Unknown command-line parameter!"));
    CoreStrings::setLocale(QLocale(QLocale::Japanese));
    EXPECT_EQ(AppStrings::text(211), QStringLiteral("転送処理が終了するまでお待ちください。"));
    CoreStrings::resetLocale();
    EXPECT_FALSE(AppStrings::contains(2003));
    EXPECT_TRUE(AppStrings::text(2003).isEmpty());
    EXPECT_TRUE(CoreStrings::contains(2003));
}

// English menus mark a letter of the word; Japanese and Chinese keep the letter in
// brackets after the text. A table with an English "(&X)" does not compile.
TEST(AppStrings, EnglishMnemonicsSitInTheWordOthersInBrackets)
{
    struct Case {
        int id;
        const char16_t* en;
        const char16_t* ja;
        const char16_t* zh;
    };
    const Case cases[] = {
        {9800, u"&Open", u"開く(&O)", u"打开(&O)"},
        {9806, u"Cu&t", u"切り取り(&X)", u"剪切(&X)"},
        {9823, u"R&efresh", u"最新の情報に更新(&E)", u"刷新(&E)"},
        {9829, u"&Empty Trash", u"ごみ箱を空にする(&D)", u"清空回收站(&D)"},
        {250, u"Synchroni&ze", u"同期(&Z)", u"同步(&Z)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AppStrings::text(c.id, QLocale(QLocale::English)), QString::fromUtf16(c.en));
        EXPECT_EQ(AppStrings::text(c.id, QLocale(QLocale::Japanese)), QString::fromUtf16(c.ja));
        EXPECT_EQ(AppStrings::text(c.id, QLocale(QLocale::Chinese)), QString::fromUtf16(c.zh));
    }
    EXPECT_TRUE(platform::hasBracketMnemonic(u"開く(&O)"));
    EXPECT_FALSE(platform::hasBracketMnemonic(u"&Open"));
    EXPECT_FALSE(platform::hasBracketMnemonic(u"Copy (C) & more"));
}

// Qt's own buttons follow the tables' language.
TEST(AppStrings, QtButtonsSpeakTheLanguageOfTheTables)
{
    struct Case {
        QLocale locale;
        bool translated;
    };
    for (const Case& c : {Case{QLocale(QLocale::Japanese), true}, Case{QLocale(QLocale::Chinese), true},
                          Case{QLocale(QLocale::English), false}}) {
        SCOPED_TRACE(c.locale.name().toStdString());
        platform::StringTable::setLocale(c.locale);
        const bool installed = platform::StringTable::installQtTranslations();
        if (c.translated) {
            EXPECT_TRUE(installed);
        }
        QMessageBox box(QMessageBox::Question, QStringLiteral("Velmora"), QStringLiteral("?"),
                        QMessageBox::Yes | QMessageBox::No);
        const QString yes = box.button(QMessageBox::Yes)->text();
        EXPECT_EQ(yes.contains(QLatin1String("Yes")), !c.translated) << yes.toStdString();
    }
    platform::StringTable::resetLocale();
    platform::StringTable::installQtTranslations();
}
