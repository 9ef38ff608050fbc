/*
 * Reads service replies through jsoncpp without letting its exceptions or type assertions reach
 * the caller. Parse builds the value tree, Member and the converters answer a wrong type with an
 * empty result, and the status functions stack on top: ParseStatusReply calls Parse and
 * CheckStatus, which calls StatusCode and logs.
 */
#include "core/foundation/TvnJson.h"

#include "core/foundation/FWLog.h"

#include <exception>
#include <limits>
#include <memory>
#include <string>

namespace TvnJson {

bool Parse(const QByteArray& utf8, Json::Value& root, QString& errors)
{
    // jsoncpp reports bad syntax through the return value but throws in some cases, such as
    // nesting that is too deep. Both end in the same failure path.
    try {
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string messages;
        if (reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &messages))
            return true;
        errors = QString::fromStdString(messages).trimmed();
    } catch (const std::exception& error) {
        errors = QString::fromUtf8(error.what());
    }
    // Drops whatever was read before the error, so a failed parse leaves a null value.
    root = Json::Value();
    return false;
}

const Json::Value* Member(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return nullptr;
    // find takes the key as a begin and end pointer and does not add a missing member, as the
    // non-const operator[] would.
    return object.find(name, name + std::char_traits<char>::length(name));
}

std::optional<int> Int32(const Json::Value& value)
{
    switch (value.type()) {
    case Json::intValue: {
        const Json::Int64 v = value.asInt64();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(v);
    }
    case Json::uintValue: {
        const Json::UInt64 v = value.asUInt64();
        if (v > Json::UInt64(std::numeric_limits<int>::max()))
            return std::nullopt;
        return int(v);
    }
    case Json::booleanValue:
        return value.asBool() ? 1 : 0;
    // Reals, texts, null, arrays and objects are not converted: 200.0 and "200" both give nullopt.
    default:
        return std::nullopt;
    }
}

QString Text(const Json::Value& value)
{
    if (!value.isString())
        return {};
    const char* begin = nullptr;
    const char* end = nullptr;
    // Begin and end pointers keep a text whole even when it contains a zero character.
    value.getString(&begin, &end);
    return begin ? QString::fromUtf8(begin, end - begin) : QString();
}

QString Write(const Json::Value& value)
{
    try {
        Json::StreamWriterBuilder builder;
        // Empty indentation puts the value on one line.
        builder["indentation"] = "";
        return QString::fromStdString(Json::writeString(builder, value));
    } catch (const std::exception&) {
        return {};
    }
}

int StatusCode(const Json::Value& root, QString& message)
{
    const Json::Value* status = Member(root, "status");
    if (!status) {
        message = QStringLiteral("The Key \"status\" not found");
        return -1;
    }
    // Stays -1 when the code is absent or not a 32-bit integer. A "status" that is not an object
    // also ends here, as Member then finds nothing in it.
    int code = -1;
    if (const Json::Value* statusCode = Member(*status, "statusCode"))
        code = Int32(*statusCode).value_or(-1);
    // On success message is left untouched.
    if (code == 200)
        return 200;
    const Json::Value* text = Member(*status, "message");
    if (!text)
        message = QStringLiteral("The key \"message\" not found");
    else if (text->isString())
        message = Text(*text);
    else
        message = Write(*text);
    return code;
}

int CheckStatus(const Json::Value& root, const QString& owner, int expected)
{
    QString message;
    const int code = StatusCode(root, message);
    if (code == 200)
        return 200;
    // 0 means that no failure is expected, so a reply whose code is 0 is still a warning.
    CFWLog::Log(expected != 0 && code == expected ? CFWLog::INFO : CFWLog::WARNING,
                owner + QStringLiteral("::CheckStatusCode(): Code=%1, Message=%2.").arg(code).arg(message));
    return code;
}

int ParseStatusReply(const QString& text, Json::Value& root, const QString& owner, const QString& operation)
{
    QString errors;
    if (!Parse(text.toUtf8(), root, errors)) {
        CFWLog::Log(CFWLog::ERROR,
                    operation + QStringLiteral("(): Json::Reader::parse() failed with error: \"%1\"").arg(errors));
        return -1;
    }
    // A failing status is logged twice, by CheckStatus with the message and below as an error of
    // the operation. root keeps the parsed reply, so the caller can still read it.
    const int code = CheckStatus(root, owner);
    if (code != 200)
        CFWLog::Log(CFWLog::ERROR, operation + QStringLiteral("(): failed with status code: %1").arg(code));
    return code;
}

} // namespace TvnJson
