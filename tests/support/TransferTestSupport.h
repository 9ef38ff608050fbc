#pragma once

// Doubles and helpers for the transfer back-end tests: a recording progress window,
// a clock whose tick count moves on every reading, a receiver of window messages,
// a server that answers without a status line, and local file helpers.

#include "core/transfer/TvnFileTransferInterface.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/Clock.h"
#include "platform/WindowMessage.h"
#include "support/FakeServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Records what a transfer shows; `onPosition` runs on the transfer's thread.
class RecordingProgressDlg : public CTvnComnProgressDlg {
public:
    bool create() override { return true; }
    void setTitle(const QString&) override {}
    void setText(const QString& text) override
    {
        std::lock_guard lock(m_mutex);
        texts.push_back(text);
    }
    void setSpeed(const QString& speed) override
    {
        std::lock_guard lock(m_mutex);
        speeds.push_back(speed);
    }
    void setRatio(const QString&) override {}
    void setMaxOfAmount(int) override {}
    void setMaxOfSingle(int maximum) override
    {
        std::lock_guard lock(m_mutex);
        maxima.push_back(maximum);
    }
    void setPosOfSingle(int position) override
    {
        {
            std::lock_guard lock(m_mutex);
            positions.push_back(position);
        }
        if (onPosition)
            onPosition(position);
    }
    void setPosOfAmount(int) override {}
    void startIndefiniteProgress() override {}
    void stopIndefiniteProgress() override {}
    void show(bool) override {}
    void hide() override {}
    void setFocus() override {}
    void enableCancel(bool) override {}
    void setEnded() override { ended = true; }
    bool isVisible() override { return true; }
    bool isWindow() override { return window; }
    // The window was told that what it shows has ended (Close instead of Stop).
    std::atomic<bool> ended{false};

    std::vector<int> positionsSeen() const
    {
        std::lock_guard lock(m_mutex);
        return positions;
    }
    std::vector<QString> speedsSeen() const
    {
        std::lock_guard lock(m_mutex);
        return speeds;
    }
    std::vector<QString> textsSeen() const
    {
        std::lock_guard lock(m_mutex);
        return texts;
    }

    std::atomic<bool> window{true};
    std::function<void(int)> onPosition;
    std::vector<int> maxima;

private:
    mutable std::mutex m_mutex;
    std::vector<int> positions;
    std::vector<QString> speeds;
    std::vector<QString> texts;
};

// A clock whose tick count moves `step` ms forward at every reading; time-outs are
// divided by `divisor`. now() is the system's time plus every jump() made, so an
// idle deadline passes at once when a test jumps (see FakeServer::setWhileStalled).
class SteppingClock : public platform::Clock {
public:
    explicit SteppingClock(std::int64_t step, int divisor = 1) : m_step(step), m_divisor(divisor) {}
    QDateTime now() const override { return platform::Clock::now().addMSecs(m_jumped.load()); }
    std::int64_t ticks() const override { return m_ticks.fetch_add(m_step) + m_step; }
    std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override { return nominal / m_divisor; }
    std::int64_t current() const { return m_ticks.load(); }
    void jump(std::chrono::milliseconds duration) { m_jumped += duration.count(); }
    // Jumps a minute on while `server` holds a reply back: its stalls become
    // time-outs at once.
    void jumpWhileStalled(FakeServer& server)
    {
        server.setWhileStalled([this] { jump(std::chrono::minutes(1)); });
    }

private:
    std::int64_t m_step;
    int m_divisor;
    mutable std::atomic<std::int64_t> m_ticks{1000};
    std::atomic<qint64> m_jumped{0};
};

// Collects WM_TVN_TRANSFER_PROGRESS posts (text and lParam).
class ProgressReceiver : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (auto* message = platform::MessageEvent::from(event)) {
            if (message->message().message == WM_TVN_TRANSFER_PROGRESS) {
                const QString* text = message->message().value<QString>();
                texts.push_back(text ? *text : QString());
                lParams.push_back(qint64(message->message().lParam));
                return true;
            }
        }
        return QObject::event(event);
    }
    // Delivers what was posted to this thread.
    void deliver() { QCoreApplication::sendPostedEvents(this); }

    std::vector<QString> texts;
    std::vector<qint64> lParams;
};

// A loopback server that answers every connection with `reply` verbatim (no status
// line, if that is what the test wants) and closes it.
class RawReplyServer {
public:
    explicit RawReplyServer(QByteArray reply) : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 8);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawReplyServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections; }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            ++m_connections;
            // Read the request head, then answer.
            QByteArray request;
            char buffer[4096];
            while (!request.contains("\r\n\r\n")) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, n);
            }
            ::send(client, m_reply.constData(), std::size_t(m_reply.size()), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    QByteArray m_reply;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

inline bool writeLocal(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readLocal(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// No partial download left beside `destination`.
inline bool noPartialLeft(const QString& destination)
{
    return !QFile::exists(CTvnFileTransferInterface::PartialPathFor(destination));
}

// The boundary a multipart request announced in its Content-Type.
inline QByteArray multipartBoundary(const FakeRequest& request)
{
    return request.header("Content-Type").mid(QByteArray("multipart/form-data; boundary=").size());
}

// A PNG of noise (so it hardly compresses): about 3 bytes per pixel.
inline QByteArray noisePng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, random.generate() | 0xFF000000u);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace testsupport
