// A second process for the session-log tests. It inherits the caller's XDG folders.
//   LogWriter write <file name> <lines> <tag>  logs <lines> INFO lines "<tag> <n> <padding>"
//   LogWriter hold <file name>                 takes the log's mutex, prints "locked",
//                                              and _exits still holding it at end of input
#include "core/foundation/FWLog.h"
#include "platform/NamedMutex.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "write") == 0) {
        CFWLog::Initialize(QString::fromLocal8Bit(argv[2]), CFWLog::INFO);
        const int lines = std::atoi(argv[3]);
        const QString tag = QString::fromLocal8Bit(argv[4]);
        const QString padding(900, QLatin1Char('x'));
        for (int i = 0; i < lines; ++i)
            CFWLog::Log(CFWLog::INFO, tag + QLatin1Char(' ') + QString::number(i) + QLatin1Char(' ') + padding);
        CFWLog::Uninitialize();
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "hold") == 0) {
        CFWLog::Initialize(QString::fromLocal8Bit(argv[2]), CFWLog::INFO);
        if (!CFWLog::LogMutex().lock())
            return 3;
        CFWLog::Log(CFWLog::INFO, u"holder locked");
        std::fputs("locked\n", stdout);
        std::fflush(stdout);
        char buffer[64];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        ::_exit(0); // dies holding the mutex
    }
    std::fputs("usage: LogWriter write <name> <lines> <tag> | hold <name>\n", stderr);
    return 2;
}
