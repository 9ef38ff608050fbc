#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct _xmlNode;
struct _xmlDoc;

namespace platform {

class XmlDocument;

// libxml2 reports some problems (encoding conversion, I/O) through handlers of its
// own, which are per thread and print to stderr unless set. Every parse entry point
// (XmlDocument's loads, any reader) holds an XmlErrorCapture while it parses: it
// routes the calling thread's handlers to us and collects libxml2's messages.
// Messages raised with no capture alive are reported as platform::Diagnostics
// warnings; nothing ever reaches stderr.
class VELMORA_CORE_EXPORT XmlErrorCapture {
public:
    XmlErrorCapture();
    ~XmlErrorCapture();
    XmlErrorCapture(const XmlErrorCapture&) = delete;
    XmlErrorCapture& operator=(const XmlErrorCapture&) = delete;

    // libxml2's messages since construction, one per line, in order.
    const QStringList& messages() const { return m_messages; }

private:
    friend void appendXmlMessage(const QString& message);
    QStringList m_messages;
    XmlErrorCapture* m_outer;
};

// An element (or other node) of a loaded XmlDocument. A light handle: valid while
// its document lives and has not been reloaded. A default-constructed node is null.
class VELMORA_CORE_EXPORT XmlNode {
public:
    XmlNode() = default;

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }

    // Local name (without prefix) and namespace URI of an element or attribute.
    QString name() const;
    QString namespaceUri() const;
    // Text content of the node and everything below it.
    QString text() const;
    // Value of an attribute (no namespace when `namespaceUri` is empty); empty when absent.
    QString attribute(const QString& name, const QString& namespaceUri = {}) const;
    bool hasAttribute(const QString& name, const QString& namespaceUri = {}) const;

    // Element children in document order.
    std::vector<XmlNode> children() const;
    XmlNode firstChildElement() const;
    XmlNode nextSiblingElement() const;
    XmlNode parent() const;

    // XPath relative to this node, with the document's registered prefixes. An
    // invalid expression or a non-node result gives nothing.
    std::vector<XmlNode> selectNodes(const QString& xpath) const;
    XmlNode selectSingleNode(const QString& xpath) const;

private:
    friend class XmlDocument;
    XmlNode(_xmlNode* node, const XmlDocument* document) : m_node(node), m_document(document) {}

    _xmlNode* m_node = nullptr;
    const XmlDocument* m_document = nullptr;
};

// An XML DOM document on libxml2 for server replies (WebDAV multistatus and the
// like). Never touches the network, never loads a DTD and refuses documents whose
// DOCTYPE declares entities (no entity expansion at all).
class VELMORA_CORE_EXPORT XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses `text` (its encoding declaration is ignored: the text is already
    // decoded). False, with errorText() set and no document kept, when it is not
    // well-formed or is refused.
    bool loadXml(const QString& text);
    // Parses raw bytes; the encoding comes from the XML declaration (UTF-8 by default).
    bool loadBytes(const QByteArray& bytes);

    bool isLoaded() const { return m_doc != nullptr; }
    QString errorText() const { return m_error; }

    // Binds `prefix` to `namespaceUri` for XPath selections ("D" -> "DAV:"), whatever
    // prefixes the document itself uses.
    void registerNamespace(const QString& prefix, const QString& namespaceUri);

    XmlNode documentElement() const;
    // XPath from the document root.
    std::vector<XmlNode> selectNodes(const QString& xpath) const;
    XmlNode selectSingleNode(const QString& xpath) const;

private:
    friend class XmlNode;
    bool load(const char* data, int size, const char* encoding);
    std::vector<XmlNode> evaluate(_xmlNode* context, const QString& xpath) const;
    void clear();

    _xmlDoc* m_doc = nullptr;
    QString m_error;
    std::vector<std::pair<QByteArray, QByteArray>> m_namespaces;
};

} // namespace platform
