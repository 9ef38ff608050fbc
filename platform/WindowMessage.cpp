/*
 * Carries window messages, commands and close requests to QObjects through Qt's event queue. The
 * free functions post to a raw pointer, which must stay alive during the call; WindowHandle does
 * the same for a window that may be destroyed on another thread meanwhile. Its shared state holds
 * the target under a mutex, and the window's destroyed signal sets that target to null. Posting
 * under the same mutex keeps the window from getting past that signal halfway through a post.
 */
#include "platform/WindowMessage.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

namespace platform {

MessagePayload::~MessagePayload() = default;

bool WindowMessage::isPostable(uint message)
{
    // The message number becomes the event's type, so it must lie in Qt's user range, 1000 to
    // 65535; a lower one would pass for one of Qt's own events.
    return message >= uint(QEvent::User) && message <= uint(QEvent::MaxUser);
}

MessageEvent::MessageEvent(WindowMessage message)
    : QEvent(QEvent::Type(message.message)), m_message(std::move(message))
{
}

MessageEvent::~MessageEvent() = default;

MessageEvent* MessageEvent::from(QEvent* event)
{
    // The type varies with the message, so the class is told by the cast; another event or null
    // gives nullptr.
    return dynamic_cast<MessageEvent*>(event);
}

CommandEvent::CommandEvent(int id, qintptr lParam)
    : CommandEvent(WM_COMMAND, id, lParam)
{
}

// Commands and close requests share one event type; m_message tells them apart.
CommandEvent::CommandEvent(uint message, int id, qintptr lParam)
    : QEvent(eventType()), m_message(message), m_id(id), m_lParam(lParam)
{
}

CommandEvent::~CommandEvent() = default;

std::unique_ptr<CommandEvent> CommandEvent::close()
{
    return std::unique_ptr<CommandEvent>(new CommandEvent(WM_CLOSE, 0, 0));
}

QEvent::Type CommandEvent::eventType()
{
    // Registered once, on first use from whichever thread; each later call returns the same
    // number.
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

CommandEvent* CommandEvent::from(QEvent* event)
{
    return event && event->type() == eventType() ? static_cast<CommandEvent*>(event) : nullptr;
}

namespace {

bool postEvent(QObject* receiver, std::unique_ptr<QEvent> event)
{
    // On a null receiver the event is still owned here and is deleted on return. Posting only
    // queues, so no handler runs under a lock the caller holds.
    if (!receiver)
        return false;
    // Qt owns the event from here; a receiver destroyed before delivery deletes it.
    QCoreApplication::postEvent(receiver, event.release());
    return true;
}

} // namespace

bool postMessage(QObject* receiver, WindowMessage message)
{
    if (!WindowMessage::isPostable(message.message))
        return false;
    return postEvent(receiver, std::make_unique<MessageEvent>(std::move(message)));
}

bool postCommand(QObject* receiver, int id)
{
    return postEvent(receiver, std::make_unique<CommandEvent>(id));
}

bool postClose(QObject* receiver)
{
    return postEvent(receiver, CommandEvent::close());
}

struct WindowHandle::State {
    // Without this the window would keep a dead connection for each state that went before it.
    ~State() { QObject::disconnect(connection); }

    std::mutex mutex;
    QObject* target = nullptr;
    QMetaObject::Connection connection;
};

WindowHandle::WindowHandle(QObject* window)
    : m_state(std::make_shared<State>())
{
    if (!window)
        return;
    m_state->target = window;
    // Cleared under the state's lock while the window is being destroyed, so a post
    // from another thread either lands before its posted events are discarded or
    // sees null.
    m_state->connection = QObject::connect(window, &QObject::destroyed,
        [weak = std::weak_ptr<State>(m_state)] {
            if (const auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->target = nullptr;
            }
        });
}

bool WindowHandle::isNull() const
{
    return get() == nullptr;
}

QObject* WindowHandle::get() const
{
    if (!m_state)
        return nullptr;
    // The lock covers the read alone: off the window's thread, the pointer may be stale once
    // returned. The posting methods therefore hold the lock themselves.
    std::lock_guard lock(m_state->mutex);
    return m_state->target;
}

bool WindowHandle::belongsToCurrentThread() const
{
    if (!m_state)
        return false;
    // Under the lock the window's destruction cannot get past its destroyed signal.
    std::lock_guard lock(m_state->mutex);
    return m_state->target && m_state->target->thread() == QThread::currentThread();
}

bool WindowHandle::post(WindowMessage message) const
{
    if (!m_state || !WindowMessage::isPostable(message.message))
        return false;
    // Built before locking, to keep the allocation out of the locked section. A target already
    // null makes postEvent() return false.
    auto event = std::make_unique<MessageEvent>(std::move(message));
    std::lock_guard lock(m_state->mutex);
    return postEvent(m_state->target, std::move(event));
}

bool WindowHandle::postCommand(int id) const
{
    if (!m_state)
        return false;
    auto event = std::make_unique<CommandEvent>(id);
    std::lock_guard lock(m_state->mutex);
    return postEvent(m_state->target, std::move(event));
}

bool WindowHandle::postClose() const
{
    if (!m_state)
        return false;
    auto event = CommandEvent::close();
    std::lock_guard lock(m_state->mutex);
    return postEvent(m_state->target, std::move(event));
}

bool WindowHandle::invoke(std::function<void()> work) const
{
    if (!m_state || !work)
        return false;
    std::lock_guard lock(m_state->mutex);
    if (!m_state->target)
        return false;
    // Queued to the target: Qt deletes the call event (and the closure) unrun when
    // the target is destroyed first.
    return QMetaObject::invokeMethod(m_state->target, std::move(work), Qt::QueuedConnection);
}

bool WindowHandle::operator==(const WindowHandle& other) const
{
    // The two locks are taken one after the other, never together, so comparing a handle with
    // itself cannot deadlock. Handles whose windows are gone compare equal to each other and to an
    // empty one.
    return get() == other.get();
}

} // namespace platform
