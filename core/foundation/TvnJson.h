#pragma once

// Checked access to jsoncpp values for the service clients: no lookup or
// conversion ever meets jsoncpp's type assertions, and parsing never throws.

#include <QByteArray>
#include <QString>

#include <json/json.h>

#include <optional>

namespace TvnJson {

// Parses `utf8`; false with the reader's messages in `errors`.
bool Parse(const QByteArray& utf8, Json::Value& root, QString& errors);
// A member of an object; null when `object` is not an object or lacks it.
const Json::Value* Member(const Json::Value& object, const char* name);
// An integer, unsigned or boolean value that fits in 32 signed bits.
std::optional<int> Int32(const Json::Value& value);
// A text value as UTF-16.
QString Text(const Json::Value& value);
// The compact JSON text of a value.
QString Write(const Json::Value& value);
// The status object's code ("status"."statusCode"; -1 when unusable) and message
// ("The Key "status" not found" / "The key "message" not found" when absent).
int StatusCode(const Json::Value& root, QString& message);

// StatusCode, logging "<owner>::CheckStatusCode(): Code=<code>, Message=<message>."
// at WARNING for everything but 200; at INFO for `expected`, an answer the caller
// asked for (an existence test's "not found").
int CheckStatus(const Json::Value& root, const QString& owner, int expected = 0);
// Parses a service reply into `root` and checks its status object: 200, the failing
// code, or -1 when the text is no JSON. Failures are logged at ERROR as
// "<operation>(): Json::Reader::parse() failed with error: ..." or
// "<operation>(): failed with status code: <code>" (`operation` is "Class::_METHOD").
int ParseStatusReply(const QString& text, Json::Value& root, const QString& owner, const QString& operation);

} // namespace TvnJson
