#pragma once

#include <QString>

#include <utility>
#include <vector>

class CTvnNode;
class CTvnNodeList;

// Decisions of the explorer frame's bars: which tool bar shows, when the
// thumbnail-size slider shows, where Go Up leads, the Help menu's service items
// and what a typed address opens. Plain functions the frame and the tests call.
namespace FrameBars {

// The upper tool bar of a node: the online disk's (node type 1, device type 9),
// the access tickets' (node type 3), the devices' (any other node), none without
// a node.
enum class UpperBar { None, Device, Disk, Ticket };
UpperBar UpperBarFor(const CTvnNode* node);

// The slider's range; a thumbnail's width and height are 4 x the position.
inline constexpr int SLIDER_MIN = 12;
inline constexpr int SLIDER_MAX = 24;
inline constexpr int ThumbnailSizeOf(int position) { return 4 * position; }

// Which view the frame shows, for the slider's rule.
enum class ShownView { NodeList, Folder, Trash };
// The slider shows for the Desktop device (6), the online disk (9) and access
// tickets, while the folder view is in large icons (mode -1) or the trash view's
// node stores the large-icon style (4), and no thumbnails are pending.
bool SliderVisible(const CTvnNode* node, ShownView view, int folderViewMode, bool thumbnailsPending);

// The folder one level up: the path without its last character, cut after the
// last remaining '/' ("/a/b/" -> "/a/").
QString ParentFolder(const QString& path);

// The Help menu's items from the client options, in order: 33111 "Forgot
// Password" when the reset is enabled, then the additional links from 33049 on,
// at most eleven (to 33059). A link that is no web address would not open: it is
// left out (its reset item too), its id unused.
struct HelpItem {
    int id = 0;
    QString text;
    bool operator==(const HelpItem&) const = default;
};
std::vector<HelpItem> HelpItems(bool passwordReset, const QString& resetLink,
                                const std::vector<std::pair<QString, QString>>& links);

// What a typed address opens (the text typed into the address bar, the node
// list, the node shown or null).
struct TypedAddress {
    enum Action {
        Nothing,     // no node is shown and the text names none
        UnknownNode, // "title:path" with a title no node has: message 2054
        Folder,      // the folder `path` of the node `title`
        Trash,       // the trash of the online disk `title`
    };
    Action action = Nothing;
    QString title;
    QString path;
    bool operator==(const TypedAddress&) const = default;
};
TypedAddress ParseAddress(const QString& text, const CTvnNodeList* nodes, const CTvnNode* current);

} // namespace FrameBars
