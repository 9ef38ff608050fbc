/*
 * Exercises the session log: how a line is formatted, cleaned and filtered, how files are named,
 * rolled over by day and pruned, and how several threads and processes share one file. The fixture
 * tests start with an emptied data folder, a manual clock and UTC, which makes dates in names and
 * lines predictable. The logger's state is static and a set-up log ignores another Initialize, so
 * ResetForTesting has to come before a fresh start. The process tests run on the real clock with a
 * helper program, and therefore collect files by listing the folder.
 */
#include "core/foundation/FWLog.h"
#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using platform::ManualClock;

namespace {

const QString kName = QStringLiteral("VelmoraSessionLog.txt");

QDateTime utc(int y, int mo, int d, int h = 10, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The helper program lands beside the test programs.
QString logWriter()
{
    // The environment variable wins; when it is unset or empty, the folder of the running test
    // program is used.
    QString bin = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_BIN"));
    if (bin.isEmpty())
        bin = QCoreApplication::applicationDirPath();
    return bin + QStringLiteral("/LogWriter");
}

QString dataDir()
{
    return platform::Paths::dataDir();
}

// A missing file and an empty one both give an empty array, so tests that care about existence
// compare entries() instead.
QByteArray readFile(const QString& name)
{
    QFile f(dataDir() + QLatin1Char('/') + name);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Creates the file or replaces its content. A failed ASSERT_TRUE leaves only this helper: the
// calling test is marked failed but goes on.
void touch(const QString& name, const QByteArray& content = "old\r\n")
{
    QFile f(dataDir() + QLatin1Char('/') + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Folders and hidden files are listed too, so any stray entry breaks a comparison. The sort is
// case-sensitive, and expected lists must be in the same order.
QStringList entries()
{
    QStringList list = QDir(dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    list.sort();
    return list;
}

// The text parts of the lines of a file (the part after the tab), each with its end.
QList<QByteArray> texts(const QByteArray& content)
{
    // Splitting takes the line feed away and it is put back after the cut: "[...]\tinfo\r\n" gives
    // "info\r\n". The empty piece after the last line feed is skipped.
    QList<QByteArray> out;
    for (const QByteArray& line : content.split('\n')) {
        if (line.isEmpty())
            continue;
        const qsizetype tab = line.indexOf('\t');
        out.append(tab < 0 ? line : line.mid(tab + 1) + '\n');
    }
    return out;
}

class FWLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CFWLog::ResetForTesting();
        QDir(dataDir()).removeRecursively();
        // Log dates follow the local zone. Without this, 23:59:59 UTC could already belong to
        // another day and the expected file names would not match.
        platform::LocalZone::install(QTimeZone("UTC"));
        platform::Clock::install(&m_clock);
    }
    void TearDown() override
    {
        CFWLog::ResetForTesting();
        // The clock is a member of the fixture, so the global pointer to it must be cleared before
        // the fixture is destroyed.
        platform::Clock::install(nullptr);
        platform::LocalZone::install(QTimeZone());
    }

    ManualClock m_clock{utc(2026, 3, 14)};
};

TEST_F(FWLogTest, LineHasTheExactFormat)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnNodeList::LoadListFromDB() invoked..."));

    const QByteArray content = readFile(QStringLiteral("VelmoraSessionLog20260314.txt"));
    const QRegularExpression line(QStringLiteral(
        "^\\[TIME:2026/03/14 10:00:00 PID:(\\d+) TID:(\\d+) LVL:INFO\\]\\tCTvnNodeList::LoadListFromDB\\(\\) invoked\\.\\.\\.\\r\\n$"));
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(content));
    ASSERT_TRUE(m.hasMatch()) << content.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), ::getpid());
    // TID is the kernel's thread id, not the pthread handle; for the main thread of a Linux
    // process it equals the process id.
    EXPECT_EQ(m.captured(2).toInt(), ::gettid());

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dataDir() + QStringLiteral("/VelmoraSessionLog20260314.txt")).constData(), &st), 0);
    // The mask leaves just the permission bits: the owner may read and write, and nobody else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FWLogTest, EachLevelWritesItsWordAndTheFilterDropsTheRest)
{
    CFWLog::Initialize(kName, CFWLog::DEBUG);
    const std::pair<int, const char*> words[] = {
        {0, "DEBUG"}, {1, "INFO"}, {2, "WARNING"}, {3, "ERROR"}, {4, "FATAL"}};
    for (const auto& [level, word] : words)
        CFWLog::Log(static_cast<CFWLog::LogLevel>(level), QString::fromLatin1(word));
    // Levels outside 0 to 4 write nothing. 5 lies above the DEBUG filter, so the filter alone
    // would let it pass; the range has to be checked as well.
    CFWLog::Log(static_cast<CFWLog::LogLevel>(5), u"five");
    CFWLog::Log(static_cast<CFWLog::LogLevel>(-1), u"minus one");

    const QList<QByteArray> lines = readFile(QStringLiteral("VelmoraSessionLog20260314.txt")).split('\n');
    ASSERT_EQ(lines.size(), 6); // five lines and the empty rest after the last end
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(lines[i].contains(QByteArray("LVL:") + words[i].second + "]\t" + words[i].second + "\r"))
            << lines[i].toStdString();
}

