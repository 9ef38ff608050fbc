#include "app/res/AppStrings.h"
#include "core/res/CoreStrings.h"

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
