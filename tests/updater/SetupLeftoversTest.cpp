#include "updater/shared/SetupLeftovers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// A walk of /proc meets processes that end between the listing and the look at
// each entry: the walk passes them over and still reaches every entry after them.
TEST(SetupLeftovers, AWalkGoesOnPastEntriesGoneSinceTheListing)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const fs::path folder = root.path().toStdString();
    std::set<std::string> kept;
    std::set<std::string> removed;
    for (int n = 0; n < 100; ++n) {
        const std::string name = "entry" + std::to_string(n);
        std::ofstream(folder / name) << "x";
        (n % 2 == 0 ? kept : removed).insert(name);
    }
    std::set<std::string> visited;
    install::ForEachEntry(folder, [&](const fs::path& path, const fs::file_status&) {
        if (visited.empty()) {
            // The whole folder is listed by now; half of it goes meanwhile.
            for (const std::string& name : removed) {
                if (name != path.filename().string())
                    fs::remove(folder / name);
            }
        }
        visited.insert(path.filename().string());
    });
    for (const std::string& name : kept)
        EXPECT_TRUE(visited.count(name)) << name;
}

} // namespace
