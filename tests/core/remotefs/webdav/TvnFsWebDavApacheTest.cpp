// The WebDAV back end against a real Apache httpd with mod_dav on loopback.
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFsWebDav.h"
#include "support/ApacheDav.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Drives the WebDAV back end through creating, listing, copying, moving and deleting on one Apache
// instance that the tests of a suite share. Most outcomes are checked twice, by the returned
// status and by looking at the node's directory on disk. The helpers take one decoded path and
// turn it either into a request URL or into a local file name, so both checks speak of the same
// resource. The node is emptied before each test, and without Apache the tests are skipped.
class WebDavApacheTest : public ::testing::Test {
protected:
    // May leave the pointer null, which SetUp() turns into a skip. It runs once per suite, so the
    // parameterised suite derived from this class starts and stops an instance of its own.
    static void SetUpTestSuite() { s_dav = ApacheDav::startIfAvailable(); }
    static void TearDownTestSuite() { s_dav.reset(); }

    void SetUp() override
    {
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        // Tests count entries, so leftovers of an earlier test would break them. Directories need
        // the recursive removal, since a plain remove() handles files only.
        QDir dir(s_dav->nodeDir(QStringLiteral("dav")));
        for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QFileInfo(dir.filePath(entry)).isDir() ? QDir(dir.filePath(entry)).removeRecursively() : dir.remove(entry);
    }

    // The request URL of a path inside the node, as the router builds it.
    static QString url(const QString& path)
    {
        // The path is passed decoded. Left unescaped, the '?' in "what?x" would begin a query and
        // the '#' in "hash#x" a fragment, and the request would reach another resource.
        return s_dav->baseUrl() + QStringLiteral("/dav") + Utils::UrlSafe(Utils::UrlEncode(path));
    }
    static QString local(const QString& path) { return s_dav->nodeDir(QStringLiteral("dav")) + path; }
    // Returns void because ASSERT_TRUE requires it. A failed open therefore ends this helper only,
    // and the calling test goes on.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(local(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // Comes after the file has been written and closed, so that it covers the new file.
        s_dav->shareWithServer();
    }

    int create(const QString& path) { return backEnd._CREATE(url(path), s_dav->user(), s_dav->password()); }
    // Passes true for folders as well as files. The tests rely on a folder path, which ends in
    // '/', still being deleted with its contents.
    int remove(const QString& path) { return backEnd._DELETE(url(path), s_dav->user(), s_dav->password(), true); }
    int copy(const QString& from, const QString& to)
    {
        return backEnd._COPY(url(from), url(to), s_dav->user(), s_dav->password());
    }
    int move(const QString& from, const QString& to)
    {
        return backEnd._MOVE(url(from), url(to), s_dav->user(), s_dav->password());
    }
    // Turns the negative index of a failed search into a null pointer. The entry belongs to the
    // back end's current listing, so don't keep the pointer across another _LIST.
    const CTvnFile* listed(const QString& href) const
    {
        const int index = backEnd.FindByHref(href, false);
        return index < 0 ? nullptr : backEnd.GetFileAt(index);
    }

    static std::unique_ptr<ApacheDav> s_dav;
    CTvnFsWebDav backEnd;
};

std::unique_ptr<ApacheDav> WebDavApacheTest::s_dav;

class WebDavNames : public WebDavApacheTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(WebDavNames, EveryOperationReachesTheNamedResource)
{
    // For the name "a b" the folder is "/a b dir/" and the file "/a b.txt". The trailing slash
    // marks the folder in every call below.
    const QString name = QString::fromUtf16(GetParam());
    const QString folder = QStringLiteral("/") + name + QStringLiteral(" dir/");
    const QString file = QStringLiteral("/") + name + QStringLiteral(".txt");
    writeFile(file, "twelve bytes");

    EXPECT_EQ(200, create(folder)) << s_dav->errorLog().toStdString();
    EXPECT_TRUE(QFileInfo(local(folder)).isDir());
    // Creating a folder that already exists is refused, and the server's 405 is passed through.
    EXPECT_EQ(405, create(folder));

    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/")), s_dav->user(), s_dav->password(), nullptr));
    // Three entries: the node itself, the new folder and the file.
    EXPECT_EQ(3, backEnd.GetFileCount());
    const CTvnFile* self = listed(QStringLiteral("/dav/"));
    ASSERT_NE(nullptr, self);
    EXPECT_TRUE(self->getIsDirectory());
    // Hrefs are expected in decoded form, with the "/dav" prefix of the node.
    const CTvnFile* folderRecord = listed(QStringLiteral("/dav") + folder);
    ASSERT_NE(nullptr, folderRecord);
    EXPECT_TRUE(folderRecord->getIsDirectory());
    const CTvnFile* fileRecord = listed(QStringLiteral("/dav") + file);
    ASSERT_NE(nullptr, fileRecord);
    EXPECT_FALSE(fileRecord->getIsDirectory());
    // "twelve bytes" is exactly 12 characters long.
    EXPECT_EQ(12u, fileRecord->getContentLen());
    ASSERT_NE(nullptr, fileRecord->getModifyTime());
    EXPECT_TRUE(fileRecord->getModifyTime()->isValid());

