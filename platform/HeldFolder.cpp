#include "platform/HeldFolder.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <mutex>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// As many links as a path's resolution follows.
constexpr int kMaxLinks = 40;

bool isLevelName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// How another user could change what the folder `st` (one above the product's
// own) holds. The sticky bit keeps every user but an entry's owner and the
// folder's (here the person or root) from renaming it.
FolderExposure exposureAbove(const struct stat& st, uid_t person)
{
    if (st.st_uid != person && st.st_uid != 0)
        return FolderExposure::OwnedByAnother;
    if ((st.st_mode & S_ISVTX) != 0)
        return FolderExposure::None;
    if ((st.st_mode & S_IWOTH) != 0)
        return FolderExposure::WritableByOthers;
    if ((st.st_mode & S_IWGRP) != 0 && GroupHasAnotherMember(st.st_gid, person))
        return FolderExposure::GroupShared;
    return FolderExposure::None;
}

// A buffer for the reentrant user and group lookups, grown while they say ERANGE.
template <typename Lookup>
bool lookUp(std::vector<char>& buffer, const Lookup& lookup)
{
    buffer.resize(16384);
    for (;;) {
        const int error = lookup(buffer.data(), buffer.size());
        if (error != ERANGE)
            return error == 0;
        if (buffer.size() > (std::size_t(1) << 24))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

// The walk under way: the folders held from "/" to the one reached.
class Walk {
public:
    explicit Walk(const HoldRequest& request) : m_request(request) {}

    HeldFolder run()
    {
        HeldFolder out;
        if (m_request.base.empty() || m_request.base[0] != '/') {
            out.error = EINVAL;
            return out;
        }
        if (!restartAtRoot())
            return finish(errno);
        for (std::size_t begin = 0; begin <= m_request.base.size();) {
            const std::size_t end = std::min(m_request.base.find('/', begin), m_request.base.size());
            if (end > begin)
                m_pending.push_back({m_request.base.substr(begin, end - begin), m_request.makeBase.value_or(0),
                                     m_request.makeBase.has_value(), false});
            begin = end + 1;
        }
        for (const HeldLevel& level : m_request.levels) {
            if (!isLevelName(level.name))
                return finish(EINVAL);
            m_pending.push_back({level.name, level.mode, m_request.makeLevels, level.own});
        }
        while (!m_pending.empty()) {
            const Step step = m_pending.front();
            m_pending.pop_front();
            if (const int error = step.own ? ownLevel(step) : levelAbove(step))
                return finish(error);
        }
        return finish(0);
    }

private:
    struct Step {
        std::string name;
        mode_t mode = 0; // made with it when missing; a level of the product's own is closed to what it does not give
        bool make = false;
        bool own = false;
    };
    struct Level {
        FileDescriptor fd;
        std::string name;
    };

    std::string pathNow() const
    {
        if (m_chain.size() <= 1)
            return "/";
        std::string path;
        for (std::size_t k = 1; k < m_chain.size(); ++k)
            path += "/" + m_chain[k].name;
        return path;
    }

    int current() const { return m_chain.back().fd.get(); }

    bool restartAtRoot()
    {
        m_chain.clear();
        FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid())
            return false;
        m_chain.push_back({std::move(root), {}});
        return judge(m_chain.back().fd.get());
    }

    void expose(FolderExposure how, bool persons)
    {
        if (how != FolderExposure::None && !m_exposed)
            m_exposed = ExposedFolder{pathNow(), how, persons};
    }

    // Judges the level just held as a folder above the product's own; false (errno
    // set) where the walk ends there.
    bool judge(int fd)
    {
        struct stat st {};
        if (!m_request.judged)
            return true;
        if (::fstat(fd, &st) != 0)
            return false;
        expose(exposureAbove(st, m_person), st.st_uid == m_person);
        return stillGoing();
    }

    // False (EPERM) once a folder another user could change ends the walk.
    bool stillGoing() const
    {
        errno = EPERM;
        return !(m_exposed && m_request.stopWhereExposed);
    }

    // `name` of the current folder is a link: what it names takes its place.
    int follow(const std::string& name)
    {
        if (++m_links > kMaxLinks)
            return ELOOP;
        std::string target(PATH_MAX, '\0');
        const ssize_t size = ::readlinkat(current(), name.c_str(), target.data(), target.size());
        if (size < 0)
            return errno;
        target.resize(std::size_t(size));
        std::deque<Step> spliced;
        for (std::size_t begin = 0; begin <= target.size();) {
            const std::size_t end = std::min(target.find('/', begin), target.size());
            if (end > begin)
                spliced.push_back({target.substr(begin, end - begin), 0, false, false});
            begin = end + 1;
        }
        m_pending.insert(m_pending.begin(), spliced.begin(), spliced.end());
        if (!target.empty() && target[0] == '/' && !restartAtRoot())
            return errno;
        return 0;
    }

    // Why `name` of the current folder could not be opened as a folder (`error`
    // the open's): ELOOP for a link, ENOTDIR for anything else but a folder.
    int whyNotAFolder(const std::string& name, int error) const
    {
        struct stat st {};
        if (error == ENOENT || ::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return error;
        return S_ISLNK(st.st_mode) ? ELOOP : !S_ISDIR(st.st_mode) ? ENOTDIR : error;
    }

    // A level that is not the product's own: links followed, missing made as asked.
    int levelAbove(const Step& step)
    {
        if (step.name == ".")
            return 0;
        if (step.name == "..") {
            if (m_chain.size() > 1)
                m_chain.pop_back();
            return 0;
        }
        for (int attempt = 0;; ++attempt) {
            FileDescriptor next(::openat(current(), step.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.valid()) {
                m_chain.push_back({std::move(next), step.name});
                return judge(current()) ? 0 : errno;
            }
            const int error = errno;
            struct stat st {};
            if (::fstatat(current(), step.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode))
                    return follow(step.name);
                if (!S_ISDIR(st.st_mode))
                    return ENOTDIR;
                if (attempt < 2)
                    continue; // a folder now: one put there meanwhile
                return error;
            }
            if (errno != ENOENT || !step.make)
                return errno;
            if (::mkdirat(current(), step.name.c_str(), step.mode) != 0) {
                if (errno == EEXIST && attempt < 2)
                    continue;
                return errno;
            }
            // The umask takes away; what it took is given back through the folder made.
            FileDescriptor made(::openat(current(), step.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!made.valid())
                return errno;
            if (::fchmod(made.get(), step.mode) != 0)
                return errno;
            m_chain.push_back({std::move(made), step.name});
            return judge(current()) ? 0 : errno;
        }
    }

    // A level of the product's own: no link, the person's, closed to what its
    // mode does not give.
    int ownLevel(const Step& step)
    {
        bool made = false;
        if (step.make) {
            made = ::mkdirat(current(), step.name.c_str(), step.mode) == 0;
            if (!made && errno != EEXIST)
                return errno;
        }
        FileDescriptor folder(::openat(current(), step.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid())
            return whyNotAFolder(step.name, errno);
        m_chain.push_back({std::move(folder), step.name});
        struct stat st {};
        if (::fstat(current(), &st) != 0)
            return errno;
        if (st.st_uid != m_person) {
            expose(FolderExposure::OwnedByAnother, false);
            return EPERM;
        }
        const mode_t closed = made ? step.mode : mode_t((st.st_mode & 07000) | (st.st_mode & 0777 & step.mode));
        if ((made || closed != (st.st_mode & 07777)) && ::fchmod(current(), closed) != 0) {
            // Still open: said as the person's own to close.
            expose((st.st_mode & S_IWOTH) ? FolderExposure::WritableByOthers : FolderExposure::GroupShared, true);
        }
        return stillGoing() ? 0 : EPERM;
    }

    HeldFolder finish(int error)
    {
        HeldFolder out;
        out.exposed = m_exposed;
        out.path = pathNow();
        out.error = error;
        if (error != 0 || m_chain.empty())
            return out;
        // For reading where it can be read; a folder that may only be passed
        // through is held for its path.
        FileDescriptor readable(::openat(current(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        out.fd = readable.valid() ? std::move(readable) : std::move(m_chain.back().fd);
        return out;
    }

    const HoldRequest& m_request;
    const uid_t m_person = ::geteuid();
    std::vector<Level> m_chain;
    std::deque<Step> m_pending;
    std::optional<ExposedFolder> m_exposed;
    int m_links = 0;
};

// The user database is walked by one thread at a time (getpwent keeps its place
// process-wide).
std::mutex g_userDatabase;

bool unlinkAs(const TreeRemovalSteps& how, int dirFd, const char* name, int flags)
{
    return how.remove ? how.remove(dirFd, name, flags) : ::unlinkat(dirFd, name, flags) == 0;
}

// `how` hears what could not be removed (when it listens); always false.
bool tell(const TreeRemovalSteps& how, const std::string& path, int error)
{
    if (how.failed)
        how.failed(path, error);
    return false;
}

// What a tree removal does with an entry to go whatever it is: a folder is
// descended into, anything else (a link too) removed.
TreeEntry removedWhole(int dirFd, const char* name)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? TreeEntry::Act::Leave : TreeEntry::Act::Refuse, errno};
    return {S_ISDIR(st.st_mode) ? TreeEntry::Act::Descend : TreeEntry::Act::Remove, 0};
}

// Removes the folder `name` of `parentFd` (at `path`), emptied, as `how` says; only
// an empty folder goes (one whose entries were left stays).
bool removeFolder(int parentFd, const std::string& name, const std::string& path, const TreeRemovalSteps& how)
{
    if (unlinkAs(how, parentFd, name.c_str(), AT_REMOVEDIR) || errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT)
        return true;
    return tell(how, path, errno);
}

} // namespace

HeldFolder HoldFolder(const HoldRequest& request)
{
    return Walk(request).run();
}

bool GroupHasAnotherMember(gid_t gid, uid_t person)
{
    std::lock_guard<std::mutex> lock(g_userDatabase);
    std::vector<char> own;
    passwd self {};
    passwd* found = nullptr;
    const bool named = lookUp(own, [&](char* buffer, std::size_t size) {
                           return ::getpwuid_r(person, &self, buffer, size, &found);
                       }) &&
                       found;
    std::vector<char> groupBuffer;
    group entry {};
    group* known = nullptr;
    if (!lookUp(groupBuffer, [&](char* buffer, std::size_t size) {
            return ::getgrgid_r(gid, &entry, buffer, size, &known);
        }) ||
        !known)
        return true;
    for (char** member = known->gr_mem; member && *member; ++member) {
        if (!named || std::strcmp(*member, self.pw_name) != 0)
            return true;
    }
    std::vector<char> userBuffer(16384);
    passwd user {};
    passwd* next = nullptr;
    bool another = false;
    int read = 0;
    ::setpwent();
    while (!another && (read = ::getpwent_r(&user, userBuffer.data(), userBuffer.size(), &next)) == 0 && next)
        another = next->pw_gid == gid && next->pw_uid != person;
    ::endpwent();
    // A database that could not be read to its end may hold another member.
    return another || (read != 0 && read != ENOENT);
}

std::string PathOfDescriptor(int fd)
{
    char now[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = ::readlink(link.c_str(), now, sizeof now);
    return size > 0 ? std::string(now, std::size_t(size)) : std::string();
}

DIR* OpenListing(int fd)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        const int error = errno;
        ::close(own);
        errno = error;
        return nullptr;
    }
    // (The copy shares the position of `fd`, which another reading may have moved.)
    ::rewinddir(dir);
    return dir;
}

int ReadFolder(DIR* dir, const std::function<int(const char* name)>& each, const ReadHook& hook)
{
    for (std::size_t read = 0;; ++read) {
        if (read > 0 && hook) {
            if (const int refused = hook(::dirfd(dir)))
                return refused;
        }
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            return errno;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (const int error = each(name))
            return error;
    }
}

bool RemoveEntriesOf(int fd, const std::string& path, const TreeRemovalSteps& how, bool& listed)
{
    DIR* dir = OpenListing(fd);
    listed = dir != nullptr;
    if (!dir)
        return tell(how, path, errno);
    bool ok = true;
    const int cut = ReadFolder(
        dir,
        [&](const char* entryName) {
            const std::string entryPath = path + "/" + entryName;
            const TreeEntry entry = how.entry ? how.entry(fd, entryName, entryPath) : removedWhole(fd, entryName);
            switch (entry.act) {
            case TreeEntry::Act::Leave:
                break;
            case TreeEntry::Act::Refuse:
                ok = tell(how, entryPath, entry.error);
                break;
            case TreeEntry::Act::Descend:
                ok = RemoveTreeAt(fd, entryName, entryPath, how) && ok;
                break;
            case TreeEntry::Act::Remove:
                if (!unlinkAs(how, fd, entryName, 0) && errno != ENOENT)
                    ok = tell(how, entryPath, errno);
                break;
            }
            return 0;
        },
        how.read);
    // A listing cut short leaves the folder over with what was not read.
    if (cut != 0)
        ok = tell(how, path, cut);
    ::closedir(dir);
    return ok;
}

bool RemoveTreeAt(int parentFd, const std::string& name, const std::string& path, const TreeRemovalSteps& how)
{
    if (!isLevelName(name))
        return tell(how, path, EINVAL);
    const FileDescriptor folder(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        int error = errno;
        struct stat st {};
        if (error != ENOENT && ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            error = S_ISLNK(st.st_mode) ? ELOOP : !S_ISDIR(st.st_mode) ? ENOTDIR : error;
        return error == ENOENT || tell(how, path, error);
    }
    bool listed = false;
    const bool emptied = RemoveEntriesOf(folder.get(), path, how, listed);
    return listed && removeFolder(parentFd, name, path, how) && emptied;
}

} // namespace platform
