/*
 * Exercises LocalChannel from its byte format up to traffic between processes. The frame tests
 * call encode and decode directly, while the others listen on a name, send to it and compare what
 * a Recorder collected or what the helper process printed. A receiver in this process gets its
 * messages while its thread runs events, so sends are followed by pumpUntil before anything is
 * checked. The helper reports over its output, and reading its "listening" line first ensures that
 * the name is taken before a test sends to it. Socket paths depend on the XDG variables in force
 * at the call, so tests that change them do so before asking for a path.
 */
#include "ChannelTestSupport.h"

#include "platform/LocalChannel.h"
#include "platform/Paths.h"
#include "platform/SocketAddress.h"

#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using channeltest::pumpUntil;
using channeltest::readLine;
using channeltest::startPeer;
using platform::ChannelMessage;
using platform::LocalChannel;

namespace {

// The fixed values strain the number fields: the first has its top bit set, so it does not fit a
// signed 64-bit integer, and the second is negative. A field that is narrowed or read with the
// wrong sign fails the comparisons.
ChannelMessage sample(quint32 number, const QByteArray& data = "payload")
{
    return ChannelMessage{number, 0xFEDCBA9876543210ULL, -42, data};
}

// A receiver in this process recording what arrives.
class Recorder {
public:
    Recorder()
    {
        // The handler captures this object's address and runs directly in the thread that emits
        // the signal, so the vector needs no lock as long as the test reads it from that same
        // thread.
        QObject::connect(&channel, &LocalChannel::messageReceived,
                         [this](const ChannelMessage& m) { received.push_back(m); });
    }
    LocalChannel channel;
    std::vector<ChannelMessage> received;
};

// Writes raw bytes to the receiver `name` and waits until they are written.
void writeRaw(const QString& name, const QByteArray& bytes)
{
    // Bypasses LocalChannel::send so that a test can put several frames, a partial one or garbage
    // on a single connection. The waits below serve this socket alone and do not run the thread's
    // event loop, so what a receiver on this thread makes of the bytes shows only after a later
    // pump.
    const platform::SocketAddress address(LocalChannel::socketPath(name));
    QLocalSocket socket;
    socket.connectToServer(QFile::decodeName(address.path()));
    ASSERT_TRUE(socket.waitForConnected(60000));
    socket.write(bytes);
    // write() may only queue the bytes, and one wait may flush just part of them, hence the loop
    // until nothing is pending.
    while (socket.bytesToWrite() > 0)
        ASSERT_TRUE(socket.waitForBytesWritten(60000));
    socket.disconnectFromServer();
}

// A receiver here under `name` takes the message that another process sends it.
void receiveFromAnotherProcess(const QString& name, const QString& data)
{
    // Listening comes before the helper starts, since a send without a receiver fails. The
    // Recorder ends with the function, which closes the channel; callers rely on that to find the
    // socket gone.
    Recorder recorder;
    ASSERT_TRUE(recorder.channel.listen(name));
    QProcess client;
    startPeer(client, {QStringLiteral("send"), name, QStringLiteral("34780"), QStringLiteral("1"), QStringLiteral("-1"), data});
    // Pumps instead of calling waitForFinished, so this thread can serve the connection while the
    // helper is still running. The helper's end does not prove that its message was handled here,
    // so the arrival gets a wait of its own.
    ASSERT_TRUE(pumpUntil([&] { return client.state() == QProcess::NotRunning; }));
    EXPECT_EQ(client.exitCode(), 0);
    ASSERT_TRUE(pumpUntil([&] { return recorder.received.size() == 1; }));
    EXPECT_EQ(recorder.received[0], (ChannelMessage{34780, 1, -1, data.toUtf8()}));
}

} // namespace

