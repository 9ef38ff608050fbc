// A sanitizer report of a program a test started reaches the test that started it
// (the test programs fail such a test with it), whatever became of the program's
// output and whatever user the program became.
#include "support/SanitizerReports.h"
#include "support/TestHelpers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sanitizer/common_interface_defs.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

#ifdef __SANITIZE_ADDRESS__
TEST(SanitizerReports, EachStartedProgramsReportReachesItsTest)
{
    ASSERT_TRUE(testsupport::SanitizerReports::take().isEmpty());
    const struct {
        const char* fault;
        const char* told;
        bool asNobody; // the program gives up root first (only root can)
    } cases[] = {
        {"overflow", "runtime error: an UndefinedBehaviorSanitizer report begins", false},
        {"use-after-free", "ERROR: AddressSanitizer: a report begins", false},
        {"leak", "byte(s) leaked in 1 allocation(s)", false},
        {"overflow", "runtime error: an UndefinedBehaviorSanitizer report begins", true},
        {"leak", "byte(s) leaked in 1 allocation(s)", true},
    };
    for (const auto& c : cases) {
        if (c.asNobody && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(std::string(c.fault) + (c.asNobody ? " as uid 65534" : ""));
        const QString program =
            testsupport::argvDumpProgram().replace(QStringLiteral("ArgvDump"), QStringLiteral("FaultPeer"));
        QProcess peer;
        // Its output goes nowhere the test reads.
        peer.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments{QString::fromLatin1(c.fault)};
        if (c.asNobody)
            arguments << QStringLiteral("nobody");
        peer.start(program, arguments);
        ASSERT_TRUE(peer.waitForStarted(60000));
        const qint64 pid = peer.processId();
        ASSERT_TRUE(peer.waitForFinished(60000));
        EXPECT_NE(peer.exitCode(), 0);
        EXPECT_NE(peer.exitCode(), 3) << "the user did not change";
        const QStringList reports = testsupport::SanitizerReports::take();
        const QString told = reports.join('\n');
        EXPECT_FALSE(reports.isEmpty());
        for (const QString& line : reports)
            EXPECT_TRUE(line.startsWith(program + QStringLiteral(" (pid %1): ").arg(pid))) << line.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String(c.told))) << told.toStdString();
        EXPECT_TRUE(testsupport::SanitizerReports::take().isEmpty()) << "taken once";
    }
}

// The folder is known to every user (it shows in TMPDIR). What another user put
// there is neither written through nor read, and fails no test.
TEST(SanitizerReports, WhatOthersPutInTheFolderIsNeitherWrittenThroughNorRead)
{
    ASSERT_TRUE(testsupport::SanitizerReports::take().isEmpty());
    const QByteArray folder = qgetenv("VELMORA_SANITIZER_REPORTS");
    ASSERT_FALSE(folder.isEmpty());
    struct stat made {};
    ASSERT_EQ(::stat(folder.constData(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_EQ(made.st_uid, ::geteuid() == 0 ? 65534u : ::geteuid()) << "the folder of the user the peers become";

    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QByteArray secret = QFile::encodeName(outside.filePath(QStringLiteral("secret")));
    const QByteArray target = QFile::encodeName(outside.filePath(QStringLiteral("target")));
    ASSERT_TRUE(testsupport::writeFile(QString::fromLocal8Bit(secret), "ROOT-ONLY SECRET LINE\n"));
    ASSERT_TRUE(testsupport::writeFile(QString::fromLocal8Bit(target), QByteArray()));
    const auto at = [&](const QByteArray& name) { return folder + '/' + name; };
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    // Links at the names this process writes its lines under, one at a name the
    // reader takes, a FIFO that would hold a reader, and a file far larger than a report.
    ASSERT_EQ(::symlink(target.constData(), at(self).constData()), 0);
    for (int sequence = 0; sequence < 10; ++sequence)
        ASSERT_EQ(::symlink(target.constData(), at(self + "-000" + QByteArray::number(sequence)).constData()), 0);
    ASSERT_EQ(::symlink(secret.constData(), at("1-0000").constData()), 0);
    ASSERT_EQ(::mkfifo(at("1-0001").constData(), 0666), 0);
    ASSERT_TRUE(testsupport::writeFile(QString::fromLocal8Bit(at("1-0002")), QByteArray(1024 * 1024, 'x')));

    __sanitizer_report_error_summary("SUMMARY: this test's own line");
    const QStringList lines = testsupport::SanitizerReports::take();

    EXPECT_EQ(testsupport::readFile(QString::fromLocal8Bit(target)), QByteArray()) << "written through a link";
    EXPECT_TRUE(lines.contains(QStringLiteral("%1 (pid %2): SUMMARY: this test's own line")
                                   .arg(QCoreApplication::applicationFilePath(), QString::fromLatin1(self))))
        << lines.join('\n').left(2000).toStdString();
    qsizetype read = 0;
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QLatin1String("SECRET"))) << "read through a link";
        read += line.size();
    }
    EXPECT_LE(read, 128 * 1024) << "a file's whole size read";
    EXPECT_TRUE(testsupport::SanitizerReports::take().isEmpty());
}
#endif

} // namespace
