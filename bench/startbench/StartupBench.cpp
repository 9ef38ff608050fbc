// Start-up benchmark: the program's own start-up (the application object, the frame
// factory, the first explorer frame) timed from the top of main to the first expose
// of the first explorer frame; prints the elapsed milliseconds and quits through the
// program's normal exit path, whose time it prints too (whole, and after each step:
// the frames, then the objects shutdown stops in its order).
//   velmora_bench_startup --prepare   writes 50 nodes (10 online disks, 40 other
//                                     devices and shared folders) into the database
//                                     and creates their local sync roots
//   velmora_bench_startup             the timed start-up; prints "startup_ms <ms>",
//                                     "exit_ms <ms>" and "exit_steps <step> <ms>..."
// Both find their files through HOME and the XDG folders they inherit, which the
// script makes private to each run.
#include "app/application/FenwoldApp.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/TvnShellFrame.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDiskNodes = 10;
constexpr int kOtherNodes = 40;

int prepare()
{
    CTvnNodeList nodes(true);
    CTvnSyncManager sync;
    const QString origin = QStringLiteral("https://127.0.0.1:9");
    int failures = 0;
    for (int i = 0; i < kDiskNodes + kOtherNodes; ++i) {
        int type = CTvnNode::TVN_NODE_TYPE_DEVICE;
        int device = CTvnNode::TVN_DEVICE_TYPE_DISK;
        QString title = QStringLiteral("Disk %1").arg(i + 1);
        if (i >= kDiskNodes) {
            // The others alternate between devices of several kinds and shared folders.
            const int k = i - kDiskNodes;
            static const int kinds[] = {CTvnNode::TVN_DEVICE_TYPE_NAS, CTvnNode::TVN_DEVICE_TYPE_PC,
                                        CTvnNode::TVN_DEVICE_TYPE_PHONE, CTvnNode::TVN_DEVICE_TYPE_VSERVER};
            if (k % 2 == 0) {
                device = kinds[(k / 2) % 4];
                title = QStringLiteral("Device %1").arg(k + 1);
            } else {
                type = CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER;
                device = CTvnNode::TVN_DEVICE_TYPE_NONE;
                title = QStringLiteral("Share %1").arg(k + 1);
            }
        }
        const QString nodeName = type == CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER ? QStringLiteral("share%1").arg(i) : QString();
        auto node = nodes.AddNode(std::make_shared<CTvnNode>(
            type, device, origin, nodeName, QStringLiteral("bench%1@example.invalid").arg(i), QStringLiteral("secret"),
            QStringLiteral("/"), CTvnNode::DefaultSyncRootDir(device), title, CTvnNode::DEFAULT_SORT_STYLE,
            CTvnNode::DEFAULT_VIEW_STYLE, CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_THUMB_SIZE,
            CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0));
        if (!node || sync.GetLocalSyncRoot(node.get(), true).isEmpty()) {
            std::fprintf(stderr, "cannot add the node %s or its sync root\n", qPrintable(title));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// Ends the run at the first expose of an explorer frame's window. The offscreen
// platform exposes a window as it is shown; should no expose come, the frame's
// Show is reported instead.
class FirstFrameWatch : public QObject {
public:
    explicit FirstFrameWatch(Clock::time_point start) : m_start(start) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_done)
            return false;
        if (event->type() == QEvent::Show && qobject_cast<CTvnShellFrame*>(watched) && !m_shown) {
            m_shown = true;
            m_showMs = elapsedMs();
            QTimer::singleShot(2000, this, [this] { finish("show", m_showMs); });
        } else if (event->type() == QEvent::Expose && isFrameWindow(watched)) {
            finish("expose", elapsedMs());
        }
        return false;
    }

private:
    static bool isFrameWindow(QObject* watched)
    {
        const auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed())
            return false;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowHandle() == window)
                return qobject_cast<CTvnShellFrame*>(widget) != nullptr;
        }
        return false;
    }

    double elapsedMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - m_start).count(); }

    void finish(const char* what, double ms)
    {
        if (m_done)
            return;
        m_done = true;
        std::printf("startup_ms %.1f (%s)\n", ms, what);
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

    Clock::time_point m_start;
    bool m_shown = false;
    bool m_done = false;
    double m_showMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const Clock::time_point start = Clock::now();
    if (argc == 2 && std::strcmp(argv[1], "--prepare") == 0) {
        QApplication qtApp(argc, argv);
        const int status = prepare();
        CSQLiteCom::ReleaseInstance();
        return status;
    }
    if (argc != 1) {
        std::fputs("usage: velmora_bench_startup [--prepare]\n", stderr);
        return 2;
    }
    // The same wiring as the program's own main.
    QApplication qtApp(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    FirstFrameWatch watch(start);
    qtApp.installEventFilter(&watch);

    CFenwoldApp app;
    CFenwoldFrameApp frameApp(app);
    frameApp.SetExitMarks([&app] { return app.IsClosing(); }, [&app] { return app.IsClosing(); });
    CTvnShellFrameFactory frames(frameApp);
    app.SetFrameFactory(&frames);
    if (!app.InitInstance(QApplication::arguments().mid(1))) {
        std::fputs("start-up failed\n", stderr);
        app.ExitInstance();
        return 1;
    }
    const int result = QApplication::exec();
    qtApp.removeEventFilter(&watch);
    // The exit, timed as a whole and step by step (each step named when it is done).
    const Clock::time_point exitStart = Clock::now();
    Clock::time_point last = exitStart;
    QString steps;
    const auto mark = [&](const QString& what) {
        const Clock::time_point now = Clock::now();
        steps += QStringLiteral(" %1 %2").arg(what).arg(std::chrono::duration<double, std::milli>(now - last).count(), 0, 'f', 1);
        last = now;
    };
    app.SetShutdownTrace(mark);
    app.DestroyAllFrames();
    mark(QStringLiteral("frames"));
    app.ExitInstance();
    std::printf("exit_ms %.1f\nexit_steps%s\n", std::chrono::duration<double, std::milli>(Clock::now() - exitStart).count(),
                qPrintable(steps));
    return result;
}
