// The forward-only XML reader: tokens, encodings, refusals, and libxml2's
// messages kept off stderr.
#include "platform/XmlStreamReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

using platform::XmlStreamReader;

namespace {

// The tokens of a document as text: "<ns|name>", "</name>", "<name/>" (empty), "'text'".
std::string tokens(const QByteArray& xml, const QByteArray& encoding = {}, QString* error = nullptr)
{
    XmlStreamReader reader(xml.constData(), xml.size(), encoding);
    std::string out;
    for (;;) {
        switch (reader.readNext()) {
        case XmlStreamReader::StartElement:
            out += std::string("<") + reader.namespaceUri() + "|" + reader.localName() + (reader.isEmptyElement() ? "/>" : ">");
            break;
        case XmlStreamReader::EndElement:
            out += std::string("</") + reader.localName() + ">";
            break;
        case XmlStreamReader::Text:
            out += std::string("'") + reader.text() + "'";
            break;
        case XmlStreamReader::EndOfDocument:
            return out;
        case XmlStreamReader::Error:
            if (error)
                *error = reader.errorText();
            return out + "!";
        }
    }
}

TEST(XmlStreamReader, TokensInDocumentOrder)
{
    EXPECT_EQ(tokens("<?xml version='1.0'?><!-- c --><d:a xmlns:d='DAV:'><d:b>x &amp; <![CDATA[y<]]></d:b><c/><?pi x?></d:a>"),
              "<DAV:|a><DAV:|b>'x & ''y<'</b><|c/></a>");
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
