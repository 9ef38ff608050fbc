#pragma once

// Runs code on each kind of thread the project makes requests from: the GUI
// thread, a QThread running its event loop, a StoppableThread, the timer thread
// and a bare std::thread (the last three have no Qt event dispatcher).

#include "platform/Event.h"
#include "platform/StoppableThread.h"
#include "platform/TimerQueue.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <thread>

namespace testsupport {

enum class ThreadKind { Gui, QtEventLoop, Stoppable, Timer, Bare };

inline constexpr ThreadKind AllThreadKinds[] = {ThreadKind::Gui, ThreadKind::QtEventLoop, ThreadKind::Stoppable,
                                                ThreadKind::Timer, ThreadKind::Bare};

inline const char* threadKindName(ThreadKind kind)
{
    switch (kind) {
    case ThreadKind::Gui:
        return "GUI thread";
    case ThreadKind::QtEventLoop:
        return "QThread with an event loop";
    case ThreadKind::Stoppable:
        return "StoppableThread";
    case ThreadKind::Timer:
        return "timer thread";
    case ThreadKind::Bare:
        return "std::thread";
    }
    return "?";
}

// Runs `body` on a thread of `kind` (the calling thread for Gui) and returns once
// `body` has returned. On a QThread it runs from the thread's event loop, which
// keeps running after it until the thread is quit here.
inline void runOnThread(ThreadKind kind, const std::function<void()>& body)
{
    switch (kind) {
    case ThreadKind::Gui:
        body();
        return;
    case ThreadKind::QtEventLoop: {
        QThread thread;
        thread.start();
        auto context = std::make_unique<QObject>();
        context->moveToThread(&thread);
        platform::Event done(platform::Event::ManualReset);
        QMetaObject::invokeMethod(
            context.get(),
            [&] {
                body();
                done.set();
            },
            Qt::QueuedConnection);
        done.wait();
        thread.quit();
        thread.wait();
        return;
    }
    case ThreadKind::Stoppable: {
        platform::StoppableThread thread(QStringLiteral("test worker"));
        platform::Event done(platform::Event::ManualReset);
        thread.start([&](const platform::StopToken&) {
            body();
            done.set();
        });
        done.wait();
        thread.stop(platform::StoppableThread::Infinite);
        return;
    }
    case ThreadKind::Timer: {
        // A callback of the process's timer queue.
        platform::Event done(platform::Event::ManualReset);
        platform::TimerQueue::defaultQueue().create(std::chrono::milliseconds(0), [&] {
            body();
            done.set();
        });
        done.wait();
        return;
    }
    case ThreadKind::Bare: {
        std::thread thread(body);
        thread.join();
        return;
    }
    }
}

} // namespace testsupport
