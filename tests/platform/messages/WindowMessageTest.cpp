/*
 * Tests how numbered messages and commands travel through Qt's event queue to a window, and that
 * their payloads are freed on every route tested. A Receiver records what its event() is given; a
 * test posts from its own thread or a worker, calls deliver() to empty the queue, and only then
 * reads the records. Tracked payloads add to a shared counter when destroyed, which makes
 * delivery, refusal and loss of the window comparable. The WindowHandle tests repeat this through
 * a handle that may outlive its window.
 */
#include "platform/WindowMessage.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using platform::CommandEvent;
using platform::MessageEvent;
using platform::MessagePayload;
using platform::WindowHandle;
using platform::WindowMessage;

namespace {

constexpr uint WM_TVN_START_SYNC = platform::WM_APP + 2012;
constexpr int ID_TVN_REFRESH = 34778;

// Holds copies, because the event and its payload are gone once delivery is over.
struct Received {
    uint message = 0;
    quintptr wParam = 0;
    qintptr lParam = 0;
    QString text;
};

// A window stand-in that records the messages and commands it is given.
class Receiver : public QObject {
public:
    std::vector<Received> messages;
    std::vector<std::pair<uint, int>> commands; // message, id

protected:
    // Both from() calls return null for an event of another kind, so each event lands in one list
    // at most. Everything else must go on to QObject::event(), which handles Qt's own events such
    // as deferred deletion.
    bool event(QEvent* e) override
    {
        if (MessageEvent* m = MessageEvent::from(e)) {
            const WindowMessage& msg = m->message();
            // Null when the message carries no QString; the record then gets an empty text. The
            // pointer leads into the message, hence the copy below.
            const QString* text = msg.value<QString>();
            messages.push_back({msg.message, msg.wParam, msg.lParam, text ? *text : QString()});
            return true;
        }
        if (CommandEvent* c = CommandEvent::from(e)) {
            commands.emplace_back(c->message(), c->id());
            return true;
        }
        return QObject::event(e);
    }
};

// A payload that reports its destruction.
class TrackedPayload : public MessagePayload {
public:
    explicit TrackedPayload(std::shared_ptr<std::atomic<int>> freed) : m_freed(std::move(freed)) {}
    // Counts each destruction, so a payload that is never freed leaves the total short. The
    // counter is atomic because refused payloads can die on a worker while others die on the
    // receiver's thread.
    ~TrackedPayload() override { ++*m_freed; }

private:
    std::shared_ptr<std::atomic<int>> m_freed;
};

// The returned message owns its payload, so whoever takes the message also takes on freeing it.
WindowMessage trackedMessage(const std::shared_ptr<std::atomic<int>>& freed, uint message = WM_TVN_START_SYNC)
{
    return WindowMessage(message, 0, 0, std::make_unique<TrackedPayload>(freed));
}

void deliver()
{
    // Dispatches at once what is queued for objects of the calling thread, with no event loop
    // running.
    QCoreApplication::sendPostedEvents();
}

} // namespace

TEST(WindowMessage, PostedMessageReachesReceiverWithItsPayload)
{
    Receiver receiver;
    EXPECT_TRUE(platform::postMessage(&receiver,
        WindowMessage::withValue(WM_TVN_START_SYNC, QStringLiteral("Node \u3042"), 7, -2)));
    EXPECT_TRUE(receiver.messages.empty()); // posted, not sent
    deliver();
    ASSERT_EQ(receiver.messages.size(), 1u);
    // WM_APP is 0x8000 and 2012 is 0x7DC, which add up to 0x87DC.
    EXPECT_EQ(receiver.messages[0].message, 0x87DCu);
    EXPECT_EQ(receiver.messages[0].wParam, 7u);
    EXPECT_EQ(receiver.messages[0].lParam, -2);
    EXPECT_EQ(receiver.messages[0].text, QStringLiteral("Node \u3042"));
}

TEST(WindowMessage, MessagePostedFromWorkerThreadIsDeliveredOnReceiverThread)
{
    Receiver receiver;
    // Joining the worker before delivery means that all three messages are queued by then, and
    // that the receiver's list is touched only on this thread. Each wParam carries its posting
    // index, which makes the order visible.
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i)
            platform::postMessage(&receiver, WindowMessage(WM_TVN_START_SYNC + 1, quintptr(i)));
    });
    worker.join();
    deliver();
    ASSERT_EQ(receiver.messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(receiver.messages[i].wParam, i); // in posting order
}

TEST(WindowMessage, PayloadIsFreedWhenReceiverIsDeletedBeforeDelivery)
{
    auto freed = std::make_shared<std::atomic<int>>(0);
    auto receiver = std::make_unique<Receiver>();
    ASSERT_TRUE(platform::postMessage(receiver.get(), trackedMessage(freed)));
    EXPECT_EQ(*freed, 0);
    // Deleting a QObject removes the events still queued for it, and the payload has to go with
    // its event.
    receiver.reset();
    EXPECT_EQ(*freed, 1);
    // Nothing may be left in the queue that would still reach the deleted receiver.
    deliver();
}

