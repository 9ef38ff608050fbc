#include "platform/CurlCommon.h"

#include "platform/Settings.h"

#include <mutex>

namespace platform {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString caFileSetting()
{
    return Settings::value(QString::fromLatin1(Settings::CaFile), QString());
}

void applyCurlDefaults(CURL* easy, const ProxySetting& proxy, const QString& caFile)
{
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Whatever the system's OpenSSL settings allow: nothing older than TLS 1.2.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.toLocal8Bit().constData()); // libcurl copies strings
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxy.toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.bypass.toUtf8().constData());
}

} // namespace platform
