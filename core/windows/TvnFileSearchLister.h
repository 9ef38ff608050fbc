#pragma once

#include "core/foundation/TvnFile.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "platform/Export.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class CTvnNode;

namespace platform {
class Event;
}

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
    // The sub-folders `names` of `folder` (decoded, ending with '/'), which the walk
    // lists next, in this order and before every folder it named earlier. A lister
    // may start them now.
    virtual void Ahead(const CTvnNode& node, const QString& folder, const std::vector<QString>& names)
    {
        Q_UNUSED(node);
        Q_UNUSED(folder);
        Q_UNUSED(names);
    }
};

// The lister of a search on the remote file-system service: each folder is listed
// afresh (and not kept in the listing cache). Listing is mostly waiting for the
// service, so a few listings run at once: the folders the walk enters next are on
// their way while it reads the current one, and their replies are kept until it
// asks for them. Its waits handle the calling thread's completions, so an abort
// ends them at once.
class VELMORA_CORE_EXPORT CTvnSearchServiceLister : public ITvnSearchLister {
public:
    // How often a waiting listing looks at the abort flag.
    static constexpr std::chrono::milliseconds ABORT_POLL{20};
    // Listings running at once.
    static constexpr size_t LISTINGS_AT_ONCE = 4;
    // Replies kept ahead of the walk at most.
    static constexpr size_t LISTINGS_KEPT = 64;

    CTvnSearchServiceLister();
    ~CTvnSearchServiceLister() override;

    int List(const QString& folder, const CTvnNode& node, std::vector<Entry>& entries,
             const std::atomic<bool>& aborted) override;
    void Ahead(const CTvnNode& node, const QString& folder, const std::vector<QString>& names) override;

private:
    struct Slot;
    struct Listing {
        int status = 0;
        std::vector<CTvnFile> files;
    };

    // Takes the replies of the finished listings out of their services.
    void Harvest();
    // Starts the wanted folders on the idle services.
    void Fill();
    bool Start(const QString& folder);
    Slot* Running(const QString& folder) const;
    // Ends every running listing and forgets what was ahead.
    void ForgetAhead();

    std::vector<std::unique_ptr<Slot>> m_slots;
    const CTvnNode* m_node = nullptr; // whose folders are ahead
    std::deque<QString> m_wanted;     // the newest sub-folders not started yet, in order
    std::unordered_map<QString, Listing> m_done;
    std::vector<CTvnFile> m_current; // the entries' files of the last List()
    std::unique_ptr<platform::Event> m_anyDone;
};
