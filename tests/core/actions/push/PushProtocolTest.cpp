// The push line protocol on its own: framing received bytes into lines whatever
// the reads look like, and reading one line into a notice.
#include "core/actions/TvnNotificationMonitor.h"
#include "core/actions/TvnPushProtocol.h"

#include <gtest/gtest.h>

#include <QList>

namespace {

// Separates the fields of a line. It stays a literal of its own because a hex escape swallows the
// hex digits after it: "\x1fall" would be read as 0x1fa.
const QByteArray US("\x1f");

QByteArray joined(const QList<QByteArray>& parts)
{
    QByteArray all;
    for (const QByteArray& p : parts)
        all += p;
    return all;
}

} // namespace

// Each row feeds its reads in order and collects what append returns. A line ends only at CR LF,
// so "ping\n" followed by "ping\r\n" comes out as the single line "ping\nping".
TEST(PushLineReader, FramingTable)
{
    // One byte below the limit of 8064, so the next byte decides where the piece is cut. A "\r"
    // after it fills the limit, but the cut falls before the CR: the piece is x8063, the CR waits,
    // and the later LF closes an empty line. A three-byte character after it moves whole into the
    // next piece.
    const QByteArray x8063(8063, 'x');
    // Fills the limit by itself and is handed out without its line end, so a CR LF after it yields
    // an extra empty line and "yy\r\n" yields "yy".
    const QByteArray x8064(8064, 'x');
    const QByteArray aUtf8 = QStringLiteral("\u3042").toUtf8(); // 3 bytes
    const struct {
        const char* name;
        QList<QByteArray> reads;
        QList<QByteArray> lines;
        // Bytes still held after the last read because no CR LF has come: "ping\r\npo" leaves 2.
        qsizetype pending;
    } cases[] = {
        {"one line, one read", {"ping\r\n"}, {"ping"}, 0},
        {"line split over reads", {"pi", "n", "g\r\n"}, {"ping"}, 0},
        {"CR and LF in different reads", {"ping\r", "\n"}, {"ping"}, 0},
        {"several lines in one read", {"ping\r\nsync" + US + "{}\r\nall\r\n"}, {"ping", "sync" + US + "{}", "all"}, 0},
        {"a line and a half", {"ping\r\npo", "ng\r\n"}, {"ping", "pong"}, 0},
        {"unfinished line waits", {"ping\r\npo"}, {"ping"}, 2},
        {"bare LF is no line end", {"ping\n", "ping\r\n"}, {"ping\nping"}, 0},
        {"lone CR is no line end", {"a\rb\r\n"}, {"a\rb"}, 0},
        {"empty line", {"\r\n"}, {""}, 0},
        {"CR LF CR LF", {"\r\n\r\n"}, {"", ""}, 0},
        {"character cut between reads", {"all" + US + "{}" + US + aUtf8.left(2), aUtf8.mid(2) + "\r\n"},
         {"all" + US + "{}" + US + aUtf8}, 0},
        {"longest whole line", {x8063 + "\r\n"}, {x8063, ""}, 0},
        {"line of exactly the limit", {x8064 + "\r\n"}, {x8064, ""}, 0},
        {"over-long line goes in pieces", {x8064 + "yy\r\n"}, {x8064, "yy"}, 0},
        {"over-long line over many reads", {x8063, "x", "yy\r\n"}, {x8064, "yy"}, 0},
        {"piece never cuts a character", {x8063 + aUtf8 + "\r\n"}, {x8063, aUtf8}, 0},
        {"piece never cuts before LF", {x8063 + "\r", "\nz\r\n"}, {x8063, "", "z"}, 0},
    };
    for (const auto& c : cases) {
        // A reader carries unfinished bytes from one append to the next, so every row needs a
        // fresh one.
        CTvnPushLineReader reader;
        QList<QByteArray> lines;
        for (const QByteArray& read : c.reads)
            for (const QByteArray& line : reader.append(read))
                lines << line;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(reader.pending(), c.pending) << c.name;
        // The room is what the limit leaves beside the held bytes: with 2 pending, 8062.
        EXPECT_EQ(reader.room(), CTvnPushLineReader::MaxLineBytes - c.pending) << c.name;
    }
}