TEST_F(FWLogTest, LinesBelowTheLevelAreDropped)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    CFWLog::Log(CFWLog::DEBUG, u"debug");
    CFWLog::Log(CFWLog::INFO, u"info");
    // The wide literal covers the wchar_t form of Log; the neighbouring calls pass char16_t text.
    CFWLog::Log(CFWLog::FATAL, L"fatal");
    CFWLog::Log(static_cast<CFWLog::LogLevel>(5), u"five");
    CFWLog::Log(static_cast<CFWLog::LogLevel>(-1), u"minus one");

    EXPECT_EQ(texts(readFile(QStringLiteral("VelmoraSessionLog20260314.txt"))),
              (QList<QByteArray>{"info\r\n", "fatal\r\n"}));
}

TEST_F(FWLogTest, EveryLineEndsWithOneCrLf)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    // CR LF pairs vanish wherever they stand, one trailing LF is dropped, remaining control
    // characters are escaped, and then a single CR LF is added. So "a\n\n" loses its last LF and
    // keeps the other as a visible \n, and "\r\r\n" loses the pair and shows the first CR. U+0085,
    // U+2028 and U+2029 count as line breaks too. The NUL case passes its length of 10, since
    // fromUtf16 would otherwise stop at the NUL.
    const std::pair<QString, QByteArray> cases[] = {
        {QStringLiteral("a\r\nb"), "ab\r\n"},
        {QStringLiteral("a\n"), "a\r\n"},
        {QString(), "\r\n"},
        {QStringLiteral("a\r\n"), "a\r\n"},
        {QStringLiteral("x\r\ny\r\nz"), "xyz\r\n"},
        {QStringLiteral("\r\n"), "\r\n"},
        {QStringLiteral("日本 ü"), "\xe6\x97\xa5\xe6\x9c\xac \xc3\xbc\r\n"},
        // Any other control character is written escaped: no second line, a NUL shows.
        {QStringLiteral("a\nb"), "a\\nb\r\n"},
        {QStringLiteral("a\rb"), "a\\rb\r\n"},
        {QStringLiteral("a\n\n"), "a\\n\r\n"},
        {QStringLiteral("\r\r\n"), "\\r\r\n"},
        {QString::fromUtf16(u"a\0b\tc\x1b[2J\x7f", 10), "a\\x00b\\tc\\x1b[2J\\x7f\r\n"},
        {QString::fromUtf16(u"n\u0085e\u2028l\u2029"), "n\\x85e\\u2028l\\u2029\r\n"},
    };
    for (const auto& [in, expected] : cases) {
        // Each case needs a new file, because the check below compares everything after the first
        // tab and earlier lines would be part of that.
        QFile::remove(dataDir() + QStringLiteral("/VelmoraSessionLog20260314.txt"));
        CFWLog::ResetForTesting();
        CFWLog::Initialize(kName, CFWLog::INFO);
        CFWLog::Log(CFWLog::INFO, in);
        const QByteArray content = readFile(QStringLiteral("VelmoraSessionLog20260314.txt"));
        const qsizetype tab = content.indexOf('\t');
        ASSERT_GE(tab, 0);
        EXPECT_EQ(content.mid(tab + 1), expected) << in.toStdString();
    }
}

