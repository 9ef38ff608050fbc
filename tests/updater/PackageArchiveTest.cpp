/*
 * Tests unpacking gzipped tar packages and reading one file out of them, both for a package made
 * by the package script and for archives composed header by header. TarWriter collects entries in
 * memory and writeGzip puts them on disk; unpack and readFile then open that file and hand its
 * descriptor to PackageArchive. treeOf turns the resulting folder into a sorted list, so a test
 * can compare whole trees or show that nothing landed elsewhere. Each test works in its own
 * temporary folder, and the target folder has to be made before unpack is called.
 */
#include "support/FakeUpdateServer.h"
#include "support/UpdatePackage.h"
#include "platform/FileDescriptor.h"
#include "updater/PackageArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// Unpacks the package at `path` as the updater does, from the file it opened.
bool unpack(const QString& path, const QString& destination, QString* error = nullptr)
{
    // The result of open is not checked here: a missing package is passed on as a failed open, and
    // Unpack has to answer false to it, as the last check of DamagedPackagesAreRefused expects.
    const platform::FileDescriptor package(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // O_DIRECTORY makes the open fail when the destination is no folder, and O_NOFOLLOW when its
    // last part is a symbolic link.
    const platform::FileDescriptor folder(
        ::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return PackageArchive::Unpack(package.get(), folder.get(), error);
}

// Reads `name` from the package at `path` as the program does, from the file it opened.
bool readFile(const QString& path, const QString& name, qint64 limit, QByteArray& content, QString* error)
{
    const platform::FileDescriptor package(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return PackageArchive::ReadFile(package.get(), name, limit, content, error);
}

// A ustar archive made entry by entry, so the tests can make what no tar would.
class TarWriter {
public:
    // Returns the writer itself so that calls can be chained. The order of the calls is the order
    // in the archive, which matters for cases such as a link followed by a file beneath it.
    TarWriter& file(const QByteArray& name, const QByteArray& content, int mode = 0644)
    {
        return entry(name, '0', content, mode);
    }
    TarWriter& folder(const QByteArray& name) { return entry(name, '5', {}, 0755); }
    TarWriter& link(const QByteArray& name, const QByteArray& target) { return entry(name, '2', {}, 0777, target); }
    // Appends one 512-byte header, the content and its padding. The type is the ustar type flag:
    // '0' a file, '1' a hard link, '2' a symbolic link, '3' a character device, '5' a folder, 'x'
    // a pax header.
    TarWriter& entry(const QByteArray& name, char type, const QByteArray& content, int mode, const QByteArray& target = {})
    {
        QByteArray header(512, '\0');
        // The name field holds 100 bytes, so a longer name is cut. A shorter one is ended by the
        // zeros the header starts with.
        std::memcpy(header.data(), name.constData(), std::min<qsizetype>(name.size(), 100));
        std::snprintf(header.data() + 100, 8, "%07o", mode);
        std::snprintf(header.data() + 108, 8, "%07o", 0);
        std::snprintf(header.data() + 116, 8, "%07o", 0);
        // The size is written as 11 octal digits and a zero byte: 2000 bytes become 00000003720.
        std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(content.size()));
        std::snprintf(header.data() + 136, 12, "%011o", 0);
        header[156] = type;
        std::memcpy(header.data() + 157, target.constData(), std::min<qsizetype>(target.size(), 100));
        // The literal is split because "\000" would be read as a single octal escape; this way the
        // eight bytes are ustar, a zero byte and the version 00.
        std::memcpy(header.data() + 257, "ustar\0" "00", 8);
        // The checksum is defined over the header with its own field filled with spaces, so this
        // comes after all other fields are set and before the sum is taken.
        std::memset(header.data() + 148, ' ', 8);
        unsigned sum = 0;
        // Bytes are added as unsigned; with a signed char, a name byte above 127 would lower the
        // sum.
        for (const char c : header)
            sum += static_cast<unsigned char>(c);
        std::snprintf(header.data() + 148, 8, "%06o", sum);
        // Content is filled up to whole 512-byte blocks: 1 byte gets 511 zeros. The outer modulo
        // keeps empty content and exact multiples from getting an extra block.
        m_bytes += header + content + QByteArray((512 - content.size() % 512) % 512, '\0');
        return *this;
    }
    // Two zero blocks of 512 bytes are the end mark of a tar archive. Passing false leaves them
    // out, which imitates a truncated archive.
    QByteArray bytes(bool ended = true) const { return ended ? m_bytes + QByteArray(1024, '\0') : m_bytes; }

    bool writeGzip(const QString& path, bool ended = true) const
    {
        gzFile out = gzopen(QFile::encodeName(path).constData(), "wb");
        const QByteArray data = bytes(ended);
        const bool ok = out && gzwrite(out, data.constData(), unsigned(data.size())) == int(data.size());
        // gzclose comes first in the condition so that the file is flushed and closed even after a
        // short write. If gzopen failed, ok is already false and gzclose reports an error for the
        // null handle.
        return gzclose(out) == Z_OK && ok;
    }

private:
    QByteArray m_bytes;
};

// Symbolic links get a trailing "@", so a link unpacked as a plain file shows up as a difference.
// The list is sorted because the iterator promises no order.
QStringList treeOf(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << QDir(root).relativeFilePath(path) + (QFileInfo(path).isSymLink() ? "@" : "");
    }
    entries.sort();
    return entries;
}

TEST(UpdatePackageArchive, UnpacksWhatThePackageScriptMakes)
{
    QTemporaryDir root;
    const QString tree = root.filePath("tree");
    ASSERT_TRUE(testsupport::writeMinimalTree(tree, "#!/bin/sh\nexit 0\n"));
    QDir().mkpath(tree + "/share/icons");
    QFile icon(tree + "/share/icons/velmora.svg");
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.write("<svg/>");
    icon.close();
    // The target is relative, so the link still points to its neighbour once the tree is unpacked
    // elsewhere.
    QFile::link("velmora.svg", tree + "/share/icons/velmora-link.svg");

    testsupport::TestSigningKey key;
    QString output;
    const QString package = root.filePath("Velmora-2.0.tar.gz");
    ASSERT_TRUE(testsupport::makeUpdatePackage(tree, key, package, &output)) << output.toStdString();
    EXPECT_EQ(output.trimmed(), key.publicKeyBase64()); // it names the key's public half
    QFile signature(package + ".sig");
    ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
    EXPECT_EQ(signature.size(), 64);

    const QString out = root.filePath("out");
    QDir().mkpath(out);
    QString error;
    ASSERT_TRUE(unpack(package, out, &error)) << error.toStdString();
    // This compares names and links only; the checks below cover the executable bits and the
    // link's target.
    EXPECT_EQ(treeOf(out), treeOf(tree));
    EXPECT_TRUE(QFileInfo(out + "/VelmoraInstaller").isExecutable());
    EXPECT_FALSE(QFileInfo(out + "/VelmoraVersion.ini").isExecutable());
    EXPECT_EQ(QFileInfo(out + "/share/icons/velmora-link.svg").symLinkTarget(), out + "/share/icons/velmora.svg");
}

TEST(UpdatePackageArchive, ThePackageScriptRefusesWhatIsNoInstallTree)
{
    QTemporaryDir root;
    testsupport::TestSigningKey key;
    const QString tree = root.filePath("tree");
    ASSERT_TRUE(testsupport::writeMinimalTree(tree, "#!/bin/sh\n"));
    QFile::remove(tree + "/setupX64");
    QString output;
    EXPECT_FALSE(testsupport::makeUpdatePackage(tree, key, root.filePath("p.tar.gz"), &output));
    EXPECT_TRUE(output.contains("setup program")) << output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("p.tar.gz")));
}

