// The forward-only XML reader: tokens, encodings, refusals, and libxml2's
// messages kept off stderr.
#include "platform/XmlStreamReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

using platform::XmlStreamReader;

namespace {

// Writes what the reader finds as text: "<ns|name>", "</name>", "'text'" (a run of
// text in one, however many pieces it came in).
class Tokens : public XmlStreamReader::Handler {
public:
    bool startElement(const char* namespaceUri, const char* localName) override
    {
        endText();
        out += std::string("<") + namespaceUri + "|" + localName + ">";
        open.emplace_back(localName);
        return true;
    }
    bool endElement() override
    {
        endText();
        out += "</" + open.back() + ">";
        open.pop_back();
        return true;
    }
    bool text(const char* chars, int size) override
    {
        run.append(chars, std::size_t(size));
        return true;
    }
    void endText()
    {
        if (!run.empty())
            out += "'" + run + "'";
        run.clear();
    }

    std::string out, run;
    std::vector<std::string> open;
};

// The tokens of a document handed over in pieces of `piece` bytes (0: whole), then
// "!" when it is an error.
std::string tokens(const QByteArray& xml, const QByteArray& encoding = {}, QString* error = nullptr, qsizetype piece = 0)
{
    Tokens found;
    XmlStreamReader reader(found, encoding);
    bool ok = true;
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(xml.size(), 1);
    for (qsizetype at = 0; ok && at < xml.size(); at += step)
        ok = reader.feed(xml.constData() + at, std::min(step, xml.size() - at));
    ok = ok && reader.finish();
    found.endText();
    if (!ok && error)
        *error = reader.errorText();
    return ok ? found.out : found.out + "!";
}

TEST(XmlStreamReader, TokensInDocumentOrder)
{
    EXPECT_EQ(tokens("<?xml version='1.0'?><!-- c --><d:a xmlns:d='DAV:'><d:b>x &amp; <![CDATA[y<]]></d:b><c/><?pi x?></d:a>"),
              "<DAV:|a><DAV:|b>'x & y<'</b><|c></c></a>");
}

// A reply arrives in pieces cut anywhere: inside a tag, a name, an entity, a
// character of several bytes, the XML declaration. It reads the same.
TEST(XmlStreamReader, PiecesCutAnywhereReadAsTheWhole)
{
    struct Case {
        QByteArray xml;
        QByteArray encoding;
    };
    const Case cases[] = {
        {"<?xml version='1.0' encoding='utf-8'?><d:m xmlns:d='DAV:'><d:r a='1'>\xE6\x97\xA5 &lt;&#x65E5;</d:r><e/>"
         "<![CDATA[ <x> ]]></d:m>",
         {}},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9t\xE9</a>", {}},
        {"<?xml version='1.0' encoding='Shift_JIS'?><a>\x93\xFA\x96\x7B</a>", {}},
        {"<a>\xE9</a>", "ISO-8859-1"},
        {QByteArray("\xFF\xFE<\0a\0>\0\xE5\x65<\0/\0a\0>\0", 18), {}}, // UTF-16, by its byte-order mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        const std::string whole = tokens(c.xml, c.encoding);
        EXPECT_EQ(whole.find('!'), std::string::npos) << whole;
        for (const qsizetype piece : {1, 2, 3, 7})
            EXPECT_EQ(tokens(c.xml, c.encoding, nullptr, piece), whole) << "in pieces of " << piece;
    }
    // Broken in the last piece: an error all the same.
    EXPECT_EQ(tokens("<a><b>x</b></a", {}, nullptr, 1).back(), '!');
}

// A handler that asks for nothing more ends the reading, without an error.
TEST(XmlStreamReader, TheHandlerEndsTheReading)
{
    struct FirstElement : XmlStreamReader::Handler {
        bool startElement(const char*, const char* localName) override
        {
            names.emplace_back(localName);
            return false;
        }
        bool endElement() override { return true; }
        bool text(const char*, int) override { return true; }
        std::vector<std::string> names;
    } handler;
    XmlStreamReader reader(handler);
    const QByteArray xml = "<a><b/><c/>";
    EXPECT_TRUE(reader.feed(xml.constData(), xml.size()));
    EXPECT_TRUE(reader.feed("<d/> not well-formed", 20));
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(handler.names, std::vector<std::string>{"a"});
}

TEST(XmlStreamReader, EncodingFromTheCallerOrTheDeclaration)
{
    // The caller's charset wins over the declaration (a Content-Type names it).
    EXPECT_EQ(tokens("<?xml version='1.0' encoding='UTF-8'?><a>\xE9</a>", "ISO-8859-1"), "<|a>'\xC3\xA9'</a>");
    EXPECT_EQ(tokens("<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>"), "<|a>'\xC3\xA9'</a>");
    EXPECT_EQ(tokens("<?xml version='1.0' encoding='Shift_JIS'?><a>\x93\xFA</a>"), "<|a>'\xE6\x97\xA5'</a>");
    EXPECT_EQ(tokens("<a>\xE6\x97\xA5</a>"), "<|a>'\xE6\x97\xA5'</a>"); // UTF-8 by default
}

TEST(XmlStreamReader, BrokenDocumentsAreErrors)
{
    for (const QByteArray& xml : {QByteArray(), QByteArray("  "), QByteArray("not xml"), QByteArray("<a><b></a>"),
                                  QByteArray("<a>&undefined;</a>"), QByteArray("<a>x"), QByteArray("<a>\xFF</a>"),
                                  QByteArray("<a/><b/>")}) {
        SCOPED_TRACE(xml.toStdString());
        QString error;
        const std::string out = tokens(xml, {}, &error);
        EXPECT_EQ(out.back(), '!');
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(XmlStreamReader, EntityDeclarationsAreRefusedAndNothingIsFetched)
{
    const char* const refused[] = {
        R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol1 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;"><!ENTITY lol2 "&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;"><!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;"><!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;"><!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;"><!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">]><m>&lol6;</m>)",
        R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><m>&xxe;</m>)",
        R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY net SYSTEM "http://127.0.0.1:9/x">]><m>&net;</m>)",
        R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY % p SYSTEM "file:///etc/passwd"> %p;]><m/>)",
    };
    for (const char* xml : refused) {
        SCOPED_TRACE(xml);
        const std::string out = tokens(xml);
        EXPECT_EQ(out.back(), '!');
        EXPECT_EQ(out.find("root:"), std::string::npos);
    }
    // A DOCTYPE without entities is read; its external DTD is not fetched.
    EXPECT_EQ(tokens("<!DOCTYPE m SYSTEM \"http://127.0.0.1:9/m.dtd\"><m>x</m>"), "<|m>'x'</m>");
    // Nor does it lend a name to an entity the document refers to.
    EXPECT_EQ(tokens("<!DOCTYPE m SYSTEM \"http://127.0.0.1:9/m.dtd\"><m>&x;</m>").back(), '!');
    EXPECT_EQ(tokens("<!DOCTYPE m [<!ENTITY u SYSTEM \"file:///etc/passwd\" NDATA n>]><m/>").back(), '!');
}

TEST(XmlStreamReader, MessagesNeverReachStderr)
{
    fflush(stderr);
    char path[] = "/tmp/velmora-xml-stderr-XXXXXX";
    const int capture = mkstemp(path);
    ASSERT_GE(capture, 0);
    const int saved = dup(STDERR_FILENO);
    dup2(capture, STDERR_FILENO);
    tokens("<?xml version='1.0' encoding='Shift_JIS'?><a>\x81\x20\xFF\xFF</a>");
    tokens("<a>x", "Shift_JIS");
    tokens("<a>", "no-such-charset");
    tokens("<a>&undefined;</a>");
    tokens("<a xmlns:x='x'><b:c/></a>");
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    const off_t written = lseek(capture, 0, SEEK_END);
    close(capture);
    unlink(path);
    EXPECT_EQ(written, 0);
}

} // namespace
