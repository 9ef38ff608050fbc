// Folders held from "/" down and judged as OpenSSH's StrictModes judges the
// folders above a key: what another user could change is said, a folder of the
// product's own is the person's and closed to others, links on the way are
// followed and what they lead through is judged too.
#include "platform/HeldFolder.h"

#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::ExposedFolder;
using platform::FolderExposure;
using platform::HeldFolder;
using platform::HoldFolder;
using platform::HoldRequest;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kSharedGroup = 65534; // nogroup, nobody's own group: another member than root

std::string bytesOf(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The folder `relative` of `root`, reached through `base` with these levels.
HoldRequest below(const QString& base, std::vector<platform::HeldLevel> levels = {})
{
    return {.base = bytesOf(base),
            .levels = std::move(levels),
            .makeBase = std::nullopt,
            .makeLevels = false,
            .stopWhereExposed = false,
            .judged = true};
}

struct Setting {
    const char* folder;
    mode_t mode;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
};

void apply(const QString& root, const Setting& setting)
{
    const std::string path = bytesOf(root + '/' + setting.folder);
    ASSERT_EQ(::lchown(path.c_str(), setting.owner.value_or(uid_t(-1)), setting.group.value_or(gid_t(-1))), 0);
    ASSERT_EQ(::chmod(path.c_str(), setting.mode), 0);
}

struct Case {
    const char* name;
    std::vector<Setting> settings; // below the test's folder
    bool own;                      // the deepest level ("a/b") is the product's own
    std::optional<ExposedFolder> exposed; // its path relative to the test's folder
    bool held;
    mode_t modeAfter; // of a/b, when held
};

// Runs each case in a folder of its own: base "<folder>/a", level "b".
void runCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b")));
        ASSERT_EQ(::chmod(bytesOf(dir.filePath("a/b")).c_str(), 0700), 0);
        for (const Setting& setting : c.settings)
            apply(dir.path(), setting);
        const HeldFolder held = HoldFolder(below(dir.filePath("a"), {{"b", 0700, c.own}}));
        EXPECT_EQ(held.held(), c.held) << held.error;
        ASSERT_EQ(held.exposed.has_value(), c.exposed.has_value());
        if (c.exposed) {
            EXPECT_EQ(held.exposed->path, bytesOf(dir.path()) + '/' + c.exposed->path);
            EXPECT_EQ(held.exposed->how, c.exposed->how);
            EXPECT_EQ(held.exposed->persons, c.exposed->persons);
        }
        if (c.held) {
            EXPECT_EQ(testsupport::fileMode(dir.filePath("a/b")), c.modeAfter);
        }
        // Give the folders back to the person, so they go with the test's folder.
        for (const char* folder : {"a", "a/b"})
            ::lchown(bytesOf(dir.filePath(folder)).c_str(), ::geteuid(), ::getegid());
    }
}

} // namespace

// Every folder on the way is judged, the deepest too: a folder the person owns
// that others may write into is theirs to close; the sticky bit keeps others from
// the person's items; a folder of the product's own left open is closed through
// its descriptor.
TEST(HeldFolder, EveryFolderOnTheWayIsJudged)
{
    const bool own = true;
    runCases({
        {"closed to others", {{"a", 0755, {}, {}}}, !own, std::nullopt, true, 0700},
        {"open to all with the sticky bit", {{"a", 01777, {}, {}}}, !own, std::nullopt, true, 0700},
        {"open to all", {{"a", 0777, {}, {}}}, !own, ExposedFolder{"a", FolderExposure::WritableByOthers, true}, true, 0700},
        {"open to all at the deepest level", {{"a/b", 0777, {}, {}}}, !own,
         ExposedFolder{"a/b", FolderExposure::WritableByOthers, true}, true, 0777},
        {"the product's own, open to all", {{"a/b", 0777, {}, {}}}, own, std::nullopt, true, 0700},
        {"the product's own, closed to its owner's writes", {{"a/b", 0500, {}, {}}}, own, std::nullopt, true, 0500},
    });
}

// What only root can set up: folders of another user, and folders a group with
// another member may write into (the other user is nobody, 65534).
TEST(HeldFolder, AnotherUsersFolderOrAGroupOfOthersIsSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user or group";
    const bool own = true;
    runCases({
        {"another user's above", {{"a", 0755, kOtherUser, {}}}, !own,
         ExposedFolder{"a", FolderExposure::OwnedByAnother, false}, true, 0700},
        {"another user's, the product's own", {{"a/b", 0700, kOtherUser, {}}}, own,
         ExposedFolder{"a/b", FolderExposure::OwnedByAnother, false}, false, 0},
        {"group-writable by a group with another member", {{"a", 0775, {}, kSharedGroup}}, !own,
         ExposedFolder{"a", FolderExposure::GroupShared, true}, true, 0700},
        {"group-writable with the sticky bit", {{"a", 01775, {}, kSharedGroup}}, !own, std::nullopt, true, 0700},
        {"root's, closed", {{"a", 0755, 0, 0}}, !own, std::nullopt, true, 0700},
    });
}

