/*
 * Reads a release name out of an INI-style profile and puts release names in order. ReadVersionAt
 * only extracts the text; whether it is a usable name is decided by Parse, on which
 * IsOrderedRelease, IsEarlierRelease and InstalledRelease rely. Numbers stay digit strings
 * throughout and are never converted to integers, so a long one cannot overflow.
 */
#include "ReleaseVersion.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A release name split into its numbers (leading zeros dropped) and its
// pre-release tag (empty for a release).
struct Release {
    // Views into the name given to Parse, so a Release must not outlive that text.
    std::vector<std::string_view> numbers;
    std::string_view tag;
};

// Takes numbers and dots in turn; the first other character has to begin the tag. "1.02.0-rc1"
// gives the numbers 1, 2 and 0 and the tag "rc1". "1." fails because no digit follows the dot, and
// "1.0-" because its tag is empty.
std::optional<Release> Parse(std::string_view name)
{
    Release release;
    std::size_t at = 0;
    for (;;) {
        const std::size_t start = at;
        while (at < name.size() && IsDigit(name[at]))
            ++at;
        if (at == start)
            return std::nullopt;
        std::string_view number = name.substr(start, at - start);
        // The last digit stays, so "00" becomes "0" and not an empty number.
        while (number.size() > 1 && number.front() == '0')
            number.remove_prefix(1);
        release.numbers.push_back(number);
        if (at == name.size())
            return release;
        if (name[at] != '.')
            break;
        ++at;
    }
    if (name[at] != '-' && name[at] != '~')
        return std::nullopt;
    release.tag = name.substr(at + 1);
    if (release.tag.empty() || !IsLetter(release.tag.front()))
        return std::nullopt;
    for (const char c : release.tag) {
        if (!IsLetter(c) && !IsDigit(c) && c != '.')
            return std::nullopt;
    }
    return release;
}

// Numbers without leading zeros: the longer is the larger.
int CompareNumbers(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // Digit strings of equal length sort as text in the order of their values.
    return a.compare(b);
}

int Compare(const Release& a, const Release& b)
{
    for (std::size_t i = 0; i < a.numbers.size() && i < b.numbers.size(); ++i) {
        if (const int order = CompareNumbers(a.numbers[i], b.numbers[i]))
            return order;
    }
    // Decided before the tags are looked at: "2.0" comes before "2.0.0-rc1", and "1.0" and "1.0.0"
    // are not equal.
    if (a.numbers.size() != b.numbers.size())
        return a.numbers.size() < b.numbers.size() ? -1 : 1;
    if (a.tag.empty() || b.tag.empty())
        return a.tag.empty() == b.tag.empty() ? 0 : (a.tag.empty() ? 1 : -1);
    // The tags hold no NUL: checked by Parse.
    return ::strverscmp(std::string(a.tag).c_str(), std::string(b.tag).c_str());
}

} // namespace

std::optional<std::string> ReadVersionAt(int folder, const std::string& name)
{
    // A profile is a few lines: what is longer is no profile of ours.
    constexpr std::size_t kLimit = 64 * 1024;
    // O_NONBLOCK keeps the open from hanging on a FIFO at that name; the fstat check below then
    // turns away whatever is not a regular file.
    const platform::FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string content(kLimit, '\0');
    std::size_t size = 0;
    for (ssize_t n = 0; size < content.size(); size += std::size_t(n)) {
        n = ::read(file.get(), content.data() + size, content.size() - size);
        if (n < 0 && errno == EINTR)
            n = 0;
        else if (n < 0)
            return std::nullopt;
        else if (n == 0)
            break;
    }
    content.resize(size);
    std::istringstream in(content);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        // A lone '[' fails this test, so the line has at least two characters and size() - 2
        // cannot wrap.
        if (text.front() == '[' && text.back() == ']') {
            section = Trim(std::string_view(text).substr(1, text.size() - 2));
            continue;
        }
        const std::size_t equals = text.find('=');
        // The first match ends the search, even with nothing after the '='. That gives an empty
        // string, not nullopt, and InstalledRelease then falls back as for any other unusable
        // name.
        if (section == "VersionInfo" && equals != std::string::npos && Trim(text.substr(0, equals)) == "CurrentVersion")
            return Trim(std::string_view(text).substr(equals + 1));
    }
    return std::nullopt;
}

std::optional<std::string> ReadVersion(const std::string& profilePath)
{
    return ReadVersionAt(AT_FDCWD, profilePath);
}

bool IsOrderedRelease(std::string_view name)
{
    return Parse(name).has_value();
}

bool IsEarlierRelease(std::string_view version, std::string_view other)
{
    const std::optional<Release> a = Parse(version);
    const std::optional<Release> b = Parse(other);
    // False also when either name cannot be parsed, so false does not mean that `version` is the
    // same or later.
    return a && b && Compare(*a, *b) < 0;
}

std::string BuiltRelease()
{
    return VELMORA_RELEASE;
}

std::string InstalledRelease(const std::optional<std::string>& profileRelease)
{
    return profileRelease && IsOrderedRelease(*profileRelease) ? *profileRelease : BuiltRelease();
}

} // namespace install
