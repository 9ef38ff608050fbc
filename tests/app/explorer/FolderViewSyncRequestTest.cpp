// When a folder view that finds its folder's local copy not up to date asks for the
// node's sync: a failed sync never starts the next one by itself.
#include "app/explorer/TvnShellViewFolder.h"

#include <gtest/gtest.h>

namespace {

using End = CTvnSyncManager::SyncEnd;

TEST(FolderViewSyncRequest, AFailedSyncIsAskedForOncePerFailureNotYetTold)
{
    struct Row {
        const char* about;
        End last;
        bool askedBefore;
        bool asks;
        bool askedAfter;
    };
    const Row rows[] = {
        {"no sync yet", End::None, false, true, false},
        {"the last sync ended clean", End::Clean, false, true, false},
        {"a clean end forgets an earlier request", End::Clean, true, true, false},
        {"what was left over is told: nothing new to tell", End::Told, false, false, false},
        {"told, after a request", End::Told, true, false, true},
        {"a failure not told: asked once", End::Untold, false, true, true},
        {"the same failure again: not asked", End::Untold, true, false, true},
    };
    for (const Row& row : rows) {
        bool asked = row.askedBefore;
        EXPECT_EQ(FolderListing::AsksForSync(row.last, asked), row.asks) << row.about;
        EXPECT_EQ(asked, row.askedAfter) << row.about;
    }
}

// The listings that follow each sync's end, for a folder whose copy never comes up
// to date: the syncs they ask for stop at once.
TEST(FolderViewSyncRequest, ListingsAfterFailedSyncsDoNotLoop)
{
    for (const End failed : {End::Told, End::Untold}) {
        bool asked = false;
        int requests = FolderListing::AsksForSync(End::None, asked) ? 1 : 0;
        for (int listing = 0; listing < 50; ++listing)
            requests += FolderListing::AsksForSync(failed, asked) ? 1 : 0;
        EXPECT_LE(requests, 2) << int(failed);
    }
}

} // namespace
