#include "core/remotefs/TvnFsListParsers.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/shared/Utils.h"
#include "platform/XmlDocument.h"

#include <curl/curl.h>
#include <json/json.h>

#include <limits>
#include <memory>

namespace TvnFsListParsers {

namespace {

const QString kFolderType = QStringLiteral("httpd/unix-directory");

// A curl_url handle freed on scope exit.
struct CurlUrl {
    CURLU* handle = curl_url();
    ~CurlUrl() { curl_url_cleanup(handle); }
    QByteArray part(CURLUPart which) const
    {
        char* text = nullptr;
        if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || !text)
            return {};
        QByteArray result(text);
        curl_free(text);
        return result;
    }
};

// The texts of one listing item: its `key` member and the "prop" members
// `sizeKey`, "contenttype" and "datetime".
struct ItemTexts {
    QString key, size, type, time;
};

// False when the item lacks any of them or one is no JSON string.
bool ReadItem(const Json::Value& item, const char* key, const char* sizeKey, ItemTexts& texts);

} // namespace

bool ParseJson(const QByteArray& utf8, Json::Value& root, QString& error)
{
    try {
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (reader->parse(utf8.constData(), utf8.constData() + utf8.size(), &root, &errors))
            return true;
        error = QString::fromStdString(errors).trimmed();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    return false;
}

const Json::Value* Member(const Json::Value& object, const char* name)
{
    if (!object.isObject())
        return nullptr;
    return object.find(name, name + std::char_traits<char>::length(name));
}

std::vector<const Json::Value*> Entries(const Json::Value& list)
{
    std::vector<const Json::Value*> entries;
    if (list.isArray()) {
        for (Json::ArrayIndex i = 0; i < list.size(); ++i)
            entries.push_back(&list[i]);
    } else if (list.isObject()) {
        // getMemberNames() comes back in byte order of the names.
        for (const std::string& name : list.getMemberNames()) {
            if (const Json::Value* entry = list.find(name.data(), name.data() + name.size()))
                entries.push_back(entry);
        }
    }
    return entries;
}

bool ReadText(const Json::Value& value, QString& out)
{
    if (!value.isString())
        return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!value.getString(&begin, &end) || !begin)
        return false;
    out = Utils::Utf8ToUtf16(QByteArray(begin, int(end - begin)));
    return true;
}

quint64 LeadingDigits(const QString& text)
{
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        const quint64 digit = quint64(c.unicode() - '0');
        if (value > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::numeric_limits<quint64>::max();
        value = value * 10 + digit;
    }
    return value;
}

namespace {

bool ReadItem(const Json::Value& item, const char* key, const char* sizeKey, ItemTexts& texts)
{
    const Json::Value* keyValue = Member(item, key);
    const Json::Value* prop = Member(item, "prop");
    if (!keyValue || !prop)
        return false;
    const Json::Value* size = Member(*prop, sizeKey);
    const Json::Value* type = Member(*prop, "contenttype");
    const Json::Value* datetime = Member(*prop, "datetime");
    return size && type && datetime && ReadText(*keyValue, texts.key) && ReadText(*size, texts.size)
        && ReadText(*type, texts.type) && ReadText(*datetime, texts.time);
}

} // namespace

