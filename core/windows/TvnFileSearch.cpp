/*
 * Walks the remote folder tree of each node and reports the entries whose names match a wildcard
 * query. The constructor turns the query into a regular expression once; Run then takes the nodes
 * in order, and SearchRemoteDir lists folders through the lister and hands each entry to
 * MatchTvnFile. The walk runs on one thread, while the callback and the abort flag may be changed
 * from others, hence the mutex and the atomic. The match count is kept per node and decides how
 * Run reports that node's end.
 */
#include "core/windows/TvnFileSearch.h"

#include "core/foundation/Network.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"

namespace {

// The characters a query holds literally, escaped in this order (a backslash
// first, so the later escapes are not escaped again).
constexpr char16_t kEscaped[] = u"\\.[]+{}$|!";

} // namespace

CTvnFileSearch::CTvnFileSearch(const std::vector<const CTvnNode*>& nodes, const std::vector<QString>& startFolders,
                               const QString& query, bool matchCase, std::unique_ptr<ITvnSearchLister> lister)
    : m_lister(lister ? std::move(lister) : std::make_unique<CTvnSearchServiceLister>()),
      m_query(matchCase ? query : query.toLower()), m_matchCase(matchCase)
{
    if (nodes.size() == startFolders.size()) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            // A null node is dropped together with its start folder, so the two vectors stay
            // paired by index.
            if (!nodes[i])
                continue;
            m_nodes.push_back(std::make_unique<CTvnNode>(nodes[i]));
            m_startFolders.push_back(startFolders[i]);
        }
    }
    m_pattern = BuildPattern(m_query);
    m_regex.Parse(m_pattern, m_matchCase);
}

CTvnFileSearch::~CTvnFileSearch() = default;

QString CTvnFileSearch::BuildPattern(const QString& query)
{
    QString pattern = query;
    // The view ends before the array's terminating null, which a loop over the array itself would
    // also visit.
    for (const char16_t c : std::u16string_view(kEscaped)) {
        const QChar ch(c);
        pattern.replace(ch, QString(QLatin1Char('\\')) + ch);
    }
    // '?' must be replaced before '*', whose replacement brings a '?' of its own, and before the
    // carets, which insert more. Literal dots are already escaped by now, so "a.b*" becomes
    // "a\.b.*?".
    pattern.replace(QLatin1Char('?'), QLatin1Char('.'));
    pattern.replace(QLatin1Char('*'), QStringLiteral(".*?"));
    // A caret makes the character after it optional; an escaped one counts as one.
    for (qsizetype caret = pattern.indexOf(QLatin1Char('^')); caret >= 0; caret = pattern.indexOf(QLatin1Char('^'))) {
        // Removing the caret leaves `caret` at the character it applied to. "a^.b" arrives here as
        // "a^\.b", shrinks to "a\.b", and the '?' goes in after the two-character escape: "a\.?b".
        // A caret at the very end has nothing to act on and just disappears.
        pattern.remove(caret, 1);
        if (caret >= pattern.size())
            break;
        qsizetype after = caret + 1;
        if (pattern[caret] == QLatin1Char('\\') && caret + 1 < pattern.size())
            after = caret + 2;
        pattern.insert(after, QLatin1Char('?'));
    }
    return pattern;
}

bool CTvnFileSearch::RegexMatch(const QString& pattern, const QString& name, bool matchCase)
{
    platform::AtlRegExp regex;
    return regex.Parse(pattern, matchCase) && regex.Match(name);
}

void CTvnFileSearch::SetManagerCallback(std::shared_ptr<IFileSearchManagerCallback> callback)
{
    std::lock_guard lock(m_callbackMutex);
    m_callback = std::move(callback);
}

// Returns a shared copy, so the callback is invoked outside the lock and stays alive even if
// SetManagerCallback replaces it meanwhile.
std::shared_ptr<IFileSearchManagerCallback> CTvnFileSearch::Callback() const
{
    std::lock_guard lock(m_callbackMutex);
    return m_callback;
}

void CTvnFileSearch::Abort()
{
    // Nothing sets the flag back, so an aborted search cannot be run again.
    m_abort = true;
}

void CTvnFileSearch::MatchTvnFile(const CTvnNode& node, const CTvnFile& entry, const QString& name,
                                  const QString& path)
{
    // Fetched once, so the check and the match of one entry reach the same receiver. Only the name
    // is compared, not the path, and matches are counted even without a callback because Run needs
    // the number.
    const std::shared_ptr<IFileSearchManagerCallback> callback = Callback();
    if (callback)
        callback->OnFileSearchCheck(node, entry, path);
    // The pattern was parsed once; the name compared as the query was.
    if (m_regex.Match(m_matchCase ? name : name.toLower())) {
        ++m_matchCount;
        if (callback)
            callback->OnFileSearchMatch(node, entry, path);
    }
}

