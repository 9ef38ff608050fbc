#pragma once

#include "platform/Export.h"

#include <QString>

namespace platform {

// What a request could not do on this computer, kept with that request's own
// result by whoever made it: its status tells each of these only as the network's
// failure. A server's certificate the trust anchors in use refuse is kept here too,
// with the file that holds those anchors: it is this computer's decision, not the
// network's, and no second sending changes it.
struct VELMORA_CORE_EXPORT LocalFailure {
    enum class Source {
        None,
        TrustAnchors,       // the trust anchors' file could not be read (`error`; EBADMSG: it holds no certificate)
        Socket,             // a socket or socket pair the request needed (`error`)
        Item,               // the item's own file on this computer (`error`)
        RefusedCertificate, // the server's certificate (`error`: the verification's X509_V_ERR_* result)
    };
    Source source = Source::None;
    int error = 0;
    QString file;   // TrustAnchors, RefusedCertificate: the trust anchors' file in use
    QString server; // RefusedCertificate: the server's host

    static LocalFailure socket(int error) { return {Source::Socket, error, {}, {}}; }
    static LocalFailure item(int error) { return {Source::Item, error, {}, {}}; }

    explicit operator bool() const { return source != Source::None; }
    bool operator==(const LocalFailure&) const = default;

    // The request's trust anchors could not be read, or refused the server's
    // certificate: sending it again changes nothing until someone acts.
    bool IsFinal() const { return source == Source::TrustAnchors || source == Source::RefusedCertificate; }
    // The trust anchors' file itself is at fault (not there, not readable by this
    // user, not a bundle of certificates): told as the file's, naming it. Any other
    // errno of its reading (out of descriptors or memory, an I/O error) is the
    // machine's, as for every other open.
    bool IsTrustAnchorsFile() const;
    // The reason in the system's words: strerror of `error`, or the certificate
    // verification's text.
    QString SystemReason() const;
    // What failed and why, for a log line ("the trust anchors' file \"...\" could
    // not be read: No such file or directory").
    QString ForLog() const;
};

} // namespace platform