TEST(WindowMessage, UndeliverableMessagesAreDroppedAndFreed)
{
    auto freed = std::make_shared<std::atomic<int>>(0);
    Receiver receiver;
    EXPECT_FALSE(platform::postMessage(nullptr, trackedMessage(freed)));
    // The refused numbers lie outside Qt's range for custom events: 999 is one below QEvent::User
    // (1000), and 0x10000 is one past QEvent::MaxUser (65535). WM_CLOSE is refused as a plain
    // message too and has its own route, postClose().
    EXPECT_FALSE(platform::postMessage(&receiver, trackedMessage(freed, platform::WM_CLOSE)));
    EXPECT_FALSE(platform::postMessage(&receiver, trackedMessage(freed, 999)));
    EXPECT_FALSE(platform::postMessage(&receiver, trackedMessage(freed, 0x10000)));
    // One for each refused postMessage() call: a false return still consumes the message, so the
    // caller has nothing to free.
    EXPECT_EQ(*freed, 4);
    EXPECT_FALSE(platform::postCommand(nullptr, ID_TVN_REFRESH));
    EXPECT_FALSE(platform::postClose(nullptr));
    deliver();
    EXPECT_TRUE(receiver.messages.empty());
}

TEST(WindowMessage, PayloadAccessChecksItsType)
{
    const WindowMessage message = WindowMessage::withValue(WM_TVN_START_SYNC, QStringLiteral("x"));
    ASSERT_NE(message.value<QString>(), nullptr);
    // Asking for the wrong type gives null, as does a message without any payload; a caller must
    // check before dereferencing.
    EXPECT_EQ(message.value<int>(), nullptr);
    EXPECT_EQ(WindowMessage(WM_TVN_START_SYNC).value<QString>(), nullptr);

    // An event that merely has a custom type number must not be mistaken for one of these classes.
    QEvent plain(QEvent::User);
    EXPECT_EQ(MessageEvent::from(&plain), nullptr);
    EXPECT_EQ(CommandEvent::from(&plain), nullptr);
}

TEST(CommandEvent, CarriesCommandIdOrClose)
{
    // The registered type never collides with a message number of the WM_APP range.
    EXPECT_GT(int(CommandEvent::eventType()), 0xBFFF);
    EXPECT_LE(int(CommandEvent::eventType()), int(QEvent::MaxUser));

    Receiver receiver;
    EXPECT_TRUE(platform::postCommand(&receiver, ID_TVN_REFRESH));
    EXPECT_TRUE(platform::postClose(&receiver));
    deliver();
    ASSERT_EQ(receiver.commands.size(), 2u);
    // A close request arrives as a CommandEvent as well, told apart by its message number, so both
    // land in the commands list in posting order.
    EXPECT_EQ(receiver.commands[0], std::make_pair(platform::WM_COMMAND, ID_TVN_REFRESH));
    EXPECT_EQ(receiver.commands[1].first, platform::WM_CLOSE);
    EXPECT_TRUE(CommandEvent::close()->isClose());
    EXPECT_FALSE(CommandEvent(ID_TVN_REFRESH).isClose());
}

TEST(WindowHandle, PostsReachLiveWindowAndAreDroppedOnceItIsGone)
{
    auto freed = std::make_shared<std::atomic<int>>(0);
    auto window = std::make_unique<Receiver>();
    const WindowHandle handle(window.get());
    // A copy follows the same window: both handles turn null when it is destroyed.
    const WindowHandle copy = handle;
    EXPECT_FALSE(handle.isNull());
    EXPECT_EQ(handle.get(), window.get());
    EXPECT_TRUE(handle == copy);

    EXPECT_TRUE(handle.post(trackedMessage(freed)));
    EXPECT_TRUE(copy.postCommand(ID_TVN_REFRESH));
    deliver();
    EXPECT_EQ(window->messages.size(), 1u);
    EXPECT_EQ(window->commands.size(), 1u);
    EXPECT_EQ(*freed, 1); // freed after delivery

    window.reset();
    EXPECT_TRUE(handle.isNull());
    EXPECT_TRUE(copy.isNull());
    EXPECT_FALSE(handle.post(trackedMessage(freed)));
    EXPECT_FALSE(copy.postClose());
    // One payload was freed after delivery and one by the refused post; postClose() carries none.
    EXPECT_EQ(*freed, 2);

    EXPECT_TRUE(WindowHandle().isNull());
    EXPECT_FALSE(WindowHandle().post(trackedMessage(freed)));
    EXPECT_FALSE(WindowHandle(nullptr).postCommand(1));
    // Only the post through the empty handle adds to the count, as commands have no payload.
    EXPECT_EQ(*freed, 3);
}

// Races posts against the destruction of their target. The worker touches only the handle, never
// the window pointer, and may see its posts accepted before the reset and refused after it.
TEST(WindowHandle, WorkerPostingWhileWindowIsDestroyedNeverLeaksOrCrashes)
{
    auto freed = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> posted{0};
    constexpr int Attempts = 500;
    auto window = std::make_unique<Receiver>();
    const WindowHandle handle(window.get());
    std::atomic<bool> started{false};
    std::thread worker([&] {
        started = true;
        for (int i = 0; i < Attempts; ++i)
            if (handle.post(trackedMessage(freed)))
                ++posted;
    });
    // Waits until the worker is running, so that its posts can overlap the destruction below.
    while (!started)
        std::this_thread::yield();
    window.reset();
    worker.join();
    // Runs after the join, when no further post can arrive, so the count is final. If 120 posts
    // were accepted and 380 refused, the total must still be 500.
    deliver();
    // Every payload is freed: delivered-and-discarded or dropped with the window.
    EXPECT_EQ(*freed, Attempts);
}
