#pragma once

// Shared by the local-channel and window-registry tests: the helper process and
// waits that keep this thread's event loop turning.

#include "support/EventWait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <chrono>

namespace channeltest {

// Limit for waits that end as soon as the awaited thing happens.
constexpr auto Patience = testsupport::kEventWait;

// Runs this thread's events until `condition` holds, at most Patience.
template <class Condition>
bool pumpUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

inline QString peerProgram()
{
    return qEnvironmentVariable("VELMORA_TEST_BIN", QCoreApplication::applicationDirPath()) + QStringLiteral("/ChannelPeer");
}

// Starts the helper with `arguments`; it inherits this process's XDG folders.
inline void startPeer(QProcess& process, const QStringList& arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(peerProgram(), arguments);
}

// The helper's next output line (without its line feed); empty when it ended first.
inline QByteArray readLine(QProcess& process)
{
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (!process.canReadLine()) {
        if (std::chrono::steady_clock::now() > deadline || process.state() == QProcess::NotRunning)
            return process.canReadLine() ? process.readLine().chopped(1) : QByteArray();
        process.waitForReadyRead(50);
    }
    return process.readLine().chopped(1);
}

} // namespace channeltest