TEST_F(FWLogTest, SecretsAreRedacted)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    CFWLog::Log(CFWLog::INFO, u"CTvnFsDiskApi::_LIST(): GET /list?path=%2F&token=abc123&password=pw");
    // The header's value reaches up to the line break, so it has to be cut while the CR LF is
    // still there. Once the pair is removed, "Host: h" would follow directly and the end of the
    // value could no longer be told.
    CFWLog::Log(CFWLog::INFO, u"Authorization: Basic dXNlcjpwYXNz\r\nHost: h");
    EXPECT_EQ(texts(readFile(QStringLiteral("VelmoraSessionLog20260314.txt"))),
              (QList<QByteArray>{"CTvnFsDiskApi::_LIST(): GET /list?path=%2F&token=&password=\r\n",
                                 "Authorization: Host: h\r\n"}));
}

// A name from a server that holds line breaks cannot make a line of its own.
TEST_F(FWLogTest, ServerTextCannotForgeALine)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    const QString forged = QStringLiteral("[TIME:2026/03/14 10:00:00 PID:1 TID:1 LVL:FATAL]\tforged");
    CFWLog::Log(CFWLog::INFO, QStringLiteral("name: \"evil\r\n") + forged + QStringLiteral("\""));
    CFWLog::Log(CFWLog::INFO, QStringLiteral("name: \"evil\n") + forged + QStringLiteral("\""));
    CFWLog::Log(CFWLog::INFO, QStringLiteral("name: \"evil\r") + forged + QStringLiteral("\""));

    const QByteArray content = readFile(QStringLiteral("VelmoraSessionLog20260314.txt"));
    const QList<QByteArray> lines = content.split('\n');
    // Three calls make three lines, plus the empty piece after the last line feed.
    ASSERT_EQ(lines.size(), 4) << content.toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(lines[i].contains("LVL:INFO]\tname: \"evil")) << lines[i].toStdString();
        EXPECT_TRUE(lines[i].endsWith("forged\"\r")) << lines[i].toStdString();
        // The one CR is the line's own end. Likewise the one tab is the separator after the
        // prefix, because the tab inside the forged text is escaped.
        EXPECT_EQ(lines[i].count('\r'), 1) << lines[i].toStdString();
        EXPECT_EQ(lines[i].count('\t'), 1) << lines[i].toStdString();
    }
}

// What the platform layer reports (a lock that cannot be used, a key file that had
// to be tightened) reaches the session log.
TEST_F(FWLogTest, PlatformReportsReachTheLog)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    const QString runtime = platform::Paths::runtimeDir();
    // A folder cannot be opened as a lock file, so lock() fails at once with an error to report.
    ASSERT_TRUE(QDir(runtime).mkpath(QStringLiteral("TestLogRouteMutex.lock"))); // a folder where the file goes
    platform::NamedMutex mutex(QStringLiteral("TestLogRouteMutex"));
    EXPECT_FALSE(mutex.lock(std::chrono::milliseconds(10)));
    EXPECT_FALSE(mutex.lock(std::chrono::milliseconds(10)));
    // SetUp empties the data folder, not the runtime folder, so the obstacle is taken away here.
    QDir(runtime).rmdir(QStringLiteral("TestLogRouteMutex.lock"));
    platform::Diagnostics::warning(QStringLiteral("DataProtection: tightened"));

    const QList<QByteArray> lines = texts(readFile(QStringLiteral("VelmoraSessionLog20260314.txt")));
    // Two failed locks and one warning give two lines: the second, identical lock failure is not
    // reported again.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("NamedMutex::lock(): open(")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("\"TestLogRouteMutex\"")) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "DataProtection: tightened\r\n");
    // texts() cuts off the prefix, so the levels have to be checked in the raw content.
    const QByteArray content = readFile(QStringLiteral("VelmoraSessionLog20260314.txt"));
    EXPECT_TRUE(content.contains("LVL:ERROR]\tNamedMutex::lock()"));
    EXPECT_TRUE(content.contains("LVL:WARNING]\tDataProtection: tightened"));
}

TEST_F(FWLogTest, NothingIsLoggedOrCreatedBeforeInitialize)
{
    // With one known file in place, the listing also reveals anything the early call might create.
    touch(QStringLiteral("VelmoraDB"));
    CFWLog::Log(CFWLog::FATAL, u"too early");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("VelmoraDB")});
}

