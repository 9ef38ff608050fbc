#pragma once

#include "FakeUpdateServer.h"
#include "support/TestHelpers.h"

#include <QByteArray>
#include <QString>

namespace testsupport {

// Files of the installation tests (beside TestHelpers.h's readFile and writeFile):
// readFileOrEmpty gives an empty text for a missing file; fileMode the permission
// bits of the path itself (a link is not followed).
QByteArray readFileOrEmpty(const QString& path);
unsigned fileMode(const QString& path);

// Writes an executable file (a script with its #! line) at `path`.
bool writeExecutable(const QString& path, const QByteArray& content);

// Runs scripts/package.sh over the tree `tree` with `key` (its private half in a
// PEM file beside `package`), making `package` and `package`.sig. False with the
// script's output in `output` (when given) when it failed.
bool makeUpdatePackage(const QString& tree, const TestSigningKey& key, const QString& package,
                       QString* output = nullptr);

// The smallest tree scripts/package.sh accepts: a bootstrap script
// `installerScript`, the setup program and the files it checks for, with
// `version` in the update profile.
bool writeMinimalTree(const QString& tree, const QByteArray& installerScript, const QString& version = QStringLiteral("2.0"));

// The failures an update meets once the main program has quit, each with the
// words that tell it: a setup program that finds the disk full, and a package that
// does not unpack (cut, then signed as it is, so only the unpacking finds it).
enum class UpdateFault { SetupFails, CutPackage };
struct FailedUpdate {
    const char* name;
    UpdateFault fault;
    const char* reason;
};
inline constexpr FailedUpdate kFailedUpdates[] = {
    {"the setup fails", UpdateFault::SetupFails, "setup: cannot copy the program tree: No space left on device"},
    {"the package does not unpack", UpdateFault::CutPackage, "cannot unpack the package"},
};
// The body of a shell script that fails as a setup program finding the disk full.
inline constexpr const char* kFullDiskSetupScript =
    "echo 'setup: cannot copy the program tree: No space left on device' >&2\nexit 67\n";
// Writes the first half of `package` to `cut` with its signature by `key`.
bool cutPackage(const QString& package, const TestSigningKey& key, const QString& cut);

// The bytes of a package (gzip-compressed tar) holding an update profile of
// release `version` and `fillerSize` bytes that do not compress, made with tar;
// empty when tar failed.
QByteArray releasePackage(const QString& version, qsizetype fillerSize);

} // namespace testsupport
