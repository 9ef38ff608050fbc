#pragma once

#include "core/windows/IFileSearchManagerCallback.h"
#include "core/windows/TvnFileSearchLister.h"
#include "platform/AtlRegExp.h"
#include "platform/Export.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CTvnNode;

// One search: its nodes (own copies), a start folder per node, the query and the
// pattern built from it, and the walk of each node's tree. It asks no server to
// search: every folder below the start folder is listed and each entry's name is
// compared with the pattern, unanchored (a name matches when some part of it
// does). Run on the search manager's engine thread; Abort from any thread.
class VELMORA_CORE_EXPORT CTvnFileSearch {
public:
    // The result of one walk.
    enum TvnFsResult : int { TVN_FS_WALKED = 0, TVN_FS_LIST_FAILED = 10, TVN_FS_ABORTED = 100 };

    // `nodes` are copied. Nodes and start folders of different counts give a search
    // without nodes (it reports nothing when run). Without a lister the search lists
    // through the remote file-system service.
    CTvnFileSearch(const std::vector<const CTvnNode*>& nodes, const std::vector<QString>& startFolders,
                   const QString& query, bool matchCase, std::unique_ptr<ITvnSearchLister> lister = {});
    ~CTvnFileSearch();
    CTvnFileSearch(const CTvnFileSearch&) = delete;
    CTvnFileSearch& operator=(const CTvnFileSearch&) = delete;

    void SetManagerCallback(std::shared_ptr<IFileSearchManagerCallback> callback);
    // The walk stops at its next look at the flag (before each listing and entry).
    void Abort();
    bool IsAborted() const { return m_abort.load(); }
    // Walks every node in turn, depth-first: a folder's own entries are all compared
    // before its sub-folders (in listing order) are entered. No depth limit: the
    // walk keeps its own stack.
    void Run();

    const QString& Query() const { return m_query; }
    const QString& Pattern() const { return m_pattern; }
    size_t NodeCount() const { return m_nodes.size(); }

    // ---- decisions ----
    // The pattern of a query: '\' . [ ] + { } $ | ! escaped, '?' any character,
    // '*' any run of characters; a '^' makes the character after it optional (an
    // escaped one counts as one) and is dropped; parentheses group.
    static QString BuildPattern(const QString& query);
    // Whether `name` holds a match of `pattern`; a pattern that cannot be parsed
    // matches nothing.
    static bool RegexMatch(const QString& pattern, const QString& name, bool matchCase);

private:
    std::shared_ptr<IFileSearchManagerCallback> Callback() const;
    void MatchTvnFile(const CTvnNode& node, const CTvnFile& entry, const QString& name, const QString& path);
    TvnFsResult SearchRemoteDir(const CTvnNode& node, const QString& folder);

    mutable std::mutex m_callbackMutex;
    std::shared_ptr<IFileSearchManagerCallback> m_callback;
    std::unique_ptr<ITvnSearchLister> m_lister;
    std::vector<std::unique_ptr<CTvnNode>> m_nodes;
    std::vector<QString> m_startFolders;
    QString m_query;
    QString m_pattern;
    platform::AtlRegExp m_regex;
    bool m_matchCase = false;
    int m_matchCount = 0;
    std::atomic<bool> m_abort{false};
};