TEST(UpdatePackageArchive, EveryEntryStaysInsideTheTarget)
{
    struct Case {
        const char* name;
        TarWriter archive;
        bool ok;
    };
    // Only the first row may unpack: leading "./" parts and a link to a neighbour are allowed.
    // "file through a link" needs both entries, since the second name is harmless until "l" exists
    // as a link.
    const Case cases[] = {
        {"plain", TarWriter().folder("./").folder("./a/").file("./a/b", "x").link("./a/l", "b"), true},
        {"parent part", TarWriter().file("a/../../evil", "x"), false},
        {"parent alone", TarWriter().file("..", "x"), false},
        {"absolute", TarWriter().file("/tmp/evil", "x"), false},
        {"double slash", TarWriter().file("a//b", "x"), false},
        {"link climbing", TarWriter().link("l", "../outside"), false},
        {"absolute link", TarWriter().link("l", "/etc"), false},
        {"file through a link", TarWriter().link("l", "a").file("l/x", "x"), false},
        {"file twice", TarWriter().file("a", "1").file("a", "2"), false},
        {"hard link", TarWriter().file("a", "1").entry("b", '1', {}, 0644, "a"), false},
        {"device", TarWriter().entry("dev", '3', {}, 0644), false},
        {"pax header", TarWriter().entry("x", 'x', "30 path=/etc/passwd\n", 0644), false},
        {"folder with contents", TarWriter().entry("d", '5', "abc", 0755), false},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        const QString package = root.filePath("p.tar.gz");
        // The target sits one level down so that an escape can be seen: "a/../../evil" would end
        // up as sandbox/evil, and a listing of sandbox would then hold a name that does not start
        // with "out".
        const QString out = root.filePath("sandbox/out");
        QDir().mkpath(out);
        ASSERT_TRUE(c.archive.writeGzip(package)) << c.name;
        QString error;
        EXPECT_EQ(unpack(package, out, &error), c.ok) << c.name << ": " << error.toStdString();
        // Nothing ever lands beside the target.
        EXPECT_EQ(treeOf(root.filePath("sandbox")).filter(QRegularExpression("^(?!out)")), QStringList()) << c.name;
        EXPECT_FALSE(QFileInfo::exists("/tmp/evil")) << c.name;
    }
}

