#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <functional>

struct _xmlTextReader;
struct _xmlError;

namespace platform {

// Reads an XML document in one forward pass (libxml2's xmlTextReader), for large
// server replies such as a WebDAV multistatus: nodes are read and released as the
// reader moves on, so memory stays flat whatever the document's size. Same safety
// as XmlDocument: no network, no DTD loading, no entity substitution, and a
// document whose DOCTYPE declares entities is refused. libxml2's messages come to
// the reader (errorText()), never to stderr. One thread uses a reader.
class VELMORA_CORE_EXPORT XmlStreamReader {
public:
    enum Token { StartElement, EndElement, Text, EndOfDocument, Error };

    // Reads `size` bytes at `data` (which must outlive the reader). `encoding` is
    // the document's encoding (a charset name such as a Content-Type names); empty:
    // the XML declaration's, UTF-8 by default.
    XmlStreamReader(const char* data, qsizetype size, const QByteArray& encoding = {});
    // Reads what `read` hands over as the document arrives: it fills at most `size`
    // bytes at `buffer` and returns their count, 0 at the document's end, -1 to
    // give up (the document is then an error). It may block until bytes come.
    using Source = std::function<qsizetype(char* buffer, qsizetype size)>;
    XmlStreamReader(Source read, const QByteArray& encoding = {});
    ~XmlStreamReader();
    XmlStreamReader(const XmlStreamReader&) = delete;
    XmlStreamReader& operator=(const XmlStreamReader&) = delete;

    // The next start tag, end tag or text (character data, CDATA and white space);
    // comments and processing instructions are passed over. An empty element
    // (<a/>) gives StartElement with isEmptyElement() and no EndElement. Error
    // stays Error; EndOfDocument only after a well-formed document.
    Token readNext();

    // Of the current start or end tag: the local name and the namespace URI (empty
    // when none), as UTF-8 text valid until the next readNext().
    const char* localName() const;
    const char* namespaceUri() const;
    bool isEmptyElement() const;
    // Of the current text: its characters (UTF-8), valid until the next readNext().
    const char* text() const;

    // Why the document was refused or is not well-formed (after Error).
    QString errorText() const { return m_error; }

private:
    void begin();
    void open(_xmlTextReader* reader, const QByteArray& encoding);
    static int readSource(void* self, char* buffer, int size);
    static void onError(void* self, ::_xmlError* error);
    Token fail(const QString& reason);

    _xmlTextReader* m_reader = nullptr;
    Source m_source;
    QString m_error;
    bool m_failed = false;
    bool m_ended = false;
    // The thread's own libxml2 error handler, restored when the reader goes.
    void (*m_savedHandler)(void*, ::_xmlError*) = nullptr;
    void* m_savedContext = nullptr;
};

} // namespace platform
