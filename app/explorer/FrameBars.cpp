/*
 * Works out what the explorer frame's bars show and where a typed address leads, keeping no state
 * between calls. The node's kind picks the tool bar and, through placeOf(), decides whether a path
 * means the trash. ParseAddress() reads the text as "title:path", then as a bare title, then as a
 * path of the current node, so an earlier reading wins.
 */
#include "app/explorer/FrameBars.h"

#include "app/application/AppMessages.h"
#include "app/dialogs/LinkOpener.h"
#include "app/res/AppStrings.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"

namespace FrameBars {

namespace {

bool isOnlineDisk(const CTvnNode& node)
{
    return node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
           node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
}

// A path naming the online disk's trash: the trash's name between slashes or alone.
bool namesTrash(const QString& path)
{
    // Slashes go from the two ends only: with T as the trash's name, "/T/" and "//T" match but
    // "/a/T" does not. Case matters in the comparison.
    QString name = path;
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name == AppStrings::text(612);
}

TypedAddress placeOf(const CTvnNode& node, const QString& path)
{
    // The trash result carries no path. On any other node the same name is an ordinary folder.
    if (isOnlineDisk(node) && namesTrash(path))
        return {TypedAddress::Trash, node.GetTitle(), {}};
    return {TypedAddress::Folder, node.GetTitle(), path};
}

} // namespace

UpperBar UpperBarFor(const CTvnNode* node)
{
    if (!node)
        return UpperBar::None;
    if (isOnlineDisk(*node))
        return UpperBar::Disk;
    if (node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET)
        return UpperBar::Ticket;
    return UpperBar::Device;
}

bool SliderVisible(const CTvnNode* node, ShownView view, int folderViewMode, bool thumbnailsPending)
{
    if (!node || thumbnailsPending)
        return false;
    const bool pictures = node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET ||
                          (node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
                           (node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_PC ||
                            node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK));
    if (!pictures)
        return false;
    return (view == ShownView::Folder && folderViewMode == -1) || (view == ShownView::Trash && node->GetViewStyle() == 4);
}

QString ParentFolder(const QString& path)
{
    // The last character goes first so that a closing '/' is not the one found: "/a/b/" becomes
    // "/a/b", whose last slash is at index 2, giving "/a/". Both "/" and an empty path end up as
    // "/".
    const QString shorter = path.left(path.size() - 1);
    const qsizetype slash = shorter.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("/") : shorter.left(slash + 1);
}

std::vector<HelpItem> HelpItems(bool passwordReset, const QString& resetLink,
                                const std::vector<std::pair<QString, QString>>& links)
{
    std::vector<HelpItem> items;
    if (passwordReset && LinkOpener::IsWebAddress(resetLink))
        items.push_back({ID_PASSWORD_RESET, AppStrings::text(255)});
    // The id stays the link's place in the list, which the command looks up.
    int id = ID_SERVICE_LINK_FIRST;
    for (const auto& link : links) {
        if (id > ID_SERVICE_LINK_LAST)
            break;
        if (LinkOpener::IsWebAddress(link.second))
            items.push_back({id, link.first});
        // Counted for a link left out as well: when the second of three is no web address, the ids
        // used are ID_SERVICE_LINK_FIRST and ID_SERVICE_LINK_FIRST + 2.
        ++id;
    }
    return items;
}

TypedAddress ParseAddress(const QString& text, const CTvnNodeList* nodes, const CTvnNode* current)
{
    // "title:path": a node and a folder of it (an empty path is its root).
    if (const qsizetype colon = text.indexOf(QLatin1Char(':')); colon >= 0) {
        // The first colon splits the text and later ones stay in the path: "pc:/a:b" gives "pc"
        // and "/a:b". A title that itself holds a colon is therefore not matched whole.
        const QString title = text.left(colon);
        QString path = text.mid(colon + 1);
        if (path.isEmpty())
            path = QStringLiteral("/");
        // Without a node list every title counts as unknown.
        const auto node = nodes ? nodes->LookupNode(title) : nullptr;
        if (!node)
            return {TypedAddress::UnknownNode, title, path};
        return placeOf(*node, path);
    }
    // A node's title alone opens its root folder.
    if (!text.contains(QLatin1Char('/')) && nodes) {
        // A title that matches no node falls through and is tried as a path of the current node.
        if (const auto node = nodes->LookupNode(text))
            return {TypedAddress::Folder, node->GetTitle(), QStringLiteral("/")};
    }
    // Anything else is a path of the node shown.
    if (!current)
        return {};
    return placeOf(*current, text);
}

} // namespace FrameBars
