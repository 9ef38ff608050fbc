// Writes the sample nodes of the standalone fake service (--sample) into the
// program's own database, found through the XDG folders it inherits, so a local
// run opens on them. Run again, it leaves existing nodes in place and only sets
// their stored view style; a node stored for an earlier service (another port) is
// written again with this one's address. The shared folder's address is the server API's (the
// ServerApiHost setting, VELMORA_SERVER_API_HOST in a local run).
//   VelmoraSeedNodes <service origin, e.g. https://127.0.0.1:4443> [view style 0-4 | --disk-without-password]
// View styles: 0 icons, 1 small icons, 2 list, 3 details, 4 thumbnails. With a view
// style, the sample disk's listed folder is also fetched from the service (the VELMORA_*
// settings of the environment name it) into the listing cache, as the program
// keeps it, with that view style stored for the folder: the explorer opens a folder
// in its stored mode. --disk-without-password stores the sample disk without its
// password, as a node whose password was never given.
#include "SampleService.h"

#include "core/foundation/Network.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/remotefs/TvnFsTvnApi.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

std::optional<int> parseViewStyle(const char* text)
{
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok);
    return ok && value >= 0 && value <= 4 ? std::optional<int>(value) : std::nullopt;
}

int seed(const QString& origin, std::optional<int> viewStyle, bool diskWithoutPassword)
{
    // The shared folder lives on the server API's server (the ServerApiHost setting).
    const QString serverApiOrigin =
        QStringLiteral("http://") + CNetwork::HostWithPort(CNetwork::ServerApiHost(), CTvnFsTvnApi::SERVER_API_PORT);
    CTvnNodeList nodes(true);
    int failures = 0;
    for (const std::shared_ptr<CTvnNode>& made :
         sample::MakeNodes(origin, serverApiOrigin, viewStyle.value_or(CTvnNode::DEFAULT_VIEW_STYLE))) {
        const QString title = made->GetTitle();
        std::shared_ptr<CTvnNode> node = nodes.LookupNode(title);
        // The fake service listens on a new port each run: a node stored for an
        // earlier one is written again with the address of this one.
        if (node && node->GetBaseAddress() != made->GetBaseAddress()) {
            if (!viewStyle)
                made->SetViewStyle(node->GetViewStyle());
            node = nodes.RemoveNode(title) ? nullptr : node;
        }
        if (!node) {
            node = nodes.AddNode(made);
            if (!node) {
                std::fprintf(stderr, "cannot add the node %s\n", qPrintable(title));
                ++failures;
                continue;
            }
            std::printf("added %s\n", qPrintable(title));
        } else if (viewStyle) {
            node->SetViewStyle(*viewStyle);
        }
        // A stored disk whose password is missing (the program asks for it).
        if (diskWithoutPassword && title == QString::fromUtf8(sample::DiskTitle))
            node->SetPassword(QString());
    }
    if (viewStyle && failures == 0) {
        const QString title = QString::fromUtf8(sample::DiskTitle);
        const QString folder = QString::fromUtf8(sample::ListedFolder);
        CTvnFileSystemService service;
        const int status = service._LIST(folder, nodes.LookupNode(title).get(), true);
        if (status != 200 || !CTvnFileSystemCache::OfflineCacheViewStyleUpdate(folder, title, *viewStyle)) {
            std::fprintf(stderr, "cannot store the view style of %s (listing status %d)\n", sample::ListedFolder, status);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::optional<int> viewStyle;
    bool withoutPassword = false;
    bool usage = argc < 2;
    for (int i = 2; i < argc && !usage; ++i) {
        if (std::strcmp(argv[i], "--disk-without-password") == 0 && !withoutPassword)
            withoutPassword = true;
        else if (!viewStyle && (viewStyle = parseViewStyle(argv[i])))
            continue;
        else
            usage = true;
    }
    if (usage || (viewStyle && withoutPassword)) {
        std::fputs("usage: VelmoraSeedNodes <service origin> [view style 0-4 | --disk-without-password]\n", stderr);
        return 2;
    }
    const int status = seed(QString::fromLocal8Bit(argv[1]), viewStyle, withoutPassword);
    CSQLiteCom::ReleaseInstance();
    return status;
}