TEST_F(FWLogTest, SecondInitializeIsIgnored)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    // This call differs in both name and level, and neither takes effect: there is no Other.txt,
    // and the debug line is still dropped.
    CFWLog::Initialize(QStringLiteral("Other.txt"), CFWLog::DEBUG);
    CFWLog::Log(CFWLog::DEBUG, u"debug");
    CFWLog::Log(CFWLog::INFO, u"info");
    EXPECT_EQ(entries(), QStringList{QStringLiteral("VelmoraSessionLog20260314.txt")});
    EXPECT_EQ(texts(readFile(QStringLiteral("VelmoraSessionLog20260314.txt"))), QList<QByteArray>{"info\r\n"});
}

TEST_F(FWLogTest, FileNameTakesTheDateBeforeTheExtensionAndUnderscoresForBlanks)
{
    // The date goes before the last dot, so "session.log.txt" keeps its first one. Without a dot,
    // or with nothing before it, the base name is empty and the date comes first.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Velmora Ext Session Log.txt"), QStringLiteral("Velmora_Ext_Session_Log20260314.txt")},
        {QStringLiteral("session.log.txt"), QStringLiteral("session.log20260314.txt")},
        {QStringLiteral("VelmoraLog"), QStringLiteral("20260314VelmoraLog")},
        {QStringLiteral(".log"), QStringLiteral("20260314.log")},
    };
    for (const auto& [name, file] : cases) {
        CFWLog::ResetForTesting();
        QDir(dataDir()).removeRecursively();
        CFWLog::Initialize(name, CFWLog::INFO);
        CFWLog::Log(CFWLog::INFO, u"x");
        EXPECT_EQ(entries(), QStringList{file}) << name.toStdString();
    }
}