// A root-owned folder that root's group may write into, as a person who is not
// root sees it (a child process that became nobody): another user (root) could
// change it, and it is not the person's to close.
TEST(HeldFolder, ARootFolderOpenToRootsGroupIsNotThePersonsToClose)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can become another user to look at root's folder";
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.filePath("shared/home")));
    for (const QString& pass : {dir.path(), QFileInfo(dir.path()).path()})
        ::chmod(bytesOf(pass).c_str(), 0711); // nobody passes through the test's folders
    ASSERT_EQ(::chown(bytesOf(dir.filePath("shared")).c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(bytesOf(dir.filePath("shared")).c_str(), 0775), 0);
    ASSERT_EQ(::chown(bytesOf(dir.filePath("shared/home")).c_str(), kOtherUser, kSharedGroup), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char said = 'x';
        if (::setgid(kSharedGroup) == 0 && ::setuid(kOtherUser) == 0) {
            const HeldFolder held = HoldFolder(below(dir.filePath("shared/home")));
            const bool right = held.held() && held.exposed && held.exposed->path == bytesOf(dir.filePath("shared")) &&
                               held.exposed->how == FolderExposure::GroupShared && !held.exposed->persons;
            said = right ? 'y' : 'n';
        }
        (void)!::write(report[1], &said, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char said = 0;
    EXPECT_EQ(::read(report[0], &said, 1), 1);
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(said, 'y');
}

// Links on the way are followed as the path resolves them, and the folders they
// lead through are judged like any other: a home below /tmp reached through a link
// is held; a link into a folder open to others is said at that folder; ".." after
// a link climbs out of where the link led.
TEST(HeldFolder, LinksOnTheWayAreFollowedAndWhatTheyLeadThroughIsJudged)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + "/real/home"));
    ASSERT_TRUE(QDir().mkpath(root + "/open/inside/home"));
    ASSERT_EQ(::chmod(bytesOf(root + "/open").c_str(), 0777), 0);
    ASSERT_TRUE(QFile::link(root + "/real", root + "/link"));
    ASSERT_TRUE(QFile::link("open/inside", root + "/relative"));
    const struct {
        const char* name;
        QString base;
        QString heldAt;
        std::optional<QString> exposed;
    } cases[] = {
        {"a home reached through a link", root + "/link/home", root + "/real/home", std::nullopt},
        {"through a relative link into an open folder", root + "/relative/home", root + "/open/inside/home",
         root + "/open"},
        {".. inside the path", root + "/real/home/../home", root + "/real/home", std::nullopt},
        {"out of a link with ..", root + "/link/home/..", root + "/real", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeldFolder held = HoldFolder(below(c.base));
        ASSERT_TRUE(held.held()) << held.error;
        EXPECT_EQ(held.path, bytesOf(c.heldAt));
        EXPECT_EQ(QFile::decodeName(QByteArray::fromStdString(platform::PathOfDescriptor(held.fd.get()))), c.heldAt);
        ASSERT_EQ(held.exposed.has_value(), c.exposed.has_value());
        if (c.exposed) {
            EXPECT_EQ(held.exposed->path, bytesOf(*c.exposed));
        }
    }
    // A level of the product's own is never a link.
    ASSERT_TRUE(QFile::link(root + "/real/home", root + "/real/product"));
    const HeldFolder product = HoldFolder(below(root + "/real", {{"product", 0700, true}}));
    EXPECT_FALSE(product.held());
    EXPECT_EQ(product.error, ELOOP);
}

// Missing levels are made with exactly their mode, each in the one above it, or
// end the walk where nothing is to be made; a level that is no folder ends it.
TEST(HeldFolder, MissingLevelsAreMadeWithTheirModeOrEndTheWalk)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    HoldRequest request = below(root + "/made/base", {{"level", 0755, false}, {"own", 0750, true}});
    const HeldFolder notMade = HoldFolder(request);
    EXPECT_FALSE(notMade.held());
    EXPECT_EQ(notMade.error, ENOENT);
    EXPECT_FALSE(QFileInfo::exists(root + "/made"));

    request.makeBase = 0711;
    request.makeLevels = true;
    const mode_t umask = ::umask(077); // what the umask takes is given back
    const HeldFolder made = HoldFolder(request);
    ::umask(umask);
    ASSERT_TRUE(made.held()) << made.error;
    EXPECT_FALSE(made.exposed);
    EXPECT_EQ(testsupport::fileMode(root + "/made"), 0711u);
    EXPECT_EQ(testsupport::fileMode(root + "/made/base"), 0711u);
    EXPECT_EQ(testsupport::fileMode(root + "/made/base/level"), 0755u);
    EXPECT_EQ(testsupport::fileMode(root + "/made/base/level/own"), 0750u);

    ASSERT_TRUE(testsupport::writeFile(root + "/file", "x"));
    const HeldFolder throughFile = HoldFolder(below(root + "/file/below"));
    EXPECT_FALSE(throughFile.held());
    EXPECT_EQ(throughFile.error, ENOTDIR);
}