CTvnFileSearch::TvnFsResult CTvnFileSearch::SearchRemoteDir(const CTvnNode& node, const QString& folder)
{
    // One frame per folder on the way down: where its path ends in `path`, its
    // sub-folders in listing order and the next one to enter. The path grows and
    // shrinks in place, so each level costs only its own name.
    struct Frame {
        qsizetype length = 0;
        std::vector<QString> folders;
        size_t next = 0;
    };
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // One buffer serves all levels. Its file pointers belong to the lister and last only until the
    // next List call, so a frame keeps copied folder names and never entries.
    std::vector<ITvnSearchLister::Entry> entries;

    // Lists `path` and compares its entries; the frame collects its sub-folders.
    auto walkFolder = [&](Frame& frame) -> TvnFsResult {
        if (m_abort)
            return TVN_FS_ABORTED;
        const int status = m_lister->List(path, node, entries, m_abort);
        // An aborted listing also comes back as a failure; without this second look the node would
        // be reported offline instead of stopped.
        if (m_abort)
            return TVN_FS_ABORTED;
        if (status != 200) {
            CNetwork::LogFailedCall(QStringLiteral("CTvnFileSearch::SearchRemoteDir(): CTvnFileSystemService::_LIST() "
                                                   "failed with arg: \"%1\"")
                                        .arg(path));
            return TVN_FS_LIST_FAILED;
        }
        frame.length = path.size();
        // The lister may start on the sub-folders while their parent's entries are
        // compared.
        for (const ITvnSearchLister::Entry& entry : entries)
            if (entry.file->getIsDirectory())
                frame.folders.push_back(entry.name);
        if (!frame.folders.empty())
            m_lister->Ahead(node, path, frame.folders);
        for (const ITvnSearchLister::Entry& entry : entries) {
            if (m_abort)
                return TVN_FS_ABORTED;
            const bool isFolder = entry.file->getIsDirectory();
            // `path` is lengthened for one entry and cut back after it: from "/a/" (length 3)
            // folder "b" is reported as "/a/b/", then truncated to 3 again.
            path += entry.name;
            if (isFolder)
                path += QLatin1Char('/');
            MatchTvnFile(node, *entry.file, entry.name, path);
            path.truncate(frame.length);
        }
        return TVN_FS_WALKED;
    };

    std::vector<Frame> stack(1);
    if (const TvnFsResult result = walkFolder(stack.back()); result != TVN_FS_WALKED)
        return result;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next >= top.folders.size()) {
            stack.pop_back();
            continue;
        }
        // The path may still end in the folder visited last: "/a/b/c/" is cut to the top frame's
        // "/a/" before "d/" is added.
        path.truncate(top.length);
        path += top.folders[top.next++];
        path += QLatin1Char('/');
        Frame child;
        // One folder that cannot be listed ends the walk of the whole node; matches already
        // reported stand.
        if (const TvnFsResult result = walkFolder(child); result != TVN_FS_WALKED)
            return result;
        // The push may reallocate the stack and invalidate `top`, so its `next` was advanced
        // before and it is not used afterwards.
        stack.push_back(std::move(child));
    }
    return TVN_FS_WALKED;
}

void CTvnFileSearch::Run()
{
    // Nodes not yet begun when the abort comes get no callback at all; each one begun gets its
    // finish.
    for (size_t i = 0; i < m_nodes.size() && !m_abort; ++i) {
        const CTvnNode& node = *m_nodes[i];
        m_matchCount = 0;
        if (auto callback = Callback())
            callback->OnFileSearchNodeStart(node);
        const TvnFsResult result = SearchRemoteDir(node, m_startFolders[i]);
        if (auto callback = Callback()) {
            // A failed listing is reported as offline even when matches were found. An abort after
            // at least one match gives neither stopped nor no-match, only the finish.
            if (result == TVN_FS_LIST_FAILED)
                callback->OnFileSearchNodeOffline(node);
            else if (m_matchCount == 0 && result == TVN_FS_ABORTED)
                callback->OnFileSearchNodeStopped(node);
            else if (m_matchCount == 0)
                callback->OnFileSearchNodeNoMatch(node);
        }
        if (auto callback = Callback())
            callback->OnFileSearchNodeFinish(node);
    }
}
