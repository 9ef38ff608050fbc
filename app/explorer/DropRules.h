#pragma once

#include <QString>

class CTvnNode;
class QMimeData;

// The folder view's drag-and-drop and paste decisions as plain functions: which
// effect a drag gets where, and which transfer a drop or paste starts.
namespace DropRules {

// What a data object carries: remote items (the program's source record), local
// files (file URLs without the source record), or nothing we take.
enum class DataKind { None, Local, Remote };
// Where the remote items come from, as the program's transfer source view tells.
enum class Source { ThisView, OtherView, Gone };
// What lies under the pointer: a folder item or the trash item that is not
// selected, or anything else (background, a file, a selected item).
enum class Target { Folder, Trash, Elsewhere };

struct DragState {
    DataKind data = DataKind::None;
    Source source = Source::Gone;
    bool sameNode = false; // the source view's frame shows this view's node
    Target target = Target::Elsewhere;
    bool shift = false;
    bool ctrl = false;
    bool rootRule = true;
};

// The effect: 0 none, 1 copy, 2 move.
int Effect(const DragState& state);

// The kind of a data object. The program's own data is judged by its source record
// alone; "text/uri-list" is read only from data of other programs, so asking never
// starts a drag-out download.
DataKind KindOf(const QMimeData* data);

// The root rule: a node is shown, and its folder is not the root of a device or
// shared folder (the online disk's and an access ticket's roots take drops).
bool RootRule(const CTvnNode* node, const QString& path);

// Which transfer a drop or paste starts.
enum class Route { None, InnerTrash, InnerTvn, TvnToTvn, WinToTvn, ClearCutMarks };
// A drop: remote items from another node go node to node (never onto the trash
// item), from this node into the trash or within the node; local files anywhere but
// the trash item.
Route DropRoute(DataKind data, bool sameNodeTitle, bool onTrash);
// A paste: like a drop without a target item, except that a cut pasted into its own
// folder only clears the cut marks.
Route PasteRoute(DataKind data, bool sameNodeTitle, bool sameFolder, int effect);

} // namespace DropRules
