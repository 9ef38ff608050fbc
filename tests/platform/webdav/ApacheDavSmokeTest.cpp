// The WebDAV harness end to end: a real Apache mod_dav on loopback, driven through
// the HTTP client classes, its multistatus reply read with the XML document.
#include "foundation/shared/WHXClient.h"
#include "platform/XmlDocument.h"
#include "support/ApacheDav.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

struct Reply {
    uint32_t status = 0;
    QByteArray body;
};

// Runs one whole exchange on a connection the caller keeps, so several requests can follow each
// other on it. SendRequest announces the body length, so Write has to hand over exactly that many
// bytes before ReceiveResponse is called. A refused header is recorded as a test failure but does
// not stop the exchange.
Reply request(CWHXHttpConnection& connection, const QString& verb, const QString& object,
              const QString& headers = {}, const QByteArray& body = {})
{
    auto file = connection.OpenRequest(verb, object);
    if (!headers.isEmpty()) {
        EXPECT_TRUE(file->AddRequestHeaders(headers));
    }
    file->SendRequest(uint64_t(body.size()));
    if (!body.isEmpty())
        file->Write(body.constData(), std::size_t(body.size()));
    file->ReceiveResponse();
    Reply reply;
    file->QueryInfoStatusCode(reply.status);
    char buffer[16 * 1024];
    // Read returning 0 ends the loop. Appending exactly n bytes gathers a body larger than the
    // 16384-byte buffer over several passes and keeps any zero bytes in it.
    while (const std::size_t n = file->Read(buffer, sizeof buffer))
        reply.body.append(buffer, qsizetype(n));
    return reply;
}

const QByteArray kPropfind = "<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop>"
                             "<D:getcontentlength/><D:getcontenttype/><D:getlastmodified/><D:executable/><D:resourcetype/>"
                             "</D:prop></D:propfind>";

} // namespace

TEST(ApacheDavSmoke, PropfindOfACreatedFolder)
{
    if (!ApacheDav::available())
        GTEST_SKIP() << "apache2 with mod_dav is not installed (scripts/setup.sh installs it)";
    ApacheDav dav;
    ASSERT_TRUE(dav.start()) << dav.error().toStdString();

    CWHXInternetSession session;
    auto connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), dav.port(), dav.user(), dav.password());
    auto anonymous = session.GetHttpConnection(QStringLiteral("127.0.0.1"), dav.port());

    // The refused request comes first: had it created the folder all the same, the MKCOL with
    // credentials below would not get its 201.
    EXPECT_EQ(request(*anonymous, QStringLiteral("MKCOL"), QStringLiteral("/dav/folder/")).status, 401u);
    ASSERT_EQ(request(*connection, QStringLiteral("MKCOL"), QStringLiteral("/dav/folder/")).status, 201u)
        << dav.errorLog().toStdString();
    // The folder exists by now, and WebDAV answers MKCOL on an existing resource with 405.
    EXPECT_EQ(request(*connection, QStringLiteral("MKCOL"), QStringLiteral("/dav/folder/")).status, 405u);
    ASSERT_EQ(request(*connection, QStringLiteral("PUT"), QStringLiteral("/dav/folder/a%20b.txt"), {},
                      "hello WebDAV").status,
              201u);

    // Looks behind the server at the file on disk: the %20 of the request path must have become a
    // real space there.
    QFile local(dav.nodeDir(QStringLiteral("dav")) + QStringLiteral("/folder/a b.txt"));
    ASSERT_TRUE(local.open(QIODevice::ReadOnly));
    EXPECT_EQ(local.readAll(), "hello WebDAV");

    // Depth 1 asks for the folder itself and its direct members, so one folder holding one file
    // gives the two responses expected below.
    const Reply listing = request(*connection, QStringLiteral("PROPFIND"), QStringLiteral("/dav/folder/"),
                                  QStringLiteral("Content-Type: text/xml\r\nDepth: 1"), kPropfind);
    ASSERT_EQ(listing.status, 207u) << listing.body.toStdString();

    platform::XmlDocument doc;
    // The queries below use this binding of D, not the prefixes the server chose for its reply.
    doc.registerNamespace(QStringLiteral("D"), QStringLiteral("DAV:"));
    ASSERT_TRUE(doc.loadBytes(listing.body)) << doc.errorText().toStdString();
    const std::vector<platform::XmlNode> responses = doc.selectNodes(QStringLiteral("/D:multistatus/D:response"));
    ASSERT_EQ(responses.size(), 2u) << listing.body.toStdString();

    bool sawFolder = false;
    bool sawFile = false;
    for (const platform::XmlNode& response : responses) {
        const QString href = response.selectSingleNode(QStringLiteral("./D:href")).text();
        const platform::XmlNode type = response.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:resourcetype"));
        ASSERT_TRUE(type) << href.toStdString();
        EXPECT_FALSE(response.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:getlastmodified")).text().isEmpty());
        // The responses may come in either order, so each is recognised by its href and the flags
        // prove that both were met. The file's href stays percent-encoded, unlike its name on
        // disk.
        if (href == QStringLiteral("/dav/folder/")) {
            sawFolder = true;
            EXPECT_TRUE(type.selectSingleNode(QStringLiteral("./D:collection")));
        } else if (href == QStringLiteral("/dav/folder/a%20b.txt")) {
            sawFile = true;
            EXPECT_FALSE(type.selectSingleNode(QStringLiteral("./D:collection")));
            // "hello WebDAV" is 5 + 1 + 6 = 12 bytes.
            EXPECT_EQ(response.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:getcontentlength")).text(),
                      QStringLiteral("12"));
        }
    }
    EXPECT_TRUE(sawFolder);
    EXPECT_TRUE(sawFile) << listing.body.toStdString();

    const Reply get = request(*connection, QStringLiteral("GET"), QStringLiteral("/dav/folder/a%20b.txt"));
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(get.body, "hello WebDAV");
    // The folder still holds the file here, so this also covers deleting a collection that is not
    // empty.
    EXPECT_EQ(request(*connection, QStringLiteral("DELETE"), QStringLiteral("/dav/folder/")).status, 204u);

    dav.stop();
    EXPECT_FALSE(dav.isRunning());
}
