#pragma once

// Listing-reply parsers of the server-API, WebDAV and Theater back ends, reading
// JSON with the same lenient readers as the Disk back end (DiskJson). Internal to
// the core library: the back ends' _LIST_PARSER forward here.

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace Json {
class Value;
}
class CTvnFileProvider;

namespace TvnFsListParsers {

// Server-API listing: {"response":{"items":[{"href","prop":{"size","contenttype",
// "datetime"}}]}}. Records "/<node><href>" and, when "items" is there, the listed
// folder itself (`path` unchanged). 200, or -1 when the reply is not JSON.
int ParseServerApiList(const QString& node, const QString& path, const QString& reply, CTvnFileProvider& provider);

// WebDAV multistatus: one record per response that has href, getlastmodified and
// resourcetype, whatever prefix the reply binds to "DAV:". 200, or -1 when the
// reply is not well-formed (or refused) XML.
int ParseWebDavList(const QString& reply, CTvnFileProvider& provider);
// A response's href as the record takes it: the path and query of an absolute
// URL (empty when it has no path), a plain path unchanged; each literal '+' is
// written as "%2B" so the record's decoding keeps it.
QString WebDavHref(const QString& href);

// Theater listing: the status object first (`checkStatus` reads it), then the
// top-level "items" ({"name","prop":{"actualsize","contenttype","datetime"},
// "ticketcount"}). Records "<folder><encoded name>" and, when "items" is there,
// the folder itself. 200, the status code, or -1 when the reply is not JSON.
int ParseTheaterList(const QString& folder, const QString& reply, CTvnFileProvider& provider,
                     const std::function<int(const Json::Value&)>& checkStatus);

} // namespace TvnFsListParsers
