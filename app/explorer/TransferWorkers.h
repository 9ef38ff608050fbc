#pragma once

#include "app/explorer/ITvnShellViewHost.h"
#include "core/actions/TransferPlans.h"
#include "platform/StoppableThread.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class CTvnComnAction;
class CTvnComnManager;
class CTvnNode;

// What a folder view hands to a transfer worker. Filled on the GUI thread; the
// worker owns it from its start and touches nothing else of the view or frame:
// questions and the running batch count go back to the GUI thread through the
// functions set here.
struct TransferThreadParam {
    enum class Kind { InnerTvn, TvnToTvn, WinToTvn, TvnToWin };
    Kind kind = Kind::InnerTvn;
    CTvnComnManager* manager = nullptr;
    // Shared: a reload of the node list never frees a node a worker holds.
    std::shared_ptr<CTvnNode> sourceNode; // remote sources
    std::shared_ptr<CTvnNode> targetNode; // node-to-node copies and uploads
    QString sourceFolder;                 // remote, ends in '/'; empty for uploads
    QString targetFolder;                 // remote, or local for downloads; ends in '/'
    // The block's names (relative to the source folder, folders ending in '/'), or
    // the dropped local paths.
    QStringList items;
    int effect = TransferPlans::EFFECT_COPY;
    TransferPlans::LengthLimit limit = TransferPlans::LOCAL_LIMIT;
    // Refresh actions built on their windows' thread, queued at the end.
    std::vector<std::unique_ptr<CTvnComnAction>> refreshes;
    // A message box on the GUI thread, owned by the right frame; the answer
    // (ITvnShellViewHost::AskAnswer), or Cancel when it could not be asked.
    std::function<int(int textId, const QString& text, ITvnShellViewHost::AskButtons buttons,
                      ITvnShellViewHost::AskIcon icon)>
        ask;
    // Runs at the very end: lowers the frame's running batch count.
    std::function<void()> finished;
};

namespace TransferWorkers {

// The worker bodies (any thread): gather the facts, plan, queue, tell the user what
// was left out, then the common end (refreshes queued, count lowered). A stop
// request aborts the worker's listings and checks and queues nothing more.
void Run(TransferThreadParam& param, const platform::StopToken& stop = {});

// The local folder a copy-hook destination names: the destination without its last
// component (the placeholder's name), ending in '/'; empty when nothing is left.
QString TargetFolderOfDestination(const QString& destination);

} // namespace TransferWorkers
