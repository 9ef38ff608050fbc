/*
 * Turns a storage node into a kind number and a key text, and finds a node's present title again
 * from such a pair. Make builds the pair from a live node, EntryKey swaps an access ticket's key
 * for a digest, and LookupTitle takes either form and searches the list it is given.
 */
#include "core/foundation/TvnNodeKey.h"

#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "platform/DataProtection.h"

#include <optional>

namespace TvnNodeKey {

namespace {

// Make adds this prefix and LookupTitle cuts it off by length, so both need the same text: login
// "bob" gives "DISK_bob", and dropping 5 characters gives "bob" back.
const QString& diskPrefix()
{
    static const QString prefix = QStringLiteral("DISK_");
    return prefix;
}

} // namespace

bool Make(const CTvnNode& node, int& nodeKind, QString& key)
{
    nodeKind = node.GetNodeType();
    switch (nodeKind) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE:
        key = node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK ? diskPrefix() + node.GetLogin()
                                                                      : node.GetNodeName();
        return true;
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        key = node.GetNodeName();
        return true;
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        key = node.GetLogin();
        return true;
    default:
        nodeKind = 0;
        key.clear();
        return false;
    }
}

QString EntryKey(int nodeKind, const QString& key)
{
    if (nodeKind != CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET)
        return key;
    // 128 bits of the digest: never met by chance, short enough for file names.
    return platform::DataProtection::keyedDigest(key.toUtf8()).left(32);
}

QString KindWord(int nodeKind)
{
    switch (nodeKind) {
    case CTvnNode::TVN_NODE_TYPE_DEVICE:
        return QStringLiteral("tvnnode");
    case CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER:
        return QStringLiteral("shfolder");
    case CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET:
        return QStringLiteral("acsticket");
    default:
        return {};
    }
}

int KindOfWord(const QString& word)
{
    // Relies on the three kinds being consecutive numbers, 1 to 3.
    for (int kind = CTvnNode::TVN_NODE_TYPE_DEVICE; kind <= CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET; ++kind) {
        if (word == KindWord(kind))
            return kind;
    }
    return 0;
}

QString LookupTitle(const CTvnNodeList& nodes, int nodeKind, const QString& key)
{
    // An empty key would otherwise match a node whose node name is empty.
    if (key.isEmpty())
        return {};
    if (nodeKind == CTvnNode::TVN_NODE_TYPE_DEVICE && key.startsWith(diskPrefix()))
        return nodes.LookupTitle(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, std::nullopt,
                                 key.mid(diskPrefix().size()));
    if (nodeKind == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET) {
        const QString title = nodes.LookupTitle(CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_DISK,
                                                std::nullopt, key);
        if (!title.isEmpty())
            return title;
        // A digest can't be turned back into a code, so each ticket's login is digested in turn
        // and compared with the key.
        for (const auto& [ticketTitle, node] : nodes.GetNodes()) {
            if (node && node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET &&
                node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK && EntryKey(nodeKind, node->GetLogin()) == key)
                return ticketTitle;
        }
        return {};
    }
    // Kind 0 must stop here, because the list's lookup reads node type 0 as any type.
    if (nodeKind != CTvnNode::TVN_NODE_TYPE_DEVICE && nodeKind != CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER)
        return {};
    return nodes.LookupTitle(nodeKind, 0, key, std::nullopt);
}

bool SplitAddress(const QString& address, QString& key, QString& path)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    // Covers both -1 (no colon) and 0 (empty key), leaving the outputs untouched. "nas:/a:b"
    // splits into "nas" and "/a:b"; "nas:" gives an empty path.
    if (colon <= 0)
        return false;
    key = address.left(colon);
    path = address.mid(colon + 1);
    return true;
}

} // namespace TvnNodeKey
