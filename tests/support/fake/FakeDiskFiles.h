#pragma once

#include "support/FakeDiskApi.h"
#include "support/fake/FakeFileTree.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace testsupport {

// The Disk web API's folder state on a FakeDiskApi: a folder tree per account,
// listing, folder operations (mkdir, delete, copy, move), storage figures and the
// folder property call. Requests need an account's Basic credentials (else 401).
// Replies can be scripted per path ahead of the state (busy, server errors...),
// and every write request is checked for the wire rules (business code form, the
// order of the query keys, the operation source); breaches are collected.
class FakeDiskFiles {
public:
    static constexpr const char* ListPath = "/tvapi/backup/getList/";
    static constexpr const char* MkdirPath = "/tvapi/mkdir/";
    static constexpr const char* DeletePath = "/tvapi/delete/";
    static constexpr const char* CopyPath = "/tvapi/copy/";
    static constexpr const char* MovePath = "/tvapi/move/";
    static constexpr const char* StoragePath = "/tvapi/account/getStorageInfo/";
    static constexpr const char* PropertyPath = "/tvapi/getProperty/";

    explicit FakeDiskFiles(FakeDiskApi& api);

    // The account's tree (made on first use; every account's root exists).
    FakeFileTree& tree(const QString& login);

    // Called for every delete that is not physical, before the item goes (path
    // without a trailing '/'): the account's trash keeps it.
    using TrashBin = std::function<void(const QString& login, const QString& path, bool folder, quint64 size)>;
    void setTrashBin(TrashBin bin);

    // Storage figures of an account (byte counts, sent as decimal text).
    void setStorage(const QString& login, quint64 maxSize, quint64 usedSize, quint64 realSize, quint64 trashSize);

    // How many access tickets an account has published for a path: the listing's
    // "ticketcount" of each entry (0 without a counter; FakeDiskAccount sets one).
    void setTicketCounter(std::function<int(const QString& login, const QString& path)> counter);

    // The property request answers the item's whole entry, as its listing gives it;
    // with `timeOnly`, its time alone (as an older service did).
    void setPropertyTimeOnly(bool timeOnly);

    // Every delete of `path` is answered 404 while the item stays (a service that
    // will not let it go); its listing and property answer as before.
    void refuseDeletesOf(const QString& path);

    // Sends listing replies in pages of `bytes` (streamed, each page written only
    // when the client has read the previous one); 0: in one piece.
    void setListingPageSize(qint64 bytes);

    // Replies used, in order, for the next requests to `path` (before any state
    // change or credential check).
    void script(const QByteArray& path, std::vector<FakeResponse> replies);
    // The same for the next listings of one folder (the decoded "path" query
    // item, e.g. "/Sync/New/"), ahead of the scripts of ListPath.
    void scriptListing(const QString& folder, std::vector<FakeResponse> replies);
    void clearScripts();

    // Canned replies of the service.
    static FakeResponse ok();
    static FakeResponse busy();                        // resultCode 203, statusCode 403
    static FakeResponse serverError(int code = 500);   // status and resultCode `code`
    static FakeResponse exCode101();                   // statusCode 100 + exCode 101
    static FakeResponse failure(int code, const QString& message = QStringLiteral("error"));

    // A request's query keys in the order they were sent.
    static QStringList queryKeys(const FakeRequest& request);

    // Replies scripted per path, used in order.
    using Scripts = std::map<QByteArray, std::deque<FakeResponse>>;
    // Takes the next reply scripted for `path`, if there is one.
    static std::optional<FakeResponse> takeScripted(Scripts& scripts, const QByteArray& path);

    // Wire-rule breaches seen so far ("<path>: <what>").
    QStringList violations() const;

private:
    FakeResponse handle(const QByteArray& path, const FakeRequest& request);
    FakeResponse list(const QString& login, FakeFileTree& tree, const FakeRequest& request);
    FakeResponse mkdir(FakeFileTree& tree, const FakeRequest& request);
    FakeResponse remove(const QString& login, FakeFileTree& tree, const FakeRequest& request);
    FakeResponse copyOrMove(FakeFileTree& tree, const FakeRequest& request, bool move);
    FakeResponse storage(const QString& login, const FakeRequest& request);
    FakeResponse property(const QString& login, FakeFileTree& tree, const FakeRequest& request);
    // One item's entry as the listing and the property request give it.
    QJsonObject entryJson(const QString& login, const QString& path, const FakeEntry& entry) const;
    void checkWriteRequest(const QByteArray& path, const FakeRequest& request, const QStringList& leadingKeys);

    struct Storage {
        quint64 maxSize = 0, usedSize = 0, realSize = 0, trashSize = 0;
    };

    FakeDiskApi& m_api;
    std::map<QString, std::unique_ptr<FakeFileTree>> m_trees;
    std::map<QString, Storage> m_storage;
    std::function<int(const QString&, const QString&)> m_ticketCounter;
    Scripts m_scripts;
    QStringList m_violations;
    TrashBin m_trashBin;
    qint64 m_pageSize = 0;
    bool m_propertyTimeOnly = false;
    std::set<QString> m_refusedDeletes; // normalized paths
};

} // namespace testsupport
