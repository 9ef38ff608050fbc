#pragma once

#include "platform/HttpRequest.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace testsupport {

// A transport for unit tests of HttpRequest callers: answers from a queue of
// scripted results (or a handler), and records every exchange it was given.
// Install it with platform::ScopedHttpTransport.
class ScriptedHttpTransport : public platform::HttpTransport {
public:
    // Queues one answer: an HTTP reply...
    void pushReply(int status, const QByteArray& body = {}, platform::HttpHeaderList headers = {});
    // ...or a transport failure with a WinHTTP number (12002, 12029, ...).
    void pushFailure(int winHttpError, const QString& description = QStringLiteral("scripted failure"));
    void push(platform::HttpExchangeResult result);
    // Answers when the queue is empty (default: 200 with an empty body).
    void setHandler(std::function<platform::HttpExchangeResult(const platform::HttpExchange&)> handler);

    std::vector<platform::HttpExchange> exchanges() const;
    platform::HttpExchange lastExchange() const;
    int count() const;

    platform::HttpExchangeResult perform(const platform::HttpExchange& exchange, platform::HttpCancel& cancel) override;

private:
    mutable std::mutex m_mutex;
    std::deque<platform::HttpExchangeResult> m_queue;
    std::function<platform::HttpExchangeResult(const platform::HttpExchange&)> m_handler;
    std::vector<platform::HttpExchange> m_exchanges;
};

} // namespace testsupport
