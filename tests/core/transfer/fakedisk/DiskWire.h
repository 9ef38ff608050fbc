#pragma once

// A minimal client of the Disk transfer wire for the fake's own tests: requests
// written byte by byte as the service expects them, over the project's HTTP/1.0
// push/pull classes.

#include "foundation/shared/WHXClient.h"

#include "support/FakeServer.h"

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <memory>
#include <vector>

namespace fakedisk {

// The delimiter lines in a body put two more hyphens in front of this, so there it starts with
// five.
inline constexpr const char* Boundary = "---TvNsHeLlBoUnDaRy123456";

// One exchange: the HTTP status and body, or the WinHTTP error that ended it.
struct Reply {
    // Stays 0 when the exchange failed before a status was read.
    int status = 0;
    QByteArray body;
    uint32_t error = 0;
    // Stays -1 unless the reply stated a length, which keeps "no length" apart from a length of 0.
    qint64 contentLength = -1;
};

// The second argument is the sum of the bytes that came before, so a sum can be carried across
// pieces: crcOf(b, crcOf(a)) equals crcOf(a + b).
inline quint32 crcOf(const QByteArray& bytes, quint32 crc = 0)
{
    return quint32(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// Pads to eight lower-case digits: 0 gives "00000000" and 0x1f gives "0000001f".
inline QString hex8(quint32 value)
{
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

// The value of a member of the service's reply layout ("key": value up to the
// comma or line end; quotes dropped).
inline QByteArray member(const QByteArray& reply, const QByteArray& key)
{
    // The opening quote keeps the key from matching the tail of a longer name.
    const QByteArray marker = '"' + key + "\": ";
    const qsizetype at = reply.indexOf(marker);
    // A missing member and an empty one both come back as an empty array.
    if (at < 0)
        return {};
    const qsizetype from = at + marker.size();
    qsizetype end = from;
    while (end < reply.size() && reply[end] != ',' && reply[end] != '\n')
        ++end;
    QByteArray value = reply.mid(from, end - from);
    if (value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The fields of one upload request, in the order they go on the wire.
struct UploadForm {
    QString opesrc = QStringLiteral("PC-1");
    QString devid = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString timestamp;   // empty: no field
    QString chksum;
    QString contentKey;  // empty: the initial request
    // Written as first-last/total with an inclusive last byte, such as 0-524287/1049576.
    QString range;
    QString folder = QStringLiteral("/docs/");
    QString fileName = QStringLiteral("a.bin");
};

inline QByteArray formBody(const UploadForm& form, const QByteArray& bytes, const QByteArray& boundary = Boundary)
{
    QByteArray head;
    auto field = [&](const char* name, const QString& value) {
        // An empty value drops the whole part, header included; this is how an initial request
        // goes out without a contentkey.
        if (value.isEmpty())
            return;
        head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value.toUtf8() + "\r\n";
    };
    field("opesrc", form.opesrc);
    field("devid", form.devid);
    field("confrictmode", QStringLiteral("overwrite"));
    field("timestamp", form.timestamp);
    field("chksum", form.chksum);
    field("contentkey", form.contentKey);
    field("contentrange", form.range);
    field("path", form.folder);
    // The file part comes last and is written even when there are no bytes to send.
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + form.fileName.toUtf8()
        + "\"\r\n\r\n";
    return head + bytes + "\r\n--" + boundary + "--\r\n";
}

class Client {
public:
    Client(quint16 port, const QString& login, const QString& password)
        : m_connection(m_session.GetHttpConnection(QStringLiteral("127.0.0.1"), port, login, password))
    {
    }

    Reply get(const QString& object, std::size_t readBlock = 16 * 1024)
    {
        return exchange(QStringLiteral("GET"), object, {}, {}, readBlock);
    }

    Reply post(const QString& object, const QByteArray& body, const QByteArray& boundary = Boundary)
    {
        return exchange(QStringLiteral("POST"), object, body,
                        "Content-Type: multipart/form-data; boundary=" + boundary, 16 * 1024);
    }

    Reply exchange(const QString& verb, const QString& object, const QByteArray& body, const QByteArray& extraHeader,
                   std::size_t readBlock)
    {
        Reply reply;
        try {
            auto file = m_connection->OpenRequest(verb, object, WHX_FLAG_SECURE);
            QString headers = QStringLiteral("Connection: close\r\nCache-Control: no-cache");
            if (!extraHeader.isEmpty())
                headers += QStringLiteral("\r\n") + QString::fromLatin1(extraHeader);
            file->AddRequestHeaders(headers);
            // The length is announced before the body, so the loop below has to write exactly this
            // many bytes.
            file->SendRequest(uint64_t(body.size()));
            // The last piece is the remainder; an empty body, as in a get, writes nothing.
            for (qsizetype done = 0; done < body.size(); done += 16384)
                file->Write(body.constData() + done, std::size_t(std::min<qsizetype>(16384, body.size() - done)));
            file->ReceiveResponse();
            uint32_t status = 0;
            file->QueryInfoStatusCode(status);
            reply.status = int(status);
            QString length;
            if (file->QueryContentLength(length))
                reply.contentLength = length.toLongLong();
            std::vector<char> buffer(readBlock);
            for (;;) {
                const std::size_t n = file->Read(buffer.data(), buffer.size());
                if (n == 0)
                    break;
                reply.body.append(buffer.data(), qsizetype(n));
            }
        } catch (const CWHXInternetException& e) {
            // What was stored before the failure stays in the reply, so a cut download returns its
            // status and the bytes read so far together with the error.
            reply.error = e.GetErrorCode();
        }
        return reply;
    }

private:
    // Declared before m_connection, whose initializer uses it, and therefore also destroyed after
    // it.
    CWHXInternetSession m_session;
    std::unique_ptr<CWHXHttpConnection> m_connection;
};

} // namespace fakedisk
