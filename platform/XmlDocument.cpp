/*
 * Parses XML with libxml2 into a tree the document owns, and reads it through light node handles
 * and XPath. Both public loads go through load(), which drops the old tree first, collects
 * libxml2's messages in an XmlErrorCapture and keeps the new tree only when it is well-formed,
 * declares no entities and has a root. Selections from a node or from the document end in
 * evaluate(), which applies the registered prefixes. The error handlers and the current capture
 * are per thread, so parses on different threads do not mix their messages.
 */
#include "platform/XmlDocument.h"

#include "platform/Diagnostics.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace platform {

// Hands one libxml2 message to the innermost capture of this thread.
void appendXmlMessage(const QString& message);

namespace {

// Innermost live capture of this thread. Captures link to the one outside them through m_outer and
// so form a stack.
thread_local XmlErrorCapture* t_capture = nullptr;
thread_local QByteArray t_pendingGeneric; // a generic message comes in pieces

const QString kEncodingError = QStringLiteral("encoding error: ");
const QString kIoError = QStringLiteral("I/O error: ");

// The prefix keeps the error's domain visible in plain text; load() later searches for the
// encoding prefix to pick the real cause. simplified() also strips the newline libxml2 ends its
// messages with.
void structuredError(void*, xmlErrorPtr error)
{
    if (!error || !error->message)
        return;
    const QString message = QString::fromUtf8(error->message).simplified();
    if (error->domain == XML_FROM_I18N)
        appendXmlMessage(kEncodingError + message);
    else if (error->domain == XML_FROM_IO)
        appendXmlMessage(kIoError + message);
    else
        appendXmlMessage(message);
}

void genericError(void*, const char* format, ...)
{
    char piece[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a piece longer than 1023 bytes and still ends it with a zero.
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    t_pendingGeneric += piece;
    qsizetype end;
    while ((end = t_pendingGeneric.indexOf('\n')) >= 0) {
        const QByteArray line = t_pendingGeneric.left(end).trimmed();
        t_pendingGeneric.remove(0, end + 1);
        if (!line.isEmpty())
            appendXmlMessage(QString::fromUtf8(line));
    }
}

// libxml2 keeps its handlers per thread: the defaults for threads it has not met
// yet are set once, and the calling thread's own at every parse.
void routeErrorsOfThisThread()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlThrDefSetStructuredErrorFunc(nullptr, &structuredError);
        xmlThrDefSetGenericErrorFunc(nullptr, &genericError);
    });
    xmlSetStructuredErrorFunc(nullptr, &structuredError);
    xmlSetGenericErrorFunc(nullptr, &genericError);
}

void initLibxml()
{
    routeErrorsOfThisThread();
}

// Copies the text, so the caller still has to free a string libxml2 allocated. Null gives a null
// QString.
QString fromXml(const xmlChar* text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Borrows the bytes: the QByteArray must outlive the use of the pointer.
const xmlChar* toXml(const QByteArray& bytes)
{
    return reinterpret_cast<const xmlChar*>(bytes.constData());
}

void ignoreError(void*, xmlErrorPtr) {}

// Declaring any entity stops the parse: nothing is ever expanded, so neither
// "billion laughs" nor external entities can do harm.
void refuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*)
{
    // The SAX callbacks get the parser context as user data; its _private points to the
    // entityDeclared flag in load().
    auto* parser = static_cast<xmlParserCtxtPtr>(ctx);
    *static_cast<bool*>(parser->_private) = true;
    xmlStopParser(parser);
}

// Unparsed (NDATA) entities arrive through a separate SAX callback and are refused in the same
// way.
void refuseUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId,
                              const xmlChar*)
{
    refuseEntityDecl(ctx, name, 0, publicId, systemId, nullptr);
}

} // namespace

// Outside the unnamed namespace because XmlErrorCapture names it as a friend, which lets it append
// to m_messages.
void appendXmlMessage(const QString& message)
{
    if (message.isEmpty())
        return;
    if (t_capture)
        t_capture->m_messages.append(message);
    else
        Diagnostics::warning(QStringLiteral("libxml2: ") + message);
}

// ---- XmlErrorCapture ----

XmlErrorCapture::XmlErrorCapture() : m_outer(t_capture)
{
    routeErrorsOfThisThread();
    // Captures nest: the inner one takes the messages until its destructor restores the outer one.
    // They must therefore end in reverse order, on the thread that made them.
    t_capture = this;
}

