/*
 * Checks how windows are found by class and title, and how messages reach them, first inside one
 * process and then between two. Inside one process, a Window is registered, looked up through a
 * handle or a receiver name, and records what its event() gets; the tests run pumpUntil before
 * they read those records. Between processes, a started peer holds the window and prints one line
 * for each thing that reaches it, which the test reads back in order. The registry is shared by
 * all the tests, so they rely on entries going away with their windows.
 */
#include "ChannelTestSupport.h"

#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <unistd.h>

using channeltest::pumpUntil;
using channeltest::readLine;
using channeltest::startPeer;
using platform::ChannelMessage;
using platform::CommandEvent;
using platform::MessageEvent;
using platform::WindowHandle;
using platform::WindowRegistry;

namespace {

// Also given to the peer process, where the test expects no local match; windows registered under
// it here must be gone by then.
const QString MainFrameClass = QStringLiteral("VelmoraMainFrameClass");
const QString RunnerTitle = QStringLiteral("VelmoraTvnAutoBackupDlgClass");
// 34780 in decimal, which is how the peer prints it.
constexpr quint32 WM_TVN_START_SYNC = 0x87DC;
// Fits in 16 bits (0x8065), so a command's first parameter can carry it with other bits above it.
constexpr int ID_TVN_OPEN_SHORTCUT = 32869;

// A window stand-in recording what reaches it.
class Window : public QObject {
public:
    std::vector<std::pair<uint, QByteArray>> messages; // number, data
    std::vector<int> commands;
    int closes = 0;

protected:
    // What arrives lands in exactly one record: a message in messages, a close in closes, another
    // command in commands. Returning true marks it handled; the rest goes on to QObject.
    bool event(QEvent* e) override
    {
        if (MessageEvent* m = MessageEvent::from(e)) {
            const QByteArray* data = m->message().value<QByteArray>();
            messages.emplace_back(m->message().message, data ? *data : QByteArray("<none>"));
            return true;
        }
        if (CommandEvent* c = CommandEvent::from(e)) {
            if (c->isClose())
                ++closes;
            else
                commands.push_back(c->id());
            return true;
        }
        return QObject::event(e);
    }
};

// Compares addresses, so two windows registered under the same class can still be told apart.
bool same(const WindowHandle& handle, QObject* window)
{
    return handle.get() == window;
}

} // namespace

TEST(WindowRegistry, FindsByClassTitleOrBothInRegistrationOrder)
{
    Window frame1, frame2, runner;
    ASSERT_TRUE(WindowRegistry::registerWindow(&frame1, MainFrameClass, QStringLiteral("Velmora")));
    ASSERT_TRUE(WindowRegistry::registerWindow(&frame2, MainFrameClass, QStringLiteral("Velmora - disk:/")));
    ASSERT_TRUE(WindowRegistry::registerWindow(&runner, QStringLiteral("Dialog"), RunnerTitle));

    // Both frames match the class; the one registered first is the answer.
    EXPECT_TRUE(same(WindowRegistry::find(MainFrameClass), &frame1));
    EXPECT_TRUE(same(WindowRegistry::find(MainFrameClass, QStringLiteral("Velmora - disk:/")), &frame2));
    // An empty class leaves that side open, so the title alone decides.
    EXPECT_TRUE(same(WindowRegistry::find({}, RunnerTitle), &runner));
    // Class and title must match on one window: here the class belongs to the frames and the title
    // to the runner, so nothing fits.
    EXPECT_TRUE(WindowRegistry::find(MainFrameClass, RunnerTitle).isNull());
    EXPECT_TRUE(WindowRegistry::find(QStringLiteral("Other")).isNull());
    EXPECT_EQ(WindowRegistry::findAll(MainFrameClass).size(), 2u);

    // From a worker thread too.
    bool foundFromWorker = false;
    // join() comes before the result is read, so the plain bool needs no lock.
    std::thread([&] { foundFromWorker = !WindowRegistry::find({}, RunnerTitle).isNull(); }).join();
    EXPECT_TRUE(foundFromWorker);

    // Own windows are not "other processes".
    EXPECT_TRUE(WindowRegistry::findInOtherProcesses(MainFrameClass).isEmpty());
}

TEST(WindowRegistry, EntriesVanishWithTheObjectOrOnUnregister)
{
    auto frame = std::make_unique<Window>();
    Window other;
    ASSERT_TRUE(WindowRegistry::registerWindow(frame.get(), QStringLiteral("VanishClass")));
    ASSERT_TRUE(WindowRegistry::registerWindow(&other, QStringLiteral("VanishClass")));
    // Destroyed without being unregistered; the next lookup must pass over its entry and reach the
    // second window.
    frame.reset();
    EXPECT_TRUE(same(WindowRegistry::find(QStringLiteral("VanishClass")), &other));
    WindowRegistry::unregisterWindow(&other);
    EXPECT_TRUE(WindowRegistry::find(QStringLiteral("VanishClass")).isNull());
    // The object is still alive but has no entry, so changing its title reports failure instead of
    // creating one.
    EXPECT_FALSE(WindowRegistry::setTitle(&other, QStringLiteral("x")));
}

