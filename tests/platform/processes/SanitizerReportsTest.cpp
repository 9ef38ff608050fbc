// A sanitizer report of a program a test started reaches the test that started it
// (the test programs fail such a test with it), whatever became of the program's
// output and whatever user the program became.
#include "support/SanitizerReports.h"
#include "support/TestHelpers.h"

#include <QProcess>
#include <gtest/gtest.h>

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
#endif

} // namespace
