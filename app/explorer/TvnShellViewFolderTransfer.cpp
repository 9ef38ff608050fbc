// The folder view's transfer entry functions: each runs on the GUI thread, takes an
// idle manager of the frame, prepares its progress window and starts a worker
// thread (or, for the trash, queues the deletions itself).
#include "app/explorer/TvnShellViewFolder.h"

#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/TransferData.h"
#include "app/explorer/TransferWorkers.h"
#include "app/res/AppStrings.h"
#include "core/actions/TvnComnActionRefresh.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "core/windows/WaitCursor.h"
#include "platform/GuiCall.h"
#include "platform/StoppableThread.h"
#include "platform/WindowMessage.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

using Kind = TransferThreadParam::Kind;

namespace {

// Ids are spread over two string tables. AppStrings is tried first, so an id that both tables hold
// takes the application's wording, and CoreStrings gets whatever is left.
QString transferText(int id)
{
    return AppStrings::contains(id) ? AppStrings::text(id) : CoreStrings::text(id);
}

void logInvoked(const char* function)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnShellViewFolder::%1() invoked...").arg(QLatin1String(function)));
}

// Compares whole values and tests no bits, so anything other than exactly copy or exactly move is
// refused. Callers check this before prepareTransfer, while there is still nothing to undo.
bool usableEffect(int effect)
{
    return effect == TransferPlans::EFFECT_COPY || effect == TransferPlans::EFFECT_MOVE;
}

// A question asked on the GUI thread by the frame `owner` (its own message box),
// raising it first; Cancel when the owner is gone or the worker is stopped.
auto askThrough(QObject* owner, ITvnShellViewHost* fallback, bool raise)
{
    // Both are built here, while the owner is known to be at hand. The returned function is called
    // from a worker, which uses the handle only to reach the GUI thread; the guard is looked into
    // only inside the inner lambda that runs there.
    const platform::WindowHandle handle(owner);
    QPointer<QObject> guard(owner);
    return [handle, guard, fallback, raise](int id, const QString& text, ITvnShellViewHost::AskButtons buttons,
                                            ITvnShellViewHost::AskIcon icon) {
        return platform::GuiCall::ask<int>(
            handle,
            [guard, fallback, raise, id, text, buttons, icon] {
                if (!guard)
                    return int(ITvnShellViewHost::AnswerCancel);
                if (auto* widget = qobject_cast<QWidget*>(guard.data()); widget && raise) {
                    widget->raise();
                    widget->activateWindow();
                }
                // QObject and the host interface are separate bases, so a cross-cast is needed to
                // find the host side of the owner. An owner that is not a host leaves the question
                // to the fallback host.
                auto* host = dynamic_cast<ITvnShellViewHost*>(guard.data());
                return (host ? host : fallback)->Ask(id, text, buttons, icon);
            },
            int(ITvnShellViewHost::AnswerCancel));
    };
}

// Watches one drag-out batch while passing every report on to the view.
class DragOutWatch : public IComnManagerComnActionCallback, public IComnManagerAsyncOperationCallback {
public:
    explicit DragOutWatch(CTvnShellView* view) : m_view(view) {}
    // Atomic because the finish report can be set on one thread while DownloadForDragOut polls it
    // on the GUI thread.
    std::atomic<bool> done{false};
    std::atomic<int> result{0};

