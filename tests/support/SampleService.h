#pragma once

#include "core/foundation/TvnNode.h"

#include <QString>

#include <memory>
#include <vector>

// The sample account, folders and nodes the standalone fake service serves with
// --sample and VelmoraSeedNodes writes into the program's database, so a local run
// (scripts/run.sh) finds a first look ready: one place for the names both use.
namespace sample {

inline constexpr char Login[] = "demo@example.com";
inline constexpr char Password[] = "velmora-demo";

// The account's online disk (Disk web API).
inline constexpr char DiskTitle[] = "Demo Disk";
// A shared folder served by the server API (plain HTTP) under this node name.
inline constexpr char ShareNodeName[] = "team-share";
inline constexpr char ShareTitle[] = "Team share – Équipe";
// An access ticket of the Theater API (no password asked).
inline constexpr char TicketCode[] = "TICKET2024";
inline constexpr char TicketTitle[] = "写真のチケット";

// The folder the screenshots list in each view mode.
inline constexpr char ListedFolder[] = "/Documents";

// The sample nodes as the service's account server would give them: the online
// disk and the ticket at the web API's origin ("https://host:port"), the shared
// folder at the address of the server that holds it, the server API's
// ("http://host:port").
inline std::vector<std::shared_ptr<CTvnNode>> MakeNodes(const QString& webApiOrigin, const QString& serverApiOrigin,
                                                        int viewStyle = CTvnNode::DEFAULT_VIEW_STYLE)
{
    struct Sample {
        int type, device;
        const QString& origin;
        const char *title, *nodeName, *login, *password;
    };
    const Sample samples[] = {
        {CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, webApiOrigin, DiskTitle, "", Login, Password},
        {CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_NONE, serverApiOrigin, ShareTitle,
         ShareNodeName, Login, Password},
        // Tickets are found by their code under the online disk's device type.
        {CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_DISK, webApiOrigin, TicketTitle, "",
         TicketCode, ""},
    };
    std::vector<std::shared_ptr<CTvnNode>> nodes;
    for (const Sample& s : samples)
        nodes.push_back(std::make_shared<CTvnNode>(
            s.type, s.device, s.origin, QString::fromUtf8(s.nodeName), QString::fromUtf8(s.login),
            QString::fromUtf8(s.password), QStringLiteral("/"), CTvnNode::DefaultSyncRootDir(s.device),
            QString::fromUtf8(s.title), CTvnNode::DEFAULT_SORT_STYLE, viewStyle, CTvnNode::DEFAULT_THUMB_SIZE,
            CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0));
    return nodes;
}

} // namespace sample