TEST(LocalChannelFrame, RoundTripAndIncompleteFrames)
{
    // The explicit size of 6 keeps the leading zero byte, which would otherwise end the string at
    // once; the data must be carried by length, not by terminator.
    const ChannelMessage message = sample(0x87DC, QByteArray("\0\x01text", 6));
    const QByteArray frame = LocalChannel::encode(message);
    ASSERT_EQ(frame.size(), LocalChannel::HeaderSize + 6);
    EXPECT_TRUE(frame.startsWith("VMC1"));

    // Cuts the frame at each length from 0 to one byte short. A prefix means "wait for more", not
    // an error: malformed starts out true, so the check passes only if decode clears it.
    for (qsizetype cut = 0; cut < frame.size(); ++cut) {
        qsizetype length = -1;
        bool malformed = true;
        EXPECT_FALSE(LocalChannel::decode(QByteArrayView(frame).first(cut), &length, &malformed)) << cut;
        EXPECT_FALSE(malformed) << cut;
    }
    // Two frames back to back, as a stream may deliver them. The length given by the first decode
    // must cover that frame exactly, because the second decode starts at this offset; the second
    // frame also shows that empty data is valid.
    const QByteArray two = frame + LocalChannel::encode(sample(7, {}));
    qsizetype length = 0;
    bool malformed = true;
    const auto first = LocalChannel::decode(two, &length, &malformed);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, message);
    EXPECT_EQ(length, frame.size());
    const auto second = LocalChannel::decode(QByteArrayView(two).sliced(length), &length, &malformed);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, sample(7, {}));
}

TEST(LocalChannelFrame, MalformedAndOversizedFramesAreRejected)
{
    // The limit itself is allowed; one byte more makes encode return an empty array instead of a
    // truncated frame.
    const QByteArray largest(LocalChannel::MaxData, 'x');
    EXPECT_FALSE(LocalChannel::encode(sample(1, largest)).isEmpty());
    EXPECT_TRUE(LocalChannel::encode(sample(1, largest + 'x')).isEmpty());

    // The length field is little-endian from byte 24, so 01 00 01 reads as 1 + 0 * 256 + 1 * 65536
    // = 65537. The header alone must be enough to reject it, without waiting for data that is not
    // there.
    QByteArray oversized = LocalChannel::encode(sample(1, {}));
    oversized[24] = '\x01';
    oversized[25] = '\x00';
    oversized[26] = '\x01'; // 65537 bytes announced
    struct Case { const char* what; QByteArray bytes; };
    // The single "X" must be rejected straight away: a receiver that waited for a full header
    // would keep such a connection open. This is the counterpart of the prefixes above, which
    // match so far and are merely incomplete.
    for (const Case& c : {Case{"wrong magic", QByteArray("XMC1") + QByteArray(24, 0)},
                          Case{"wrong first byte alone", QByteArray("X")},
                          Case{"oversized length", oversized}}) {
        qsizetype length = 0;
        bool malformed = false;
        EXPECT_FALSE(LocalChannel::decode(c.bytes, &length, &malformed)) << c.what;
        EXPECT_TRUE(malformed) << c.what;
    }
}

