#include "core/windows/TvnFileSearchLister.h"

#include "core/foundation/TvnNode.h"
#include "core/remotefs/ITvnFsRequestExternalCallback.h"
#include "core/remotefs/TvnListedName.h"
#include "platform/CompletionQueue.h"
#include "platform/Event.h"

#include <algorithm>

namespace {

// The outcome of one listing; the time-out may report it from the timer's thread.
// Its end also wakes the lister, whichever listing it waits for.
class ListingOutcome : public ITvnFsRequestExternalCallback {
public:
    explicit ListingOutcome(platform::Event& anyDone) : m_anyDone(anyDone) {}
    void OnTvnFsRequestSuccess() override { finish(CTvnFileSystemInterface::TVN_FS_OK); }
    void OnTvnFsRequestError(int status) override { finish(status); }
    bool isDone() const { return m_done.load(); }
    int status() const { return m_status.load(); }

private:
    void finish(int status)
    {
        m_status = status;
        m_done = true;
        m_anyDone.set();
    }

    platform::Event& m_anyDone;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_status{CTvnFileSystemInterface::TVN_FS_FAILED};
};

} // namespace

// One service and the folder it lists now (empty: idle).
struct CTvnSearchServiceLister::Slot {
    CTvnFileSystemService service;
    std::unique_ptr<ListingOutcome> outcome;
    QString folder;
};

CTvnSearchServiceLister::CTvnSearchServiceLister()
    : m_anyDone(std::make_unique<platform::Event>(platform::Event::ManualReset))
{
    for (size_t i = 0; i < LISTINGS_AT_ONCE; ++i)
        m_slots.push_back(std::make_unique<Slot>());
}

CTvnSearchServiceLister::~CTvnSearchServiceLister()
{
    ForgetAhead();
}

int CTvnSearchServiceLister::List(const QString& folder, const CTvnNode& node, std::vector<Entry>& entries,
                                  const std::atomic<bool>& aborted)
{
    entries.clear();
    m_current.clear();
    if (&node != m_node) {
        ForgetAhead();
        m_node = &node;
    }
    if (const auto wanted = std::find(m_wanted.begin(), m_wanted.end(), folder); wanted != m_wanted.end())
        m_wanted.erase(wanted);
    for (;;) {
        // Reset before looking, so an end that comes meanwhile still wakes the wait.
        m_anyDone->reset();
        Harvest();
        if (m_done.count(folder))
            break;
        if (!Running(folder) && !Start(folder))
            continue; // it failed at once: its status is kept
        Fill();
        if (aborted.load()) {
            // Ends the requests; their callbacks are never called after this.
            ForgetAhead();
            return CTvnFileSystemInterface::TVN_FS_FAILED;
        }
        platform::CompletionQueue::pumpUntil(*m_anyDone, ABORT_POLL);
    }
    const auto done = m_done.find(folder);
    Listing listing = std::move(done->second);
    m_done.erase(done);
    Fill();
    if (listing.status != CTvnFileSystemInterface::TVN_FS_OK)
        return listing.status;
    m_current = std::move(listing.files);
    const QStringList forms = TvnListedName::FolderForms(node, folder);
    entries.reserve(m_current.size());
    for (const CTvnFile& file : m_current) {
        QString name = TvnListedName::ListedChildName(file.getHref(), forms);
        if (!name.isEmpty())
            entries.push_back(Entry{std::move(name), &file});
    }
    return CTvnFileSystemInterface::TVN_FS_OK;
}

void CTvnSearchServiceLister::Ahead(const CTvnNode& node, const QString& folder, const std::vector<QString>& names)
{
    if (&node != m_node) {
        ForgetAhead();
        m_node = &node;
    }
    // Only the newest sub-folders are started ahead: the walk enters them first, and
    // the older ones it reaches only after their whole trees; they are listed when
    // asked for.
    m_wanted.clear();
    for (const QString& name : names)
        m_wanted.push_back(folder + name + QLatin1Char('/'));
    Fill();
}

void CTvnSearchServiceLister::Harvest()
{
    for (const std::unique_ptr<Slot>& slot : m_slots) {
        if (slot->folder.isEmpty() || !slot->outcome->isDone())
            continue;
        Listing listing;
        listing.status = slot->outcome->status();
        if (listing.status == CTvnFileSystemInterface::TVN_FS_OK) {
            // The service's provider is replaced by its next listing: the files are
            // kept here.
            if (const CTvnFileProvider* provider = slot->service.getTvnFileProvider()) {
                listing.files.reserve(size_t(std::max(provider->GetFileCount(), 0)));
                for (int i = 0; i < provider->GetFileCount(); ++i)
                    if (const CTvnFile* file = provider->GetFileAt(i))
                        listing.files.push_back(*file);
            }
        }
        m_done[slot->folder] = std::move(listing);
        slot->folder.clear();
        slot->outcome.reset();
    }
}

void CTvnSearchServiceLister::Fill()
{
    while (!m_wanted.empty() && m_done.size() < LISTINGS_KEPT) {
        const QString folder = m_wanted.front();
        if (!Running(folder) && !m_done.count(folder)) {
            const bool idle = std::any_of(m_slots.begin(), m_slots.end(),
                                          [](const std::unique_ptr<Slot>& slot) { return slot->folder.isEmpty(); });
            if (!idle)
                return;
            Start(folder);
        }
        m_wanted.pop_front();
    }
}

bool CTvnSearchServiceLister::Start(const QString& folder)
{
    const auto idle = std::find_if(m_slots.begin(), m_slots.end(),
                                   [](const std::unique_ptr<Slot>& slot) { return slot->folder.isEmpty(); });
    if (idle == m_slots.end() || !m_node)
        return true; // a slot frees up soon; the caller waits for it
    Slot& slot = **idle;
    slot.outcome = std::make_unique<ListingOutcome>(*m_anyDone);
    const int started = slot.service._LIST_ASYNC(folder, m_node, false, slot.outcome.get());
    if (started != CTvnFileSystemInterface::TVN_FS_OK) {
        slot.outcome.reset();
        m_done[folder] = Listing{started, {}};
        return false;
    }
    slot.folder = folder;
    return true;
}

CTvnSearchServiceLister::Slot* CTvnSearchServiceLister::Running(const QString& folder) const
{
    for (const std::unique_ptr<Slot>& slot : m_slots)
        if (slot->folder == folder)
            return slot.get();
    return nullptr;
}

void CTvnSearchServiceLister::ForgetAhead()
{
    for (const std::unique_ptr<Slot>& slot : m_slots) {
        if (!slot->folder.isEmpty())
            slot->service._LIST_ABORT(m_node);
        slot->folder.clear();
        slot->outcome.reset();
    }
    m_wanted.clear();
    m_done.clear();
}
