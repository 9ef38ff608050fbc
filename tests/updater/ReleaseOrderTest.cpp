/*
 * Checks the comparison of release names in both directions: for an ordered pair just one
 * direction may be true, for equal or unordered names neither. That second rule means a false
 * answer alone does not say that a release is the same or newer; IsOrderedRelease tells whether a
 * name can be compared at all.
 */
#include "updater/shared/ReleaseVersion.h"

#include <gtest/gtest.h>

namespace {

// The updater's order of release names: numbers as numbers, a pre-release before
// its release, and no order at all for a name of another form.
TEST(ReleaseOrder, NumbersCountAsNumbersAndAPreReleaseComesBeforeItsRelease)
{
    struct Case {
        const char* earlier;
        const char* later;
    };
    // The last pair has 20 and 21 digits, too large for a 64-bit integer, and a plain text
    // comparison would put the 9 after the 1.
    const Case ordered[] = {
        {"0.9.0", "1.0.0"},         {"1.9", "1.10"},           {"1.9.9", "1.10.0"},
        {"2.0", "2.0.1"},           {"1.0.0-rc1", "1.0.0"},    {"1.0.0~rc1", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-beta"}, {"1.0.0-rc9", "1.0.0-rc10"}, {"1.0.0", "1.0.1-rc1"},
        {"1.0.0-rc1", "1.0.1"},     {"9.0", "10.0"},           {"99999999999999999999", "100000000000000000000"},
    };
    for (const Case& c : ordered) {
        EXPECT_TRUE(install::IsEarlierRelease(c.earlier, c.later)) << c.earlier << " before " << c.later;
        EXPECT_FALSE(install::IsEarlierRelease(c.later, c.earlier)) << c.later << " not before " << c.earlier;
    }
    // "-" and "~" introduce a pre-release alike, and leading zeros do not change a number.
    const Case same[] = {{"1.0.0", "1.0.0"}, {"1.0.0-rc1", "1.0.0~rc1"}, {"01.2", "1.02"}};
    for (const Case& c : same) {
        EXPECT_FALSE(install::IsEarlierRelease(c.earlier, c.later)) << c.earlier << " = " << c.later;
        EXPECT_FALSE(install::IsEarlierRelease(c.later, c.earlier)) << c.later << " = " << c.earlier;
    }
}

TEST(ReleaseOrder, ANameOfAnotherFormIsNeitherBeforeNorAfterAnything)
{
    // "1.0.0-1" is refused while "1.0.0-rc1" is accepted.
    for (const char* name : {"v0.9.0", "", "1.", ".1", "1..0", "1.0.0-", "1.0.0-1", "1.0.0+build", "1.0 ", "latest",
                             "1.0.0-rc 1"}) {
        EXPECT_FALSE(install::IsOrderedRelease(name)) << '"' << name << '"';
        for (const char* other : {"0.0.1", "1.0.0", "99.0"}) {
            EXPECT_FALSE(install::IsEarlierRelease(name, other)) << '"' << name << "\" before " << other;
            EXPECT_FALSE(install::IsEarlierRelease(other, name)) << other << " before \"" << name << '"';
        }
    }
    for (const char* name : {"1", "1.0.0", "1.0.0-rc1", "1.0.0~beta.2", "2026.12.16"})
        EXPECT_TRUE(install::IsOrderedRelease(name)) << name;
}

} // namespace