TEST(LocalChannelNames, OnlyPlainShortNames)
{
    // These names become file names in the runtime folder, so separators, a leading dot, spaces
    // and non-ASCII letters are refused. Dots and hyphens further in are fine, as the accepted
    // names below show.
    for (const char* bad : {"", ".hidden", "a/b", "../x", "a b", "caf\xc3\xa9"})
        EXPECT_FALSE(LocalChannel::isValidName(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(LocalChannel::isValidName(QString(65, QLatin1Char('n'))));
    EXPECT_TRUE(LocalChannel::isValidName(QStringLiteral("CInstanceChecker_MMF_Velmora")));
    EXPECT_TRUE(LocalChannel::isValidName(QStringLiteral("w-0a1b-2c3d-123.4")));

    // The name check also guards the entry points: neither listening nor sending gets past a bad
    // name.
    LocalChannel channel;
    EXPECT_FALSE(channel.listen(QStringLiteral("a/b")));
    EXPECT_FALSE(LocalChannel::send(QStringLiteral("a/b"), sample(1)));
}

TEST(LocalChannel, DeliversMessagesSentFromOtherThreadsInOrder)
{
    Recorder recorder;
    ASSERT_TRUE(recorder.channel.listen(QStringLiteral("TestReceiver")));
    EXPECT_TRUE(recorder.channel.isListening());
    EXPECT_TRUE(LocalChannel::hasReceiver(QStringLiteral("TestReceiver")));

    const QString path = LocalChannel::socketPath(QStringLiteral("TestReceiver"));
    // The socket lies directly in the runtime folder and is readable and writable by its owner
    // alone.
    EXPECT_EQ(QFileInfo(path).absolutePath(), platform::Paths::runtimeDir());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Worker threads without an event loop send; the receiver's thread gets them.
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    // Message numbers encode sender and position: thread 2's fourth message is 100 * 2 + 3 = 203,
    // so dividing by 100 gives back the sender and the data repeats the position.
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([t, &sent] {
            for (int i = 0; i < 5; ++i)
                sent += LocalChannel::send(QStringLiteral("TestReceiver"), sample(100 * t + i, QByteArray::number(i)));
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder.received.size() == 15; })) << recorder.received.size();
    for (std::thread& sender : senders)
        sender.join();
    // Read after the joins, when the last sender has added its result; the messages can arrive
    // before that.
    EXPECT_EQ(sent, 15);
    // Each sender's messages arrive in the order it sent them.
    for (int t = 0; t < 3; ++t) {
        // Serves as both the expected position and the count. Messages of different senders may
        // interleave freely, so the other senders' entries are skipped rather than compared.
        int next = 0;
        for (const ChannelMessage& m : recorder.received) {
            if (m.message / 100 == static_cast<quint32>(t)) {
                EXPECT_EQ(m.message, static_cast<quint32>(100 * t + next));
                EXPECT_EQ(m.data, QByteArray::number(next));
                EXPECT_EQ(m.wParam, 0xFEDCBA9876543210ULL);
                EXPECT_EQ(m.lParam, -42);
                ++next;
            }
        }
        EXPECT_EQ(next, 5);
    }

    recorder.channel.close();
    EXPECT_FALSE(QFile::exists(path)) << "closing removes the socket";
    EXPECT_FALSE(LocalChannel::hasReceiver(QStringLiteral("TestReceiver")));
    EXPECT_FALSE(LocalChannel::send(QStringLiteral("TestReceiver"), sample(1)));
}

TEST(LocalChannel, LiveReceiverKeepsItsName)
{
    // The refused second listen must also leave the first receiver reachable: the message sent
    // afterwards still arrives there, so its socket was not removed or replaced.
    Recorder first;
    ASSERT_TRUE(first.channel.listen(QStringLiteral("TestTaken")));
    LocalChannel second;
    EXPECT_FALSE(second.listen(QStringLiteral("TestTaken")));
    ASSERT_TRUE(LocalChannel::send(QStringLiteral("TestTaken"), sample(5)));
    ASSERT_TRUE(pumpUntil([&] { return first.received.size() == 1; }));
}

TEST(LocalChannel, MalformedFrameEndsOnlyItsConnection)
{
    Recorder recorder;
    ASSERT_TRUE(recorder.channel.listen(QStringLiteral("TestMalformed")));

    // A good frame followed by garbage on the same connection: the good one counts.
    writeRaw(QStringLiteral("TestMalformed"), LocalChannel::encode(sample(1)) + "garbage that is no frame");
    // Byte 27 is the top byte of the length, so 7f announces 0x7f000000 bytes, about 2.1 billion.
    // The connection has to be dropped on that claim, not kept while the data is collected.
    QByteArray oversized = LocalChannel::encode(sample(2, {}));
    oversized[27] = '\x7f';
    writeRaw(QStringLiteral("TestMalformed"), oversized + QByteArray(1000, 'x'));
    // A frame cut short by its sender delivers nothing.
    writeRaw(QStringLiteral("TestMalformed"), LocalChannel::encode(sample(3)).chopped(2));
    ASSERT_TRUE(LocalChannel::send(QStringLiteral("TestMalformed"), sample(4)));

    ASSERT_TRUE(pumpUntil([&] { return recorder.received.size() >= 2; }));
    // Let anything else that might (wrongly) arrive be handled.
    ASSERT_TRUE(LocalChannel::send(QStringLiteral("TestMalformed"), sample(5)));
    // Message 5 acts as a marker: once it is last in the list, the earlier connections have had
    // their turn, and the exact list 1, 4, 5 shows that 2 and 3 delivered nothing.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.received.empty() && recorder.received.back().message == 5; }));
    std::vector<quint32> numbers;
    for (const ChannelMessage& m : recorder.received)
        numbers.push_back(m.message);
    EXPECT_EQ(numbers, (std::vector<quint32>{1, 4, 5}));
}

TEST(LocalChannel, ReceiverMayCloseWhileHandlingAMessage)
{
    LocalChannel channel;
    int handled = 0;
    QObject::connect(&channel, &LocalChannel::messageReceived, [&](const ChannelMessage&) {
        ++handled;
        channel.close();
    });
    ASSERT_TRUE(channel.listen(QStringLiteral("TestCloseInHandler")));
    // Both frames go out in one write, so the second can already be waiting when the handler
    // closes the channel during the first. It must be dropped, and closing from inside the signal
    // must not upset the code that emitted it.
    writeRaw(QStringLiteral("TestCloseInHandler"), LocalChannel::encode(sample(1)) + LocalChannel::encode(sample(2)));
    ASSERT_TRUE(pumpUntil([&] { return handled > 0; }));
    // One more turn of the event loop gives a wrongly kept second message the chance to show up
    // before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(channel.isListening());
}

TEST(LocalChannelProcesses, MessagesCrossBothWays)
{
    // The helper is told to expect two messages and then ends by itself, which the wait for its
    // exit below relies on.
    QProcess peer;
    startPeer(peer, {QStringLiteral("listen"), QStringLiteral("TestPeer"), QStringLiteral("2")});
    ASSERT_EQ(readLine(peer), QByteArray("listening"));
    EXPECT_FALSE(LocalChannel().listen(QStringLiteral("TestPeer"))) << "the other process holds the name";

    std::thread sender([] {
        EXPECT_TRUE(LocalChannel::send(QStringLiteral("TestPeer"), ChannelMessage{32869, 7, 3, "DISK_user:/a b"}));
        EXPECT_TRUE(LocalChannel::send(QStringLiteral("TestPeer"), ChannelMessage{32868, 0, 0, {}}));
    });
    // Joining without pumping works here because the receiver runs in the other process and does
    // not need this thread's events.
    sender.join();
    EXPECT_EQ(readLine(peer), QByteArray("32869 7 3 DISK_user:/a b"));
    // The helper prints the number, both parameters and the data separated by spaces, so empty
    // data leaves a trailing space.
    EXPECT_EQ(readLine(peer), QByteArray("32868 0 0 "));
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.exitCode(), 0);

    receiveFromAnotherProcess(QStringLiteral("TestHere"), QStringLiteral("\u65e5\u672c"));

    QProcess nobody;
    startPeer(nobody, {QStringLiteral("send"), QStringLiteral("TestNobody"), QStringLiteral("1"), QStringLiteral("0"),
                       QStringLiteral("0"), QStringLiteral("x")});
    ASSERT_TRUE(nobody.waitForFinished(60000));
    // The helper's exit code carries the result of its send: 1 when nobody listens under the name,
    // 0 on success.
    EXPECT_EQ(nobody.exitCode(), 1);
}

