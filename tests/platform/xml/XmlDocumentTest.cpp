/*
 * Checks how an XML document is loaded, queried and refused, mostly on a WebDAV multistatus reply
 * that mixes prefixes and a default namespace. The reading tests bind their own prefixes, load the
 * text and walk the result by XPath or from node to node. The refusing tests feed entity
 * declarations, broken markup and undecodable bytes, and expect a failed load to leave an error
 * text and no document behind. The last two watch stderr and the captured diagnostics while
 * libxml2 parses, on the test's own thread and on fresh ones.
 */
#include "platform/XmlDocument.h"
#include "support/DiagnosticsCapture.h"

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <thread>

using platform::XmlDocument;
using platform::XmlNode;

namespace {

// A multistatus reply as Apache mod_dav writes it: "D:" for the elements, the live
// properties under "lp1:", and a second response in a default namespace.
const char* const kMultistatus = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:" xmlns:ns0="DAV:">
<D:response xmlns:lp1="DAV:" xmlns:lp2="http://apache.org/dav/props/">
<D:href>/dav/folder/</D:href>
<D:propstat>
<D:prop>
<lp1:resourcetype><D:collection/></lp1:resourcetype>
<lp1:getlastmodified>Mon, 14 Dec 2026 05:03:00 GMT</lp1:getlastmodified>
<lp2:executable>F</lp2:executable>
</D:prop>
<D:status>HTTP/1.1 200 OK</D:status>
</D:propstat>
</D:response>
<response xmlns="DAV:">
<href>http://127.0.0.1:8080/dav/folder/a%20b.txt</href>
<propstat><prop>
<ns0:getcontentlength>12</ns0:getcontentlength>
<getcontenttype>text/plain</getcontenttype>
<resourcetype/>
<getlastmodified>Sun, 13 Dec 2026 23:59:59 GMT</getlastmodified>
</prop><status>HTTP/1.1 200 OK</status></propstat>
<propstat><prop><x:owner xmlns:x="urn:other" x:kind="none">nobody</x:owner></prop>
<status>HTTP/1.1 404 Not Found</status></propstat>
</response>
</D:multistatus>)";

// Hands back the same document, so that a test can chain further registrations onto it. The tests
// bind the prefixes before loading, and the bindings still serve the queries made afterwards.
XmlDocument& davDocument(XmlDocument& doc)
{
    doc.registerNamespace(QStringLiteral("D"), QStringLiteral("DAV:"));
    return doc;
}

} // namespace

TEST(XmlDocumentReading, MultistatusWithAnyPrefixIsReadThroughD)
{
    XmlDocument doc;
    davDocument(doc);
    ASSERT_TRUE(doc.loadXml(QString::fromUtf8(kMultistatus))) << doc.errorText().toStdString();

    const std::vector<XmlNode> responses = doc.selectNodes(QStringLiteral("/D:multistatus/D:response"));
    ASSERT_EQ(responses.size(), 2u);

    const XmlNode folder = responses[0];
    EXPECT_EQ(folder.selectSingleNode(QStringLiteral("./D:href")).text(), QStringLiteral("/dav/folder/"));
    const XmlNode type = folder.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:resourcetype"));
    ASSERT_TRUE(type);
    EXPECT_TRUE(type.selectSingleNode(QStringLiteral("./D:collection")));
    // A property the response lacks gives a null node, which tests as false. This is how a folder
    // without a length is told from a file with one.
    EXPECT_FALSE(folder.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:getcontentlength")));
    EXPECT_EQ(folder.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:getlastmodified")).text(),
              QStringLiteral("Mon, 14 Dec 2026 05:03:00 GMT"));

    const XmlNode file = responses[1];
    // This href is a full URL where the folder's is a bare path. The text comes back as written,
    // with %20 not decoded.
    EXPECT_EQ(file.selectSingleNode(QStringLiteral("./D:href")).text(),
              QStringLiteral("http://127.0.0.1:8080/dav/folder/a%20b.txt"));
    // This response has two propstat blocks, one for status 200 and one for 404. The path runs
    // through both, and only the first holds a length.
    EXPECT_EQ(file.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:getcontentlength")).text(), QStringLiteral("12"));
    const XmlNode fileType = file.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:resourcetype"));
    ASSERT_TRUE(fileType);
    // An empty resourcetype is still a node, which the assertion above requires, but it has no
    // collection child. That combination marks a plain file.
    EXPECT_FALSE(fileType.selectSingleNode(QStringLiteral("./D:collection")));
    // The name comes without a prefix and the namespace separately, so a default namespace and a
    // prefixed one read alike.
    EXPECT_EQ(fileType.name(), QStringLiteral("resourcetype"));
    EXPECT_EQ(fileType.namespaceUri(), QStringLiteral("DAV:"));
}

TEST(XmlDocumentReading, ChildrenAttributesAndOtherNamespaces)
{
    XmlDocument doc;
    davDocument(doc).registerNamespace(QStringLiteral("o"), QStringLiteral("urn:other"));
    ASSERT_TRUE(doc.loadXml(QString::fromUtf8(kMultistatus)));

    const XmlNode root = doc.documentElement();
    EXPECT_EQ(root.name(), QStringLiteral("multistatus"));
    const std::vector<XmlNode> children = root.children();
    // The line breaks between the responses are text nodes in the source. Two children means that
    // only elements are counted.
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].name(), QStringLiteral("response"));
    EXPECT_EQ(children[0].nextSiblingElement().name(), QStringLiteral("response"));
    EXPECT_EQ(children[0].parent().name(), QStringLiteral("multistatus"));

    const XmlNode owner = doc.selectSingleNode(QStringLiteral("//o:owner"));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner.text(), QStringLiteral("nobody"));
    EXPECT_EQ(owner.attribute(QStringLiteral("kind"), QStringLiteral("urn:other")), QStringLiteral("none"));
    EXPECT_TRUE(owner.hasAttribute(QStringLiteral("kind"), QStringLiteral("urn:other")));
    // The attribute is x:kind, so asking without a namespace must not find it. Both the local name
    // and the namespace have to match.
    EXPECT_FALSE(owner.hasAttribute(QStringLiteral("kind")));
    // A missing attribute reads as empty text, so only hasAttribute can tell it from one that is
    // present but empty.
    EXPECT_TRUE(owner.attribute(QStringLiteral("missing")).isEmpty());

    // An unbound prefix or a broken expression selects nothing.
    EXPECT_TRUE(doc.selectNodes(QStringLiteral("//zz:owner")).empty());
    // The bracket is never closed, so this is an XPath syntax error and not merely a query without
    // matches.
    EXPECT_TRUE(doc.selectNodes(QStringLiteral("/D:multistatus[")).empty());
    // A prefix the document uses but we did not register does not leak in.
    EXPECT_TRUE(doc.selectNodes(QStringLiteral("//lp1:getlastmodified")).empty());
}

