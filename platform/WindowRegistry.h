#pragma once

#include "platform/Export.h"
#include "platform/LocalChannel.h"
#include "platform/WindowMessage.h"

#include <QString>
#include <QStringList>

#include <vector>

class QObject;

namespace platform {

// Finds windows by class name and title: registered windows (any QObject) of this
// process, and those of the user's other Velmora processes, each of which listens
// on a LocalChannel receiver named after its class, title and process.
//
// Messages between processes carry numbers and bytes only. A window receives them
// as posted events: WM_COMMAND (the command id in the low 16 bits of wParam) and
// WM_CLOSE as a CommandEvent, any other message as a MessageEvent whose payload,
// when the data is not empty, is a ValuePayload<QByteArray>.
//
// registerWindow(), setTitle() and unregisterWindow() belong to the window's thread;
// finding and posting work from any thread.
class VELMORA_CORE_EXPORT WindowRegistry {
public:
    // Registers `window` (or changes its class and title). The entry vanishes when
    // the object is destroyed. The window's thread must run an event loop for
    // messages from other processes; where no receiver can be made (no usable runtime
    // folder) the window is still found in this process. False for a null window or
    // a call from another thread than the window's.
    static bool registerWindow(QObject* window, const QString& className, const QString& title = {});
    // Changes the title of a registered window; false when it is not registered.
    static bool setTitle(QObject* window, const QString& title);
    static void unregisterWindow(QObject* window);

    // The first window of this process registered with that class and title (an empty
    // text matches any); a null handle when there is none.
    static WindowHandle find(const QString& className, const QString& title = {});
    // Every such window, in the order of registration.
    static std::vector<WindowHandle> findAll(const QString& className, const QString& title = {});
    // The receivers of such windows in the user's other processes.
    static QStringList findInOtherProcesses(const QString& className, const QString& title = {});

    // Posts `message` to the first such window of this process, else to the first of
    // another process that takes it. False when none does.
    static bool post(const QString& className, const QString& title, const ChannelMessage& message);
    // Posts `message` to a window of another process (a name findInOtherProcesses() gave).
    static bool postToReceiver(const QString& receiver, const ChannelMessage& message);
    // Posts `message` to `window` the way it arrives from another process.
    static bool deliver(const WindowHandle& window, const ChannelMessage& message);

    // A number naming a registered window's receiver across processes (the process
    // id in the high 32 bits, the receiver's serial in the low ones), for records
    // other processes read; 0 when the window has no receiver.
    static quint64 channelId(QObject* window);
    // The receiver of the window with that channel id, class and title; empty when
    // none listens (the window or its process is gone).
    static QString receiverOfChannelId(const QString& className, const QString& title, quint64 id);

    // The receiver name of the `serial`-th window registered by process `pid`.
    static QString receiverName(const QString& className, const QString& title, qint64 pid, int serial);
};

} // namespace platform
