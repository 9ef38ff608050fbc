// Writes the sample nodes of the standalone fake service (--sample) into the
// program's own database, found through the XDG folders it inherits, so a local
// run opens on them. Run again, it leaves existing nodes in place and only sets
// their stored view style.
//   VelmoraSeedNodes <service origin, e.g. https://127.0.0.1:4443> [view style 0-4]
// View styles: 0 icons, 1 small icons, 2 list, 3 details, 4 thumbnails. With a view
// style, the sample disk's listed folder is also fetched from the service (the VELMORA_*
// settings of the environment name it) into the listing cache, as the program
// keeps it, with that view style stored for the folder: the explorer opens a folder
// in its stored mode.
#include "SampleService.h"

#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/remotefs/TvnFileSystemService.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

std::optional<int> parseViewStyle(const char* text)
{
    bool ok = false;
    const int value = QString::fromLocal8Bit(text).toInt(&ok);
    return ok && value >= 0 && value <= 4 ? std::optional<int>(value) : std::nullopt;
}

int seed(const QString& origin, std::optional<int> viewStyle)
{
    struct Sample {
        int type, device;
        const char *title, *nodeName, *login, *password;
    };
    const Sample samples[] = {
        {CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, sample::DiskTitle, "", sample::Login,
         sample::Password},
        {CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_NONE, sample::ShareTitle,
         sample::ShareNodeName, sample::Login, sample::Password},
        // Tickets are found by their code under the online disk's device type.
        {CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_DISK, sample::TicketTitle, "",
         sample::TicketCode, ""},
    };
    CTvnNodeList nodes(true);
    int failures = 0;
    for (const Sample& s : samples) {
        const QString title = QString::fromUtf8(s.title);
        std::shared_ptr<CTvnNode> node = nodes.LookupNode(title);
        if (!node) {
            node = nodes.AddNode(std::make_shared<CTvnNode>(
                s.type, s.device, origin, QString::fromUtf8(s.nodeName), QString::fromUtf8(s.login),
                QString::fromUtf8(s.password), QStringLiteral("/"), CTvnNode::DefaultSyncRootDir(s.device), title,
                CTvnNode::DEFAULT_SORT_STYLE, viewStyle.value_or(CTvnNode::DEFAULT_VIEW_STYLE),
                CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0));
            if (!node) {
                std::fprintf(stderr, "cannot add the node %s\n", s.title);
                ++failures;
                continue;
            }
            std::printf("added %s\n", s.title);
        } else if (viewStyle) {
            node->SetViewStyle(*viewStyle);
        }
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
    if (argc < 2 || argc > 3 || (argc == 3 && !(viewStyle = parseViewStyle(argv[2])))) {
        std::fputs("usage: VelmoraSeedNodes <service origin> [view style 0-4]\n", stderr);
        return 2;
    }
    const int status = seed(QString::fromLocal8Bit(argv[1]), viewStyle);
    CSQLiteCom::ReleaseInstance();
    return status;
}
