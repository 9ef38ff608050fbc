#include "support/SanitizerReports.h"

#include "platform/FileDescriptor.h"
#include "platform/FolderWalk.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr const char* Variable = "VELMORA_SANITIZER_REPORTS";
// The user the peers that give up root become.
constexpr uid_t PeerUser = 65534;
// A program's report line is far shorter: more is no report of ours.
constexpr int ReportLimit = 64 * 1024;

// The names the programs write ("<pid>-<sequence>"), in the order they were written.
QList<QByteArray> reportNames(int dir)
{
    QList<QByteArray> names;
    DIR* listing = platform::OpenListing(dir);
    if (!listing)
        return names;
    static const QRegularExpression written(QStringLiteral("^[0-9]+-[0-9]+$"));
    platform::ReadFolder(listing, [&](const char* name) {
        if (written.match(QString::fromLatin1(name)).hasMatch())
            names += QByteArray(name);
        return 0;
    });
    ::closedir(listing);
    std::sort(names.begin(), names.end(), [](const QByteArray& a, const QByteArray& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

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
    // user (the peers that give up root become uid 65534): the folder is that
    // user's, so no other user may put a file there.
    const QByteArray path = QFile::encodeName(folder);
    if (!QDir().mkpath(folder) || ::chmod(path.constData(), 0700) != 0)
        return false;
    if (::geteuid() == 0 && ::chown(path.constData(), PeerUser, PeerUser) != 0)
        return false;
    return ::setenv(Variable, path.constData(), 1) == 0;
}

QStringList SanitizerReports::take()
{
    QStringList lines;
    const QByteArray folder = qgetenv(Variable);
    if (folder.isEmpty())
        return lines;
    const platform::FileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid())
        return lines;
    for (const QByteArray& name : reportNames(dir.get())) {
        // Taken under another name first: a line the program adds meanwhile starts a new file.
        const QByteArray taken = ".taken-" + name;
        if (::renameat(dir.get(), name.constData(), dir.get(), taken.constData()) != 0)
            continue;
        // Only a regular file is read, never through a link, and only its head.
        const platform::FileDescriptor file(
            ::openat(dir.get(), taken.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            QByteArray text(ReportLimit, Qt::Uninitialized);
            const ssize_t length = ::read(file.get(), text.data(), size_t(text.size()));
            text.truncate(length > 0 ? int(length) : 0);
            lines += QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        ::unlinkat(dir.get(), taken.constData(), 0);
    }
    return lines;
}

testing::TestEventListener* SanitizerReports::failingListener()
{
    return new FailingListener;
}

} // namespace testsupport
