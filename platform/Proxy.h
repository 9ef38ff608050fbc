#pragma once

#include "platform/Export.h"

#include <QString>
#include <QUrl>

namespace platform {

// The proxy a request to some address goes through, as the environment gives it.
struct ProxySetting {
    QString proxy;  // e.g. "http://proxy.example:3128"; empty: direct
    QString bypass; // the no_proxy list as written (comma-separated hosts/domains)

    // True when either a proxy or a bypass list was found.
    bool found() const { return !proxy.isEmpty() || !bypass.isEmpty(); }
};

// Proxy for `url` from the environment only (no automatic discovery, no setting):
// https_proxy or http_proxy by the URL's scheme, else all_proxy; each name in lower
// case first, then upper case. The bypass list is no_proxy (NO_PROXY).
VELMORA_CORE_EXPORT ProxySetting proxyForUrl(const QUrl& url);

} // namespace platform
