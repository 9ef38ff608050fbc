/*
 * Turns the options text stored in a record into its switches, reset link and additional links.
 * TvnDiskOemInfoParse() lets parse() fill a copy and moves it back only on 200, so the caller sees
 * either the whole result or no change. Missing members keep the values the record came with,
 * while values of a wrong type switch an option off or skip a link rather than fail the parse.
 */
#include "core/foundation/TvnDiskOemInfo.h"

#include "core/foundation/FWLog.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>

namespace {

QString fromUtf8(const std::string& text)
{
    // Passing the size keeps text after an embedded null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A member of an object; a null value when `object` is not an object or lacks it,
// so no lookup ever meets jsoncpp's type assertions.
const Json::Value* member(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return nullptr;
    return object.find(name, name + std::char_traits<char>::length(name));
}

void readSwitch(const Json::Value& uiElements, const char* name, bool& value)
{
    // An absent switch leaves the value alone, but a present one must be a real boolean: 1 or
    // "true" counts as false.
    if (const Json::Value* v = member(uiElements, name))
        value = v->isBool() && v->asBool();
}

// One "extensions" element: (title, url), or false when it is to be skipped.
bool readLink(const Json::Value& element, CTvnDiskOemInfo::Link& link)
{
    if (!element.isObject())
        return false;
    // A missing title or url only leaves that half empty, so an element with just a url still
    // gives a link; a member of another type rejects the element.
    if (const Json::Value* title = member(element, "title")) {
        if (!title->isString())
            return false;
        link.first = fromUtf8(title->asString());
    }
    if (const Json::Value* url = member(element, "url")) {
        if (!url->isString())
            return false;
        link.second = fromUtf8(url->asString());
    }
    return true;
}

int parse(CTvnDiskOemInfo& info)
{
    const QByteArray utf8 = info.m_strOemInfo.toUtf8();
    Json::CharReaderBuilder builder;
    // Makes text after the JSON document an error, so "{} x" fails instead of passing as an empty
    // object.
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &errors)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnDiskApiBase::_PROPERTY_PARSE(): Json::Reader::parse() failed with error: \"%1\"")
                        .arg(fromUtf8(errors).trimmed()));
        return -1;
    }

    if (const Json::Value* resultCode = member(root, "resultCode")) {
        // asInt() throws on a value it cannot convert, hence the check. The code is only logged
        // here and does not change the result.
        if (resultCode->isConvertibleTo(Json::intValue))
            CFWLog::Log(CFWLog::DEBUG, QStringLiteral("CTvnDiskApiBase::_PROPERTY_PARSE(): ResultCode = \"%1\"")
                                           .arg(resultCode->asInt()));
    }

    const Json::Value* uiElements = member(root, "uielements");
    // A reply without this object is valid and leaves the options as they were.
    if (!uiElements || !uiElements->isObject())
        return 200;
    readSwitch(*uiElements, "changeAccountName", info.m_bEnableAccountNameChange);
    readSwitch(*uiElements, "changePass", info.m_bEnablePasswordChange);
    readSwitch(*uiElements, "changePlan", info.m_bEnablePlanChange);
    readSwitch(*uiElements, "showResetPassLink", info.m_bEnablePasswordReset);
    // Has to follow the switches: a urlResetPass that is not a string turns the password reset off
    // even if showResetPassLink was true. A missing one leaves the switch as read.
    if (const Json::Value* url = member(*uiElements, "urlResetPass")) {
        if (url->isString())
            info.m_strPasswordResetLink = fromUtf8(url->asString());
        else
            info.m_bEnablePasswordReset = false;
    }
    // Links are added to those already in the record, so pass a newly reset record to get just
    // this reply's links.
    if (const Json::Value* extensions = member(*uiElements, "extensions")) {
        if (extensions->isArray()) {
            for (Json::ArrayIndex i = 0; i < extensions->size(); ++i) {
                CTvnDiskOemInfo::Link link;
                if (readLink((*extensions)[i], link))
                    info.m_additionalLinks.push_back(std::move(link));
            }
        } else if (extensions->isObject()) {
            // The extensions may also come as an object; its keys serve only for the order, which
            // jsoncpp sorts as text, so "10" comes before "2".
            for (const std::string& name : extensions->getMemberNames()) {
                CTvnDiskOemInfo::Link link;
                if (readLink((*extensions)[name], link))
                    info.m_additionalLinks.push_back(std::move(link));
            }
        }
    }
    return 200;
}

} // namespace

int TvnDiskOemInfoParse(CTvnDiskOemInfo* info)
{
    if (!info)
        return -1;
    // Work on a copy so a failure half-way leaves the record as it was.
    CTvnDiskOemInfo parsed = *info;
    // jsoncpp reports some errors by throwing, such as nesting beyond its limit; catching them
    // here turns them into -1, with the caller's record untouched.
    try {
        const int result = parse(parsed);
        if (result == 200)
            *info = std::move(parsed);
        return result;
    } catch (const std::exception& e) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnDiskApiBase::_PROPERTY_PARSE(): Json::Reader::parse() failed with error: \"%1\"")
                        .arg(QString::fromUtf8(e.what())));
        return -1;
    }
}
