/*
 * Gets one remote folder's listing for a sync comparison and notes when it was made. Create hands
 * out a lister from a replaceable factory, by default one that asks the file-system service.
 * ListAt brackets the virtual _LIST with two clock readings, while _LIST leaves the reply's date
 * and local failure in the base object.
 */
#include "core/actions/TvnSyncLister.h"

#include "core/actions/SeamFactory.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnProviders.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/TvnListedName.h"
#include "platform/Clock.h"

namespace {

// Listings through the file-system service, which routes by node.
class ServiceLister : public ITvnSyncLister {
public:
    int _LIST(const QString& path, const CTvnNode* node, std::vector<CTvnFile>& files) override
    {
        const int s = m_service._LIST(path, node, true);
        KeepLocalFailure(s, m_service.LastLocalFailure(node));
        KeepListingDate(m_service.LastListingDate(node));
        if (CTvnFileProvider* provider = m_service.getTvnFileProvider()) {
            files.reserve(files.size() + provider->GetFileCount());
            for (int i = 0; i < provider->GetFileCount(); ++i)
                if (const CTvnFile* file = provider->GetFileAt(i)) {
                    // Appended after whatever the caller's vector already holds; the href is
                    // changed on this copy, and stays as the provider gave it without a node.
                    files.push_back(*file);
                    // The server API names entries with the node's name in front.
                    if (node)
                        files.back().setHref(TvnListedName::NodePath(*node, file->getHref()));
                }
        }
        return s;
    }

private:
    CTvnFileSystemService m_service;
};

SeamFactory<ITvnSyncLister>& factory()
{
    // Built on first use, so SetFactory can be called even during static initialisation.
    static SeamFactory<ITvnSyncLister> f([] { return std::make_unique<ServiceLister>(); });
    return f;
}

} // namespace

ITvnSyncLister::~ITvnSyncLister() = default;

int ITvnSyncLister::ListAt(const QString& path, const CTvnNode* node, std::vector<CTvnFile>& files, Moment& moment)
{
    // Cleared first, so a _LIST that never calls KeepListingDate yields an invalid date, not the
    // previous listing's.
    m_listingDate = QDateTime();
    moment.sent = platform::Clock::instance().ticks();
    const int s = _LIST(path, node, files);
    moment.received = platform::Clock::instance().ticks();
    moment.date = m_listingDate;
    return s;
}

void ITvnSyncLister::KeepLocalFailure(int s, const platform::LocalFailure& failure)
{
    // Success drops any failure passed in, also one left from an earlier call; a 404 keeps it.
    m_localFailure = s == 200 || s == 207 ? platform::LocalFailure() : failure;
}

void ITvnSyncLister::SetFactory(Factory f)
{
    factory().Set(std::move(f));
}

std::unique_ptr<ITvnSyncLister> ITvnSyncLister::Create()
{
    return factory().Create();
}
