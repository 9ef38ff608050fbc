// When a folder view that finds its folder's local copy not up to date asks for the
// node's sync: a failed sync never starts the next one by itself.
#include "app/explorer/TvnShellViewFolder.h"

#include <gtest/gtest.h>

namespace {

using End = CTvnSyncManager::SyncEnd;

TEST(FolderViewSyncRequest, AFailedSyncIsAskedForAgainOnlyForAChangeSeenSince)
{
    constexpr quint64 seen = 1;
    constexpr quint64 changed = 2;
    struct Row {
        const char* about;
        End last;
        std::optional<quint64> askedBefore;
        quint64 listing;
        bool asks;
    };
    const Row rows[] = {
        {"no sync yet", End::None, std::nullopt, seen, true},
        {"the last sync ended clean", End::Clean, seen, seen, true},
        {"left over and told, the same listing", End::Told, seen, seen, false},
        {"failed untold, the same listing", End::Untold, seen, seen, false},
        {"told, a change seen since", End::Told, seen, changed, true},
        {"failed, a change seen since", End::Untold, seen, changed, true},
        {"failed, the view never asked", End::Untold, std::nullopt, seen, true},
    };
    for (const Row& row : rows) {
        std::optional<quint64> asked = row.askedBefore;
        EXPECT_EQ(FolderListing::AsksForSync(row.last, row.listing, asked), row.asks) << row.about;
        EXPECT_EQ(asked, row.asks ? std::optional(row.listing) : row.askedBefore) << row.about;
    }
}

// The listings that follow each sync's end, for a folder whose copy never comes up
// to date: one sync, and one more for each change seen online.
TEST(FolderViewSyncRequest, ListingsAfterFailedSyncsDoNotLoop)
{
    for (const End failed : {End::Told, End::Untold}) {
        std::optional<quint64> asked;
        int requests = FolderListing::AsksForSync(End::None, 7, asked) ? 1 : 0;
        for (int listing = 0; listing < 50; ++listing)
            requests += FolderListing::AsksForSync(failed, listing < 25 ? 7 : 8, asked) ? 1 : 0;
        EXPECT_EQ(requests, 2) << int(failed);
    }
}

} // namespace
