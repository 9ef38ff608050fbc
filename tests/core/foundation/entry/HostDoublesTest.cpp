/*
 * Checks the recording doubles that stand in for the host, its frame windows and the list
 * callback, so that tests built on them can rely on their counters and lists. The tests drive a
 * double through its calls and then read back what it recorded. Frames live on the test thread, so
 * a message sent from there arrives at once, while one posted by a worker waits until the event
 * queue is drained.
 */
#include "support/ExtHost.h"
#include "support/RecordingListCallback.h"
#include "support/RecordingWindow.h"
#include "support/TestHost.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <thread>

namespace {

using Frame = testsupport::RecordingWindow;

TEST(TestHost, UnregisterRemovesTheFirstEntryOfThatWindowOnly)
{
    QObject a;
    QObject b;
    QObject unknown;
    struct Step {
        bool registering;
        QObject* window;
        std::vector<QObject*> after;
    };
    // The list keeps order and duplicates. After a, b, a the first removal takes the front a and
    // leaves {b, a}; removing an unknown or already removed window changes nothing.
    const Step steps[] = {
        {true, &a, {&a}},
        {true, &b, {&a, &b}},
        {true, &a, {&a, &b, &a}},
        {false, &a, {&b, &a}},
        {false, &unknown, {&b, &a}},
        {false, &a, {&b}},
        {false, &a, {&b}},
        {false, &b, {}},
    };
    TestHost host;
    for (const Step& step : steps) {
        if (step.registering)
            host.RegisterActiveTransferWindow(step.window);
        else
            host.UnregisterActiveTransferWindow(step.window);
        EXPECT_EQ(host.activeTransferWindows(), step.after);
    }
    EXPECT_EQ(host.counters().registered, 3);
    // Calls are counted, not removals: two of the five found no entry to remove.
    EXPECT_EQ(host.counters().unregistered, 5);
}

TEST(TestHost, MessagesReachEveryFrameAndAreRecorded)
{
    TestHost host;
    Frame one;
    Frame two;
    host.addFrame(&one);
    host.addFrame(&two);

    host.SendMessageToAllFrames(0x8001, 1, 2);
    EXPECT_EQ(one.received, std::vector<uint>{0x8001}); // sent on the frames' thread: at once
    EXPECT_EQ(two.received, std::vector<uint>{0x8001});

    std::thread worker([&] { host.PostMessageToAllFrames(0x8002, 3, -4); });
    worker.join();
    // The join ensures the message is already posted; no event loop runs here, so the queue must
    // be drained by hand.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(one.received, (std::vector<uint>{0x8001, 0x8002}));
    EXPECT_EQ(two.received, (std::vector<uint>{0x8001, 0x8002}));

    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].sent);
    EXPECT_EQ(messages[1].message, 0x8002u);
    EXPECT_EQ(messages[1].lParam, -4);
    EXPECT_FALSE(messages[1].sent);
}

TEST(TestHost, FramesAndFoldersAreRecorded)
{
    TestHost host;
    QObject frame;
    host.OnFrameWindowOpened(&frame);
    host.OnFrameWindowClosed(&frame);
    host.OpenNewFolder(QStringLiteral("My Disk"), QStringLiteral("/a b"));
    host.OpenNewFolder(QString(), QString());
    EXPECT_EQ(host.counters().opened, 1);
    EXPECT_EQ(host.counters().closed, 1);
    const auto folders = host.openedFolders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].remoteFolderPath, QStringLiteral("/a b"));
    EXPECT_TRUE(folders[1].nodeTitle.isNull());
}

TEST(ExtHost, CountsWindowsAndHasNoSyncManager)
{
    ExtHost host;
    QObject frame;
    host.RegisterActiveTransferWindow(&frame);
    host.OnFrameWindowOpened(&frame);
    // One registration and one opening add up to 2, because both kinds share a single count per
    // window.
    EXPECT_EQ(host.windowCount(&frame), 2);
    host.UnregisterActiveTransferWindow(&frame);
    host.OnFrameWindowClosed(&frame);
    EXPECT_EQ(host.windowCount(&frame), 0);
    EXPECT_EQ(host.GetTvnSyncManager(), nullptr);
    EXPECT_EQ(host.conf().nResourceFlag, 1);
    host.PostMessageToAllFrames(0x8003, 0, 0);
    // The message is recorded although no frame was added.
    EXPECT_EQ(host.messages().size(), 1u);
}

TEST(RecordingListCallback, CountsCallsFromOtherThreads)
{
    RecordingListCallback callback;
    ITvnFsRequestExternalCallback& asInterface = callback;
    std::thread t1([&] { asInterface.OnTvnFsRequestSuccess(); });
    std::thread t2([&] { asInterface.OnTvnFsRequestError(408); });
    EXPECT_TRUE(callback.waitForCalls(2));
    t1.join();
    t2.join();
    EXPECT_EQ(callback.successCount(), 1);
    EXPECT_EQ(callback.errorStatuses(), std::vector<int>{408});
    // No third call ever comes, so the wait has to time out and return false.
    EXPECT_FALSE(callback.waitForCalls(3, std::chrono::milliseconds(1)));
}

} // namespace
