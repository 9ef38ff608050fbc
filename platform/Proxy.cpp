/*
 * Picks the proxy for a URL by its scheme from environment variables and adds the bypass list,
 * which it passes on without applying it.
 */
#include "platform/Proxy.h"

#include <cstdlib>

namespace platform {

namespace {

// The variable in lower case, else in upper case; empty when neither is set.
QString fromEnvironment(const char* lowerName)
{
    const QByteArray lower(lowerName);
    // A variable set to nothing counts as unset, so the upper-case name still gets its turn.
    if (const char* value = std::getenv(lower.constData()); value && *value)
        return QString::fromLocal8Bit(value).trimmed();
    const QByteArray upper = lower.toUpper();
    if (const char* value = std::getenv(upper.constData()); value && *value)
        return QString::fromLocal8Bit(value).trimmed();
    return {};
}

} // namespace

ProxySetting proxyForUrl(const QUrl& url)
{
    ProxySetting setting;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        setting.proxy = fromEnvironment("https_proxy");
    else if (scheme == QLatin1String("http"))
        setting.proxy = fromEnvironment("http_proxy");
    // Schemes other than http and https come straight here.
    if (setting.proxy.isEmpty())
        setting.proxy = fromEnvironment("all_proxy");
    setting.bypass = fromEnvironment("no_proxy");
    return setting;
}

} // namespace platform
