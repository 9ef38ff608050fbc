/*
 * Checks a short text stamp kept in an extended attribute of a file, reached by path or by open
 * descriptor. The stamp belongs to the file itself, so it survives appended data and renames.
 * Writing replaces the old value, and writing an empty string clears it. Reading yields no value
 * when the attribute is absent, oversized or out of reach. The fixture makes a fresh file for each
 * test and skips where the file system keeps no user attributes.
 */
#include "platform/VersionStamp.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/xattr.h>

using platform::VersionStamp;

namespace {

class VersionStampTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral(".report.pdf.velmora-part"));
        QFile file(m_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial bytes");
        // A skip raised in SetUp keeps the test body from running, so the tests may take attribute
        // support for granted.
        if (!VersionStamp::isSupported(m_file))
            GTEST_SKIP() << "the temporary folder keeps no user attributes";
    }

    QTemporaryDir m_dir;
    QString m_file;
};

} // namespace

TEST_F(VersionStampTest, WrittenStampReadsBackAndSurvivesAppends)
{
    EXPECT_FALSE(VersionStamp::read(m_file)) << "a new file has no stamp";
    ASSERT_TRUE(VersionStamp::write(m_file, QStringLiteral("1234567890123456")));
    EXPECT_EQ(VersionStamp::read(m_file), QStringLiteral("1234567890123456"));

    QFile file(m_file);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more bytes");
    file.close();
    EXPECT_EQ(VersionStamp::read(m_file), QStringLiteral("1234567890123456"));

    ASSERT_TRUE(VersionStamp::write(m_file, QStringLiteral("6543210987654321")));
    EXPECT_EQ(VersionStamp::read(m_file), QStringLiteral("6543210987654321")) << "a new key replaces the old";
}

TEST_F(VersionStampTest, ClearAndEmptyValueLeaveNoStamp)
{
    ASSERT_TRUE(VersionStamp::write(m_file, QStringLiteral("42")));
    EXPECT_TRUE(VersionStamp::clear(m_file));
    EXPECT_FALSE(VersionStamp::read(m_file));
    EXPECT_TRUE(VersionStamp::clear(m_file)) << "clearing twice is no error";

    ASSERT_TRUE(VersionStamp::write(m_file, QStringLiteral("42")));
    // An empty value succeeds and removes the stamp, so a reader never meets a stamp that is
    // present but blank.
    EXPECT_TRUE(VersionStamp::write(m_file, QString()));
    EXPECT_FALSE(VersionStamp::read(m_file));
}

TEST_F(VersionStampTest, NonAsciiAndSizeBound)
{
    // ASCII digits take one byte each, so this value fills the bound exactly and one more digit
    // exceeds it.
    const QString longest = QString(VersionStamp::MaxSize, QLatin1Char('7'));
    ASSERT_TRUE(VersionStamp::write(m_file, longest));
    EXPECT_EQ(VersionStamp::read(m_file), longest);

    EXPECT_FALSE(VersionStamp::write(m_file, longest + QLatin1Char('7')));
    EXPECT_EQ(VersionStamp::read(m_file), longest) << "a refused value leaves the stamp as it was";

    // These characters do not all fit Latin-1, so the stored form must keep full Unicode for the
    // text to come back equal.
    ASSERT_TRUE(VersionStamp::write(m_file, QStringLiteral("k\u00e9y-\u65e5")));
    EXPECT_EQ(VersionStamp::read(m_file), QStringLiteral("k\u00e9y-\u65e5"));
}

TEST_F(VersionStampTest, ForeignOversizedAttributeReadsAsNone)
{
    const QByteArray big(VersionStamp::MaxSize + 100, 'x');
    const QByteArray native = QFile::encodeName(m_file);
    // Sets the attribute directly, since write() refuses this length. The value must then read as
    // no stamp, not as its first MaxSize bytes.
    ASSERT_EQ(::setxattr(native.constData(), VersionStamp::AttributeName, big.constData(), big.size(), 0), 0);
    EXPECT_FALSE(VersionStamp::read(m_file));
}

TEST_F(VersionStampTest, MissingFileHasNoStampAndCannotTakeOne)
{
    const QString missing = m_dir.filePath(QStringLiteral("missing"));
    EXPECT_FALSE(VersionStamp::read(missing));
    EXPECT_FALSE(VersionStamp::write(missing, QStringLiteral("1")));
    // Clearing fails here because the file itself is missing; a file that merely has no stamp
    // clears successfully.
    EXPECT_FALSE(VersionStamp::clear(missing));
    // A path through a regular file (ENOTDIR).
    EXPECT_FALSE(VersionStamp::write(m_file + QStringLiteral("/x"), QStringLiteral("1")));
}

TEST_F(VersionStampTest, AnOpenFileKeepsItsStampWhateverNamesItNow)
{
    QFile file(m_file);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The descriptor belongs to the QFile and stays valid while that is open. It refers to the
    // file, not the name, so the rename below does not redirect it.
    const int fd = file.handle();
    const QString moved = m_dir.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QFile::rename(m_file, moved));
    QFile other(m_file);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly)); // another file at its name

    ASSERT_TRUE(VersionStamp::write(fd, QStringLiteral("1234567890123456")));
    EXPECT_EQ(VersionStamp::read(fd), QStringLiteral("1234567890123456"));
    // The stamp written through the descriptor is found under the new name, which shows that both
    // reach one file.
    EXPECT_EQ(VersionStamp::read(moved), QStringLiteral("1234567890123456"));
    EXPECT_FALSE(VersionStamp::read(m_file)) << "the file now at its name has none";
    EXPECT_FALSE(VersionStamp::write(fd, QString(VersionStamp::MaxSize + 1, QLatin1Char('7'))));
    EXPECT_TRUE(VersionStamp::write(fd, QString()));
    EXPECT_FALSE(VersionStamp::read(fd));
    EXPECT_TRUE(VersionStamp::clear(fd)) << "clearing twice is no error";
    // An invalid descriptor is a failure for clear(), unlike a valid one without a stamp.
    EXPECT_FALSE(VersionStamp::read(-1));
    EXPECT_FALSE(VersionStamp::clear(-1));
}

// procfs keeps no user attributes (ENOTSUP): there is no stamp, and resuming is off.
// The file is one the process may write (its own name), so that a user without root
// meets the file system's refusal rather than the file's (EACCES).
TEST(VersionStampUnsupported, FileSystemWithoutAttributesHasNoStamp)
{
    const QString procFile = QStringLiteral("/proc/self/comm");
    if (!QFile::exists(procFile))
        GTEST_SKIP() << "no /proc";
    const QByteArray native = QFile::encodeName(procFile);
    // A size of 0 asks for the attribute's length alone. Any result but ENOTSUP skips the test: a
    // missing attribute, for one, gives ENODATA, which says nothing against support. errno is read
    // only after the call has failed.
    if (::getxattr(native.constData(), VersionStamp::AttributeName, nullptr, 0) >= 0 || errno != ENOTSUP)
        GTEST_SKIP() << "this /proc keeps attributes";
    EXPECT_FALSE(VersionStamp::isSupported(procFile));
    EXPECT_FALSE(VersionStamp::read(procFile));
    EXPECT_FALSE(VersionStamp::write(procFile, QStringLiteral("1234567890123456")));
    // Clearing promises that no stamp is left, which already holds here, so it succeeds although
    // write() fails.
    EXPECT_TRUE(VersionStamp::clear(procFile)) << "no stamp remains where none can be kept";
}