// A socket address holds a path of at most 107 bytes, Qt's local sockets one less; a
// runtime folder deep enough (a deep XDG_RUNTIME_DIR, or without it a deep
// XDG_CACHE_HOME) puts the socket past that. Receivers and senders in any process
// of the user still meet there, and at each length around the limit.
TEST(LocalChannelProcesses, ASocketPathPastTheAddressLimitStillJoinsTheProcesses)
{
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString deep = top.path() + QLatin1Char('/') + QString(100, QLatin1Char('d'));
    struct Case {
        const char* what;
        // An empty optional unsets XDG_RUNTIME_DIR for the case, which sends the runtime folder
        // below the cache folder instead.
        std::optional<QByteArray> runtime;
        QByteArray cache;
        qsizetype length = 0; // of the socket's path (0: past the address's)
    };
    const QByteArray deepFolder = QFile::encodeName(deep);
    std::vector<Case> cases{{"a deep runtime folder", deepFolder + "/run", qgetenv("XDG_CACHE_HOME")},
                            {"no runtime folder, a deep cache", std::nullopt, deepFolder + "/cache"}};
    // The runtime folder's name grows the socket's path byte for byte, from a folder
    // short enough whatever the temporary folder's depth.
    QTemporaryDir shortTop(QStringLiteral("/tmp/vt-XXXXXX"));
    ASSERT_TRUE(shortTop.isValid());
    const QByteArray shallow = QFile::encodeName(shortTop.path()) + "/r";
    qsizetype shallowLength = 0;
    {
        testsupport::ScopedEnvVar runtime("XDG_RUNTIME_DIR", shallow);
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(shallow)));
        // Measures the path once with the one-letter folder name; each further "r" then adds one
        // byte. Were it 40 bytes, the 105-byte case would append 65 letters. The assertion below
        // keeps that count positive for the shortest case.
        shallowLength = QFile::encodeName(LocalChannel::socketPath(QStringLiteral("TestDeep"))).size();
    }
    ASSERT_LT(shallowLength, 105);
    for (const qsizetype length : {105, 106, 107, 108})
        cases.push_back({"a socket path around the limit", shallow + QByteArray(length - shallowLength, 'r'),
                         qgetenv("XDG_CACHE_HOME"), length});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.length ? ": " + std::to_string(c.length) + " bytes" : std::string()));
        if (c.runtime) {
            // The session's runtime folder is never created by Paths. If it were missing, the
            // fallback below the cache folder would be used and the socket's path would not have
            // the intended length. The cache folder needs no such step.
            ASSERT_TRUE(QDir().mkpath(QFile::decodeName(*c.runtime)));
        }
        // Set before the path is computed and before the helper starts, since the helper inherits
        // the environment and must arrive at the same socket.
        testsupport::ScopedEnvVar runtime("XDG_RUNTIME_DIR", c.runtime);
        testsupport::ScopedEnvVar cache("XDG_CACHE_HOME", c.cache);
        const QString path = LocalChannel::socketPath(QStringLiteral("TestDeep"));
        if (c.length) {
            ASSERT_EQ(QFile::encodeName(path).size(), c.length) << path.toStdString();
        } else {
            ASSERT_TRUE(path.startsWith(deep)) << path.toStdString();
            // At this size the path and its terminating zero no longer fit in sun_path, so the
            // case really lies past the limit.
            ASSERT_GE(QFile::encodeName(path).size(), qsizetype(sizeof(sockaddr_un::sun_path)));
        }

        // Another process listens, this one finds it and sends.
        QProcess peer;
        startPeer(peer, {QStringLiteral("listen"), QStringLiteral("TestDeep"), QStringLiteral("1")});
        ASSERT_EQ(readLine(peer), QByteArray("listening"));
        EXPECT_TRUE(QFileInfo(path).exists());
        EXPECT_TRUE(LocalChannel::hasReceiver(QStringLiteral("TestDeep")));
        EXPECT_TRUE(LocalChannel::send(QStringLiteral("TestDeep"), sample(32868, "deep")));
        // The long number is 0xFEDCBA9876543210 from sample() in decimal, printed unsigned.
        EXPECT_EQ(readLine(peer), QByteArray("32868 18364758544493064720 -42 deep"));
        ASSERT_TRUE(peer.waitForFinished(60000));
        EXPECT_EQ(peer.exitCode(), 0);
        EXPECT_FALSE(QFileInfo(path).exists()) << "the peer's end removes its socket";

        // This one listens, another process sends.
        receiveFromAnotherProcess(QStringLiteral("TestDeep"), QStringLiteral("x"));
        EXPECT_FALSE(QFileInfo(path).exists()) << "closing removes the socket";
    }
}

