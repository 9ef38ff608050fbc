#pragma once

#include "support/fake/FakeFileTree.h"
#include "support/FakeTheaterApi.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>

namespace testsupport {

// The file operations of the Theater API on top of a FakeTheaterApi (its tickets
// and tokens): one folder tree per access code, reached with the token cookie.
//   getList/?path=                 -> {"status":{"statusCode":200},"items":[{"name","prop":
//                                     {"actualsize","contenttype","datetime"},"ticketcount"}]}
//   mkdir/?path=, delete/?path=    -> {"status":{"statusCode":N}} (HTTP 200; N 200 on success,
//   copy/?srcpath=&destpath=<parent>   else 404 / 405 / 409 / 403 as the tree says)
//   move/?srcpath=&destpath=       (destpath an existing folder: into it; else the new path)
// A missing, unknown or expired token answers HTTP 401 (or, with
// setBadTokenInBody(true), HTTP 200 with statusCode 401).
// serveDownloads() also answers the downloads from the same trees (for a fake that
// has no FakeTheaterTransfer of its own):
//   GET|HEAD get/?path=            -> 200 with pattern bytes of the file's size, 200
//                                     without a body for a folder (the check-only
//                                     probe of the share's root), 404 otherwise
class FakeTheaterFiles {
public:
    static constexpr const char* ListPath = "/tvapi/theater/getList/";
    static constexpr const char* CreatePath = "/tvapi/theater/mkdir/";
    static constexpr const char* DeletePath = "/tvapi/theater/delete/";
    static constexpr const char* CopyPath = "/tvapi/theater/copy/";
    static constexpr const char* MovePath = "/tvapi/theater/move/";
    static constexpr const char* DownloadPath = "/tvapi/theater/get/";

    explicit FakeTheaterFiles(FakeTheaterApi& api);

    // The share of an access code (created empty on first use).
    FakeFileTree& tree(const QString& accessCode);
    void setBadTokenInBody(bool inBody) { m_badTokenInBody = inBody; }
    void serveDownloads();
    // Requests of these operations that carried an Authorization header (must stay 0).
    int authorizationHeadersSeen() const { return m_authorizationSeen; }

private:
    // The tree the request's token reaches; nullptr with `refusal` set otherwise.
    FakeFileTree* authorise(const FakeRequest& request, FakeResponse& refusal);
    FakeResponse list(const FakeRequest& request);
    FakeResponse change(const FakeRequest& request, const QByteArray& operation);
    FakeResponse download(const FakeRequest& request);

    FakeTheaterApi& m_api;
    std::map<QString, std::unique_ptr<FakeFileTree>> m_trees;
    std::atomic<bool> m_badTokenInBody{false};
    std::atomic<int> m_authorizationSeen{0};
};

} // namespace testsupport
