#include "support/SanitizerReports.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace testsupport {

namespace {

constexpr const char* Variable = "VELMORA_SANITIZER_REPORTS";

class FailingListener : public testing::EmptyTestEventListener {
    // Called while the test is still the current one, before its result is printed.
    void OnTestEnd(const testing::TestInfo&) override
    {
        for (const QString& line : SanitizerReports::take())
            ADD_FAILURE() << "a program this test started reported a fault (its standard error has the report):\n"
                          << line.toStdString();
    }
};

} // namespace

bool SanitizerReports::watch(const QString& folder)
{
    // Every started program leaves its lines here, also one that became another
    // user (a peer that gives up root): anyone may add a file, none may list the
    // folder or touch another's file.
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 01733) != 0)
        return false;
    return ::setenv(Variable, QFile::encodeName(folder).constData(), 1) == 0;
}

QStringList SanitizerReports::take()
{
    QStringList lines;
    const QString folder = qEnvironmentVariable(Variable);
    if (folder.isEmpty())
        return lines;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        // Taken under another name first: a line the program adds meanwhile starts a new file.
        const QString taken = dir.filePath(QStringLiteral(".taken-") + name);
        if (!QFile::rename(dir.filePath(name), taken))
            continue;
        QFile file(taken);
        if (file.open(QIODevice::ReadOnly))
            lines += QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        file.remove();
    }
    return lines;
}

testing::TestEventListener* SanitizerReports::failingListener()
{
    return new FailingListener;
}

} // namespace testsupport
