#pragma once

// The release a program tree is: CurrentVersion of [VersionInfo] in its update
// profile (VelmoraVersion.ini), and the order of releases. Plain C++; no Qt.

#include <optional>
#include <string>
#include <string_view>

namespace install {

// CurrentVersion of [VersionInfo] in the profile at `profilePath`; nullopt when
// the file cannot be read or names none.
std::optional<std::string> ReadVersion(const std::string& profilePath);
// The same of the profile `name` (the update profile, VelmoraVersion.ini) of the
// open folder `folder`, never through a link.
std::optional<std::string> ReadVersionAt(int folder, const std::string& name);

// True for a release name the order below knows: numbers joined by '.'
// ("1.10.0"), optionally followed by a pre-release tag: '-' or '~', a letter,
// then letters, digits and '.' ("1.0.0-rc1", "1.0.0~beta.2").
bool IsOrderedRelease(std::string_view name);

// True when both are release names of that form and `version` comes before
// `other`: the numbers compare as numbers one by one ("1.9" before "1.10", "2.0"
// before "2.0.1"), and a pre-release comes before its release ("1.0.0-rc1" before
// "1.0.0"), pre-releases of one release by their tags ("rc9" before "rc10").
bool IsEarlierRelease(std::string_view version, std::string_view other);

// The release this program was built as.
std::string BuiltRelease();

// The release installed, as read from the installation's profile: that name when
// it is one the order knows, else the release this program was built as.
std::string InstalledRelease(const std::optional<std::string>& profileRelease);

} // namespace install