TEST(LocalChannelProcesses, SocketOfAKilledReceiverIsReplaced)
{
    QProcess peer;
    startPeer(peer, {QStringLiteral("listen"), QStringLiteral("TestKilled"), QStringLiteral("0")});
    // Waits for the name to be taken before the kill; otherwise the helper could die without
    // leaving a socket behind.
    ASSERT_EQ(readLine(peer), QByteArray("listening"));
    ::kill(static_cast<pid_t>(peer.processId()), SIGKILL);
    ASSERT_TRUE(peer.waitForFinished(60000));

    const QString path = LocalChannel::socketPath(QStringLiteral("TestKilled"));
    ASSERT_TRUE(QFileInfo(path).exists()) << "a killed receiver leaves its socket";
    // A socket file alone does not count as a receiver: with no process behind it, both the query
    // and the send must fail, and listening must then be able to take over the name.
    EXPECT_FALSE(LocalChannel::hasReceiver(QStringLiteral("TestKilled")));
    EXPECT_FALSE(LocalChannel::send(QStringLiteral("TestKilled"), sample(1)));

    Recorder recorder;
    ASSERT_TRUE(recorder.channel.listen(QStringLiteral("TestKilled")));
    ASSERT_TRUE(LocalChannel::send(QStringLiteral("TestKilled"), sample(9)));
    ASSERT_TRUE(pumpUntil([&] { return recorder.received.size() == 1; }));
}

