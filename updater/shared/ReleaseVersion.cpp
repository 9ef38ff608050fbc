#include "ReleaseVersion.h"

#include <fstream>

#include <string.h>

namespace install {

namespace {

std::string Trim(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

std::optional<std::string> ReadVersion(const std::string& profilePath)
{
    std::ifstream in(profilePath);
    if (!in)
        return std::nullopt;
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        if (text.front() == '[' && text.back() == ']') {
            section = Trim(std::string_view(text).substr(1, text.size() - 2));
            continue;
        }
        const std::size_t equals = text.find('=');
        if (section == "VersionInfo" && equals != std::string::npos && Trim(text.substr(0, equals)) == "CurrentVersion")
            return Trim(std::string_view(text).substr(equals + 1));
    }
    return std::nullopt;
}

bool IsEarlierRelease(std::string_view version, std::string_view other)
{
    // glibc's version order; the texts may hold no NUL of their own.
    return ::strverscmp(std::string(version).c_str(), std::string(other).c_str()) < 0;
}

} // namespace install
