/*
 * Checks that the shell settings object keeps its options in step with the database. The options
 * travel as one JSON text: a record is parsed, handed to SetDiskOemInfo, saved, and read back by a
 * second settings object. Other cases overwrite the stored text through the fixture's m_other to
 * see what a load keeps or drops. The defaults test needs a database in which no options have been
 * saved.
 */
#include "NodeDbFixture.h"

#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/SystemUtils.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

class TvnShellSettingsTest : public NodeDbTest {};

// Parses before returning, so the switches and links in the record agree with its raw text. EXPECT
// is used because the ASSERT macros return without a value and do not compile in a function that
// returns one.
CTvnDiskOemInfo sampleOptions()
{
    CTvnDiskOemInfo info;
    info.m_strOemInfo = QStringLiteral(
        R"({"uielements":{"changePass":true,"showResetPassLink":true,"urlResetPass":"https://r/",)"
        R"("extensions":[{"title":"Help","url":"https://h/"}]}})");
    EXPECT_EQ(TvnDiskOemInfoParse(&info), 200);
    return info;
}

TEST_F(TvnShellSettingsTest, MachineIdentity)
{
    CTvnShellSettings settings;
    const QString name = settings.GetComputerNameW();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.contains(QLatin1Char('.')));
    QString mac;
    Utils::GetMacAddress(mac);
    EXPECT_EQ(settings.GetMacAddress(), mac);
    // The object is its own lock, re-entrant for its holder.
    std::lock_guard<CTvnShellSettings> hold(settings);
    EXPECT_EQ(settings.GetComputerNameW(), name);
}

TEST_F(TvnShellSettingsTest, LoadsTheDefaultOptions)
{
    CTvnShellSettings settings(true);
    EXPECT_FALSE(settings.GetEnablePasswordChange());
    EXPECT_TRUE(settings.GetAdditionalLinks().empty());
    EXPECT_TRUE(settings.LoadDiskOemInfoFromDB());
}

TEST_F(TvnShellSettingsTest, SetSavesAndALaterLoadReadsTheSame)
{
    CTvnShellSettings settings;
    EXPECT_FALSE(settings.SetDiskOemInfo(nullptr));
    const CTvnDiskOemInfo options = sampleOptions();
    ASSERT_TRUE(settings.SetDiskOemInfo(&options));
    EXPECT_TRUE(settings.GetEnablePasswordChange());
    EXPECT_EQ(settings.GetPasswordResetLink(), QStringLiteral("https://r/"));

    CTvnShellSettings other(true);
    // The constructor flag true loads the stored options, so no load call comes first.
    EXPECT_TRUE(other.GetEnablePasswordChange());
    EXPECT_TRUE(other.GetEnablePasswordReset());
    EXPECT_FALSE(other.GetEnablePlanChange());
    EXPECT_EQ(other.GetDiskOemInfo().m_strOemInfo, options.m_strOemInfo);
    // Loading again does not add the links a second time.
    ASSERT_TRUE(other.LoadDiskOemInfoFromDB());
    // TvnDiskOemInfoParse appends links, so a load that parsed into the old list would leave two
    // here.
    ASSERT_EQ(other.GetAdditionalLinks().size(), 1u);
    EXPECT_EQ(other.GetAdditionalLinks()[0], CTvnDiskOemInfo::Link(QStringLiteral("Help"), QStringLiteral("https://h/")));
}

TEST_F(TvnShellSettingsTest, UnreadableStoredTextKeepsTheCurrentOptions)
{
    CTvnShellSettings settings;
    const CTvnDiskOemInfo options = sampleOptions();
    ASSERT_TRUE(settings.SetDiskOemInfo(&options));
    ASSERT_TRUE(m_other->UpdateDiskOemInfo(QStringLiteral("{not json")));
    EXPECT_FALSE(settings.LoadDiskOemInfoFromDB());
    EXPECT_TRUE(settings.GetEnablePasswordChange());
    EXPECT_EQ(settings.GetAdditionalLinks().size(), 1u);

    // A stored text of the wrong shape is read without harm.
    ASSERT_TRUE(m_other->UpdateDiskOemInfo(QStringLiteral("[1,2]")));
    EXPECT_TRUE(settings.LoadDiskOemInfoFromDB());
    // The array is good JSON without switches. The earlier true is gone, so a successful load does
    // not carry old values over.
    EXPECT_FALSE(settings.GetEnablePasswordChange());
}

} // namespace

// The password reset is offered only for a web address.
TEST_F(TvnShellSettingsTest, PasswordResetNeedsAWebAddress)
{
    struct Case {
        const char* enabled;
        const char* link;
        bool offered;
    };
    const Case cases[] = {
        {"true", "https://r.example/reset?u=1", true}, {"true", "http://r.example/", true},
        {"false", "https://r.example/", false},        {"true", "javascript:alert(1)", false},
        {"true", "file:///etc/passwd", false},         {"true", "", false},
        {"true", "https:///no-host", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        CTvnDiskOemInfo info;
        // Both values go into the JSON as they stand: enabled must be a bare JSON literal, and a
        // quote or backslash in a link would break the text.
        info.m_strOemInfo = QStringLiteral(R"({"uielements":{"showResetPassLink":%1,"urlResetPass":"%2"}})")
                                .arg(QLatin1String(c.enabled), QLatin1String(c.link));
        ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
        CTvnShellSettings settings;
        ASSERT_TRUE(settings.SetDiskOemInfo(&info));
        EXPECT_EQ(settings.GetEnablePasswordReset(), c.offered);
        // The link comes back unchanged even when the reset is not offered, so a caller has to ask
        // GetEnablePasswordReset before using it.
        EXPECT_EQ(settings.GetPasswordResetLink(), QString::fromLatin1(c.link));
    }
}
