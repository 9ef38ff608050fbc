#pragma once

#include "platform/Export.h"

#include <QString>

// Receives the raw reply of every remembered listing that parsed with 200 (the
// listing cache implements it). Called on the thread that ran the listing, while
// the back end holds its request lock.
class VELMORA_CORE_EXPORT ITvnFsRequestInternalCallback {
public:
    // `format` is a CTvnFileSystemInterface::TvnFsCacheRecordFormat value.
    virtual void OnTvnFsResponseRecv(const QString& text, quint32 format) = 0;

    virtual ~ITvnFsRequestInternalCallback() = default;
};
