#pragma once

// Listing-reply parsers of the server-API, WebDAV and Theater back ends, reading
// JSON with the same lenient readers as the Disk back end (DiskJson). Internal to
// the core library: the back ends' _LIST_PARSER forward here (the stream is
// exported for the tests' programs).

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Json {
class Value;
}
class CTvnFileProvider;
namespace platform {
struct HttpBodyChunk;
}

namespace TvnFsListParsers {

// Server-API listing: {"response":{"items":[{"href","prop":{"size","contenttype",
// "datetime"}}]}}. Records "/<node><href>" and, when "items" is there, the listed
// folder itself (`path` unchanged). 200, or -1 when the reply is not JSON.
int ParseServerApiList(const QString& node, const QString& path, const QByteArray& reply, CTvnFileProvider& provider);

// WebDAV multistatus, read in one streaming pass: one record per response that
// has href, getlastmodified and resourcetype, whatever prefix the reply binds to
// "DAV:", kept only when its href names the listed folder (`requestUrl`) itself
// (once) or, for a folder URL (trailing '/'), a direct child under a name that
// decodes faithfully, on the request's scheme, host and port; other responses are
// skipped and logged. `data` is the reply's bytes in `encoding` (a charset name;
// empty: the document's declaration). 200, or -1 (provider empty) when the reply
// is not well-formed (or refused) XML.
int ParseWebDavList(const QString& requestUrl, const char* data, qsizetype size, const QByteArray& encoding,
                    CTvnFileProvider& provider);
// The same for a reply kept as text: read as UTF-8.
int ParseWebDavList(const QString& requestUrl, const QString& reply, CTvnFileProvider& provider);
// The same for a reply read block by block from `read` (its bytes, 0 at the end,
// -1 on a failure), in the document's declared encoding: the cached listing, read
// on the calling thread a block at a time.
int ParseWebDavList(const QString& requestUrl, const std::function<qint64(char* buffer, qint64 size)>& read,
                    CTvnFileProvider& provider);

// ParseWebDavList while the reply arrives: fed the body's pieces on the transfer's
// thread (an HttpRequest body observer), it reads each piece there as it comes, so
// the listing is read by the time the transfer ends and the body need not be
// kept. It starts no thread: the transfer waits while a piece is read, and so
// does the server. Only a reply of status 200 or 207 is read.
class VELMORA_CORE_EXPORT WebDavListStream {
public:
    explicit WebDavListStream(const QString& requestUrl);
    ~WebDavListStream();
    WebDavListStream(const WebDavListStream&) = delete;
    WebDavListStream& operator=(const WebDavListStream&) = delete;

    // The body observer (transfer thread).
    void onChunk(const platform::HttpBodyChunk& chunk);
    // After the transfer's end: fills `provider` (emptied first) with the listing:
    // 200, or -1 with the provider empty (a reply cut short is not well-formed).
    // False when no listing reply was observed (`result` untouched).
    bool finish(CTvnFileProvider& provider, int& result);

    // Tests: runs on the transfer's thread before each piece of a listing reply is
    // read (an empty function ends it).
    static void setReadHookForTesting(std::function<void()> hook);

private:
    class Reading;
    QString m_requestUrl;
    std::unique_ptr<Reading> m_reading;
};

// A multistatus reply to DELETE, COPY or MOVE: 200 when every member succeeded
// (2xx) or the body is empty, else the first failing member's status
// (`failedHref` its href); -1 when the reply is not a readable multistatus.
int MultiStatusResult(const QByteArray& body, const QByteArray& encoding, QString& failedHref);

// Theater listing: the status object first (`checkStatus` reads it), then the
// top-level "items" ({"name","prop":{"actualsize","contenttype","datetime"},
// "ticketcount"}). Records "<folder><encoded name>" and, when "items" is there,
// the folder itself. 200, the status code, or -1 when the reply is not JSON.
int ParseTheaterList(const QString& folder, const QByteArray& reply, CTvnFileProvider& provider,
                     const std::function<int(const Json::Value&)>& checkStatus);

} // namespace TvnFsListParsers
