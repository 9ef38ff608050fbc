#pragma once

#include "platform/Export.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CTvnComnAction;
class CTvnDownloadFolders;
class CTvnNode;

// What the transfer workers queue, decided by plain functions: the workers gather
// the facts (listings, what exists, the user's answer) and turn the steps of a plan
// into actions. Remote paths are '/'-separated; folders end in '/'. Local paths
// are joined with '/' too.

namespace TransferPlans {

inline constexpr int EFFECT_COPY = 1;
inline constexpr int EFFECT_MOVE = 2;

// String numbers the plans report (shown by the worker after planning).
inline constexpr int MSG_FOLDER_INTO_ITSELF = 1283;
inline constexpr int MSG_PATH_TOO_LONG = 1284;
// Items left out of a transfer, by path (after planning).
inline constexpr int MSG_LEFT_OUT = 1290;
// A folder of a download's tree that became a link or another folder meanwhile, by
// its path: nothing more goes into it, its items stay online.
inline constexpr int MSG_FOLDER_REPLACED = 1291;

// The overwrite question's answers.
enum class Answer { Yes, No, Cancel };

// One action to queue.
enum class Op {
    Create,           // remote folder (target), target node
    CreateIfNotExist, // the same unless it exists
    Upload,           // local file (source) -> remote path (target), target node
    DelLocalDir,      // local folder (target), removed when empty
    CreateLocalDir,   // local folder (target, ends in '/')
    Download,         // remote path (source), source node -> local file (target)
    CachedDelete,     // remote item (target) of the source node
    DeleteIfArrived,  // the same for a moved folder, once all below its local folder (source) arrived
    CachedDeleteProg, // the same with progress display
    CopyWithinNode,   // source -> target on one node
    MoveWithinNode,
    CopyNodeToNode, // source on the source node -> target on the target node
    MoveNodeToNode,
};

struct Step {
    Op op;
    QString display; // the display text (a name or relative path in double quotes), or empty
    QString target;
    QString source;
    quint32 other = 0; // option bits: 8 delete the local source, 16 the remote source
    bool operator==(const Step&) const = default;
};
// "Op display target <- source [other]", for logs and test tables.
VELMORA_CORE_EXPORT QString Describe(const Step& step);
VELMORA_CORE_EXPORT QStringList Describe(const std::vector<Step>& steps);

struct Plan {
    std::vector<Step> steps;
    bool cancelled = false;  // Cancel at the overwrite question: nothing is queued
    std::vector<int> notices; // string numbers shown after planning, in order
    QStringList leftOut;     // items left out, told to the user in one message
};

using ExistsFn = std::function<bool(const QString& path)>;
using AskFn = std::function<Answer()>;
using ProgressFn = std::function<void(int percent)>;

// The overwrite question, asked at most once; its first answer holds for the rest.
class VELMORA_CORE_EXPORT OverwriteQuestion {
public:
    explicit OverwriteQuestion(AskFn ask) : m_ask(std::move(ask)) {}
    Answer answer();
    bool asked() const { return m_answer.has_value(); }
    bool skipExisting() const { return m_answer == Answer::No; }

private:
    AskFn m_ask;
    std::optional<Answer> m_answer;
};

// The name a copy pasted into its own folder gets: "<stem> - copy<ext>", then
// "<stem> - copy (2)<ext>", ... the first path `exists` denies. A folder ("Docs/")
// has no extension and its new path no trailing '/'; a file's extension starts at
// the last dot of its own name.
VELMORA_CORE_EXPORT QString CopyName(const QString& folder, const QString& name, const ExistsFn& exists);
// A folder dropped into itself or one of its sub-folders.
VELMORA_CORE_EXPORT bool IsFolderIntoItself(const QString& sourcePath, const QString& targetPath);
// `path` is `folder` (ending in '/') or lies below it.
VELMORA_CORE_EXPORT bool IsAtOrBelow(const QString& path, const QString& folder);

// Copy or move of the block's `names` (relative to `sourceFolder`, folders ending
// in '/') into `targetFolder` of the same node. `exists` gets remote paths.
VELMORA_CORE_EXPORT Plan PlanInnerTvn(const QStringList& names, const QString& sourceFolder, const QString& targetFolder, int effect,
                  const ExistsFn& exists, const AskFn& ask);

// A remote tree relative to its source folder: folders (ending in '/') each before
// its contents, files.
struct RemoteTree {
    QStringList folders;
    QStringList files;
};

// Streams the tree from one node to another. `exists` gets target paths.
VELMORA_CORE_EXPORT Plan PlanNodeToNode(const RemoteTree& tree, const QString& sourceFolder, const QString& targetFolder, int effect,
                    const ExistsFn& exists, const AskFn& ask, const ProgressFn& progress = {});

// One dropped local item, looked at before planning.
struct LocalItem {
    QString path;              // the local path (a dropped link: its target's path)
    QString leaf;              // the name it gets remotely
    bool folder = false;
    bool resolvedLink = false; // dropped as a link: a move acts as a copy
    // A folder's tree: paths relative to the item's parent ("Docs/", "Docs/a.txt"),
    // each with its local path; folders each before their contents.
    QStringList folders, localFolders;
    QStringList files, localFiles;
    // Relative files that are links inside the tree: uploaded as copies on a move too.
    QStringList linkFiles;
    // Relative folders holding an entry that was left out: kept on a move.
    QStringList keptFolders;
};

// Uploads the dropped items into `targetFolder`. `plainCreate`: folders are
// created with Create even when the dropped folder exists (the online disk and
// access tickets); otherwise an existing dropped folder's folders use
// CreateIfNotExist. `exists` gets remote paths.
VELMORA_CORE_EXPORT Plan PlanUpload(const std::vector<LocalItem>& items, const QString& targetFolder, bool plainCreate, int effect,
                const ExistsFn& exists, const AskFn& ask, const ProgressFn& progress = {});

// Local path length limits in UTF-8 bytes: one component, the whole path.
struct LengthLimit {
    int component = 255;
    int path = 4095;
};
inline constexpr LengthLimit LOCAL_LIMIT{};
VELMORA_CORE_EXPORT bool ExceedsLimit(const QString& localPath, const LengthLimit& limit);

// `base` (ending in '/') joined with a relative '/'-separated path, each segment
// checked: nullopt when a segment is empty (but for a folder's trailing '/'), ".",
// "..", or holds NUL or a control character, so the result never leaves `base`.
VELMORA_CORE_EXPORT std::optional<QString> JoinLocal(const QString& base, const QString& relative);
// The local path a downloaded file gets: JoinLocal, with the file's own name as the
// download writes it (characters a file name can't hold become '_'), so the
// existence check and the question ask about the file that would be replaced.
VELMORA_CORE_EXPORT std::optional<QString> LocalFilePath(const QString& base, const QString& relative);

// Downloads the tree from `sourceFolder` into `localFolder` (ending in '/').
// `exists` gets local paths.
VELMORA_CORE_EXPORT Plan PlanDownload(const RemoteTree& tree, const QString& sourceFolder, const QString& localFolder, int effect,
                  const ExistsFn& exists, const AskFn& ask, const ProgressFn& progress = {},
                  const LengthLimit& limit = LOCAL_LIMIT);

// The dropped local paths looked at: links resolved (a dangling one left out),
// folders walked without entering links to folders, and everything that cannot be
// uploaded (sockets, pipes, devices, unreadable files and folders) left out with
// its path in `leftOut`.
VELMORA_CORE_EXPORT std::vector<LocalItem> ScanLocalItems(const QStringList& paths, QStringList& leftOut);

// The action a step stands for (the manager takes it). The steps of a download
// plan take `folders`, its local tree (without it they stand for none): its local
// folders and files are made in that tree, held level by level, and a moved
// folder's source is deleted only once everything below its local folder arrived
// there.
VELMORA_CORE_EXPORT std::unique_ptr<CTvnComnAction>
MakeAction(const Step& step, const CTvnNode* sourceNode, const CTvnNode* targetNode,
           const std::shared_ptr<CTvnDownloadFolders>& folders = {});
// The local path of the level of a download's tree that `action` (a step of it)
// refused in its last run, to be told; empty when none.
VELMORA_CORE_EXPORT QString RefusedLocalFolder(const CTvnComnAction* action);

} // namespace TransferPlans
