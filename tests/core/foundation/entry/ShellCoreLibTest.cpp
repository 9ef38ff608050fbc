/*
 * Tests the start-up call of the core library, which stores the host's record and reports a
 * libcurl failure, and the lookup of the library's own file. The fixture collects message boxes in
 * m_shown instead of showing them, and a replaceable init function forces the failure branch. The
 * fixture does not reset the stored record, so a test that reads it binds a host first.
 */
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"

#include "support/ExtHost.h"
#include "support/TestHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <curl/curl.h>

namespace {

struct Shown {
    QString caption;
    QString text;
};

class ShellCoreLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_shown.clear();
        // The hook captures this fixture, so TearDown has to clear it before m_shown is destroyed.
        SetCoreMessageBoxHook([this](const QString& caption, const QString& text, CoreMessageKind) {
            m_shown.push_back(Shown{caption, text});
        });
        // The expected texts are compared literally, so the language must not depend on the
        // machine.
        CoreStrings::setLocale(QLocale(QLocale::English));
    }
    void TearDown() override
    {
        SetCoreCurlGlobalInitForTesting(nullptr);
        SetCoreMessageBoxHook({});
        CoreStrings::resetLocale();
        CFWLog::ResetForTesting();
    }

    std::vector<Shown> m_shown;
};

int failingCurlInit(long)
{
    return CURLE_FAILED_INIT;
}

TEST_F(ShellCoreLibTest, NullRecordFailsSilently)
{
    EXPECT_EQ(InitTorvaneShellCoreLib(nullptr), 0);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(ShellCoreLibTest, RecordIsCopiedWhole)
{
    TestHost host;
    CTvnShellCoreConf conf = host.conf();
    ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
    conf.pClientInterface = nullptr; // the core kept its own copy
    EXPECT_EQ(TvnShellCoreConf().pClientInterface, &host);
    EXPECT_EQ(TvnShellCoreConf().nResourceFlag, 0);

    ExtHost ext;
    const CTvnShellCoreConf extConf = ext.conf();
    // A second successful call replaces the whole record: the host changes and the flag goes from
    // 0 to 1.
    ASSERT_EQ(InitTorvaneShellCoreLib(&extConf), 1);
    EXPECT_EQ(TvnShellCoreConf().pClientInterface, &ext);
    EXPECT_EQ(TvnShellCoreConf().nResourceFlag, 1);
    EXPECT_EQ(TvnShellCoreConf().pClientInterface->GetTvnSyncManager(), nullptr);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(ShellCoreLibTest, LibcurlFailureShowsString2003AndLogsFatal)
{
    CFWLog::Initialize(QStringLiteral("EntryLog.txt"), CFWLog::INFO);
    // This host is bound while libcurl still starts normally, so the later failure can be seen to
    // leave the stored record alone.
    TestHost before;
    const CTvnShellCoreConf first = before.conf();
    ASSERT_EQ(InitTorvaneShellCoreLib(&first), 1);

    SetCoreCurlGlobalInitForTesting(&failingCurlInit);
    ExtHost host;
    const CTvnShellCoreConf conf = host.conf();
    EXPECT_EQ(InitTorvaneShellCoreLib(&conf), 0);

    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].caption, QStringLiteral("Velmora"));
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Windows Sockets initialization failed!"));
    EXPECT_EQ(TvnShellCoreConf().pClientInterface, &before); // not bound to the failed host

    QByteArray log;
    // The log puts the date into the file name, so the files are found by their prefix; this also
    // covers a run across midnight.
    for (const QString& name : QDir(platform::Paths::dataDir()).entryList({QStringLiteral("EntryLog*")}, QDir::Files)) {
        QFile f(platform::Paths::dataDir() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        log += f.readAll();
    }
    EXPECT_TRUE(log.contains("LVL:FATAL]\tInitTorvaneShellCoreLib(): AfxSocketInit() failed!\r\n")) << log.toStdString();
}

TEST_F(ShellCoreLibTest, FailureTextFollowsTheLanguage)
{
    CoreStrings::setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    SetCoreCurlGlobalInitForTesting(&failingCurlInit);
    // A null record alone fails silently, yet here a box appears, which shows that libcurl is
    // started before the record is checked.
    EXPECT_EQ(InitTorvaneShellCoreLib(nullptr), 0);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, QStringLiteral("Windows ソケットの初期化に失敗しました。"));
}

TEST(CoreModule, FileNameIsTheCoreLibraryItself)
{
    // The old content must be replaced, not appended to.
    QString name = QStringLiteral("junk");
    const int length = GetCoreModuleFileName(name);
    EXPECT_GT(length, 0);
    EXPECT_EQ(length, name.size());
    const QFileInfo info(name);
    EXPECT_TRUE(info.isAbsolute());
    EXPECT_TRUE(info.isFile());
    EXPECT_EQ(info.canonicalFilePath(), name);
    EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("libVelmoraCore.so"))) << name.toStdString();
    // The core is a shared library, so its path must differ from that of the running test program.
    EXPECT_NE(name, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

TEST(CoreModule, ResourceHandleIsStable)
{
    const CoreModuleHandle handle = GetCoreModuleResourceHandle();
    EXPECT_FALSE(handle.isNull());
    EXPECT_EQ(handle, GetCoreModuleResourceHandle());
    EXPECT_TRUE(CoreModuleHandle().isNull());
}

} // namespace