int ParseServerApiList(const QString& node, const QString& path, const QString& reply, CTvnFileProvider& provider)
{
    provider.ResetFileProvider();
    Json::Value root;
    QString error;
    if (!ParseJson(Utils::Utf16ToUtf8(reply), root, error)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFsTvnApi::_LIST_PARSER(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return -1;
    }
    const Json::Value* response = Member(root, "response");
    if (!response)
        return 200;
    const Json::Value* items = Member(*response, "items");
    if (!items)
        return 200;
    for (const Json::Value* item : Entries(*items)) {
        ItemTexts texts;
        if (!ReadItem(*item, "href", "size", texts))
            continue;
        provider.AddFile(std::make_unique<CTvnFile>(QLatin1Char('/') + node + texts.key, texts.type == kFolderType,
                                                    QString(), texts.time, LeadingDigits(texts.size), 0u));
    }
    provider.AddFile(std::make_unique<CTvnFile>(path, true, QString(), QString(), quint64(0), 0u));
    return 200;
}

QString WebDavHref(const QString& href)
{
    QString result = href;
    CurlUrl url;
    if (url.handle
        && curl_url_set(url.handle, CURLUPART_URL, href.toUtf8().constData(),
                        CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE)
               == CURLUE_OK) {
        // An absolute URL: its path and what follows it.
        const QByteArray path = url.part(CURLUPART_PATH);
        const QByteArray query = url.part(CURLUPART_QUERY);
        const qsizetype authority = href.indexOf(QLatin1String("://"));
        const bool hasPath = authority >= 0 && href.indexOf(QLatin1Char('/'), authority + 3) >= 0;
        if (path.isEmpty() || !hasPath) {
            result.clear();
        } else {
            result = QString::fromUtf8(path);
            if (!query.isEmpty())
                result += QLatin1Char('?') + QString::fromUtf8(query);
        }
    }
    result.replace(QLatin1Char('+'), QLatin1String("%2B"));
    return result;
}

int ParseWebDavList(const QString& reply, CTvnFileProvider& provider)
{
    provider.ResetFileProvider();
    platform::XmlDocument document;
    if (!document.loadXml(reply)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnFsWebDav::_LIST_PARSER(): IXMLDOMDocument::loadXML() failed "
                                                  "with err code: \"%1\", with reason: \"%2\"")
                                       .arg(QStringLiteral("C00CE502"), document.errorText()));
        return -1;
    }
    document.registerNamespace(QStringLiteral("D"), QStringLiteral("DAV:"));
    for (const platform::XmlNode& response : document.selectNodes(QStringLiteral("/D:multistatus/D:response"))) {
        const platform::XmlNode href = response.selectSingleNode(QStringLiteral("./D:href"));
        if (!href)
            continue;
        const platform::XmlNode length = response.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:getcontentlength"));
        const platform::XmlNode modified = response.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:getlastmodified"));
        if (!modified)
            continue;
        const platform::XmlNode type = response.selectSingleNode(QStringLiteral("./D:propstat/D:prop/D:resourcetype"));
        if (!type)
            continue;
        const bool folder = !type.selectSingleNode(QStringLiteral("./D:collection")).isNull();
        const quint64 size = length ? LeadingDigits(length.text().trimmed()) : 0;
        provider.AddFile(std::make_unique<CTvnFile>(WebDavHref(href.text().trimmed()), folder, QString(),
                                                    modified.text().trimmed(), size, 0u));
    }
    return 200;
}

int ParseTheaterList(const QString& folder, const QString& reply, CTvnFileProvider& provider,
                     const std::function<int(const Json::Value&)>& checkStatus)
{
    provider.ResetFileProvider();
    Json::Value root;
    QString error;
    if (!ParseJson(Utils::Utf16ToUtf8(reply), root, error)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFsTheaterApi::_LIST_PARSER(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return -1;
    }
    int status = -1;
    try {
        status = checkStatus(root);
    } catch (const std::exception&) {
        status = -1;
    }
    if (status != 200) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnFsTheaterApi::_LIST_PARSER(): failed with status code: %1").arg(status));
        return status;
    }
    const Json::Value* items = Member(root, "items");
    if (!items)
        return 200;
    for (const Json::Value* item : Entries(*items)) {
        ItemTexts texts;
        if (!ReadItem(*item, "name", "actualsize", texts))
            continue;
        quint32 tickets = 0;
        if (const Json::Value* count = Member(*item, "ticketcount")) {
            if (count->isUInt())
                tickets = count->asUInt();
            else if (count->isInt() && count->asInt() > 0)
                tickets = quint32(count->asInt());
        }
        provider.AddFile(std::make_unique<CTvnFile>(folder + Utils::UrlEncode(texts.key), texts.type == kFolderType,
                                                    QString(), texts.time, LeadingDigits(texts.size), tickets));
    }
    provider.AddFile(std::make_unique<CTvnFile>(folder, true, QString(), QString(), quint64(0), 0u));
    return 200;
}

} // namespace TvnFsListParsers