    void OnComnActionSuccess(CTvnComnManager* m, CTvnComnAction* a) override { m_view->OnComnActionSuccess(m, a); }
    void OnComnActionAborted(CTvnComnManager* m, CTvnComnAction* a) override { m_view->OnComnActionAborted(m, a); }
    void OnComnActionError(CTvnComnManager* m, CTvnComnAction* a) override { m_view->OnComnActionError(m, a); }
    void OnComnActionErrorOversize(CTvnComnManager* m, CTvnComnAction* a) override
    {
        m_view->OnComnActionErrorOversize(m, a);
    }
    void OnComnActionErrorLocalDiskFull(CTvnComnManager* m, CTvnComnAction* a) override
    {
        m_view->OnComnActionErrorLocalDiskFull(m, a);
    }
    void OnComnActionErrorRemoteDiskFull(CTvnComnManager* m, CTvnComnAction* a) override
    {
        m_view->OnComnActionErrorRemoteDiskFull(m, a);
    }
    void OnComnActionErrorLocalOpen(CTvnComnManager* m, CTvnComnAction* a) override
    {
        m_view->OnComnActionErrorLocalOpen(m, a);
    }
    void OnComnActionErrorLocalRead(CTvnComnManager* m, CTvnComnAction* a) override
    {
        m_view->OnComnActionErrorLocalRead(m, a);
    }
    void OnComnActionErrorLocalWrite(CTvnComnManager* m, CTvnComnAction* a) override
    {
        m_view->OnComnActionErrorLocalWrite(m, a);
    }
    void OnComnActionErrorUnauthorized(CTvnComnManager* m, CTvnComnAction* a) override
    {
        m_view->OnComnActionErrorUnauthorized(m, a);
    }
    void OnAsyncOperationStart(CTvnComnManager* m) override { m_view->OnAsyncOperationStart(m); }
    void OnAsyncOperationFinish(CTvnComnManager* m, long param, unsigned long extra) override
    {
        // The result is stored before done, so a waiter that sees done as true also reads the
        // final result. Both must come before the call to the view, because the event which that
        // call posts is what makes the waiting loop look at done again.
        result = int(m->GetTvnCaResult());
        done = true;
        // The view's own report is posted to the GUI thread, which wakes the wait.
        m_view->OnAsyncOperationFinish(m, param, extra);
    }

private:
    // Not owned. The watch itself is kept in the view's TransferThreads.
    CTvnShellView* m_view;
};

} // namespace

// The worker threads of the view: stopped (their questions released) when the view goes.
class CTvnShellViewFolder::TransferThreads {
public:
    ~TransferThreads()
    {
        // Each thread is told to stop before the vector starts destroying the first of them, so
        // destroying one never happens while a later one has not yet been told.
        for (auto& thread : m_threads)
            thread->stop();
    }
    // Returns false when no thread runs. The worker then never sees param, and the caller has to
    // end the batch itself, as startTransferWorker does.
    bool start(const std::shared_ptr<TransferThreadParam>& param)
    {
        // Finished threads are dropped here and in running(), so the list does not grow with each
        // transfer made during the life of the view.
        reap();
        if (failStarts)
            return false;
        auto thread = std::make_unique<platform::StoppableThread>(QStringLiteral("TransferFiles"));
        // The lambda holds its own shared_ptr, so the parameters outlive the entry function that
        // returns right after the start. A thread that fails to start is still a local here and is
        // destroyed without entering the list.
        if (!thread->start([param](const platform::StopToken& stop) { TransferWorkers::Run(*param, stop); }))
            return false;
        m_threads.push_back(std::move(thread));
        return true;
    }
    bool running()
    {
        // Without this, threads that have already ended would still count as running and
        // WaitForTransferWorkers would never return.
        reap();
        return !m_threads.empty();
    }

    // Makes start() report failure before a thread is created, so the failure path of
    // startTransferWorker can be exercised.
    bool failStarts = false;
    // Drag-out watches stay as long as the view: a manager may still hold one.
    std::vector<std::unique_ptr<DragOutWatch>> watches;

private:
    void reap()
    {
        std::erase_if(m_threads, [](const std::unique_ptr<platform::StoppableThread>& t) { return !t->isRunning(); });
    }
    std::vector<std::unique_ptr<platform::StoppableThread>> m_threads;
};

CTvnShellViewFolder::TransferThreads& CTvnShellViewFolder::transferThreads()
{
    // Created on first use and without a lock, so this accessor has to stay on the GUI thread.
    if (!m_transferThreads)
        m_transferThreads = std::make_shared<TransferThreads>();
    return *m_transferThreads;
}

