#pragma once

#include "platform/Export.h"

#include <QString>

#include <memory>

// Receives the raw reply of every remembered listing that parsed with 200 (the
// listing cache implements it). Called on the thread that ran the listing, while
// the back end holds its request lock.
class VELMORA_CORE_EXPORT ITvnFsRequestInternalCallback {
public:
    // `format` is a CTvnFileSystemInterface::TvnFsCacheRecordFormat value.
    virtual void OnTvnFsResponseRecv(const QString& text, quint32 format) = 0;

    // A reply taken while it arrives: Append() gets its bytes in order (on the
    // transfer's thread), Commit() stores it once it parsed with 200; one destroyed
    // without Commit() stores nothing.
    class VELMORA_CORE_EXPORT Record {
    public:
        virtual ~Record();
        virtual void Append(const char* data, qsizetype size) = 0;
        virtual void Commit() = 0;
    };
    // The record of one reply. Here the bytes are gathered and handed to
    // OnTvnFsResponseRecv as UTF-8 text at the commit; the listing cache keeps them
    // on disk instead, so a large reply is never held in memory for it.
    virtual std::unique_ptr<Record> BeginRecord(quint32 format);

    virtual ~ITvnFsRequestInternalCallback() = default;
};
