#pragma once

#include "core/remotefs/ITvnFsRequestExternalCallback.h"
#include "support/EventWait.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

// A thread-safe recording ITvnFsRequestExternalCallback: counts the success and
// error calls (with their statuses) and lets a test wait for them.
class RecordingListCallback : public ITvnFsRequestExternalCallback {
public:
    void OnTvnFsRequestSuccess() override;
    void OnTvnFsRequestError(int status) override;

    int successCount() const;
    int errorCount() const;
    std::vector<int> errorStatuses() const;
    // Both kinds together.
    int callCount() const;

    // Waits until at least `calls` calls have arrived in all; false on time-out.
    bool waitForCalls(int calls, std::chrono::milliseconds timeout = testsupport::kEventWait) const;
    bool waitForCall(std::chrono::milliseconds timeout = testsupport::kEventWait) const { return waitForCalls(1, timeout); }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    int m_successes = 0;
    std::vector<int> m_errors;
};