    // A file listed by itself (Depth 0).
    ASSERT_EQ(200, backEnd._LIST(url(file), s_dav->user(), s_dav->password(), nullptr));
    ASSERT_EQ(1, backEnd.GetFileCount());
    EXPECT_EQ(QStringLiteral("/dav") + file, backEnd.GetFileAt(0)->getHref());

    // Copy into the folder, rename there, move back out, delete.
    const QString copied = folder + name + QStringLiteral(" copy.txt");
    const QString renamed = folder + name + QStringLiteral(" renamed.txt");
    EXPECT_EQ(200, copy(file, copied));
    EXPECT_TRUE(QFile::exists(local(file)));
    EXPECT_TRUE(QFile::exists(local(copied)));
    EXPECT_EQ(200, move(copied, renamed));
    EXPECT_FALSE(QFile::exists(local(copied)));
    EXPECT_TRUE(QFile::exists(local(renamed)));
    // The first copy left the original in place, so the target exists here.
    EXPECT_EQ(200, copy(renamed, file)); // over an existing file (Overwrite: T)
    EXPECT_EQ(200, remove(file));
    EXPECT_FALSE(QFile::exists(local(file)));
    // The second delete finds nothing, which confirms that the first one reached the server.
    EXPECT_EQ(404, remove(file));

    // Folders: copy and move with everything inside, then delete (Depth: infinity).
    const QString folderCopy = QStringLiteral("/") + name + QStringLiteral(" dir copy/");
    const QString folderMoved = QStringLiteral("/") + name + QStringLiteral(" dir moved/");
    EXPECT_EQ(200, copy(folder, folderCopy));
    // After the rename above, this is the one file in the folder, so finding it in the copy shows
    // that the contents went along.
    EXPECT_TRUE(QFile::exists(local(folderCopy + name + QStringLiteral(" renamed.txt"))));
    EXPECT_EQ(200, move(folderCopy, folderMoved));
    EXPECT_FALSE(QFileInfo::exists(local(folderCopy)));
    EXPECT_EQ(200, remove(folderMoved));
    EXPECT_EQ(200, remove(folder));
    EXPECT_FALSE(QFileInfo::exists(local(folder)));
}

// The names mix characters that mean something in a URL: a space, '?', '#', a '%' that starts no
// valid escape, and '+', which must not turn into a space. The last one needs multi-byte escapes.
INSTANTIATE_TEST_SUITE_P(Names, WebDavNames,
                         ::testing::Values(u"a b", u"what?x", u"hash#x", u"50%off", u"plus+x", u"a+b c",
                                           u"Grüße 日本"));

TEST_F(WebDavApacheTest, WrongPasswordAndMissingParent)
{
    // Calls the back end directly, because the helpers always send the right password.
    EXPECT_EQ(401, backEnd._CREATE(url(QStringLiteral("/x/")), s_dav->user(), QStringLiteral("wrong")));
    EXPECT_EQ(401, backEnd._LIST(url(QStringLiteral("/")), s_dav->user(), QStringLiteral("wrong"), nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
    // MKCOL makes one level only: "/missing" does not exist, so "child" cannot be created in it.
    EXPECT_EQ(409, create(QStringLiteral("/missing/child/")));
    EXPECT_EQ(404, backEnd._LIST(url(QStringLiteral("/missing/")), s_dav->user(), s_dav->password(), nullptr));
}

TEST_F(WebDavApacheTest, ANameThatDoesNotDecodeFaithfullyIsNotListed)
{
    // "tab<TAB>name.txt" must never pass for its neighbour "tabname.txt".
    writeFile(QStringLiteral("/tab\tname.txt"), "with a tab");
    writeFile(QStringLiteral("/tabname.txt"), "plain");

    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/")), s_dav->user(), s_dav->password(), nullptr));
    // The node itself and "tabname.txt". The name with the tab is on disk but left out.
    ASSERT_EQ(2, backEnd.GetFileCount());
    ASSERT_NE(nullptr, listed(QStringLiteral("/dav/tabname.txt")));

    // Deleting what was listed deletes that file only.
    for (int i = 0; i < backEnd.GetFileCount(); ++i) {
        const CTvnFile* entry = backEnd.GetFileAt(i);
        // The one directory listed is the node itself, and removing it would take both files
        // along.
        if (!entry->getIsDirectory()) {
            EXPECT_EQ(200, remove(entry->getHref().mid(4))); // without "/dav"
        }
    }
    EXPECT_FALSE(QFile::exists(local(QStringLiteral("/tabname.txt"))));
    EXPECT_TRUE(QFile::exists(local(QStringLiteral("/tab\tname.txt"))));
}

} // namespace
