#pragma once

#include "platform/Export.h"
#include "platform/LocalFailure.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

#include <functional>
#include <memory>
#include <vector>

class CTvnFile;
class CTvnNode;

// The remote listing a sync comparison decides on: one folder of a node, the
// folder's own record among its entries (a listing without it is not whole). The
// file-system service by default; another source (an in-memory tree) can stand in.
// One object per comparison.
class VELMORA_CORE_EXPORT ITvnSyncLister {
public:
    ITvnSyncLister() = default;
    ITvnSyncLister(const ITvnSyncLister&) = delete;
    ITvnSyncLister& operator=(const ITvnSyncLister&) = delete;
    virtual ~ITvnSyncLister();

    // The HTTP-like status (200 or 207 for a listing) and, with it, the entries.
    virtual int _LIST(const QString& path, const CTvnNode* node, std::vector<CTvnFile>& files) = 0;
    // This computer's own failure the last _LIST met, which its status tells as the
    // network's (what its request could not do here); none when none.
    const platform::LocalFailure& LastLocalFailure() const { return m_localFailure; }
    // The moment the `Date` header of the last _LIST's reply names (UTC; invalid when
    // it had none): the server's clock when it made the listing.
    const QDateTime& LastListingDate() const { return m_listingDate; }

    // When a listing was made, as this computer can tell: its reply's `Date` (see
    // LastListingDate) and this computer's monotonic ticks (Clock::ticks) just before
    // its request went out and just after its reply came.
    struct Moment {
        QDateTime date;
        std::int64_t sent = 0;
        std::int64_t received = 0;
    };
    // _LIST, and when it was made.
    int ListAt(const QString& path, const CTvnNode* node, std::vector<CTvnFile>& files, Moment& moment);

    // Where comparisons get their lister: the file-system service by default (an
    // empty factory restores it).
    using Factory = std::function<std::unique_ptr<ITvnSyncLister>()>;
    static void SetFactory(Factory factory);
    static std::unique_ptr<ITvnSyncLister> Create();

protected:
    // After a listing with status `s` whose request met `failure` (as the back end
    // that made it kept it): keeps it as the listing's local failure.
    void KeepLocalFailure(int s, const platform::LocalFailure& failure);
    // After a listing whose reply's `Date` named `date` (invalid: none).
    void KeepListingDate(const QDateTime& date) { m_listingDate = date; }

private:
    platform::LocalFailure m_localFailure;
    QDateTime m_listingDate;
};
