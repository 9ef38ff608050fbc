#include "core/remotefs/TvnFsListParsers.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnJson.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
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

namespace {

bool ReadItem(const Json::Value& item, const char* key, const char* sizeKey, ItemTexts& texts)
{
    const Json::Value* keyValue = DiskJson::Member(item, key);
    const Json::Value* prop = DiskJson::Member(item, "prop");
    if (!keyValue || !prop)
        return false;
    const Json::Value* size = DiskJson::Member(*prop, sizeKey);
    const Json::Value* type = DiskJson::Member(*prop, "contenttype");
    const Json::Value* datetime = DiskJson::Member(*prop, "datetime");
    return size && type && datetime && DiskJson::ReadText(*keyValue, texts.key) && DiskJson::ReadText(*size, texts.size)
        && DiskJson::ReadText(*type, texts.type) && DiskJson::ReadText(*datetime, texts.time);
}

} // namespace

int ParseServerApiList(const QString& node, const QString& path, const QString& reply, CTvnFileProvider& provider)
{
    provider.ResetFileProvider();
    Json::Value root;
    QString error;
    if (!TvnJson::Parse(Utils::Utf16ToUtf8(reply), root, error)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFsTvnApi::_LIST_PARSER(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return -1;
    }
    const Json::Value* response = DiskJson::Member(root, "response");
    if (!response)
        return 200;
    const Json::Value* items = DiskJson::Member(*response, "items");
    if (!items)
        return 200;
    for (const Json::Value* item : DiskJson::Entries(items)) {
        ItemTexts texts;
        if (!ReadItem(*item, "href", "size", texts))
            continue;
        provider.AddFile(std::make_unique<CTvnFile>(QLatin1Char('/') + node + texts.key, texts.type == kFolderType,
                                                    QString(), texts.time, DiskJson::ParseUInt64Text(texts.size), 0u));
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
        const quint64 size = length ? DiskJson::ParseUInt64Text(length.text().trimmed()) : 0;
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
    if (!TvnJson::Parse(Utils::Utf16ToUtf8(reply), root, error)) {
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
    const Json::Value* items = DiskJson::Member(root, "items");
    if (!items)
        return 200;
    for (const Json::Value* item : DiskJson::Entries(items)) {
        ItemTexts texts;
        if (!ReadItem(*item, "name", "actualsize", texts))
            continue;
        quint32 tickets = 0;
        if (const Json::Value* count = DiskJson::Member(*item, "ticketcount")) {
            if (count->isUInt())
                tickets = count->asUInt();
            else if (count->isInt() && count->asInt() > 0)
                tickets = quint32(count->asInt());
        }
        provider.AddFile(std::make_unique<CTvnFile>(folder + Utils::UrlEncode(texts.key), texts.type == kFolderType,
                                                    QString(), texts.time, DiskJson::ParseUInt64Text(texts.size), tickets));
    }
    provider.AddFile(std::make_unique<CTvnFile>(folder, true, QString(), QString(), quint64(0), 0u));
    return 200;
}

} // namespace TvnFsListParsers