TEST(XmlDocumentReading, NonAsciiTextAndRawBytesWithDeclaredEncoding)
{
    XmlDocument doc;
    // The text is already decoded, so the declared encoding must not be applied to it: ISO-8859-1
    // has no 日本, and obeying the declaration would spoil the characters.
    ASSERT_TRUE(doc.loadXml(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>日本 ü</a>")));
    EXPECT_EQ(doc.documentElement().text(), QStringLiteral("日本 ü"));

    // With raw bytes the declaration does count. The single byte FC is ü in ISO-8859-1 and would
    // be invalid as UTF-8.
    QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xFC</a>";
    ASSERT_TRUE(doc.loadBytes(latin1));
    EXPECT_EQ(doc.documentElement().text(), QStringLiteral("ü"));
}

TEST(XmlDocumentRefusing, EntityDeclarationsAreRefused)
{
    // The first case grows tenfold at each level: lol1 stands for 10 copies of "lol" and lol9 for
    // 10^9, about 3 GB of text. The last case never refers to its entity, so the declaration alone
    // must be enough for a refusal.
    const struct {
        const char* name;
        const char* xml;
    } cases[] = {
        {"billion laughs",
         R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;"><!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;"><!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;"><!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;"><!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;"><!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;"><!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;"><!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">]><D:multistatus xmlns:D="DAV:"><D:response><D:href>&lol9;</D:href></D:response></D:multistatus>)"},
        {"external entity",
         R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><D:multistatus xmlns:D="DAV:"><D:response><D:href>&xxe;</D:href></D:response></D:multistatus>)"},
        {"external entity over the network",
         R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY net SYSTEM "http://127.0.0.1:9/x">]><m>&net;</m>)"},
        {"parameter entity",
         R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY % p SYSTEM "file:///etc/passwd"> %p;]><m/>)"},
        {"unparsed entity",
         R"(<?xml version="1.0"?><!DOCTYPE m [<!NOTATION n SYSTEM "x"><!ENTITY u SYSTEM "file:///etc/passwd" NDATA n>]><m/>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        XmlDocument doc;
        davDocument(doc);
        EXPECT_FALSE(doc.loadXml(QString::fromUtf8(c.xml)));
        EXPECT_FALSE(doc.isLoaded());
        EXPECT_FALSE(doc.errorText().isEmpty());
        // D is bound above, so the empty result comes from the missing document and not from an
        // unknown prefix.
        EXPECT_TRUE(doc.selectNodes(QStringLiteral("//D:href")).empty());
    }
}

TEST(XmlDocumentRefusing, DoctypeWithoutEntitiesLoadsAndExternalDtdIsNotFetched)
{
    XmlDocument doc;
    // A DOCTYPE as such is allowed; only entity declarations lead to a refusal. The load has to
    // succeed without the DTD this address names.
    EXPECT_TRUE(doc.loadXml(QStringLiteral("<!DOCTYPE m SYSTEM \"http://127.0.0.1:9/m.dtd\"><m>x</m>")))
        << doc.errorText().toStdString();
    EXPECT_EQ(doc.documentElement().text(), QStringLiteral("x"));
}