TEST(UpdatePackageArchive, DamagedPackagesAreRefused)
{
    QTemporaryDir root;
    // The three archives share this folder but use different entry names, so a file left by one
    // cannot cause the refusal of the next.
    const QString out = root.filePath("out");
    QDir().mkpath(out);
    const QString package = root.filePath("p.tar.gz");

    // No end mark: the download was cut.
    ASSERT_TRUE(TarWriter().file("a", "x").writeGzip(package, false));
    EXPECT_FALSE(unpack(package, out));
    // A contents shorter than its header says.
    QByteArray cut = TarWriter().file("b", QByteArray(2000, 'y')).bytes(false).left(1024);
    // The first 1024 bytes are the header and 512 of the 2000 content bytes. The gzip stream
    // around them is complete, so the shortage shows only in the tar data.
    gzFile file = gzopen(QFile::encodeName(package).constData(), "wb");
    gzwrite(file, cut.constData(), unsigned(cut.size()));
    gzclose(file);
    EXPECT_FALSE(unpack(package, root.filePath("out")));
    // A header whose checksum does not match.
    QByteArray bad = TarWriter().file("c", "x").bytes();
    // Changing 'c' to 'd' raises the true sum by one while the stored checksum stays as it was.
    bad[0] = 'd';
    file = gzopen(QFile::encodeName(package).constData(), "wb");
    gzwrite(file, bad.constData(), unsigned(bad.size()));
    gzclose(file);
    EXPECT_FALSE(unpack(package, out));
    EXPECT_FALSE(QFileInfo::exists(out + "/d"));
    // No package at all.
    EXPECT_FALSE(unpack(root.filePath("missing"), out));
}

// One file at the package's top is read without unpacking anything: what the
// main program does with the update profile of a downloaded package.
TEST(PackageArchive, ReadsOneFileOfItsTopWithoutUnpacking)
{
    QTemporaryDir root;
    const QString package = root.filePath("p.tar.gz");
    // The 70000-byte entry has to be skipped to reach the wanted one, and the file of the same
    // name in sub comes first, so a match on the last path part alone would return version 0.1.
    ASSERT_TRUE(TarWriter()
                    .folder("./")
                    .file("./big", QByteArray(70000, 'b'))
                    .file("./sub/VelmoraVersion.ini", "[VersionInfo]\nCurrentVersion=0.1\n")
                    .file("./VelmoraVersion.ini", "[VersionInfo]\nCurrentVersion=2.0\n")
                    .writeGzip(package));
    QByteArray content;
    QString error;
    // The limit of 1024 applies to the requested file; the larger entry before it does not count.
    EXPECT_TRUE(readFile(package, "VelmoraVersion.ini", 1024, content, &error)) << error.toStdString();
    EXPECT_EQ(content, "[VersionInfo]\nCurrentVersion=2.0\n");
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"p.tar.gz"});

    struct Case {
        const char* name;
        QString file;
        qint64 limit;
        const char* reason;
    };
    const Case refused[] = {
        {"no such file", "missing.ini", 1024, "holds no missing.ini"},
        {"longer than the limit", "big", 1024, "exceeds 1024 bytes"},
        {"a folder", "sub", 1024, "holds no sub"},
    };
    // On the first pass content still holds the text read above, so the emptiness check also
    // proves that a failed read clears it.
    for (const Case& c : refused) {
        EXPECT_FALSE(readFile(package, c.file, c.limit, content, &error)) << c.name;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.name << ": " << error.toStdString();
        EXPECT_TRUE(content.isEmpty()) << c.name;
    }
    // A package cut before the file.
    const QString cut = root.filePath("cut.tar.gz");
    // The wanted name is absent here too, but without an end mark the error must report the cut
    // and not a missing file.
    ASSERT_TRUE(TarWriter().file("./big", QByteArray(70000, 'b')).writeGzip(cut, false));
    EXPECT_FALSE(readFile(cut, "VelmoraVersion.ini", 1024, content, &error));
    EXPECT_TRUE(error.contains("without its end mark")) << error.toStdString();
}

} // namespace
