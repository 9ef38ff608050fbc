/*
 * Walks and builds a folder tree below one base folder, a level at a time through open descriptors
 * rather than full paths, so that a level swapped on disk is noticed. Relative folder names carry
 * a trailing slash, and these strings are the keys of m_ids, m_refused and m_kept. Make opens the
 * parent through Open, creates the last level and records its identity, against which later Open
 * calls compare. A mismatch goes to Refuse, which also marks the level as kept, and Arrived reads
 * both records.
 */
#include "core/actions/TvnDownloadFolders.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>

namespace {

// As any folder the user makes (less the umask).
constexpr mode_t kFolderMode = 0777;

// For the levels a, b and c, a count of 2 gives "a/b/" and 0 gives "", the base. The trailing
// slash keeps prefix tests on whole names: "a/b/" covers "a/b/c/" but not "a/bc/".
QString prefixOf(const QStringList& levels, qsizetype count)
{
    QString prefix;
    for (qsizetype k = 0; k < count; ++k)
        prefix += levels.at(k) + QLatin1Char('/');
    return prefix;
}

// The folder's own refusal (told, the rest goes on) rather than the machine's: it
// may not be made or entered, or the folder above it went.
bool refusedHere(int error)
{
    return error == EACCES || error == EPERM || error == ENOENT;
}

} // namespace

CTvnDownloadFolders::CTvnDownloadFolders(const QString& base) : m_base(base)
{
    platform::WalkedFolder opened = platform::OpenFolderBelow(base, {}, platform::FolderWalkMode{true, {}});
    m_baseFd = std::move(opened.fd);
    m_baseError = opened.error;
}

std::optional<QString> CTvnDownloadFolders::RelativeOf(const QString& local) const
{
    // Without the closing slash a base "/d/x" would also match "/d/xy/f"; with "/d/x/", the path
    // "/d/x/a/f" gives "a/f".
    if (!m_base.endsWith(QLatin1Char('/')) || !local.startsWith(m_base))
        return std::nullopt;
    return local.mid(m_base.size());
}

bool CTvnDownloadFolders::RefusedAtOrAbove(const QString& relative) const
{
    for (const QString& refused : m_refused)
        if (relative.startsWith(refused))
            return true;
    return false;
}

CTvnDownloadFolders::Folder CTvnDownloadFolders::Refuse(const QString& relative)
{
    m_refused << relative;
    KeepOnline(relative);
    Folder out;
    out.outcome = Folder::Outcome::Refused;
    out.refused = m_base + relative.chopped(1);
    return out;
}

CTvnDownloadFolders::Folder CTvnDownloadFolders::Stopped(const QString& relative, const platform::WalkedFolder& walked)
{
    using Result = platform::WalkedFolder::Result;
    // A link, a file, a folder that went or that is not the one made here: refused.
    // A name taken when it was to be made is one of those as well.
    const bool machine = walked.result == Result::Failed && !refusedHere(walked.error)
                         && !(walked.making && walked.error == EEXIST);
    if (!machine)
        return Refuse(relative);
    // The outcome stays at its default, Failed. Nothing is noted as refused, so a later call tries
    // this level again.
    Folder out;
    out.error = walked.error;
    return out;
}

CTvnDownloadFolders::Folder CTvnDownloadFolders::Open(const QString& relative)
{
    Folder out;
    if (!m_baseFd.valid()) {
        out.error = m_baseError;
        return out;
    }
    // `refused` stays empty here, so a level is told once however many items lie below it.
    if (RefusedAtOrAbove(relative)) {
        out.outcome = Folder::Outcome::Refused;
        return out;
    }
    const QStringList levels = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Opened anew from m_baseFd, because the last descriptor of the walk is given to the caller
    // while m_baseFd must last for later calls.
    platform::WalkedFolder at = platform::OpenFolderBelow(m_baseFd.get(), {}, platform::FolderWalkMode{true, {}});
    for (qsizetype k = 0; at.opened() && k < levels.size(); ++k) {
        const QString prefix = prefixOf(levels, k + 1);
        platform::WalkedFolder next =
            platform::OpenFolderAt(at.fd.get(), QFile::encodeName(levels.at(k)), platform::FolderWalkMode{true, {}});
        if (!next.opened())
            return Stopped(prefix, next);
        const std::optional<platform::ItemId> id = platform::IdOf(next.fd.get());
        if (!id) {
            out.error = errno;
            return out;
        }
        // A folder that was there before this download is known from here on.
        const auto known = m_ids.try_emplace(prefix, *id).first;
        // try_emplace leaves an earlier entry alone, so a folder seen for the first time matches
        // itself and one put in its place later differs.
        if (known->second != *id)
            return Refuse(prefix);
        at = std::move(next);
    }
    if (!at.opened()) {
        out.error = at.error;
        return out;
    }
    out.outcome = Folder::Outcome::Held;
    out.fd = std::move(at.fd);
    return out;
}

CTvnDownloadFolders::Folder CTvnDownloadFolders::Make(const QString& relative)
{
    const QStringList levels = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (levels.isEmpty())
        return Open(relative);
    Folder parent = Open(prefixOf(levels, levels.size() - 1));
    // Passed on as it is: its error or refused path belongs to the level above at which the walk
    // stopped.
    if (parent.outcome != Folder::Outcome::Held)
        return parent;
    const QString made = prefixOf(levels, levels.size());
    platform::WalkedFolder walked =
        platform::MakeFolderAt(parent.fd.get(), QFile::encodeName(levels.last()), kFolderMode);
    if (!walked.opened())
        return Stopped(made, walked);
    Folder out;
    const std::optional<platform::ItemId> id = platform::IdOf(walked.fd.get());
    if (!id) {
        out.error = errno;
        return out;
    }
    // Replaces an identity noted earlier under this name, unlike the try_emplace in Open: the
    // folder just made is the one to expect from now on.
    m_ids[made] = *id;
    out.outcome = Folder::Outcome::Held;
    out.fd = std::move(walked.fd);
    return out;
}

void CTvnDownloadFolders::KeepOnline(const QString& relative)
{
    const QStringList levels = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // For "a/b/" this marks "a/" and "a/b/", but not a sibling such as "a/c/".
    for (qsizetype k = 1; k <= levels.size(); ++k)
        m_kept.insert(prefixOf(levels, k));
}

bool CTvnDownloadFolders::Arrived(const QString& relative) const
{
    // An exact lookup is enough for m_kept, as KeepOnline stored the folders above too; a refusal
    // must also cover the folders below it, hence the prefix test.
    return !m_kept.contains(relative) && !RefusedAtOrAbove(relative);
}
