#pragma once

// Reply rules shared by the Disk back end's account operations (tickets, trash,
// version history, account and plans, operation history). Internal to the core
// library: not exported.

#include "core/remotefs/TvnDiskApiRequest.h"

#include <QByteArray>
#include <QString>

#include <json/value.h>

namespace DiskAccountRules {

// "https://<DiskApiHost>" + `path`.
QString Endpoint(const char* path);

// User text for a URL: percent-encoded, then made URL-safe.
QString EncodeForUrl(const QString& text);
// Text that arrives percent-encoded: only made URL-safe.
QString SafeForUrl(const QString& encoded);

// "<name>() with arg: "<arg>" invoked..." at INFO; secret query values left out.
void LogEntry(const QString& name, const QString& arg);
// "<name>() invoked..." at INFO.
void LogEntry(const QString& name);
// A DEBUG line "<key>: <value>" of an entry being read.
void LogMember(const char* key, const QString& value);
// The DEBUG line that closes an entry that was taken.
void LogEntryEnd();

// Parses a 2xx reply. A reply that is not a JSON object is logged as
// "<name>(): Json::Reader::parse() failed with error: ..." and gives false.
bool ParseReply(const QString& name, const QByteArray& utf8, Json::Value& root);
// The Disk status object's code: 200, -1 when missing, or the server's code.
int StatusRule(const Json::Value& root);
// Sends one request (asynchronously when `asyncWait` is given) and reads its reply
// into `root`: 200, the request's own failure, -1 for a reply that is not a JSON
// object (or is larger than `replyLimit` bytes, 0: no bound), or the status
// object's code.
int CallForStatus(const QString& name, const QString& url, const QString& login, const QString& password,
                  int opCode, Json::Value& root, const CTvnDiskApiRequest::AsyncWait& asyncWait = {},
                  qint64 replyLimit = 0);
// 200 when the top-level "resultCode" is 100 (logged at DEBUG), else -1.
int ResultCodeRule(const QString& name, const Json::Value& root);

// Member readers; each checks the type first and never throws.
// A string member; false when missing or not a string.
bool Text(const Json::Value& object, const char* name, QString& out);
// A non-empty string member.
bool NonEmptyText(const Json::Value& object, const char* name, QString& out);
// An integer member (JSON number, boolean or decimal text); false when missing or
// of another type.
bool Int(const Json::Value& object, const char* name, int& out);
// An unsigned 64-bit member (JSON integer or decimal text).
bool UInt64(const Json::Value& object, const char* name, quint64& out);
bool Has(const Json::Value& object, const char* name);

// Ticket dates: cut at the last '.' (when it is not the first character), every
// '-' becomes '/'.
QString TicketDate(const QString& text);
// History dates: positions 4, 7 -> '/', 10 -> ' ', 13, 16 -> ':' when the text has
// at least 17 characters; shorter texts stay as they are.
QString HistoryDate(const QString& text);

} // namespace DiskAccountRules
