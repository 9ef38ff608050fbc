#pragma once

#include "core/windows/IFileSearchManagerCallback.h"
#include "platform/Export.h"
#include "platform/StoppableThread.h"

#include <chrono>
#include <memory>

class CTvnFileSearch;

// A queue of registered searches and one engine thread that runs them one after
// another. The engine waits for work at most 5000 ms at a time; a pass announces
// its start, runs every queued search (searches registered meanwhile join the
// pass) and announces its end. The callback is called on the engine thread,
// never while the manager's lock is held. The search window owns one manager.
class VELMORA_CORE_EXPORT CTvnFileSearchManager {
public:
    static constexpr std::chrono::milliseconds WAKE_WAIT{5000};

    CTvnFileSearchManager();
    // Stops the engine (waiting up to 5000 ms; a body that does not end is left
    // detached, holding only what it shares) and deletes the queued searches.
    ~CTvnFileSearchManager();
    CTvnFileSearchManager(const CTvnFileSearchManager&) = delete;
    CTvnFileSearchManager& operator=(const CTvnFileSearchManager&) = delete;

    // Starts the engine thread; nothing when it runs.
    void StartFileSearchManager();
    // Takes the search, gives it the manager's callback, queues it and wakes the engine.
    void RegisterFileSearch(std::unique_ptr<CTvnFileSearch> search);
    // The callback of the manager and of the running search (queued searches keep
    // the one they were registered with). Null: nothing is reported any more.
    void SetManagerCallback(std::shared_ptr<IFileSearchManagerCallback> callback);
    // Aborts the running search and drops the queued ones; the pass then ends
    // normally and the engine waits for new searches.
    void StopFileSearch();
    // Aborts the running search, ends the engine after its pass and wakes it; with a
    // non-zero time waits that long for it. True when no engine runs any more.
    bool StopFileSearchManager(std::chrono::milliseconds wait);
    bool IsRunning() const;

private:
    struct Shared;
    static void TvnFileSearchManagerEngine(const std::shared_ptr<Shared>& shared, const platform::StopToken& token);

    std::shared_ptr<Shared> m_shared;
    platform::StoppableThread m_thread{QStringLiteral("CTvnFileSearchManager")};
};
