/*
 * Checks how a setting's value is chosen: a non-empty environment variable wins, then the INI
 * file, then the default the caller passes. The fixture points XDG_CONFIG_HOME at a temporary
 * folder before a test body runs, so Settings::filePath() leads there and writeIni() fills that
 * file. Tests then change the file or the environment between reads and expect the next read to
 * follow. The first test needs no folder, since it checks just the mapping from setting names to
 * variable names.
 */
#include "platform/Settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::Settings;

namespace {

// Each test gets its own configuration folder and a clean VELMORA_* environment.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(m_root.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.path()));
        for (const char* name : {"VELMORA_DISK_API_HOST", "VELMORA_CA_FILE", "VELMORA_SERVER_API_HOST"})
            qunsetenv(name);
    }
    // Runs even when a test body ended at a failed assertion, so the variables listed here do not
    // reach the next test.
    void TearDown() override
    {
        for (const char* name : {"VELMORA_DISK_API_HOST", "VELMORA_CA_FILE", "VELMORA_SERVER_API_HOST"})
            qunsetenv(name);
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
    }

    // Replaces the whole file, so each call defines all the settings the next read can find. It
    // must run after SetUp, because filePath() depends on XDG_CONFIG_HOME. QFile::open creates no
    // folders, and a failed assertion here leaves this helper but not the calling test.
    static void writeIni(const QByteArray& text)
    {
        QFile file(Settings::filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir m_root{QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX")) + QStringLiteral("/settingsXXXXXX")};
    QByteArray m_savedConfig;
};

} // namespace

TEST(SettingsNames, EnvironmentNameSplitsWords)
{
    // A word starts at a capital after a small letter or digit, so Host2Name gives HOST2_NAME. A
    // run of capitals stays one word up to the capital that begins the next: CAFile gives CA_FILE,
    // the same variable as CaFile.
    const std::pair<const char*, const char*> cases[] = {
        {Settings::DiskApiHost, "VELMORA_DISK_API_HOST"},
        {Settings::ServerApiHost, "VELMORA_SERVER_API_HOST"},
        {Settings::AccountHost, "VELMORA_ACCOUNT_HOST"},
        {Settings::PushHost, "VELMORA_PUSH_HOST"},
        {Settings::PushPort, "VELMORA_PUSH_PORT"},
        {Settings::WebDavPort, "VELMORA_WEB_DAV_PORT"},
        {Settings::WebDavAltPort, "VELMORA_WEB_DAV_ALT_PORT"},
        {Settings::NotifyHost, "VELMORA_NOTIFY_HOST"},
        {Settings::UpdateHost, "VELMORA_UPDATE_HOST"},
        {Settings::SharedFolderHost, "VELMORA_SHARED_FOLDER_HOST"},
        {Settings::DiskApiKey, "VELMORA_DISK_API_KEY"},
        {Settings::CaFile, "VELMORA_CA_FILE"},
        {Settings::ReleasePublicKey, "VELMORA_RELEASE_PUBLIC_KEY"},
        {"CAFile", "VELMORA_CA_FILE"},
        {"Host2Name", "VELMORA_HOST2_NAME"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Settings::environmentName(QString::fromLatin1(name)), QByteArray(expected)) << name;
}

TEST_F(SettingsTest, DefaultThenFileThenEnvironment)
{
    const QString name = QString::fromLatin1(Settings::DiskApiHost);
    EXPECT_EQ(Settings::value(name, QStringLiteral("api.example.net")), QStringLiteral("api.example.net"));

    // The same key under [Other] comes first, so a lookup that ignored sections would return
    // "elsewhere". The quoted path holds a comma and must come back whole, without its quotes.
    writeIni("[Other]\nDiskApiHost=elsewhere\n[Service]\nDiskApiHost=127.0.0.1:8443\nCaFile=\"/a,b/ca.pem\"\n");
    EXPECT_EQ(Settings::value(name, QStringLiteral("api.example.net")), QStringLiteral("127.0.0.1:8443"));
    EXPECT_EQ(Settings::value(QString::fromLatin1(Settings::CaFile)), QStringLiteral("/a,b/ca.pem"));
    // The file now exists but lacks this key, so the default still applies key by key.
    EXPECT_EQ(Settings::value(QString::fromLatin1(Settings::ServerApiHost), QStringLiteral("d")), QStringLiteral("d"));

    qputenv("VELMORA_DISK_API_HOST", "localhost:9000");
    EXPECT_EQ(Settings::value(name, QStringLiteral("api.example.net")), QStringLiteral("localhost:9000"));

    // An empty variable does not hide the file's value.
    qputenv("VELMORA_DISK_API_HOST", "");
    EXPECT_EQ(Settings::value(name, QStringLiteral("api.example.net")), QStringLiteral("127.0.0.1:8443"));

    // Read afresh: a changed file is seen at once.
    writeIni("[Service]\nDiskApiHost=second.example\n");
    EXPECT_EQ(Settings::value(name), QStringLiteral("second.example"));
}

TEST_F(SettingsTest, EnvironmentWorksWithoutFile)
{
    qputenv("VELMORA_SERVER_API_HOST", "127.0.0.1:18080");
    // Confirms the precondition: the fresh folder holds no file, so the value below can come from
    // the variable alone.
    EXPECT_FALSE(QFile::exists(Settings::filePath()));
    EXPECT_EQ(Settings::value(QString::fromLatin1(Settings::ServerApiHost), QStringLiteral("x")),
              QStringLiteral("127.0.0.1:18080"));
}

// A setting of another section is read from that section only, and its variable is
// named after both.
TEST_F(SettingsTest, AnotherSectionsValueAndItsVariable)
{
    const QString section = QString::fromLatin1(Settings::SyncSection);
    const QString name = QString::fromLatin1(Settings::SyncTransfers);
    EXPECT_EQ(Settings::environmentName(section + name), QByteArray("VELMORA_SYNC_TRANSFERS"));
    writeIni("[Service]\nTransfers=9\n");
    // The 9 under [Service] must not stand in for the missing [Sync] value, so the default 4 is
    // returned.
    EXPECT_EQ(Settings::value(section, name, QStringLiteral("4")), QStringLiteral("4"));
    writeIni("[Service]\nTransfers=9\n[Sync]\nTransfers=2\n");
    EXPECT_EQ(Settings::value(section, name, QStringLiteral("4")), QStringLiteral("2"));
    // Without a section argument the lookup reads [Service], hence 9 and not 2.
    EXPECT_EQ(Settings::value(name, QStringLiteral("x")), QStringLiteral("9"));
    qputenv("VELMORA_SYNC_TRANSFERS", "1");
    EXPECT_EQ(Settings::value(section, name, QStringLiteral("4")), QStringLiteral("1"));
    // The fixture's lists do not include this variable, so the test removes it itself.
    qunsetenv("VELMORA_SYNC_TRANSFERS");
}