TEST(PushLineReader, HugeLineStaysBoundedAndWhole)
{
    // 100 KiB of three-byte characters without a line end, fed in odd-sized reads.
    QByteArray huge;
    // Stops at 102402 bytes, the first multiple of 3 that is not below 102400.
    while (huge.size() < 100 * 1024)
        huge += QStringLiteral("\u3042").toUtf8();
    CTvnPushLineReader reader;
    QList<QByteArray> pieces;
    // Ten reads make 7770 bytes and the eleventh 8547, so the limit is passed inside a read:
    // append has to give out a piece and keep the rest. mid() shortens the last read to the 615
    // bytes left.
    for (qsizetype at = 0; at < huge.size(); at += 777) {
        for (const QByteArray& p : reader.append(huge.mid(at, 777)))
            pieces << p;
        EXPECT_LE(reader.pending(), CTvnPushLineReader::MaxLineBytes);
    }
    // The tail is shorter than the limit, so it comes out only once a line end arrives.
    for (const QByteArray& p : reader.append("\r\n"))
        pieces << p;
    // Twelve pieces of 8064 bytes hold only 96768 of the 102402 bytes, so a thirteenth is needed.
    EXPECT_GT(pieces.size(), 12);
    for (const QByteArray& p : pieces) {
        EXPECT_LE(p.size(), CTvnPushLineReader::MaxLineBytes);
        EXPECT_EQ(p.size() % 3, 0) << "a piece cut a character";
    }
    // Joined in order, the pieces must give the input back: nothing lost, doubled or swapped.
    EXPECT_EQ(joined(pieces), huge);
}

