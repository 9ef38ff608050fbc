#include "updater/shared/SetupLeftovers.h"

#include "platform/FileDescriptor.h"
#include "updater/FolderCopy.h"
#include "updater/shared/InstallLayout.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>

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

// The start's removal of abandoned packages acts through the held temporary
// folder: what another program puts at a package's name between the listing and
// the removal is neither removed nor followed. Two packages of gone updaters
// (names naming none): while the first is removed, its name is given another
// folder (the removal empties the package it held, wherever it lies now), or the
// second's name a link to a folder elsewhere (it is not followed).
TEST(SetupLeftovers, WhatIsPutAtAPackagesNameMeanwhileStays)
{
    const std::string first = std::string(install::kUnpackPrefix) + "a1b2c3";
    const std::string second = std::string(install::kUnpackPrefix) + "d4e5f6";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link at the second's name" : "a folder at the first's name");
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const fs::path temp = fs::path(root.path().toStdString()) / "tmp";
        const fs::path elsewhere = fs::path(root.path().toStdString()) / "elsewhere";
        const fs::path moved = fs::path(root.path().toStdString()) / "moved";
        for (const fs::path& folder : {temp / first, temp / second, elsewhere}) {
            fs::create_directories(folder / "sub");
            std::ofstream(folder / "sub" / "VelmoraInstaller") << "x";
        }
        const platform::FileDescriptor held(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        fs::permissions(temp, fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> handed;
        QStringList told;
        install::RemoveAbandonedPackages(held.get(), false, [&](int folder, const std::string& name, int package) {
            if (handed.empty()) {
                const fs::path other = link ? temp / (name == first ? second : first) : temp / name;
                if (link) {
                    fs::remove_all(other);
                    fs::create_directory_symlink(elsewhere, other);
                } else {
                    fs::rename(other, moved);
                    fs::rename(elsewhere, other);
                }
            }
            handed.push_back(name);
            // The program's removal; the folder it held stays where it was moved to.
            RemoveUnpackedPackage(folder, QByteArray::fromStdString(name), QString::fromStdString(name), package,
                                  [&](const QString& text) { told.push_back(text); });
        });
        EXPECT_EQ(handed.size(), link ? 1u : 2u);
        if (link) {
            EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(fs::exists(fs::symlink_status(temp / handed.front())));
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(temp / (handed.front() == first ? second : first))));
            EXPECT_TRUE(fs::exists(elsewhere / "sub" / "VelmoraInstaller"));
        } else {
            // The folder put at the name is the other's, kept whole; ours was emptied where it lies.
            EXPECT_TRUE(fs::exists(temp / handed.front() / "sub" / "VelmoraInstaller")) << handed.front();
            EXPECT_TRUE(fs::is_empty(moved));
            const QString lies = QString::fromStdString(fs::canonical(moved).string());
            EXPECT_EQ(told, QStringList{QStringLiteral("the unpacked package %1 stays at %2")
                                            .arg(QString::fromStdString(handed.front()), lies)});
        }
    }
}

} // namespace
