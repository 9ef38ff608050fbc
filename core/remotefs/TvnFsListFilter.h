#pragma once

// What a listing may hold: only the listed folder's own direct children (and the
// folder itself once), each under a name that decodes faithfully. Shared by the
// listing parsers of the WebDAV, server-API and Theater back ends and the Disk
// trash. Internal to the core library.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace TvnFsListFilter {

// Strict percent-decoding of raw bytes: false for a '%' not followed by two hex
// digits. '+' stays '+'.
bool PercentDecode(const QByteArray& raw, QByteArray& decoded);

// Why a name (the reply's own bytes, already percent-decoded) can't stand for a
// file faithfully: empty, ".", "..", holding '/', a control character or invalid
// UTF-8. Empty when the name is fine (U+FFFD is a character like any other: the
// parsers judge the bytes, never text a decoder already repaired).
QString NameProblem(const QByteArray& name);

// Why a trash entry's href (plain UTF-8, not encoded) can't be restored: it must be
// an absolute path ('/' first, one trailing '/' allowed) of segments that are
// good names (NameProblem) of at most 255 bytes. Empty when it can.
QString TrashPathProblem(const QByteArray& href);

// Control characters of a server's text written as \xNN, for a log line.
QString ForLog(const QString& text);

// The entries of one listing reply, judged one by one against the listed folder.
class Children {
public:
    enum class Verdict { Self, Child, Skip };

    // `logName` prefixes the lines of skipped entries ("CTvnFsWebDav::_LIST_PARSER").
    // `folderPath` is the listed folder's raw (percent-encoded) absolute path;
    // with `resourceOnly` (a listing of depth 0) only the resource itself belongs.
    Children(const QString& logName, const QByteArray& folderPath, bool resourceOnly = false);

    // False when the folder path itself does not decode (nothing can be judged).
    bool isValid() const { return m_valid; }

    // Judges an entry's raw absolute path: the folder itself (the first time), a
    // direct child under a good name not seen before, or to skip (logged, with
    // `shown`, UTF-8, as the entry's text).
    Verdict judgePath(const QByteArray& rawPath, const QByteArray& shown);
    // Judges a child given by its name (already decoded): Child or Skip (logged).
    Verdict judgeName(const QByteArray& name, const QByteArray& shown);
    // Logs a skipped entry (`shown`, UTF-8) with the reason.
    void skip(const QByteArray& shown, const QString& reason) const;

private:
    Verdict judgeChild(const QByteArray& name, const QByteArray& shown);

    QString m_logName;
    QList<QByteArray> m_folder; // decoded segments of the listed folder
    QByteArray m_folderPrefix;  // the folder's raw path with one trailing '/'
    bool m_valid = true;
    bool m_resourceOnly = false;
    bool m_selfSeen = false;
    QSet<QByteArray> m_names;   // decoded names taken so far
};

// Origin and path of a URL ("http://host:port/path"), lower-case scheme and host,
// the scheme's port when none is given. `valid` false for anything else.
struct UrlParts {
    bool valid = false;
    QByteArray scheme;
    QByteArray host;
    int port = 0;
    QByteArray path;  // raw, up to '?' or '#' ("/" when empty)
    bool hasQueryOrFragment = false;
};
UrlParts SplitUrl(const QByteArray& url);

// An href of a WebDAV reply resolved against the request's URL: an absolute URL,
// a network-path reference ("//host/path") or an absolute path. `error` names why
// it can't be an entry of that server (another origin, another scheme, a relative
// path, a query); empty when `rawPath` holds its path.
bool ResolveHref(const UrlParts& base, const QByteArray& href, QByteArray& rawPath, QString& error);

} // namespace TvnFsListFilter
