/*
 * Packs a request into a flat block of bytes and rebuilds it, so that it can pass from one host
 * process to another. The block holds the magic, the kind, the title, the remote folder, the
 * number of paths and then the paths; numbers are 32-bit little-endian, texts are UTF-8 behind
 * their byte length. encode() and decode() must keep the same field order. The module lock does
 * not travel: a decoded request has its own.
 */
#include "shellext/TvnExtRequest.h"

#include "platform/LocalChannel.h"

#include <QtEndian>

namespace shellext {

namespace {

// Stored low byte first, so the block starts with the bytes 31 52 45 56.
constexpr quint32 kMagic = 0x56455231; // "VER1"

void putU32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// The length counts UTF-8 bytes, not characters: "é" is written as the number 2 and two bytes, six
// in all.
void putText(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    putU32(out, quint32(utf8.size()));
    out.append(utf8);
}

// Reads from a block another process wrote: every length is checked against what
// is left before anything is taken.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}
    bool u32(quint32& value)
    {
        if (m_bytes.size() - m_at < 4)
            return false;
        value = qFromLittleEndian<quint32>(m_bytes.constData() + m_at);
        m_at += 4;
        return true;
    }
    bool text(QString& value)
    {
        quint32 length = 0;
        // With 10 bytes left, a stated length of 11 is refused before anything is copied.
        if (!u32(length) || qsizetype(length) > m_bytes.size() - m_at)
            return false;
        const QByteArray utf8 = m_bytes.mid(m_at, length);
        m_at += length;
        value = QString::fromUtf8(utf8);
        // Malformed text would come back as other characters: refused.
        return value.toUtf8() == utf8;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    // Held by reference, so the array must outlive the reader.
    const QByteArray& m_bytes;
    qsizetype m_at = 0;
};

} // namespace

QByteArray CTvnExtRequest::encode() const
{
    QByteArray bytes;
    putU32(bytes, kMagic);
    putU32(bytes, quint32(kind));
    putText(bytes, nodeTitle);
    putText(bytes, remoteFolder);
    putU32(bytes, quint32(localPaths.size()));
    for (const QString& path : localPaths) {
        putText(bytes, path);
        // Stops a long selection early instead of encoding all of it; the check after the loop
        // covers a request without paths.
        if (bytes.size() > platform::LocalChannel::MaxData)
            return {};
    }
    return bytes.size() > platform::LocalChannel::MaxData ? QByteArray() : bytes;
}

std::optional<CTvnExtRequest> CTvnExtRequest::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > platform::LocalChannel::MaxData)
        return std::nullopt;
    Reader in(bytes);
    quint32 magic = 0;
    quint32 kind = 0;
    quint32 count = 0;
    CTvnExtRequest request;
    // The reads rely on left-to-right evaluation, since each one moves the position for the next.
    if (!in.u32(magic) || magic != kMagic || !in.u32(kind) || kind > KIND_MOVE || !in.text(request.nodeTitle) ||
        !in.text(request.remoteFolder) || !in.u32(count))
        return std::nullopt;
    // The count is not used to reserve memory. A huge count in a short block ends at the first
    // read that fails.
    for (quint32 i = 0; i < count; ++i) {
        QString path;
        if (!in.text(path) || path.isEmpty() || path.contains(QChar(0)))
            return std::nullopt;
        request.localPaths << path;
    }
    if (!in.atEnd())
        return std::nullopt;
    request.kind = int(kind);
    return request;
}

bool CTvnExtRequest::isRequestMessage(uint message)
{
    return message == WM_TVN_EXT_SEARCH || message == WM_TVN_EXT_BACKUP || message == WM_TVN_EXT_UPLOAD;
}

} // namespace shellext