XmlErrorCapture::~XmlErrorCapture()
{
    t_capture = m_outer;
}

// ---- XmlNode ----

QString XmlNode::name() const
{
    return m_node ? fromXml(m_node->name) : QString();
}

QString XmlNode::namespaceUri() const
{
    return m_node && m_node->ns ? fromXml(m_node->ns->href) : QString();
}

QString XmlNode::text() const
{
    if (!m_node)
        return {};
    // Returns a newly allocated string, which has to be released with xmlFree().
    xmlChar* content = xmlNodeGetContent(m_node);
    const QString result = fromXml(content);
    xmlFree(content);
    return result;
}

QString XmlNode::attribute(const QString& name, const QString& namespaceUri) const
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return {};
    const QByteArray n = name.toUtf8();
    // xmlGetProp() would ignore namespaces, so an attribute without one is asked for explicitly.
    // An absent attribute and an empty one both read as empty text; hasAttribute() tells them
    // apart.
    xmlChar* value = namespaceUri.isEmpty() ? xmlGetNoNsProp(m_node, toXml(n))
                                            : xmlGetNsProp(m_node, toXml(n), toXml(namespaceUri.toUtf8()));
    const QString result = fromXml(value);
    xmlFree(value);
    return result;
}

bool XmlNode::hasAttribute(const QString& name, const QString& namespaceUri) const
{
    if (!m_node || m_node->type != XML_ELEMENT_NODE)
        return false;
    const QByteArray n = name.toUtf8();
    const QByteArray ns = namespaceUri.toUtf8();
    return xmlHasNsProp(m_node, toXml(n), namespaceUri.isEmpty() ? nullptr : toXml(ns)) != nullptr;
}

std::vector<XmlNode> XmlNode::children() const
{
    std::vector<XmlNode> result;
    // Steps from element to element, so text, comments and processing instructions between them
    // are skipped.
    for (XmlNode child = firstChildElement(); child; child = child.nextSiblingElement())
        result.push_back(child);
    return result;
}

XmlNode XmlNode::firstChildElement() const
{
    if (!m_node)
        return {};
    return XmlNode(xmlFirstElementChild(m_node), m_document);
}

XmlNode XmlNode::nextSiblingElement() const
{
    if (!m_node)
        return {};
    return XmlNode(xmlNextElementSibling(m_node), m_document);
}

XmlNode XmlNode::parent() const
{
    // The root element's parent is the document node, not an element, so the root has a null
    // parent here.
    if (!m_node || !m_node->parent || m_node->parent->type != XML_ELEMENT_NODE)
        return {};
    return XmlNode(m_node->parent, m_document);
}

std::vector<XmlNode> XmlNode::selectNodes(const QString& xpath) const
{
    if (!m_node || !m_document)
        return {};
    return m_document->evaluate(m_node, xpath);
}

XmlNode XmlNode::selectSingleNode(const QString& xpath) const
{
    const std::vector<XmlNode> nodes = selectNodes(xpath);
    return nodes.empty() ? XmlNode() : nodes.front();
}

// ---- XmlDocument ----

XmlDocument::XmlDocument()
{
    initLibxml();
}

XmlDocument::~XmlDocument()
{
    clear();
}

// Frees the tree, which leaves existing XmlNode handles dangling. Registered namespaces are kept
// for the next load.
void XmlDocument::clear()
{
    if (m_doc)
        xmlFreeDoc(m_doc);
    m_doc = nullptr;
}

bool XmlDocument::loadXml(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The explicit encoding overrides the declaration: text declaring ISO-8859-1 is still read as
    // the UTF-8 produced here.
    return load(bytes.constData(), int(bytes.size()), "UTF-8");
}

bool XmlDocument::loadBytes(const QByteArray& bytes)
{
    return load(bytes.constData(), int(bytes.size()), nullptr);
}

