/*
 * Carries out one upload job: it sets unusable paths aside, has the rest planned against what
 * exists remotely, and turns the planned steps into actions. The job's manager either receives
 * them as one batch or, when there are none, goes back to the idle pool. A stop request or a
 * cancelled plan leaves the action list empty and so takes the second route. Both routes end by
 * releasing the window's count.
 */
#include "shellext/TvnExtUpload.h"

#include "core/actions/TransferPlans.h"
#include "core/actions/TvnComnAction.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/TvnFileTransferService.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "shellext/ShellExtCom.h"
#include "shellext/TorvaneShellExtApp.h"
#include "shellext/res/ShellExtStrings.h"

#include <stop_token>

namespace shellext {

using namespace TransferPlans;

namespace {

// Anything other than yes or no, IDCANCEL included, becomes Cancel.
TransferPlans::Answer toAnswer(int answer)
{
    switch (answer) {
    case IDYES:
        return Answer::Yes;
    case IDNO:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

} // namespace

void TransferFilesWinToTvn(CTvnExtUploadJob& job, const platform::StopToken& stop)
{
    CFWLog::Log(CFWLog::INFO, u"CTorvaneShellExtApp::_TransferFilesWinToTvn() invoked...");
    CTvnFileTransferService transfer;
    // Must be declared after transfer: it is then destroyed first, and its destructor waits for a
    // callback running on another thread, so Abort() never meets a destroyed service. If the stop
    // was requested earlier, the callback runs at once.
    const std::stop_callback abort(stop.stopToken(), [&transfer] { transfer.Abort(); });
    CTorvaneShellExtApp& app = *job.app;

    // Names a line break would split in the file manager's lists are refused.
    QStringList paths;
    QStringList leftOut;
    for (const QString& path : std::as_const(job.localPaths))
        (path.contains(QLatin1Char('\n')) ? leftOut : paths) << path;
    const std::vector<LocalItem> items = ScanLocalItems(paths, leftOut);

    const CTvnNode* node = job.node.get();
    // True for an access ticket whatever its device type, but for a device node only when it is a
    // disk.
    const bool plainCreate = node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET ||
                             (node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
                              node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK);
    CTvnComnManager* manager = job.manager;
    // Any kind other than 2 is planned as a copy. In the existence check only status 200 counts as
    // present; every other result is treated as absent.
    const Plan plan = PlanUpload(
        items, job.targetFolder, plainCreate, job.kind == 2 ? EFFECT_MOVE : EFFECT_COPY,
        [&transfer, node](const QString& remote) { return transfer._EXIST(remote, node) == 200; },
        [&app] {
            return toAnswer(app.AskOnGuiThread(CTorvaneShellExtApp::Icon::Question, CoreStrings::text(2065),
                                               CTorvaneShellExtApp::Buttons::YesNoCancel, CTorvaneShellExtApp::IDCANCEL));
        },
        [manager](int percent) { manager->SetProgressWindowSpeed(QStringLiteral("%1%").arg(percent)); });

    std::vector<std::unique_ptr<CTvnComnAction>> actions;
    // Checked again because a stop can arrive while the plan is being made, which includes waiting
    // for the user's answer.
    if (!plan.cancelled && !stop.isStopping()) {
        for (const Step& step : plan.steps) {
            actions.push_back(MakeAction(step, node, node));
            CFWLog::Log(CFWLog::INFO, QStringLiteral("CTorvaneShellExtApp::_TransferFilesWinToTvn(): registered %1")
                                          .arg(Describe(step)));
        }
    }
    if (actions.empty()) {
        // No batch will end to hand the manager back: it goes back now.
        job.windowHandle.invoke([handle = job.windowHandle, manager] {
            manager->ShowProgressWindow(false, false);
            if (auto* frame = dynamic_cast<CTvnComnManagerFrame*>(handle.get()))
                frame->ReturnTvnComnManagerToIdlePool(manager);
        });
    } else {
        manager->RegisterComnActions(std::move(actions));
    }
    if (!plan.cancelled && !stop.isStopping()) {
        leftOut += plan.leftOut;
        for (const QString& item : std::as_const(leftOut))
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTorvaneShellExtApp::_TransferFilesWinToTvn(): left out: \"%1\"")
                                             .arg(item));
        if (!leftOut.isEmpty()) {
            QString text = ShellExtStrings::text(221);
            text.replace(QLatin1String("%s"), leftOut.join(QLatin1Char('\n')));
            // The batch is already registered at this point, so the uploads do not wait for the
            // user to close this box.
            app.AskOnGuiThread(CTorvaneShellExtApp::Icon::Warning, text, CTorvaneShellExtApp::Buttons::Ok,
                               CTorvaneShellExtApp::IDOK);
        }
    }
    // Reached on every route because nothing above returns early. An added early return would have
    // to release the count too.
    app.UnregisterActiveTransferWindow(job.window);
}

} // namespace shellext
