/*
 * Matches the hrefs of a remote listing against the folder that was listed, giving the child's
 * plain name or an empty string when the href does not qualify. FolderForms supplies the spellings
 * to try, ListedChildName goes through them, and every candidate must pass RemoteChildName, where
 * names are accepted or refused. Nothing is kept between calls.
 */
#include "core/remotefs/TvnListedName.h"

#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFileSystemService.h"

#include <algorithm>

namespace TvnListedName {

bool HasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

QString RemoteChildName(const QString& href, const QString& folderRemotePath)
{
    if (!folderRemotePath.endsWith(QLatin1Char('/')) || !href.startsWith(folderRemotePath))
        return {};
    QString rest = href.mid(folderRemotePath.size());
    // Only one ending slash is dropped: in "/a/", "/a/b/" gives "b", while "/a/b/c" leaves "b/c"
    // and is refused below.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    if (rest.isEmpty() || rest == QLatin1String(".") || rest == QLatin1String("..") ||
        rest.contains(QLatin1Char('/')) || HasControlCharacter(rest))
        return {};
    return rest;
}

QString ListedChildName(const QString& href, const QString& folderRemotePath)
{
    QString name = RemoteChildName(href, folderRemotePath);
    if (!name.isEmpty())
        return name;
    const QString encoded = CTvnFileSystemService::EncodePath(folderRemotePath);
    // Encoding changed nothing, so a second try would only repeat the first.
    if (encoded == folderRemotePath)
        return {};
    // An encoded slash passes here as part of one segment: "a%2Fb" decodes to "a/b", which the
    // second check then refuses.
    const QString encodedName = RemoteChildName(href, encoded);
    if (encodedName.isEmpty())
        return {};
    // The decoded name must still be one segment.
    return RemoteChildName(QLatin1Char('/') + Utils::UrlDecode(encodedName), QStringLiteral("/"));
}

QStringList FolderForms(const CTvnNode& node, const QString& path)
{
    const bool bare = (node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
                       node.GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK) ||
                      node.GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET;
    // For a node "nas", "/Docs/" gives "/nas/Docs/" and then "/Docs/"; the online disk gets
    // "/Docs/" alone.
    QStringList forms{bare ? path : QLatin1Char('/') + node.GetNodeName() + path};
    if (!forms.contains(path))
        forms << path;
    return forms;
}

QString NodePath(const CTvnNode& node, const QString& href)
{
    // The server API's parser gives every entry "/" and the node's name in front.
    if (node.GetBackEnd() != CTvnNode::BackEnd::ServerApi)
        return href;
    const QString prefix = QLatin1Char('/') + node.GetNodeName();
    if (href == prefix)
        return QStringLiteral("/");
    // The slash after the prefix keeps "/nas2/x" from being cut as a path of node "nas".
    return href.startsWith(prefix + QLatin1Char('/')) ? href.mid(prefix.size()) : href;
}

bool IsListedFolder(const QString& href, const QString& folderRemotePath)
{
    // The slash is added to the href only, so the folder must carry its own: "/a" matches "/a/",
    // but "/a/" does not match "/a".
    auto same = [&href](const QString& folder) { return href == folder || href + QLatin1Char('/') == folder; };
    return same(folderRemotePath) || same(CTvnFileSystemService::EncodePath(folderRemotePath));
}

bool IsListedFolder(const QString& href, const QStringList& folderForms)
{
    return std::any_of(folderForms.begin(), folderForms.end(),
                       [&href](const QString& form) { return IsListedFolder(href, form); });
}

QString ListedChildName(const QString& href, const QStringList& folderForms)
{
    if (IsListedFolder(href, folderForms))
        return {};
    for (const QString& form : folderForms) {
        const QString name = ListedChildName(href, form);
        if (!name.isEmpty())
            return name;
    }
    return {};
}

} // namespace TvnListedName