bool XmlDocument::load(const char* data, int size, const char* encoding)
{
    // The old tree goes before parsing starts, so a failed load leaves the document empty instead
    // of holding the previous content.
    clear();
    m_error.clear();
    if (size <= 0) {
        m_error = QStringLiteral("empty document");
        return false;
    }

    // Declared before the parser, so it is destroyed after it and also catches messages raised
    // while the parser is freed.
    XmlErrorCapture capture;
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(), &xmlFreeParserCtxt);
    if (!parser) {
        m_error = QStringLiteral("out of memory");
        return false;
    }
    bool entityDeclared = false;
    parser->_private = &entityDeclared;
    // The handler table belongs to this parser context, so other parses are not affected.
    parser->sax->entityDecl = &refuseEntityDecl;
    parser->sax->unparsedEntityDecl = &refuseUnparsedEntityDecl;

    // No network, no DTD loading, no entity substitution, no noise on stderr.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(parser.get(), data, size, "reply.xml", encoding, options);

    // Checked before well-formedness: the stopped parse would otherwise be reported as an ordinary
    // syntax error. The parser context does not free the tree it built, so each refusal frees it
    // here.
    if (entityDeclared) {
        if (doc)
            xmlFreeDoc(doc);
        m_error = QStringLiteral("documents that declare entities are refused");
        return false;
    }
    if (!doc || !parser->wellFormed) {
        if (doc)
            xmlFreeDoc(doc);
        // Bytes that do not decode are the cause of whatever the parser says next.
        const xmlError* error = xmlCtxtGetLastError(parser.get());
        const auto encoding = std::find_if(capture.messages().cbegin(), capture.messages().cend(),
                                           [](const QString& m) { return m.startsWith(kEncodingError); });
        // Order of preference: an encoding message, the parser's last error, the first captured
        // message, then a fixed text. The line number is added whenever the parser has a last
        // error, even if the text came from elsewhere.
        if (encoding != capture.messages().cend())
            m_error = *encoding;
        else if (error && error->message)
            m_error = QString::fromUtf8(error->message).simplified();
        else if (!capture.messages().isEmpty())
            m_error = capture.messages().first();
        else
            m_error = QStringLiteral("not a well-formed XML document");
        if (error)
            m_error += QStringLiteral(" (line %1)").arg(error->line);
        return false;
    }
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        m_error = QStringLiteral("the document has no root element");
        return false;
    }
    // From here the document owns the tree; clear() frees it on the next load or in the
    // destructor.
    m_doc = doc;
    return true;
}

void XmlDocument::registerNamespace(const QString& prefix, const QString& namespaceUri)
{
    const QByteArray p = prefix.toUtf8();
    for (auto& entry : m_namespaces) {
        // Binding a prefix again replaces its URI. The list is read at each selection, so a change
        // applies from the next one on, without reloading.
        if (entry.first == p) {
            entry.second = namespaceUri.toUtf8();
            return;
        }
    }
    m_namespaces.emplace_back(p, namespaceUri.toUtf8());
}

XmlNode XmlDocument::documentElement() const
{
    return m_doc ? XmlNode(xmlDocGetRootElement(m_doc), this) : XmlNode();
}

std::vector<XmlNode> XmlDocument::selectNodes(const QString& xpath) const
{
    if (!m_doc)
        return {};
    // libxml2's document and node structs begin with the same fields, so the document can serve as
    // the context node.
    return evaluate(reinterpret_cast<xmlNodePtr>(m_doc), xpath);
}

XmlNode XmlDocument::selectSingleNode(const QString& xpath) const
{
    const std::vector<XmlNode> nodes = selectNodes(xpath);
    return nodes.empty() ? XmlNode() : nodes.front();
}

std::vector<XmlNode> XmlDocument::evaluate(xmlNodePtr context, const QString& xpath) const
{
    std::vector<XmlNode> result;
    if (!m_doc || xpath.isEmpty())
        return result;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(m_doc), &xmlXPathFreeContext);
    if (!ctx)
        return result;
    // Keeps errors in an expression away from the thread's handlers; an invalid one just yields an
    // empty result.
    ctx->error = &ignoreError;
    for (const auto& [prefix, uri] : m_namespaces)
        xmlXPathRegisterNs(ctx.get(), toXml(prefix), toXml(uri));
    // Relative paths start here: "a" finds children of this node, while "/a" still starts at the
    // document root.
    ctx->node = context;

    const QByteArray expression = xpath.toUtf8();
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> object(
        xmlXPathEvalExpression(toXml(expression), ctx.get()), &xmlXPathFreeObject);
    // An expression such as count(//a) is valid but yields a number, so it returns no nodes.
    if (!object || object->type != XPATH_NODESET || !object->nodesetval)
        return result;
    const xmlNodeSetPtr set = object->nodesetval;
    result.reserve(std::size_t(set->nodeNr));
    for (int i = 0; i < set->nodeNr; ++i) {
        // Namespace nodes are copies owned by the result object: not kept.
        if (set->nodeTab[i]->type != XML_NAMESPACE_DECL)
            result.push_back(XmlNode(set->nodeTab[i], this));
    }
    return result;
}

} // namespace platform