void CTvnShellViewFolder::SetTransferStartFailsForTesting(bool fail)
{
    transferThreads().failStarts = fail;
}

void CTvnShellViewFolder::WaitForTransferWorkers()
{
    // Events must be handled while waiting, since workers put their questions and their final
    // count change through the GUI thread; a plain blocking wait would leave them stuck. The loop
    // watches the threads only, not the batches of the managers.
    while (transferThreads().running())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The result always ends with a slash, so names can be appended directly. With the current path
// "/docs", a folder item "a" gives "/docs/a/", while a file item or no item gives "/docs/".
QString CTvnShellViewFolder::transferTargetFolder(const ListItemFolderView* target) const
{
    QString folder = m_currentPath;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    if (target && target->kind == ListItemFolderView::KIND_FOLDER)
        folder += target->name + QLatin1Char('/');
    return folder;
}

// On success the running batch count stays raised and a manager is set up, so the caller must fill
// in folders and items and then go through startTransferWorker, without returning early in
// between. On null the count is already lowered again and there is nothing to clean up.
std::shared_ptr<TransferThreadParam> CTvnShellViewFolder::prepareTransfer(int kind, int effect, const QString& title,
                                                                          std::shared_ptr<CTvnNode> sourceNode)
{
    const auto workerKind = Kind(kind);
    m_host->RaiseRunningBatchCount();
    std::shared_ptr<CTvnNode> targetNode;
    // Only these two kinds bring items to the node from outside it, so only they need the target
    // node; InnerTvn and TvnToWin leave it null. It is checked before a manager is requested, so
    // this exit has just the count to restore.
    if (workerKind == Kind::TvnToTvn || workerKind == Kind::WinToTvn) {
        targetNode = m_host->GetCurrentNode();
        if (!targetNode) {
            m_host->LowerRunningBatchCount();
            return nullptr;
        }
    }
    CTvnComnManager* manager = m_host->GetIdleTvnComnManager();
    if (!manager) {
        m_host->LowerRunningBatchCount();
        return nullptr;
    }
    // Modes and callbacks are set for each transfer, so nothing depends on what the manager was
    // last used for.
    manager->SetSilentMode(false);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    if (CTvnComnProgressDlg* progress = manager->ProgressWindow()) {
        progress->setTitle(title);
        progress->setText(transferText(2006));
    }
    manager->ShowProgressWindow(true, false);

    auto param = std::make_shared<TransferThreadParam>();
    param->kind = workerKind;
    param->manager = manager;
    param->sourceNode = std::move(sourceNode);
    param->targetNode = std::move(targetNode);
    param->effect = effect;

    QObject* frame = m_host->GetRefreshWindow();
    QObject* sourceFrame = m_host->GetTransferSourceFrame();
    // A drop inside one frame reports the same frame twice. Clearing the source keeps that frame
    // from being refreshed two times.
    if (sourceFrame == frame)
        sourceFrame = nullptr;
    if (workerKind == Kind::TvnToWin) {
        // One refresh only, and the questions come from the frame the items left.
        QObject* owner = sourceFrame ? sourceFrame : frame;
        param->refreshes.push_back(std::make_unique<CTvnComnActionRefresh>(owner));
        param->ask = askThrough(owner, m_host, true);
    } else {
        param->refreshes.push_back(std::make_unique<CTvnComnActionRefresh>(frame));
        // With TvnToTvn from frame B to frame A, A is refreshed first and then B. For WinToTvn the
        // items are local files, so a source frame reported by the host is ignored.
        if (sourceFrame && workerKind != Kind::WinToTvn)
            param->refreshes.push_back(std::make_unique<CTvnComnActionRefresh>(sourceFrame));
        param->ask = askThrough(frame, m_host, false);
    }
    const platform::WindowHandle frameHandle(frame);
    // Copied to a local so the closure captures the host pointer and not the view itself.
    ITvnShellViewHost* host = m_host;
    // Pairs with the raise at the top of prepareTransfer. The count is changed through GuiCall
    // because this closure is handed to the worker along with the other parameters.
    param->finished = [frameHandle, host] {
        platform::GuiCall::run(frameHandle, [host] { host->LowerRunningBatchCount(); });
    };
    return param;
}

// Returns the effect once the worker runs, which says nothing yet about how the transfer ends, or
// 0 when it could not start. After a successful start the worker shares param, so callers must not
// change it any more.
int CTvnShellViewFolder::startTransferWorker(const std::shared_ptr<TransferThreadParam>& param, const char* function)
{
    if (transferThreads().start(param))
        return param->effect;
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnShellViewFolder::%1() StartTransferFilesThread() failed!")
                                   .arg(QLatin1String(function)));
    // Only the refreshes run, so the batch ends and gives the manager back.
    param->manager->RegisterComnActions(std::move(param->refreshes));
    // A moved-from vector is only promised to be valid, so it is emptied explicitly.
    param->refreshes.clear();
    // No worker exists that could call finished, so the count is lowered here instead.
    m_host->LowerRunningBatchCount();
    return 0;
}

