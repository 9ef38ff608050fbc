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

// True when release `version` comes before `other`: runs of digits compare as
// numbers, the rest character by character ("1.9" before "1.10", "0.9.0" before
// "1.0.0").
bool IsEarlierRelease(std::string_view version, std::string_view other);

} // namespace install
