#include "SyncFixture.h"

using namespace synctest;

namespace {

// Names that hold a literal percent sequence travel encoded on the wire and in
// the sync cache; they must be read back exactly once, or "100%41" reads as
// "100A" and a sync moves or deletes another item. Run with the transfer double
// and with the Disk transfer back end over the fake's HTTPS Disk web API.
class SyncPercentNames : public SyncFixture, public ::testing::WithParamInterface<bool> {
protected:
    SyncPercentNames()
    {
        if (GetParam())
            ITvnSyncTransfer::SetFactory(nullptr);
    }

    // Each name with what it would read as if decoded once more.
    static const QStringList& names()
    {
        static const QStringList list{
            QStringLiteral("100%41 #.txt"), // "100A #.txt"
            QStringLiteral("a%2Fb.txt"),    // "a/b.txt": no single name at all
            QStringLiteral("50%.txt"),      // a lone '%'
            QStringLiteral("x%25y.txt"),    // "x%y.txt"
            QStringLiteral("p%2Bq+r.txt"),  // '+' both encoded and plain
            QStringLiteral("%E3%81%82.txt"), // reads as a Japanese letter
            QStringLiteral("nul%00.txt"),    // reads as a control character
        };
        return list;
    }

    void expectSettled()
    {
        const int changing = changingRequests();
        const int moved = transfers();
        ASSERT_TRUE(syncOnce());
        EXPECT_EQ(changingRequests(), changing) << "a settled tree queues nothing";
        EXPECT_EQ(transfers(), moved) << "a settled tree queues nothing";
        EXPECT_EQ(localTree(), remoteTree());
    }
};

TEST_P(SyncPercentNames, NamesWithPercentSequencesKeepTheirExactNamesBothWays)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    Tree expected;
    for (const QString& name : names()) {
        remoteWrite(QStringLiteral("r ") + name, "remote " + name.toUtf8(), t0);
        localWrite(QStringLiteral("l ") + name, "local " + name.toUtf8(), t0);
        expected[QStringLiteral("r ") + name] = Entry{false, "remote " + name.toUtf8()};
        expected[QStringLiteral("l ") + name] = Entry{false, "local " + name.toUtf8()};
    }
    // The names a second decoding would take them for, as other items.
    remoteWrite(QStringLiteral("r 100A #.txt"), "decoy remote", t0);
    localWrite(QStringLiteral("l 100A #.txt"), "decoy local", t0);
    expected[QStringLiteral("r 100A #.txt")] = Entry{false, "decoy remote"};
    expected[QStringLiteral("l 100A #.txt")] = Entry{false, "decoy local"};
    // Folders so named, with such names inside, made on either side.
    remoteMkdir(QStringLiteral("rdir %41%2F"));
    remoteWrite(QStringLiteral("rdir %41%2F/in %25.txt"), "remote inner", t0);
    localMkdir(QStringLiteral("ldir %41%2F"));
    localWrite(QStringLiteral("ldir %41%2F/in %25.txt"), "local inner", t0);
    expected[QStringLiteral("rdir %41%2F")] = Entry{true, {}};
    expected[QStringLiteral("rdir %41%2F/in %25.txt")] = Entry{false, "remote inner"};
    expected[QStringLiteral("ldir %41%2F")] = Entry{true, {}};
    expected[QStringLiteral("ldir %41%2F/in %25.txt")] = Entry{false, "local inner"};

    const int passes = settle();
    ASSERT_GT(passes, 0);
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    ASSERT_EQ(localTree(), expected);
    ASSERT_EQ(remoteTree(), expected);
    ASSERT_LE(passes, 6);
    expectSettled();

    // Changes and deletions on either side reach the very item named.
    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    localWrite(QStringLiteral("r 100%41 #.txt"), "edited here", t1);
    remoteWrite(QStringLiteral("l x%25y.txt"), "edited there", t1);
    localRemove(QStringLiteral("r x%25y.txt"));
    remoteRemove(QStringLiteral("l 100%41 #.txt"));
    localRemove(QStringLiteral("rdir %41%2F/in %25.txt"));
    remoteRemove(QStringLiteral("ldir %41%2F"));
    expected[QStringLiteral("r 100%41 #.txt")] = Entry{false, "edited here"};
    expected[QStringLiteral("l x%25y.txt")] = Entry{false, "edited there"};
    expected.erase(QStringLiteral("r x%25y.txt"));
    expected.erase(QStringLiteral("l 100%41 #.txt"));
    expected.erase(QStringLiteral("rdir %41%2F/in %25.txt"));
    expected.erase(QStringLiteral("ldir %41%2F"));
    expected.erase(QStringLiteral("ldir %41%2F/in %25.txt"));

    ASSERT_GT(settle(), 0);
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localTree(), expected);
    EXPECT_EQ(remoteTree(), expected);
    expectSettled();
    EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transfers, SyncPercentNames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("OverTheWire") : std::string("Double");
                         });

} // namespace
