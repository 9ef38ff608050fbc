#pragma once

#include "platform/Export.h"
#include "platform/LocalFailure.h"
#include "platform/Proxy.h"

#include <QString>

#include <functional>

#include <curl/curl.h>

namespace platform {

// Initialises libcurl once per process (safe to call from any thread, any number
// of times).
VELMORA_CORE_EXPORT void curlGlobalInit();

// Options every libcurl handle of ours carries: certificate and host-name checks on,
// TLS 1.2 at least, no verbose output, no signals, the proxy set explicitly
// (CURLOPT_PROXY / CURLOPT_NOPROXY, "" when none) so libcurl's own reading of the
// environment never applies, and no wait for a name look-up at the handle's end
// (CURLOPT_QUICK_EXIT: a request stopped while its name server is silent ends at
// once, the look-up's thread ends by itself). For a `tls` request the trust anchors
// are `caFile` (pass caFileSetting()), or the system's bundle when it is empty: read
// and parsed once by the process into one store every handle uses (read again once
// the file is another: its device, inode, size or times changed), never by libcurl
// for each connection. TLS sessions are shared by every handle under the same trust
// anchors, so new connections resume them.
// libcurl tells a socket it could not open (out of descriptors, say) only as a
// connection that could not be made, a name look-up it could not start as a name
// not resolved, and trust anchors it could not read only as a TLS failure: the
// handle keeps such a failure of its own request in `failure` (its callbacks write
// there, never anywhere another request reads), which must outlive the transfer.
// A trust anchors' file that cannot be read, or holds no certificate, fails the
// request.
VELMORA_CORE_EXPORT void applyCurlDefaults(CURL* easy, const ProxySetting& proxy, const QString& caFile, bool tls,
                                           LocalFailure& failure);
// After a transfer of a handle given the defaults ended with `code`: a server
// certificate the trust anchors refused is kept in `failure` (with the reason
// libcurl's verification gave, the server and the trust anchors' file of `caFile`,
// as given to applyCurlDefaults), unless a failure of the request's own is kept
// there already.
VELMORA_CORE_EXPORT void keepTransferFailure(CURL* easy, int code, const QString& caFile, LocalFailure& failure);
// A multi handle that drives a request given the defaults must be able to be woken
// (its socket pair, made by curl_multi_init, is one of the request's local opens),
// or a stop could not reach the transfer. True when it can; else the errno why not
// (`initErrno`: errno just after curl_multi_init) is kept in `failure`: the request
// is not to be begun.
VELMORA_CORE_EXPORT bool canWake(CURLM* multi, int initErrno, LocalFailure& failure);
// The local opens of a request given the defaults, once its trust anchors are read.
enum class LocalOpen { WakeUpPair, LookUpPair, Socket };
// Tests: each local open of a handle given the defaults (the multi handle's socket
// pair, the name look-up's where a name is looked up, each socket) asks `refuse`
// first; a non-zero answer is the errno it fails with. An empty function ends it.
VELMORA_CORE_EXPORT void setSocketRefusalForTesting(std::function<int(LocalOpen)> refuse);
// Tests: the same for the opening of a TLS request's trust anchors' file. While one
// is set, every TLS request reads its file again, as if it had changed each time;
// setting or ending it makes the next one read it again.
VELMORA_CORE_EXPORT void setCaFileRefusalForTesting(std::function<int()> refuse);
// Tests: how many times this process began reading a trust anchors' file.
VELMORA_CORE_EXPORT int trustAnchorReadingsForTesting();

// The CaFile setting (empty: the system's store).
VELMORA_CORE_EXPORT QString caFileSetting();

} // namespace platform
