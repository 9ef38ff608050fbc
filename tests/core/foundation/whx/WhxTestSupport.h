#pragma once

#include "foundation/shared/WHXClient.h"

#include "support/FakeServer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

#include <chrono>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

// A session and a connection to 127.0.0.1:<port>.
struct WhxClient {
    explicit WhxClient(quint16 port, const QString& user = {}, const QString& password = {})
        : connection(session.GetHttpConnection(QStringLiteral("127.0.0.1"), port, user, password))
    {
    }

    std::unique_ptr<CWHXHttpFile> open(const QString& verb, const QString& object, uint32_t flags = 0)
    {
        return connection->OpenRequest(verb, object, flags);
    }

    CWHXInternetSession session;
    std::unique_ptr<CWHXHttpConnection> connection;
};

// The error number `call` throws (0 when it does not throw).
inline uint32_t whxError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CWHXInternetException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// Uploads `length` pattern bytes in 16 KiB writes.
inline void writePattern(CWHXHttpFile& file, qint64 length, qint64 block = 16 * 1024)
{
    for (qint64 offset = 0; offset < length; offset += block) {
        const QByteArray bytes = testsupport::patternBytes(offset, std::min(block, length - offset));
        file.Write(bytes.constData(), std::size_t(bytes.size()));
    }
}

// Cheap bytes for the big transfers: a fixed 64 KiB block whose first 8 bytes carry
// the block's number, so lost, doubled or reordered blocks change the CRC.
inline QByteArray numberedBytes(qint64 offset, qint64 count)
{
    static const QByteArray base = [] {
        QByteArray block(64 * 1024, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        return block;
    }();
    QByteArray bytes;
    bytes.reserve(count);
    while (count > 0) {
        const qint64 index = offset / base.size();
        const qint64 within = offset % base.size();
        QByteArray block = base;
        std::memcpy(block.data(), &index, sizeof index);
        const qint64 n = std::min<qint64>(count, base.size() - within);
        bytes.append(block.constData() + within, n);
        offset += n;
        count -= n;
    }
    return bytes;
}

// Reads the body to its end in 16 KiB reads; returns its size and CRC.
struct BodyDigest {
    qint64 size = 0;
    quint32 crc = 0;
};
BodyDigest readAll(CWHXHttpFile& file, std::size_t block = 16 * 1024);
