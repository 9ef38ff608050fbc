#pragma once

#include "platform/Export.h"

// Receives the outcome of an asynchronous folder listing. Called on the thread
// that received the reply, or on the time-out timer's thread (status 408), so an
// implementation only records or posts and returns.
class VELMORA_CORE_EXPORT ITvnFsRequestExternalCallback {
public:
    virtual void OnTvnFsRequestSuccess() = 0;
    virtual void OnTvnFsRequestError(int status) = 0;

    virtual ~ITvnFsRequestExternalCallback() = default;
};
