#pragma once

#include "core/actions/OrderedWork.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// What the backup (ArchiveBackup) and the extraction (ArchiveExtraction) share:
// how their work on the pool ends, the batches they give it, and their paths.
namespace ArchiveWork {

// How the work of a backup or a restore on the pool ends: failed, or its stop heard.
class Ending {
public:
    explicit Ending(std::function<bool()> stopped) : m_stopped(std::move(stopped)) {}

    // Not failed, and no stop heard (asked by the thread that gives the work).
    bool Going()
    {
        if (!m_failed && !m_halted && m_stopped && m_stopped())
            halt();
        return !m_failed && !m_halted;
    }
    bool Failed() const { return m_failed; }
    bool Halted() const { return m_halted; }

protected:
    void halt()
    {
        m_halted = true;
        m_ending = true;
    }
    // The stop heard, or work to end for another reason (`m_ending`): asked by any thread.
    bool stopHeard() const { return m_ending || (m_stopped && m_stopped()); }

    std::function<bool()> m_stopped;
    std::atomic<bool> m_ending{false};
    bool m_failed = false;
    bool m_halted = false;
};

// Items given to an OrderedWork a batch at a time, so that many small files share
// the cost of one piece: a batch closes at BatchItems items or BatchBytes of what
// they hold. `work` runs on the pool over a batch; `then` on the giving thread over
// each of its items, in the order given.
template <class Item>
class Batches {
public:
    static constexpr std::size_t BatchItems = 64;
    static constexpr quint64 BatchBytes = 256 * 1024;

    // `threads` 0: one for each processor this process may run on.
    Batches(std::size_t threads, std::function<void(std::vector<Item>&)> work, std::function<void(Item&)> then)
        : m_run(std::move(work)), m_then(std::move(then)), m_work(threads)
    {
    }

    // `item`, holding `bytes`: to the pool with its batch once that is full.
    void Add(Item item, quint64 bytes)
    {
        if (!m_batch)
            m_batch = std::make_shared<std::vector<Item>>();
        m_batch->push_back(std::move(item));
        m_bytes += bytes;
        if (m_batch->size() >= BatchItems || m_bytes >= BatchBytes)
            Close();
    }
    // The open batch to the pool.
    void Close()
    {
        if (!m_batch)
            return;
        std::shared_ptr<std::vector<Item>> batch = std::move(m_batch);
        m_batch.reset();
        m_bytes = 0;
        m_work.Add([this, batch] { m_run(*batch); },
                   [this, batch] {
                       for (Item& item : *batch)
                           m_then(item);
                   });
    }
    // Every item given is followed up.
    void Finish()
    {
        Close();
        m_work.Finish();
    }

private:
    std::function<void(std::vector<Item>&)> m_run;
    std::function<void(Item&)> m_then;
    std::shared_ptr<std::vector<Item>> m_batch; // given, not yet to the pool
    quint64 m_bytes = 0;
    // Last: ended first, waiting for the work begun, which runs `m_run`.
    OrderedWork m_work;
};

// `name` in the folder `folder` (which may be "/").
inline QString JoinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace ArchiveWork
