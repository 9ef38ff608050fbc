/*
 * Plans a drag or paste between nodes and the local disk, and hands the resulting work to an
 * action manager. Run builds one Worker, which lists or scans the items, lets the planner for that
 * direction check the target and ask about overwriting, and turns the plan's steps into actions.
 * The transfers themselves are done later by the manager's queue, not here. Existence checks
 * record a final local failure in m_checkFailure, which is looked at once planning is over. Work
 * is queued before messages are shown, and the finished callback comes last.
 */
#include "app/explorer/TransferWorkers.h"

#include "app/explorer/ExplorerText.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "app/res/AppStrings.h"
#include "core/actions/TvnComnManager.h"
#include "core/actions/TvnDownloadFolders.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/TvnFileTransferService.h"

#include <QFile>

#include <sys/stat.h>

#include <stop_token>

using namespace TransferPlans;

namespace TransferWorkers {

namespace {

// Whatever is neither yes nor no counts as cancel, so a box closed without a choice never leads to
// an overwrite.
Answer toAnswer(int answer)
{
    switch (answer) {
    case ITvnShellViewHost::AnswerYes:
        return Answer::Yes;
    case ITvnShellViewHost::AnswerNo:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

// The application's table wins when an id is in both; the core table serves the rest.
QString text(int id)
{
    return AppStrings::contains(id) ? AppStrings::text(id) : CoreStrings::text(id);
}

void log(const char* function)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::%1() invoked...").arg(QLatin1String(function)));
}

// Serves a single run: the refreshes are moved out of the parameters and m_checkFailure is never
// reset. The parameters are held by reference and must outlive the worker.
class Worker {
public:
    Worker(TransferThreadParam& param, const platform::StopToken& stop) : m_param(param), m_stop(stop) {}

    // The stop callback runs on the thread that asks for the stop, or right here if the stop came
    // earlier, so Abort can arrive while planning uses m_transfer. Its destructor waits for a call
    // in progress, so the callback cannot touch m_transfer after this method has returned.
    void run()
    {
        // A view that goes away stops its workers: a running existence check ends at
        // once (a listing runs to its end), and nothing more is queued.
        const std::stop_callback abort(m_stop.stopToken(), [this] { m_transfer.Abort(); });
        Plan plan;
        bool planned = false;
        switch (m_param.kind) {
        case TransferThreadParam::Kind::InnerTvn:
            planned = innerTvn(plan);
            break;
        case TransferThreadParam::Kind::TvnToTvn:
            planned = tvnToTvn(plan);
            break;
        case TransferThreadParam::Kind::WinToTvn:
            planned = winToTvn(plan);
            break;
        case TransferThreadParam::Kind::TvnToWin:
            planned = tvnToWin(plan);
            break;
        }
        // A name check refused on this computer (the trust anchors, the server's
        // certificate) holds for every request: nothing is sent after it.
        if (m_checkFailure) {
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewFolder: a name check failed on this computer, "
                                                      "nothing is transferred: %1")
                                           .arg(m_checkFailure.ForLog()));
            // Makes queue get no plan and leads to the set-up message below instead of the plan's
            // own notices.
            planned = false;
        }
        // Tested after planning, because a stop can cut checks short and leave a plan built on
        // wrong answers. A stopped worker queues no refreshes and shows no message either.
        if (m_stop.isStopping()) {
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellViewFolder: a transfer worker was stopped; nothing "
                                                        "more is queued"));
        } else {
            // Queued before any message, so the actions do not wait for the user's answer. A
            // failed or cancelled plan is passed as null, and the refreshes are then queued alone.
            queue(planned && !plan.cancelled ? &plan : nullptr);
            // A cancelled plan comes here too, since its notices may still have something to say.
            if (planned)
                tell(plan);
            else if (m_checkFailure)
                ask(CTvnComnAction::TEXT_SET_UP_FAILED, CTvnComnAction::SetUpFailureText(m_checkFailure),
                    ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Exclamation);
        }
        // Reached on every path, a stopped one included, and the parameters are not used after it.
        if (m_param.finished)
            m_param.finished();
    }

