// A sanitizer report of a program a test started reaches the test that started it
// (the test programs fail such a test with it), whatever became of the program's
// output.
#include "support/SanitizerReports.h"
#include "support/TestHelpers.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

#ifdef __SANITIZE_ADDRESS__
TEST(SanitizerReports, EachStartedProgramsReportReachesItsTest)
{
    ASSERT_TRUE(testsupport::SanitizerReports::take().isEmpty());
    const struct {
        const char* fault;
        const char* told;
    } cases[] = {
        {"overflow", "runtime error: an UndefinedBehaviorSanitizer report begins"},
        {"use-after-free", "ERROR: AddressSanitizer: a report begins"},
        {"leak", "byte(s) leaked in 1 allocation(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const QString program =
            testsupport::argvDumpProgram().replace(QStringLiteral("ArgvDump"), QStringLiteral("FaultPeer"));
        QProcess peer;
        // Its output goes nowhere the test reads.
        peer.setStandardErrorFile(QProcess::nullDevice());
        peer.start(program, {QString::fromLatin1(c.fault)});
        ASSERT_TRUE(peer.waitForStarted(60000));
        const qint64 pid = peer.processId();
        ASSERT_TRUE(peer.waitForFinished(60000));
        EXPECT_NE(peer.exitCode(), 0);
        const QStringList reports = testsupport::SanitizerReports::take();
        const QString told = reports.join('\n');
        EXPECT_FALSE(reports.isEmpty());
        for (const QString& line : reports)
            EXPECT_TRUE(line.startsWith(program + QStringLiteral(" (pid %1): ").arg(pid))) << line.toStdString();
        EXPECT_TRUE(told.contains(QLatin1String(c.told))) << told.toStdString();
        EXPECT_TRUE(testsupport::SanitizerReports::take().isEmpty()) << "taken once";
    }
}
#endif

} // namespace
