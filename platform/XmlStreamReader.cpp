#include "platform/XmlStreamReader.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <mutex>

namespace platform {

namespace {

void initLibxml()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

const char* chars(const xmlChar* text)
{
    return text ? reinterpret_cast<const char*>(text) : "";
}

// No network, no DTD loading, no entity substitution; messages come to onError.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// The most handed to the parser at once: a document in memory is read in pieces
// too, so the parser never holds a copy of it whole.
constexpr qsizetype kPiece = 64 * 1024;

} // namespace

XmlStreamReader::Handler::~Handler() = default;

// Messages libxml2 raises outside the parser's own context (encoding conversion)
// go to the thread's handler: it is the reader's while the reader reads.
class XmlStreamReader::ErrorScope {
public:
    explicit ErrorScope(XmlStreamReader* reader)
        : m_savedHandler(xmlStructuredError), m_savedContext(xmlStructuredErrorContext)
    {
        xmlSetStructuredErrorFunc(reader, &XmlStreamReader::onError);
    }
    ~ErrorScope() { xmlSetStructuredErrorFunc(m_savedContext, m_savedHandler); }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

private:
    xmlStructuredErrorFunc m_savedHandler;
    void* m_savedContext;
};

XmlStreamReader::XmlStreamReader(Handler& handler, const QByteArray& encoding)
    : m_handler(handler), m_encoding(encoding)
{
    initLibxml();
}

XmlStreamReader::~XmlStreamReader()
{
    if (!m_context)
        return;
    // The parser makes a document of its own for some declarations (kept for
    // compatibility with SAX1 readers) and leaves it to its user.
    if (m_context->myDoc)
        xmlFreeDoc(m_context->myDoc);
    xmlFreeParserCtxt(m_context);
}

bool XmlStreamReader::start()
{
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &XmlStreamReader::onStart;
    sax.endElementNs = &XmlStreamReader::onEnd;
    sax.characters = &XmlStreamReader::onText;
    sax.cdataBlock = &XmlStreamReader::onText;
    sax.ignorableWhitespace = &XmlStreamReader::onText;
    sax.entityDecl = &XmlStreamReader::onEntityDeclaration;
    sax.unparsedEntityDecl = &XmlStreamReader::onUnparsedEntityDeclaration;
    sax.reference = &XmlStreamReader::onEntityReference;
    sax.serror = &XmlStreamReader::onError;
    // No first bytes: the parser tells the encoding by the first four it reads.
    m_context = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, "reply.xml");
    if (!m_context)
        return fail(QStringLiteral("the reader could not be made"));
    int options = kOptions;
    if (!m_encoding.isEmpty()) {
        xmlCharEncodingHandlerPtr encoding = xmlFindCharEncodingHandler(m_encoding.constData());
        if (!encoding || xmlSwitchToEncoding(m_context, encoding) != 0)
            return fail(QStringLiteral("unknown encoding \"%1\"").arg(QString::fromLatin1(m_encoding)));
        options |= XML_PARSE_IGNORE_ENC;
    }
    xmlCtxtUseOptions(m_context, options);
    return true;
}

bool XmlStreamReader::feed(const char* data, qsizetype size)
{
    if (m_failed || m_finished)
        return !m_failed;
    const ErrorScope scope(this);
    if (!m_context && !start())
        return false;
    // A piece at a time: a failure or the handler's end leaves the rest unread.
    for (qsizetype done = 0; done < size && !m_failed && !m_ended; done += kPiece)
        xmlParseChunk(m_context, data + done, int(std::min(kPiece, size - done)), 0);
    return !m_failed;
}

bool XmlStreamReader::finish()
{
    if (m_failed || m_finished || m_ended)
        return !m_failed;
    m_finished = true;
    const ErrorScope scope(this);
    if (!m_context && !start())
        return false;
    xmlParseChunk(m_context, nullptr, 0, 1);
    if (!m_ended && !m_context->wellFormed)
        fail(QStringLiteral("not a well-formed XML document"));
    return !m_failed;
}

bool XmlStreamReader::fail(const QString& reason)
{
    m_failed = true;
    if (m_error.isEmpty())
        m_error = reason;
    return false;
}

void XmlStreamReader::halt()
{
    m_ended = true;
    xmlStopParser(m_context);
}

void XmlStreamReader::onError(void* self, xmlErrorPtr error)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    // Warnings and namespace errors change nothing: only a fatal error makes the
    // document unreadable (the DOM reader judges by well-formedness alike).
    if (!reader || !error || error->level < XML_ERR_FATAL)
        return;
    QString message = error->message ? QString::fromUtf8(error->message).trimmed()
                                     : QStringLiteral("not a well-formed XML document");
    if (error->line > 0)
        message += QStringLiteral(" (line %1)").arg(error->line);
    reader->fail(message);
}

void XmlStreamReader::onStart(void* self, const xmlChar* localName, const xmlChar*, const xmlChar* uri, int,
                              const xmlChar**, int, int, const xmlChar**)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    if (!reader->m_handler.startElement(chars(uri), chars(localName)))
        reader->halt();
}

void XmlStreamReader::onEnd(void* self, const xmlChar*, const xmlChar*, const xmlChar*)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    if (!reader->m_handler.endElement())
        reader->halt();
}

void XmlStreamReader::onText(void* self, const xmlChar* text, int size)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    if (!reader->m_handler.text(chars(text), size))
        reader->halt();
}

// Declaring any entity refuses the document: nothing is ever expanded.
void XmlStreamReader::onEntityDeclaration(void* self, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    reader->fail(QStringLiteral("documents that declare entities are refused"));
    reader->halt();
}

void XmlStreamReader::onUnparsedEntityDeclaration(void* self, const xmlChar* name, const xmlChar*, const xmlChar*,
                                                  const xmlChar*)
{
    onEntityDeclaration(self, name, 0, nullptr, nullptr, nullptr);
}

// Met where a document names an external subset, which is never read.
void XmlStreamReader::onEntityReference(void* self, const xmlChar*)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    reader->fail(QStringLiteral("documents that refer to entities are refused"));
    reader->halt();
}

} // namespace platform
