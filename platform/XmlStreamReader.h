#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

struct _xmlParserCtxt;
struct _xmlError;

namespace platform {

// Reads an XML document in one forward pass as its bytes come (libxml2's push
// parser), for server replies such as a WebDAV multistatus: each piece is read as
// it is handed over, on the thread that hands it (a transfer's, as the reply
// arrives), and nothing of the document is kept, so memory stays flat whatever its
// size. What it finds goes to a Handler in document order. Same safety as
// XmlDocument: no network, no DTD loading, no entity substitution, and a document
// that declares or refers to entities is refused. libxml2's messages come to the
// reader (errorText()), never to stderr. One thread at a time uses a reader.
class VELMORA_CORE_EXPORT XmlStreamReader {
public:
    // Told what the document holds; each returns false to read nothing more (the
    // reading then ends without an error). Texts are UTF-8, valid during the call.
    class Handler {
    public:
        virtual ~Handler();
        // A start tag: its namespace URI (empty when none) and local name.
        virtual bool startElement(const char* namespaceUri, const char* localName) = 0;
        // The end of the element started last (an empty element <a/> has one too).
        virtual bool endElement() = 0;
        // Character data, CDATA and white space; one run of text may come in pieces.
        // Comments and processing instructions are passed over.
        virtual bool text(const char* chars, int size) = 0;
    };

    // `encoding` is the document's (a charset name such as a Content-Type names),
    // over its declaration's; empty: the declaration's, UTF-8 by default.
    explicit XmlStreamReader(Handler& handler, const QByteArray& encoding = {});
    ~XmlStreamReader();
    XmlStreamReader(const XmlStreamReader&) = delete;
    XmlStreamReader& operator=(const XmlStreamReader&) = delete;

    // Reads the document's next `size` bytes. False once the document is refused or
    // not well-formed (what follows is then passed over).
    bool feed(const char* data, qsizetype size);
    // The document's end: true when it was a well-formed document to its end, or
    // its handler ended the reading before anything wrong came.
    bool finish();

    // Why the document was refused or is not well-formed (after a false result).
    QString errorText() const { return m_error; }

private:
    class ErrorScope;
    bool start();
    bool fail(const QString& reason);
    static void onError(void* self, ::_xmlError* error);
    static void onStart(void* self, const unsigned char* localName, const unsigned char* prefix,
                        const unsigned char* uri, int namespaces, const unsigned char** declared, int attributes,
                        int defaulted, const unsigned char** values);
    static void onEnd(void* self, const unsigned char* localName, const unsigned char* prefix, const unsigned char* uri);
    static void onText(void* self, const unsigned char* chars, int size);
    static void onEntityDeclaration(void* self, const unsigned char* name, int type, const unsigned char* publicId,
                                    const unsigned char* systemId, unsigned char* content);
    static void onUnparsedEntityDeclaration(void* self, const unsigned char* name, const unsigned char* publicId,
                                            const unsigned char* systemId, const unsigned char* notation);
    static void onEntityReference(void* self, const unsigned char* name);
    // A handler's false, or a refusal: the parser reads nothing more.
    void halt();

    Handler& m_handler;
    const QByteArray m_encoding;
    _xmlParserCtxt* m_context = nullptr; // made at the first piece
    QString m_error;
    bool m_failed = false;
    bool m_ended = false;   // the handler asked to read nothing more
    bool m_finished = false;
};

} // namespace platform
