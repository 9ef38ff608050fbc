/*
 * Seals byte strings under a key file kept in the user's configuration folder, and checks what
 * comes back when the text, the key or the folder is changed. The fixture points XDG_CONFIG_HOME
 * at a folder inside a temporary root; moving the variable to another folder stands in for another
 * user. Protecting makes the key on first use, and later calls have to find the same key to
 * unprotect. Failure shows as an empty result from protect and keyedDigest, and as no value from
 * unprotect.
 */
#include "platform/DataProtection.h"
#include "support/DiagnosticsCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

using platform::DataProtection;

namespace {

// Gives each test a configuration folder of its own (no key yet).
class DataProtectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the assertion, because TearDown runs even when SetUp fails and would
        // otherwise put back an empty value.
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(m_root.isValid());
        useConfigHome(QStringLiteral("config"));
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_savedConfig); }

    // The name is relative to the temporary root and the folder need not exist. Tests call this
    // midway, so the key path has to be worked out from the variable again at each use.
    void useConfigHome(const QString& name)
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.filePath(name)));
    }

    // A missing key file and an empty one both give an empty array, so a caller that needs a real
    // key must check the size too.
    static QByteArray keyBytes()
    {
        QFile file(DataProtection::keyFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The stored form with its decoded body changed by `edit`.
    static QByteArray reencoded(const QByteArray& stored, const std::function<void(QByteArray&)>& edit)
    {
        // Six is the length of the VLMP1: prefix. The edit works on the raw nonce, ciphertext and
        // tag, and the result is encoded again, so it is still well-formed text.
        QByteArray body = QByteArray::fromBase64(stored.mid(6));
        edit(body);
        return "VLMP1:" + body.toBase64();
    }

    QTemporaryDir m_root{QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX")) + QStringLiteral("/protectionXXXXXX")};
    QByteArray m_savedConfig;
};

} // namespace

TEST_F(DataProtectionTest, RoundTripsAnyBytesInTextSafeForm)
{
    // Covers empty input, text beyond ASCII, and a string with a zero byte inside. That one needs
    // its length of 6 given, or it would end after the first letter.
    const QByteArray cases[] = {
        QByteArray(),
        QByteArray("hunter2"),
        QStringLiteral("パスワード \u00e9\u00df \U0001F511").toUtf8(),
        QByteArray("a\0b\r\n\xff", 6),
        QByteArray(10000, 'x'),
    };
    for (const QByteArray& plain : cases) {
        SCOPED_TRACE(plain.left(20).toHex().constData());
        const QByteArray stored = DataProtection::protect(plain);
        ASSERT_TRUE(stored.startsWith("VLMP1:"));
        EXPECT_TRUE(DataProtection::isProtected(stored));
        for (const char c : stored) {
            // The allowed range is 0x21 to 0x7e, without spaces or line breaks. Bytes from 0x80 up
            // fail whether char is signed or not.
            ASSERT_TRUE(c > ' ' && c < 0x7f) << "not text-safe";
        }
        // Every array contains the empty one, so the check for visible plaintext makes sense only
        // for non-empty input.
        if (!plain.isEmpty()) {
            EXPECT_FALSE(stored.contains(plain));
        }
        const auto back = DataProtection::unprotect(stored);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
        // A fresh nonce each time.
        EXPECT_NE(DataProtection::protect(plain), stored);
    }
}

TEST_F(DataProtectionTest, PlainInputReadsBackUnchanged)
{
    // Near misses of the prefix: no version digit, an extra letter, lower case, a leading space.
    // Values like these count as ordinary text and must pass through both calls unchanged.
    const QByteArray cases[] = {"", "secret", "VLMP", "VLMP:abc", "VLMPx1:abc", "vlmp1:abc", " VLMP1:abc",
                                "\xe3\x81\x82"};
    for (const QByteArray& plain : cases) {
        SCOPED_TRACE(plain.constData());
        EXPECT_FALSE(DataProtection::isProtected(plain));
        const auto back = DataProtection::unprotect(plain);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
    }
}

TEST_F(DataProtectionTest, TamperedProtectedInputIsAnErrorNeverPlaintext)
{
    const QByteArray stored = DataProtection::protect("correct horse");
    ASSERT_FALSE(stored.isEmpty());
    const qsizetype sealedSize = QByteArray::fromBase64(stored.mid(6)).size();
    // A 12-byte nonce, 13 bytes of ciphertext for the 13 characters of the input, and a 16-byte
    // tag make 41 bytes. The ciphertext is as long as the plaintext, with no padding.
    ASSERT_EQ(sealedSize, 12 + 13 + 16);

    // Every byte of nonce, ciphertext and tag is covered.
    for (qsizetype i = 0; i < sealedSize; ++i) {
        // Flipping the lowest bit changes the byte whatever its value was, so each round really
        // tests an altered body.
        const QByteArray tampered = reencoded(stored, [i](QByteArray& body) { body[i] = char(body[i] ^ 0x01); });
        EXPECT_FALSE(DataProtection::unprotect(tampered).has_value()) << "byte " << i;
    }

    QByteArray badBase64 = stored;
    // Position 10 lies in the base64 text after the prefix. Qt's default decoding skips characters
    // outside the alphabet, so the reader has to reject them itself.
    badBase64[10] = '!';
    QByteArray otherVersion = stored;
    // Position 4 is the version digit. VLMP2: still counts as protected, so an unknown version is
    // an error and not plain text.
    otherVersion[4] = '2';
    // The 41 sealed bytes make 56 base64 characters. Cutting 4 leaves text that still decodes, but
    // only to 39 bytes, so the tag is two bytes short. A body of 27 bytes is one less than the 28
    // that nonce and tag need.
    const QByteArray broken[] = {
        "VLMP1:",
        stored.left(stored.size() - 4),                                            // truncated text
        reencoded(stored, [](QByteArray& body) { body.chop(1); }),                 // tag cut short
        reencoded(stored, [](QByteArray& body) { body.truncate(27); }),            // less than nonce + tag
        reencoded(stored, [](QByteArray& body) { body.append('\0'); }),            // extended
        badBase64,
        stored + "\n",
        otherVersion,
    };
    for (const QByteArray& input : broken) {
        SCOPED_TRACE(input.constData());
        // Damaged input must still be recognised as protected. Otherwise unprotect would treat it
        // as plain text and hand it back as if it were the secret.
        EXPECT_TRUE(DataProtection::isProtected(input));
        EXPECT_FALSE(DataProtection::unprotect(input).has_value());
    }
}

TEST_F(DataProtectionTest, KeyFileIsPrivateAndReused)
{
    // Asking for the path makes no key; the first protect below does.
    EXPECT_FALSE(QFile::exists(DataProtection::keyFilePath()));
    const QByteArray first = DataProtection::protect("one");
    ASSERT_FALSE(first.isEmpty());

    const QString path = DataProtection::keyFilePath();
    EXPECT_TRUE(path.startsWith(m_root.filePath(QStringLiteral("config/Velmora/"))));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask keeps the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const QByteArray key = keyBytes();
    EXPECT_EQ(key.size(), 32);

    const QByteArray second = DataProtection::protect("two");
    // A new key at this point would make the first value unreadable, so the bytes on disk must
    // stay the same.
    EXPECT_EQ(keyBytes(), key);
    EXPECT_EQ(DataProtection::unprotect(first), QByteArray("one"));
    EXPECT_EQ(DataProtection::unprotect(second), QByteArray("two"));
    // Only the key file is left behind.
    EXPECT_EQ(QDir(m_root.filePath(QStringLiteral("config/Velmora"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("protection.key")});

    // A mode widened by hand is tightened again on the next use, with one warning
    // naming the file and the mode it had; a private key warns nothing.
    testsupport::DiagnosticsCapture diagnostics;
    EXPECT_EQ(DataProtection::unprotect(first), QByteArray("one"));
    EXPECT_TRUE(diagnostics.warnings().isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(DataProtection::unprotect(first), QByteArray("one"));
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(DataProtection::unprotect(second), QByteArray("two"));
    // Two reads follow the chmod, but the first already restores 0600, so the second finds nothing
    // to warn about.
    ASSERT_EQ(diagnostics.warnings().size(), 1) << diagnostics.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(diagnostics.warnings().first().contains(path));
    EXPECT_TRUE(diagnostics.warnings().first().contains(QStringLiteral("0644")));
    EXPECT_TRUE(diagnostics.errors().isEmpty());
}

TEST_F(DataProtectionTest, AnotherUsersKeyCannotDecrypt)
{
    const QByteArray stored = DataProtection::protect("mine");
    useConfigHome(QStringLiteral("other"));
    EXPECT_FALSE(DataProtection::unprotect(stored).has_value()); // no key there
    // Protecting in the new folder makes a key there, so the next check fails because the keys
    // differ and not because one is absent.
    const QByteArray theirs = DataProtection::protect("theirs");
    ASSERT_FALSE(theirs.isEmpty());
    EXPECT_FALSE(DataProtection::unprotect(stored).has_value()); // a different key
    EXPECT_EQ(DataProtection::unprotect(theirs), QByteArray("theirs"));

    useConfigHome(QStringLiteral("config"));
    // The first folder's key was left alone while the other was in use, so the old value opens
    // again.
    EXPECT_EQ(DataProtection::unprotect(stored), QByteArray("mine"));
    EXPECT_FALSE(DataProtection::unprotect(theirs).has_value());
}

TEST_F(DataProtectionTest, UnusableKeyNeverYieldsPlaintext)
{
    const QByteArray stored = DataProtection::protect("value");
    ASSERT_FALSE(stored.isEmpty());
    QFile key(DataProtection::keyFilePath());
    ASSERT_TRUE(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
    key.write("short");
    // Closing flushes the buffered bytes; before that, the file on disk could still be empty.
    key.close();

    // The short key is refused and not replaced. An empty result can only mean failure, since even
    // empty input gives at least the prefix on success.
    EXPECT_TRUE(DataProtection::protect("value").isEmpty());
    EXPECT_FALSE(DataProtection::unprotect(stored).has_value());

    // No configuration folder at all: its parent is a regular file.
    QFile blocker(m_root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent is a regular file, so the folder cannot be created and there is nowhere to put a
    // key.
    useConfigHome(QStringLiteral("file/config"));
    EXPECT_TRUE(DataProtection::protect("value").isEmpty());
    EXPECT_FALSE(DataProtection::unprotect(stored).has_value());
}

TEST_F(DataProtectionTest, ConcurrentFirstUseAgreesOnOneKey)
{
    // Sized before the threads start, so each writes its own element and the vector does not move;
    // no lock is needed.
    std::vector<QByteArray> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] { results[i] = DataProtection::protect(QByteArray::number(qulonglong(i))); });
    for (auto& thread : threads)
        thread.join();
    // If two threads had each made a key, only one would remain on disk, and values sealed with
    // the other would fail to open here.
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(DataProtection::unprotect(results[i]), QByteArray::number(qulonglong(i)));
}

// A keyed digest names a secret without revealing it: the same under one user's
// key, different under another's, never the secret or its plain hash, and none
// at all without a key.
TEST_F(DataProtectionTest, KeyedDigestsDependOnTheUsersKey)
{
    // A known key (bytes 0 to 31) gives a known digest: HMAC-SHA-256 of "VLMD1:C0DE".
    QByteArray known(32, '\0');
    for (int i = 0; i < known.size(); ++i)
        known[i] = char(i);
    QFile keyFile(DataProtection::keyFilePath());
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    // The mode is narrowed while the file is still empty, so the key bytes are not exposed to
    // other users even briefly.
    ASSERT_TRUE(keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_EQ(keyFile.write(known), known.size());
    keyFile.close();

    const QString first = DataProtection::keyedDigest("C0DE");
    // The fixed value pins the format: another prefix, algorithm or hex form would give different
    // digests for the same secrets. It has 64 hex digits for the 32 bytes of SHA-256.
    EXPECT_EQ(first, QLatin1String("b9f472d11ae6ae6bc42ba6cca8ca0b89af304b50ce581d5f275d158220ca6216"));
    // Unlike protect, the digest uses no nonce, so equal secrets can be matched by comparing
    // digests.
    EXPECT_EQ(DataProtection::keyedDigest("C0DE"), first);
    EXPECT_NE(DataProtection::keyedDigest("C0DF"), first);
    // A plain hash could be checked against guesses by anyone, while the keyed one needs the key
    // file.
    EXPECT_NE(first.toLatin1(), QCryptographicHash::hash("C0DE", QCryptographicHash::Sha256).toHex());

    useConfigHome(QStringLiteral("other"));
    EXPECT_NE(DataProtection::keyedDigest("C0DE"), first);

    QFile blocker(m_root.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    useConfigHome(QStringLiteral("file/config"));
    EXPECT_TRUE(DataProtection::keyedDigest("C0DE").isEmpty());
}
