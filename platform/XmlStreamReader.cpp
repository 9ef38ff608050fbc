#include "platform/XmlStreamReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <limits>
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

} // namespace

// No network, no DTD loading, no entity substitution; messages come to onError.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

XmlStreamReader::XmlStreamReader(const char* data, qsizetype size, const QByteArray& encoding)
{
    begin();
    if (!data || size <= 0) {
        fail(QStringLiteral("empty document"));
        return;
    }
    if (size > std::numeric_limits<int>::max()) {
        fail(QStringLiteral("the document is too large"));
        return;
    }
    open(xmlReaderForMemory(data, int(size), "reply.xml", encoding.isEmpty() ? nullptr : encoding.constData(), kOptions),
         encoding);
}

XmlStreamReader::XmlStreamReader(Source read, const QByteArray& encoding)
    : m_source(std::move(read))
{
    begin();
    open(xmlReaderForIO(&XmlStreamReader::readSource, nullptr, this, "reply.xml",
                        encoding.isEmpty() ? nullptr : encoding.constData(), kOptions),
         encoding);
}

void XmlStreamReader::begin()
{
    initLibxml();
    // Messages libxml2 raises outside the reader's own context (encoding
    // conversion, input) go to the thread's handler: it is ours while we read.
    m_savedHandler = xmlStructuredError;
    m_savedContext = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(this, &XmlStreamReader::onError);
}

void XmlStreamReader::open(xmlTextReaderPtr reader, const QByteArray& encoding)
{
    m_reader = reader;
    if (!m_reader) {
        fail(encoding.isEmpty() ? QStringLiteral("the reader could not be made")
                                : QStringLiteral("unknown encoding \"%1\"").arg(QString::fromLatin1(encoding)));
        return;
    }
    xmlTextReaderSetStructuredErrorHandler(m_reader, &XmlStreamReader::onError, this);
}

int XmlStreamReader::readSource(void* self, char* buffer, int size)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    const qsizetype count = reader->m_source ? reader->m_source(buffer, size) : 0;
    if (count < 0) {
        reader->fail(QStringLiteral("the document was not read to its end"));
        return -1;
    }
    return int(std::min<qsizetype>(count, size));
}

XmlStreamReader::~XmlStreamReader()
{
    if (m_reader)
        xmlFreeTextReader(m_reader);
    xmlSetStructuredErrorFunc(m_savedContext, m_savedHandler);
}

void XmlStreamReader::onError(void* self, _xmlError* error)
{
    auto* reader = static_cast<XmlStreamReader*>(self);
    // Warnings and namespace errors change nothing: only a fatal error makes the
    // document unreadable (the DOM reader judges by well-formedness alike).
    if (!reader || !error || error->level < XML_ERR_FATAL)
        return;
    reader->m_failed = true;
    if (reader->m_error.isEmpty()) {
        reader->m_error = error->message ? QString::fromUtf8(error->message).trimmed()
                                         : QStringLiteral("not a well-formed XML document");
        if (error->line > 0)
            reader->m_error += QStringLiteral(" (line %1)").arg(error->line);
    }
}

XmlStreamReader::Token XmlStreamReader::fail(const QString& reason)
{
    m_failed = true;
    if (m_error.isEmpty())
        m_error = reason;
    return Error;
}

XmlStreamReader::Token XmlStreamReader::readNext()
{
    if (m_failed || !m_reader)
        return fail(QStringLiteral("not a well-formed XML document"));
    if (m_ended)
        return EndOfDocument;
    for (;;) {
        const int step = xmlTextReaderRead(m_reader);
        if (m_failed)
            return Error;
        if (step < 0)
            return fail(QStringLiteral("not a well-formed XML document"));
        if (step == 0) {
            m_ended = true;
            return EndOfDocument;
        }
        switch (xmlTextReaderNodeType(m_reader)) {
        case XML_READER_TYPE_ELEMENT:
            return StartElement;
        case XML_READER_TYPE_END_ELEMENT:
            return EndElement;
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            return Text;
        case XML_READER_TYPE_DOCUMENT_TYPE: {
            // Declaring any entity refuses the document: nothing is ever expanded.
            auto* dtd = reinterpret_cast<xmlDtdPtr>(xmlTextReaderCurrentNode(m_reader));
            if (dtd && (dtd->entities || dtd->pentities))
                return fail(QStringLiteral("documents that declare entities are refused"));
            break;
        }
        case XML_READER_TYPE_ENTITY_REFERENCE:
            return fail(QStringLiteral("documents that refer to entities are refused"));
        default:
            break; // comments, processing instructions
        }
    }
}

const char* XmlStreamReader::localName() const
{
    return m_reader ? chars(xmlTextReaderConstLocalName(m_reader)) : "";
}

const char* XmlStreamReader::namespaceUri() const
{
    return m_reader ? chars(xmlTextReaderConstNamespaceUri(m_reader)) : "";
}

bool XmlStreamReader::isEmptyElement() const
{
    return m_reader && xmlTextReaderIsEmptyElement(m_reader) == 1;
}

const char* XmlStreamReader::text() const
{
    return m_reader ? chars(xmlTextReaderConstValue(m_reader)) : "";
}

} // namespace platform
