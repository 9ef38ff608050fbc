#pragma once

// The push server's line protocol, kept apart from the connection so both halves
// can be checked on their own: the framing of received bytes into lines, and the
// reading of one line ("cmd<US>{json}<US>message").

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Splits the received byte stream into lines ended by CR LF, whatever the reads
// look like: a line split over several reads is joined, several lines in one read
// come out one by one. A lone CR or LF is part of a line. A line that reaches
// MaxLineBytes without its end is handed out in pieces of at most that size (cut
// before a UTF-8 character, so each piece decodes), so the buffer stays bounded.
class VELMORA_CORE_EXPORT CTvnPushLineReader {
public:
    static constexpr qsizetype MaxLineBytes = 8064;

    // Bytes the next read may ask for (the buffer never holds more than a line).
    qsizetype room() const { return MaxLineBytes - m_pending.size(); }
    // Adds received bytes (any amount) and returns the lines now complete, without
    // their CR LF, in order.
    std::vector<QByteArray> append(const char* data, qsizetype size);
    std::vector<QByteArray> append(const QByteArray& bytes) { return append(bytes.constData(), bytes.size()); }
    // Bytes of an unfinished line.
    qsizetype pending() const { return m_pending.size(); }
    void clear() { m_pending.clear(); }

private:
    QByteArray m_pending;
};

// One line as the monitor acts on it.
struct VELMORA_CORE_EXPORT TvnPushNotice {
    bool valid = false; // decoded (UTF-8 up to the first zero byte) and has fields
    QString command;    // field 1 ("sync", "notify", "all", "ping", ...)
    int cls = 0;        // the payload's "cls" (0 when absent or not a number)
    QString source;     // cls 1: "src"; cls 2: the elements' common "src", else all joined
    long long sum = 0;  // cls 2: the sum of the elements' "num"
    QString message;    // field 3 with "%act" (and, for cls 2, "%num") filled in
};

// Reads one line (without CR LF; a trailing CR LF left on is removed once).
// Fields are split at U+001F, empty fields dropped; `nodeTitle` replaces "%act".
VELMORA_CORE_EXPORT TvnPushNotice ParsePushLine(const QByteArray& line, const QString& nodeTitle);