// Runs without a worker: it returns the effect as soon as the deletions are queued, not when they
// are done. The running batch count is not touched on this path.
int CTvnShellViewFolder::TransferFilesInnerTrash(const QMimeData* data, int effect, const ListItemFolderView* target)
{
    logInvoked("TransferFilesInnerTrash");
    const std::optional<TransferData::CTvnTransferSourceInfo> info = TransferData::ReadTransferSourceInfo(data);
    const std::optional<QStringList> names = TransferData::ReadTransferFileNames(data);
    CTvnNodeList* nodes = m_host->GetNodeList();
    // The node stays null if the record, the list or the entry is absent. The check below
    // therefore needs to test only the node, and info can be dereferenced later on.
    const std::shared_ptr<CTvnNode> node = info && nodes ? nodes->LookupNode(info->title) : nullptr;
    if (!node || !names || names->isEmpty() || !target || target->kind != ListItemFolderView::KIND_TRASH)
        return 0;
    // Only the online disk keeps deleted items in a trash: elsewhere they go for good.
    const int question = FolderListing::IsOnlineDisk(*node) ? 241 : 214;
    // Any answer other than Yes leaves before a manager is requested, so declining has nothing to
    // undo.
    if (m_host->Ask(question, transferText(question), ITvnShellViewHost::YesNo,
                    ITvnShellViewHost::AskIcon::Question) != ITvnShellViewHost::AnswerYes)
        return 0;
    // Set only after the question, so the user does not answer it under a busy cursor.
    WaitCursor wait;
    CTvnComnManager* manager = m_host->GetIdleTvnComnManager();
    if (!manager)
        return 0;
    manager->SetSilentMode(false);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    if (CTvnComnProgressDlg* progress = manager->ProgressWindow()) {
        progress->setTitle(transferText(321));
        progress->setText(transferText(2006));
    }
    manager->ShowProgressWindow(true, true);
    manager->StartIndefiniteProgress();
    // The slash is added once here for all names. Folder "/docs" and name "a.txt" give the path
    // "/docs/a.txt", and the quoted name serves as the action's other text.
    QString folder = info->folder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    std::vector<std::unique_ptr<CTvnComnAction>> actions;
    for (const QString& name : *names)
        actions.push_back(std::make_unique<CTvnComnActionCachedDeleteProg>(QLatin1Char('"') + name + QLatin1Char('"'),
                                                                           folder + name, node.get()));
    // The refreshes go behind all deletions in the list, and a source frame gets its own only when
    // it differs from this one.
    QObject* frame = m_host->GetRefreshWindow();
    actions.push_back(std::make_unique<CTvnComnActionRefresh>(frame));
    if (QObject* sourceFrame = m_host->GetTransferSourceFrame(); sourceFrame && sourceFrame != frame)
        actions.push_back(std::make_unique<CTvnComnActionRefresh>(sourceFrame));
    manager->RegisterComnActions(std::move(actions));
    return effect;
}

