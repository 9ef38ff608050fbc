/*
 * Hands prepared HTTP results to the code under test and keeps the requests it made. Tests fill
 * the queue or set a handler, perform() draws on them, and one mutex guards both and the record,
 * so requests may come from several threads.
 */
#include "ScriptedHttpTransport.h"

namespace testsupport {

void ScriptedHttpTransport::pushReply(int status, const QByteArray& body, platform::HttpHeaderList headers)
{
    platform::HttpExchangeResult result;
    result.status = status;
    result.body = body;
    result.headers = std::move(headers);
    push(std::move(result));
}

void ScriptedHttpTransport::pushFailure(int winHttpError, const QString& description)
{
    platform::HttpExchangeResult result;
    result.error = winHttpError;
    result.errorDescription = description;
    push(std::move(result));
}

void ScriptedHttpTransport::push(platform::HttpExchangeResult result)
{
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(result));
}

void ScriptedHttpTransport::setHandler(std::function<platform::HttpExchangeResult(const platform::HttpExchange&)> handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<platform::HttpExchange> ScriptedHttpTransport::exchanges() const
{
    std::lock_guard lock(m_mutex);
    return m_exchanges;
}

platform::HttpExchange ScriptedHttpTransport::lastExchange() const
{
    std::lock_guard lock(m_mutex);
    // With nothing recorded this is a default-constructed exchange; count() tells the two cases
    // apart.
    return m_exchanges.empty() ? platform::HttpExchange() : m_exchanges.back();
}

int ScriptedHttpTransport::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_exchanges.size());
}

platform::HttpExchangeResult ScriptedHttpTransport::perform(const platform::HttpExchange& exchange, platform::HttpCancel&)
{
    std::function<platform::HttpExchangeResult(const platform::HttpExchange&)> handler;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before an answer is chosen, so a handler already finds its own request in
        // exchanges().
        m_exchanges.push_back(exchange);
        // Queued results go first: with one queued and a handler set, call 1 gets the result, call
        // 2 the handler's.
        if (!m_queue.empty()) {
            platform::HttpExchangeResult result = std::move(m_queue.front());
            m_queue.pop_front();
            return result;
        }
        // Copied to run after the lock is released: a handler calling count() or push() would
        // otherwise deadlock on the non-recursive mutex.
        handler = m_handler;
    }
    if (handler)
        return handler(exchange);
    platform::HttpExchangeResult result;
    result.status = 200;
    result.statusText = "OK";
    return result;
}

} // namespace testsupport
