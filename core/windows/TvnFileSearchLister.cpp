#include "core/windows/TvnFileSearchLister.h"

#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/ITvnFsRequestExternalCallback.h"
#include "core/remotefs/TvnListedName.h"
#include "platform/CompletionQueue.h"
#include "platform/Event.h"

namespace {

// The outcome of one listing; the time-out may report it from the timer's thread.
class ListingOutcome : public ITvnFsRequestExternalCallback {
public:
    void OnTvnFsRequestSuccess() override
    {
        m_status = CTvnFileSystemInterface::TVN_FS_OK;
        m_done.set();
    }
    void OnTvnFsRequestError(int status) override
    {
        m_status = status;
        m_done.set();
    }
    platform::Event& done() { return m_done; }
    int status() const { return m_status.load(); }

private:
    platform::Event m_done{platform::Event::ManualReset};
    std::atomic<int> m_status{CTvnFileSystemInterface::TVN_FS_FAILED};
};

} // namespace

int CTvnSearchServiceLister::List(const QString& folder, const CTvnNode& node, std::vector<Entry>& entries,
                                  const std::atomic<bool>& aborted)
{
    entries.clear();
    ListingOutcome outcome;
    // Not remembered in the listing cache: a walk of the whole tree would write a
    // record per folder (a database commit each) for folders nobody opened.
    const int started = m_service._LIST_ASYNC(folder, &node, false, &outcome);
    if (started != CTvnFileSystemInterface::TVN_FS_OK)
        return started;
    while (!outcome.done().isSet()) {
        if (aborted.load()) {
            // Ends the request; its callbacks are never called after this.
            m_service._LIST_ABORT(&node);
            return CTvnFileSystemInterface::TVN_FS_FAILED;
        }
        platform::CompletionQueue::pumpUntil(outcome.done(), ABORT_POLL);
    }
    if (outcome.status() != CTvnFileSystemInterface::TVN_FS_OK)
        return outcome.status();
    const QStringList forms = TvnListedName::FolderForms(node, folder);
    CTvnFileProvider* provider = m_service.getTvnFileProvider();
    const int count = provider ? provider->GetFileCount() : 0;
    entries.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const CTvnFile* file = provider->GetFileAt(i);
        if (!file)
            continue;
        QString name = TvnListedName::ListedChildName(file->getHref(), forms);
        if (!name.isEmpty())
            entries.push_back(Entry{std::move(name), file});
    }
    return CTvnFileSystemInterface::TVN_FS_OK;
}