namespace {

// The source of remote items: the record, its node and the names.
struct RemoteSource {
    std::shared_ptr<CTvnNode> node;
    QString folder;
    QStringList names;
};

// Gives either a complete source or nothing: in a returned value the node is not null and the
// folder ends with a slash.
std::optional<RemoteSource> readRemoteSource(const QMimeData* data, CTvnNodeList* nodes)
{
    const std::optional<TransferData::CTvnTransferSourceInfo> info = TransferData::ReadTransferSourceInfo(data);
    const std::optional<QStringList> names = TransferData::ReadTransferFileNames(data);
    if (!info || !names || !nodes)
        return std::nullopt;
    RemoteSource source{nodes->LookupNode(info->title), info->folder, *names};
    if (!source.node)
        return std::nullopt;
    if (!source.folder.endsWith(QLatin1Char('/')))
        source.folder += QLatin1Char('/');
    return source;
}

} // namespace

// Source and target lie on the same node here, so prepareTransfer leaves the target node empty,
// unlike for TvnToTvn.
int CTvnShellViewFolder::TransferFilesInnerTvn(const QMimeData* data, int effect, const ListItemFolderView* target)
{
    return startRemoteTransfer(int(Kind::InnerTvn), "TransferFilesInnerTvn", data, effect, target);
}

int CTvnShellViewFolder::TransferFilesTvnToTvn(const QMimeData* data, int effect, const ListItemFolderView* target)
{
    return startRemoteTransfer(int(Kind::TvnToTvn), "TransferFilesTvnToTvn", data, effect, target);
}

int CTvnShellViewFolder::startRemoteTransfer(int kind, const char* function, const QMimeData* data, int effect,
                                             const ListItemFolderView* target)
{
    logInvoked(function);
    WaitCursor wait;
    if (!usableEffect(effect))
        return 0;
    // The source is read before prepareTransfer, because a failure afterwards would leave the
    // count raised and the progress window showing.
    std::optional<RemoteSource> source = readRemoteSource(data, m_host->GetNodeList());
    if (!source)
        return 0;
    auto param = prepareTransfer(kind, effect, transferText(effect == 2 ? 303 : 302), source->node);
    if (!param)
        return 0;
    param->sourceFolder = source->folder;
    param->targetFolder = transferTargetFolder(target);
    param->items = source->names;
    return startTransferWorker(param, function);
}

int CTvnShellViewFolder::TransferFilesWinToTvn(const QMimeData* data, int effect, const ListItemFolderView* target)
{
    logInvoked("TransferFilesWinToTvn");
    WaitCursor wait;
    if (!usableEffect(effect) || !data)
        return 0;
    QStringList paths;
    // Items are full local paths here, unlike the remote kinds, which pass bare names plus a
    // source folder. A drag holding no local file yields an empty list and is refused below.
    for (const QUrl& url : TransferData::LocalFileUrls(data))
        paths << url.toLocalFile();
    if (paths.isEmpty())
        return 0;
    auto param = prepareTransfer(int(Kind::WinToTvn), effect, CoreStrings::text(2066), nullptr);
    if (!param)
        return 0;
    param->targetFolder = transferTargetFolder(target);
    param->items = paths;
    return startTransferWorker(param, "TransferFilesWinToTvn");
}

