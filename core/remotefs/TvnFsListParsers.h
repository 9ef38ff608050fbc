#pragma once

// Listing-reply parsers and JSON helpers of the server-API, WebDAV and Theater back
// ends. Internal to the core library: the back ends' _LIST_PARSER forward here.

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace Json {
class Value;
}
class CTvnFileProvider;

namespace TvnFsListParsers {

// Parses UTF-8 JSON; false with the reader's messages in `error`. Never throws.
bool ParseJson(const QByteArray& utf8, Json::Value& root, QString& error);
// The member `name` of an object (nullptr when `object` is no object or lacks it).
const Json::Value* Member(const Json::Value& object, const char* name);
// The entries of a list given as an array (index order) or an object (member-name
// byte order); nothing for any other type.
std::vector<const Json::Value*> Entries(const Json::Value& list);
// The text of a JSON string (converted from UTF-8); false for any other type.
bool ReadText(const Json::Value& value, QString& out);
// Decimal digits up to the first non-digit (none: 0; saturates at the maximum).
quint64 LeadingDigits(const QString& text);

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