TEST(WindowRegistry, TitleChangesAndReRegistration)
{
    Window frame;
    ASSERT_TRUE(WindowRegistry::registerWindow(&frame, QStringLiteral("TitleClass"), QStringLiteral("Before")));
    ASSERT_TRUE(WindowRegistry::setTitle(&frame, QStringLiteral("After")));
    EXPECT_TRUE(WindowRegistry::find(QStringLiteral("TitleClass"), QStringLiteral("Before")).isNull());
    EXPECT_TRUE(same(WindowRegistry::find(QStringLiteral("TitleClass"), QStringLiteral("After")), &frame));
    // Registering again replaces the entry. Had it added a second one, the search by title alone
    // would count 2.
    ASSERT_TRUE(WindowRegistry::registerWindow(&frame, QStringLiteral("TitleClass2"), QStringLiteral("After")));
    EXPECT_EQ(WindowRegistry::findAll({}, QStringLiteral("After")).size(), 1u) << "one entry per window";
}

TEST(WindowRegistry, RegistrationBelongsToTheWindowsThread)
{
    Window frame;
    // Starts as true so that the check below proves the call itself returned false.
    bool registered = true;
    std::thread([&] { registered = WindowRegistry::registerWindow(&frame, QStringLiteral("ThreadClass")); }).join();
    EXPECT_FALSE(registered);
    EXPECT_FALSE(WindowRegistry::registerWindow(nullptr, QStringLiteral("ThreadClass")));
    EXPECT_TRUE(WindowRegistry::find(QStringLiteral("ThreadClass")).isNull());
}

TEST(WindowRegistry, MessagesArriveAsTheWindowsOwnEvents)
{
    Window frame;
    ASSERT_TRUE(WindowRegistry::registerWindow(&frame, QStringLiteral("DeliverClass")));
    const WindowHandle handle = WindowRegistry::find(QStringLiteral("DeliverClass"));
    // 0x10000 | 32869 is 98405, yet the window must record 32869: the id is the low 16 bits, and
    // the bit above them is dropped.
    EXPECT_TRUE(WindowRegistry::deliver(handle, ChannelMessage{platform::WM_COMMAND, 0x10000u | ID_TVN_OPEN_SHORTCUT, 0, {}}));
    EXPECT_TRUE(WindowRegistry::deliver(handle, ChannelMessage{WM_TVN_START_SYNC, 0, 0, "title"}));
    EXPECT_TRUE(WindowRegistry::deliver(handle, ChannelMessage{WM_TVN_START_SYNC, 0, 0, {}}));
    EXPECT_TRUE(WindowRegistry::deliver(handle, ChannelMessage{platform::WM_CLOSE, 0, 0, {}}));
    // 5 lies below QEvent::User (1000), in the range Qt keeps for its own event types. It is
    // refused, and the count of three messages below leaves it out.
    EXPECT_FALSE(WindowRegistry::deliver(handle, ChannelMessage{0x0005, 0, 0, {}})) << "no Qt event number";
    EXPECT_TRUE(WindowRegistry::post(QStringLiteral("DeliverClass"), {}, ChannelMessage{WM_TVN_START_SYNC, 0, 0, "posted"}));
    EXPECT_FALSE(WindowRegistry::post(QStringLiteral("NobodyClass"), {}, ChannelMessage{WM_TVN_START_SYNC, 0, 0, {}}));

    // Has to hold before messages[0] to messages[2] are read, since a shorter list would be
    // indexed past its end.
    ASSERT_TRUE(pumpUntil([&] { return frame.closes == 1 && frame.messages.size() == 3; }));
    EXPECT_EQ(frame.commands, std::vector<int>{ID_TVN_OPEN_SHORTCUT});
    EXPECT_EQ(frame.messages[0], std::make_pair(uint(WM_TVN_START_SYNC), QByteArray("title")));
    EXPECT_EQ(frame.messages[1], std::make_pair(uint(WM_TVN_START_SYNC), QByteArray("<none>")));
    EXPECT_EQ(frame.messages[2], std::make_pair(uint(WM_TVN_START_SYNC), QByteArray("posted")));
}