TEST(LocalChannel, FileInTheWayIsNotRemoved)
{
    // Unlike the socket left by a killed receiver, a regular file at that path is not the
    // channel's to replace: listen fails and the file stays.
    const QString path = LocalChannel::socketPath(QStringLiteral("TestPlainFile"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a socket");
    file.close();
    LocalChannel channel;
    EXPECT_FALSE(channel.listen(QStringLiteral("TestPlainFile")));
    EXPECT_TRUE(QFile::exists(path));
}

// The private folder already keeps other users out; the receiver still checks who
// is on the other end. Root can open the folder to another user to show the check.
TEST(LocalChannel, PeersOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    testsupport::ScopedEnvVar env("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    Recorder recorder;
    ASSERT_TRUE(recorder.channel.listen(QStringLiteral("TestForeign")));
    const QString socket = LocalChannel::socketPath(QStringLiteral("TestForeign"));
    const QByteArray path = QFile::encodeName(socket);
    // The other user reaches the socket from inside its folder, so no folder above
    // it (a private temporary folder, say) is in the way, and a deep one fits.
    const QByteArray folder = QFile::encodeName(QFileInfo(socket).path());
    // Holds just the file name, which the child resolves against its working directory after
    // chdir.
    sockaddr_un address {};
    ASSERT_TRUE(platform::SocketAddress(QFileInfo(socket).fileName()).fill(address)) << path.constData();
    const QByteArray frame = LocalChannel::encode(sample(666));
    // Open the way to the socket (the next Paths call makes the folder private again).
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 0755), 0);
    // runtimeDir() is evaluated before its result is opened up, so the new mode lasts until the
    // next Paths call. The socket's path was therefore fetched earlier, and the send below waits
    // until the child is done.
    ASSERT_EQ(::chmod(QFile::encodeName(platform::Paths::runtimeDir()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: chdir still runs with root's rights, and the group is changed before
        // the user because setuid gives up the right to do so. The child leaves through _exit, so
        // it runs none of the parent's exit handlers.
        if (::chdir(folder.constData()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        ::_exit(::write(fd, frame.constData(), static_cast<std::size_t>(frame.size())) == frame.size() ? 0 : 4);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 0 means that the foreign process connected and wrote its whole frame. Without
    // this, a child stopped by file permissions would make the test pass without the receiver's
    // own check being reached.
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user reached the receiver";

    ASSERT_TRUE(LocalChannel::send(QStringLiteral("TestForeign"), sample(7)));
    // Message 7 comes from the receiver's own user and marks the point by which the earlier
    // connection has been dealt with; a list of exactly one entry then shows that 666 was refused.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.received.empty() && recorder.received.back().message == 7; }));
    ASSERT_EQ(recorder.received.size(), 1u) << "the other user's message was taken";
}
