/*
 * Exercises a small settings file addressed by section and entry, with each test using its own
 * file in a temporary folder. Values are mostly written through one Profile and read back through
 * another on the same path, so they have to travel through the file. Reads report trouble by
 * returning the caller's default, while writes and removals return false on failure. The last test
 * has several objects write the same file at once.
 */
#include "platform/Paths.h"
#include "platform/Profile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using platform::Profile;

namespace {

// The framework builds a new fixture object for each test, so each starts with an empty folder and
// no profile file, and the folder goes away with the object.
class ProfileTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path() const { return m_dir.filePath(QStringLiteral("profile.ini")); }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ProfileTest, DefaultLivesInTheConfigurationFolder)
{
    EXPECT_EQ(Profile().filePath(), platform::Paths::configDir() + QStringLiteral("/profile.ini"));
}

TEST_F(ProfileTest, StringsAndIntegersRoundTripAcrossObjects)
{
    Profile writer(path());
    // Quotes, commas, equals signs and semicolons can have a meaning in ini files, so the value
    // only survives if writing and reading agree on how to escape them.
    ASSERT_TRUE(writer.writeString(QStringLiteral("Settings"), QStringLiteral("LastNode"), QStringLiteral("My disk, \"home\" = 1; x")));
    ASSERT_TRUE(writer.writeInt(QStringLiteral("Settings"), QStringLiteral("WindowWidth"), 980));
    ASSERT_TRUE(writer.writeInt(QStringLiteral("Settings"), QStringLiteral("Offset"), -12));
    ASSERT_TRUE(writer.writeString(QStringLiteral("Other"), QStringLiteral("LastNode"), QStringLiteral("\u65e5\u672c")));

    const Profile reader(path());
    EXPECT_EQ(reader.getString(QStringLiteral("Settings"), QStringLiteral("LastNode")), QStringLiteral("My disk, \"home\" = 1; x"));
    EXPECT_EQ(reader.getInt(QStringLiteral("Settings"), QStringLiteral("WindowWidth")), 980);
    EXPECT_EQ(reader.getInt(QStringLiteral("Settings"), QStringLiteral("Offset")), -12);
    EXPECT_EQ(reader.getString(QStringLiteral("Other"), QStringLiteral("LastNode")), QStringLiteral("\u65e5\u672c"));
    // Integers are stored as plain decimal text, so a number can also be read as a string.
    EXPECT_EQ(reader.getString(QStringLiteral("Settings"), QStringLiteral("WindowWidth")), QStringLiteral("980"));
}

TEST_F(ProfileTest, MissingOrUnreadableEntriesGiveTheDefault)
{
    Profile profile(path());
    ASSERT_TRUE(profile.writeString(QStringLiteral("S"), QStringLiteral("Text"), QStringLiteral("abc")));
    EXPECT_EQ(profile.getString(QStringLiteral("S"), QStringLiteral("Missing"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_EQ(profile.getInt(QStringLiteral("S"), QStringLiteral("Missing"), 7), 7);
    // The entry exists, but abc does not parse as a number, so the default 7 comes back rather
    // than 0.
    EXPECT_EQ(profile.getInt(QStringLiteral("S"), QStringLiteral("Text"), 7), 7) << "not an integer";
    EXPECT_EQ(profile.getString(QStringLiteral("Missing"), QStringLiteral("Text"), QStringLiteral("d")), QStringLiteral("d"));

    // A path through a regular file (ENOTDIR) can be neither read nor written.
    Profile broken(path() + QStringLiteral("/profile.ini"));
    EXPECT_FALSE(broken.writeInt(QStringLiteral("S"), QStringLiteral("N"), 1));
    // A file that cannot be read looks the same to the caller as a missing entry: the default is
    // returned.
    EXPECT_EQ(broken.getInt(QStringLiteral("S"), QStringLiteral("N"), 5), 5);
}

TEST_F(ProfileTest, NamesThatWouldReachAnotherSectionAreRefused)
{
    Profile profile(path());
    ASSERT_TRUE(profile.writeString(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("kept")));
    struct Case { const char* section; const char* entry; };
    // If section and entry are joined with a slash, section A/B with entry C and section A with
    // entry B/C both give A/B/C. Separators are therefore refused in either part, and so are empty
    // names.
    for (const Case& c : {Case{"", "B"}, Case{"A", ""}, Case{"A/B", "C"}, Case{"X", "A/B"}, Case{"A\\B", "C"}}) {
        SCOPED_TRACE(std::string(c.section) + " " + c.entry);
        EXPECT_FALSE(profile.writeString(QString::fromUtf8(c.section), QString::fromUtf8(c.entry), QStringLiteral("x")));
        // The same names are refused on reading, which gives the default instead of a neighbour's
        // value.
        EXPECT_EQ(profile.getString(QString::fromUtf8(c.section), QString::fromUtf8(c.entry), QStringLiteral("d")), QStringLiteral("d"));
    }
    EXPECT_EQ(profile.getString(QStringLiteral("A"), QStringLiteral("B")), QStringLiteral("kept"));
}

TEST_F(ProfileTest, RemoveEntryAndSection)
{
    Profile profile(path());
    ASSERT_TRUE(profile.writeInt(QStringLiteral("A"), QStringLiteral("One"), 1));
    ASSERT_TRUE(profile.writeInt(QStringLiteral("A"), QStringLiteral("Two"), 2));
    ASSERT_TRUE(profile.writeInt(QStringLiteral("B"), QStringLiteral("One"), 3));

    ASSERT_TRUE(profile.remove(QStringLiteral("A"), QStringLiteral("One")));
    // No entry here is ever written as -1, so getting the default back means that the entry is
    // gone.
    EXPECT_EQ(profile.getInt(QStringLiteral("A"), QStringLiteral("One"), -1), -1);
    EXPECT_EQ(profile.getInt(QStringLiteral("A"), QStringLiteral("Two"), -1), 2);

    // Without an entry name the whole section is removed. Section B has an entry One as well, and
    // it must stay.
    ASSERT_TRUE(profile.remove(QStringLiteral("A")));
    EXPECT_EQ(profile.getInt(QStringLiteral("A"), QStringLiteral("Two"), -1), -1);
    EXPECT_EQ(profile.getInt(QStringLiteral("B"), QStringLiteral("One"), -1), 3);
}

TEST_F(ProfileTest, WritersOnSeveralThreadsKeepEveryEntry)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread has its own Profile on the shared path, so a lock inside one object would
        // not be enough. A writer that saved from a stale copy of the file would drop entries the
        // others had just added.
        threads.emplace_back([this, t] {
            Profile profile(path());
            for (int i = 0; i < 20; ++i)
                profile.writeInt(QStringLiteral("T%1").arg(t), QStringLiteral("E%1").arg(i), t * 100 + i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const Profile reader(path());
    // The value encodes its place: thread 2, entry 5 holds 205. A lost entry reads as -1 and a
    // misplaced one as another entry's number.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(reader.getInt(QStringLiteral("T%1").arg(t), QStringLiteral("E%1").arg(i), -1), t * 100 + i);
}
