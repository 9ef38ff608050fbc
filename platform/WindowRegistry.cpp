/*
 * Keeps a process-wide list of windows under a class name and title, and gives a window a receiver
 * that other processes can find by its name in the runtime folder. Registering builds the entry
 * and its receiver on the window's thread, then adds it to the list under the mutex. Lookups copy
 * handles out under that mutex, so posting happens with no lock held. A message for this process
 * and one arriving at a receiver both go through deliver(), so a window sees the same kind of
 * event either way.
 */
#include "platform/WindowRegistry.h"

#include "platform/Paths.h"
#include "platform/Processes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <unistd.h>

namespace platform {
namespace {

struct Entry {
    QObject* window = nullptr; // the key; dereferenced only on the window's thread
    WindowHandle handle;
    QString className;
    QString title;
    // Owned by the entry. takeEntry() passes it to the caller, who deletes it once the mutex is
    // released.
    LocalChannel* channel = nullptr; // lives on the window's thread
    int serial = 0;                  // of the receiver's name; 0 without one
    QMetaObject::Connection destroyed;
};

struct Registry {
    // Not recursive: a method holding it must not call another that locks it.
    std::mutex mutex;
    std::vector<Entry> entries;
};

// Never destroyed: a window may outlive static destruction and still unregister.
Registry& state()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Starts at 1 because 0 marks an entry without a receiver.
std::atomic<int> nextSerial{1};

// Ten hex digits of the text's SHA-1: socket paths are short, names and titles not.
QString keyOf(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(10));
}

// An empty text acts as a wildcard, so two empty texts match every entry.
bool matches(const Entry& entry, const QString& className, const QString& title)
{
    return (className.isEmpty() || entry.className == className) && (title.isEmpty() || entry.title == title);
}

// Removes the entry of `window`; returns its receiver for the caller to delete.
LocalChannel* takeEntry(QObject* window)
{
    Registry& registry = state();
    std::lock_guard lock(registry.mutex);
    for (auto it = registry.entries.begin(); it != registry.entries.end(); ++it) {
        if (it->window == window) {
            LocalChannel* channel = it->channel;
            // Dropped with the entry; otherwise a window registered twice would keep one destroyed
            // handler per registration.
            QObject::disconnect(it->destroyed);
            registry.entries.erase(it);
            return channel;
        }
    }
    return nullptr;
}

// A receiver for `window` under its class and title; null when none can listen.
LocalChannel* publish(const WindowHandle& handle, const QString& className, const QString& title, int& serial)
{
    auto* channel = new LocalChannel;
    // A fresh serial for each attempt keeps names distinct even when one process registers the
    // same class and title twice. A failed listen uses its number up.
    serial = nextSerial++;
    const QString name = WindowRegistry::receiverName(className, title, ::getpid(), serial);
    if (!channel->listen(name)) {
        serial = 0;
        delete channel;
        return nullptr;
    }
    // The lambda keeps its own copy of the handle, so a message that arrives after the window is
    // gone is dropped by the handle. With the channel as context, the connection ends when the
    // channel is deleted.
    QObject::connect(channel, &LocalChannel::messageReceived, channel,
                     [handle](const ChannelMessage& message) { WindowRegistry::deliver(handle, message); });
    return channel;
}

} // namespace

QString WindowRegistry::receiverName(const QString& className, const QString& title, qint64 pid, int serial)
{
    return QStringLiteral("w-%1-%2-%3-%4").arg(keyOf(className), keyOf(title)).arg(pid).arg(serial);
}

bool WindowRegistry::registerWindow(QObject* window, const QString& className, const QString& title)
{
    if (!window || window->thread() != QThread::currentThread())
        return false;
    // Registering again replaces the old entry, so a window has at most one. It also moves to the
    // end of the search order and gets a new serial.
    delete takeEntry(window);
    Entry entry;
    entry.window = window;
    entry.handle = WindowHandle(window);
    entry.className = className;
    entry.title = title;
    // May be null with serial 0; the window is then registered for this process only.
    entry.channel = publish(entry.handle, className, title, entry.serial);
    // Runs in the window's destructor, on the thread destroying it.
    entry.destroyed = QObject::connect(window, &QObject::destroyed, [window] { delete takeEntry(window); });
    Registry& registry = state();
    std::lock_guard lock(registry.mutex);
    registry.entries.push_back(std::move(entry));
    return true;
}

bool WindowRegistry::setTitle(QObject* window, const QString& title)
{
    QString className;
    {
        // The inner scope releases the mutex before registerWindow(), which locks it again and
        // would otherwise deadlock.
        Registry& registry = state();
        std::lock_guard lock(registry.mutex);
        const auto it = std::find_if(registry.entries.begin(), registry.entries.end(),
                                     [window](const Entry& e) { return e.window == window; });
        if (it == registry.entries.end())
            return false;
        // An unchanged title keeps the receiver and so the channel id; a changed one gives the
        // window a new id.
        if (it->title == title)
            return true;
        className = it->className;
    }
    // The receiver's name holds the title: register again under the new one.
    return registerWindow(window, className, title);
}