private:
    ITvnShellViewHost::AskIcon noticeIcon(int id) const
    {
        return id == MSG_FOLDER_INTO_ITSELF ? ITvnShellViewHost::AskIcon::Error
                                            : ITvnShellViewHost::AskIcon::Exclamation;
    }

    // Without an ask callback the answer is cancel, so the overwrite question then stops the plan
    // instead of replacing anything.
    int ask(int id, const QString& message, ITvnShellViewHost::AskButtons buttons, ITvnShellViewHost::AskIcon icon)
    {
        return m_param.ask ? m_param.ask(id, message, buttons, icon) : ITvnShellViewHost::AnswerCancel;
    }

    AskFn overwriteQuestion()
    {
        return [this] {
            return toAnswer(ask(2065, text(2065), ITvnShellViewHost::YesNoCancel, ITvnShellViewHost::AskIcon::Question));
        };
    }

    // The returned function holds the manager pointer and not the worker. Without a manager,
    // progress is dropped silently.
    ProgressFn progress()
    {
        CTvnComnManager* manager = m_param.manager;
        return [manager](int percent) {
            if (manager)
                manager->SetProgressWindowSpeed(QStringLiteral("%1%").arg(percent));
        };
    }

    // False means only that the reply was not 200: a missing path, a server error and a check cut
    // short look the same to the planner. That is why run must look at m_checkFailure and at the
    // stop before it uses the plan. After a final failure the remaining checks answer false
    // without a request, so the planner soon reaches its end.
    ExistsFn remoteExists(const CTvnNode* node)
    {
        return [this, node](const QString& path) {
            if (m_checkFailure)
                return false; // the plan is dropped: nothing more is asked
            if (m_transfer._EXIST(path, node) == 200)
                return true;
            if (m_transfer.LastLocalFailure().IsFinal())
                m_checkFailure = m_transfer.LastLocalFailure();
            return false;
        };
    }

    // The block's names listed on the source node: folders recursively, files as they are.
    bool list(RemoteTree& tree)
    {
        QList<quint64> sizes;
        for (const QString& name : std::as_const(m_param.items)) {
            // A closing slash marks a folder. With "a.txt" and "Photos/", the file joins the tree
            // as named without a request, and only the folder is listed.
            if (!name.endsWith(QLatin1Char('/'))) {
                tree.files << name;
                continue;
            }
            const int status = CTvnShellViewFolder::ListRemoteDir(tree.folders, tree.files, sizes, name,
                                                                  m_param.sourceFolder, m_param.sourceNode.get(),
                                                                  &m_service, true);
            // One failed listing gives up the whole transfer, since a tree with part of a folder
            // would look complete to the planner.
            if (status != 200)
                return false;
        }
        return true;
    }

    bool innerTvn(Plan& plan)
    {
        log("_TransferFilesInnerTvn");
        // This planner takes no progress callback, so the text is cleared here instead of showing
        // a percentage.
        if (m_param.manager) {
            m_param.manager->SetProgressWindowSpeed(QString());
            m_param.manager->EnableCancelButton(true);
        }
        // Source and target are folders of the same node, so the names go to the planner unlisted
        // and the checks run against the source node.
        plan = PlanInnerTvn(m_param.items, m_param.sourceFolder, m_param.targetFolder, m_param.effect,
                            remoteExists(m_param.sourceNode.get()), overwriteQuestion());
        return true;
    }

    bool tvnToTvn(Plan& plan)
    {
        log("_TransferFilesTvnToTvn");
        RemoteTree tree;
        if (!list(tree))
            return false;
        // The tree was listed on the source node, but what is already there must be asked of the
        // target node.
        plan = PlanNodeToNode(tree, m_param.sourceFolder, m_param.targetFolder, m_param.effect,
                              remoteExists(m_param.targetNode.get()), overwriteQuestion(), progress());
        return true;
    }

    bool winToTvn(Plan& plan)
    {
        log("_TransferFilesWinToTvn");
        QStringList leftOut;
        const std::vector<LocalItem> items = ScanLocalItems(m_param.items, leftOut);
        const CTvnNode* node = m_param.targetNode.get();
        // True for access tickets and for devices of the disk type; a null node gives false.
        const bool plainCreate = node && (node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET ||
                                          (node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE &&
                                           node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK));
        plan = PlanUpload(items, m_param.targetFolder, plainCreate, m_param.effect, remoteExists(node),
                          overwriteQuestion(), progress());
        // Items the scan skipped are put before those the planner left out, so one message covers
        // both. After a cancel they are not added, because nothing was uploaded that they could be
        // missing from.
        if (!plan.cancelled)
            plan.leftOut = leftOut + plan.leftOut;
        return true;
    }

    bool tvnToWin(Plan& plan)
    {
        log("_TransferFilesTvnToWin");
        RemoteTree tree;
        if (!list(tree))
            return false;
        // Anything of that path counts, a link that leads nowhere too.
        const ExistsFn exists = [](const QString& local) {
            QString path = local;
            // With a closing slash, lstat would follow a link to its target, and a link that leads
            // nowhere would seem absent.
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            struct stat info;
            return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
        };
        plan = PlanDownload(tree, m_param.sourceFolder, m_param.targetFolder, m_param.effect, exists,
                            overwriteQuestion(), progress(), m_param.limit);
        // The chosen folder, held from here on: the plan's folders are made below it.
        m_folders = std::make_shared<CTvnDownloadFolders>(m_param.targetFolder);
        return true;
    }

    // The plan's actions and the refreshes join the manager's queue at once, so
    // they run as one batch: the engine never ends it half-way through the plan.
    void queue(const Plan* plan)
    {
        // Steps keep the plan's order and the refreshes come last, so they list the folders as the
        // steps left them: three steps and two refreshes are registered as five actions in one
        // call.
        std::vector<std::unique_ptr<CTvnComnAction>> actions;
        const CTvnNode* source = m_param.sourceNode.get();
        // A transfer within one node may come without a target node; the source then serves as
        // both.
        const CTvnNode* target = m_param.targetNode ? m_param.targetNode.get() : source;
        if (plan)
            for (const Step& step : plan->steps)
                actions.push_back(MakeAction(step, source, target, m_folders));
        for (std::unique_ptr<CTvnComnAction>& refresh : m_param.refreshes)
            actions.push_back(std::move(refresh));
        // The moved-from entries are null pointers now; clearing the list keeps them from being
        // used again.
        m_param.refreshes.clear();
        if (m_param.manager)
            m_param.manager->RegisterComnActions(std::move(actions));
    }

    // Notices after planning, then everything left out in one message.
    void tell(const Plan& plan)
    {
        // Each notice waits for its answer before the next one is shown.
        for (const int id : plan.notices) {
            if (id == MSG_FOLDER_INTO_ITSELF && m_param.manager)
                m_param.manager->ShowProgressWindow(false, false);
            ask(id, text(id), ITvnShellViewHost::Ok, noticeIcon(id));
        }
        if (plan.leftOut.isEmpty())
            return;
        for (const QString& item : plan.leftOut)
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnShellViewFolder: left out of the transfer: \"%1\"")
                                             .arg(item));
        ask(MSG_LEFT_OUT, ExplorerText::FillPlaceholders(text(MSG_LEFT_OUT), {plan.leftOut.join(QLatin1Char('\n'))}),
            ITvnShellViewHost::Ok, ITvnShellViewHost::AskIcon::Exclamation);
    }

    TransferThreadParam& m_param;
    platform::StopToken m_stop;
    CTvnFileSystemService m_service;
    CTvnFileTransferService m_transfer;
    std::shared_ptr<CTvnDownloadFolders> m_folders; // a download's local tree
    platform::LocalFailure m_checkFailure;           // a name check's final failure on this computer
};

} // namespace

// Works on the calling thread and returns only after the last message is answered, so it belongs
// on a worker thread. The queued actions may still be running when it returns.
void Run(TransferThreadParam& param, const platform::StopToken& stop)
{
    Worker(param, stop).run();
}

// Gives the parent folder with its closing slash: "/a/b/" is cut to "/a/b" and gives "/a/", and
// "/a" gives "/". A bare name such as "a" gives an empty string, and so does "/" itself, because
// nothing is left of it after the slashes are cut.
QString TargetFolderOfDestination(const QString& destination)
{
    QString folder = destination;
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return slash == 0 ? QStringLiteral("/") : QString();
    return folder.left(slash + 1);
}

} // namespace TransferWorkers