TEST(XmlDocumentRefusing, MalformedTextIsAnErrorAndDropsThePreviousDocument)
{
    XmlDocument doc;
    davDocument(doc);
    // One document serves every input. The first failing load has to discard this tree, and the
    // later ones must leave the document empty.
    ASSERT_TRUE(doc.loadXml(QString::fromUtf8(kMultistatus)));

    const std::string whole = kMultistatus;
    // Nothing at all, blanks only, no markup, crossed tags, and a reference to an entity that was
    // never declared.
    const char* const broken[] = {"", "   ", "not xml", "<a><b></a>", "<a>&undefined;</a>"};
    std::vector<std::string> inputs(std::begin(broken), std::end(broken));
    inputs.push_back(whole.substr(0, whole.size() / 2)); // truncated reply
    // Drops only "us>", so everything but the end of the last closing tag is there. A reply cut
    // this late must still count as broken.
    inputs.push_back(whole.substr(0, whole.size() - 3));
    for (const std::string& input : inputs) {
        // Shortens the trace, since two of the inputs are long pieces of the multistatus text.
        SCOPED_TRACE(input.substr(0, 40));
        EXPECT_FALSE(doc.loadXml(QString::fromStdString(input)));
        EXPECT_FALSE(doc.isLoaded());
        EXPECT_FALSE(doc.errorText().isEmpty());
        EXPECT_TRUE(doc.selectNodes(QStringLiteral("/D:multistatus/D:response")).empty());
        EXPECT_TRUE(doc.documentElement().isNull());
    }
}

// libxml2's own messages (encoding conversion, unsupported encodings) never reach
// stderr, whichever thread parses; the document's error text carries the cause.
TEST(XmlDocumentRefusing, LibxmlMessagesNeverReachStderr)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* error; // what the error text starts with
    };
    const Case cases[] = {
        {"Shift_JIS with invalid bytes",
         QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x82\xa0\x81\xff\xff\xfe x</a>"),
         "encoding error: input conversion failed"},
        {"UTF-8 with invalid bytes", QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xff\xfe\xc3</a>"),
         "Input is not proper UTF-8"},
        {"an unknown encoding", QByteArray("<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?><a>b</a>"),
         "Unsupported encoding x-no-such-charset"},
        {"EUC-JP cut in a character", QByteArray("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xa4"), ""},
    };
    // Kept as a lambda so that the same parses run on two threads. Each case takes a new document,
    // so no error text carries over from the one before.
    const auto parseAll = [&cases] {
        for (const Case& c : cases) {
            XmlDocument doc;
            EXPECT_FALSE(doc.loadBytes(c.bytes)) << c.what;
            EXPECT_FALSE(doc.errorText().isEmpty()) << c.what;
            // The last case has an empty prefix, which any text starts with, so there only the
            // check for a non-empty error above counts.
            EXPECT_TRUE(doc.errorText().startsWith(QLatin1String(c.error))) << doc.errorText().toStdString();
        }
    };
    // Both captures must be in place before the first parse, or a message from it would be missed.
    testsupport::DiagnosticsCapture diagnostics;
    testing::internal::CaptureStderr();
    parseAll();
    // Joined at once, so the second round is over before the captured output is read.
    std::thread(parseAll).join(); // libxml2's handlers are per thread
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(diagnostics.warnings().isEmpty()); // each parse collected its own
}

// A parse through libxml2 directly, outside any capture and on a thread that never
// used XmlDocument, is reported as a warning, not printed.
TEST(XmlDocumentRefusing, UncapturedLibxmlMessagesBecomeWarnings)
{
    { platform::XmlDocument().loadXml(QStringLiteral("<a/>")); } // libxml2 set up once
    testsupport::DiagnosticsCapture diagnostics;
    testing::internal::CaptureStderr();
    // A new thread has its own libxml2 error state, so nothing set on the test's thread can be
    // what catches the message.
    std::thread([] {
        const QByteArray bytes("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x81\xff\xff\xfe</a>");
        // The flags ask libxml2 to keep errors and warnings to itself, yet the conversion error is
        // still expected to arrive as a warning below.
        xmlDocPtr doc = xmlReadMemory(bytes.constData(), int(bytes.size()), "x.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        // xmlReadMemory may return null for input like this. A tree it does return belongs to the
        // caller and has to be freed here.
        if (doc)
            xmlFreeDoc(doc);
    }).join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const QStringList warnings = diagnostics.warnings();
    // Has to be an assertion that ends the test, because first() must not be called on an empty
    // list.
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("libxml2: encoding error: "))) << warnings.first().toStdString();
}
