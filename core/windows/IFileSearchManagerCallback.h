#pragma once

#include "platform/Export.h"

#include <QString>

class CTvnFile;
class CTvnNode;

// What a search engine reports, on its own thread. The node is the search's own
// copy and the entry one of its current listing: both are valid only during the
// call, so a receiver copies what it keeps before it returns.
class VELMORA_CORE_EXPORT IFileSearchManagerCallback {
public:
    virtual ~IFileSearchManagerCallback() = default;

    // The engine starts working through its queue / has worked through it (or was
    // stopped, or the queue emptied).
    virtual void OnFileSearchStart() = 0;
    virtual void OnFileSearchFinish() = 0;
    // Before / after a node's tree is walked (the finish always comes, after a
    // failure or an abort too).
    virtual void OnFileSearchNodeStart(const CTvnNode& node) = 0;
    virtual void OnFileSearchNodeFinish(const CTvnNode& node) = 0;
    // Every listed entry compared with the pattern / every one whose name matches.
    // `path`: the entry's path within the node, decoded, a folder's ending with '/'.
    virtual void OnFileSearchCheck(const CTvnNode& node, const CTvnFile& entry, const QString& path) = 0;
    virtual void OnFileSearchMatch(const CTvnNode& node, const CTvnFile& entry, const QString& path) = 0;
    // A listing of the node failed (its walk ended there).
    virtual void OnFileSearchNodeOffline(const CTvnNode& node) = 0;
    // The node's walk ended without a match and without a failed listing.
    virtual void OnFileSearchNodeNoMatch(const CTvnNode& node) = 0;
    // The same, for a walk that was stopped: nothing matched up to then. A receiver
    // that does not tell the two apart takes it as no match.
    virtual void OnFileSearchNodeStopped(const CTvnNode& node) { OnFileSearchNodeNoMatch(node); }
};