void WindowRegistry::unregisterWindow(QObject* window)
{
    delete takeEntry(window);
}

std::vector<WindowHandle> WindowRegistry::findAll(const QString& className, const QString& title)
{
    std::vector<WindowHandle> found;
    Registry& registry = state();
    std::lock_guard lock(registry.mutex);
    for (const Entry& entry : registry.entries) {
        // An entry can still be listed while its window is being destroyed, so the handle is asked
        // as well.
        if (matches(entry, className, title) && !entry.handle.isNull())
            found.push_back(entry.handle);
    }
    return found;
}

WindowHandle WindowRegistry::find(const QString& className, const QString& title)
{
    std::vector<WindowHandle> found = findAll(className, title);
    return found.empty() ? WindowHandle() : found.front();
}

QStringList WindowRegistry::findInOtherProcesses(const QString& className, const QString& title)
{
    const QString dir = Paths::runtimeDir();
    if (dir.isEmpty())
        return {};
    const QString any = QStringLiteral("*");
    // With a class but no title this gives w-<class key>-*-*-*.sock: the last two stars stand for
    // process id and serial.
    const QString pattern = QStringLiteral("w-%1-%2-*-*.sock")
                                .arg(className.isEmpty() ? any : keyOf(className), title.isEmpty() ? any : keyOf(title));
    const QString ownPid = QString::number(::getpid());
    QStringList receivers;
    // Sockets are listed only with QDir::System. Time sorts newest first, so Reversed puts the
    // oldest receivers at the front.
    const QStringList files = QDir(dir).entryList({pattern}, QDir::System | QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    for (const QString& file : files) {
        const QString name = file.chopped(5); // ".sock"
        // The keys are hex digits without dashes, so in w-<class>-<title>-4321-7 field 3, counted
        // from 0, is the process id 4321.
        const QString pid = name.section(QLatin1Char('-'), 3, 3);
        if (pid == ownPid)
            continue;
        if (LocalChannel::hasReceiver(name))
            receivers << name;
        else if (!Processes::isRunning(pid.toLongLong()))
            QFile::remove(dir + QLatin1Char('/') + file); // left by a process that died

    }
    return receivers;
}

quint64 WindowRegistry::channelId(QObject* window)
{
    Registry& registry = state();
    std::lock_guard lock(registry.mutex);
    for (const Entry& entry : registry.entries) {
        // Process 4321 with serial 7 gives (4321 << 32) | 7; receiverOfChannelId() splits it back
        // into the same two numbers.
        if (entry.window == window && entry.serial > 0)
            return (quint64(quint32(::getpid())) << 32) | quint32(entry.serial);
    }
    return 0;
}

QString WindowRegistry::receiverOfChannelId(const QString& className, const QString& title, quint64 id)
{
    const qint64 pid = qint64(id >> 32);
    const int serial = int(quint32(id));
    if (pid <= 0 || serial <= 0)
        return {};
    // Class and title are hashed exactly here, with no wildcard, so they must be the ones the
    // window is registered under now.
    const QString name = receiverName(className, title, pid, serial);
    return LocalChannel::hasReceiver(name) ? name : QString();
}

bool WindowRegistry::deliver(const WindowHandle& window, const ChannelMessage& message)
{
    if (message.message == WM_CLOSE)
        return window.postClose();
    // Only the low 16 bits are the command id: wParam 0x10005 posts command 5.
    if (message.message == WM_COMMAND)
        return window.postCommand(static_cast<int>(message.wParam & 0xFFFF));
    std::unique_ptr<MessagePayload> payload;
    if (!message.data.isEmpty())
        payload = std::make_unique<ValuePayload<QByteArray>>(message.data);
    return window.post(WindowMessage(message.message, static_cast<quintptr>(message.wParam),
                                     static_cast<qintptr>(message.lParam), std::move(payload)));
}

bool WindowRegistry::postToReceiver(const QString& receiver, const ChannelMessage& message)
{
    return LocalChannel::send(receiver, message);
}

bool WindowRegistry::post(const QString& className, const QString& title, const ChannelMessage& message)
{
    // Windows of this process come first. A failed delivery, such as to a window destroyed since
    // the lookup, moves on to the next candidate.
    for (const WindowHandle& window : findAll(className, title)) {
        if (deliver(window, message))
            return true;
    }
    for (const QString& receiver : findInOtherProcesses(className, title)) {
        if (postToReceiver(receiver, message))
            return true;
    }
    return false;
}

} // namespace platform
