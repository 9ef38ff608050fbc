// A second process for the local-channel and window-registry tests. It inherits
// the caller's XDG folders, so it shares the caller's runtime folder.
//   ChannelPeer listen <name> <count>   listens, prints "listening", then one line per
//                                       message ("<message> <wParam> <lParam> <data>");
//                                       exits after <count> messages (0: never)
//   ChannelPeer send <name> <message> <wParam> <lParam> <data>
//                                       sends one message; exit code 0 when delivered
//   ChannelPeer window <class> <title>  registers a window, prints "ready", then one line
//                                       per event ("message <n> <wParam> <lParam> <data>"
//                                       or "command <id>"); exits on WM_CLOSE
#include "platform/LocalChannel.h"
#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

void printLine(const QByteArray& line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class RecordingWindow : public QObject {
protected:
    bool event(QEvent* e) override
    {
        if (auto* m = platform::MessageEvent::from(e)) {
            const platform::WindowMessage& msg = m->message();
            const QByteArray* data = msg.value<QByteArray>();
            printLine("message " + QByteArray::number(msg.message) + ' ' + QByteArray::number(msg.wParam) + ' '
                      + QByteArray::number(msg.lParam) + ' ' + (data ? *data : QByteArray()));
            return true;
        }
        if (auto* c = platform::CommandEvent::from(e)) {
            if (c->isClose()) {
                printLine("close");
                QCoreApplication::quit();
            } else {
                printLine("command " + QByteArray::number(c->id()));
            }
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("listen")) {
        platform::LocalChannel channel;
        const int count = args[3].toInt();
        int received = 0;
        QObject::connect(&channel, &platform::LocalChannel::messageReceived, [&](const platform::ChannelMessage& m) {
            printLine(QByteArray::number(m.message) + ' ' + QByteArray::number(m.wParam) + ' ' + QByteArray::number(m.lParam)
                      + ' ' + m.data);
            if (++received == count)
                QCoreApplication::quit();
        });
        if (!channel.listen(args[2]))
            return 3;
        printLine("listening");
        return app.exec();
    }
    if (args.size() >= 7 && args[1] == QLatin1String("send")) {
        platform::ChannelMessage message;
        message.message = args[3].toUInt();
        message.wParam = args[4].toULongLong();
        message.lParam = args[5].toLongLong();
        message.data = args[6].toUtf8();
        return platform::LocalChannel::send(args[2], message) ? 0 : 1;
    }
    if (args.size() >= 4 && args[1] == QLatin1String("window")) {
        RecordingWindow window;
        if (!platform::WindowRegistry::registerWindow(&window, args[2], args[3]))
            return 3;
        printLine("ready");
        return app.exec();
    }
    std::fputs("usage: ChannelPeer listen <name> <count> | send <name> <msg> <w> <l> <data> | window <class> <title>\n", stderr);
    return 2;
}