TEST(WindowRegistry, ChannelIdsNameTheWindowsReceiverUntilItGoes)
{
    auto frame = std::make_unique<Window>();
    Window other;
    // Zero stands for "no id", so a registered window must get some other value.
    EXPECT_EQ(WindowRegistry::channelId(frame.get()), 0u) << "not registered";
    ASSERT_TRUE(WindowRegistry::registerWindow(frame.get(), QStringLiteral("IdClass")));
    ASSERT_TRUE(WindowRegistry::registerWindow(&other, QStringLiteral("IdClass")));
    const quint64 id = WindowRegistry::channelId(frame.get());
    ASSERT_NE(id, 0u);
    EXPECT_NE(WindowRegistry::channelId(&other), id);
    // The upper 32 bits hold the process id, which keeps ids from two running processes apart.
    EXPECT_EQ(qint64(id >> 32), qint64(::getpid()));
    // The id leads to this window's receiver, and only under its class and title.
    const QString receiver = WindowRegistry::receiverOfChannelId(QStringLiteral("IdClass"), {}, id);
    ASSERT_FALSE(receiver.isEmpty());
    EXPECT_TRUE(WindowRegistry::receiverOfChannelId(QStringLiteral("OtherClass"), {}, id).isEmpty());
    EXPECT_TRUE(WindowRegistry::receiverOfChannelId(QStringLiteral("IdClass"), {}, 0).isEmpty());
    EXPECT_TRUE(WindowRegistry::postToReceiver(receiver, ChannelMessage{WM_TVN_START_SYNC, 0, 0, "mine"}));
    ASSERT_TRUE(pumpUntil([&] { return frame->messages.size() == 1; }));
    // Both windows share a class, so this shows that the receiver name addresses one window and
    // not the class.
    EXPECT_TRUE(other.messages.empty());
    frame.reset();
    // The other window of that class is still registered, but an id whose window is gone must not
    // lead to it.
    EXPECT_TRUE(WindowRegistry::receiverOfChannelId(QStringLiteral("IdClass"), {}, id).isEmpty());
}

TEST(WindowRegistryProcesses, WindowsOfAnotherProcessAreFoundAndReached)
{
    QProcess peer;
    startPeer(peer, {QStringLiteral("window"), MainFrameClass, QStringLiteral("Velmora")});
    // The peer's "ready" line has to be read before searching, or the search could run before its
    // window is registered.
    ASSERT_EQ(readLine(peer), QByteArray("ready"));

    const QStringList byClass = WindowRegistry::findInOtherProcesses(MainFrameClass);
    ASSERT_EQ(byClass.size(), 1);
    EXPECT_EQ(WindowRegistry::findInOtherProcesses(MainFrameClass, QStringLiteral("Velmora")), byClass);
    EXPECT_EQ(WindowRegistry::findInOtherProcesses({}, QStringLiteral("Velmora")), byClass);
    EXPECT_TRUE(WindowRegistry::findInOtherProcesses(MainFrameClass, QStringLiteral("Other")).isEmpty());
    EXPECT_TRUE(WindowRegistry::findInOtherProcesses(QStringLiteral("OtherClass")).isEmpty());
    EXPECT_TRUE(WindowRegistry::find(MainFrameClass, QStringLiteral("Velmora")).isNull()) << "not in this process";

    // Posted from a worker thread: no window of this process matches, so the other's takes it.
    std::thread([] {
        EXPECT_TRUE(WindowRegistry::post(MainFrameClass, {}, ChannelMessage{platform::WM_COMMAND, ID_TVN_OPEN_SHORTCUT, 0, {}}));
        // Found by title alone. The negative number and the text with a space must come out
        // unchanged in the peer's line.
        EXPECT_TRUE(WindowRegistry::post({}, QStringLiteral("Velmora"), ChannelMessage{WM_TVN_START_SYNC, 3, -4, "My disk"}));
    }).join();
    EXPECT_EQ(readLine(peer), QByteArray("command 32869"));
    EXPECT_EQ(readLine(peer), QByteArray("message 34780 3 -4 My disk"));

    // Goes straight to the receiver name found earlier, with no new search. The peer prints the
    // close and then ends, so waiting for its exit comes after this.
    ASSERT_TRUE(WindowRegistry::postToReceiver(byClass.front(), ChannelMessage{platform::WM_CLOSE, 0, 0, {}}));
    EXPECT_EQ(readLine(peer), QByteArray("close"));
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.exitCode(), 0);
    EXPECT_TRUE(WindowRegistry::findInOtherProcesses(MainFrameClass).isEmpty()) << "gone with its process";
}

TEST(WindowRegistryProcesses, WindowsOfAKilledProcessAreNotFound)
{
    QProcess peer;
    startPeer(peer, {QStringLiteral("window"), QStringLiteral("KilledClass"), QStringLiteral("t")});
    ASSERT_EQ(readLine(peer), QByteArray("ready"));
    const QStringList found = WindowRegistry::findInOtherProcesses(QStringLiteral("KilledClass"));
    ASSERT_EQ(found.size(), 1);
    const QString socket = platform::LocalChannel::socketPath(found.front());
    ASSERT_TRUE(QFile::exists(socket));
    // Killed, the peer gets no chance to tidy up after itself, unlike the one that was closed.
    peer.kill();
    ASSERT_TRUE(peer.waitForFinished(60000));
    // Checked before the search, so that the socket's absence afterwards can be put down to the
    // search and not to the peer's end.
    ASSERT_TRUE(QFile::exists(socket)) << "a killed process leaves its socket";
    EXPECT_TRUE(WindowRegistry::findInOtherProcesses(QStringLiteral("KilledClass")).isEmpty());
    EXPECT_FALSE(QFile::exists(socket)) << "the search clears it away";
    EXPECT_FALSE(WindowRegistry::post(QStringLiteral("KilledClass"), {}, ChannelMessage{WM_TVN_START_SYNC, 0, 0, {}}));
}