// The first three non-empty fields are read as command, JSON payload and message. A line is
// refused when no field is left or its bytes are not valid UTF-8; a bad payload costs only its own
// values, not the command.
TEST(PushLine, ParseTable)
{
    // Takes the place of %act for cls 1 and 2. The cls 0 rows expect %act to stay as it was sent.
    const QString title = QStringLiteral("Disk alice");
    const struct {
        const char* name;
        // The row with a zero byte passes its length of 12, since a QByteArray built from a plain
        // char pointer would already stop at the zero.
        QByteArray line;
        bool valid;
        const char* command;
        // Falls back to 0 when the payload cannot be parsed or cls is not a number; src is then
        // ignored too.
        int cls;
        // For cls 1 the payload's src. For cls 2 the src values in fil are joined, a repeated one
        // only once: A and A give "A", A and B give "AB".
        QString source;
        // For cls 2 the total of num, which also replaces %num. A missing, textual or too large
        // num counts 0, so "7", 99999999999 and 1 add up to 1.
        long long sum;
        QString message;
    } cases[] = {
        {"sync, cls 1", "sync" + US + R"({"cls":1,"src":"PC-Ann"})" + US + "%act changed", true, "sync", 1,
         "PC-Ann", 0, "Disk alice changed"},
        {"trailing CR LF removed once", "sync" + US + R"({"cls":1,"src":"A"})" + US + "m\r\n", true, "sync", 1, "A", 0,
         "m"},
        {"only the last CR LF", "ping\r\n\r\n", true, "ping\r\n", 0, "", 0, ""},
        {"cls 2 sums num", "notify" + US + R"({"cls":2,"fil":[{"src":"A","num":2},{"src":"A","num":3}]})" + US +
                               "%num files in %act",
         true, "notify", 2, "A", 5, "5 files in Disk alice"},
        {"cls 2, several sources joined", "all" + US + R"({"cls":2,"fil":[{"src":"A","num":1},{"src":"B"}]})" + US + "%num",
         true, "all", 2, "AB", 1, "1"},
        {"cls 2 without fil", "sync" + US + R"({"cls":2})" + US + "%num/%act", true, "sync", 2, "", 0, "0/Disk alice"},
        {"cls 2, fil not an array", "sync" + US + R"({"cls":2,"fil":{"src":"A","num":4}})" + US + "%num", true, "sync", 2,
         "", 0, "0"},
        {"num as text or too big counts 0",
         "sync" + US + R"({"cls":2,"fil":[{"src":"A","num":"7"},{"src":"A","num":99999999999},{"src":"A","num":1}]})" +
             US + "%num",
         true, "sync", 2, "A", 1, "1"},
        {"cls as text counts 0", "sync" + US + R"({"cls":"1","src":"A"})" + US + "%act", true, "sync", 0, "", 0, "%act"},
        {"cls as object counts 0", "sync" + US + R"({"cls":{},"src":"A"})" + US + "x", true, "sync", 0, "", 0, "x"},
        {"payload not JSON", "sync" + US + "{nope" + US + "%act", true, "sync", 0, "", 0, "%act"},
        {"src not text", "sync" + US + R"({"cls":1,"src":5})" + US + "m", true, "sync", 1, "", 0, "m"},
        {"no message field", "sync" + US + R"({"cls":1,"src":"A"})", true, "sync", 1, "A", 0, ""},
        {"empty fields dropped", "sync" + US + US + R"({"cls":1,"src":"A"})" + US + US + US + "m", true, "sync", 1, "A", 0,
         "m"},
        {"leading separators", US + US + "ping", true, "ping", 0, "", 0, ""},
        {"ping", "ping", true, "ping", 0, "", 0, ""},
        {"zero byte ends the text", QByteArray("ping\0" "garbage", 12), true, "ping", 0, "", 0, ""},
        {"UTF-8 message", "notify" + US + R"({"cls":1,"src":"A"})" + US + QStringLiteral("\u65b0\u7740 %act").toUtf8(),
         true, "notify", 1, "A", 0, QStringLiteral("\u65b0\u7740 Disk alice")},
        {"invalid UTF-8 ignored", "sync" + US + "\xff\xfe", false, "", 0, "", 0, ""},
        {"cut character ignored", "sync" + US + QStringLiteral("\u3042").toUtf8().left(2), false, "", 0, "", 0, ""},
        {"empty line", "", false, "", 0, "", 0, ""},
        {"separators only", US + US, false, "", 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        const TvnPushNotice n = ParsePushLine(c.line, title);
        EXPECT_EQ(n.valid, c.valid) << c.name;
        EXPECT_EQ(n.command, QString::fromUtf8(c.command)) << c.name;
        EXPECT_EQ(n.cls, c.cls) << c.name;
        EXPECT_EQ(n.source, c.source) << c.name;
        EXPECT_EQ(n.sum, c.sum) << c.name;
        EXPECT_EQ(n.message, c.message) << c.name;
    }
}

TEST(PushLine, HostilePayloadsDoNotBreakTheReader)
{
    // Deep nesting, long texts, many elements: parsed or refused, never a crash.
    const QByteArray deep = QByteArray(4000, '[') + QByteArray(4000, ']');
    QByteArray many = R"({"cls":2,"fil":[)";
    for (int i = 0; i < 600; ++i)
        many += QByteArray(i ? "," : "") + R"({"src":"A","num":2147483647})";
    many += "]}";
    // The last two payloads are valid JSON but not objects, so a successful parse alone must not
    // be taken as a usable payload.
    for (const QByteArray& payload : {deep, many, QByteArray(8000, '{'), QByteArray("null"), QByteArray("[1,2]")}) {
        const TvnPushNotice n = ParsePushLine("sync" + US + payload + US + "%num", QStringLiteral("t"));
        EXPECT_TRUE(n.valid);
        EXPECT_EQ(n.command, QStringLiteral("sync"));
    }
    const TvnPushNotice sum = ParsePushLine("sync" + US + many + US + "%num", QStringLiteral("t"));
    // The total is 1288490188200, far beyond 32 bits. The LL suffixes keep the expected product
    // from overflowing as well.
    EXPECT_EQ(sum.sum, 600LL * 2147483647LL);
    EXPECT_EQ(sum.message, QString::number(600LL * 2147483647LL));
}

TEST(PushMonitor, AttemptDelayGrowsEveryTenAttempts)
{
    // The delay is 10 seconds plus the attempt divided by ten, rounded down: attempt 19 gives 10 +
    // 1 = 11. The largest 32-bit attempt gives 429496729 + 10, which must not wrap.
    const struct {
        std::uint32_t attempt;
        int seconds;
    } cases[] = {{1, 10}, {9, 10}, {10, 11}, {19, 11}, {20, 12}, {99, 19}, {100, 20}, {4294967295u, 429496739}};
    for (const auto& c : cases)
        EXPECT_EQ(CTvnNotificationMonitor::AttemptDelay(c.attempt), std::chrono::seconds(c.seconds)) << c.attempt;
    EXPECT_EQ(NM_NOTIFY_BUFFER_INTERVAL, 5000);
}