TEST_F(FWLogTest, FirstLineOfANewDayGoesIntoTheNewFileAndPruningKeepsSeven)
{
    for (int day = 8; day <= 13; ++day)
        touch(QStringLiteral("VelmoraSessionLog202603%1.txt").arg(day, 2, 10, QLatin1Char('0')));
    m_clock.set(utc(2026, 3, 14, 23, 59, 59));
    CFWLog::Initialize(kName, CFWLog::INFO);
    CFWLog::Log(CFWLog::INFO, u"before");
    // Six old files, the 8th to the 13th, and the one for the 14th make exactly seven, so nothing
    // is pruned yet.
    EXPECT_EQ(entries().size(), 7);

    // One second later it is another day. Log itself switches files and prunes, without a new
    // Initialize: the 15th would be the eighth file, so the 8th goes.
    m_clock.set(utc(2026, 3, 15, 0, 0, 0));
    CFWLog::Log(CFWLog::INFO, u"after");

    const QByteArray old = readFile(QStringLiteral("VelmoraSessionLog20260314.txt"));
    const QByteArray fresh = readFile(QStringLiteral("VelmoraSessionLog20260315.txt"));
    EXPECT_TRUE(old.startsWith("[TIME:2026/03/14 23:59:59 ")) << old.toStdString();
    EXPECT_EQ(texts(old), QList<QByteArray>{"before\r\n"});
    EXPECT_TRUE(fresh.startsWith("[TIME:2026/03/15 00:00:00 ")) << fresh.toStdString();
    EXPECT_EQ(texts(fresh), QList<QByteArray>{"after\r\n"});

    QStringList expected;
    for (int day = 9; day <= 15; ++day)
        expected << QStringLiteral("VelmoraSessionLog202603%1.txt").arg(day, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(entries(), expected);
}

TEST_F(FWLogTest, PruningTouchesOnlyThisLogsOwnFiles)
{
    for (int day = 2; day <= 8; ++day) {
        touch(QStringLiteral("VelmoraSessionLog2026030%1.txt").arg(day));
        // These share the dates but belong to another log, so they must be neither counted nor
        // deleted.
        touch(QStringLiteral("VelmoraExtSessionLog2026030%1.txt").arg(day));
    }
    touch(QStringLiteral("VelmoraDB"));
    touch(QStringLiteral("VelmoraSessionLog2026030.txt"));       // seven digits
    touch(QStringLiteral("VelmoraSessionLog20260301.txt.bak"));  // other extension
    touch(QStringLiteral("velmorasessionlog20260301.txt"));      // other case
    touch(QStringLiteral("XVelmoraSessionLog20260301.txt"));     // longer name
    // This folder matches the name pattern and has the oldest date, so it would be the first to go
    // if folders were counted. The next one checks that subfolders are not searched.
    ASSERT_TRUE(QDir(dataDir()).mkpath(QStringLiteral("VelmoraSessionLog20260101.txt")));
    ASSERT_TRUE(QDir(dataDir()).mkpath(QStringLiteral("VelmoraSessionLog/VelmoraSessionLog20250101.txt")));
    const QStringList before = entries();

    m_clock.set(utc(2026, 3, 9));
    // Initialize creates today's file and prunes without any Log call. The files of the 2nd to the
    // 8th plus the 9th make eight, so just the one of the 2nd is removed.
    CFWLog::Initialize(kName, CFWLog::INFO);

    QStringList expected = before;
    expected.removeOne(QStringLiteral("VelmoraSessionLog20260302.txt"));
    expected.append(QStringLiteral("VelmoraSessionLog20260309.txt"));
    expected.sort();
    EXPECT_EQ(entries(), expected);
    EXPECT_TRUE(QFileInfo::exists(dataDir() + QStringLiteral("/VelmoraSessionLog/VelmoraSessionLog20250101.txt")));
}

TEST_F(FWLogTest, ANameWithoutBaseNamePrunesNothing)
{
    for (int day = 1; day <= 9; ++day)
        touch(QStringLiteral("2026030%1VelmoraLog").arg(day));
    CFWLog::Initialize(QStringLiteral("VelmoraLog"), CFWLog::INFO);
    // Nine old files and today's are all kept, although that is more than seven: with an empty
    // base name there is nothing to recognise the log's own files by.
    EXPECT_EQ(entries().size(), 10);
}

TEST_F(FWLogTest, ClosedLogStaysSilentThatDayAndReopensOnTheNext)
{
    CFWLog::Initialize(kName, CFWLog::INFO);
    CFWLog::Log(CFWLog::INFO, u"open");
    // Unlike ResetForTesting, this closes the file but keeps the name and the day. Log stays quiet
    // while the date is the same and opens a new file when it changes.
    CFWLog::Uninitialize();
    CFWLog::Log(CFWLog::INFO, u"closed");
    m_clock.set(utc(2026, 3, 15));
    CFWLog::Log(CFWLog::INFO, u"next day");

    EXPECT_EQ(texts(readFile(QStringLiteral("VelmoraSessionLog20260314.txt"))), QList<QByteArray>{"open\r\n"});
    EXPECT_EQ(texts(readFile(QStringLiteral("VelmoraSessionLog20260315.txt"))), QList<QByteArray>{"next day\r\n"});
}

TEST_F(FWLogTest, UnusableDataFolderLeavesTheLogSilent)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    const QString sandbox = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX"));
    // A regular file in the middle of the path makes it impossible to create the folder, whatever
    // rights the test runs with.
    QFile plain(sandbox + QStringLiteral("/plain-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    qputenv("XDG_DATA_HOME", QFile::encodeName(plain.fileName() + QStringLiteral("/share")));

    CFWLog::Initialize(kName, CFWLog::INFO);
    CFWLog::Log(CFWLog::FATAL, u"nowhere");
    // Restored before the second Initialize, and with no assertion in between that could leave the
    // test early and keep the broken path for later tests.
    qputenv("XDG_DATA_HOME", saved);

    // Nothing was remembered: a later Initialize with a usable folder works.
    CFWLog::Initialize(kName, CFWLog::INFO);
    CFWLog::Log(CFWLog::INFO, u"here");
    EXPECT_EQ(texts(readFile(QStringLiteral("VelmoraSessionLog20260314.txt"))), QList<QByteArray>{"here\r\n"});
}

// Two processes and two threads logging at once into one file: whole lines only.
TEST(FWLogProcessTest, ConcurrentWritersNeverInterleaveLines)
{
    // There is no fixture here, so the test resets the log and empties the folder itself.
    CFWLog::ResetForTesting();
    QDir(dataDir()).removeRecursively();
    const QString writer = logWriter();
    ASSERT_TRUE(QFileInfo(writer).isExecutable()) << writer.toStdString();
    constexpr int kLines = 200;

    CFWLog::Initialize(kName, CFWLog::INFO);
    QProcess a;
    QProcess b;
    a.start(writer, {QStringLiteral("write"), kName, QString::number(kLines), QStringLiteral("A")});
    b.start(writer, {QStringLiteral("write"), kName, QString::number(kLines), QStringLiteral("B")});
    // The long tail is matched as exactly 900 x, so a line cut into by another writer would not
    // fit the pattern.
    const QString padding(900, QLatin1Char('x'));
    auto local = [&](const QString& tag) {
        for (int i = 0; i < kLines; ++i)
            CFWLog::Log(CFWLog::INFO, tag + QLatin1Char(' ') + QString::number(i) + QLatin1Char(' ') + padding);
    };
    std::thread c(local, QStringLiteral("C"));
    local(QStringLiteral("D"));
    c.join();
    ASSERT_TRUE(a.waitForFinished(60000));
    ASSERT_TRUE(b.waitForFinished(60000));
    EXPECT_EQ(a.exitCode(), 0);
    EXPECT_EQ(b.exitCode(), 0);
    CFWLog::ResetForTesting();

    // The real clock is in use: a run across midnight spreads over two files.
    QByteArray all;
    for (const QString& name : QDir(dataDir()).entryList(QDir::Files))
        all += readFile(name);
    const QRegularExpression line(QStringLiteral(
        "^\\[TIME:\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d PID:\\d+ TID:\\d+ LVL:INFO\\]\\t([ABCD]) (\\d+) x{900}\\r$"));
    std::set<QString> seen;
    const QList<QByteArray> lines = all.split('\n');
    // Four writers with 200 lines each give 800 lines, and the split adds one empty piece at the
    // end.
    ASSERT_EQ(lines.size(), 4 * kLines + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << "line " << i << ": " << lines[i].left(120).toStdString();
        // The key joins the tag and the number, such as "A17". 800 different keys in 800 lines
        // mean that no line is lost or written twice.
        seen.insert(m.captured(1) + m.captured(2));
    }
    EXPECT_EQ(seen.size(), size_t(4 * kLines));
}

// A process that dies holding the log's mutex does not block this one.
TEST(FWLogProcessTest, HolderThatDiesReleasesTheLog)
{
    CFWLog::ResetForTesting();
    QDir(dataDir()).removeRecursively();
    const QString writer = logWriter();
    CFWLog::Initialize(kName, CFWLog::INFO);

    QProcess holder;
    holder.start(writer, {QStringLiteral("hold"), kName});
    ASSERT_TRUE(holder.waitForStarted(60000));
    ASSERT_TRUE(holder.waitForReadyRead(60000));
    // The helper prints this word once it has the mutex. Without waiting for it, the probe below
    // could run too early and get the lock itself.
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));

    // While the holder lives the mutex is taken...
    std::promise<bool> probe;
    std::thread([&] {
        // The mutex is named after the log file without its extension, with "Mutex" added. Under
        // any other name the probe would find it free.
        platform::NamedMutex other(QStringLiteral("VelmoraSessionLogMutex"));
        const bool got = other.lock(std::chrono::milliseconds(0));
        // If the probe does get the lock, it gives it back, so that the failure does not also
        // block the logger.
        if (got)
            other.unlock();
        probe.set_value(got);
    }).join();
    EXPECT_FALSE(probe.get_future().get());

    // ...and a line logged meanwhile waits for it, then gets through once it dies.
    auto logged = std::async(std::launch::async, [] { CFWLog::Log(CFWLog::INFO, u"after holder"); });
    // Closing its standard input lets the helper end; until then it goes on holding the mutex.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(60000));
    ASSERT_EQ(logged.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    CFWLog::ResetForTesting();

    QByteArray all;
    for (const QString& name : QDir(dataDir()).entryList(QDir::Files))
        all += readFile(name);
    EXPECT_TRUE(all.contains("\tholder locked\r\n"));
    EXPECT_TRUE(all.contains("\tafter holder\r\n"));
}

} // namespace