// The effect comes from the record's move flag and is always copy or move, so usableEffect is not
// needed here.
int CTvnShellViewFolder::TransferFilesTvnToWinFrom(const TransferData::CopyHookRecord& record, const QMimeData* data)
{
    logInvoked("TransferFilesTvnToWin");
    QString folder = TransferWorkers::TargetFolderOfDestination(record.destination);
    const bool move = record.moveFlag != 0;
    if (folder.isEmpty()) {
        // The destination named no folder: the user picks one.
        folder = QFileDialog::getExistingDirectory(this, transferText(move ? 1287 : 1288),
                                                   QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
        // The dialog returns an empty string when the user cancels, which ends the transfer before
        // anything is set up.
        if (folder.isEmpty())
            return 0;
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
    }
    // Placed after the folder dialog so that the dialog is not shown under a busy cursor.
    WaitCursor wait;
    if (!QFileInfo(folder).isDir() || !data)
        return 0;
    std::optional<RemoteSource> source = readRemoteSource(data, m_host->GetNodeList());
    if (!source)
        return 0;
    const int effect = move ? TransferPlans::EFFECT_MOVE : TransferPlans::EFFECT_COPY;
    auto param = prepareTransfer(int(Kind::TvnToWin), effect, transferText(2075), source->node);
    if (!param)
        return 0;
    param->sourceFolder = source->folder;
    param->targetFolder = folder;
    param->items = source->names;
    const int result = startTransferWorker(param, "TransferFilesTvnToWin");
    return result;
}

// Blocks its caller until the batch has finished but keeps handling events, so other code of the
// view can run meanwhile. The answer is all or nothing: either a URL for each name or an empty
// list.
QList<QUrl> CTvnShellViewFolder::DownloadForDragOut(const TransferData::CTvnTransferSourceInfo& info,
                                                    const QStringList& names, const QString& stagingFolder)
{
    logInvoked("DownloadForDragOut");
    CTvnNodeList* nodes = m_host->GetNodeList();
    std::shared_ptr<CTvnNode> node = nodes ? nodes->LookupNode(info.title) : nullptr;
    QString staging = stagingFolder;
    if (!staging.endsWith(QLatin1Char('/')))
        staging += QLatin1Char('/');
    // One unacceptable name refuses the whole request. This comes before a manager is taken and
    // before any name is turned into a path below the staging folder.
    for (const QString& name : names)
        if (!TransferData::IsTransferName(name))
            return {};
    if (!node || names.isEmpty() || !QFileInfo(staging).isDir())
        return {};
    auto param = prepareTransfer(int(Kind::TvnToWin), TransferPlans::EFFECT_COPY, transferText(2075), node);
    if (!param)
        return {};
    param->sourceFolder = info.folder.endsWith(QLatin1Char('/')) ? info.folder : info.folder + QLatin1Char('/');
    param->targetFolder = staging;
    param->items = names;
    // The questions of a drag-out come from this frame (the drop is still running).
    param->ask = askThrough(m_host->GetRefreshWindow(), m_host, false);
    auto& watch = transferThreads().watches.emplace_back(std::make_unique<DragOutWatch>(this));
    // Replaces the view as callback, which prepareTransfer had set. It must happen before the
    // start, or a finish report could bypass the watch and the wait below would never end.
    param->manager->SetActionCallback(watch.get());
    param->manager->SetAsyncCallback(watch.get());
    param->manager->ShowProgressWindow(true, true);
    // Even when the worker can't start, its refreshes run as a batch: waiting for it
    // frees the manager again.
    startTransferWorker(param, "DownloadForDragOut");
    QPointer<CTvnShellViewFolder> self(this);
    DragOutWatch* state = watch.get();
    // Sleeps until an event arrives instead of spinning, so it relies on the finish report posting
    // one after done is set.
    while (!state->done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!self || state->result != 0)
        return {};
    QList<QUrl> urls;
    for (const QString& name : names) {
        const std::optional<QString> local = TransferPlans::LocalFilePath(staging, name);
        if (!local)
            return {};
        QString path = *local;
        // Folder paths can end with a slash, and lstat would then follow a link instead of looking
        // at the link itself. "/tmp/s/pics/" becomes "/tmp/s/pics".
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        struct stat info;
        // Confirms that the item really arrived, as a batch may end with result 0 and still lack
        // one. With lstat a link counts as present even if its target does not exist.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return {};
        urls << QUrl::fromLocalFile(path);
    }
    return urls;
}
