#pragma once

#include "core/remotefs/TvnFileSystemService.h"
#include "platform/Export.h"

#include <QString>

#include <atomic>
#include <vector>

class CTvnFile;
class CTvnNode;

// Lists the folders a search walks.
class VELMORA_CORE_EXPORT ITvnSearchLister {
public:
    struct Entry {
        QString name;                  // decoded, one segment
        const CTvnFile* file = nullptr; // valid until the next List()
    };
    virtual ~ITvnSearchLister() = default;
    // Lists `folder` (decoded, ending with '/') of `node` into `entries`: its direct
    // children in listing order under their own names (the folder itself, "." and
    // ".." left out). 200, or the failure status; gives up soon after `aborted` is
    // set (what it returns then does not count).
    virtual int List(const QString& folder, const CTvnNode& node, std::vector<Entry>& entries,
                     const std::atomic<bool>& aborted) = 0;
};

// The lister of a search on the remote file-system service: each folder is listed
// afresh (and not kept in the listing cache), waiting for the reply while the
// calling thread handles its completions, so an abort ends the wait at once.
class VELMORA_CORE_EXPORT CTvnSearchServiceLister : public ITvnSearchLister {
public:
    // How often a waiting listing looks at the abort flag.
    static constexpr std::chrono::milliseconds ABORT_POLL{20};

    int List(const QString& folder, const CTvnNode& node, std::vector<Entry>& entries,
             const std::atomic<bool>& aborted) override;

private:
    CTvnFileSystemService m_service;
};
