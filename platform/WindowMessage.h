#pragma once

#include "platform/Export.h"

#include <QEvent>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

// Window messages inside a process travel as Qt events whose type is the message's
// own number. Qt reserves the event numbers below QEvent::User (1000) and allows
// none above QEvent::MaxUser (65535), so only the application message ranges are
// usable as they stand: WM_APP (0x8000) to 0xBFFF, and WM_USER (0x0400) upwards.
// The system messages the program needs (WM_COMMAND and WM_CLOSE) travel as a
// CommandEvent instead.
inline constexpr uint WM_USER = 0x0400;
inline constexpr uint WM_APP = 0x8000;
inline constexpr uint WM_CLOSE = 0x0010;
inline constexpr uint WM_COMMAND = 0x0111;

// Base of every object that travels with a message. The message owns it.
class VELMORA_CORE_EXPORT MessagePayload {
public:
    virtual ~MessagePayload();
};

// A payload holding one value (a text, a record copy, ...).
template <class T>
class ValuePayload : public MessagePayload {
public:
    explicit ValuePayload(T v) : value(std::move(v)) {}
    T value;
};

// A window message: number, the two parameters and an owned payload (what the
// design passes as a heap object in wParam/lParam). Move-only.
struct VELMORA_CORE_EXPORT WindowMessage {
    uint message = 0;
    quintptr wParam = 0;
    qintptr lParam = 0;
    std::unique_ptr<MessagePayload> payload;

    WindowMessage() = default;
    WindowMessage(uint msg, quintptr w = 0, qintptr l = 0, std::unique_ptr<MessagePayload> p = {})
        : message(msg), wParam(w), lParam(l), payload(std::move(p)) {}
    WindowMessage(WindowMessage&&) noexcept = default;
    WindowMessage& operator=(WindowMessage&&) noexcept = default;

    // A message carrying `value` as a ValuePayload<T>.
    template <class T>
    static WindowMessage withValue(uint msg, T value, quintptr w = 0, qintptr l = 0)
    {
        return WindowMessage(msg, w, l, std::make_unique<ValuePayload<std::decay_t<T>>>(std::move(value)));
    }

    // The payload as a ValuePayload<T>'s value; null when absent or of another type.
    template <class T>
    T* value() const
    {
        auto* held = dynamic_cast<ValuePayload<T>*>(payload.get());
        return held ? &held->value : nullptr;
    }

    // True for numbers that can be a Qt event type (see above).
    static bool isPostable(uint message);
};

// The event that carries a WindowMessage; its type() is the message number.
class VELMORA_CORE_EXPORT MessageEvent : public QEvent {
public:
    explicit MessageEvent(WindowMessage message);
    ~MessageEvent() override;

    WindowMessage& message() { return m_message; }
    const WindowMessage& message() const { return m_message; }

    // `event` as a MessageEvent, or null when it is another kind of event.
    static MessageEvent* from(QEvent* event);

private:
    WindowMessage m_message;
};

// WM_COMMAND with a command id, or WM_CLOSE, as one registered event type.
class VELMORA_CORE_EXPORT CommandEvent : public QEvent {
public:
    // WM_COMMAND with `id` (lParam as given; the design passes 0).
    explicit CommandEvent(int id, qintptr lParam = 0);
    // WM_CLOSE.
    static std::unique_ptr<CommandEvent> close();
    ~CommandEvent() override;

    uint message() const { return m_message; } // WM_COMMAND or WM_CLOSE
    int id() const { return m_id; }            // 0 for WM_CLOSE
    qintptr lParam() const { return m_lParam; }
    bool isClose() const { return m_message == WM_CLOSE; }

    static QEvent::Type eventType();
    // `event` as a CommandEvent, or null when it is another kind of event.
    static CommandEvent* from(QEvent* event);

private:
    CommandEvent(uint message, int id, qintptr lParam);
    uint m_message;
    int m_id;
    qintptr m_lParam;
};

// Posts `message` to `receiver`'s thread (QCoreApplication::postEvent). With a null
// receiver or a number that is no Qt event type it is dropped and its payload freed
// (false). A receiver destroyed before delivery frees the pending event and payload.
VELMORA_CORE_EXPORT bool postMessage(QObject* receiver, WindowMessage message);
// Posts WM_COMMAND with `id` (lParam 0); false with a null receiver.
VELMORA_CORE_EXPORT bool postCommand(QObject* receiver, int id);
// Posts WM_CLOSE; false with a null receiver.
VELMORA_CORE_EXPORT bool postClose(QObject* receiver);

// A weak handle to a window (any QObject) that other threads may post to: once the
// window is destroyed, posts are dropped (payload freed) instead of reaching freed
// memory. Copies share the same state. Unlike a bare QPointer it is safe to use
// from a thread other than the window's while the window is being destroyed.
class VELMORA_CORE_EXPORT WindowHandle {
public:
    WindowHandle() = default;
    explicit WindowHandle(QObject* window);

    bool isNull() const;       // no window, or it is gone
    QObject* get() const;      // the window, or null; use only on the window's own thread
    // True when the window exists and lives on the calling thread (any thread may ask).
    bool belongsToCurrentThread() const;
    bool post(WindowMessage message) const;
    bool postCommand(int id) const;
    bool postClose() const;
    // The non-blocking poster: queues `work` to run later on the window's thread
    // (QMetaCallEvent with the window as receiver) and returns at once. False when
    // the window is gone; a closure still queued when the window is destroyed is
    // dropped unrun (and destroyed with what it captured). Closures posted through
    // one handle from one thread run in the order they were posted.
    bool invoke(std::function<void()> work) const;

    bool operator==(const WindowHandle& other) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
